// What the ZT71 library adds to the shared core: its command set, the model codes of its
// command 24, the device state of its scanner object that the shared object does not
// keep, the driver-wide values beside it and the request steps its handlers share.
#pragma once

#include <cstdint>
#include <vector>

#include "commandtable.h"
#include "ip_merge.h"
#include "scannerdevice.h"
#include "zm41qk.h"

namespace zt71 {

// The model-code characters command 24 reports, in order.
constexpr char kServedModelCodes[] = "YU:/";

// The current transport's last error word, 0 without a transport.
using zm41qk::TransportErrorWord;

// The error word the scanner gives when its film holder is out of place, and the word
// command 18 reports for it.
constexpr LastErrorCode kHolderErrorWord = 0x52000;
constexpr LastErrorCode kReportedHolderErrorWord = kErrNoHolder;

// Model codes.
constexpr uint16_t kModel43 = '+';
constexpr uint16_t kModel47 = '/';
constexpr uint16_t kModel58 = ':';
constexpr uint16_t kModel60 = '<';
constexpr uint16_t kModel85 = 'U';
constexpr uint16_t kModel89 = 'Y';
inline bool Is5000DpiModel(uint16_t code) {
  return code == kModel58 || code == kModel85 || code == kModel89;
}

// The scanner object's ZT71 members and the driver-wide values beside it.
struct DeviceState {
  float firmwareVersion = 1.0f;
  uint8_t newDram = 0;
  uint8_t modeByte = 0;  // 0, 2 or 6 from inquiry byte 100
  uint8_t descriptorKind = 0;
  uint8_t lastHolderByte = 0;  // status byte 2 after the last frame move
  // Driver-wide.
  uint32_t orientation = 0;  // 1 for model '/': the scan area and the steps are mirrored
  uint32_t gainStartIndex = 40;
  const char *caption = "";  // of the library's message boxes

  // Calibration, scan strategy and the scan passes (calibration.cpp, scan.cpp).
  uint32_t infraredSwitch = 0;  // the pass reads the infrared channel
  uint32_t pixelFormat = 0;     // the transport delivers pixel lines, not tagged lines
  uint32_t infoReturn = 0;      // the scan returns the merge result (block byte 84)
  uint32_t inlineInfrared = 0;  // the infrared sample stays in the delivered pixels
  uint32_t mergeAtEnd = 0;      // a multi-exposure scan merges once at its end
  uint32_t firstScan = 1;       // no scan information read and no pre-scan yet
  uint8_t calibrationDoneMask = 247;
  bool calibrationInfoRead = false;  // the calibration table was read in this load
  uint16_t calLines = 0, calPixels = 0, calKey = 0;
  uint16_t shadingWide = 0;  // command 1005 reads 16-bit shading data (command 1019)
  int32_t highSpeed = 0;
  // Transfer timing of the timed calibration read.
  uint32_t transferBytes = 524288;
  double transferTicks = 826.387;
  bool transferMeasured = false;
  uint16_t minIntegrationTime = 0;
  // The channel calibration arrays R, G, B, I (lines x pixels, row 0 the words) and the
  // work arrays, allocated by the first pass of a load.
  bool calBuffersAllocated = false;
  std::vector<uint16_t> channelCal[4], workCal[4];
  // Allocates the channel and work arrays at the calibration geometry, once per load.
  void AllocateCalibrationBuffers() {
    if (calBuffersAllocated) return;
    const size_t n = size_t(calLines) * calPixels;
    for (auto &v : channelCal) v.assign(n, 0);
    for (auto &v : workCal) v.assign(n, 0);
    calBuffersAllocated = true;
  }
  // The per-pixel step-defect maps R, G, B (0 good, 1 low, 2 high), their copies over the
  // pixels the image keeps, the column-mean rows they come from and the thresholds.
  std::vector<uint8_t> defectMap[3], compactDefectMap[3];
  std::vector<uint16_t> meanRow[3];
  uint16_t defectThreshold[3] = {0, 0, 0};
  bool defectMapsValid = false;
  // What the last pass remembered of its parameters.
  uint32_t lastDpi = 0, lastColorMode = 0;
  uint8_t lastImageQuality = 0, lastMediaType = 0;
  // The result record of the last multi-exposure merge (block offset 100).
  uint8_t lastResult[141] = {};
  // The merge records by frame index of the holder, the frame index of the last merge of a
  // whole image (its record is the one the merges line by line take) and the nine exposure
  // values of that merge.
  tavro::drvimg::MergeParams resultTable[256] = {};
  uint8_t mergeFrameIndex = 0;
  tavro::drvimg::ExposurePair mergeExposures{};
  // The streaming routines' output buffer, kept from one scan to the next: memory taken
  // afresh for every scan costs more than the scan's own work (every page faulted in and
  // cleared again).
  std::vector<uint8_t> keptStreamOutput;
};
// The library's one device state.
inline DeviceState &State() {
  static DeviceState state;
  return state;
}
// Back to the values of a freshly loaded library (for the tests).
void ResetState();
// The caption of the library's message boxes.
inline const char *Caption() {
  return State().caption;
}

// The 12-byte status record.
constexpr uint32_t kStatusLength = 12;
constexpr int kStatusFilmState = 0;  // u16
constexpr int kStatusFrameIndex = 2;
constexpr int kStatusFocus = 3;
constexpr int kStatusFrameCount = 4;
constexpr int kStatusHolder = 6;
constexpr uint8_t kHolderTypeMask = 0x07;
constexpr uint8_t kHolderInPlace = 5;
constexpr uint8_t kHolderEndBit = 0x20;

// Waits 100 ms and reads the 12-byte status; the request result.
inline int GetScannerStatus12(CScannerDevice &s, uint8_t status[kStatusLength]) {
  return s.ReadStatusRecord(status, kStatusLength);
}
// Status byte 6 shows the holder in place.
inline bool HolderInPlace(const uint8_t *status) {
  return (status[kStatusHolder] & kHolderTypeMask) == kHolderInPlace;
}

}  // namespace zt71

// The library's command set, row for row (dispatch.cpp).
extern const CommandTable<CScannerDevice> kZT71Commands;
