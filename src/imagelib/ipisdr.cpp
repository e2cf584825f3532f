// The dust removal of one band of a scan: the entry iMergeFinalImage_ISDR, the film-area
// search, the defect mask and the pixel reader that the mask, the fill and the film
// analysis share. The mask is classified over bands of rows at once, a row's brightness
// levels looked up before its pixels are classified; its dilation squares are then written
// in pixel order, so that a square of a later pixel overwrites one of an earlier pixel
// exactly as a single pass would.
#include "ipisdr.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "clock.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "ipisdrpixel.h"
#include "ipparallel.h"

namespace {

constexpr int kMinRowsPerBand = 16;
constexpr unsigned kFlushCount = 20000;

unsigned FullScale(int bits) {
  return bits >= 16 ? 65536u : (1u << (bits > 0 ? bits : 8));
}

// Mean of the first channel over a strip of a one-channel image, accumulated as the
// histogram pass does it (chunk sums folded into the float mean); 0 for an empty strip.
template <typename T>
float StripMean(const CIP_RawImg &img, int x0, int y0, int x1, int y1) {
  const long long area = IPRegion{x0, y0, x1, y1}.Area();
  if (area <= 0) return 0.0f;
  const T *data = reinterpret_cast<const T *>(img.pImageData);
  const unsigned largest = FullScale(img.iBits) - 1;
  float mean = 0.0f;
  unsigned long long sum = 0;
  unsigned count = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, img.iHeight); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.iWidth); ++x) {
      const unsigned v = data[static_cast<size_t>(y) * img.iWidth + x];
      sum += std::min(v, largest);
      if (++count > kFlushCount) {
        mean += static_cast<float>(sum) / static_cast<float>(area);
        sum = 0;
        count = 0;
      }
    }
  return mean + static_cast<float>(sum) / static_cast<float>(area);
}

template <typename T>
int FindValidAreaT(CIP_RawImg *ir, IPRect *out, float edgePercent, IPRect in, int adjustLeft, int adjustTop,
                   int adjustRight, int adjustBottom) {
  const int W = ir->iWidth, H = ir->iHeight;
  *out = IPRect{0, 0, W, H};
  const float full = static_cast<float>(FullScale(ir->iBits));
  const float lo = static_cast<float>(static_cast<int>(full * edgePercent / 100.0f));
  const float hi = full - static_cast<float>(static_cast<int>(full * edgePercent / 200.0f));
  const int band = static_cast<int>(static_cast<float>(in.bottom - in.top) * 0.2f);
  int left = in.left, top = in.top, right = in.right, bottom = in.bottom;
  if (right - left < 1) {
    left = 0;
    right = W - 1;
  }
  if (bottom - top < 1) {
    top = 0;
    bottom = H - 1;
  }
  if (ir->iChannels > 1) return IP_ERR_IR_CHANNELS;

  const int hw = static_cast<int>(static_cast<float>(right - left) * 0.1f * 0.5f);
  const int cx = left + (right - left) / 2;
  const int hh = static_cast<int>(static_cast<float>(bottom - top) * 0.1f * 0.5f);
  const int cy = top + (bottom - top) / 2;
  auto lineMean = [&](int y) { return StripMean<T>(*ir, cx - hw, y, cx + hw, y + 1); };
  auto columnMean = [&](int x) { return StripMean<T>(*ir, x, cy - hh, x + 1, cy + hh); };
  auto outside = [&](float m) { return m < lo || m > hi; };

  for (int y = top + band; y >= top + 1; --y)
    if (outside(lineMean(y))) {
      out->top = y;
      break;
    }
  for (int y = bottom - band; y <= H - 1; ++y)
    if (outside(lineMean(y))) {
      out->bottom = y;
      break;
    }
  out->bottom = std::min(out->bottom, H - 1);
  for (int x = left; x <= right - 1; ++x) {
    const float m = columnMean(x);
    if (m > lo && m < hi) {
      out->left = std::max(x - 1, 0);
      break;
    }
  }
  for (int x = right - 2; x >= left + 1; --x) {
    const float m = columnMean(x);
    if (m > lo && m < hi) {
      out->right = std::min(x + 1, W - 1);
      break;
    }
  }

  out->left = std::max(out->left, left);
  if (out->left > 0) ++out->left;
  out->left += adjustLeft;
  out->top = std::max(out->top, top);
  if (out->top > 0) ++out->top;
  out->top += adjustTop;
  out->right = std::min(out->right, right);
  if (out->right < W - 1) --out->right;
  out->right -= adjustRight;
  out->bottom = std::min(out->bottom, bottom);
  if (out->bottom < H - 1) --out->bottom;
  out->bottom -= adjustBottom;
  return IP_OK;
}

