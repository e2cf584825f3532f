// Automatic level and balance analysis of CIP_RawImg: black and white points per channel
// with clipping, extension and a contrast limit, the RGB balance analysis that turns them
// and a neutral-colour measurement into level groups, and two small helpers.
#include <algorithm>
#include <cmath>

#include "cip_rawimg.h"
#include "ip_analysis.h"

namespace tavro::drvimg {

int CIP_RawImg::FindClipLevels(const Rect &rect, float shadowClip, float highlightClip, float extend,
                               float contrast, LevelGroups *levels) {
  if (!levels) return kIpNoMemory;
  const int F = 1 << bits, max = F - 1;
  ResetLevelGroups(*levels, bits);
  if (int s = ComputeHistogram(rect, 0, nullptr, nullptr, -1); s != kIpOk) return s;
  const int64_t area = pixelCount;
  const int l = static_cast<int>(static_cast<float>(F) * extend);
  const int64_t shadowLimit = static_cast<int64_t>(static_cast<float>(area) * shadowClip);
  const int64_t highlightLimit = static_cast<int64_t>(static_cast<float>(area) * highlightClip);
  LevelGroups &g = *levels;
  for (int c = 0; c < std::min(channels, 3); ++c) {
    const int32_t *h = histogram + static_cast<size_t>(c) * F;
    // Shadow: a black point at level 0 is cut away and moves to the output side.
    const bool zeroClipped = h[0] > shadowLimit;
    int64_t sum = 0;
    int m = zeroClipped ? 1 : 0;
    for (; m < max; ++m) {
      sum += h[m];
      if (sum > shadowLimit) break;
    }
    const int black = std::max(m - l, 0);
    if (zeroClipped) {
      g.inShadow[c] = 0;
      g.outShadow[c] = static_cast<uint16_t>(black);
    } else {
      g.inShadow[c] = static_cast<uint16_t>(black);
      g.outShadow[c] = 0;
    }
    // Highlight: likewise from the top.
    const bool topClipped = h[max] > highlightLimit;
    sum = 0;
    int o = topClipped ? max - 1 : max;
    for (; o > 0; --o) {
      sum += h[o];
      if (sum > highlightLimit) break;
    }
    if (topClipped) {
      g.inHigh[c] = static_cast<uint16_t>(max);
      g.outHigh[c] = o < 2 * F / 3 ? static_cast<uint16_t>(max) : static_cast<uint16_t>(std::min(max, o + l));
    } else {
      g.inHigh[c] = static_cast<uint16_t>(std::min(max, o + l));
      g.outHigh[c] = static_cast<uint16_t>(max);
    }
  }
  // Contrast limit: the widest cut of the shadows, then of the highlights, is brought to C.
  const int C = static_cast<int>(static_cast<float>(F) * contrast);
  int d = std::max({int(g.inShadow[0]), int(g.inShadow[1]), int(g.inShadow[2])});
  if (C < d)
    for (int c = 0; c < 3; ++c) g.inShadow[c] = static_cast<uint16_t>(int64_t{g.inShadow[c]} * C / d);
  d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, max - int(g.inHigh[c]));
  if (C < d)
    for (int c = 0; c < 3; ++c)
      g.inHigh[c] = static_cast<uint16_t>(max - int64_t{max - int(g.inHigh[c])} * C / d);
  return kIpOk;
}

namespace {

void MeansRGB(const CIP_RawImg &img, float rgb[3]) {
  for (int c = 0; c < 3; ++c) rgb[c] = img.channelMean[img.bgrFlag == 1 ? 2 - c : c];
}

// The level curve through (0, 0), (m, 0.5) and (1, 1) at u.
double LevelCurveAt(double u, double m) {
  return 0.5 * u * (u - 1.0) / (m * (m - 1.0)) + u * (u - m) / (1.0 - m);
}

// The midtone position whose curve maps u to target; the curve falls as m rises.
double SolveMidtone(double u, double target) {
  double lo = 0.02, hi = 0.98;
  for (int i = 0; i < 50; ++i) {
    const double m = (lo + hi) / 2.0;
    if (LevelCurveAt(u, m) > target)
      lo = m;
    else
      hi = m;
  }
  return (lo + hi) / 2.0;
}

}  // namespace

