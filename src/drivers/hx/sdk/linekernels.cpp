// Line corrections and pixel kernels of the HX scan passes: the pass's line tables
// thinned out of the sensor tables, the flat-field and film gains, the recombination of
// the white and infrared halves of a line, mirroring, infrared planes and grey copies,
// the infrared file and inversion. The kernels work in place on a block of lines
// between two block fetches: one pass over the data, bands of lines on several threads
// (OpenCV's parallel loop), nothing allocated.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <opencv2/core/utility.hpp>

#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

constexpr int kSensorPixels = 7200;
constexpr int kSensorEntries = 4;  // R, G, B, infrared a sensor pixel
constexpr int kResampleBase = 5000;
constexpr int kFilmNegative = 32;
constexpr int kFilmPositive = 16;
constexpr int kFilmPositiveAlt = 48;
constexpr float kNegativeGain = 1.15f;
constexpr size_t kFileChunk = 65535;

// Lines per band: enough work per task that the loop's overhead does not show.
constexpr int kMinBandSamples = 1 << 16;

bool Is16Bit(int mode) {
  return mode == 7 || mode == 12;
}
int SamplesPerPixel(int mode) {
  return mode == 8 || mode == 12 ? 4 : 3;
}

// Runs body(first, last) over bands of lines [first, last) on the parallel loop.
template <typename Body>
void ForLines(int lines, size_t samplesPerLine, const Body &body) {
  if (lines <= 0) return;
  const size_t total = static_cast<size_t>(lines) * std::max<size_t>(samplesPerLine, 1);
  const double stripes = std::max(1.0, static_cast<double>(total) / kMinBandSamples);
  cv::parallel_for_(
      cv::Range(0, lines), [&](const cv::Range &r) { body(r.start, r.end); },
      std::min(stripes, static_cast<double>(lines)));
}

// The sample loop. A period of 12 samples holds whole pixels of both sizes, so the
// factors of a period are two small arrays (1.0 where no factor applies, which leaves a
// product unchanged) and the loop over a period has no branch but the clamp.
template <typename T, bool Extra>
void ShadeLines(T *data, int width, int lines, int spp, const float *gain, float a,
                const float *channelGain) {
  constexpr float top = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
  constexpr int kPeriod = 12;
  float fa[kPeriod], fc[kPeriod];
  for (int j = 0; j < kPeriod; ++j) {
    const int c = j % spp;
    const bool colour = c < 3;
    fa[j] = colour ? a : 1.0f;
    fc[j] = colour ? channelGain[c] : 1.0f;
  }
  const size_t line = static_cast<size_t>(width) * spp;
  const size_t whole = line / kPeriod * kPeriod;
  // An 8-bit sample is shaded to the nearest level: truncated, a gain a hair under 1 took a
  // shadow of 1 to black in that channel while a channel with a gain a hair over 1 kept it, a
  // colour cast the film does not have. A 16-bit sample keeps its truncated value.
  constexpr float half = std::is_same_v<T, uint8_t> ? 0.5f : 0.0f;
  auto value = [&](T s, float g, int j) {
    float v = s * g;
    if constexpr (Extra) v = v * fa[j] * fc[j];
    v += half;
    return static_cast<T>(v >= top ? top : v);
  };
  ForLines(lines, line, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      T *p = data + static_cast<size_t>(y) * line;
      size_t k = 0;
      for (; k < whole; k += kPeriod)
        for (int j = 0; j < kPeriod; ++j) p[k + j] = value(p[k + j], gain[k + j], j);
      for (int j = 0; k < line; ++k, ++j) p[k] = value(p[k], gain[k], j);
    }
  });
}

template <typename T>
void ShadeBlock(T *data, int width, int lines, int spp, const float *gain, bool extra, float a,
                const float *channelGain) {
  if (extra)
    ShadeLines<T, true>(data, width, lines, spp, gain, a, channelGain);
  else
    ShadeLines<T, false>(data, width, lines, spp, gain, a, channelGain);
}

template <typename T>
int CombineLines(const T *raw, T *out, int width, int lines) {
  std::atomic<int> largest{0};
  const size_t in = static_cast<size_t>(width) * 6, outLine = static_cast<size_t>(width) * 4;
  ForLines(lines, outLine, [&](int first, int last) {
    int bandMax = 0;
    for (int y = first; y < last; ++y) {
      const T *white = raw + static_cast<size_t>(y) * in;
      const T *ir = white + static_cast<size_t>(width) * 3;
      T *o = out + static_cast<size_t>(y) * outLine;
      for (int x = 0; x < width; ++x, white += 3, ir += 3, o += 4) {
        o[0] = white[0];
        o[1] = white[1];
        o[2] = white[2];
        o[3] = ir[1];
        bandMax = std::max<int>(bandMax, ir[1]);
      }
    }
    int seen = largest.load();
    while (bandMax > seen && !largest.compare_exchange_weak(seen, bandMax)) {
    }
  });
  return largest.load();
}

