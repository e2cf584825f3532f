// Shared by the fuzz targets: the readers under test take files, so each input is written
// to a file in a folder of this process's own, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzz {

// The folder lives as long as the process: the handler that removes it at exit runs after
// every static object's destructor, and a static path would be empty by then.
inline const std::filesystem::path &Folder() {
  static const std::filesystem::path *const folder = [] {
    auto *f = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("tavro_fuzz_" + std::to_string(::getpid())));
    std::filesystem::create_directories(*f);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    return f;
  }();
  return *folder;
}

// Writes the input to Folder()/name and returns the file's path.
inline std::filesystem::path WriteInput(const uint8_t *data, size_t size, const std::string &name = "input") {
  const std::filesystem::path file = Folder() / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  return file;
}

}  // namespace fuzz
