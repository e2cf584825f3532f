// The median despeckle filter and the uniform-colour filter. Both read only unfiltered
// samples and write a separate result, so their rows (lines) run in parallel bands with
// results equal to a single-thread run.
#include "ipfilters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "ipcore.h"
#include "ipmediannet.h"
#include "ipparallel.h"

// ---- MedianDespeckle ----

void MedianDespeckle::Init(const MedianDespeckleImage &image, int c) {
  m_Image = image;
  m_iWindow = c;
  m_iHalf = c / 2;
  const int n = c * c;
  // Ranks count from 1 and must not decrease, as FindLevels takes them in one pass. For c = 5 they
  // are 11, 13 and 15; for c = 3 they are 4, 5 and 5.
  m_iRank[0] = 1 + static_cast<int>(0.4f * n);
  m_iRank[1] = n / 2 + 1;
  m_iRank[2] = static_cast<int>(0.6f * n);
}

void MedianDespeckle::FindLevels(const Window &w, int levels[3]) const {
  const int shift = m_Image.iBits == 16 ? 8 : 0;
  int found = 0;
  uint32_t total = 0;
  // Finds the coarse bucket in which the running count reaches a rank, then scans only its 16 fine
  // bins. With rank 11, 8 samples in earlier buckets and 6 in bucket 3, need is 3 and the scan
  // starts at bin 48.
  for (int bucket = 0; bucket < 16 && found < 3; ++bucket) {
    const uint32_t before = total;
    total += w.coarse[bucket];
    while (found < 3 && total >= static_cast<uint32_t>(m_iRank[found])) {
      const uint32_t need = m_iRank[found] - before;
      uint32_t part = 0;
      int bin = bucket * 16;
      // This loop has no bound of its own: it ends because a bucket's count equals the sum of its
      // 16 fine bins, so both histograms must change together.
      for (;; ++bin) {
        part += w.fine[bin];
        if (part >= need) break;
      }
      levels[found++] = bin << shift;
    }
  }
}

template <typename T>
T MedianDespeckle::ApplyAt(const T *src, long centre, long stride, int step, const int levels[3]) const {
  const int a = src[centre];
  if (levels[0] <= a && a <= levels[2]) return static_cast<T>(a);
  long h = 0, v = 0, rowSum = a, colSum = a;
  for (int d = -m_iHalf; d <= m_iHalf; ++d) {
    if (d == 0) continue;
    const int b = src[centre + static_cast<long>(d) * step];
    const int e = src[centre + d * stride];
    h += std::abs(a - b);
    v += std::abs(a - e);
    rowSum += b;
    colSum += e;
  }
  // s is the row's share of the differences, t the column's. The constants replace a share of 0 or
  // 1, which would make the ratio below divide by zero.
  const float s = v == 0 ? 0.99f : (h != 0 ? static_cast<float>(h) / static_cast<float>(h + v) : 0.01f);
  const float t = 1.0f - s;
  // The direction with the smaller differences wins if the other's are more than twice as large.
  // With c = 5, a = 200, row neighbours of 100 and column neighbours of 190, h is 400 and v is 40,
  // so the result is 960 / 5 = 192.
  if (std::max(s, t) / std::min(s, t) > 2.0f) return static_cast<T>((s < t ? rowSum : colSum) / m_iWindow);
  return static_cast<T>((a + levels[1]) / 2);
}

