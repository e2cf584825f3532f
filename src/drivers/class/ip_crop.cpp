// The crop and colour analysis kernels: the border search of the automatic crop and the
// colour-cast analysis of the automatic colour. Both measure regions through the image
// statistics (cip_rawimg_stats.cpp) and never change the pixels.
#include <algorithm>
#include <cmath>

#include "cip_rawimg.h"
#include "ip_analysis.h"

namespace tavro::drvimg {

namespace {

// Truncates, so 12.5 percent of 1001 is 125.
int Pixels(int size, float percent) {
  return static_cast<int>(static_cast<float>(size) * percent / 100.0f);
}

// A rectangle of w x h centred on (cx, cy), kept inside the image.
Rect Centred(int cx, int cy, int w, int h, int width, int height) {
  // Limiting the size first keeps width - w and height - h from going negative, as std::clamp
  // needs its bounds in order. A box near an edge is shifted, not shortened: cx 10 with w 100
  // gives 0 to 100.
  w = std::min(w, width);
  h = std::min(h, height);
  const int left = std::clamp(cx - w / 2, 0, width - w), top = std::clamp(cy - h / 2, 0, height - h);
  return Rect{left, top, left + w, top + h};
}

// The statistics the border search takes of a region.
struct RegionProbe {
  // Works on the image itself: each call overwrites its HSB statistics, so the result is read
  // straight after the measurement.
  CIP_RawImg &img;
  // Mean brightness in percent of all pixels, + 0.5.
  float Mean(const Rect &r) {
    img.ComputeHSBHistogram(r, 0, -1, -1.0f, 0.0f);
    return img.hsbMean[2] + 0.5f;
  }
  // Mean brightness of the pixels brighter (bright) or darker than percent; fallback
  // when they make up less than share percent of the region.
  float Part(const Rect &r, bool bright, float percent, float share, float fallback, float add) {
    img.ComputeHSBHistogram(r, 0, bright ? 0 : 1, percent, share);
    return img.hsbFlag ? img.hsbMean[2] + add : fallback;
  }
};

}  // namespace

int CIP_RawImg::AutoCropDispatch(CropParams &params) {
  if (params.mode == kCropModeNone) return kCropNoCrop;
  if (channels < 3) return kCropTooFewChannels;
  return FindCropRect(params);
}

// Finds the edges in a fixed order: top, then bottom, then left and right, because the columns are
// measured only over the height the first two edges enclose.
int CIP_RawImg::FindCropRect(CropParams &p) {
  const int W = width, H = height;
  if (!data || W <= 0 || H <= 0 || SampleBytes() == 0) return kIpUnsupported;
  RegionProbe probe{*this};

  // 1. Search area (last column and line inclusive) and minimum size.
  const int sLeft = std::clamp(Pixels(W, p.cropLeft), 0, W - 1);
  const int sTop = std::clamp(Pixels(H, p.cropTop), 0, H - 1);
  // The percentages give an exclusive end, hence the - 1: 100 percent of 1000 columns ends at
  // column 999. The lower bound sLeft keeps at least one column in the search.
  const int sRight = std::clamp(Pixels(W, p.cropRight) - 1, sLeft, W - 1);
  const int sBottom = std::clamp(Pixels(H, p.cropBottom) - 1, sTop, H - 1);
  const int minW = std::max(p.minRight - p.minLeft, 0), minH = std::max(p.minBottom - p.minTop, 0);
  const Rect centredMin = Centred((sLeft + sRight) / 2, (sTop + sBottom) / 2, minW, minH, W, H);
  if (minW >= W || minH >= H) {
    p.found = p.frame = centredMin;
    return kCropMinimumTooLarge;
  }

  // 2. Border reference levels.
  const Rect border{Pixels(W, p.borderLeft), Pixels(H, p.borderTop), Pixels(W, p.borderRight),
                    Pixels(H, p.borderBottom)};
  const float darkLevel = probe.Part(border, false, p.borderRefPercentDark, p.borderIfExistPercentDark,
                                     p.borderDefaultPercentDark, 0.5f);
  const int tolDark = static_cast<int>(p.borderTolDark), tolBright = static_cast<int>(p.borderTolBright);
  // With a dark level of 5.5 and a tolerance of 3, darkLimit is 8 and darkLimit2 is 14. The floor
  // of 1 makes a fully black row fail, since its Mean is 0.5; the cap of 99 on brightLimit does
  // the same for a white one.
  const int darkLimit = std::max(1, static_cast<int>(darkLevel) + tolDark);
  const int darkLimit2 = std::max(0, darkLimit + 2 * tolDark);
  const float brightLevel = probe.Part(border, true, 100.0f - p.borderRefPercentBright,
                                       p.borderIfExistPercentBright, p.borderDefaultPercentBright, 0.5f);
  const int brightLimit = std::min(99, static_cast<int>(brightLevel) - tolBright);
  const int brightLimit2 = std::min(100, brightLimit + 2 * tolBright);
  p.brightLimit = brightLimit;
  p.darkLimit = darkLimit;

  // 3. Deflates, in percent of the width for every side.
  const int dLeft = Pixels(W, p.deflateLeft), dTop = Pixels(W, p.deflateTop);
  const int dRight = Pixels(W, p.deflateRight), dBottom = Pixels(W, p.deflateBottom);
  const int minRun = Pixels(W, p.minPercentImg) / 3;
  const int borderMin = Pixels(W, p.minPercentBorder);

  // Row test over the central part of the search width.
  const int searchW = sRight - sLeft + 1;
  // For a search width of 1000 and 60 percent, the test skips 200 columns and measures the next
  // 600.
  const int rx0 = sLeft + static_cast<int>(searchW * (100.0f - p.refImgPercentWidth) / 200.0f);
  const int rx1 = std::max(rx0 + 1, rx0 + static_cast<int>(searchW * p.refImgPercentWidth / 100.0f));
  const int holeRows = Pixels(H, p.skipFilmHolePercent);
  const auto imageRow = [&](int y, bool holeZone) {
    const Rect row{rx0, y, rx1, y + 1};
    if (holeZone) {
      // Among film holes a row's plain mean would mislead, so its bright and dark pixels are
      // judged separately. The fallbacks 1 and 99 lie at the passing end of each comparison, so
      // that a part too small to count does not reject the row.
      const float bright =
          probe.Part(row, true, 100.0f - p.borderRefPercentBright, p.borderIfExistPercentBright, 1.0f, 0.0f);
      const float dark =
          probe.Part(row, false, p.borderRefPercentDark, p.borderIfExistPercentDark, 99.0f, 0.0f);
      return bright <= brightLimit2 && dark >= darkLimit2;
    }
    const float m = probe.Mean(row);
    return m >= darkLimit && m <= brightLimit;
  };

  // 4. Top edge.
  int top = -1;
  // The edge needs more than minRun image rows in succession, and one failing row starts the count
  // again. With minRun 10 and good rows from 40 on, row 50 completes the run and top becomes 41 +
  // dTop.
  for (int y = sTop, run = 0, start = sTop; y <= sBottom; ++y) {
    if (imageRow(y, p.filmHoleType == 1 && y < holeRows)) {
      if (run++ == 0) start = y;
      if (run > minRun) {
        top = start + 1 + dTop;
        break;
      }
    } else {
      run = 0;
    }
  }
  // Finding no image is not an error here: the caller gets the centred minimum rectangle with
  // kIpOk.
  if (top < 0) {
    p.found = p.frame = centredMin;
    return kIpOk;
  }

  // 5. Bottom edge.
  int last = sBottom;
  if (p.cropFlag) last = std::min(last, top + 2 * minH);
  // The first minH rows below the top belong to the frame in any case, so the search starts after
  // them.
  int y = std::min(top + minH, H), miss = 0;
  for (; y <= last; ++y) {
    if (imageRow(y, p.filmHoleType == 2 && y >= H - holeRows)) {
      // Dark or bright gaps of up to borderMin rows inside the picture are bridged, because a good
      // row clears the count.
      miss = 0;
    } else if (++miss > borderMin) {
      break;
    }
  }
  // Subtracting miss takes back the failing rows at the end. With borderMin 5 and rows 800 to 805
  // failing, the loop stops at 805 with miss 6, which gives 799 before the deflate.
  int bottom = std::clamp(y - miss - dBottom, top + 1, H);
  if (bottom - top < minH) {
    // Only the vertical part of this rectangle is used; the horizontal centre W / 2 has no effect.
    const Rect c = Centred(W / 2, (top + bottom) / 2, minW, minH, W, H);
    top = c.top;
    bottom = c.bottom;
  }

  // 6. Left and right edges over the central part of the frame's height.
  const int frameH = bottom - top;
  const int cy0 = top + static_cast<int>(frameH * (100.0f - p.refImgPercentHeight) / 200.0f);
  const int cy1 = std::max(cy0 + 1, cy0 + static_cast<int>(frameH * p.refImgPercentHeight / 100.0f));
  const auto imageColumn = [&](int x) {
    // A cropFlag above 1 accepts every column, so the sides follow the search area; 1 drops only
    // the dark test, and 0 applies both limits.
    if (p.cropFlag > 1) return true;
    const float m = probe.Mean(Rect{x, cy0, x + 1, cy1});
    return m <= brightLimit && (p.cropFlag != 0 || m >= darkLimit);
  };
  // This start value stands when no run of columns is long enough; unlike a missing top edge, that
  // does not end the search.
  int left = sLeft + dLeft;
  for (int x = sLeft, run = 0, start = sLeft; x <= sRight; ++x) {
    if (imageColumn(x)) {
      if (run++ == 0) start = x;
      if (run > minRun) {
        // The left edge never lies closer to the image border than borderMin: a run starting at
        // column 5 with borderMin 20 gives 20 + dLeft.
        left = std::max(start + 1, borderMin) + dLeft;
        break;
      }
    } else {
      run = 0;
    }
  }
  int x = std::min(left + minW, W);
  miss = 0;
  for (; x <= sRight; ++x) {
    if (imageColumn(x)) {
      miss = 0;
    } else if (++miss > borderMin) {
      break;
    }
  }
  int right = std::clamp(x - miss - dRight, left + 1, W);
  if (right - left < minW) {
    const Rect c = Centred((left + right) / 2, H / 2, minW, minH, W, H);
    left = c.left;
    right = c.right;
  }

  // 7. The record.
  p.found = Rect{left, top, right, bottom};
  // The frame is the found rectangle with the deflates added back, cut off at the image borders.
  p.frame = Rect{std::max(left - dLeft, 0), std::max(top - dTop, 0), std::min(right + dRight, W),
                 std::min(bottom + dBottom, H)};
  return kIpOk;
}

// Sets every group to the identity curve; at 8 bits that is shadow 0, midtone 127 and highlight
// 255.
void ResetLevelGroups(LevelGroups &l, int bits) {
  const uint16_t max = static_cast<uint16_t>((1u << bits) - 1u);
  l.bits = bits;
  for (int c = 0; c < 4; ++c) {
    l.inHigh[c] = l.outHigh[c] = max;
    l.inMid[c] = l.outMid[c] = static_cast<uint16_t>(max / 2);
    l.inShadow[c] = l.outShadow[c] = 0;
  }
}

namespace {

// The measured channel means in R, G, B order.
void MeansRGB(const CIP_RawImg &img, float rgb[3]) {
  for (int c = 0; c < 3; ++c) rgb[c] = img.channelMean[img.bgrFlag == 1 ? 2 - c : c];
}

// Distance along the shorter arc, at most 180: hues 350 and 10 are 20 apart.
float HueDistance(float a, float b) {
  float d = std::fabs(a - b);
  while (d > 360.0f) d -= 360.0f;
  return d > 180.0f ? 360.0f - d : d;
}

}  // namespace

// Narrows a colour window step by step until it holds the cast, then turns the mean of that window
// into midtones. When no usable colour is found the levels go back to identity; when a measurement
// fails, its status is returned and the levels stay as set so far.
int AnalyseColorCast(CIP_RawImg &img, ColorParams &p) {
  const int bits = img.bits;
  const float max = static_cast<float>((1u << bits) - 1u);
  const bool negative = p.polarity == 2;
  const int mode = negative ? 2 : 0;
  LevelGroups &l = p.levels;

  // 1. Identity channels; the master midtone carries the overall target.
  ResetLevelGroups(l, bits);
  const float adjust = p.allMidtoneAdjust / 100.0f;
  // At 8 bits an adjustment of 10 gives 140 for a positive and 114 for a negative.
  l.inMid[3] = static_cast<uint16_t>(max / 2.0f * (negative ? 1.0f - adjust : 1.0f + adjust));
  l.outMid[3] = static_cast<uint16_t>(max / 2.0f);
  l.inShadow[3] = 0;
  l.outHigh[3] = negative ? 0 : static_cast<uint16_t>(max);
  l.outShadow[3] = negative ? static_cast<uint16_t>(max) : 0;
  const auto fail = [&]() {
    ResetLevelGroups(l, bits);
    return kColourNotFound;
  };

  HSB range;
  if (int s = img.MeasureBrightnessRange(mode, p.rect, &range); s != kIpOk) return s;
  const float topBrightness = range.brightness;
  float centre = (range.saturation + range.brightness) / 2.0f;

  // 2.-3. The colour window of the cast, round 1 then (when it is no clear cast) round 2.
  int kind = 0;
  float hueTol = p.hueTol, hue = 0.0f, distance = 0.0f, rangeWidth = 0.0f;
  for (int round = 1; round <= 2; ++round) {
    const float maxShare = static_cast<float>(round) * 0.0001f;
    float maxSat = round == 1 ? 0.5f : 0.15f;
    const float tol = round == 1 ? 0.2f : 0.1f;
    float fraction = 0.0f;
    bool firstTry = true;
    // Round 1 has five tries and round 2 has two. Each miss widens the saturation limit, in round
    // 1 from 0.5 up to 0.7, and round 1 also moves to darker pixels.
    for (int tries = 0; tries < 5 / round; ++tries) {
      if (int s = img.MeasureColourWindowMean(mode, p.rect, &fraction, maxSat, centre, tol, 215.0f, 165.0f);
          s != kIpOk)
        return s;
      if (fraction >= maxShare) break;
      firstTry = false;
      maxSat += 0.05f;
      if (round == 1) centre -= 0.1f;
    }
    if (fraction < maxShare) return fail();
    float rgb[3];
    MeansRGB(img, rgb);
    // A negative's mean is inverted so that hue and saturation describe the colour of the
    // positive.
    if (negative)
      for (float &v : rgb) v = max - v;
    HSB colour;
    RGBToHSB(rgb, &colour, bits);
    hue = colour.hue;
    if (round == 2) {
      // The hue of a nearly grey colour says little, so the tolerance opens to 180, the largest
      // distance two hues can have.
      hueTol = colour.saturation < 0.05f ? 180.0f : p.hueTol;
      break;
    }
    // Round 1: yellow range, or the blue range round 260 degrees when that is nearer.
    float lo = p.hueYellowMin, hi = p.hueYellowMax;
    // Lets a range cross the seam: 350 to 30 becomes 350 to 390 with middle 370, which HueDistance
    // handles.
    if (hi < lo) hi += 360.0f;
    float middle = (lo + hi) / 2.0f;
    rangeWidth = hi - lo;
    distance = HueDistance(hue, middle);
    const float toBlue = HueDistance(hue, 260.0f);
    if (toBlue <= distance) {
      lo = 240.0f;
      hi = 280.0f;
      middle = 260.0f;
      rangeWidth = 40.0f;
      distance = toBlue;
    }
    const bool inside = distance <= rangeWidth / 2.0f;
    float share = 0.0f;
    if (int s = img.MeasureColourWindowMean(mode, p.rect, &share, 0.5f, centre, 1.0f, hue, 165.0f);
        s != kIpOk)
      return s;
    // A clear cast ends the search after round 1. With yellow from 40 to 80, hue 75 lies inside
    // (kind 2) and hue 90 only near it (kind 1). A window that had to be widened does not count as
    // clear.
    if ((inside || distance < rangeWidth) && firstTry && share > 0.3f) {
      kind = inside ? 2 : 1;
      hueTol = p.hueTol;
      break;
    }
    centre = colour.brightness;
  }

  // 4. The cast's saturation and the final window.
  if (int s = img.MeasureColourWindowMean(mode, p.rect, nullptr, 0.5f, centre, 0.1f, hue, hueTol); s != kIpOk)
    return s;
  float rgb[3];
  MeansRGB(img, rgb);
  if (negative)
    for (float &v : rgb) v = max - v;
  HSB cast;
  RGBToHSB(rgb, &cast, bits);
  float w = cast.saturation;
  if (kind == 2) {
    w *= p.hueYellowMulti;
    centre += 0.5f;
  } else if (kind == 1) {
    const float o = rangeWidth / 2.0f;
    // k falls from 1 at the edge of the range to 0 at a distance of its full width, so kind 1
    // joins kind 2 without a jump. For width 40 and distance 30, k is 0.5, and a hueYellowMulti of
    // 1.4 acts as 1.2.
    const float k = o > 0.0f ? (o - (distance - o)) / o : 0.0f;
    w = ((p.hueYellowMulti - 1.0f) * k + 1.0f) * w;
    centre += 0.35f * k + 0.15f;
  }
  const float maxSat = std::clamp(w * p.saturationWeightM / 100.0f, 0.1f, 0.4f);
  // The steps above may have raised the centre beyond the brightness present in the image; this
  // pulls it back.
  centre = std::min(centre, 0.9f * topBrightness);
  if (int s = img.MeasureColourWindowMean(mode, p.rect, nullptr, maxSat, centre, 0.1f, hue, hueTol);
      s != kIpOk)
    return s;
  MeansRGB(img, rgb);
  // Tested on the means as measured, before a negative is inverted.
  if (img.pixelCount == 0 || rgb[0] == 0.0f || rgb[1] == 0.0f || rgb[2] == 0.0f) return fail();

  // 5. Each channel's midtone moves by its distance from the average of the three.
  if (negative)
    for (float &v : rgb) v = max - v;
  const float average = (rgb[0] + rgb[1] + rgb[2]) / 3.0f;
  for (int c = 0; c < 3; ++c) {
    const float middle = (static_cast<float>(l.inShadow[c]) + static_cast<float>(l.inHigh[c])) / 2.0f;
    // At 8 bits, means of 140, 120 and 100 average 120 and give midtones 147, 127 and 107. The
    // clamp keeps the midtone strictly between the two ends.
    l.inMid[c] = static_cast<uint16_t>(std::clamp(rgb[c] - average + middle, 1.0f, max - 1.0f));
  }
  // The midtones were computed in red, green, blue order; for such an image the outer two entries
  // change places.
  if (img.bgrFlag == 1) {
    uint16_t *groups[6] = {l.inHigh, l.outHigh, l.inMid, l.outMid, l.inShadow, l.outShadow};
    for (uint16_t *g : groups) std::swap(g[0], g[2]);
  }
  return kIpOk;
}

}  // namespace tavro::drvimg
