// Scan register programming of the HX controller.
#include "asicscan.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "asicmotor.h"
#include "asicreg.h"
#include "asicusb.h"

AsicScanConfigRecord AsicScanConfig;
// A second name for the same byte as speedFixed: setting either one changes both. While it is
// non-zero, AsicProgramScan skips the dummy-line adjustment.
uint8_t &g_bFirstOpenPending = AsicScanConfig.speedFixed;

namespace {

constexpr uint16_t kRegPixelDepth = 6;  // b0-2 register-6 mode, b3 shading gain, b5-7 depth code
constexpr uint16_t kRegRamMode = 8;     // b1 and b7 RAM multiplier, b4 layout
constexpr uint16_t kRegRamSize = 11;    // b0-2 RAM size code
constexpr uint16_t kRegLampSettleEnable = 28;
constexpr uint16_t kRegLampSettle = 30;
constexpr uint16_t kRegDiscardRead = 270;

// Sensor timing tables by pixel mode.
constexpr AsicRegisterPair kTimingShort[] = {{0x16, 0x00}, {0x18, 0x00}};
// Register and value pairs in sending order. Registers 0x1F to 0x22 also feed AsicSetExposureBase
// through the mirror, so changing them moves the pixel window as well.
constexpr AsicRegisterPair kTimingMode4[] = {
    {0x13, 0x1F}, {0x16, 0xB7}, {0x18, 0x00}, {0x1A, 0x10}, {0x1C, 0x00}, {0x1F, 0x00},
    {0x20, 0x22}, {0x21, 0x00}, {0x22, 0x0E}, {0x4F, 0x03}, {0x52, 0x04}, {0x53, 0x06},
    {0x54, 0x08}, {0x55, 0x0A}, {0x56, 0x00}, {0x57, 0x02}, {0x5A, 0x01}, {0x5B, 0x29},
    {0x5C, 0x00}, {0x60, 0x00}, {0x61, 0x18}, {0x70, 0x01}, {0x71, 0x02}, {0x72, 0x02},
    {0x73, 0x03}, {0x74, 0x00}, {0x75, 0x0F}, {0x76, 0xC0}, {0x77, 0x00}, {0x78, 0x00},
    {0x79, 0x00}, {0x7A, 0x00}, {0x7B, 0x00}, {0x7C, 0x00}, {0x9B, 0x1F}, {0x9C, 0x1F},
};
static_assert(sizeof(kTimingMode4) / sizeof(kTimingMode4[0]) == 36,
              "the pixel mode 4 table has 36 registers");

// Indexed by the RAM size code of register 11 minus 1, so code 1 stands for 0x400 words.
constexpr uint32_t kRamSizes[6] = {0x400, 0x1000, 0x2000, 0x4000, 0x8000, 0x10000};
constexpr uint32_t kMemoryReserved = 40;  // words before the first segment, after the shading

// The last value written through this layer, not what the device holds now. The functions below
// that use it depend on the writes that came before them.
uint8_t MirrorValue(uint16_t reg) {
  return AsicState.registerMirror[reg % kAsicRegisterCount].value;
}
uint16_t Mirror16(uint16_t reg) {
  return static_cast<uint16_t>(MirrorValue(reg) << 8 | MirrorValue(static_cast<uint16_t>(reg + 1)));
}

// Times in ms as pixel clocks, in single precision like the pixel time (3.1 ms at
// 0.4 us is 7750 clocks).
uint32_t PixelClocks(float ms) {
  // Adding 0.5 before the cast rounds to the nearest clock instead of cutting off.
  return static_cast<uint32_t>(1000.0f * ms / AsicState.pixelTime + 0.5f);
}

// Clocks per motor step of a moving scan, with the step factor set from them, and the
// scan speed in steps per second that they give.
int ScanSpeed(const AsicScanParams &p, double *speed) {
  // Each dummy line adds a full line period to the time for a line, which slows the motor. With a
  // period of 7750 clocks, yDpi 1200, yBase 4800, no dummy lines and line mode 0, this gives 1937
  // clocks per step, or about 1291 steps per second at 0.4 us. One dummy line gives 3875 clocks
  // and about 645.
  const double clocks =
      static_cast<double>(AsicState.dummyLines + 1) * AsicState.tgLinePeriod * p.yDpi / AsicScanConfig.yBase;
  uint32_t k = static_cast<uint32_t>(clocks) * (AsicState.lineMode + 1u);
  // Keeps the division below defined when the product is less than one clock.
  if (k == 0) k = 1;
  if (!AsicSetStepFactorFromDpi(k)) return 0;
  *speed = 1000000.0 / AsicState.pixelTime / k;
  return 1;
}

// The dummy-line adjustment keeps the scan speed out of the motor's resonant bands. It
// raises the dummy lines one at a time; the register holds 31, so it stops there and the
// scan runs at the speed reached.
bool SpeedNeedsAdjusting(const AsicScanParams &p, double s) {
  // The last test starts at 260, inside the second band, so a long 16-bit scan at 5000 dpi has to
  // fall below 196 to pass. Other scans may also run between 322 and 1666.
  return s > 1666.0 || (s >= 196.0 && s <= 322.0) ||
         (s >= 260.0 && p.yDpi == 5000 && p.bitsPerSample == 16 && p.lines >= 1580);
}

}  // namespace