template <typename T>
void MedianDespeckle::FilterRows(const T *src, T *dst, int y0, int y1) const {
  const int c = m_iWindow, h = m_iHalf, channels = m_Image.iChannels, width = m_Image.iWidth;
  const long stride = static_cast<long>(width) * channels;
  // Both depths give 256 fine bins with 16 of them to a coarse bucket, as FindLevels assumes.
  const int coarseShift = sizeof(T) == 1 ? 4 : 12;
  const int fineShift = sizeof(T) == 1 ? 0 : 8;
  Window w;
  w.ring.resize(static_cast<size_t>(c) * c);
  int levels[3];
  for (int k = 0; k < channels; ++k) {
    for (int y = y0; y < y1; ++y) {
      const T *top = src + (y - h) * stride + k;
      std::memset(w.coarse, 0, sizeof w.coarse);
      std::memset(w.fine, 0, sizeof w.fine);
      for (int col = 0; col < c; ++col)
        for (int r = 0; r < c; ++r) {
          const int s = top[r * stride + static_cast<long>(col) * channels];
          w.ring[col * c + r] = s;
          ++w.coarse[s >> coarseShift];
          ++w.fine[s >> fineShift];
        }
      w.oldest = 0;
      for (int x = h; x < width - h; ++x) {
        // One step to the right replaces one column. Its old samples must leave the histograms
        // before the ring slot is overwritten, as the ring alone records what was counted. With c
        // = 5 the second window puts image column 5 into slot 0, and oldest becomes 1.
        if (x > h) {
          int *column = &w.ring[w.oldest * c];
          const T *in = top + static_cast<long>(x + h) * channels;
          for (int r = 0; r < c; ++r) {
            --w.coarse[column[r] >> coarseShift];
            --w.fine[column[r] >> fineShift];
            const int s = in[r * stride];
            column[r] = s;
            ++w.coarse[s >> coarseShift];
            ++w.fine[s >> fineShift];
          }
          w.oldest = (w.oldest + 1) % c;
        }
        FindLevels(w, levels);
        const long centre = y * stride + static_cast<long>(x) * channels + k;
        dst[centre] = ApplyAt(src, centre, stride, channels, levels);
      }
    }
  }
}

namespace {
// A result buffer (released with std::free) in huge pages where the system offers them,
// so that filling a full scan's buffer costs a few hundred page faults, not many thousands.
void *AllocateResult(size_t bytes) {
  constexpr size_t kHugePage = 2u << 20;
  if (bytes < kHugePage) return std::malloc(bytes);
  // aligned_alloc wants a size that is a multiple of the alignment, so 5 MiB is rounded up to 6
  // MiB.
  void *p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
  if (p) ::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}
}  // namespace

bool MedianDespeckle::NetworkApplies() const {
  // width - 4 is the number of columns that have a full window of 5; rows with too few such
  // samples go through the histograms.
  return m_bRankNetwork && m_iWindow == 5 &&
         (m_Image.iWidth - 4) * m_Image.iChannels >= kDespeckleNetworkMinSamples;
}

int MedianDespeckle::Run(uint8_t **pOut8, uint16_t **pOut16) {
  // Cleared before the checks, so that a return of 0 never leaves a stale pointer with the caller.
  if (pOut8) *pOut8 = nullptr;
  if (pOut16) *pOut16 = nullptr;
  const MedianDespeckleImage &im = m_Image;
  const bool wide = im.iBits == 16;
  const void *input = wide ? static_cast<const void *>(im.pData16) : static_cast<const void *>(im.pData8);
  if ((im.iBits != 8 && !wide) || !input || im.iWidth <= 0 || im.iHeight <= 0 || im.iChannels <= 0 ||
      m_iWindow <= 0 || !(wide ? pOut16 != nullptr : pOut8 != nullptr))
    return 0;
  const size_t bytes = static_cast<size_t>(im.iWidth) * im.iHeight * im.iChannels * (wide ? 2 : 1);
  void *result = AllocateResult(bytes);
  if (!result) return 0;

  // Each band copies its rows (the outer rows and columns keep their input) and filters
  // the inner ones among them; every window reads the input only.
  const long rowBytes = static_cast<long>(im.iWidth) * im.iChannels * (wide ? 2 : 1);
  const bool network = NetworkApplies();
  IPParallelRows(im.iHeight, 16, [&](int first, int end) {
    std::memcpy(static_cast<uint8_t *>(result) + first * rowBytes,
                static_cast<const uint8_t *>(input) + first * rowBytes, (end - first) * rowBytes);
    // Clips the band to rows with a full window: with c = 5 and 100 rows, a band 0..16 filters
    // rows 2 to 15, and one ending at 100 stops after row 97.
    const int y0 = std::max(first, m_iHalf), y1 = std::min(end, im.iHeight - m_iHalf);
    // An image smaller than the window comes back as a plain copy, still with result 1.
    if (im.iWidth <= 2 * m_iHalf || y0 >= y1) return;
    if (wide && network)
      DespeckleNetworkRows(im.pData16, static_cast<uint16_t *>(result), im.iWidth, im.iChannels, y0, y1);
    else if (wide)
      FilterRows(im.pData16, static_cast<uint16_t *>(result), y0, y1);
    else if (network)
      DespeckleNetworkRows(im.pData8, static_cast<uint8_t *>(result), im.iWidth, im.iChannels, y0, y1);
    else
      FilterRows(im.pData8, static_cast<uint8_t *>(result), y0, y1);
  });
  if (wide)
    *pOut16 = static_cast<uint16_t *>(result);
  else
    *pOut8 = static_cast<uint8_t *>(result);
  return 1;
}

