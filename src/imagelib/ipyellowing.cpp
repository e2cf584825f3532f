// Yellowed-film correction and the midtone curve. iYellowingFactor measures how far a
// negative's colours have moved toward yellow and red and sets m_bYellowedFilm;
// iReadBalanceParameters then rescales the cyan, magenta and yellow components of every
// pixel so that the mean colour becomes neutral, never adding yellow; iAdjustMidtoneCurve
// sets one midtone point from the brightness distribution and applies it as one smooth
// curve for all channels.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "ipimageprocess.h"
#include "ipyellowing.h"

namespace {

// Rows in one unit of parallel work in ApplyCmyGains. Its band count and row limits both derive
// from this value, so it can change without touching the loop.
constexpr int kRowsPerBand = 16;

// The percent rectangle of an image, each product in single precision and truncated.
IPRect PercentRect(int width, int height, const float crop[4]) {
  return IPRect{static_cast<int>(static_cast<float>(width) * crop[0] / 100.0f),
                static_cast<int>(static_cast<float>(height) * crop[1] / 100.0f),
                static_cast<int>(static_cast<float>(width) * crop[2] / 100.0f),
                static_cast<int>(static_cast<float>(height) * crop[3] / 100.0f)};
}

// Cyan, magenta, yellow and black of a colour in 0..1. A black colour (k = 1) has no
// colour of its own: c = m = y = 0.
void ToCmyk(float r, float g, float b, float *c, float *m, float *y, float *k) {
  *k = std::clamp(1.0f - std::max({r, g, b}), 0.0f, 1.0f);
  // Returning here also keeps the divisor d below above zero.
  if (*k >= 1.0f) {
    *c = *m = *y = 0.0f;
    return;
  }
  // Dividing by 1 - k takes the black out of the colour. At 8 bits, 200, 150, 100 gives k = 0.216,
  // c = 0, m = 0.25 and y = 0.5. The largest channel always yields a component of 0, so a colour
  // never has all three.
  const float d = 1.0f - *k;
  *c = std::clamp((1.0f - r - *k) / d, 0.0f, 1.0f);
  *m = std::clamp((1.0f - g - *k) / d, 0.0f, 1.0f);
  *y = std::clamp((1.0f - b - *k) / d, 0.0f, 1.0f);
}

}  // namespace