// Steps 5 to 7 work as follows (the constants and order are fixed, the arithmetic is
// this library's):
// - the neutral colour of step 4 is placed in each channel's range from input shadow to
//   input highlight (u = (mean - shadow) / (highlight - shadow)); after sorting, the
//   median channel is the reference;
// - for every channel the midtone position m (0.5 = unchanged) is solved for which the
//   level curve through (0, 0), (m, 0.5) and (1, 1) maps u to the reference's u; the
//   correction in percent is (m / 0.5 - 1) x 100 x multi / 50, limited to maxModify x
//   enhanceFactor / 10 percent; `adjust` is added, at half weight when it points the same
//   way as a correction of more than 1 percent;
// - step 6 takes the common range when a correction reached its limit or the channel
//   farthest from the shadows' mean is not the one farthest from the highlights' mean
//   while both lie more than 2 % of the range away; else the auto-level blend;
// - the correction becomes the input midtone: shadow + (highlight - shadow) x
//   (1 + correction / 100) / 2.
int CIP_RawImg::AnalyseRGBBalance(BalanceParams &p, int) {
  const bool negative = p.filmType == 2;
  const int mode = negative ? 2 : 0;
  LevelGroups &g = p.levels;
  if (int s = FindClipLevels(p.window, p.shadowCropPercent / 100.0f, p.highlightCropPercent / 100.0f,
                             p.extendLevel / 100.0f, p.maxContrastLevel / 100.0f, &g);
      s != kIpOk)
    return s;
  const int F = 1 << bits, max = F - 1;

  // 2. The all-channel values.
  g.inHigh[3] = static_cast<uint16_t>(max);
  g.outHigh[3] = negative ? 0 : static_cast<uint16_t>(max);
  g.outShadow[3] = negative ? static_cast<uint16_t>(max) : 0;
  g.inShadow[3] = 0;
  const float midAdjust = p.allMidtoneAdjust / 100.0f;
  g.inMid[3] = static_cast<uint16_t>(
      std::clamp(g.inMid[3] * (negative ? 1.0f - midAdjust : 1.0f + midAdjust), 0.0f, float(max)));

  // 3. Mean colour of the unsaturated pixels and the brightness range.
  float fraction = 0.0f;
  if (int s = MeasureColourWindowMean(mode, p.window, &fraction, 0.25f, 0.5f, 1.0f, 215.0f, 165.0f);
      s != kIpOk)
    return s;
  float rgb[3];
  MeansRGB(*this, rgb);
  if (negative)
    for (float &v : rgb) v = max - v;
  HSB mean;
  RGBToHSB(rgb, &mean, bits);
  HSB range;
  if (int s = MeasureBrightnessRange(mode, p.window, &range); s != kIpOk) return s;

  // 4. Neutral search.
  float limit = std::clamp(mean.saturation, 0.1f, 0.4f);
  const float centre = (range.hue + range.brightness) / 2.0f;
  float neutral[3] = {0, 0, 0};
  bool found = false;
  for (int tries = 0; tries < 8; ++tries) {
    if (int s = MeasureColourWindowMean(mode, p.window, &fraction, limit, centre, 0.1f, mean.hue, 80.0f);
        s != kIpOk)
      return s;
    if (pixelCount > 0) {
      MeansRGB(*this, neutral);
      found = true;
      break;
    }
    if (!negative && limit >= 0.3f) break;
    limit += 0.02f;
  }

  // 5. Ranges and corrections.
  bool marked[3] = {false, false, false};
  for (int c = 0; c < 3; ++c) {
    if (negative) {
      marked[c] = g.inHigh[c] < max;
    } else {
      g.inHigh[c] = static_cast<uint16_t>(max);
      g.inShadow[c] = 0;
    }
  }
  float correction[3] = {0, 0, 0};
  bool limited = false;
  if (found) {
    float u[3];
    for (int c = 0; c < 3; ++c) {
      const float span = std::max(1.0f, float(g.inHigh[c]) - float(g.inShadow[c]));
      u[c] = std::clamp((neutral[c] - g.inShadow[c]) / span, 0.001f, 1.0f);
    }
    float sorted[3] = {u[0], u[1], u[2]};
    std::sort(sorted, sorted + 3);
    const float reference = sorted[1];
    for (int c = 0; c < 3; ++c) {
      const float bound = p.maxModify[c] * p.colorEnhanceFactor / 10.0f;
      const double m = SolveMidtone(u[c], reference);
      float k = static_cast<float>((m / 0.5 - 1.0) * 100.0) * p.colorEnhanceMulti / 50.0f;
      if (std::fabs(k) >= bound) {
        k = std::copysign(bound, k);
        limited = limited || bound > 0.0f;
      }
      const float a = p.adjust[c];
      const bool sameWay = (a > 0) == (k > 0);
      correction[c] = k + (sameWay && std::fabs(k) > 1.0f ? a / 2.0f : a);
    }
  } else {
    for (int c = 0; c < 3; ++c) correction[c] = p.adjust[c];
  }

  // 6. Common or blended ranges.
  const int a = std::min({int(g.inShadow[0]), int(g.inShadow[1]), int(g.inShadow[2])});
  const int o = std::max({int(g.inHigh[0]), int(g.inHigh[1]), int(g.inHigh[2])});
  const float shadowMean = (float(g.inShadow[0]) + g.inShadow[1] + g.inShadow[2]) / 3.0f;
  const float highMean = (float(g.inHigh[0]) + g.inHigh[1] + g.inHigh[2]) / 3.0f;
  int farShadow = 0, farHigh = 0;
  for (int c = 1; c < 3; ++c) {
    if (std::fabs(g.inShadow[c] - shadowMean) > std::fabs(g.inShadow[farShadow] - shadowMean)) farShadow = c;
    if (std::fabs(g.inHigh[c] - highMean) > std::fabs(g.inHigh[farHigh] - highMean)) farHigh = c;
  }
  const float margin = 0.02f * F;
  const bool disagree = farShadow != farHigh && std::fabs(g.inShadow[farShadow] - shadowMean) > margin &&
                        std::fabs(g.inHigh[farHigh] - highMean) > margin;
  const float J = p.autoLevelFactor / 100.0f;
  for (int c = 0; c < 3; ++c) {
    if (limited || disagree) {
      g.inShadow[c] = static_cast<uint16_t>(a);
      g.inHigh[c] = static_cast<uint16_t>(o);
    } else {
      g.inShadow[c] = static_cast<uint16_t>(std::clamp(a + (g.inShadow[c] - a) * J, 0.0f, float(max)));
      g.inHigh[c] = static_cast<uint16_t>(std::clamp(o - (o - g.inHigh[c]) * J, 0.0f, float(max)));
    }
  }

  // 7. Midtones.
  for (int c = 0; c < 3; ++c) {
    const float span = float(g.inHigh[c]) - float(g.inShadow[c]);
    const float mid = g.inShadow[c] + span * (1.0f + correction[c] / 100.0f) / 2.0f;
    g.inMid[c] =
        static_cast<uint16_t>(std::clamp(mid, float(g.inShadow[c]) + 1.0f, float(g.inHigh[c]) - 1.0f));
    g.outMid[c] =
        marked[c] ? static_cast<uint16_t>((g.outHigh[c] + g.outShadow[c]) / 2) : static_cast<uint16_t>(F / 2);
  }

  // 8. Stored order to R, G, B.
  if (bgrFlag == 1) {
    uint16_t *groups[6] = {g.inHigh, g.outHigh, g.inMid, g.outMid, g.inShadow, g.outShadow};
    for (uint16_t *v : groups) std::swap(v[0], v[2]);
  }
  return kIpOk;
}

