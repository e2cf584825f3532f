// The ZM41QK scan-line helpers (see scanlines.h).
#include "scanlines.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "lineutil.h"
#include "scansetup.h"

namespace zm41qk {

namespace {

constexpr uint32_t kBandLines = 64;  // lines per band of the parallel loops
constexpr int kInqOptical = 36;

template <typename Fn>
void OverBands(uint32_t lineCount, Fn &&fn) {
  const int bands = static_cast<int>((lineCount + kBandLines - 1) / kBandLines);
  if (bands <= 1) {
    fn(0u, lineCount);
    return;
  }
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &r) {
    const uint32_t first = static_cast<uint32_t>(r.start) * kBandLines;
    const uint32_t last = std::min(lineCount, static_cast<uint32_t>(r.end) * kBandLines);
    fn(first, last);
  });
}

// One line of samples: each sample above its dark level loses it, then takes the gain,
// clamped to top; a sample at or below it keeps its value and takes the gain alone. dark
// and gain hold one value per sample of the line. An 8-bit sample is shaded to the nearest
// level: truncated, a gain a hair under 1 took a shadow of 1 to black in that channel while a
// channel with a gain a hair over 1 kept it, a colour cast the film does not have.
template <typename T>
void ShadeLine(T *line, size_t samples, const uint16_t *dark, const float *gain, float top) {
  constexpr float half = sizeof(T) == 1 ? 0.5f : 0.0f;
  // Without branches and through signed conversions, so that the loop is vectorised.
  for (size_t i = 0; i < samples; ++i) {
    const int32_t v = line[i];
    const int32_t d = dark[i];
    const float shaded = static_cast<float>(v - (v > d ? d : 0)) * gain[i] + half;
    line[i] = static_cast<T>(static_cast<int32_t>(shaded < top ? shaded : top));
  }
}

// Per-sample copies of a pixel table, in the interleave of a line.
void Interleave(const ScanTables &t, uint32_t width, uint32_t channels, bool darkHighByte,
                std::vector<uint16_t> *dark, std::vector<float> *gain) {
  dark->assign(size_t(width) * channels, 0);
  gain->assign(size_t(width) * channels, 0.0f);
  for (uint32_t c = 0; c < channels; ++c) {
    const bool haveDark = t.dark[c].size() >= width, haveGain = t.gain[c].size() >= width;
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t d = haveDark ? t.dark[c][x] : 0;
      (*dark)[size_t(x) * channels + c] = darkHighByte ? d >> 8 : d;
      (*gain)[size_t(x) * channels + c] = haveGain ? t.gain[c][x] : 1.0f;
    }
  }
}

// One line of samples times their factors (one per sample), clamped to top when asked.
template <typename T>
void ScaleLine(T *line, size_t samples, const float *factor, bool clamp, float top) {
  if (clamp) {
    for (size_t i = 0; i < samples; ++i) {
      const float v = static_cast<float>(static_cast<int32_t>(line[i])) * factor[i];
      line[i] = static_cast<T>(static_cast<int32_t>(v < top ? v : top));
    }
  } else {
    for (size_t i = 0; i < samples; ++i)
      line[i] =
          static_cast<T>(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(line[i])) * factor[i]));
  }
}

