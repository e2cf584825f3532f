// Colour restoration (ROC) and grain smoothing (GEM) behind the C interface of dragzel.h.
//
// ROC: the statistics pass counts a histogram per channel into the statistics image; the
// processing pass turns it into one lookup table per channel that stretches the channel's
// black and white points (0.5 % clipped, the clipped end bins left out, and on a negative
// the clear light above its film base) to the full range and bends its median toward the
// mean median of all channels, so a faded, colour-cast image regains its contrast and a
// neutral balance. The strength blends between the input and the restored value; on a
// negative it blends the balance of the medians only, as its film base is no faded colour;
// on a positive it is held back on a channel that still spans nearly the whole range. The
// restored image is a finished one: a positive's linear light is encoded with the display
// gamma (a negative stays linear for its inversion), since no tone step follows it.
//
// GEM: a sigma filter. Each sample becomes the mean of the samples of its 5 x 5
// neighbourhood (same channel) that differ from it by at most a threshold; the threshold
// grows with the strength. Grain on flat areas is averaged away while an edge of more
// contrast than the threshold keeps its samples apart.
//
// The processing pass writes the restored source into the work image with a mirrored
// border, then reads the work image band by band with the rows around each band and
// writes the smoothed rows into the destination, each exactly once.
#include "dragzel.h"

#include <algorithm>
#include <mutex>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <opencv2/core.hpp>

#include "clock.h"

static_assert(sizeof(DRAGInitInfo) == 12, "the caller fills a 12-byte record");
static_assert(sizeof(DRAGRect) == 16);
static_assert(sizeof(void *) != 8 || sizeof(DRAGImageRef) == 40, "64-bit image reference");

namespace {

std::atomic<int> g_loadCount{0};

constexpr int kGemRadius = 2;
constexpr double kRocClip = 0.005;      // fraction clipped at each end of a channel
constexpr double kGemThreshold = 0.16;  // of the full scale at strength 100
constexpr size_t kDefaultMemory = size_t{64} << 20;

// A block of working memory from the caller's allocator.
class Block {
 public:
  Block() = default;
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  ~Block() { Reset(); }

  bool Allocate(const DRAGParams &p, size_t bytes) {
    Reset();
    void *block = nullptr;
    if (p.alloc(&block, bytes) != 0 || !block) return false;
    data_ = block;
    free_ = p.free;
    bytes_ = bytes;
    return true;
  }
  void Reset() {
    if (data_ && free_) free_(data_);
    data_ = nullptr;
    bytes_ = 0;
  }
  template <typename T>
  T *As() const {
    return static_cast<T *>(data_);
  }
  size_t Bytes() const { return bytes_; }

