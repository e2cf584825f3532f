#include "launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

extern char **environ;

namespace tavro::launch {
namespace {

int Spawn(const std::string &program, const std::vector<std::string> &args, const char *outputFile,
          bool ownGroup, const std::filesystem::path &folder = {}) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  int rc = 0;
  if (outputFile)
    rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile, O_WRONLY | O_CREAT | O_TRUNC,
                                          0644);
  // A folder that cannot be entered makes the start fail: the program never runs elsewhere.
  if (rc == 0 && !folder.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? static_cast<int>(pid) : -1;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) {
    // posix_spawnp reports a program it could not execute as exit code 127.
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitFor(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitCodeOf(status);
}

// Without blocking: 0 while pid runs, 1 once it has exited (exit code in *code), -1
// when it is no longer a child to collect (someone else collected it).
int CheckExit(int pid, int *code) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  if (r < 0) return -1;
  *code = ExitCodeOf(status);
  return 1;
}

// Programs whose Process went while they still ran. They stay our children, so their
// ids cannot be taken by another process before they are collected here. The table is a
// fixed array of plain values, never allocated and never destroyed: a Process that is a
// global of a library (the TWAIN source's) goes at the library's unload, after the globals
// of this file may have gone already, and a library unloaded while its program still runs
// leaves nothing behind that the allocator would have to account for. A full table (more
// programs running abandoned at once than it holds) leaves the newest uncollected until
// this process ends, as a zombie; it never blocks.
constexpr int kAbandonedSlots = 64;
std::mutex g_abandonedMutex;
static_assert(std::is_trivially_destructible_v<std::mutex>, "the table's lock must outlive every unload");
int g_abandoned[kAbandonedSlots];  // process ids, 0 = free slot

void CollectAbandoned() {
  std::lock_guard<std::mutex> lock(g_abandonedMutex);
  for (int &pid : g_abandoned) {
    int code = 0;
    if (pid > 0 && CheckExit(pid, &code) != 0) pid = 0;
  }
}

void Abandon(int pid) {
  std::lock_guard<std::mutex> lock(g_abandonedMutex);
  for (int &slot : g_abandoned) {
    if (slot == 0) {
      slot = pid;
      return;
    }
  }
}

}  // namespace

Process::~Process() {
  Release();
}

Process::Process(Process &&other) noexcept
    : m_started(std::exchange(other.m_started, false)),
      m_pid(std::exchange(other.m_pid, -1)),
      m_exitCode(std::exchange(other.m_exitCode, -1)) {}

Process &Process::operator=(Process &&other) noexcept {
  if (this != &other) {
    Release();
    m_started = std::exchange(other.m_started, false);
    m_pid = std::exchange(other.m_pid, -1);
    m_exitCode = std::exchange(other.m_exitCode, -1);
  }
  return *this;
}

void Process::Release() {
  if (m_pid > 0 && !HasExited()) Abandon(m_pid);
  m_pid = -1;
  CollectAbandoned();
}

bool Process::HasExited() {
  if (m_pid <= 0) return true;
  int code = -1;
  int r = CheckExit(m_pid, &code);
  if (r == 0) return false;
  m_exitCode = r > 0 ? code : -1;
  m_pid = -1;
  return true;
}

int Process::Kill() {
  if (m_pid > 0 && !HasExited()) ::kill(m_pid, SIGKILL);
  return Wait();
}

int Process::Wait() {
  if (m_pid > 0) {
    m_exitCode = WaitFor(m_pid);
    m_pid = -1;
  }
  return m_exitCode;
}

Process StartProcess(const std::string &program, const std::vector<std::string> &args,
                     const std::filesystem::path &folder) {
  CollectAbandoned();
  Process process;
  // The folder is entered before the program is looked up: a relative path to the
  // program still means one relative to this process's working folder.
  std::string path = program;
  if (!folder.empty() && path.find('/') != std::string::npos && path.front() != '/') {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return process;
    path = absolute.string();
  }
  int pid = Spawn(path, args, nullptr, false, folder);
  if (pid > 0) {
    process.m_started = true;
    process.m_pid = pid;
  }
  return process;
}

int Start(const std::string &program, const std::vector<std::string> &args) {
  int pid = Spawn(program, args, nullptr, true);
  if (pid > 0) std::thread([pid] { WaitFor(pid); }).detach();
  return pid;
}

int Run(const std::string &program, const std::vector<std::string> &args) {
  int pid = Spawn(program, args, nullptr, false);
  return pid > 0 ? WaitFor(pid) : -1;
}

int RunToFile(const std::string &program, const std::vector<std::string> &args,
              const std::filesystem::path &outputFile) {
  int pid = Spawn(program, args, outputFile.c_str(), false);
  return pid > 0 ? WaitFor(pid) : -1;
}

bool OpenWithDesktop(const std::filesystem::path &target) {
  return Start("xdg-open", {target.string()}) > 0;
}

void Stop(int pid) {
  if (pid > 0) kill(-pid, SIGTERM);
}

}  // namespace tavro::launch
