// Helpers shared by the image library's tests: a private temporary folder and small files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

// The framework calls SetUp before each test body and TearDown after it, so no file outlives its
// test.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep test processes that run at the same time apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("imagelib-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, remove_all does not throw when cleaning up fails.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string &name, const std::string &bytes) {
    std::filesystem::path p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string Path(const std::string &name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};
