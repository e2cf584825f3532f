// Infrared defect detection and repair; see ip_defect.h.
#include "ip_defect.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "cip_imageprocess.h"
#include "ip_colorspace.h"

namespace tavro::drvimg {

namespace {

constexpr int F = 256;  // detection works on 8-bit levels
// Result of the two CIP_ImageProcess entry points at the end when a step they depend on does not
// return kIpOk.
constexpr int kNotFound = 1003;
// The infrared of a Kodachrome pixel must lie this far (in normalised levels) below its
// luminance before the pixel is a defect candidate: grain alone moves the two apart by less.
constexpr double kNoiseMargin = 0.1;

// One flag for the whole process, so a stop request reaches whichever analysis is running. Relaxed
// access is enough because the flag publishes no other data.
std::atomic<int> g_stop{0};

bool Stopped() {
  return g_stop.load(std::memory_order_relaxed) != 0;
}

// Right shift that brings a sample to 8-bit levels: 8 for 16-bit data, 4 for 12-bit data, 0 for 8
// bits or fewer.
int Shift(const CIP_RawImg &img) {
  return img.bits > 8 ? img.bits - 8 : 0;
}

// Cuts a rectangle to the image, with right and bottom exclusive. For a 200 x 100 image {-5, 10,
// 300, 20} becomes {0, 10, 200, 20}.
Rect Clip(const Rect &r, int width, int height) {
  Rect c{std::clamp(r.left, 0, width), std::clamp(r.top, 0, height), std::clamp(r.right, 0, width),
         std::clamp(r.bottom, 0, height)};
  // An inverted rectangle becomes an empty one, so Area cannot go negative on a clipped rectangle.
  c.right = std::max(c.right, c.left);
  c.bottom = std::max(c.bottom, c.top);
  return c;
}

// Widened to 64 bits before the multiplication, so large scans do not overflow an int.
int64_t Area(const Rect &r) {
  return static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top);
}

// The 8-bit infrared levels of a one-channel image.
std::vector<uint8_t> IrLevels(const CIP_RawImg &ir) {
  const size_t n = static_cast<size_t>(ir.width) * ir.height;
  std::vector<uint8_t> out(n);
  const int shift = Shift(ir);
  // Each worker writes only the output elements of its own rows, so no locking is needed.
  cv::parallel_for_(cv::Range(0, ir.height), [&](const cv::Range &r) {
    for (size_t i = static_cast<size_t>(r.start) * ir.width; i < static_cast<size_t>(r.end) * ir.width; ++i)
      out[i] = static_cast<uint8_t>(std::min<uint32_t>(ir.Sample(i) >> shift, 255));
  });
  return out;
}

// The 8-bit luminance levels (299 R + 587 G + 114 B) / 1000 of a colour image.
std::vector<uint8_t> LumaLevels(const CIP_RawImg &img) {
  const size_t n = static_cast<size_t>(img.width) * img.height;
  std::vector<uint8_t> out(n);
  const int shift = Shift(img);
  cv::parallel_for_(cv::Range(0, img.height), [&](const cv::Range &r) {
    for (size_t i = static_cast<size_t>(r.start) * img.width; i < static_cast<size_t>(r.end) * img.width;
         ++i) {
      float rgb[3];
      img.ReadRGB(i, rgb);
      // The weights add up to 1000, so even 16-bit samples reach at most 65,535,000 and fit in 32
      // bits. The shift to 8 bits follows the weighting, which keeps the precision of deep samples
      // until the end.
      const uint32_t g =
          (299u * uint32_t(rgb[0]) + 587u * uint32_t(rgb[1]) + 114u * uint32_t(rgb[2])) / 1000u;
      out[i] = static_cast<uint8_t>(std::min<uint32_t>(g >> shift, 255));
    }
  });
  return out;
}

// Reads the levels without bounds checks; the rectangle must already be clipped to the image they
// came from.
void Histogram(const std::vector<uint8_t> &levels, int width, const Rect &r, int64_t h[F]) {
  std::fill(h, h + F, 0);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) ++h[levels[static_cast<size_t>(y) * width + x]];
}

// Top occupied level and lower end of a histogram walked from the top.
void RangeEnds(const int64_t h[F], double occupied, double area, int32_t &top, int32_t &low) {
  // Top is the highest level holding more than `occupied` pixels. Low is the first level, going
  // down, that holds fewer than `occupied` after 90% of the area has been passed. With area 1000,
  // limit 10, 950 pixels at 200 and 5 at 199, top is 200 and low is 199. Level 0 is not looked at.
  top = 0;
  low = 0;
  bool haveTop = false, haveLow = false;
  int64_t sum = 0;
  for (int v = F - 1; v >= 1; --v) {
    sum += h[v];
    if (!haveTop && h[v] > occupied) {
      top = v;
      haveTop = true;
    }
    // Waiting for 90% of the pixels keeps a gap inside the main distribution from being taken for
    // its lower end.
    if (!haveLow && sum > 0.9 * area && h[v] < occupied) {
      low = v;
      haveLow = true;
    }
  }
  // Guarantees low <= top, so the spans computed from them as top - low + 1 are at least 1.
  if (!haveLow || low > top) low = 0;
}

// Views the raw bytes as samples of type T. The caller picks T from img.bits: uint16_t above 8
// bits, otherwise the bytes are used directly.
template <typename T>
T *Samples(CIP_RawImg &img) {
  return reinterpret_cast<T *>(img.data);
}

// Marks of the detection: 0 defect, 1 and 2 accepted, the top level clean.
struct Marks {
  // Held by reference: a Marks object is a thin view, and the image must outlive it.
  CIP_RawImg &img;
  // The highest value of the mark image's bit depth, 255 for 8 bits and 65535 for 16.
  uint32_t clean;
  uint32_t Get(size_t i) const { return img.bits > 8 ? Samples<uint16_t>(img)[i] : img.data[i]; }
  void Set(size_t i, uint32_t v) {
    if (img.bits > 8)
      Samples<uint16_t>(img)[i] = static_cast<uint16_t>(v);
    else
      img.data[i] = static_cast<uint8_t>(v);
  }
};

// Gives whole sample values in R, G, B order, the order WritePixel expects back, whatever the
// storage order.
void ReadPixel(const CIP_RawImg &img, size_t pixel, int out[3]) {
  float rgb[3];
  img.ReadRGB(pixel, rgb);
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(rgb[c]);
}

