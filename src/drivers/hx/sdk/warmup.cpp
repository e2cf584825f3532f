// The lamp warm-up check and position search, the first scanner procedure of every open:
// initial registers, lamps and a parked carriage; a white line a second until the lamp
// output settles; the brightness check of the three channels; the brightest window of a
// white and an infrared line; and, unless the scanner's stored alignment record holds
// them, the holder's start line, the machine edge and the carriage positions measured
// from three test scans and written into that record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "chipdiag.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

using tavro::drvimg::CIP_RawImg;

namespace {

constexpr float kCarriageSpeed = 0.7f;
constexpr float kFocusSpeed = 10.0f;
constexpr int kSettleStartLoc = 3575;
constexpr int kSettleReadingsMax = 21;
// The first reading has no change to compare and three steady readings need a fourth, so the
// steadiness rule alone could pass at reading four; this minimum holds it back to the eighth,
// about eight seconds into the loop of iCCDWarmUpCheck.
constexpr int kSettleMinReadings = 8;  // the lamp never counts as settled before this reading
constexpr int kSettleStableRun = 3;    // consecutive readings within the tolerance
constexpr int kSettleNotStable = 2002;
constexpr int kSettleOutOfRange = 2001;
constexpr int kWindow = 50;
constexpr int kTestScanLines = 5000;
constexpr int kSensorScanLines = 1000;
constexpr int kNoMachineEdge = 1850;
constexpr int kCalibrationBase = 4100;  // start line of the calibration area's origin
// One scan line is 0.48 of a motor step, so a row found in a test scan has to be converted before
// it can serve as a motor position.
constexpr float kMotorStepsPer5000Lines = 2400.0f;
constexpr int kMotorGap = 38;
// Serves both as the run of bright rows and, in FindStartLineAndEdge, as the count of pixels that
// confirms an edge.
constexpr int kRunRows = 10;
constexpr int kMinWindowWidth = 100;
constexpr uint8_t kMarkStored = 0x33, kMarkStoredOld = 0x77;

// The length is bounded by the buffer size, so a folder that fills the buffer without a terminator
// is not read past its end.
std::filesystem::path DataFile(const char *name) {
  const std::string folder(g_szChipDataFolder, strnlen(g_szChipDataFolder, kHXPathChars));
  return std::filesystem::path(folder) / name;
}

// A failed rename, for instance when the source is absent, is ignored: these files are records of
// the readings and no measurement depends on them.
void RenameQuietly(const char *from, const char *to) {
  std::error_code ec;
  std::filesystem::rename(DataFile(from), DataFile(to), ec);
}

void SetBalance(int value) {
  for (int &b : ScanCommand().m_iBalance) b = value;
}

}  // namespace

// Polls every 100 ms and has no time limit of its own: it ends when the sensor reads zero or when
// reading the sensor fails. The callback gets the address of a local, which is valid only during
// the call.
void ZEL_FwFunction::WaitWhileSlideIn() {
  int slide = 0;
  while (ScanCommand().ReadSlideInSensor(&slide) && slide) {
    if (NotifyCallback notify = g_ScannerDriver.m_pfnNotify) {
      int code = 1;
      notify(&code);
    }
    DelayMs(100);
  }
}

// Compares the mean of a 50-pixel window with fixed limits and with the previous reading. For 8
// bits the range is 51 to 230 and a change of up to about 1.5 counts as steady. Being out of range
// takes precedence over being unstable, and a line without pixel data gives a mean of -1 and so is
// out of range.
int ZEL_FwFunction::CheckLampSettle(CIP_RawImg *image) {
  const float full = static_cast<float>(1 << image->bits);
  const float upper = static_cast<float>(static_cast<int>(full * 90 / 100));
  const float lower = static_cast<float>(static_cast<int>(full * 20 / 100));
  const float tolerance = full * 0.6f / 100.0f;
  // The caller clears the flag before its loop, which makes the first reading discard the counters
  // of an earlier warm-up.
  if (!m_bWarmUpStarted) {
    m_bWarmUpStarted = 1;
    m_iSettleReadings = m_iSettleWithin = m_iSettleStable = 0;
    m_fSettleLastMean = m_fSettleLastChange = 0.0f;
  }
  const float mean = RegionMean(image, m_iCCDMaxPixelLocWhite, 0, m_iCCDMaxPixelLocWhite + kWindow, 1);
  ++m_iSettleReadings;
  const bool within = mean >= lower && mean <= upper;
  m_iSettleWithin = within ? m_iSettleWithin + 1 : 0;
  if (m_iSettleReadings > 1) {
    m_fSettleLastChange = mean - m_fSettleLastMean;
    m_iSettleStable = std::fabs(m_fSettleLastChange) <= tolerance ? m_iSettleStable + 1 : 0;
  }
  m_fSettleLastMean = mean;
  if (!within) return kSettleOutOfRange;
  // Settled: past the first readings, in range, and steady over the last few of them.
  if (m_iSettleReadings < kSettleMinReadings || m_iSettleStable < kSettleStableRun ||
      m_iSettleWithin < kSettleStableRun)
    return kSettleNotStable;
  return 0;
}

