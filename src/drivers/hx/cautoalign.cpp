// CAutoAlign: column profile, border check, level tables, the four edge pattern
// searches, the debug dumps, and NeedFilmMove.
#include "cautoalign.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "folders.h"

namespace {

// Percentage of the border check's levels (the same in both drivers).
int BorderPercent(int upper) {
  if (upper > 200) return 90;
  if (upper > 100) return 92;
  if (upper > 50) return 85;
  return 80;
}

constexpr int kStartLevel = 15;      // both levels start here; both at 15 = unset
constexpr float kUncovered = -1.0f;  // profile value of a column without film
// The level table divides by three, so a gap column that stays in the analysis ends up at level
// 250.
constexpr float kUncoveredLevel = 750.0f;
constexpr int kSkipSample = 250;  // a pixel with every sample above is light through a gap

// Pixel classes of the pattern tests.
struct Tally {
  int64_t match = 0, near = 0, miss = 0;

  // Reference and pixel must lie on the same side outside lo..hi. With lo 15, hi 200, margin 10
  // and a reference of 220, a pixel of 205 matches, 195 is near and 190 is a miss. A reference
  // inside the band makes every pixel a miss.
  void Add(int m, int ref, int lo, int hi, int margin) {
    if ((ref < lo && m < lo) || (ref > hi && m > hi))
      ++match;
    else if ((ref < lo && m < lo + margin) || (ref > hi && m > hi - margin))
      ++near;
    else
      ++miss;
  }
  int64_t Total() const { return match + near + miss; }
  // Add must have run at least once: an empty tally gives 0/0, and since NaN compares false both
  // tests below would pass.
  float NearOrMissRatio() const { return static_cast<float>(near + miss) / static_cast<float>(Total()); }
  float MissRatio() const { return static_cast<float>(miss) / static_cast<float>(Total()); }
  // Of 1000 pixels, 250 near and 20 missed pass, while 300 near fail even without a miss.
  bool StrictPass() const {
    return !(static_cast<double>(NearOrMissRatio()) > 0.275 || static_cast<double>(MissRatio()) > 0.05);
  }
  // Here near pixels alone never fail: 300 near of 1000 pass, but a single miss beside them fails
  // the tally.
  bool LenientPass() const {
    return !((static_cast<double>(NearOrMissRatio()) > 0.275 && miss > 0) ||
             static_cast<double>(MissRatio()) > 0.05);
  }
};

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A failed open gives an empty handle, which each dump tests before writing.
File OpenFile(const std::filesystem::path &file, const char *mode) {
  return File(std::fopen(file.c_str(), mode));
}

// Low byte first, as the "II" mark in the TIFF header promises: 300 is stored as 2C 01.
void PutU16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The steps must stand in falling order of their bounds, because the first one exceeded wins. The
// comparison is strict: with the HX table 81 gives 90 percent, but 80 falls through to the next
// step and gives 82.
int AlignLevels::PercentFor(int32_t largest) const {
  for (const Step &step : steps)
    if (largest > step.above) return step.percent;
  return rest;
}

CAutoAlign::CAutoAlign(const AlignLevels &levels) : m_Levels(levels) {}

CAutoAlign::CAutoAlign(const uint8_t *image, int32_t width, int32_t height, const AlignLevels &levels)
    : pImage(image), nWidth(width), nHeight(height), m_Levels(levels) {}

CAutoAlign::~CAutoAlign() {
  delete[] pDiff;
  delete[] pLevel;
}

std::filesystem::path CAutoAlign::DumpPath(const char *name) {
  return tavro::folders::SystemRoot() / "vemoinfo" / name;
}

// The division truncates, so samples 10, 10 and 12 give 10. The offset is computed in 64 bits to
// hold for large images.
int CAutoAlign::PixelMean(int32_t line, int32_t column) const {
  const uint8_t *p = pImage + (static_cast<int64_t>(line) * nWidth + column) * 3;
  return (p[0] + p[1] + p[2]) / 3;
}

// Level entry of a column for the pixel tests. The table has one entry fewer than the
// image has columns; the last image column uses the last entry.
int32_t CAutoAlign::LevelAt(int32_t column) const {
  return pLevel[std::min(column, nCount - 1)];
}

// True means that FindSteps may follow, not that tables exist: when CheckBorder settles the
// result, the function returns before building them and GetDiff gives null.
bool CAutoAlign::AnalyzeImage() {
  if (!pImage || nWidth <= 0 || nHeight <= 0) return false;
  if (bDump) SaveTiff(DumpPath("align.tif"), nWidth, nHeight, pImage);

  delete[] pDiff;
  pDiff = nullptr;

  // Column profile: mean R + G + B of the pixels that are not light through a gap; a
  // column where fewer than three quarters of the lines hold film is uncovered.
  std::vector<float> profile(nWidth);
  // For 100 lines this is 75; a column with exactly 75 film lines still counts as covered.
  const float needed = 75.0f / 100.0f * static_cast<float>(nHeight);
  for (int32_t x = 0; x < nWidth; ++x) {
    float sum = 0.0f, count = 0.0f;
    for (int32_t y = 0; y < nHeight; ++y) {
      const uint8_t *p = pImage + (static_cast<int64_t>(y) * nWidth + x) * 3;
      // All three samples must exceed the limit; a strongly coloured pixel such as 255, 255, 100
      // is kept as film.
      if (p[0] > kSkipSample && p[1] > kSkipSample && p[2] > kSkipSample) continue;
      sum += static_cast<float>(p[0] + p[1] + p[2]);
      count += 1.0f;
    }
    // needed is above zero for any valid height, so a column with no film pixel takes the first
    // branch and never divides by zero.
    profile[x] = count < needed ? kUncovered : sum / count;
  }

  // CheckBorder works on the profile in place; when it returns false after finding gaps, it has
  // already replaced their negative marks.
  if (CheckBorder(profile.data())) return true;

  // The tables are (re)allocated whenever the difference table is missing, so that a
  // second analysis of the same object does not write through a freed table.
  if (nWidth != nCount + 1 || !pDiff) {
    delete[] pLevel;
    nCount = nWidth - 1;
    pDiff = new int32_t[std::max(nCount, 1)]();
    pLevel = new int32_t[std::max(nCount, 1)]();
  }
  // Entry i describes the boundary between columns i and i + 1, and its level is that of the
  // right-hand column. Differences stay in units of R + G + B while levels are divided by three:
  // profile values 300 and 345 give difference 45 and level 115.
  for (int32_t i = 0; i < nCount; ++i) {
    pDiff[i] = std::abs(static_cast<int32_t>(profile[i] - profile[i + 1]));
    pLevel[i] = static_cast<int32_t>(profile[i + 1] / 3.0f);
  }
  if (bDump) {
    SaveValues(DumpPath("align_diff.txt"), pDiff, nCount);
    SaveValues(DumpPath("align_data.txt"), pLevel, nCount);
  }

  nLower = nUpper = kStartLevel;
  for (int32_t i = 0; i < nCount; ++i) {
    nLower = std::min(nLower, pLevel[i]);
    nUpper = std::max(nUpper, pLevel[i]);
  }
  // The lower level is raised by 5 percent of the range before the upper one is scaled, so the
  // order matters. With the HX table, extremes 5 and 200 become 14 and 180.
  nLower = nLower + (nUpper - nLower) * 5 / 100;
  nUpper = nUpper * m_Levels.PercentFor(nUpper) / 100;
  // The raise may not lift the lower level above its start: 15 and 250 would give 26, which is cut
  // back to 15.
  nLower = std::min(nLower, kStartLevel);
  return true;
}

// Derives the band from one film column next to a gap. A value of 120 gives 15 and 110, so the
// column it came from lies above its own band, and only darker columns then count as picture.
void CAutoAlign::SetBorderLevels(float v) {
  nLower = kStartLevel;
  nUpper = kStartLevel;
  if (v > 0.0f && v < kStartLevel) nLower = static_cast<int32_t>(v);
  if (v > kStartLevel) nUpper = static_cast<int32_t>(v);
  nLower = nLower + (nUpper - nLower) * 5 / 100;
  nUpper = nUpper * BorderPercent(nUpper) / 100;
  nLower = std::min(nLower, kStartLevel);
}

// Tells whether a column holds picture even if its mean does not show it: more than 15 percent of
// its lines must lie in the band. Of 100 lines, 16 are enough and 10 are not. Unlike InBand, the
// limits themselves count as inside.
bool CAutoAlign::ColumnTest(int32_t column) const {
  int64_t inside = 0, outside = 0;
  for (int32_t y = 0; y < nHeight; ++y) {
    const int m = PixelMean(y, column);
    if (m >= nLower && m <= nUpper)
      ++inside;
    else
      ++outside;
  }
  return static_cast<float>(inside) / static_cast<float>(inside + outside) > 0.15f;
}

bool CAutoAlign::CheckBorder(float *p) {
  const int32_t n = nWidth;
  // Without a gap there is no strip end to measure from; the profile goes back unchanged and the
  // pattern searches decide.
  if (std::none_of(p, p + n, [](float v) { return v < 0.0f; })) return false;
  for (int32_t i = 0; i < n; ++i)
    if (p[i] > 0.0f) p[i] /= 3.0f;

  auto unset = [this] { return nLower == kStartLevel && nUpper == kStartLevel; };
  bool found = false;
  int32_t result = 0;

  // Right end of the view.
  nLower = nUpper = kStartLevel;
  bool seen = false;
  int32_t u = n - 1;
  // Walks inwards from the right edge over the gap, then over bare film until picture begins. u
  // keeps the innermost gap column. With 400 columns, a gap from 390 and picture found at 380, the
  // result is 20.
  for (int32_t j = n - 1; j >= 0 && !found; --j) {
    if (p[j] < 0.0f) {
      seen = true;
      u = j;
      continue;
    }
    // Film at the very edge means the strip does not end on this side.
    if (!seen) break;
    // The first film column after the gap supplies the levels against which the following columns
    // are judged.
    if (unset()) {
      SetBorderLevels(p[j]);
      if (ColumnTest(j)) {
        result = n - j;
        found = true;
      }
    } else if (InBand(p[j])) {
      result = n - j;
      found = true;
    } else if (j < u - nLength2) {
      // No picture within nLength2 columns of the gap: the walk gives up and takes a position two
      // columns back. With n 400, u 390 and the default 25, it stops at j 364 and gives 34.
      result = n - j - 2;
      found = true;
    } else if (ColumnTest(j)) {
      result = n - j;
      found = true;
    }
  }

  // Left end, mirrored.
  if (!found) {
    // The levels start afresh, so this end is judged by its own first film column and not by what
    // the right end left behind.
    nLower = nUpper = kStartLevel;
    seen = false;
    u = 0;
    for (int32_t k = 0; k < n && !found; ++k) {
      if (p[k] < 0.0f) {
        seen = true;
        u = k;
        continue;
      }
      if (!seen) break;
      if (unset()) {
        SetBorderLevels(p[k]);
        if (ColumnTest(k)) {
          // Negative, as the strip must move the other way: picture found at column 20 gives -20.
          result = -k;
          found = true;
        }
      } else if (InBand(p[k])) {
        result = -k;
        found = true;
      } else if (k > u + nLength2) {
        result = 2 - k;
        found = true;
      } else if (ColumnTest(k)) {
        result = -k;
        found = true;
      }
    }
  }

  if (found) {
    nCase = kCaseBorder;
    nSteps = result;
    return true;
  }
  // Left at -1, a gap column would truncate to level 0 and pass for black; as 750 it reads as
  // bright.
  for (int32_t i = 0; i < n; ++i)
    if (p[i] < 0.0f) p[i] = kUncoveredLevel;
  return false;
}

int32_t CAutoAlign::FindSteps() {
  // A border result from AnalyzeImage is final, and the tables the patterns need were not built in
  // that case.
  if (nCase == kCaseBorder) {
    if (bDump) SaveResult(DumpPath("align_result.txt"), nCase, nSteps);
    return nSteps;
  }
  nSteps = 0;
  // Pattern 2 must stay last: it accepts whatever it is given, so any pattern after it would never
  // run. A pattern whose window is longer than the table is skipped, and if none accepts, the
  // steps stay 0.
  const struct {
    int pattern;
    int32_t length;
  } order[] = {{4, 1}, {1, nLength1}, {3, nLength3}, {2, nLength2}};
  for (const auto &step : order) {
    if (!pDiff || nCount <= 0 || step.length <= 0 || nCount < step.length) continue;
    if (MatchPattern(pDiff, nCount, step.pattern, step.length)) break;
  }
  if (bDump) SaveResult(DumpPath("align_result.txt"), nCase, nSteps);
  return nSteps;
}

// The patterns use positions in the table as indices into pLevel too, so AnalyzeImage must have
// built the level table and count may not exceed its length.
bool CAutoAlign::MatchPattern(const int32_t *table, int32_t count, int32_t pattern, int32_t length) {
  if (!table || count <= 0 || pattern <= 0 || length <= 0 || count < length) return false;
  switch (pattern) {
    case 1: return Pattern1(table, count, length);
    case 2: return Pattern2(table, count, length);
    case 3: return Pattern3(table, count, length);
    case 4: return Pattern4(table, count, length);
    default: return false;
  }
}

// Pattern 4: a uniform view without any edge; the whole view moves on.
bool CAutoAlign::Pattern4(const int32_t *table, int32_t count, int32_t) {
  // A single difference at the limit rules the pattern out. Differences are sums of three samples,
  // so the default 15 means about 5 grey levels.
  for (int32_t i = 0; i < count; ++i)
    if (table[i] >= nDiffLimit) return false;
  if (nHeight > nCount) return false;
  Tally tally;
  for (int32_t y = 0; y < nHeight; ++y)
    for (int32_t x = 0; x < nWidth; ++x) tally.Add(PixelMean(y, x), pLevel[y], nLower, nUpper, 15);
  if (!tally.StrictPass()) return false;
  nCase = 4;
  nSteps = nWidth;
  return true;
}

// Pattern 1: a pair of edges one frame apart, near the expected place.
bool CAutoAlign::Pattern1(const int32_t *table, int32_t count, int32_t n) {
  std::vector<int32_t> kernel(n, 0);
  // Only the window's two ends count: with n 428 these are entries 0 to 2 and 426 to 427, so the
  // score is the sum of five differences.
  for (int32_t i = 0; i < n; ++i) kernel[i] = (i < 3 || i > n - 3) ? 1 : 0;
  int32_t best = 0;
  int64_t bestScore = -1;
  for (int32_t s = 0; s <= count - n; ++s) {
    int64_t score = 0;
    for (int32_t i = 0; i < n; ++i) score += static_cast<int64_t>(kernel[i]) * table[s + i];
    // A strict comparison keeps the leftmost of equal scores.
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  if (bestScore < nMinScore1) return false;

  const int32_t mid = count / 2;
  const int32_t half = n / 2;
  // Looks for an out-of-band level followed by an in-band one, walking towards the centre, as
  // where border turns into picture. With count 499 and n 428 it visits positions 32 to 37 on the
  // left and 466 down to 461 on the right. One side is enough.
  auto check = [&](int sign) {
    bool raised = false;
    for (int32_t t = 0; t <= 5; ++t) {
      const int32_t pos = sign < 0 ? mid - half - 3 + t : mid + half + 3 - t;
      if (pos < 0 || pos >= count) continue;
      if (!InBand(static_cast<float>(pLevel[pos])))
        raised = true;
      else if (raised)
        return true;
    }
    return false;
  };
  if (!check(-1) && !check(+1)) return false;
  nCase = 1;
  // Zero when the pair is centred. With width 500 and n 428 the centred start is 36, so a pair
  // found at 30 gives 6 and one at 40 gives -4.
  nSteps = (nWidth - n) / 2 - best;
  return true;
}

// Pattern 3: one step with a quiet stretch beside it, searched from the right.
bool CAutoAlign::Pattern3(const int32_t *table, int32_t count, int32_t n) {
  const int32_t m = count - n + 1;
  std::vector<int32_t> p1(m, 0), p2(m, 0);
  // For each window start, p1 holds the sum of the left half and p2 the largest difference in the
  // right half.
  for (int32_t s = 0; s < m; ++s) {
    int64_t sum = 0;
    int32_t peak = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i < n / 2)
        sum += table[s + i];
      else
        peak = std::max(peak, table[s + i]);
    }
    p1[s] = static_cast<int32_t>(sum);
    p2[s] = peak;
  }
  if (bDump) {
    SaveValues(DumpPath("align_ptn3_1.txt"), p1.data(), m);
    SaveValues(DumpPath("align_ptn3_2.txt"), p2.data(), m);
  }