// Values are narrowed without clamping, so they must fit the bit depth. The means and blends
// passed in lie between existing samples and therefore do. Channels beyond the third are left
// alone.
void WritePixel(CIP_RawImg &img, size_t pixel, const int v[3]) {
  // Position of R, G and B inside the stored pixel; a bgrFlag of 1 swaps red and blue.
  const int order[3] = {img.bgrFlag == 1 ? 2 : 0, 1, img.bgrFlag == 1 ? 0 : 2};
  for (int c = 0; c < 3; ++c) {
    const size_t i = pixel * img.channels + order[c];
    if (img.bits > 8)
      Samples<uint16_t>(img)[i] = static_cast<uint16_t>(v[c]);
    else
      img.data[i] = static_cast<uint8_t>(v[c]);
  }
}

}  // namespace

// DetectInfraredDefects calls this first, so a request left from an earlier run does not end the
// new one. RepairDefects does not reset the flag itself, which lets a stop raised during detection
// still end the repair.
void ResetDefectStop() {
  g_stop = 0;
}

// Takes effect at the next poll: before a tile in detection, before a line in repair. The analysis
// then returns kDefectStopped, and the output may be partly repaired.
void StopDefectAnalysis() {
  g_stop = 1;
}

// Allows a difference of 4% of n; for n = 256 the limit is 10.24, so 10 passes and 11 fails. A
// value of -1 on either side fails the test.
bool IsWithinTolerance(int a, int b, int n) {
  return a != -1 && b != -1 && std::abs(a - b) <= 0.04 * n;
}

// Decides in RepairDefects whether the two ends of a defect run may be blended.
bool IsSimilarColour(const int a[3], const int b[3], int fullScale) {
  const int bits = fullScale <= 256 ? 8 : 16;
  HSB ha, hb;
  RGBToHSBInt(a, &ha, bits);
  RGBToHSBInt(b, &hb, bits);
  float hue = std::fabs(ha.hue - hb.hue);
  // Hue is an angle, so the shorter way round counts: 350 and 10 differ by 20, not 340.
  if (hue > 180.0f) hue = 360.0f - hue;
  // Saturation and hue must both differ to reject the pair; a difference in one alone is
  // tolerated. Brightness is then tested on its own.
  if (std::fabs(ha.saturation - hb.saturation) > 0.1f && hue > 30.0f) return false;
  return std::fabs(ha.brightness - hb.brightness) <= 0.05f;
}

// Walks the infrared histogram from bright to dark and records where the main peak starts and
// ends, how many peaks there are and how deep the valleys between them go. The verdict and the two
// peak levels go into p, where the tile detection takes its thresholds from them. On refused input
// p stays unchanged.
int CIP_RawImg::DetectKodachrome(const Rect &requested, DefectParams &p) {
  if (channels != 1) return kIpInputRefused;
  if (!data || SampleBytes() == 0) return kIpUnsupported;
  const Rect rect = Clip(requested, width, height);
  const std::vector<uint8_t> levels = IrLevels(*this);
  int64_t h[F];
  Histogram(levels, width, rect, h);
  const double A = static_cast<double>(Area(rect));
  // The occupancy limit is a share of the whole image, whereas A, used for the pixel shares, is
  // the area of the clipped rectangle.
  const double O = static_cast<int64_t>(static_cast<double>(width) * height * p.peakCountPercent / 100.0);
  p.topLevel = -1;
  p.peakEndLevel = -1;
  int64_t sum = 0;
  int level30 = -1, endLevel = F - 1, peaks = 0, changes = 0;
  bool rising = true;
  double peak = 0, floor = 0, previousPeak = 0, highest = 0, deepest = -1;
  // The walk ends at level 39 at the latest, since 256 * 0.15 truncates to 38.
  for (int v = F - 1; v > static_cast<int>(F * 0.15); --v) {
    const double c = static_cast<double>(h[v]);
    sum += h[v];
    endLevel = v;
    // The top is the first level above the limit. The peak end is the last level before the count
    // drops below it again: if level 220 is the first below, the peak end is 221.
    if (p.topLevel < 0 && c > O)
      p.topLevel = v;
    else if (p.topLevel >= 0 && p.peakEndLevel < 0 && c < O)
      p.peakEndLevel = v + 1;
    // Level by which 30% of the pixels have been passed; its distance from the top tells how wide
    // a single peak is.
    if (level30 < 0 && sum > 0.3 * A) level30 = v;
    // A two-state machine: while rising it follows the peak and waits for a clear drop, then it
    // follows the floor and waits for a clear rise. `changes` counts the switches and stops the
    // analysis at ten.
    if (changes < 10 && c > O) {
      if (peaks == 0) {
        peaks = 1;
        peak = c;
        rising = true;
      } else if (rising) {
        if (c > peak) {
          // With peakDropPercent 30, a peak of 1000 counts as left once a level holds fewer than
          // 700 pixels.
          peak = c;
        } else if (c < peak * (1.0 - p.peakDropPercent / 100.0)) {
          rising = false;
          floor = c;
          highest = std::max(highest, peak);
          ++changes;
        }
      } else {
        floor = std::min(floor, c);
        // Rise over the floor, in percent, that starts a new peak. The lower the count is against
        // the last peak, the more is asked, since small counts fluctuate more in proportion. With
        // peakDropPercent 30, peak 1000 and floor 200, g is 12 and a new peak needs more than 224
        // pixels.
        double g;
        if (c >= 0.1 * peak)
          g = p.peakDropPercent * 0.4;
        else if (c < 0.01 * peak)
          g = p.peakDropPercent + 50.0;
        else if (c < 0.05 * peak)
          g = p.peakDropPercent + 25.0;
        else
          g = p.peakDropPercent * 0.8;
        if (c > floor * (g + 100.0) / 100.0 && c > 0.002 * A) {
          // A floor is recorded only once a new peak confirms it, so the final fall at the dark
          // end does not pass for a valley.
          deepest = deepest < 0 ? floor : std::min(deepest, floor);
          previousPeak = peak;
          peak = c;
          rising = true;
          ++peaks;
          ++changes;
        }
      }
    }
    // The last percent of pixels is left out, so a thin dark tail adds no peaks.
    if (sum > 0.99 * A) break;
  }
  (void)previousPeak;
  // The last peak may still be rising when the walk ends and would otherwise be missed.
  highest = std::max(highest, peak);
  // The peak never fell below the limit, so the last level visited serves as its end.
  if (p.peakEndLevel < 0) p.peakEndLevel = std::max(endLevel, 0);
  const double S = A > 0 ? static_cast<double>(sum) / A : 0.0;
  p.isKodachrome = 0;
  // Two shapes qualify here. Either more than 30% of the pixels lie at level 38 or below, or there
  // is one broad peak: 30% of the pixels are reached only 22 or more levels below the top, and the
  // walk went down below singlePeakLevel of the scale.
  if (S < 0.7 || (peaks == 1 && S > p.singlePeakShare && level30 >= 0 && p.topLevel - level30 > F * 0.085 &&
                  endLevel < F * p.singlePeakLevel)) {
    p.isKodachrome = 1;
  } else if (peaks >= 2 &&
             ((deepest >= 0 && deepest < highest * (1.0 - p.valleyDepthPercent / 100.0)) || changes > 3)) {
    // Several peaks qualify when the deepest valley lies far enough below the highest peak, or
    // when the histogram switched direction more than three times.
    p.isKodachrome = 1;
  }
  return kIpOk;
}

