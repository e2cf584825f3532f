/*
 * Start spawns the child and HasEnded polls it without blocking; they share m_pid, where -1 means
 * no child is watched, and m_attempted then tells a failed or finished start from none at all.
 */
#include "startprogram.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

bool StartedProgram::Start(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& folder) {
  HasEnded();  // reap a program started before, when it has ended
  m_attempted = true;
  m_pid = -1;

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // The folder changes in the child only, so the calling process keeps its own.
  bool ok = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0;
  pid_t pid = -1;
  if (ok) ok = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (ok) m_pid = pid;
  return ok;
}

bool StartedProgram::HasEnded() {
  if (m_pid <= 0) return m_attempted;
  int status = 0;
  pid_t r = waitpid(m_pid, &status, WNOHANG);
  // Zero means the child still runs, so m_pid stays for the next poll.
  if (r == 0) return false;
  m_pid = -1;  // exited and reaped, or no longer our child
  return true;
}