// Scales the colour components of each pixel in place while keeping its black part k. A gain of 0
// is no multiplier: it marks a component that the mean colour lacks, as iReadBalanceParameters
// passes it. With invert set, samples are turned to positive before the work and back to negative
// after it. The result is 0 on every path.
int ApplyCmyGains(CIP_RawImg *image, uint8_t invert, float gC, float gM, float gY) {
  if (!image || !image->pImageData || image->iChannels < 3) return 0;
  const int max = (image->iBits >= 16 ? 65536 : (1 << image->iBits)) - 1;
  const float fmax = static_cast<float>(max);
  float rC = 1.0f, rM = 1.0f;
  // As each gain is the common average divided by a mean, gC / gY equals mean yellow over mean
  // cyan, and gM / gY mean yellow over mean magenta. Without a yellow gain both ratios stay 1,
  // which keeps the blend below off.
  if (gY != 0.0f) {
    rC = gC / gY;
    rM = gM / gY;
  }
  bool blend = false;
  float w = 0.0f;
  // When the mean has no magenta and yellow exceeds cyan 2.6 times, or has no cyan and yellow
  // exceeds magenta 3 times, scaling gives way to a blend. The weight starts at 0 on the threshold
  // and grows with the ratio; only the first case limits it, to 17.4.
  if (gM == 0.0f && rC > 2.6f) {
    blend = true;
    w = std::min(20.0f, rC) - 2.6f;
  } else if (gC == 0.0f && rM > 3.0f) {
    blend = true;
    w = (rM - 3.0f) * 10.0f;
  }
  // Above 8 bits a sample fills a 16-bit word, even where fewer bits are in use.
  const bool words = image->iBits > 8;
  const int channels = image->iChannels;
  const int W = image->iWidth, H = image->iHeight;
  // Works on a local copy of one pixel and only reads the captured values, so the parallel bands
  // can share it.
  auto pixel = [&](unsigned s[3]) {
    float x[3];
    for (int i = 0; i < 3; ++i) {
      if (invert) s[i] = static_cast<unsigned>(max) - s[i];
      x[i] = static_cast<float>(s[i]) / fmax;
    }
    float c, m, y, k;
    ToCmyk(x[0], x[1], x[2], &c, &m, &y, &k);
    float c2 = c, m2 = m, y2;
    if (blend) {
      // Yellow moves toward the pixel's own magenta while cyan and magenta stay as they are. With
      // rM = 3.5, w is 5 and the result is (gY * y + 5 * m) / 6.
      y2 = (gY * y + m * w) / (w + 1.0f);
    } else {
      // A component missing from the mean cannot be raised by a factor, so the pixel's black is
      // added to it instead: the darker the pixel, the more it gets. For yellow the limit to y
      // below takes that addition back.
      c2 = gC == 0.0f ? c + k : c * gC;
      m2 = gM == 0.0f ? m + k : m * gM;
      y2 = gY == 0.0f ? y + k : y * gY;
    }
    c2 = std::clamp(c2, 0.0f, 1.0f);
    m2 = std::clamp(m2, 0.0f, 1.0f);
    y2 = std::clamp(y2, 0.0f, y);  // yellow is never increased
    const float out[3] = {c2, m2, y2};
    for (int i = 0; i < 3; ++i) {
      // The inverse of ToCmyk, rounded to the nearest level. The pixel 200, 150, 100 with gains 0,
      // 1 and 0.5 has c2 = 0.216, m2 = 0.25 and y2 = 0.25, and becomes 157, 150, 150. Pure black
      // stays black because 1 - k is 0.
      int v = static_cast<int>((1.0f - out[i]) * fmax * (1.0f - k) + 0.5f);
      v = std::clamp(v, 0, max);
      s[i] = static_cast<unsigned>(invert ? max - v : v);
    }
  };
  // Rounded up so that a partial last band is counted: 100 rows make 7 bands, the last with 4
  // rows. The row loop stops at H for that reason.
  const int bands = (H + kRowsPerBand - 1) / kRowsPerBand;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &range) {
    for (int y = range.start * kRowsPerBand; y < std::min(H, range.end * kRowsPerBand); ++y) {
      for (int x = 0; x < W; ++x) {
        // Counted in samples, not bytes, and on rows that follow each other without padding.
        // Channels after the third are not touched.
        const size_t base = (static_cast<size_t>(y) * W + x) * channels;
        unsigned s[3];
        if (words) {
          uint16_t *p = reinterpret_cast<uint16_t *>(image->pImageData) + base;
          for (int i = 0; i < 3; ++i) s[i] = p[i];
          pixel(s);
          for (int i = 0; i < 3; ++i) p[i] = static_cast<uint16_t>(s[i]);
        } else {
          uint8_t *p = image->pImageData + base;
          for (int i = 0; i < 3; ++i) s[i] = p[i];
          pixel(s);
          for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(s[i]);
        }
      }
    }
  });
  return 0;
}

