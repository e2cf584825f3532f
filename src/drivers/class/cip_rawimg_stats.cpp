// Image statistics of CIP_RawImg: histograms and means over a rectangle, the grey and
// hue/saturation/brightness histograms, the equalisation map and the colour-window means.
// They fill the statistics members and never change the pixels.
//
// Means are accumulated in 64-bit sums and divided once by the count the mean is taken
// over, so a filtered histogram's mean is the mean of the pixels it actually counted.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include <opencv2/core.hpp>

#include "cip_rawimg.h"

namespace tavro::drvimg {

namespace {

// Clears the one-shot hue range whichever way the operation ends.
struct HueRangeReset {
  // Each function that uses this declares it before its first return, so a refused image clears
  // the range too. The saturation range and the hue weight are not one-shot and stay until they
  // are reset.
  CIP_RawImg &img;
  ~HueRangeReset() { img.ResetHueRange(); }
};

// Returns null when memory runs out, which the callers turn into kIpNoMemory. The zeros matter
// because the band records are added onto these counters.
int32_t *NewCounters(size_t n) {
  int32_t *p = new (std::nothrow) int32_t[n];
  if (p) std::fill(p, p + n, 0);
  return p;
}

// Rectangles reaching outside the image are cut to it; an inverted one becomes empty.
Rect ClipToImage(const Rect &r, int width, int height) {
  // std::clamp needs a width and height that are not negative. For a width of 100, left 120 and
  // right 80 become 100 and 80, and right is then raised to 100, which leaves no columns.
  Rect c{std::clamp(r.left, 0, width), std::clamp(r.top, 0, height), std::clamp(r.right, 0, width),
         std::clamp(r.bottom, 0, height)};
  c.right = std::max(c.right, c.left);
  c.bottom = std::max(c.bottom, c.top);
  return c;
}

int64_t Area(const Rect &r) {
  // The first factor is widened before the multiplication, so a large rectangle cannot overflow 32
  // bits.
  return static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top);
}

float MeanOf(int64_t sum, int64_t count) {
  // An empty selection gives a mean of 0 instead of a division by zero.
  return count == 0 ? 0.0f : static_cast<float>(static_cast<double>(sum) / count);
}

void Invert(float rgb[3], int bits) {
  // At 8 bits full is 255, so a sample of 30 becomes 225.
  const float full = static_cast<float>((1u << bits) - 1u);
  for (int k = 0; k < 3; ++k) rgb[k] = full - rgb[k];
}

// The measures run over bands of the rectangle's rows in parallel. Each band counts into
// its own record (counters of recordSize entries); the records are added up afterwards,
// integer counts and sums only, so the totals do not depend on the split. A band covers
// enough pixels that clearing and adding its record costs little beside them.
int BandCount(const Rect &r, size_t recordSize) {
  const int64_t rows = r.bottom - r.top;
  // With 8 threads, a 4000 x 3000 image of 3 channels at 8 bits would allow 183 bands of 65,536
  // pixels and is held to 32. At 16 bits a record has 196,608 counters, so a band needs 786,432
  // pixels and 15 bands remain.
  const int64_t perBand = std::max<int64_t>(int64_t{1} << 16, 4 * static_cast<int64_t>(recordSize));
  const int64_t byArea = Area(r) / perBand;
  // There are never more bands than rows. An empty rectangle still gets one band, so the result
  // can be used as a divisor and as the size of the record list.
  return static_cast<int>(
      std::clamp<int64_t>(std::min<int64_t>(byArea, 4 * cv::getNumThreads()), 1, std::max<int64_t>(rows, 1)));
}

// Runs body(band, top, bottom) for every band.
template <typename Body>
void ForBands(const Rect &r, int bands, Body body) {
  const int rows = r.bottom - r.top;
  const auto run = [&](int b) {
    // Neighbouring bands work out their shared border with the same formula, so no row is missed
    // or taken twice: 10 rows in 3 bands split at 0, 3, 6 and 10.
    body(b, r.top + static_cast<int>(static_cast<int64_t>(rows) * b / bands),
         r.top + static_cast<int>(static_cast<int64_t>(rows) * (b + 1) / bands));
  };
  if (bands == 1) {
    run(0);
    return;
  }
  // OpenCV may give one worker several bands and run workers at the same time, so body may write
  // only to the record of its own band.
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &range) {
    for (int b = range.start; b < range.end; ++b) run(b);
  });
}

