// Histograms, statistics and level tables of a raw image: the measurements that every
// automatic adjustment starts from. Means are accumulated as integer chunk sums flushed
// into the float mean after more than 20000 pixels, which keeps the sums from overflowing
// and the floats from losing precision. Pixels are read only inside the image; the area
// of a region, the divisor of the means, is the region as the caller gave it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "ipcolour.h"
#include "ipparallel.h"
#include "iprawimg.h"

namespace {

// The test against this count is "greater than", so a chunk closes at 20001 pixels. Code that
// works out chunk limits by position must use this value plus one, or its float means round
// differently from those of a pixel-by-pixel pass.
constexpr unsigned kFlushCount = 20000;

// Per-channel means in single precision, accumulated as the library does it: whole-number
// sums are folded into the float means, each divided by the full divisor, after every
// kFlushCount + 1 pixels and once at the end.
class ChunkedMeans {
 public:
  // The means array belongs to the caller and must be zeroed beforehand, because flushes add to
  // it. At most three channels fit, the length of m_sum.
  ChunkedMeans(float *means, int channels, float divisor)
      : m_means(means), m_channels(channels), m_divisor(divisor) {}
  void Add(int channel, unsigned value) { m_sum[channel] += value; }
  // Ends one pixel: folds the sums in when the chunk is full.
  void EndPixel() {
    if (++m_count > kFlushCount) {
      Flush();
      m_count = 0;
    }
  }
  // Leaves m_count to EndPixel. The caller must call this once more after its last pixel,
  // otherwise the samples of the unfinished chunk are missing from the means.
  void Flush() {
    for (int c = 0; c < m_channels; ++c) {
      m_means[c] += static_cast<float>(m_sum[c]) / m_divisor;
      m_sum[c] = 0;
    }
  }