// Finds one midtone input point from the cumulative histogram of all channels together and stores
// it in wMidtoneIn[3]; the other entries keep their neutral values. Always returns 0.
int MidtoneCurveLevels(BalanceLevels *levels, CIP_RawImg *image, int filmKind, uint8_t invert,
                       uint8_t overExposed, float midPercent, float stepPercent, float samplePercent,
                       const IPRect &rect) {
  const int bits = image->iBits;
  const int K = bits >= 16 ? 65536 : (1 << bits), half = K / 2;
  levels->iBits = bits;
  // Input equals output at every point, so these levels change nothing. They are also what the
  // caller gets when the histogram fails.
  for (int i = 0; i < 4; ++i) {
    levels->wHighlightIn[i] = levels->wHighlightOut[i] = static_cast<uint16_t>(K - 1);
    levels->wMidtoneIn[i] = levels->wMidtoneOut[i] = static_cast<uint16_t>(half);
    levels->wShadowIn[i] = levels->wShadowOut[i] = 0;
  }
  const IPRegion region{rect.left, rect.top, rect.right, rect.bottom};
  if (image->ComputeSampledHistogram(samplePercent, invert, &region, nullptr, nullptr, 0.12f) != IP_OK)
    return 0;
  const int channels = image->iChannels;
  const float N = static_cast<float>(image->dwArea) * static_cast<float>(channels);
  // Counts of samples over all channels, matching cum below. For N = 1000 the middle band runs
  // from a cumulative 150 up to 850.
  const unsigned T70 = static_cast<unsigned>(N * 0.7f), T15 = static_cast<unsigned>(N * 0.15f);
  // The step in levels, truncated: 5 percent of 256 is 12.
  const int step = static_cast<int>(static_cast<float>(K) * stepPercent / 100.0f);
  const float a = filmKind == 1 ? 3.5f : 1.0f;

  // Bands of the cumulative histogram: below 15 %, the middle 70 %, the rest. Products
  // are summed in partial sums flushed into a float total before they overflow.
  struct Band {
    unsigned long long rest = 0, count = 0;
    float total = 0.0f;
    void Add(unsigned long long t, int v, float n) {
      rest += t * static_cast<unsigned long long>(v);
      count += t;
      if (rest > 1503238528ull) {
        // Stored already divided by n; Mean multiplies by n again before dividing by the count.
        total += static_cast<float>(rest) / n;
        rest = 0;
      }
    }
    float Mean(float n) const {
      if (count == 0 || n <= 0.0f) return 0.0f;
      return (total + static_cast<float>(rest) / n) * n / static_cast<float>(count);
    }
  } middle, upper;
  unsigned long long cum = 0;
  // Stands when no level falls in the middle band, for example when a single level holds all
  // samples and cum jumps straight past 85 %.
  int last = 3 * K / 4;
  for (int v = 0; v < K; ++v) {
    unsigned long long t = 0;
    for (int c = 0; c < channels; ++c) t += image->pChannelHist[static_cast<size_t>(c) * K + v];
    cum += t;
    // A level is never split: the one where cum reaches T15 belongs wholly to the middle band, and
    // the one where it passes T15 + T70 wholly to the upper. Empty levels advance last too, so it
    // ends just below that second level.
    if (cum < T15) continue;
    if (cum <= static_cast<unsigned long long>(T15) + T70) {
      middle.Add(t, v, N);
      last = v;
    } else {
      upper.Add(t, v, N);
    }
  }
  const float meanM = middle.Mean(N), meanU = upper.Mean(N);
  const float fhalf = static_cast<float>(half), fK = static_cast<float>(K);

  int mid, cap;
  if (!overExposed) {
    // The cap lies three quarters of the way from half to the top of the middle band: last = 192
    // at 8 bits gives 176.
    cap = static_cast<int>(static_cast<float>(last - half) * 0.75f + fhalf);
    mid = static_cast<uint16_t>(static_cast<int>((meanM - fhalf) * midPercent / 100.0f + fhalf));
    const float d = std::fabs(static_cast<float>(mid) - fhalf);
    // The pull toward half fades out near it. At 8 bits with midPercent 60 and step 12, a mean of
    // 88 gives mid 104, which is 24 from half; f is 24 / 38.4 = 0.625, the shift 7.5, and mid
    // becomes 111.
    const float f = d <= 0.15f * fK ? d / (0.15f * fK) : 1.0f;
    const float adj = static_cast<float>(step) * f;
    mid = static_cast<float>(mid) < fhalf ? static_cast<int>(static_cast<float>(mid) + adj)
                                          : static_cast<int>(static_cast<float>(mid) - adj);
  } else {
    // An empty upper band: the middle band alone (rho 1).
    const float rho = meanU != 0.0f ? meanM / meanU : 1.0f;
    // Squaring a small ratio leans the target further toward the upper mean: rho 0.4 gives w =
    // (0.4 + 0.16) / 2 = 0.28, so the upper mean counts for 72 percent.
    const float rho2 = rho < 0.5f ? rho * rho : rho;
    const float w = (rho + rho2) * 0.5f;
    cap = static_cast<int>((meanU - fhalf) * 0.75f + fhalf);
    mid = static_cast<uint16_t>(
        static_cast<int>(((1.0f - w) * meanU + w * meanM - fhalf) * midPercent / 100.0f + fhalf));
    // Applies when the middle mean is below 55 percent of the range. The cap moves down only if it
    // stays above a fifth of the range, while mid moves in any case.
    if (meanM < 0.15f * fK / 3.0f + fhalf) {
      const float adj = static_cast<float>(step) * a;
      if (static_cast<float>(cap) - adj > static_cast<float>(K / 5))
        cap = static_cast<int>(static_cast<float>(cap) - adj);
      mid = static_cast<int>(static_cast<float>(mid) - adj);
      if (mid < 0) mid = cap + 1;  // a negative result counts as above the cap
    }
  }
  if (mid > cap) mid = cap;
  // With the cap at or above half, mid is held between K - cap and cap, a span centred on half: 80
  // to 176 for a cap of 176. With a lower cap, the two limits together make mid equal to the cap.
  if (cap >= half) {
    if (mid < K - cap) mid = K - cap;
  } else if (mid < cap) {
    mid = cap;
  }
  // A midtone of 0 would fall on the shadow point, so half is used.
  if (mid >= K || mid == 0) mid = half;
  levels->wMidtoneIn[3] = static_cast<uint16_t>(std::clamp(mid, 0, K - 1));
  return 0;
}

