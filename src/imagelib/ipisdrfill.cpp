// The second half of the dust removal: every pixel that the defect mask marks 0 is
// replaced by a value from clean pixels around it. The band is walked once, top to bottom
// and left to right, and each fill becomes a source for the pixels after it, so the walk
// stays on one thread. Where a defect lies in a line or edge that is clearly smoother in
// one direction it is interpolated along that direction; otherwise its nearest clean
// pixels are averaged by distance, damping the minority of outlying values.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "ipisdr.h"
#include "ipisdrpixel.h"
#include "ipparallel.h"

namespace {

constexpr long long kNone = 655350;  // a direction difference that could not be measured

// Offsets of the 3 x 3 block around a defect pixel, in reading order.
constexpr int kBlockDx[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};
constexpr int kBlockDy[9] = {-1, -1, -1, 0, 0, 0, 1, 1, 1};
enum { kUpLeft, kUp, kUpRight, kLeft, kCentre, kRight, kDownLeft, kDown, kDownRight };

// kRgb: pixels of three samples, the scanner's layout, known when compiled.
template <typename TC, typename TI, bool kRgb>
class DefectFiller {
 public:
  DefectFiller(CIP_RawImg *colour, CIP_RawImg *ir, CIP_RawImg *mask, CIP_RawImg *output, const IsdrParams &p)
      : m_W(colour->iWidth),
        m_H(colour->iHeight),
        m_full(colour->iBits >= 16 ? 65536 : (1LL << colour->iBits)),
        m_fullShift(colour->iBits >= 16 ? 16 : colour->iBits),
        m_twoSample(colour->bTwoSample == 1),
        m_stride(colour->bTwoSample == 1 ? 2 : colour->iChannels),
        m_n(colour->bTwoSample == 1 ? 3 : std::min(colour->iChannels, 3)),
        m_words(colour->iBits > 8),
        m_koda(p.bKodachrome == 1),
        m_irLevel(p.iIrLevel),
        m_radius(p.iRadius),
        m_nd(std::max(1, p.iNeighbourDistance)),
        m_col(reinterpret_cast<TC *>(colour->pImageData)),
        m_out(reinterpret_cast<TC *>(output->pImageData)),
        m_ir(reinterpret_cast<const TI *>(ir->pImageData)),
        m_mask(reinterpret_cast<TI *>(mask->pImageData)) {
    m_dark = m_koda ? p.iIrLevel / 2 : static_cast<long long>(static_cast<float>(p.iIrLevel) * 1.05f);
    const IsdrFillSteps steps = IsdrFillStepsForDpi(p.iDpi);
    m_A = steps.A;
    m_B = steps.B;
    m_half = steps.half;
    m_maxSteps = steps.maxSteps;
    const int r = p.iRadius + 1;
    m_yS = p.rtWork.top + 1 + r;
    m_yE = p.rtWork.bottom - r - 1;
    m_xS = p.rtWork.left + 1 + r;
    m_xE = p.rtWork.right - r - 1;
    m_kodaFloor = 50 * m_full;
    m_irCandidate = static_cast<long long>(p.iIrLevel) * 960 / 1000;
  }

  // A fill writes the output only at its own pixel: the rows the walk has left are final.
  // copyRows(n) is called before the walk enters row n - 1: it makes rows 0 .. n - 1 of the
  // output the colour band's, which the walk has not changed there yet.
  template <typename CopyRows>
  void Run(const IsdrRowsDone &rowsDone, CopyRows &copyRows) {
    // Never outside the image, whatever the work rectangle says.
    const int yS = std::max(m_yS, 1), yE = std::min(m_yE, m_H - 1);
    const int xS = std::max(m_xS, 1), xE = std::min(m_xE, m_W - 1);
    for (int y = yS; y < yE; ++y) {
      copyRows(y + 1);
      const TI *row = m_mask + static_cast<size_t>(y) * m_W;
      for (int x = xS; x < xE; ++x) {
        x = static_cast<int>(std::find(row + x, row + xE, TI{0}) - row);
        if (x == xE) break;
        // A run of defects is filled to its end, which may lie past the area; its pixels
        // are then marked filled and the next one is clean.
        while (x < m_W && row[x] == 0) FillPixel(x++, y);
      }
      if (rowsDone) rowsDone(y + 1);
    }
  }