// The levels lEq[brightness] of the pixels from .. to - 1 of row y of a colour image, into
// out; each brightness is taken to at most largest, as IsdrReadPixel gives it.
template <typename TC>
void RowLevels(const TC *data, bool twoSample, int channels, int width, int y, int from, int to,
               unsigned largest, const uint32_t *lEq, long long *out) {
  const size_t row = static_cast<size_t>(y) * width;
  if (!twoSample && channels > 2) {
    const TC *p = data + (row + from) * channels;
    for (int x = from; x < to; ++x, p += channels)
      out[x - from] = lEq[std::min(IsdrReadPixel(false, channels, p, 0, nullptr), largest)];
    return;
  }
  for (int x = from; x < to; ++x)
    out[x - from] =
        lEq[std::min(IsdrReadPixel(twoSample, channels, data, (row + x) * channels, nullptr), largest)];
}

// The values the classification of a pixel reads besides the pixel's own.
struct PixelRules {
  long long thr, t350, t200, t250, t100, t5, t30, full, step, r600, none;
  unsigned largest;
  int radius, irDpi, W;
  bool koda, correlated, words;
  const uint32_t *irEq;
};

// One pixel of the mask that is not left clean, in the order of the single pass.
struct MaskEvent {
  uint32_t x, y;
  uint8_t same;    // 1: a shadow pixel kept clean, 0: a defect
  uint8_t size;    // side of the dilation square less one; 0 for none
  uint8_t dilate;  // the pixel qualifies for its square
};