bool Is8BitRgbi(int mode) {
  return mode == kSample8 || mode == 8;
}
bool Is16BitRgbi(int mode) {
  return mode == kSample12 || mode == kSample16 || mode == 12;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shading and rates.

void ApplyShading(uint8_t *lines, int depth, uint32_t width, uint32_t lineCount, bool infrared,
                  const ScanTables &tables) {
  if (!lines || width == 0) return;
  const bool eight = depth == kShadingDepth8;
  const uint32_t channels = eight ? 3 : (infrared ? 4 : 3);
  std::vector<uint16_t> dark;
  std::vector<float> gain;
  Interleave(tables, width, channels, eight, &dark, &gain);
  const size_t samples = size_t(width) * channels;
  OverBands(lineCount, [&](uint32_t first, uint32_t last) {
    for (uint32_t y = first; y < last; ++y) {
      if (eight)
        ShadeLine(lines + y * samples, samples, dark.data(), gain.data(), 255.0f);
      else
        ShadeLine(reinterpret_cast<uint16_t *>(lines) + y * samples, samples, dark.data(), gain.data(),
                  65535.0f);
    }
  });
}

void ApplyShading(CScannerDevice &s, uint8_t *lines, int depth, uint32_t lineCount) {
  const DeviceState &st = State();
  ApplyShading(lines, depth, st.scanImageWidth, lineCount, s.m_bIRPass != 0, st.scanTables);
}

void ApplyExpoRates(uint8_t *lines, int mode, uint32_t width, uint32_t lineCount, const float f[3]) {
  if (!lines || (mode != kSample8 && mode != kSample12 && mode != kSample16)) return;
  const bool clamp = f[0] > 1.0f || f[1] > 1.0f || f[2] > 1.0f;
  const size_t samples = size_t(width) * 3;
  std::vector<float> factor(samples);
  for (size_t i = 0; i < samples; ++i) factor[i] = f[i % 3];
  OverBands(lineCount, [&](uint32_t first, uint32_t last) {
    for (uint32_t y = first; y < last; ++y) {
      if (mode == kSample8)
        ScaleLine(lines + y * samples, samples, factor.data(), clamp, 255.0f);
      else
        ScaleLine(reinterpret_cast<uint16_t *>(lines) + y * samples, samples, factor.data(), clamp, 65535.0f);
    }
  });
}

void ApplyExpoRates(uint8_t *lines, int mode, uint32_t width, uint32_t lineCount) {
  const DeviceState &st = State();
  const float f[3] = {st.expoRate[0] * st.constant[0], st.expoRate[1] * st.constant[1],
                      st.expoRate[2] * st.constant[2]};
  ApplyExpoRates(lines, mode, width, lineCount, f);
}

// ---------------------------------------------------------------------------------------
// Infrared and reduction.

void ScaleRgbOfRgbi(const uint8_t *src, uint8_t *dst, int mode, uint32_t width, uint32_t lineCount, float f0,
                    float f1, float f2) {
  if (f0 == 1.0f && f1 == 1.0f && f2 == 1.0f) return;
  const float f[3] = {f0, f1, f2};
  const size_t pixels = size_t(width) * lineCount;
  if (Is8BitRgbi(mode)) {
    for (size_t i = 0; i < pixels; ++i)
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(src[4 * i + c]) * f[c];
        dst[4 * i + c] = static_cast<uint8_t>(v > 255.0f ? 255.0f : v);
      }
  } else if (Is16BitRgbi(mode)) {
    const uint16_t *in = reinterpret_cast<const uint16_t *>(src);
    uint16_t *out = reinterpret_cast<uint16_t *>(dst);
    for (size_t i = 0; i < pixels; ++i)
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(in[4 * i + c]) * f[c];
        out[4 * i + c] = static_cast<uint16_t>(v > 65535.0f ? 65535.0f : v);
      }
  }
}

void DropInfrared(const uint8_t *src, uint8_t *dst, int mode, uint32_t width, uint32_t lineCount) {
  if (Is8BitRgbi(mode))
    DropFourthSample(src, dst, width, lineCount, kSample8);
  else if (Is16BitRgbi(mode))
    DropFourthSample(src, dst, width, lineCount, kSample16);
}

void HalveRgb(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, uint32_t widthLimit,
              uint32_t heightLimit) {
  const uint32_t outWidth = std::min(widthLimit, (width + 1) / 2);
  for (uint32_t y = 0; 2 * y < height && y < heightLimit; ++y) {
    const uint8_t *row = src + size_t(2 * y) * width * 3;
    for (uint32_t x = 0; x < outWidth; ++x)
      std::memcpy(dst + (size_t(y) * outWidth + x) * 3, row + size_t(2 * x) * 3, 3);
  }
}