// Measures the level ranges of the infrared and of this colour image's luminance.
// MarkDefectsInTile normalises both with them, so this has to run before detection.
int CIP_RawImg::MeasureDefectRanges(CIP_RawImg &infrared, const Rect &requested, DefectParams &p) {
  if (infrared.channels != 1) return kIpInputRefused;
  // The sizes must match because one pixel index and one width address both images.
  if (!data || !infrared.data || SampleBytes() == 0 || infrared.width != width || infrared.height != height)
    return kIpUnsupported;
  const Rect rect = Clip(requested, width, height);
  const double A = static_cast<double>(Area(rect));
  const double O = A * p.rangePercent / 100.0;
  int64_t h[F];
  Histogram(IrLevels(infrared), width, rect, h);
  RangeEnds(h, O, A, p.irTop, p.irLow);
  Histogram(LumaLevels(*this), width, rect, h);
  RangeEnds(h, O, A, p.lumaTop, p.lumaLow);
  return kIpOk;
}

int CIP_RawImg::FindValidArea(const Rect &requested, Rect &area, const Rect &margins, float rangePercent) {
  if (channels != 1) return kIpInputRefused;
  if (!data || SampleBytes() == 0 || width <= 0 || height <= 0) return kIpUnsupported;
  // An empty extent in the request means the full extent of the image, decided separately for each
  // axis.
  Rect s = requested;
  if (s.right <= s.left) {
    s.left = 0;
    s.right = width;
  }
  if (s.bottom <= s.top) {
    s.top = 0;
    s.bottom = height;
  }
  s = Clip(s, width, height);
  // Band in which the mean level of a line counts as film. With rangePercent 10 it runs from 25.6
  // to 243.2, which leaves out lines that are almost black or almost white.
  const double E = F * rangePercent / 100.0, H = F - E / 2.0;
  const int shift = Shift(*this);
  const int sw = s.right - s.left, sh = s.bottom - s.top;
  // A row or column is judged by its middle tenth only, at least one pixel, which keeps the probes
  // cheap and away from the other two borders.
  const int lenX = std::max(1, sw / 10), lenY = std::max(1, sh / 10);
  const int cx0 = s.left + (sw - lenX) / 2, cy0 = s.top + (sh - lenY) / 2;
  const auto inside = [&](double m) { return m >= E && m <= H; };
  const auto rowProbe = [&](int y) {
    double sum = 0;
    for (int x = cx0; x < cx0 + lenX; ++x) sum += Sample(static_cast<size_t>(y) * width + x) >> shift;
    return sum / lenX;
  };
  const auto colProbe = [&](int x) {
    double sum = 0;
    for (int y = cy0; y < cy0 + lenY; ++y) sum += Sample(static_cast<size_t>(y) * width + x) >> shift;
    return sum / lenY;
  };
  // Each side keeps the requested edge when its search finds nothing.
  Rect a = s;
  // Rows are searched from a fifth inside the area outwards, and the first row outside the band
  // marks the border. For 1000 rows the search goes from 200 up to 0; if row 30 fails, the top
  // becomes 31.
  for (int y = s.top + sh / 5; y >= s.top; --y)
    if (!inside(rowProbe(y))) {
      a.top = y + 1;
      break;
    }
  // The mirror image of the top search; bottom is exclusive, so the failing row itself is the
  // value.
  for (int y = s.bottom - 1 - sh / 5; y < s.bottom; ++y)
    if (!inside(rowProbe(y))) {
      a.bottom = y;
      break;
    }
  // Columns go the other way, from the outside in, and stop at the first one inside the band.
  for (int x = s.left; x < s.right; ++x)
    if (inside(colProbe(x))) {
      a.left = x;
      break;
    }
  // Starts three columns in and sets the exclusive edge two past the column found, which cannot
  // exceed the requested one.
  for (int x = s.right - 3; x >= s.left; --x)
    if (inside(colProbe(x))) {
      a.right = std::min(x + 2, s.right);
      break;
    }
  a = Clip(a, width, height);
  // Margins shrink the area inwards. If they exceed it, the checks below collapse it to an empty
  // rectangle instead of an inverted one.
  a.left = std::max(a.left, s.left) + margins.left;
  a.top = std::max(a.top, s.top) + margins.top;
  a.right = std::min(a.right, s.right) - margins.right;
  a.bottom = std::min(a.bottom, s.bottom) - margins.bottom;
  a.right = std::max(a.right, a.left);
  a.bottom = std::max(a.bottom, a.top);
  area = a;
  return kIpOk;
}

