// The program log Debug.log and the path conversion.
#include "tavrolog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "tavroglobals.h"
#include "tavrothread.h"

namespace {

TavroMutex &LogMutex() {
  static TavroMutex mutex;
  return mutex;
}

TavroMutex &DebugOutputMutex() {
  static TavroMutex mutex;
  return mutex;
}

std::function<void(const std::string &)> &DebugOutput() {
  static std::function<void(const std::string &)> output;
  return output;
}

const char *LevelWord(int level) {
  static const char *const kWords[] = {"warning",  "error",    "message",  "unknow_0",
                                       "unknow_1", "unknow_2", "unknow_3", "unknow_4"};
  return level >= 0 && level < 8 ? kWords[level] : "unknow";
}

void SendToDebugOutput(const std::string &text) {
  TavroAutoMutex lock(DebugOutputMutex());
  if (DebugOutput())
    DebugOutput()(text);
  else
    std::fputs(text.c_str(), stderr);
}

// The log keeps room of its own allocated past its end, so that the lines that tell of a
// full disk (the scan's, the chain's, the writers') are still written when the disk they
// report has no room left: an append on a full disk then goes into the reserve. The reserve
// is taken again once half of it is used; on a full disk that fails and the rest of the
// reserve serves. A file system without the call keeps the plain appends.
constexpr off_t kLogReserveBytes = 64 << 10;

void KeepLogReserve(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const off_t allocated = static_cast<off_t>(st.st_blocks) * 512;
  if (allocated - st.st_size >= kLogReserveBytes / 2) return;
  ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, kLogReserveBytes);
}

}  // namespace

std::string ToAsciiText(const std::string &utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else if (c >= 0xC0)
      out.push_back('_');  // lead byte: one "_" per character
    // continuation bytes belong to the character already replaced
  }
  return out;
}

std::string LogSourceName(const char *source) {
  // The source path as the build recorded it, without the build's own folders: relative
  // paths lose their leading "./" and "../", absolute ones keep only the file name.
  std::string path = source ? source : "";
  if (!path.empty() && (path.front() == '/' || path.find(":\\") != std::string::npos)) {
    const size_t slash = path.find_last_of("/\\");
    return path.substr(slash + 1);
  }
  for (;;) {
    if (path.rfind("./", 0) == 0)
      path.erase(0, 2);
    else if (path.rfind("../", 0) == 0)
      path.erase(0, 3);
    else
      return path;
  }
}

std::string FormatLogLine(int level, const char *source, int line, const std::string &text) {
  std::string out = LogSourceName(source);
  out += "(" + std::to_string(line) + "): ";
  out += LevelWord(level);
  out += " :";
  out += text;
  return out;
}

void AppendDebugLog(int level, const std::string &line) {
  if (DebugFlag.load()) {
    SendToDebugOutput(line);
    SendToDebugOutput("\n");
  }
  if (WorkFolder.empty()) return;
  std::string path = ToNarrowPath(WorkFolder / "Debug.log");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string ascii = ToAsciiText(line);
  ascii.push_back('\n');
  for (size_t done = 0; done < ascii.size();) {
    const ssize_t n = ::write(fd, ascii.data() + done, ascii.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  KeepLogReserve(fd);
  ::close(fd);
}

void WriteLog(int level, const char *source, int line, const std::string &text) {
  TavroAutoMutex lock(LogMutex());
  AppendDebugLog(level, FormatLogLine(level, source, line, text));
}

void WriteLog(int level, const char *source, int line, const char *text) {
  WriteLog(level, source, line, std::string(text ? text : ""));
}

void WriteLog(int level, const char *source, int line, const wxString &text) {
  WriteLog(level, source, line, std::string(text.utf8_str()));
}

void WriteLogF(int level, const char *source, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    text.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  WriteLog(level, source, line, text);
}

void SetDebugOutput(std::function<void(const std::string &)> output) {
  TavroAutoMutex lock(DebugOutputMutex());
  DebugOutput() = std::move(output);
}

namespace {
TavroMutex &PathMutex() {
  static TavroMutex mutex;
  return mutex;
}
}  // namespace

std::string ToNarrowPath(const wxString &path) {
  TavroAutoMutex lock(PathMutex());
  // File names on this system are UTF-8.
  return std::string(path.utf8_str());
}

std::string ToNarrowPath(const std::filesystem::path &path) {
  TavroAutoMutex lock(PathMutex());
  return path.string();
}

bool IsReadableFile(const std::string &narrowPath) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(narrowPath, ec);
  if (std::filesystem::is_regular_file(status)) return true;
  if (std::filesystem::exists(status)) TAVRO_LOGF(1, "%s: not a file that can be read", narrowPath.c_str());
  return false;
}
