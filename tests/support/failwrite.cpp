// The write-failing interposer (see failwrite.h).
#include "failwrite.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char *kVariable = "TAVRO_FAIL_WRITES";

template <typename F>
F Next(const char *name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The path of the descriptor's file, or empty.
std::string PathOf(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, size_t(n));
}

// The failure in the variable: "<error>:<part>", or "<error>:<part>:<trigger>@<bytes>".
struct Failure {
  int error = 0;
  std::string part, trigger;
  unsigned long long bytes = 0;
};
bool Parse(const char *spec, Failure *f) {
  if (!spec || !*spec) return false;
  char *end = nullptr;
  const long error = std::strtol(spec, &end, 10);
  if (!end || *end != ':' || error <= 0) return false;
  f->error = static_cast<int>(error);
  std::string rest(end + 1);
  const size_t at = rest.rfind('@'), colon = rest.rfind(':', at);
  if (at != std::string::npos && colon != std::string::npos) {
    f->trigger = rest.substr(colon + 1, at - colon - 1);
    f->bytes = std::strtoull(rest.c_str() + at + 1, nullptr, 10);
    rest.resize(colon);
  }
  f->part = rest;
  return !f->part.empty();
}

// The disk that fills: the failure set in the variable and whether it has filled yet.
struct Filling {
  std::mutex lock;
  std::string spec;
  unsigned long long written = 0;  // bytes written to the trigger's files since the setting was read
  bool full = false;
};
Filling &DiskFilling() {
  static Filling filling;
  return filling;
}

// The error a write of `bytes` on the descriptor fails with now, or 0.
int FailureFor(int fd, size_t bytes) {
  const char *spec = std::getenv(kVariable);
  Failure f;
  if (fd < 0 || !Parse(spec, &f)) return 0;
  const std::string path = PathOf(fd);
  if (path.empty() || path.find(f.part) == std::string::npos) return 0;
  if (f.trigger.empty()) return f.error;
  Filling &filling = DiskFilling();
  std::lock_guard<std::mutex> guard(filling.lock);
  if (filling.spec != spec) {
    filling.spec = spec;
    filling.written = 0;
    filling.full = false;
  }
  if (!filling.full && path.find(f.trigger) != std::string::npos) {
    filling.full = filling.written + bytes > f.bytes;
    if (!filling.full) filling.written += bytes;
  }
  return filling.full ? f.error : 0;
}

}  // namespace

namespace tavrotest {

void FailWrites(int error, const std::string &pathPart) {
  ::setenv(kVariable, (std::to_string(error) + ":" + pathPart).c_str(), 1);
}

void FailWritesFrom(int error, const std::string &pathPart, const std::string &trigger,
                    unsigned long long bytes) {
  ::setenv(kVariable,
           (std::to_string(error) + ":" + pathPart + ":" + trigger + "@" + std::to_string(bytes)).c_str(), 1);
}

void StopFailingWrites() {
  ::unsetenv(kVariable);
}

}  // namespace tavrotest

// Fails the call with the error set for the descriptor's file, else makes it.
template <typename R, typename... Args>
R OrFail(int fd, size_t bytes, R failed, R (*next)(Args...), Args... args) {
  if (const int error = FailureFor(fd, bytes)) {
    errno = error;
    return failed;
  }
  return next(args...);
}

extern "C" {

ssize_t write(int fd, const void *data, size_t bytes) {
  static const auto next = Next<ssize_t (*)(int, const void *, size_t)>("write");
  return OrFail(fd, bytes, ssize_t(-1), next, fd, data, bytes);
}

ssize_t pwrite(int fd, const void *data, size_t bytes, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  return OrFail(fd, bytes, ssize_t(-1), next, fd, data, bytes, offset);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  static const auto next = Next<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
  return OrFail(::fileno(stream), size * count, size_t(0), next, data, size, count, stream);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return OrFail(fd, 0, -1, next, fd);
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  return OrFail(fd, 0, -1, next, fd);
}

}  // extern "C"