// ---- TavroUniformColor ----

const TavroUniformColor::BandSet TavroUniformColor::kDefaultSet = {
    {{0, 104, 150, 172, 192, 230}, {0, 160, 197, 205, 220, 235}, {0, 175, 200, 210, 220, 235}},
    {{103, 149, 171, 191, 229, 255}, {159, 196, 204, 219, 234, 255}, {174, 199, 209, 219, 234, 255}},
    {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}},
    {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
};

// The bands must leave no gap, because Derive fills its tables only for levels inside a band.
// Window 3 becomes radius 3 in Filter; windows 2 and 1 both become radius 2.
const TavroUniformColor::BandSet TavroUniformColor::kAlternateSet = {
    {{0, 11, 29, 62, 116, 198}, {0, 6, 41, 71, 103, 196}, {0, 5, 17, 27, 60, 133}},
    {{10, 28, 61, 115, 197, 255}, {5, 40, 70, 102, 195, 255}, {4, 16, 26, 59, 132, 255}},
    {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {2, 2, 3, 4, 8, 9}},
    {{-1, -2, -3, -4, -5, -6}, {-1, -2, -3, -4, -5, -6}, {-2, -2, -3, -4, -8, -9}},
    {{3, 3, 3, 2, 2, 1}, {3, 3, 3, 2, 2, 1}, {3, 3, 3, 2, 2, 1}},
};

TavroUniformColor::TavroUniformColor() {
  Init();
}

void TavroUniformColor::Init() {
  // Distances from the centre cell [4][4], which itself holds 0; [3][5] holds the square root of
  // 2.
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      m_Distance[i][j] = std::sqrt(static_cast<double>((i - 4) * (i - 4) + (j - 4) * (j - 4)));
  Derive(kDefaultSet, 0, 100);
  m_bHistory = false;
  m_History8.clear();
  m_History16.clear();
}

void TavroUniformColor::InitAlternate(int strength) {
  // The distance table and the line history stay as they are.
  Derive(kAlternateSet, 4, strength);
}

