// Starts a program by path with an argument vector in a given working folder, never
// through a shell, and tells later whether it is still running.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

class StartedProgram {
 public:
  StartedProgram() = default;
  ~StartedProgram() { HasEnded(); }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Starts program with args (args[0] included) in folder; false when it cannot start.
  // A program started before is no longer watched.
  bool Start(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& folder);
  // True once something was started through Start (even when the start failed).
  bool Attempted() const { return m_attempted; }
  // True when the start failed or the program has exited (it is then reaped).
  bool HasEnded();

 private:
  bool m_attempted = false;
  pid_t m_pid = -1;
};