 private:
  float *m_means;
  int m_channels;
  float m_divisor;
  unsigned long long m_sum[3] = {0, 0, 0};
  unsigned m_count = 0;
};

// The counting of a histogram pass over the columns x0 .. x1 - 1 of the rows y0 .. y1 - 1,
// run in bands of rows at once when it is large: each band counts into a histogram of its
// own and keeps whole-number sums per chunk of the region's pixel order (kFlushCount + 1
// pixels, as ChunkedMeans flushes them), so that the float means are folded from the same
// chunk sums in the same order as one pass folds them, at any number of threads.
struct CountedRegion {
  // Half-open ranges that callers clamp to the image first, since the counting loop does no bounds
  // check of its own. A reversed range counts as empty.
  int x0, x1, y0, y1;
  int values;       // values a pixel adds: one per channel counted, at most 3
  unsigned levels;  // histogram entries per value
};

// Counts value(x, y, t, values) of every pixel: hist[c * levels + t[c]] (hist starts
// zeroed), above[c] for every t[c] at or over thresholds[c] (when thresholds is given) and
// means[c] += each chunk's sum / divisor. values is C as a std::integral_constant, so that a
// value's loop over t is compiled for its length.
template <int C, bool Thresholds, typename Value>
void CountRegionOf(const CountedRegion &region, const Value &value, uint32_t *hist, float *means,
                   float divisor, const float *thresholds, uint32_t *above) {
  constexpr unsigned long long kChunk = kFlushCount + 1;
  // Below 262144 pixels, such as anything smaller than 512 x 512, the work stays in one band.
  constexpr unsigned long long kBandedPixels = 1u << 18;
  const int rows = std::max(0, region.y1 - region.y0), cols = std::max(0, region.x1 - region.x0);
  const unsigned long long total =
      static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(cols);
  if (total == 0) return;
  // Rounds up so that the last, partly filled chunk gets a slot: 50000 pixels make 3 chunks of
  // 20001, 20001 and 9998.
  const size_t chunks = static_cast<size_t>((total + kChunk - 1) / kChunk);
  std::vector<unsigned long long> sums(chunks * C, 0);
  const int threads = std::max({1, cv::getNumThreads(), IPBandThreads().load()});
  std::mutex merging;
  // Takes rows relative to region.y0, end excluded. Everything it writes while counting is its
  // own, except in the single-band case, so bands need the lock just for merging.
  const auto band = [&](int first, int end) {
    // A band over every row counts straight into the result.
    const bool whole = first == 0 && end == rows;
    std::vector<uint32_t> own(whole ? 0 : static_cast<size_t>(C) * region.levels, 0);
    uint32_t *h = whole ? hist : own.data();
    uint32_t counted[C] = {};
    // Position of the band's first pixel in the region's pixel order, from which the chunk it
    // falls in follows. With 1000 columns and a band of rows 30 to 59, start is 30000, firstChunk
    // is 1, lastChunk is 59999 / 20001 = 2, and left is 20001 - 9999 = 10002 pixels until chunk 1
    // is full.
    const unsigned long long start = static_cast<unsigned long long>(first) * cols;
    const size_t firstChunk = static_cast<size_t>(start / kChunk);
    const size_t lastChunk = static_cast<size_t>((static_cast<unsigned long long>(end) * cols - 1) / kChunk);
    // Holds just the chunks this band touches. The first and last may be shared with neighbouring
    // bands, each of which contributes its own part.
    std::vector<unsigned long long> bandSums((lastChunk - firstChunk + 1) * C, 0);
    unsigned long long *sum = bandSums.data();
    unsigned long long left = kChunk - start % kChunk;
    // Each row is counted in runs that end where a chunk ends, with the run's sums kept in
    // registers and added to the chunk's once.
    for (int y = region.y0 + first; y < region.y0 + end; ++y)
      for (int x = region.x0; x < region.x1;) {
        // A run stops at the end of the row or of the chunk, whichever comes first, so all its
        // pixels belong to one chunk and one addition per value is enough.
        const int run = static_cast<int>(std::min<unsigned long long>(left, region.x1 - x));
        unsigned long long runSum[C] = {};
        uint32_t runAbove[C] = {};
        for (const int xEnd = x + run; x < xEnd; ++x) {
          unsigned t[C] = {};
          value(x, y, t, std::integral_constant<int, C>{});
          for (int c = 0; c < C; ++c) {
            // The comparison is made in float because thresholds may be fractional. Without
            // thresholds the line is compiled away and the counts stay zero.
            if constexpr (Thresholds) runAbove[c] += static_cast<float>(t[c]) >= thresholds[c] ? 1 : 0;
            ++h[static_cast<size_t>(c) * region.levels + t[c]];
            runSum[c] += t[c];
          }
        }
        for (int c = 0; c < C; ++c) {
          sum[c] += runSum[c];
          counted[c] += runAbove[c];
        }
        left -= static_cast<unsigned long long>(run);
        // When a band ends exactly on a chunk limit, sum moves one past the end of bandSums. It is
        // not read there, because the loops finish before another run starts.
        if (left == 0) {
          sum += C;
          left = kChunk;
        }
      }
    // hist, above and sums are shared by the bands. What is merged is whole numbers, so the order
    // in which bands arrive here does not change the result.
    std::lock_guard<std::mutex> lock(merging);
    if (!whole)
      for (size_t i = 0; i < own.size(); ++i) hist[i] += own[i];
    for (int c = 0; c < C; ++c) above[c] += counted[c];
    // Shifts the band's chunk numbers to the region's. A chunk split between two bands gets its
    // full sum from both additions.
    for (size_t i = 0; i < bandSums.size(); ++i) sums[firstChunk * C + i] += bandSums[i];
  };
  // A small region (a line, a corner) is counted on the caller's thread in one band.
  if (total < kBandedPixels)
    band(0, rows);
  else
    // One band a thread: rows / threads rows at least gives as many bands as threads (a
    // rounded-up share would leave one thread idle for most row counts).
    IPParallelRows(rows, std::max(16, rows / threads), band);
  // Float addition depends on order, so the chunks are folded in ascending order after the bands
  // have been merged, not inside them. This is what makes the means independent of the thread
  // count.
  for (size_t k = 0; k < chunks; ++k)
    for (int c = 0; c < C; ++c) means[c] += static_cast<float>(sums[k * C + c]) / divisor;
}

// CountRegionOf for C values a pixel, with or without thresholds.
template <int C, typename Value>
void CountRegionFor(const CountedRegion &region, const Value &value, uint32_t *hist, float *means,
                    float divisor, const float *thresholds, uint32_t *above) {
  // Turns the run-time choice into a template argument, so the pixel loop carries no test for a
  // null pointer.
  if (thresholds)
    CountRegionOf<C, true>(region, value, hist, means, divisor, thresholds, above);
  else
    CountRegionOf<C, false>(region, value, hist, means, divisor, thresholds, above);
}

// CountRegionOf for the region's count of values a pixel.
template <typename Value>
void CountRegion(const CountedRegion &region, const Value &value, uint32_t *hist, float *means, float divisor,
                 const float *thresholds, uint32_t *above) {
  // Any count other than 1 or 2 takes the three-value version, so the caller has to keep values
  // within 1 to 3, with room for as many entries in means and above.
  if (region.values == 1)
    CountRegionFor<1>(region, value, hist, means, divisor, thresholds, above);
  else if (region.values == 2)
    CountRegionFor<2>(region, value, hist, means, divisor, thresholds, above);
  else
    CountRegionFor<3>(region, value, hist, means, divisor, thresholds, above);
}

// A depth of zero or less is treated as 8 bits. For example, 10 bits give 1024 levels, and 16 or
// more give 65536.
unsigned Levels(int bits) {
  return bits >= 16 ? 65536u : (1u << (bits > 0 ? bits : 8));
}

// Reads sample `index` of an image's buffer: a byte up to 8 bits, a word above. A word
// beyond the image's depth is taken as the largest level, so it cannot count outside the
// histogram.
struct SampleReader {
  const uint8_t *bytes;
  bool words;
  unsigned largest;
  // The index counts samples, not bytes. The clamp also covers shallow byte images: at 4 bits a
  // stored 200 is read as 15.
  unsigned operator()(size_t index) const {
    unsigned v = words ? reinterpret_cast<const uint16_t *>(bytes)[index] : bytes[index];
    return v > largest ? largest : v;
  }
};

// Uses the same Levels as the methods that size the histograms, which is why a clamped sample fits
// their tables.
SampleReader ReaderOf(const CIP_RawImg &img) {
  return SampleReader{img.pImageData, img.iBits > 8, Levels(img.iBits) - 1};
}

// SampleReader of an image whose depth fills its sample type (8 bits in bytes, 16 in
// words): every sample is a level, and the type is known where the loop is compiled.
template <typename T>
struct FullDepthReader {
  const T *samples;
  // No clamp is needed: a byte cannot exceed 255 nor a word 65535, and these depths have 256 and
  // 65536 levels.
  unsigned operator()(size_t index) const { return samples[index]; }
};

// Calls body with the image's FullDepthReader, or with its SampleReader at other depths.
template <typename Body>
void WithTypedReader(const CIP_RawImg &img, const Body &body) {
  // The body is compiled once for each reader type, so it must be a generic callable. Depths below
  // 8, or from 9 to 15, need the clamping reader.
  if (img.iBits == 8)
    body(FullDepthReader<uint8_t>{img.pImageData});
  else if (img.iBits >= 16)
    body(FullDepthReader<uint16_t>{reinterpret_cast<const uint16_t *>(img.pImageData)});
  else
    body(ReaderOf(img));
}

// The red, green and blue samples of pixel (x, y); sample 2 is red when bBGR is set.
void ReadRgb(const CIP_RawImg &img, const SampleReader &read, int x, int y, unsigned rgb[3]) {
  // Pixels are interleaved and rows follow each other without padding, so the index comes from the
  // width and channel count alone.
  size_t base = (static_cast<size_t>(y) * img.iWidth + x) * img.iChannels;
  int last = img.iChannels - 1;
  // Limiting the offsets to the last channel keeps the reads inside the pixel. A one-channel image
  // yields three equal samples, and a two-channel image uses its second sample twice.
  unsigned s0 = read(base), s1 = read(base + std::min(1, last)), s2 = read(base + std::min(2, last));
  if (img.bBGR) {
    rgb[0] = s2;
    rgb[1] = s1;
    rgb[2] = s0;
  } else {
    rgb[0] = s0;
    rgb[1] = s1;
    rgb[2] = s2;
  }
}

// Running mean over chunks: a mean of exactly 0 is replaced by the chunk's own mean,
// otherwise the chunk is weighed in by the pixels counted before it.
void FlushRunningMean(float &mean, unsigned long long chunkSum, unsigned long long chunkCount,
                      unsigned long long countedBefore) {
  // An empty chunk changes nothing. Without this return, a final flush with no new pixels and a
  // mean of 0 would divide 0 by 0. In the weighted case, a mean of 100 over 20001 pixels and a
  // chunk of 20001 pixels averaging 200 give 150.
  if (chunkCount == 0) return;
  if (mean == 0.0f)
    mean = static_cast<float>(chunkSum) / static_cast<float>(chunkCount);
  else
    mean = (static_cast<float>(countedBefore) * mean + static_cast<float>(chunkSum)) /
           static_cast<float>(countedBefore + chunkCount);
}

// Capped cumulative table: entry = cum × top / area, at most the previous entry + step.
void CappedCumulative(const uint32_t *counters, unsigned levels, unsigned available, double top, double area,
                      unsigned step, uint32_t *table, uint32_t &previous) {
  // The previous argument is both input and output: the cap of the first entry starts from what
  // the caller passes in, and the last entry is handed back. Pass 0 to start a table afresh.
  unsigned long long cum = 0;
  for (unsigned v = 0; v < levels; ++v) {
    // Levels past the available counters add nothing, so the uncapped curve stays flat there
    // instead of reading beyond the array.
    cum += v < available ? counters[v] : 0;
    uint32_t entry = area > 0.0 ? static_cast<uint32_t>(static_cast<double>(cum) * top / area) : 0;
    // Limits how steeply the table can rise. With 256 levels, a step of 12 and half of all pixels
    // at level 0, the raw entry 127 becomes 12, the next at most 24, and so on until the curve is
    // caught up.
    if (entry > previous + step) entry = previous + step;
    table[v] = entry;
    previous = entry;
  }
}

}  // namespace