// Hands over the object itself, not a copy, so dummy lines added by AsicProgramScan are visible to
// the caller afterwards.
int AsicScanParams::AsicSetupScan() {
  return AsicProgramScan(*this);
}

int AsicSetLinesPerBlock(uint32_t lines) {
  return AsicWriteRegister24(kRegLinesPerBlock, lines);
}

// Uses memorySegment, so AsicSetMemoryBanks has to run first. The base drops out when the depth
// code in register 6 is 2. For 1200 bytes, mono, 2 lines and a segment of 100, the data part is
// 600 and the base 1596, so 2196 / 4 = 549 is written.
int AsicSetLineBytes(uint32_t bytesPerLine, int mono, uint32_t lines) {
  const double base = ((MirrorValue(kRegPixelDepth) >> 5) & 7) == 2
                          ? 0.0
                          : static_cast<double>(AsicState.memorySegment) * 16.0 - 4.0;
  const double value = (static_cast<double>(bytesPerLine) / 2.0 / (mono ? 2.0 : 6.0) * lines + base) / 4.0;
  return AsicWriteRegister24(kRegLineBytes, static_cast<uint32_t>(value));
}

int AsicSetRegister5Bit3(int v) {
  return AsicSetRegisterBits(kRegResolution, 3, 1, v ? 1 : 0);
}

// A gain scale other than 0x2000 also needs the shading gain bit in register 6. That bit is only
// ever set here: switching shading off, or using scale 0x2000, leaves it as it was.
int AsicSetShadingEnable(int v) {
  if (!AsicSetRegisterBits(kRegScanControl, 5, 1, v ? 1 : 0)) return 0;
  if (v && AsicState.shadingGainScale != 0x2000) return AsicSetRegisterBits(kRegPixelDepth, 3, 1, 1);
  return 1;
}

// Writes the whole register, so its other bits become 0. Both arguments set give 5.
int AsicSetRegister0D(int a, int b) {
  return AsicWriteRegister(0x0D, static_cast<uint8_t>((a ? 1 : 0) | (b ? 4 : 0)));
}

// Mode 0 only clears the field. The other modes prepare registers 254 and 255 before the field is
// set; mode 1 is stored as 2 and any other non-zero mode as 3.
int AsicSetRegister6Mode(int mode) {
  if (mode == 0) return AsicSetRegisterBits(kRegPixelDepth, 0, 3, 0);
  if (!AsicSetRegisterBits(254, 0, 4, 8)) return 0;
  if (!AsicWriteRegister(255, 0)) return 0;
  return AsicSetRegisterBits(kRegPixelDepth, 0, 3, mode == 1 ? 2 : 3);
}

