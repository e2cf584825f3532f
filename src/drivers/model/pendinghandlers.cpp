// ZK58's handlers whose scanner work is not built yet: each one fails (0) and the caller
// then reads the transport's error word through command 18. The entries are grouped by
// the routine group that will own them; each group's file takes its entries when it is
// built.
#include <algorithm>

#include "scannerdevice.h"

// Firmware download (firmware.cpp).
int CScannerDevice::UpdateFirmware(FirmwareRequest *) {
  return 0;
}

// Defect-pixel map, dither and shading data (shadingdata.cpp).
int CScannerDevice::ReadShadingData(void *) {
  return 0;
}
int CScannerDevice::LoadCalibrationFiles(CalibrationFileRequest *) {
  return 0;
}
// Without a defect map there is nothing to repair.
void CScannerDevice::DitherDefectPixels(ScanLineInfo *, int) {}

// D-min alignment and calibration on demand (calibration.cpp).
int CScannerDevice::DoCalibration() {
  return 0;
}
// Until the alignment is built the scan takes the fallback balance of the film base.
int CScannerDevice::AutoDmin(uint16_t *red, uint16_t *green, uint16_t *blue, int) {
  *red = 194;
  *green = 416;
  *blue = 707;
  return 1;
}

// Calibration passes (calibration passes' file). Until they are built a pass reads
// nothing and leaves neutral words: unity gain (4096) from the light pass, no offset from
// the dark and middle passes, so the image comes through uncorrected.
namespace {
void NeutralWords(uint16_t *const channels[4], uint16_t pixels, uint16_t word) {
  for (int c = 0; c < 4; ++c)
    if (channels[c]) std::fill(channels[c], channels[c] + pixels, word);
}
}  // namespace
int CScannerDevice::__DoDarkCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                                        uint16_t, uint8_t) {
  uint16_t *const channels[4] = {r, g, b, i};
  NeutralWords(channels, pixels, 0);
  return 1;
}
int CScannerDevice::__DoCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                                    uint16_t, uint8_t) {
  uint16_t *const channels[4] = {r, g, b, i};
  NeutralWords(channels, pixels, 4096);
  return 1;
}
int CScannerDevice::__DoMiddleCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                                          uint16_t, uint8_t) {
  uint16_t *const channels[4] = {r, g, b, i};
  NeutralWords(channels, pixels, 0);
  return 1;
}
