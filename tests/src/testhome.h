// A private HOME for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into a fresh
// temporary folder, removed afterwards. Program folders are reset to follow it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tavroglobals.h"

// A derived fixture that overrides SetUp calls this one first, since the paths are set here, and
// calls this TearDown last, since it deletes the folder.
class TestHome : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter the tests within one:
    // process 812's third test gets tavro_home_812_2.
    m_home = std::filesystem::temp_directory_path() /
             ("tavro_home_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(m_home);
    std::filesystem::create_directories(m_home);
    setenv("HOME", m_home.c_str(), 1);
    setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
    m_data = m_home / "data";
    // Only m_home exists after SetUp; a test creates this folder itself or lets WriteFile do so.
    m_work = m_data / "TavroScope5";
  }
  void TearDown() override {
    WorkFolder.clear();
    std::filesystem::remove_all(m_home);
  }

 public:
  // A file that cannot be opened reads as an empty string.
  static std::string ReadFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::filesystem::path &p, const std::string &text) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text can be read back on
    // return.
    std::ofstream(p, std::ios::binary) << text;
  }

 protected:
  std::filesystem::path m_home, m_data, m_work;
};
