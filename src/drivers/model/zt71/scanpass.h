// The ZT71 calibration, scan strategy and single scan pass: the scan strategy that turns
// the scanner's exposure block and the scan's balance into integration times, gains and
// the wait units per line (PlanScanStrategy, free of the device); the calibration read
// with its timed transfer, the gain and white calibrations into the channel arrays and
// the step-defect maps of the dark lines; the scan set-up requests, the film-load wait
// and the single pass that reads an 8-bit RGB image (the pre-scan). The streaming scan
// routines build on the same set-up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "scannerdevice.h"

namespace zt71 {

// Calibration key value whose white calibration computes the shading words.
constexpr uint16_t kKeyShading = 16;
// The step-defect marks of the per-pixel defect maps.
constexpr uint8_t kDefectLow = 1;
constexpr uint8_t kDefectHigh = 2;
// A low sample and the high one directly after it must differ by more than this.
constexpr uint16_t kStepDefectRise = 34;
constexpr uint32_t kStepDefectWindow = 20;

// Message box caption of the scan routines.
constexpr const char *kScanCaption = "TavroScope5";

// ---- Scan strategy.
struct StrategyInputs {
  uint16_t target[3] = {100, 100, 100};  // ColorBalance x Highlight / 100
  uint8_t imageQuality = 0;
  uint32_t gainStart = 40;
  bool infrared = false, multiExposure = false, infoReturn = false, newDram = false;
  uint32_t scanDpi = 0;
  uint32_t opticalDpi = 5000, maxResolution = 5000;
  uint8_t pageByte5 = 4, pageByte10 = 0;
  uint32_t area[4] = {};  // left, top, right, bottom at the maximum resolution
  uint32_t multiSample = 1;
  bool measured = false;
  double ticks = 826.387;
  double bytes = 524288;
};

struct StrategyPlan {
  ExposureLimitsBlock record = {};
  uint16_t minTime = 0;
  uint32_t time[3] = {};  // 32-bit integration times R, G, B
  int start[3] = {};      // the start indexes after the drops
  uint32_t lineTime = 0;
  double volume = 0;
  double scanTime = 0, transferTime = 0, scanTimeAfter = 0;
  bool searched = false;
  uint8_t insertState = 0;
};

// Steps 1 to 8 of the strategy on an exposure block already read (103 bytes).
StrategyPlan PlanScanStrategy(const StrategyInputs &in, const uint8_t reply[103]);
// The inputs from the scanner object and the library state.
StrategyInputs CurrentStrategyInputs(const CScannerDevice &s);
// Reads the exposure block, plans, logs and writes the record; the "firmware is old"
// message and 0 when the block cannot be read or the record is refused.
int __ScanStratagy(CScannerDevice &s);

// ---- Calibration.
// Whether calibration lines L and pixels P can be read and averaged: 11 to 65 lines
// (rows 5 to L - 6 hold at least one row, the timed read's count byte takes 4 x (L - 2)),
// P nonzero with a line group of (P + 1) x 8 bytes within 16 bits. The reason otherwise.
bool CalibrationGeometryValid(uint16_t lines, uint16_t pixels, const char **reason);
// The 4 x groups calibration lines into buffer ((pixels + 1) x 8 bytes a group).
int __DoUSBReadCalibrationData(CScannerDevice &s, uint8_t *buffer, uint8_t flags, uint16_t groups,
                               uint16_t pixels);
// The gain (dark) and white calibrations into the four channel arrays of lines x pixels.
int DoGainCalibration(CScannerDevice &s, uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                      uint16_t lines, uint8_t flags, uint16_t key);
int DoWhiteCalibration(CScannerDevice &s, uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                       uint16_t lines, uint8_t flags, uint16_t key);
// The step defects of one window of n samples into the window's map entries.
void FindStepDefects(const uint16_t *samples, uint32_t n, uint8_t *map);
// The three defect maps and thresholds from the column-mean rows of state (then freed).
void FindDefectPixels(uint16_t pixels);
// Command 1005's split: the four tagged lines of buffer into R, G, B, I per pixel in out.
void SplitShadingLines(const uint8_t *buffer, uint16_t pixels, bool wide, uint16_t *out16, uint8_t *out8);

// ---- Scan set-up steps (each 1 or 0).
// The calibration table's entry of the key into L, P and the key value, once a load.
int __GetCalibrationInfo(CScannerDevice &s, uint8_t key);
// Command 1025: the pixels of the table's entry of key 0, read afresh.
int ReadTableEntryPixels(CScannerDevice &s, uint16_t *pixels);
int __SetScanFrame(CScannerDevice &s, float left, float top, float right, float bottom, bool mirrored,
                   uint16_t out[4]);
int __SetModeSelect(CScannerDevice &s, uint16_t dpi, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                    uint8_t flags);
int __GetScanImageInfo(CScannerDevice &s, uint16_t *width, uint16_t *height, uint16_t *third,
                       uint32_t *count);
int __GetControlBitList(CScannerDevice &s, uint8_t *buffer, uint16_t pixels, uint16_t *good);
int SendBadPixelMask(CScannerDevice &s, uint16_t pixels);
int WaitFilmLoad(CScannerDevice &s);
int FreeScanBuffers(CScannerDevice &s);

// ---- The single pass and the pre-scan.
// The parameters of the pre-scan pass, from the scan's own.
ScanBlock PrescanParameters(const CScannerDevice &s, const ScanBlock &p);
// One pass over p into *image (width x height x 3 bytes, freed by the caller with
// delete[]); 1 with the image (empty when the scanner gave no size), 0 failed.
int __ScanOneImage(CScannerDevice &s, ScanBlock *p, int passKind, uint8_t **image, uint16_t *width,
                   uint16_t *height);
int ReseatAndPrescan(CScannerDevice &s, const ScanBlock &p);
// Ends every open host stage.
void CloseStages(CScannerDevice &s);

// Models '/' and '+' lift the focus to 115 for a scan.
bool ModelLiftsFocus(uint16_t code);
// The gain calibration runs on model ':' unless the hardware flag is set with a mode byte
// other than 2, 6 and 18.
bool RunsGainCalibration(const CScannerDevice &s);
// The holder command {function, u16 value, 0}, re-sent while the scanner is busy.
int HolderCommand(CScannerDevice &s, uint8_t function, uint16_t value);
// The calibrations of a start, in the host's stage 2 (stage 1 ends): the gain
// calibration when asked, then the white calibration; the calibration-done mask set.
int RunCalibrations(CScannerDevice &s, bool withGain);

// ---- The streaming scan routines (streaming.cpp): 1 completed, 0 failed or cancelled.
int fnScanImageData(CScannerDevice &s, ScanBlock *p, int passKind);
int DICEScanAndProcess(CScannerDevice &s, ScanBlock *p, int passKind);
// The infrared plane of a scan with its infrared to a file of its own: "ImageIR.Raw" in
// the data folder.
std::filesystem::path InfraredFilePath();
// Writes width x height pixels of `samples` samples of the colour kind (2 bytes each for
// kinds 5 and 7) plus `extra` bytes in pieces of at most 65535 bytes, to a file that
// appears complete or not at all; 1 written, 0 not (no file then).
int WriteRawFile(const std::filesystem::path &name, const uint8_t *buffer, uint32_t width, uint32_t height,
                 int kind, uint32_t samples, uint32_t extra);

}  // namespace zt71