// Counts n samples of pixels of `channels` samples into channel-major histograms of
// `levels` entries and adds them to the channel sums. The raster's 16-bit samples are
// little-endian, as the host's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "16-bit samples are read in host order");
// The sample value itself is the index, so hist needs channels x levels entries. The samples must
// begin with the first channel of a pixel.
template <typename T>
void CountRow(const T *samples, size_t n, int channels, size_t levels, int32_t *hist, int64_t sum[3]) {
  if (channels == 3) {
    int64_t s0 = 0, s1 = 0, s2 = 0;
    for (size_t i = 0; i + 2 < n; i += 3) {
      const uint32_t a = samples[i], b = samples[i + 1], c = samples[i + 2];
      ++hist[a];
      ++hist[levels + b];
      ++hist[2 * levels + c];
      s0 += a;
      s1 += b;
      s2 += c;
    }
    sum[0] += s0;
    sum[1] += s1;
    sum[2] += s2;
    return;
  }
  // Rows of one or two channels come here. As the row starts on a pixel, i modulo channels is the
  // channel.
  for (size_t i = 0; i < n; ++i) {
    const int c = static_cast<int>(i % channels);
    ++hist[c * levels + samples[i]];
    sum[c] += samples[i];
  }
}

// Hue, saturation and brightness of a pixel as the colour-window measures see it:
// inverted for negative film, 16-bit samples scaled to the 8-bit range.
void WindowHSB(const CIP_RawImg &img, size_t pixel, int mode, HSB *hsb) {
  float rgb[3];
  img.ReadRGB(pixel, rgb);
  // The inversion uses the full range of the real depth, so it has to come before the division by
  // 256.
  if (mode == 2) Invert(rgb, img.bits);
  if (img.bits > 8) {
    for (float &v : rgb) v /= 256.0f;
    RGBToHSB(rgb, hsb, 8);
  } else {
    RGBToHSB(rgb, hsb, img.bits);
  }
}

}  // namespace