// Takes one of two routes. Without a colour limit the region goes to CountRegion; with one, pixels
// are tested one by one. In both, -1 switches off colourLimit or clip, and a null thresholds skips
// the counting of bright samples.
int CIP_RawImg::ComputeHistogram(const float *thresholds, int type, float colourLimit, float clip,
                                 IPRegion region) {
  const unsigned K = Levels(iBits);
  const int channels = iChannels;
  std::memset(dwAboveCount, 0, sizeof dwAboveCount);
  iLevelMarker[0] = iLevelMarker[1] = -1;
  for (float &m : fMean) m = 0.0f;
  if (ReplaceCounters(&pChannelHist, static_cast<size_t>(channels) * K) != IP_OK) return IP_ERR_NO_MEMORY;

  const unsigned long long N = static_cast<unsigned long long>(region.Area());
  // Starts from the full region area; the colour test subtracts the pixels it rejects. Entries of
  // channels the image lacks keep their earlier value.
  for (int c = 0; c < 3; ++c) dwCounted[c] = c < channels ? static_cast<uint32_t>(N) : dwCounted[c];
  unsigned clipCount = 0;
  // The clip is a percentage of samples over all channels: 1000 pixels, 3 channels and a clip of 1
  // give 30.
  if (clip != -1.0f) clipCount = static_cast<unsigned>(static_cast<float>(N * channels) * clip / 100.0f);

  const SampleReader read = ReaderOf(*this);
  const int used = std::min(channels, 3);
  ChunkedMeans means(fMean, used, static_cast<float>(N));
  unsigned s[3] = {0, 0, 0};
  // One channel has no colour to test. The test also decides the route: rejected pixels do not
  // fill a chunk, so chunk limits can't be worked out from position, as the bands require.
  const bool colourTest = colourLimit != -1.0f && channels > 1;
  if (N > 0 && !colourTest) {
    // Every pixel counts: the region is counted in bands.
    const CountedRegion counted{std::max(region.x0, 0),
                                std::min(region.x1, iWidth),
                                std::max(region.y0, 0),
                                std::min(region.y1, iHeight),
                                used,
                                K};
    WithTypedReader(*this, [&](const auto typed) {
      // The geometry is captured by value so that the loop need not reload fields of the image
      // after each counter is stored.
      const auto value = [typed, width = static_cast<size_t>(iWidth), channels](int x, int y, unsigned *t,
                                                                                auto values) {
        const size_t base = (static_cast<size_t>(y) * width + x) * channels;
        for (int c = 0; c < decltype(values)::value; ++c) t[c] = typed(base + c);
      };
      CountRegion(counted, value, pChannelHist, fMean, static_cast<float>(N), thresholds, dwAboveCount);
    });
  } else if (N > 0) {
    for (int y = std::max(region.y0, 0); y < std::min(region.y1, iHeight); ++y) {
      for (int x = std::max(region.x0, 0); x < std::min(region.x1, iWidth); ++x) {
        size_t base = (static_cast<size_t>(y) * iWidth + x) * channels;
        for (int c = 0; c < used; ++c) s[c] = read(base + c);
        // Counted ahead of the colour test, so dwAboveCount includes pixels that the test then
        // drops from the histogram.
        if (thresholds)
          for (int c = 0; c < used; ++c)
            if (static_cast<float>(s[c]) >= thresholds[c]) ++dwAboveCount[c];
        if (colourLimit != -1.0f && channels > 1) {
          unsigned t[3];
          for (int c = 0; c < 3; ++c) {
            // With two channels the second sample stands in for the third, so three values can be
            // compared.
            unsigned v = c < used ? s[c] : s[used - 1];
            // For any type but 2 the samples are inverted for this test. The histogram and means
            // still take them as stored.
            t[c] = type == 2 ? v : (K - 1 - v);
          }
          unsigned M = std::max({t[0], t[1], t[2]}), m = std::min({t[0], t[1], t[2]});
          // Compares the spread relative to the largest value. Values 200, 150 and 100 give 100 /
          // 200 = 0.5, which a colourLimit of 40 rejects. Testing M first avoids dividing by zero
          // on black.
          if (M > 0 && static_cast<float>(M - m) / static_cast<float>(M) > colourLimit / 100.0f) {
            for (int c = 0; c < used; ++c) --dwCounted[c];
            continue;
          }
        }
        for (int c = 0; c < used; ++c) {
          ++pChannelHist[static_cast<size_t>(c) * K + s[c]];
          means.Add(c, s[c]);
        }
        // Reached just by accepted pixels, so a chunk here is 20001 counted pixels, not 20001
        // positions.
        means.EndPixel();
      }
    }
    means.Flush();
  }
  float total = 0.0f;
  for (int c = 0; c < used; ++c) total += fMean[c];
  fMeanAll = used > 0 ? total / static_cast<float>(used) : 0.0f;

  if (clip != -1.0f) {
    iClipLevel = static_cast<int>(K) - 1;
    unsigned long long cumulative = 0;
    // Walks down from the brightest level until more than clipCount samples have been passed. With
    // clipCount 30, 20 samples at level 255 and 15 at 254, the sum reaches 35 and the clip level
    // is 254. If the sum never gets there, the top level stays.
    for (int v = static_cast<int>(K) - 1; v >= 0; --v) {
      for (int c = 0; c < channels; ++c) cumulative += pChannelHist[static_cast<size_t>(c) * K + v];
      if (cumulative > clipCount) {
        iClipLevel = v;
        break;
      }
    }
  }
  dwArea = static_cast<uint32_t>(N);
  return IP_OK;
}

