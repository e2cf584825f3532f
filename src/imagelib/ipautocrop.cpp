// Automatic crop and frame detection: where the picture frames lie on a scanned strip,
// mount or roll. Lines and columns of the image are classified as border (film base,
// holder, light around the frame) or image by their mean brightness, with thresholds
// learnt from a reference area of the border; the first long run of image lines or columns
// marks an edge. The per-model file AUTOCROP_V2.INI sets the search; mounted slides of
// model 22 have an edge search of their own (AUTOCROP.INI). Every line or column test is
// one statistics pass over a one-pixel band of the image itself, never over a copy.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipcore.h"
#include "ipimageprocess.h"

namespace {

bool OneOf(int v, std::initializer_list<int> values) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// An integer key: text with the default "0", then the decimal text-to-integer conversion.
int ReadIniInt(const IPIniText &ini, const char *section, const char *key) {
  // Text without leading digits converts to 0, and no range is checked.
  char value[kIniValueBufferSize] = "0";
  ini.ReadString(section, key, "0", value, sizeof value);
  return static_cast<int>(std::strtol(value, nullptr, 10));
}

// A percentage key: a value that is not a number from 0 to 100 gives the key's default,
// and the log says which key of which file it was.
float ReadIniPercent(const IPIniText &ini, const char *section, const char *key, float defaultValue) {
  return ini.ReadFloatInRange(section, key, defaultValue, kIniPercent);
}

// The largest side of an image the search is given: the raw image's 16-bit size fields.
constexpr long kLargestImageSide = 65535;

// A pixel count (the minimum frame's edges, the lines the top edge may reach above the
// search area): a value outside 0 to the largest image side, 65535, gives the key's
// default 0, and the log says which key of which file it was.
int ReadIniPixels(const IPIniText &ini, const char *section, const char *key) {
  char value[kIniValueBufferSize] = "0";
  ini.ReadString(section, key, "0", value, sizeof value);
  char *end = nullptr;
  const long pixels = std::strtol(value, &end, 10);
  // Conversion stops at the first character that is no digit, so "12px" counts as 12, while "abc",
  // "-5" and "70000" are reported and give 0.
  const bool number = end != value;  // a value without digits is damaged, not 0
  if (number && pixels >= 0 && pixels <= kLargestImageSide) return static_cast<int>(pixels);
  char text[600];
  std::snprintf(text, sizeof text, "%s [%s] %s = \"%.40s\" is no pixel count: 0 is used", ini.Path(), section,
                key, value);
  IPNoteDamagedParameter(ini.Path(), text);
  return 0;
}

void DefaultFrameParams(FrameCropParams *p) {
  // Clearing the structure also sets the left and top limits, the minimum frame, the hole type and
  // the result to 0. With right and bottom at 100 the search covers the whole image.
  std::memset(p, 0, sizeof *p);
  p->fCropRight = p->fCropBottom = 100.0f;
  p->fBorderRight = p->fBorderBottom = 100.0f;
  p->fBorderRefPercentBright = 10.0f;
  p->fBorderRefPercentDark = 20.0f;
  p->fBorderIfExistPercentBright = 5.0f;
  p->fBorderIfExistPercentDark = 5.0f;
  p->fBorderDefaultPercentBright = 95.0f;
  p->fBorderDefaultPercentDark = 10.0f;
  p->fBorderTolBright = 2.0f;
  p->fBorderTolDark = 2.0f;
  p->fRefImgPercentWidth = 70.0f;
  p->fRefImgPercentHeight = 70.0f;
  p->fDeflateLeft = p->fDeflateTop = p->fDeflateRight = p->fDeflateBottom = 1.0f;
  p->fMinPercentImg = 30.0f;
  p->fMinPercentBorder = 1.0f;
}

// The file is read once for all its keys.
void ReadFrameParams(FrameCropParams *p, const char *section, const char *path) {
  const IPIniText ini(path);
  // The defaults must be in place before the table is worked through, because the present content
  // of a field is handed over as its default. The call also wipes bSingleFrame and anything a
  // caller set before, so special settings belong after this function.
  DefaultFrameParams(p);
  struct FloatKey {
    const char *key;
    float *field;
  };
  const FloatKey floats[] = {
      {"IDC_CROP_LEFT", &p->fCropLeft},
      {"IDC_CROP_TOP", &p->fCropTop},
      {"IDC_CROP_RIGHT", &p->fCropRight},
      {"IDC_CROP_BOTTOM", &p->fCropBottom},
      {"IDC_BORDER_LEFT", &p->fBorderLeft},
      {"IDC_BORDER_TOP", &p->fBorderTop},
      {"IDC_BORDER_RIGHT", &p->fBorderRight},
      {"IDC_BORDER_BOTTOM", &p->fBorderBottom},
      {"IDC_BORDER_REF_PERCENT_BRIGHT", &p->fBorderRefPercentBright},
      {"IDC_BORDER_REF_PERCENT_DARK", &p->fBorderRefPercentDark},
      {"IDC_BORDER_IFEXIST_PERCENT_BRIGHT", &p->fBorderIfExistPercentBright},
      {"IDC_BORDER_IFEXIST_PERCENT_DARK", &p->fBorderIfExistPercentDark},
      {"IDC_BORDER_DEFAULT_PERCENT_BRIGHT", &p->fBorderDefaultPercentBright},
      {"IDC_BORDER_DEFAULT_PERCENT_DARK", &p->fBorderDefaultPercentDark},
      {"IDC_BORDER_TOL_BRIGHT", &p->fBorderTolBright},
      {"IDC_BORDER_TOL_DARK", &p->fBorderTolDark},
      {"IDF_REF_IMG_PERCENT_WIDTH", &p->fRefImgPercentWidth},
      {"IDF_REF_IMG_PERCENT_HEIGHT", &p->fRefImgPercentHeight},
      {"IDC_DEFLATE_LEFT", &p->fDeflateLeft},
      {"IDC_DEFLATE_TOP", &p->fDeflateTop},
      {"IDC_DEFLATE_RIGHT", &p->fDeflateRight},
      {"IDC_DEFLATE_BOTTOM", &p->fDeflateBottom},
      {"IDF_MIN_PERCENT_IMG", &p->fMinPercentImg},
      {"IDF_MIN_PERCENT_BORDER", &p->fMinPercentBorder},
  };
  for (const FloatKey &k : floats) *k.field = ReadIniPercent(ini, section, k.key, *k.field);
  p->iMinLeft = ReadIniPixels(ini, section, "IDC_MIN_LEFT");
  p->iMinTop = ReadIniPixels(ini, section, "IDC_MIN_TOP");
  p->iMinRight = ReadIniPixels(ini, section, "IDC_MIN_RIGHT");
  p->iMinBottom = ReadIniPixels(ini, section, "IDC_MIN_BOTTOM");
  p->iFilmHoleType = ReadIniInt(ini, section, "IDC_FILMHOLE_TYPE");
}

void ReadSlideParams(SlideCropParams *p, const char *path) {
  const IPIniText ini(path);
  const char *section = "AUTOCROP_POS";
  // This also clears the previous result and minimum frame; iAutoCrop therefore sets its own
  // minimum after the read.
  std::memset(p, 0, sizeof *p);
  p->fCropLeft = ReadIniPercent(ini, section, "IDC_CROP_LEFT", 0.0f);
  p->fCropTop = ReadIniPercent(ini, section, "IDC_CROP_TOP", 0.0f);
  p->fCropRight = ReadIniPercent(ini, section, "IDC_CROP_RIGHT", 100.0f);
  p->fCropBottom = ReadIniPercent(ini, section, "IDC_CROP_BOTTOM", 100.0f);
  p->iMinLeft = ReadIniPixels(ini, section, "IDC_MIN_LEFT");
  p->iMinTop = ReadIniPixels(ini, section, "IDC_MIN_TOP");
  p->iMinRight = ReadIniPixels(ini, section, "IDC_MIN_RIGHT");
  p->iMinBottom = ReadIniPixels(ini, section, "IDC_MIN_BOTTOM");
  p->fFindImageLimitSkipPercent = ReadIniPercent(ini, section, "FIND_IMAGE_LIMIT_SKIP_PERCENT", 20.0f);
  p->iCropSkipFilmholePixel = ReadIniPixels(ini, section, "CROP_SKIP_FILMHOLE_PIXEL");
  p->fRefBkPercent = ReadIniPercent(ini, section, "REF_BK_PERCENT", 1.0f);
  p->fTolPercent = ReadIniPercent(ini, section, "TOL_PERCENT", 0.5f);
  p->fContinueImagePercent = ReadIniPercent(ini, section, "CONTINUE_IMAGE_PERCENT", 0.5f);
  p->fMinImageWidthPercent = ReadIniPercent(ini, section, "MIN_IMAGE_WIDTH_PERCENT", 0.5f);
  p->fDetectRulerBeginPercent = ReadIniPercent(ini, section, "DETECT_RULER_BEGIN_PERCENT", 0.5f);
  p->fDetectRulerEndPercent = ReadIniPercent(ini, section, "DETECT_RULER_END_PERCENT", 0.5f);
  char spot[kIniValueBufferSize] = "1";
  ini.ReadString(section, "CROP_SPOT_LIGHT", "1", spot, sizeof spot);
  p->iCropSpotLight = static_cast<int>(std::strtol(spot, nullptr, 10));
}

// Percent of a size, truncated: (int)(size × p / 100) in single precision.
int Pct(int size, float percent) {
  // The fraction is dropped, so 1 percent of 250 is 2. Callers that need a last position rather
  // than a size subtract 1 themselves.
  return static_cast<int>(static_cast<float>(size) * percent / 100.0f);
}

// Value of a one-pixel band: the mean of the rounded brightness percentages + 0.5.
float BandValue(CIP_RawImg *img, IPRegion band) {
  // The result passes through statistics stored in the image, which the next measurement
  // overwrites, so it is fetched at once.
  img->ComputeColourStats(band, 1, -1, -1.0f, -1.0f);
  return img->fColourStat[2] + 0.5f;
}

// Level of one pixel: the average of its samples.
int PixelLevel(const CIP_RawImg *img, int x, int y) {
  // The lower limit of 1 keeps the division below from dividing by zero. Samples of 100, 120 and
  // 141 give 361 / 3 = 120.
  const int channels = std::max(img->iChannels, 1);
  unsigned sum = 0;
  for (int c = 0; c < channels; ++c) sum += img->Sample(x, y, c);
  return static_cast<int>(sum / static_cast<unsigned>(channels));
}

}  // namespace