 private:
  bool TwoSample() const { return kRgb ? false : m_twoSample; }
  int Stride() const { return kRgb ? 3 : m_stride; }
  int Samples() const { return kRgb ? 3 : m_n; }
  size_t Index(int x, int y) const { return (static_cast<size_t>(y) * m_W + x) * Stride(); }
  long long MaskAt(int x, int y) const { return m_mask[static_cast<size_t>(y) * m_W + x]; }
  long long IrAt(int x, int y) const { return m_ir[static_cast<size_t>(y) * m_W + x]; }
  // The brightness of pixel number y x width + x.
  long long Luma(ptrdiff_t pixel) const {
    return IsdrReadPixel(TwoSample(), Stride(), m_col, static_cast<size_t>(pixel) * Stride(), nullptr);
  }
  long long Read(int x, int y, unsigned s[3]) const {
    return IsdrReadPixel(TwoSample(), Stride(), m_col, Index(x, y), s);
  }
  bool Plain(long long v) const { return v != 0 && v != m_full - 1; }

  // A walk from (x, y) in steps of (dx, dy), at most `steps` steps, staying inside
  // [lo, hi] on its axis. Returns the mean brightness x 1000 of up to `half` samples, or 0.
  // candidate, called with a pixel's number (y x width + x), decides whether it may be a
  // sample; weighted walks blend later samples with the running mean.
  template <typename Candidate>
  long long Walk(int x, int y, int dx, int dy, long long steps, int lo, int hi, bool weighted,
                 const Candidate &candidate, bool *any) const {
    // The walk ends at the first step outside [lo, hi] or the image: the steps before it.
    const int along = dx != 0 ? x : y, across = dx != 0 ? y : x;
    const int first = std::max(lo, 0), last = std::min(hi, (dx != 0 ? m_W : m_H) - 1);
    long long inside = 0;
    if (across >= 0 && across < (dx != 0 ? m_H : m_W) && along >= first && along <= last)
      inside = (dx + dy > 0 ? last - along : along - first) + 1;
    const long long walked = std::min(steps, inside);
    const ptrdiff_t step = dx + static_cast<ptrdiff_t>(dy) * m_W;
    ptrdiff_t pixel = static_cast<ptrdiff_t>(y) * m_W + x;
    long long sum = 0, count = 0;
    for (long long k = 0; k < walked; ++k, pixel += step) {
      if (!candidate(pixel)) continue;
      const long long v = Luma(pixel);
      if (!Plain(v)) continue;
      if (!weighted || count == 0 || k < 2)
        sum += v;
      else
        sum += ((k - 1) * sum / k) / count + v / k;
      ++count;
      if (count >= m_half) break;
    }
    *any = count > 0;
    // A walk takes at most a few samples: the common counts divide as constants.
    switch (count) {
      case 0: return 0;
      case 1: return sum * 1000;
      case 2: return sum * 1000 / 2;
      case 3: return sum * 1000 / 3;
      default: return sum * 1000 / count;
    }
  }

  bool ForwardCandidate(ptrdiff_t pixel, bool ownLine) const {
    if (m_koda) return m_mask[pixel] != 0;
    return !ownLine || m_ir[pixel] > m_irCandidate;
  }

  long long Difference(long long a, long long b, bool measured) const {
    if (!measured || b == 0) return kNone;
    if (m_koda && (a < m_kodaFloor || b < m_kodaFloor)) return kNone;
    return std::llabs(a - b) >> m_fullShift;
  }