// Rates each channel by its bright end instead of its mean, ignoring the few brightest pixels as
// outliers. If the histogram fails, the levels stay 0 and the lamp counts as too dark. Only the
// lower limit decides the result; the upper one is kept and logged.
int ZEL_FwFunction::iCheckLightness(CIP_RawImg *image) {
  const int full = 1 << image->bits;
  const float lower = static_cast<float>(static_cast<int>(full * 20 / 100));
  const float upper = static_cast<float>(static_cast<int>(full * 90 / 100));
  float level[3] = {0.0f, 0.0f, 0.0f};
  if (image->ComputeHistogram(tavro::drvimg::Rect{0, 0, image->width, image->height}, 0, nullptr, nullptr,
                              -1) == 0) {
    // With 7200 counted pixels this is 3, so the level is the value of the fourth brightest pixel
    // of the channel.
    const int threshold = static_cast<int>(image->pixelCount * 0.05 / 100);
    for (int c = 0; c < 3; ++c) {
      level[c] = image->channelMean[c];
      const int32_t *h = image->histogram + static_cast<size_t>(c) * full;
      int64_t run = 0;
      // Level 0 is left out; a channel with too few pixels above it keeps its mean as the level.
      for (int v = full - 1; v >= 1; --v) {
        run += h[v];
        if (run > threshold) {
          level[c] = static_cast<float>(v);
          break;
        }
      }
    }
  }
  int result = 0;
  for (int c = 0; c < 3; ++c) {
    m_fLevel[c] = level[c];
    if (level[c] < lower) result = kFwLampTooDark;
  }
  m_fUpperLimit = upper;
  m_fLowerLimit = lower;
  char text[192];
  std::snprintf(text, sizeof text, "RGB Lightness R G B : %f , %f , %f ------ Max / Min Value : %f , %f",
                level[0], level[1], level[2], upper, lower);
  StepLog(text, false);
  return result;
}

// Steps through the line in windows of 50 pixels that do not overlap, leaving out about 3 percent
// at both ends. For 7200 pixels the windows start at 216, 266 and so on up to 7116. Equal means
// keep the leftmost window, and a line with no mean above 0 gives location 0.
void ZEL_FwFunction::FindMaxPixelWindow(CIP_RawImg *image, int mode) {
  const int width = image->width;
  const int margin = static_cast<int>(width * 0.03);
  const int lastStart = static_cast<int>(width - width * 0.03);
  float best = 0.0f;
  int location = 0;
  for (int k = 0; k < lastStart - kWindow; k += kWindow) {
    const float mean = RegionMean(image, margin + k, 0, margin + k + kWindow, 1);
    if (mean > best) {
      best = mean;
      location = margin + k;
    }
  }
  char text[64];
  if (mode == 2) {
    m_iCCDMaxPixelLocIR = location;
    std::snprintf(text, sizeof text, "m_iCCDMaxPixelLocIR : %d", location);
  } else {
    m_iCCDMaxPixelLocWhite = location;
    std::snprintf(text, sizeof text, "m_iCCDMaxPixelLocWhite : %d", location);
  }
  StepLog(text, false);
}