void TavroUniformColor::Derive(const BandSet &set, int mode, int strength) {
  m_Set = set;
  const float f = static_cast<float>(std::clamp(strength, 1, 200)) / 100.0f;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < kBands; ++i) {
      const int lo = set.low[k][i], hi = set.high[k][i];
      const int w = hi - lo + 1, centre = (hi + lo) >> 1;
      const float t = set.upper[k][i] * f;
      for (int v = lo; v <= hi; ++v) {
        float up, down;
        // The outer bands keep a constant tolerance and are the only ones that use the set's lower
        // values; inner bands mirror the upper one.
        if (i == 0 || i == kBands - 1) {
          up = t;
          down = set.lower[k][i] * f;
        } else {
          // From width 3 on, centre lies strictly between lo and hi, so neither division below is
          // by zero.
          if (w <= 2) {
            up = t;  // too narrow to blend towards its neighbours
          } else if (v < centre) {
            const float tPrev = set.upper[k][i - 1] * f;
            const int wPrev = set.high[k][i - 1] - set.low[k][i - 1] + 1;
            // b is the tolerance at the border, weighted by band widths so that neighbouring inner
            // bands meet there. In the alternate set at strength 100, channel 0, band 1 (11..28)
            // ends at 2 + 18 / 51 = 2.35, and band 2 (29..61) starts at 3 - 33 / 51 = 2.35.
            const float b = t - (t - tPrev) * static_cast<float>(w) / static_cast<float>(w + wPrev);
            up = b + (t - b) * static_cast<float>(v - lo) / static_cast<float>(centre - lo);
          } else {
            const float tNext = set.upper[k][i + 1] * f;
            const int wNext = set.high[k][i + 1] - set.low[k][i + 1] + 1;
            up = t + (tNext - t) * static_cast<float>(w) / static_cast<float>(w + wNext) *
                         static_cast<float>(v - centre) / static_cast<float>(hi - centre);
          }
          down = -up;
        }
        // The casts cut towards zero, so adding or subtracting 0.5 rounds to the nearest step:
        // 2.35 at level 29 gives the range 27..31.
        int high = v + static_cast<int>(up + 0.5f);
        int low = v + static_cast<int>(down - 0.5f);
        // At low strengths the range can shrink to one level: tolerance 1 at strength 10 is 0.1
        // and rounds to 0. Mode 4 then widens it by one step each way.
        if (mode == 4 && low == high) {
          low = v - 1;
          high = v + 1;
        }
        // Limited before the cast to a byte: 254 + 9 = 263 would otherwise wrap to 7.
        m_RangeHigh[k][v] = static_cast<uint8_t>(std::min(high, 255));
        m_RangeLow[k][v] = static_cast<uint8_t>(std::max(low, 0));
        m_Window[k][v] = set.window[k][i];
        m_TolUp[k][v] = set.upper[k][i];
        m_TolDown[k][v] = set.lower[k][i];
      }
    }
  }
}

