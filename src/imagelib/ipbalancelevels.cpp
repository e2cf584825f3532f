// The two generations of balance level analysis behind the automatic RGB balance (see
// ipbalance.h). Both work in single precision on the measurements of the statistics
// passes; the candidate pass of the second generation samples bands of rows in parallel
// and merges the bands' candidates in band order, so the result never depends on the
// number of threads.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ipbalance.h"
#include "ipcolour.h"

namespace {

// Depths of 16 bits and above share one table size, so the highest level, the count minus one,
// fits a uint16_t: 8 bits give 256 levels and 16 give 65536.
int LevelCount(int bits) {
  return bits >= 16 ? 65536 : (1 << bits);
}

IPRegion RegionOf(const IPRect &r) {
  return IPRegion{r.left, r.top, r.right, r.bottom};
}

// Hue and saturation of three means by the standard formula; ties go to red, then blue.
void HueSaturation(float r, float g, float b, float *hue, float *saturation) {
  const float M = std::max({r, g, b}), m = std::min({r, g, b});
  *hue = 0.0f;
  *saturation = 0.0f;
  // Grey or non-positive means return hue 0 and saturation 0; leaving here also keeps d and M from
  // being zero divisors below.
  if (M == m || M <= 0.0f) return;
  const float d = M - m;
  if (r == M) {
    *hue = 60.0f * (g - b) / d;
    // Red as the maximum with blue above green gives a negative angle: means 200, 100, 150 give 60
    // × −50 / 100 = −30, which wraps to 330.
    if (*hue < 0.0f) *hue += 360.0f;
  } else if (b == M) {
    *hue = 60.0f * ((r - g) / d + 4.0f);
    if (*hue < 0.0f) *hue += 360.0f;
  } else {
    *hue = 60.0f * ((b - r) / d + 2.0f);
  }
  *saturation = d / M;
}

// The larger of the pair's minimum and the smaller of the pair's maximum and c. For 3, 9, 5 that
// is max(3, min(9, 5)) = 5.
float Median3(float a, float b, float c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// A span of levels used as a divisor: a flat channel (equal inputs) counts as one level.
float Span(int high, int low) {
  const int span = high - low;
  return static_cast<float>(span == 0 ? 1 : span);
}

// Exchanges entries 0 and 2 of each table; green and the all-channels entry 3 stay. Both
// generations index red as 0 throughout, so this has to be their last step on the levels.
void SwapRedBlue(BalanceLevels &l) {
  std::swap(l.wHighlightIn[0], l.wHighlightIn[2]);
  std::swap(l.wHighlightOut[0], l.wHighlightOut[2]);
  std::swap(l.wMidtoneIn[0], l.wMidtoneIn[2]);
  std::swap(l.wMidtoneOut[0], l.wMidtoneOut[2]);
  std::swap(l.wShadowIn[0], l.wShadowIn[2]);
  std::swap(l.wShadowOut[0], l.wShadowOut[2]);
}

// Truncates towards zero before clamping, so 102.4 becomes 102, −0.5 becomes 0 and 300.7 with a
// max of 255 becomes 255.
uint16_t ClampLevel(float v, int max) {
  const int i = static_cast<int>(v);
  return static_cast<uint16_t>(std::clamp(i, 0, max));
}

}  // namespace

// Starts from per-channel automatic levels, looks for a neutral grey in the image, and moves the
// midtone inputs so that this grey comes out alike in the channels. The measuring calls leave
// their means in image->fMean, where the next call overwrites them, so each result has to be read
// or copied before measuring again.
int BalanceLevelsV2(CIP_RawImg *image, BalanceParamsV2 *p) {
  BalanceLevels &L = p->levels;
  const int bits = image->iBits;
  const int levels = LevelCount(bits), max = levels - 1;
  const bool negative = p->iMode == 2;
  const int channels = std::min(image->iChannels, 3);
  const IPRegion region = RegionOf(p->rtProcessImageArea);
  const int mode = negative ? 2 : 1;

  // 1. Automatic levels.
  L.iBits = bits;
  // The percentages go in as fractions. The levels written to L here are the basis of every later
  // step, so a failure ends the function before anything is derived from them.
  int status = image->ComputeAutoLevels(p->fShadowCropPercent / 100.0f, p->fHighlightCropPercent / 100.0f,
                                        p->fExtendLevel / 100.0f, p->fMaxContrastLevel / 100.0f, &L, region);
  if (status != IP_OK) return status;

  // 2. The all-channels entry; a negative's output runs from max down to 0.
  L.wHighlightIn[3] = static_cast<uint16_t>(max);
  L.wShadowIn[3] = 0;
  float f;
  if (negative) {
    L.wHighlightOut[3] = 0;
    L.wShadowOut[3] = static_cast<uint16_t>(max);
    // The output of a negative runs backwards, so the same adjustment has to move the midtone
    // input the other way: 20 gives a factor of 0.8 here and 1.2 for a positive.
    f = 1.0f - p->fAllMidtoneAdjust / 100.0f;
  } else {
    L.wHighlightOut[3] = static_cast<uint16_t>(max);
    L.wShadowOut[3] = 0;
    f = 1.0f + p->fAllMidtoneAdjust / 100.0f;
  }
  // Scales the midtone already held in the entry: 128 with a factor of 0.8 gives 102.4 and is
  // stored as 102.
  L.wMidtoneIn[3] = ClampLevel(f * static_cast<float>(L.wMidtoneIn[3]), max);

  // 3. Cast estimate over the pixels of low saturation outside the skin hues.
  float share = 0.0f;
  image->MeasureColourWindow(mode, &share, 0.5f, 1.0f, 215.0f, 165.0f, region, 0.25f);
  float m[3];
  // Means of a negative are mirrored at max so that hue and saturation describe the cast as it
  // appears in the positive picture.
  for (int c = 0; c < 3; ++c) m[c] = negative ? static_cast<float>(max) - image->fMean[c] : image->fMean[c];
  float castHue, castSat;
  HueSaturation(m[0], m[1], m[2], &castHue, &castSat);

  // 4., 5. Dominance and the modification limits.
  image->MeasureColourWindow(mode, &share, 0.5f, 1.0f, castHue, 50.0f, region, 1.0f);
  // More than 95 percent of the measured share around the cast hue marks the cast as dominant. The
  // modification limits then become four times as wide: a setting of 10 allows 0.4 of the midtone
  // instead of 0.1.
  const bool dominant = share > 0.95f;
  float mm[3];
  for (int c = 0; c < 3; ++c) mm[c] = p->fMaxModify[c] / 100.0f * (dominant ? 4.0f : 1.0f);

  // 6. Brightness range.
  float range[3];
  status = image->MeasureBrightnessRange(mode, region, range);
  if (status != IP_OK) return status;
  const float mid = (range[0] + range[2]) * 0.5f;

  // 7. Neutral search.
  float satTol = castSat;
  // v keeps the means of the last attempt, even when the search fails, and step 12 reads them in
  // both cases.
  int v[3] = {0, 0, 0};
  bool failed = true;
  for (int repeat = 0;; ++repeat) {
    // The tolerance starts at the saturation of the cast but stays within 0.1 to 0.5, so a nearly
    // grey cast still opens a usable window and a strong one cannot open it without bound.
    satTol = std::min(0.5f, std::max(0.1f, satTol));
    float fraction = 0.0f;
    image->MeasureColourWindow(mode, &fraction, mid, 0.1f, castHue, 80.0f, region, satTol);
    // The cast to int drops the fraction, so a mean below 1 counts as 0 and fails the test on the
    // next line.
    for (int c = 0; c < 3; ++c) v[c] = static_cast<uint16_t>(static_cast<int>(image->fMean[c]));
    failed = v[0] == 0 || v[1] == 0 || v[2] == 0 || fraction < 0.01f;
    if (!failed) break;
    // Allows ten repeats after the first attempt. A positive stops widening once the tolerance
    // reaches 0.3, while a negative may go on to 0.5.
    if (repeat < 10 && (negative || satTol < 0.3f)) {
      // Widens faster when almost nothing was found: a fraction below 0.0025 adds 0.04 to the
      // tolerance, one between that and 0.01 adds 0.02.
      if (satTol < 0.5f) satTol += fraction < 0.0025f ? 0.04f : 0.02f;
      continue;
    }
    break;
  }

  // 8. Output levels and the channels not at maximum.
  bool marked[3] = {false, false, false}, pinned[3] = {false, false, false};
  int markedCount = 0;
  for (int c = 0; c < 3; ++c) {
    if (negative) {
      // For a negative, a channel is marked when step 1 left its highlight output below max. A
      // positive gets the full output range instead, so its markedCount stays 0.
      marked[c] = L.wHighlightOut[c] != max;
      markedCount += marked[c] ? 1 : 0;
    } else {
      L.wHighlightOut[c] = static_cast<uint16_t>(max);
      L.wShadowOut[c] = 0;
    }
  }

  // 9. The channel farthest from the average highlight.
  const float avgHi = static_cast<float>(L.wHighlightIn[0] + L.wHighlightIn[1] + L.wHighlightIn[2]) / 3.0f;
  // The strict comparison keeps the lower index on a tie. Highlights 200, 210, 250 average 220,
  // and channel 2 is farthest with a distance of 30.
  int far = 0;
  for (int c = 1; c < 3; ++c)
    if (std::fabs(L.wHighlightIn[c] - avgHi) > std::fabs(L.wHighlightIn[far] - avgHi)) far = c;
  const int minSh = std::min({L.wShadowIn[0], L.wShadowIn[1], L.wShadowIn[2]});
  const int maxHi = std::max({L.wHighlightIn[0], L.wHighlightIn[1], L.wHighlightIn[2]});
  // Applies when the farthest channel is the only marked one: its output goes back to max and
  // pinning later zeroes its automatic midtone shift. marked stays set, because steps 11 and 13
  // still need to know about it.
  if (negative && markedCount < 2 && marked[far]) {
    L.wHighlightOut[far] = static_cast<uint16_t>(max);
    pinned[far] = true;
  }

  // 10. Deviations.
  float dev[3] = {0.0f, 0.0f, 0.0f};
  if (!failed) {
    const float ef = p->fColorEnhanceFactor / 100.0f;
    if (negative) {
      // Refreshes fMean with the means of the whole region, replacing those of the neutral search;
      // v already holds a copy of the latter.
      image->ComputeHistogram(nullptr, 0, -1.0f, -1.0f, region);
      float mv[3], r[3];
      // Subtracting from levels rather than max keeps the result at 1 or more for a mean of up to
      // max, so the median below is not zero for such means.
      for (int c = 0; c < 3; ++c) mv[c] = static_cast<float>(levels) - image->fMean[c];
      const float Mm = Median3(mv[0], mv[1], mv[2]);
      for (int c = 0; c < 3; ++c) r[c] = Mm != 0.0f ? mv[c] / Mm : 0.0f;
      const float Mr = Median3(r[0], r[1], r[2]);
      for (int c = 0; c < 3; ++c) {
        // Deviation from the median channel in units of the enhancement factor. Mirrored means
        // 100, 120, 150 have ratios 0.83, 1, 1.25; with ef 0.05 the deviations are −3.33, 0 and 5,
        // and the first is then halved to −1.67 for lying below the median.
        dev[c] = ef != 0.0f ? (r[c] - Mr) / ef : 0.0f;
        if (mv[c] < Mm) dev[c] *= 0.5f;
      }
    } else {
      float g[3];
      // For a positive the deviation comes from the gains that the step 1 levels apply: a channel
      // spanning 204 of 255 levels has a gain of 1.25.
      for (int c = 0; c < 3; ++c) g[c] = static_cast<float>(max) / Span(L.wHighlightIn[c], L.wShadowIn[c]);
      const float Mg = Median3(g[0], g[1], g[2]);
      for (int c = 0; c < 3; ++c) dev[c] = ef != 0.0f ? (g[c] - Mg) / ef : 0.0f;
    }
  }
  float sumDev = 0.0f;
  // Both sums use deviations truncated to whole numbers, so anything below 1 in size drops out.
  // sumAbs equals |sumInt| just when the remaining ones share a sign: 5, 0, −1.67 give sumAbs 6
  // and sumInt 4.
  int sumInt = 0, sumAbs = 0;
  for (int c = 0; c < 3; ++c) {
    sumDev += dev[c];
    sumInt += static_cast<int>(dev[c]);
    sumAbs += std::abs(static_cast<int>(dev[c]));
  }

  // 11. Mild or strong range.
  bool strong = markedCount == 0 && ((sumAbs > 3 && sumAbs == std::abs(sumInt)) || failed ||
                                     (sumAbs > 3 && sumInt > 1) || (negative && sumInt > 1 && sumDev > 2.0f));
  if (!strong) {
    // a blends between a common range and the channel's own: 0 gives the channels minSh and maxHi,
    // 1 keeps their levels. At 0.5, a shadow of 30 with minSh 10 becomes 20, and a highlight of
    // 230 with maxHi 250 becomes 240.
    const float a = p->fAutoLevelPercent / 100.0f;
    for (int c = 0; c < 3; ++c) {
      L.wShadowIn[c] = static_cast<uint16_t>(static_cast<int>((L.wShadowIn[c] - minSh) * a) + minSh);
      L.wHighlightIn[c] = static_cast<uint16_t>(maxHi - static_cast<int>((maxHi - L.wHighlightIn[c]) * a));
    }
  } else {
    // Without a channel beyond 2.0 the test falls to the all-channel entry: highlight
    // input max, no deviation of its own (see the header).
    int test = 3;
    // Stops at the first channel beyond 2.0, not at the one with the largest deviation.
    for (int c = 0; c < 3 && test == 3; ++c)
      if (std::fabs(dev[c]) > 2.0f) test = c;
    const float testDev = test < 3 ? dev[test] : 0.0f;
    // The tested entry already reaches the highest highlight and deviates little, so the levels of
    // step 1 stay as they are, without the mild blend. Clearing strong also affects the halving of
    // the enhancement in step 13.
    if (L.wHighlightIn[test] == maxHi && std::fabs(testDev) < 3.0f) {
      strong = false;
    } else {
      // One common range for the channels removes no cast by itself, so the pins are lifted and
      // the midtones take over the correction.
      for (int c = 0; c < 3; ++c) {
        pinned[c] = false;
        L.wShadowIn[c] = static_cast<uint16_t>(minSh);
        L.wHighlightIn[c] = static_cast<uint16_t>(maxHi);
      }
    }
  }

  // 12. Midtone base. The neutral means are compared as the levels map them (each channel
  // stretched to the span of the widest one): the per-channel levels of step 1 already
  // remove a cast multiplied into the channels, and moving the midtones by the deviation of
  // the raw means would remove it a second time and reverse it. With one common range the
  // two deviations are the same.
  float g[3], midC[3], d[3], u[3];
  // Step 11 may have changed the levels, so the gains are computed again here.
  for (int c = 0; c < 3; ++c) g[c] = static_cast<float>(max) / Span(L.wHighlightIn[c], L.wShadowIn[c]);
  // The smallest gain belongs to the widest span. With spans 250 and 200 the narrower channel is
  // stretched by 1.25, so a neutral mean 100 levels above its shadow counts as 125.
  const float G = std::min({g[0], g[1], g[2]});
  for (int c = 0; c < 3; ++c)
    u[c] = (static_cast<float>(v[c]) - static_cast<float>(L.wShadowIn[c])) * (g[c] / G);
  const float avgU = (u[0] + u[1] + u[2]) / static_cast<float>(channels > 0 ? channels : 3);
  float maxDev = 0.0f, limit = 0.0f;
  for (int c = 0; c < 3; ++c) {
    midC[c] =
        static_cast<float>(L.wHighlightIn[c] - L.wShadowIn[c]) * 0.5f + static_cast<float>(L.wShadowIn[c]);
    // The deviation is found on the common scale and then divided by the stretch to get back to
    // the channel's own input levels: 125 against an average of 115 gives 10 / 1.25 = 8.
    d[c] = (u[c] - avgU) / (g[c] / G);
    maxDev = std::max(maxDev, std::fabs(d[c] - 1.0f));
    // The limit is one value for the channels, the largest of their own allowances: 0.1 of a
    // midtone at 128 allows 12.8 levels.
    limit = std::max(limit, mm[c] * midC[c]);
  }
  const float em = p->fColorEnhanceMultiPercent / 100.0f;

  // 13. Midtone inputs.
  for (int c = 0; c < 3; ++c) {
    float s = d[c];
    // Scales the shifts by one common factor so that their proportions survive: a limit of 12.8
    // against a maxDev of 25.6 halves each. The test for maxDev above 0 avoids dividing by zero
    // when both are 0.
    if (limit <= maxDev && maxDev > 0.0f) s = s * limit / maxDev;
    if (pinned[c]) s = 0.0f;
    const float adj = p->fAdjustPercent[c] / 100.0f;
    if (adj != 0.0f) {
      if (negative) {
        // The user's adjustment of a negative is measured on the distance from the midtone up to
        // max, because that is the brightness the positive will show.
        float t = (static_cast<float>(max) - midC[c]) * adj / G;
        // An adjustment in the same direction as the automatic shift, but smaller than it, counts
        // half so that the two do not pile up.
        if ((s < -1.0f && t < 0.0f && t > s) || (s > 1.0f && t > 0.0f && t < s)) t *= 0.5f;
        s += t;
      } else {
        float t = midC[c] * adj / G;
        // A positive halves any adjustment in the direction of an automatic shift beyond 1: a
        // shift of 5 and an adjustment of 12.8 add up to 11.4. Opposing adjustments count in full.
        if ((s < -1.0f && t < 0.0f) || (s > 1.0f && t > 0.0f)) t *= 0.5f;
        s += t;
      }
    }
    float value = midC[c] + s;
    const float ad = std::fabs(dev[c]);
    if (negative) {
      if ((ad > 2.0f && !dominant) || (marked[c] && markedCount == 1)) {
        // The enhancement grows with the channel's allowance and its deviation: 0.1 × 128 × 2.5
        // with em 1 gives 32, before the reductions below and the cap at limit.
        float e = mm[c] * midC[c] * ad * em;
        if (dominant) e *= 0.25f;
        if (ad > 3.0f || !strong) e *= 0.5f;
        // An upward shift from above is dropped before the enhancement is added, so the two never
        // accumulate; a downward shift is kept.
        value = std::min(value, midC[c]) + std::min(limit, e);
      }
    }
    // A positive's colour enhancement would lower the midtone of a channel by how far its
    // gain stood from the others' before the levels. The levels and the midtone base above
    // have already brought that channel's grey to the others' (the deviation they leave is
    // none), so the enhancement would correct the cast a second time and turn it around: a
    // positive takes no enhancement.
    L.wMidtoneIn[c] = ClampLevel(value, max);
    // A marked channel aims at the middle of its own output range, the others at the middle of the
    // full one, 128 for 8 bits.
    L.wMidtoneOut[c] =
        static_cast<uint16_t>(marked[c] ? (L.wShadowOut[c] + L.wHighlightOut[c]) / 2 : levels / 2);
  }

  // 14. Samples stored blue first.
  if (image->bBGR) SwapRedBlue(L);
  return IP_OK;
}

// Judges the cast from the three means of a sampled histogram. The histogram and means stay behind
// in the image, taken with the caller's invert flag, so a caller that needs uninverted values has
// to measure again.
int MeasureNegativeCast(CIP_RawImg *image, int mode, uint8_t invert, uint8_t *tint, float *yellowing,
                        float samplePercent, const IPRect &rect) {
  *tint = 0;
  *yellowing = 0.0f;
  const IPRegion region = RegionOf(rect);
  const int status = image->ComputeSampledHistogram(samplePercent, invert, &region, nullptr, nullptr, 0.12f);
  // For modes other than 2 the histogram is still taken, but tint and yellowing stay 0.
  if (status != IP_OK || mode != 2) return status;
  const int levels = LevelCount(image->iBits);
  int r[3];
  for (int c = 0; c < 3; ++c) r[c] = static_cast<int>(image->fMean[c] + 0.5f);
  const float avg = (image->fMean[0] + image->fMean[1] + image->fMean[2]) / 3.0f;
  if (avg <= 0.0f) return IP_OK;  // a black measurement has no cast
  // Excess of red and of green over blue, relative to the average. Means 150, 130, 80 average 120
  // and give 0.58 and 0.42; their sum exceeds 0.5, so the yellowing becomes 2.0.
  const float a = static_cast<float>(r[0] - r[2]) / avg, b = static_cast<float>(r[1] - r[2]) / avg;
  if ((a > 0.25f && static_cast<float>(r[0] - r[2]) > static_cast<float>(levels) * 0.03f) || a + b > 0.5f)
    *yellowing = a + b + 1.0f;
  // Sorting loses the channel order, so it has to follow the yellowing test, which compares named
  // channels.
  std::sort(r, r + 3);
  // Compares the gap above the middle value with the gap below it, so it responds to one channel
  // standing above two similar ones: 100, 105, 150 give 40 / 118 = 0.34 and set the tint, while
  // 100, 145, 150 give a negative result.
  if (static_cast<float>(r[0] - 2 * r[1] + r[2]) / avg > 0.18f) *tint = 1;
  return IP_OK;
}

// Walks the histogram that the last measurement left in the image, once from each end. It expects
// uninverted counts: for an inverted negative the percentages are swapped before the walk and the
// points mirrored after it.
void FindPercentilePoints(CIP_RawImg *image, int mode, uint8_t invert, float highlightPercent,
                          float shadowPercent, float tenth[2][3], float clip[2][3], float half[2][3]) {
  const int levels = LevelCount(image->iBits), max = levels - 1;
  const bool inverting = mode == 2 && invert == 1;
  const float N = static_cast<float>(image->dwArea);
  const unsigned ten = static_cast<unsigned>(N * 10.0f / 100.0f),
                 hf = static_cast<unsigned>(N * 0.5f / 100.0f);
  // The dark end of the stored values becomes the bright end once inverted, so each end has to use
  // the other's percentage.
  const float darkP = inverting ? highlightPercent : shadowPercent;
  const float brightP = inverting ? shadowPercent : highlightPercent;
  const unsigned clipT[2] = {static_cast<unsigned>(N * darkP / 100.0f),
                             static_cast<unsigned>(N * brightP / 100.0f)};
  for (int c = 0; c < 3; ++c) {
    // A channel without a histogram, or a threshold that is never passed, keeps these full-range
    // defaults.
    tenth[0][c] = clip[0][c] = half[0][c] = 0.0f;
    tenth[1][c] = clip[1][c] = half[1][c] = static_cast<float>(max);
    if (!image->pChannelHist || c >= image->iChannels) continue;
    const uint32_t *hist = image->pChannelHist + static_cast<size_t>(c) * levels;
    for (int end = 0; end < 2; ++end) {
      unsigned long long count = 0;
      bool gotTen = false, gotClip = false, gotHalf = false;
      for (int i = 0; i < levels; ++i) {
        const int level = end == 0 ? i : max - i;
        count += hist[level];
        // The comparison is strict, so a threshold of 0 finds the first occupied level rather than
        // level 0. With a threshold of 50 and counts 30, 15, 10 the point is the third level,
        // where the sum reaches 55.
        if (!gotTen && count > ten) {
          tenth[end][c] = static_cast<float>(level);
          gotTen = true;
        }
        if (!gotClip && count > clipT[end]) {
          clip[end][c] = static_cast<float>(level);
          gotClip = true;
        }
        if (!gotHalf && count > hf) {
          half[end][c] = static_cast<float>(level);
          gotHalf = true;
        }
        if (gotTen && gotClip && gotHalf) break;
      }
    }
  }
  if (inverting) {
    for (int c = 0; c < 3; ++c) {
      for (float(*a)[3] : {tenth, clip, half}) {
        // Both ends are read before either is written because they change places: 20 and 230 of
        // 255 become 25 and 235.
        const float dark = a[0][c], bright = a[1][c];
        a[0][c] = static_cast<float>(max) - bright;
        a[1][c] = static_cast<float>(max) - dark;
      }
    }
  }
}

// Sorts sampled pixels by the sum of their three levels into a dark and a bright list, in the
// positive sense when inverting. Both limits are therefore sums over three channels, not single
// levels.
void CollectExtremePixels(CIP_RawImg *image, int mode, uint8_t invert, int darkLimit, int brightLimit,
                          std::vector<NeutralCandidate> *dark, std::vector<NeutralCandidate> *bright,
                          float samplePercent, const IPRect &rect) {
  dark->clear();
  bright->clear();
  const int height = rect.bottom - rect.top, width = rect.right - rect.left;
  // The percentage applies to each axis, so 50 percent takes about a quarter of the pixels. A
  // result below one row or column leaves both lists empty.
  const int rows = static_cast<int>(static_cast<float>(height) * samplePercent / 100.0f);
  const int cols = static_cast<int>(static_cast<float>(width) * samplePercent / 100.0f);
  if (rows <= 0 || cols <= 0 || image->iChannels < 3) return;
  const int max = LevelCount(image->iBits) - 1;
  const bool inverting = mode == 2 && invert == 1;
  const int bits = image->iBits >= 16 ? 16 : image->iBits;
  constexpr int kRowsPerBand = 8;
  const int bands = (rows + kRowsPerBand - 1) / kRowsPerBand;
  // Each band writes only to its own pair of lists, so the threads need no lock.
  std::vector<std::vector<NeutralCandidate>> darkParts(bands), brightParts(bands);
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &range) {
    for (int band = range.start; band < range.end; ++band) {
      for (int i = band * kRowsPerBand; i < std::min(rows, (band + 1) * kRowsPerBand); ++i) {
        // Spreads the sampled rows evenly over the rectangle: 25 rows out of a height of 100 take
        // every fourth.
        const int y = rect.top + i * height / rows;
        if (y < 0 || y >= image->iHeight) continue;
        for (int j = 0; j < cols; ++j) {
          const int x = rect.left + j * width / cols;
          if (x < 0 || x >= image->iWidth) continue;
          int s[3];
          for (int c = 0; c < 3; ++c) {
            const int v = static_cast<int>(image->Sample(x, y, c));
            s[c] = inverting ? max - v : v;
          }
          const int sum = s[0] + s[1] + s[2];
          // Leaves before the HSV conversion, which only the extreme pixels need.
          if (sum > darkLimit && sum < brightLimit) continue;
          NeutralCandidate n;
          RgbToHsv(s[0], s[1], s[2], bits, &n.h, &n.s, &n.v);
          // The two tests are independent: on an image with little contrast the limits can meet,
          // and a pixel may then enter both lists.
          if (sum <= darkLimit) darkParts[band].push_back(n);
          if (sum >= brightLimit) brightParts[band].push_back(n);
        }
      }
    }
  });
  for (int band = 0; band < bands; ++band) {
    dark->insert(dark->end(), darkParts[band].begin(), darkParts[band].end());
    bright->insert(bright->end(), brightParts[band].begin(), brightParts[band].end());
  }
}