// Marks the defects of one tile. It derives an infrared threshold, finds the film edges, paints a
// square of zeros around each defect pixel and finally releases large compact regions. The marks
// must start out clean, and p must already hold the ranges of MeasureDefectRanges and the peak
// levels of DetectKodachrome.
int CIP_RawImg::MarkDefectsInTile(CIP_RawImg &infrared, CIP_RawImg &markImage, const Rect &requested,
                                  DefectParams &p, float factor) {
  if (infrared.channels != 1) return kIpInputRefused;
  const int W = width, Himg = height;
  const Rect tile = Clip(requested, W, Himg);
  if (Area(tile) == 0) return kIpOk;
  // Levels are taken for the whole image, since the neighbour tests and the region test look
  // beyond the tile.
  const std::vector<uint8_t> ir = IrLevels(infrared);
  const std::vector<uint8_t> luma = LumaLevels(*this);
  Marks marks{markImage, (1u << markImage.bits) - 1u};
  const bool kodachrome = p.isKodachrome == 1;

  // 1.-2. Ranges and the dark-neighbourhood limit.
  const double lumaSpan = p.lumaTop - p.lumaLow + 1, irSpan = p.irTop - p.irLow + 1;
  const int64_t tileArea = Area(tile);
  int64_t topLuma = 0;
  for (int y = tile.top; y < tile.bottom; ++y)
    for (int x = tile.left; x < tile.right; ++x) topLuma += luma[static_cast<size_t>(y) * W + x] >= F * 0.985;
  // Whole percentage of tile pixels whose luminance level is 253 or more.
  const int share = static_cast<int>(topLuma * 100 / tileArea);
  const double Wd = F * p.darkNeighbourPercent / 100.0;
  // Bright tiles raise the limit for a dark neighbourhood. With darkNeighbourPercent 5, Wd is
  // 12.8; a share of 6 gives 12.8 + 12.8 * 6 / 3 = 38.4.
  const double darkLimit = Wd + Wd * share / 3.0;

  // 3.-4. Threshold.
  int64_t h[F];
  Histogram(ir, W, tile, h);
  // Count below which a level is regarded as the foot of the peak; it is doubled when the peak
  // spans fewer than 76.8 levels.
  double m = static_cast<double>(W) * Himg * p.thresholdAreaPercent / 100.0;
  if (p.topLevel - p.peakEndLevel < 0.3 * F) m *= 2;
  // Goes down from the top level to the first sparsely filled one after half the tile has been
  // counted. That is where the clean film ends; -1 means no such level down to 42.
  int t = -1;
  int64_t sum = 0;
  for (int v = p.topLevel < 0 ? F - 1 : p.topLevel; v >= F / 6; --v) {
    sum += h[v];
    if (sum > tileArea / 2 && h[v] < m) {
      t = v;
      break;
    }
  }
  double k;
  if (kodachrome) {
    const double d = p.topLevel - p.peakEndLevel;
    // Kodachrome places its limits inside the peak instead of at its foot. With a peak from 200 to
    // 240 and kodachromeLevelPercent 50, t is 220.
    t = static_cast<int>(d * p.kodachromeLevelPercent / 100.0 + p.peakEndLevel);
    k = d * p.kodachromeLimitPercent / 100.0 + p.peakEndLevel;
  } else {
    // Without a foot the middle of the scale, 128, is used.
    if (t < 0) t = F / 2;
    k = t;
  }
  int64_t irSum = 0;
  for (int y = tile.top; y < tile.bottom; ++y)
    for (int x = tile.left; x < tile.right; ++x) irSum += ir[static_cast<size_t>(y) * W + x];
  const double irMean = static_cast<double>(irSum) / tileArea;
  // The threshold follows the factor but stays no more than 64 levels under the tile mean, and
  // 217.6 caps it. With t = 180, factor 1.03 and mean 230, it is max(185.4, 166) = 185.4.
  const double T = std::min(0.85 * F, std::max(t * static_cast<double>(factor), irMean - 0.25 * F));
  p.irThreshold = static_cast<int32_t>(T);

  // 5. Film edges inside the tile.
  const double edgeLimit = irMean * p.edgeMeanRatio;
  const auto rowMean = [&](int y) {
    int64_t s = 0;
    for (int x = tile.left; x < tile.right; ++x) s += ir[static_cast<size_t>(y) * W + x];
    return static_cast<double>(s) / (tile.right - tile.left);
  };
  const auto colMean = [&](int x) {
    int64_t s = 0;
    for (int y = tile.top; y < tile.bottom; ++y) s += ir[static_cast<size_t>(y) * W + x];
    return static_cast<double>(s) / (tile.bottom - tile.top);
  };
  // Edges default to the tile border. The searches below are confined to the outer 15% of the
  // image, so a tile in the middle keeps its full extent.
  int eTop = tile.top, eBottom = tile.bottom - 1, eLeft = tile.left, eRight = tile.right - 1;
  for (int y = tile.top; y < std::min(tile.bottom, static_cast<int>(Himg * 0.15)); ++y)
    if (rowMean(y) > edgeLimit) {
      eTop = y;
      break;
    }
  for (int y = tile.bottom - 1; y >= std::max(tile.top, static_cast<int>(Himg * 0.85)); --y)
    if (rowMean(y) > edgeLimit) {
      eBottom = y;
      break;
    }
  for (int x = tile.left; x < std::min(tile.right, static_cast<int>(W * 0.15)); ++x)
    if (colMean(x) > edgeLimit) {
      eLeft = x;
      break;
    }
  for (int x = tile.right - 1; x >= std::max(tile.left, static_cast<int>(W * 0.85)); --x)
    if (colMean(x) > edgeLimit) {
      eRight = x;
      break;
    }
  // Unlike the rectangles, these bounds are inclusive.
  const auto inFilm = [&](int x, int y) { return x >= eLeft && x <= eRight && y >= eTop && y <= eBottom; };

  // 6. Defect pixels and their grown squares.
  const int rTile = kodachrome ? p.growRadiusDark : p.growRadius;
  // Seeds keep this distance from the tile border, so squares of up to that radius stay inside the
  // tile.
  const int margin = std::max(rTile, 1);
  // The square has a side of 2r and reaches one pixel less to the right and down: r = 2 covers x -
  // 2 to x + 1. Accepted pixels are spared, and a pixel already marked is not counted again in
  // defectCount.
  const auto paint = [&](int x, int y, int r) {
    for (int yy = std::max(y - r, 0); yy <= std::min(y + r - 1, Himg - 1); ++yy)
      for (int xx = std::max(x - r, 0); xx <= std::min(x + r - 1, W - 1); ++xx) {
        const size_t i = static_cast<size_t>(yy) * W + xx;
        const uint32_t mk = marks.Get(i);
        if (mk == 1 || mk == 2) continue;
        if (mk != 0) {
          marks.Set(i, 0);
          ++p.defectCount;
        }
      }
  };
  const int y0 = tile.top + margin, y1 = tile.bottom - margin, x0 = tile.left + margin,
            x1 = tile.right - margin;
  if (!kodachrome) {
    // The threshold test of a line is independent of the others: seeds in parallel, the
    // squares painted in order.
    std::vector<uint8_t> seed(static_cast<size_t>(W) * Himg, 0);
    const int r = rTile;
    // The upper bound is raised to at least y0, so a tile lower than its margins gives an empty
    // range, not an inverted one.
    cv::parallel_for_(cv::Range(std::max(y0, 0), std::max(y1, y0)), [&](const cv::Range &range) {
      for (int y = range.start; y < range.end; ++y)
        for (int x = x0; x < x1; ++x) {
          const size_t i = static_cast<size_t>(y) * W + x;
          // Outside the film edges a pixel has to be 15% darker than the threshold to count.
          if (ir[i] <= (inFilm(x, y) ? T : 0.85 * T)) {
            seed[i] = 1;
            // Skips pixels the square will cover anyway. With r = 3 the next test is at x + 3,
            // whose square starts at x and leaves no gap.
            x += std::max(r - 1, 0);
          }
        }
    });
    for (int y = std::max(y0, 0); y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (seed[static_cast<size_t>(y) * W + x]) paint(x, y, r);
  } else {
    const double step = F * p.neighbourStepPercent / 100.0;
    const int nd = p.neighbourDistance;
    // True when one pixel of the surrounding 5 x 5 block has a luminance below the limit. Closer
    // than two pixels to the image border the block would not fit, and the answer is false.
    const auto darkNeighbourhood = [&](int x, int y) {
      if (x < 2 || y < 2 || x >= W - 2 || y >= Himg - 2) return false;
      for (int yy = y - 2; yy <= y + 2; ++yy)
        for (int xx = x - 2; xx <= x + 2; ++xx)
          if (luma[static_cast<size_t>(yy) * W + xx] < darkLimit) return true;
      return false;
    };
    for (int y = std::max(y0, 0); y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const size_t i = static_cast<size_t>(y) * W + x;
        const double v = ir[i];
        // Both levels as a position in their measured range, which makes them comparable. With
        // irLow 50 and irSpan 200, an infrared level of 150 gives 0.5.
        const double a = (v - p.irLow) / irSpan, b = (luma[i] - p.lumaLow) / lumaSpan;
        const double ratio = inFilm(x, y) ? 0.4 : 0.34;
        // Next to a pixel marked 1, above or to the left, this one becomes 2. Since a 2 does not
        // count in this test, acceptance spreads by one pixel and not on through the picture.
        const int N = (y > 0 && marks.Get(i - W) == 1) || (x > 0 && marks.Get(i - 1) == 1) ? 2 : 1;
        const bool accepted =
            (std::fabs(a - b) < 0.2 && b < 0.1) || (ratio < a && ratio < b) || b < a || N == 2;
        if (accepted) {
          // Only these accepted pixels get a mark, which protects them from the squares of later
          // defects. The other accepted ones can still be painted over.
          if (N == 2 || (std::fabs(a - b) < 0.2 && b < 0.05) || (b < 0.1 && b < a)) marks.Set(i, N);
          continue;
        }
        // A candidate is darker in the infrared than its luminance explains, (a - b + 1) x v
        // <= v, by more than grain moves the two apart.
        if (b - a <= kNoiseMargin) continue;
        // Where the neighbour would lie off the image, the pixel's own level stands in and yields
        // no step.
        const double left = x >= nd ? ir[i - nd] : v, up = y >= nd ? ir[i - static_cast<size_t>(nd) * W] : v;
        const bool edge = left - v > step || up - v > step;
        // Two ways to be a defect: a sharp infrared drop away from dark picture parts and below k,
        // or a level so low that neither matters. With peakEndLevel 200, anything under 160 takes
        // the second way.
        if ((edge && !darkNeighbourhood(x, y) && v < k) || v < 0.8 * p.peakEndLevel) {
          // Pixels at or below the end of the peak get the radius growRadiusDark.
          const int r = v > p.peakEndLevel ? p.growRadius : p.growRadiusDark;
          paint(x, y, r);
          x += std::max(r - 1, 0);
        }
      }
    }
  }

  // 7. Every accepted mark becomes clean.
  const size_t n = static_cast<size_t>(W) * Himg;
  for (size_t i = 0; i < n; ++i)
    if (marks.Get(i) != 0) marks.Set(i, marks.clean);

  // 8. Region test over the 4-connected regions of defect pixels.
  std::vector<uint8_t> seen;
  std::vector<size_t> region;
  // Running out of memory for the region search is reported as a result code rather than thrown to
  // the caller.
  try {
    seen.assign(n, 0);
    region.reserve(1024);
  } catch (const std::bad_alloc &) {
    return kIpScratchMissing;
  }
  const double divisor = W * p.regionWidthFactor + Himg * p.regionHeightFactor;
  // Runs over the marks of the whole image, so a defect that crosses a tile border is judged as
  // one region.
  for (size_t start = 0; start < n; ++start) {
    if (seen[start] || marks.Get(start) != 0) continue;
    region.clear();
    region.push_back(start);
    // Set when a pixel is queued, not when it is taken out, so no pixel enters the region twice.
    seen[start] = 1;
    int minX = W, minY = Himg, maxX = -1, maxY = -1;
    // The vector is both queue and result: it grows while it is read, and afterwards holds the
    // whole region.
    for (size_t q = 0; q < region.size(); ++q) {
      const size_t i = region[q];
      const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
      // n stands for a missing neighbour. The column checks keep the search from running from the
      // end of one row into the start of the next.
      const size_t next[4] = {x > 0 ? i - 1 : n, x + 1 < W ? i + 1 : n, y > 0 ? i - W : n,
                              y + 1 < Himg ? i + W : n};
      for (size_t j : next)
        if (j < n && !seen[j] && marks.Get(j) == 0) {
          seen[j] = 1;
          try {
            region.push_back(j);
          } catch (const std::bad_alloc &) {
            return kIpScratchMissing;
          }
        }
    }
    const double G = static_cast<double>(region.size());
    const double bw = maxX - minX + 1, bh = maxY - minY + 1, B = bw * bh;
    // f compares how full the bounding box is with regionFill, e compares width plus height with
    // the size limit. Both branches below ask for f * e > 1. A 100 x 10 box with 800 pixels,
    // regionFill 0.4 and divisor 100 gives f = 2 and e = 1.1, so the region is released.
    const double f = G / B / p.regionFill, e = (bw + bh) / divisor;
    if ((f > 1 && e > 0.5 && divisor < f * (bw + bh)) || (e > 1 && f > 0.5 && p.regionFill < e * G / B)) {
      // Large, well filled regions count as picture content. Pixels in the lowest tenth of the
      // infrared range remain defects all the same. The mark 1 is enough for the repair, which
      // looks for 0.
      for (size_t i : region)
        if ((ir[i] - p.irLow) / irSpan >= 0.1) marks.Set(i, 1);
    }
  }
  return kIpOk;
}