// Makes one value per pixel and counts it in pLumaHist, with the mean in fMeanAll. A threshold or
// clip of -1 switches that part off.
int CIP_RawImg::ComputeLumaHistogram(float threshold, IPRegion region, uint8_t useLuma, float clip) {
  const unsigned K = Levels(iBits);
  std::memset(dwAboveCount, 0, sizeof dwAboveCount);
  iLevelMarker[0] = iLevelMarker[1] = -1;
  fMeanAll = 0.0f;
  if (ReplaceCounters(&pLumaHist, K) != IP_OK) return IP_ERR_NO_MEMORY;

  // The region leaves out the last column and row of the image.
  IPRegion r = region;
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  // Unlike in ComputeHistogram, the region is clamped before its area is taken, so N is the number
  // of pixels visited. A whole 100 x 80 image gives 99 x 79 = 7821.
  r.x1 = std::min(r.x1, iWidth - 1);
  r.y1 = std::min(r.y1, iHeight - 1);
  const unsigned long long N = static_cast<unsigned long long>(r.Area());

  const SampleReader read = ReaderOf(*this);
  const int channels = iChannels;
  unsigned long long sum = 0;
  unsigned count = 0;
  size_t twoSampleIndex = 1;
  if (N > 0 && bTwoSample != 1) {
    const CountedRegion counted{r.x0, std::min(r.x1, iWidth), r.y0, std::min(r.y1, iHeight), 1, K};
    // The geometry by value: the counters' stores could otherwise be the image's fields.
    const auto base = [width = static_cast<size_t>(iWidth), channels](int x, int y) {
      return (static_cast<size_t>(y) * width + x) * channels;
    };
    // A null pointer selects the version of the loop compiled without threshold counting.
    const float *above = threshold != -1.0f ? &threshold : nullptr;
    const auto count = [&](const auto &value) {
      // fMeanAll serves as a one-entry array of means. It has to be zero at this point, because
      // the chunks are added to it.
      CountRegionFor<1>(counted, value, pLumaHist, &fMeanAll, static_cast<float>(N), above, dwAboveCount);
    };
    WithTypedReader(*this, [&](const auto typed) {
      if (useLuma && channels >= 2) {
        // With two channels, sample 1 serves for both the second and the third weight.
        const int blue = std::min(2, channels - 1);
        count([typed, base, blue](int x, int y, unsigned *t, auto) {
          const size_t b = base(x, y);
          // The weights add up to 1000, so the result cannot exceed the largest sample and stays
          // inside the histogram. Samples 200, 100 and 50 give 124200 / 1000 = 124. Even at 16
          // bits the sum stays near 65.5 million, well within unsigned.
          t[0] = (typed(b) * 299u + typed(b + 1) * 587u + typed(b + blue) * 114u) / 1000u;
        });
      } else if (useLuma || channels == 1) {
        count([typed, base](int x, int y, unsigned *t, auto) { t[0] = typed(base(x, y)); });
      } else {
        count([typed, base, channels](int x, int y, unsigned *t, auto) {
          const size_t b = base(x, y);
          unsigned total = 0;
          for (int c = 0; c < channels; ++c) total += typed(b + c);
          // The average is truncated, 10, 20 and 31 giving 20, and cannot exceed the largest
          // sample.
          t[0] = total / static_cast<unsigned>(channels);
        });
      }
    });
  } else if (N > 0) {
    // Two-sample pixels are read in storage order, one pass.
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, iHeight); ++y) {
      for (int x = std::max(r.x0, 0); x < std::min(r.x1, iWidth); ++x) {
        // Takes the odd-numbered samples 1, 3, 5 and so on, the second of each pair.
        const unsigned t = read(twoSampleIndex);
        twoSampleIndex += 2;
        if (threshold != -1.0f && static_cast<float>(t) >= threshold) ++dwAboveCount[0];
        ++pLumaHist[t];
        sum += t;
        // Same chunk length and divisor as ChunkedMeans, written out for a single value. The
        // addition after the loops folds in the last partial chunk.
        if (++count > kFlushCount) {
          fMeanAll += static_cast<float>(sum) / static_cast<float>(N);
          sum = 0;
          count = 0;
        }
      }
    }
    fMeanAll += static_cast<float>(sum) / static_cast<float>(N);
  }
  if (clip != -1.0f) {
    // A percentage of pixels, not of samples times channels, because each pixel adds one count
    // here.
    unsigned clipCount = static_cast<unsigned>(static_cast<float>(N) * clip / 100.0f);
    iClipLevel = static_cast<int>(K) - 1;
    unsigned long long cumulative = 0;
    for (int v = static_cast<int>(K) - 1; v >= 0; --v) {
      cumulative += pLumaHist[v];
      if (cumulative > clipCount) {
        iClipLevel = v;
        break;
      }
    }
  }
  dwArea = static_cast<uint32_t>(N);
  return IP_OK;
}