 private:
  void *data_ = nullptr;
  DRAGFreeFn free_ = nullptr;
  size_t bytes_ = 0;
};

int RectWidth(const DRAGRect &r) {
  return r.endColumn - r.startColumn;
}
int RectHeight(const DRAGRect &r) {
  return r.endRow - r.startRow;
}

bool ValidRef(const DRAGImageRef &ref) {
  const DRAGRect &r = ref.rect;
  return ref.image && ref.width > 0 && ref.height > 0 && (ref.channels == 1 || ref.channels == 3) &&
         r.startColumn >= 0 && r.startColumn < r.endColumn && r.endColumn <= ref.width && r.startRow >= 0 &&
         r.startRow < r.endRow && r.endRow <= ref.height;
}

bool SameArea(const DRAGImageRef &a, const DRAGImageRef &b) {
  return RectWidth(a.rect) == RectWidth(b.rect) && RectHeight(a.rect) == RectHeight(b.rect) &&
         a.channels == b.channels;
}

// Mirror index i into 0..n-1 (edge sample not repeated), clamped for tiny images.
int Reflect(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return std::clamp(i, 0, n - 1);
}

// (n + d / 2) / d for d = 1 .. 25 as a multiply: n stays below 2^21 (25 samples of 16
// bits), so the rounded-up reciprocal of 2^32 gives the exact quotient.
constexpr int kGemTaps = (2 * kGemRadius + 1) * (2 * kGemRadius + 1);
constexpr std::array<uint64_t, kGemTaps + 1> kReciprocals = [] {
  std::array<uint64_t, kGemTaps + 1> r{};
  for (int d = 1; d <= kGemTaps; ++d) r[d] = ((uint64_t{1} << 32) + d - 1) / d;
  return r;
}();

// One row of the sigma filter: each sample becomes the rounded mean of the samples of its
// 5 x 5 neighbourhood within t of it (the sample itself always counts). centre points at
// the row's first sample inside rows of `stride` samples with the mirrored border. The
// row goes in chunks whose sums and counts stay on the stack; each tap is one pass over
// the chunk that the compiler turns into vector code.
void SigmaRow(const uint16_t *centre, int stride, int width, int t, uint16_t *out) {
  constexpr int kChunk = 512;
  const uint32_t span = 2u * static_cast<uint32_t>(t);
  for (int x0 = 0; x0 < width; x0 += kChunk) {
    const int n = std::min(kChunk, width - x0);
    uint32_t sum[kChunk], count[kChunk];
    const uint16_t *c = centre + x0;
    for (int x = 0; x < n; ++x) {
      sum[x] = 0;
      count[x] = 0;
    }
    for (int dy = -kGemRadius; dy <= kGemRadius; ++dy) {
      for (int dx = -kGemRadius; dx <= kGemRadius; ++dx) {
        const uint16_t *line = c + static_cast<ptrdiff_t>(dy) * stride + dx;
        for (int x = 0; x < n; ++x) {
          const uint32_t v = line[x];
          // |v - c| <= t as one unsigned comparison.
          const uint32_t inside = v - c[x] + static_cast<uint32_t>(t) <= span ? 1u : 0u;
          sum[x] += inside ? v : 0u;
          count[x] += inside;
        }
      }
    }
    for (int x = 0; x < n; ++x)
      out[x0 + x] = static_cast<uint16_t>(((sum[x] + count[x] / 2) * kReciprocals[count[x]]) >> 32);
  }
}

int StatisticsBins(int bits) {
  return bits == 8 ? 256 : 1024;
}

// On a negative nothing of the film is clearer than its base: light brighter than that,
// through the perforations, the holder's openings or a scratch down to the base, is no
// white point of the picture. Such light lies apart from the film's levels: from the top
// of a channel's histogram, when clear light is there (clipped samples, or a topmost
// cluster in the top tenth of the range), each cluster of levels above a gap of at least a twentieth of the
// range is left out while what is left out stays under a seventh of the samples (a picture of many separate
// flat patches keeps its own bright ones). Returns the samples left out; their bins are
// emptied.
uint64_t DropClearLight(uint64_t *h, int bins, uint64_t total, bool clipped) {
  const int gap = std::max(2, bins / 20);
  uint64_t dropped = 0;
  int top = bins - 1;
  for (;;) {
    while (top >= 0 && h[top] == 0) --top;
    if (top < 0) break;
    uint64_t cluster = 0;
    int b = top, empty = 0;
    for (; b >= 0 && empty < gap; --b) {
      if (h[b]) {
        cluster += h[b];
        empty = 0;
      } else {
        ++empty;
      }
    }
    // No gap below the cluster, or too much of the picture in it: the film itself. Clear
    // light is the brightest of all, clipped or near full scale where the exposure is set
    // for the film: a picture without it (a frame scanned alone) starts with a cluster of
    // its own further down, such as the shadows of a layer whose densities crowd near its
    // base.
    if (empty < gap || (dropped + cluster) * 7 >= total) break;
    if (!clipped && dropped == 0 && top * 10 < bins * 9) break;
    for (int k = b + 1; k <= top; ++k) h[k] = 0;
    dropped += cluster;
    top = b;
  }
  return dropped;
}

// Linear light (0..maximum) encoded with the display gamma of 2.2.
constexpr double kDisplayGamma = 2.2;
uint16_t Encoded(double light, int maximum) {
  const double t = std::clamp(light / maximum, 0.0, 1.0);
  return static_cast<uint16_t>(std::lround(maximum * std::pow(t, 1.0 / kDisplayGamma)));
}

int Result(DRAGStatus *status, int code) {
  if (status) {
    status->code = code;
    status->detail = 0;
  }
  return code;
}

}  // namespace