int AsicSetScanEnable(int v) {
  return AsicSetRegisterBits(kRegScanControl, 0, 1, v ? 1 : 0);
}
int AsicSetRegister1Bit6(int v) {
  return AsicSetRegisterBits(kRegScanControl, 6, 1, v ? 1 : 0);
}

// Register 28 also holds the step factor in its low bits, which is why only bit 3 is changed. t is
// stored in units of 30 in a 4-bit field: 90 gives 3, and values up to 479 fit.
int AsicSetLampSettle(uint32_t t) {
  if (!AsicSetRegisterBits(kRegLampSettleEnable, 3, 1, 0)) return 0;
  return AsicSetRegisterBits(kRegLampSettle, 4, 4, static_cast<uint8_t>((t / 30) & 0x0F));
}

// filter matters only for one-channel depths and must then be 0 to 2. The field is put together
// from lineArt, bitSet and filter + 1: 16 bits with filter 1 gives 4 + 2 = 6, while 48 bits gives
// 4. Unknown depths fail before anything is written.
int AsicSetScanMode(int bitsPerPixel, int filter) {
  const bool oneChannel = bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 16;
  if (oneChannel && (filter < 0 || filter > 2)) return 0;
  int lineArt = 0, bitSet = 0, field = 0;
  switch (bitsPerPixel) {
    case 1:
      lineArt = 1;
      field = filter + 1;
      break;
    case 8: field = filter + 1; break;
    case 16:
      bitSet = 1;
      field = filter + 1;
      break;
    case 24: break;
    case 48: bitSet = 1; break;
    default: return 0;
  }
  return AsicSetRegisterBits(kRegScanMode, 4, 4, static_cast<uint8_t>(lineArt * 8 + bitSet * 4 + field));
}

// Splits the RAM left after the shading data into segments and writes the first and last word of
// each. Registers 8 and 11 must have been written before, since the RAM size comes from the
// mirror.
int AsicSetMemoryBanks(int oneChannel, int filter) {
  const int sizeCode = (MirrorValue(kRegRamSize) & 7) - 1;
  if (sizeCode < 0 || sizeCode >= 6) return 0;  // no RAM size configured
  const uint8_t ramMode = MirrorValue(kRegRamMode);
  // Bit 1 is tested first, so it wins when both multiplier bits are set.
  const uint32_t multiplier = (ramMode & 0x02) ? 3 : (ramMode & 0x80) ? 2 : 1;
  // The arithmetic is unsigned, so the shading data plus the reserved words must be smaller than
  // the RAM.
  const uint32_t available = kRamSizes[sizeCode] * multiplier - kMemoryReserved - AsicState.shadingSize;
  const uint32_t first = AsicState.shadingSize + kMemoryReserved;
  uint32_t bounds[12];
  uint32_t length;
  if (!oneChannel) {
    // Six segments lie end to end. With 8192 words and no shading data, 8152 are available and
    // length is 1358, so the bounds run 40, 1397, 1398, 2755 and so on.
    length = available / 6;
    bounds[0] = first;
    for (int i = 1; i < 12; ++i) bounds[i] = (i % 2) ? bounds[i - 1] + length - 1 : bounds[i - 1] + 1;
  } else {
    // One channel gets two halves of the memory, and all three channels are given the same bounds.
    // With 8192 words and no shading data they are 40 to 4115 and 4116 to 8191.
    length = available / 2;
    for (int c = 0; c < 3; ++c) {
      bounds[4 * c] = first;
      bounds[4 * c + 1] = first + length - 1;
      bounds[4 * c + 2] = first + length;
      bounds[4 * c + 3] = first + 2 * length - 1;
    }
  }
  // Kept for AsicSetLineBytes, which works out its base from it.
  AsicState.memorySegment = length;
  for (int i = 0; i < 12; ++i)
    if (!AsicWriteRegister16(static_cast<uint16_t>(kRegMemoryBanks + 2 * i),
                             static_cast<uint16_t>(bounds[i])))
      return 0;
  // The routing value has to match the split chosen above. In one-channel mode a filter outside 0
  // to 2 leaves the routing register unchanged and still succeeds.
  if (!oneChannel) return AsicWriteRegister(kRegMemoryRouting, 5);
  switch (filter) {
    case 0: return AsicWriteRegister(kRegMemoryRouting, 1);
    case 1: return AsicWriteRegister(kRegMemoryRouting, 0x23);
    case 2: return AsicWriteRegister(kRegMemoryRouting, 0x45);
    default: return 1;
  }
}