int CIP_RawImg::ClassifyChannelBalance(float weakRatio, float closeRatio, float marginPercent, int out[6]) {
  const int mx = static_cast<int>(width * marginPercent / 100.0f);
  const int my = static_cast<int>(height * marginPercent / 100.0f);
  if (int s = ComputeHistogram(Rect{mx, my, width - mx, height - my}, 0, nullptr, nullptr, -1); s != kIpOk)
    return s;
  int means[3];
  for (int c = 0; c < 3; ++c) means[c] = static_cast<int>(channelMean[std::min(c, channels - 1)]);
  const float M = static_cast<float>(std::max({means[0], means[1], means[2]}));
  int target[3] = {0, 0, 0};
  int64_t closeSum = 0;
  int closeCount = 0;
  for (int c = 0; c < 3; ++c) {
    const float ratio = means[c] > 0 ? M / static_cast<float>(means[c]) : 1e9f;
    if (ratio > weakRatio) target[c] = -1;
    if (ratio < closeRatio) {
      closeSum += means[c];
      ++closeCount;
    }
  }
  for (int c = 0; c < 3; ++c) {
    if (closeCount < 2)
      target[c] = -1;
    else if (target[c] != -1)
      target[c] = static_cast<int>(closeSum / closeCount);
    out[2 * c] = means[c];
    out[2 * c + 1] = target[c];
  }
  if (bgrFlag == 1) {
    std::swap(out[0], out[4]);
    std::swap(out[1], out[5]);
  }
  return kIpOk;
}

void CIP_RawImg::StretchLevels(int bits_, int count, float *values, const LevelGroups *levels) const {
  if (!values || !levels) return;
  const float full = static_cast<float>((1u << bits_) - 1u);
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      float &v = values[3 * i + c];
      v = (levels->inHigh[c] - levels->inShadow[c]) * v / full + levels->inShadow[c];
    }
  }
}

}  // namespace tavro::drvimg