struct DRAGInstance {
  enum class State { kIdle, kReady, kRunning, kDone };

  size_t memoryBytes = kDefaultMemory;
  DRAGParams p{};
  State state = State::kIdle;
  bool statisticsSet = false;
  // A statistics pass ran to its end: only then may a processing pass start.
  bool statisticsCompleted = false;
  DRAGImageRef statisticsOut{};
  int width = 0, height = 0, channels = 0, bins = 0;
  bool rocActive = false, gemActive = false;
  int gemThreshold = 0;
  int phase = 0;  // processing pass: 0 restore into work, 1 smooth into destination
  int nextRow = 0;
  int bandRows = 0;  // rows the band buffers hold
  uint32_t startTick = 0, duration = 0;
  Block histogram, lut, band, wide, row;

  void EndPass() {
    histogram.Reset();
    lut.Reset();
    band.Reset();
    wide.Reset();
    row.Reset();
    if (state == State::kRunning) duration = tavro::clock::TickCount() - startTick;
    state = State::kIdle;
  }

  int Maximum() const { return (1 << p.bits) - 1; }
  int Progress() const;
  int InitStatistics(DRAGInitInfo *info);
  int InitProcess();
  int Begin();
  int Slice(int rows);
  int StatisticsSlice(int rows);
  int RestoreSlice(int rows);
  int SmoothSlice(int rows);
  int BuildTables();
  bool EnsureBands(int rows);
};

int DRAGInstance::Progress() const {
  if (state == State::kDone) return 100;
  if (p.pass == DRAG_PASS_STATISTICS) return nextRow * 100 / height;
  return phase * 50 + nextRow * 50 / height;
}

int DRAGInstance::InitStatistics(DRAGInitInfo *info) {
  statisticsCompleted = false;
  if (!ValidRef(p.statisticsSource) || !info || info->size != sizeof(DRAGInitInfo))
    return DRAG_ERROR_PARAMETER;
  width = RectWidth(p.statisticsSource.rect);
  height = RectHeight(p.statisticsSource.rect);
  channels = p.statisticsSource.channels;
  info->statisticsWidth = bins;
  info->statisticsHeight = 2 * channels;
  return DRAG_OK;
}

int DRAGInstance::InitProcess() {
  const DRAGImageRef &src = p.source, &work = p.work, &dst = p.destination, &stats = p.statistics;
  if (!ValidRef(src) || !ValidRef(work) || !ValidRef(dst) || !ValidRef(stats)) return DRAG_ERROR_PARAMETER;
  if (!SameArea(src, work) || !SameArea(src, dst)) return DRAG_ERROR_PARAMETER;
  const DRAGRect &w = work.rect;
  if (w.startColumn < kGemRadius || w.startRow < kGemRadius || w.endColumn + kGemRadius > work.width ||
      w.endRow + kGemRadius > work.height)
    return DRAG_ERROR_PARAMETER;
  width = RectWidth(src.rect);
  height = RectHeight(src.rect);
  channels = src.channels;
  if (stats.channels != 1 || RectWidth(stats.rect) != bins || RectHeight(stats.rect) != 2 * channels)
    return DRAG_ERROR_PARAMETER;
  const int rocLevel = std::clamp(p.rocLevel, 0, 100);
  const int gemLevel = std::clamp(p.gemLevel, 0, 100);
  rocActive = p.rocOn != 0 && rocLevel > 0;
  gemActive = p.gemOn != 0 && gemLevel > 0;
  p.rocLevel = rocLevel;
  p.gemLevel = gemLevel;
  gemThreshold = static_cast<int>(Maximum() * kGemThreshold * gemLevel / 100.0 + 0.5);
  // Without a completed statistics pass the statistics image holds nothing to restore from.
  if (!statisticsCompleted) return DRAG_ERROR_STATE;
  return DRAG_OK;
}