// Finds the usable film area, marks it tile by tile in a separate mark image and hands the marks
// to RepairDefects. It works on the region given as percentages in p and leaves the area found in
// p.validArea.
int CIP_RawImg::DetectInfraredDefects(CIP_RawImg &infrared, CIP_RawImg &output, DefectParams &p,
                                      CIP_RawImg *marksOut) {
  ResetDefectStop();
  if (infrared.channels != 1) return kIpInputRefused;
  const int W = infrared.width, H = infrared.height;
  const Rect search{
      static_cast<int>(W * p.roiPercent[0] / 100.0f), static_cast<int>(H * p.roiPercent[1] / 100.0f),
      static_cast<int>(W * p.roiPercent[2] / 100.0f), static_cast<int>(H * p.roiPercent[3] / 100.0f)};
  if (int s = infrared.FindValidArea(search, p.validArea, Rect{}, p.validRangePercent); s != kIpOk) return s;

  CIP_RawImg marks;
  // The mark image is named after the infrared one: scan.tif leads to scan_test.tif.
  std::filesystem::path markName = infrared.name;
  markName.replace_extension();
  markName += "_test.tif";
  if (int s = marks.Create(markName, infrared.bits, 1, W, H); s != kIpOk) return s;
  const uint32_t clean = (1u << marks.bits) - 1u;
  // Detection distinguishes defects from untouched pixels by value, so the image has to start at
  // the clean level everywhere.
  if (marks.bits > 8)
    std::fill(Samples<uint16_t>(marks), Samples<uint16_t>(marks) + static_cast<size_t>(W) * H,
              uint16_t(clean));
  else
    std::memset(marks.data, 0xFF, static_cast<size_t>(W) * H);

  const Rect v = p.validArea;
  // At least one tile each way, which also keeps the divisions below from dividing by zero.
  const int cols = std::max(p.tileColumns, 1), rows = std::max(p.tileRows, 1);
  // The extra column makes up for the integer division: 1000 columns in 3 tiles give 334 each, and
  // the excess is cut off below.
  const int tw = (v.right - v.left) / cols + 1, th = (v.bottom - v.top) / rows;
  const int grow = p.isKodachrome == 1 ? p.growRadiusDark : p.growRadius;
  for (int ty = 0; ty < rows; ++ty) {
    for (int tx = 0; tx < cols; ++tx) {
      if (Stopped()) return kDefectStopped;
      // Tiles after the first reach 8 columns into their left neighbour and 1 row into the one
      // above.
      Rect tile{v.left + tx * tw - (tx > 0 ? 8 : 0), v.top + ty * th - (ty > 0 ? 1 : 0),
                v.left + (tx + 1) * tw, v.top + (ty + 1) * th};
      tile.right = std::min(tile.right, v.right - grow);
      tile.bottom = std::min(tile.bottom, v.bottom - grow);
      // Skipping empty tiles also keeps the area from being zero in the percentage below.
      if (tile.right <= tile.left || tile.bottom <= tile.top) continue;
      const int64_t area = Area(tile);
      const int before = p.defectCount;
      if (int s = MarkDefectsInTile(infrared, marks, tile, p, p.irFactor); s != kIpOk) return s;
      const int64_t percent = static_cast<int64_t>(p.defectCount) * 100 / area;
      if (percent > 12) {
        // Too much marked: the tile runs again, from clean marks, with a lower factor.
        for (int y = tile.top; y < tile.bottom; ++y)
          for (int x = tile.left; x < tile.right; ++x)
            Marks{marks, clean}.Set(static_cast<size_t>(y) * W + x, clean);
        (void)before;
        // The reduction grows with the excess over 12 and ends at 0.1: a percent of 24 takes off
        // 0.05, and 36 or more takes off 0.1.
        const float lowered =
            p.irFactor - std::min<float>(static_cast<float>(percent - 12), 24.0f) * 0.1f / 24.0f;
        if (int s = MarkDefectsInTile(infrared, marks, tile, p, lowered); s != kIpOk) return s;
      }
    }
  }
  const Rect repair{v.left + p.skipBorder[0], v.top + p.skipBorder[1], v.right - p.skipBorder[2],
                    v.bottom - p.skipBorder[3]};
  // Copied before the repair, so the caller receives the marks as detected.
  if (marksOut) marksOut->CopyFrom(marks);
  return RepairDefects(*this, infrared, marks, output, repair, p, 0);
}