// Looks for top, bottom, left and right in this order, since the columns are judged in the band
// between the top and bottom found, and then enforces the minimum size. The frame goes to
// p->rtResult. A missing top or left edge still returns 0 with a fallback frame; 3 means that the
// minimum frame does not fit the image.
int CIP_ImageProcess::FindFrame(CIP_RawImg *image, FrameCropParams *p) {
  const int W = image->iWidth, H = image->iHeight;
  const int x0 = Pct(W, p->fCropLeft), y0 = Pct(H, p->fCropTop);
  const int x1 = Pct(W, p->fCropRight) - 1, y1 = Pct(H, p->fCropBottom) - 1;
  const int mw = p->iMinRight - p->iMinLeft, mh = p->iMinBottom - p->iMinTop;

  // The centred minimum-size frame of an edge that was not found.
  auto fallback = [&](int top, int bottom) {
    int t = std::max(0, (bottom + top) / 2 - mh / 2);
    if (t + mh > y1 - 1) t = std::max(0, y1 - 1 - mh);
    int l = std::max(0, (x0 + x1) / 2 - mw / 2);
    if (l + mw > x1 - 1) l = std::max(0, x1 - 1 - mw);
    p->rtResult = IPRect{l, t, l + mw, t + mh};
  };
  if (mw >= W || mh >= H) {
    fallback(0, 0);
    return 3;
  }

  // The four margins are percentages of the width, the top and bottom ones too, so equal
  // percentages mean equal pixels on each side.
  const int dL = Pct(W, p->fDeflateLeft), dT = Pct(W, p->fDeflateTop);
  const int dR = Pct(W, p->fDeflateRight), dB = Pct(W, p->fDeflateBottom);
  const IPRegion ref{Pct(W, p->fBorderLeft), Pct(H, p->fBorderTop), Pct(W, p->fBorderRight) - 1,
                     Pct(H, p->fBorderBottom) - 1};

  image->ComputeColourStats(ref, 1, 1, p->fBorderRefPercentDark, p->fBorderIfExistPercentDark);
  const float dark = image->bColourFlag ? image->fColourStat[2] + 0.5f : p->fBorderDefaultPercentDark;
  // With the default level 10 and tolerance 2, K0 is 12 and K1 is 16. Hole type 0 takes the higher
  // limit, so more dark lines count as border.
  const int K0 =
      std::max(1, static_cast<int>(static_cast<float>(static_cast<int>(dark)) + p->fBorderTolDark));
  const int K1 = static_cast<int>(static_cast<float>(K0) + 2.0f * p->fBorderTolDark);
  const int K = std::max(0, p->iFilmHoleType == 0 ? K1 : K0);

  // This call overwrites the dark result, which is why dark is read before it. The flag again
  // tells whether the measured level or the default applies.
  image->ComputeColourStats(ref, 1, 0, 100.0f - p->fBorderRefPercentBright, p->fBorderIfExistPercentBright);
  const float bright = image->bColourFlag ? image->fColourStat[2] + 0.5f : p->fBorderDefaultPercentBright;
  const int Q0 =
      std::min(99, static_cast<int>(static_cast<float>(static_cast<int>(bright)) - p->fBorderTolBright));
  // The default level 95 gives Q0 = 93 and Q1 = 97; hole type 0 takes the higher one, so fewer
  // bright lines count as border. A limit of 100 can still be passed because BandValue adds 0.5.
  const int Q1 = std::min(100, static_cast<int>(static_cast<float>(Q0) + 2.0f * p->fBorderTolBright));
  const int Q = std::max(0, p->iFilmHoleType == 0 ? Q1 : Q0);

  const bool single = p->bSingleFrame == 1;
  auto isBorder = [&](float v) { return v > static_cast<float>(Q) || v < static_cast<float>(K); };
  // For a single frame a dark column counts as image; lines are still tested against both limits.
  auto isBorderColumn = [&](float v) { return single ? v > static_cast<float>(Q) : isBorder(v); };

  // Both lengths come from the width and serve lines as well as columns. With W = 3000 and the
  // defaults they are 900 and 30, so an edge needs a run of more than 300.
  const int runLen = Pct(W, p->fMinPercentImg), borderLen = Pct(W, p->fMinPercentBorder);
  const int h =
      (x1 - x0 - static_cast<int>(static_cast<float>(x1 - x0) * p->fRefImgPercentWidth / 100.0f)) / 2;
  // Only the middle part of the line is measured, which keeps the borders at its sides out of the
  // mean. For a span of 1999 and 70 percent, h is 300 on each side.
  auto lineIsBorder = [&](int j) { return isBorder(BandValue(image, IPRegion{x0 + h, j, x1 - h, j + 1})); };

  // Top edge: the first run of more than runLen / 3 image lines.
  int top = -1;
  for (int j = y0, k = 0; j < y1; ++j) {
    k = lineIsBorder(j) ? 0 : k + 1;
    if (k > runLen / 3) {
      top = j - k + 2;
      break;
    }
  }
  if (top < 0) {
    fallback(0, 0);
    return 0;
  }
  int T = top + dT;

  // Bottom edge: borderLen border lines, counted without reset, end the frame.
  const int bStart = (top + mh > y1 - 1) ? y1 - runLen / 2 : T + mh;
  // A single frame is searched for one more minimum height from the start line. That end can lie
  // below the image, so the loop checks j against H.
  const int bEnd = single ? bStart + mh : y1;
  int l = 0, stopLine = bEnd, lastImageLine = -1;
  for (int j = bStart; j <= bEnd; ++j) {
    if (j < 0 || j >= H) {
      stopLine = j;
      break;
    }
    if (lineIsBorder(j)) {
      if (++l >= std::max(borderLen, 1)) {
        stopLine = j;
        break;
      }
    } else {
      lastImageLine = j;
    }
  }
  const int rawBottom = stopLine - l;
  int B = rawBottom - dB;

  // Left edge: the first run of more than runLen / 3 image columns in the frame's band.
  const int v = (B - T - static_cast<int>(static_cast<float>(B - T) * p->fRefImgPercentHeight / 100.0f)) / 2;
  // T and B must be final for this test, as the band is the middle part of their distance, clipped
  // to the image.
  auto columnIsBorder = [&](int x) {
    return isBorderColumn(BandValue(image, IPRegion{x, std::max(0, T + v), x + 1, std::min(H, B - v)}));
  };
  int left = -1;
  for (int x = x0, m = 0; x < x1; ++x) {
    m = columnIsBorder(x) ? 0 : m + 1;
    if (m > runLen / 3) {
      left = x - m + 1;
      break;
    }
  }
  if (left < 0) {
    fallback(T, B);
    return 0;
  }
  // The edge is set one column into the run, as for the top, and no nearer to the image's side
  // than borderLen.
  const int leftBase = std::max(left + 1, borderLen);
  int L = leftBase + dL;

  // Right edge: the border column met after borderLen border columns ends the frame.
  const int rStart = (mw + leftBase > x1 - 1) ? x1 - runLen / 2 : L + mw;
  int n = 0, stopColumn = x1 - 1;
  bool sawImageColumn = false;
  for (int x = std::max(rStart, 0); x <= x1 - 1 && x < W; ++x) {
    if (columnIsBorder(x)) {
      // The test precedes the count, so the stop comes at border column borderLen + 1, unlike the
      // bottom search. With 30 and border from column 2500 it stops at 2530 with n = 31, and the
      // edge becomes 2499.
      const bool stop = n >= borderLen;
      ++n;
      if (stop) {
        stopColumn = x;
        break;
      }
    } else {
      sawImageColumn = true;
    }
  }
  const int rawRight = stopColumn - n;
  int Rt = rawRight - dR;

  // A frame that is too low keeps its top and grows downwards if the minimum height fits there.
  // Otherwise it grows upwards from the bottom, provided image lines were seen before the search
  // end; failing that, it is placed by the minimum height alone.
  if (B - T < mh) {
    if (top + mh > y1 - 1) {
      if (lastImageLine >= 0 && lastImageLine < bEnd && rawBottom >= mh) {
        T = B - mh;
      } else {
        T = std::max(0, (y1 - y0 - mh) / 2);
        if (T > y1 - 1 - mh) T = std::max(0, y1 - 1 - mh);
        B = T + mh;
      }
    } else {
      B = T + mh;
    }
  }
  // The width follows the same rule, with the left edge in the part of the top.
  if (Rt - L < mw) {
    if (leftBase + mw > x1 - 1) {
      if (sawImageColumn && rawRight >= mw) {
        L = Rt - mw;
      } else {
        L = std::max(0, (x1 - x0 - mw) / 2);
        if (L > x1 - 1 - mw) L = std::max(0, x1 - 1 - mw);
        Rt = L + mw;
      }
    } else {
      Rt = L + mw;
    }
  }
  p->rtResult = IPRect{L, T, Rt, B};
  return 0;
}