namespace {

// The value at q % of the candidates by one field: the element at index
// max(0, trunc(n × q / 100) − 1) of the ascending order.
float ValueAt(std::vector<NeutralCandidate> list, float NeutralCandidate::*field, float q) {
  // The list comes by value because nth_element reorders it; the caller's list keeps its scan
  // order, on which the evenly spaced choice in EstimatePass depends.
  if (list.empty()) return 0.0f;
  const int n = static_cast<int>(list.size());
  // 200 candidates at 35 percent give index 69; for 10 candidates at 5 percent the result of −1 is
  // raised to 0.
  const int k = std::clamp(static_cast<int>(static_cast<float>(n) * q / 100.0f) - 1, 0, n - 1);
  std::nth_element(
      list.begin(), list.begin() + k, list.end(),
      [field](const NeutralCandidate &a, const NeutralCandidate &b) { return a.*field < b.*field; });
  return list[k].*field;
}

// One pass of the reference-colour estimate; false when no candidate survives.
bool EstimatePass(int pass, uint8_t *tooSaturate, int max, std::vector<NeutralCandidate> list,
                  int brightLimit, float y, int rgb[3]) {
  // Pass 0 handles the dark list and pass 1 the bright one. Yellowing of 1.5 or more raises the
  // dark saturation limit to its cap: without yellowing it is 0.6, with 2.0 it is 0.9.
  float satLimit, vStart, vEnd;
  if (pass == 0) {
    satLimit = std::min(90.0f, y == 0.0f ? 60.0f : 60.0f * y) / 100.0f;
    vStart = 1.0f;
    vEnd = std::min(35.0f, y == 0.0f ? 3.0f : 12.0f * y + 3.0f);
  } else {
    satLimit = std::min(90.0f, y == 0.0f ? 40.0f : 40.0f * y) / 100.0f;
    const float k = y == 0.0f ? 35.0f : 35.0f - 12.0f * y;
    // brightLimit is a sum of three channels, hence the division. With a limit of 600, a max of
    // 255 and no yellowing the window starts at 200 × 35 / 255 = 27.5 percent and ends 5 percent
    // later.
    vStart = std::max(10.0f, static_cast<float>(brightLimit / 3) * k / static_cast<float>(max));
    vEnd = vStart + 5.0f;
  }
  // Saturation trim.
  float maxS = 100.0f;
  // Lowers the percentile until the saturation found there fits the limit. If that has not
  // happened by 4 percent, the flag is set and the last value found serves as the bound. The start
  // value of 100 makes the body run at least once.
  for (int q = 35; maxS > satLimit; --q) {
    if (q <= 3) {
      *tooSaturate = 1;
      break;
    }
    maxS = std::max(0.01f, ValueAt(list, &NeutralCandidate::s, static_cast<float>(q)));
  }
  // remove_if keeps the order of the remaining candidates, so the list stays in scan order through
  // the three trims.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [maxS](const NeutralCandidate &c) { return c.s < 0.0f || c.s > maxS; }),
             list.end());
  if (list.empty()) return false;
  // Brightness trim.
  const float minV = ValueAt(list, &NeutralCandidate::v, vStart);
  const float maxV = std::max(0.01f, ValueAt(list, &NeutralCandidate::v, vEnd));
  list.erase(std::remove_if(list.begin(), list.end(),
                            [minV, maxV](const NeutralCandidate &c) { return c.v < minV || c.v > maxV; }),
             list.end());
  if (list.empty()) return false;
  // Hue trim.
  auto hueDiff = [](float mean, float h) {
    // Takes the shorter way round the circle: 350 and 10 differ by 20, not 340.
    float d = std::fabs(mean - h);
    return d >= 180.0f ? 360.0f - d : d;
  };
  float meanHue = 0.0f;
  for (const NeutralCandidate &c : list) meanHue += c.h;
  meanHue /= static_cast<float>(list.size());
  float meanDiff = 0.0f;
  for (const NeutralCandidate &c : list) meanDiff += hueDiff(meanHue, c.h);
  // The average distance from the mean hue is the tolerance, but at least 1 degree so that
  // rounding cannot drop nearly equal hues. Hues 30, 32, 40 have a mean of 34 and a tolerance of
  // 4, so 40 is removed.
  const float tol = std::max(1.0f, meanDiff / static_cast<float>(list.size()));
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const NeutralCandidate &c) { return hueDiff(meanHue, c.h) > tol; }),
             list.end());
  if (list.empty()) return false;
  // Average of at most 30 evenly spaced candidates.
  const size_t n = list.size(), take = n >= 30 ? 30 : n;
  float h = 0.0f, s = 0.0f, v = 0.0f;
  for (size_t i = 0; i < take; ++i) {
    const NeutralCandidate &c = list[n >= 30 ? i * n / 30 : i];
    h += c.h;
    s += c.s;
    v += c.v;
  }
  h /= static_cast<float>(take);
  s /= static_cast<float>(take);
  v /= static_cast<float>(take);
  // The bright reference is lifted by 4.375 percent, so a value of 0.8 becomes 0.835; the clamp on
  // the next line stops it at 1.
  if (pass == 1) v *= 1.04375f;
  HsvToRgb(h, std::clamp(s, 0.0f, 1.0f), std::clamp(v, 0.0f, 1.0f), max, &rgb[0], &rgb[1], &rgb[2]);
  return true;
}

