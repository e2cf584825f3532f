// The write-failing interposer (see failwrite.h).
#include "failwrite.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char *kVariable = "TAVRO_FAIL_WRITES";

template <typename F>
F Next(const char *name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The error a write on the descriptor fails with now, or 0.
int FailureFor(int fd) {
  const char *spec = std::getenv(kVariable);
  if (!spec || !*spec || fd < 0) return 0;
  char *end = nullptr;
  const long error = std::strtol(spec, &end, 10);
  if (!end || *end != ':' || error <= 0) return 0;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return std::strstr(path, end + 1) ? static_cast<int>(error) : 0;
}

}  // namespace

namespace tavrotest {

void FailWrites(int error, const std::string &pathPart) {
  ::setenv(kVariable, (std::to_string(error) + ":" + pathPart).c_str(), 1);
}

void StopFailingWrites() {
  ::unsetenv(kVariable);
}

}  // namespace tavrotest

// Fails the call with the error set for the descriptor's file, else makes it.
template <typename R, typename... Args>
R OrFail(int fd, R failed, R (*next)(Args...), Args... args) {
  if (const int error = FailureFor(fd)) {
    errno = error;
    return failed;
  }
  return next(args...);
}

extern "C" {

ssize_t write(int fd, const void *data, size_t bytes) {
  static const auto next = Next<ssize_t (*)(int, const void *, size_t)>("write");
  return OrFail(fd, ssize_t(-1), next, fd, data, bytes);
}

ssize_t pwrite(int fd, const void *data, size_t bytes, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  return OrFail(fd, ssize_t(-1), next, fd, data, bytes, offset);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  static const auto next = Next<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
  return OrFail(::fileno(stream), size_t(0), next, data, size, count, stream);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return OrFail(fd, -1, next, fd);
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  return OrFail(fd, -1, next, fd);
}

}  // extern "C"