  int32_t best = -1, found = -1;
  for (int32_t s = m - n / 2 - 1; s >= 0; --s) {
    // c is the last position of the window's left half. With n 50, p2[s] covers differences c + 1
    // to c + 25 and p1[c] sums c to c + 24, so an edge at c stands out against the quiet stretch
    // to its right.
    const int32_t c = s + n / 2 - 1;
    // The first disturbed stretch ends the search, so an edge further left can't be chosen across
    // it. Picture levels end it in the next test too.
    if (p2[s] >= nDiffLimit) break;
    if (nLower < pLevel[c] && pLevel[c] < nUpper - 10) break;
    if (p1[c] > best) {
      best = p1[c];
      found = c;
    }
  }
  // The default minimum of 30 also refuses the -1 of a search that ended at once, so found is a
  // valid column from here on.
  if (best < nMinScore3) return false;

  const int32_t hiAdj = nUpper * 90 / 95;
  // Five columns past the edge the level must already be outside the band, or the area beside the
  // edge is picture and not border. The upper limit is tightened first: 180 becomes 170.
  const int32_t next = std::min(found + 5, nCount - 1);
  if (nLower <= pLevel[next] && pLevel[next] <= hiAdj) return false;

  Tally tally;
  for (int32_t y = 0; y < nHeight; ++y)
    for (int32_t x = found; x < nWidth; ++x) tally.Add(PixelMean(y, x), LevelAt(x), nLower, hiAdj, 15);
  if (!tally.StrictPass()) return false;
  nCase = 3;
  nSteps = count - found;
  return true;
}