// The channel that is neither the largest nor the smallest.
int MiddleChannel(const float x[3]) {
  // Ties still give a valid index; three equal values return 2.
  if (x[0] >= x[1] && x[0] >= x[2]) return x[1] <= x[2] ? 2 : 1;
  if (x[1] >= x[2]) return x[0] <= x[2] ? 2 : 0;
  return x[0] <= x[1] ? 1 : 0;
}

}  // namespace

// Each pass works on its own copy, so the caller's lists stay unchanged. tooSaturate is only ever
// set here, never cleared, so the caller has to reset it first. A pass without survivors reports
// black or max as its reference.
void EstimateNeutralColours(uint8_t *tooSaturate, int bits, std::vector<NeutralCandidate> *dark,
                            std::vector<NeutralCandidate> *bright, int darkRgb[3], int brightRgb[3],
                            int brightLimit, uint8_t notFound[2], float yellowing) {
  const int max = LevelCount(bits) - 1;
  for (int c = 0; c < 3; ++c) {
    darkRgb[c] = 0;
    brightRgb[c] = max;
  }
  notFound[0] = EstimatePass(0, tooSaturate, max, *dark, brightLimit, yellowing, darkRgb) ? 0 : 1;
  if (notFound[0])
    for (int c = 0; c < 3; ++c) darkRgb[c] = 0;
  notFound[1] = EstimatePass(1, tooSaturate, max, *bright, brightLimit, yellowing, brightRgb) ? 0 : 1;
  if (notFound[1])
    for (int c = 0; c < 3; ++c) brightRgb[c] = max;
}