// The bands write only to their own records; the members are filled from these after the parallel
// part, by one thread. thresholds and limits may be null, otherwise they need one entry for each
// channel.
int CIP_RawImg::ComputeHistogram(const Rect &requested, int useFilter, const float *thresholds,
                                 const int *limits, int mode) {
  const Rect rect = ClipToImage(requested, width, height);
  HueRangeReset reset{*this};
  if (SampleBytes() == 0 || channels < 1 || channels > 3 || !data) return kIpUnsupported;
  const size_t levels = size_t{1} << bits;
  // Only the old colour histogram is dropped. The grey, HSB and equalisation buffers survive.
  Release(kReleaseHistogram);
  histogram = NewCounters(levels * channels);
  if (!histogram) return kIpNoMemory;
  std::fill(channelMean, channelMean + 3, 0.0f);
  std::fill(thresholdCount, thresholdCount + 3, 0);

  // Filtering needs both the caller's flag and at least one filter member that is set.
  const bool filter = useFilter != 0 && (hueLow != -1 || satLow != -1.0f || hueCentre != -1.0f);
  const int64_t area = Area(rect);
  bool limited[3] = {false, false, false};
  int64_t channelCount[3] = {0, 0, 0};
  for (int c = 0; c < channels; ++c) {
    // A limit of -1 leaves its channel unlimited. The count of a limited channel starts at the
    // full area and loses the excluded pixels when the records are added up.
    limited[c] = limits && limits[c] != -1;
    if (limited[c]) channelCount[c] = area;
  }
  struct Band {
    std::vector<int32_t> histogram;
    int64_t dropped = 0, limitedOut = 0;
    int64_t sum[3] = {0, 0, 0};
    int32_t thresholdCount[3] = {0, 0, 0};
  };
  const int bands = BandCount(rect, levels * channels);
  std::vector<Band> parts(bands);
  const bool anyLimited = limited[0] || limited[1] || limited[2];
  ForBands(rect, bands, [&](int b, int top, int bottom) {
    Band &part = parts[b];
    part.histogram.assign(levels * channels, 0);
    int32_t *hist = part.histogram.data();
    // Thresholds are counted sample by sample in the general loop, so giving them rules out the
    // short path even without a filter or limits.
    if (!filter && !anyLimited && !thresholds) {
      // Every pixel counts: a tight loop over each row's samples.
      const size_t n = static_cast<size_t>(rect.right - rect.left) * channels;
      for (int y = top; y < bottom; ++y) {
        // This offset counts samples, not bytes, which is why the 16-bit branch casts data before
        // adding it.
        const size_t first = (static_cast<size_t>(y) * width + rect.left) * channels;
        if (bits == 8)
          CountRow(data + first, n, channels, levels, hist, part.sum);
        else
          CountRow(reinterpret_cast<const uint16_t *>(data) + first, n, channels, levels, hist, part.sum);
      }
      return;
    }
    for (int y = top; y < bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        const size_t pixel = static_cast<size_t>(y) * width + x;
        if (filter) {
          float rgb[3];
          ReadRGB(pixel, rgb);
          // The inversion serves the filter test only; the counters and sums take the stored
          // samples.
          if (mode == 2) Invert(rgb, bits);
          HSB hsb;
          RGBToHSB(rgb, &hsb, bits);
          float e = 1.0f;
          if (hueCentre != -1.0f) {
            const float d = std::fabs(hsb.hue - hueCentre);
            // The weight falls in a straight line from satGain at the centre to 1 at the edge and
            // scales both saturation bounds. With a half width of 30, a gain of 2 and a hue 15
            // away, e is 0.5 * 1 + 1 = 1.5, so a range of 0.2 to 0.6 becomes 0.3 to 0.9.
            if (d < hueHalfWidth) e = (hueHalfWidth - d) / hueHalfWidth * (satGain - 1.0f) + 1.0f;
          }
          // Both bounds belong to the range, here and in the saturation test.
          const bool outsideHue =
              hueLow != -1 && (hsb.hue < static_cast<float>(hueLow) || hsb.hue > static_cast<float>(hueHigh));
          const bool outsideSat =
              satLow != -1.0f && (hsb.saturation < e * satLow || hsb.saturation > e * satHigh);
          if (outsideHue || outsideSat) {
            // A pixel refused by the filter is lost to all channels, so one counter for each band
            // is enough.
            ++part.dropped;
            continue;
          }
        }
        const size_t base = pixel * channels;
        for (int c = 0; c < channels; ++c) {
          const uint32_t v = Sample(base + c);
          ++hist[c * levels + v];
          // Mode 1 takes the limit as an upper bound and mode 2 as a lower one. A value equal to
          // the limit stays in, and in other modes the limits exclude nothing.
          if (anyLimited && limited[c] &&
              ((mode == 1 && static_cast<int>(v) > limits[c]) ||
               (mode == 2 && static_cast<int>(v) < limits[c]))) {
            // The pixel is out of the limits: it leaves the count of every limited channel
            // and its remaining channels are not read.
            ++part.limitedOut;
            break;
          }
          if (thresholds && static_cast<float>(v) >= thresholds[c]) ++part.thresholdCount[c];
          part.sum[c] += v;
        }
      }
    }
  });
  int64_t counted = area;
  int64_t sum[3] = {0, 0, 0};
  for (const Band &part : parts) {
    const size_t n = levels * channels;
    for (size_t i = 0; i < n; ++i) histogram[i] += part.histogram[i];
    // Subtracting the dropped pixels from the area means that the short path need not count pixels
    // at all.
    counted -= part.dropped;
    for (int k = 0; k < channels; ++k) {
      if (limited[k]) channelCount[k] -= part.dropped + part.limitedOut;
      sum[k] += part.sum[k];
      thresholdCount[k] += part.thresholdCount[k];
    }
  }
  // When the filter refused every pixel, the means keep the zeros set at the start.
  if (counted != 0) {
    for (int c = 0; c < channels; ++c)
      channelMean[c] = MeanOf(sum[c], limited[c] ? channelCount[c] : counted);
  }
  // This is the number of pixels that passed the filter; pixels outside the limits are still
  // included.
  pixelCount = static_cast<int32_t>(counted);
  return kIpOk;
}

