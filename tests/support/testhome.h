// A private home folder for every test case. HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point
// into a fresh folder of its own, removed afterwards, so test cases run side by side
// (ctest -j) without sharing a file.
//
// Every test program links privatehome.cpp, which gives the process such a folder before the
// first test runs (CTest runs each test case as a process of its own). Tests that need the
// folder's path or reset the program folders use the TestHome fixture, which makes one more
// fresh folder for its test case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "privatehome.h"
#include "tavroglobals.h"

class TestHome : public ::testing::Test {
 protected:
  void SetUp() override {
    m_private = std::make_unique<tavro::test::PrivateHome>("case");
    m_home = m_private->Root();
    m_data = m_home / "data";
    m_work = m_data / "TavroScope5";
  }
  void TearDown() override {
    WorkFolder.clear();
    m_private.reset();
  }

 public:
  static std::string ReadFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::filesystem::path &p, const std::string &text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

 protected:
  std::unique_ptr<tavro::test::PrivateHome> m_private;
  std::filesystem::path m_home, m_data, m_work;
};
