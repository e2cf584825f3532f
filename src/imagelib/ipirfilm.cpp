// The infrared analysis of a whole frame before its dust removal: how bright clean film
// is in the infrared image, how far its levels spread, where a second, dark population of
// defects begins, and whether the film is Kodachrome, whose dyes block infrared so that
// its infrared image shows the picture itself. Everything comes from the infrared and
// brightness histograms of the frame and from one comparison of the two images pixel by
// pixel, which runs over bands of rows at once. 16-bit histograms are walked in groups of
// 256 levels.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "ipisdr.h"
#include "ipisdrpixel.h"
#include "ipparallel.h"

namespace {

constexpr int kMinRowsPerBand = 16;

// A histogram seen in groups of `group` levels; a group is reported at its last level in
// the direction of the walk.
class GroupedHistogram {
 public:
  GroupedHistogram(const uint32_t *counts, long long full, long long group)
      : m_group(group), m_counts(static_cast<size_t>(full / group), 0) {
    if (!counts) return;
    for (long long v = 0; v < full; ++v) m_counts[static_cast<size_t>(v / group)] += counts[v];
  }
  long long Groups() const { return static_cast<long long>(m_counts.size()); }
  unsigned long long Count(long long g) const { return m_counts[static_cast<size_t>(g)]; }
  long long GroupOf(long long level) const { return level / m_group; }
  long long DownLevel(long long g) const { return g * m_group; }
  long long UpLevel(long long g) const { return g * m_group + m_group - 1; }

 private:
  long long m_group;
  std::vector<unsigned long long> m_counts;
};

struct Range {
  long long low = 0, high = 0;
};

// The film's range in one histogram, walked from the top down to level 1.
Range WalkRange(const GroupedHistogram &h, unsigned long long u, unsigned long long noise) {
  Range r;
  bool lowSet = false, highSet = false, replaced = false;
  unsigned long long cum = 0, previous = 0;
  bool havePrevious = false;
  for (long long g = h.Groups() - 1; g >= 0; --g) {
    const long long level = h.DownLevel(g);
    if (level < 1) break;
    const unsigned long long c = h.Count(g);
    cum += c;
    if (!lowSet && cum > 900 * u && c < noise) {
      r.low = level;
      lowSet = true;
    }
    if (c > noise) {
      if (!highSet) {
        r.high = level;
        highSet = true;
      } else if (!replaced && havePrevious && c > 3 * previous && cum < 500 * u) {
        r.high = level;
        replaced = true;
      }
    }
    previous = c;
    havePrevious = true;
  }
  if (r.low == 0 || r.low > r.high) r.low = 0;
  return r;
}

}  // namespace

