/*
 * Moves image blocks from a reader thread to the caller through numbered files, and fills the
 * request record of a single command. A block is written under one name and renamed to the other,
 * so the complete name stands for a finished file. The taking side waits on the condition variable
 * of SpoolHandOver, reads and deletes file readIndex and then advances. Stopping sets the abort
 * flag, which wakes that wait, and joins the reader.
 */
#include "spoolfiles.h"

#include <cstring>
#include <system_error>

#include "clock.h"
#include "cusbinterface.h"

namespace fs = std::filesystem;

void FillRequest(SrbRequest *r, uint8_t flags, const uint8_t (&cdb)[6], uint8_t *data, uint32_t length) {
  std::memset(r, 0, sizeof *r);
  r->command = kSrbExecScsiCommand;
  r->flags = flags;
  r->dataLength = length;
  r->data = data;
  r->senseLength = kSrbSenseLength;
  r->cdbLength = kSrbCdbLength;
  std::memcpy(r->cdb, cdb, sizeof cdb);
}

void RemoveSpoolFile(const fs::path &p) {
  std::error_code ec;
  fs::remove(p, ec);
}

SpoolWrite WriteSpoolFile(const fs::path &writing, const fs::path &complete, const void *data, size_t bytes,
                          const char *mode) {
  FILE *f = std::fopen(writing.c_str(), mode);
  if (!f) return SpoolWrite::kOpenFailed;
  const bool written = std::fwrite(data, 1, bytes, f) == bytes;
  // fclose writes out what stdio still buffers, so a full disk may show only here; the rename
  // needs both results.
  const bool closed = std::fclose(f) == 0;
  // The old complete file goes even after a failed write, so that a stale block is not taken for
  // this one.
  RemoveSpoolFile(complete);
  std::error_code ec;
  if (written && closed) fs::rename(writing, complete, ec);
  if (!written || !closed || ec) {
    RemoveSpoolFile(writing);
    return SpoolWrite::kFailed;
  }
  return SpoolWrite::kWritten;
}

FILE *OpenCompleteSpoolFile(const fs::path &complete, bool lastBlock, int number,
                            const std::atomic<int> &writeIndex, const SpoolOpenRules &rules,
                            void (*show)(const char *text)) {
  if (!lastBlock) tavro::clock::SleepMs(rules.beforeOpenSleepMs);
  FILE *f = nullptr;
  for (int i = 0; i < rules.tries && !f; ++i) {
    f = std::fopen(complete.c_str(), "rb");
    if (!f && i + 1 < rules.tries) tavro::clock::SleepMs(rules.retrySleepMs);
  }
  if (!f) {
    show(number < writeIndex.load() ? "Open image file failed (Write) ."
                                    : "Open image file failed (Write < Read) .");
  }
  return f;
}

bool SpoolHandOver::TakeFile(const fs::path &complete, bool lastBlock, const SpoolOpenRules &rules,
                             void (*show)(const char *text), uint32_t bytes, uint8_t *buffer) {
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] {
      return writeIndex.load() > readIndex || readFailed.load() || abort.load() || readerDone.load();
    });
  }
  // An abort wins over a finished file, while a failed or ended reader does not: with writeIndex 4
  // and readIndex 3, file 3 is still taken.
  if (abort.load() || writeIndex.load() <= readIndex) return false;
  FILE *f = OpenCompleteSpoolFile(complete, lastBlock, readIndex, writeIndex, rules, show);
  if (!f) return false;
  const size_t got = std::fread(buffer, 1, bytes, f);
  std::fclose(f);
  RemoveSpoolFile(complete);
  ++readIndex;
  return got == bytes;
}

void StopSpoolReader(SpoolHandOver *read, std::thread &reader, CUSBInterface &bridge) {
  if (read) read->Update([read] { read->abort = true; });
  if (reader.joinable()) reader.join();
  TransportState().readerThreadExists = false;
  bridge.SetBusyAbortFlag(nullptr);
}