// Pattern 2: the strongest edge by a one-period wave window, then a walk to the edge of
// the frame. It always gives a result.
bool CAutoAlign::Pattern2(const int32_t *table, int32_t count, int32_t n) {
  const int32_t half = n / 2;
  const int32_t taps = 2 * half + 1;
  std::vector<float> cosWin(taps), sinWin(taps);
  // With n 25 the windows have 25 taps over one full period: the cosine one is 1 at both ends and
  // 0 in the middle, the sine one is 0.5 in both places.
  for (int32_t i = 0; i < taps; ++i) {
    const double a = 6.2831852 * i / (n - 1);
    cosWin[i] = static_cast<float>((std::cos(a) + 1.0) * 0.5);
    sinWin[i] = static_cast<float>((std::sin(a) + 1.0) * 0.5);
  }

  std::vector<float> w(count, 0.0f);
  std::vector<int32_t> idx(count);
  for (int32_t j = 0; j < count; ++j) {
    float sC = 0.0f, sS = 0.0f;
    int32_t used = 0;
    for (int32_t t = -half; t <= half; ++t) {
      // Positions beyond the table are left out, and dividing by the number used keeps scores near
      // the ends comparable with the others.
      if (j + t < 0 || j + t >= count) continue;
      sC += static_cast<float>(table[j + t]) * cosWin[t + half];
      sS += static_cast<float>(table[j + t]) * sinWin[t + half];
      ++used;
    }
    const bool atEnd = j - half < 0 || j + half >= count;
    if (atEnd)
      w[j] = sS > sC ? (sS - sC) / static_cast<float>(used) : 0.0f;
    else
      w[j] = sC > sS ? (sC - sS) / static_cast<float>(used) : 0.0f;
    idx[j] = j;
  }
  // Sorts by falling score in place, in time quadratic in count. Both arrays must be swapped
  // together, so that idx[r] still names the column ranked r.
  for (int32_t j = 0; j < count; ++j)
    for (int32_t k = j; k < count; ++k)
      if (w[k] > w[j]) {
        std::swap(w[j], w[k]);
        std::swap(idx[j], idx[k]);
      }

  auto columnPasses = [&](int32_t column, int32_t ref) {
    Tally tally;
    for (int32_t y = 0; y < nHeight; ++y) tally.Add(PixelMean(y, column), ref, nLower, nUpper, 10);
    return tally.LenientPass();
  };
  auto outOfBand = [&](int32_t level) { return !InBand(static_cast<float>(level)); };

  int32_t g = -1;
  for (int32_t r = 0; r < count && g < 0; ++r) {
    const int32_t cand = idx[r];
    // The end columns lack a neighbour, so their own level alone decides.
    if (cand == 0 || cand == count - 1) {
      if (outOfBand(pLevel[cand])) g = cand;
      continue;
    }
    const int32_t a = pLevel[cand - 1], b = pLevel[cand], c = pLevel[cand + 1];
    // A candidate needs all three levels on the same side of the band, so that the walk below
    // starts in border and not in picture.
    const bool allLow = a < nLower && b < nLower && c < nLower;
    const bool allHigh = a > nUpper && b > nUpper && c > nUpper;
    if (!allLow && !allHigh) continue;
    Tally tally;
    for (int32_t y = 0; y < nHeight; ++y)
      for (int32_t x = cand - 1; x <= cand + 1; ++x) tally.Add(PixelMean(y, x), b, nLower, nUpper, 10);
    if (tally.LenientPass()) g = cand;
  }
  // With no acceptable candidate the walk starts at the left end, which is why this pattern still
  // gives a result.
  if (g < 0) g = 0;

  // A column past the end of the level table ends the walk like a frame edge.
  auto stopsAt = [&](int32_t c) {
    if (c < 0 || c >= count) return true;
    return InBand(static_cast<float>(pLevel[c])) || !columnPasses(c, pLevel[c]);
  };
  // The walk goes from the border inwards to the first column that looks like picture, at most n
  // columns. In the left half, a stop at 18 gives -17. In the right half with width 500, a stop at
  // 470 gives 29.
  if (g < nWidth / 2) {
    int32_t c = g;
    for (; c < g + n; ++c)
      if (stopsAt(c)) break;
    nSteps = 1 - c;
  } else {
    int32_t c = g;
    for (; c >= g - n; --c)
      if (stopsAt(c)) break;
    nSteps = c >= g - n ? nWidth - 1 - c : nWidth - (g - n - 1);
  }
  nCase = 2;
  return true;
}

