// Motor control of the HX controller: speed curves, slopes, feed, window, current and
// moves.
#include "asicmotor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "asicreg.h"
#include "asicusb.h"

namespace {

// A curve of count speeds from first to last: a steep start that flattens towards the
// top speed, the shape a stepper needs to gain speed without losing steps. The mix of an
// exponential approach and a straight line keeps every step positive (at least one step
// per second at the top of curve 1, about four at the top of curve 0).
template <size_t N>
std::array<float, N> MakeCurve(double first, double last, double weight, double steepness) {
  std::array<float, N> curve{};
  // Dividing by norm makes the exponential part reach 1 at u = 1, so g runs from 0 to 1 for any
  // weight. N has to be at least 2, because u divides by N - 1.
  const double norm = 1.0 - std::exp(-steepness);
  for (size_t i = 0; i < N; ++i) {
    const double u = static_cast<double>(i) / static_cast<double>(N - 1);
    const double g = weight * (1.0 - std::exp(-steepness * u)) / norm + (1.0 - weight) * u;
    curve[i] = static_cast<float>(first + (last - first) * g);
  }
  // The ends are set outright so that rounding cannot shift them: AsicBuildScanSlope compares the
  // requested speed with the last entry and has to accept the exact top speed.
  curve[0] = static_cast<float>(first);
  curve[N - 1] = static_cast<float>(last);
  return curve;
}

// Built on the first call and kept until the program ends, so the pointers AsicSpeedCurve hands
// out stay valid.
const std::array<float, kSpeedCurve0Entries> &Curve0() {
  static const auto curve = MakeCurve<kSpeedCurve0Entries>(83.0, 9019.0, 0.61, 3.0);
  return curve;
}
const std::array<float, kSpeedCurve1Entries> &Curve1() {
  static const auto curve = MakeCurve<kSpeedCurve1Entries>(78.0, 2096.0, 0.77, 5.3);
  return curve;
}

// The code of a step type in register 0xA0.
uint8_t StepTypeCode(uint32_t type) {
  switch (type) {
    case 1: return 0;
    case 4: return 2;
    case 8: return 3;
    default: return 1;
  }
}

uint16_t Mirror16(uint16_t reg) {
  // The lower register holds the high byte: 0x12 at reg and 0x34 at reg + 1 give 0x1234.
  return static_cast<uint16_t>(AsicState.registerMirror[reg].value << 8 |
                               AsicState.registerMirror[reg + 1].value);
}
uint32_t Mirror24(uint16_t reg) {
  return static_cast<uint32_t>(AsicState.registerMirror[reg].value) << 16 |
         static_cast<uint32_t>(AsicState.registerMirror[reg + 1].value) << 8 |
         AsicState.registerMirror[reg + 2].value;
}

// One slope entry: the pixel clocks per microstep at speed v. Single precision like the
// pixel time, so that 100 steps/s at 0.4 us gives 25000, not 24999.
float SlopeEntry(float v, uint32_t stepType) {
  // A step factor or step type of 0 counts as 1. With type 4 the 25000 of the example above
  // becomes 6250. The pixel time must already be set.
  const float factor = static_cast<float>(AsicState.stepFactor ? AsicState.stepFactor : 1);
  return 1000000.0f / v / AsicState.pixelTime / factor / static_cast<float>(stepType ? stepType : 1);
}

// Builds the entries below the target and the target's own entry, padded to a
// multiple of 4 and capped at 8192.
std::vector<uint16_t> BuildSlope(const float *curve, int entries, float speed, uint32_t stepType) {
  std::vector<uint16_t> table;
  table.reserve(static_cast<size_t>(entries) + 4);
  // Relies on an ascending curve, since it stops at the first speed that reaches the target.
  // Entries too large for 16 bits are held at 0xFFFF.
  for (int i = 0; i < entries && speed > curve[i]; ++i) {
    const float e = SlopeEntry(curve[i], stepType);
    table.push_back(e >= 65536.0f ? 0xFFFF : static_cast<uint16_t>(e));
  }
  // Added even when no curve entry lies below the target, so the table has at least one element,
  // which PadSlope needs for back().
  table.push_back(static_cast<uint16_t>(static_cast<uint32_t>(SlopeEntry(speed, stepType))));
  return table;
}

// Repeating the last entry holds the final speed: 5 entries become 8, the last three being copies.
void PadSlope(std::vector<uint16_t> &table) {
  while (table.size() % 4 != 0) table.push_back(table.back());
  if (table.size() > static_cast<size_t>(kSlopeMaxEntries)) table.resize(kSlopeMaxEntries);
}

// Each area gets the table and then its length in entries, not bytes. A failure returns at once,
// and areas written before it keep the new table.
int UploadSlope(const uint32_t *areas, const uint16_t *lengthRegs, int count, const uint16_t *table, int n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(table[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(table[i] >> 8);
  }
  for (int a = 0; a < count; ++a) {
    if (!AsicWriteBuffer(areas[a], bytes.data(), static_cast<uint32_t>(bytes.size()))) return 0;
    if (!AsicWriteRegister16(lengthRegs[a], static_cast<uint16_t>(n))) return 0;
  }
  return 1;
}

// The phase tables: groups of u16 {v, 0, ...} of four (table B) or eight (table C).
constexpr uint16_t kPhaseB[16] = {34, 37, 40, 12, 8, 5, 2, 3, 18, 21, 24, 60, 56, 53, 50, 51};
constexpr uint16_t kPhaseC[8] = {12, 4, 6, 2, 3, 1, 9, 8};

int WritePhaseTable(const uint16_t *values, int groups, uint8_t select) {
  uint8_t table[kPhaseTableBytes] = {};
  // Table B fills 16 groups of 8 bytes and table C 8 groups of 16. Each value sits at the start of
  // its group and the rest stays zero.
  const int groupBytes = kPhaseTableBytes / groups;
  for (int g = 0; g < groups; ++g) {
    table[g * groupBytes] = static_cast<uint8_t>(values[g]);
    table[g * groupBytes + 1] = static_cast<uint8_t>(values[g] >> 8);
  }
  // The controller takes the table as it comes; the steps' results are not checked.
  AsicSetRegisterBits(kRegMotorControl, 4, 1, 1);
  AsicSetRegisterBits(8, 5, 1, 1);
  AsicWriteRegister(kRegPhaseSelect, 0);
  AsicWriteRegister(kRegPhaseTable, select);
  AsicWriteBuffer(kMemMotorPhase, table, kPhaseTableBytes);
  AsicWriteWord6(kMemMotorPhase);
  uint32_t word = 0;
  AsicReadWord5(&word);
  AsicWriteRegister(kRegPhaseCommand, 128);
  return 1;
}

}  // namespace

const float *AsicSpeedCurve(int curve) {
  return curve == 0 ? Curve0().data() : Curve1().data();
}
int AsicSpeedCurveEntries(int curve) {
  return curve == 0 ? kSpeedCurve0Entries : kSpeedCurve1Entries;
}
int AsicSpeedCurveFor(float speed) {
  return speed > kSpeedCurve1Limit ? 0 : 1;
}

int AsicStartMotor() {
  return AsicWriteRegister(kRegMotorStart, 0xFF);
}
int AsicSetMotorPower(int on) {
  return AsicSetRegisterBits(kRegMotorControl, 4, 1, on ? 1 : 0);
}
int AsicSetRegister2Bit5(int v) {
  return AsicSetRegisterBits(kRegMotorControl, 5, 1, v ? 1 : 0);
}
int AsicSetMotorDirection(int forward) {
  return AsicSetRegisterBits(kRegMotorControl, 2, 1, forward ? 0 : 1);
}
int AsicSetRegister2Bit6(int v) {
  // The sense is inverted: a nonzero v clears the bit.
  return AsicSetRegisterBits(kRegMotorControl, 6, 1, v ? 0 : 1);
}
int AsicSetFeedMode(int fast) {
  return AsicSetRegisterBits(kRegMotorControl, 3, 1, fast ? 1 : 0);
}
int AsicSetFeedSteps(uint32_t steps) {
  // The count has 20 bits, so 0x100000 would be written as 0.
  return AsicWriteRegister24(kRegFeedSteps, steps & 0xFFFFF);
}
int AsicSetMotorEnable(int on) {
  return AsicSetRegisterBits(kRegMotorEnable, 5, 1, on ? 1 : 0);
}

int AsicSetScanStepType(uint32_t type) {
  // Both step types share this register, scan in bits 0-2 and fast in bits 3-5. The state keeps
  // the type itself, not its code, because slopes and feed distances divide by it.
  if (!AsicSetRegisterBits(kRegStepTypes, 0, 3, StepTypeCode(type))) return 0;
  AsicState.scanStepType = type;
  return 1;
}
int AsicSetFastStepType(uint32_t type) {
  if (!AsicSetRegisterBits(kRegStepTypes, 3, 3, StepTypeCode(type))) return 0;
  AsicState.fastStepType = type;
  return 1;
}

// The code is the base-2 logarithm of the factor, so 8 gives 3. The state keeps the factor for
// SlopeEntry and AsicSumSlope.
int AsicSetStepFactor(uint32_t factor) {
  uint8_t code = 0;
  switch (factor) {
    case 2: code = 1; break;
    case 4: code = 2; break;
    case 8: code = 3; break;
    case 16: code = 4; break;
    case 32: code = 5; break;
    default: code = 0; break;
  }
  if (!AsicSetRegisterBits(kRegStepFactor, 0, 3, code)) return 0;
  AsicState.stepFactor = factor;
  return 1;
}

int AsicSetStepFactorFromDpi(uint32_t k) {
  const uint32_t c = (k >> 16) & 0xFF;
  // Up to c = 31 the factor is c + 1 rounded up to a power of two: k = 0x050000 gives c = 5 and
  // factor 8.
  uint32_t factor = c + 1;
  if (c == 2 || c == 3)
    factor = 4;
  else if (c >= 4 && c <= 7)
    factor = 8;
  else if (c >= 8 && c <= 15)
    factor = 16;
  else if (c >= 16 && c <= 31)
    factor = 32;
  return AsicSetStepFactor(factor);
}

int AsicWriteWindow(uint32_t first, uint32_t second) {
  if (!AsicWriteRegister24(kRegWindowFirst, first)) return 0;
  return AsicWriteRegister24(kRegWindowSecond, second);
}

int AsicWaitMotorIdle() {
  return AsicWaitMotorIdleSince(NowMs());
}

// The status is read before the time is compared, so at least one read happens even when start is
// long past. A failed read and a timeout both return 0.
int AsicWaitMotorIdleSince(uint32_t start) {
  // Reads again at once: each read is a round trip to the controller, in which the host
  // waits in the system, so the loop is paced by its requests and bounded by time.
  for (;;) {
    uint8_t status = 0;
    if (!AsicReadRegister(kRegStatus, &status)) return 0;
    if (!(status & kStatusMotorBusy)) return 1;
    if (NowMs() - start >= kChipPollLimitMs) return 0;
  }
}

int AsicBuildScanSlope(const float *curve, int entries, float speed, uint32_t stepType, int *length) {
  // A speed above the top of the curve is refused here, whereas AsicBuildFastSlope accepts it.
  if (entries <= 0 || speed > curve[entries - 1]) return 0;
  if (!AsicSetScanStepType(stepType)) return 0;
  std::vector<uint16_t> table = BuildSlope(curve, entries, speed, stepType);
  const uint16_t e = table.back();
  AsicState.lastStepValue = e;
  if (AsicState.alignLinePeriod && e) {
    // Rounds the line period down to a whole number of hundredths of the final step: a period of
    // 10000 with e = 3000 gives 333 hundredths and a new period of 9990.
    const float hundredths = std::floor(static_cast<float>(AsicState.linePeriod) / e * 100.0f);
    AsicState.linePeriod = static_cast<uint32_t>(static_cast<float>(e) * hundredths / 100.0f);
  }
  if (AsicState.imageReadRunning && !AsicWriteRegister24(kRegLinePeriod, AsicState.linePeriod)) return 0;
  PadSlope(table);
  const int n = static_cast<int>(table.size());
  // Summed after padding, so that slopeSum and lastStep describe the table as uploaded.
  // AsicSetScanWindow works from both.
  AsicSumSlope(table.data(), n);
  if (!AsicWriteScanSlope(table.data(), n)) return 0;
  if (length) *length = n;
  return n;
}

// Unlike the scan slope, this leaves the line period, slopeSum and lastStep alone. For a speed
// above the curve, the table is the whole curve followed by the target's entry.
int AsicBuildFastSlope(const float *curve, int entries, float speed, uint32_t stepType, int *length) {
  if (entries <= 0) return 0;
  if (!AsicSetFastStepType(stepType)) return 0;
  std::vector<uint16_t> table = BuildSlope(curve, entries, speed, stepType);
  PadSlope(table);
  const int n = static_cast<int>(table.size());
  if (!AsicWriteFastSlope(table.data(), n)) return 0;
  if (length) *length = n;
  return n;
}

int AsicWriteScanSlope(const uint16_t *table, int n) {
  return UploadSlope(kScanSlopeArea, kRegScanSlopeLength, 3, table, n);
}
int AsicWriteFastSlope(const uint16_t *table, int n) {
  return UploadSlope(kFastSlopeArea, kRegFastSlopeLength, 2, table, n);
}

int AsicSumSlope(const uint16_t *table, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += table[i];
  // Entries 400, 300, 200, 200 with factor 2 give a slopeSum of 2200 and a lastStep of 400.
  AsicState.slopeSum = sum * AsicState.stepFactor;
  AsicState.lastStep = n > 0 ? table[n - 1] * AsicState.stepFactor : 0;
  return 1;
}

// Both slopes have to be uploaded first, because their lengths are read back from the register
// mirror. Dividing a length by its step type turns table entries into the unit of steps.
int AsicSetFeedDistance(uint32_t steps) {
  const uint32_t scanType = AsicState.scanStepType ? AsicState.scanStepType : 1;
  const uint32_t fastType = AsicState.fastStepType ? AsicState.fastStepType : 1;
  if (!AsicWriteRegister16(kRegScanStepType, static_cast<uint16_t>(AsicState.scanStepType))) return 0;
  const int64_t s164 = Mirror16(kRegScanSlopeLength[0]) / scanType;
  const int64_t s162 = Mirror16(kRegScanStepType) / scanType;
  const int64_t f174 = Mirror16(kRegFastSlopeLength[0]) / fastType;
  const int64_t d = steps;
  // Fast feed is chosen if anything remains after two fast ramps, the scan ramp and the scan step
  // register. With both types 2, a scan length of 64 and a fast length of 256, 1000 steps leave
  // 1000 - 256 - 32 - 1 = 711, written as 1422. For 200 steps the result is negative, so the slow
  // feed covers 200 - 32 = 168, written as 336.
  int64_t rest = d - 2 * f174 - s164 - s162;
  const bool fast = rest > 0;
  if (!fast) rest = std::max<int64_t>(d - s164, 0);
  if (!AsicSetFeedSteps(static_cast<uint32_t>(rest * (fast ? fastType : scanType)))) return 0;
  return AsicSetFeedMode(fast ? 1 : 0);
}

int AsicSetScanWindow() {
  const uint32_t k = (AsicState.registerMirror[12].value & 0x0F) + 1u;
  // Bit 3 is the one AsicSetFeedMode sets. In fast mode the window is worked out from the scan
  // step register, otherwise from the feed count.
  const uint32_t a = (AsicState.registerMirror[kRegMotorControl].value & 0x08)
                         ? Mirror16(kRegScanStepType)
                         : Mirror24(kRegFeedSteps) & 0xFFFFF;
  const uint32_t b = Mirror16(kRegWindowLines);
  const uint64_t modulus = static_cast<uint64_t>(k) * AsicState.tgLinePeriod;
  if (modulus == 0) return 0;  // no line period programmed
  auto at = [&](uint32_t lines) {
    // The time at which the given step is reached, ramp included, within the period. With slopeSum
    // 2200, lastStep 400 and modulus 700, step 3 gives 3000 and so 200.
    const int64_t v = (static_cast<int64_t>(lines) - 1) * AsicState.lastStep + AsicState.slopeSum;
    const int64_t m = static_cast<int64_t>(modulus);
    // For 0 lines the value can be negative, and % keeps the sign in C++. Adding m before the
    // second % brings -300 with m = 700 to 400.
    return static_cast<uint32_t>(((v % m) + m) % m);
  };
  return AsicWriteWindow(at(b), at(a));
}

// Uses the low four bits of each code. Bits 1 to 3 of c4 also go to bits 2 to 4 of register 50.
int AsicSetMotorCurrent(uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4) {
  if (!AsicSetRegisterBits(48, 5, 3, 1)) return 0;
  for (uint8_t i = 2; i <= 4; ++i) {
    if (!AsicSetRegisterBits(53, i, 1, 1)) return 0;
    if (!AsicSetRegisterBits(50, i, 1, static_cast<uint8_t>((c4 >> (i - 1)) & 1))) return 0;
  }
  uint8_t x = 0, y = 0;
  const uint8_t codes[4] = {c4, c3, c2, c1};  // at bit positions 0, 2, 4 and 6
  for (int j = 0; j < 4; ++j) {
    const int p = 2 * j;
    const uint8_t c = codes[j];
    // Each code fills one bit pair in x and one in y. The code 14 gives 3 in x and 1 in y, so four
    // of them make x = 0xFF and y = 0x55.
    x = static_cast<uint8_t>(x | ((c >> 1) & 1) << p | ((c >> 2) & 1) << (p + 1));
    y = static_cast<uint8_t>(y | ((c >> 3) & 1) << p | (c & 1) << (p + 1));
  }
  if (!AsicWriteRegister(kRegMotorCurrentX, x)) return 0;
  return AsicWriteRegister(kRegMotorCurrentY, y);
}

int AsicRunMotor(float speed, uint32_t steps, int direction) {
  // Comes before the slope, whose entries are divided by the step factor.
  if (!AsicSetStepFactor(1)) return 0;
  if (!AsicSetMotorDirection(direction)) return 0;
  const int curve = AsicSpeedCurveFor(speed);
  int n = 0;
  if (!AsicBuildFastSlope(AsicSpeedCurve(curve), AsicSpeedCurveEntries(curve), speed, 2, &n)) return 0;
  const uint8_t current = speed >= 1000.0f ? 0 : 14;
  if (!AsicSetMotorCurrent(current, current, current, current)) return 0;
  if (!AsicSetFeedMode(1)) return 0;
  // A move shorter than its two ramps feeds one step instead of wrapping round to a
  // feed of a million steps.
  const int64_t feed = static_cast<int64_t>(steps) * 2 - static_cast<int64_t>(n) * 2;
  // The feed counts half steps, as the slope is built with step type 2, and both ramps of n
  // entries are taken off: 1000 steps with n = 128 feed 2000 - 256 = 1744.
  if (!AsicSetFeedSteps(feed > 0 ? static_cast<uint32_t>(feed) : 1u)) return 0;
  if (!AsicSetMotorPower(1)) return 0;
  // Starting comes last, once slope, current and feed are in place. The call does not wait for the
  // move to end.
  return AsicStartMotor();
}

int AsicWriteMotorTableB() {
  return WritePhaseTable(kPhaseB, 16, 5);
}
int AsicWriteMotorTableC() {
  return WritePhaseTable(kPhaseC, 8, 0);
}

int AsicMoveMotor(float speed, uint32_t steps, int direction) {
  return AsicRunMotor(speed, steps, direction);
}
// Meant to follow AsicMoveMotor when the move has to be finished before going on; a result of 0
// does not show that the motor has stopped.
int AsicWaitMotorStop() {
  return AsicWaitMotorIdle();
}