template <typename TC, typename TI>
int BuildDefectMaskT(CIP_RawImg *colour, CIP_RawImg *ir, CIP_RawImg *mask, IsdrParams *p, float factor) {
  const int W = ir->iWidth, H = ir->iHeight;
  const long long full = FullScale(ir->iBits);
  const long long step = ir->iBits > 8 ? 256 : 1;
  const bool words = ir->iBits > 8;
  const bool koda = p->bKodachrome == 1;

  long long r600 = full * 600 / 1000 + 1;
  if (ir->iDpi > 3600) r600 = r600 * 800 / 1000 + 1;
  const long long t250 = full * 250 / 1000, t100 = full * 100 / 1000, t5 = full * 5 / 1000 + 1,
                  t30 = full * 30 / 1000, t200 = full * 200 / 1000, t350 = full * 350 / 1000;

  const IPRect rt = p->rtWork;
  const IPRegion work{rt.left, rt.top, rt.right, rt.bottom};
  if (ir->iChannels > 1) return IP_ERR_IR_CHANNELS;
  int status = BuildMatchTables(colour, ir, work);
  if (status != IP_OK) return status;
  const uint32_t *lEq = colour->pLevelTable;
  const uint32_t *irEq = ir->pLevelTable;
  constexpr size_t kPiece = size_t{1} << 20;
  IPParallelRows(static_cast<int>((mask->dwDataSize + kPiece - 1) / kPiece), 4, [&](int first, int end) {
    const size_t from = static_cast<size_t>(first) * kPiece;
    std::memset(mask->pImageData + from, 0xFF, std::min<size_t>(mask->dwDataSize, end * kPiece) - from);
  });

  const bool twoSample = colour->bTwoSample == 1;
  const int channels = twoSample ? 2 : colour->iChannels;
  const TC *cdata = reinterpret_cast<const TC *>(colour->pImageData);
  const TI *idata = reinterpret_cast<const TI *>(ir->pImageData);
  const unsigned largest = static_cast<unsigned>(full - 1);

  // Whether dark infrared and dark picture go together (shadows of a negative).
  bool correlated = false;
  if (p->iFilmKind == 2 && !koda) {
    const long long half = static_cast<long long>(static_cast<float>(full) * 0.5f);
    std::atomic<long long> groups{0}, disagree{0};
    const int rows = std::max(0, std::min(rt.bottom, H) - std::max(rt.top, 0));
    const int from = std::max(rt.left, 0), to = std::min(rt.right, W);
    IPParallelRows(rows, kMinRowsPerBand, [&](int first, int end) {
      long long g = 0, d = 0;
      std::vector<long long> levels(static_cast<size_t>(std::max(0, to - from)));
      for (int y = std::max(rt.top, 0) + first; y < std::max(rt.top, 0) + end; ++y) {
        int inGroup = 0, darkIr = 0, darkL = 0;
        if (from < to)
          RowLevels(cdata, twoSample, channels, colour->iWidth, y, from, to, largest, lEq, levels.data());
        const TI *irRow = idata + static_cast<size_t>(y) * W;
        for (int x = from; x < to; ++x) {
          if (irEq[std::min<unsigned>(irRow[x], largest)] < half) ++darkIr;
          if (levels[static_cast<size_t>(x - from)] < half) ++darkL;
          if (++inGroup == 10) {
            ++g;
            if ((darkIr > 5) != (darkL > 5)) ++d;
            inGroup = darkIr = darkL = 0;
          }
        }
      }
      groups += g;
      disagree += d;
    });
    correlated = groups > 0 && static_cast<float>(disagree) / static_cast<float>(groups) < 0.25f;
  }

  const long long k = static_cast<long long>(factor * 1000.0f) - (koda ? 50 : 0);
  const long long thr = k * p->iIrLevel / 1000 + (words ? 256 : 0);

  const int r = p->iRadius + 1;
  const long long mx = static_cast<long long>(rt.right - rt.left) * p->iRampWidthX / 1000;
  const long long my = static_cast<long long>(rt.bottom - rt.top) * p->iRampWidthY / 1000;
  const long long innerLeft = rt.left + mx, innerRight = rt.right - mx, innerTop = rt.top + my,
                  innerBottom = rt.bottom - my;

  // Vignetting: how much darker the picture is at the left edge than in the centre.
  auto level = [&](IPRegion region) -> long long {
    if (colour->ComputeLumaHistogram(-1.0f, region, 1, -1.0f) != IP_OK) return 0;
    if (!koda) return static_cast<long long>(colour->fMeanAll);
    const unsigned long long limit = colour->dwArea / 10;
    unsigned long long cum = 0;
    for (long long v = full - 1; v >= 0; --v) {
      cum += colour->pLumaHist[v];
      if (cum > limit) return v;
    }
    return 0;
  };
  const long long edgeLevel =
      level(IPRegion{rt.left, rt.top, static_cast<int>((innerRight - innerLeft) / 5 + rt.left), rt.bottom});
  const long long centreLevel = level(IPRegion{W / 3, H / 3, 2 * (W / 3), 2 * (H / 3)});
  const long long vign = std::max(0LL, centreLevel - edgeLevel);
  const long long tx = (1000 - p->iRampKeepX) * full / 1000 + vign;
  const long long ty = (1000 - p->iRampKeepY) * full / 1000 + vign;
  const long long none = -1;

  // Classification of the examined pixels, band by band.
  const int y0 = rt.top + r, y1 = rt.bottom - r, x0 = rt.left + r, x1 = rt.right - r;
  const int rows = std::max(0, y1 - y0);
  std::mutex bandsLock;
  const int irDpi = ir->iDpi;
  struct BandResult {
    int first;
    std::vector<MaskEvent> events;
  };
  std::vector<BandResult> results;
  // The ramp of each examined column, the same for every row.
  const int xFirst = std::max(x0, 0), xEnd = std::min(x1, W);
  std::vector<long long> columnRamp(static_cast<size_t>(std::max(0, xEnd - xFirst)), 0);
  for (int x = xFirst; x < xEnd; ++x) {
    long long dx = 0;
    if (x < innerLeft && mx > 0)
      dx = (innerLeft - x) * tx / mx;
    else if (x > innerRight && mx > 0)
      dx = (x - innerRight) * tx / mx;
    columnRamp[static_cast<size_t>(x - xFirst)] = dx;
  }
  const PixelRules rules{thr,  t350,    t200,       t250,  t100, t5,   t30,        full,  step, r600,
                         none, largest, p->iRadius, irDpi, W,    koda, correlated, words, irEq};
  IPParallelRows(rows, kMinRowsPerBand, [&](int first, int end) {
    // The rules' values in this thread's own copy: the events' byte stores could otherwise
    // be any of them, and every pixel would read them again.
    const PixelRules k = rules;
    const int xBegin = xFirst, xStop = xEnd;
    const long long *const ramps = columnRamp.data();
    std::vector<MaskEvent> events;
    // The brightness levels of a row's examined pixels and of their left and right
    // neighbours, from column `from` on.
    const int from = std::max(xFirst - 1, 0), to = std::min(xEnd + 1, W);
    std::vector<long long> levels(static_cast<size_t>(std::max(0, to - from)));
    for (int y = y0 + first; y < y0 + end; ++y) {
      long long dy = 0;
      if (y < innerTop && my > 0)
        dy = (innerTop - y) * ty / my;
      else if (y > innerBottom && my > 0)
        dy = (y - innerBottom) * ty / my;
      if (xFirst >= xEnd) continue;
      RowLevels(cdata, twoSample, channels, colour->iWidth, y, from, to, largest, lEq, levels.data());
      const long long *const level = levels.data();
      const TI *irRow = idata + static_cast<size_t>(y) * W;
      // The rows are classified by a loop compiled for the film's rules: Kodachrome, the
      // shadow test of a negative, or neither.
      const auto classify = [&](auto kodaRules, auto shadowTest) {
        constexpr bool kKoda = decltype(kodaRules)::value, kCorrelated = decltype(shadowTest)::value;
        for (int x = xBegin; x < xStop; ++x) {
          const long long leftE = x > 0 ? level[x - 1 - from] : k.none, lE = level[x - from];
          const long long rightE = x < k.W - 1 ? level[x + 1 - from] : k.none;
          const long long irv = std::min<unsigned>(irRow[x], k.largest);
          // The infrared level is read only by the Kodachrome rules and the shadow test.
          const long long irE = (kKoda || kCorrelated) ? static_cast<long long>(k.irEq[irv]) : 0;
          const long long dx = ramps[x - xBegin];
          const long long ramp = std::max(dx, dy);
          const long long localThr = k.thr - ramp;
          const long long tol = ramp + k.t350;
          const bool same = kCorrelated && irv <= localThr &&
                            static_cast<float>(irv) > static_cast<float>(localThr) * 0.97f &&
                            static_cast<float>(lE) < static_cast<float>(k.full) * 0.05f &&
                            static_cast<float>(irE) < static_cast<float>(k.full) * 0.05f &&
                            static_cast<float>(std::llabs(lE - irE)) < static_cast<float>(k.full) * 0.05f;
          bool defect = false, edge = false;
          long long diff = 0;
          if (irv > localThr || same) {
            if (!kKoda && !same && lE > k.t200) {
              const long long jump = lE * 300 / 1000;
              if ((leftE != k.none && leftE - lE > jump) || (rightE != k.none && rightE - lE > jump)) {
                edge = true;
                if (irv < localThr * 108 / 100) {
                  defect = true;
                  diff = localThr - irv;
                }
              }
            }
          } else if (!kKoda) {
            defect = true;
            diff = localThr - irv;
          } else {
            const long long d = lE - irE + (k.words ? 2 * k.step : 0);
            const long long jump = tol * 400 / 1000;
            const bool kEdge =
                (leftE != k.none && leftE - lE > jump) || (rightE != k.none && rightE - lE > jump);
            const bool rule1 = d > (irE / k.t100 + 1) * tol * 100 / 1000 && (d > tol || kEdge);
            const bool rule2 = irE < k.t5 && lE > k.t30 && d > k.t30;
            const bool rule3 = irE < k.step && lE > irE + 2 * k.step;
            if (rule1 || rule2 || rule3) {
              defect = true;
              diff = d - k.t350;
            }
          }
          if (defect) {
            long long s = k.radius + (std::llabs(diff) > k.t250 ? 1 : 0) - (edge ? 1 : 0);
            s = std::clamp(s, 0LL, 10LL);
            bool qualifies;
            if (kKoda) {
              qualifies = irE < k.r600;
            } else {
              long long dilThr = localThr * 800 / 1000 + 1;
              if (k.irDpi > 3600) dilThr = dilThr * 800 / 1000 + 1;
              qualifies = irv < dilThr;
            }
            events.push_back(MaskEvent{static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0,
                                       static_cast<uint8_t>(s), static_cast<uint8_t>(qualifies)});
          } else if (same) {
            events.push_back(MaskEvent{static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1, 1, 1});
          }
        }
      };
      if (k.koda)
        classify(std::true_type{}, std::false_type{});
      else if (k.correlated)
        classify(std::false_type{}, std::true_type{});
      else
        classify(std::false_type{}, std::false_type{});
    }
    std::lock_guard<std::mutex> lock(bandsLock);
    results.push_back(BandResult{first, std::move(events)});
  });
  std::sort(results.begin(), results.end(),
            [](const BandResult &a, const BandResult &b) { return a.first < b.first; });

  // The marks and their squares, in pixel order. Bands of rows at once: each band applies,
  // in that order, every event whose square reaches its rows, to its rows only, so that
  // each pixel takes the same writes in the same order as in one pass.
  TI *m = reinterpret_cast<TI *>(mask->pImageData);
  const TI clean = static_cast<TI>(full - 1);
  constexpr int kReach = 6;  // rows a square reaches from its pixel (sides up to 11)
  IPParallelRows(H, 4 * kReach, [&](int first, int end) {
    for (const BandResult &band : results) {
      const auto byRow = [](const MaskEvent &e, int64_t row) { return static_cast<int64_t>(e.y) < row; };
      auto e = std::lower_bound(band.events.begin(), band.events.end(), int64_t{first} - kReach, byRow);
      const auto stop = std::lower_bound(e, band.events.end(), int64_t{end} + kReach, byRow);
      for (; e != stop; ++e) {
        const TI value = e->same ? clean : 0;
        const int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
        if (y >= first && y < end) m[static_cast<size_t>(y) * W + x] = value;
        if (e->size == 0 || !e->dilate) continue;
        const int lo = -(e->size + 1) / 2, hi = e->size / 2;
        if (y + lo <= 0 || y + hi >= H - 1 || x + lo <= 0 || x + hi >= W - 1) continue;
        for (int yy = std::max(y + lo, first); yy <= std::min(y + hi, end - 1); ++yy) {
          TI *row = m + static_cast<size_t>(yy) * W;
          for (int xx = x + lo; xx <= x + hi; ++xx) row[xx] = value;
        }
      }
    }
  });
  p->iIrLevel = static_cast<int>(thr);
  return IP_OK;
}

