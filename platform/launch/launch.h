// Starting other programs: by name (looked up on PATH when it holds no '/') with an
// argument vector that reaches the program unchanged. No shell is involved, so blanks,
// quotes or ';' in an argument are just characters of that argument.
// Opening a folder or a document hands it to the desktop's default application.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::launch {

// Starts the program in a process group of its own and returns at once; the child is
// reaped in the background.
// Returns the process id, or -1 when the program could not be started.
int Start(const std::string& program, const std::vector<std::string>& args);

// Starts the program and waits for it. Returns its exit code, 128 + signal number when
// a signal ended it, or -1 when it could not be started.
int Run(const std::string& program, const std::vector<std::string>& args);

// Starts the program with its standard output going to outputFile, and waits.
int RunToFile(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& outputFile);

// Opens a folder in the file browser or a document in its application (xdg-open).
// Returns false when the opener could not be started.
bool OpenWithDesktop(const std::filesystem::path& target);

// Ends a program started by Start, with the programs it started (best effort).
void Stop(int pid);

}  // namespace tavro::launch
