// Equalised shift measurement, retinex hand-over and the tone-mapping curve (see
// ipequalize.h).
#include "ipequalize.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "ipparallel.h"
#include "tavroretinex.h"

namespace {

// Left ≤ x < right, top ≤ y < bottom, each edge clamped to the image.
struct Box {
  int x0, y0, x1, y1;
};

// Needs W and H of at least 1. Edges stop at W - 1 and H - 1, and as right and bottom are
// exclusive, a clamped box ends before the last column and row. A box wholly outside collapses to
// an empty one.
Box Clamp(Box b, int W, int H) {
  b.x0 = std::clamp(b.x0, 0, W - 1);
  b.x1 = std::clamp(b.x1, 0, W - 1);
  b.y0 = std::clamp(b.y0, 0, H - 1);
  b.y1 = std::clamp(b.y1, 0, H - 1);
  return b;
}

bool Inside(const Box &b, int x, int y) {
  return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
}

// Equalises the samples of the areas in place; a sample in two areas is mapped once.
template <typename T>
void EqualizeAreas(T *data, int W, int channels, unsigned K, const uint32_t *table,
                   const std::vector<Box> &areas) {
  for (size_t a = 0; a < areas.size(); ++a) {
    const Box &b = areas[a];
    IPParallelRows(b.y1 - b.y0, 16, [&](int first, int end) {
      for (int y = b.y0 + first; y < b.y0 + end; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
          bool done = false;
          // Skips samples already mapped through an earlier area; a second lookup would equalise
          // an equalised value.
          for (size_t e = 0; e < a && !done; ++e) done = Inside(areas[e], x, y);
          if (done) continue;
          T *px = data + (static_cast<size_t>(y) * W + x) * channels;
          // The table holds K entries per channel, one channel after the other.
          for (int c = 0; c < channels; ++c) px[c] = static_cast<T>(table[c * K + px[c]]);
        }
    });
  }
}

// The error of one shift: over the patches, the sum of the per-pixel channel differences
// divided by D. Rows are summed on their own and added in row order, so the result does
// not depend on the thread count.
template <typename T>
float ShiftError(const T *a, const T *b, int W, int H, int channels, float D, const std::vector<Box> &patches,
                 int dx, int dy) {
  // The patch stays in place in a and is moved by (dx, dy) in b. D brings both depths to one
  // scale: differences 3, 6, 0 at 8 bits give 9 / 3 = 3, and 768, 1536, 0 at 16 bits give 2304 /
  // 768 = 3.
  float error = 0.0f;
  for (const Box &p : patches) {
    const Box s = Clamp(Box{p.x0 + dx, p.y0 + dy, p.x1 + dx, p.y1 + dy}, W, H);
    const int rows = s.y1 - s.y0, cols = s.x1 - s.x0;
    // A patch clamped to nothing adds no error.
    if (rows <= 0 || cols <= 0) continue;
    std::vector<float> rowError(static_cast<size_t>(rows), 0.0f);
    IPParallelRows(rows, 32, [&](int first, int end) {
      for (int r = first; r < end; ++r) {
        const T *pa = a + (static_cast<size_t>(p.y0 + r) * W + p.x0) * channels;
        const T *pb = b + (static_cast<size_t>(s.y0 + r) * W + s.x0) * channels;
        float e = 0.0f;
        for (int k = 0; k < cols; ++k) {
          int sum = 0;
          for (int c = 0; c < channels; ++c)
            sum += std::abs(static_cast<int>(pa[c]) - static_cast<int>(pb[c]));
          e += static_cast<float>(sum) / D;
          pa += channels;
          pb += channels;
        }
        rowError[static_cast<size_t>(r)] = e;
      }
    });
    for (float e : rowError) error += e;
  }
  return error;
}

// A view of a work copy as an image record (the pixels belong to the work buffer).
void Lend(CIP_RawImg &copy, const CIP_RawImg &image, uint8_t *pixels) {
  // Takes over the pointer and the geometry but copies no pixels; the caller fills the work buffer
  // beforehand. Each Lend needs an Unlend before the record is used for anything else.
  copy.Release(0);
  copy.pImageData = pixels;
  copy.iBits = image.iBits;
  copy.iChannels = image.iChannels;
  copy.iWidth = image.iWidth;
  copy.iHeight = image.iHeight;
  copy.bBGR = image.bBGR;
  copy.dwDataSize = image.dwDataSize;
}

void Unlend(CIP_RawImg &copy) {
  copy.pImageData = nullptr;  // the pixels stay in the work buffer
  copy.Release(0);
}

// Equalises both work copies, chooses patches and walks to the shift with the smallest error. The
// result says where content of the first image lies in the second: found 3 pixels further right,
// it gives xShift 3, which iEqualize returns as -3. The return value is 0 in every case; status
// carries the result of the latest patch histogram.
template <typename T>
int Measure(CIP_RawImg &copy1, CIP_RawImg &copy2, int W, int H, int channels, int bits, uint8_t fixedPatch,
            int d, int *xShift, int *yShift, int *status, CIP_RawImg &image1, CIP_RawImg &image2) {
  const unsigned K = bits >= 16 ? 65536u : 1u << bits;
  const float fK = static_cast<float>(K);
  // Limits for a usable patch, as shares of the level count: at 8 bits a spread above 64 and a
  // mean between 15 and 240.
  const int Lc = static_cast<int>(fK * 25.0f / 100.0f), Ld = static_cast<int>(fK * 6.0f / 100.0f),
            Lb = static_cast<int>(fK * 94.0f / 100.0f);
  const int pw = W * 21 / 100, ph = H * 21 / 100;
  // The integer division comes first, so the margin moves in steps: a width of 2050 gives 20 * 20
  // = 400.
  const int ax = static_cast<int>(static_cast<double>(W / 100) * 20.0);
  const int ay = static_cast<int>(static_cast<double>(H / 100) * 5.0);

  // 5. The three areas, each a default patch enlarged by d.
  const int cx = (W - pw) / 2, cy = (H - ph) / 2;
  // The candidates below cover at most 20 percent of a side and these areas 21 percent plus d all
  // round, so a patch moved by up to d still reads equalised samples.
  std::vector<Box> areas = {
      Clamp(Box{cx - d, cy - d, cx + pw + d, cy + ph + d}, W, H),
      Clamp(Box{ax + d - d, ay + d - d, ax + d + pw + d, ay + d + ph + d}, W, H),
      Clamp(Box{W - ax - d - pw - d, H - ay - d - ph - d, W - ax - d + d, H - ay - d + d}, W, H)};
  // Each copy goes through the table of its own original image, which iEqualize has built before
  // this call.
  EqualizeAreas(reinterpret_cast<T *>(copy1.pImageData), W, channels, K, image1.pLevelTable, areas);
  EqualizeAreas(reinterpret_cast<T *>(copy2.pImageData), W, channels, K, image2.pLevelTable, areas);

  // 6. The patches.
  std::vector<Box> patches;
  if (!fixedPatch) {
    auto structured = [&](CIP_RawImg &copy, const Box &b) {
      const IPRegion r{b.x0, b.y0, b.x1, b.y1};
      int low = 0, high = 0;
      *status = copy.ComputeSampledHistogram(30.0f, 0, &r, &low, &high, 0.25f);
      // A failed histogram only rejects the candidate; the search goes on.
      if (*status != IP_OK) return false;
      const float mean = (copy.fMean[0] + copy.fMean[1] + copy.fMean[2]) / 3.0f;
      return high - low > Lc && static_cast<float>(Ld) < mean && mean < static_cast<float>(Lb);
    };
    for (int anchor = 0; anchor < 3; ++anchor) {
      // Sizes are tried from small to large and the first usable one ends the search, so each
      // anchor gives at most one patch.
      for (int size : {10, 15, 20}) {
        const int sw = W * size / 100, sh = H * size / 100;
        Box b;
        if (anchor == 0)
          b = Box{(W - sw) / 2, (H - sh) / 2, (W - sw) / 2 + sw, (H - sh) / 2 + sh};
        else if (anchor == 1)
          b = Box{ax + d, ay + d, ax + d + sw, ay + d + sh};
        else
          b = Box{W - ax - d - sw, H - ay - d - sh, W - ax - d, H - ay - d};
        b = Clamp(b, W, H);
        // Both copies must show enough structure at the same place, otherwise the differences
        // would say little about the shift.
        if (structured(copy1, b) && structured(copy2, b)) {
          patches.push_back(b);
          break;
        }
      }
    }
  }
  // The centre patch serves for fixedPatch and when no candidate was usable, so the walks have a
  // patch to compare.
  if (patches.empty()) patches.push_back(Clamp(Box{cx, cy, cx + pw, cy + ph}, W, H));

  // 7., 8. The walks; equal errors are accepted.
  const float D = static_cast<float>(bits <= 8 ? channels : channels * 256);
  const T *a = reinterpret_cast<const T *>(copy1.pImageData);
  const T *b = reinterpret_cast<const T *>(copy2.pImageData);
  auto E = [&](int dx, int dy) { return ShiftError(a, b, W, H, channels, D, patches, dx, dy); };
  float best = E(0, 0);
  // Steps in one direction until the error rises. With best at 10 and errors 9, 9, 11 it stops at
  // the third step and returns the second. The result changes only if a step was accepted, and
  // best carries over to the next walk.
  auto walk = [&](int step, bool alongY, int fixed, int *result) {
    int last = 0;
    bool accepted = false;
    for (int s = step; std::abs(s) <= d; s += step) {
      const float e = alongY ? E(0, s) : E(s, fixed);
      if (e > best) break;
      best = e;
      last = s;
      accepted = true;
    }
    if (accepted) *result = last;
  };
  *yShift = 0;
  walk(-1, true, 0, yShift);
  // Starts again from +1 but must match the best error of the upward walk, so it replaces that
  // result only when at least as good.
  walk(+1, true, 0, yShift);
  *xShift = 0;
  // The horizontal walks run at the vertical shift just found, and best already holds the error of
  // that position.
  walk(-1, false, *yShift, xShift);
  walk(+1, false, *yShift, xShift);
  return 0;
}

// Lagrange interpolation through the points (x[j], y[j]), in single precision.
float Lagrange(const float x[6], const float y[6], float t) {
  // The x values must differ from one another, as their differences are divisors;
  // BuildToneCurveLut checks this before calling.
  float v = 0.0f;
  for (int j = 0; j < 6; ++j) {
    float term = y[j];
    for (int m = 0; m < 6; ++m)
      if (m != j) term *= (t - x[m]) / (x[j] - x[m]);
    v += term;
  }
  return v;
}

// The straight curve of five equal steps up to (max, max).
void StraightCurve(ToneCurve *curve, int max) {
  // Both depths divide evenly (255 / 5 = 51, 65535 / 5 = 13107), so the points lie exactly on the
  // diagonal.
  const int q = max / 5;
  for (int k = 0; k < 5; ++k) curve->pt[k] = ToneCurvePoint{k * q, k * q};
  curve->pt[5] = ToneCurvePoint{max, max};
}

}  // namespace

