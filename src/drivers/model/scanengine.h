// What the scan command and its engines share beyond the scanner object: the driver-wide
// scan values, the merge record of a multi-exposure scan (which is also the 141-byte
// information record of the scan block) and the multi-exposure streams, and the steps
// every pass runs the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "ip_merge.h"
#include "scannerio.h"

namespace zk58 {

extern uint32_t mergeInDriver;  // the multi-exposure merge runs in the driver after the scan

// The merge record: the merge parameters and the exposure values, library-wide.
extern tavro::drvimg::MergeParams mergeParams;
extern tavro::drvimg::ExposurePair mergeExposures;

// The information record of a scan block: the first 105 bytes of the merge parameters,
// then the nine exposure words.
constexpr size_t kInfoRecordSize = 141;
constexpr size_t kInfoRecordParams = 105;
void StoreInfoRecord(uint8_t *infoRecord);

// The streams of a multi-exposure scan: normal, high, low and merged output, and the
// colour-only copies of the first three in raw mode. Each holds lines at its base; `used`
// counts the bytes written.
struct ExposureStream {
  std::vector<uint8_t> data;
  size_t used = 0;
  bool exists = false;
  void Append(const uint8_t *bytes, size_t n);
  uint8_t *At(size_t offset) { return data.data() + offset; }
};
struct MultiExposureBuffers {
  enum { kNormal = 0, kHigh = 1, kLow = 2, kMerged = 3 };
  ExposureStream stream[4];
  ExposureStream raw[3];  // colour-only copies: normal, high, low
  bool wholeImage = false;
  size_t lineBytes = 0;        // bytes of one stream line
  size_t colourLineBytes = 0;  // bytes of its colour-only form
  uint32_t width = 0, height = 0;
  bool wide = false;
  // Dump files (with the log on).
  std::filesystem::path normalDump, highDump, lowDump, finalDump;
  void Release();
};
MultiExposureBuffers &MultiExposure();

}  // namespace zk58

// Status record bytes the passes read.
namespace scanstatus {
constexpr int kDirection = 6;
constexpr uint8_t kReverse = 0x80;
constexpr int kLamp = 8;
constexpr uint8_t kLampWasOff = 1;
constexpr int kWarming = 5;
constexpr uint8_t kWarmingUp = 1;
constexpr int kHolderReady = 9;
constexpr int kHolderKind = 10;
constexpr uint8_t kHolder120 = 0x01;
constexpr uint8_t kHolder135 = 0x02;
}  // namespace scanstatus

// Error word of a 120-film scanner without its holder.
constexpr uint32_t kErrorNoFilmHolder = kErrNoHolder;
// The mode page's calibration mode values and control bit.
constexpr int kPageControlByte = 9;
constexpr int kPageCalibrationMode = 12;
constexpr uint8_t kControlSkipCalibration = 0x08;
constexpr uint8_t kCalibrationModeDark = 2, kCalibrationModeMiddle = 6, kCalibrationModeDefects = 18;
inline bool RunsDarkPass(uint8_t mode) {
  return mode == kCalibrationModeDark || mode == kCalibrationModeMiddle || mode == kCalibrationModeDefects;
}

class CScannerDevice;
namespace scanpass {
// The frame of a calibration-frame record: the large frame (0, 0, 2.3275, 0.375 inch),
// the small one (0.4063, 0, 1.0313, 0.0938 inch) or the frame of the parameters.
enum class Frame { Unchanged, Large, Small };
// The scan parameters changed to the calibration-frame record of a pass of its own: 640
// dots per inch (250 on the 5000-dpi models), colour mode 3, balance and highlight 100,
// positive film, threshold 128 and no line callback.
ScanBlock CalibrationFrameRecord(const ScanBlock &from, uint16_t code, Frame frame);
// The status step of a pass: wait 100 ms, read the status, read it again; 1 or 0.
int ReadStatusTwice(CScannerDevice &s, uint8_t status[18]);
// The start loop after the mode select: 1 go on to the calibration, 2 skip it (the mode
// page's control byte has bit 3), 0 failure. A 120-film scanner whose start fails with
// the error word 0 waits the given times and then calibrates.
int StartLoop(CScannerDevice &s, const uint32_t *waits120, int waitCount);
// (Re)allocates the calibration buffers of the current geometry.
void AllocateCalibrationBuffers(CScannerDevice &s);
// True while the kept calibration buffers hold the current geometry (lines, pixels,
// channels, middle pass); a scanner that reports another geometry, such as another model
// opened by the same library, needs new buffers and a fresh calibration.
bool CalibrationBuffersFit(const CScannerDevice &s);
// Hands the words of the calibration passes to the transport's channel tables.
void LoadChannelTables(CScannerDevice &s);
// The wake-up step of a pass, after its status read: a lamp that has been off (status
// byte 8) runs the ready wait, waits 2000 ms and sets calibrateThisScan; otherwise a lamp
// still warming up (status byte 5) is polled as the ready wait polls it. 1 once the lamp
// is lit; 0 when the ready wait fails or the lamp is still not lit after
// scsi::kScannerReadyLongestMs, with the error word naming a scanner still becoming ready
// when no request set one: a lamp that never lights is not scanned in the dark.
// wakeUpLog writes the wake-up's line to the calibration log first; without waitWarming
// (the calibrate-only pass, whose calibration polls status byte 5 itself afterwards) a
// lamp still warming up is not waited for here.
int WakeUp(CScannerDevice &s, uint8_t status[18], bool wakeUpLog, bool waitWarming);
// The transport's error word, 0 without a transport.
uint32_t LastError();
void SetLastError(uint32_t word);
}  // namespace scanpass
