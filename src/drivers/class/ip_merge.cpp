// Film-base measurement (D-min alignment) and the multi-exposure merge of the driver image
// library. The film-base gains come from the first strong histogram peak of the clear film
// beside the frames; the merge takes the shadows of the normal exposure from the high
// exposure and its highlights from the low exposure, line by line.
//
// Arithmetic is single precision and conversions to int truncate toward zero, as the
// stored gains and thresholds depend on it.
#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "cip_imageprocess.h"
#include "ip_colorspace.h"

namespace tavro::drvimg {

namespace {

constexpr FilmBaseGains kColourFallbackGains{194, 416, 707};
constexpr FilmBaseGains kOtherFallbackGains{180, 180, 180};

int KindOfFilm(int filmType) {
  if (filmType == 1 || filmType == 2) return kFilmKindColour;
  if (filmType == 4) return kFilmKindMono;
  return kFilmKindOther;
}

bool PeaksAccepted(int kind, const float p[3], const FilmBaseRules &rules) {
  if (kind == kFilmKindColour) return p[0] <= 210.0f && p[1] <= 235.0f && p[1] <= p[2];
  if (kind == kFilmKindMono) return p[0] <= rules.maxRed && p[1] <= rules.maxGreen && p[2] <= rules.maxBlue;
  return true;
}

int TruncPercent(float fraction, float scale) {
  return static_cast<int>(fraction * scale);
}

// The colour pixel of an image as floats, inverted for a negative.
void MergePixel(const CIP_RawImg &img, size_t pixel, bool negative, float rgb[3]) {
  img.ReadRGB(pixel, rgb);
  if (negative) {
    const float full = static_cast<float>((1u << img.bits) - 1u);
    for (int k = 0; k < 3; ++k) rgb[k] = full - rgb[k];
  }
}

}  // namespace

// region holds left, top, right and bottom in percent; low and high are histogram levels, high
// exclusive. One channel without a peak fails the call, so peak may be partly written and has
// meaning only with kIpOk.
int FindChannelPeaks(int kind, CIP_RawImg &image, const float region[4], int low, int high, Rect &rectOut,
                     float peak[3]) {
  const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
  rectOut.left = static_cast<int>(w * region[0] / 100.0f);
  rectOut.top = static_cast<int>(h * region[1] / 100.0f);
  rectOut.right = static_cast<int>(w * region[2] / 100.0f);
  rectOut.bottom = static_cast<int>(h * region[3] / 100.0f);

  const int levels = 1 << image.bits;
  // Both limits scale with the bit depth: for 8 bits the window is 12 levels and the edge is level
  // 2.
  const int window = static_cast<int>(levels * 0.05);
  const int edge = static_cast<int>(levels * 0.008);
  if (image.channels < 3) return kIpNoPeak;
  if (kind == kFilmKindColour) image.SetHueRange(170, 250);
  if (image.ComputeHistogram(rectOut, 1, nullptr, nullptr, 1) != kIpOk || image.pixelCount == 0)
    return kIpNoPeak;
  if (low >= high) return kIpPeakSearchBounds;
  high = std::min(high, levels);
  low = std::max(low, 0);

  const uint32_t n = static_cast<uint32_t>(image.pixelCount);
  // A peak must exceed 0.7 % of the counted pixels, and at least 95, to end the search. A weaker
  // maximum is still returned if the scan runs to the end.
  const uint64_t minPeak = std::max<int64_t>(static_cast<int64_t>(n * 0.7 / 100.0), 95);
  const uint32_t strong = n * 60u / 100u;
  // Neither this starting value nor one left by the previous channel can end a search: the break
  // needs peakCount above minPeak, and drop is set anew whenever peakCount changes.
  uint64_t drop = static_cast<uint64_t>(static_cast<int64_t>(static_cast<double>(minPeak) * 0.7));
  for (int c = 0; c < 3; ++c) {
    const uint32_t *hist = reinterpret_cast<const uint32_t *>(image.histogram) + c * levels;
    uint32_t peakCount = 0;
    int peakLevel = -1;
    for (int i = low; i < high; ++i) {
      // Stops after the first strong peak instead of taking the highest of the range. With 100,000
      // pixels of 8 bits, a peak of 2000 at level 100 sets drop to 1400, and the first level from
      // 113 on with fewer than 1400 ends the search. A count above 2000 met before that becomes
      // the new peak.
      if (peakCount > minPeak && hist[i] < drop && i - peakLevel > window) break;
      // Levels below the edge need at least 60 % of the pixels, so a smaller pile of near-black
      // samples is not taken for the peak.
      if (hist[i] > peakCount && (i >= edge || hist[i] >= strong)) {
        peakCount = hist[i];
        peakLevel = i;
        drop = static_cast<uint64_t>(static_cast<int64_t>(hist[i] * 0.7));
      }
    }
    if (peakLevel == -1) return kIpNoPeak;
    const uint32_t left = peakLevel > 0 ? hist[peakLevel - 1] : 0;
    const uint32_t right = peakLevel < levels - 1 ? hist[peakLevel + 1] : 0;
    // Puts the result halfway toward the fuller neighbour: 120 with more pixels at 119 than at 121
    // gives 119.5. A tie goes upward.
    const int other = left > right ? peakLevel - 1 : peakLevel + 1;
    peak[c] = static_cast<float>(peakLevel + other) / 2.0f;
  }
  if (image.bgrFlag == 1) std::swap(peak[0], peak[2]);
  return kIpOk;
}

// Searches the whole image in strip mode 0 and up to three strips otherwise, then turns the peaks
// into percent gains. Finding no usable peak is not an error: out gets the fallback and the status
// is still kIpOk. filmBaseRegion is left holding the last region searched.
int CIP_ImageProcess::MeasureFilmBase(CIP_RawImg &image, int stripMode, int filmType, FilmBaseGains &out,
                                      const FilmBaseRules &rules) {
  const int kind = KindOfFilm(filmType);
  int low = 70, high = 250;
  if (kind == kFilmKindMono && stripMode != 0) {
    low = rules.low;
    high = rules.high;
  }
  float peak[3] = {0, 0, 0};
  Rect rect;
  int status;
  bool accepted = false;
  if (stripMode == 0) {
    const float whole[4] = {0, 0, 100, 100};
    std::copy(whole, whole + 4, filmBaseRegion);
    status = FindChannelPeaks(kind, image, filmBaseRegion, 70, 250, rect, peak);
  } else {
    // The clear film along the top edge, then beside the left and the right edge.
    const bool wide = stripMode == 2;
    const float regions[3][4] = {
        {40, wide ? 2.0f : 1.0f, 60, wide ? 22.0f : 21.0f},
        {wide ? 0.0f : 5.0f, 20, wide ? 5.0f : 9.0f, wide ? 100.0f : 70.0f},
        {wide ? 95.0f : 96.0f, 20, 100, wide ? 100.0f : 70.0f},
    };
    status = kIpNoPeak;
    for (const auto &region : regions) {
      std::copy(region, region + 4, filmBaseRegion);
      status = FindChannelPeaks(kind, image, filmBaseRegion, low, high, rect, peak);
      if (status == kIpOk && PeaksAccepted(kind, peak, rules)) {
        accepted = true;
        break;
      }
    }
  }
  // Reached in strip mode 0, which does not set accepted, and when each strip was refused. Status
  // and peaks are those of the last search, and this test is looser than PeaksAccepted: colour
  // peaks of 200, 220 and 215 fail there because green exceeds blue, yet still give gains here.
  if (!accepted) {
    const FilmBaseGains fallback = kind == kFilmKindColour ? kColourFallbackGains : kOtherFallbackGains;
    if (status != kIpOk || (kind == kFilmKindColour && (peak[0] > 210.0f || peak[1] > 235.0f)) ||
        (kind == kFilmKindMono && peak[0] > 210.0f)) {
      out = fallback;
      return kIpOk;
    }
  }
  int32_t gains[3];
  // Scales the inverted film-base level to 240: a peak of 131.5 gives 240 / 123.5 * 100, cut to
  // 194. With bounds of 70 to 250 a peak is at most 249.5, so the divisor stays positive.
  for (int c = 0; c < 3; ++c) gains[c] = static_cast<int32_t>(240.0f / (255.0f - peak[c]) * 100.0f);
  out = FilmBaseGains{gains[0], gains[1], gains[2]};
  return kIpOk;
}

// One pass over the whole image with the fixed reference rules. Unlike in MeasureFilmBase, a
// refused peak goes straight to the fallback, and the target level is 210: a peak of 119.5 gives
// 154 here and 177 there.
int CIP_ImageProcess::DminColourBalance(CIP_RawImg &image, int, int filmCode, FilmBaseGains &out) {
  const int kind = KindOfFilm(filmCode);
  const float whole[4] = {0, 0, 100, 100};
  std::copy(whole, whole + 4, filmBaseRegion);
  float peak[3] = {0, 0, 0};
  Rect rect;
  const int status = FindChannelPeaks(kind, image, filmBaseRegion, 70, 250, rect, peak);
  if (status != kIpOk || !PeaksAccepted(kind, peak, kReferenceFilmBaseRules)) {
    out = kind == kFilmKindColour ? kColourFallbackGains : kOtherFallbackGains;
    return kIpOk;
  }
  int32_t gains[3];
  for (int c = 0; c < 3; ++c) gains[c] = static_cast<int32_t>(210.0f / (255.0f - peak[c]) * 100.0f);
  out = FilmBaseGains{gains[0], gains[1], gains[2]};
  return kIpOk;
}

// Sets the merge defaults, derives the thresholds and, for polarity 2 and 4, corrects the green
// and blue high exposures. The caller must fill params.polarity beforehand: ComputeMergeParams
// reads it and it is not set here.
int CIP_ImageProcess::InitMergeParams(CIP_RawImg &normal, CIP_RawImg &low, CIP_RawImg &high,
                                      CIP_RawImg &output, MergeParams &params, int, int, int polarity,
                                      ExposurePair &exposures) {
  params.exposureSet = 2;
  params.brightFraction = 0.7f;
  params.darkFraction = 0.3f;
  params.sampleDensity = 1.0f;
  params.clipFraction = 0.001f;
  params.minNormalWeight = 0.3f;
  params.highClip = 0.95f;
  params.edgeJump = 0.25f;
  params.extraChannel = 0;
  const int result = normal.ComputeMergeParams(low, high, output, params);
  if (polarity != 2 && polarity != 4) return result;

  // An unset window becomes the middle half of the image in each direction. It is stored in the
  // member, so later calls reuse it.
  if (mergeWindow.right == 0 && mergeWindow.bottom == 0) {
    const float w = static_cast<float>(normal.width), h = static_cast<float>(normal.height);
    mergeWindow = Rect{static_cast<int>(w * 25.0f / 100.0f), static_cast<int>(h * 25.0f / 100.0f),
                       static_cast<int>(w * 75.0f / 100.0f), static_cast<int>(h * 75.0f / 100.0f)};
  }
  Rect r = mergeWindow;
  // The order affects the result, as right and bottom move in from the edges already shifted. A
  // span of 0 to 1000 becomes 80 to 927, because 920 * 8 / 100 is cut to 73.
  r.left = r.left + (r.right - r.left) * 8 / 100;
  r.top = r.top + (r.bottom - r.top) * 8 / 100;
  r.right = r.right + (r.left - r.right) * 8 / 100;
  r.bottom = r.bottom + (r.top - r.bottom) * 8 / 100;

  if (normal.ComputeHistogram(r, 0, nullptr, nullptr, -1) != kIpOk) return kIpNoMemory;
  if (high.ComputeHistogram(r, 0, nullptr, nullptr, -1) != kIpOk) return kIpNoMemory;
  const float m = static_cast<float>((1u << normal.bits) - 1u);
  // Channel means in R, G, B order.
  const auto meanOf = [](const CIP_RawImg &img, int colour) {
    const int stored = img.bgrFlag == 1 ? 2 - colour : colour;
    return img.channelMean[stored];
  };
  const int nR = static_cast<int>(m - meanOf(normal, 0)), nG = static_cast<int>(m - meanOf(normal, 1)),
            nB = static_cast<int>(m - meanOf(normal, 2));
  const int hR = static_cast<int>(m - meanOf(high, 0)), hG = static_cast<int>(m - meanOf(high, 1)),
            hB = static_cast<int>(m - meanOf(high, 2));
  // A red level at the maximum or equal exposures leave nothing to scale by: the high
  // exposure of that channel is kept as it is.
  if (nR == 0) return result;
  // Red is the reference: green and blue are brought to the same ratio of high to normal exposure.
  const float ratio = static_cast<float>(hR) / static_cast<float>(nR);
  const auto rebalance = [&](int n, int hv, int32_t &highExp, int32_t normalExp) {
    if (highExp == normalExp) return;
    // Treats the inverted mean as falling linearly with exposure. For a ratio of 0.5, means 100
    // and 60 and exposures 100 and 260, the slope is 40 / 160 = 0.25, and (60 - 50) / 0.25 adds 40
    // to the high exposure to bring 60 down to 50. Equal exposures or equal means would divide by
    // zero, hence the two returns.
    const float slope = static_cast<float>(n - hv) / static_cast<float>(highExp - normalExp);
    if (slope == 0.0f) return;
    highExp += static_cast<int32_t>((static_cast<float>(hv) - static_cast<float>(n) * ratio) / slope);
  };
  rebalance(nG, hG, exposures.highG, exposures.normalG);
  rebalance(nB, hB, exposures.highB, exposures.normalB);
  return result;
}

// Finds where the merge zones begin and how the other exposures are scaled in them. It works on
// the positive image: for a negative, pixels are inverted, the low and high images change places,
// and exposure sets 0 and 1 swap. MergeExposureLine repeats these swaps, so p.exposureSet is left
// as given and the two must stay in step.
int CIP_RawImg::ComputeMergeParams(const CIP_RawImg &low, const CIP_RawImg &high, const CIP_RawImg &output,
                                   MergeParams &p) const {
  const bool negative = p.polarity == 2;
  p.darkLow = 0;
  p.brightHigh = 100;
  p.edgeJumpPercent = TruncPercent(p.edgeJump, 100.0f);
  p.highClipPercent = TruncPercent(p.highClip, 100.0f);
  p.minNormalWeightPermille = TruncPercent(p.minNormalWeight, 1000.0f);
  p.darkGain = p.brightGain = 0;
  int exposureSet = p.exposureSet;
  const CIP_RawImg *lowImg = &low;
  const CIP_RawImg *highImg = &high;
  if (negative) {
    // Fractions of 0.7 and 0.3 give thresholds 31 and 69 for either polarity; the scans below then
    // narrow them to populated levels.
    p.darkThreshold = TruncPercent(1.0f - p.brightFraction, 100.0f) + 1;
    p.brightThreshold = TruncPercent(1.0f - p.darkFraction, 100.0f) - 1;
    std::swap(lowImg, highImg);
    if (exposureSet == 0)
      exposureSet = 1;
    else if (exposureSet == 1)
      exposureSet = 0;
  } else {
    p.darkThreshold = TruncPercent(p.darkFraction, 100.0f) + 1;
    p.brightThreshold = TruncPercent(p.brightFraction, 100.0f) - 1;
  }
  const bool darkSide = exposureSet == 1 || exposureSet == 2;
  const bool brightSide = exposureSet == 0 || exposureSet == 2;

  // One slot per brightness percent. sum and count are indexed by the normal exposure's
  // brightness, hist by that of the exposure taken for the pixel.
  uint32_t sum[101] = {}, count[101] = {}, hist[101] = {};
  const float inverse = p.sampleDensity > 0.0f ? 1.0f / p.sampleDensity : 1.0f;
  // The density applies along each axis: 0.25 takes a sixteenth of the pixels. Zero, negative and
  // extremely small densities fall back to a step of 1.
  const int step = std::max(1, inverse < 1e9f ? static_cast<int>(inverse) : 1);
  int64_t samples = 0;
  for (int y = 0; y < height; y += step) {
    for (int x = 0; x < width; x += step) {
      ++samples;
      const size_t pixel = static_cast<size_t>(y) * width + x;
      float rgb[3];
      HSB hsb;
      MergePixel(*this, pixel, negative, rgb);
      RGBToHSB(rgb, &hsb, bits);
      const int k = static_cast<int>(hsb.brightness * 100.0f);
      const bool dark = darkSide && k < p.darkThreshold;
      const bool bright = !dark && brightSide && k > p.brightThreshold;
      if (!dark && !bright) continue;
      MergePixel(dark ? *highImg : *lowImg, pixel, negative, rgb);
      RGBToHSB(rgb, &hsb, bits);
      const int b = static_cast<int>(hsb.brightness * 100.0f);
      sum[k] += b;
      ++hist[b];
      ++count[k];
    }
  }
  const uint64_t limit =
      static_cast<uint64_t>(static_cast<int64_t>(static_cast<float>(samples) * p.clipFraction));

  if (darkSide) {
    p.highBlack = p.highAtDark = 0;
    // Lowers the threshold to the brightest populated level of the dark zone, as the gain needs a
    // level at which the high exposure's mean brightness is known.
    for (int j = p.darkThreshold - 1; j >= 0; --j) {
      if (count[j] > 0) {
        p.darkThreshold = j;
        p.highAtDark = static_cast<int32_t>(sum[j] / count[j]);
        break;
      }
    }
    uint64_t total = 0;
    for (int b = 1; b <= 100; ++b) {
      total += hist[b];
      if (total > limit) {
        p.highBlack = b;
        break;
      }
    }
    // Factor in thousandths that maps highBlack to 0 and highAtDark to the threshold, so the
    // scaled shadows meet the normal exposure there. Threshold 30, highAtDark 65 and highBlack 5
    // give 30000 / 60 = 500, and 60 * 500 / 1000 is 30 again. A gain of 0 switches the side off.
    p.darkGain = p.highBlack < p.highAtDark ? p.darkThreshold * 1000 / (p.highAtDark - p.highBlack) : 0;
  }
  if (brightSide) {
    p.lowAtBright = p.lowWhite = 0;
    bool populated = false;
    // Mirrors the dark side by raising the threshold. Threshold 70, lowAtBright 30 and lowWhite 90
    // also give a gain of 500, so 30 maps to 70 and 90 to 100.
    for (int j = p.brightThreshold + 1; j <= 100; ++j) {
      if (count[j] > 0) {
        p.brightThreshold = j;
        p.lowAtBright = static_cast<int32_t>(sum[j] / count[j]);
        populated = true;
        break;
      }
    }
    uint64_t total = 0;
    for (int b = 99; b >= 0; --b) {
      total += hist[b];
      if (total > limit) {
        p.lowWhite = b;
        break;
      }
    }
    // An empty bright zone leaves nothing to map: the side stays off even when the shared
    // table holds the dark side's values.
    p.brightGain = populated && p.lowAtBright < p.lowWhite
                       ? (100000 - p.brightThreshold * 1000) / (p.lowWhite - p.lowAtBright)
                       : 0;
  }
  // Taken once the thresholds are final, because the merge divides by the widths. A width of 0
  // does not reach that division: a threshold of 0 or 100 makes the matching gain 0, which skips
  // the step.
  p.darkWidth = p.darkThreshold - p.darkLow;
  p.brightWidth = p.brightHigh - p.brightThreshold;
  p.darkSpan = p.highAtDark - p.highBlack;
  p.brightSpan = p.lowWhite - p.lowAtBright;
  return kIpOk;
}

namespace {

// The merge of one run of pixels. The normal exposure's brightness alone decides whether
// a pixel lies between the zones and is copied unchanged; the low and the high exposure are
// converted only for a pixel that takes from them.
template <typename T>
int MergeExposureLine(int bits, int channels, int width, int lines, const T *normal, const T *low,
                      const T *high, T *out, const MergeParams &p) {
  const bool negative = p.polarity == 2;
  int exposureSet = p.exposureSet;
  if (negative) {
    if (exposureSet == 0)
      exposureSet = 1;
    else if (exposureSet == 1)
      exposureSet = 0;
    std::swap(low, high);
  }
  const bool useLow = exposureSet == 0 || exposureSet == 2;
  const bool useHigh = exposureSet == 1 || exposureSet == 2;
  const int stride = channels + (p.extraChannel ? 1 : 0);
  const float max = static_cast<float>((1u << bits) - 1u);
  const float darkThr = static_cast<float>(p.darkThreshold);
  const float brightThr = static_cast<float>(p.brightThreshold);
  const size_t pixels = static_cast<size_t>(width) * lines;
  // An exposure that is not used reads as zero samples (full value for a negative).
  const auto load = [&](const T *img, bool used, size_t o, float v[3]) {
    for (int c = 0; c < 3; ++c) {
      v[c] = used ? static_cast<float>(img[o + c]) : 0.0f;
      if (negative) v[c] = max - v[c];
    }
  };

  for (size_t i = 0; i < pixels; ++i) {
    const size_t o = i * stride;
    float n[3];
    load(normal, true, o, n);
    float V = std::max(n[0], std::max(n[1], n[2])) / max * 100.0f;

    if (darkThr < V && V < brightThr) {
      for (int c = 0; c < 3; ++c) out[o + c] = normal[o + c];
    } else {
      HSB hn;
      RGBToHSB(n, &hn, bits);
      float H = hn.hue, S = hn.saturation;
      if (p.brightGain != 0 && V >= brightThr) {
        float l[3];
        HSB hl;
        load(low, useLow, o, l);
        RGBToHSB(l, &hl, bits);
        const float VL0 = hl.brightness * 100.0f;
        // Weight of the normal exposure in thousandths, falling from 1000 at the threshold to the
        // minimum weight toward white. Threshold 70 and V 85 give 15 * 1000 / 30 = 500.
        const int w =
            std::max(static_cast<int>(100.0f - V) * 1000 / p.brightWidth, p.minNormalWeightPermille);
        const int w2 = 1000 - w;
        // Pixels with almost no or almost full saturation take the other exposure's hue outright.
        // This must run before S is overwritten, since it tests the normal exposure's saturation.
        H = (S < 0.01f || S > 0.99f) ? hl.hue
                                     : MixHue(H, static_cast<float>(w), hl.hue, static_cast<float>(w2), 1000);
        S = (static_cast<float>(w2) * hl.saturation + static_cast<float>(w) * S) / 1000.0f;
        // The cap keeps the mapped brightness from passing 100. With threshold 70, lowAtBright 30,
        // gain 500, VL 70, V 85 and both weights 500, the mapped part is 40 * 500 + 70000 = 90000,
        // and (45000 + 42500) / 1000 gives 87.5.
        const float VL = std::min(VL0, static_cast<float>(p.lowWhite));
        V = (((VL - static_cast<float>(p.lowAtBright)) * static_cast<float>(p.brightGain) +
              static_cast<float>(p.brightThreshold) * 1000.0f) *
                 static_cast<float>(w2) / 1000.0f +
             static_cast<float>(w) * V) /
            1000.0f;
      }
      if (p.darkGain != 0 && V <= darkThr) {
        float h[3];
        HSB hh;
        load(high, useHigh, o, h);
        RGBToHSB(h, &hh, bits);
        const float VH0 = hh.brightness * 100.0f;
        // A pixel close to clipping in the high exposure is left with the normal exposure's
        // values.
        if (VH0 < static_cast<float>(p.highClipPercent)) {
          const int w = std::max(static_cast<int>(V) * 1000 / p.darkWidth, p.minNormalWeightPermille);
          const int w2 = 1000 - w;
          H = (S < 0.01f || S > 0.99f)
                  ? hh.hue
                  : MixHue(H, static_cast<float>(w), hh.hue, static_cast<float>(w2), 1000);
          S = (static_cast<float>(w2) * hh.saturation + static_cast<float>(w) * S) / 1000.0f;
          // The floor keeps the mapped part from going negative. With highBlack 5, gain 500, VH
          // 45, V 15 and both weights 500, the result is (10000 + 7500) / 1000 = 17.5.
          const float VH = std::max(VH0, static_cast<float>(p.highBlack));
          V = ((VH - static_cast<float>(p.highBlack)) * static_cast<float>(p.darkGain) *
                   static_cast<float>(w2) / 1000.0f +
               static_cast<float>(w) * V) /
              1000.0f;
        }
      }
      HSBPercent merged{H, S, V / 100.0f};
      float rgb[3] = {0, 0, 0};
      HSBToRGB(&merged, rgb, max);
      for (int c = 0; c < 3; ++c) {
        // Cuts to a whole sample, then undoes the inversion that load applied to a negative.
        const int v = static_cast<int>(rgb[c]);
        out[o + c] = static_cast<T>(negative ? static_cast<int>(max) - v : v);
      }
    }
    if (p.extraChannel) out[o + channels] = normal[o + channels];
  }
  return 0;
}

}  // namespace

int MergeExposureLine8(int bits, int channels, int width, int lines, const uint8_t *normal,
                       const uint8_t *low, const uint8_t *high, uint8_t *out, const MergeParams &params) {
  return MergeExposureLine(bits, channels, width, lines, normal, low, high, out, params);
}

int MergeExposureLine16(int bits, int channels, int width, int lines, const uint16_t *normal,
                        const uint16_t *low, const uint16_t *high, uint16_t *out, const MergeParams &params) {
  return MergeExposureLine(bits, channels, width, lines, normal, low, high, out, params);
}

// Offsets come from this image alone, so the other three must match its size, channel layout and
// bit depth, and output must already have its buffer. The parallel bands share params and do not
// write to it.
int CIP_RawImg::MergeExposures(const CIP_RawImg &low, const CIP_RawImg &high, CIP_RawImg &output,
                               MergeParams &params) const {
  const size_t stride = static_cast<size_t>(channels) + (params.extraChannel ? 1 : 0);
  const size_t line = stride * static_cast<size_t>(width);
  // Every pixel is merged on its own: bands of rows run in parallel, each writing only its
  // own rows of the output.
  cv::parallel_for_(cv::Range(0, std::max(height, 0)), [&](const cv::Range &rows) {
    // Counted in samples, not bytes: the 16-bit branch casts each pointer before adding it.
    const size_t off = line * static_cast<size_t>(rows.start);
    const int n = rows.end - rows.start;
    if (bits == 8) {
      MergeExposureLine8(bits, channels, width, n, data + off, low.data + off, high.data + off,
                         output.data + off, params);
    } else {
      MergeExposureLine16(bits, channels, width, n, reinterpret_cast<const uint16_t *>(data) + off,
                          reinterpret_cast<const uint16_t *>(low.data) + off,
                          reinterpret_cast<const uint16_t *>(high.data) + off,
                          reinterpret_cast<uint16_t *>(output.data) + off, params);
    }
  });
  return 0;
}

int CIP_RawImg::MergeExposuresFwd(const CIP_RawImg &low, const CIP_RawImg &high, CIP_RawImg &output,
                                  MergeParams &params) const {
  return MergeExposures(low, high, output, params);
}

}  // namespace tavro::drvimg
