// Line and pixel utilities of the driver's scan engines.
#include "lineutil.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "processorclones.h"
#include "scannerio.h"

unsigned SampleBytes(int type) {
  switch (type) {
    case kSample8: return 1;
    case kSample12:
    case kSample16: return 2;
    default: return 0;
  }
}

namespace {

// The loops below run on typed samples (uint8_t or uint16_t), so every copy has its size
// at compile time; Dispatch picks the type from the sample code.
template <typename F>
void Dispatch(unsigned sb, F &&f) {
  if (sb == 1)
    f(uint8_t{});
  else if (sb == 2)
    f(uint16_t{});
}

template <typename T>
inline T Load(const uint8_t *p, size_t i) {
  T v;
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return v;
}

template <typename T>
inline void Store(uint8_t *p, size_t i, T v) {
  std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}

template <typename T, unsigned kSamples>
void MirrorLinesOf(uint8_t *block, uint32_t width, uint32_t lines) {
  constexpr size_t kPixel = sizeof(T) * kSamples;
  for (uint32_t y = 0; y < lines; ++y) {
    uint8_t *line = block + size_t(y) * width * kPixel;
    for (uint32_t i = 0; i < width / 2; ++i) {
      uint8_t *a = line + i * kPixel;
      uint8_t *b = line + (width - 1 - i) * kPixel;
      uint8_t tmp[kPixel];
      std::memcpy(tmp, a, kPixel);
      std::memcpy(a, b, kPixel);
      std::memcpy(b, tmp, kPixel);
    }
  }
}

// Copies sample `from` of every pixel of kIn samples to sample `to` of every pixel of
// kOut samples.
template <typename T, unsigned kIn, unsigned kOut>
void CopySample(const uint8_t *in, unsigned from, uint8_t *out, unsigned to, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) Store<T>(out, i * kOut + to, Load<T>(in, i * kIn + from));
}

constexpr size_t kPixelsPerRun = 1 << 16;

// Calls run(first, end) over items 0 to `items` of a pass that treats every item (a pixel,
// a line of pixelsPerItem pixels) on its own: a large block goes in parallel runs of items,
// a small one in one call.
template <typename F>
void InParallelRuns(size_t items, size_t pixelsPerItem, const F &run) {
  const size_t runs = std::min<size_t>({items * pixelsPerItem / kPixelsPerRun, 64, items});
  if (runs < 2) {
    run(size_t{0}, items);
    return;
  }
  cv::parallel_for_(cv::Range(0, static_cast<int>(runs)),
                    [&](const cv::Range &r) { run(items * r.start / runs, items * r.end / runs); });
}

// Mirrors a large block in parallel runs of whole lines, a small one in one call.
void MirrorLines(uint8_t *block, uint32_t width, uint32_t lines, int type, unsigned samples) {
  Dispatch(SampleBytes(type), [&](auto t) {
    using T = decltype(t);
    const size_t lineBytes = size_t(width) * samples * sizeof(T);
    InParallelRuns(lines, width, [&](size_t first, size_t end) {
      uint8_t *at = block + first * lineBytes;
      const uint32_t n = static_cast<uint32_t>(end - first);
      if (samples == 3)
        MirrorLinesOf<T, 3>(at, width, n);
      else
        MirrorLinesOf<T, 4>(at, width, n);
    });
  });
}

// Copies samples 0 to 2 of pixels first to end - 1 of 4-sample pixels to 3-sample pixels. A
// vector of 16 bytes holds kGroup whole input pixels, whose 12 output bytes one byte shuffle
// gathers at its start; the vector is stored whole, so its last 4 bytes run into the next
// output pixels, which the next group writes over. The groups therefore stop short of the
// last two pixels (the bytes after `end` belong to another run), which go one by one.
typedef uint8_t ShuffleBytes __attribute__((vector_size(16)));

