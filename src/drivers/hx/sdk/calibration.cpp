// Gain and offset calibration of the HX analogue front end for one light source (1 the
// white lamp, 2 the infrared lamp): one line sets the three gain codes so that the
// brightest part of the window lands near 90 % of full scale, then dark lines with the
// lamp off binary-search the three offset codes into a narrow band above zero. Also the
// exposure correction that the shading calibration and the scan path use.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "scannerdriver.h"
#include "zel_fwfunction.h"

using tavro::drvimg::CIP_RawImg;
using tavro::drvimg::Rect;

namespace {

constexpr float kCarriageSpeed = 0.7f;
// A target that lies ahead by more than this is reached with one direct forward move; a nearer
// one, or one behind, makes fnAdjustCalibParam go back first and then forward by the full target
// count.
constexpr int kNearMoveSteps = 50;
constexpr int kOffsetStart = 256;
constexpr int kOffsetTop = 511;
// Not an offset code: AdjustOffsetStep returns it while a channel still needs another dark line,
// and 0 ends the search loop.
constexpr int kOffsetSearching = 2105;
constexpr int kGainTop = 63;
constexpr int kExposureTop = 1500;
constexpr int kExposureFloor = 100;
constexpr int kWindowHalf = 25;

// The gain a 6-bit front-end code stands for: 1.0 at 0, 6.0 at 63.
float GainOf(int code) {
  // The gain follows the reciprocal of a linear term, so code steps are not equal gain steps: code
  // 42 gives 6 / (1 + 5 * 21 / 63) = 2.25. AdjustGainStep holds the inverse of this formula, so
  // the two must change together.
  return 6.0f / (1.0f + 5.0f * static_cast<float>(63 - code) / 63.0f);
}

std::filesystem::path DataFile(const char *name) {
  // strnlen stops at kHXPathChars, so a folder name that fills its array without a terminating
  // zero is not read past the end.
  const std::string folder(g_szChipDataFolder, strnlen(g_szChipDataFolder, kHXPathChars));
  return std::filesystem::path(folder) / name;
}

void RenameLineDump(const char *suffix) {
  char from[64], to[80];
  std::snprintf(from, sizeof from, "out_x%d_y1_d24_1.raw", kFwLinePixels);
  std::snprintf(to, sizeof to, "out_x%d_y1_d24_%s.raw", kFwLinePixels, suffix);
  std::error_code ec;
  std::filesystem::rename(DataFile(from), DataFile(to), ec);  // a failed rename changes nothing
}

// The level of a channel: walking down from the top level, the first one at which the
// running count exceeds the threshold; the mean when none does.
float TopLevel(const CIP_RawImg &image, int channel, int threshold) {
  // The histogram holds one run of levels per channel, one after the other. With a threshold of 1,
  // a single pixel at 255 is passed over and a second one at 250 makes 250 the result. Level 0 is
  // not counted, so an all-black channel falls through to its mean.
  const int levels = 1 << image.bits;
  const int32_t *h = image.histogram + static_cast<size_t>(channel) * levels;
  int64_t run = 0;
  for (int level = levels - 1; level >= 1; --level) {
    run += h[level];
    if (run > threshold) return static_cast<float>(level);
  }
  return image.channelMean[channel];
}

}  // namespace

Rect ZEL_FwFunction::CalibrationWindow(int width) const {
  // After an all-black line the window would start left of the line: it is cut to it.
  const int left = std::clamp(m_iCCDMaxPixelLocWhite - kWindowHalf, 0, width);
  // The left edge is the lower bound here, so the window can be empty but never reversed. A
  // brightest pixel at 10 gives 0 to 35.
  const int right = std::clamp(m_iCCDMaxPixelLocWhite + kWindowHalf, left, width);
  return Rect{left, 0, right, 1};
}

