// Three measurements the preview chain makes before the final scan: the automatic
// exposure (scales the red, green and blue exposure so that the preview's highlight lands
// on a target level, then keeps the values inside the scanner's limits), the check of one
// model whether light passes under the frame, and the infrared Kodachrome test whose
// verdict the dust removal of the scan reads from the engine's record.
#include <algorithm>
#include <cstdint>

#include "ipcore.h"
#include "ipexposure.h"
#include "ipimageprocess.h"
#include "ipisdr.h"

namespace {

bool LowTargetModel(int id) {
  return id == 20 || id == 21 || id == 22 || id == 24 || id == 25;
}

// Scales all three exposures so that exposure[index] becomes limit.
void ScaleTo(int exposure[3], int index, float limit) {
  if (exposure[index] == 0) {
    // Nothing to scale the others by: only the offending value is set.
    exposure[index] = static_cast<int>(limit);
    return;
  }
  const float ratio = limit / static_cast<float>(exposure[index]);
  for (int c = 0; c < 3; ++c) exposure[c] = static_cast<int>(static_cast<float>(exposure[c]) * ratio);
}

}  // namespace

void IPApplyExposureLimits(int exposure[3], int modelId, int filmKind) {
  if (modelId == 24 && exposure[0] < 110) ScaleTo(exposure, 0, 110.0f);
  bool limited = false;
  if (modelId == 21 && (filmKind == 2 || filmKind == 4)) {
    for (int c = 0; c < 3 && !limited; ++c)
      if (exposure[c] > 700) {
        ScaleTo(exposure, c, 700.0f);
        limited = true;
      }
  } else {
    const int highest[3] = {5000, 6000, 7000};
    for (int c = 0; c < 3 && !limited; ++c)
      if (exposure[c] > highest[c]) {
        ScaleTo(exposure, c, static_cast<float>(highest[c]));
        limited = true;
      }
  }
  if (limited) return;
  for (int c = 0; c < 3; ++c)
    if (exposure[c] < 50) {
      ScaleTo(exposure, c, 50.0f);
      return;
    }
}

int CIP_ImageProcess::iAutoExposure(CIP_RawImg *image, CIP_RawImg * /*target*/, int filmKind,
                                    const int *exposures) {
  const int W = image->iWidth, H = image->iHeight;
  IPRegion area;
  if (m_iModelId == 20 || m_iModelId == 21 || m_iModelId == 22 || m_iModelId == 25) {
    const int mx = static_cast<int>(static_cast<float>(W) * 4.0f / 100.0f), my = H / 25;
    area = IPRegion{mx, my, W - mx, H - my};
  } else {
    area = IPRegion{m_rtProcessArea.left, m_rtProcessArea.top, m_rtProcessArea.right, m_rtProcessArea.bottom};
  }
  const int status = image->ComputeHistogram(nullptr, 1, -1.0f, -1.0f, area);
  const unsigned long long A = static_cast<unsigned long long>(area.Area());
  const int channels = image->iChannels;
  const unsigned long long c =
      static_cast<unsigned long long>(static_cast<double>(A) * 0.05 / 100.0 * channels);
  const long long K = image->iBits >= 16 ? 65536 : (1LL << image->iBits);
  const bool low = (filmKind == 2 || filmKind == 4) && LowTargetModel(m_iModelId);
  const long long h = image->iBits > 8 ? (low ? 51200 : 61440) : (low ? 200 : 240);

  // The highlight: the level above which lie 0.05 % of the samples.
  long long N = 0;
  unsigned long long T = 0;
  if (status == IP_OK && image->pChannelHist) {
    for (long long v = K - 1; v >= 1; --v) {
      for (int ch = 0; ch < channels; ++ch) T += image->pChannelHist[static_cast<size_t>(ch) * K + v];
      if (T > c) {
        N = v;
        break;
      }
    }
  }

  float f;
  bool scale = true;
  if (N == 255 && image->iBits <= 8) {
    // Clipped: scale by the share of samples at the top instead.
    if (LowTargetModel(m_iModelId)) {
      unsigned long long above = 0;
      for (long long v = h + 1; v < K; ++v)
        for (int ch = 0; ch < channels; ++ch) above += image->pChannelHist[static_cast<size_t>(ch) * K + v];
      f = A > 0 ? 1.0f - static_cast<float>(above) / static_cast<float>(A) : 1.0f;
    } else {
      const unsigned long long part = A * 40 / 100;
      f = part > 0 ? 1.0f - static_cast<float>(T) / static_cast<float>(part) * 0.32f : 1.0f;
    }
    f = std::max(f, 0.68f);
  } else if (N == 0) {
    // An all-black area has no highlight to scale by: the exposures stay as given.
    f = 1.0f;
    scale = false;
  } else {
    f = static_cast<float>(h) / static_cast<float>(N);
  }
  {
    CIP_SaveLogScope log(*this);
    SaveLogPrintf("Auot Exposure start\r\n");
    SaveLogPrintf("Org Exposure factor:%.2f\n", f);
  }
  if (f < 0.0f) f = 1.0f;
  int *current = IPCore().currentExposure;
  for (int i = 0; i < 3; ++i)
    current[i] = scale ? static_cast<int>(static_cast<float>(exposures[i]) * f) : exposures[i];
  IPApplyExposureLimits(current, m_iModelId, filmKind);
  return IP_OK;
}