// Builds the channel histogram from an evenly spaced grid. Since percent scales rows and columns
// separately, 10 takes about one pixel in a hundred: a region 1000 wide and 500 high gives 50 rows
// of 100 samples. A null region means the whole image.
int CIP_RawImg::ComputeSampledHistogram(float percent, uint8_t invert, const IPRegion *region, int *low,
                                        int *high, float clip) {
  const unsigned K = Levels(iBits);
  const int channels = iChannels;
  iLevelMarker[0] = iLevelMarker[1] = -1;
  for (float &m : fMean) m = 0.0f;
  if (ReplaceCounters(&pChannelHist, static_cast<size_t>(channels) * K) != IP_OK) return IP_ERR_NO_MEMORY;
  const IPRegion r = region ? *region : WholeImage();
  const int rows = static_cast<int>(static_cast<float>(r.y1 - r.y0) * percent / 100.0f);
  const int cols = static_cast<int>(static_cast<float>(r.x1 - r.x0) * percent / 100.0f);
  const unsigned long long S = (rows > 0 && cols > 0) ? static_cast<unsigned long long>(rows) * cols : 0;

  const SampleReader read = ReaderOf(*this);
  const int used = std::min(channels, 3);
  ChunkedMeans means(fMean, used, static_cast<float>(S));
  if (S > 0) {
    for (int i = 0; i < rows; ++i) {
      // Spreads the sampled rows over the region's height: with 50 of 500 rows, i = 0, 1, 2 gives
      // offsets 0, 10, 20. The columns work the same way.
      int y = r.y0 + (i * (r.y1 - r.y0)) / rows;
      if (y < 0 || y >= iHeight) continue;
      for (int j = 0; j < cols; ++j) {
        int x = r.x0 + (j * (r.x1 - r.x0)) / cols;
        if (x < 0 || x >= iWidth) continue;
        size_t base = (static_cast<size_t>(y) * iWidth + x) * channels;
        for (int c = 0; c < channels; ++c) {
          unsigned v = read(base + c);
          // Inverting before counting makes the histogram, the means and the low and high levels
          // all refer to the inverted image.
          if (invert == 1) v = K - 1 - v;
          ++pChannelHist[static_cast<size_t>(c) * K + v];
          // All channels enter the histogram, but the means have room for three.
          if (c < used) means.Add(c, v);
        }
        means.EndPixel();
      }
    }
    means.Flush();
  }
  dwArea = static_cast<uint32_t>(S);

  // The low pointer switches on the whole search, so high is filled in just when low is given too.
  if (low) {
    const unsigned t = static_cast<unsigned>(static_cast<float>(S) * clip / 100.0f);
    // The histograms of all channels are summed in the search, so the limit is scaled likewise:
    // 5000 samples at a clip of 0.5 give 25 per channel, 75 for three.
    const unsigned long long limit = static_cast<unsigned long long>(channels) * t;
    int lowLevel = 0;
    unsigned long long cumulative = 0;
    for (unsigned v = 0; v < K; ++v) {
      for (int c = 0; c < channels; ++c) cumulative += pChannelHist[static_cast<size_t>(c) * K + v];
      if (cumulative > limit) {
        lowLevel = static_cast<int>(v);
        break;
      }
    }
    // If the sum never exceeds the limit, as with no samples, high stays at K, one past the last
    // level, and low stays at 0.
    int highLevel = static_cast<int>(K);
    cumulative = 0;
    for (int v = static_cast<int>(K) - 1; v >= 0; --v) {
      for (int c = 0; c < channels; ++c) cumulative += pChannelHist[static_cast<size_t>(c) * K + v];
      if (cumulative > limit) {
        highLevel = v;
        break;
      }
    }
    *low = lowLevel;
    if (high) *high = highLevel;
  }
  return IP_OK;
}

// Finds, per channel, the brightest of 256 levels whose own count, not a running total, reaches
// 0.5% of the region's area. A channel with no such level returns 0.
int CIP_RawImg::FindTopLevels(int out[3], int mode, const IPRegion *region) {
  if (iChannels != 3 || iBits < 8) return IP_ERR_NEED_RGB;
  out[0] = out[1] = out[2] = 0;
  const IPRegion r = region ? *region : WholeImage();
  const SampleReader read = ReaderOf(*this);
  unsigned hist[3][256] = {};
  for (int y = std::max(r.y0, 0); y < std::min(r.y1, iHeight); ++y) {
    for (int x = std::max(r.x0, 0); x < std::min(r.x1, iWidth); ++x) {
      size_t base = (static_cast<size_t>(y) * iWidth + x) * 3;
      for (int c = 0; c < 3; ++c) {
        unsigned v = read(base + c);
        // Keeps the high byte of a word, so 256 bins serve both sample sizes. The inversion below
        // can then use 255 whatever the depth.
        if (iBits > 8) v >>= 8;
        if (mode == 2) v = 255 - v;
        ++hist[c][v];
      }
    }
  }
  // A region of 10000 pixels needs 50 at one level, which keeps a few stray bright pixels from
  // setting the result.
  const unsigned t = static_cast<unsigned>(static_cast<float>(r.Area()) * 0.005f);
  for (int c = 0; c < 3; ++c) {
    for (int v = 255; v >= 0; --v) {
      if (hist[c][v] >= t) {
        out[c] = v;
        break;
      }
    }
  }
  return IP_OK;
}