template <typename T>
TAVRO_PROCESSOR_CLONES void DropFourthOf(const uint8_t *in, uint8_t *out, size_t first, size_t end) {
  constexpr size_t kIn = 4 * sizeof(T), kOut = 3 * sizeof(T), kGroup = sizeof(ShuffleBytes) / kIn;
  // Output byte j takes input byte j / kOut * kIn + j % kOut.
  constexpr ShuffleBytes kGather = sizeof(T) == 1
                                       ? ShuffleBytes{0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 12, 13, 14, 15}
                                       : ShuffleBytes{0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 12, 13, 14, 15};
  static_assert(kGroup * kOut == 12);
  size_t i = first;
  for (; i + kGroup + 2 <= end; i += kGroup) {
    ShuffleBytes v;
    std::memcpy(&v, in + i * kIn, sizeof v);
    v = __builtin_shuffle(v, kGather);
    std::memcpy(out + i * kOut, &v, sizeof v);
  }
  for (; i < end; ++i) std::memcpy(out + i * kOut, in + i * kIn, kOut);
}

// Scales the first three samples of every pixel, truncating and clamping to the sample range.
// The samples are walked as one flat run in groups of 8 pixels, each group as kSamples
// vectors of 8 samples (one AVX2 register) with the gains laid out to match, so there is no per-channel
// index; a fourth sample is multiplied by exactly 1, which gives it back unchanged. The clamped product lies
// within 0 .. 65535 (a NaN product stays NaN and gives 0 either way), so the signed conversion, one vector
// instruction, truncates it as the unsigned one would.
typedef float GainLanes __attribute__((vector_size(32)));
typedef int32_t SampleLanes __attribute__((vector_size(32)));
constexpr unsigned kGainLanes = 8;
// 8 samples as they lie in the block, moved in and out whole.
template <typename T>
struct StoredLanes {
  typedef T Type __attribute__((vector_size(kGainLanes * sizeof(T))));
};

template <typename T>
inline float ScaledSample(T sample, float factor) {
  constexpr float kMax = sizeof(T) == 1 ? 255.0f : 65535.0f;
  const float v = static_cast<float>(sample) * factor;
  return v <= 0.0f ? 0.0f : v >= kMax ? kMax : v;
}

template <typename T, unsigned kSamples>
TAVRO_PROCESSOR_CLONES void ChannelGainOf(uint8_t *block, size_t first, size_t end, const float g[3]) {
  constexpr float kMax = sizeof(T) == 1 ? 255.0f : 65535.0f;
  constexpr unsigned kGroup = kSamples * kGainLanes;
  GainLanes gain[kSamples];
  for (unsigned j = 0; j < kGroup; ++j)
    gain[j / kGainLanes][j % kGainLanes] = j % kSamples < 3 ? g[j % kSamples] : 1.0f;
  size_t at = first * kSamples;
  const size_t stop = end * kSamples;
  for (; at + kGroup <= stop; at += kGroup)
    for (unsigned k = 0; k < kSamples; ++k) {
      const size_t base = at + k * kGainLanes;
      typename StoredLanes<T>::Type stored;
      std::memcpy(&stored, block + base * sizeof(T), sizeof stored);
      GainLanes v =
          __builtin_convertvector(__builtin_convertvector(stored, SampleLanes), GainLanes) * gain[k];
      v = v <= 0.0f ? GainLanes{} : (v >= kMax ? GainLanes{} + kMax : v);
      stored =
          __builtin_convertvector(__builtin_convertvector(v, SampleLanes), typename StoredLanes<T>::Type);
      std::memcpy(block + base * sizeof(T), &stored, sizeof stored);
    }
  for (unsigned j = 0; at < stop; ++at, ++j) {
    const float factor = gain[j / kGainLanes][j % kGainLanes];
    Store<T>(block, at, static_cast<T>(static_cast<int32_t>(ScaledSample(Load<T>(block, at), factor))));
  }
}

void ChannelGain(uint8_t *block, uint32_t width, uint32_t lines, int type, unsigned samples,
                 const float g[3]) {
  if (g[0] == 1.0f && g[1] == 1.0f && g[2] == 1.0f) return;
  const size_t pixels = size_t(width) * lines;
  Dispatch(SampleBytes(type), [&](auto t) {
    using T = decltype(t);
    const auto run = [&](size_t first, size_t end) {
      if (samples == 3)
        ChannelGainOf<T, 3>(block, first, end, g);
      else
        ChannelGainOf<T, 4>(block, first, end, g);
    };
    InParallelRuns(pixels, 1, run);
  });
}