int EqualizeSearchLimit(int width, int height) {
  // 0.9 percent of the longer side, truncated: 3900 pixels allow 35 steps. Below 112 pixels the
  // limit is 0 and the walks do not move.
  const float product = static_cast<float>(std::max(width, height)) * 0.009f;
  return static_cast<int>(product);
}

// Sample counts at 0.01 and 25 percent of all channel samples: an area of 1000000 with three
// channels gives 300 and 750000.
void ToneCountThresholds(uint32_t area, int channels, unsigned *t1, unsigned *t2) {
  *t1 = static_cast<unsigned>(static_cast<double>(area) * 0.01 * channels / 100.0);
  const float product = static_cast<float>(area) * 25.0f * static_cast<float>(channels) / 100.0f;
  *t2 = static_cast<unsigned>(product);
}

int CIP_ImageProcess::iEqualize(CIP_RawImg *image1, CIP_RawImg *image2, int *outX, int *outY,
                                uint8_t fixedPatch) {
  *outX = *outY = 0;
  if (!image1 || !image2 || !image1->pImageData || !image2->pImageData) return kEqualizeNoBuffer;
  const int W = image1->iWidth, H = image1->iHeight, channels = image1->iChannels, bits = image1->iBits;
  if (W <= 0 || H <= 0 || channels <= 0) return kEqualizeNoBuffer;
  // 3. The work copies; a missing or too small work buffer measures nothing.
  const size_t bytes = static_cast<size_t>(bits / 8) * W * H * 3;
  const IPCoreServices &core = IPCore();
  // A size of 0 stands for the half size the core reserves.
  const size_t secondSize = core.workBuffer2Size ? core.workBuffer2Size : kWorkBufferHalf;
  if (!core.largeWorkBuffer || !core.workBuffer2 || core.largeWorkBufferSize < bytes || secondSize < bytes ||
      channels != 3 || (bits != 8 && bits != 16) || image2->iWidth != W || image2->iHeight != H ||
      image2->iBits != bits || image2->iChannels != channels)
    return kEqualizeNoBuffer;
  // Measure equalises in place, so it works on copies and the callers' pixels stay as they are.
  std::memcpy(core.largeWorkBuffer, image1->pImageData, bytes);
  std::memcpy(core.workBuffer2, image2->pImageData, bytes);
  CIP_RawImg &copy1 = m_imgEqualizeWork, &copy2 = m_imgEqualizeOut;
  Lend(copy1, *image1, core.largeWorkBuffer);
  Lend(copy2, *image2, core.workBuffer2);

  // 4. Equalisation tables of the whole images.
  image1->Release(2);
  image2->Release(2);
  int status = image1->BuildEqualizeTable(image1->WholeImage());
  // The second table is built only after the first succeeded. A failure of either skips the
  // measurement and is returned with both shifts at 0.
  if (status == IP_OK) status = image2->BuildEqualizeTable(image2->WholeImage());
  int xShift = 0, yShift = 0, histStatus = 0;
  if (status == IP_OK) {
    const int d = EqualizeSearchLimit(W, H);
    if (bits == 8)
      Measure<uint8_t>(copy1, copy2, W, H, channels, bits, fixedPatch, d, &xShift, &yShift, &histStatus,
                       *image1, *image2);
    else
      Measure<uint16_t>(copy1, copy2, W, H, channels, bits, fixedPatch, d, &xShift, &yShift, &histStatus,
                        *image1, *image2);
  } else {
    histStatus = status;
  }
  *outX = -xShift;
  *outY = -yShift;
  image1->Release(2);
  image2->Release(2);
  Unlend(copy1);
  Unlend(copy2);
  return histStatus;
}

