// The write-failing interposer (see failwrite.h).
#include "failwrite.h"

#include <dlfcn.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Puts its own write, pwrite, fwrite, fsync, fdatasync, fopen and fopen64 in front of the C
// library's and lets chosen calls fail. Each asks FailureFor or OpenFailureFor about its file,
// then either sets errno and returns the call's failure value or passes its arguments to the real
// function that Next found. The environment is read again at every call, so the setters below take
// effect at once. Only a disk that fills keeps state between calls, in one Filling under its lock.
constexpr const char *kVariable = "TAVRO_FAIL_WRITES";
constexpr const char *kOpensVariable = "TAVRO_FAIL_OPENS";

template <typename F>
F Next(const char *name) {
  // RTLD_NEXT searches the objects loaded after this one; a plain lookup could find the interposed
  // function itself and recurse without end.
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
  // The error is a decimal errno number: a name such as EIO stops strtol at its first letter and
  // sets no failure.
  if (!end || *end != ':' || error <= 0) return false;
  f->error = static_cast<int>(error);
  std::string rest(end + 1);
  // Split from the right: for out:tmp@100 the '@' is at 7 and the colon before it at 3, which
  // gives part out, trigger tmp and 100 bytes. Without an '@' the whole text is the part, colons
  // included.
  const size_t at = rest.rfind('@'), colon = rest.rfind(':', at);
  if (at != std::string::npos && colon != std::string::npos) {
    f->trigger = rest.substr(colon + 1, at - colon - 1);
    f->bytes = std::strtoull(rest.c_str() + at + 1, nullptr, 10);
    rest.resize(colon);
  }
  f->part = rest;
  // An empty part would be found in every path, so it counts as no setting.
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
  // The write that would pass the limit fails whole and is not counted: with a limit of 100 and 60
  // written, 40 more still go through, while 50 would make 110 and fill the disk. From then on
  // full stays set until the setting changes.
  if (!filling.full && path.find(f.trigger) != std::string::npos) {
    filling.full = filling.written + bytes > f.bytes;
    if (!filling.full) filling.written += bytes;
  }
  return filling.full ? f.error : 0;
}

// The error an fopen of the path in the mode fails with now, or 0.
int OpenFailureFor(const char *path, const char *mode) {
  const char *spec = std::getenv(kOpensVariable);
  if (!spec || !path || !mode) return 0;
  char *end = nullptr;
  const long error = std::strtol(spec, &end, 10);
  if (!end || *end != ':' || error <= 0) return 0;
  const std::string rest(end + 1);
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return 0;
  const std::string part = rest.substr(0, colon), which = rest.substr(colon + 1);
  const char *name = std::strrchr(path, '/');
  const bool held = part.find('*') != std::string::npos
                        ? ::fnmatch(part.c_str(), name ? name + 1 : path, 0) == 0
                        : std::string(path).find(part) != std::string::npos;
  if (!held) return 0;
  // The modes r and rb read; r+, w and a count as writing, and fail when the setting ends in
  // anything but r.
  const bool reading = mode[0] == 'r' && !std::strchr(mode, '+');
  return (which == "r") == reading ? static_cast<int>(error) : 0;
}

}  // namespace

namespace tavrotest {

void FailOpens(int error, const std::string &pathPart, bool forReading) {
  ::setenv(kOpensVariable, (std::to_string(error) + ":" + pathPart + (forReading ? ":r" : ":w")).c_str(), 1);
}

void StopFailingOpens() {
  ::unsetenv(kOpensVariable);
}

// The part must not hold a colon with an '@' after it, which Parse would take for a trigger.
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

// Fails the open with the error set for the path, else makes it.
FILE *OpenOrFail(FILE *(*next)(const char *, const char *), const char *path, const char *mode) {
  if (const int error = OpenFailureFor(path, mode)) {
    errno = error;
    return nullptr;
  }
  return next(path, mode);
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

// Judged when the items are handed over, not when the stream's buffer is flushed: a failed call
// buffers nothing and reports 0 items. A stream without a descriptor gives -1 here, which
// FailureFor lets pass.
size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  static const auto next = Next<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
  return OrFail(::fileno(stream), size * count, size_t(0), next, data, size, count, stream);
}

// With 0 bytes a sync never fills the disk by itself, but it fails once the disk is full.
int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return OrFail(fd, 0, -1, next, fd);
}

FILE *fopen(const char *path, const char *mode) {
  static const auto next = Next<FILE *(*)(const char *, const char *)>("fopen");
  return OpenOrFail(next, path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  static const auto next = Next<FILE *(*)(const char *, const char *)>("fopen64");
  return OpenOrFail(next, path, mode);
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  return OrFail(fd, 0, -1, next, fd);
}

}  // extern "C"