// Learns the background level from a band at the top, then walks outwards from inside the picture
// until lines or columns hold too little content. The bottom goes first because its walk can
// shorten b, which bounds the column tests and the start of the top walk. The result goes to
// p->rtResult, and the return value is 0.
int CIP_ImageProcess::FindSlideEdges(CIP_RawImg *image, SlideCropParams *p) {
  const int W = image->iWidth, H = image->iHeight;
  const int S = image->iBits >= 16 ? 65536 : (1 << image->iBits);
  // Levels from 98 percent up, 64225 of 65536, count as background just like the dark ones.
  const int hi = S * 98 / 100;
  int x0 = Pct(W, p->fCropLeft), y0 = Pct(H, p->fCropTop);
  const int x1 = Pct(W, p->fCropRight) - 1, y1 = Pct(H, p->fCropBottom) - 1;
  const int minLeft = p->iMinLeft, minTop = p->iMinTop, minRight = p->iMinRight, minBottom = p->iMinBottom;

  // Background level from a band at the top of the search area.
  const int cx = (x0 + x1) / 2, bh = Pct(W, 20.0f) / 2;
  image->ComputeLumaHistogram(-1.0f, IPRegion{cx - bh, y0, cx + bh, y0 + Pct(H, p->fRefBkPercent)}, 0, -1.0f);
  const int levels = image->iBits >= 16 ? 65536 : (1 << image->iBits);
  const int m = std::min(static_cast<int>(image->fMeanAll), levels - 1);
  const unsigned A = image->dwArea;
  unsigned long long below = 0;
  for (int i = 0; i < m; ++i) below += image->pLumaHist[i];
  int level = m;
  float t;
  // With fewer than 70 percent of the pixels below the mean, the background level is the highest
  // histogram peak from the mean upwards, with a tolerance 1.3 times as wide. Otherwise it is the
  // first level from the mean on that holds at most 0.3 percent of the pixels, 30 of 10000, or the
  // mean itself if there is none. The 64-bit product cannot overflow on large areas.
  if (below < static_cast<unsigned long long>(A) * 70 / 100) {
    unsigned best = 0;
    for (int i = m; i < levels; ++i)
      if (image->pLumaHist[i] > best) {
        best = image->pLumaHist[i];
        level = i;
      }
    t = static_cast<float>(S) * p->fTolPercent * 1.3f;
  } else {
    const unsigned limit = static_cast<unsigned>(static_cast<float>(A) * 0.3f / 100.0f);
    for (int i = m; i < levels; ++i)
      if (image->pLumaHist[i] <= limit) {
        level = i;
        break;
      }
    t = static_cast<float>(S) * p->fTolPercent;
  }
  // t still carries the factor 100 of its percentage. At 16 bits, level 3000 and 0.5 percent give
  // 3000 + 327.68, cut to 3327.
  int g = static_cast<int>(static_cast<float>(level) + t / 100.0f);
  bool twoPercent = false;
  // A background this bright cannot serve as a lower limit, so 2 percent of the range is used
  // instead, and the edges are later pulled in further. A level above 3/11 of the range is
  // replaced by 9 percent, 5898 at 16 bits.
  if (g > hi) {
    g = S - hi;
    twoPercent = true;
  } else if (static_cast<float>(g) - t / 100.0f > static_cast<float>(S * 3 / 11)) {
    g = S * 9 / 100;
  }

  const int s = std::min(W, H);
  // s2 is the way a walk steps back after its first miss, s3 the distance an edge is pulled in. A
  // shorter side of 3000 gives 15 and 10; below 200 pixels s2 is 0.
  const int s2 = static_cast<int>(s / 100.0) / 2, s3 = static_cast<int>(s / 100.0) / 3;
  const float skip = p->fFindImageLimitSkipPercent;
  int b = y1;

  // Content extent of one line or column: two walks from the skipped ends towards each
  // other, each stopping after a run of content and remembering the last background
  // position it passed. Positions outside the image are background.
  struct Walk {
    int threshold;
    float minPercent;
  };
  auto background = [&](int x, int y, int threshold) {
    if (x < 0 || y < 0 || x >= W || y >= H) return true;
    const int lv = PixelLevel(image, x, y);
    return lv < threshold || lv >= hi;
  };
  auto extentMiss = [&](bool alongLine, int pos, const Walk &w) {
    const int span = alongLine ? x1 - x0 : b - y0;
    const int run = static_cast<int>(static_cast<float>(span) * p->fContinueImagePercent / 100.0f);
    const int minExtent = static_cast<int>(static_cast<float>(span) * w.minPercent / 100.0f);
    const int from = alongLine ? x0 + Pct(W, skip) : y0 + Pct(H, skip);
    const int to = alongLine ? x1 - Pct(W, skip) : b - Pct(H, skip);
    auto at = [&](int i) {
      return alongLine ? background(i, pos, w.threshold) : background(pos, i, w.threshold);
    };
    // If the walk meets no background, the extent begins at its starting point; a run of more than
    // `run` content pixels ends it, so short specks are passed over. On a line of pure background
    // the two walks cross, last - first turns negative and the line is a miss.
    int first = from, count = 0;
    for (int i = from; i <= to; ++i) {
      if (at(i)) {
        first = i;
        count = 0;
      } else if (++count > run) {
        break;
      }
    }
    int last = to;
    count = 0;
    for (int i = to; i >= from; --i) {
      if (at(i)) {
        last = i;
        count = 0;
      } else if (++count > run) {
        break;
      }
    }
    return last - first < minExtent;
  };
  auto lineMean = [&](int j) {
    // This overwrites the image's histogram and mean, so the background level must have been taken
    // from them before.
    image->ComputeLumaHistogram(-1.0f, IPRegion{x0, j, x1, j + 1}, 0, -1.0f);
    return image->fMeanAll;
  };

  // One edge walk: from start by step while inside; a miss raises the threshold, narrows
  // nothing else, and steps back; a second miss close to the first ends the walk.
  auto walkEdge = [&](bool alongLine, int start, int step, auto inside, auto extraMiss, auto onLine) {
    Walk w{g, p->fMinImageWidthPercent};
    int pos = start, firstMiss = 0;
    bool missed = false;
    while (inside(pos)) {
      onLine(pos);
      const bool outside = alongLine ? (pos < 0 || pos >= H) : (pos < 0 || pos >= W);
      const bool miss = outside || extraMiss(pos) || extentMiss(alongLine, pos, w);
      // The first miss may be a local dark spot, so the walk goes back s2 positions and tries
      // again with three times the threshold and a required extent of 40 percent.
      if (miss) {
        if (!missed) {
          missed = true;
          firstMiss = pos;
          w.threshold = 3 * g;
          w.minPercent = 40.0f;
          pos -= step * s2;
          continue;
        }
        // With s2 = 15 and a first miss at 2000, the walk resumes at 1985 and a miss up to 2016
        // ends it. Misses beyond that distance are passed over, and the walk then runs to the
        // limit that `inside` sets.
        if (std::abs(pos - firstMiss) <= s2 + 1) break;
      }
      pos += step;
    }
    return pos;
  };
  auto noLine = [](int) {};

  // Bottom edge.
  const int bottomStart =
      minBottom - minTop == 0 ? y0 + (y1 - y0) * 3 / 4 : y0 + minBottom + (y0 - y1) * 3 / 100;
  const float bright97 = static_cast<float>(S * 97 / 100);
  // Without a minimum height the walk starts three quarters down the search area, otherwise 3
  // percent of its height above the minimum frame's bottom.
  int bottom = walkEdge(
      true, bottomStart, 1, [&](int j) { return j < y1 - 1; }, [&](int j) { return j > H - 4; },
      [&](int j) {
        if (j < 0 || j >= H) return;
        const float mean = lineMean(j);
        // A line whose mean lies between 97 and 98 percent of the range marks light beyond the
        // picture. b moves to 5 lines above it and never back down, which shortens the columns
        // tested for the right and left edges.
        if (mean > bright97 && mean < static_cast<float>(hi)) b = std::min(b, j - 5);
      });
  bottom -= s3;
  if (twoPercent) bottom -= static_cast<int>(s3 * 0.3f);

  // Top edge.
  const int skipHoles = p->iCropSkipFilmholePixel;
  int top = walkEdge(
      true, y0 + minTop + (b - y0) * 3 / 100, -1, [&](int j) { return j > y0 - skipHoles; },
      [](int j) { return j <= 0; }, noLine);
  top += s3;
  if (twoPercent) top += static_cast<int>(s3 * 0.6f);

  // Right edge.
  int right = walkEdge(
      false, x0 + minRight + (x0 - x1) * 3 / 100, 1, [&](int x) { return x < (x1 - x0) - 1; },
      [&](int x) { return x > W - 4; }, noLine);
  right -= s3;
  if (twoPercent) right -= static_cast<int>(s3 * 0.6f);

  // Left edge.
  int left = walkEdge(
      false, x0 + minLeft + (x1 - x0) * 3 / 100, -1, [&](int x) { return x > x0; },
      [](int x) { return x <= 0; }, noLine);
  left += s3;
  // The origin moves by the same amount as the left and top edges were pulled in, so the
  // comparison with the minimum frame below is not shifted by it.
  x0 += s3;
  y0 += s3;

  auto minimumSize = [](int &lo, int &hiEdge, int minLo, int minHi, int size, int origin) {
    const int want = minHi - minLo;
    if (hiEdge - lo >= want) return;
    const int tol = static_cast<int>(static_cast<float>(want) * 3.5f / 100.0f);
    const int d1 = std::abs(lo - minLo - origin), d2 = std::abs(hiEdge - minHi - origin);
    // If one edge lies within 3.5 percent of its expected place, the nearer one is kept and the
    // other derived from it; if neither does, the minimum frame itself is used. For a minimum of
    // 500 to 1500 with origin 0, edges 510 and 1300 are off by 10 and 200, so the result is 510 to
    // 1510.
    if (d1 <= tol || d2 <= tol) {
      if (d1 < d2) {
        hiEdge = std::min(size, minHi + lo - minLo);
        lo = hiEdge - want;
      } else {
        lo = std::max(origin, hiEdge - want);
        hiEdge = lo + want;
      }
    } else {
      lo = minLo;
      hiEdge = minHi;
    }
  };
  minimumSize(left, right, minLeft, minRight, W, x0);
  minimumSize(top, bottom, minTop, minBottom, H, y0);
  p->rtResult = IPRect{left, top, right, bottom};
  return 0;
}