// A band-sized image of the defect mask's geometry. A band's mask is tens of megabytes and
// every band of every frame needs one, and a copy of it for its file: each lies in the
// third work buffer when that holds it, `offset` bytes in (the mask at 0, its copy after
// it), memory already in use, instead of fresh memory that would be faulted in page by page
// for each band (and, the first time, for each band of the first scan). Without that room
// it is allocated. The buffer is taken back before the record releases the rest.
struct BandMask {
  CIP_RawImg image;
  bool lent = false;

  int Lend(const IPString &name, const CIP_RawImg *infrared, size_t offset = 0) {
    const IPCoreServices &core = IPCore();
    const uint32_t bytes = CIP_RawImg::DataSizeFor(infrared->iBits, 1, infrared->iWidth, infrared->iHeight);
    if (!core.workBuffer3 || bytes == 0 || offset > kWorkBufferHalf || bytes > kWorkBufferHalf - offset)
      return image.Allocate(name, infrared->iBits, 1, infrared->iWidth, infrared->iHeight, infrared->iDpi);
    image.Release(0);
    image.strFileName = name;
    image.iBits = infrared->iBits;
    image.iChannels = 1;
    image.iWidth = infrared->iWidth;
    image.iHeight = infrared->iHeight;
    image.iDpi = infrared->iDpi;
    image.bTwoSample = 0;
    image.dwDataSize = bytes;
    image.pImageData = core.workBuffer3 + offset;
    lent = true;
    return IP_OK;
  }
  ~BandMask() {
    if (!lent) return;
    image.pImageData = nullptr;
    image.dwDataSize = 0;
  }
};

}  // namespace