// Corrects the gains once from a single line, without measuring again. An error return can leave
// newGains partly updated, so the caller must take them over only when the result is 0.
int ZEL_FwFunction::AdjustGainStep(CIP_RawImg *image, const int gains[3], int newGains[3]) {
  for (int c = 0; c < 3; ++c) newGains[c] = gains[c];
  // For 8 bits the target is 229.5 and the accepted band 224.5 to 234.5.
  const float t = static_cast<float>((1 << image->bits) - 1) * 90.0f / 100.0f;
  m_fUpperLimit = t + 5.0f;
  m_fLowerLimit = t - 5.0f;
  // If the histogram call returns nonzero, the levels stay 0; the division below then drives the
  // code to the top and the step ends as too dark.
  float v[3] = {0.0f, 0.0f, 0.0f};
  if (image->ComputeHistogram(CalibrationWindow(image->width), 0, nullptr, nullptr, -1) == 0) {
    // For 50 pixels 0.05 % truncates to 0; the minimum of 1 means that one stray bright pixel
    // cannot set the level.
    const int threshold = std::max(1, static_cast<int>(image->pixelCount * 0.05 / 100));
    for (int c = 0; c < 3; ++c) v[c] = TopLevel(*image, c, threshold);
  }
  for (int c = 0; c < 3; ++c) m_fLevel[c] = v[c];

  for (int c = 0; c < 3; ++c) {
    if (v[c] <= t + 5.0f && v[c] >= t - 5.0f) continue;
    const float f = t / v[c];
    const float g = GainOf(gains[c]) * f;
    // Solves GainOf for the code, with 0.5 added to round. Code 0 with a level of 100 needs a gain
    // of 2.295, which gives 43.16 and so code 43.
    const double code = 63.0 - 63.0 * (6.0f / g - 1.0f) / 5.0 + 0.5;
    int n = code >= kGainTop ? kGainTop : static_cast<int>(code);
    if (n <= 0) return kFwCalibTooBright;
    // The top code is an error only with a level below 10; a brighter channel keeps code 63 even
    // if that leaves it short of the target.
    if (n == kGainTop && v[c] < 10.0f) return kFwCalibTooDark;
    newGains[c] = n;
  }
  return 0;
}

// Takes one search step for each unsettled channel from one dark line. The interval lives in the
// members between calls, so the caller must reset it first and scan a new line with the new codes
// before each further call.
int ZEL_FwFunction::AdjustOffsetStep(CIP_RawImg *image) {
  const bool eight = image->bits == 8;
  const float upperLimit = eight ? 0.5f : 128.0f, lowerLimit = eight ? 0.25f : 64.0f;
  float mean[3] = {0.0f, 0.0f, 0.0f};
  if (image->ComputeHistogram(CalibrationWindow(image->width), 0, nullptr, nullptr, -1) == 0)
    for (int c = 0; c < 3; ++c) mean[c] = image->channelMean[c];

  int result = 0;
  for (int c = 0; c < 3; ++c) {
    if (m_bOffsetSettled[c]) continue;
    int &k = m_iOffsetCode[c], &upper = m_iOffsetUpper[c], &lower = m_iOffsetLower[c];
    const float m = mean[c];
    const bool high = m > upperLimit, low = m < lowerLimit;
    // A low byte of 0 means that no half is chosen yet. From the start code 256, a mean that is
    // too high selects 256 to 511 and tries 383; one that is too low selects 0 to 255 and tries
    // 127. If 383 then reads too low, it becomes the upper bound and 319 is next.
    if ((k & 0xFF) == 0 && high) {
      upper = kOffsetTop;
      lower = kOffsetStart;
      k = 383;
      result = kOffsetSearching;
    } else if ((k & 0xFF) == 0 && low) {
      upper = 255;
      lower = 0;
      k = 127;
      result = kOffsetSearching;
    } else if (high || low) {
      // From 0 to 255 a higher code raises the dark level, from 256 to 511 it lowers it.
      if (k & 0x100)
        (low ? upper : lower) = k;
      else
        (low ? lower : upper) = k;
      k = (upper + lower) / 2;
      if (upper - lower > 1) {
        result = kOffsetSearching;
      } else {
        // With two neighbouring codes left, the one with the higher dark level wins: the lower
        // code in the upper half, the upper code in the lower half. It is not measured again.
        k = (k & 0x100) ? lower : upper;
        m_bOffsetSettled[c] = 1;
      }
    } else {
      m_bOffsetSettled[c] = 1;
    }
  }
  for (int c = 0; c < 3; ++c) m_fLevel[c] = mean[c];
  m_fUpperLimit = upperLimit;
  m_fLowerLimit = lowerLimit;
  return result;
}