// Reduces each pixel to one grey value and counts that. The filter knows the hue and saturation
// ranges here but not the hue weight, and nothing is inverted.
int CIP_RawImg::ComputeGrayHistogram(const Rect &requested, int useFilter, float threshold, int luma) {
  const Rect rect = ClipToImage(requested, width, height);
  HueRangeReset reset{*this};
  if (SampleBytes() == 0 || channels < 1 || channels > 3 || !data) return kIpUnsupported;
  const size_t levels = size_t{1} << bits;
  Release(kReleaseGray);
  grayHistogram = NewCounters(levels);
  if (!grayHistogram) return kIpNoMemory;
  grayMean = 0.0f;
  // thresholdCount is shared with ComputeHistogram, so this call overwrites the counts of an
  // earlier colour histogram. Only entry 0 is filled here.
  std::fill(thresholdCount, thresholdCount + 3, 0);

  const bool filter = useFilter != 0 && (hueLow != -1 || satLow != -1.0f);
  struct Band {
    std::vector<int32_t> histogram;
    int64_t taken = 0, sum = 0;
    int32_t above = 0;
  };
  const int bands = BandCount(rect, levels);
  std::vector<Band> parts(bands);
  ForBands(rect, bands, [&](int b, int top, int bottom) {
    Band &part = parts[b];
    part.histogram.assign(levels, 0);
    int32_t *hist = part.histogram.data();
    for (int y = top; y < bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        const size_t pixel = static_cast<size_t>(y) * width + x;
        if (filter) {
          float rgb[3];
          ReadRGB(pixel, rgb);
          HSB hsb;
          RGBToHSB(rgb, &hsb, bits);
          if (hueLow != -1 && (hsb.hue < static_cast<float>(hueLow) || hsb.hue > static_cast<float>(hueHigh)))
            continue;
          if (satLow != -1.0f && (hsb.saturation < satLow || hsb.saturation > satHigh)) continue;
        }
        const size_t base = pixel * channels;
        uint32_t g;
        // luma 0 and two-channel images take the plain average, three channels otherwise the
        // weighted sum. Samples 200, 100, 50 give 350 / 3 = 116 the first way and 124 the second.
        if (luma == 0 || channels == 2) {
          uint32_t s = 0;
          for (int c = 0; c < channels; ++c) s += Sample(base + c);
          g = s / static_cast<uint32_t>(channels);
        } else if (channels == 1) {
          g = Sample(base);
        } else {
          g = (299u * Sample(base) + 587u * Sample(base + 1) + 114u * Sample(base + 2)) / 1000u;
        }
        // A threshold of 0 switches this count off. A grey value equal to the threshold is
        // counted.
        if (threshold != 0.0f && static_cast<float>(g) >= threshold) ++part.above;
        ++hist[g];
        part.sum += g;
        ++part.taken;
      }
    }
  });
  int64_t taken = 0, sum = 0;
  for (const Band &part : parts) {
    for (size_t i = 0; i < levels; ++i) grayHistogram[i] += part.histogram[i];
    taken += part.taken;
    sum += part.sum;
    thresholdCount[0] += part.above;
  }
  grayMean = MeanOf(sum, taken);
  pixelCount = static_cast<int32_t>(taken);
  return kIpOk;
}