// Takes the optical resolution of the sensor, not that of the scan. Only the listed values are
// accepted; 1600 shares a class with 2400, and 3200 with 4800.
int AsicSetResolutionClass(int dpi) {
  uint8_t c = 0;
  switch (dpi) {
    case 600: c = 0; break;
    case 1200: c = 1; break;
    case 1600:
    case 2400: c = 2; break;
    case 3200:
    case 4800: c = 3; break;
    default: return 0;
  }
  return AsicSetRegisterBits(kRegResolution, 6, 2, c);
}

// Uses the pixel mode held in AsicState, which must be set before the call. 1200 dpi in pixel mode
// 4 writes 4800; the product has to fit 16 bits.
int AsicSetStartPixel(uint32_t dpi) {
  return AsicWriteRegister16(kRegStartPixel, static_cast<uint16_t>(dpi * AsicState.pixelMode));
}

// Reads registers 31 to 34 from the mirror, so the timing table must be loaded first. After the
// pixel mode 4 table these give 34 and 14, so the base is 34 + 2 * 14 = 62. The short table does
// not touch them, and whatever was written earlier counts.
int AsicSetExposureBase() {
  AsicState.exposureBase = static_cast<uint16_t>(Mirror16(31) + 2 * Mirror16(33));
  return AsicWriteRegister16(kRegExposureBase, AsicState.exposureBase);
}

// Converts sensor pixels to the controller's count and shifts them by the exposure base, so the
// pixel mode and AsicSetExposureBase must come first. Start 1000 in mode 4 with base 62 gives 312.
// A pixel mode of 0 is treated as 1 to avoid dividing by zero.
int AsicSetPixelWindow(uint32_t start, uint32_t end) {
  const uint32_t mode = AsicState.pixelMode ? AsicState.pixelMode : 1;
  if (!AsicWriteRegister24(kRegPixelStart, start / mode + AsicState.exposureBase)) return 0;
  return AsicWriteRegister24(kRegPixelEnd, end / mode + AsicState.exposureBase);
}

// The register field keeps 5 bits but the state keeps n itself, and ScanSpeed calculates from the
// state. Callers limit n beforehand so that the two agree. The state changes only after a
// successful write.
int AsicSetDummyLines(int n) {
  if (!AsicSetRegisterBits(kRegDummyLines, 0, 5, static_cast<uint8_t>(n & 0x1F))) return 0;
  AsicState.dummyLinesPlusOne = n + 1;
  AsicState.dummyLines = n;
  return 1;
}

int AsicSetRegister23Bits6(int v) {
  return AsicSetRegisterBits(23, 6, 2, static_cast<uint8_t>(v & 3));
}

int AsicLoadTimingTable(int pixelMode) {
  std::vector<AsicRegisterPair> list;
  switch (pixelMode) {
    case 1:
    case 2:
    case 8: list.assign(std::begin(kTimingShort), std::end(kTimingShort)); break;
    case 4: list.assign(std::begin(kTimingMode4), std::end(kTimingMode4)); break;
    default: return 0;
  }
  // The list writer expects its length in bytes, hence the multiplication.
  return AsicWriteRegisterList(list.data(), static_cast<uint32_t>(list.size() * sizeof(AsicRegisterPair)));
}

