// The HX scan command (32, and 19 through its adapted block): prepares the driver and
// the chip state from the caller's scan block (exposure sets, the positive-film clamp,
// multi-sample, image quality, channel gains and colour balance), optionally measures
// the film-base balance, and runs the standard and the infrared pass that deliver the
// image through the block's line callback.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "clock.h"
#include "cusbinterface.h"
#include "scanarea.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

constexpr size_t kPreLineBytes = 21600;
constexpr uint32_t kPreLineWaitMs = 1000;
constexpr int kFilmPositive = 16;
constexpr int kFilmNegative = 32;
constexpr int kFilmBlackWhite = 48;
constexpr int kQualityStripOnly = 9;
constexpr int32_t kChunkLinesMax = 255;
constexpr int kMinBalance = 100;
constexpr int kExposureCap = 1500;
constexpr float kShadingGainCap = 3.0f;
constexpr float kFocusSpeed = 10.0f;

void SendFocusHome() {
  DriverCommand().FocusMoveTo(0, kFocusSpeed);
}

}  // namespace

int PassSelection(uint32_t flags, int colourMode) {
  if (flags & kScanNoInfrared) return kPassStandardPreview;
  if (colourMode >= 8) return kPassInfrared;
  int passes = 0;
  if (flags == 0 || (flags & kScanMultiExposureSet)) passes |= kPassStandard;
  if (flags & kScanWithInfrared) passes |= kPassInfrared;
  return passes;
}

