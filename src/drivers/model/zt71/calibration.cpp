// The ZT71 scan strategy and calibrations (see scanpass.h): the strategy's arithmetic and
// its record, the calibration read with the timed transfer, the gain and white
// calibrations, the step-defect maps of the dark lines, and the shading data of command
// 1005 with the calibration information of commands 1002 and 1019.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "calibrationlines.h"
#include "clock.h"
#include "driverglobals.h"
#include "gaintable.h"
#include "msgbox.h"
#include "scanpass.h"
#include "scsirequest.h"
#include "zm41qk.h"
#include "zt71.h"

namespace zt71 {

namespace {

// The exposure block (0xD7).
constexpr int kReplyTimes = 60;  // u16 R, G, B, then ADC, three bytes, gains, mode
constexpr int kReplyGains = 72;
// This word lies just past the 16 bytes copied into the record, so the minimum time reaches the
// plan separately and isn't written back with the record.
constexpr int kReplyMinTime = 76;
constexpr int kReplyInfrared = 98;  // u16 time, ADC, a byte, gain
// The first 16 record bytes are reply bytes 60 to 75 in the same order, so the mode at record byte
// 15 comes from reply byte 75, right after the three gains.
constexpr int kRecordMode = 15;
constexpr int kRecordInsertState = 16;
constexpr int kRecordDoubleSample = 17;
// The infrared block isn't contiguous with the colour block: reply bytes 98 to 102 land in record
// bytes 18 to 22, leaving bytes 16 and 17 for the insert state and the double-sample flag.
constexpr int kRecordInfrared = 18;
constexpr int kRecordInfraredGain = 22;
constexpr uint8_t kModeDefault = 7;
constexpr uint8_t kGainLast = 63;
constexpr uint8_t kImageQualityFirmwareGain = 3;

constexpr int kPageResolution = 2;
constexpr int kPageReadFlags = 4;
constexpr int kPageBits = 5;
constexpr int kPageOption = 10;
// Compared with the whole page byte, not tested as a bit: the search is skipped just for the value
// 8.
constexpr uint8_t kOptionNoInsertSearch = 8;
constexpr uint8_t kWideBits = 8;

// Where the insert search gives up. Reaching 56 doesn't yield 56: the count falls back to 15
// instead.
constexpr uint8_t kInsertStateCap = 56;
constexpr uint8_t kInsertStateCapped = 15;
constexpr double kLargeVolume = 0x86FFFFF;
// Both limits are tested with "greater than", so 2500 dpi is the first resolution to get one extra
// unit and 5000 dpi the first to get two.
constexpr uint32_t kNewDramDpi1 = 2499, kNewDramDpi2 = 4999;
constexpr int kInqMaxResolution = 36;
constexpr int kInterface1394 = 2;

constexpr const char *kOldFirmwareText =
    "Your firmware is old , please download new firmware and update it .";

// Calibration lines.
constexpr uint32_t kLinesPerGroup = kCalibrationLinesPerSet;
constexpr uint16_t kTrimmed = 5;
// Trimming drops five rows at each end of a sorted column, so 11 lines are the fewest that leave a
// row to average.
constexpr uint16_t kFewestLines = 2 * kTrimmed + 1;
// The middle read puts its line count in one CDB byte. With four lines to a group, 65 groups leave
// 63 in the middle, or 252 lines; one more group would pass 255.
constexpr uint16_t kMostLines = 65;
// The largest length that two CDB length bytes can carry; it bounds the pixels of a calibration
// group and the length of a shading read.
constexpr uint32_t kLongestGroup = 0xFFFF;
constexpr uint8_t kReadFlagData = 0x80;
constexpr uint32_t kSettleLongMs = 15000, kSettleHwMs = 16000, kSettleShortMs = 500;
constexpr uint32_t kGroupPauseMs = 500;
constexpr uint32_t kGainWaitMs = 17000;
constexpr uint32_t kWhiteAfterMs = 15000;
constexpr uint32_t kDarkNumerator = 3276800;
constexpr uint32_t kWhiteNumerator = 0xF0000000u;
constexpr uint32_t kLargestWord = 0xFFFF;
constexpr uint16_t kThresholdCap = 1000;
constexpr uint32_t kSixLowest = 6;
constexpr const char *kDarkDump = "DarkShadingTxtData.txt";
constexpr const char *kWhiteDump = "ShadingTxtData.txt";
constexpr const char *kDataErrorText = "Calibration Data Error !";

// Command 1005.
constexpr const char *kLineErrorText = "Scan One Line Error !";

using scsi::U16;

// These four models get the long settle time before the first calibration read; other models wait
// half a second.
bool LongSettleModel(uint16_t code) {
  return code == kModel47 || code == kModel58 || code == kModel85 || code == kModel89;
}

// Distance between two unsigned coordinates in either order, so a mirrored area gives its true
// size instead of wrapping around.
uint32_t Span(uint32_t a, uint32_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Scan strategy.

StrategyPlan PlanScanStrategy(const StrategyInputs &in, const uint8_t reply[103]) {
  StrategyPlan plan;
  // The record is filled through a byte pointer because the reply's blocks match its layout byte
  // for byte; changing the field order of the record would break these copies.
  uint8_t *r = reinterpret_cast<uint8_t *>(&plan.record);
  std::memcpy(r, reply + kReplyTimes, 16);
  std::memcpy(r + kRecordInfrared, reply + kReplyInfrared, 5);
  // The gains come from the scanner and go on to the solver as indexes, so they are capped at 63
  // first; the infrared gain below gets the same cap.
  for (int c = 0; c < 3; ++c) plan.record.gainIndex[c] = std::min(plan.record.gainIndex[c], kGainLast);
  r[kRecordInfraredGain] = std::min(r[kRecordInfraredGain], kGainLast);
  // A mode of 0 in the reply is replaced by 7, so the record never goes back with mode 0.
  if (r[kRecordMode] == 0) r[kRecordMode] = kModeDefault;
  plan.minTime = U16(reply + kReplyMinTime);
  const uint32_t w = plan.minTime;

  uint16_t time[3];
  uint8_t gain[3];
  uint32_t target[3];
  for (int c = 0; c < 3; ++c) {
    time[c] = U16(reply + kReplyTimes + 2 * c);
    gain[c] = plan.record.gainIndex[c];
    target[c] = in.target[c];
    // With image quality 3 the solver starts from the gain the firmware reported for that channel;
    // otherwise the three channels share the configured start index.
    plan.start[c] = in.imageQuality == kImageQualityFirmwareGain ? gain[c] : static_cast<int>(in.gainStart);
  }
  uint8_t solved[3];
  // Turns the firmware's times and gains and the wanted targets into a new time and gain for each
  // colour. Infrared isn't solved here: its time and gain stay as the firmware gave them, apart
  // from the gain cap.
  SolveChannelTimes(time, gain, target, plan.start, w, plan.time, solved);
  for (int c = 0; c < 3; ++c) {
    // A solved time can exceed 16 bits, so the record holds it in two words: 70000 is stored as
    // low 4464 and high 1.
    plan.record.integrationTimeLow[c] = static_cast<uint16_t>(plan.time[c]);
    plan.record.integrationTimeHigh[c] = static_cast<uint16_t>(plan.time[c] >> 16);
    plan.record.gainIndex[c] = solved[c];
  }

  // The line time and the wait units per line that keep the scan behind the transfer.
  uint32_t lineTime = LinePeriod(plan.time, w);
  // The infrared exposure is added on top of the colour line period, with two minimum times beside
  // it, so an infrared scan has a longer line and needs fewer wait units.
  if (in.infrared) lineTime += plan.record.irIntegrationTime + 2 * w;
  plan.lineTime = lineTime;
  // A maximum resolution of 0 would divide by zero below, so it counts as 1.
  const double maxRes = in.maxResolution ? in.maxResolution : 1;
  // The area is in units of the maximum resolution. A width of 7200 at a maximum of 7200 and a
  // scan at 3600 dpi gives 3600 pixels. Pixels are limited by the optical resolution, while the
  // line count below follows the scan resolution alone.
  double pixels =
      std::floor(Span(in.area[2], in.area[0]) * double(std::min(in.opticalDpi, in.scanDpi)) / maxRes);
  if (in.pageByte5 >= kWideBits) pixels *= 2;
  const double lines = std::floor(Span(in.area[3], in.area[1]) * double(in.scanDpi) / maxRes);
  plan.volume = double(in.multiSample) * lines * pixels * (in.infrared ? 4 : 3);
  // Time for the whole scan with n wait units per line, each one minimum time long. A line time of
  // 1000, a minimum time of 100 and 1500 lines give 1000 + 100n.
  auto scanTime = [&](uint32_t n) { return (double(lineTime) + double(w) * n) / 1000.0 * lines / 1.5; };
  double m = scanTime(0);
  // Scales the timed calibration transfer to the scan's volume. Without a measurement the result
  // is 0, which also skips the search below.
  const double t = in.bytes > 0 ? plan.volume * in.ticks / in.bytes : 0;
  plan.scanTime = m;
  plan.transferTime = t;
  int n = 0;
  if (m != 0 && t != 0 && in.pageByte10 != kOptionNoInsertSearch) {
    plan.searched = true;
    // Adds wait units until the scan takes longer than the transfer. With scan times of 1000 +
    // 100n and a transfer time of 1250, n = 1 and 2 give 1100 and 1200, and n = 3 gives 1300 and
    // ends the loop. The cap also ends it when the minimum time is 0 and waiting adds nothing.
    while (t >= m) {
      ++n;
      if (n >= kInsertStateCap) {
        n = kInsertStateCapped;
        break;
      }
      m = scanTime(n);
    }
  }
  plan.scanTimeAfter = m;
  // The adjustments from here on depend on their order: the volume and infrared rules act first,
  // then an unmeasured transfer clears their result, and the new-DRAM extra is added last so that
  // it survives even without a measurement.
  if (!in.infrared && !in.multiExposure && plan.volume > kLargeVolume) ++n;
  if (in.infrared && n == 0 && !in.infoReturn) n = 1;
  // A measured count above 1 loses one unit, so the 3 found in the search example becomes 2, while
  // a count of 1 stays 1.
  if (!in.measured)
    n = 0;
  else if (n > 1)
    --n;
  if (in.newDram) {
    if (in.scanDpi > kNewDramDpi2)
      n += 2;
    else if (in.scanDpi > kNewDramDpi1)
      n += 1;
  }
  plan.insertState = static_cast<uint8_t>(n);
  r[kRecordInsertState] = plan.insertState;
  r[kRecordDoubleSample] = 0;
  return plan;
}

// Gathers the device and library state into plain values, so that PlanScanStrategy works from its
// arguments alone and needs no scanner.
StrategyInputs CurrentStrategyInputs(const CScannerDevice &s) {
  const DeviceState &st = State();
  StrategyInputs in;
  // The target is the balance scaled by the exposure in percent: a balance of 100 with an exposure
  // of 150 gives 150.
  for (int c = 0; c < 3; ++c)
    in.target[c] = static_cast<uint16_t>(uint32_t(s.m_Balance[c]) * s.m_Exposure[c] / 100);
  in.imageQuality = st.lastImageQuality;
  in.gainStart = st.gainStartIndex;
  in.infrared = st.infraredSwitch != 0;
  in.multiExposure = s.m_bMultiExposure != 0;
  in.infoReturn = st.infoReturn != 0;
  in.newDram = st.newDram != 0;
  in.scanDpi = U16(s.m_ModeSelectPage + kPageResolution);
  in.opticalDpi = s.m_OpticalDpi;
  in.maxResolution = U16(s.m_InquiryData + kInqMaxResolution);
  in.pageByte5 = s.m_ModeSelectPage[kPageBits];
  in.pageByte10 = s.m_ModeSelectPage[kPageOption];
  in.area[0] = s.m_FrameLeft;
  in.area[1] = s.m_FrameTop;
  in.area[2] = s.m_FrameRight;
  in.area[3] = s.m_FrameBottom;
  in.multiSample = s.m_MultiSample;
  in.measured = st.transferMeasured;
  in.ticks = st.transferTicks;
  in.bytes = st.transferBytes;
  return in;
}

// Reads the exposure record, plans times, gains and wait units from it and writes the new record
// back. Returns 1 on success; a failed read or write shows the firmware message and returns 0. The
// calibration read calls it once its timed transfer has set the measurement that the plan uses.
int __ScanStratagy(CScannerDevice &s) {
  DeviceState &st = State();
  auto refused = [] {
    tavro::msgbox::Show(kOldFirmwareText, kScanCaption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    return 0;
  };
  uint8_t reply[scsi::kExposureRecordLength] = {};
  if (s.VendorRead(scsi::kReadExposure, 0, reply, sizeof reply) != 1) return refused();
  const StrategyInputs in = CurrentStrategyInputs(s);
  StrategyPlan plan = PlanScanStrategy(in, reply);
  // The minimum time is kept in this library's state and in the zk58 global as well; a change here
  // has to keep the two equal.
  st.minIntegrationTime = plan.minTime;
  zk58::minIntegrationTime = plan.minTime;

  if (s.m_bLogEnabled) {
    const ExposureLimitsBlock &rec = plan.record;
    s.WriteModelLog("=====ScanStratagy DATA=====\n");
    s.WriteModelLog("ColorBalance R G B          = %d %d %d\n", in.target[0], in.target[1], in.target[2]);
    if (s.m_bMultiExposure) {
      s.WriteModelLog("High   ColorBalance R G B\t  = %d %d %d\n", s.m_ExposureSet[3], s.m_ExposureSet[4],
                      s.m_ExposureSet[5]);
      s.WriteModelLog("Low    ColorBalance R G B\t  = %d %d %d\n", s.m_ExposureSet[0], s.m_ExposureSet[1],
                      s.m_ExposureSet[2]);
    }
    s.WriteModelLog("FirmWare   MinIT            = %d\n", plan.minTime);
    // The firmware lines print the raw reply, so a gain above 63 appears here uncapped while the
    // SDK lines below show the planned values.
    s.WriteModelLog("FirmWare   IT_Set[0,1,2,IR] = %d %d %d %d\n", U16(reply + kReplyTimes),
                    U16(reply + kReplyTimes + 2), U16(reply + kReplyTimes + 4), U16(reply + kReplyInfrared));
    s.WriteModelLog("FirmWare  ADC_Set[0,1,2,IR] = %d %d %d %d\n", reply[kReplyTimes + 6],
                    reply[kReplyTimes + 7], reply[kReplyTimes + 8], reply[kReplyInfrared + 2]);
    s.WriteModelLog("FirmWare Gain_Set[0,1,2,IR] = %d %d %d %d\n", reply[kReplyGains], reply[kReplyGains + 1],
                    reply[kReplyGains + 2], reply[kReplyInfrared + 4]);
    s.WriteModelLog("SDK        IT_Set[0,1,2,IR] = %d %d %d %d\n", rec.integrationTimeLow[0],
                    rec.integrationTimeLow[1], rec.integrationTimeLow[2], rec.irIntegrationTime);
    s.WriteModelLog("SDK     Hi_IT_Set[0,1,2,IR] = %d %d %d\n", rec.integrationTimeHigh[0],
                    rec.integrationTimeHigh[1], rec.integrationTimeHigh[2]);
    s.WriteModelLog("SDK      Gain_Set[0,1,2,IR] = %d %d %d %d\n", rec.gainIndex[0], rec.gainIndex[1],
                    rec.gainIndex[2], rec.irGainIndex);
    s.WriteModelLog("          ColorBalanceIR = %d\n", 100);
    if (plan.searched) {
      s.WriteModelLog("before : Transfer Time = %f\t,\tScan Time = %f\n", plan.transferTime, plan.scanTime);
      s.WriteModelLog("after  : Transfer Time = %f\t,\tScan Time = %f\n", plan.transferTime,
                      plan.scanTimeAfter);
    }
    s.WriteModelLog("             InsertState    = %d\n", plan.insertState);
    s.WriteModelLog("            DoubleSample    = %d\n", 0);
    s.WriteModelLog("=====ScanStratagy End=====\n");
    if (s.m_InterfaceKind == kInterface1394)
      s.WriteModelLog("\t\tInterface    = 1394\n");
    else if (st.highSpeed == 1)
      s.WriteModelLog("\t\tInterface    = USB2.0\n");
    else
      s.WriteModelLog("\t\tInterface    = USB1.1\n");
  }
  // The record is written after the log, so the log shows the planned values even when the scanner
  // then refuses them.
  if (s.WriteExposureRecord(&plan.record) != 1) return refused();
  return 1;
}

// ---------------------------------------------------------------------------------------
// Calibration read.

bool CalibrationGeometryValid(uint16_t lines, uint16_t pixels, const char **reason) {
  // The reason is set only on failure and points to a string literal, so the caller has nothing to
  // free.
  if (lines < kFewestLines || lines > kMostLines) {
    *reason = "calibration lines outside 11 to 65";
    return false;
  }
  // One group is four lines of a tag word and the pixels, (pixels + 1) x 8 bytes: 8190 pixels make
  // 65528, which still fits two length bytes, while 8191 make 65536.
  if (pixels == 0 || (uint32_t(pixels) + 1) * 8 > kLongestGroup) {
    *reason = "calibration pixels outside 1 to 8190";
    return false;
  }
  return true;
}

namespace {

// The line count goes into byte 4 of the command as a single byte; the geometry limits keep it in
// range.
void MakeRead(uint8_t cdb[6], uint32_t channelLines) {
  const uint8_t c[6] = {scsi::kRead6, 0, 0, 0, static_cast<uint8_t>(channelLines), 0};
  std::memcpy(cdb, c, 6);
}

// A geometry the pass cannot read: logged, and the pass fails before allocating.
bool GeometryAccepted(CScannerDevice &s, const char *who, uint16_t lines, uint16_t pixels) {
  const char *reason = "";
  if (CalibrationGeometryValid(lines, pixels, &reason)) return true;
  s.WriteModelLog("%s : %d lines of %d pixels cannot be read (%s) .\n", who, lines, pixels, reason);
  // The stored error word lets a later error query report a calibration failure, although no
  // command went to the scanner.
  s.StoreErrorWord(scsi::kErrorCalibrationFailed);
  return false;
}

}  // namespace

// Fills the buffer, which must hold groups x (pixels + 1) x 8 bytes, in three reads: the first
// group, the timed middle groups, and the last group after the strategy has written its exposure
// record. The order matters, since the strategy needs the middle read's timing. Returns 1 on
// success and 0 on refused geometry, a missing data flag or a failed step.
int __DoUSBReadCalibrationData(CScannerDevice &s, uint8_t *buffer, uint8_t flags, uint16_t groups,
                               uint16_t pixels) {
  DeviceState &st = State();
  if (!GeometryAccepted(s, "__DoUSBReadCalibrationData", groups, pixels)) return 0;
  const uint16_t code = s.ModelCode();
  tavro::clock::SleepMs(LongSettleModel(code) ? (s.m_bHasHwId ? kSettleHwMs : kSettleLongMs)
                                              : kSettleShortMs);
  zm41qk::TestUnitReady(s);
  // Without the data flag the call does no more than wait for the scanner to be ready, and its 0
  // leaves the buffer untouched.
  if (!(flags & kReadFlagData)) return 0;
  const uint32_t groupBytes = (uint32_t(pixels) + 1) * 8;
  uint8_t cdb[6];
  MakeRead(cdb, kLinesPerGroup);
  // The first group is read on its own, and the pause and ready checks follow it, so neither the
  // start nor the waiting counts in the timed transfer.
  if (s.__ReadSCSICommand(cdb, buffer, groupBytes) != 1) return 0;
  zm41qk::TestUnitReady(s);
  tavro::clock::SleepMs(kGroupPauseMs);
  zm41qk::TestUnitReady(s);

  // The timed read: the transfer's bytes and ticks for the strategy's transfer time.
  const uint32_t middle = groups - 2u;
  // With 11 groups of 5000 pixels a group is 40008 bytes, so the nine middle groups are timed over
  // 360072 bytes.
  const uint32_t middleBytes = middle * groupBytes;
  MakeRead(cdb, middle * kLinesPerGroup);
  const uint64_t before = tavro::clock::TickCountUs();
  const int timed = s.__ReadSCSICommand(cdb, buffer + groupBytes, middleBytes);
  const uint64_t after = tavro::clock::TickCountUs();
  st.transferBytes = middleBytes;
  // The clock counts microseconds; dividing by 1000 gives milliseconds.
  st.transferTicks = double(after - before) / 1000.0;
  st.transferMeasured = true;
  if (timed != 1) return 0;

  // The transport gives no link speed of its own: the value stays as it is.
  if (!__ScanStratagy(s)) return 0;
  // The command still holds the middle read's line count, so it is rebuilt for a single group.
  MakeRead(cdb, kLinesPerGroup);
  int result = s.__ReadSCSICommand(cdb, buffer + size_t(groupBytes) * (groups - 1u), groupBytes);
  if (result != 1) return 0;

  // With the new DRAM the data is fetched again: the 16-bit form is selected, then each group in
  // the buffer is overwritten by a shading read. Its length goes high byte first, so 40008 is sent
  // as 0x9C, 0x48.
  if (st.newDram) {
    s.ReadCalibrationInfo(1);
    const uint8_t shading[6] = {
        scsi::kShadingData, 0, 0, static_cast<uint8_t>(groupBytes >> 8), static_cast<uint8_t>(groupBytes), 0};
    for (uint32_t g = 0; g < groups; ++g)
      result = s.__ReadSCSICommand(shading, buffer + size_t(groupBytes) * g, groupBytes);
  }
  return result == 1 ? 1 : 0;
}

namespace {

using Channels = CalibrationChannels;

// The mean of rows 5 to L - 6 of every column sorted in descending order (0 counts as 1).
std::vector<uint32_t> TrimmedMeans(const Channels &a, int c) {
  std::vector<uint32_t> mean(a.pixels);
  std::vector<uint16_t> column(a.lines);
  for (uint32_t x = 0; x < a.pixels; ++x) {
    for (uint32_t y = 0; y < a.lines; ++y) column[y] = a.Row(c, y)[x];
    std::sort(column.begin(), column.end(), std::greater<uint16_t>());
    uint64_t sum = 0;
    for (uint32_t y = kTrimmed; y + kTrimmed < a.lines; ++y) sum += column[y];
    const uint32_t m = static_cast<uint32_t>(sum / (a.lines - 2u * kTrimmed));
    // The callers divide by this mean, so it must not be 0.
    mean[x] = m == 0 ? 1 : m;
  }
  return mean;
}

// The calibration-table dump of the three row-0 tables.
void DumpTables(std::FILE *f, const Channels &a) {
  if (!f) return;
  for (uint32_t x = 0; x < a.pixels; ++x)
    std::fprintf(f, "R[%05d], G[%05d], %04d, B[%05d], \n", a.rows[0][x], a.rows[1][x], x, a.rows[2][x]);
}

// Returns null when logging is off or the file can't be opened; DumpTables and CloseDump accept
// null, so the calibrations don't have to check. An earlier dump of the same name is overwritten.
std::FILE *OpenDump(CScannerDevice &s, const char *name) {
  if (!s.m_bLogEnabled) return nullptr;
  return std::fopen((s.m_strLogFolder / name).c_str(), "w+");
}

void CloseDump(std::FILE *f) {
  if (f) std::fclose(f);
}

}  // namespace

// Reads the dark lines into the caller's four channel arrays, builds the colour defect maps and
// replaces row 0 of each complete channel with its dark words. Returns 0 on refused geometry or a
// failed read, otherwise 1, even when a channel is short of lines.
int DoGainCalibration(CScannerDevice &s, uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                      uint16_t lines, uint8_t flags, uint16_t) {
  DeviceState &st = State();
  // The read checks the geometry too, but checking here refuses it before the 17-second wait and
  // the allocation.
  if (!GeometryAccepted(s, "DoGainCalibration", lines, pixels)) return 0;
  tavro::clock::SleepMs(kGainWaitMs);
  std::FILE *dump = OpenDump(s, kDarkDump);
  std::vector<uint8_t> buffer((size_t(pixels) + 1) * 8 * lines);
  if (!__DoUSBReadCalibrationData(s, buffer.data(), flags, lines, pixels)) {
    CloseDump(dump);
    return 0;
  }
  Channels a{{r, g, b, i}, pixels, lines};
  SplitCalibrationLines(buffer.data(), a);
  // The step defects come from the colour lines' means, and only a calibration in which
  // every channel received all its lines makes the maps. Only a channel that received all
  // its lines gets its dark words; one short of lines is left as read and the scan goes on
  // (the white calibration tells the person).
  if (a.AllFull()) {
    // These plain means must be taken before the loop below overwrites row 0 with dark words, or
    // the defect search would work on converted values.
    for (int c = 0; c < 3; ++c) {
      st.meanRow[c].assign(pixels, 0);
      for (uint32_t x = 0; x < pixels; ++x) {
        double sum = 0;
        for (uint32_t y = 0; y < lines; ++y) sum += a.Row(c, y)[x];
        st.meanRow[c][x] = static_cast<uint16_t>(sum / lines);
      }
    }
    FindDefectPixels(pixels);
    st.defectMapsValid = true;
  }
  for (int c = 0; c < 4; ++c) {
    if (!a.Full(c)) continue;
    const std::vector<uint32_t> mean = TrimmedMeans(a, c);
    // A dim pixel's quotient passes 16 bits: it gets the largest word.
    for (uint32_t x = 0; x < pixels; ++x)
      a.rows[c][x] = static_cast<uint16_t>(std::min(kDarkNumerator / mean[x], kLargestWord));
  }
  if (a.AllFull()) DumpTables(dump, a);
  CloseDump(dump);
  return 1;
}

// Reads the white lines and, for the shading key, replaces row 0 of each complete channel with its
// gains. The return value is that of the read, so a channel short of lines shows the message but
// still returns 1.
int DoWhiteCalibration(CScannerDevice &s, uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                       uint16_t lines, uint8_t flags, uint16_t key) {
  if (!GeometryAccepted(s, "DoWhiteCalibration", lines, pixels)) return 0;
  std::FILE *dump = OpenDump(s, kWhiteDump);
  std::vector<uint8_t> buffer((size_t(pixels) + 1) * 8 * lines);
  const int result = __DoUSBReadCalibrationData(s, buffer.data(), flags, lines, pixels);
  Channels a{{r, g, b, i}, pixels, lines};
  if (result == 1) SplitCalibrationLines(buffer.data(), a);
  // Model 43 isn't held to a full infrared channel; on other models a short one makes the
  // calibration incomplete.
  const bool infraredOk = s.ModelCode() == kModel43 || a.Full(3);
  const bool complete = result == 1 && a.Full(0) && a.Full(1) && a.Full(2) && infraredOk;
  // A channel that received all its lines gets its gains even when another is short of
  // lines: its first line as read would otherwise stand for its gains. The short one is
  // left as read, the person is told, and the scan goes on.
  for (int c = 0; c < 4 && result == 1; ++c) {
    if (!a.Full(c)) continue;
    const std::vector<uint32_t> mean = TrimmedMeans(a, c);
    if (key != kKeyShading) continue;  // row 0 keeps the first line as read
    // The gain is in units of 1/4096, relative to a white of 61440: that mean gives 4096, and a
    // mean of 30720 gives 8192. Means of 3840 and below reach the cap of 65535.
    for (uint32_t x = 0; x < pixels; ++x)
      a.rows[c][x] = static_cast<uint16_t>(std::min((kWhiteNumerator / mean[x]) >> 4, kLargestWord));
  }
  if (complete) DumpTables(dump, a);
  CloseDump(dump);
  if (!complete)
    tavro::msgbox::Show(kDataErrorText, kScanCaption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
  // The wait also follows a failed read or an incomplete calibration.
  tavro::clock::SleepMs(kWhiteAfterMs);
  return result;
}

// ---------------------------------------------------------------------------------------
// Step defects.

void FindStepDefects(const uint16_t *v, uint32_t n, uint8_t *map) {
  // Marks neighbouring pixels where one of the six lowest values is followed directly by one of
  // the six highest. Other map entries aren't written, so the caller has to clear the map first.
  if (n < 2) return;
  std::vector<uint32_t> order(n);
  for (uint32_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return v[a] < v[b]; });
  // Below 12 values the lowest and highest sets overlap; the rise test then still decides whether
  // a pair is marked.
  const uint32_t six = std::min(kSixLowest, n);
  const auto high = [&](uint32_t k) { return std::find(order.end() - six, order.end(), k) != order.end(); };
  for (uint32_t j = 0; j < six; ++j) {
    const uint32_t k = order[j];
    // Only a rise to the right counts, and the limit is exclusive. The first condition keeps the
    // last pixel from looking past the window.
    if (k + 1 < n && high(k + 1) && v[k + 1] > v[k] && v[k + 1] - v[k] > kStepDefectRise) {
      map[k] = kDefectLow;
      map[k + 1] = kDefectHigh;
    }
  }
}

// Turns the mean rows of the three colours into defect maps and thresholds, and uses the rows up
// in doing so: they must be filled again before the next call.
void FindDefectPixels(uint16_t pixels) {
  DeviceState &st = State();
  for (int c = 0; c < 3; ++c) {
    st.defectMap[c].assign(pixels, 0);
    std::vector<uint16_t> &row = st.meanRow[c];
    // A row that is missing or too short is padded with zeros, so the windows below can't read
    // past its end.
    if (row.size() < pixels) row.resize(pixels, 0);
    // The windows are searched separately and the last may be shorter. A step between the last
    // pixel of one window and the first of the next isn't seen.
    for (uint32_t x = 0; x < pixels; x += kStepDefectWindow)
      FindStepDefects(row.data() + x, std::min<uint32_t>(kStepDefectWindow, pixels - x),
                      st.defectMap[c].data() + x);
    uint64_t sum = 0;
    for (uint32_t x = 0; x < pixels; ++x) sum += row[x];
    // The threshold is half the channel's mean and at most 1000: a mean of 600 gives 300, a mean
    // of 5000 gives 1000.
    const uint32_t half = pixels ? static_cast<uint32_t>(sum / pixels / 2) : 0;
    st.defectThreshold[c] = static_cast<uint16_t>(std::min<uint32_t>(half, kThresholdCap));
    // Swapping with an empty vector releases the row's memory, which clearing it would not do.
    std::vector<uint16_t>().swap(row);
  }
}

// ---------------------------------------------------------------------------------------
// Command 1005's shading split.

void SplitShadingLines(const uint8_t *buffer, uint16_t pixels, bool wide, uint16_t *out16, uint8_t *out8) {
  static constexpr const char *kNarrowTags[4] = {"RR R1 R2", "GG G1 G2", "BB B1 B2", "II"};
  // A line is two tag bytes followed by its pixels, as 16-bit words or as single bytes. Four such
  // lines make the 8P + 8 or 4P + 8 bytes that ReadShadingData asks for.
  const size_t stride = wide ? (size_t(pixels) + 1) * 2 : size_t(pixels) + 2;
  // A line of an unknown tag is skipped: its channel reads 0.
  std::vector<uint16_t> channel[4];
  for (auto &c : channel) c.assign(pixels, 0);
  // The lines may come in any order, since the tag and not the position picks the channel. If two
  // lines carry the same tag, the later one replaces the earlier.
  for (int k = 0; k < 4; ++k) {
    const uint8_t *line = buffer + k * stride;
    int c = -1;
    for (int j = 0; j < 4 && c < 0; ++j) {
      if (wide) {
        if (line[0] == kCalibrationTags[j] && line[1] == kCalibrationTags[j]) c = j;
        continue;
      }
      const char pair[3] = {static_cast<char>(line[0]), static_cast<char>(line[1]), 0};
      // The tag pairs are separated by a space, so the step is 3 characters, and 2 after the last
      // pair to land on the terminator.
      for (const char *t = kNarrowTags[j]; *t; t += (t[2] ? 3 : 2))
        if (t[0] == pair[0] && t[1] == pair[1]) c = j;
    }
    if (c < 0) {
      tavro::msgbox::Show(kLineErrorText, Caption(), tavro::msgbox::kOk | tavro::msgbox::kTopmost);
      continue;
    }
    for (uint32_t x = 0; x < pixels; ++x) channel[c][x] = wide ? U16(line + 2 + 2 * x) : line[2 + x];
  }
  // The output is interleaved in the order R, G, B, IR, so the blue value of pixel 2 is at index
  // 10. Only the array that matches the width is written.
  for (uint32_t x = 0; x < pixels; ++x) {
    for (int c = 0; c < 4; ++c) {
      if (wide)
        out16[x * 4 + c] = channel[c][x];
      else
        out8[x * 4 + c] = static_cast<uint8_t>(channel[c][x]);
    }
  }
}

}  // namespace zt71

using zt71::State;

// ---------------------------------------------------------------------------------------
// Commands 1002, 1019 and 1005.

int CScannerDevice::ReadCalibrationInfo(int flag) {
  zt71::DeviceState &st = State();
  // The calibration information has to be read successfully before the shading form is requested;
  // otherwise the call ends here and the stored form stays as it was.
  if (zt71::__GetCalibrationInfo(*this, 0) != 1) {
    zt71::TransportErrorWord();
    return 0;
  }
  // Remembered because ReadShadingData derives its request length and the type of its output from
  // it.
  st.shadingWide = flag ? 1 : 0;
  return VendorNoData(scsi::kCalibrationInfo, 0, flag ? 1 : 0) == 1 ? 1 : 0;
}

// Reads one set of four shading lines into the caller's array, which must hold four values per
// pixel: 16-bit words in the wide form, bytes otherwise. ReadCalibrationInfo selects the form
// beforehand.
int CScannerDevice::ReadShadingData(void *data) {
  const zt71::DeviceState &st = State();
  if (!data) return 0;
  const uint16_t p = st.calPixels;
  const bool wide = st.shadingWide == 1;
  // For 5000 pixels this is 40008 bytes in the wide form and 20008 in the narrow one.
  const uint32_t length = (wide ? 8u : 4u) * p + 8u;
  // No geometry read yet, or one whose length the request's two length bytes cannot carry.
  if (p == 0 || length > zt71::kLongestGroup) {
    WriteModelLog("ReadShadingData : %d pixels cannot be read .\n", p);
    return 0;
  }
  std::vector<uint8_t> buffer(length, 0);
  const uint8_t cdb[6] = {scsi::kShadingData,           0, 0, static_cast<uint8_t>(length >> 8),
                          static_cast<uint8_t>(length), 0};
  // A refused read is a failure; its error word stays for command 18.
  if (__ReadSCSICommand(cdb, buffer.data(), length) != 1) return 0;
  // The same pointer is passed as both output types; the wide flag decides which of them is used.
  zt71::SplitShadingLines(buffer.data(), p, wide, static_cast<uint16_t *>(data),
                          static_cast<uint8_t *>(data));
  return 1;
}
