// Starting other programs: by name (looked up on PATH when it holds no '/') with an
// argument vector that reaches the program unchanged. No shell is involved, so blanks,
// quotes or ';' in an argument are just characters of that argument.
// Opening a folder or a document hands it to the desktop's default application.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::launch {

// A program started by StartProcess and owned by this object: its end can be checked
// without blocking or waited for. No thread watches it; the exit is collected by
// HasExited, Wait or, at the latest, the destructor. A program still running when its
// object goes is collected by a later StartProcess or Process destructor of this
// library, so it does not linger as a zombie while this process keeps starting programs.
class Process {
 public:
  Process() = default;  // nothing started
  ~Process();
  Process(Process &&other) noexcept;
  Process &operator=(Process &&other) noexcept;
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  // True when the program was started (even when it has exited since).
  bool Started() const { return m_started; }
  // The process id while it has not been collected, else -1.
  int Pid() const { return m_pid; }
  // True once the program has exited (its exit is then collected) or when it was never
  // started. Never blocks.
  bool HasExited();
  // Waits for the program to exit. Returns its exit code, 128 + signal number when a
  // signal ended it, or -1 when it was never started or its exit could not be collected.
  int Wait();
  // The result Wait would give, valid once HasExited is true.
  int ExitCode() const { return m_exitCode; }
  // Ends a program that still runs (SIGKILL) and collects it. Returns what Wait returns:
  // 128 + 9 when it was killed, its exit code when it had ended already.
  int Kill();

 private:
  friend Process StartProcess(const std::string &, const std::vector<std::string> &,
                              const std::filesystem::path &);
  void Release();

  bool m_started = false;
  int m_pid = -1;
  int m_exitCode = -1;
};

// Starts the program (its argument 0 is program itself, then args) with folder as its
// working folder; an empty folder keeps this process's one. A relative program path is
// taken relative to this process's working folder, not to folder. The result's Started() is
// false when the program or the folder could not be used.
Process StartProcess(const std::string &program, const std::vector<std::string> &args,
                     const std::filesystem::path &folder = {});

// Starts the program in a process group of its own and returns at once; the child is
// reaped by a background thread, so only code that stays loaded for the life of the
// process may use it (a loadable library uses StartProcess).
// Returns the process id, or -1 when the program could not be started.
int Start(const std::string &program, const std::vector<std::string> &args);

// Starts the program and waits for it. Returns its exit code, 128 + signal number when
// a signal ended it, or -1 when it could not be started.
int Run(const std::string &program, const std::vector<std::string> &args);

// Starts the program with its standard output going to outputFile, and waits.
int RunToFile(const std::string &program, const std::vector<std::string> &args,
              const std::filesystem::path &outputFile);

// Opens a folder in the file browser or a document in its application (xdg-open), without
// waiting for the opener or learning how it ended. Returns false when the opener could not
// be started. A window that must tell a failed open watches the opener itself
// (src/ui/tavroscope/desktopopen.h).
bool OpenWithDesktop(const std::filesystem::path &target);

// Ends a program started by Start, with the programs it started (best effort).
void Stop(int pid);

}  // namespace tavro::launch
