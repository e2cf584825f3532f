// The calibration passes of a scan: the raw calibration read all passes share (with the
// USB link timing the scan strategy uses and the calibration cache of the 120-film
// models), and the dark, light and middle passes, which split the block by channel, take
// a trimmed mean of every pixel column and turn it into one 16-bit correction word per
// pixel and channel; the light pass also into a shading gain, the dark pass also into the
// defect-pixel map.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "calibrationlines.h"
#include "clock.h"
#include "cusbinterface.h"
#include "driverfiles.h"
#include "driverglobals.h"
#include "folders.h"
#include "lineutil.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;

namespace {

constexpr int kChannels = kCalibrationChannels;
constexpr uint32_t kLinesPerSet = kCalibrationLinesPerSet;
constexpr uint16_t kModelSampleRanger = 'V';

// The trimmed mean leaves out the five largest and the five smallest samples; the count
// byte of the timed read carries (L - 2) x 4 channel lines.
constexpr uint16_t kTrimmed = 5;
constexpr uint16_t kFewestLines = 2 * kTrimmed + 1;
constexpr uint16_t kMostLines = 65;

// Correction words: dark 200 / m and middle 9600 / m in units of 1/16384, light 61440 / m
// in units of 1/4096.
constexpr uint32_t kDarkNumerator = 3276800;
constexpr uint32_t kMiddleNumerator = 157286400;
constexpr uint32_t kLightNumerator = 251658240;
constexpr float kLightTarget = 61440.0f;
constexpr uint32_t kLargestWord = 0xFFFF;

// The link timing of a cache read: the bytes of a full-size calibration read.
constexpr uint32_t kCachedCalWord = 1967064;

constexpr uint32_t kTimingPauseMs = 500;
constexpr uint32_t kCacheSettleMs = 4000;
constexpr uint32_t kDarkWaitMs = 10000;
constexpr uint32_t kDarkWait120Ms = 12000;
constexpr uint32_t kClockInvalid = 0xFFFFFFFF;

// The raw dumps of the dark and middle passes, in the system folder on every pass that
// gets complete data; the other dumps in the log folder while the log is on.
constexpr const char *kDarkRawDump = "DarkCalibrationRawData.RAW";
constexpr const char *kMiddleRawDump = "MiddleCalibrationRawData.RAW";
constexpr const char *kLightRawDump = "CalibrationRawData.raw";
constexpr const char *kDarkTextDump = "DarkShadingTxtData.txt";
constexpr const char *kMiddleTextDump = "MiddleShadingTxtData.txt";
constexpr const char *kLightTextDump = "ShadingTxtData.csv";
constexpr const char *kGainDump = "ShadingGain.csv";
constexpr const char *kChannelDumps[3] = {"CaliData_R.raw", "CaliData_G.raw", "CaliData_B.raw"};

bool IsCacheModel(uint16_t code) {
  return Is120Film(code) && code != kModelSampleRanger;
}

// The lamp and carriage settling time before a calibration read.
uint32_t SettleMs(uint16_t code, bool dark) {
  switch (code) {
    case '0':
    case '.':
    case 'R':
    case 'S':
    case 'G':
    case 'M':
    case '6':
    case 'A':
    case 'Z':
    case '\\': return 3000;
    case 'F':
    case 'T': return 9000;
    case 'V': return 6000;
    default: return IsCacheModel(code) ? (dark ? 12000 : 6000) : 500;
  }
}

// The models whose text dumps carry the trimmed means (the others the largest sample).
bool DumpsMeans(uint16_t code) {
  static constexpr char kCodes[] = {'6', 'A', 'F', 'G', 'M', 'T', 'Z', '<', '=', '@', 'B', 'C', 'V', '\\'};
  return std::find(std::begin(kCodes), std::end(kCodes), static_cast<char>(code)) != std::end(kCodes);
}

// The clock the link timing counts on: milliseconds, never the invalid reading.
uint32_t ReadClock() {
  uint32_t v;
  do {
    v = tavro::clock::TickCount();
  } while (v == kClockInvalid);
  return v;
}
uint32_t NextClockValue(uint32_t from) {
  uint32_t v;
  do {
    v = ReadClock();
  } while (v == from);
  return v;
}
// Rounds of clock readings until the value differs from `from`; `*next` gets the new value.
double CountRounds(uint32_t from, uint32_t *next) {
  double rounds = 0;
  uint32_t v;
  do {
    v = ReadClock();
    ++rounds;
  } while (v == from);
  *next = v;
  return rounds;
}
uint32_t AbsDiff(uint32_t a, uint32_t b) {
  return a > b ? a - b : b - a;
}

void MakeReadCdb(uint8_t cdb[6], uint32_t channelLines) {
  const uint8_t c[6] = {scsi::kRead6, 0, 0, 0, static_cast<uint8_t>(channelLines), 0};
  std::memcpy(cdb, c, 6);
}

// A raw dump of the dark or middle pass: a file of the system folder.
std::filesystem::path SystemDumpPath(const char *name) {
  const std::filesystem::path folder = tavro::folders::SystemRoot();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / name;
}

// Writes bytes to a file created afresh; a file that cannot be created is skipped.
void WriteWholeFile(const std::filesystem::path &path, const void *data, size_t bytes) {
  if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
    if (bytes) std::fwrite(data, 1, bytes, f);
    std::fclose(f);
  }
}