// The order of steps matters, since many of them read state or mirrored registers left by earlier
// ones. p is changed when dummy lines are added. A failure returns at once and leaves the
// registers and state written so far as they are. The scan itself is not started here;
// AsicBeginScan does that.
int AsicProgramScan(AsicScanParams &p) {
  const int layout = AsicConfig.sensorLayout;
  // 1. Line mode, line period and lamp mode cleared.
  if (!AsicSetRegisterBits(kRegLineMode, 0, 4, 0)) return 0;
  // A temporary value; the real line period follows once the pixel clock figures are worked out.
  if (!AsicWriteRegister24(kRegLinePeriod, 1)) return 0;
  if (!AsicSetRegister23Bits6(0)) return 0;
  // 2-6. Configuration and scan state.
  AsicScanConfig.scanStepType = p.scanStepType;
  AsicScanConfig.fastStepType = p.fastStepType;
  AsicScanConfig.motorCurrentScan = p.motorCurrentScan;
  AsicScanConfig.motorCurrent = p.motorCurrent;
  AsicScanConfig.movePps = p.movePps;
  AsicState.stationary = p.stationary;
  // Only moving scans with sensor layout 1 correct the line shift in software. Everywhere else the
  // ring is off and the readers use the data as it comes.
  AsicState.useRing = layout == 1 && !p.stationary ? p.colourShift : 0;
  AsicState.is16Bit = p.bitsPerSample == 16;
  AsicState.xDpi = p.xDpi;
  // A backward scan meets the colour rows in the opposite order, so it takes order 0 whatever the
  // configuration says. ShiftSlots acts on this value.
  AsicState.shiftOrder = p.backwardScan ? 0 : AsicScanConfig.shiftOrder;
  // 7-9. Channels, line mode and bytes per line.
  const int channels = p.mono ? 1 : 3;
  const int bitsPerPixel = p.bitsPerSample * channels;
  uint8_t lineMode;
  if (layout == 1)
    lineMode = p.doubleRead ? 1 : 0;
  else if (p.doubleRead)
    lineMode = p.mono ? 1 : 5;
  else
    lineMode = p.mono ? 0 : 2;
  // lineMode + 1 is used further on as a factor for the step clocks, for the lines per block and
  // for the number of planes in a line. Outside layout 1, colour thus counts 3, or 6 with double
  // read; in layout 1 the factor is 1, or 2 with double read.
  if (!AsicSetRegisterBits(kRegLineMode, 0, 4, lineMode)) return 0;
  AsicState.lineMode = lineMode;
  // The product is formed in 64 bits so that wide lines do not overflow: 10000 pixels of 48 bits
  // give 60000 bytes. Layout 2 then triples this and a double read doubles it.
  AsicState.bytesPerLine = static_cast<uint32_t>(static_cast<uint64_t>(p.width) * bitsPerPixel / 8);
  if (layout == 2) AsicState.bytesPerLine *= 3;
  AsicState.doubleRead = p.doubleRead ? 1 : 0;
  if (p.doubleRead) AsicState.bytesPerLine *= 2;
  // 10. Dummy lines and the lamp-mode bits.
  if (!AsicSetDummyLines(std::min<int>(p.dummyLines, kAsicMaxDummyLines))) return 0;
  if (!AsicSetRegisterBits(kRegMotorControl, 6, 1, p.register2Bit6Mode == 1 ? 1 : 0)) return 0;
  if (!AsicSetRegister23Bits6(p.register23Mode)) return 0;
  // 11-12. Line period and exposures in pixel clocks.
  AsicState.tgLinePeriod = static_cast<uint32_t>(1000.0f * p.scanExpLperiod / AsicState.pixelTime);
  // tgLinePeriod has already been cut to whole clocks, so both fields hold the same number. The
  // exposures below are rounded to the nearest clock instead.
  AsicState.linePeriod = static_cast<uint32_t>(AsicState.tgLinePeriod + 0.5);
  if (!AsicWriteRegister24(kRegLinePeriod, AsicState.linePeriod)) return 0;
  const float exposures[3] = {p.scanExp0, p.scanExp1, p.scanExp2};
  for (int c = 0; c < 3; ++c)
    if (!AsicWriteRegister24(kRegExposure[c], PixelClocks(exposures[c]))) return 0;
  // Unlike the three channel exposures, this one has a 16-bit register, so its clock count must
  // stay below 65536.
  if (!AsicWriteRegister16(kRegExposureDummy, static_cast<uint16_t>(PixelClocks(p.scanExpDummy)))) return 0;
  // 13-15. Timing table, scan mode, exposure base, pixel window and resolution.
  if (!AsicLoadTimingTable(p.pixelMode)) return 0;
  if (!AsicSetScanMode(bitsPerPixel, p.filter)) return 0;
  // AsicSetScanMode has just written bits 4 to 7, so this must follow it: bitOutput has the last
  // word on bit 7.
  if (!AsicSetRegisterBits(kRegScanMode, 7, 1, p.bitOutput ? 1 : 0)) return 0;
  // Must come after the timing table and before the pixel window, which adds this base.
  if (!AsicSetExposureBase()) return 0;
  // Set before the window and the start pixel are written, as both calculate with it.
  AsicState.pixelMode = p.pixelMode;
  if (p.xDpi == 0) return 0;
  // Sensor pixels per output pixel. An optical resolution of 4800 and xDpi 1200 give 4, so a width
  // of 1000 from startX 200 ends at 4200. The end is cut to 16 bits.
  const double f = static_cast<double>(AsicState.opticalDpi) / p.xDpi;
  const uint32_t end = static_cast<uint32_t>(p.width * f + p.startX) & 0xFFFF;
  if (!AsicSetPixelWindow(p.startX, end)) return 0;
  if (!AsicSetResolutionClass(AsicState.opticalDpi)) return 0;
  if (!AsicSetStartPixel(p.xDpi)) return 0;
  // 16-17. Line ring and lines.
  AsicState.ringPosition = 0;
  // Cleared even when no ring is used, because ringLines is added to the line counts below in
  // every case.
  AsicState.shiftLines = 0;
  AsicState.ringLines = 0;
  if (AsicState.useRing && p.yDpi) {
    // The colour rows are 8 lines apart at the base resolution, scaled here to the scan resolution
    // and cut to whole lines. With yBase 4800, 1200 dpi gives a shift of 2 and a ring of 5 lines;
    // 300 dpi gives 0 and a ring of 1.
    AsicState.shiftLines = static_cast<int32_t>(8.0 / (static_cast<double>(AsicScanConfig.yBase) / p.yDpi));
    AsicState.ringLines = 2 * AsicState.shiftLines + 1;
  }
  // The lines that fill the ring are scanned on top of the requested ones.
  if (!AsicSetLinesPerBlock((p.lines + AsicState.ringLines) * (lineMode + 1u))) return 0;
  // 18. The line period in the trace.
  std::printf("\n TG Line period %d , %f\n", static_cast<int>(AsicState.tgLinePeriod), p.scanExpLperiod);
  if (!p.stationary) {
    // 19. Motor current, step types, speed and slopes of a moving scan.
    if (!AsicSetMotorCurrent(p.motorCurrent, p.motorCurrent, 14, 14)) return 0;
    if (!AsicSetScanStepType(p.scanStepType)) return 0;
    if (!AsicSetFastStepType(p.fastStepType)) return 0;
    double s = 0.0;
    if (!ScanSpeed(p, &s)) return 0;
    std::printf(" Scan PPS  %f\n", s);
    if (!AsicScanConfig.speedFixed) {
      // ScanSpeed runs again after every added line, so the step factor always matches the dummy
      // lines in use when the slopes are built. The loop ends at the limit even if the speed is
      // still in a band.
      while (SpeedNeedsAdjusting(p, s) && p.dummyLines < kAsicMaxDummyLines) {
        ++p.dummyLines;
        if (!AsicSetDummyLines(std::min<int>(p.dummyLines, kAsicMaxDummyLines))) return 0;
        if (!ScanSpeed(p, &s)) return 0;
        std::printf(" Dummy Line  %d\n", static_cast<int>(p.dummyLines));
        std::printf(" New Scan PPS  %f\n", s);
      }
    }
    AsicState.finalPps = static_cast<int32_t>(s);
    const float speed = static_cast<float>(s);
    // The scan and the fast move pick their curves separately, as their speeds can lie on
    // different sides of the curve limit.
    const int scanCurve = AsicSpeedCurveFor(speed);
    if (!AsicBuildScanSlope(AsicSpeedCurve(scanCurve), AsicSpeedCurveEntries(scanCurve), speed,
                            p.scanStepType, nullptr))
      return 0;
    std::printf(" Move PPS  %f\n\n", p.movePps);
    const int moveCurve = AsicSpeedCurveFor(p.movePps);
    if (!AsicBuildFastSlope(AsicSpeedCurve(moveCurve), AsicSpeedCurveEntries(moveCurve), p.movePps,
                            p.fastStepType, nullptr))
      return 0;
  } else {
    // 20. A stationary scan: four equal entries of one line period.
    if (!AsicSetStepFactor(1)) return 0;
    // Slope entries have 16 bits, so the line period divided by the step factor must stay below
    // 65536.
    const uint16_t entry = static_cast<uint16_t>(AsicState.linePeriod / AsicState.stepFactor);
    const uint16_t slope[4] = {entry, entry, entry, entry};
    if (!AsicWriteScanSlope(slope, 4)) return 0;
  }
  // 21-22. Feed and scan window.
  if (p.stationary) {
    // The motor is left without power, with a feed of one step and an empty window, so the sensor
    // stays where it is.
    if (!AsicSetFeedSteps(1) || !AsicSetFeedMode(0) || !AsicSetMotorPower(0)) return 0;
    if (!AsicWriteWindow(0, 0)) return 0;
  } else {
    // Converts startY from sensor pixels to motor steps. With an optical resolution of 4800 and
    // yBase 9600 this is 0.5, so startY 600 becomes 1200 steps.
    const double perStep = static_cast<double>(AsicState.opticalDpi) / AsicScanConfig.yBase;
    if (!AsicSetFeedDistance(static_cast<uint32_t>(p.startY / perStep))) return 0;
    if (!AsicSetMotorPower(1)) return 0;
    if (!AsicSetScanWindow()) return 0;
  }
  // 23. Memory segments and line bytes.
  if (!AsicSetMemoryBanks(layout == 1 ? p.mono : 1, layout == 1 ? p.filter : 0)) return 0;
  // Must follow the memory split, whose segment length it uses. Layouts other than 1 are set up as
  // one channel with filter 0, even for colour.
  if (!AsicSetLineBytes(AsicState.bytesPerLine, layout == 1 ? p.mono : 1, 2)) return 0;
  // 24-26. Return, shading, direction and the layout bits.
  if (!AsicSetRegister2Bit5(p.register2Bit5)) return 0;
  if (!AsicSetRegister5Bit3(p.register5Bit3)) return 0;
  if (!AsicSetShadingEnable(p.shadingOn)) return 0;
  // forceBackward overrides the scan's own direction.
  if (!AsicSetMotorDirection(p.forceBackward ? 0 : p.backwardScan == 0)) return 0;
  const uint8_t notLayout1 = layout != 1 ? 1 : 0;
  if (!AsicSetRegisterBits(25, 0, 1, notLayout1) || !AsicSetRegisterBits(kRegScanControl, 7, 1, notLayout1) ||
      !AsicSetRegisterBits(kRegRamMode, 4, 1, notLayout1))
    return 0;
  // Layout 2 first takes the common settings above and then changes some of them: the RAM layout
  // bit goes back to 0 here, so this block has to stay after them.
  if (layout == 2) {
    if (!AsicSetRegisterBits(kRegScanControl, 7, 1, 1) || !AsicSetRegisterBits(30, 0, 1, 1) ||
        !AsicSetRegisterBits(25, 0, 1, 1) || !AsicSetRegisterBits(30, 2, 1, 1) ||
        !AsicSetRegisterBits(kRegRamMode, 4, 1, 0) || !AsicSetRegisterBits(27, 7, 1, 1) ||
        !AsicSetRegisterBits(25, 2, 1, 1))
      return 0;
  }
  // 27. One-bit output.
  if (p.bitOutput) {
    // Eight pixels now share a byte. This comes after AsicSetLineBytes, which needs the unpacked
    // length, and before bytesRemaining is calculated, which needs the packed one.
    AsicState.bytesPerLine /= 8;
    if (!AsicWriteRegister(276, 128) || !AsicWriteRegister(277, 117)) return 0;
  }
  // 28. Fixed control bits.
  if (!AsicSetRegisterBits(54, 3, 2, 3) || !AsicSetRegisterBits(51, 3, 2, 0) ||
      !AsicSetRegisterBits(48, 4, 1, 0) || !AsicSetRegisterBits(53, 0, 1, 1) ||
      !AsicSetRegisterBits(50, 0, 1, 0))
    return 0;
  uint8_t discarded = 0;
  // The value is not used; only a failed read matters, and it ends the set-up.
  if (!AsicReadRegister(kRegDiscardRead, &discarded)) return 0;
  if (!AsicSetRegisterBits(58, 4, 3, 0) || !AsicSetRegisterBits(54, 5, 3, 7) ||
      !AsicSetRegisterBits(51, 5, 3, 7) || !AsicSetRegisterBits(53, 1, 1, 1) ||
      !AsicSetRegisterBits(50, 1, 1, p.infraredPass ? 0 : 1))
    return 0;
  // 29. Double read.
  if (p.doubleRead) {
    if (!AsicWriteRegister16(35, 4) || !AsicSetRegisterBits(184, 3, 1, 1)) return 0;
  } else if (!AsicSetRegisterBits(184, 3, 1, 0)) {
    return 0;
  }
  // 30-32. Lamp on and the remaining fixed bits.
  if (!AsicSetRegisterBits(25, 1, 1, p.register23Mode ? 0 : 1) || !AsicSetRegisterBits(kRegLamp, 4, 1, 1) ||
      !AsicSetRegisterBits(48, 2, 1, 1) || !AsicSetRegisterBits(48, 1, 1, 1) ||
      !AsicSetRegisterBits(56, 6, 1, 1) || !AsicSetRegisterBits(21, 7, 1, 1) ||
      !AsicSetRegisterBits(21, 5, 1, 0))
    return 0;
  // Replaces the start pixel and resolution class written earlier, so it has to come after them.
  // The start pixel becomes twice xDpi, for example 600 at 300 dpi, and the class is fixed at 1.
  if (p.register23Mode) {
    if (!AsicWriteRegister16(kRegStartPixel, static_cast<uint16_t>(p.xDpi * 1200u / 600u))) return 0;
    if (!AsicSetRegisterBits(kRegResolution, 6, 2, 1)) return 0;
  }
  if (!AsicSetRegisterBits(161, 0, 5, 16) || !AsicSetRegisterBits(20, 4, 3, 1)) return 0;
  // 33-35. Bytes of the scan, register-6 mode, scan command and the settling wait.
  AsicState.bytesRemaining = (p.lines + AsicState.ringLines) * AsicState.bytesPerLine;
  // Changes only the low three bits, so the shading gain bit that AsicSetShadingEnable may have
  // set in the same register survives.
  if (!AsicSetRegister6Mode(p.register6Mode)) return 0;
  if (!AsicSetRegister0D(1, 1)) return 0;
  // Waits a few line periods, more of them for higher line modes: line mode 2 at 3.1 ms waits 15.5
  // ms.
  DelayMs((lineMode + 3) * p.scanExpLperiod);
  return 1;
}