int AnalyseIrFilm(CIP_RawImg *colour, CIP_RawImg *infrared, IsdrParams *p, int left, int top, int right,
                  int bottom) {
  const IPRegion rect{left, top, right, bottom};
  if (infrared->iChannels > 1 && rect.Area() > 0) return IP_ERR_IR_CHANNELS;
  // Both images are read at the same pixel positions.
  if (infrared->iWidth != colour->iWidth || infrared->iHeight != colour->iHeight) return IP_ERR_IR_CHANNELS;
  const long long full = colour->iBits >= 16 ? 65536 : (1LL << colour->iBits);
  const bool words = colour->iBits > 8;
  const long long group = words ? 256 : 1;
  const long long step = words ? 256 : 1;
  const unsigned long long N = static_cast<unsigned long long>(rect.Area());
  const unsigned long long u = N / 1000;
  const unsigned long long level98 = static_cast<unsigned long long>(static_cast<float>(full / 100) * 98.0f);
  const unsigned long long noise =
      static_cast<unsigned long long>(p->fNoisePercent * static_cast<float>(N) / 100.0f);

  int status = colour->ComputeLumaHistogram(-1.0f, rect, 1, -1.0f);
  if (status != IP_OK) return status;
  status = infrared->ComputeHistogram(nullptr, 1, -1.0f, -1.0f, rect);
  if (status != IP_OK) return status;
  const GroupedHistogram cIR(infrared->pChannelHist, full, group);
  const GroupedHistogram cL(colour->pLumaHist, full, group);

  // 2. The film's range in both histograms.
  const Range ir = WalkRange(cIR, u, noise);
  const Range lum = WalkRange(cL, u, noise);
  const long long irLow = ir.low, irHigh = ir.high, lLow = lum.low, lHigh = lum.high;

  // 3. The defect level: where a second, dark population starts below the main peak.
  long long divisor = std::max(full * 20 / 100, irHigh - irLow + 1);
  if (words) divisor /= 256;
  const unsigned long long avg = divisor > 0 ? N / static_cast<unsigned long long>(divisor) : N;
  const unsigned long long small = avg * 50 / 1000, half = avg / 2, twice = 2 * avg;
  long long defectLevel = irHigh;
  {
    bool seenPeak = false, rising = true, ran = false, stopped = false;
    unsigned long long mn = N, mx = 0, cum = 0;
    long long g = cIR.GroupOf(irHigh);
    for (; g >= 0 && cIR.DownLevel(g) > irLow; --g) {
      ran = true;
      const unsigned long long c = cIR.Count(g);
      cum += c;
      mx = std::max(mx, c);
      if (c > small) {
        if (!seenPeak) {
          seenPeak = c > half;
        } else if (rising) {
          if (c < twice && c < mx - mx / 100 && cum > 500 * u) rising = false;
        } else {
          mn = std::min(mn, c);
          if (c != mn && c > mn + mn / 4) {
            stopped = true;
            break;
          }
        }
      } else if (!rising) {
        stopped = true;
        break;
      }
    }
    if (stopped)
      defectLevel = cIR.DownLevel(g);
    else if (ran)
      defectLevel = irLow;
  }

  // 4. The brightness split between the picture's dark and bright parts.
  const int kind = p->iFilmKind;
  long long lSplit = (lLow + lHigh) / 2;
  unsigned long long cumL2 = 0;
  auto startGroup = [&](const GroupedHistogram &h) { return kind == 1 ? 0 : h.Groups() - 1; };
  auto levelOf = [&](const GroupedHistogram &h, long long g) {
    return kind == 1 ? h.UpLevel(g) : h.DownLevel(g);
  };
  if (kind == 1 || kind == 2) {
    const unsigned long long K = (kind == 1 ? 430 : 570) * u;
    unsigned long long cum = 0, maxc = 0, prev = 0;
    for (long long g = startGroup(cL); g >= 0 && g < cL.Groups(); g += kind == 1 ? 1 : -1) {
      const long long level = levelOf(cL, g);
      if (kind == 1 ? !(level < lHigh) : !(level > lLow)) break;
      const unsigned long long c = cL.Count(g);
      cum += c;
      if (c == 0) {
        prev = 0;
        continue;
      }
      maxc = std::max(maxc, c);
      const unsigned long long m = std::max(prev, c);
      if (cum <= K && !(maxc > u && maxc / m > 7 && m < 2 * u)) {
        prev = c;
        continue;
      }
      if (static_cast<unsigned long long>(level) <= level98) {
        lSplit = level;
        cum = std::min(cum, K);
        break;
      }
      maxc = 0;
    }
    cumL2 = cum;
  }

  // 5. The infrared split over the same share of the frame.
  long long irSplit = (irLow + irHigh) / 2;
  if (kind == 1 || kind == 2) {
    const unsigned long long k = kind == 1 ? 720 : 1350;
    const unsigned long long target = k * cumL2 / 1000;
    unsigned long long sum = 0;
    for (long long g = startGroup(cIR); g >= 0 && g < cIR.Groups(); g += kind == 1 ? 1 : -1) {
      const long long level = levelOf(cIR, g);
      if (kind == 1 ? !(level < irHigh) : !(level > irLow)) break;
      sum += cIR.Count(g);
      if (sum > target) {
        irSplit = level;
        break;
      }
    }
  }

  // 6. The first infrared level from the bottom that holds more than an even share.
  long long firstAboveAvg = 0;
  for (long long g = 0; g < cIR.Groups() && cIR.UpLevel(g) < irHigh; ++g)
    if (cIR.Count(g) > avg) {
      firstAboveAvg = cIR.UpLevel(g);
      break;
    }

  // 7. Pixels whose infrared and brightness classes differ.
  std::atomic<unsigned long long> mismatch{0}, bothDark{0}, below{0};
  const int x0 = std::max(left, 0), x1 = std::min(right, colour->iWidth);
  const int y0 = std::max(top, 0), y1 = std::min(bottom, colour->iHeight);
  if (x1 > x0 && y1 > y0) {
    const bool twoSample = colour->bTwoSample == 1;
    const int channels = twoSample ? 2 : colour->iChannels;
    const int W = colour->iWidth;
    IPParallelRows(y1 - y0, kMinRowsPerBand, [&](int first, int end) {
      unsigned long long mis = 0, dark = 0, low = 0;
      for (int y = y0 + first; y < y0 + end; ++y)
        for (int x = x0; x < x1; ++x) {
          const size_t pixel = static_cast<size_t>(y) * W + x;
          long long irv, luma;
          if (words) {
            irv = reinterpret_cast<const uint16_t *>(infrared->pImageData)[pixel * infrared->iChannels];
            luma = IsdrReadPixel(twoSample, channels, reinterpret_cast<const uint16_t *>(colour->pImageData),
                                 pixel * channels, nullptr);
          } else {
            irv = infrared->pImageData[pixel * infrared->iChannels];
            luma = IsdrReadPixel(twoSample, channels, colour->pImageData, pixel * channels, nullptr);
          }
          const bool irBright = irv >= irSplit, lBright = luma >= lSplit;
          if (irBright != lBright) ++mis;
          if (!irBright && !lBright) ++dark;
          if (irv < defectLevel) ++low;
        }
      mismatch += mis;
      bothDark += dark;
      below += low;
    });
  }

  // 8. The Kodachrome score.
  unsigned long long score = mismatch;
  const long long d = std::llabs((irLow - lLow) - irHigh + lHigh) * 1000 / full;
  if ((kind == 1 && d < 100) || (kind == 2 && d < 85)) {
    const long long k = kind == 1 ? 7 : 12;
    score = static_cast<unsigned long long>(1000 - (1000 - d) / k) * score / 1000;
  }
  const long long w = (irHigh - irLow) * 1000 / full;
  const float area = static_cast<float>(N);
  if (w > 345) {
    score = static_cast<unsigned long long>(1000 - w / 4) * score / 1000;
    if (N > 0 && static_cast<float>(bothDark) / area > 0.2f && static_cast<float>(score) / area > 0.27f)
      score = static_cast<unsigned long long>((1.0f - 0.66f * static_cast<float>(bothDark) / area) *
                                              static_cast<float>(score));
  }
  if (w < 165)
    score = static_cast<unsigned long long>(
        ((static_cast<float>(345 - w) * 1.05f + 1000.0f) * static_cast<float>(score)) / 1000.0f);
  if (kind == 2 && w > 165) score = static_cast<unsigned long long>(static_cast<float>(score) * 0.95f);
  const bool koda = score < 260 * u;

  // 9, 10. Results.
  p->bKodachrome = koda ? 1 : 0;
  p->iIrLevel = static_cast<int>((below > 200 * u ? defectLevel - 1 : firstAboveAvg) - step);
  p->iIrHigh = static_cast<int>(irHigh);
  p->iIrLow = static_cast<int>(irLow);
  int base = koda ? p->iRadiusBaseKodachrome : p->iRadiusBase;
  if (p->fThresholdFactor > 1.0f) ++base;
  int dpi = p->iDpi;
  int radius;
  if (dpi <= 320) {
    radius = 0;
  } else if (koda) {
    radius = dpi <= 1200 ? 0 : dpi / 1200 - 1 + base;
  } else if (dpi <= 1200) {
    radius = base > 0 ? base : base + 1;
  } else {
    if (dpi < 2000) dpi += 600;
    radius = dpi / 1200 - 1 + base;
  }
  p->iRadius = radius;
  return IP_OK;
}