int CIP_RawImg::ComputeHSBHistogram(const Rect &requested, int mode, int brightnessTest,
                                    float brightnessPercent, float minPercent) {
  const Rect rect = ClipToImage(requested, width, height);
  HueRangeReset reset{*this};
  if (SampleBytes() == 0 || channels < 1 || channels > 3 || !data) return kIpUnsupported;
  Release(kReleaseHsb);
  hsbHistogram = NewCounters(kHsbHistogramSize);
  if (!hsbHistogram) return kIpNoMemory;
  std::fill(hsbMean, hsbMean + 3, 0.0f);
  hsbFlag = 0;

  // The brightness test needs both arguments to differ from -1. Test 0 keeps pixels brighter than
  // the percentage and test 1 darker ones; a pixel exactly on it is dropped by both.
  const bool testOn = brightnessTest != -1 && brightnessPercent != -1.0f;
  const float t = brightnessPercent / 100.0f;
  struct Band {
    std::vector<int32_t> histogram = std::vector<int32_t>(kHsbHistogramSize, 0);
    int64_t taken = 0, sumH = 0, sumS = 0, sumB = 0;
  };
  const int bands = BandCount(rect, kHsbHistogramSize);
  std::vector<Band> parts(bands);
  ForBands(rect, bands, [&](int b, int top, int bottom) {
    Band &part = parts[b];
    int32_t *hist = part.histogram.data();
    for (int y = top; y < bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        float rgb[3];
        ReadRGB(static_cast<size_t>(y) * width + x, rgb);
        if (mode == 2) Invert(rgb, bits);
        HSB hsb;
        RGBToHSB(rgb, &hsb, bits);
        if (testOn && ((brightnessTest == 0 && !(hsb.brightness > t)) ||
                       (brightnessTest == 1 && !(hsb.brightness < t))))
          continue;
        // A hue of 360 is counted as 359, otherwise it would land in the first saturation counter.
        // Saturation and brightness have 101 counters because a full 1.0 gives index 100.
        ++hist[std::min(static_cast<int>(hsb.hue), 359)];
        ++hist[kHsbSaturationBase + static_cast<int>(hsb.saturation * 100.0f)];
        ++hist[kHsbBrightnessBase + static_cast<int>(hsb.brightness * 100.0f)];
        // The counters cut fractions off while the sums round them: a saturation of 0.256 goes
        // into counter 25 but adds 26 to the mean.
        part.sumH += static_cast<int>(hsb.hue + 0.5f);
        part.sumS += static_cast<int>(hsb.saturation * 100.0f + 0.5f);
        part.sumB += static_cast<int>(hsb.brightness * 100.0f + 0.5f);
        ++part.taken;
      }
    }
  });
  int64_t taken = 0, sumH = 0, sumS = 0, sumB = 0;
  for (const Band &part : parts) {
    for (int i = 0; i < kHsbHistogramSize; ++i) hsbHistogram[i] += part.histogram[i];
    taken += part.taken;
    sumH += part.sumH;
    sumS += part.sumS;
    sumB += part.sumB;
  }
  hsbMean[0] = MeanOf(sumH, taken);
  hsbMean[1] = MeanOf(sumS, taken);
  hsbMean[2] = MeanOf(sumB, taken);
  const int64_t area = Area(rect);
  // The share is a whole percentage, rounded down: 999 of 2000 pixels give 49 and miss a
  // minPercent of 50. An empty rectangle leaves the flag at 0.
  hsbFlag = area != 0 && minPercent <= static_cast<float>(taken * 100 / area) ? 1 : 0;
  // Unlike the colour and grey histograms, this one stores the size of the whole rectangle and not
  // the number of pixels taken.
  pixelCount = static_cast<int32_t>(area);
  return kIpOk;
}