template <typename T, int N>
void MirrorLines(T *data, int width, int lines) {
  const size_t line = static_cast<size_t>(width) * N;
  ForLines(lines, line, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      T *p = data + static_cast<size_t>(y) * line;
      for (int j = 0, k = width - 1; j < width / 2; ++j, --k)
        for (int s = 0; s < N; ++s) std::swap(p[j * N + s], p[k * N + s]);
    }
  });
}

// Copies sample 3 (plane) or samples 0-2 (strip) of every 4-sample pixel.
template <typename T>
void ExtractPlane(const T *data, T *plane, int width, int lines) {
  const size_t pixels = static_cast<size_t>(width);
  ForLines(lines, pixels * 4, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      const T *p = data + static_cast<size_t>(y) * pixels * 4;
      T *o = plane + static_cast<size_t>(y) * pixels;
      for (size_t x = 0; x < pixels; ++x) o[x] = p[4 * x + 3];
    }
  });
}

template <typename T>
void StripLines(const T *data, T *out, int width, int lines, bool inPlace) {
  const size_t pixels = static_cast<size_t>(width);
  auto band = [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      const T *p = data + static_cast<size_t>(y) * pixels * 4;
      T *o = out + static_cast<size_t>(y) * pixels * 3;
      for (size_t x = 0; x < pixels; ++x) {
        o[3 * x] = p[4 * x];
        o[3 * x + 1] = p[4 * x + 1];
        o[3 * x + 2] = p[4 * x + 2];
      }
    }
  };
  // In place, every line's output lies before its input and over lines before it: only
  // a walk from the first line on is safe.
  if (inPlace)
    band(0, lines);
  else
    ForLines(lines, pixels * 4, band);
}

}  // namespace

void ScannerDriver::ResampleShading(int infrared) {
  const int entries = infrared ? 4 : 3;
  const int pixels = std::max(0, m_ScanInfo.iPixels);
  int start = m_ScanInfo.iScanXPos - g_FwFunction.m_iMachineEdge;
  start = std::clamp(start, 0, kSensorPixels - 1);
  m_pLineGain.reset(new float[static_cast<size_t>(pixels) * entries]);
  m_pLineOffset.reset(new uint16_t[static_cast<size_t>(pixels) * entries]);
  m_iLineTablePixels = pixels;
  m_iLineTableEntries = entries;

  auto copy = [&](int out, int sensor) {
    for (int e = 0; e < entries; ++e) {
      const size_t from = static_cast<size_t>(sensor) * kSensorEntries + e;
      const size_t to = static_cast<size_t>(out) * entries + e;
      m_pLineGain[to] = m_pShadingGain ? m_pShadingGain[from] : 1.0f;
      m_pLineOffset[to] = m_pShadingOffset ? m_pShadingOffset[from] : 0;
    }
  };
  int filled = 0, accumulator = kResampleBase;
  for (int sensor = start; sensor < kSensorPixels && filled < pixels; ++sensor) {
    if (accumulator >= kResampleBase) {
      copy(filled++, sensor);
      accumulator -= kResampleBase;
    }
    accumulator += m_wScanDpi;
  }
  // A span past the sensor's end repeats the last sensor pixel.
  while (filled < pixels) copy(filled++, kSensorPixels - 1);
}

void ScannerDriver::ApplyShading(uint8_t *data, int width, int lines, int colorMode, bool hold,
                                 int filmType) {
  if (colorMode != 3 && colorMode != 7 && colorMode != 8 && colorMode != 12) return;
  const int spp = SamplesPerPixel(colorMode);
  // Tables of another pass (or none) do not describe these lines: they stay as they are.
  if (!m_pLineGain || width > m_iLineTablePixels || spp != m_iLineTableEntries || width <= 0) return;
  bool extra = false;
  float a = 1.0f;
  if (filmType == kFilmNegative && !hold) {
    extra = true;
    a = kNegativeGain;
  } else if (filmType == kFilmPositive || filmType == kFilmPositiveAlt) {
    extra = true;
    a = m_fShadingGainFactor;
  }
  if (Is16Bit(colorMode))
    ShadeBlock(reinterpret_cast<uint16_t *>(data), width, lines, spp, m_pLineGain.get(), extra, a,
               m_fChannelGain);
  else
    ShadeBlock(data, width, lines, spp, m_pLineGain.get(), extra, a, m_fChannelGain);
}

void ScannerDriver::CombineInfraredHalves(const uint8_t *raw, uint8_t *out, int colorMode, int width,
                                          int lines, int *maxInfrared) {
  int largest = 0;
  if (colorMode == 12) {
    largest = CombineLines(reinterpret_cast<const uint16_t *>(raw), reinterpret_cast<uint16_t *>(out), width,
                           lines) +
              2;
  } else if (colorMode == 8) {
    CombineLines(raw, out, width, lines);
  }
  if (maxInfrared) *maxInfrared = largest;
}

void ScannerDriver::MirrorLinesRGB(uint8_t *data, int colorMode, int width, int lines) {
  if (colorMode == 3) MirrorLines<uint8_t, 3>(data, width, lines);
  if (colorMode == 7) MirrorLines<uint16_t, 3>(reinterpret_cast<uint16_t *>(data), width, lines);
}