using ChannelArrays = CalibrationChannels;

// The interleaved R, G, B dump of the split arrays: L lines of P pixels, 6 bytes each.
std::vector<uint16_t> InterleavedRgb(const ChannelArrays &a) {
  std::vector<uint16_t> out(size_t(a.lines) * a.pixels * 3);
  for (uint32_t y = 0; y < a.lines; ++y)
    for (uint32_t x = 0; x < a.pixels; ++x)
      for (int c = 0; c < 3; ++c) out[(size_t(y) * a.pixels + x) * 3 + c] = a.Row(c, y)[x];
  return out;
}

// The read every pass starts with: the raw block of the pass's line sets split into the
// caller's channel arrays, and the interleaved R, G, B dump into rawDump (none when
// empty). False when the read failed, or when a channel came short of rows: the lines as
// read would stand where the words go, for the scan to take as gains, so the pass fails
// instead.
bool ReadPassLines(CScannerDevice &s, ChannelArrays &a, uint8_t modeFlags, int dark,
                   const std::filesystem::path &rawDump) {
  std::vector<uint8_t> block((size_t(a.pixels) + 1) * 8 * a.lines);
  if (!s.__DoUSBReadCalibrationData(block.data(), modeFlags, a.lines, a.pixels, dark)) return false;
  SplitCalibrationLines(block.data(), a);
  if (!a.AllFull()) return false;
  if (!rawDump.empty()) {
    const std::vector<uint16_t> rgb = InterleavedRgb(a);
    WriteWholeFile(rawDump, rgb.data(), rgb.size() * 2);
  }
  return true;
}

// The trimmed column means of every channel, and the largest sample of each column.
struct ColumnStats {
  std::vector<uint32_t> mean[kChannels];
  std::vector<uint16_t> largest[kChannels];
};
ColumnStats TrimmedMeans(const ChannelArrays &a) {
  ColumnStats s;
  std::vector<uint16_t> column(a.lines);
  const uint32_t count = a.lines - 2u * kTrimmed;
  for (int c = 0; c < kChannels; ++c) {
    s.mean[c] = std::vector<uint32_t>(a.pixels);
    s.largest[c] = std::vector<uint16_t>(a.pixels);
    for (uint32_t x = 0; x < a.pixels; ++x) {
      uint16_t largest = 0;
      for (uint32_t y = 0; y < a.lines; ++y) largest = std::max(largest, column[y] = a.Row(c, y)[x]);
      // The kTrimmed largest samples go to the front and the kTrimmed smallest to the back;
      // between them lie the sorted column's middle samples, in an order their sum ignores.
      const auto middle = column.begin() + kTrimmed, back = column.end() - kTrimmed;
      std::nth_element(column.begin(), middle, column.end(), std::greater<uint16_t>());
      std::nth_element(middle, back, column.end(), std::greater<uint16_t>());
      const uint64_t sum = std::accumulate(middle, back, uint64_t{0});
      const uint32_t m = static_cast<uint32_t>(sum / count);
      s.mean[c][x] = m == 0 ? 1 : m;
      s.largest[c][x] = largest;
    }
  }
  return s;
}