  // The direction analysis of a dark pixel: the differences along rows (dH) and columns
  // (dV) and whether one direction is clearly smoother.
  bool Analyse(int x, int y, long long *dH, long long *dV) {
    const auto any = [](ptrdiff_t) { return true; };
    bool took = false, movedH = false, movedV = false;
    long long avgL = 0, avgR = 0;
    for (long long attempt = 0, yr = y; attempt <= m_maxSteps; ++attempt, --yr) {
      if (attempt > 0 && yr < m_yS + 1) break;
      bool tookL;
      avgL = Walk(x - 1, static_cast<int>(yr), -1, 0, m_maxSteps, m_xS, m_W, false, any, &tookL);
      const bool ownLine = yr == y;
      avgR = Walk(
          x + 1, static_cast<int>(yr), 1, 0, m_maxSteps, 0, m_xE, true,
          [&](ptrdiff_t pixel) { return ForwardCandidate(pixel, ownLine); }, &took);
      if (took) {
        movedH = yr != y;
        break;
      }
      avgR = 0;
    }
    bool tookV = false;
    long long avgU = 0, avgD = 0;
    for (long long attempt = 0, xc = x; attempt <= m_maxSteps; ++attempt, --xc) {
      if (attempt > 0 && (xc < m_xS + 1 || !(y - m_A - 1 > m_yS))) break;
      const long long steps = attempt == 0 ? m_maxSteps : m_A;
      bool tookU;
      avgU = Walk(static_cast<int>(xc), y - 1, 0, -1, steps, m_yS, m_H, false, any, &tookU);
      avgD = Walk(
          static_cast<int>(xc), y + 1, 0, 1, steps, 0, m_yE, true,
          [&](ptrdiff_t pixel) { return ForwardCandidate(pixel, true); }, &tookV);
      if (tookV) {
        movedV = xc != x;
        break;
      }
      avgD = 0;
    }
    long long h = std::max(Difference(avgL, avgR, took), 5LL);
    long long v = std::max(Difference(avgU, avgD, tookV), 5LL);
    if (movedH != movedV) {
      // h / v > 50 and v / h > 50, both being positive.
      if ((!movedH && h >= 51 * v) || (!movedV && v >= 51 * h)) {
        h = v;
      } else if (movedH) {
        h = h * 1200 / 1000;
      } else {
        v = v * 1200 / 1000;
      }
    }
    bool chosen = false;
    if (h < kNone && v < kNone) {
      const long long mx = std::max(h, v), mn = std::min(h, v);
      // mx x 1000 / mn above 3000 or 15000, mn being positive.
      chosen = ((mx > 80 && mx * 1000 >= 3001 * mn) || mx * 1000 >= 15001 * mn) && mx - mn > 30;
      if (chosen) {
        h = std::max(h, 1LL);
        v = std::max(v, 1LL);
      }
    }
    *dH = h;
    *dV = v;
    return chosen;
  }

  // A clean pixel the fill may take; weight and luma hold only once it is found.
  struct Source {
    bool found = false;
    long long weight;
    long long luma;
    unsigned s[3] = {0, 0, 0};
  };