// Must run before iReadBalanceParameters, which does nothing unless m_bYellowedFilm is 1. Only
// filmKind 2 with m_bColorRestore at 1 is measured; otherwise factor and flag are cleared. A
// failed measurement returns its status with the factor at 0 and the flag as it was.
int CIP_ImageProcess::iYellowingFactor(CIP_RawImg *image, int filmKind) {
  BalanceParamsV3 &p = m_BalanceV3;
  p.bNegativeImageData = 1;
  p.iMode = 2;
  const IPString path = ParameterFilePath(IPParamFile::RgbBalanceV3);
  ReadBalanceCropPercent("RGB_BALANCE_V3_N", path.c_str(), m_fBalanceCropPercent);
  p.rtProcessImageArea =
      m_iModelId == 22 ? m_rtProcessArea : PercentRect(image->iWidth, image->iHeight, m_fBalanceCropPercent);
  p.fResampleProcessPercent = IPReadIniFloatInRange("RGB_BALANCE_V3_N", "IDC_RESAMPLE_PROCESS_PERCENT", 30.0f,
                                                    kIniPercent, path.c_str());
  // The factor must exceed this limit; a value equal to it does not count as yellowed.
  p.fYellowingThreshold = m_iModelId == 15 ? 1.98f : 1.0f;
  if (m_bColorRestore == 1 && filmKind == 2) {
    m_fYellowingFilmFactor = 0.0f;
    uint8_t tint = 0;
    float y = 0.0f;
    const int status =
        MeasureNegativeCast(image, 2, 1, &tint, &y, p.fResampleProcessPercent, p.rtProcessImageArea);
    if (status != IP_OK) return status;
    m_fYellowingFilmFactor = y;
    if (m_bSaveLog == 1) {
      CIP_SaveLogScope log(*this);
      SaveLogPrintf("m_fYellowingFilmFactor= %.2f\r\n", m_fYellowingFilmFactor);
      SaveLogPrintf("\n");
    }
    m_bYellowedFilm = y > p.fYellowingThreshold ? 1 : 0;
  } else {
    m_fYellowingFilmFactor = 0.0f;
    m_bYellowedFilm = 0;
  }
  return 0;
}

// Measures the image again with its own settings, derives the gains from the mean colour and
// changes the pixels of image in place. A failed measurement is returned before any gain is
// applied.
int CIP_ImageProcess::iReadBalanceParameters(CIP_RawImg *image, CIP_RawImg *target) {
  if (m_bYellowedFilm != 1) return 0;
  BalanceParamsV3 &p = m_BalanceV3;
  p.iMode = 2;
  const IPString path = ParameterFilePath(IPParamFile::RgbBalanceV3);
  ReadBalanceCropPercent("RGB_BALANCE_V3_N", path.c_str(), m_fBalanceCropPercent);
  p.rtProcessImageArea = PercentRect(image->iWidth, image->iHeight, m_fBalanceCropPercent);
  p.fResampleProcessPercent = IPReadIniFloatInRange("RGB_BALANCE_V3_N", "IDC_RESAMPLE_PROCESS_PERCENT", 30.0f,
                                                    kIniPercent, path.c_str());
  p.bNegativeImageData = m_iModelId == 23 ? 0 : 1;
  uint8_t tint = 0;
  float y = 0.0f;
  const int status = MeasureNegativeCast(image, 2, p.bNegativeImageData, &tint, &y, p.fResampleProcessPercent,
                                         p.rtProcessImageArea);
  if (status != IP_OK) return status;
  m_fYellowingFilmFactor = y;
  const float max = static_cast<float>((image->iBits >= 16 ? 65536 : (1 << image->iBits)) - 1);
  float c, m, yy, k;
  ToCmyk(image->fMean[0] / max, image->fMean[1] / max, image->fMean[2] / max, &c, &m, &yy, &k);
  const float avg = (c + m + yy) / 3.0f;
  // Each gain brings its mean component to the average of the three. Means of 200, 150, 100 at 8
  // bits give c = 0, m = 0.25, y = 0.5, so avg is 0.25 and the gains are 0, 1 and 0.5. The small
  // limit avoids dividing by zero and marks the component as missing.
  const float gC = c >= 0.00001f ? avg / c : 0.0f, gM = m >= 0.00001f ? avg / m : 0.0f,
              gY = yy >= 0.00001f ? avg / yy : 0.0f;
  return ApplyCmyGains(image, p.bNegativeImageData, gC, gM, gY);
}