int ScannerDriver::Scan(HXScanBlock *hb) {
  ScanBlock &b = hb->block;

  // The line tables are thinned out of one entry a sensor pixel: a resolution above the
  // sensor's cannot be served, and is refused before anything moves.
  if (b.dpi > kHXMaxScanDpi) {
    char text[96];
    std::snprintf(text, sizeof text, "Scan refused: %d dpi is above the sensor's %d dpi\n", b.dpi,
                  kHXMaxScanDpi);
    g_FwFunction.ModelLog(text);
    return 0;
  }
  if (!ScanAreaIsSound(b)) {
    char text[128];
    std::snprintf(text, sizeof text, kScanAreaRefused, b.left, b.top, b.right, b.bottom);
    g_FwFunction.ModelLog(text);
    return 0;
  }

  // 1. The pre-line of a final scan. A line the controller did not deliver ends the scan:
  // the failed step has closed the controller, so nothing after it would reach the
  // scanner, and the error word holds the failed transfer.
  if (b.singleSample == 0) {
    if (!m_pPreLine) m_pPreLine.reset(new uint8_t[kPreLineBytes]());
    if (!DriverCommand().ScanLines(m_pPreLine.get(), 2)) return 0;
    SleepMs(kPreLineWaitMs);
  }

  // 2 to 4.
  m_bMultiSampleFinal = 0;
  m_ScanInfo.bMultiSample = 0;
  const auto resetGains = [this] {
    m_fShadingGainFactor = 1.0f;
    std::fill(std::begin(m_fChannelGain), std::end(m_fChannelGain), 1.0f);
  };
  resetGains();
  m_iFilmCode = b.mediaType;
  m_bPreviewScan = b.singleSample == 1 ? 1 : 0;
  AsicState.alignLinePeriod = m_bPreviewScan ? 0 : 1;
  m_iPassKind = hb->passKind;
  m_iExposureSet = hb->exposureSet;

  // 5. The exposure sets.
  if (m_iExposureSet == 1) {
    for (int c = 0; c < 3; ++c) {
      const uint16_t e = b.colorBalance[c];
      m_wNormalExposure[c] = e;
      m_wHighExposure[c] = static_cast<uint16_t>(static_cast<int>(e * 3.0f));
      m_wLowExposure[c] = static_cast<uint16_t>(static_cast<int>(e * 0.8f));
      m_ScanInfo.normalExposure[c] = m_wNormalExposure[c];
      m_ScanInfo.highExposure[c] = m_wHighExposure[c];
      m_ScanInfo.lowExposure[c] = m_wLowExposure[c];
    }
  }
  // 6.
  std::copy(b.colorBalance, b.colorBalance + 3, m_wUIExposure);

  // 7. Positive film: no exposure above what the infrared maximum allows.
  if (b.mediaType == kFilmPositive) {
    const uint16_t q[3] = {b.colorBalance[0], b.colorBalance[1], b.colorBalance[2]};
    for (int c = 0; c < 3; ++c) {
      if (q[c] <= m_iIRMaxExposure[c]) continue;
      if (m_iExposureSet == 2 || m_iExposureSet == 3)
        b.lowExposure[c] = static_cast<uint16_t>(static_cast<int>(m_iIRMaxExposure[c] * 0.8f));
      else
        b.colorBalance[c] = static_cast<uint16_t>(m_iIRMaxExposure[c]);
    }
    if (m_iIRMaxExposure[0] < q[0] && m_iIRMaxExposure[0] > 0)
      m_fShadingGainFactor = std::min(
          static_cast<float>(std::min<int>(q[0], kExposureCap)) / static_cast<float>(m_iIRMaxExposure[0]),
          kShadingGainCap);
    else
      m_fShadingGainFactor = 1.0f;
  }

  // 8. Multi-sample of a final scan.
  if ((b.flags & kScanMultiExposureSet) && !m_bPreviewScan) m_bMultiSampleFinal = 1;
  if (m_bMultiSampleFinal) m_ScanInfo.bMultiSample = 1;
  std::copy(std::begin(m_iIRMaxExposure), std::end(m_iIRMaxExposure), m_ScanInfo.irMaxExposure);

  // 9 to 13.
  SetModeParameters(hb);
  if (b.chunkLines > kChunkLinesMax || b.chunkLines < 0) b.chunkLines = kChunkLinesMax;
  if (b.imageQuality == kQualityStripOnly && !m_bFilmStrip) b.imageQuality = 0;
  b.imageQuality &= 0x0F;
  m_wScanDpi = static_cast<uint16_t>(b.dpi);
  if (m_bHostReady) b.calibrationEnable = 0;
  m_bInfraredInData = 0;
  if (b.imageQuality == 0) b.flags &= ~kScanMultiExposureSet;

  // 14. Channel gains from the highlights.
  const auto gainsFromHighlights = [&] {
    for (int c = 0; c < 3; ++c) {
      m_fChannelGain[c] = b.highlight[c] / 100.0f;
      b.highlight[c] = 100;
    }
  };
  if (b.colorMode < 8) {
    if (b.mediaType == kFilmPositive || b.mediaType == kFilmBlackWhite) {
      if (b.highlight[0] != b.highlight[1] && b.highlight[1] != b.highlight[2]) gainsFromHighlights();
    }
  } else {
    gainsFromHighlights();
  }

  // 15 to 17.
  HXCommand &cmd = DriverCommand();
  for (int c = 0; c < 3; ++c)
    cmd.m_iBalance[c] = std::max(kMinBalance, static_cast<int>(b.colorBalance[c] * b.highlight[c] / 100.0));
  const int scanMode = b.mediaType == kFilmPositive ? 1 : b.mediaType == kFilmBlackWhite ? 4 : 2;
  cmd.m_iScanMode = scanMode;
  cmd.colorMode = scanMode;
  m_ScanInfo.blockColourMode = b.colorMode;
  cmd.ResetRegisters();

  // 18. The film-base balance of a slide holder.
  int result = 1;
  if (!g_bStripHolder && (b.flags & kScanDminAlignment)) {
    result = DminColourBalance(m_wExposure, (b.mediaType & 0x30) == 0x30 ? 4 : 2);
    if (result) {
      std::copy(m_wExposure, m_wExposure + 3, b.colorBalance);
    }
  }

  // 19. The passes. Any pass that fails makes the command fail.
  const int passes = PassSelection(b.flags, b.colorMode);
  const auto infraredCopy = [&] {
    HXScanBlock local = AdaptLegacyScanBlock(reinterpret_cast<const uint8_t *>(hb) + sizeof(uint32_t));
    const int r = RunInfraredPass(&local, 2);
    resetGains();
    return r;
  };
  if (passes & kPassStandardPreview) {
    result = RunStandardPass(hb, 1) && result;
    resetGains();
    if (hb->holdMarker == 0) SendFocusHome();
  } else if (b.colorMode < 8) {
    if (passes & kPassStandard) {
      result = RunStandardPass(hb, 0) && result;
      resetGains();
    }
    if (passes & kPassInfrared) result = infraredCopy() && result;
    if (b.flags & kScanFailIfNoScan1) result = 0;
    if (m_iPassKind == 4 || m_iPassKind == 2) SendFocusHome();
    if (result == 0) SendFocusHome();
  } else {
    result = infraredCopy() && result;
    if ((m_iPassKind == 4 || m_iPassKind == 2) && hb->holdMarker == 0) SendFocusHome();
    if (result == 0) SendFocusHome();
  }
  return result ? 1 : 0;
}
