// Multi-exposure parameters, statistics and merge (see ipmultiexpo.h).
#include "ipmultiexpo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ipcolour.h"
#include "ipimageprocess.h"
#include "ipparallel.h"

namespace {

// V % of three samples: trunc(largest / (full − 1) × 100) in single precision.
int VPercent(unsigned a, unsigned b, unsigned c, float top) {
  // Only a sample at full scale reaches 100: at 8 bits 255 gives 100, while 254 gives 99.6 and is
  // cut to 99.
  return static_cast<int>(static_cast<float>(std::max({a, b, c})) / top * 100.0f);
}

struct Hsv {
  float h, s, v;  // degrees, 0..1, V % (0..100)
};

// Scales the value to percent so that it compares directly with iDarkLevel, iBrightLevel and the
// other levels; unlike VPercent it keeps the fraction.
Hsv ToHsv(const float s[3], int bits) {
  Hsv r;
  RgbToHsvF(s[0], s[1], s[2], bits, &r.h, &r.s, &r.v);
  r.v *= 100.0f;
  return r;
}

// The blend of hue a (weight w thousandths) and hue b (the rest) along the shorter arc.
float BlendHue(float a, float b, int w) {
  // Hues more than half a turn apart meet across 0: for 350 and 10 with w = 500, b becomes 370,
  // the blend is 360, and the wrap below turns it into 0.
  if (std::fabs(a - b) > 180.0f) {
    if (a < b)
      a += 360.0f;
    else
      b += 360.0f;
  }
  float h = b + (a - b) * static_cast<float>(w) / 1000.0f;
  if (h >= 360.0f) h -= 360.0f;  // 360 itself is hue 0
  return h;
}

// Works pixel by pixel in HSV and reads three samples from each input pixel, so channels must be
// at least 3. Parameters must already hold the results of MeasureExposureLevels, whose levels and
// slopes refer to the same inverted scale for negatives.
template <typename T>
int MergeLine(int width, int bits, int channels, const T *normal, const T *low, const T *high, T *out,
              const MultiExpoParams &p) {
  const int full = bits >= 16 ? 65536 : 1 << bits;
  const float top = static_cast<float>(full - 1);
  const bool negative = p.iFilmKind == 2;
  // The bright zone takes the low exposure and the dark zone the high one; negatives are
  // merged inverted, so there the two change roles.
  const T *brightLine = negative ? high : low;
  const T *darkLine = negative ? low : high;
  const int outChannels = p.iOutChannels > 0 ? p.iOutChannels : 3;
  for (int x = 0; x < width; ++x) {
    float n[3], l[3], d[3];
    for (int c = 0; c < 3; ++c) {
      const size_t i = static_cast<size_t>(x) * channels + c;
      n[c] = static_cast<float>(negative ? full - 1 - normal[i] : normal[i]);
      l[c] = static_cast<float>(negative ? full - 1 - brightLine[i] : brightLine[i]);
      d[c] = static_cast<float>(negative ? full - 1 - darkLine[i] : darkLine[i]);
    }
    const Hsv hn = ToHsv(n, bits), hl = ToHsv(l, bits);
    Hsv hd = ToHsv(d, bits);
    // A clipped green of the dark-zone exposure takes the normal pixel's green to red
    // ratio; without a red in the normal pixel there is no ratio and nothing is repaired.
    const bool greenHue = hd.h > 103.0f && hd.h < 120.0f;
    // With n = (100, 80, 20) and d = (200, 255, 50), green becomes 80 × 200 / 100 = 160. The
    // conversion is repeated because the new green changes hue, saturation and value alike.
    if ((greenHue || d[1] == top) && hd.s > 0.68f && hd.v / 100.0f > 0.4f && n[0] != 0.0f) {
      d[1] = n[1] * d[0] / n[0];
      hd = ToHsv(d, bits);
    }
    // Midtones leave with these values from the normal exposure; the two zone blends below only
    // replace them where their conditions hold.
    float hue = hn.h, sat = hn.s, V = hn.v;
    if (!(static_cast<float>(p.iDarkLevel) < V && V < static_cast<float>(p.iBrightLevel))) {
      // A zero slope means the statistics found no usable mapping, and the span test guards the
      // division for the weight.
      if (p.iBrightSlope != 0 && V >= static_cast<float>(p.iBrightLevel) && p.iBrightSpan != 0) {
        // Weight of the normal exposure, falling from 1000 at the bright level, where the zone
        // joins the midtones, to iMinWeight near 100. With level 90 and span 10, V = 95.5 gives 4
        // × 1000 / 10 = 400.
        const int w = std::max(p.iMinWeight, static_cast<int>(100.0f - V) * 1000 / p.iBrightSpan);
        // A nearly grey or fully saturated normal pixel gives no dependable hue, so the low
        // exposure's hue is then taken whole.
        hue = hn.s >= 0.01f && hn.s <= 0.99f ? BlendHue(hn.h, hl.h, w) : hl.h;
        const float lo = std::min(hn.s, hl.s), hi = std::max(hn.s, hl.s);
        // Saturations too far apart are not mixed: with a limit of 15, 0.05 against 0.8 is a ratio
        // of 16, and the normal saturation stays.
        if (lo > 0.0f && hi / lo < p.fSatRatioLimit)
          sat = (static_cast<float>(1000 - w) * hl.s + static_cast<float>(w) * hn.s) / 1000.0f;
        // The cap at iLowTop keeps the mapped value from passing 100. With iLowMean 40, iLowTop
        // 60, level 90 and slope 500, a low value of 50 maps to 95; mixed at w = 400 with V = 95.5
        // it gives 95.2.
        const float vl = std::min(hl.v, static_cast<float>(p.iLowTop));
        V = (((vl - static_cast<float>(p.iLowMean)) * static_cast<float>(p.iBrightSlope) +
              static_cast<float>(p.iBrightLevel) * 1000.0f) *
                 static_cast<float>(1000 - w) / 1000.0f +
             V * static_cast<float>(w)) /
            1000.0f;
      }
      // Uses the current V, hue and sat, so it must follow the bright blend. A high-exposure pixel
      // at or above iHighCap is too close to clipping to help, and the pixel is then left as it
      // is.
      if (p.iDarkSlope != 0 && V <= static_cast<float>(p.iDarkLevel) &&
          hd.v < static_cast<float>(p.iHighCap) && p.iDarkSpan != 0) {
        const int w = std::max(p.iMinWeight, static_cast<int>(V) * 1000 / p.iDarkSpan);
        hue = sat >= 0.01f && sat <= 0.99f ? BlendHue(hue, hd.h, w) : hd.h;
        sat = (static_cast<float>(1000 - w) * hd.s + static_cast<float>(w) * sat) / 1000.0f;
        // Values under the floor map to 0 instead of going negative. With floor 10, slope 250,
        // span 10 and V = 4.7, w is 400; a high value of 30 maps to 5, and the blend is 4.88.
        const float vd = std::max(hd.v, static_cast<float>(p.iHighFloor));
        V = (V * static_cast<float>(w) + (vd - static_cast<float>(p.iHighFloor)) *
                                             static_cast<float>(p.iDarkSlope) * static_cast<float>(1000 - w) /
                                             1000.0f) /
            1000.0f;
      }
    }
    float o[3] = {0.0f, 0.0f, 0.0f};
    // The saturation boost applies to midtones too, not just to the blended zones. Both clamps
    // keep the sums within the 0 to 1 range before conversion back to samples.
    HsvToRgbF(hue, std::clamp(sat + p.fSatBoost, 0.0f, 1.0f), std::clamp(V / 100.0f, 0.0f, 1.0f), top, &o[0],
              &o[1], &o[2]);
    T *px = out + static_cast<size_t>(x) * outChannels;
    // Output channels beyond the third are not written, and fewer than three receive just the
    // leading colours.
    for (int c = 0; c < 3 && c < outChannels; ++c) {
      const int v = std::clamp(static_cast<int>(o[c]), 0, full - 1);
      px[c] = static_cast<T>(negative ? full - 1 - v : v);
    }
  }
  return 0;
}

}  // namespace

