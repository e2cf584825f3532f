// The two short passes the reference driver runs before a real scan: the D-min alignment,
// which scans a strip of the film holder and turns its film base into the colour balance
// of the scan, and the calibration on demand (command 51), which sends the carriage home,
// lets the 120-film models calibrate over a fixed frame and waits for the scanner to be
// idle again.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "cip_imageprocess.h"
#include "cip_rawimg.h"
#include "clock.h"
#include "cusbinterface.h"
#include "driverglobals.h"
#include "lineutil.h"
#include "scanengine.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;

namespace {

// The balance the scan takes when no strip could be measured (R, G, B).
constexpr uint16_t kFallbackBalance[3] = {194, 416, 707};

// Status record bytes of the D-min alignment and the calibration poll.
constexpr int kStatusBusyByte = 5;
constexpr uint8_t kHolderReadyBit = 0x01;

// Inquiry bytes of the end of the travel: its length in base-resolution units and the
// base resolution.
constexpr int kInqTravelLength = 42;
constexpr int kInqBaseResolution = 36;

constexpr int32_t kStripDpi = 640;
constexpr uint8_t kStripMedia = 16;
constexpr uint8_t kStripMediaNegative = 32;
constexpr int32_t kSmallStripDpi = 600;
constexpr int32_t kWideStripDpi = 900;
constexpr float kEndStripHeight = 0.4f;

// The film test of the two-pass group: every blue sample below 200, and the red plane
// not dark (column mean at most 5) in all of its 10 leftmost and 10 rightmost columns.
constexpr uint32_t kFilmBlueLimit = 200;
constexpr double kFilmEdgeLimit = 5.0;
constexpr uint32_t kFilmEdgeColumns = 10;
// The balances of the two passes: the film strip's window brought to 225, then the
// end-of-travel window to 240.
constexpr float kFirstPassLevel = 225.0f;
constexpr float kSecondPassLevel = 240.0f;

constexpr uint16_t kModel86 = 86;
constexpr uint32_t kCarriageHomeWaitMs = 15000;
constexpr uint32_t kCalibrationSettleMs = 8000;
constexpr uint32_t kPollPauseMs = 1000;
// The poll gives up after this many status reads in a row that failed for another
// reason than a scanner becoming ready.
constexpr int kPollFailuresMax = 5;

bool InSmallStripGroup(uint16_t code) {
  return code == 54 || code == 65 || code == 71 || code == 90 || code == 92;
}

bool InWideStripGroup(uint16_t code) {
  return code == 46 || code == 48 || code == 70 || code == 82 || code == 83 || code == 84;
}

// The models whose balance comes from the film base measured on the inverted strip.
bool InFilmBaseGroup(uint16_t code) {
  return code == 54 || code == 65 || code == 70 || code == 71 || code == 84 || code == 90 || code == 92 ||
         Is120Film(code);
}

// level x 100 / mean (first pass) or balance x level / mean (second pass), truncated, in
// single precision. False when the window is black in a channel: a mean of 0, or one so
// small that the balance does not fit its 16 bits.
bool BalanceFor(float factor, float level, double mean, uint16_t *out) {
  const float m = static_cast<float>(mean);
  if (!(m > 0.0f)) return false;
  const float v = factor * level / m;
  if (!(v < static_cast<float>(std::numeric_limits<uint16_t>::max()) + 1.0f)) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int CScannerDevice::AutoDmin(uint16_t *red, uint16_t *green, uint16_t *blue, int filmKind,
                             const ScanBlock &scan) {
  const uint16_t code = ModelCode();
  const uint32_t savedRaw = m_bRawMode, savedMulti = m_bMultiExposure;
  auto finish = [&](const uint16_t balance[3]) {
    *red = balance[0];
    *green = balance[1];
    *blue = balance[2];
    m_bRawMode = savedRaw;
    m_bMultiExposure = savedMulti;
    return 1;
  };
  auto fallback = [&]() { return finish(kFallbackBalance); };
  // A strip pass the scanner failed (its lamp never got ready, its calibration failed)
  // measured nothing: the scan it belongs to fails with the scanner's error word, instead
  // of going on with a balance that stands for nothing and failing the same way later.
  auto passFailed = [&]() {
    if (scanpass::LastError() == 0) return fallback();
    m_bRawMode = savedRaw;
    m_bMultiExposure = savedMulti;
    return 0;
  };

  // 1.
  HostEnd(kHostKindReadyWait);
  HostBegin(kHostKindScanStart);
  uint8_t status[scsi::kStatusLength] = {};
  if (!__GetScannerStatus(status)) return 0;
  const bool largeHolder = (status[scanstatus::kHolderKind] & scanstatus::kHolder120) || m_bLargeArea;
  // 2. A 120-film scanner whose 120 holder is not ready.
  if (Is120Film(code) && largeHolder && !(status[scanstatus::kHolderReady] & kHolderReadyBit)) {
    scanpass::SetLastError(kErrorNoFilmHolder);
    return fallback();
  }
  // 3.
  if (status[scanstatus::kDirection] & scanstatus::kReverse) MoveHolderBack();

  // 4. The strip: by holder, then by model group.
  scanpass::Frame frame = scanpass::Frame::Unchanged;
  int stripMode = 0;
  if (largeHolder) {
    frame = scanpass::Frame::Large;
    stripMode = m_bLargeArea ? 2 : 1;
  } else if (status[scanstatus::kHolderKind] & scanstatus::kHolder135) {
    frame = scanpass::Frame::Small;
  }
  ScanBlock record = scanpass::CalibrationFrameRecord(scan, code, frame);
  record.dpi = kStripDpi;
  record.mediaType = kStripMedia;
  uint8_t modeByte = 0;
  if (InSmallStripGroup(code)) {
    record.dpi = kSmallStripDpi;
    record.left = 0.4639f;
    record.top = 0.0f;
    record.right = 1.0190f;
    record.bottom = 0.1111f;
    stripMode = 0;
  } else if (InWideStripGroup(code)) {
    record.dpi = kWideStripDpi;
    record.left = 0.0f;
    record.top = 0.1f;
    record.right = 1.5f;
    record.bottom = 0.5f;
    record.mediaType = kStripMediaNegative;
    modeByte = 1;
    stripMode = 0;
  }

  // 5. The pass's own error word, not one left by an earlier request, tells its failure.
  uint8_t *raw = nullptr;
  scanpass::SetLastError(0);
  if (!__ScanOneImage(&record, modeByte, &raw, false)) {
    delete[] raw;
    HostEnd(kHostKindScanStart);
    if (CancelRequested()) {
      // A cancelled strip gives no balance: the scan it belongs to ends here.
      WriteModelLog("DminAlignment cancelled\n");
      m_bRawMode = savedRaw;
      m_bMultiExposure = savedMulti;
      return 0;
    }
    WriteModelLog("DminAlignment Scan Error");
    return passFailed();
  }
  std::unique_ptr<uint8_t[]> strip(raw);
  const uint32_t width = m_ScanWidth, height = m_ScanHeight;
  const size_t bytes = size_t(width) * height * 3;

  // 6. The film-base group: the film base of the inverted strip.
  const bool filmBase = InFilmBaseGroup(code);
  bool inverted = false;
  if (m_bLogEnabled) {
    if (filmBase) {
      InvertSamples(strip.get(), bytes, 8);
      inverted = true;
    }
    char name[64];
    std::snprintf(name, sizeof name, "DMin1_%u_%u.Raw", width, height);
    if (std::FILE *f = std::fopen((m_strLogFolder / name).c_str(), "wb")) {
      std::fwrite(strip.get(), 1, bytes, f);
      std::fclose(f);
    }
  }
  if (filmBase) {
    tavro::drvimg::CIP_RawImg image;
    if (image.Create("DMin", 8, 3, static_cast<int>(width), static_cast<int>(height)) != 0 || !image.data)
      return fallback();
    std::memcpy(image.data, strip.get(), bytes);
    if (!inverted) InvertSamples(image.data, bytes, 8);
    auto engine = std::make_unique<tavro::drvimg::CIP_ImageProcess>();
    tavro::drvimg::FilmBaseGains gains;
    if (engine->MeasureFilmBase(image, stripMode, filmKind, gains) != 0) return fallback();
    const uint16_t balance[3] = {static_cast<uint16_t>(gains.red), static_cast<uint16_t>(gains.green),
                                 static_cast<uint16_t>(gains.blue)};
    return finish(balance);
  }

  // 7. The two-pass group. The film test on the red and blue planes.
  {
    std::vector<uint8_t> planeR(size_t(width) * height), planeB(size_t(width) * height);
    SplitPlanes(strip.get(), planeR.data(), nullptr, planeB.data(), width, height, kSample8);
    if (!DminFrameCheck(planeB.data(), planeR.data(), width, height, kSample8, kFilmBlueLimit, kFilmEdgeLimit,
                        kFilmEdgeColumns)) {
      strip.reset();
      MoveHolderBack();
      HostEnd(kHostKindScanStart);
      return fallback();
    }
  }
  // The brightest window of the film strip gives the balance of the second pass.
  double mean[3] = {0, 0, 0};
  const int windowFound = BrightestWindow(strip.get(), width, height, mean);
  strip.reset();
  for (int c = 0; c < 3; ++c) {
    if (!windowFound || !BalanceFor(100.0f, kFirstPassLevel, mean[c], &record.colorBalance[c])) {
      WriteModelLog("DminAlignment : a black channel in the film strip, no balance .\n");
      HostEnd(kHostKindScanStart);
      return fallback();
    }
  }
  // The second pass: the strip at the end of the travel.
  const uint16_t baseDpi =
      static_cast<uint16_t>(m_InquiryData[kInqBaseResolution] | m_InquiryData[kInqBaseResolution + 1] << 8);
  const uint16_t travel =
      static_cast<uint16_t>(m_InquiryData[kInqTravelLength] | m_InquiryData[kInqTravelLength + 1] << 8);
  if (baseDpi == 0) {
    HostEnd(kHostKindScanStart);
    return fallback();
  }
  record.bottom = static_cast<float>(travel) / static_cast<float>(baseDpi);
  record.top = record.bottom - kEndStripHeight;
  m_bRawMode = 1;
  m_bMultiExposure = 0;
  raw = nullptr;
  scanpass::SetLastError(0);
  if (!__ScanOneImage(&record, 1, &raw, false)) {
    delete[] raw;
    WriteModelLog("DminAlignment Scan Error");
    HostEnd(kHostKindScanStart);
    return passFailed();
  }
  strip.reset(raw);
  const int endFound = BrightestWindow(strip.get(), m_ScanWidth, m_ScanHeight, mean);
  strip.reset();
  uint16_t balance[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    if (!endFound ||
        !BalanceFor(static_cast<float>(record.colorBalance[c]), kSecondPassLevel, mean[c], &balance[c])) {
      WriteModelLog("DminAlignment : a black channel at the end of the travel, no balance .\n");
      HostEnd(kHostKindScanStart);
      return fallback();
    }
  }
  WriteModelLog(" ColorBalanceInfo[R,G,B] = %d %d %d\n", balance[0], balance[1], balance[2]);
  WriteModelLog("No Do Alignment\n");
  HostEnd(kHostKindScanStart);
  return finish(balance);
}

int CScannerDevice::DoCalibration(bool noWait) {
  const uint16_t code = ModelCode();
  const bool is120 = Is120Film(code);
  // 1. A new calibration log (the 120-film models keep one).
  WriteLog("Start do calibration ....................\n", 1);
  WriteLog("fnCCDGoHome\n", 0);
  // 2. The carriage home; its result does not matter.
  if (code == kModel86) {
    m_bLargeArea = 0;
  } else {
    fnCCDGoHome();
    tavro::clock::SleepMs(kCarriageHomeWaitMs);
  }
  // 3. The calibrate-only pass of the 120-film models.
  int result = 0;
  if (is120) {
    WriteLog("__GetScannerStatus\n", 0);
    uint8_t status[scsi::kStatusLength] = {};
    __GetScannerStatus(status);
    const scanpass::Frame frame = (status[scanstatus::kHolderKind] & scanstatus::kHolder135)
                                      ? scanpass::Frame::Small
                                      : scanpass::Frame::Large;
    ScanBlock record = scanpass::CalibrationFrameRecord(ScanBlock{}, code, frame);
    zk58::calibrationRequested = 1;
    const uint32_t savedRaw = m_bRawMode, savedMulti = m_bMultiExposure;
    WriteLog("__ScanOneImage ..........\n", 0);
    uint8_t *image = nullptr;
    result = __ScanOneImage(&record, 0, &image, true);
    m_bRawMode = savedRaw;
    m_bMultiExposure = savedMulti;
    delete[] image;
  }
  // 4.
  if (!noWait) tavro::clock::SleepMs(kCalibrationSettleMs);
  // 5. Until the scanner is idle, within the same bound as every other wait of the driver
  // for the scanner, and not on a scanner that stopped answering.
  const uint32_t begun = tavro::clock::TickCount();
  int failures = 0;
  for (;;) {
    WriteLog("__GetScannerStatus\n", 0);
    uint8_t status[scsi::kStatusLength] = {};
    const int read = __GetScannerStatus(status);
    tavro::clock::SleepMs(kPollPauseMs);
    if (read) {
      failures = 0;
      if (status[kStatusBusyByte] == 0) break;
    } else if (scanpass::LastError() != scsi::kErrorBecomingReady && ++failures >= kPollFailuresMax) {
      WriteModelLog("Do calibration : status read failed %d times (error 0x%X), giving up .\n", failures,
                    scanpass::LastError());
      return 0;
    }
    if (tavro::clock::TickCount() - begun > scsi::kScannerReadyLongestMs) {
      WriteModelLog("Do calibration : scanner still busy after %u s, giving up .\n",
                    scsi::kScannerReadyLongestMs / 1000);
      return 0;
    }
    if (CancelRequested()) {
      WriteModelLog("Do calibration : cancelled while the scanner is busy .\n");
      return 0;
    }
  }
  // 6.
  WriteLog("__TestUnitReady\n", 0);
  WriteLog("Do calibration complete ....................\n", 0);
  return result;
}