void CAutoAlign::SaveValues(const std::filesystem::path &file, const int32_t *table, int32_t count) {
  File f = OpenFile(file, "w");
  if (!f) return;
  for (int32_t i = 0; i < count; ++i) std::fprintf(f.get(), "%d\n", table[i]);
}

void CAutoAlign::SaveResult(const std::filesystem::path &file, int32_t caseValue, int32_t steps) {
  File f = OpenFile(file, "w");
  if (!f) return;
  std::fprintf(f.get(), "Case = %d\n", caseValue);
  std::fprintf(f.get(), "Steps = %d\n", steps);
}

void CAutoAlign::SaveTiff(const std::filesystem::path &file, int32_t width, int32_t height,
                          const uint8_t *rgb) {
  File f = OpenFile(file, "wb");
  if (!f) return;
  // The pixels follow the fixed head: 8 bytes of file header, 2 of entry count, 14 entries of 12
  // bytes, 4 for the next-directory link, 6 of bit depths and 16 for two resolutions make 204.
  // Adding an entry shifts every offset in the table.
  constexpr size_t kDataOffset = 204;
  const uint32_t dataBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3;
  std::vector<uint8_t> head(kDataOffset, 0);
  head[0] = 'I';
  head[1] = 'I';
  PutU16(head, 2, 42);
  PutU32(head, 4, 8);
  PutU16(head, 8, 14);
  enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };
  // TIFF requires the entries in rising order of tag. Width and height are stored as 16-bit
  // values, so neither may exceed 65535.
  const struct {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[14] = {
      {254, kLong, 1, 0},
      {256, kShort, 1, static_cast<uint32_t>(width)},
      {257, kShort, 1, static_cast<uint32_t>(height)},
      {258, kShort, 3, 182},
      {259, kShort, 1, 1},
      {262, kShort, 1, 2},
      {273, kLong, 1, kDataOffset},
      {277, kShort, 1, 3},
      {278, kShort, 1, static_cast<uint32_t>(height)},
      {279, kLong, 1, dataBytes},
      {282, kRational, 1, 188},
      {283, kRational, 1, 196},
      {284, kShort, 1, 1},
      {296, kShort, 1, 2},
  };
  size_t at = 10;
  for (const auto &e : entries) {
    PutU16(head, at, e.tag);
    PutU16(head, at + 2, e.type);
    PutU32(head, at + 4, e.count);
    if (e.type == kShort && e.count == 1)
      PutU16(head, at + 8, e.value);  // a single short sits left-justified in the value field
    else
      PutU32(head, at + 8, e.value);
    at += 12;
  }
  PutU32(head, at, 0);  // no next directory; at is 178 here
  // The three bit depths do not fit in the entry's value field, so tag 258 points here; tags 282
  // and 283 point to the 300/1 fractions that follow.
  PutU16(head, 182, 8);
  PutU16(head, 184, 8);
  PutU16(head, 186, 8);
  PutU32(head, 188, 300);
  PutU32(head, 192, 1);
  PutU32(head, 196, 300);
  PutU32(head, 200, 1);
  std::fwrite(head.data(), 1, head.size(), f.get());
  if (dataBytes) std::fwrite(rgb, 1, dataBytes, f.get());
}

