// The ZM41QK scan set-up requests and the scan strategy (see scansetup.h).
#include "scansetup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "calibration.h"
#include "clock.h"
#include "exposurewrite.h"
#include "gaintable.h"
#include "modellog.h"
#include "msgbox.h"
#include "scsirequest.h"
#include "usbinterface.h"
#include "zm41qk.h"

namespace zm41qk {

namespace {

constexpr uint8_t kOpScanParameter = 0xDC;
constexpr uint8_t kRecordFrame = 0x12;
constexpr uint32_t kFrameRecordLength = 14;
constexpr uint32_t kMultiSampleRecordLength = 6;
constexpr uint32_t kModePageLength = 16;
constexpr uint32_t kImageInfoLength = 18;
constexpr int kInqOptical = 36;
constexpr int kInqMaxWidth = 40;
constexpr int kInqMaxHeight = 42;
constexpr uint32_t kHighClassAboveDpi = 3600;
constexpr uint16_t kNeutralPercent = 100;
constexpr int kSearchPasses = 7;
constexpr int kSearchPassesModel44 = 2;
constexpr uint8_t kStartSensor = 63;
constexpr uint8_t kStartSensorFilm = 60;
constexpr uint8_t kStartBonus = 5;
constexpr uint8_t kFilmTypeOwnGain = 3;
constexpr uint8_t kModeNoInserts = 8;
constexpr uint64_t kLargeTransfer = 141557760;
constexpr uint32_t kDpi5000 = 5000;
constexpr uint32_t kDpi2500 = 2500;
constexpr float kFirmwareWithInserts = 1.0f;
constexpr float kFirmwareHighMode = 1.03f;
constexpr uint32_t kFocusScanWaitMs = 6000;
constexpr uint32_t kHighResLinesLost = 4;
constexpr uint8_t kSkipMaskAll = 0xFF;
constexpr uint32_t kControlBitWaitMs = 2000;
constexpr uint32_t kControlBitLeadMs = 500;
constexpr uint32_t kControlBitFirstMs = 3000;
constexpr uint32_t kControlBitLaterMs = 1000;
constexpr char kOldFirmwareText[] = "Your firmware is old , please download new firmware and update it .";
constexpr char kControlBitErrorText[] = "GetControlBitList Command Error .";

// Mode-page bytes and bits.
constexpr int kPageDpi = 2;
constexpr int kPageBits = 5;
constexpr int kPageFlags = 9;
constexpr int kPageMode = 10;
constexpr int kPageTransfer = 12;
constexpr int kPageOption = 14;
constexpr uint8_t kFlagSkipCalibration = 0x08;
constexpr uint8_t kModeMultiExposure = 0x04;
constexpr uint8_t kTransferHighMode = 0x02;
constexpr uint8_t kTransferSingle = 0x01;
constexpr uint8_t kTransferNewDram = 0x20;
constexpr uint8_t kOptionBit0 = 0x01;

using scsi::U16;
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t FullTime(const ScanParameterBlock &b, int c) {
  return uint32_t(b.itHigh[c]) << 16 | b.itLow[c];
}
bool AllZero(const uint16_t *v) {
  return v[0] == 0 && v[1] == 0 && v[2] == 0;
}
void ShowMessage(const char *text) {
  tavro::msgbox::Show(text, State().caption, tavro::msgbox::kOk | tavro::msgbox::kTopmost);
}

// One pass of the gain search for a channel: the largest index from start down to 1 at
// which the time that keeps time x amplification stays at least the minimum.
void SearchChannel(ScanParameterBlock &b, int c, uint16_t fwTime, uint8_t fwGain, float balance, int start,
                   uint16_t minTime) {
  const uint32_t p = static_cast<uint32_t>(static_cast<double>(fwTime) * GainTableValue(fwGain) *
                                           (static_cast<double>(balance) / 100.0));
  int i = std::clamp(start, 0, kGainIndexLast);
  while (p / GainTableValue(i) < minTime && i > 1) --i;
  const uint32_t t = p / GainTableValue(i);
  b.gain[c] = static_cast<uint8_t>(i);
  b.itLow[c] = static_cast<uint16_t>(t);
  b.itHigh[c] = static_cast<uint16_t>(t >> 16);
}

}  // namespace

uint32_t ModePageDpi(const CScannerDevice &s) {
  return U16(s.m_ModeSelectPage + kPageDpi);
}

bool HighResolutionClass(uint32_t dpi) {
  return dpi > kHighClassAboveDpi && !State().singleResolution;
}

// ---------------------------------------------------------------------------------------
// Scan frame and multi-sample.

int __SetScanFrame(CScannerDevice &s, float left, float top, float right, float bottom, int flip) {
  DeviceState &st = State();
  const float r = U16(s.m_InquiryData + kInqOptical);
  const int w = U16(s.m_InquiryData + kInqMaxWidth);
  const int h = U16(s.m_InquiryData + kInqMaxHeight);
  // Edges left of or above the holder's origin count as the origin.
  auto pixels = [](float v) { return std::max(0, static_cast<int>(v)); };
  const int x1 = std::min(w, pixels(r * left));
  const int x2 = std::min(w, pixels(r * right));
  int y1, y2;
  if (!flip) {
    y1 = pixels(r * top);
    y2 = pixels(r * bottom);
  } else {
    const int b = pixels(r * bottom), t = pixels(r * top);
    y1 = b < h ? h - b : 0;
    y2 = t < h ? h - t : 0;
  }
  y1 = std::min(h, y1);
  y2 = std::min(h, y2);
  st.scanArea[0] = x1;
  st.scanArea[1] = y1;
  st.scanArea[2] = x2;
  st.scanArea[3] = y2;
  const int sentX1 = st.reversedTransport ? w - x2 : x1;
  const int sentX2 = st.reversedTransport ? w - x1 : x2;
  uint8_t data[kFrameRecordLength] = {kRecordFrame, 0, 0x0A, 0, 0x80, 0};
  PutU16(data + 6, static_cast<uint16_t>(sentX1));
  PutU16(data + 8, static_cast<uint16_t>(y1));
  PutU16(data + 10, static_cast<uint16_t>(sentX2));
  PutU16(data + 12, static_cast<uint16_t>(y2));
  s.WriteModelLog("Set scan area x1 to FW = %d\n", sentX1);
  s.WriteModelLog("Set scan area y1 to FW = %d\n", y1);
  s.WriteModelLog("Set scan area x2 to FW = %d\n", sentX2);
  s.WriteModelLog("Set scan area xy to FW = %d\n", y2);
  return s.VendorWrite(scsi::kWrite6, 0, data, sizeof data);
}

int __SetMultiSample(CScannerDevice &s, uint8_t value) {
  const uint8_t data[kMultiSampleRecordLength] = {scsi::kRecordMultiSample, 0, 2, 0, value, 0};
  return s.VendorWrite(scsi::kWrite6, 0, data, sizeof data);
}

// ---------------------------------------------------------------------------------------
// Mode select.

int __SetModeSelect(CScannerDevice &s, uint16_t dpi, uint8_t a, uint8_t b, uint8_t c, uint8_t flags,
                    uint8_t mode, uint8_t option) {
  DeviceState &st = State();
  if (AllZero(s.m_ExposureSet) && AllZero(s.m_ExposureSet + 3)) st.multiExposure = 0;
  uint8_t *page = s.m_ModeSelectPage;
  std::memset(page, 0, kModePageLength);
  PutU16(page, 0x0F00);
  PutU16(page + kPageDpi, dpi);
  page[4] = a;
  page[kPageBits] = b;
  page[6] = c;
  PutU16(page + 7, 0x0100);
  page[kPageFlags] = flags;
  page[kPageMode] = static_cast<uint8_t>(mode + (st.multiExposure ? kModeMultiExposure : 0));
  page[13] = 0x80;
  page[kPageOption] = option;
  if (!st.singleFrameHolderMode && !(flags & kFlagSkipCalibration))
    page[kPageOption] &= static_cast<uint8_t>(~kOptionBit0);

  uint8_t transfer = 0;
  const bool single = st.singleResolution != 0;
  if ((st.inquiryModeBit && dpi > kHighClassAboveDpi && !single) ||
      (!st.limit3600 && !Model44Flag() && !single && st.firmwareVersion >= kFirmwareHighMode) ||
      (st.inquiryModeBit && single))
    transfer |= kTransferHighMode;
  if (s.m_bIRPass && single) transfer = 0;
  if (single) {
    if (st.resultMerge)
      transfer &= static_cast<uint8_t>(~kTransferSingle);
    else
      transfer |= kTransferSingle;
  }
  if (st.newDram) transfer |= kTransferNewDram;
  page[kPageTransfer] = transfer;

  // The strategy's dumps are left out of a scan that skips its calibration; the flag is
  // back to its value afterwards, after a failed strategy too (it would otherwise keep
  // every later dump out).
  const uint32_t savedSuppress = st.dumpSuppress;
  if (!(flags & kFlagSkipCalibration) && !st.calibrationDue) st.dumpSuppress = 1;
  const int strategy = __ScanStratagy(s);
  st.dumpSuppress = savedSuppress;
  if (strategy != 1) return 0;

  uint32_t &calibrated = HighResolutionClass(dpi) ? st.calibratedHigh : st.calibratedNormal;
  if (!calibrated) {
    st.calibrationDue = 1;
    calibrated = 1;
  }
  if (st.calibrationDue) page[kPageFlags] &= static_cast<uint8_t>(~kFlagSkipCalibration);
  return s.VendorWrite(scsi::kModeSelect, 0, page, kModePageLength);
}

// ---------------------------------------------------------------------------------------
// Scan strategy.

StrategyInputs CurrentStrategyInputs(const CScannerDevice &s) {
  const DeviceState &st = State();
  StrategyInputs in;
  in.modelCode = s.ModelCode();
  std::copy(st.secondTriple, st.secondTriple + 3, in.secondTriple);
  std::copy(s.m_Balance, s.m_Balance + 3, in.exposure);
  in.sensorFlag = st.sensorFlag != 0;
  in.singleResolution = st.singleResolution != 0;
  in.filmTypeByte = st.filmTypeByte;
  in.irPass = s.m_bIRPass != 0;
  in.multiExposure = st.multiExposure != 0;
  in.newDram = st.newDram != 0;
  in.factoryTest = st.factoryTest != 0;
  in.firmwareVersion = st.firmwareVersion;
  in.scanDpi = ModePageDpi(s);
  in.opticalResolution = U16(s.m_InquiryData + kInqOptical);
  in.maxResolution = st.maxResolution;
  in.bitsPerSample = s.m_ModeSelectPage[kPageBits];
  in.modeByte = s.m_ModeSelectPage[kPageMode];
  in.multiSample = s.m_MultiSample;
  std::copy(st.scanArea, st.scanArea + 4, in.area);
  in.readImageTime = st.readImageTime;
  in.readImageSize = st.readImageSize;
  return in;
}

StrategyPlan PlanScanStrategy(const StrategyInputs &in, const uint8_t fw[kFirmwareBlockLength]) {
  StrategyPlan plan;
  // 1, 2: balances and constants.
  for (int c = 0; c < 3; ++c) {
    float balance = static_cast<float>(in.secondTriple[c]) * static_cast<float>(in.exposure[c]) / 100.0f;
    plan.constant[c] = 1.0f;
    if (balance < 100.0f) {
      plan.constant[c] = balance / 100.0f;
      balance = 100.0f;
    }
    plan.balance[c] = balance;
    if (plan.constant[c] < 1.0f) plan.calibrationDue = true;
  }
  // 4, 5: the block from the firmware values.
  ScanParameterBlock &b = plan.block;
  uint8_t fwGain[3];
  uint16_t fwTime[3];
  for (int c = 0; c < 3; ++c) {
    fwTime[c] = U16(fw + kFwIntegration + 2 * c);
    fwGain[c] = std::min(fw[kFwGain + c], kGainClamp);
    b.itLow[c] = fwTime[c];
    b.adc[c] = fw[kFwAdc + c];
    b.ddc[c] = fw[kFwDdc + c];
    b.gain[c] = fwGain[c];
  }
  b.lamp = fw[kFwLamp] ? fw[kFwLamp] : kLampDefault;
  b.irIt = U16(fw + kFwIrIntegration);
  b.irAdc = fw[kFwIrAdc];
  b.irDdc = fw[kFwIrDdc];
  b.irGain = fw[kFwIrGain];
  const uint16_t d = U16(fw + kFwMinTime);
  plan.minTime = d;

  // 6: start indices.
  int start[3];
  for (int c = 0; c < 3; ++c) {
    start[c] = std::min<int>(fwGain[c] + kStartBonus, kGainIndexLast);
    if (in.sensorFlag || in.singleResolution) start[c] = in.filmTypeByte ? kStartSensorFilm : kStartSensor;
    if (in.filmTypeByte == kFilmTypeOwnGain) start[c] = fwGain[c];
  }

  // 7: the search.
  const bool model44 = in.modelCode == kModel44;
  const int passes = model44 ? kSearchPassesModel44 : kSearchPasses;
  for (int pass = 0; pass < passes; ++pass) {
    for (int c = 0; c < 3; ++c) SearchChannel(b, c, fwTime[c], fwGain[c], plan.balance[c], start[c], d);
    if (b.itHigh[0] == 0 && b.itHigh[1] == 0 && b.itHigh[2] == 0) break;
    if (model44) {
      start[0] = kGainIndexLast;
      continue;
    }
    const int64_t e = FullTime(b, 0), f = FullTime(b, 1), g = FullTime(b, 2);
    int lower = -1;
    if ((e >= f && e - f < d) || (e >= g && e - g < d))
      lower = 0;
    else if ((f > e && f - e < d) || (f >= g && f - g < d))
      lower = 1;
    else if ((g > e && g - e < d) || (g > f && g - f < d))
      lower = 2;
    if (lower < 0) break;
    start[lower] = std::max(0, start[lower] - 1);
  }

  // 9: line time.
  uint32_t t[3] = {FullTime(b, 0), FullTime(b, 1), FullTime(b, 2)};
  std::sort(t, t + 3);
  const uint32_t low = t[0], mid = t[1], high = t[2];
  uint64_t lineTime = high;
  if (high - mid < d) {
    if (high - low < d) {
      lineTime = uint64_t(high) + mid + low;
      if (in.irPass) lineTime += uint64_t(b.irIt) + 2u * d;
    } else {
      lineTime = uint64_t(high) + mid;
    }
  } else if (mid - low < d) {
    lineTime = uint64_t(high) + low;
  }
  plan.lineTime = static_cast<uint32_t>(lineTime);

  // 10: the transfer size. A scanner that reports no optical resolution gives no size.
  if (in.opticalResolution == 0) {
    plan.failure = "the scanner reports an optical resolution of 0";
    return plan;
  }
  const uint32_t across = in.area[2] > in.area[0] ? in.area[2] - in.area[0] : in.area[0] - in.area[2];
  const uint32_t along = in.area[3] > in.area[1] ? in.area[3] - in.area[1] : in.area[1] - in.area[3];
  uint64_t width = uint64_t(across) * std::min<uint32_t>(in.maxResolution, in.scanDpi) / in.opticalResolution;
  if (in.bitsPerSample >= 8) width *= 2;
  const uint64_t lineBytes = width * (in.irPass ? 4 : 3);
  const uint64_t lines = uint64_t(along) * in.scanDpi / in.opticalResolution;
  plan.lines = static_cast<uint32_t>(lines);
  plan.totalBytes = lines * lineBytes;

  // 11, 12: scan and transfer time, the insert count.
  double scan = static_cast<double>(plan.lineTime) / 1000.0 * static_cast<double>(lines) / 1.5;
  const double transfer =
      in.readImageSize ? static_cast<double>(plan.totalBytes) * in.readImageTime / in.readImageSize : 0.0;
  plan.scanTime = scan;
  plan.transferTime = transfer;
  int n = 0;
  if (scan != 0 && transfer != 0 && in.modeByte != kModeNoInserts) {
    plan.searched = true;
    while (transfer >= scan) {
      if (n == kInsertLimit) {
        n = kInsertAfterLimit;
        break;
      }
      ++n;
      scan = (static_cast<double>(plan.lineTime) + static_cast<double>(d) * n) / 1000.0 *
             static_cast<double>(lines) / 1.5;
    }
    if (!in.irPass && !in.multiExposure && plan.totalBytes >= kLargeTransfer) ++n;
  }
  plan.scanTimeAfter = scan;

  // 13: adjustments.
  if (in.firmwareVersion <= kFirmwareWithInserts) n = std::max(n, 2);
  if (in.irPass) n = std::max(n, 1);
  if (n >= 2) --n;
  if (in.scanDpi == kDpi5000 && in.multiSample == 2 && !in.irPass) n *= 2;
  if (in.scanDpi == kDpi5000 && in.multiSample == 4) n = in.irPass ? n + 2 : n * 3;
  b.insertCount = static_cast<uint8_t>(n);
  plan.insertCount = static_cast<uint8_t>(n);

  // 15, 16: the new-DRAM scanners' further inserts (14, the dumps, is the caller's).
  if (in.factoryTest && in.newDram && in.scanDpi == kDpi5000) n += 4;
  if (in.newDram) {
    if (in.scanDpi >= kDpi2500 && in.scanDpi < kDpi5000) n += 1;
    if (in.scanDpi >= kDpi5000) n += 2;
  }
  b.insertCount = static_cast<uint8_t>(std::min(n, 255));
  plan.insertCount = b.insertCount;
  plan.ok = true;
  return plan;
}

int __ScanStratagy(CScannerDevice &s) {
  DeviceState &st = State();
  const StrategyInputs in = CurrentStrategyInputs(s);
  uint8_t fw[kFirmwareBlockLength] = {};
  // 1, 2 come before the read: the constants and the calibration-due flag stand even
  // when it fails.
  StrategyPlan plan = PlanScanStrategy(in, fw);
  std::copy(plan.constant, plan.constant + 3, st.constant);
  st.calibrationDue = st.calibrationDueEngine = plan.calibrationDue ? 1 : 0;
  if (s.VendorRead(scsi::kReadExposure, 0, fw, sizeof fw) != 1) return 0;
  plan = PlanScanStrategy(in, fw);
  st.minTime = plan.minTime;
  std::fill(st.expoRate, st.expoRate + 3, 1.0f);
  const bool report = s.m_bLogEnabled && !st.dumpSuppress;
  const ScanParameterBlock &b = plan.block;
  if (report) {
    s.WriteModelLog("=====ScanStratagy DATA=====\n");
    s.WriteModelLog("Normal ColorBalance R G B\t  = %d %d %d\n", static_cast<int>(plan.balance[0]),
                    static_cast<int>(plan.balance[1]), static_cast<int>(plan.balance[2]));
    if (in.multiExposure) {
      const uint16_t *low = s.m_ExposureSet, *high = s.m_ExposureSet + 3;
      s.WriteModelLog("High   ColorBalance R G B\t  = %d %d %d\n", high[0], high[1], high[2]);
      s.WriteModelLog("Low    ColorBalance R G B\t  = %d %d %d\n", low[0], low[1], low[2]);
    }
    s.WriteModelLog("FirmWare   MinIT            = %d\n", plan.minTime);
    s.WriteModelLog("FirmWare   IT_Set[0,1,2,IR] = %d %d %d %d\n", U16(fw + kFwIntegration),
                    U16(fw + kFwIntegration + 2), U16(fw + kFwIntegration + 4), U16(fw + kFwIrIntegration));
    s.WriteModelLog("FirmWare  ADC_Set[0,1,2,IR] = %d %d %d %d\n", fw[kFwAdc], fw[kFwAdc + 1], fw[kFwAdc + 2],
                    fw[kFwIrAdc]);
    s.WriteModelLog("FirmWare Gain_Set[0,1,2,IR] = %d %d %d %d\n", fw[kFwGain], fw[kFwGain + 1],
                    fw[kFwGain + 2], fw[kFwIrGain]);
    s.WriteModelLog("SDK        IT_Set[0,1,2,IR] = %d %d %d %d\n", b.itLow[0], b.itLow[1], b.itLow[2],
                    b.irIt);
    // The line names four values; the infrared time has no high part.
    s.WriteModelLog("SDK     Hi_IT_Set[0,1,2] = %d %d %d %d\n", b.itHigh[0], b.itHigh[1], b.itHigh[2], 0);
    s.WriteModelLog("SDK      Gain_Set[0,1,2,IR] = %d %d %d %d\n", b.gain[0], b.gain[1], b.gain[2], b.irGain);
    s.WriteModelLog("          ReadImageTime     = %f K\n", static_cast<double>(in.readImageTime));
  }
  if (!plan.ok) {
    s.WriteModelLog("ScanStratagy failed: %s\n", plan.failure);
    return 0;
  }
  if (plan.searched) {
    s.WriteModelLog("before : Transfer Time = %f\t,\tScan Time = %f\n", plan.transferTime, plan.scanTime);
    s.WriteModelLog("after  : Transfer Time = %f\t,\tScan Time = %f\n", plan.transferTime,
                    plan.scanTimeAfter);
  }
  ScanParameterBlock block = plan.block;
  if (!st.dumpSuppress) {
    DumpStrategyBlocks(s, 1, fw);
    DumpStrategyBlocks(s, 2, reinterpret_cast<const uint8_t *>(&block));
  }
  if (__SetScanParameter(s, &block) != 1) {
    ShowMessage(kOldFirmwareText);
    return 0;
  }
  return 1;
}

int __SetScanParameter(CScannerDevice &s, ScanParameterBlock *block) {
  DeviceState &st = State();
  if (!st.multiExposure) {
    std::memset(block->highTime, 0, sizeof block->highTime + sizeof block->lowTime);
    const uint32_t length = s.ModelCode() == kModel44 ? kScanParameterModel44 : kScanParameterPlain;
    return s.VendorWrite(kOpScanParameter, 0, block, length);
  }
  double full[3];
  for (int c = 0; c < 3; ++c) {
    // An exposure percentage not set yet (0) counts as neutral.
    const uint32_t percent = s.m_Balance[c] ? s.m_Balance[c] : kNeutralPercent;
    full[c] = static_cast<double>(FullTime(*block, c)) * 100.0 / percent;
  }
  // The high bracket alone keeps its low times at 0 (the shared rule).
  const BracketTimes t = ComputeBracketTimes(s.m_ExposureSet, full, st.minTime);
  for (int c = 0; c < 3; ++c) {
    block->lowTime[c] = t.low[c];
    block->highTime[c] = t.high[c];
  }
  s.WriteModelLog("=============== High & Low Exposure Time ===============\n");
  s.WriteModelLog("High Exposure Time\t\t  = %d %d %d\n", block->highTime[0], block->highTime[1],
                  block->highTime[2]);
  s.WriteModelLog("Low Exposure Time           = %d %d %d\n", block->lowTime[0], block->lowTime[1],
                  block->lowTime[2]);
  s.WriteModelLog("========================================================\n");
  st.exposureCount = t.exposures;
  if (t.noLow) st.singleBracket = 1;
  return s.VendorWrite(kOpScanParameter, 0, block, kScanParameterBrackets);
}

// ---------------------------------------------------------------------------------------
// Image information and the control bit list.

int __GetScanImageInfo(CScannerDevice &s, int select) {
  DeviceState &st = State();
  uint8_t info[kImageInfoLength] = {};
  int result = s.VendorRead(scsi::kImageInformation, 0, info, sizeof info);
  if (!st.newDram && st.focusScan) tavro::clock::SleepMs(kFocusScanWaitMs);
  st.keepCountIndex = st.keepCopyIndex = 0;
  const uint32_t dpi = ModePageDpi(s);
  const bool high = HighResolutionClass(dpi);
  uint16_t width = 0, height = 0;
  if (result == 1) {
    width = U16(info);
    height = U16(info + 2);
    // The width sizes the per-scan tables: none wider than the sensor's largest width.
    const uint16_t widest = U16(s.m_InquiryData + kInqMaxWidth);
    if (width == 0 || width > widest) {
      s.WriteModelLog("Image width %d outside 1 to %d\n", width, widest);
      width = height = 0;
      result = 0;
    }
  }
  if (result != 1) {
    st.scanImageWidth = st.scanImageHeight = 0;
    st.linesPerBlock = 0;
    return 0;
  }
  st.linesPerBlock = uint32_t(info[6]) + info[7] + 1;
  const uint16_t optical = U16(s.m_InquiryData + kInqOptical);
  if (high) {
    st.highResHeight = height;
    if (optical) height = static_cast<uint16_t>(uint64_t(dpi) * height / optical);
    st.highResHeight = static_cast<uint16_t>(std::max<int>(0, st.highResHeight - int(kHighResLinesLost)));
    height = static_cast<uint16_t>(std::max<int>(0, height - int(kHighResLinesLost)));
  }
  st.scanImageWidth = width;
  st.scanImageHeight = height;
  // The per-scan tables, with their fill until the calibration's values are selected.
  for (int c = 0; c < 4; ++c) {
    st.scanTables.gain[c].assign(width, 0.0f);
    std::memset(st.scanTables.gain[c].data(), 1, width * sizeof(float));
    st.scanTables.dark[c].assign(width, 0x0101);
  }
  // The calibration pixels of the class, and at high resolution the sensor lines kept.
  const CalibrationClass &cls = high ? st.highClass : st.normalClass;
  const uint16_t p = static_cast<uint16_t>(std::min<size_t>(st.calPixels, cls.pixelMask.size()));
  if (cls.allocated) SelectCalibrationPixels(s, cls.pixelMask.data(), p);
  if (high && cls.allocated) {
    std::fill(st.highClass.lineMask.begin(), st.highClass.lineMask.end(), 0);
    MarkHighResLines(s, st.highClass.lineMask.data(), static_cast<uint32_t>(st.highClass.lineMask.size()));
    if (m_Aspiemu) m_Aspiemu->SetPixelSelection(select, cls.pixelMask.data(), p, p);
  }
  st.calibrationSkipMask = kSkipMaskAll;
  return 1;
}

int __GetScanImageInfo(CScannerDevice &s, uint16_t *width, uint16_t *height, uint16_t *word14,
                       uint32_t *count) {
  uint8_t info[kImageInfoLength] = {};
  const int result = s.VendorRead(scsi::kImageInformation, 0, info, sizeof info);
  if (result == 1) {
    *width = U16(info);
    *height = U16(info + 2);
    *word14 = U16(info + 14);
    *count = uint32_t(info[6]) + info[7] + 1;
  } else {
    *width = *height = *word14 = 0;
    *count = 0;
  }
  TestUnitReady(s);
  TestUnitReady(s);
  return result;
}

int __GetControlBitList(CScannerDevice &s, uint8_t *mask) {
  const DeviceState &st = State();
  const int result = s.VendorRead(scsi::kControlBits, 0, mask, st.calPixels);
  if (result != 1) ShowMessage(kControlBitErrorText);
  if (!st.focusScan) tavro::clock::SleepMs(kControlBitWaitMs);
  return result;
}

int __GetControlBitList(CScannerDevice &s, uint8_t *buffer, uint16_t n, uint16_t *count, float f1, float f2,
                        float f3) {
  DeviceState &st = State();
  tavro::clock::SleepMs(kControlBitLeadMs);
  if (s.VendorRead(scsi::kControlBits, 0, buffer, n) != 1) return 0;
  tavro::clock::SleepMs(st.controlBitsReadOnce ? kControlBitLaterMs : kControlBitFirstMs);
  st.controlBitsReadOnce = 1;
  const uint16_t zeros = static_cast<uint16_t>(std::count(buffer, buffer + n, 0));
  const uint8_t transfer = s.m_ModeSelectPage[kPageTransfer];
  if (m_Aspiemu) {
    if (transfer == 2 || transfer == 6 || transfer == 18) m_Aspiemu->CompactChannelTables2(buffer, n, zeros);
    m_Aspiemu->CompactChannelTables1(buffer, n, zeros, f1, f2, f3);
  }
  *count = zeros;
  return 1;
}

}  // namespace zm41qk