// Fills three histograms held one after another in pColourStats, for hue in degrees and for
// saturation and value in percent, and takes the running means of the same pixels. Pixels the mode
// and threshold leave out enter neither.
int CIP_RawImg::ComputeColourStats(IPRegion region, int invert, int mode, float threshold, float minShare) {
  const unsigned K = Levels(iBits);
  bColourFlag = 0;
  for (float &f : fColourStat) f = 0.0f;
  if (ReplaceCounters(&pColourStats, kColourStatsCount) != IP_OK) return IP_ERR_NO_MEMORY;
  // The threshold is a percentage, while v is compared as a fraction: 50 becomes 0.5.
  const float limit = (mode == -1 || threshold == -1.0f) ? -1.0f : threshold / 100.0f;
  const int bits = iBits >= 16 ? 16 : iBits;
  const SampleReader read = ReaderOf(*this);
  const unsigned long long area = static_cast<unsigned long long>(region.Area());

  unsigned long long chunk[3] = {0, 0, 0};
  unsigned long long chunkCount = 0, counted = 0, countedBefore = 0;
  float mean[3] = {0.0f, 0.0f, 0.0f};
  auto flush = [&]() {
    for (int i = 0; i < 3; ++i) {
      FlushRunningMean(mean[i], chunk[i], chunkCount, countedBefore);
      chunk[i] = 0;
    }
    // Must follow the folding, because FlushRunningMean weighs the old mean by the pixels counted
    // before this chunk.
    countedBefore = counted;
    chunkCount = 0;
  };
  if (area > 0) {
    for (int y = std::max(region.y0, 0); y < std::min(region.y1, iHeight); ++y) {
      for (int x = std::max(region.x0, 0); x < std::min(region.x1, iWidth); ++x) {
        unsigned rgb[3];
        ReadRgb(*this, read, x, y, rgb);
        if (invert == 2)
          for (unsigned &v : rgb) v = K - 1 - v;
        float h, s, v;
        RgbToHsvF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]), bits,
                  &h, &s, &v);
        bool take = mode == 0 ? v > limit : (mode == 1 ? v < limit : true);
        if (!take) continue;
        // The upper limits keep a hue that reaches 360, or a saturation or value at full scale,
        // inside its own section instead of spilling into the next.
        ++pColourStats[kColourStatsHue + std::min(static_cast<int>(h), 359)];
        ++pColourStats[kColourStatsSaturation + std::min(static_cast<int>(s * 100.0f), 100)];
        ++pColourStats[kColourStatsValue + std::min(static_cast<int>(v * 100.0f), 100)];
        // The means use rounded numbers while the bins above truncate: a saturation of 0.456 goes
        // into bin 45 but adds 46 to the sum.
        chunk[0] += static_cast<unsigned>(h + 0.5f);
        chunk[1] += static_cast<unsigned>(s * 100.0f + 0.5f);
        chunk[2] += static_cast<unsigned>(v * 100.0f + 0.5f);
        ++counted;
        if (++chunkCount > kFlushCount) flush();
      }
    }
    flush();
  }
  for (int i = 0; i < 3; ++i) fColourStat[i] = mean[i];
  // The share is cut to a whole percentage before the comparison: 333 of 1000 pixels count as 33,
  // which fails a minShare of 33.3.
  bColourFlag = (area != 0 && static_cast<float>(counted * 100 / area) >= minShare) ? 1 : 0;
  dwArea = static_cast<uint32_t>(area);
  return IP_OK;
}

