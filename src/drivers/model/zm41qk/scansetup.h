// The ZM41QK scan set-up: the requests the scan engine sends before each pass (frame,
// multi-sample, mode page, scan parameter block), the scan strategy that turns the
// firmware's calibration block and the requested balance into integration times, gains
// and the insert count, the image-information read and the control bit list. The
// strategy's arithmetic is PlanScanStrategy, free of the device; __ScanStratagy reads the
// firmware block, runs it and sends the result.
#pragma once

#include <cstdint>

#include "scannerdevice.h"

namespace zm41qk {

#pragma pack(push, 1)
// The scan parameter block of vendor request 0xDC.
struct ScanParameterBlock {
  uint16_t itLow[3];  // integration time R, G, B, low 16 bits
  uint8_t adc[3];
  uint8_t ddc[3];
  uint8_t gain[3];  // index into the 64-step gain table
  uint8_t lamp;
  uint8_t insertCount;
  uint8_t zero;
  uint16_t irIt;
  uint8_t irAdc, irDdc, irGain;
  uint16_t itHigh[3];  // integration time R, G, B, high 16 bits
  uint32_t highTime[3];
  uint32_t lowTime[3];
};
#pragma pack(pop)
static_assert(sizeof(ScanParameterBlock) == 53, "the scan parameter block is 53 bytes");
constexpr uint32_t kScanParameterModel44 = 23;
constexpr uint32_t kScanParameterPlain = 29;
constexpr uint32_t kScanParameterBrackets = 53;

// The firmware calibration block (vendor request 0xD7).
constexpr uint32_t kFirmwareBlockLength = 123;
constexpr int kFwDcMean = 48;  // u16 R, G, B
constexpr int kFwIntegration = 60;
constexpr int kFwAdc = 66;
constexpr int kFwDdc = 69;
constexpr int kFwGain = 72;
constexpr int kFwLamp = 75;
constexpr int kFwMinTime = 76;
constexpr int kFwIrDcMean = 94;
constexpr int kFwIrIntegration = 98;
constexpr int kFwIrAdc = 100;
constexpr int kFwIrDdc = 101;
constexpr int kFwIrGain = 102;

constexpr uint8_t kGainClamp = 62;
constexpr uint8_t kLampDefault = 7;
constexpr uint8_t kInsertLimit = 56;
constexpr uint8_t kInsertAfterLimit = 15;

// What the strategy works from besides the firmware block.
struct StrategyInputs {
  uint16_t modelCode = 0;
  uint16_t secondTriple[3] = {100, 100, 100};
  uint16_t exposure[3] = {100, 100, 100};  // the scan's exposure percentages
  bool sensorFlag = false, singleResolution = false;
  uint8_t filmTypeByte = 0;
  bool irPass = false, multiExposure = false, newDram = false, factoryTest = false;
  float firmwareVersion = 1.0f;
  uint32_t scanDpi = 0;
  uint16_t opticalResolution = 0, maxResolution = 0;
  uint8_t bitsPerSample = 8;  // mode-page byte 5
  uint8_t modeByte = 0;       // mode-page byte 10
  uint32_t multiSample = 1;
  uint32_t area[4] = {};  // x1, y1, x2, y2
  float readImageTime = 755.127f;
  int32_t readImageSize = 0x80000;
};

// What it decides.
struct StrategyPlan {
  bool ok = false;
  const char *failure = "";  // the reason when !ok
  ScanParameterBlock block = {};
  float balance[3] = {};
  float constant[3] = {1, 1, 1};
  bool calibrationDue = false;
  uint16_t minTime = 0;
  uint32_t lineTime = 0;  // D
  uint64_t totalBytes = 0;
  uint32_t lines = 0;
  double scanTime = 0, transferTime = 0;  // S and T before the insert search
  double scanTimeAfter = 0;               // S after it
  bool searched = false;                  // the insert search ran
  uint8_t insertCount = 0;
};

// Steps 1 to 16 of the strategy on a firmware block already read.
StrategyPlan PlanScanStrategy(const StrategyInputs &in, const uint8_t fw[kFirmwareBlockLength]);

// The inputs of the strategy from the scanner object and the library state.
StrategyInputs CurrentStrategyInputs(const CScannerDevice &s);

// The requests; each returns 1 on success and 0 on failure.
int __SetScanFrame(CScannerDevice &s, float left, float top, float right, float bottom, int flip);
int __SetMultiSample(CScannerDevice &s, uint8_t value);
int __SetModeSelect(CScannerDevice &s, uint16_t dpi, uint8_t a, uint8_t b, uint8_t c, uint8_t flags,
                    uint8_t mode, uint8_t option);
int __ScanStratagy(CScannerDevice &s);
int __SetScanParameter(CScannerDevice &s, ScanParameterBlock *block);
// Standard form: fills the image size members and the per-scan tables.
int __GetScanImageInfo(CScannerDevice &s, int select);
// 5000-dpi form: gives the values back, touches no member.
int __GetScanImageInfo(CScannerDevice &s, uint16_t *width, uint16_t *height, uint16_t *word14,
                       uint32_t *count);
// Standard form: the current class's pixel mask, P bytes.
int __GetControlBitList(CScannerDevice &s, uint8_t *mask);
// 5000-dpi form: n bytes, the zero bytes counted and handed to the transport's
// compactions.
int __GetControlBitList(CScannerDevice &s, uint8_t *buffer, uint16_t n, uint16_t *count, float f1, float f2,
                        float f3);

// The scan dpi of the mode page last built.
uint32_t ModePageDpi(const CScannerDevice &s);
// Above 3600 dpi without the single-resolution flag: the high-resolution class.
bool HighResolutionClass(uint32_t dpi);

}  // namespace zm41qk