  void FillPixel(int x, int y) {
    // The eight neighbours, usable when clean or already filled and inside the area.
    Source nb[9];
    for (int k = 0; k < 9; ++k) {
      if (k == kCentre) continue;
      const int dx = kBlockDx[k], dy = kBlockDy[k];
      if ((dy < 0 && !(y > m_yS)) || (dy > 0 && !(y < m_yE)) || (dx < 0 && !(x > m_xS)) ||
          (dx > 0 && !(x < m_xE)))
        continue;
      const int px = x + dx * m_nd, py = y + dy * m_nd;
      if (px < 0 || py < 0 || px >= m_W || py >= m_H) continue;
      // Read whether it is usable or not: whether a neighbour is clean follows the dust,
      // which no branch predicts; samples of an unusable one are never taken.
      nb[k].luma = Read(px, py, nb[k].s);
      nb[k].found = MaskAt(px, py) != 0;
    }
    unsigned own[3] = {0, 0, 0};
    Read(x, y, own);

    long long dH = m_lastDH, dV = m_lastDV;
    bool chosen = false;
    if (IrAt(x, y) <= m_dark) {
      chosen = Analyse(x, y, &dH, &dV);
      m_lastDH = dH;
      m_lastDV = dV;
      if (chosen) {
        m_remembered = true;
        m_rememberedX = x;
        m_rememberedY = y;
        m_rememberedVertical = dV < dH;
      }
    }
    if (!chosen && m_remembered && std::abs(y - m_rememberedY) < m_radius / 2 &&
        std::abs(x - m_rememberedX) < m_radius / 2) {
      if (m_rememberedVertical)
        dH = dV + 1000;
      else
        dV = dH + 1000;
      chosen = true;
    }

    unsigned long long sum[3] = {0, 0, 0};
    unsigned long long count = 0;
    // Every sample is summed, each pixel's missing ones as 0, so that the sums stay in
    // registers; only the pixel's own are written.
    auto add = [&](const unsigned s[3], unsigned long long w) {
      sum[0] += s[0] * w;
      sum[1] += s[1] * w;
      sum[2] += s[2] * w;
      count += w;
    };
    if (chosen) {
      long long lumaSum = 0;
      const int pair[2] = {dV < dH ? kUp : kLeft, dV < dH ? kDown : kRight};
      for (int k : pair)
        if (nb[k].found) {
          add(nb[k].s, 1);
          lumaSum += nb[k].luma;
        }
      const long long colTol = (dH / dV) * 50 * m_full / 1000;
      for (long long i = 1, accepted = 0; i <= 2 * m_A && accepted < m_A && count < 6; ++i) {
        const int py = y - static_cast<int>(i);
        if (py < m_yS || py < 0) break;
        unsigned s[3] = {0, 0, 0};
        const long long l = Read(x, py, s);
        if (count > 0 && std::llabs(l - lumaSum / static_cast<long long>(count)) < colTol) {
          add(s, 1);
          ++accepted;
        }
      }
      const long long rowTol = (dV / dH) * 50 * m_full / 1000;
      for (long long i = 1, accepted = 0; i <= 2 * m_A && accepted < m_A && count < 6; ++i) {
        const int px = x - static_cast<int>(i);
        if (px < m_xS || px < 0) break;
        unsigned s[3] = {0, 0, 0};
        const long long l = Read(px, y, s);
        if (std::llabs(l - lumaSum) < rowTol) {
          add(s, 1);
          ++accepted;
        }
      }
    } else {
      WeightedSearch(x, y, nb);
      for (const Source &src : nb)
        if (src.found) add(src.s, static_cast<unsigned long long>(src.weight));
    }
    if (count == 0) {
      if (nb[kUp].found && y > m_yS + 1) add(nb[kUp].s, 1);
      if (nb[kLeft].found && x > m_xS + 1) add(nb[kLeft].s, 1);
      if (count == 0) add(own, 1);
    }

    // The fill into the colour band (read by the pixels after this one) and, a little
    // brighter, into the output band.
    const long long gain = m_words ? 20 : 25;
    size_t offsets[3];
    const size_t index = Index(x, y);
    if (TwoSample())
      IsdrTwoSampleOffsets(index, offsets);
    else
      for (int c = 0; c < 3; ++c) offsets[c] = index + c;
    for (int c = 0; c < Samples(); ++c) {
      const unsigned long long fill = ((sum[c] * 10) / count + 5) / 10;
      const long long f = static_cast<long long>(fill);
      long long o = f >= m_full * 70 / 1000 ? f + f * gain / 1000 : f + f * gain / 3000;
      o = std::clamp(o, 0LL, m_full - 1);
      m_col[offsets[c]] = static_cast<TC>(std::min(f, m_full - 1));
      m_out[offsets[c]] = static_cast<TC>(o);
    }
    const size_t maskIndex = static_cast<size_t>(y) * m_W + x;
    if (sizeof(TI) == 2)
      MarkFilled(16, nullptr, reinterpret_cast<uint16_t *>(m_mask), maskIndex);
    else
      MarkFilled(8, reinterpret_cast<uint8_t *>(m_mask), nullptr, maskIndex);
  }