// Compares the height of the picture's top edge near the left and the right side. The result is
// left in m_iFrameTilt: 0 when no edge was found, otherwise 1 to 6. The return value is 0 in
// either case.
int CIP_ImageProcess::iMeasureFrameTilt(CIP_RawImg *image) {
  m_iFrameTilt = 0;
  if (!image || !image->pImageData) return 0;
  const int W = image->iWidth, H = image->iHeight;
  const int maxLevel = (image->iBits >= 16 ? 65536 : (1 << image->iBits)) - 1;
  const float threshold = static_cast<float>(maxLevel * 10 / 100);
  const int lines = H * 50 / 100;
  // The last line - 10 of the first run of 10 lines brighter than the threshold.
  auto edge = [&](int fromPercent, int toPercent) {
    const int sx0 = W * fromPercent / 100, sx1 = W * toPercent / 100;
    for (int j = 0, run = 0; j < lines; ++j) {
      image->ComputeLumaHistogram(-1.0f, IPRegion{sx0, j, sx1, j + 1}, 0, -1.0f);
      run = image->fMeanAll > threshold ? run + 1 : 0;
      if (run == 10) return j - 10;
    }
    return -1000000;
  };
  constexpr int kNone = -1000000;
  int e1 = edge(10, 15), e2 = edge(85, 90);
  // If one outer strip fails, both are measured again further in, so that the two heights come
  // from strips placed alike on either side.
  if (e1 == kNone || e2 == kNone) {
    e1 = edge(30, 35);
    e2 = edge(70, 75);
    if (e1 == kNone || e2 == kNone) return 0;
  }
  m_iFrameTilt = std::min(6, std::abs(e2 - e1) + 1);
  return 0;
}