// Finds a dark and a bright reference colour, turns them into shadow and highlight levels, and
// then places the midtones so that the mean colour moves towards grey within limits. An inverted
// negative is handled in the positive sense throughout; finish() turns the channel levels back to
// the stored values.
int BalanceLevelsV3(CIP_RawImg *image, BalanceParamsV3 *p) {
  BalanceLevels &L = p->levels;
  const int bits = image->iBits;
  const int levels = LevelCount(bits), max = levels - 1;
  const float fmax = static_cast<float>(max);
  // 1. Initial levels.
  for (int i = 0; i < 4; ++i) {
    // Neutral levels come first so that the early exits, for fewer than three channels, a failed
    // measurement or a black image, still leave a usable set.
    L.wHighlightIn[i] = L.wHighlightOut[i] = static_cast<uint16_t>(max);
    L.wMidtoneIn[i] = L.wMidtoneOut[i] = static_cast<uint16_t>(levels / 2);
    L.wShadowIn[i] = L.wShadowOut[i] = 0;
  }
  L.iBits = bits;
  p->bTooSaturate = 0;
  const int posMid = static_cast<int>(p->fMidtoneColorPositionPercent * fmax / 100.0f);
  if (image->iChannels < 3) return 1502;
  const bool inverting = p->iMode == 2 && p->bNegativeImageData == 1;
  const IPRect &rect = p->rtProcessImageArea;
  const IPRegion region = RegionOf(rect);

  auto finish = [&]() {
    if (inverting) {
      for (int c = 0; c < 3; ++c) {
        // Shadow and highlight trade places as they are mirrored: 10 and 240 of 255 become 15 and
        // 245. Entry 3 is left out because step 16 writes it already turned round.
        const uint16_t sh = L.wShadowIn[c], hi = L.wHighlightIn[c];
        L.wShadowIn[c] = static_cast<uint16_t>(max - hi);
        L.wHighlightIn[c] = static_cast<uint16_t>(max - sh);
        L.wMidtoneIn[c] = static_cast<uint16_t>(max - L.wMidtoneIn[c]);
        L.wMidtoneOut[c] = static_cast<uint16_t>(max - L.wMidtoneOut[c]);
      }
    }
    if (image->bBGR) SwapRedBlue(L);
    return IP_OK;
  };

  // 2. Film cast.
  uint8_t tint = 0;
  float y = 0.0f;
  // This has to come before step 3, because its histogram may be of inverted samples and step 4
  // needs the uninverted one.
  int status = MeasureNegativeCast(image, p->iMode, p->bNegativeImageData, &tint, &y,
                                   p->fResampleProcessPercent, rect);
  if (status != IP_OK) return status;
  // 3. Histogram of the uninverted pixels.
  status = image->ComputeSampledHistogram(p->fResampleProcessPercent, 0, &region, nullptr, nullptr, 0.12f);
  if (status != IP_OK) return status;
  float mean[3] = {image->fMean[0], image->fMean[1], image->fMean[2]};
  // 4. Percentile points.
  float ten[2][3], clip[2][3], half[2][3];
  FindPercentilePoints(image, p->iMode, p->bNegativeImageData, p->fHighlightCropPercent,
                       p->fShadowCropPercent, ten, clip, half);
  // 5. Limits of the candidates.
  int darkLimit = 0, brightLimit = 0;
  // Adds the ten percent points of the channels, since CollectExtremePixels compares sums: 20, 25
  // and 15 give a dark limit of 60.
  for (int c = 0; c < 3; ++c) {
    darkLimit += static_cast<int>(ten[0][c]);
    brightLimit += static_cast<int>(ten[1][c]);
  }
  if ((mean[0] + mean[1] + mean[2]) / 3.0f == 0.0f) return finish();

  // 6., 7. Candidates and reference colours.
  std::vector<NeutralCandidate> darkList, brightList;
  CollectExtremePixels(image, p->iMode, p->bNegativeImageData, darkLimit, brightLimit, &darkList, &brightList,
                       p->fResampleProcessPercent, rect);
  int dark[3], bright[3];
  uint8_t notFound[2];
  EstimateNeutralColours(&p->bTooSaturate, bits, &darkList, &brightList, dark, bright, brightLimit, notFound,
                         y);
  const bool darkFound = notFound[0] == 0, brightFound = notFound[1] == 0;

  // 8., 9. Harmonise the references with the mean colour.
  float Hb, Sb, Vb;
  RgbToHsv(bright[0], bright[1], bright[2], bits >= 16 ? 16 : bits, &Hb, &Sb, &Vb);
  float m[3];
  // The references were collected in the positive sense but the means were not, so a negative's
  // means are mirrored before the two are compared.
  for (int c = 0; c < 3; ++c) m[c] = inverting ? fmax - mean[c] : mean[c];
  float hm, sm;
  HueSaturation(m[0], m[1], m[2], &hm, &sm);
  const float vm = std::max({m[0], m[1], m[2]}) / fmax;
  const float score = std::max(2.0f, std::fabs(Hb - hm)) + (1.0f - (vm + Vb) * 0.5f) * 15.0f;
  if (score < 5.0f) {
    // The closer and brighter the two colours, the stronger the pull. A hue gap under 2 counts as
    // 2; with values 0.8 and 1.0 the score is 3.5 and w is 0.105. It cannot exceed 0.21, as the
    // score starts at 2.
    const float w = 0.07f * (5.0f - score);
    auto pull = [w](float x[3]) {
      // The middle channel is the anchor and stays fixed: with w 0.1, 100, 120, 150 become 102,
      // 120, 147.
      const int ref = MiddleChannel(x);
      for (int c = 0; c < 3; ++c)
        if (c != ref) x[c] = x[c] + (x[ref] - x[c]) * w;
    };
    for (int *t : {dark, bright}) {
      float x[3] = {static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2])};
      pull(x);
      for (int c = 0; c < 3; ++c) t[c] = static_cast<int>(x[c]);
    }
    pull(m);
  }

  // 10. Spread.
  const int ext =
      static_cast<uint16_t>(static_cast<int>(p->fExtendLevel / 100.0f * static_cast<float>(levels) + 0.5f));
  // Lowers the dark reference by one amount in the three channels, so that their differences,
  // which carry the cast, survive. ext is the configured extension in levels, rounded.
  if (darkFound) {
    int a[3], b[3];
    for (int c = 0; c < 3; ++c) {
      a[c] = dark[c] - static_cast<int>(half[0][c] + 0.5f) - ext;
      b[c] = dark[c] - ext;
    }
    std::sort(a, a + 3);
    std::sort(b, b + 3);
    // a[2] takes the shadows down to the half percent points and b[0] is the room before a channel
    // passes 0. References 30, 32, 35 with points 10, 12, 14 and ext 3 give t = 18 and shadows 9,
    // 11, 14. A negative b[0] shrinks the move so that the lowest channel lands on 0.
    const int t = a[2] > 0 ? std::min(a[2], b[0]) : std::min(0, b[0]);
    for (int c = 0; c < 3; ++c) dark[c] = std::max(0, dark[c] - ext - t);
  }
  if (brightFound) {
    int a[3], b[3];
    for (int c = 0; c < 3; ++c) {
      a[c] = static_cast<int>(half[1][c] + 0.5f) - ext - bright[c];
      b[c] = ext + bright[c];
    }
    std::sort(a, a + 3);
    std::sort(b, b + 3);
    // The mirror image of the dark case, with the room up to max as the bound. References 220,
    // 225, 230 with points 240, 245, 250 and ext 3 give t = 17 and reach those points.
    const int t = a[2] > 0 ? std::min(a[2], max - b[2]) : std::min(0, max - b[2]);
    for (int c = 0; c < 3; ++c) bright[c] = std::min(max, bright[c] + ext + t);
  }

  // 11. Channel levels and the mapped means.
  float s[3];
  for (int c = 0; c < 3; ++c) {
    // Without a reference colour the channel falls back to its own clipping point, rounded.
    L.wShadowIn[c] =
        static_cast<uint16_t>(std::clamp(darkFound ? dark[c] : static_cast<int>(clip[0][c] + 0.5f), 0, max));
    L.wShadowOut[c] = 0;
    L.wHighlightIn[c] = static_cast<uint16_t>(
        std::clamp(brightFound ? bright[c] : static_cast<int>(clip[1][c] + 0.5f), 0, max));
    L.wHighlightOut[c] = static_cast<uint16_t>(max);
    if (static_cast<float>(L.wShadowIn[c]) > m[c])
      s[c] = L.wShadowIn[c];
    else
      s[c] = static_cast<uint16_t>(std::clamp(
          static_cast<int>(fmax / Span(L.wHighlightIn[c], L.wShadowIn[c]) * (m[c] - L.wShadowIn[c])), 0,
          65535));
  }
  // The common grey: step 16 makes it the midtone output of the three channels.
  const float avgS = (s[0] + s[1] + s[2]) / 3.0f;

  // 12. Saturation check.
  if ((std::max({s[0], s[1], s[2]}) - std::min({s[0], s[1], s[2]})) / static_cast<float>(levels) >
          p->fTooSaturateRgbDiffRate ||
      y > 0.0f)
    p->bTooSaturate = 1;

  // 13. Contrast limit.
  const int lim = static_cast<int>(p->fMaxContrastLevel * static_cast<float>(levels) / 100.0f);
  {
    int v[3] = {L.wShadowIn[0], L.wShadowIn[1], L.wShadowIn[2]};
    std::sort(v, v + 3);
    // Scales the shadows in proportion so that the largest becomes the limit: 10, 20, 50 with a
    // limit of 25 become 5, 10, 25.
    if (v[2] - v[0] > lim && v[2] > 0)
      for (int c = 0; c < 3; ++c)
        L.wShadowIn[c] =
            static_cast<uint16_t>(static_cast<int>(static_cast<float>(L.wShadowIn[c]) * lim / v[2]));
  }
  {
    int v[3];
    for (int c = 0; c < 3; ++c) v[c] = max - L.wHighlightIn[c];
    std::sort(v, v + 3);
    // The same on the distances from max: highlights 250, 230, 205 are 5, 25, 50 away, which
    // become 2, 12, 25 and give 253, 243, 230.
    if (v[2] - v[0] > lim && v[2] > 0)
      for (int c = 0; c < 3; ++c)
        L.wHighlightIn[c] =
            static_cast<uint16_t>(max - static_cast<int>(static_cast<float>(max - L.wHighlightIn[c]) * lim /
                                                         static_cast<float>(v[2])));
  }

  // 14. Tint.
  const int hiMax = std::max({L.wHighlightIn[0], L.wHighlightIn[1], L.wHighlightIn[2]});
  const int hiMin = std::min({L.wHighlightIn[0], L.wHighlightIn[1], L.wHighlightIn[2]});
  // Uses the highlights after the contrast limit. A spread above 10.5 percent, 27 levels or more
  // in 8 bits, counts as saturation instead of tint, so the midtone limits below are not halved.
  if (tint && static_cast<float>(hiMax - hiMin) / fmax > 0.105f) {
    tint = 0;
    p->bTooSaturate = 1;
  }

  // 15. Midtone targets.
  const bool allShadowsEqual = L.wShadowIn[0] == L.wShadowIn[1] && L.wShadowIn[1] == L.wShadowIn[2];
  int midIn[3], modify[3], avgMid[3], excess[3];
  float span[3];
  for (int c = 0; c < 3; ++c) {
    span[c] = static_cast<float>(L.wHighlightIn[c] - L.wShadowIn[c]);
    float t;
    // Without the references to support a per-channel target, each channel aims at the average
    // grey.
    if (!brightFound || (!darkFound && !allShadowsEqual)) {
      t = avgS;
    } else {
      float sp = static_cast<uint16_t>(static_cast<int>(s[c]));
      // Blue below the average is drawn towards it: with an average of 120 and blue at 100 the
      // target is 110, or 115 when red and green both lie above the average.
      if (c == 2 && avgS > sp)
        sp = static_cast<uint16_t>(
            static_cast<int>(avgS - (avgS - sp) * ((s[0] <= avgS || s[1] <= avgS) ? 0.5f : 0.25f) + 0.5f));
      // Maps the output value back through the channel's levels to an input: 127 with a span of
      // 230 above a shadow of 10 gives 125.
      t = span[c] * sp / fmax + static_cast<float>(L.wShadowIn[c]) + 0.5f;
    }
    midIn[c] = static_cast<uint16_t>(static_cast<int>(t));
    modify[c] =
        static_cast<uint16_t>(static_cast<int>(avgS / fmax * span[c] * p->fMaxModify[c] / 100.0f + 0.5f));
    if (tint) modify[c] /= 2;
    // The input that this channel's levels map to the average grey; shifts are measured from here.
    avgMid[c] = static_cast<uint16_t>(
        static_cast<int>(span[c] * avgS / fmax + static_cast<float>(L.wShadowIn[c]) + 0.5f));
  }
  if (y == 0.0f) {
    if (tint || (avgS > s[2] && s[0] > avgS && s[1] > avgS))
      midIn[2] = static_cast<int>((avgMid[2] - midIn[2]) * 0.5f + static_cast<float>(midIn[2]));
  } else {
    const float rs = avgS > 0.0f ? s[0] / avgS : 0.0f, bs = avgS > 0.0f ? s[2] / avgS : 0.0f;
    // Yellowing raises the red target and lowers the blue one, each by the root of its span times
    // a factor and the channel's share of the average. A span of 225, a factor of 0.5 and a share
    // of 1.2 add 9 levels.
    midIn[0] = static_cast<int>(std::sqrt(std::max(0.0f, span[0])) * p->fYellowingEnhanceMaxFactorRed * rs +
                                static_cast<float>(midIn[0]));
    // Raises the allowance along with the shifted target, otherwise the old limit could cancel the
    // enhancement; max() ensures it is never reduced.
    modify[0] = std::max(modify[0], static_cast<int>(std::abs(midIn[0] - avgMid[0]) *
                                                     p->fYellowingEnhanceMaxFactorRed * 0.5f));
    const float vb = std::sqrt(std::max(0.0f, span[2])) * p->fYellowingEnhanceMaxFactorBlue * bs;
    // Stops at 0 so that the later conversion cannot wrap a negative target.
    midIn[2] = static_cast<float>(midIn[2]) > vb ? static_cast<int>(static_cast<float>(midIn[2]) - vb) : 0;
    modify[2] = std::max(modify[2], static_cast<int>(std::abs(midIn[2] - avgMid[2]) *
                                                     p->fYellowingEnhanceMaxFactorBlue * 0.5f));
  }
  for (int c = 0; c < 3; ++c) excess[c] = std::max(0, std::abs(midIn[c] - avgMid[c]) - modify[c]);

  // 16. Midtone levels.
  float ratio = 1.0f;
  // The channel furthest over its allowance sets one ratio for the three, which keeps their
  // proportions. Shifts 20, −5, 8 with allowances of 11 give 0.55 and become 11, −2.75, 4.4. An
  // excess above 0 implies a shift above 0, so the division is defined.
  const int largest = std::max({excess[0], excess[1], excess[2]});
  if (largest > 0)
    for (int c = 0; c < 3; ++c)
      if (excess[c] == largest)
        ratio = static_cast<float>(modify[c]) / static_cast<float>(std::abs(midIn[c] - avgMid[c]));
  if (p->iMode == 1) p->bTooSaturate = 0;
  for (int c = 0; c < 3; ++c) {
    L.wMidtoneIn[c] =
        static_cast<uint16_t>(std::clamp(static_cast<int>(static_cast<float>(midIn[c] - avgMid[c]) * ratio +
                                                          0.5f + static_cast<float>(avgMid[c])),
                                         0, max));
    L.wMidtoneOut[c] = static_cast<uint16_t>(std::clamp(static_cast<int>(avgS), 0, max));
  }
  L.wShadowIn[3] = 0;
  L.wHighlightIn[3] = static_cast<uint16_t>(max);
  // The all-channels entry carries the inversion itself by running its output from max down to 0.
  L.wShadowOut[3] = static_cast<uint16_t>(inverting ? max : 0);
  L.wHighlightOut[3] = static_cast<uint16_t>(inverting ? 0 : max);
  if (p->bEnableMidtoneAdjust) {
    // Blends the configured midtone position with the average grey: 25 percent with a position of
    // 127 and a grey of 107 gives 95.25 + 26.75 = 122. finish() leaves entry 3 alone, so the
    // mirroring for a negative happens here.
    int mi = static_cast<int>((100.0f - p->fMidtoneAdjustPercent) * static_cast<float>(posMid) / 100.0f +
                              p->fMidtoneAdjustPercent * avgS / 100.0f);
    if (inverting) mi = max - mi;
    L.wMidtoneIn[3] = static_cast<uint16_t>(std::clamp(mi, 0, max));
    L.wMidtoneOut[3] = static_cast<uint16_t>(posMid);
  } else {
    L.wMidtoneIn[3] = L.wMidtoneOut[3] = static_cast<uint16_t>(levels / 2);
  }
  // 17., 18.
  return finish();
}