template <typename T>
void TavroUniformColor::Filter(int n, T *strip) {
  constexpr int kShift = sizeof(T) == 1 ? 0 : 8;
  const int width = *IPCore().imageWidth;
  const size_t lineSamples = static_cast<size_t>(width) * 3;
  std::vector<T> *historyOf;
  if constexpr (sizeof(T) == 1)
    historyOf = &m_History8;
  else
    historyOf = &m_History16;
  std::vector<T> &history = *historyOf;
  // A first strip, a new width or a still empty history for this depth starts with six black
  // lines, which take part in the windows of the strip's top lines.
  if (!m_bHistory || m_iHistoryWidth != width || history.size() != lineSamples * kHistoryLines) {
    history.assign(lineSamples * kHistoryLines, 0);
    m_bHistory = true;
    m_iHistoryWidth = width;
  }

  // Six history lines, then the strip; line y of the strip is work line y + 6.
  std::vector<T> work(lineSamples * (kHistoryLines + n));
  std::copy(history.begin(), history.end(), work.begin());
  std::copy(strip, strip + lineSamples * n, work.begin() + lineSamples * kHistoryLines);
  if (n < kHistoryLines) {
    // Too short to filter: left unchanged; the history moves on by its lines.
    std::copy(work.end() - lineSamples * kHistoryLines, work.end(), history.begin());
    return;
  }
  // Has to happen after the old history went into work and before the bands overwrite the strip
  // with filtered samples.
  std::copy(strip + lineSamples * (n - kHistoryLines), strip + lineSamples * n, history.begin());

  const T *base = work.data() + lineSamples * kHistoryLines;
  auto at = [&](int y, int x, int k) -> int { return base[y * static_cast<long>(lineSamples) + x * 3 + k]; };

  IPParallelRows(n, 1, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      T *out = strip + lineSamples * y;
      for (int x = 0; x < width; ++x) {
        for (int k = 0; k < 3; ++k) {
          const int v = at(y, x, k);
          const int key = v >> kShift;
          const int r = (m_Window[k][key] + 3) / 2;  // at most 3 with the band sets
          const int x0 = std::max(x - r, 0), x1 = std::min(x + r, width - 1);
          // Negative lines are history. Below the strip nothing is known yet, so the window is cut
          // there and area shrinks with it: at the last line with r = 2 an inner sample has 5 x 3
          // = 15.
          const int ya = std::max(y - r, -(kHistoryLines - 1)), yb = std::min(y + r, n - 1);
          const int area = (x1 - x0 + 1) * (yb - ya + 1);
          const int lo = m_RangeLow[k][key], hi = m_RangeHigh[k][key];

          long count = 0, sum = 0;
          // One unsigned comparison tests both limits: with the range 27..31 span is 4, and level
          // 26 gives -1, which wraps to a huge value and fails.
          const unsigned span = static_cast<unsigned>(hi - lo);
          for (int yy = ya; yy <= yb; ++yy) {
            const T *p = base + yy * static_cast<long>(lineSamples) + x0 * 3 + k;
            const T *stop = p + (x1 - x0 + 1) * 3;
            for (; p < stop; p += 3) {
              const int c = *p;
              const bool similar = static_cast<unsigned>((c >> kShift) - lo) <= span;
              count += similar;
              sum += similar ? c : 0;
            }
          }
          // A third of the window is enough: 8 of 25. count is at least 1, since the sample lies
          // in its own window and range, so the division holds here and after the score.
          if (count >= area / 3) {
            out[x * 3 + k] = static_cast<T>(sum / count);
            continue;
          }

          // With the two band sets d is at most 18, so tol is at most 54 and the mask changes
          // nothing.
          const int d = std::max(hi - key, key - lo);
          const int tol = (3 * d) & 0xFF;
          const double reach = std::sqrt(2.0 * r * r);
          int score = 0;
          for (int yy = ya; yy <= yb; ++yy)
            for (int xx = x0; xx <= x1; ++xx) {
              // The centre's distance is 0 and would be a divisor below.
              if (yy == y && xx == x) continue;
              const int ck = at(yy, xx, k) >> kShift;
              if (ck < key - tol || ck > key + tol) continue;
              // Near neighbours of similar level weigh most. With tol 6 and r = 2, an equal sample
              // right beside the centre adds 6 * 300 * 2.83 = 5091; over an area of 25 that is 203
              // and alone passes the limit of 200.
              score = static_cast<int>(score +
                                       tol * 300 * reach /
                                           ((std::abs(ck - key) + 1) * m_Distance[yy - y + 4][xx - x + 4]));
            }
          if (score / area >= 200) {
            out[x * 3 + k] = static_cast<T>(sum / count);
            continue;
          }

          // Isolated: a directional mean of the closest neighbours.
          const int xl = std::max(x - 1, 0), xr = std::min(x + 1, width - 1);
          const int yu = std::max(y - 1, 0), yd = std::min(y + 1, n - 1);
          auto e = [v](int pair) { return std::abs(pair / 2 - v); };
          const int d1 = at(yu, xl, k) + at(yd, xr, k), d2 = at(yu, xr, k) + at(yd, xl, k);
          int s, m;
          // Takes the diagonal whose mean is clearly closer to v, or both if they are within about
          // 18. With v = 100 and means of 160 and 110 only d2 stays: s = 220, m = 2.
          if (e(d1) > e(d2) + 18) {
            s = d2;
            m = 2;
          } else if (e(d2) >= e(d1) + 18) {
            s = d1;
            m = 2;
          } else {
            s = d1 + d2;
            m = 4;
          }
          // The vertical, then the horizontal pair replaces the mean so far if clearly closer to
          // v, joins it if not clearly worse, or is ignored. From s = 220, m = 2, a vertical mean
          // of 104 joins (428 / 4 = 107); a horizontal mean of 150 is then ignored.
          for (int pair : {at(yu, x, k) + at(yd, x, k), at(y, xl, k) + at(y, xr, k)}) {
            const int current = std::abs(s / m - v);
            if (e(pair) + 18 < current) {
              s = pair;
              m = 2;
            } else if (e(pair) < current + 18) {
              s += pair;
              m += 2;
            }
          }
          out[x * 3 + k] = static_cast<T>(s / m);
        }
      }
    }
  });
}

bool TavroUniformColor::Process(int n, void *strip) {
  // An empty strip counts as done and leaves the history untouched.
  if (n <= 0 || !strip || *IPCore().imageWidth <= 0) return true;
  if (*IPCore().imageBits == 16)
    Filter(n, static_cast<uint16_t *>(strip));
  else
    Filter(n, static_cast<uint8_t *>(strip));
  return true;
}
