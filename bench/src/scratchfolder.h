// The benchmarks' files: one folder of the process's own under the temp folder, with a
// subfolder for each user, removed with everything in it when the program ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// The root lives as long as the process: the handler that removes it at exit runs after
// every static object's destructor, a static path's too.
inline const std::filesystem::path &ScratchRoot() {
  static const std::filesystem::path *const root = [] {
    auto *r = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("tavro_bench_" + std::to_string(::getpid())));
    std::filesystem::create_directories(*r);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchRoot(), ec);
    });
    return r;
  }();
  return *root;
}

// ScratchRoot()/name, made if missing.
inline std::filesystem::path ScratchFolder(const std::string &name) {
  std::filesystem::path folder = ScratchRoot() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace bench
