// Atomic replacement of the program's state files (see tavrostatefile.h).
#include "tavrostatefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tavrolog.h"

namespace fs = std::filesystem;

namespace {

// The temporary's name: the target's name, this mark and six characters that make it unique.
constexpr const char *kTemporaryMark = ".saving-";

bool WriteAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Runs on the caller's thread or on the writer's own, which is no wx thread: it calls no wx
// function, since wx would keep a record for that thread that nothing frees. Returns 0, or
// the error of the first step that failed.
int WriteStateFileNow(const fs::path &file, const std::string &bytes) {
  // A fresh, uniquely named file in the target's folder, so the rename stays on one disk.
  std::string name = file.string() + kTemporaryMark + "XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    const int error = errno;
    TAVRO_LOGF(1, "cannot create a temporary file for %s: %s", file.string().c_str(), std::strerror(error));
    return error;
  }
  const fs::path tempPath = name;
  int error = 0;
  const auto step = [&error](bool ok) {
    if (!ok && error == 0) error = errno != 0 ? errno : -1;  // -1: a failure without its error
  };
  errno = 0;
  step(WriteAll(fd, bytes));
  step(::fsync(fd) == 0);
  step(::close(fd) == 0);
  std::error_code ec;
  if (error == 0) {
    fs::rename(tempPath, file, ec);
    if (ec) error = ec.value();
  }
  if (error != 0) {
    TAVRO_LOGF(1, "cannot write %s (%s); the file keeps its old content", file.string().c_str(),
               std::strerror(error));
    fs::remove(tempPath, ec);
  }
  return error;
}

// One thread that writes the waiting files in the order they were first handed over.
class LaterStateFileWriter {
 public:
  ~LaterStateFileWriter() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  void Add(const fs::path &file, std::string bytes) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto same =
          std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto &w) { return w.first == file; });
      if (same != m_waiting.end())
        same->second = std::move(bytes);
      else
        m_waiting.emplace_back(file, std::move(bytes));
      if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    }
    m_changed.notify_all();
  }

  uint64_t Failures() const { return m_failures.load(); }

  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_writing; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
      if (m_waiting.empty()) return;  // stopping with nothing left
      std::pair<fs::path, std::string> next = std::move(m_waiting.front());
      m_waiting.erase(m_waiting.begin());
      m_writing = true;
      lock.unlock();
      if (WriteStateFileNow(next.first, next.second) != 0) m_failures.fetch_add(1);
      lock.lock();
      m_writing = false;
      m_changed.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<fs::path, std::string>> m_waiting;
  bool m_writing = false, m_stop = false;
  std::atomic<uint64_t> m_failures{0};
  std::thread m_thread;
};

LaterStateFileWriter &StateFileWriter() {
  static LaterStateFileWriter writer;
  return writer;
}

}  // namespace

bool WriteStateFile(const fs::path &file, const std::string &bytes, int *error) {
  WaitStateFilesWritten();
  const int failed = WriteStateFileNow(file, bytes);
  if (error) *error = failed;
  return failed == 0;
}

void WriteStateFileLater(const fs::path &file, std::string bytes) {
  StateFileWriter().Add(file, std::move(bytes));
}

void WaitStateFilesWritten() {
  StateFileWriter().Wait();
}

uint64_t StateFileLaterFailures() {
  return StateFileWriter().Failures();
}

fs::path KeepStateFileAside(const fs::path &file) {
  fs::path aside = file;
  aside += ".unreadable";
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    TAVRO_LOGF(1, "cannot move %s aside", file.string().c_str());
    return fs::path();
  }
  TAVRO_LOGF(1, "%s could not be read and was kept as %s", file.string().c_str(), aside.string().c_str());
  return aside;
}

std::optional<uint16_t> ReadVersionMarker(const fs::path &marker) {
  std::ifstream in(marker, std::ios::binary);
  char bytes[3] = {0, 0, 0};
  in.read(bytes, 3);
  if (in.gcount() != 2) return std::nullopt;
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[0]) |
                               (static_cast<unsigned char>(bytes[1]) << 8));
}

bool IsStateFileTemporary(const fs::path &file) {
  const std::string name = file.filename().string();
  const size_t mark = name.rfind(kTemporaryMark);
  return mark != std::string::npos && mark > 0 && name.size() == mark + std::strlen(kTemporaryMark) + 6;
}

int RemoveStaleStateFileTemporaries(const fs::path &folder) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc) || !IsStateFileTemporary(it->path())) continue;
    if (fs::remove(it->path(), fileEc)) {
      TAVRO_LOGF(2, "removed %s, left by a save that never ended", it->path().filename().string().c_str());
      ++removed;
    }
  }
  return removed;
}