bool NeedFilmMove(uint32_t width, uint32_t height, const uint8_t *rgb, int32_t level, uint8_t log) {
  // A view this bright is decided at once, without counting and without a log entry.
  if (level > 210) return true;
  // The light limit lies 15 below the brightest level: 200 gives 185. A level of 34 or less ends
  // at 19 or below, and such a dark view never asks for a move.
  const int32_t top = std::clamp(level - 15, 8, 210);
  if (top <= 19) return false;

  uint32_t counts[256] = {};
  const uint32_t pixels = width * height;
  // Only the red sample of each pixel is counted, in keeping with level, which is a red mean too.
  for (uint32_t i = 0; i < pixels; ++i) ++counts[rgb[3 * static_cast<size_t>(i)]];
  uint32_t darkOrLight = 0, image = 0;
  for (int v = 0; v < 256; ++v) {
    // With a limit of 185, values 0 to 8 and 186 to 255 count as no picture.
    if (v < 9 || v > top)
      darkOrLight += counts[v];
    else
      image += counts[v];
  }
  // For 400 by 300 pixels this is 102000. The product with 85 is formed in 32 bits, which holds up
  // to about 50 million pixels.
  const uint32_t needed = width * height * 85 / 100;
  if (darkOrLight < needed) return false;

  if (log) {
    const auto file = tavro::folders::Documents() / "TavroScope5" / "FilmLoad.txt";
    // If the log can't be opened the entry is dropped, and the answer stays the same.
    if (std::FILE *f = std::fopen(file.c_str(), "a")) {
      std::fprintf(f, "Black & White = %lu\n", static_cast<unsigned long>(darkOrLight));
      std::fprintf(f, "Image = %lu\n", static_cast<unsigned long>(image));
      std::fprintf(f, "Should Image = %lu\n", static_cast<unsigned long>(needed));
      std::fprintf(f, "dwBlackWhiteCount >= dwImageRangeCount : Film Move\n");
      std::fclose(f);
    }
  }
  return true;
}