// Histogram per channel from the statistics image, then one lookup table per channel.
int DRAGInstance::BuildTables() {
  const int levels = 1 << p.bits;
  const int maximum = levels - 1;
  if (!lut.Allocate(p, sizeof(uint16_t) * levels * channels)) return DRAG_ERROR_MEMORY;
  uint16_t *table = lut.As<uint16_t>();
  for (int c = 0; c < channels; ++c)
    for (int v = 0; v < levels; ++v) table[c * levels + v] = static_cast<uint16_t>(v);
  if (!rocActive) return DRAG_OK;

  Block stats;
  if (!stats.Allocate(p, sizeof(uint16_t) * bins * 2 * channels)) return DRAG_ERROR_MEMORY;
  if (p.readRows(&p.statistics.rect, stats.As<uint16_t>(), p.statistics.image) != 0)
    return DRAG_ERROR_CALLBACK;
  const uint16_t *words = stats.As<uint16_t>();

  struct Levels {
    double low, high, median;
    bool usable;
  };
  // At most three channels and 1024 bins: no memory beyond the caller's blocks.
  std::array<Levels, 3> channel{};
  const auto binStart = [&](int b) { return static_cast<double>(b) * levels / bins; };
  std::array<std::array<uint64_t, 1024>, 3> histograms{};
  std::array<uint64_t, 3> totals{}, clear{};
  uint64_t clearMost = 0;
  for (int c = 0; c < channels; ++c) {
    std::array<uint64_t, 1024> &h = histograms[c];
    uint64_t &total = totals[c];
    for (int b = 0; b < bins; ++b) {
      h[b] = words[(2 * c) * bins + b] | (static_cast<uint64_t>(words[(2 * c + 1) * bins + b]) << 16);
      total += h[b];
    }
    const uint64_t all = total;
    // Samples in the end bins are clipped (film holes, the holder, burnt-out light): they
    // say nothing of the picture's black and white points, unless nothing else is there.
    const bool clipped = h[bins - 1] > 0;
    if (bins > 2 && total > h[0] + h[bins - 1]) {
      total -= h[0] + h[bins - 1];
      clear[c] = h[bins - 1];
      h[0] = h[bins - 1] = 0;
    }
    if (p.negative) {
      const uint64_t dropped = DropClearLight(h.data(), bins, total, clipped);
      total -= dropped;
      clear[c] += dropped;
      if (clear[c] * 7 < all) clearMost = std::max(clearMost, clear[c]);
    }
  }
  for (int c = 0; c < channels; ++c) {
    std::array<uint64_t, 1024> &h = histograms[c];
    uint64_t &total = totals[c];
    // Clear light passes no film, so it is the brightest of every layer and the same pixels
    // in each: the most of it found in one layer (clipped there, or apart from the base) is
    // left out of the top of every layer. Where the exposure is set for the film, the clear
    // light of a thin layer saturates the sensor and the scanner's correction brings it to
    // levels just above the base, with no gap to tell it by; taken for the base, it would
    // leave that layer's base, and the shadows next to it, a colour of their own.
    if (p.negative && clearMost > clear[c]) {
      uint64_t left = std::min(clearMost - clear[c], total);
      for (int b = bins - 1; b >= 0 && left > 0; --b) {
        const uint64_t take = std::min(left, h[b]);
        h[b] -= take;
        left -= take;
        total -= take;
      }
    }
    Levels &l = channel[c];
    l.usable = false;
    if (total == 0) continue;
    int lowBin = -1, highBin = bins - 1, medianBin = -1;
    uint64_t cumulative = 0;
    for (int b = 0; b < bins; ++b) {
      cumulative += h[b];
      if (lowBin < 0 && cumulative > total * kRocClip) lowBin = b;
      if (medianBin < 0 && cumulative * 2 >= total) medianBin = b;
      if (cumulative >= total * (1.0 - kRocClip)) {
        highBin = b;
        break;
      }
    }
    l.low = binStart(lowBin);
    l.high = binStart(highBin + 1) - 1.0;
    l.median = (binStart(medianBin) + binStart(medianBin + 1) - 1.0) / 2.0;
    l.usable = l.high > l.low;
  }
  // The mean of the stretched medians is the neutral target of every channel.
  double target = 0;
  int usable = 0;
  for (int c = 0; c < channels; ++c) {
    const Levels &l = channel[c];
    if (!l.usable) continue;
    target += std::clamp((l.median - l.low) / (l.high - l.low), 0.0, 1.0);
    ++usable;
  }
  if (usable) target /= usable;
  // A positive's restored light is encoded for display, as every finished picture is: the
  // caller runs no tone step after the restoration.
  const double strength = p.rocLevel / 100.0;
  for (int c = 0; c < channels; ++c) {
    const Levels &l = channel[c];
    if (!l.usable) {
      if (!p.negative)
        for (int v = 0; v < levels; ++v) table[c * levels + v] = Encoded(v, maximum);
      continue;
    }
    const double m = std::clamp((l.median - l.low) / (l.high - l.low), 0.0, 1.0);
    const double gamma =
        (m > 0.02 && m < 0.98 && target > 0.02 && target < 0.98) ? std::log(target) / std::log(m) : 1.0;
    // A positive channel that still spans nearly the whole range has not faded: its black
    // and white points and its median are the picture's own (a dark scene, a blue sky), and
    // restoring them would only clip its shadows and cast its greys. The restoration grows
    // in from a fifth of the range lost to its full strength at two fifths (an unfaded
    // slide's clearest film passes less than all the light, its darkest more than none).
    const double lost = 1.0 - (l.high - l.low) / maximum;
    const double weight = p.negative ? strength : strength * std::clamp((lost - 0.2) / 0.2, 0.0, 1.0);
    for (int v = 0; v < levels; ++v) {
      const double t = std::clamp((v - l.low) / (l.high - l.low), 0.0, 1.0);
      const double restored = maximum * std::pow(t, gamma);
      // A negative's levels are its film's, each layer from its base to its densest,
      // whatever the strength: the film's own balance, the same on every frame of a strip
      // whatever its picture (the medians' balance would cast each frame by its content).
      const double out = p.negative ? maximum * t : v + weight * (restored - v);
      table[c * levels + v] =
          p.negative ? static_cast<uint16_t>(std::clamp(std::lround(out), 0L, static_cast<long>(maximum)))
                     : Encoded(out, maximum);
    }
  }
  return DRAG_OK;
}