int CIP_ImageProcess::iRetinexToneMap(CIP_RawImg *image, int, int, CIP_RawImg *reference) {
  auto toMat = [](const CIP_RawImg &img) {
    const int type = img.iBits == 16 ? CV_16UC3 : CV_8UC3;
    cv::Mat m(img.iHeight, img.iWidth, type);
    // Copies the pixels as one block, so the image must have three channels and rows without
    // padding.
    std::memcpy(m.data, img.pImageData, m.total() * m.elemSize());
    cv::cvtColor(m, m, cv::COLOR_RGB2BGR);
    return m;
  };
  if (!image || !image->pImageData) return 0;
  cv::Mat mat = toMat(*image);
  cv::Mat preview;
  if (reference && reference->pImageData) preview = toMat(*reference);
  RetinexOptions options;
  options.iStrips = 1;
  const int status = ToneMapALTMRetinex(mat, options, preview.empty() ? nullptr : &preview);
  cv::cvtColor(mat, mat, cv::COLOR_BGR2RGB);
  // Writes back as many bytes as mat holds, whatever the status, so the tone mapping must keep the
  // size and type of mat.
  std::memcpy(image->pImageData, mat.data, mat.total() * mat.elemSize());
  return status;
}

// Derives six curve points from the levels at which the joint channel count passes the two
// thresholds. At 8 bits, lo 10 and mid 90 with lowFactor 25 and gain 100 lead to (10,0), (50,68),
// (152,161), (203,208), (229,231), (255,255). On an error status, points is left unwritten.
int BuildToneControlPoints(CIP_RawImg *image, ToneCurve *points, float lowFactor, float gain) {
  int status = image->ComputeHistogram(nullptr, 0, -1.0f, -1.0f, image->WholeImage());
  if (status != IP_OK) return status;
  const int levels = image->iBits >= 16 ? 65536 : 1 << image->iBits, max = levels - 1;
  const float fmax = static_cast<float>(max);
  // At 8 bits these three distances are 5, 63 and 108 levels.
  const int l2 = static_cast<uint16_t>(static_cast<int>(2.0f * fmax / 100.0f));
  const int l25 = static_cast<uint16_t>(static_cast<int>(fmax * 25.0f / 100.0f));
  const int l42 = static_cast<uint16_t>(static_cast<int>(fmax * 42.5f / 100.0f));
  unsigned t1, t2;
  ToneCountThresholds(image->dwArea, image->iChannels, &t1, &t2);
  const int used = std::min(image->iChannels, 3);
  int lo = -1, mid = -1;
  unsigned long long sum = 0;
  // Counts upwards over all used channels together and stops once mid is known; lo has the lower
  // threshold and is found no later.
  for (int v = 0; v <= max && mid < 0; ++v) {
    for (int c = 0; c < used; ++c) sum += image->pChannelHist[static_cast<size_t>(c) * levels + v];
    if (lo < 0 && sum > t1) lo = v;
    if (mid < 0 && sum > t2) mid = v;
  }
  if (lo < 0 || mid < 0) return kToneNoLevels;
  if (mid > lo + l42) return kToneMidTooHigh;
  float g = gain;
  // The gain fades as mid moves away from lo: for lo 10 and mid 90 it is (10 - 90 + 108) / (108 -
  // 63) = 0.62 of the full gain. Up to lo + l25 the gain is used in full.
  if (lo + l25 < mid && mid < lo + l42)
    g = static_cast<float>(lo - mid + l42) / static_cast<float>(l42 - l25) * gain;
  ToneCurvePoint *P = points->pt;
  P[0] = ToneCurvePoint{lo, 0};
  int in = (lo + mid) >> 1;
  // Keeps the second point clear of the first when lo and mid lie close together, since equal
  // inputs would rule out the curve.
  if (in - l2 < lo) in = lo + l2;
  const int out = static_cast<int>((static_cast<float>(in - lo) + 0.5f) * (g / 100.0f + 1.0f) +
                                   static_cast<float>(lo) * lowFactor / 100.0f);
  P[1] = ToneCurvePoint{static_cast<uint16_t>(in), static_cast<uint16_t>(out)};
  // Each point lies halfway between its predecessor and white, so the curve approaches (max, max)
  // in shrinking steps.
  for (int k = 2; k <= 4; ++k) {
    const int i = static_cast<int>((static_cast<float>(P[k - 1].iIn + max) + 0.5f) * 0.5f);
    const int o = static_cast<int>((static_cast<float>(P[k - 1].iOut + max) + 0.5f) * 0.5f);
    P[k] = ToneCurvePoint{static_cast<uint16_t>(i), static_cast<uint16_t>(o)};
  }
  P[5] = ToneCurvePoint{max, max};
  return 0;
}

