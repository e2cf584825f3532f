// The spool files of the older line's image reads, shared by every library's transport:
// a reader thread writes each block it reads to a file under its writing name and renames
// it to its complete name ("~" in front) once whole; the caller's side waits for the next
// complete file, opens it (a few tries, as a file just renamed may still be held) and
// takes it back. What a library does its own way (file names, pauses, tries, the caption
// of its messages) it passes in.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "srbrequest.h"

class CUSBInterface;

// A request of one six-byte command: cleared, then the command block, the data phase
// and the sense length the bridge expects.
void FillRequest(SrbRequest *r, uint8_t flags, const uint8_t (&cdb)[6], uint8_t *data, uint32_t length);

// Removes a file, whether or not it is there.
void RemoveSpoolFile(const std::filesystem::path &p);

// What writing a spool file came to.
enum class SpoolWrite { kWritten, kOpenFailed, kFailed };
// Writes `bytes` of `data` to `writing` (opened with `mode`), then puts it in place of
// `complete`. A file that could not be written whole is removed and no complete file is
// left in its place.
SpoolWrite WriteSpoolFile(const std::filesystem::path &writing, const std::filesystem::path &complete,
                          const void *data, size_t bytes, const char *mode = "wb");

// How the taking side opens a complete file.
struct SpoolOpenRules {
  uint32_t beforeOpenSleepMs;  // the pause before any block but the last
  int tries;
  uint32_t retrySleepMs;
};
// Opens the complete file `number` of a read whose reader has started `writeIndex` files;
// shows the library's message through `show` when it does not open.
FILE *OpenCompleteSpoolFile(const std::filesystem::path &complete, bool lastBlock, int number,
                            const std::atomic<int> &writeIndex, const SpoolOpenRules &rules,
                            void (*show)(const char *text));

// The hand-over between a reader thread and the caller's side: the reader tells of every
// finished file and of its end under the mutex, which wakes the caller's wait for its
// next file.
struct SpoolHandOver {
  std::atomic<bool> abort{false};
  std::atomic<bool> readerDone{false};
  std::atomic<bool> readFailed{false};
  std::atomic<bool> firstBlockWritten{false};
  std::atomic<int> writeIndex{1};
  std::mutex mutex;
  std::condition_variable changed;
  // Caller's thread: the file it takes next.
  int readIndex = 1;

  template <typename F>
  void Update(F &&f) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      f();
    }
    changed.notify_all();
  }
  // Reader's thread: the file `index` is complete.
  void FileWritten(int index) {
    Update([&] {
      writeIndex = index + 1;
      firstBlockWritten = true;
    });
  }
  void ReadFailed() {
    Update([&] { readFailed = true; });
  }
  void ReaderDone() {
    Update([&] { readerDone = true; });
  }
  // Caller's thread: takes `bytes` of the file `readIndex` (its complete name
  // `complete`) into `buffer` and removes it. The wait ends with the file finished, or
  // once the reader failed, was stopped or ended without it: then the file never comes.
  // A file the reader finished before it failed is still read; a file shorter than
  // `bytes` holds no whole block. The reader wakes the wait at each change, so it takes
  // no time of the clock that the reader's own waits are measured by.
  bool TakeFile(const std::filesystem::path &complete, bool lastBlock, const SpoolOpenRules &rules,
                void (*show)(const char *text), uint32_t bytes, uint8_t *buffer);
  // Removes what the read may have left: both names of every file up to one past the
  // last the reader started; `name(index, complete)` names them.
  template <typename Name>
  void RemoveFiles(Name &&name) const {
    const int written = writeIndex.load();
    for (int i = 1; i <= written + 1; ++i) {
      RemoveSpoolFile(name(i, true));
      RemoveSpoolFile(name(i, false));
    }
  }
};

// Stops the reader thread of a read (none: only the thread is joined): tells it to stop,
// joins it once (abort, release and destruction may come in any order) and takes the
// read's abort flag back from the bridge's BUSY waits.
void StopSpoolReader(SpoolHandOver *read, std::thread &reader, CUSBInterface &bridge);