int ReadPixelLuma(int twoSample, int channels, int bits, const void *data, size_t index, unsigned *samples,
                  unsigned *luma) {
  unsigned l =
      bits > 8 ? IsdrReadPixel(twoSample == 1, channels, static_cast<const uint16_t *>(data), index, samples)
               : IsdrReadPixel(twoSample == 1, channels, static_cast<const uint8_t *>(data), index, samples);
  if (luma) *luma = l;
  return 0;
}

int FindValidArea(CIP_RawImg *infrared, IPRect *out, float edgePercent, IPRect in, int adjustLeft,
                  int adjustTop, int adjustRight, int adjustBottom) {
  if (infrared->iBits > 8)
    return FindValidAreaT<uint16_t>(infrared, out, edgePercent, in, adjustLeft, adjustTop, adjustRight,
                                    adjustBottom);
  return FindValidAreaT<uint8_t>(infrared, out, edgePercent, in, adjustLeft, adjustTop, adjustRight,
                                 adjustBottom);
}

int BuildDefectMask(CIP_RawImg *colour, CIP_RawImg *infrared, CIP_RawImg *mask, IsdrParams *params,
                    float thresholdFactor) {
  if (infrared->iChannels > 1) return IP_ERR_IR_CHANNELS;
  const bool colourWords = colour->iBits > 8, irWords = infrared->iBits > 8;
  if (colourWords && irWords)
    return BuildDefectMaskT<uint16_t, uint16_t>(colour, infrared, mask, params, thresholdFactor);
  if (colourWords)
    return BuildDefectMaskT<uint16_t, uint8_t>(colour, infrared, mask, params, thresholdFactor);
  if (irWords) return BuildDefectMaskT<uint8_t, uint16_t>(colour, infrared, mask, params, thresholdFactor);
  return BuildDefectMaskT<uint8_t, uint8_t>(colour, infrared, mask, params, thresholdFactor);
}