int CIP_RawImg::ComputeEqualizeMap(const Rect &requested, int gray) {
  const Rect rect = ClipToImage(requested, width, height);
  if (SampleBytes() == 0 || channels < 1 || channels > 3 || !data) return kIpUnsupported;
  const size_t levels = size_t{1} << bits;
  if (gray) {
    // A histogram already present is used as it is, here and in the colour branch. It must come
    // from the same rectangle without a filter, so release it first when the rectangle changes.
    // Computing a new one also clears the hue range.
    if (!grayHistogram) {
      if (int status = ComputeGrayHistogram(rect, 0, -1.0f, 0); status != kIpOk) return status;
    }
  } else if (!histogram) {
    if (int status = ComputeHistogram(rect, 0, nullptr, nullptr, -1); status != kIpOk) return status;
  }
  // The map is kept between calls and has room for all channels, although the grey case fills only
  // the first block. It must not outlive a change of depth or channel count; Create, CopyFrom and
  // the loaders release it.
  if (!equalizeMap) {
    equalizeMap = NewCounters(levels * channels);
    if (!equalizeMap) return kIpNoMemory;
  }
  // The highest map value is 255 at 8 bits and 65536 - 256 = 65280 at 16 bits.
  const double top = bits == 8 ? 255.0 : static_cast<double>(levels - 256);
  const int64_t area = Area(rect);
  const int maps = gray ? 1 : channels;
  for (int c = 0; c < maps; ++c) {
    const int32_t *h = gray ? grayHistogram : histogram + c * levels;
    int32_t *map = equalizeMap + c * levels;
    int64_t cumulative = 0;
    for (size_t v = 0; v < levels; ++v) {
      cumulative += h[v];
      // Each entry is the share of pixels at or below its level, scaled to top. At 8 bits, 250 of
      // 1000 pixels give 63.75, stored as 63. The product is formed in double, so it cannot
      // overflow an integer.
      map[v] = area == 0 ? 0 : static_cast<int32_t>(static_cast<double>(cumulative) * top / area);
    }
  }
  return kIpOk;
}

int CIP_RawImg::HistogramBand(int top, int rows, int useFilter, const float *thresholds, const int *limits,
                              int mode) {
  // The band spans the full image width, and rows beyond the lower edge are cut off by
  // ComputeHistogram.
  return ComputeHistogram(Rect{0, top, width, top + rows}, useFilter, thresholds, limits, mode);
}

int CIP_RawImg::GrayHistogramBand(int top, int rows, int useFilter, float threshold, int luma) {
  return ComputeGrayHistogram(Rect{0, top, width, top + rows}, useFilter, threshold, luma);
}

int CIP_RawImg::HSBHistogramBand(int top, int rows, int mode, int brightnessTest, float brightnessPercent,
                                 float minPercent) {
  return ComputeHSBHistogram(Rect{0, top, width, top + rows}, mode, brightnessTest, brightnessPercent,
                             minPercent);
}

