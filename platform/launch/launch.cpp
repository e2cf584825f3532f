#include "launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tavro::launch {
namespace {

int Spawn(const std::string& program, const std::vector<std::string>& args, const char* outputFile,
          bool ownGroup) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputFile)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? static_cast<int>(pid) : -1;
}

int WaitFor(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) {
    // posix_spawnp reports a program it could not execute as exit code 127.
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int Start(const std::string& program, const std::vector<std::string>& args) {
  int pid = Spawn(program, args, nullptr, true);
  if (pid > 0) std::thread([pid] { WaitFor(pid); }).detach();
  return pid;
}

int Run(const std::string& program, const std::vector<std::string>& args) {
  int pid = Spawn(program, args, nullptr, false);
  return pid > 0 ? WaitFor(pid) : -1;
}

int RunToFile(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& outputFile) {
  int pid = Spawn(program, args, outputFile.c_str(), false);
  return pid > 0 ? WaitFor(pid) : -1;
}

bool OpenWithDesktop(const std::filesystem::path& target) {
  return Start("xdg-open", {target.string()}) > 0;
}

void Stop(int pid) {
  if (pid > 0) kill(-pid, SIGTERM);
}

}  // namespace tavro::launch