int CIP_ImageProcess::iMergeFinalImage_ISDR(CIP_RawImg *colour, CIP_RawImg *infrared, CIP_RawImg *output,
                                            IsdrParams *params, const IsdrRowsDone &rowsDone, bool saveMask) {
  if (colour->bTwoSample == 1 && colour->iWidth % 2 != 0) return IP_ERR_ODD_TWOSAMPLE;
  output->iDpi = infrared->iDpi = colour->iDpi = params->iDpi;
  const int W = colour->iWidth, H = colour->iHeight;
  IPRect rect{static_cast<int>(params->fAreaPercent[0] * static_cast<float>(W) / 100.0f),
              static_cast<int>(params->fAreaPercent[1] * static_cast<float>(H) / 100.0f),
              static_cast<int>(params->fAreaPercent[2] * static_cast<float>(W) / 100.0f - 1.0f),
              static_cast<int>(params->fAreaPercent[3] * static_cast<float>(H) / 100.0f) - 1};
  if (infrared->iChannels > 1) return IP_ERR_IR_CHANNELS;
  // The infrared band is read at the colour band's pixel positions: one of another size
  // or without pixels is refused like one of several channels.
  if (infrared->iWidth != W || infrared->iHeight != H || !infrared->pImageData || !colour->pImageData ||
      !output->pImageData || output->dwDataSize < colour->dwDataSize)
    return IP_ERR_IR_CHANNELS;

  // The mask is named after the infrared image: its name up to the last '.'.
  const char *irName = infrared->strFileName.c_str();
  const char *dot = std::strrchr(irName, '.');
  IPString maskName = dot ? IPString(irName, static_cast<unsigned>(dot - irName)) : IPString(irName);
  maskName = maskName + "_test.tif";
  BandMask band;
  CIP_RawImg &mask = band.image;
  if (band.Lend(maskName, infrared) != IP_OK) return IP_ERR_NO_MEMORY;

  IPRect area;
  int status = FindValidArea(infrared, &area, params->fEdgePercent, rect, 0, 0, 0, 0);
  if (status != IP_OK) return status;
  area.left += params->iMargin[0];
  area.top += params->iMargin[1];
  area.right -= params->iMargin[2];
  area.bottom -= params->iMargin[3];
  params->rtWork = area;

  status = BuildDefectMask(colour, infrared, &mask, params, params->fThresholdFactor);
  if (status != IP_OK) return status;
  // The file, a debug image written only when asked for, holds the mask as built; the fill
  // then marks the pixels it replaces. The file is written from a copy on a thread of its
  // own while the fill runs.
  BandMask copy;
  CIP_RawImg &saved = copy.image;
  std::thread writer;
  if (saveMask && copy.Lend(maskName, infrared, band.lent ? mask.dwDataSize : kWorkBufferHalf) == IP_OK) {
    constexpr size_t kPiece = size_t{1} << 20;
    const size_t bytes = std::min<size_t>(saved.dwDataSize, mask.dwDataSize);
    IPParallelRows(static_cast<int>((bytes + kPiece - 1) / kPiece), 4, [&](int first, int end) {
      const size_t from = static_cast<size_t>(first) * kPiece;
      std::memcpy(saved.pImageData + from, mask.pImageData + from, std::min(bytes, end * kPiece) - from);
    });
    try {
      writer = std::thread([&saved, maskName] { saved.SaveTiff(maskName); });
    } catch (const std::system_error &) {
      saved.SaveTiff(maskName);
    }
  } else if (saveMask) {
    mask.SaveTiff(maskName);
  }

  std::printf("Entry iMergeFinalImage_ISDR time : %d \n", static_cast<int>(tavro::clock::TickCount()));
  FillDefects(colour, infrared, &mask, output, params, rowsDone);
  std::printf("Exit iMergeFinalImage_ISDR time : %d \n", static_cast<int>(tavro::clock::TickCount()));
  if (writer.joinable()) writer.join();
  return IP_OK;
}