// Appends one or two frames to rectList without clearing it. The modelId passed in and the
// engine's own m_iModelId are tested separately and may differ. Outside the whole-image case of
// models 15 and 23, the last frame also becomes m_rtProcessArea.
int CIP_ImageProcess::iAutoCrop(CIP_RawImg *image, int modelId, int filmFormat, int filmKind,
                                uint8_t singleFrame, std::list<IPRect> *rectList, uint8_t measureTilt) {
  if (!image || !rectList) return 0;
  const int W = image->iWidth, H = image->iHeight;
  if (m_iModelId == 15 || m_iModelId == 23) {
    rectList->push_back(IPRect{0, 0, W - 1, H - 1});
    return 0;
  }

  if (modelId == 22 && filmKind == 1) {
    SlideCropParams &sp = m_SlideCropParams;
    ReadSlideParams(&sp, ParameterFilePathFor(22, filmFormat, IPParamFile::AutoCrop).c_str());
    // The centred half of the image replaces the minimum read from the file: for W = 4000 it
    // reaches from 1000 to 3000.
    sp.iMinLeft = W * 50 / 200;
    sp.iMinTop = H * 50 / 200;
    sp.iMinRight = W * 50 / 200 + W * 50 / 100;
    sp.iMinBottom = H * 50 / 200 + H * 50 / 100;
    FindSlideEdges(image, &sp);
    IPRect r = sp.rtResult;
    int dx = static_cast<int>(W / 100.0), dy = static_cast<int>(H / 100.0);
    if (measureTilt) {
      iMeasureFrameTilt(image);
      // The margin is 1 percent of each dimension, and a tilt from 3 up adds its excess in pixels:
      // 5 adds 2, the largest value 6 adds 3.
      if (m_iFrameTilt >= 3) {
        dx += m_iFrameTilt - 3;
        dy += m_iFrameTilt - 3;
      }
    }
    r.left += dx;
    r.top += dy;
    r.right -= dx;
    r.bottom -= dy;
    sp.rtResult = r;
    rectList->push_back(r);
    m_rtProcessArea = r;
    return 0;
  }

  // The parameter file: the listed ids have their own, others follow the engine's id.
  int fileId = modelId;
  if (!OneOf(modelId, {4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 17, 18}))
    fileId = OneOf(m_iModelId, {19, 20, 21, 22, 24, 25}) ? m_iModelId : 9;
  const IPString path = ParameterFilePathFor(fileId, filmFormat, IPParamFile::AutoCropV2);

  FrameCropParams &p = m_FrameCropParams;
  const bool negative = filmKind == 2 || filmKind == 4;
  // For a film kind without a section nothing is read, and the parameters keep their former values
  // as the base for the steps below.
  const char *section = nullptr;
  if (filmKind == 1)
    section = "AUTOCROP_POS";
  else if (filmKind == 2)
    section = (modelId == 5 || modelId == 18) ? "AUTOCROP_POS" : "AUTOCROP_NEG";
  else if (filmKind == 4)
    section = "AUTOCROP_NEG";
  if (section) ReadFrameParams(&p, section, path.c_str());
  if (section && std::strcmp(section, "AUTOCROP_NEG") == 0) {
    if ((modelId == 16 || modelId == 17 || OneOf(m_iModelId, {19, 20, 21, 24, 25})) && filmKind == 4)
      p.fBorderRefPercentBright = p.fBorderRefPercentDark = 10.0f;
    if (m_iModelId == 22 && filmKind == 2 && m_bStepFlag) p.fBorderTolBright = 1.0f;
    // This has to follow the general reference of 10 percent set above for kind 4: the bright
    // value becomes 25 while the dark one stays 10.
    if ((m_iModelId == 20 || m_iModelId == 25) && negative && m_iScanMode == 0 && m_iHolderState == 0)
      p.fBorderRefPercentBright = 25.0f;
    if (filmFormat == 2) p.fRefImgPercentHeight = 60.0f;
    if (singleFrame == 1) p.fCropTop = 10.0f;
  } else if (section) {
    if (m_iModelId == 24) {
      p.fBorderTolDark = (m_bStepFlag || m_iScanMode == 0) ? 1.0f : 2.0f;
    } else if (filmFormat == 2) {
      // The border reference is then the last 2 percent of the width, columns 2940 to 2998 of
      // 3000.
      p.fBorderLeft = 98.0f;
      p.fBorderRight = 100.0f;
      p.fBorderTolDark = 4.0f;
    }
  }
  // Reading the parameters clears this field, so it is set afterwards.
  p.bSingleFrame = singleFrame;

  // Minimum frame.
  if (modelId == 4 || modelId == 24) {
    const int f = m_iFrameIndex;
    struct Row {
      int right, bottom;
    };
    // The minimum starts at 0, so only its size counts; it replaces the values from the file. The
    // row 83, 41 on an image of 2000 by 6000 asks for 1660 by 2460 pixels.
    auto setMin = [&](int rightPercent, int bottomPercent) {
      p.iMinLeft = p.iMinTop = 0;
      p.iMinRight = W * rightPercent / 100;
      p.iMinBottom = H * bottomPercent / 100;
    };
    if (filmFormat == 1 && f >= 0 && f <= 8) {
      const Row rows[9] = {{55, 29}, {83, 29}, {83, 29}, {83, 41}, {83, 41},
                           {83, 50}, {83, 58}, {83, 66}, {83, 91}};
      setMin(rows[f].right, rows[f].bottom);
    } else if (filmFormat == 2 && f >= 0 && f <= 8) {
      const Row rows[9] = {{55, 29}, {83, 26}, {83, 26}, {83, 37}, {83, 37},
                           {83, 44}, {83, 52}, {83, 59}, {83, 89}};
      // An entry of 0 leaves the lower search limit as it is; the others keep the search for kind
      // 1 from running on below the expected frame.
      const float searchBottom[9] = {0, 30, 30, 55, 55, 65, 75, 85, 0};
      setMin(rows[f].right, rows[f].bottom);
      if (f == 1 && negative) p.fRefImgPercentHeight = 30.0f;
      if (filmKind == 1 && searchBottom[f] > 0.0f) p.fCropBottom = searchBottom[f];
    } else if (filmFormat == 0) {
      setMin(negative ? 70 : 50, negative ? 85 : 70);
      if (negative) p.iFilmHoleType = 1;
    }
  }
  if (singleFrame == 1) {
    p.fCropTop = 10.0f;
    p.fDeflateLeft = p.fDeflateTop = p.fDeflateRight = p.fDeflateBottom = 0.0f;
  }
  if (OneOf(modelId, {5, 7, 14, 18, 22})) {
    p.iMinLeft = p.iMinTop = 0;
    p.iMinRight = W * 50 / 100;
    p.iMinBottom = H * 50 / 100;
    if (measureTilt) {
      iMeasureFrameTilt(image);
      const int t = m_iFrameTilt;
      // The tilt is expressed in percent of the width because FindFrame takes its margins from the
      // width. At W = 500 a tilt of 6 is 1.2 and replaces a margin of 1, a tilt of 4 is 0.8 and
      // does not. The added 0.05 offsets the truncation in Pct.
      const float v = static_cast<float>(t) / static_cast<float>(W) * 100.0f;
      if (t >= 2 && v >= p.fDeflateLeft)
        p.fDeflateLeft = p.fDeflateTop = p.fDeflateRight = p.fDeflateBottom = v + 0.05f;
    }
  }
  // The first search covers the left half with a halved minimum, which the second search for the
  // right half uses again.
  if (m_iHalfFrame == 1) {
    p.fCropLeft = 0.0f;
    p.fCropRight = 50.0f;
    p.iMinRight /= 2;
    p.iMinBottom /= 2;
    p.iMinLeft = p.iMinTop = 0;
  }

  // First frame.
  int status = image->iChannels < 3 ? 2 : FindFrame(image, &p);
  // Format 2 may have searched its first frame with another band height, such as 30; the second
  // search uses 60.
  if (filmFormat == 2) p.fRefImgPercentHeight = 60.0f;
  IPRect first = p.rtResult;
  // Too few channels (2) or an oversized minimum (3) give a fixed frame. The status is cleared
  // here, so the return value can report a failure of the second search but not of the first.
  if (status != 0) {
    first = m_iHalfFrame == 1 ? IPRect{W * 2 / 100, 0, W * 48 / 100, H * 95 / 100}
                              : IPRect{0, 0, W * 50 / 100, H * 50 / 100};
    p.rtResult = first;
    status = 0;
  }
  rectList->push_back(first);
  IPRect last = first;

  // Second frame: the right half of a half-frame strip, or the next 120 frame below.
  if (filmFormat == 0 && m_iHalfFrame == 1) {
    p.fCropLeft = 50.0f;
    p.fCropRight = 100.0f;
    status = image->iChannels < 3 ? 2 : FindFrame(image, &p);
    last = status == 0 ? p.rtResult : IPRect{W * 52 / 100, 0, W * 98 / 100, H * 95 / 100};
    rectList->push_back(last);
  } else if ((filmFormat == 1 || filmFormat == 2) && singleFrame == 0 &&
             (m_iFrameIndex == 2 || m_iFrameIndex == 4)) {
    p.fCropBottom = 100.0f;
    p.fCropTop = (static_cast<float>(H) / 12.0f * 0.1f + static_cast<float>(first.bottom)) /
                 static_cast<float>(H) * 100.0f;
    status = image->iChannels < 3 ? 2 : FindFrame(image, &p);
    last = status == 0 ? p.rtResult : IPRect{0, 0, W * 50 / 100, H * 50 / 100};
    rectList->push_back(last);
  }
  p.rtResult = last;
  m_rtProcessArea = last;
  return status;
}