// Splits the occupied level range into shadow, middle and highlight and compares the pixel count
// in each with fixed shares of the area. The verdict is only in *overExposed; the return value is
// 0 even when the histogram fails, and the flag then stays 0.
int CheckOverExposure(uint8_t *overExposed, CIP_RawImg *image, uint8_t invert, float samplePercent,
                      const IPRect &rect, float clipPercent) {
  *overExposed = 0;
  const IPRegion region = RegionOf(rect);
  int low = 0, high = 0;
  if (image->ComputeSampledHistogram(samplePercent, invert, &region, &low, &high, clipPercent) != IP_OK)
    return 0;
  const float N = static_cast<float>(image->dwArea);
  // The comparisons at the end scale these again: for 100000 pixels the flag is set by fewer than
  // about 66500 in the middle, or more than 14250 in the shadows, 10500 in the highlights or 15750
  // in the highlights of channel 0.
  const unsigned T70 = static_cast<unsigned>(N * 0.7f), T15 = static_cast<unsigned>(N * 0.15f);
  // Each tail covers 15 percent of the occupied range, not of all levels: a range of 10 to 209
  // gives 30, so shadows end at 40 and highlights start above 179.
  const float s = static_cast<float>(high - low + 1) * 0.15f;
  const int shadowEnd = static_cast<int>(static_cast<float>(low) + s);
  const int highlightStart = static_cast<int>(static_cast<float>(high) - s);
  const int levels = LevelCount(image->iBits);
  const int channels = std::min(image->iChannels, 3);
  long long shadow = 0, middle = 0, highlight = 0, redHighlight = 0;
  for (int v = 0; v < levels; ++v) {
    unsigned long long t = 0;
    for (int c = 0; c < channels; ++c) t += image->pChannelHist[static_cast<size_t>(c) * levels + v];
    const long long third = static_cast<long long>(t / 3);
    if (v < shadowEnd)
      shadow += third;
    else if (v > highlightStart)
      highlight += third;
    else
      middle += third;
    // Channel 0 is counted alone and undivided, so a pile-up in it shows even when the average of
    // the channels hides it.
    if (v > highlightStart) redHighlight += image->pChannelHist[v];
  }
  *overExposed = (middle < static_cast<int>(T70 * 0.95f) || shadow > static_cast<int>(T15 * 0.95f) ||
                  highlight > static_cast<int>(T15 * 0.7f) || redHighlight > static_cast<int>(T15 * 1.05f))
                     ? 1
                     : 0;
  return 0;
}