void CIP_ImageProcess::BuildToneCurveLut(uint16_t *table, const ToneCurve *curves, int index, int bits) {
  const int n = bits >= 16 ? 65536 : 1 << bits, max = n - 1;
  // Works on a copy, so fixing the end point or straightening the curve leaves the caller's points
  // alone.
  ToneCurve curve = curves[index];
  curve.pt[5] = ToneCurvePoint{max, max};
  // Equal inputs leave the degree-5 curve undefined: the straight line instead.
  bool equal = false;
  for (int j = 0; j < 6; ++j)
    for (int m = j + 1; m < 6; ++m) equal = equal || curve.pt[j].iIn == curve.pt[m].iIn;
  if (equal) StraightCurve(&curve, max);
  float x[6], y[6];
  for (int j = 0; j < 6; ++j) {
    x[j] = static_cast<float>(curve.pt[j].iIn);
    y[j] = static_cast<float>(curve.pt[j].iOut);
  }
  for (int i = 0; i < max; ++i) {
    const float v = Lagrange(x, y, static_cast<float>(i));
    int r;
    if (v > static_cast<float>(max)) {
      r = max;
    } else if (v < 0.0f) {
      r = 0;
    } else {
      r = static_cast<int>(v);
      // Rounds to the nearest level, an exact half going down: 10.5 gives 10 and 10.6 gives 11.
      if (v - static_cast<float>(r) > 0.5f) ++r;
    }
    table[i] = static_cast<uint16_t>(r);
  }
  for (int i = max; i < n; ++i) table[i] = static_cast<uint16_t>(max);
  // Below the first point the polynomial may swing back up; these inputs are held at black. The
  // straight replacement needs no such step.
  if (!equal && curve.pt[0].iIn > 0 && curve.pt[0].iOut == 0)
    for (int i = 0; i < std::min(curve.pt[0].iIn, n); ++i) table[i] = 0;
}

