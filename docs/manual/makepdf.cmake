# Sets one manual source (UTF-8) into a PDF with groff: cmake -DGROFF=... -DSOURCE=... -DOUTPUT=...
# -DMACROS="-ms;..." -P makepdf.cmake. Any warning of groff (a character without a glyph, an
# unknown request) fails the build, and a failed run leaves no PDF behind.
execute_process(
  COMMAND ${GROFF} -Kutf8 -wall ${MACROS} -Tpdf ${SOURCE}
  OUTPUT_FILE ${OUTPUT}.part
  ERROR_VARIABLE warnings
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "groff could not set ${SOURCE} (${result}):\n${warnings}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