  // Looks for a clean source at (x, y) and, for the moving positions, further along
  // (dx, dy) while the distance stays below the radius.
  void Search(int k, int x, int y, long long radius, Source *src) const {
    const int px0 = x + kBlockDx[k] * m_nd, py0 = y + kBlockDy[k] * m_nd;
    const bool moving = k == kRight || k == kDown;
    const int dx = k == kRight ? 1 : 0, dy = k == kDown ? 1 : 0;
    for (long long dist = 0; dist < (moving ? radius : 1); ++dist) {
      const int px = px0 + dx * static_cast<int>(dist), py = py0 + dy * static_cast<int>(dist);
      if (px < 1 || py < 1 || px >= m_W - 1 || py >= m_H - 1) return;
      if (MaskAt(px, py) == 0) continue;
      src->found = true;
      src->weight = std::max(0LL, radius - (5 * dist) / 4);
      src->luma = Read(px, py, src->s);
      return;
    }
  }

  void WeightedSearch(int x, int y, Source nb[9]) const {
    long long radius = m_B;
    for (int k = 0; k < 9; ++k) {
      if (nb[k].found)
        nb[k].weight = radius;
      else
        Search(k, x, y, radius, &nb[k]);
    }
    const int lower[4] = {kRight, kDownLeft, kDown, kDownRight};
    auto lowerFound = [&] {
      for (int k : lower)
        if (nb[k].found) return true;
      return false;
    };
    while (!lowerFound() && radius < 4 * m_B) {
      radius *= 2;
      for (int k = 0; k <= kCentre; ++k)
        if (nb[k].found) nb[k].weight += m_B;
      for (int k : lower) Search(k, x, y, radius, &nb[k]);
    }
    // Damp the minority of outlying values.
    long long mn = -1, mx = -1;
    for (int k = 0; k < 9; ++k)
      if (nb[k].found) {
        mn = mn < 0 ? nb[k].luma : std::min(mn, nb[k].luma);
        mx = mx < 0 ? nb[k].luma : std::max(mx, nb[k].luma);
      }
    if (mn < 0 || mx - mn <= m_full / 10) return;
    long long nHigh = 0, nLow = 0;
    for (int k = 0; k < 9; ++k)
      if (nb[k].found) (mx - nb[k].luma < nb[k].luma - mn ? nHigh : nLow) += 1;
    for (int k = 0; k < 9; ++k) {
      if (!nb[k].found) continue;
      if (nHigh < nLow) {
        if (nb[k].luma > mn + (mx - mn) / 3) nb[k].weight /= (nLow - nHigh + 1);
      } else if (nb[k].luma < mn + 2 * (mx - mn) / 3) {
        nb[k].weight /= (nHigh - nLow + 1);
      }
    }
  }

