// Level tables and their application; see ip_levels.h.
#include "ip_levels.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavro::drvimg {

namespace {

// Rows per band of the parallel table application: big enough to keep the band set-up
// negligible, small enough to spread a frame over every core.
constexpr int kBandRows = 64;

// A sample is used directly as an index, so a table needs an entry for each value T can hold. Rows
// must be packed at width x 3 samples, because a band is walked as one unbroken run. Bands share
// no rows, so they need no locking.
template <typename T>
void ApplyTables(const T *t0, const T *t1, const T *t2, T *data, int width, int height) {
  const size_t rowSamples = static_cast<size_t>(width) * 3;
  // Rounds up to keep a partial last band: 130 rows make 3 bands, and min() ends the third at row
  // 130 instead of 192.
  const int bands = (height + kBandRows - 1) / kBandRows;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &r) {
    const int y0 = r.start * kBandRows, y1 = std::min(height, r.end * kBandRows);
    T *p = data + y0 * rowSamples;
    T *const end = data + y1 * rowSamples;
    // Four pixels a step, all loads before the stores: the tables and the samples may be
    // of one type, so a store between two loads would make the compiler load again.
    for (; end - p >= 12; p += 12) {
      const T a0 = t0[p[0]], a1 = t1[p[1]], a2 = t2[p[2]], b0 = t0[p[3]], b1 = t1[p[4]], b2 = t2[p[5]];
      const T c0 = t0[p[6]], c1 = t1[p[7]], c2 = t2[p[8]], d0 = t0[p[9]], d1 = t1[p[10]], d2 = t2[p[11]];
      p[0] = a0, p[1] = a1, p[2] = a2, p[3] = b0, p[4] = b1, p[5] = b2;
      p[6] = c0, p[7] = c1, p[8] = c2, p[9] = d0, p[10] = d1, p[11] = d2;
    }
    for (; p < end; p += 3) {
      p[0] = t0[p[0]];
      p[1] = t1[p[1]];
      p[2] = t2[p[2]];
    }
  });
}

uint16_t Clamp(double v, int max) {
  if (v > max) return static_cast<uint16_t>(max);
  if (v < 0) return 0;
  return static_cast<uint16_t>(RoundHalfUp(v));
}

// Lagrange polynomial through n points at x; points of equal x are taken once.
double Lagrange(const double *xs, const double *ys, int n, double x) {
  // The factors of a term multiply to 1 at its own x and to 0 at the x of the other points, so the
  // curve passes through each point. Two equal xs would divide by zero; callers run DistinctPoints
  // first.
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    double term = ys[i];
    for (int j = 0; j < n; ++j)
      if (j != i) term *= (x - xs[j]) / (xs[i] - xs[j]);
    sum += term;
  }
  return sum;
}

// Drops points whose x repeats an earlier one, so the polynomial stays defined.
int DistinctPoints(double *xs, double *ys, int n) {
  // Packs the kept points at the front of the same arrays. The first of two equal xs wins, so the
  // order in which callers list the points matters.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    bool seen = false;
    for (int j = 0; j < m; ++j) seen = seen || xs[j] == xs[i];
    if (seen) continue;
    xs[m] = xs[i];
    ys[m] = ys[i];
    ++m;
  }
  return m;
}

void FinishCurve(uint16_t *table, int max, bool invert) {
  if (!invert) return;
  for (int i = 0; i <= max; ++i) table[i] = static_cast<uint16_t>(max - table[i]);
}

}  // namespace

// An exact half stays down: 2.5 gives 2 and 2.51 gives 3. Negative values are cut toward zero, so
// -2.7 gives -2.
int RoundHalfUp(double value) {
  const int whole = static_cast<int>(value);
  return value - whole > 0.5 ? whole + 1 : whole;
}

void BuildLevelCurve(const LevelSet &s, uint16_t *table, int bits, bool invert) {
  const int max = (1 << bits) - 1;
  double xs[3] = {double(s.inShadow), double(s.inMid), double(s.inHigh)};
  double ys[3] = {double(s.outShadow), double(s.outMid), double(s.outHigh)};
  const int n = DistinctPoints(xs, ys, 3);
  for (int v = 0; v <= max; ++v) {
    // Levels are compared with the index itself, so they must be in the units of the table. With
    // (10, 0), (128, 128) and (245, 255) over 8 bits, entry 5 is 0, entry 128 is 128 and entry 250
    // is 255. Without the zero branch a parabola could rise again below the shadow point.
    if (v >= s.inHigh) {
      table[v] = static_cast<uint16_t>(std::clamp(s.outHigh, 0, max));
    } else if (s.outShadow == 0 && v < s.inShadow) {
      table[v] = 0;
    } else {
      table[v] = Clamp(n == 1 ? ys[0] : Lagrange(xs, ys, n, v), max);
    }
  }
  FinishCurve(table, max, invert);
}