void ScannerDriver::MirrorLinesRGBI(uint8_t *data, int colorMode, int width, int lines) {
  if (colorMode == 8) MirrorLines<uint8_t, 4>(data, width, lines);
  if (colorMode == 12) MirrorLines<uint16_t, 4>(reinterpret_cast<uint16_t *>(data), width, lines);
}

void ScannerDriver::InfraredToGrey(const uint8_t *data, uint8_t *grey8, uint16_t *grey16, int colorMode,
                                   int width, int lines) {
  if (colorMode != 8 && colorMode != 12) return;
  const size_t pixels = static_cast<size_t>(std::max(0, width));
  ForLines(lines, pixels * 4, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      const size_t at = static_cast<size_t>(y) * pixels;
      for (size_t x = 0; x < pixels; ++x) {
        const size_t i = at + x;
        if (colorMode == 8) {
          const uint8_t v = data[4 * i + 3];
          grey8[3 * i] = grey8[3 * i + 1] = grey8[3 * i + 2] = v;
        } else {
          uint16_t v;
          std::memcpy(&v, data + 8 * i + 6, sizeof v);
          const uint8_t high = static_cast<uint8_t>(v >> 8);
          grey8[3 * i] = grey8[3 * i + 1] = grey8[3 * i + 2] = high;
          grey16[3 * i] = grey16[3 * i + 1] = grey16[3 * i + 2] = v;
        }
      }
    }
  });
}

void ScannerDriver::InfraredToGrey16(const uint16_t *data, uint16_t *grey16, int width, int lines) {
  const size_t pixels = static_cast<size_t>(std::max(0, width));
  ForLines(lines, pixels * 4, [&](int first, int last) {
    for (size_t i = static_cast<size_t>(first) * pixels; i < static_cast<size_t>(last) * pixels; ++i)
      grey16[3 * i] = grey16[3 * i + 1] = grey16[3 * i + 2] = data[4 * i + 3];
  });
}

void ScannerDriver::ExtractInfraredPlane(const uint8_t *data, uint8_t *plane, int colorMode, int width,
                                         int lines) {
  if (colorMode == 3 || colorMode == 8) ExtractPlane(data, plane, width, lines);
  if (colorMode == 5 || colorMode == 7 || colorMode == 12)
    ExtractPlane(reinterpret_cast<const uint16_t *>(data), reinterpret_cast<uint16_t *>(plane), width, lines);
}

void ScannerDriver::StripInfrared(const uint8_t *data, uint8_t *out, int colorMode, int width, int lines) {
  const bool inPlace = data == out;
  if (colorMode == 3 || colorMode == 8) StripLines(data, out, width, lines, inPlace);
  if (colorMode == 5 || colorMode == 7 || colorMode == 12)
    StripLines(reinterpret_cast<const uint16_t *>(data), reinterpret_cast<uint16_t *>(out), width, lines,
               inPlace);
}

void ScannerDriver::WriteInfraredFile(const std::filesystem::path &name, const uint8_t *data, int width,
                                      int lines, int colorMode, int, int) {
  size_t bytesPerSample;
  if (colorMode == 3)
    bytesPerSample = 1;
  else if (colorMode == 5 || colorMode == 7)
    bytesPerSample = 2;
  else
    return;
  std::FILE *file = std::fopen(name.c_str(), "wb");
  if (!file) return;
  // The header, then the plane of width x lines samples, and nothing behind it.
  const uint16_t w16 = static_cast<uint16_t>(width), h16 = static_cast<uint16_t>(lines);
  const uint8_t header[5] = {static_cast<uint8_t>(w16 & 0xFF), static_cast<uint8_t>(w16 >> 8),
                             static_cast<uint8_t>(h16 & 0xFF), static_cast<uint8_t>(h16 >> 8),
                             static_cast<uint8_t>(colorMode)};
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
    std::fclose(file);
    return;
  }
  size_t left = static_cast<size_t>(std::max(0, width)) * std::max(0, lines) * bytesPerSample;
  while (left > 0) {
    const size_t n = std::min(left, kFileChunk);
    if (std::fwrite(data, 1, n, file) != n) break;
    data += n;
    left -= n;
  }
  std::fclose(file);
}

void ScannerDriver::InvertImage(uint8_t *data, int bits, size_t bytes) {
  // A 16-bit sample's complement is the complement of both its bytes; a last odd byte
  // belongs to no 16-bit sample.
  const size_t count = bits == 8 ? bytes : bytes / 2 * 2;
  constexpr size_t kChunk = 1 << 16;
  const size_t chunks = (count + kChunk - 1) / kChunk;
  cv::parallel_for_(cv::Range(0, static_cast<int>(chunks)), [&](const cv::Range &r) {
    const size_t to = std::min(count, static_cast<size_t>(r.end) * kChunk);
    for (size_t i = static_cast<size_t>(r.start) * kChunk; i < to; ++i)
      data[i] = static_cast<uint8_t>(~data[i]);
  });
}