// An OpenCV header over a block of the caller's, `lines` rows of `width` pixels of
// `samples` samples of type T, so that an OpenCV routine reads it or writes straight into
// it (an output header of the size and type the routine makes is not reallocated).
template <typename T>
cv::Mat BlockMat(const uint8_t *p, uint32_t width, uint32_t lines, int samples) {
  return cv::Mat(static_cast<int>(lines), static_cast<int>(width),
                 CV_MAKETYPE(cv::DataType<T>::depth, samples), const_cast<uint8_t *>(p));
}

inline uint32_t GetSample(const uint8_t *p, unsigned sb) {
  return sb == 1 ? *p : Load<uint16_t>(p, 0);
}

}  // namespace

void MirrorLines3(uint8_t *block, uint32_t width, uint32_t lines, int type) {
  MirrorLines(block, width, lines, type, 3);
}

void MirrorLines4(uint8_t *block, uint32_t width, uint32_t lines, int type) {
  MirrorLines(block, width, lines, type, 4);
}

void ExtractChannel(const uint8_t *block, uint8_t *plane, uint32_t width, uint32_t lines, int type, int c) {
  if (c < 0 || c > 2) return;
  Dispatch(SampleBytes(type), [&](auto t) {
    CopySample<decltype(t), 3, 1>(block, static_cast<unsigned>(c), plane, 0, size_t(width) * lines);
  });
}

void JoinPlanes(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *block, uint32_t width,
                uint32_t lines, int type) {
  const size_t pixels = size_t(width) * lines;
  Dispatch(SampleBytes(type), [&](auto t) {
    using T = decltype(t);
    for (size_t i = 0; i < pixels; ++i) {
      Store<T>(block, 3 * i, Load<T>(r, i));
      Store<T>(block, 3 * i + 1, Load<T>(g, i));
      Store<T>(block, 3 * i + 2, Load<T>(b, i));
    }
  });
}

void SplitPlanes(const uint8_t *block, uint8_t *r, uint8_t *g, uint8_t *b, uint32_t width, uint32_t lines,
                 int type) {
  const size_t pixels = size_t(width) * lines;
  Dispatch(SampleBytes(type), [&](auto t) {
    using T = decltype(t);
    if (pixels == 0) return;
    if (r && g && b) {
      // The usual case in one pass over the block, in OpenCV's vector deinterleave.
      cv::Mat planes[3] = {BlockMat<T>(r, width, lines, 1), BlockMat<T>(g, width, lines, 1),
                           BlockMat<T>(b, width, lines, 1)};
      cv::split(BlockMat<T>(block, width, lines, 3), planes);
      return;
    }
    uint8_t *planes[3] = {r, g, b};
    for (unsigned c = 0; c < 3; ++c)
      if (planes[c]) CopySample<T, 3, 1>(block, c, planes[c], 0, pixels);
  });
}

void DropFourthSample(const uint8_t *in, uint8_t *out, uint32_t width, uint32_t lines, int type) {
  Dispatch(SampleBytes(type), [&](auto t) {
    using T = decltype(t);
    InParallelRuns(size_t(width) * lines, 1,
                   [&](size_t first, size_t end) { DropFourthOf<T>(in, out, first, end); });
  });
}

void TakeFourthSample(const uint8_t *in, uint8_t *plane, uint32_t width, uint32_t lines, int type) {
  Dispatch(SampleBytes(type),
           [&](auto t) { CopySample<decltype(t), 4, 1>(in, 3, plane, 0, size_t(width) * lines); });
}

void ChannelGain3(uint8_t *block, uint32_t width, uint32_t lines, int type, float g0, float g1, float g2) {
  const float g[3] = {g0, g1, g2};
  ChannelGain(block, width, lines, type, 3, g);
}

void ChannelGain4(uint8_t *block, uint32_t width, uint32_t lines, int type, float g0, float g1, float g2) {
  const float g[3] = {g0, g1, g2};
  ChannelGain(block, width, lines, type, 4, g);
}