// Curve 0 is the master and curves 1 to 3 belong to red, green and blue. The master comes first
// because the channel tables are composed with it or copied from it.
void CIP_ImageProcess::BuildToneLuts(const ToneCurve *curves, int bits) {
  const int n = bits >= 16 ? 65536 : 1 << bits, max = n - 1;
  auto usable = [max](const ToneCurve &c) {
    return c.pt[1].iIn > 0 && c.pt[1].iIn <= max && c.pt[1].iOut > 0 && c.pt[1].iOut <= max;
  };
  // A first output of -1 leaves the master table as it stands.
  if (curves[0].pt[0].iOut != -1 && usable(curves[0])) BuildToneCurveLut(m_wMasterLut, curves, 0, bits);
  uint16_t *tables[3] = {m_wLutR, m_wLutG, m_wLutB};
  for (int c = 1; c <= 3; ++c) {
    uint16_t *T = tables[c - 1];
    if (curves[c].pt[0].iOut != 0) {
      if (usable(curves[c])) BuildToneCurveLut(T, curves, c, bits);
      // The channel curve acts first and the master on its result, so each entry of T must be
      // below n.
      for (int i = 0; i < n; ++i) T[i] = m_wMasterLut[T[i]];
    } else {
      // A first output of 0 means the channel has no curve of its own. The curves set by
      // iToneMappingCurve start at 0 and so take this path, which keeps the shared curve from
      // being applied twice.
      std::memcpy(T, m_wMasterLut, static_cast<size_t>(n) * sizeof(uint16_t));
    }
  }
}