// Band buffers, sized once from the first slice and the memory bound.
bool DRAGInstance::EnsureBands(int rows) {
  if (bandRows > 0) return true;
  const size_t wideWidth = static_cast<size_t>(width) + 2 * kGemRadius;
  const size_t perRow = sizeof(uint16_t) * channels * (width + wideWidth);
  const size_t fit = std::max<size_t>(1, memoryBytes / perRow);
  bandRows =
      static_cast<int>(std::min<size_t>({static_cast<size_t>(rows), fit, static_cast<size_t>(height)}));
  if (!band.Allocate(p, sizeof(uint16_t) * channels * width * bandRows)) return false;
  if (p.pass == DRAG_PASS_PROCESS) {
    if (!wide.Allocate(p, sizeof(uint16_t) * channels * wideWidth * (bandRows + 2 * kGemRadius)))
      return false;
    if (!row.Allocate(p, sizeof(uint16_t) * channels * wideWidth)) return false;
  }
  return true;
}

int DRAGInstance::StatisticsSlice(int rows) {
  const DRAGRect &area = p.statisticsSource.rect;
  const DRAGRect rect{area.endColumn, area.startColumn, area.startRow + nextRow,
                      area.startRow + nextRow + rows};
  uint16_t *samples = band.As<uint16_t>();
  if (p.readRows(&rect, samples, p.statisticsSource.image) != 0) return DRAG_ERROR_CALLBACK;
  uint32_t *counts = histogram.As<uint32_t>();
  const size_t plane = static_cast<size_t>(rows) * width;
  const uint32_t maximum = static_cast<uint32_t>(Maximum());
  // One channel a task: each counts into its own histogram.
  cv::parallel_for_(cv::Range(0, channels), [&](const cv::Range &range) {
    for (int c = range.start; c < range.end; ++c) {
      uint32_t *h = counts + c * bins;
      const uint16_t *s = samples + c * plane;
      for (size_t i = 0; i < plane; ++i) {
        const uint32_t v = std::min<uint32_t>(s[i], maximum);
        ++h[(v * static_cast<uint32_t>(bins)) >> p.bits];
      }
    }
  });
  nextRow += rows;
  if (nextRow < height) return DRAG_OK;

  // Counts go out as a low and a high 16-bit word, one row each, per channel.
  Block words;
  if (!words.Allocate(p, sizeof(uint16_t) * bins * 2 * channels)) return DRAG_ERROR_MEMORY;
  uint16_t *w = words.As<uint16_t>();
  for (int c = 0; c < channels; ++c)
    for (int b = 0; b < bins; ++b) {
      w[(2 * c) * bins + b] = static_cast<uint16_t>(counts[c * bins + b] & 0xFFFF);
      w[(2 * c + 1) * bins + b] = static_cast<uint16_t>(counts[c * bins + b] >> 16);
    }
  if (p.writeRows(&statisticsOut.rect, w, statisticsOut.image) != 0) return DRAG_ERROR_CALLBACK;
  state = State::kDone;
  return DRAG_OK;
}

