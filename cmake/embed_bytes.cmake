# Writes a C++ source that holds a file's bytes as an array, so that the program carries a
# copy of a file it ships:
#   cmake -DIN=<file> -DOUT=<source> -DNAME=<array name> -P embed_bytes.cmake
# The source defines `const unsigned char NAME[]` and `const std::size_t NAMESize`.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n  " bytes "${bytes}")
get_filename_component(shown "${IN}" NAME)
file(WRITE "${OUT}.part"
  "// Generated at build time from ${shown}; do not edit.\n"
  "#include <cstddef>\n\n"
  "extern const unsigned char ${NAME}[] = {\n  ${bytes}};\n"
  "extern const std::size_t ${NAME}Size = sizeof ${NAME};\n")
file(RENAME "${OUT}.part" "${OUT}")