int MergeExposureLine8(int width, int bits, int channels, const uint8_t *normal, const uint8_t *low,
                       const uint8_t *high, uint8_t *out, const MultiExpoParams &params) {
  return MergeLine(width, bits, channels, normal, low, high, out, params);
}

// Serves every depth above 8 bits; bits still sets the scale, so 12-bit samples in 16-bit words
// have a full scale of 4095.
int MergeExposureLine16(int width, int bits, int channels, const uint16_t *normal, const uint16_t *low,
                        const uint16_t *high, uint16_t *out, const MultiExpoParams &params) {
  return MergeLine(width, bits, channels, normal, low, high, out, params);
}

// An empty image returns 0 before the pointers are checked. Both other exposures are read with
// this image's width, height, depth and channel count, and output must hold iOutChannels samples
// per pixel at the same sample size; the caller has to provide for that.
int CIP_RawImg::MergeExposures(const CIP_RawImg *low, const CIP_RawImg *high, CIP_RawImg *output,
                               const MultiExpoParams *params) const {
  if (iHeight <= 0 || iWidth <= 0) return 0;
  if (!low || !high || !output || !params || !pImageData || !low->pImageData || !high->pImageData ||
      !output->pImageData)
    return IP_ERR_NO_MEMORY;
  const int outChannels = params->iOutChannels > 0 ? params->iOutChannels : 3;
  // Strides count samples, not bytes, which is why the 16-bit path casts the pointer before adding
  // them.
  const size_t inStride = static_cast<size_t>(iWidth) * iChannels;
  const size_t outStride = static_cast<size_t>(iWidth) * outChannels;
  const bool bytes = iBits <= 8;
  // Each row writes its own output line and only reads the inputs and parameters, so bands can run
  // in any order.
  IPParallelRows(iHeight, 16, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      if (bytes) {
        MergeExposureLine8(iWidth, iBits, iChannels, pImageData + y * inStride,
                           low->pImageData + y * inStride, high->pImageData + y * inStride,
                           output->pImageData + y * outStride, *params);
      } else {
        auto words = [&](const CIP_RawImg *img, size_t stride) {
          return reinterpret_cast<uint16_t *>(img->pImageData) + y * stride;
        };
        MergeExposureLine16(iWidth, iBits, iChannels, words(this, inStride), words(low, inStride),
                            words(high, inStride), words(output, outStride), *params);
      }
    }
  });
  return 0;
}

