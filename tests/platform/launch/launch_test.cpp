#include "launch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tavro::launch;

// A program held by a global, as the TWAIN source holds the main program: it goes at the
// very end, after the launch layer's own globals may have gone (the sanitizer builds see a
// write into a destroyed list).
Process g_heldUntilExit;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("launch_test_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(LaunchTest, ExitCodesAndMissingProgram) {
  EXPECT_EQ(tavro::launch::Run("true", {}), 0);
  EXPECT_EQ(tavro::launch::Run("false", {}), 1);
  EXPECT_EQ(tavro::launch::Run("no-such-program-tavro", {}), -1);
  EXPECT_EQ(Start("no-such-program-tavro", {}), -1);
}

namespace {

std::string ReadAll(const fs::path &file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True once pid has exited but is not collected yet.
bool IsZombie(int pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool WaitUntilZombie(int pid) {
  for (int i = 0; i < 1000; ++i) {
    if (IsZombie(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// True when pid is no longer a child of this process that waits to be collected.
bool Collected(int pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST_F(LaunchTest, StartProcessRunsInTheFolderWithTheArgumentsUnchanged) {
  // A recorder started by a path relative to this process's folder, in another folder.
  fs::create_directories(m_dir / "bin");
  {
    std::ofstream script(m_dir / "bin" / "record");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > recorded.txt\n";
  }
  fs::permissions(m_dir / "bin" / "record", fs::perms::owner_all);
  const fs::path work = m_dir / "work folder; $HOME";
  fs::create_directories(work);
  const fs::path oldCwd = fs::current_path();
  fs::current_path(m_dir);
  Process p = StartProcess("bin/record", {"a b", "c;touch injected", "$HOME", "'q'", ""}, work);
  fs::current_path(oldCwd);
  ASSERT_TRUE(p.Started());
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(p.HasExited());
  EXPECT_EQ(ReadAll(work / "recorded.txt"), "[a b]\n[c;touch injected]\n[$HOME]\n['q']\n[]\n");
  EXPECT_FALSE(fs::exists(m_dir / "recorded.txt"));
  EXPECT_FALSE(fs::exists(work / "injected"));
}

TEST_F(LaunchTest, StartProcessWithoutFolderKeepsTheCurrentOne) {
  const fs::path oldCwd = fs::current_path();
  fs::current_path(m_dir);
  Process p = StartProcess("touch", {"here.txt"});
  fs::current_path(oldCwd);
  ASSERT_TRUE(p.Started());
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(fs::exists(m_dir / "here.txt"));
}

TEST_F(LaunchTest, StartProcessFailsForMissingProgramOrFolder) {
  Process missingProgram = StartProcess("no-such-program-tavro", {}, m_dir);
  EXPECT_FALSE(missingProgram.Started());
  EXPECT_TRUE(missingProgram.HasExited());
  EXPECT_EQ(missingProgram.Wait(), -1);
  // The program must not run in some other folder instead.
  Process missingFolder = StartProcess("touch", {"here.txt"}, m_dir / "missing");
  EXPECT_FALSE(missingFolder.Started());
  EXPECT_TRUE(missingFolder.HasExited());
  EXPECT_EQ(missingFolder.Wait(), -1);
  EXPECT_FALSE(fs::exists(fs::current_path() / "here.txt"));
}

TEST_F(LaunchTest, ExitIsSeenWithoutBlocking) {
  Process p = StartProcess("sleep", {"30"});
  ASSERT_TRUE(p.Started());
  const int pid = p.Pid();
  EXPECT_FALSE(p.HasExited());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitUntilZombie(pid));
  EXPECT_TRUE(p.HasExited());
  EXPECT_EQ(p.ExitCode(), 128 + SIGTERM);
  EXPECT_EQ(p.Wait(), 128 + SIGTERM);
  EXPECT_TRUE(Collected(pid));

  Process failing = StartProcess("false", {});
  ASSERT_TRUE(failing.Started());
  ASSERT_TRUE(WaitUntilZombie(failing.Pid()));
  EXPECT_TRUE(failing.HasExited());
  EXPECT_EQ(failing.ExitCode(), 1);
}

TEST_F(LaunchTest, KillEndsARunningProgramAndKeepsAnEndedOnesCode) {
  Process running = StartProcess("sleep", {"30"});
  ASSERT_TRUE(running.Started());
  const int pid = running.Pid();
  EXPECT_EQ(running.Kill(), 128 + SIGKILL);
  EXPECT_TRUE(Collected(pid));
  EXPECT_EQ(running.Kill(), 128 + SIGKILL);  // once collected, the code stays

  Process ended = StartProcess("false", {});
  ASSERT_TRUE(ended.Started());
  ASSERT_TRUE(WaitUntilZombie(ended.Pid()));
  EXPECT_EQ(ended.Kill(), 1);
}

TEST_F(LaunchTest, ProcessesLeftUnwatchedAreCollected) {
  // Ended before its object goes: the destructor collects it.
  int ended = -1;
  {
    Process p = StartProcess("true", {});
    ASSERT_TRUE(p.Started());
    ended = p.Pid();
    ASSERT_TRUE(WaitUntilZombie(ended));
  }
  EXPECT_TRUE(Collected(ended));

  // Still running when its object goes: collected by the next start once it has ended.
  int running = -1;
  {
    Process p = StartProcess("sleep", {"30"});
    ASSERT_TRUE(p.Started());
    running = p.Pid();
    Process moved = std::move(p);  // the moved-from object gives nothing up
    EXPECT_EQ(p.Pid(), -1);
    EXPECT_EQ(moved.Pid(), running);
  }
  ASSERT_EQ(kill(running, SIGTERM), 0);
  ASSERT_TRUE(WaitUntilZombie(running));
  Process next = StartProcess("true", {});
  EXPECT_TRUE(Collected(running));
  EXPECT_EQ(next.Wait(), 0);
}

TEST_F(LaunchTest, ArgumentsReachTheProgramUnchanged) {
  // A shell would split, expand or run these; here each is one argument.
  const std::vector<std::string> args = {"a b", "c;touch injected", "$HOME", "'q'", ""};
  fs::path out = m_dir / "args.txt";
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
    // The record appears whole: it is written under another name and then renamed, so that
    // the test waits for its appearance and never for its content.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << ".part' && mv '" << record.string()
           << ".part' '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  fs::path target = m_dir / "work folder; with blanks";
  bool started = OpenWithDesktop(target);
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(started);
  for (int i = 0; i < 6000 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, target.string());
}

TEST(LaunchAtExit, ProgramOfAGlobalStillRunningAtExitIsLetGoSafely) {
  g_heldUntilExit = StartProcess("sleep", {"2"});
  ASSERT_TRUE(g_heldUntilExit.Started());
  EXPECT_FALSE(g_heldUntilExit.HasExited());
}