// Repairs marked pixels in three stages: blending along columns, blending along rows, then a
// search in eight directions for what is left. The mark image is only read; the runs are tracked
// in a separate flag array.
int RepairDefects(CIP_RawImg &colour, CIP_RawImg &infrared, CIP_RawImg &markImage, CIP_RawImg &output,
                  const Rect &requested, DefectParams &p, int) {
  // A separate output starts as a full copy, so pixels outside the area or without a defect keep
  // their colour.
  if (&output != &colour) {
    if (int s = output.CopyFrom(colour); s != kIpOk) return s;
    output.bgrFlag = colour.bgrFlag;
  }
  const int W = colour.width, H = colour.height;
  const Rect area = Clip(requested, W, H);
  if (Area(area) == 0) return kIpOk;
  Marks marks{markImage, (1u << markImage.bits) - 1u};
  const int full = 1 << colour.bits;
  const bool kodachrome = p.isKodachrome == 1;
  const size_t n = static_cast<size_t>(W) * H;
  // Set once a pass has blended a pixel, so the row pass can average with it and the final pass
  // can skip it. Bytes are used because threads write neighbouring elements, which would collide
  // in a packed vector<bool>.
  std::vector<uint8_t> filled(n, 0);
  // Defect flags: the column pass extends them within its own column, so the test of the
  // neighbouring columns reads the flags as they were before the pass.
  std::vector<uint8_t> defect(n);
  for (size_t i = 0; i < n; ++i) defect[i] = marks.Get(i) == 0;
  const std::vector<uint8_t> defectBefore = defect;
  const auto isDefect = [&](int x, int y) { return defect[static_cast<size_t>(y) * W + x] != 0; };
  // The colour at the end of a run: the pixel itself, or the mean of its existing
  // neighbours when it is a defect too.
  const auto endColour = [&](int x, int y, int out[3]) {
    if (!isDefect(x, y)) {
      ReadPixel(colour, static_cast<size_t>(y) * W + x, out);
      return;
    }
    int64_t sum[3] = {0, 0, 0};
    int count = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
        int v[3];
        ReadPixel(colour, static_cast<size_t>(yy) * W + xx, v);
        for (int c = 0; c < 3; ++c) sum[c] += v[c];
        ++count;
      }
    ReadPixel(colour, static_cast<size_t>(y) * W + x, out);
    if (count)
      for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(sum[c] / count);
  };
  std::atomic<bool> stopped{false};

  // One pass along lines (rows) or columns; `at` maps (line, position) to a pixel.
  const auto pass = [&](bool columns) {
    const int lines = columns ? area.right - area.left : area.bottom - area.top;
    const int first = columns ? area.top : area.left, last = columns ? area.bottom : area.right;
    // The image may be a strip of a taller scan; totalHeight then gives the scale for the run
    // limit.
    const int total = columns ? (colour.totalHeight > 0 ? colour.totalHeight : H) : W;
    // Longer runs are not blended. For a strip of 300 rows out of 6000, the column limit is
    // min(100, 300) = 100.
    const int limit = columns ? std::min(H / 3, total * 5 / 100) : W * 5 / 100;
    // Bit 1 of repairPasses enables blending in columns and bit 16 in rows. With its bit off, the
    // column pass still extends the flags.
    const bool interpolate = columns ? (p.repairPasses & 1) != 0 : (p.repairPasses & 16) != 0;
    cv::parallel_for_(cv::Range(0, lines), [&](const cv::Range &range) {
      for (int line = range.start; line < range.end; ++line) {
        if (Stopped()) {
          stopped = true;
          return;
        }
        const int fixed = (columns ? area.left : area.top) + line;
        const auto X = [&](int pos) { return columns ? fixed : pos; };
        const auto Y = [&](int pos) { return columns ? pos : fixed; };
        for (int pos = first; pos < last; ++pos) {
          if (!isDefect(X(pos), Y(pos))) continue;
          int end = pos;
          while (end + 1 < last && isDefect(X(end + 1), Y(end + 1))) ++end;
          const int runLength = end - pos + 1;
          const int s = pos;
          pos = end;
          // A short run with two clean columns on either side is narrow enough to be bridged
          // across. A neighbour outside the image counts as not clean.
          if (columns && runLength <= p.maxShortRun) {
            bool cleanSides = true;
            for (int q = s; q <= end && cleanSides; ++q)
              for (int d : {-2, -1, 1, 2}) {
                const int xx = fixed + d;
                if (xx < 0 || xx >= W || defectBefore[static_cast<size_t>(q) * W + xx]) cleanSides = false;
              }
            if (cleanSides) continue;  // left to the row pass
          }
          bool done = false;
          if (runLength < limit && interpolate) {
            // Distance from the run to the pixels it is blended from; long runs outside Kodachrome
            // stay further off the rim of the defect. With neighbourDistance 4, a run from 100 to
            // 109 is blended between 96 and 113.
            const int ext = kodachrome || runLength < 2 * p.neighbourDistance ? 1 : p.neighbourDistance;
            const int a = s - ext, b = end + ext;
            if (a >= first && b < last) {
              int ca[3], cb[3];
              endColour(X(a), Y(a), ca);
              endColour(X(b), Y(b), cb);
              // Blending between different colours would smear a picture edge, so such runs are
              // left for later stages.
              if (IsSimilarColour(ca, cb, full)) {
                const int span = b - a;
                // Covers everything strictly between the two ends, including the pixels that `ext`
                // added beside the run.
                for (int k = 1; k < span; ++k) {
                  const size_t i = static_cast<size_t>(Y(a + k)) * W + X(a + k);
                  int v[3];
                  // Multiplies before dividing so the integer steps stay even: from 100 to 140
                  // over a span of 4, k = 1 gives 110.
                  for (int c = 0; c < 3; ++c) v[c] = ca[c] + k * (cb[c] - ca[c]) / span;
                  // Where the column pass already wrote a value, the result is the mean of both:
                  // 110 and 130 give 120.
                  if (filled[i]) {
                    int old[3];
                    ReadPixel(output, i, old);
                    for (int c = 0; c < 3; ++c) v[c] = (v[c] + old[c]) / 2;
                  }
                  WritePixel(output, i, v);
                  filled[i] = 1;
                }
                done = true;
              }
            }
          }
          if (!done && columns) {
            // Not filled: the run and one pixel at each end wait for the final pass.
            if (s - 1 >= first) defect[static_cast<size_t>(Y(s - 1)) * W + X(s - 1)] = 1;
            if (end + 1 < last) {
              defect[static_cast<size_t>(Y(end + 1)) * W + X(end + 1)] = 1;
              // Steps over the pixel just flagged. Otherwise the loop would take it for a new run,
              // extend that in turn and so flag its way down the column.
              ++pos;
            }
          }
        }
      }
    });
  };
  // The order matters: the row pass works with the extended flags and averages with the column
  // results.
  pass(true);
  if (stopped) return kDefectStopped;
  pass(false);
  if (stopped) return kDefectStopped;

  // Final pass: marked pixels that are still unfilled take the distance-weighted mean of
  // the nearest clean pixels in the eight directions (clean: not marked, and infrared
  // within 0.95 to 1.3 times the mean where such pixels are found).
  double irMean = 0;
  {
    const std::vector<uint8_t> ir = IrLevels(infrared);
    int64_t s = 0;
    for (uint8_t v : ir) s += v;
    irMean = ir.empty() ? 0 : static_cast<double>(s) / static_cast<double>(ir.size());
  }
  const int shift = Shift(infrared);
  // With a mean of 200 the band runs from 190 to 260 in 8-bit levels.
  const double bandLow = 0.95 * irMean, bandHigh = 1.3 * irMean;
  // Farthest step, in pixels, tried in each direction.
  constexpr int kSearch = 64;
  const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  cv::parallel_for_(cv::Range(area.top, area.bottom), [&](const cv::Range &range) {
    for (int y = range.start; y < range.end; ++y) {
      if (Stopped()) {
        stopped = true;
        return;
      }
      for (int x = area.left; x < area.right; ++x) {
        const size_t i = static_cast<size_t>(y) * W + x;
        if (!isDefect(x, y) || filled[i]) continue;
        int v[3];
        // Within two pixels of the image border there is no search, and the source colour is kept.
        if (x < 2 || y < 2 || x >= W - 2 || y >= H - 2) {
          ReadPixel(colour, i, v);
          WritePixel(output, i, v);
          continue;
        }
        double sum[3] = {0, 0, 0}, weights = 0;
        // The first round accepts only pixels inside the infrared band. The second drops that
        // condition and runs only if the first found nothing.
        for (int pass2 = 0; pass2 < 2 && weights == 0; ++pass2) {
          for (const auto &d : dirs) {
            for (int step = 1; step <= kSearch; ++step) {
              const int xx = x + d[0] * step, yy = y + d[1] * step;
              if (xx < 0 || yy < 0 || xx >= W || yy >= H) break;
              const size_t j = static_cast<size_t>(yy) * W + xx;
              if (isDefect(xx, yy)) continue;
              const double level = infrared.Sample(j) >> shift;
              if (pass2 == 0 && (level < bandLow || level > bandHigh)) continue;
              int c3[3];
              ReadPixel(colour, j, c3);
              // Weight is one over the distance, with diagonal steps counted as 1.414. Values 100
              // at distance 1 and 200 at distance 3 give (100 + 66.7) / 1.333 = 125.
              const double w = 1.0 / (step * (d[0] && d[1] ? 1.41421356 : 1.0));
              for (int c = 0; c < 3; ++c) sum[c] += w * c3[c];
              weights += w;
              // Only the nearest suitable pixel of a direction contributes.
              break;
            }
          }
        }
        if (weights > 0) {
          for (int c = 0; c < 3; ++c) v[c] = static_cast<int>(sum[c] / weights + 0.5);
        } else {
          // Nothing usable within reach, so the source colour stays.
          ReadPixel(colour, i, v);
        }
        WritePixel(output, i, v);
      }
    }
  });
  return stopped ? kDefectStopped : kIpOk;
}

