// The profile lines of a simulated scanner as `make run` stages it: what tools/run-stage
// prints for `--profile NAME` (the profile lines, then "# model = <code>" and
// "# film_type = <0 or 1>"), and what it leaves for the program it starts. Journeys start
// the program on them; driver tests plug the same scanner.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tavrotest {

// Empty when run-stage does not know the name or cannot be run.
inline std::string RunStageProfile(const std::string &name) {
  int out[2];
  if (pipe(out) != 0) return {};
  const std::string tool = std::string(TAVRO_SOURCE_DIR) + "/tools/run-stage";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(tool.c_str(), tool.c_str(), "--profile", name.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  return text;
}

// What `make run` with a display (DISPLAY names one) leaves for the program it starts on
// the scanner `name`: tools/run-stage run as `make run` runs it, on a stage in `folder`
// whose program only notes the scanner it was started on, with the data folder of the
// environment (XDG_DATA_HOME). The profile lines of that scanner; empty when run-stage
// or its program failed.
inline std::string RunStageOnDisplay(const std::string &name, const std::filesystem::path &folder) {
  namespace fs = std::filesystem;
  const fs::path stage = folder / "stage", noted = folder / "started-on";
  fs::create_directories(stage);
  const fs::path program = stage / "TavroScope";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$TAVRO_SIMULATED_SCANNER\" >'" << noted.string()
                         << "'\n";
  chmod(program.c_str(), 0755);
  const std::string tool = std::string(TAVRO_SOURCE_DIR) + "/tools/run-stage";
  const pid_t child = fork();
  if (child == 0) {
    setenv("TAVRO_SIMULATED_SCANNER", name.c_str(), 1);
    execl(tool.c_str(), tool.c_str(), stage.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  std::ifstream scanner(noted);
  std::string profile((std::istreambuf_iterator<char>(scanner)), std::istreambuf_iterator<char>());
  // A profile file, or the name the program looks up itself.
  std::ifstream lines(profile);
  return lines ? std::string((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>())
               : "profile = " + profile + "\n";
}

}  // namespace tavrotest