void BuildLevelCurveCubic(const LevelSet &s, uint16_t *table, int bits, bool invert) {
  const int max = (1 << bits) - 1;
  double xs[4] = {0.0, double(s.inShadow), double(s.inHigh), double(max)};
  double ys[4] = {0.0, double(s.outShadow), double(s.outHigh), double(max)};
  // A shadow input of 0 loses to (0, 0), so its output has no effect. A highlight input of max is
  // listed before (max, max) and replaces it: with output 240 the curve ends at 240.
  const int n = DistinctPoints(xs, ys, 4);
  for (int v = 0; v <= max; ++v) table[v] = Clamp(n == 1 ? ys[0] : Lagrange(xs, ys, n, v), max);
  FinishCurve(table, max, invert);
}

bool BuildLevelsGamma(int mode, const int levels[6], uint16_t *table, int size) {
  if (mode != 6 || size < 2) return false;
  const int top = size - 1;
  // The identity needs its own branch: 127 / 255 is just below one half, so the general path would
  // use an exponent of about 0.994 and bend the curve.
  const bool identity = levels[0] == 0 && levels[1] == 127 && levels[2] == 255 && levels[3] == 0 &&
                        levels[4] == 127 && levels[5] == 255;
  if (identity) {
    for (int i = 0; i < size; ++i) table[i] = static_cast<uint16_t>(i);
    return true;
  }
  const double k = static_cast<double>(size) / 256.0;
  const double inS = levels[0] * k, inM = levels[1] * k, inH = levels[2] * k;
  const double outS = levels[3] * k, outH = levels[5] * k;
  const double span = inH - inS;
  const double ratio = span > 0 ? (inM - inS) / span : 0.5;
  // Solves ratio ^ exponent = 0.5, which puts the input midtone halfway between output shadow and
  // highlight: a ratio of 0.25 gives an exponent of 0.5. A midtone at or beyond either end falls
  // back to a straight line.
  const double exponent = ratio > 0 && ratio < 1 ? std::log(0.5) / std::log(ratio) : 1.0;
  for (int i = 0; i < size; ++i) {
    double v;
    if (i < inS) {
      v = inS > 0 ? outS * i / inS : outS;
    } else if (i <= inH && span > 0) {
      v = outS + (outH - outS) * std::pow((i - inS) / span, exponent);
    } else {
      v = top > inH ? outH + (top - outH) * (i - inH) / (top - inH) : outH;
    }
    table[i] = static_cast<uint16_t>(std::clamp(RoundHalfUp(v), 0, top));
  }
  // A running maximum keeps the table from falling, for example when the output shadow is above
  // the output highlight.
  for (int i = 1; i < size; ++i) table[i] = std::max(table[i], table[i - 1]);
  return true;
}

void BuildPiecewiseTable(const int points[3][2], uint8_t table[256]) {
  std::vector<std::pair<int, int>> knots{{0, 0}};
  for (int i = 0; i < 3; ++i)
    if (points[i][0] >= 0) knots.emplace_back(std::min(points[i][0], 255), std::clamp(points[i][1], 0, 255));
  std::sort(knots.begin() + 1, knots.end());
  if (knots.back().first < 255) knots.emplace_back(255, 255);
  // k is the start of the current segment. An entry at a knot belongs to the segment ending there,
  // so of two points with one input the lower output fills it. The single point (100, 50) gives 25
  // at entry 50 and 50 + 205 * 100 / 155 = 182 at entry 200.
  size_t k = 0;
  for (int i = 0; i < 256; ++i) {
    while (k + 1 < knots.size() - 1 && i > knots[k + 1].first) ++k;
    const auto [x0, y0] = knots[k];
    const auto [x1, y1] = knots[std::min(k + 1, knots.size() - 1)];
    table[i] = static_cast<uint8_t>(x1 == x0 ? y1 : y0 + (y1 - y0) * (i - x0) / (x1 - x0));
  }
}

void ApplyLut8(const uint16_t *tables, uint8_t *data, int width, int height) {
  // Narrowing to bytes saturates instead of wrapping, so an entry of 300 becomes 255.
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i)
      t[c][i] = static_cast<uint8_t>(std::min<int>(tables[c * kLutEntries + i], 255));
  ApplyTables<uint8_t>(t[0], t[1], t[2], data, width, height);
}

void ApplyLut16(const uint16_t *tables, uint16_t *data, int width, int height) {
  ApplyTables<uint16_t>(tables, tables + kLutEntries, tables + 2 * kLutEntries, data, width, height);
}