// The words of the dark and middle passes in row 0 of each channel: the pass's numerator
// over the column's trimmed mean.
void PutPassWords(ChannelArrays &a, const ColumnStats &s, uint32_t numerator) {
  for (int c = 0; c < kChannels; ++c)
    for (uint32_t x = 0; x < a.pixels; ++x) a.rows[c][x] = static_cast<uint16_t>(numerator / s.mean[c][x]);
}

// The text dump of a pass: the means (or the largest samples) of R, G and B per pixel.
std::string MeansDump(uint16_t code, const ColumnStats &s, uint16_t pixels) {
  std::vector<uint16_t> v[3];
  for (int c = 0; c < 3; ++c) {
    v[c] = std::vector<uint16_t>(pixels);
    for (uint32_t x = 0; x < pixels; ++x)
      v[c][x] = DumpsMeans(code) ? static_cast<uint16_t>(s.mean[c][x]) : s.largest[c][x];
  }
  return DumpChannelsU16(v[0].data(), v[1].data(), v[2].data(), pixels);
}

void WriteText(const std::filesystem::path &path, const std::string &text) {
  if (std::FILE *f = std::fopen(path.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

void CScannerDevice::StartDumps(std::initializer_list<const char *> names) {
  // A pass starts its dumps afresh, so that one which ends early leaves no old data.
  if (!m_bLogEnabled) return;
  for (const char *name : names) WriteWholeFile(m_strLogFolder / name, nullptr, 0);
}

int CScannerDevice::__DoUSBReadCalibrationData(uint8_t *buffer, uint8_t modeFlags, uint16_t lines,
                                               uint16_t pixels, int dark) {
  const uint16_t code = ModelCode();
  // Fewer than 11 lines leave nothing between the trimmed ends to average, and more than
  // 65 do not fit the timed read's count byte.
  if (lines < kFewestLines || lines > kMostLines) {
    WriteModelLog("__DoUSBReadCalibrationData : %d calibration lines cannot be read (11 to 65) .\n", lines);
    return 0;
  }
  if (zk58::quickStart != 1) tavro::clock::SleepMs(SettleMs(code, dark != 0));
  WriteLog("__DoUSBReadCalibrationData -- __TestUnitReady\n", 0);
  WriteLog("__DoUSBReadCalibrationData -- __ScanStratagy\n", 0);
  __ScanStratagy(2);

  const std::filesystem::path cache = CalibrationCachePath(code, dark != 0);
  const size_t lineSetBytes = (size_t(pixels) + 1) * 8;
  const size_t blockBytes = lineSetBytes * lines;

  if (m_bLargeArea == 1 && code != kModelSampleRanger && !cache.empty()) {
    // With the new 120 holder the block comes from the cache of the last calibration with
    // the old one; a cache of another size is no calibration of this geometry and the
    // data come from the scanner instead.
    bool cached = false;
    if (std::FILE *f = std::fopen(cache.c_str(), "rb")) {
      std::vector<uint8_t> data(blockBytes + 1);
      cached = std::fread(data.data(), 1, data.size(), f) == blockBytes;
      std::fclose(f);
      if (cached) std::memcpy(buffer, data.data(), blockBytes);
    }
    if (cached) {
      if (!__ScanStratagy(2)) return 0;
      m_CalWord = kCachedCalWord;
      return 1;
    }
    WriteModelLog("__DoUSBReadCalibrationData : no calibration cache of %zu bytes, reading the scanner .\n",
                  blockBytes);
  }

  if (!(modeFlags & 0x80)) return 0;
  uint8_t cdb[6];
  WriteLog("__DoUSBReadCalibrationData -- __ReadSCSICommand 1\n", 0);
  MakeReadCdb(cdb, kLinesPerSet);
  if (!__ReadSCSICommand(cdb, buffer, static_cast<uint32_t>(lineSetBytes))) return 0;
  WriteLog("__DoUSBReadCalibrationData -- __TestUnitReady 1\n", 0);
  tavro::clock::SleepMs(kTimingPauseMs);
  WriteLog("__DoUSBReadCalibrationData -- __TestUnitReady 2\n", 0);

  // The timed read, aligned to clock edges: the rounds per tick before and after it give
  // the fraction of the tick the read did not use.
  const uint32_t t1 = NextClockValue(ReadClock());
  uint32_t edge;
  const double s1 = CountRounds(t1, &edge);
  const uint32_t tick = AbsDiff(edge, t1);
  const uint32_t ts = NextClockValue(edge);
  const uint32_t middleSets = lines - 2u;
  const uint32_t middleBytes = static_cast<uint32_t>(lineSetBytes * middleSets);
  WriteLog("__DoUSBReadCalibrationData -- __ReadSCSICommand 2\n", 0);
  MakeReadCdb(cdb, middleSets * kLinesPerSet);
  const int second = __ReadSCSICommand(cdb, buffer + lineSetBytes, middleBytes);
  const uint32_t te = ReadClock();
  uint32_t after;
  const double s2 = CountRounds(te, &after);
  m_CalScale = static_cast<float>(std::max(s1 - s2, 0.0) * tick / s1 + AbsDiff(te, ts));
  m_CalWord = middleBytes;
  m_bTimingValid = 1;
  if (!second) return 0;

  int high = 0;
  if (m_Aspiemu) m_Aspiemu->IsHighSpeed(&high);
  m_bUsbHighSpeed = high ? 1 : 0;
  if (m_bLogEnabled) WriteModelLog(high ? "USB 2.0\n" : "USB 1.1\n");

  WriteLog("__DoUSBReadCalibrationData -- __ScanStratagy\n", 0);
  if (!__ScanStratagy(3)) return 0;
  WriteLog("__DoUSBReadCalibrationData -- __ReadSCSICommand 3\n", 0);
  MakeReadCdb(cdb, kLinesPerSet);
  if (!__ReadSCSICommand(cdb, buffer + lineSetBytes * (lines - 1u), static_cast<uint32_t>(lineSetBytes)))
    return 0;

  // The cache keeps the calibration of the old 120 holder (or, with no holder in, of a
  // scanner that announces the cache) for the new one.
  const bool keep = (zk58::holderPresent == 0 && zk58::cacheCapable == 1) ||
                    (zk58::holderPresent == 1 && zk58::holder120 == 1 && m_bLargeArea == 0);
  if (keep && !cache.empty()) {
    if (std::FILE *f = std::fopen(cache.c_str(), "wb")) {
      std::fwrite(buffer, 1, blockBytes, f);
      std::fclose(f);
      tavro::clock::SleepMs(kCacheSettleMs);
      zk58::scansSinceCalibration = 1;
      WriteInfoFile();
      zk58::calibrationDue = 0;
      zk58::calibrationRequested = 0;
    }
  }
  return 1;
}

int CScannerDevice::__DoDarkCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                                        uint16_t lines, uint8_t modeFlags) {
  const uint16_t code = ModelCode();
  const std::filesystem::path rawDump = SystemDumpPath(kDarkRawDump);
  WriteWholeFile(rawDump, nullptr, 0);
  StartDumps({kDarkTextDump});
  zk58::recalibrationNeeded = 0;
  if (Is120Film(code)) {
    if (zk58::calibrationRequested == 1) tavro::clock::SleepMs(kDarkWait120Ms);
  } else {
    tavro::clock::SleepMs(kDarkWaitMs);
  }
  ChannelArrays a{{r, g, b, i}, pixels, lines};
  if (!ReadPassLines(*this, a, modeFlags, 1, rawDump)) return 0;
  ComputeDarkColumnMeans(lines, pixels, r, g, b);
  uint16_t counts[3] = {};
  BuildDefectMap(&counts[0], &counts[1], &counts[2]);
  (zk58::holder120 == 1 ? zk58::defectMapValid120 : zk58::defectMapValid135) = 1;

  const ColumnStats s = TrimmedMeans(a);
  PutPassWords(a, s, kDarkNumerator);
  if (m_bLogEnabled) WriteText(m_strLogFolder / kDarkTextDump, MeansDump(code, s, pixels));
  return 1;
}

int CScannerDevice::__DoCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                                    uint16_t lines, uint8_t modeFlags) {
  const uint16_t code = ModelCode();
  StartDumps({kLightTextDump, kLightRawDump});
  zk58::recalibrationNeeded = 0;
  ChannelArrays a{{r, g, b, i}, pixels, lines};
  if (!ReadPassLines(*this, a, modeFlags, 0,
                     m_bLogEnabled ? m_strLogFolder / kLightRawDump : std::filesystem::path{}))
    return 0;
  if (m_bLogEnabled) {
    for (int c = 0; c < 3; ++c)
      WriteWholeFile(m_strLogFolder / kChannelDumps[c], a.rows[c], size_t(lines) * pixels * 2);
  }
  const ColumnStats s = TrimmedMeans(a);
  for (int c = 0; c < kChannels; ++c) {
    if (m_ShadingGain[c].size() < pixels) {
      std::vector<float> gains(pixels);
      std::copy(m_ShadingGain[c].begin(), m_ShadingGain[c].end(), gains.begin());
      m_ShadingGain[c].swap(gains);
    }
    for (uint32_t x = 0; x < pixels; ++x) {
      // A dim pixel's quotient passes 16 bits: it gets the largest gain, not the low bits
      // of it, which would darken it instead.
      a.rows[c][x] = static_cast<uint16_t>(std::min(kLightNumerator / s.mean[c][x], kLargestWord));
      m_ShadingGain[c][x] = kLightTarget / static_cast<float>(s.mean[c][x]);
    }
  }
  if (m_bLogEnabled) {
    WriteText(m_strLogFolder / kLightTextDump, MeansDump(code, s, pixels));
    WriteText(m_strLogFolder / kGainDump, DumpChannelsFloat(m_ShadingGain[0].data(), m_ShadingGain[1].data(),
                                                            m_ShadingGain[2].data(), pixels));
  }
  return 1;
}

int CScannerDevice::__DoMiddleCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                                          uint16_t lines, uint8_t modeFlags) {
  const uint16_t code = ModelCode();
  const std::filesystem::path rawDump = SystemDumpPath(kMiddleRawDump);
  WriteWholeFile(rawDump, nullptr, 0);
  StartDumps({kMiddleTextDump});
  zk58::recalibrationNeeded = 0;
  ChannelArrays a{{r, g, b, i}, pixels, lines};
  if (!ReadPassLines(*this, a, modeFlags, 0, rawDump)) return 0;
  const ColumnStats s = TrimmedMeans(a);
  PutPassWords(a, s, kMiddleNumerator);
  if (m_bLogEnabled) WriteText(m_strLogFolder / kMiddleTextDump, MeansDump(code, s, pixels));
  return 1;
}