// Scales the exposures towards 90 % or 95 % of full scale and limits them to 100 to 1500. If the
// histogram call returns nonzero, they come back unchanged, also with result 0.
int ZEL_FwFunction::AdjustExposureTimes(CIP_RawImg *image, const int exposures[3], int newExposures[3],
                                        bool high) {
  for (int c = 0; c < 3; ++c) newExposures[c] = exposures[c];
  const int top = (1 << image->bits) - 1;
  const float t = static_cast<float>(top) * (high ? 90.0f : 95.0f) / 100.0f;
  if (image->ComputeHistogram(Rect{0, 0, image->width, image->height}, 0, nullptr, nullptr, -1) != 0)
    return 0;
  const int threshold = static_cast<int>(image->pixelCount * 0.05 / 100);
  const size_t levels = size_t{1} << image->bits;
  float level[3] = {image->channelMean[0], image->channelMean[1], image->channelMean[2]};
  int64_t run[3] = {0, 0, 0};
  const int channels = std::min(image->channels, 3);
  bool found = false;
  for (int v = top; v >= 1 && !found; --v) {
    for (int c = 0; c < channels; ++c) {
      run[c] += image->histogram[c * levels + v];
      if (run[c] > threshold) found = true;
    }
    // The first channel to pass the threshold sets the level for all three, so the exposures keep
    // their ratio until a limit cuts in. At 8 bits without high, level 200 turns an exposure of
    // 300 into 242.25 / 200 * 300, cut to 363.
    if (found) level[0] = level[1] = level[2] = static_cast<float>(v);
  }
  for (int c = 0; c < 3; ++c) {
    const double e = level[c] > 0.0f ? t / level[c] * exposures[c] : static_cast<double>(kExposureTop);
    // The limit is tested before the cast, since a level near 0 can give a value too large for an
    // int.
    int n = e >= kExposureTop ? kExposureTop : static_cast<int>(e);
    if (n >= kExposureTop)
      n = kExposureTop;
    else if (n <= kExposureFloor)
      n = kExposureFloor;
    newExposures[c] = n;
  }
  return 0;
}