void InvertSamples(uint8_t *buffer, size_t bytes, int colorMode) {
  // 255 - b is the bitwise not of a byte and 65535 - w that of a word, so both modes are one
  // bitwise not of the bytes; a 16-bit block leaves a last odd byte alone. OpenCV's runs in
  // vectors, over rows of at most kInvertRow bytes to keep to its int sizes.
  constexpr size_t kInvertRow = size_t{1} << 30;
  size_t left = colorMode == kColorRGBI8 ? bytes : bytes & ~size_t{1};
  for (uint8_t *at = buffer; left > 0;) {
    const size_t n = std::min(left, kInvertRow);
    cv::Mat row(1, static_cast<int>(n), CV_8U, at);
    cv::bitwise_not(row, row);
    at += n;
    left -= n;
  }
}

int BrightestWindow(const uint8_t *block, uint32_t width, uint32_t lines, double mean[3]) {
  mean[0] = mean[1] = mean[2] = 0.0;
  if (width < 7 || lines == 0) return 0;
  // Column means per channel.
  std::vector<double> cols(size_t(width) * 3, 0.0);
  for (uint32_t y = 0; y < lines; ++y) {
    const uint8_t *line = block + size_t(y) * width * 3;
    for (size_t i = 0; i < size_t(width) * 3; ++i) cols[i] += line[i];
  }
  for (double &v : cols) v /= lines;
  auto windowMean = [&](uint32_t start, unsigned c) {
    double s = 0.0;
    for (uint32_t x = start; x < start + 7; ++x) s += cols[size_t(x) * 3 + c];
    return s / 7.0;
  };
  uint32_t best = 0;
  double bestRed = 0.0;
  for (uint32_t start = 0; start + 8 <= width; ++start) {
    double red = windowMean(start, 0);
    if (red > bestRed) {
      bestRed = red;
      best = start;
    }
  }
  mean[0] = bestRed;
  mean[1] = windowMean(best, 1);
  mean[2] = windowMean(best, 2);
  return 1;
}

int BelowThreshold(const uint8_t *block, size_t samples, int type, uint32_t t) {
  uint32_t limit;
  switch (type) {
    case kSample8: limit = t; break;
    case kSample12: limit = t << 4; break;
    case kSample16: limit = t << 8; break;
    default: return 1;
  }
  const unsigned sb = SampleBytes(type);
  for (size_t i = 0; i < samples; ++i) {
    if (GetSample(block + i * sb, sb) >= limit) return 0;
  }
  return 1;
}

int DarkEdges(const uint8_t *block, uint32_t width, uint32_t lines, int type, uint32_t n, uint32_t m,
              double t) {
  const unsigned sb = SampleBytes(type);
  if (sb == 0 || lines == 0) return 1;
  n = std::min(n, width);
  m = std::min(m, width);
  auto columnMean = [&](uint32_t x) {
    double s = 0.0;
    for (uint32_t y = 0; y < lines; ++y) s += GetSample(block + (size_t(y) * width + x) * sb, sb);
    return s / lines;
  };
  uint32_t dark = 0;
  for (uint32_t x = 0; x < n; ++x) dark += columnMean(x) <= t;
  for (uint32_t x = width - m; x < width; ++x) dark += columnMean(x) <= t;
  return dark == n + m ? 0 : 1;
}

double MeanU16(const uint16_t *values, size_t n) {
  if (n == 0) return 0.0;
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s += values[i];
  return s / static_cast<double>(n);
}

namespace {
std::atomic<uint32_t> g_randomState{1};
}

void SeedDriverRandom(uint32_t seed) {
  g_randomState.store(seed);
}

int DriverRandom() {
  // Linear congruential generator giving 15-bit values.
  uint32_t s = g_randomState.load();
  uint32_t next;
  do {
    next = s * 214013u + 2531011u;
  } while (!g_randomState.compare_exchange_weak(s, next));
  return static_cast<int>((next >> 16) & 0x7FFF);
}

float RandomFractionOf(int r) {
  static const uint32_t kDivisors[] = {10, 100, 1000, 10000, 100000};
  if (r <= 0) return 0.0f;
  uint32_t divisor = kDivisors[4];
  for (uint32_t d : kDivisors) {
    if (d > static_cast<uint32_t>(r)) {
      divisor = d;
      break;
    }
  }
  return static_cast<float>(r) / static_cast<float>(divisor);
}