int BuildStretchTable(CIP_RawImg &image, const Rect &rect, uint16_t *table, int filmType) {
  const int dx = image.width * 8 / 100, dy = image.height * 8 / 100;
  const Rect r{rect.left + dx, rect.top + dy, rect.right - dx, rect.bottom - dy};
  if (int status = image.ComputeHistogram(r, 0, nullptr, nullptr, -1); status != kIpOk) return status;
  const int levels = 1 << image.bits, max = levels - 1;
  const double n = image.pixelCount;
  // Share of pixels given up at the dark end: 0.2 % for film types 1, 2 and 4, otherwise 15 %. The
  // widest range over the channels is kept, and one table serves them together.
  const double c = filmType == 1 || filmType == 2 || filmType == 4 ? 0.002 : 0.15;
  int low = max, high = 0;
  for (int ch = 0; ch < std::min(image.channels, 3); ++ch) {
    const int32_t *h = image.histogram + static_cast<size_t>(ch) * levels;
    int64_t sum = 0;
    int v = 0;
    for (; v < max; ++v) {
      sum += h[v];
      if (sum >= n * c) break;
    }
    low = std::min(low, v);
    sum = 0;
    for (v = max; v > 0; --v) {
      sum += h[v];
      if (sum >= n * 0.002) break;
    }
    high = std::max(high, v);
  }
  // A flat image (or one whose ends cross) has no range to stretch.
  if (high <= low) {
    for (int v = 0; v <= max; ++v) table[v] = static_cast<uint16_t>(v);
    return kIpOk;
  }
  // Maps low to 0 and high to max: with 20 and 220 over 8 bits, 120 becomes 100 * 255 / 200 = 127.
  // The product can pass the int range at 16 bits, hence the 64-bit step.
  for (int v = 0; v <= max; ++v) {
    if (v < low)
      table[v] = 0;
    else if (v > high)
      table[v] = static_cast<uint16_t>(max);
    else
      table[v] = static_cast<uint16_t>(static_cast<int64_t>(v - low) * max / (high - low));
  }
  return kIpOk;
}

int FindImageBounds(const CIP_RawImg &image, int, Rect &out) {
  const int w = image.width, h = image.height, ch = image.channels;
  if (!image.data || w <= 0 || h <= 0 || ch <= 0 || image.SampleBytes() == 0) return kIpUnsupported;
  std::vector<int64_t> rowSum(h, 0), colSum(w, 0);
  int64_t total = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int64_t v = image.Sample((static_cast<size_t>(y) * w + x) * ch);
      rowSum[y] += v;
      colSum[x] += v;
    }
    total += rowSum[y];
  }
  // A line is bright when its mean exceeds 60 % of the image mean, in whole numbers: a mean of 100
  // asks for at least 61.
  const int limit = static_cast<int>(0.6 * (static_cast<double>(total) / (static_cast<double>(w) * h)));
  const auto rowBright = [&](int y) { return rowSum[y] / w > limit; };
  const auto colBright = [&](int x) { return colSum[x] / h > limit; };
  // Finds the second line of the first pair of bright lines walking from `from` by step.
  const auto pair = [](int from, int to, int step, auto bright) {
    for (int i = from + step; i != to; i += step)
      if (bright(i) && bright(i - step)) return i;
    return -1;
  };
  // Two bright neighbours are needed, so a lone bright line sets no edge. A pair at rows 10 and 11
  // gives top 13; a pair at 90 and 89 gives bottom 88, which is exclusive. With no pair the side
  // stays at the image border.
  int v = pair(0, h, 1, rowBright);
  out.top = v < 0 ? 0 : v + 2;
  v = pair(h - 1, -1, -1, rowBright);
  out.bottom = v < 0 ? h : v - 1;
  v = pair(0, w, 1, colBright);
  out.left = v < 0 ? 0 : v + 2;
  v = pair(w - 1, -1, -1, colBright);
  out.right = v < 0 ? w : v - 1;
  return kIpOk;
}

namespace {

template <typename T>
void FillOutside(CIP_RawImg &image, int firstLine, const Rect &r, T value) {
  T *p = reinterpret_cast<T *>(image.data);
  const int ch = image.channels;
  for (int y = 0; y < image.height; ++y) {
    // The image may be a strip of a larger one, so rows are moved into whole-image lines before
    // the test; columns need no shift. Right and bottom are exclusive.
    const int line = firstLine + y;
    const bool rowInside = line >= r.top && line < r.bottom;
    T *row = p + static_cast<size_t>(y) * image.width * ch;
    for (int x = 0; x < image.width; ++x) {
      if (rowInside && x >= r.left && x < r.right) continue;
      for (int c = 0; c < ch; ++c) row[x * ch + c] = value;
    }
  }
}

}  // namespace

int MaskOutsideRect(CIP_RawImg &image, const Rect &rect) {
  if (!image.data || image.SampleBytes() == 0) return kIpUnsupported;
  // The inset is cut to whole pixels: a width below 1000 gives 0 and 2550 gives 2.
  const int dx = static_cast<int>(image.width * 0.001), dy = static_cast<int>(image.height * 0.001);
  const Rect r{rect.left + dx, rect.top + dy, rect.right - dx, rect.bottom - dy};
  if (image.bits == 8)
    FillOutside<uint8_t>(image, 0, r, 250);
  else
    FillOutside<uint16_t>(image, 0, r, 64000);
  return kIpOk;
}

int FillOutsideRect(CIP_RawImg &image, int firstLine, const Rect &rect, int value) {
  if (!image.data || image.SampleBytes() == 0) return kIpUnsupported;
  if (image.bits == 8)
    FillOutside<uint8_t>(image, firstLine, rect, static_cast<uint8_t>(value));
  else
    FillOutside<uint16_t>(image, firstLine, rect, static_cast<uint16_t>(value * 256));
  return kIpOk;
}

}  // namespace tavro::drvimg