int DRAGInstance::RestoreSlice(int rows) {
  const DRAGRect &area = p.source.rect;
  const int r0 = nextRow;
  const DRAGRect rect{area.endColumn, area.startColumn, area.startRow + r0, area.startRow + r0 + rows};
  uint16_t *src = band.As<uint16_t>();
  if (p.readRows(&rect, src, p.source.image) != 0) return DRAG_ERROR_CALLBACK;

  const int levels = 1 << p.bits;
  const uint16_t *table = lut.As<uint16_t>();
  const size_t plane = static_cast<size_t>(rows) * width;
  const uint16_t maximum = static_cast<uint16_t>(Maximum());
  // Rows with the mirrored columns of the border, as the smoothing reads them; every row
  // of every channel on its own, in parallel.
  const int wideWidth = width + 2 * kGemRadius;
  const size_t widePlane = static_cast<size_t>(rows) * wideWidth;
  uint16_t *out = wide.As<uint16_t>();
  cv::parallel_for_(cv::Range(0, channels * rows), [&](const cv::Range &range) {
    for (int cy = range.start; cy < range.end; ++cy) {
      const int c = cy / rows, y = cy % rows;
      uint16_t *line = src + c * plane + static_cast<size_t>(y) * width;
      if (rocActive) {
        const uint16_t *t = table + c * levels;
        for (int x = 0; x < width; ++x) line[x] = t[std::min(line[x], maximum)];
      }
      uint16_t *wideRow = out + c * widePlane + static_cast<size_t>(y) * wideWidth;
      std::memcpy(wideRow + kGemRadius, line, sizeof(uint16_t) * width);
      for (int x = 0; x < kGemRadius; ++x) {
        wideRow[x] = line[Reflect(x - kGemRadius, width)];
        wideRow[wideWidth - 1 - x] = line[Reflect(width - 1 + kGemRadius - x, width)];
      }
    }
  });

  const DRAGRect &inner = p.work.rect;
  const int left = inner.startColumn - kGemRadius, right = inner.endColumn + kGemRadius;
  const DRAGRect interior{right, left, inner.startRow + r0, inner.startRow + r0 + rows};
  if (p.writeRows(&interior, out, p.work.image) != 0) return DRAG_ERROR_CALLBACK;

  // The border rows above and below mirror rows near the top and the bottom edge.
  uint16_t *one = row.As<uint16_t>();
  for (int k = 1; k <= kGemRadius; ++k) {
    const int targets[2] = {inner.startRow - k, inner.startRow + height - 1 + k};
    const int sources[2] = {Reflect(-k, height), Reflect(height - 1 + k, height)};
    for (int t = 0; t < 2; ++t) {
      const int s = sources[t] - r0;
      if (s < 0 || s >= rows) continue;
      for (int c = 0; c < channels; ++c)
        std::memcpy(one + static_cast<size_t>(c) * wideWidth,
                    out + c * widePlane + static_cast<size_t>(s) * wideWidth, sizeof(uint16_t) * wideWidth);
      const DRAGRect border{right, left, targets[t], targets[t] + 1};
      if (p.writeRows(&border, one, p.work.image) != 0) return DRAG_ERROR_CALLBACK;
    }
  }
  nextRow += rows;
  if (nextRow == height) {
    phase = 1;
    nextRow = 0;
  }
  return DRAG_OK;
}