// ---------------------------------------------------------------------------------------
// High-resolution line removal.

void KeepMarkedLines(CScannerDevice &s, uint8_t *lines, uint32_t *lineCount) {
  DeviceState &st = State();
  const uint32_t dpi = ModePageDpi(s);
  if (dpi == static_cast<uint32_t>(s.m_InquiryData[kInqOptical] | s.m_InquiryData[kInqOptical + 1] << 8))
    return;
  uint32_t pixelBytes = 0;
  if (s.m_ColorMode == 2 || s.m_ColorMode == 3)
    pixelBytes = 3;
  else if (s.m_ColorMode >= 4 && s.m_ColorMode <= 7)
    pixelBytes = 6;
  else
    return;  // no defined pixel size: the lines stay as they are
  // The lines of an infrared pass carry a fourth sample a pixel.
  if (s.m_bIRPass) pixelBytes = pixelBytes / 3 * 4;
  const std::vector<uint8_t> &mask = st.highClass.lineMask;
  const uint32_t n = *lineCount;
  auto marked = [&](uint32_t index) { return index < mask.size() && mask[index] != 0; };
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) kept += marked(st.keepCountIndex + i) ? 1 : 0;
  st.keepCountIndex = std::min<uint32_t>(st.keepCountIndex + n, static_cast<uint32_t>(mask.size()));
  const size_t lineBytes = size_t(st.scanImageWidth) * pixelBytes;
  std::vector<uint8_t> copy(kept * lineBytes);
  uint32_t out = 0;
  for (uint32_t i = 0; i < n && out < kept; ++i)
    if (marked(st.keepCopyIndex + i))
      std::memcpy(copy.data() + out++ * lineBytes, lines + i * lineBytes, lineBytes);
  st.keepCopyIndex = std::min<uint32_t>(st.keepCopyIndex + n, static_cast<uint32_t>(mask.size()));
  if (!copy.empty()) std::memcpy(lines, copy.data(), copy.size());
  *lineCount = kept;
}

// ---------------------------------------------------------------------------------------
// Sharpness.

double LineSharpness(const uint8_t *rgb, uint32_t pixels) {
  if (pixels == 0) return 0.0;
  std::vector<double> profile(pixels);
  for (uint32_t x = 0; x < pixels; ++x) profile[x] = rgb[3 * x] + 0.0 * rgb[3 * x + 1] + 0.0 * rgb[3 * x + 2];
  const std::vector<double> raw = profile;
  for (uint32_t x = 1; x + 1 < pixels; ++x)
    profile[x] = static_cast<int>(raw[x - 1] + raw[x] + raw[x + 1]) / 3;
  std::vector<double> diff(pixels, 0.0);
  for (uint32_t x = 1; x < pixels; ++x) diff[x] = std::fabs(profile[x] - profile[x - 1]);
  // A line of one pixel has no spread.
  if (pixels < 2) return 0.0;
  double sum = 0, squares = 0;
  for (double v : diff) {
    sum += v;
    squares += v * v;
  }
  const double n = pixels;
  const double variance = (n * squares - sum * sum) / ((n - 1) * n);
  // The square root by bisection.
  double root = 0, step = variance / 2;
  while (step >= 0.00001) {
    root += root * root > variance ? -step : step;
    step /= 2;
  }
  return root;
}

uint32_t FindSharpestLine(uint32_t pixels, uint32_t lines, const uint8_t *rgb) {
  uint32_t best = 0;
  double bestDeviation = 0;
  for (uint32_t y = 0; y < lines; ++y) {
    const double d = LineSharpness(rgb + size_t(y) * pixels * 3, pixels);
    if (d > bestDeviation) {
      bestDeviation = d;
      best = y;
    }
  }
  return best;
}

void FreeScanTables() {
  ScanTables &t = State().scanTables;
  for (int c = 0; c < 4; ++c) {
    std::vector<float>().swap(t.gain[c]);
    std::vector<uint16_t>().swap(t.dark[c]);
  }
}

}  // namespace zm41qk