// The result borrows the HSB fields for three brightness levels: hue receives the dark end,
// brightness the bright end and saturation a point between them.
int CIP_RawImg::MeasureBrightnessRange(int mode, const Rect &requested, HSB *out) {
  const Rect rect = ClipToImage(requested, width, height);
  if (SampleBytes() == 0 || channels < 1 || channels > 3 || !data) return kIpUnsupported;
  struct Band {
    float darkest = 100.0f, brightest = 0.0f;
    int64_t sum[3] = {0, 0, 0};
  };
  const int bands = BandCount(rect, 0);
  std::vector<Band> parts(bands);
  ForBands(rect, bands, [&](int b, int top, int bottom) {
    Band &part = parts[b];
    for (int y = top; y < bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        const size_t pixel = static_cast<size_t>(y) * width + x;
        HSB hsb;
        WindowHSB(*this, pixel, mode, &hsb);
        part.darkest = std::min(part.darkest, hsb.brightness);
        // Any pixel can set the dark end, but only one with a saturation below 0.4 can set the
        // bright end, so a vivid bright colour does not move it.
        if (hsb.saturation < 0.4f) part.brightest = std::max(part.brightest, hsb.brightness);
        // The channel means use the stored samples, neither inverted nor scaled.
        for (int c = 0; c < channels; ++c) part.sum[c] += Sample(pixel * channels + c);
      }
    }
  });
  float darkest = 100.0f, brightest = 0.0f;
  int64_t sum[3] = {0, 0, 0};
  for (const Band &part : parts) {
    darkest = std::min(darkest, part.darkest);
    brightest = std::max(brightest, part.brightest);
    for (int c = 0; c < channels; ++c) sum[c] += part.sum[c];
  }
  const int64_t area = Area(rect);
  for (int c = 0; c < channels; ++c) channelMean[c] = MeanOf(sum[c], area);
  // Both ends move inwards by 0.01. A darkest value of 0.09 and a brightest of 0.71 become 0.10
  // and 0.70; the point between is then 0.50 in mode 2 and 0.40 otherwise.
  out->hue = darkest + 0.01f;
  out->brightness = brightest - 0.01f;
  const float span = out->brightness - out->hue;
  out->saturation = mode == 2 ? out->hue + span * 2.0f / 3.0f : out->hue + span * 0.5f;
  pixelCount = static_cast<int32_t>(area);
  return kIpOk;
}

// Averages the pixels that lie inside a window of hue, saturation and brightness given by the
// arguments. The colour filter members are neither used nor cleared. fraction may be null.
int CIP_RawImg::MeasureColourWindowMean(int mode, const Rect &requested, float *fraction, float maxSaturation,
                                        float brightnessCentre, float brightnessTolerance, float hueCentre_,
                                        float hueTolerance) {
  const Rect rect = ClipToImage(requested, width, height);
  if (SampleBytes() == 0 || channels < 1 || channels > 3 || !data) return kIpUnsupported;
  struct Band {
    int64_t inside = 0;
    int64_t sum[3] = {0, 0, 0};
  };
  const int bands = BandCount(rect, 0);
  std::vector<Band> parts(bands);
  ForBands(rect, bands, [&](int b, int top, int bottom) {
    Band &part = parts[b];
    for (int y = top; y < bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        const size_t pixel = static_cast<size_t>(y) * width + x;
        HSB hsb;
        WindowHSB(*this, pixel, mode, &hsb);
        float d = std::fabs(hsb.hue - hueCentre_);
        // Hue runs in a circle, so the shorter way round counts: 350 and 10 differ by 340 at first
        // and by 20 after this line.
        if (d > 180.0f) d = 360.0f - d;
        if (hsb.saturation > maxSaturation ||
            std::fabs(hsb.brightness - brightnessCentre) > brightnessTolerance || d > hueTolerance)
          continue;
        for (int c = 0; c < channels; ++c) part.sum[c] += Sample(pixel * channels + c);
        ++part.inside;
      }
    }
  });
  int64_t inside = 0;
  int64_t sum[3] = {0, 0, 0};
  for (const Band &part : parts) {
    inside += part.inside;
    for (int c = 0; c < channels; ++c) sum[c] += part.sum[c];
  }
  // With no pixel inside the window the means are 0, so pixelCount or fraction has to show whether
  // they say anything.
  for (int c = 0; c < channels; ++c) channelMean[c] = MeanOf(sum[c], inside);
  const int64_t area = Area(rect);
  if (fraction) *fraction = area == 0 ? 0.0f : static_cast<float>(inside) / static_cast<float>(area);
  pixelCount = static_cast<int32_t>(inside);
  return kIpOk;
}

