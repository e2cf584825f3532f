// The profile lines of a simulated scanner as `make run` stages it: what tools/run-stage
// prints for `--profile NAME` (the profile lines, then "# model = <code>" and
// "# film_type = <0 or 1>"). Journeys start the program on them; driver tests plug the
// same scanner.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace tavrotest
