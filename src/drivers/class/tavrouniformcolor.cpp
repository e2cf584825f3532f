// Uniform colour correction; see tavrouniformcolor.h.
#include "tavrouniformcolor.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "processorclones.h"

namespace tavro::drvimg {

namespace {

// Splits the 256 levels of one channel into six bands. An entry of ends is the last level of its
// band, and the next band begins one above it, so the ends must rise and finish at 255. The
// deviations say how far a neighbour's level may lie from the centre sample's, and the windows set
// how far around it neighbours are sought.
struct Preset {
  int ends[6];
  int deviations[6];
  int windows[6];
};

// Presets 0 to 4, then the fallback, per channel R, G, B.
constexpr Preset kPresets[3][6] = {
    {{{82, 122, 173, 198, 224, 255}, {8, 7, 5, 4, 3, 2}, {6, 5, 2, 2, 2, 2}},
     {{55, 113, 158, 181, 226, 255}, {10, 8, 7, 5, 3, 2}, {6, 5, 2, 2, 2, 2}},
     {{75, 128, 163, 181, 198, 255}, {12, 8, 6, 4, 3, 2}, {6, 6, 4, 3, 3, 2}},
     {{44, 94, 132, 157, 183, 255}, {16, 13, 9, 7, 5, 3}, {6, 6, 4, 3, 3, 2}},
     {{10, 28, 61, 115, 197, 255}, {1, 2, 3, 4, 5, 6}, {3, 3, 3, 2, 2, 1}},
     {{82, 107, 133, 159, 184, 255}, {2, 2, 2, 2, 2, 2}, {3, 3, 2, 2, 2, 2}}},
    {{{92, 141, 166, 189, 215, 255}, {10, 7, 5, 4, 3, 2}, {6, 5, 2, 2, 2, 2}},
     {{97, 137, 177, 196, 216, 255}, {10, 8, 6, 4, 3, 2}, {6, 5, 2, 2, 2, 2}},
     {{83, 117, 150, 184, 217, 255}, {13, 10, 8, 6, 4, 2}, {6, 6, 4, 3, 3, 2}},
     {{70, 108, 133, 159, 197, 255}, {15, 12, 10, 8, 5, 3}, {6, 6, 4, 3, 3, 2}},
     {{5, 40, 70, 102, 195, 255}, {1, 2, 3, 4, 5, 6}, {3, 3, 3, 2, 2, 1}},
     {{53, 102, 151, 176, 200, 255}, {2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}}},
    {{{66, 110, 154, 198, 220, 255}, {11, 9, 7, 5, 3, 2}, {6, 5, 2, 2, 2, 2}},
     {{87, 126, 166, 205, 225, 255}, {11, 9, 7, 5, 4, 2}, {6, 5, 2, 2, 2, 2}},
     {{62, 110, 143, 176, 208, 255}, {14, 11, 9, 7, 5, 3}, {6, 6, 4, 3, 3, 2}},
     {{57, 99, 128, 170, 198, 255}, {16, 13, 10, 8, 5, 3}, {6, 6, 4, 3, 3, 2}},
     {{4, 16, 26, 59, 132, 255}, {2, 2, 3, 4, 8, 9}, {3, 3, 3, 2, 2, 1}},
     {{53, 96, 140, 184, 206, 255}, {2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}}},
};

// The state before LoadPreset is called: at strength 100 a level range of plus or minus 1, and a
// window value of 1, which Filter turns into radius 2, a 5 by 5 window.
constexpr Preset kDefaults[3] = {
    {{103, 149, 171, 191, 229, 255}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {{159, 196, 204, 219, 234, 255}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {{174, 199, 209, 219, 234, 255}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
};

const Preset &PresetFor(int channel, int preset) {
  // Any number outside 0 to 4 selects the fallback at index 5.
  return kPresets[channel][preset >= 0 && preset <= 4 ? preset : 5];
}

// Margin of the edge-directed choice, in sample units at both depths.
constexpr int kEdgeMargin = 18;

// Weighs a pair sum p (2 samples) against the sum s of m samples around e.
void Weigh(int64_t &s, int &m, int64_t p, int64_t e) {
  // Both means are compared by their distance from e. A pair nearer by more than the margin
  // replaces the sum, one farther by at least the margin is ignored, and anything between is
  // added. With e = 100 and a mean of 100, a pair sum of 230 (distance 15) is added, while 240
  // (distance 20) is dropped.
  const int64_t dp = std::llabs(p / 2 - e), ds = std::llabs(s / m - e);
  if (dp + kEdgeMargin < ds) {
    s = p;
    m = 2;
  } else if (dp < ds + kEdgeMargin) {
    s += p;
    m += 2;
  }
}

// Window counts and sums of 8 neighbouring samples of one line at once: the lanes share
// the window's lines and columns (up to the largest radius, 4) and each lane takes only
// the samples within its own radius and level range. The caller keeps the block at least
// 4 columns from either edge of the line.
constexpr int kLanes = 8;
// Filter derives the radius as (window + 3) / 2, so window values up to 6 stay within 4. A value
// of 7 would give radius 5 and index past the end of ring in WindowBlock.
constexpr int kMaxRadius = 4;

typedef int32_t LaneInts __attribute__((vector_size(kLanes * 4)));
typedef uint32_t LaneUints __attribute__((vector_size(kLanes * 4)));
typedef uint8_t LaneBytes __attribute__((vector_size(kLanes)));
typedef uint16_t LaneWords __attribute__((vector_size(kLanes * 2)));

// Reads eight samples from p without a bounds check; memcpy allows any alignment. Widening to 32
// bits gives levels, masks and sums the same lane width.
[[gnu::always_inline]] inline LaneInts LoadLanes(const uint8_t *p) {
  LaneBytes b;
  std::memcpy(&b, p, sizeof b);
  return __builtin_convertvector(b, LaneInts);
}
[[gnu::always_inline]] inline LaneInts LoadLanes(const uint16_t *p) {
  LaneWords w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_convertvector(w, LaneInts);
}

// One clone per processor class, chosen when the library is loaded.
template <typename T>
TAVRO_PROCESSOR_CLONES void WindowBlock(const uint8_t *levels, const T *values, int width, int x,
                                        int rowFirst, int rowLast, int y, const int32_t *lo,
                                        const int32_t *span, const int32_t *radius, int32_t *count,
                                        int64_t *sum) {
  LaneInts low, radii;
  LaneUints spans;
  std::memcpy(&low, lo, sizeof low);
  std::memcpy(&spans, span, sizeof spans);
  std::memcpy(&radii, radius, sizeof radii);
  // Lane masks by ring distance: all ones where the ring lies within the lane's radius.
  LaneInts ring[kMaxRadius + 1];
  // Lane l is centred on column x + l. The loops cover the largest radius among the lanes, and the
  // ring masks cut that down for the others.
  int maxRadius = 0;
  for (int l = 0; l < kLanes; ++l) maxRadius = std::max(maxRadius, radius[l]);
  for (int d = 0; d <= kMaxRadius; ++d) ring[d] = d <= radii;
  LaneInts c = {}, s = {};
  for (int dy = -maxRadius; dy <= maxRadius; ++dy) {
    const int row = y + dy;
    // Rows outside the given range are left out of both count and sum, which matches the clipped
    // row loop in Filter.
    if (row < rowFirst || row > rowLast) continue;
    const uint8_t *lrow = levels + static_cast<ptrdiff_t>(row) * width + x;
    const T *vrow = values + static_cast<ptrdiff_t>(row) * width + x;
    const int ady = dy < 0 ? -dy : dy;
    for (int dx = -maxRadius; dx <= maxRadius; ++dx) {
      // The unsigned comparison tests both ends of the range at once: with low 90 and span 20,
      // level 85 wraps to a huge number and fails. The ring index is the larger of the two
      // distances, so each lane gets a square window.
      const LaneInts in = (reinterpret_cast<LaneUints>(LoadLanes(lrow + dx) - low) <= spans) &
                          ring[std::max(ady, dx < 0 ? -dx : dx)];
      // A vector comparison yields -1 where it holds, so subtracting the mask counts up by one,
      // and ANDing with it keeps or clears the value.
      c -= in;
      s += LoadLanes(vrow + dx) & in;
    }
  }
  for (int l = 0; l < kLanes; ++l) {
    count[l] = c[l];
    // At most 81 samples of 65535 are added, about 5.3 million, so a 32-bit lane cannot overflow.
    sum[l] = static_cast<uint32_t>(s[l]);
  }
}

}  // namespace

TavroUniformColor::TavroUniformColor() {
  for (int c = 0; c < 3; ++c) LoadBands(c, kDefaults[c].ends, kDefaults[c].deviations, kDefaults[c].windows);
  BuildRanges(0, 100);
  m_firstStrip = false;
}

TavroUniformColor::~TavroUniformColor() = default;

// Fills one channel's band tables and the window value per level. The ranges are not touched, so
// BuildRanges has to follow once all bands are loaded, because it also reads the neighbouring
// bands.
void TavroUniformColor::LoadBands(int c, const int ends[kBands], const int deviations[kBands],
                                  const int windows[kBands]) {
  Channel &t = m_channel[c];
  for (int j = 0; j < kBands; ++j) {
    t.bandStart[j] = static_cast<uint8_t>(j == 0 ? 0 : ends[j - 1] + 1);
    t.bandEnd[j] = static_cast<uint8_t>(ends[j]);
    t.deviation[j] = deviations[j];
    t.lowerDeviation[j] = -deviations[j];
    t.window[j] = windows[j];
    // k is an int on purpose: an 8-bit counter would wrap after 255 and never leave the last band.
    for (int k = t.bandStart[j]; k <= t.bandEnd[j]; ++k) t.levelWindow[k] = windows[j];
  }
}

bool TavroUniformColor::LoadPreset(int presetR, int presetG, int presetB, int strength) {
  const int presets[3] = {presetR, presetG, presetB};
  for (int c = 0; c < 3; ++c) {
    const Preset &p = PresetFor(c, presets[c]);
    LoadBands(c, p.ends, p.deviations, p.windows);
  }
  // Only the red preset is passed on as mode, so the special case for 4 in BuildRanges applies to
  // all three channels when red uses it, and to none when only green or blue does.
  BuildRanges(presetR, strength);
  return true;
}

void TavroUniformColor::BuildRanges(int mode, int strength) {
  // Strength is a percentage that scales every deviation, held between 0.01 and 2.0.
  const double s = std::clamp(strength, 1, 200) / 100.0;
  for (Channel &t : m_channel) {
    for (int j = 0; j < kBands; ++j) {
      const int a = t.bandStart[j], b = t.bandEnd[j];
      const double dj = t.deviation[j] * s;
      for (int k = a; k <= b; ++k) {
        int lo, hi;
        // The outer bands lack a neighbour on one side and use a flat deviation.
        if (j == 0 || j == kBands - 1) {
          lo = static_cast<int>(-dj - 0.5);
          hi = static_cast<int>(dj + 0.5);
        } else {
          const int h = b - a + 1, m = (a + b) / 2;
          const int hPrev = t.bandEnd[j - 1] - t.bandStart[j - 1] + 1;
          const int hNext = t.bandEnd[j + 1] - t.bandStart[j + 1] + 1;
          double v;
          if (k < m) {
            // The border value lies on the line between the middles of the two bands, and v runs
            // from there to the band's own deviation at m. Red preset 0, band 83 to 122, at
            // strength 100: 7 - (7 - 8) * 40 / (40 + 83) is about 7.33, so level 83 accepts 76 to
            // 90.
            const double edge = dj - (dj - t.deviation[j - 1] * s) * h / (h + hPrev);
            v = edge + (dj - edge) * (k - a) / (m - a);
          } else {
            const double edge = dj + (t.deviation[j + 1] * s - dj) * h / (h + hNext);
            // A band one level wide has b equal to m; the test avoids dividing by zero.
            v = b > m ? dj + (edge - dj) * (k - m) / (b - m) : dj;
          }
          // The cast drops the fraction, so the added half rounds both limits symmetrically away
          // from zero.
          lo = static_cast<int>(-v - 0.5);
          hi = static_cast<int>(v + 0.5);
        }
        // Small deviations can round to nothing: 1 at strength 40 gives 0.4, and the range would
        // hold only the level itself. Mode 4 then keeps at least one level on either side.
        if (mode == 4 && lo == 0 && hi == 0) {
          lo = -1;
          hi = 1;
        }
        // Clamping keeps the limits within a byte, and since lo is never above 0 nor hi below it,
        // each level lies inside its own range.
        t.rangeLow[k] = static_cast<uint8_t>(std::clamp(k + lo, 0, 255));
        t.rangeHigh[k] = static_cast<uint8_t>(std::clamp(k + hi, 0, 255));
      }
    }
  }
}

int TavroUniformColor::Process(int width, int lines, void *data, int channels, int bits) {
  // Fewer lines than the carry holds would place the carry copy in Filter before the start of
  // data. Refused input stays unchanged and also returns 1, so the result does not tell the cases
  // apart.
  if (!data || width <= 0 || channels < 3 || lines < kCarryLines) return 1;
  if (bits > 8) return Filter(width, lines, static_cast<uint16_t *>(data), channels, m_carry16);
  return Filter(width, lines, static_cast<uint8_t *>(data), channels, m_carry8);
}

template <typename T>
int TavroUniformColor::Filter(int W, int L, T *data, int ch, std::vector<T> &carry) {
  // The band tables work on 8-bit levels; 16-bit samples are looked up by their high byte but
  // averaged at full depth.
  constexpr int shift = sizeof(T) == 2 ? 8 : 0;
  const size_t lineSamples = static_cast<size_t>(W) * ch;
  // A carry of another size is replaced by zeros; one of the same size continues from the previous
  // call. Strips of an image must therefore come from top to bottom.
  if (carry.size() != kCarryLines * lineSamples) carry.assign(kCarryLines * lineSamples, 0);
  m_firstStrip = true;

  // Planes of the three channels over the carry lines and the strip: row y of the strip
  // is plane row y + 6 (window rows reach at most 5 carry lines up).
  const int rows = L + kCarryLines;
  const size_t plane = static_cast<size_t>(rows) * W;
  std::vector<T> *valueBuffer, *outBuffer;
  if constexpr (sizeof(T) == 2) {
    valueBuffer = &m_values16;
    outBuffer = &m_out16;
  } else {
    valueBuffer = &m_values8;
    outBuffer = &m_out8;
  }
  std::vector<T> &value = *valueBuffer, &out = *outBuffer;
  std::vector<uint8_t> &level = m_levels;
  // The buffers only grow. Offsets come from the current plane size, so a larger buffer left by an
  // earlier strip does no harm.
  if (value.size() < 3 * plane) value.resize(3 * plane);
  if (level.size() < 3 * plane) level.resize(3 * plane);
  if (out.size() < 3 * static_cast<size_t>(L) * W) out.resize(3 * static_cast<size_t>(L) * W);
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range &r) {
    for (int row = r.start; row < r.end; ++row) {
      const T *src = row < kCarryLines ? carry.data() + row * lineSamples
                                       : data + static_cast<size_t>(row - kCarryLines) * lineSamples;
      for (int c = 0; c < 3; ++c) {
        T *v = value.data() + c * plane + static_cast<size_t>(row) * W;
        uint8_t *l = level.data() + c * plane + static_cast<size_t>(row) * W;
        for (int x = 0; x < W; ++x) {
          v[x] = src[static_cast<size_t>(x) * ch + c];
          l[x] = static_cast<uint8_t>(v[x] >> shift);
        }
      }
    }
  });
  // The next strip's carry: this strip's last lines, unfiltered.
  std::memcpy(carry.data(), data + static_cast<size_t>(L - kCarryLines) * lineSamples,
              kCarryLines * lineSamples * sizeof(T));

  // Each task reads the shared planes and writes only its own output lines, so no locking is
  // needed. The filtered values stay out of the planes, and no window sees a result.
  cv::parallel_for_(cv::Range(0, L), [&](const cv::Range &range) {
    for (int y = range.start; y < range.end; ++y) {
      for (int c = 0; c < 3; ++c) {
        const Channel &t = m_channel[c];
        const T *v = value.data() + c * plane;
        const uint8_t *lv = level.data() + c * plane;
        const size_t rowOf = static_cast<size_t>(y + kCarryLines) * W;
        T *o = out.data() + (static_cast<size_t>(c) * L + y) * W;
        // Block results for the columns that the vector kernel serves.
        int32_t bCount[kLanes], bLo[kLanes], bSpan[kLanes], bRadius[kLanes];
        int64_t bSum[kLanes];
        // A block holds results for one line of one channel, so it starts afresh for each.
        int blockStart = -1;
        for (int x = 0; x < W; ++x) {
          const int e = v[rowOf + x];
          const int k = e >> shift;
          const int r = (t.levelWindow[k] + 3) / 2;
          const unsigned lo = t.rangeLow[k], span = static_cast<unsigned>(t.rangeHigh[k]) - lo;
          const int y0 = std::max(y - r, -(kCarryLines - 1)), y1 = std::min(y + r, L - 1);
          const int x0 = std::max(x - r, 0), x1 = std::min(x + r, W - 1);
          int count = 0;
          int64_t sum = 0;
          const bool vectorOk = r <= kMaxRadius && x >= kMaxRadius;
          // A new block needs four columns to its left and twelve from x onward. At width 20 one
          // block serves columns 4 to 11; the scalar loop does 0 to 3 and 12 to 19.
          if (vectorOk && x + kLanes + kMaxRadius <= W && (blockStart < 0 || x >= blockStart + kLanes)) {
            blockStart = x;
            for (int l = 0; l < kLanes; ++l) {
              const int kl = v[rowOf + x + l] >> shift;
              bLo[l] = t.rangeLow[kl];
              bSpan[l] = t.rangeHigh[kl] - t.rangeLow[kl];
              bRadius[l] = (t.levelWindow[kl] + 3) / 2;
            }
            WindowBlock<T>(lv, v, W, x, 1, L - 1 + kCarryLines, y + kCarryLines, bLo, bSpan, bRadius, bCount,
                           bSum);
          }
          if (vectorOk && blockStart >= 0 && x < blockStart + kLanes && x + kMaxRadius < W) {
            count = bCount[x - blockStart];
            sum = bSum[x - blockStart];
          } else {
            for (int wy = y0; wy <= y1; ++wy) {
              const size_t base = static_cast<size_t>(wy + kCarryLines) * W;
              const uint8_t *lrow = lv + base;
              const T *vrow = v + base;
              int rowCount = 0;
              uint32_t rowSum = 0;
              for (int wx = x0; wx <= x1; ++wx) {
                // This is the same wrapped range test as in WindowBlock, so both paths give equal
                // counts and sums.
                const bool in = static_cast<unsigned>(lrow[wx] - lo) <= span;
                rowCount += in;
                rowSum += in ? vrow[wx] : 0u;
              }
              count += rowCount;
              sum += rowSum;
            }
          }
          // n is the size of the clipped window. A full 9 by 9 window needs 27 of 81 samples in
          // range, while radius 2 in column 0, with all five rows, needs 5 of 15.
          const int n = (y1 - y0 + 1) * (x1 - x0 + 1);
          if (count >= n / 3 && count > 0) {
            o[x] = static_cast<T>(sum / count);
            continue;
          }
          // An isolated sample: edge-directed average of the neighbours at distance 1.
          const size_t up = static_cast<size_t>(std::max(y - 1, 0) + kCarryLines) * W;
          const size_t down = static_cast<size_t>(std::min(y + 1, L - 1) + kCarryLines) * W;
          // At the borders of the strip the sample's own line or column stands in for the missing
          // neighbour; unlike the window, this part never uses the carry lines.
          const int xl = std::max(x - 1, 0), xr = std::min(x + 1, W - 1);
          const int64_t A = int64_t{v[up + xr]} + v[down + xl];
          const int64_t D = int64_t{v[up + xl]} + v[down + xr];
          const int64_t dA = std::llabs(A / 2 - e), dD = std::llabs(D / 2 - e);
          int64_t s;
          int m;
          // The diagonal pair that is nearer by more than the margin is taken alone, otherwise
          // both. With e = 100, A = 210 and D = 260 the distances are 5 and 30, so only A is kept.
          if (dA + kEdgeMargin < dD) {
            s = A;
            m = 2;
          } else if (dA < dD + kEdgeMargin) {
            s = A + D;
            m = 4;
          } else {
            s = D;
            m = 2;
          }
          // Order matters, as the second call weighs against what the first left. Continuing with
          // s = 210, m = 2: a vertical sum of 280 is ignored, a horizontal 220 is added, and 430 /
          // 4 gives 107. The sample itself steers the choice but is not averaged in.
          Weigh(s, m, int64_t{v[up + x]} + v[down + x], e);
          Weigh(s, m, int64_t{v[rowOf + xl]} + v[rowOf + xr], e);
          o[x] = static_cast<T>(s / m);
        }
      }
    }
  });
  // Writing back waits until the strip is filtered and its carry saved, because this overwrites
  // the unfiltered samples. Channels after the third keep their values.
  cv::parallel_for_(cv::Range(0, L), [&](const cv::Range &r) {
    for (int y = r.start; y < r.end; ++y) {
      T *dst = data + static_cast<size_t>(y) * lineSamples;
      for (int c = 0; c < 3; ++c) {
        const T *o = out.data() + (static_cast<size_t>(c) * L + y) * W;
        for (int x = 0; x < W; ++x) dst[static_cast<size_t>(x) * ch + c] = o[x];
      }
    }
  });
  return 1;
}

// The template's body is in this source file, so both sample types are instantiated here for use
// from elsewhere.
template int TavroUniformColor::Filter<uint8_t>(int, int, uint8_t *, int, std::vector<uint8_t> &);
template int TavroUniformColor::Filter<uint16_t>(int, int, uint16_t *, int, std::vector<uint16_t> &);

}  // namespace tavro::drvimg
