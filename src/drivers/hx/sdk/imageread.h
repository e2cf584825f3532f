// The static state of the HX device interface that all CUSBInterface instances share:
// the last error word, the model code, the inquiry record, the transfer parameters and
// the threaded image read. The reader thread and the command thread share the atomics;
// the rest is the command thread's, or the reader's between the thread's start and its
// join.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "cusbinterface.h"

struct HxInterfaceState {
  uint32_t lastError = 0;
  uint8_t modelCode = 0;
  uint8_t inquiry[kInquiryRecordBytes] = {};

  // Transfer parameters (SetTransferParams).
  uint16_t bits = 0;
  int dice = 0;
  int lineCountMode = 0;

  // The image read.
  uint16_t colourMode = 0;
  int32_t width = 0;
  int32_t totalLines = 0;
  uint32_t bytesPerLine = 0;
  uint16_t linesPerBlock = 0;
  uint32_t blockSize = 0;
  uint32_t linesLeft = 0;                // collector: lines not yet moved into the ring
  std::atomic<uint32_t> linesToRead{0};  // reader: lines still to fetch
  std::atomic<int> stopRequest{0};
  std::atomic<int> readerDone{0};
  std::atomic<int> firstBlockWritten{0};
  std::atomic<int> writeCounter{1};
  std::atomic<int> readCounter{1};
  std::atomic<int> readerFailed{0};  // the reader ended on a failure
  std::atomic<int> emptyPolls{0};
  // Told by the reader after each spooled block and when it is done: the collector's
  // wait for the next block (WaitForSpool in imageread.cpp).
  std::mutex spoolMutex;
  std::condition_variable spooled;
  bool readOpen = false;        // a read was started and not yet closed
  bool collectorEnded = false;  // no further block will be loaded
  bool collectorFailed = false;
  uint8_t fillIndex = 0;
  uint8_t takeIndex = 0;
  std::filesystem::path spoolFolder;
  bool spoolPrepared = false;

  std::vector<uint8_t> transfer;
  std::vector<uint8_t> ring;
  std::vector<uint8_t> reader;
};

HxInterfaceState &InterfaceState();