int CIP_RawImg::MeasureBrightnessEnds(int mode, const Rect &requested, float darkFraction,
                                      float brightFraction, HSB *out) {
  const Rect rect = ClipToImage(requested, width, height);
  // The brightness test is off, so the counters hold the whole rectangle. As side effects
  // hsbHistogram and hsbMean are refilled and the hue range is cleared.
  if (int status = ComputeHSBHistogram(rect, mode, -1, -1.0f, 0.0f); status != kIpOk) return status;
  // A minPercent of 0 sets the flag for any rectangle that is not empty, so it is taken back here.
  hsbFlag = 0;
  const int64_t area = Area(rect);
  pixelCount = static_cast<int32_t>(area);
  const int32_t *bright = hsbHistogram + kHsbBrightnessBase;
  // Averages the brightness percentages from one end until more than limit pixels are taken, with
  // the last counter included in full. For a limit of 50, 30 pixels at 3 and 40 at 4 stop the walk
  // at 70 pixels and give 250 / 70, about 3.57. With no pixels the result is 0.
  const auto walk = [&](int64_t limit, int from, int step) {
    int64_t count = 0, weighted = 0;
    for (int p = from; p >= 0 && p <= 100; p += step) {
      count += bright[p];
      weighted += static_cast<int64_t>(bright[p]) * p;
      if (count > limit) break;
    }
    return count == 0 ? 0.0f : static_cast<float>(weighted) / static_cast<float>(count);
  };
  out->hue = walk(static_cast<int64_t>(static_cast<float>(area) * darkFraction), 0, 1);
  out->brightness = walk(static_cast<int64_t>(static_cast<float>(area) * brightFraction), 100, -1);
  out->saturation = (out->hue + out->brightness) / 2.0f;
  return kIpOk;
}

int CIP_RawImg::FindLevelRuns(const Rect &requested, int mode, float countPercent, float runPercent,
                              int *levels) {
  const Rect rect = ClipToImage(requested, width, height);
  if (int status = ComputeHistogram(rect, 0, nullptr, nullptr, mode); status != kIpOk) return status;
  const int n = 1 << bits;
  const int64_t area = Area(rect);
  // The percentage refers to all samples of the rectangle, not to one channel. With 10,000 pixels,
  // 3 channels and 0.1 percent this is 30, so a level needs at least 31 counts.
  const int64_t minCount = static_cast<int64_t>(static_cast<float>(area) * channels * countPercent / 100.0f);
  // At 8 bits and 2 percent this is 5. A run must be longer than that, so 6 neighbouring levels
  // are needed.
  const int minRun = static_cast<int>(static_cast<float>(n) * runPercent / 100.0f);
  // Modes 1 and 3 search from the middle level upwards, other modes downwards.
  const int step = (mode == 1 || mode == 3) ? 1 : -1;
  bool all = true;
  for (int c = 0; c < channels; ++c) {
    levels[c] = -1;
    const int32_t *h = histogram + static_cast<size_t>(c) * n;
    int run = 0;
    // Success is tracked apart from levels, because a run that is still too short when the walk
    // ends leaves its start there.
    bool found = false;
    // The walk stays inside the histogram: at most n - 2 steps, never past either end.
    for (int s = 0, i = n / 2; s <= n - 2 && i >= 0 && i < n; ++s, i += step) {
      if (h[i] > minCount) {
        // The level kept is the first of the run, the one nearest the middle. A level with too few
        // counts discards it and the search starts again.
        if (run == 0) levels[c] = i;
        if (++run > minRun) {
          found = true;
          break;
        }
      } else {
        levels[c] = -1;
        run = 0;
      }
    }
    if (!found) all = false;
  }
  // Once every channel has a run, a second pass takes the levels found as limits and replaces the
  // first pass's histogram and means. The limits act only in modes 1 and 2; in other modes the
  // second pass repeats the first.
  if (all) return ComputeHistogram(rect, 0, nullptr, levels, mode);
  return kIpOk;
}

}  // namespace tavro::drvimg