// Looks for the first ten bright rows in a row, using columns 10 to 20 percent, then for the left
// and right edges of a bright band in the middle columns. The row search skips the top 30 percent,
// which is rows 0 to 1499 of 5000. For 8 bits the brightness limit d is 76.
int ZEL_FwFunction::FindStartLineAndEdge(CIP_RawImg *image) {
  const int w = image->width, h = image->height;
  const int d = ((1 << image->bits) - 1) * 30 / 100;
  int start = h, run = 0;
  bool found = false;
  for (int r = static_cast<int>(h * 0.3); r < h && image->data; ++r) {
    if (RegionMean(image, w * 10 / 100, r, w * 20 / 100, r + 1) > d) {
      if (++run == kRunRows) {
        // If row 3000 is the first bright one, the run reaches ten at row 3009 and start becomes
        // 2999, the row just before the run.
        start = r - kRunRows;
        found = true;
        break;
      }
    } else {
      run = 0;
    }
  }

  m_iMachineEdge = kNoMachineEdge;
  if (!found) return start;
  const int channel = image->channels >= 3 ? 2 : 0;
  int count = 0, left = -1;
  bool edges = false;
  // The edge search begins up to 400 rows above the start line, but not above the image's first
  // row.
  for (int r = std::max(0, start - 400); r < h && !edges; ++r) {
    for (int p = w * 30 / 100; p < w * 70 / 100; ++p) {
      const int v =
          static_cast<int>(image->Sample((static_cast<size_t>(r) * w + p) * image->channels + channel));
      if (left < 0) {
        if (v >= d && ++count == kRunRows) {
          left = p - kRunRows;
          count = 0;
        }
      } else if (v < d && ++count == kRunRows) {
        const int right = p - kRunRows;
        count = 0;
        if (right - left >= kMinWindowWidth) {
          // The edge is the band's centre relative to 3600, the middle of a 7200-pixel line: left
          // 3000 and right 4300 give 3000 + 650 - 3600 = 50.
          m_iMachineEdge = left + (right - left) / 2 - 3600;
          edges = true;
        }
        left = -1;
        break;  // a pair too narrow: the next row looks for a left edge again
      }
    }
  }
  return start;
}

// Works like the row search above, but from the first row and over columns 10 to 30 percent. When
// no run is found, the start line is the image height and the position is still computed from it.
void ZEL_FwFunction::FindSensorStartRow(CIP_RawImg *image) {
  const int w = image->width, h = image->height;
  const int d = ((1 << image->bits) - 1) * 30 / 100;
  int run = 0;
  m_iStartLine = h;
  for (int r = 0; r < h && image->data; ++r) {
    if (RegionMean(image, w * 10 / 100, r, w * 30 / 100, r + 1) >= d) {
      if (++run == kRunRows) {
        m_iStartLine = r - kRunRows;
        break;
      }
    } else {
      run = 0;
    }
  }
  // Adding the run length back gives the tenth bright row before the conversion to motor steps: a
  // start line of 490 becomes 500 / 5000 * 2400 = 240.
  m_ScanInfo.iSensorStartPosition =
      static_cast<int>(static_cast<float>(m_iStartLine + kRunRows) / 5000.0f * kMotorStepsPer5000Lines);
}

// Puts the settings in place before the register reset and the scan. A scan that ran but whose
// file could not be loaded still returns true with loaded false; when the scan fails, loaded is
// not written, so callers initialise it.
bool ZEL_FwFunction::PositionTestScan(int lines, CIP_RawImg *image, bool *loaded) {
  HXCommand &cmd = ScanCommand();
  cmd.m_iScanMode = 1;
  m_ScanInfo.iDepth = 8;
  m_ScanInfo.iScanBeginLine = 0;
  m_ScanInfo.iColorMode = 0;
  m_ScanInfo.iLines = lines;
  m_ScanInfo.iAutoReturn = 0;
  m_ScanInfo.bKeepBeginLine = 0;
  m_ScanInfo.iXRes = 600;
  m_ScanInfo.iYRes = 5000;
  m_ScanInfo.iPixels = kFwLinePixels;
  SetBalance(static_cast<int>(1.2 * 100));
  cmd.ResetRegisters();
  if (!cmd.TestScanBlack()) return false;
  *loaded = image->LoadRaw(TestScanFile(), 8, 3, m_ScanInfo.iPixels, m_ScanInfo.iLines) == 0;
  return true;
}