// Needs the fractions, iFilmKind and fSaturateWeight filled in beforehand. The levels start as
// thresholds, select the samples for the tables, and are then moved to levels that really occur;
// slopes and spans follow from the moved levels.
int MeasureExposureLevels(const CIP_RawImg *normal, const CIP_RawImg *low, const CIP_RawImg *high,
                          MultiExpoParams *p) {
  // 1. Levels; the products stay in single precision (89, not 88, for the default 0.9).
  const float darkProduct = p->fDark * -100.0f, brightProduct = p->fBright * -100.0f;
  // For thresholds 0.1 and 0.9 the levels are 11 and 89, so with the strict comparisons below the
  // dark zone is 0 to 10 and the bright zone 90 to 100.
  p->iDarkLevel = 1 - static_cast<int>(darkProduct);
  p->iBrightLevel = -1 - static_cast<int>(brightProduct);
  // On inverted samples the thresholds change places and are mirrored: a dark threshold of 0.2
  // sets the bright level to 79.
  if (p->iFilmKind == 2) {
    const float a = (p->fBright - 1.0f) * 100.0f, b = (p->fDark - 1.0f) * 100.0f;
    p->iDarkLevel = 1 - static_cast<int>(a);
    p->iBrightLevel = -1 - static_cast<int>(b);
  }
  const float jump = 0.25f * 100.0f, cap = p->fHighCap * 100.0f, weight = p->fMinWeight * 1000.0f;
  p->iJumpLimit = static_cast<int>(jump);
  p->iHighCap = static_cast<int>(cap);
  p->iMinWeight = static_cast<int>(weight);
  p->iDarkSlope = p->iBrightSlope = 0;
  // These zeros remain when a zone has no samples, and they lead to a slope of 0, which switches
  // that blend off in MergeLine.
  p->iHighFloor = p->iLowMean = p->iLowTop = 0;

  // 2., 3. Roles and the zone tables over the sampling grid.
  const bool negative = p->iFilmKind == 2;
  const CIP_RawImg *brightImg = negative ? high : low;
  const CIP_RawImg *darkImg = negative ? low : high;
  const int full = normal->iBits >= 16 ? 65536 : 1 << normal->iBits;
  const float top = static_cast<float>(full - 1);
  // Sum and count are indexed by the normal exposure's V, the third table by the other exposure's
  // V at the same pixel.
  unsigned darkSum[101] = {}, darkCount[101] = {}, darkOther[101] = {};
  unsigned brightSum[101] = {}, brightCount[101] = {}, brightOther[101] = {};
  // Grid step in both directions: 0.25 takes every fourth pixel of every fourth row; 0 falls back
  // to every pixel.
  const int k = std::max(1, p->fResample > 0.0f ? static_cast<int>(1.0f / p->fResample) : 1);
  auto vOf = [&](const CIP_RawImg *img, int x, int y) {
    unsigned s[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = img->Sample(x, y, c);
      s[c] = negative ? static_cast<unsigned>(full - 1) - v : v;
    }
    // The clamp keeps the result a valid index into the 101-entry tables.
    return std::clamp(VPercent(s[0], s[1], s[2], top), 0, 100);
  };
  unsigned long long sampled = 0;
  for (int y = 0; y < normal->iHeight; y += k) {
    for (int x = 0; x < normal->iWidth; x += k) {
      ++sampled;
      const int V = vOf(normal, x, y);
      if (V < p->iDarkLevel) {
        const int v2 = vOf(darkImg, x, y);
        darkSum[V] += static_cast<unsigned>(v2);
        ++darkCount[V];
        ++darkOther[v2];
      } else if (V > p->iBrightLevel) {
        const int v2 = vOf(brightImg, x, y);
        brightSum[V] += static_cast<unsigned>(v2);
        ++brightCount[V];
        ++brightOther[v2];
      }
    }
  }
  // The noise allowance is a share of all sampled pixels, not of those in a zone.
  const unsigned N = static_cast<unsigned>(static_cast<float>(sampled) * p->fSkipNoise);

  // 4. Dark zone.
  int highMean = 0;
  // Finds the highest occupied dark level and the mean the high exposure shows there, the point
  // where the dark zone has to meet the midtones.
  for (int V = std::min(p->iDarkLevel - 1, 100); V >= 0; --V) {
    if (darkCount[V] != 0) {
      highMean = static_cast<int>(darkSum[V] / darkCount[V]);
      p->iDarkLevel = V;
      break;
    }
  }
  unsigned long long total = 0;
  // The floor is the first level at which the running count exceeds N: with N = 1000, 600 pixels
  // at 2 and 700 at 3 give 3. Pixels at 0 are left out.
  for (int V = 1; V <= 100; ++V) {
    total += darkOther[V];
    if (total > N) {
      p->iHighFloor = V;
      break;
    }
  }
  // Thousandths of V per percent of the high exposure, mapping iHighFloor to 0 and highMean to
  // iDarkLevel: level 10, mean 50 and floor 10 give 10000 / 40 = 250.
  p->iDarkSlope = p->iHighFloor < highMean ? p->iDarkLevel * 1000 / (highMean - p->iHighFloor) : 0;

  // 5. Bright zone.
  for (int V = std::max(p->iBrightLevel + 1, 0); V <= 100; ++V) {
    if (brightCount[V] != 0) {
      p->iLowMean = static_cast<int>(brightSum[V] / brightCount[V]);
      p->iBrightLevel = V;
      break;
    }
  }
  total = 0;
  // Starts at 99 so that clipped pixels of the other exposure do not set the top.
  for (int V = 99; V >= 0; --V) {
    total += brightOther[V];
    if (total > N) {
      p->iLowTop = V;
      break;
    }
  }
  // Maps iLowMean to iBrightLevel and iLowTop to 100: level 90, mean 40 and top 60 give 10000 / 20
  // = 500.
  p->iBrightSlope =
      p->iLowMean < p->iLowTop ? (100 - p->iBrightLevel) * 1000 / (p->iLowTop - p->iLowMean) : 0;

  // 6. Spans.
  p->iDarkSpan = p->iDarkLevel;
  p->iBrightSpan = 100 - p->iBrightLevel;

  // 7. Saturation boost from the mean colour of the normal image.
  CIP_RawImg *measured = const_cast<CIP_RawImg *>(normal);  // the histogram fields only
  float S = 0.0f;
  if (measured->ComputeHistogram(nullptr, 0, -1.0f, -1.0f, normal->WholeImage()) == IP_OK) {
    const float *m = measured->fMean;
    const float hi = std::max({m[0], m[1], m[2]}), lo = std::min({m[0], m[1], m[2]});
    S = hi > lo && hi > 0.0f ? (hi - lo) / hi : 0.0f;
  }
  // A weight of 100 aims at a saturation of 0.1. Means of 100, 98 and 92 give S = 0.08 and a boost
  // of 0.02; a more colourful image gets 0, and 0.05 is the most.
  const float d = std::clamp(p->fSaturateWeight * 0.1f / 100.0f - S, -0.05f, 0.05f);
  p->fSatBoost = std::max(0.0f, d);
  return 0;
}

