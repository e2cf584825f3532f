// The ZT71 line assembly, gain compaction and step-defect repair (see lineassembly.h).
#include "lineassembly.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core/utility.hpp>

#include "processorclones.h"
#include "scanpass.h"
#include "zt71.h"

namespace zt71 {

namespace {

constexpr uint32_t kTagBytes = 2;
constexpr uint16_t kRepairCeiling = 5632;
constexpr uint8_t kModeDefectMask = 18;
constexpr uint32_t kDefectMaskDpi = 800;
constexpr int32_t kColourRgb8 = 3;
constexpr int32_t kColourRgbi8 = 8;

// The channel of a tag: 0 to 2 for the colours of any exposure, 3 for infrared, -1 else.
int ChannelOf(const uint8_t *tag) {
  static constexpr char kColours[] = {'R', 'G', 'B'};
  for (int c = 0; c < 3; ++c)
    if (tag[0] == kColours[c] && (tag[1] == kColours[c] || tag[1] == '1' || tag[1] == '2')) return c;
  if (tag[0] == 'I' && tag[1] == 'I') return 3;
  return -1;
}

template <typename T>
void Interleave(const uint8_t *const channel[], int n, uint8_t *out, uint32_t pixels) {
  T *o = reinterpret_cast<T *>(out);
  for (uint32_t x = 0; x < pixels; ++x)
    for (int c = 0; c < n; ++c) {
      T v;
      std::memcpy(&v, channel[c] + sizeof(T) * x, sizeof(T));
      o[size_t(x) * n + c] = v;
    }
}

// Half a level of an 8-bit sample's gain product: an 8-bit sample is gained to the nearest
// level. Truncated, a gain a hair under 4096 took every sample a level down, so a shadow of 1
// went black in that channel while a channel with a gain a hair over 4096 kept it, and the
// preview's tone steps made that one level a colour cast the film does not have. A 16-bit
// sample keeps its quotient (a level there is 1/65535).
template <typename T>
constexpr uint32_t kGainHalf = sizeof(T) == 1 ? 2048 : 0;

// The gain of a sample: sample x gain / 4096 (an 8-bit sample to the nearest level), at most
// the maximum (a gain of 4096 keeps the sample).
template <typename T>
inline T Gained(T sample, uint16_t gain, uint32_t maximum) {
  return static_cast<T>(std::min(maximum, (uint32_t(sample) * gain + kGainHalf<T>) >> 12));
}

// The kernels walk a line in steps of 16 pixels: each channel's 16 samples and gains are
// widened to 32-bit lanes (no product of 16-bit values passes 32 bits), multiplied, shifted
// and held at the maximum, then interleaved by lane shuffles and narrowed back to the
// sample size; the pixels after the last whole step take the same rule one by one.
constexpr uint32_t kLanes = 16;
typedef uint32_t ProductLanes __attribute__((vector_size(4 * kLanes)));
typedef uint16_t GainLanes __attribute__((vector_size(2 * kLanes)));
template <typename T>
struct SampleLanes {
  typedef T Type __attribute__((vector_size(kLanes * sizeof(T))));
};

// (The lanes go by reference: a vector this wide as a value would change the calling
// convention between the clones.)
template <typename T>
__attribute__((always_inline)) inline void GainedLanes(const void *in, const uint16_t *gain,
                                                       const ProductLanes &top, ProductLanes &out) {
  typename SampleLanes<T>::Type samples;
  GainLanes gains;
  std::memcpy(&samples, in, sizeof samples);
  std::memcpy(&gains, gain, sizeof gains);
  out = (__builtin_convertvector(samples, ProductLanes) * __builtin_convertvector(gains, ProductLanes) +
         kGainHalf<T>) >>
        12;
  out = out < top ? out : top;
}

template <typename T>
__attribute__((always_inline)) inline void StoreLanes(void *out, const ProductLanes &v) {
  const typename SampleLanes<T>::Type narrow = __builtin_convertvector(v, typename SampleLanes<T>::Type);
  std::memcpy(out, &narrow, sizeof narrow);
}

// One channel line of `count` samples through its gains; the samples may lie at any byte.
template <typename T>
TAVRO_PROCESSOR_CLONES void GainLine(const uint8_t *in, uint8_t *out, const uint16_t *gain, uint32_t count,
                                     uint32_t maximum) {
  const ProductLanes top = ProductLanes{} + maximum;
  uint32_t x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    ProductLanes v;
    GainedLanes<T>(in + x * sizeof(T), gain + x, top, v);
    StoreLanes<T>(out + x * sizeof(T), v);
  }
  for (; x < count; ++x) {
    T v;
    std::memcpy(&v, in + x * sizeof(T), sizeof v);
    v = Gained(v, gain[x], maximum);
    std::memcpy(out + x * sizeof(T), &v, sizeof v);
  }
}

// The channel lines of one output line into its pixels, each sample through its gain.
template <typename T, int N>
TAVRO_PROCESSOR_CLONES void GainInterleave(const uint8_t *const from[], const uint16_t *const gain[],
                                           uint32_t maximum, T *out, uint32_t pixels) {
  static_assert(N == 3 || N == 4, "three or four channels");
  const T *in[N];
  for (int k = 0; k < N; ++k) in[k] = reinterpret_cast<const T *>(from[k]);
  const ProductLanes top = ProductLanes{} + maximum;
  uint32_t x = 0;
  for (; x + kLanes <= pixels; x += kLanes) {
    ProductLanes v[N];
    for (int k = 0; k < N; ++k) GainedLanes<T>(in[k] + x, gain[k] + x, top, v[k]);
    T *to = out + size_t(x) * N;
    if constexpr (N == 4) {
      // Pairs of R and G, of B and I, then the pairs into whole pixels.
      const ProductLanes rg0 =
          __builtin_shufflevector(v[0], v[1], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
      const ProductLanes rg1 =
          __builtin_shufflevector(v[0], v[1], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
      const ProductLanes bi0 =
          __builtin_shufflevector(v[2], v[3], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
      const ProductLanes bi1 =
          __builtin_shufflevector(v[2], v[3], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
      StoreLanes<T>(
          to, __builtin_shufflevector(rg0, bi0, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
      StoreLanes<T>(to + kLanes, __builtin_shufflevector(rg0, bi0, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28,
                                                         29, 14, 15, 30, 31));
      StoreLanes<T>(to + 2 * kLanes, __builtin_shufflevector(rg1, bi1, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20,
                                                             21, 6, 7, 22, 23));
      StoreLanes<T>(to + 3 * kLanes, __builtin_shufflevector(rg1, bi1, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13,
                                                             28, 29, 14, 15, 30, 31));
    } else {
      // R and G into their places of the 48 samples (the gaps hold anything), then B.
      const ProductLanes rg0 =
          __builtin_shufflevector(v[0], v[1], 0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5);
      const ProductLanes rg1 =
          __builtin_shufflevector(v[0], v[1], 21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26);
      const ProductLanes rg2 =
          __builtin_shufflevector(v[0], v[1], 0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0);
      StoreLanes<T>(
          to, __builtin_shufflevector(rg0, v[2], 0, 1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15));
      StoreLanes<T>(to + kLanes, __builtin_shufflevector(rg1, v[2], 0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11,
                                                         12, 25, 14, 15));
      StoreLanes<T>(to + 2 * kLanes, __builtin_shufflevector(rg2, v[2], 26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10,
                                                             11, 30, 13, 14, 31));
    }
  }
  for (; x < pixels; ++x)
    for (int k = 0; k < N; ++k) out[size_t(x) * N + k] = Gained(in[k][x], gain[k][x], maximum);
}

// Where one output line takes each channel from: a tagged line of the block (gain still
// to apply) or a ring slot (gained when it was kept).
struct OutputJob {
  const uint8_t *from[4];
  bool raw[4];
};

// Output lines at least this many go in parallel bands.
constexpr int kBandLines = 4;

int Assemble(const uint8_t *block, uint8_t *out, uint32_t lines, AssemblyState &st, uint32_t maximum,
             int kind, uint32_t lineBytes, uint32_t capacity, int channels) {
  const bool wide = WideKind(kind);
  const uint32_t sampleBytes = wide ? 2 : 1;
  if (lineBytes < kTagBytes || st.depth == 0) return -1;
  const uint32_t bytes = std::min(lineBytes - kTagBytes, st.channelBytes);
  const uint32_t pixels = bytes / sampleBytes;
  const size_t outBytes = size_t(pixels) * channels * sampleBytes;
  const uint16_t *gain[4];
  for (int c = 0; c < 4; ++c) gain[c] = st.gain[c].size() >= pixels ? st.gain[c].data() : nullptr;

  // 1. The bookkeeping of the rings in the lines' order, without moving a sample: which
  // tagged line each ring slot holds now (null: the slot's own gained samples).
  std::vector<const uint8_t *> held[4];
  for (int c = 0; c < channels; ++c) held[c].assign(st.depth, nullptr);
  uint32_t write[4], pending[4], received[4], read = st.read;
  std::copy(st.write, st.write + 4, write);
  std::copy(st.pending, st.pending + 4, pending);
  std::copy(st.received, st.received + 4, received);
  bool error = st.error;
  std::vector<OutputJob> jobs;
  for (uint32_t n = 0; n < lines; ++n) {
    const uint8_t *line = block + size_t(n) * lineBytes;
    const int c = ChannelOf(line);
    if (c < 0 || c >= channels) {
      error = true;
      continue;
    }
    // A channel a whole ring ahead would overwrite a line not yet interleaved.
    if (pending[c] >= st.depth) return -1;
    held[c][write[c]] = line + kTagBytes;
    write[c] = (write[c] + 1) % st.depth;
    ++pending[c];
    ++received[c];
    if (!std::all_of(pending, pending + channels, [](uint32_t p) { return p > 0; })) continue;
    if (jobs.size() >= capacity) return -1;
    OutputJob job{};
    for (int k = 0; k < channels; ++k) {
      job.raw[k] = held[k][read] != nullptr;
      job.from[k] = job.raw[k] ? held[k][read] : st.ring[k].data() + size_t(read) * st.channelBytes;
      // The slot's line is taken: a later line of this block may take the slot.
      held[k][read] = nullptr;
    }
    jobs.push_back(job);
    read = (read + 1) % st.depth;
    for (int k = 0; k < channels; ++k) --pending[k];
  }

  // 2. The output lines, in parallel bands: the gain and the interleave in one pass. A
  // line already in its ring slot has its gain; it passes through a gain of 4096.
  const std::vector<uint16_t> unity(pixels, 4096);
  const auto run = [&](int first, int end) {
    for (int j = first; j < end; ++j) {
      const OutputJob &job = jobs[size_t(j)];
      uint8_t *to = out + outBytes * size_t(j);
      const uint16_t *g[4];
      for (int k = 0; k < channels; ++k) g[k] = job.raw[k] && gain[k] ? gain[k] : unity.data();
      if (wide && channels == 4)
        GainInterleave<uint16_t, 4>(job.from, g, maximum, reinterpret_cast<uint16_t *>(to), pixels);
      else if (wide)
        GainInterleave<uint16_t, 3>(job.from, g, maximum, reinterpret_cast<uint16_t *>(to), pixels);
      else if (channels == 4)
        GainInterleave<uint8_t, 4>(job.from, g, maximum, to, pixels);
      else
        GainInterleave<uint8_t, 3>(job.from, g, maximum, to, pixels);
    }
  };
  const int produced = static_cast<int>(jobs.size());
  const int bands = std::min(produced / kBandLines, cv::getNumThreads() * 2);
  if (bands < 2)
    run(0, produced);
  else
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range &r) { run(produced * r.start / bands, produced * r.end / bands); }, bands);

  // 3. The lines still waiting for their other channels go into their slots, gained.
  for (int c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < st.depth; ++slot)
      if (held[c][slot]) {
        uint8_t *to = st.ring[c].data() + size_t(slot) * st.channelBytes;
        if (gain[c])
          ApplyShadingGain(held[c][slot], to, gain[c], kind, bytes, maximum);
        else
          std::memcpy(to, held[c][slot], bytes);
      }
  std::copy(write, write + 4, st.write);
  std::copy(pending, pending + 4, st.pending);
  std::copy(received, received + 4, st.received);
  st.read = read;
  st.error = error;
  st.outputLines += static_cast<uint32_t>(produced);
  return produced;
}

}  // namespace

void AssemblyState::Reset(uint32_t d, uint32_t bytes) {
  depth = d;
  channelBytes = bytes;
  for (auto &r : ring) r.assign(size_t(d) * bytes, 0);
  std::fill(write, write + 4, 0u);
  std::fill(pending, pending + 4, 0u);
  std::fill(received, received + 4, 0u);
  read = 0;
  outputLines = 0;
  error = false;
}

void ApplyShadingGain(const uint8_t *in, uint8_t *out, const uint16_t *gain, int kind, uint32_t bytes,
                      uint32_t maximum) {
  if (WideKind(kind))
    GainLine<uint16_t>(in, out, gain, bytes / 2, maximum);
  else
    GainLine<uint8_t>(in, out, gain, bytes, maximum);
}

void InterleaveRGB(const uint8_t *const channel[3], uint8_t *out, uint32_t pixels, bool wide) {
  if (wide)
    Interleave<uint16_t>(channel, 3, out, pixels);
  else
    Interleave<uint8_t>(channel, 3, out, pixels);
}

void InterleaveRGBI(const uint8_t *const channel[4], uint8_t *out, uint32_t pixels, bool wide) {
  if (wide)
    Interleave<uint16_t>(channel, 4, out, pixels);
  else
    Interleave<uint8_t>(channel, 4, out, pixels);
}

int AssembleRGBLines(const uint8_t *block, uint8_t *out, uint32_t lines, AssemblyState &st, uint32_t maximum,
                     int kind, uint32_t lineBytes, uint32_t capacity) {
  return Assemble(block, out, lines, st, maximum, kind, lineBytes, capacity, 3);
}

int AssembleRGBILines(const uint8_t *block, uint8_t *out, uint32_t lines, AssemblyState &st, uint32_t maximum,
                      int kind, uint32_t lineBytes, uint32_t capacity) {
  return Assemble(block, out, lines, st, maximum, kind, lineBytes, capacity, 4);
}

void CompactGainTables(const uint8_t *controlBits, uint16_t pixels, const uint16_t *const rows[4],
                       std::vector<uint16_t> out[4], bool infrared, const float channelGain[3]) {
  for (int c = 0; c < 4; ++c) out[c].clear();
  for (uint32_t x = 0; x < pixels; ++x) {
    if (controlBits[x] != 0) continue;
    for (int c = 0; c < 3; ++c)
      out[c].push_back(static_cast<uint16_t>(std::min(65535.0f, rows[c][x] * channelGain[c])));
    if (infrared) out[3].push_back(rows[3][x]);
  }
}

bool StepRepairApplies(const CScannerDevice &s) {
  const DeviceState &st = State();
  if (s.ModelCode() != kModel58 || st.infoReturn || !st.defectMapsValid) return false;
  if (st.lastDpi <= kDefectMaskDpi && st.modeByte == kModeDefectMask) return false;
  const uint8_t m = st.modeByte;
  return m == 2 || m == 6 || m == kModeDefectMask || !s.m_bHasHwId;
}

void RepairStepLine(uint16_t *line, uint32_t width, uint32_t stride,
                    const std::vector<uint8_t> *const maps[3]) {
  if (width < 5) return;
  std::vector<uint16_t> original(line, line + size_t(width) * stride);
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint8_t> &map = *maps[c];
    auto mark = [&](uint32_t x) -> uint8_t { return x < map.size() ? map[x] : 0; };
    for (uint32_t x = 2; x + 2 < width; ++x) {
      const uint8_t m = mark(x);
      if (m == 0) continue;
      const uint32_t v = original[size_t(x) * stride + c];
      if (v > kRepairCeiling) continue;
      const uint32_t L = line[size_t(x - 1) * stride + c];      // already repaired
      const uint32_t R = original[size_t(x + 1) * stride + c];  // not yet reached
      const uint32_t P = original[size_t(x - 1) * stride + c];
      const uint32_t h = v / 2;
      const uint8_t right = mark(x + 1), left = mark(x - 1);
      // The factors in hundredths, so that the truncation is that of the exact product.
      uint64_t base, percent;
      if (m == kDefectLow) {
        if (right == 0) {
          base = (L + R) / 2, percent = 104;
        } else if (right == kDefectHigh) {
          base = R / 2 + h, percent = 102;
        } else if (left == kDefectHigh) {
          base = P / 2 + h, percent = 100;
        } else {
          base = L, percent = 102;
        }
      } else {
        if (right == 0) {
          base = (L + R) / 2, percent = 96;
        } else if (left == kDefectLow) {
          base = P / 2 + h, percent = 98;
        } else if (right == kDefectLow) {
          base = R / 2 + h, percent = 100;
        } else {
          base = L, percent = 98;
        }
      }
      const uint64_t n = base * percent / 100;
      // A factor above 1 on a bright neighbour would pass 16 bits: the largest sample.
      line[size_t(x) * stride + c] = static_cast<uint16_t>(std::min<uint64_t>(n, 65535));
    }
  }
}

void RepairStepDefects(const CScannerDevice &s, ScanLineInfo *info, bool fourChannels) {
  if (!StepRepairApplies(s) || !info || !info->data) return;
  const int32_t mode = static_cast<int32_t>(info->colorMode);
  if ((!fourChannels && mode == kColourRgb8) || (fourChannels && mode == kColourRgbi8)) return;
  const DeviceState &st = State();
  const std::vector<uint8_t> *maps[3] = {&st.compactDefectMap[0], &st.compactDefectMap[1],
                                         &st.compactDefectMap[2]};
  const uint32_t stride = fourChannels ? 4 : 3;
  uint16_t *lines = reinterpret_cast<uint16_t *>(info->data);
  const uint32_t width = info->width;
  const auto run = [&](int first, int end) {
    for (int y = first; y < end; ++y) RepairStepLine(lines + size_t(y) * width * stride, width, stride, maps);
  };
  // Every line on its own: the chunk's lines in parallel bands.
  const int n = static_cast<int>(info->lines);
  const int bands = std::min(n / kBandLines, cv::getNumThreads() * 2);
  if (bands < 2)
    run(0, n);
  else
    cv::parallel_for_(
        cv::Range(0, bands), [&](const cv::Range &r) { run(n * r.start / bands, n * r.end / bands); }, bands);
}

}  // namespace zt71
