// The staged setup programs run over a temporary system root: the fixture that the
// tests of both programs share.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace setuptest {

namespace fs = std::filesystem;

inline std::string Read(const fs::path &file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void Write(const fs::path &file, const std::string &text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Runs a staged program with no arguments and returns its exit code (-1 when it did not
// run or did not exit).
inline int RunStaged(const char *name) {
  const std::string program = (fs::path(TAVRO_STAGE_DIR) / name).string();
  char *argv[] = {const_cast<char *>(name), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tmp = fs::temp_directory_path() / ("setup_programs_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_tmp);
    m_root = m_tmp / "root";
    fs::create_directories(m_root);
    setenv("HOME", m_tmp.c_str(), 1);
    setenv("XDG_DATA_HOME", (m_tmp / "data").c_str(), 1);
    setenv("TAVRO_SYSTEM_ROOT", m_root.c_str(), 1);
    setenv("TAVRO_FAKE_RECORD", (m_tmp / "pnputil-args.txt").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_tmp); }

  // Every regular file under dir with its content, for "nothing else changed" checks.
  std::vector<std::pair<std::string, std::string>> Snapshot(const fs::path &dir) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!fs::exists(dir)) return files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) files.emplace_back(e.path().string(), Read(e.path()));
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path m_tmp, m_root;
};

}  // namespace setuptest
