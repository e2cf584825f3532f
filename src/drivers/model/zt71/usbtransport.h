// The ZT71 library's transport: its own interface CAspiemu of 15 operations, in their slot
// order, and CUSBInterface over the reference transport's bridge cycles. What this library
// does its own way on the bridge is data (kZT71Bridge: product 0x0142, the model codes
// 'Y', 'U', ':' and '/', single set-up writes, one-transfer bulk reads, 0xFE00-byte write
// pieces, the pauses of the holder request while the scanner resets). Requests run as the
// reference's sender does, unlogged.
//
// The image read: a reader thread spools READ(6) blocks of device lines to
// "ReadImage_0_<i>.tmp" files (visible under their "~" name once complete); each
// Get1BlockImage takes the next file back into a ring of five slots (a u16 line count,
// then the lines) and hands over what the ring holds. A bracket read splits each block by
// its tags into the normal, high and low streams, hands over the normal lines and spools
// the bracket lines to their own files, whose line counts it records.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "cusbinterface.h"
#include "scannerio.h"
#include "spoolfiles.h"
#include "srbrequest.h"

namespace zt71 {

// The model codes this library accepts, in the order of its lists.
extern const char kModelCodes[];
extern const BridgeProfile kZT71Bridge;
// How the block loop opens a complete spool file.
constexpr SpoolOpenRules kSpoolOpen{100, 5, 300};

// Set by the scanner object around its reset request (command 36): the holder request
// 0xD1 then pauses after its data and after its status byte.
extern std::atomic<bool> ResetInProgress;
constexpr uint32_t kResetPauseAfterDataMs = 6000;
constexpr uint32_t kResetPauseAfterStatusMs = 4000;

// The spool files' id.
constexpr int kFileId = 0;
// Lines a stream of a bracket read may carry into the next block.
constexpr uint32_t kCarryLines = 6;

// What SetTransferParams stores for the next read.
struct TransferParams {
  int exposureCount = 3;  // E
  int kept = 0;           // stored, not read
  int infrared = 0;       // four channels in the tagged-line format
  int multiExposure = 0;  // a bracket read
  int pixelFormat = 0;    // each device line is one pixel line
};

// Everything OpenReadImageRoutine derives from its arguments and the transfer values.
struct ReadLayout {
  int mode = 0;
  uint32_t width = 0, lines = 0;
  uint32_t lineBytes = 0;   // b
  uint32_t blockLines = 0;  // L
  uint32_t totalLines = 0;  // device lines of the whole read
  bool brackets = false;
  uint32_t exposures = 3;    // E of a bracket read: 3, or 2 for any other count
  uint32_t streamBytes = 0;  // one bracket stream buffer
};
// The read's layout; previousLineBytes is kept for a colour mode that sets none. A line
// size of 0 (such a mode on the library's first read) leaves nothing to read.
ReadLayout ComputeReadLayout(int mode, int width, int lines, const TransferParams &params,
                             uint32_t previousLineBytes);

// The lines of each bracket file, by bracket file number, as the scanner object reads
// them after a bracket read (module state; a new bracket read starts them afresh).
const std::vector<uint8_t> &HighLineCounts();
const std::vector<uint8_t> &LowLineCounts();
// Bracket files written by the last bracket read.
int BracketFileCount();
// The read's module state back to that of a freshly loaded library (for the tests).
void ResetReadModuleState();

class CAspiemu {
 public:
  CAspiemu() = default;
  CAspiemu(const CAspiemu &) = delete;
  CAspiemu &operator=(const CAspiemu &) = delete;

  virtual ~CAspiemu();                                                       // 0
  virtual int TestUnitReady(int target, int adapter);                        // 1
  virtual int ExecuteSRB(SrbRequest *request);                               // 2
  virtual int OpenScannerByIndex(int index, ScannerDescriptor *descriptor);  // 3
  virtual int OpenDevice(ScannerDescriptor *descriptor);                     // 4
  virtual LastErrorCode GetLastErrorCode();                                  // 5
  virtual int OpenReadImageRoutine(int colourMode, int width, int lines);    // 6
  virtual void ReleaseResources();                                           // 7
  virtual int AbortScan();                                                   // 8
  virtual int Get1BlockImage(void **data, int *lines);                       // 9
  virtual void CloseDevice();                                                // 10
  virtual void SetTransferParams(int exposureCount, int kept, int infrared, int multiExposure,
                                 int pixelFormat);  // 11
  // Not overridden by this library's transport: the value stays as it was.
  virtual void SetOption(void *value);               // 12
  virtual void GetInquiryData(InquiryBlock *block);  // 13
  virtual void Nop();                                // 14
};

class CUSBInterface : public CAspiemu {
 public:
  CUSBInterface();
  ~CUSBInterface() override;

  int TestUnitReady(int target, int adapter) override;
  int ExecuteSRB(SrbRequest *request) override;
  int OpenScannerByIndex(int index, ScannerDescriptor *descriptor) override;
  int OpenDevice(ScannerDescriptor *descriptor) override;
  LastErrorCode GetLastErrorCode() override;
  int OpenReadImageRoutine(int colourMode, int width, int lines) override;
  void ReleaseResources() override;
  int AbortScan() override;
  int Get1BlockImage(void **data, int *lines) override;
  void CloseDevice() override;
  void SetTransferParams(int exposureCount, int kept, int infrared, int multiExposure,
                         int pixelFormat) override;
  void GetInquiryData(InquiryBlock *block) override;
  void Nop() override;

  // The running read's layout (nullptr without a read), for the tests.
  const ReadLayout *Layout() const;
  // True once the running read cannot deliver its remaining lines (a failed request,
  // spool file or bracket split, an abort).
  bool ReadFailed() const;
  // The last-block flag that the scan routines test: set when the block loop takes the
  // read's last block.
  bool LastBlockTaken() const;
  bool IsOpen() const { return m_Bridge.IsOpen(); }
  // The bridge's last failed request brought no sense data (cusbinterface.h).
  bool LastFailureWithoutSense() const { return m_Bridge.LastFailureWithoutSense(); }

 private:
  struct Read;
  void ReaderThread();
  bool SpoolBlock(const uint8_t *data, size_t bytes, int index);
  bool ReadBlockFile(uint32_t bytes, uint8_t *buffer);
  void RunBlockLoop();
  bool SplitBrackets(uint8_t *slotData, uint32_t lines, uint32_t *slotLines);
  bool WriteBracketFile(const char *prefix, const char *failure, int index,
                        const std::vector<uint8_t> &stream, uint32_t lines);
  void StopReader();
  void EndRead();

  ::CUSBInterface m_Bridge;
  TransferParams m_Params;
  std::unique_ptr<Read> m_read;
  // The block, staging, ring and output buffers of the last read, kept for the next one:
  // memory taken afresh for every scan costs more than the scan's own work (every page
  // faulted in and cleared again).
  struct Buffers;
  std::unique_ptr<Buffers> m_kept;
  std::thread m_reader;
};

// The library's current transport object: null until an open creates one.
extern std::unique_ptr<CUSBInterface> m_Aspiemu;

}  // namespace zt71