int CIP_ImageProcess::iGetParameterMulti_Expo(CIP_RawImg *normal, CIP_RawImg *low, CIP_RawImg *high,
                                              MultiExpoParams *params, int filmKind,
                                              HdrExposureTriples *exposures) {
  const IPString path = ParameterFilePath(IPParamFile::MultiExpoV2);
  if (m_bSaveLog == 1) {
    CIP_SaveLogScope log(*this);
    SaveLogPrintf("iGetParameterMulti_Expo start: %s\r\n", path.c_str());
    SaveLogPrintf("\n");
  }
  const char *section = "MULTI_EXPO";
  MultiExpoParams &p = *params;
  // Every key is a percentage; a value outside 0 to 100 gives the key's default.
  auto read = [&](const char *key, float defaultValue) {
    return IPReadIniFloatInRange(section, key, defaultValue, kIniPercent, path.c_str());
  };
  p.fDark = read("IDC_PROCESS_THRESHOLD_DARK", 10.0f) / 100.0f;
  p.fBright = read("IDC_PROCESS_THRESHOLD_BRIGHT", 90.0f) / 100.0f;
  p.fSkipNoise = read("IDC_SKIP_NOISE_DARK", 0.1f) / 100.0f;
  p.fMinWeight = read("IDC_MIN_WEIGHT_BRIGHT", 30.0f) / 100.0f;
  p.fResample = read("IDC_PROCESS_RESAMPLE", 100.0f) / 100.0f;
  // Stays a percentage, unlike the keys above; MeasureExposureLevels does the division.
  p.fSaturateWeight = read("IDC_ADJUST_SATURATE_WEIGHT_PERCENT", 100.0f);
  p.iFilmKind = filmKind;
  p.iExposures = 2;
  p.fHighCap = 0.95f;
  p.fJumpLimit = 0.25f;
  p.fSatRatioLimit = filmKind == 4 ? 5.0f : 15.0f;
  if (m_bSaveLog == 1) {
    CIP_SaveLogScope log(*this);
    SaveLogPrintf("fBrightProcessThreashold: %f\r\n", p.fBright);
    SaveLogPrintf("fDarkProcessThreashold: %f\r\n", p.fDark);
    SaveLogPrintf("fSkipNoise_Dark: %f\r\n", p.fSkipNoise);
    SaveLogPrintf("fAdjustSaturateWeightPercent: %f\r\n", p.fSaturateWeight);
    SaveLogPrintf("\n");
  }
  p.iOutChannels = 3;
  // Must follow all the assignments above, because the measurement reads them from the record.
  MeasureExposureLevels(normal, low, high, params);

  if ((filmKind == 2 || filmKind == 4) && exposures) {
    DefaultProcessArea(normal->iWidth, normal->iHeight);
    IPRect r = m_rtProcessArea;
    // Trims about 4 % from each side. The far edges are computed from the moved near ones: 0 to
    // 1000 becomes 40 to 962.
    r.left = r.left + (r.right - r.left) * 4 / 100;
    r.top = r.top + (r.bottom - r.top) * 4 / 100;
    r.right = r.right + (r.left - r.right) * 4 / 100;
    r.bottom = r.bottom + (r.top - r.bottom) * 4 / 100;
    const IPRegion region{r.left, r.top, r.right, r.bottom};
    // Means stay 0 if a histogram fails; if both fail, all densities are equal and no exposure is
    // changed.
    float nm[3] = {0, 0, 0}, hm[3] = {0, 0, 0};
    if (normal->ComputeHistogram(nullptr, 0, -1.0f, -1.0f, region) == IP_OK)
      std::memcpy(nm, normal->fMean, sizeof nm);
    if (high->ComputeHistogram(nullptr, 0, -1.0f, -1.0f, region) == IP_OK)
      std::memcpy(hm, high->fMean, sizeof hm);
    const float H = static_cast<float>((normal->iBits >= 16 ? 65536 : 1 << normal->iBits) - 1);
    int Dn[3], Dh[3];
    for (int c = 0; c < 3; ++c) {
      // Density here is the distance of the mean below full scale, so it shrinks as the exposure
      // grows.
      Dn[c] = static_cast<int>(H - nm[c]);
      Dh[c] = static_cast<int>(H - hm[c]);
    }
    // A zero red density, equal exposures or equal densities have no slope to correct
    // by: those high values stay as they are.
    if (Dn[0] != 0) {
      // Red is the reference and keeps its high exposure; green and blue are adjusted to show the
      // same ratio of high to normal density.
      const float ratio = static_cast<float>(Dh[0]) / static_cast<float>(Dn[0]);
      for (int c = 1; c < 3; ++c) {
        const int span = exposures->iHigh[c] - exposures->iNormal[c];
        if (span == 0 || Dn[c] == Dh[c]) continue;
        // Density lost per exposure unit. With a ratio of 0.5, green densities 120 and 66 and
        // exposures 200 and 400, the slope is 0.27; the target is 60, so the high exposure grows
        // by 6 / 0.27, cut to 22.
        const float slope = static_cast<float>(Dn[c] - Dh[c]) / static_cast<float>(span);
        exposures->iHigh[c] +=
            static_cast<int>((static_cast<float>(Dh[c]) - static_cast<float>(Dn[c]) * ratio) / slope);
      }
    }
  }
  return 0;
}
