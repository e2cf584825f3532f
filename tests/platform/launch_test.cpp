/*
 * Starts real programs through the launch layer and checks their exit codes, the arguments they
 * receive and the path given to the desktop opener. The started programs write what they were
 * given into files under the fixture's folder, and the tests read those files back.
 */
#include "launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tavro::launch;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's folder.
    m_dir = fs::temp_directory_path() / ("launch_test_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(LaunchTest, ExitCodesAndMissingProgram) {
  EXPECT_EQ(tavro::launch::Run("true", {}), 0);
  EXPECT_EQ(tavro::launch::Run("false", {}), 1);
  // A program's own exit status is 0 to 255, so -1 can only mean that it did not start.
  EXPECT_EQ(tavro::launch::Run("no-such-program-tavro", {}), -1);
  EXPECT_EQ(Start("no-such-program-tavro", {}), -1);
}

TEST_F(LaunchTest, ArgumentsReachTheProgramUnchanged) {
  // A shell would split, expand or run these; here each is one argument.
  const std::vector<std::string> args = {"a b", "c;touch injected", "$HOME", "'q'", ""};
  fs::path out = m_dir / "args.txt";
  // printf repeats its format until its arguments run out, so five arguments give five bracketed
  // lines, with "[]" for the empty one.
  std::vector<std::string> printfArgs = {"[%s]\\n"};
  printfArgs.insert(printfArgs.end(), args.begin(), args.end());
  ASSERT_EQ(RunToFile("printf", printfArgs, out), 0);
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "[a b]\n[c;touch injected]\n[$HOME]\n['q']\n[]\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
}

TEST_F(LaunchTest, OpenWithDesktopPassesThePath) {
  // A stand-in opener on PATH records what it was given.
  fs::path bin = m_dir / "bin";
  fs::create_directories(bin);
  fs::path record = m_dir / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  fs::path target = m_dir / "work folder; with blanks";
  bool started = OpenWithDesktop(target);
  // PATH is restored before the assertion, because a failing ASSERT_TRUE leaves the test at once.
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(started);
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(record);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, target.string());
}