int CIP_ImageProcess::iCheckBottomBright(CIP_RawImg *image, CIP_RawImg * /*reserved*/, uint8_t *result) {
  if (m_iModelId != 5) return IP_OK;
  const int W = image->iWidth, H = image->iHeight;
  if (!(H - 1 > H / 4)) return IP_OK;
  const float t = image->iBits > 8 ? 61440.0f : 240.0f;
  const int x0 = static_cast<int>(static_cast<float>(W) * 40.0f / 100.0f);
  const int x1 = static_cast<int>(static_cast<float>(W) * 60.0f / 100.0f);
  int status = image->ComputeLumaHistogram(-1.0f, IPRegion{x0, H - 1 - H / 100, x1, H - 1}, 0, -1.0f);
  if (static_cast<float>(static_cast<int>(image->fMeanAll)) < t) {
    *result = 1;
    return status;
  }
  const int y = H * 20 / 100;
  status = image->ComputeLumaHistogram(-1.0f, IPRegion{x0, y, x1, y + H / 100}, 0, -1.0f);
  *result = image->fMeanAll >= t ? 1 : 0;
  return status;
}

int CIP_ImageProcess::iIsKodachrome(CIP_RawImg *rgbImage, CIP_RawImg *irImage, IPRect *area, int dpi) {
  IsdrParams &p = m_IsdrParams;
  p.iFilmKind = (m_iFilmKind == 2 || m_iFilmKind == 4) ? 2 : m_iFilmKind;
  p.iDpi = dpi;
  for (int &m : p.iMargin) m = 0;
  p.fAreaPercent[0] = p.fAreaPercent[1] = 0.0f;
  p.fAreaPercent[2] = p.fAreaPercent[3] = 100.0f;
  p.fThresholdFactor =
      ((m_iFilmKind == 2 || m_iFilmKind == 4) && m_iModelId >= 20 && m_iModelId <= 25) ? 1.01f : 0.99f;
  p.fEdgePercent = 8.0f;
  p.iRadiusBase = 0;
  p.iRadiusBaseKodachrome = 1;
  p.iRampWidthX = p.iRampWidthY = 150;
  p.iRampKeepX = p.iRampKeepY = 980;
  p.fNoisePercent = 0.1f;

  FindValidArea(irImage, area, 8.0f, IPRect{0, 0, irImage->iWidth, irImage->iHeight}, 0, 0, 0, 0);
  const int dx = static_cast<int>(static_cast<float>(area->right - area->left) * 0.03f);
  const int dy = static_cast<int>(static_cast<float>(area->bottom - area->top) * 0.03f);
  area->left += dx;
  area->right -= dx;
  area->top += dy;
  area->bottom -= dy;
  const int status = AnalyseIrFilm(rgbImage, irImage, &p, area->left, area->top, area->right, area->bottom);
  {
    CIP_SaveLogScope log(*this);
    if (p.bKodachrome == 1)
      SaveLogPrintf("%s.raw is Kodachrome film. \r\n", m_strImageName.c_str());
    else
      SaveLogPrintf("%s.raw is Generic film. \r\n", m_strImageName.c_str());
  }
  return status != 0 ? 1003 : 0;
}
