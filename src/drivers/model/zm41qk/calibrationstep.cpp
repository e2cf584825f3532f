// The ZM41QK calibration read and passes: the read of the 4 x L calibration lines with the
// strategy between its parts and the one-time transfer timing, the dark and white
// shading passes, and the calibration step of a pass with its bad-pixel log.
#include <algorithm>
#include <cstring>
#include <functional>

#include "calibration.h"
#include "clock.h"
#include "modellog.h"
#include "msgbox.h"
#include "scansetup.h"
#include "scsirequest.h"
#include "singleread.h"
#include "usbinterface.h"

namespace zm41qk {

namespace {

constexpr uint32_t kWaitModel44Ms = 6000;
constexpr uint32_t kWait5000DpiMs = 6000;
constexpr uint32_t kWaitOtherMs = 2000;
constexpr uint32_t kBetweenReadsMs = 500;
constexpr uint32_t kDarkWaitMs = 7000;
constexpr uint32_t kHighEdgeLines = 16;
constexpr uint32_t kMaxReadLines = 255;
constexpr uint32_t kMinLines = 11;  // rows 5 to L - 6 must hold one row
constexpr uint32_t kTrim = 5;
constexpr uint32_t kMaxLineSetBytes = 0xFFFF;
constexpr uint32_t kWhiteFloor = 15360;
constexpr uint32_t kGainNumerator = 251658240;
constexpr uint8_t kCalibrationDataBit = 0x80;
constexpr uint8_t kCalibrationTypeDark = 2;
constexpr char kDarkDump[] = "DarkShadingTxtData.txt";
constexpr char kWhiteDump[] = "ShadingTxtData.txt";
constexpr char kIndexErrorText[] = "Calibration Data Index Incorrect!";

// A calibration that fails on its data, not on a request: command 18 says so.
int CalibrationDataFailed(CScannerDevice &s) {
  s.StoreErrorWord(scsi::kErrorCalibrationFailed);
  return 0;
}

bool HighRead(const CScannerDevice &s) {
  return HighResolutionClass(ModePageDpi(s));
}

uint32_t LineBytes(uint16_t pixels) {
  return (uint32_t(pixels) + 1) * 2;
}

// READ(6) of n calibration lines into buffer.
int ReadLines(CScannerDevice &s, uint8_t *buffer, uint32_t n, uint16_t pixels) {
  const uint8_t cdb[6] = {scsi::kRead6, 0, 0, 0, static_cast<uint8_t>(n), 0};
  return s.__ReadSCSICommand(cdb, buffer, n * LineBytes(pixels));
}

// A file of the log folder created afresh, or null while the log is off.
std::FILE *CreateDump(const CScannerDevice &s, const char *name) {
  const std::filesystem::path path = LogFolderFile(s, name);
  return path.empty() ? nullptr : std::fopen(path.c_str(), "w+");
}

// The four channel arrays of L rows x P samples a pass splits its lines into.
struct ChannelRows {
  std::vector<uint16_t> rows[4];
  uint32_t count[4] = {};
  ChannelRows(uint16_t lines, uint16_t pixels) {
    for (auto &r : rows) r.assign(size_t(lines) * pixels, 0);
  }
};

// Sorts each line of the buffer by its tag's first letter into the next free row of its
// channel; surplus lines of a channel are dropped. False at a line of any other tag.
bool SplitByTag(const uint8_t *buffer, uint16_t lines, uint16_t pixels, ChannelRows *out) {
  static constexpr char kTags[] = "RGBI";
  const uint32_t lineBytes = LineBytes(pixels);
  for (uint32_t n = 0; n < 4u * lines; ++n) {
    const uint8_t *line = buffer + size_t(n) * lineBytes;
    const char *known = line[0] ? std::strchr(kTags, line[0]) : nullptr;
    if (!known) return false;
    const int c = static_cast<int>(known - kTags);
    if (out->count[c] >= lines) continue;
    std::memcpy(out->rows[c].data() + size_t(out->count[c]) * pixels, line + 2, size_t(pixels) * 2);
    ++out->count[c];
  }
  return true;
}

// Sorts every column of rows x pixels samples in descending order and gives each column's
// mean of rows 5 to L - 6 (L above 10).
std::vector<uint32_t> TrimmedMeans(std::vector<uint16_t> &rows, uint16_t lines, uint16_t pixels) {
  std::vector<uint32_t> means(pixels, 0);
  std::vector<uint16_t> column(lines);
  for (uint16_t x = 0; x < pixels; ++x) {
    for (uint16_t y = 0; y < lines; ++y) column[y] = rows[size_t(y) * pixels + x];
    std::sort(column.begin(), column.end(), std::greater<uint16_t>());
    for (uint16_t y = 0; y < lines; ++y) rows[size_t(y) * pixels + x] = column[y];
    uint64_t sum = 0;
    for (uint32_t y = kTrim; y + kTrim + 1 <= lines; ++y) sum += column[y];
    means[x] = static_cast<uint32_t>(sum / (lines - 2 * kTrim));
  }
  return means;
}

void DumpRows(std::FILE *file, uint16_t pixels, const uint16_t *const rows[4]) {
  if (!file) return;
  DumpShadingTable(file, pixels, rows[0], rows[1], rows[2], rows[3]);
  std::fclose(file);
}

}  // namespace

bool CalibrationGeometryValid(const CScannerDevice &s, uint16_t lines, uint16_t pixels, const char **reason) {
  const bool high = HighRead(s);
  if (lines < kMinLines) {
    *reason = "fewer than 11 calibration line sets";
  } else if (pixels == 0) {
    *reason = "no calibration pixels";
  } else if ((uint32_t(pixels) + 1) * 8 > kMaxLineSetBytes) {
    *reason = "a calibration line set longer than 65535 bytes";
  } else if (high ? 4u * lines - 2 * kHighEdgeLines > kMaxReadLines : 4u * (lines - 2) > kMaxReadLines) {
    *reason = "more calibration lines than one read can ask for";
  } else {
    return true;
  }
  return false;
}

int ReadShadingLineSet(CScannerDevice &s, uint8_t *buffer) {
  const uint32_t length = (uint32_t(State().calPixels) + 1) * 8;
  const uint8_t cdb[6] = {scsi::kShadingData,           0, 0, static_cast<uint8_t>(length >> 8),
                          static_cast<uint8_t>(length), 0};
  return s.__ReadSCSICommand(cdb, buffer, length);
}

int __DoUSBReadCalibrationData(CScannerDevice &s, uint8_t *buffer, bool skipStrategy) {
  DeviceState &st = State();
  const uint16_t code = s.ModelCode();
  const uint16_t lines = st.calLines, pixels = st.calPixels;
  const char *reason = "";
  if (!CalibrationGeometryValid(s, lines, pixels, &reason)) {
    s.WriteModelLog("Calibration read refused: %s\n", reason);
    return CalibrationDataFailed(s);
  }
  if (code == kModel44) tavro::clock::SleepMs(kWaitModel44Ms);
  tavro::clock::SleepMs(Is5000DpiModel(code) ? kWait5000DpiMs : kWaitOtherMs);
  TestUnitReady(s);
  const uint32_t lineBytes = LineBytes(pixels);
  uint8_t *at = buffer;
  auto read = [&](uint32_t n) {
    const int r = ReadLines(s, at, n, pixels);
    at += size_t(n) * lineBytes;
    return r;
  };
  if (HighRead(s)) {
    if (!read(kHighEdgeLines)) return 0;
    TestUnitReady(s);
    tavro::clock::SleepMs(kBetweenReadsMs);
    if (!read(4u * lines - 2 * kHighEdgeLines)) return 0;
    if (!skipStrategy && __ScanStratagy(s) != 1) return 0;
    return read(kHighEdgeLines);
  }
  if (!read(4)) return 0;
  TestUnitReady(s);
  tavro::clock::SleepMs(kBetweenReadsMs);
  TestUnitReady(s);
  // The transfer timing of the library's first normal-class read: the middle read's time
  // on the clock the devices run on (the tick counter; under scaled time the scaled
  // device time), and its size.
  const bool timed = !st.transferTimed;
  const uint64_t start = tavro::clock::SimulatedTimeUs();
  const uint32_t middle = 4u * (lines - 2);
  if (!read(middle)) return 0;
  if (timed) {
    st.transferTimed = 1;
    st.readImageTime =
        static_cast<float>(static_cast<double>(tavro::clock::SimulatedTimeUs() - start) / 1000.0);
    st.readImageSize = static_cast<int32_t>(middle * lineBytes);
  }
  if (!skipStrategy && __ScanStratagy(s) != 1) return 0;
  if (!read(4)) return 0;
  if (st.newDram) {
    if (s.ReadCalibrationInfo(nullptr, 1) != 1) return 0;
    for (uint16_t set = 0; set < lines; ++set)
      if (!ReadShadingLineSet(s, buffer + size_t(set) * 4 * lineBytes)) return 0;
  }
  return 1;
}

int __DoDarkCalibration(CScannerDevice &s, uint16_t pixels, uint16_t lines, uint8_t flags) {
  std::FILE *dump = CreateDump(s, kDarkDump);
  tavro::clock::SleepMs(kDarkWaitMs);
  // Without calibration data there is nothing to work on: the tables stay.
  if (!(flags & kCalibrationDataBit)) {
    if (dump) std::fclose(dump);
    return 1;
  }
  const char *reason = "";
  if (!CalibrationGeometryValid(s, lines, pixels, &reason)) {
    s.WriteModelLog("Dark calibration refused: %s\n", reason);
    if (dump) std::fclose(dump);
    return CalibrationDataFailed(s);
  }
  std::vector<uint8_t> buffer(size_t(4) * lines * LineBytes(pixels));
  const int result = __DoUSBReadCalibrationData(s, buffer.data(), true);
  if (result != 1) {
    if (dump) std::fclose(dump);
    return result;
  }
  ChannelRows rows(lines, pixels);
  SplitByTag(buffer.data(), lines, pixels, &rows);
  for (auto &r : rows.rows) {
    const std::vector<uint32_t> means = TrimmedMeans(r, lines, pixels);
    for (uint16_t x = 0; x < pixels; ++x) r[x] = static_cast<uint16_t>(means[x]);
  }
  const uint16_t *row0[4] = {rows.rows[0].data(), rows.rows[1].data(), rows.rows[2].data(),
                             rows.rows[3].data()};
  DumpRows(dump, pixels, row0);
  if (s.ModelCode() == kModel49) {
    std::fill(State().badPixels, State().badPixels + kBadPixelSlots, uint16_t(0));
    for (int c = 0; c < 3; ++c) DetectBadPixels(row0[c], pixels);
    StoreDarkLevels(s, row0[0], row0[1], row0[2], row0[3], pixels);
  }
  return result;
}

int __DoCalibration(CScannerDevice &s, uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *ir, uint16_t pixels,
                    uint16_t lines, uint8_t modeByte) {
  if (!(modeByte & kCalibrationDataBit)) return 1;
  std::FILE *dump = CreateDump(s, kWhiteDump);
  const char *reason = "";
  if (!CalibrationGeometryValid(s, lines, pixels, &reason)) {
    s.WriteModelLog("White calibration refused: %s\n", reason);
    if (dump) std::fclose(dump);
    return CalibrationDataFailed(s);
  }
  std::vector<uint8_t> buffer(size_t(4) * lines * LineBytes(pixels));
  const int result = __DoUSBReadCalibrationData(s, buffer.data(), false);
  if (result != 1) {
    if (dump) std::fclose(dump);
    return result;
  }
  ChannelRows rows(lines, pixels);
  SplitByTag(buffer.data(), lines, pixels, &rows);
  // Each table receives the rows its channel was sent; a channel sent none keeps its table.
  uint16_t *tables[4] = {r, g, b, ir};
  for (int c = 0; c < 4; ++c) std::copy_n(rows.rows[c].begin(), size_t(rows.count[c]) * pixels, tables[c]);
  const bool complete = std::all_of(rows.count, rows.count + 4, [&](uint32_t n) { return n == lines; });
  // A channel that received all its lines gets its gains even when another is short of
  // lines, whose first line as read would otherwise stand for its gains; the short one is
  // left as read and the pass goes on.
  const bool keepMean = s.ModelCode() == kModel72 || s.ModelCode() == kModel91;
  std::vector<uint16_t> working[4];
  for (int c = 0; c < 4; ++c) {
    if (rows.count[c] != lines) continue;
    const std::vector<uint32_t> means = TrimmedMeans(rows.rows[c], lines, pixels);
    // The sorted rows, with the gains in row 0; the working copy keeps the largest value in
    // row 0, or the mean on the 5000-dpi models.
    std::copy(rows.rows[c].begin(), rows.rows[c].end(), tables[c]);
    working[c] = rows.rows[c];
    for (uint16_t x = 0; x < pixels; ++x) {
      const uint32_t mean = std::max<uint32_t>(means[x], 1);
      tables[c][x] = static_cast<uint16_t>(std::min<uint32_t>(kGainNumerator / mean, 0xFFFF));
      if (keepMean) working[c][x] = static_cast<uint16_t>(means[x]);
    }
  }
  if (complete) {
    const uint16_t *row0[4] = {working[0].data(), working[1].data(), working[2].data(), working[3].data()};
    DumpRows(dump, pixels, row0);
    dump = nullptr;
  }
  if (dump) std::fclose(dump);
  return result;
}

int __DoCalibrationStd(CScannerDevice &s, uint16_t pixels, uint16_t lines, uint8_t /*holder*/,
                       uint8_t modeByte) {
  DeviceState &st = State();
  const char *reason = "";
  if (!CalibrationGeometryValid(s, lines, pixels, &reason)) {
    s.WriteModelLog("Calibration refused: %s\n", reason);
    return CalibrationDataFailed(s);
  }
  std::FILE *dump = CreateDump(s, kWhiteDump);
  const uint16_t code = s.ModelCode();
  int result = 1;
  if (st.calBitDepth == kCalibrationTypeDark && (code == kModel49 || Is5000DpiModel(code))) {
    result = __DoDarkCalibration(s, pixels, lines, modeByte);
    if (result != 1) {
      if (dump) std::fclose(dump);
      return result;
    }
  }
  ChannelRows rows(lines, pixels);
  if (modeByte & kCalibrationDataBit) {
    std::vector<uint8_t> buffer(size_t(4) * lines * LineBytes(pixels));
    result = __DoUSBReadCalibrationData(s, buffer.data(), false);
    if (result != 1) {
      if (dump) std::fclose(dump);
      return result;
    }
    // A data error uploads nothing: the pass goes on with the shading the scanner had.
    if (!SplitByTag(buffer.data(), lines, pixels, &rows)) {
      WriteErrorStatus(1);
      if (dump) std::fclose(dump);
      return result;
    }
  }
  if (!std::all_of(rows.count, rows.count + 4, [&](uint32_t n) { return n == lines; })) {
    tavro::msgbox::Show(kIndexErrorText, st.caption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    if (dump) std::fclose(dump);
    return result;
  }
  const CalibrationClass &cls = CurrentClass(s);
  const bool noOffsets = !HighRead(s) && (s.ModelCode() == kModel44 || Model44Flag() || st.limit3600);
  for (int c = 0; c < 4; ++c) {
    const std::vector<uint32_t> means = TrimmedMeans(rows.rows[c], lines, pixels);
    for (uint16_t x = 0; x < pixels; ++x) {
      const uint32_t white = std::max<uint32_t>(means[x], kWhiteFloor);
      const uint32_t offset = noOffsets || x >= cls.dark[c].size() ? 0 : cls.dark[c][x];
      rows.rows[c][x] = static_cast<uint16_t>(white > offset ? white - offset : 0);
    }
  }
  const uint16_t *row0[4] = {rows.rows[0].data(), rows.rows[1].data(), rows.rows[2].data(),
                             rows.rows[3].data()};
  DumpRows(dump, pixels, row0);
  SetGainTables(s, row0[0], row0[1], row0[2], row0[3], pixels);
  const uint16_t *bad = st.badPixels;
  s.WriteModelLog("======================= bad pixel ======================\n");
  s.WriteModelLog("%d  %d  %d  %d  %d\n", bad[0], bad[1], bad[2], bad[3], bad[4]);
  s.WriteModelLog("========================================================\n");
  return result;
}

}  // namespace zm41qk