// Sets neutral levels, measures the histogram, then finds a shadow and a highlight point per
// channel. These are limited together and the midtones derived last. The clips and the extension
// are fractions here, not percentages.
int CIP_RawImg::ComputeAutoLevels(float shadowClip, float highClip, float extension, float contrastLimit,
                                  BalanceLevels *levels, IPRegion region) {
  if (!levels) return IP_ERR_NO_MEMORY;
  const int K = static_cast<int>(Levels(iBits));
  levels->iBits = iBits;
  // The fourth entry is not measured below, so it keeps these neutral values.
  for (int i = 0; i < 4; ++i) {
    levels->wHighlightIn[i] = levels->wHighlightOut[i] = static_cast<uint16_t>(K - 1);
    levels->wMidtoneIn[i] = levels->wMidtoneOut[i] = static_cast<uint16_t>((K - 1) >> 1);
    levels->wShadowIn[i] = levels->wShadowOut[i] = 0;
  }
  int status = ComputeHistogram(nullptr, 1, -1.0f, -1.0f, region);
  if (status != IP_OK) return status;
  const float area = static_cast<float>(region.Area());
  // Distance by which the points found are moved outwards, towards black or white: 256 levels and
  // 0.02 give 5.
  const int ext = static_cast<int>(static_cast<float>(K) * extension);
  const unsigned shadowClipCount = static_cast<unsigned>(area * shadowClip);
  const unsigned highClipCount = static_cast<unsigned>(area * highClip);
  const int channels = std::min(iChannels, 3);

  for (int c = 0; c < channels; ++c) {
    const uint32_t *hist = pChannelHist + static_cast<size_t>(c) * K;
    unsigned shadowCount = shadowClipCount;
    bool cluster = false;
    unsigned long long total = 0;
    int v = K;
    for (int level = 0; level < K; ++level) {
      total += hist[level];
      // If level 0 alone exceeds the clip, counting restarts above it with hist[0] as the new
      // limit. With a clip count of 10, 50 pixels at level 0, 30 at level 1 and 25 at level 2, the
      // total reaches 55 at level 2 and v is 2.
      if (total > shadowCount) {
        if (level == 0) {
          cluster = true;  // the darkest level alone is a cluster of its own
          shadowCount = hist[0];
          total = 0;
          continue;
        }
        v = level;
        break;
      }
    }
    int p = std::max(v - ext, 0);
    // Without a cluster the input point moves up and output starts at 0. With one, input stays at
    // 0 and the output point is raised instead.
    if (cluster) {
      levels->wShadowOut[c] = static_cast<uint16_t>(p);
      levels->wShadowIn[c] = 0;
    } else {
      levels->wShadowIn[c] = static_cast<uint16_t>(p);
      levels->wShadowOut[c] = 0;
    }
  }
  for (int c = 0; c < channels; ++c) {
    const uint32_t *hist = pChannelHist + static_cast<size_t>(c) * K;
    unsigned highCount = highClipCount;
    bool cluster = false;
    unsigned long long total = 0;
    int v = -1;
    // The mirror image of the shadow search, from the top level downwards.
    for (int level = K - 1; level >= 0; --level) {
      total += hist[level];
      if (total > highCount) {
        if (level == K - 1) {
          cluster = true;  // the brightest level alone is a cluster of its own
          highCount = hist[K - 1];
          total = 0;
          continue;
        }
        v = level;
        break;
      }
    }
    int extended = std::min(v + ext, K - 1);
    if (!cluster) {
      levels->wHighlightOut[c] = static_cast<uint16_t>(K - 1);
      levels->wHighlightIn[c] = static_cast<uint16_t>(extended);
    } else {
      levels->wHighlightIn[c] = static_cast<uint16_t>(K - 1);
      // When the rest of the channel ends well below the bright cluster, under level 170 of 256,
      // output stays at full white. Otherwise it is lowered to the extended point.
      levels->wHighlightOut[c] = static_cast<uint16_t>(v < (2 * K) / 3 ? K - 1 : extended);
    }
  }

  const int L = static_cast<int>(static_cast<float>(K) * contrastLimit);
  {
    // Sorts a copy to get the median, leaving the channel order in levels intact. If the median
    // passes L, one factor scales all three points and so keeps their proportions: with L = 25,
    // shadows 40, 50 and 60 become 20, 25 and 30.
    int d[3] = {levels->wShadowIn[0], levels->wShadowIn[1], levels->wShadowIn[2]};
    std::sort(d, d + 3);
    int med = d[1];
    if (L < med) {
      float f = static_cast<float>(L) / static_cast<float>(med);
      for (int c = 0; c < 3; ++c)
        levels->wShadowIn[c] = static_cast<uint16_t>(static_cast<int>(levels->wShadowIn[c] * f));
    }
  }
  {
    int d[3];
    // Measures highlights as distances from the top level, so the same limit applies. With L = 25,
    // points 235, 205 and 195 lie 20, 50 and 60 below 255. Halved, they give 245, 230 and 225.
    for (int c = 0; c < 3; ++c) d[c] = K - levels->wHighlightIn[c] - 1;
    std::sort(d, d + 3);
    int med = d[1];
    if (L < med) {
      float f = static_cast<float>(L) / static_cast<float>(med);
      for (int c = 0; c < 3; ++c)
        levels->wHighlightIn[c] = static_cast<uint16_t>(static_cast<int>(
            static_cast<float>(K - 1) - static_cast<float>(K - levels->wHighlightIn[c] - 1) * f));
    }
  }
  // Has to come after both limits, since they move the end points this takes the middle of.
  for (int i = 0; i < 4; ++i)
    levels->wMidtoneIn[i] = static_cast<uint16_t>((levels->wShadowIn[i] + levels->wHighlightIn[i]) >> 1);
  return IP_OK;
}

// Puts the lowest brightness into out[0], the highest among weakly coloured pixels into out[2],
// and a point between them into out[1], all on a scale where 1 is full brightness.
int CIP_RawImg::MeasureBrightnessRange(int mode, IPRegion region, float out[3]) {
  const unsigned K = Levels(iBits);
  // Lies above any brightness a pixel can have, so the first pixel replaces it.
  out[0] = 100.0f;
  out[1] = 50.0f;
  out[2] = 0.0f;
  for (float &m : fMean) m = 0.0f;
  const SampleReader read = ReaderOf(*this);
  const unsigned long long area = static_cast<unsigned long long>(region.Area());
  const int used = std::min(iChannels, 3);
  ChunkedMeans means(fMean, used, static_cast<float>(area));
  if (area > 0) {
    for (int y = std::max(region.y0, 0); y < std::min(region.y1, iHeight); ++y) {
      for (int x = std::max(region.x0, 0); x < std::min(region.x1, iWidth); ++x) {
        unsigned rgb[3];
        ReadRgb(*this, read, x, y, rgb);
        for (unsigned &v : rgb) {
          if (mode == 2) v = K - 1 - v;
          // Drops the low byte, which brings a 16-bit sample to the 0 to 255 that the division
          // below expects.
          if (iBits > 8) v = static_cast<unsigned>(static_cast<float>(v) * (1.0f / 256.0f));
        }
        unsigned M = std::max({rgb[0], rgb[1], rgb[2]}), m = std::min({rgb[0], rgb[1], rgb[2]});
        // Equal values are handled apart, which also covers black, where M is 0 and the division
        // would fail.
        float saturation = M == m ? 0.0f : static_cast<float>(M - m) / static_cast<float>(M);
        float value = static_cast<float>(M) / 255.0f;
        if (value < out[0]) out[0] = value;
        if (saturation < 0.4f && value > out[2]) out[2] = value;
        size_t base = (static_cast<size_t>(y) * iWidth + x) * iChannels;
        // The means are taken from the stored samples, in storage order and at full depth, without
        // the inversion or reduction applied above.
        for (int c = 0; c < used; ++c) means.Add(c, read(base + c));
        means.EndPixel();
      }
    }
    means.Flush();
  }
  out[0] += 0.01f;
  out[2] -= 0.01f;
  float d = out[2] - out[0];
  // Ends of 0.1 and 0.7 give 0.5 in mode 2, two thirds of the way up, and the midpoint 0.4
  // otherwise.
  out[1] = mode == 2 ? out[0] + 2.0f * d / 3.0f : out[0] + d / 2.0f;
  dwArea = static_cast<uint32_t>(area);
  return IP_OK;
}