  const int m_W, m_H;
  const long long m_full;
  const int m_fullShift;  // m_full is 1 << m_fullShift
  const bool m_twoSample;
  const int m_stride, m_n;
  const bool m_words, m_koda;
  const long long m_irLevel;
  const int m_radius, m_nd;
  TC *m_col;
  TC *m_out;
  const TI *m_ir;
  TI *m_mask;
  long long m_dark = 0, m_A = 4, m_B = 4, m_half = 2, m_maxSteps = 0;
  int m_yS = 0, m_yE = 0, m_xS = 0, m_xE = 0;
  long long m_kodaFloor = 0, m_irCandidate = 0;
  long long m_lastDH = kNone, m_lastDV = kNone;
  bool m_remembered = false, m_rememberedVertical = false;
  int m_rememberedX = 0, m_rememberedY = 0;
};

template <typename TC, typename TI, typename CopyRows>
void FillDefectsT(CIP_RawImg *colour, CIP_RawImg *ir, CIP_RawImg *mask, CIP_RawImg *output,
                  const IsdrParams &p, const IsdrRowsDone &rowsDone, CopyRows &copyRows) {
  if (colour->bTwoSample != 1 && colour->iChannels == 3)
    DefectFiller<TC, TI, true>(colour, ir, mask, output, p).Run(rowsDone, copyRows);
  else
    DefectFiller<TC, TI, false>(colour, ir, mask, output, p).Run(rowsDone, copyRows);
}

// The band's copy into the output, the fill's starting point, made ahead of the walk a
// block of rows at a time, each block in pieces at once: the rows the walk leaves can go
// to the file from the start, instead of after a copy of the whole band.
class RowCopier {
 public:
  RowCopier(const CIP_RawImg *colour, CIP_RawImg *output)
      : m_from(colour->pImageData), m_to(output->pImageData) {
    m_rowBytes = static_cast<size_t>(colour->iWidth) * (colour->bTwoSample == 1 ? 2 : colour->iChannels) *
                 (colour->iBits > 8 ? 2 : 1);
    m_bytes =
        std::min<size_t>(static_cast<size_t>(std::max(colour->iHeight, 0)) * m_rowBytes, output->dwDataSize);
  }
  // Rows 0 .. rows - 1 copied (as far as the output holds them).
  void operator()(int rows) {
    const size_t need = std::min(m_bytes, static_cast<size_t>(std::max(rows, 0)) * m_rowBytes);
    if (need <= m_done) return;
    const size_t end = std::min(m_bytes, std::max(need, m_done + kBlock));
    const size_t from = m_done;
    IPParallelRows(static_cast<int>((end - from + kPiece - 1) / kPiece), 1, [&](int first, int last) {
      const size_t a = from + static_cast<size_t>(first) * kPiece;
      std::memcpy(m_to + a, m_from + a, std::min(end, from + static_cast<size_t>(last) * kPiece) - a);
    });
    m_done = end;
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  static constexpr size_t kBlock = 4 * kPiece;
  const uint8_t *m_from;
  uint8_t *m_to;
  size_t m_rowBytes = 0, m_bytes = 0, m_done = 0;
};

}  // namespace

IsdrFillSteps IsdrFillStepsForDpi(int dpi) {
  IsdrFillSteps s;
  const int d = dpi;
  if (d < 1000) {
    s.A = 4;
    s.B = 4;
  } else if (d <= 5000) {
    s.A = (d - 1000) / 4000 + 4;
    s.B = (d - 1000) * 31 / 4000 + 4;
  } else {
    s.A = 5;
    s.B = 35;
  }
  s.half = (s.A + 1) / 2;
  s.maxSteps = static_cast<int>(((static_cast<long long>(d) * 7 / 4) * 4) / 1000);
  return s;
}

int MarkFilled(int bits, uint8_t *bytes, uint16_t *words, size_t index) {
  if (index == 0) return 2;
  if (bits == 16) {
    if (words) words[index] = 2;
  } else if (bytes) {
    bytes[index] = 2;
  }
  return 2;
}

int FillDefects(CIP_RawImg *colour, CIP_RawImg *infrared, CIP_RawImg *mask, CIP_RawImg *output,
                IsdrParams *params, const IsdrRowsDone &rowsDone) {
  std::printf("Begin iMergeFinalImage_ISDR time : %d \n", static_cast<int>(tavro::clock::TickCount()));
  RowCopier copyRows(colour, output);
  const bool cw = colour->iBits > 8, iw = infrared->iBits > 8;
  if (cw && iw)
    FillDefectsT<uint16_t, uint16_t>(colour, infrared, mask, output, *params, rowsDone, copyRows);
  else if (cw)
    FillDefectsT<uint16_t, uint8_t>(colour, infrared, mask, output, *params, rowsDone, copyRows);
  else if (iw)
    FillDefectsT<uint8_t, uint16_t>(colour, infrared, mask, output, *params, rowsDone, copyRows);
  else
    FillDefectsT<uint8_t, uint8_t>(colour, infrared, mask, output, *params, rowsDone, copyRows);
  copyRows(colour->iHeight);
  if (rowsDone) rowsDone(colour->iHeight);
  std::printf("End iMergeFinalImage_ISDR time : %d \n", static_cast<int>(tavro::clock::TickCount()));
  return 0;
}