int DRAGInstance::SmoothSlice(int rows) {
  const DRAGRect &inner = p.work.rect;
  const int r0 = nextRow;
  const int wideWidth = width + 2 * kGemRadius;
  const int wideRows = rows + 2 * kGemRadius;
  const DRAGRect rect{inner.endColumn + kGemRadius, inner.startColumn - kGemRadius,
                      inner.startRow + r0 - kGemRadius, inner.startRow + r0 + rows + kGemRadius};
  uint16_t *in = wide.As<uint16_t>();
  if (p.readRows(&rect, in, p.work.image) != 0) return DRAG_ERROR_CALLBACK;

  uint16_t *out = band.As<uint16_t>();
  const size_t plane = static_cast<size_t>(rows) * width;
  const size_t widePlane = static_cast<size_t>(wideRows) * wideWidth;
  const int t = gemThreshold;
  // Rows are independent: bands of them run in parallel, each writing only its own rows.
  cv::parallel_for_(cv::Range(0, channels * rows), [&](const cv::Range &range) {
    for (int cy = range.start; cy < range.end; ++cy) {
      const int c = cy / rows, y = cy % rows;
      const uint16_t *centreRow =
          in + c * widePlane + static_cast<size_t>(y + kGemRadius) * wideWidth + kGemRadius;
      uint16_t *target = out + c * plane + static_cast<size_t>(y) * width;
      if (gemActive)
        SigmaRow(centreRow, wideWidth, width, t, target);
      else
        std::memcpy(target, centreRow, sizeof(uint16_t) * width);
    }
  });
  const DRAGRect &d = p.destination.rect;
  const DRAGRect target{d.endColumn, d.startColumn, d.startRow + r0, d.startRow + r0 + rows};
  if (p.writeRows(&target, out, p.destination.image) != 0) return DRAG_ERROR_CALLBACK;
  nextRow += rows;
  if (nextRow == height) state = State::kDone;
  return DRAG_OK;
}

int DRAGInstance::Slice(int rows) {
  if (!EnsureBands(rows)) return DRAG_ERROR_MEMORY;
  rows = std::min({rows, bandRows, height - nextRow});
  if (p.pass == DRAG_PASS_STATISTICS) return StatisticsSlice(rows);
  return phase == 0 ? RestoreSlice(rows) : SmoothSlice(rows);
}

int DRAGInstance::Begin() {
  if (p.pass == DRAG_PASS_STATISTICS) {
    if (!statisticsSet) return DRAG_ERROR_STATE;
    if (!histogram.Allocate(p, sizeof(uint32_t) * bins * channels)) return DRAG_ERROR_MEMORY;
    std::memset(histogram.As<uint32_t>(), 0, histogram.Bytes());
  } else if (int code = BuildTables(); code != DRAG_OK) {
    return code;
  }
  phase = 0;
  nextRow = 0;
  bandRows = 0;
  startTick = tavro::clock::TickCount();
  duration = 0;
  state = State::kRunning;
  return DRAG_OK;
}

namespace {

// The instances live in the library itself: the library's memory comes only from the
// caller's allocation callbacks, and DRAGNew has none.
constexpr int kMaxInstances = 8;
alignas(DRAGInstance) unsigned char g_instanceStore[kMaxInstances][sizeof(DRAGInstance)];
bool g_instanceUsed[kMaxInstances] = {};
std::mutex g_instanceMutex;

DRAGInstance *TakeInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  for (int i = 0; i < kMaxInstances; ++i) {
    if (g_instanceUsed[i]) continue;
    g_instanceUsed[i] = true;
    return new (g_instanceStore[i]) DRAGInstance;
  }
  return nullptr;
}