int CIP_RawImg::MeasureColourWindow(int mode, float *share, float valueTarget, float valueTolerance,
                                    float hueTarget, float hueTolerance, IPRegion region,
                                    float maxSaturation) {
  const unsigned K = Levels(iBits);
  if (share) *share = 0.0f;
  for (float &m : fMean) m = 0.0f;
  const unsigned long long area = static_cast<unsigned long long>(region.Area());
  // Runs down from the region's area as pixels are rejected, while included runs up from 0 and
  // weighs the means. The two agree when the region lies inside the image.
  unsigned long long counted = area;
  const SampleReader read = ReaderOf(*this);
  const int used = std::min(iChannels, 3);
  unsigned long long chunk[3] = {0, 0, 0};
  unsigned long long chunkCount = 0, included = 0, includedBefore = 0;
  auto flush = [&]() {
    for (int c = 0; c < used; ++c) {
      FlushRunningMean(fMean[c], chunk[c], chunkCount, includedBefore);
      chunk[c] = 0;
    }
    includedBefore = included;
    chunkCount = 0;
  };
  if (area > 0) {
    for (int y = std::max(region.y0, 0); y < std::min(region.y1, iHeight); ++y) {
      for (int x = std::max(region.x0, 0); x < std::min(region.x1, iWidth); ++x) {
        unsigned rgb[3];
        ReadRgb(*this, read, x, y, rgb);
        for (unsigned &v : rgb) {
          if (mode == 2) v = K - 1 - v;
          if (iBits > 8) v = static_cast<unsigned>(static_cast<float>(v) * (1.0f / 256.0f));
        }
        float hue, saturation, value;
        // The depth passed is 8 because the samples have just been reduced to that range.
        RgbToHsv(static_cast<int>(rgb[0]), static_cast<int>(rgb[1]), static_cast<int>(rgb[2]), 8, &hue,
                 &saturation, &value);
        float dV = std::fabs(value - valueTarget);
        float dH = std::fabs(hue - hueTarget);
        // Hue is a circle, so the shorter way round counts: 350 against 10 differs by 340, which
        // becomes 20.
        if (dH > 180.0f) dH = 360.0f - dH;
        if (saturation > maxSaturation || dV > valueTolerance || dH > hueTolerance) {
          --counted;
          continue;
        }
        size_t base = (static_cast<size_t>(y) * iWidth + x) * iChannels;
        for (int c = 0; c < used; ++c) chunk[c] += read(base + c);
        ++included;
        if (++chunkCount > kFlushCount) flush();
      }
    }
    flush();
  }
  if (share) *share = area > 0 ? static_cast<float>(counted) / static_cast<float>(area) : 0.0f;
  // Here dwArea is the number of pixels left in the window, not the area of the region as in the
  // other measurements.
  dwArea = static_cast<uint32_t>(counted);
  return IP_OK;
}

int CIP_RawImg::BuildEqualizeTable(IPRegion region) {
  const unsigned K = Levels(iBits);
  IPRelease(pLevelTable);
  // A histogram already present is reused as it is. It should stem from the same region, because
  // the divisor below comes from this call's region.
  if (!pChannelHist) {
    int status = ComputeHistogram(nullptr, 1, -1.0f, -1.0f, region);
    if (status != IP_OK) return status;
  }
  pLevelTable = static_cast<uint32_t *>(std::malloc(static_cast<size_t>(iChannels) * K * sizeof(uint32_t)));
  if (!pLevelTable) return IP_ERR_NO_MEMORY;
  // Full scale of the table: 255 at 8 bits, 65280 at 16.
  const double top = iBits <= 8 ? K - 1.0 : K - 256.0;
  // One level may raise the table by at most 5% of the range: 12 at 8 bits, 3276 at 16.
  const unsigned step = static_cast<unsigned>(static_cast<float>(K) * 0.05f);
  const double area = static_cast<double>(region.Area());
  uint32_t previous = 0;
  for (int c = 0; c < iChannels; ++c)
    CappedCumulative(pChannelHist + static_cast<size_t>(c) * K, K, K, top, area, step,
                     pLevelTable + static_cast<size_t>(c) * K, previous);
  return IP_OK;
}

// Builds one cumulative table for each image, a from its luma and b from its first channel. Both
// are scaled to the depth of a, so their entries can be compared.
int BuildMatchTables(CIP_RawImg *a, CIP_RawImg *b, IPRegion region) {
  if (!a || !b) return IP_ERR_NO_SOURCE;
  a->Release(3);
  b->Release(2);
  a->Release(5);
  b->Release(5);
  int status = a->ComputeLumaHistogram(-1.0f, region, 1, -1.0f);
  if (status != IP_OK) return status;
  status = b->ComputeHistogram(nullptr, 1, -1.0f, -1.0f, region);
  if (status != IP_OK) return status;
  const unsigned K = Levels(a->iBits);
  const unsigned KB = Levels(b->iBits);
  const double top = a->iBits <= 8 ? K - 1.0 : K - 256.0;
  const unsigned step = static_cast<unsigned>(static_cast<float>(K) * 0.05f);
  const double area = static_cast<double>(region.Area());
  uint32_t *tableA = static_cast<uint32_t *>(std::malloc(K * sizeof(uint32_t)));
  // Has K entries like tableA, even if b has another depth; CappedCumulative gets KB as the number
  // of counters it may read.
  uint32_t *tableB = static_cast<uint32_t *>(std::malloc(K * sizeof(uint32_t)));
  // Both allocations are checked before either pointer is stored, so a failure hands no new table
  // to either image. Freeing a null pointer is harmless.
  if (!tableA || !tableB) {
    std::free(tableA);
    std::free(tableB);
    return IP_ERR_NO_MEMORY;
  }
  uint32_t previous = 0;
  CappedCumulative(a->pLumaHist, K, K, top, area, step, tableA, previous);
  // Starts the second table's cap from zero again instead of from the end of the first.
  previous = 0;
  CappedCumulative(b->pChannelHist, K, KB, top, area, step, tableB, previous);
  // Ownership passes to the images. Each table is a single plane of K entries, whereas
  // BuildEqualizeTable stores one plane per channel.
  a->pLevelTable = tableA;
  b->pLevelTable = tableB;
  return IP_OK;
}