int CIP_ImageProcess::iAdjustMidtoneCurve(CIP_RawImg *image, int filmKind, CIP_RawImg *target) {
  // Held by pointer so that the scope exists only when logging is on, yet lasts until the function
  // returns.
  std::unique_ptr<CIP_SaveLogScope> scope;
  if (m_bSaveLog == 1) scope = std::make_unique<CIP_SaveLogScope>(*this);
  SaveLogPrintf("iAdjustMidtoneCurve start\r\n");
  BalanceParamsV3 &p = m_BalanceV3;
  const int id = m_iModelId;
  const bool group = id == 16 || id == 17 || (id >= 19 && id <= 22) || id == 24 || id == 25;
  // For other models or film kinds the rectangle and the negative flag remain as earlier steps
  // left them in m_BalanceV3.
  if (group && (filmKind == 1 || filmKind == 2 || filmKind == 4)) {
    p.iMode = filmKind == 1 ? 1 : 2;
    float crop[4];
    ReadBalanceCropPercent(filmKind == 1 ? "RGB_BALANCE_V3_P" : "RGB_BALANCE_V3_N",
                           ParameterFilePath(IPParamFile::RgbBalanceV3).c_str(), crop);
    p.bNegativeImageData = 0;
    p.rtProcessImageArea = PercentRect(image->iWidth, image->iHeight, crop);
  }
  uint8_t over = 0;
  // Comes before the negative flag is cleared below, because it still needs the flag's current
  // value; the levels are then computed without inversion.
  CheckOverExposure(&over, image, p.bNegativeImageData, 100.0f, p.rtProcessImageArea, 0.12f);
  const float percent = group && (filmKind == 1 || filmKind == 2) ? 60.0f : 75.0f;
  p.bNegativeImageData = 0;
  MidtoneCurveLevels(&m_MidtoneLevels, image, filmKind, 0, over, percent, 5.0f, 100.0f, p.rtProcessImageArea);
  // Black-and-white film comes here inverted and stretched between its film base and its
  // densest part by the balance, so a light picture is light on the film. Its middle band
  // lies far above half, over-exposed or not, and a point pulled down to half bends the cubic
  // curve below its chord between the shadow and midtone points until it runs flat there (80
  // and 133 become 62 and 67, a wedge's middle steps run together) and greys the white (246
  // becomes 223). A black-and-white midtone is therefore only raised, as for a dark frame; a
  // point above half stays where it is.
  if (filmKind == 4 && m_MidtoneLevels.wMidtoneIn[3] > m_MidtoneLevels.wMidtoneOut[3])
    m_MidtoneLevels.wMidtoneIn[3] = m_MidtoneLevels.wMidtoneOut[3];
  SaveLogPrintf(over ? "Over Exposure Image\n" : "Not Over Exposure Image\n");
  SaveLogPrintf("fAdjust_Midtone_Percent: %.2f\n", percent);
  SaveLogPrintf("All:\tMidtone_In: %3d\tMidtone_Out: %3d\n", m_MidtoneLevels.wMidtoneIn[3],
                m_MidtoneLevels.wMidtoneOut[3]);
  SaveLogPrintf("\n");
  const int mi = m_MidtoneLevels.wMidtoneIn[3], mo = m_MidtoneLevels.wMidtoneOut[3];
  BalanceLevels curve{};
  curve.iBits = image->iBits;
  for (int c = 0; c < 4; ++c) {
    // The shadow point is half the midtone point on both axes, so below the midtone the curve
    // keeps close to one straight line through 0. With mi = 111 and mo = 128 the points are 55 to
    // 64, 111 to 128 and 255 to 255. All four entries are the same, so the channels share one
    // curve.
    curve.wShadowIn[c] = static_cast<uint16_t>(mi / 2);
    curve.wShadowOut[c] = static_cast<uint16_t>(mo / 2);
    curve.wMidtoneIn[c] = static_cast<uint16_t>(mi);
    curve.wMidtoneOut[c] = static_cast<uint16_t>(mo);
    curve.wHighlightIn[c] = m_MidtoneLevels.wHighlightIn[3];
    curve.wHighlightOut[c] = m_MidtoneLevels.wHighlightOut[3];
  }
  SetLevelSetsFromBalance(curve, image->iBits);
  // The All-One line shows the shadow point and All-two the midtone point, both under the Midtone
  // labels.
  SaveLogPrintf("All-One:\tMidtone_In: %3d\tMidtone_Out: %3d\n", m_LevelSets[0].Shadow_In,
                m_LevelSets[0].Shadow_Out);
  SaveLogPrintf("All-two:\tMidtone_In: %3d\tMidtone_Out: %3d\n", m_LevelSets[0].Midtone_In,
                m_LevelSets[0].Midtone_Out);
  BuildToneTablesFromLevelSets(true);
  ApplyLevelSets(image, true);
  return 0;
}