// Any type other than 1 takes the infrared fields. The gain must come first, with the lamp on; the
// offsets are then searched in the dark. A gain error returns before the live gains or the offsets
// are touched.
int ZEL_FwFunction::fnAdjustCalibParam(int type) {
  const bool white = type == 1;
  HXCommand &cmd = ScanCommand();
  char text[256];
  StepLog("fnAdjustCalibParam - iAdjustExposure() !", false);
  m_ScanInfo.iScanXPos = m_iMachineEdge;
  cmd.m_iScanMode = 1;
  for (int &b : cmd.m_iBalance) b = 100;
  m_ScanInfo.iDepth = 8;
  cmd.ResetRegisters();
  m_ScanInfo.iEdgeOffset = 0;
  std::snprintf(text, sizeof text, "m_ScanInfo.iScanXPos : %d", m_ScanInfo.iScanXPos);
  StepLog(text, false);

  cmd.SetLampPower(true);
  cmd.MotorStop();
  const int target = m_ScanInfo.iCalibrationPosition, at = AsicState.carriagePosition;
  // The lines are measured on the calibration area: a move that did not complete (a motor
  // that never came to rest within the chip layer's limit) ends the calibration there.
  if (target != at) {
    if (target < at || target - at <= kNearMoveSteps) {
      if (!cmd.MotorMoveBack(kCarriageSpeed)) return kFwMoveIncomplete;
      DelayMs(50);
      if (target > 0 && !cmd.MotorMoveForward(target, kCarriageSpeed)) return kFwMoveIncomplete;
    } else {
      if (!cmd.MotorMoveForward(target - at, kCarriageSpeed)) return kFwMoveIncomplete;
      cmd.MotorOutputsOn();
    }
  }

  m_wLineWidth = kFwLinePixels;
  CIP_RawImg image;
  WrapLine(new uint8_t[kFwLineBytes](), &image);
  // These point into m_ScanInfo, so writing through them changes the live settings at once.
  int *liveGain = white ? m_ScanInfo.iGain : m_ScanInfo.iGainIR;
  int *liveOffset = white ? m_ScanInfo.iOffset : m_ScanInfo.iOffsetIR;
  const int lineMode = white ? 0 : 2;
  std::snprintf(text, sizeof text, "Init White Gain R G B : %d , %d , %d", liveGain[0], liveGain[1],
                liveGain[2]);
  StepLog(text, false);

  StepLog("fnAdjustCalibParam - Adjust Gain !", false);
  cmd.ScanLines(image.data, lineMode);
  int gains[3];
  const int step = AdjustGainStep(&image, liveGain, gains);
  const char *kind = white ? "White" : "IR";
  auto logLevels = [&](const char *prefix) {
    std::snprintf(text, sizeof text, "%sAdjust %s Gain R G B : %f , %f , %f ------ Max / Min Value : %f , %f",
                  prefix, kind, m_fLevel[0], m_fLevel[1], m_fLevel[2], m_fUpperLimit, m_fLowerLimit);
    StepLog(text, false);
    std::snprintf(text, sizeof text, "%s Gain R G B : %d , %d , %d", kind, gains[0], gains[1], gains[2]);
    StepLog(text, false);
  };
  if (step == kFwCalibTooBright) {
    logLevels("Error (too light) - ");
    return kFwCalibTooBright;
  }
  if (step == kFwCalibTooDark) {
    logLevels("Error (too dark) - ");
    return kFwCalibTooDark;
  }
  std::copy(gains, gains + 3, liveGain);
  logLevels("");

  int *recordExpo = white ? m_ScanInfo.m_iCalibExpo : m_ScanInfo.m_iCalibExpoIR;
  int *recordGain = white ? m_ScanInfo.m_iCalibGain : m_ScanInfo.m_iCalibGainIR;
  int *recordOffset = white ? m_ScanInfo.m_iCalibDCOffset : m_ScanInfo.m_iCalibDCOffsetIR;
  for (int c = 0; c < 3; ++c) {
    recordExpo[c] = static_cast<int>(m_ScanInfo.fScanExpLperiod * 1000);
    recordGain[c] = liveGain[c];
  }
  // Both dumps are renamed from the same source name, so the gain line has to move away before the
  // dark lines are scanned.
  RenameLineDump(white ? "white_gain" : "ir_gain");

  cmd.SetLampPower(false);
  AsicSelectLamp(0, 0);
  for (int c = 0; c < 3; ++c) {
    m_iOffsetUpper[c] = kOffsetTop;
    m_iOffsetLower[c] = 0;
    m_iOffsetCode[c] = kOffsetStart;
    m_bOffsetSettled[c] = 0;
  }
  StepLog("fnAdjustCalibParam - Adjust DC !", false);
  // Every step settles a channel or halves its interval, so the search ends.
  while (!m_bCalibrated) {
    cmd.m_bLampSelect = 0;
    m_ScanInfo.iDepth = 8;
    cmd.ScanLines(image.data, lineMode);
    const int r = AdjustOffsetStep(&image);
    // Copied before the exit test, so that the next line uses the new codes and the last settled
    // ones are kept too.
    std::copy(m_iOffsetCode, m_iOffsetCode + 3, liveOffset);
    if (r != kOffsetSearching) break;
  }
  std::snprintf(text, sizeof text, "%s DC R G B : %d , %d , %d", kind, liveOffset[0], liveOffset[1],
                liveOffset[2]);
  StepLog(text, false);
  std::copy(liveOffset, liveOffset + 3, recordOffset);
  RenameLineDump(white ? "white_dc" : "ir_dc");

  m_ScanInfo.iDepth = 8;
  cmd.m_bLampSelect = 1;
  cmd.SetLampPower(true);

  char log[256];
  const char *ir = white ? "" : "IR ";
  std::snprintf(log, sizeof log,
                "=====Warm up=====\n%sGainR = %d GainG = %d GainB = %d\n%sDCOffsetR = %d DCOffsetG = %d "
                "DCOffsetB = %d\n",
                ir, liveGain[0], liveGain[1], liveGain[2], ir, liveOffset[0], liveOffset[1], liveOffset[2]);
  AppendWarmUpLog(log);
  return 0;
}