int ZEL_FwFunction::iCCDWarmUpCheck() {
  HXCommand &cmd = ScanCommand();
  // Every early return below leaves this at 0. A failed register write returns 0 just as a pass
  // does, so this flag, not the result, tells the two apart.
  m_bWarmUpDone = 0;
  cmd.m_bLineOutput = 1;
  if (!AsicWriteInitRegisters()) {
    AsicClose();
    ChipPrintf("......Test Error !!\n");
    return 0;
  }
  m_ScanInfo.iEdgeOffset = 0;
  for (int c = 0; c < 3; ++c) {
    m_ScanInfo.iOffset[c] = m_ScanInfo.iOffsetIR[c] = 256;
    m_ScanInfo.iGain[c] = m_ScanInfo.iGainIR[c] = 15;
  }
  m_ScanInfo.iDepth = 8;

  cmd.SetLampPower(true);
  DelayMs(1000);
  cmd.SetLampAux(1);
  cmd.SetIRLamp(1);
  // Every move and test scan starts from where the one before it left the focus or the
  // carriage, and the lines are read where the moves put the carriage: a step that did not
  // complete (a motor that never came to rest within the chip layer's limit) ends the
  // procedure, instead of each later move waiting out the same limit.
  if (!cmd.FocusMoveTo(0, kFocusSpeed)) return kFwMoveIncomplete;
  StepLog("Start Warmming Up !", false);

  if (!cmd.MotorMoveForward(1000, kCarriageSpeed) || !cmd.MotorMoveBack(kCarriageSpeed))
    return kFwMoveIncomplete;
  DelayMs(50);
  if (!cmd.MotorMoveForward(200, kCarriageSpeed)) return kFwMoveIncomplete;

  // Has to be set before WrapLine, which takes the image's width and data size from it.
  m_wLineWidth = kFwLinePixels;
  CIP_RawImg line;
  WrapLine(new uint8_t[kFwLineBytes](), &line);
  // The brightest window is not known until FindMaxPixelWindow has run, so the settle test uses
  // the 50 pixels centred on 3600, the middle of the line.
  m_iCCDMaxPixelLocWhite = kSettleStartLoc;
  m_bWarmUpStarted = 0;
  m_ScanInfo.iScanXPos = m_ScanInfo.iEdgeOffset;
  StepLog("iCCDWarmUpCheck() !", false);

  int settle = 0, failed = 0;
  // One reading a second until the lamp settles or 21 readings have failed. A settled reading is
  // not counted as failed, so 20 failures followed by a good one still pass.
  for (;;) {
    DelayMs(1000);
    cmd.ScanLines(line.data, 0);
    settle = CheckLampSettle(&line);
    if (settle == 0 || ++failed >= kSettleReadingsMax) break;
  }
  // An unsettled lamp is only logged. The procedure goes on, and the lightness check below decides
  // whether it ends here.
  if (settle == kSettleNotStable)
    StepLog("Error - CCD Warmming Up Fail - UNSTABILITY !", false);
  else if (settle == kSettleOutOfRange)
    StepLog("Error - CCD Warmming Up Fail - RANG !", false);
  else
    StepLog("CCD Warmming Up Successed !", false);
  if (failed > kSettleReadingsMax - 1) StepLog("Error - CCD Warmming Up Check Countl > 20 !", false);

  StepLog("iCheckLightness() - RGB !", false);
  cmd.ScanLines(line.data, 0);
  if (const int light = iCheckLightness(&line); light != 0) return light;

  StepLog("Find RGB max pixel !", false);
  cmd.ScanLines(line.data, 0);
  FindMaxPixelWindow(&line, 1);
  // The white and the infrared line are both renamed from the same source name, so each rename has
  // to come before the next line is read.
  RenameQuietly("ScanLineData_1.csv", "ScanLineData_FindMax_White.csv");
  StepLog("Find IR max pixel !", false);
  cmd.ScanLines(line.data, 2);
  FindMaxPixelWindow(&line, 2);
  RenameQuietly("ScanLineData_1.csv", "ScanLineData_FindMax_IR.csv");

  uint8_t mark = 0;
  uint16_t flag = 0;
  // The three conditions are read in order and a failed read counts as not stored, which leads to
  // a new measurement instead of an error.
  const bool stored = g_ScannerDriver.ReadStoreMark(&mark) &&
                      (mark == kMarkStored || mark == kMarkStoredOld) &&
                      g_ScannerDriver.ReadStoreFlag(&flag) && flag == 1;
  if (!stored) {
    char text[96];
    WaitWhileSlideIn();
    StepLog("Find edge & start scan position !", false);
    if (!cmd.MotorMoveForward(1000, kCarriageSpeed)) return kFwMoveIncomplete;
    int home = 0;
    AsicReadInput3(&home);
    if (home == 0 && !cmd.MotorMoveBack(kCarriageSpeed)) return kFwMoveIncomplete;
    DelayMs(100);

    int start = kTestScanLines;
    m_iMachineEdge = kNoMachineEdge;
    {
      CIP_RawImg image;
      bool loaded = false;
      if (!PositionTestScan(kTestScanLines, &image, &loaded)) return kFwMoveIncomplete;
      if (loaded) start = FindStartLineAndEdge(&image);
    }
    std::snprintf(text, sizeof text, "Org Start scan position : %d\n", start);
    StepLog(text, false);
    // Converts the row to motor steps and adds 35. Row 4375 gives 0.875 * 2400 + 35 = 2135, while
    // the calibration position below stays in scan lines: 4375 - 4100 = 275.
    m_ScanInfo.iStartScanPosition =
        static_cast<int>(static_cast<float>(start) / 5000.0f * kMotorStepsPer5000Lines + 35.0f);
    // A start line before the calibration area's origin would put the calibration position
    // below home, where the carriage cannot go (and the record's word cannot hold it): the
    // calibration takes place at home.
    m_ScanInfo.iCalibrationPosition = std::max(start - kCalibrationBase, 0);
    m_ScanInfo.iOrgStartLine = start;
    // Holds motor steps only until FindSensorStartRow replaces it with a row of the last test
    // scan; the lasting value is iStartScanPosition.
    m_iStartLine = m_ScanInfo.iStartScanPosition;
    std::snprintf(text, sizeof text, "GLCommand Start scan position : %d\n", m_ScanInfo.iStartScanPosition);
    StepLog(text, false);
    std::snprintf(text, sizeof text, "Calibration Position : %d\n", m_ScanInfo.iCalibrationPosition);
    StepLog(text, false);

    // The remaining settings carry over from PositionTestScan. This scan's image is not loaded;
    // only its completion matters here.
    m_ScanInfo.iLines = kSensorScanLines;
    m_ScanInfo.iAutoReturn = 1;
    m_ScanInfo.bKeepBeginLine = 1;
    m_ScanInfo.iScanBeginLine = 0;
    if (!cmd.TestScanBlack() || !cmd.MotorMoveBack(kCarriageSpeed)) return kFwMoveIncomplete;
    m_ScanInfo.iMotorGap = kMotorGap;
    if (!cmd.MotorMoveBackwardEx(1, kCarriageSpeed, 1)) return kFwMoveIncomplete;

    WaitWhileSlideIn();
    // The last scan starts from the sensor instead of home, so the row it finds measures the
    // distance from the sensor.
    if (!cmd.MotorMoveForward(2000, kCarriageSpeed) || !cmd.MotorMoveBackToSensor(kCarriageSpeed))
      return kFwMoveIncomplete;
    {
      CIP_RawImg image;
      bool loaded = false;
      if (!PositionTestScan(kSensorScanLines, &image, &loaded)) return kFwMoveIncomplete;
      FindSensorStartRow(&image);  // without the image's data the row is not found
    }
    m_bWarmUpDone = 1;
    // The alignment is stored only after the mark was written. A failure here does not change the
    // result, since the measured values are already in m_ScanInfo.
    if (g_ScannerDriver.WriteStoreMark(false)) g_ScannerDriver.StoreAlignment();
  }
  // Needed here as well because the stored path skips the block that sets it.
  m_ScanInfo.iMotorGap = kMotorGap;
  m_bWarmUpDone = 1;
  return 0;
}