float RandomFraction() {
  for (;;) {
    float f = RandomFractionOf(DriverRandom());
    if (f > 0.0f && f < 1.0f) return f;
  }
}

void SortTwentyWithRanks(const uint16_t in[20], int ascending, uint16_t sorted[20], uint16_t ranks[20]) {
  std::memcpy(sorted, in, 20 * sizeof(uint16_t));
  for (int i = 0; i < 19; ++i) {
    for (int j = i + 1; j < 20; ++j) {
      bool swap = ascending == 1 ? sorted[j] < sorted[i] : sorted[j] > sorted[i];
      if (swap) std::swap(sorted[i], sorted[j]);
    }
  }
  // Each input entry is taken once, so equal values get their input indices in order
  // (a zero value as well as any other).
  bool used[20] = {};
  for (int pos = 0; pos < 20; ++pos) {
    ranks[pos] = 0;
    for (int k = 0; k < 20; ++k) {
      if (!used[k] && in[k] == sorted[pos]) {
        used[k] = true;
        ranks[pos] = static_cast<uint16_t>(k);
        break;
      }
    }
  }
}

namespace {

void Append(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string &out, const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) out.append(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

}  // namespace

std::string DumpChannelsU16(const uint16_t *r, const uint16_t *g, const uint16_t *b, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    Append(out, "R[%05d],    %04d,    ", int(i), r[i]);
    Append(out, "G[%05d],    %04d,    ", int(i), g[i]);
    Append(out, "B[%05d],    %04d,    ", int(i), b[i]);
    out += "\n";
  }
  return out;
}

std::string DumpChannelsFloat(const float *r, const float *g, const float *b, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    Append(out, "R[%05d],    %f,    ", int(i), double(r[i]));
    Append(out, "G[%05d],    %f,    ", int(i), double(g[i]));
    Append(out, "B[%05d],    %f,    ", int(i), double(b[i]));
    out += "\n";
  }
  return out;
}

std::string FormatScanParameters(const uint8_t *params, uint32_t resolution) {
  ScanBlock block{};
  std::memcpy(reinterpret_cast<uint8_t *>(&block) + kScanParamsOffset, params, kScanParamsSize);
  std::string out = "=====UI ScanImage Parameter==============================\n";
  Append(out, "                     DPI = %d\n", block.dpi);
  auto edge = [&](const char *label, float inches) {
    Append(out, "%24s = %f inch %5d pixel\n", label, double(inches),
           static_cast<int>(inches * static_cast<float>(resolution)));
  };
  edge("Left", block.left);
  edge("Right", block.right);
  edge("Top", block.top);
  edge("Bottom", block.bottom);
  Append(out, "           ScanColorMode = %d\n", block.colorMode);
  Append(out, "          ColorBalance R = %d\n", block.colorBalance[0]);
  Append(out, "          ColorBalance G = %d\n", block.colorBalance[1]);
  Append(out, "          ColorBalance B = %d\n", block.colorBalance[2]);
  Append(out, "          Gain Facor R = %d\n", block.gainFactor[0]);
  Append(out, "          Gain Facor G = %d\n", block.gainFactor[1]);
  Append(out, "          Gain Facor B = %d\n", block.gainFactor[2]);
  Append(out, "             Highlight R = %d\n", block.highlight[0]);
  Append(out, "             Highlight G = %d\n", block.highlight[1]);
  Append(out, "             Highlight B = %d\n", block.highlight[2]);
  Append(out, "                Shadow R = %d\n", block.shadow[0]);
  Append(out, "                Shadow G = %d\n", block.shadow[1]);
  Append(out, "                Shadow B = %d\n", block.shadow[2]);
  Append(out, "           Image Quality = %d\n", block.imageQuality);
  Append(out, "               Film Type = %d\n", block.filmType);
  Append(out, "              Media Type = %2x\n", block.mediaType);
  Append(out, "       CalibrationEnable = %d\n", block.calibrationEnable);
  Append(out, "               Threshold = %d\n", block.threshold);
  return out;
}