int CIP_ImageProcess::iToneMappingCurve(CIP_RawImg *image) {
  const float gain = m_iFilmKind == 2 || m_iFilmKind == 4 ? 60.0f : 100.0f;
  ToneCurve points{};
  const int status = BuildToneControlPoints(image, &points, 25.0f, gain);
  const int bits = image->iBits;
  const int max = (bits >= 16 ? 65536 : 1 << bits) - 1;
  if (status != 0) {
    // Without usable levels the straight curve goes through the same steps, and the error status
    // is still returned.
    for (int c = 0; c < 4; ++c) StraightCurve(&m_ToneCurvePoints[c], max);
  } else {
    if (m_bSaveLog == 1) {
      CIP_SaveLogScope log(*this);
      SaveLogPrintf("Tone Mapping Curve\n");
      for (int k = 0; k < 6; ++k)
        SaveLogPrintf("Index : %d control-point, Input: %3d\tOutput: %3d\n", k, points.pt[k].iIn,
                      points.pt[k].iOut);
    }
    for (int c = 0; c < 4; ++c) m_ToneCurvePoints[c] = points;
  }
  // The 16-bit form.
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 6; ++k) {
      ToneCurvePoint p = m_ToneCurvePoints[c].pt[k];
      if (bits == 8) {
        // White maps to full white, which 255 * 256 = 65280 would miss; level 50 becomes 12800.
        p.iIn = p.iIn == 255 ? 65535 : p.iIn * 256;
        p.iOut = p.iOut == 255 ? 65535 : p.iOut * 256;
      }
      m_ToneCurvePoints[4 + c].pt[k] = p;
    }
  // The 16-bit tables are built first and saved, because the second BuildToneLuts call overwrites
  // the shared tables. That call must come last so that they match the image's own depth when the
  // pixels are mapped.
  BuildToneLuts(&m_ToneCurvePoints[4], 16);
  std::memcpy(m_wToneLutR, m_wLutR, sizeof m_wLutR);
  std::memcpy(m_wToneLutG, m_wLutG, sizeof m_wLutG);
  std::memcpy(m_wToneLutB, m_wLutB, sizeof m_wLutB);
  BuildToneLuts(&m_ToneCurvePoints[0], bits);
  if (bits == 8)
    ApplyLut8(image->pImageData, image->iWidth, image->iHeight);
  else
    ApplyLut16(reinterpret_cast<uint16_t *>(image->pImageData), image->iWidth, image->iHeight);
  return status;
}