// Resets the parameters but leaves the verdict in defectParams, where iRepairInfraredDefects picks
// it up; call this one first.
int CIP_ImageProcess::iIsKodachrome(CIP_RawImg &infrared, const Rect &rect) {
  DefectParams &p = defectParams;
  const DefectParams defaults;
  // These three survive the reset, so a refused image leaves the earlier verdict in place.
  const int32_t kept[3] = {p.isKodachrome, p.topLevel, p.peakEndLevel};
  p = defaults;
  p.isKodachrome = kept[0];
  p.topLevel = kept[1];
  p.peakEndLevel = kept[2];
  p.reserved1 = mode;
  p.irFactor = irGain;
  p.maxShortRun = shortRunCount;
  return infrared.DetectKodachrome(rect, p) == kIpOk ? kIpOk : kNotFound;
}

// Sets up the parameters for resolution and model class, then measures the ranges and runs
// detection and repair. The images hold a strip of lineCount lines starting at firstLine, while
// rectIn counts lines of the whole scan.
int CIP_ImageProcess::iRepairInfraredDefects(CIP_RawImg &colour, CIP_RawImg &infrared, CIP_RawImg &output,
                                             int firstLine, int lineCount, const Rect &rectIn, int dpi) {
  DefectParams &p = defectParams;
  const int32_t kept[3] = {p.isKodachrome, p.topLevel, p.peakEndLevel};
  p = DefectParams{};
  p.isKodachrome = kept[0];
  p.topLevel = kept[1];
  p.peakEndLevel = kept[2];
  p.reserved1 = mode;
  p.irFactor = infraredMode == 0 ? 1.03f : infraredMode == 2 ? 0.9f : irGain;
  p.maxShortRun = shortRunCount;
  // At low resolutions only runs of a single pixel may be left to the row pass.
  if ((modelClass == 5 && dpi < 2500) || dpi < 1800) p.maxShortRun = 1;
  const auto radii = [&](int small, int dark) {
    p.growRadius = small;
    p.growRadiusDark = dark;
  };
  // Radii grow with the resolution because the same speck covers more pixels in a finer scan.
  if (modelClass == 4) {
    if (dpi <= 800)
      radii(1, 2);
    else if (dpi <= 1600)
      radii(1, 3);
    else if (dpi <= 3199)
      radii(1, 4);
    else
      radii(2, 4);
  } else if (modelClass == 5) {
    if (dpi <= 1000)
      radii(1, 2);
    else if (dpi <= 1665)
      radii(1, 3);
    else if (dpi <= 2499)
      radii(1, 4);
    else if (dpi <= 4999)
      radii(1, 5);
    else
      radii(2, 6);
  } else {
    if (dpi <= 900)
      radii(1, 2);
    else if (dpi <= 1799)
      radii(1, 3);
    else if (dpi <= 3599)
      radii(1, 4);
    else
      radii(2, 5);
  }
  Rect rect = rectIn;
  // Converts scan lines to strip lines. With firstLine 1000 and lineCount 500, a rectangle from
  // 1200 to 2000 becomes 200 to 500; one ending at 1400 would end at 400.
  rect.top = rect.top < firstLine ? 0 : rect.top - firstLine;
  rect.bottom = firstLine + lineCount < rect.bottom ? lineCount : rect.bottom - firstLine;
  // A rectangle reaching outside the images is cut to them; an empty one repairs nothing.
  const bool sameGeometry = infrared.width == colour.width && infrared.height == colour.height &&
                            infrared.channels == 1 && colour.channels >= 3 && colour.data && infrared.data;
  rect = Clip(rect, colour.width, colour.height);
  // The output still receives the unrepaired picture in both cases; the result code tells
  // unsuitable images from an empty rectangle.
  if (!sameGeometry || Area(rect) == 0) {
    if (&output != &colour) {
      if (int s = output.CopyFrom(colour); s != kIpOk) return s;
      output.bgrFlag = colour.bgrFlag;
    }
    return sameGeometry ? kIpOk : kNotFound;
  }
  const float w = static_cast<float>(colour.width), h = static_cast<float>(colour.height);
  // DetectInfraredDefects takes its region as percentages and turns them back into pixels.
  p.roiPercent[0] = rect.left * 100.0f / w;
  p.roiPercent[1] = rect.top * 100.0f / h;
  p.roiPercent[2] = rect.right * 100.0f / w;
  p.roiPercent[3] = rect.bottom * 100.0f / h;
  if (colour.MeasureDefectRanges(infrared, rect, p) != kIpOk) return kNotFound;
  // The detected marks are kept in defectMarks. A stopped run is reported as kNotFound, like other
  // failures.
  return colour.DetectInfraredDefects(infrared, output, p, &defectMarks) == kIpOk ? kIpOk : kNotFound;
}

}  // namespace tavro::drvimg