bool GiveBackInstance(DRAGInstance *h) {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  for (int i = 0; i < kMaxInstances; ++i) {
    if (!g_instanceUsed[i] || reinterpret_cast<DRAGInstance *>(g_instanceStore[i]) != h) continue;
    h->~DRAGInstance();
    g_instanceUsed[i] = false;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

int DRAGLoad(void) {
  g_loadCount.fetch_add(1);
  return DRAG_OK;
}

int DRAGVersion(void) {
  return DRAG_VERSION;
}

DRAGHandle DRAGNew(int memoryMegabytes, int, int) {
  if (g_loadCount.load() <= 0) return nullptr;
  DRAGInstance *instance = TakeInstance();
  if (instance && memoryMegabytes > 0) instance->memoryBytes = static_cast<size_t>(memoryMegabytes) << 20;
  return instance;
}

int DRAGInit(DRAGHandle h, const DRAGParams *params, DRAGInitInfo *info, DRAGStatus *status) {
  if (!h || !params) return Result(status, DRAG_ERROR_PARAMETER);
  // A new Init starts over whatever an earlier, abandoned pass left.
  h->EndPass();
  h->statisticsSet = false;
  const DRAGParams &p = *params;
  if (p.size != sizeof(DRAGParams) || (p.bits != 8 && p.bits != 16) || !p.readRows || !p.writeRows ||
      !p.alloc || !p.free || (p.pass != DRAG_PASS_STATISTICS && p.pass != DRAG_PASS_PROCESS))
    return Result(status, DRAG_ERROR_PARAMETER);
  h->p = p;
  h->bins = StatisticsBins(p.bits);
  const int code = p.pass == DRAG_PASS_STATISTICS ? h->InitStatistics(info) : h->InitProcess();
  if (code == DRAG_OK) h->state = DRAGInstance::State::kReady;
  return Result(status, code);
}

int DRAGSetStatisticsImageInfo(DRAGHandle h, const DRAGImageRef *statistics) {
  if (!h || !statistics) return DRAG_ERROR_PARAMETER;
  if (h->state != DRAGInstance::State::kReady || h->p.pass != DRAG_PASS_STATISTICS) return DRAG_ERROR_STATE;
  const DRAGImageRef &s = *statistics;
  if (!ValidRef(s) || s.channels != 1 || RectWidth(s.rect) != h->bins ||
      RectHeight(s.rect) != 2 * h->channels)
    return DRAG_ERROR_PARAMETER;
  h->statisticsOut = s;
  h->statisticsSet = true;
  return DRAG_OK;
}

int DRAGBegin(DRAGHandle h, DRAGStatus *status) {
  if (!h) return Result(status, DRAG_ERROR_PARAMETER);
  if (h->state != DRAGInstance::State::kReady) return Result(status, DRAG_ERROR_STATE);
  return Result(status, h->Begin());
}

int DRAGProcess(DRAGHandle h, int sliceRows, unsigned *progress, DRAGStatus *status) {
  if (!h) return Result(status, DRAG_ERROR_PARAMETER);
  if (h->state == DRAGInstance::State::kDone) {
    if (progress) *progress = 100;
    return Result(status, DRAG_OK);
  }
  if (h->state != DRAGInstance::State::kRunning) return Result(status, DRAG_ERROR_STATE);
  const int code = h->Slice(std::max(1, sliceRows));
  if (code != DRAG_OK) {
    // The caller abandons a failed pass without DRAGEnd; end it here.
    h->EndPass();
    return Result(status, code);
  }
  if (h->state == DRAGInstance::State::kDone) {
    h->duration = tavro::clock::TickCount() - h->startTick;
    if (h->p.pass == DRAG_PASS_STATISTICS) h->statisticsCompleted = true;
  }
  if (progress) *progress = static_cast<unsigned>(h->Progress());
  return Result(status, DRAG_OK);
}

int DRAGComplete(DRAGHandle h) {
  return h && h->state == DRAGInstance::State::kDone ? 1 : 0;
}

int DRAGEnd(DRAGHandle h, DRAGStatus *status) {
  if (!h) return Result(status, DRAG_ERROR_PARAMETER);
  h->EndPass();
  return Result(status, DRAG_OK);
}

int DRAGGetDuration(DRAGHandle h) {
  if (!h) return 0;
  if (h->state == DRAGInstance::State::kRunning)
    return static_cast<int>(tavro::clock::TickCount() - h->startTick);
  return static_cast<int>(h->duration);
}

int DRAGDelete(DRAGHandle h) {
  if (!h) return DRAG_ERROR_PARAMETER;
  h->EndPass();
  return GiveBackInstance(h) ? DRAG_OK : DRAG_ERROR_PARAMETER;
}

int DRAGUnload(void) {
  int count = g_loadCount.load();
  while (count > 0 && !g_loadCount.compare_exchange_weak(count, count - 1)) {
  }
  return DRAG_OK;
}

}  // extern "C"
