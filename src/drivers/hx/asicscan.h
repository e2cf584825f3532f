// Scan register programming of the HX controller: AsicProgramScan turns the scan
// parameter record (AsicState.scanParams) into the line period and exposures, the
// sensor timing table, scan mode and pixel window, the lines and buffer geometry, the
// motor speed with its slopes and feed, the memory segments and the fixed control bits,
// and derives the scan-state fields of AsicState that the line reading uses. Its speed
// decisions are printed to standard output. Every operation returns 1 or 0.
#pragma once

#include <cstdint>

#include "asicstate.h"

// Built-in values of the scan programming. speedFixed is 1 when the library loads and
// skips the dummy-line speed adjustment; the driver core's open clears it (there it is
// the first-open flag g_bFirstOpenPending: one byte under both names).
struct AsicScanConfigRecord {
  int yBase = 5000;  // vertical motor base resolution
  uint8_t speedFixed = 1;
  int shiftOrder = 1;
  uint32_t scanStepType = 0;
  uint32_t fastStepType = 0;
  uint8_t motorCurrentScan = 0;
  uint8_t motorCurrent = 0;
  float movePps = 0.0f;
};
extern AsicScanConfigRecord AsicScanConfig;
extern uint8_t &g_bFirstOpenPending;

inline constexpr int kAsicMaxDummyLines = 31;  // register 29 bits 0-4

// Registers named by the scan programming.
inline constexpr uint16_t kRegScanControl = 1;                // b0 scan enable, b5 shading, b6, b7
inline constexpr uint16_t kRegScanMode = 4;                   // b4-7 scan mode, b7 bit output
inline constexpr uint16_t kRegResolution = 5;                 // b3, b6-7 resolution class
inline constexpr uint16_t kRegLineMode = 12;                  // b0-3
inline constexpr uint16_t kRegDummyLines = 29;                // b0-4
inline constexpr uint16_t kRegLinesPerBlock = 37;             // 37-39
inline constexpr uint16_t kRegLineBytes = 40;                 // 40-42
inline constexpr uint16_t kRegStartPixel = 44;                // 44/45
inline constexpr uint16_t kRegExposureBase = 128;             // 128/129
inline constexpr uint16_t kRegPixelStart = 130;               // 130-132
inline constexpr uint16_t kRegPixelEnd = 133;                 // 133-135
inline constexpr uint16_t kRegExposureDummy = 136;            // 136/137
inline constexpr uint16_t kRegExposure[3] = {138, 141, 144};  // 24-bit each
inline constexpr uint16_t kRegMemoryBanks = 224;              // twelve 16-bit boundaries to 246
inline constexpr uint16_t kRegMemoryRouting = 248;

int AsicProgramScan(AsicScanParams &p);

int AsicSetLinesPerBlock(uint32_t lines);
int AsicSetLineBytes(uint32_t bytesPerLine, int mono, uint32_t lines);
int AsicSetRegister5Bit3(int v);
int AsicSetShadingEnable(int v);
int AsicSetRegister0D(int a, int b);
int AsicSetRegister6Mode(int mode);
int AsicSetScanEnable(int v);
int AsicSetRegister1Bit6(int v);
int AsicSetLampSettle(uint32_t t);
int AsicSetScanMode(int bitsPerPixel, int filter);
int AsicSetMemoryBanks(int oneChannel, int filter);
int AsicSetResolutionClass(int dpi);
int AsicSetStartPixel(uint32_t dpi);
int AsicSetExposureBase();
int AsicSetPixelWindow(uint32_t start, uint32_t end);
int AsicSetDummyLines(int n);
int AsicSetRegister23Bits6(int v);
int AsicLoadTimingTable(int pixelMode);
