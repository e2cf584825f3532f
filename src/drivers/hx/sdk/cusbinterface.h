// The HX driver's device interface: the abstract CAspiemu with its 13 slots and its
// implementation CUSBInterface. The chip itself is reached through the chip layer and
// DriverCommand; the object adds the device identity (a synthetic inquiry record), the
// model-code check at open, the last error word and the threaded image read: a reader
// thread pulls blocks of lines from the scanner and spools each to a file of the folder
// TempScanFile, and the command thread collects them in order through a ring of five
// block slots (imageread.cpp).
//
// The driver core calls the slots by these names; its own names for some of them are
// IdentifyScanner (GetIdentification), SetScanOptions (SetTransferParams), StartScan
// (OpenReadImageRoutine), GetScanBlock (Get1BlockImage), EndScan
// (CloseReadImageRoutine) and StopScan (AbortScan).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "scannerio.h"

namespace tavro::threads {
class WorkerThread;
}

class CAspiemu {
 public:
  CAspiemu() = default;
  CAspiemu(const CAspiemu &) = delete;
  CAspiemu &operator=(const CAspiemu &) = delete;

  virtual ~CAspiemu();                                                        // 0
  virtual int CloseDevice();                                                  // 1
  virtual int AbortScan();                                                    // 2
  virtual int GetIdentification(ScannerDescriptor *descriptor);               // 3
  virtual int OpenScanner(int index, ScannerDescriptor *descriptor);          // 4
  virtual uint32_t GetLastErrorCode();                                        // 5
  virtual int CloseReadImageRoutine();                                        // 6
  virtual int GetInquiryData(InquiryBlock *block);                            // 7
  virtual int GetBlockLines(int *linesPerBlock, int *lastBlockLines);         // 8
  virtual void OpenReadImageRoutine(int colourMode, int width, int lines);    // 9
  virtual int Get1BlockImage(uint8_t **data, int *lines);                     // 10
  virtual void SetNotify(int value);                                          // 11
  virtual int SetTransferParams(uint16_t bits, int dice, int lineCountMode);  // 12
};

// The error word after an abort.
constexpr uint32_t kHxAbortedErrorWord = kErrScanAborted;
// The error word after a transport failure: a control request or bulk transfer of the
// chip layer that failed (-1).
constexpr uint32_t kHxTransportErrorWord = 0xFFFFFFFF;
// The only model code the HX driver opens.
constexpr uint8_t kHxModelCode = 93;
constexpr uint8_t kModelCodeBlank = 0xFF;

// Get1BlockImage's answer once no block will come any more: the reader ended early
// (a failed line read, a spool file it could not write), the read was stopped, or it
// never started (a colour mode the read does not know).
constexpr int kImageReadEnded = -1;

// The image read's sizes and files.
constexpr uint32_t kBlockBytesMax = 0x1FFFE0;  // one ring slot less its line count
constexpr uint32_t kRingSlotBytes = 0x200000;
constexpr int kRingSlots = 5;
constexpr uint32_t kTransferBytes = 0x200000;
constexpr uint32_t kReaderBytes = 22032000;
constexpr uint16_t kLinesPerBlockMax = 150;
constexpr size_t kInquiryRecordBytes = 164;

class CUSBInterface : public CAspiemu {
 public:
  CUSBInterface();
  ~CUSBInterface() override;

  int CloseDevice() override;
  int AbortScan() override;
  int GetIdentification(ScannerDescriptor *descriptor) override;
  int OpenScanner(int index, ScannerDescriptor *descriptor) override;
  uint32_t GetLastErrorCode() override;
  int CloseReadImageRoutine() override;
  int GetInquiryData(InquiryBlock *block) override;
  int GetBlockLines(int *linesPerBlock, int *lastBlockLines) override;
  void OpenReadImageRoutine(int colourMode, int width, int lines) override;
  // 1 with a block (data and its line count), 0 with a count of 0 after 200 ms when no
  // block is ready yet, kImageReadEnded when none will come.
  int Get1BlockImage(uint8_t **data, int *lines) override;
  void SetNotify(int value) override;
  int SetTransferParams(uint16_t bits, int dice, int lineCountMode) override;

  // Moves at most one block from the spool files into a free ring slot.
  void FillBlockRing();
  // Fills the static inquiry record (rebuilt on every identification).
  static void BuildInquiryData();

  // The static state of all instances, for the driver core and the tests.
  static void SetLastErrorWord(uint32_t word);
  static uint8_t ModelCode();
  static const uint8_t *InquiryRecord();
  static uint16_t LinesPerBlock();
  static uint32_t BytesPerLine();
  static std::filesystem::path SpoolFolder();
  // Times the collector found the next spool file not yet written, since the last open.
  static int EmptyPolls();
  // The read ended with a failure (a failed or cancelled line read, a spool file the
  // reader could not write, a block the collector could not read).
  static bool ReadFailed();

 private:
  void StopReader();
  void RemoveSpoolFiles();

  uint8_t *m_pBlock = nullptr;                              // owned: what Get1BlockImage hands out
  std::unique_ptr<tavro::threads::WorkerThread> m_pThread;  // the reader thread of a read
  int m_bAborted = 0;
};

// Keeps 0 and 93 to 100; any other code becomes 93.
void NormaliseModelCode(uint8_t *code);
// Creates the one folder the path names (its parent must exist); a trailing separator is
// tolerated. 1 when the path is a folder afterwards.
int CreateFolderTree(const std::filesystem::path &path);
// A plain thread sleep (scaled like every wait).
void SleepMs(uint32_t ms);

// The image read's sizing: bytes of one line of a colour mode (3: 3 bytes a pixel, 7 and
// 8: 6, 12: 12; 0 for any other mode), and lines per block for a line length, the
// scan's lines, the DICE flag and the line-count mode (never above 150, at least 1).
uint32_t ImageReadBytesPerLine(int colourMode, int width);
uint16_t ImageReadLinesPerBlock(uint32_t bytesPerLine, uint32_t lines, int dice, int lineCountMode);

// The reader thread's body and the collector's file step, exposed for the tests.
void ReadImageThread();
// Waits for the next complete spool file, reads `bytes` of it into the destination and
// deletes it. 1 on success; 0 when the reader is done or stopped before the file comes,
// or the file cannot be opened.
int ReadSpoolBlock(uint8_t *destination, uint32_t bytes);
// Spool file names: plain while written, "~" in front once complete.
std::filesystem::path SpoolFileName(int number, bool complete);
