// The ZM41QK scan command's pass engines and what they share: the RGB and the infrared
// pass of the standard models (scanengines.cpp) and of the 5000-dpi models with their
// exposure brackets (multiexposure.cpp). Every engine takes the scan block whose
// parameters it scans (the caller's own or a copy) and the pass kind (0, 1 or 2, the low
// bits of the mode-select flags byte); it answers 1 when the last chunk of lines went to
// the block's line callback and 0 on a failure or a cancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ip_merge.h"
#include "scannerdevice.h"

namespace zm41qk {

// What the scan command and the engines share (library-wide).
struct ScanState {
  uint32_t singlePassInfrared = 0;  // the infrared channel travels with the RGB pass
  uint32_t infraredInMode = 0;      // the colour mode carries infrared (8 to 13)
  uint32_t mergeLater = 0;          // the bracket merge runs once after the pass
  uint32_t filmType9 = 0;           // film type 9 on a slide holder
  uint32_t positiveSlide = 0;
  uint32_t bufferScan = 0;  // fnScanImageToBuffer runs
  uint16_t previousDpi = 0;
  uint8_t colourByte = 3;  // 3: 8-bit samples, 7: 16-bit samples
  float softwareFactor[3] = {1.0f, 1.0f, 1.0f};
  float balanceFactor[3] = {1.0f, 1.0f, 1.0f};  // the colour-balance factors of every block
  // The merge parameter record and the nine exposure values of the last whole-image
  // merge (zero after load).
  tavro::drvimg::MergeParams mergeParams;
  tavro::drvimg::ExposurePair mergeExposures;
  uint16_t bracketFileCounter = 0;
  // The white calibration's shading tables (R, G, B, IR, L x P each) of the 5000-dpi
  // passes, kept from the first pass after open; row 0 holds the gains the transport
  // applies.
  bool shadingReady = false;
  std::vector<uint16_t> shading[4];
};
ScanState &Scanning();

// The merge-result area of the scan block: the first 105 bytes of the merge parameter
// record, then the nine exposure values.
constexpr size_t kMergeAreaSize = 141;
constexpr size_t kMergeAreaParams = 105;
void StoreMergeArea(uint8_t *area);

// Colour-mode and film-code values of the scan block.
constexpr int32_t kFirstInfraredMode = 8;

// Standard models (scanengines.cpp).
int fnScanImageDataStd(CScannerDevice &s, ScanBlock *p, int kind);
int DICEScanAndProcessStd(CScannerDevice &s, ScanBlock *p, int kind);
// The automatic functions' RGB pass on every model: colour mode 3 or 7 only, the lines
// shaded (and mirrored on the 5000-dpi models) into image, width x height x 3 or x 6
// bytes as the scan-image information gives them; 1, or 0 with image empty.
int fnScanImageToBuffer(CScannerDevice &s, ScanBlock *p, int kind, std::vector<uint8_t> &image);
// 5000-dpi models (multiexposure.cpp).
int fnScanImageData(CScannerDevice &s, ScanBlock *p, int kind);
int DICEScanAndProcess(CScannerDevice &s, ScanBlock *p, int kind);

// The host callbacks' phases.
constexpr int kPhaseStart = 1;
constexpr int kPhaseCalibration = 2;
constexpr int kPhaseTransfer = 3;
// Ends every begun phase.
void EndPhases(CScannerDevice &s);

// The start of a pass: SCAN with 1 until the scanner takes it. 1: go on to the calibration
// step, 2: skip it, 0: the pass fails. skipAllowed: the mode page lets the pass skip its
// calibration when the scanner takes the start at once. The waiting stage (1) begins, with
// progress(1, 0), before every attempt (the standard engines) or, with waitOnRefusal (the
// 5000-dpi engines), after each start the scanner answers "becoming ready".
int StartScanLoop(CScannerDevice &s, bool skipAllowed, bool waitOnRefusal = false);

// The factory test's infrared samples: "ImageIR.Raw" in the work folder, a 5-byte header
// (16-bit width and height, the colour mode) before the samples.
void WriteInfraredDump(uint32_t width, uint32_t height, uint8_t mode, const std::vector<uint8_t> &samples);

}  // namespace zm41qk
