// The histogram view's and the level bar's model (see iahistogram.h).
#include "iahistogram.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tavroimagemodify_curve.h"

namespace iahist {

// Holds the arithmetic behind the histogram view and the level bar. Count makes the bar heights,
// and gives all zeros for an image without data. Column turns a level value into a place on the
// bar, Grab uses it to find the handle under a press, and Drag turns a column back into a value.
// Get and Set copy one channel's five values out of and into the levels operation, so that Grab
// and Drag work on a plain struct.
Histograms Count(const wxImage &image) {
  Histograms h{};
  if (!image.IsOk() || !image.GetData()) return h;
  const unsigned char *p = image.GetData();
  const size_t pixels = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
  for (size_t i = 0; i < pixels; ++i, p += 3) {
    ++h[1][p[0]];
    ++h[2][p[1]];
    ++h[3][p[2]];
    uint16_t l = static_cast<uint16_t>(0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2]);
    if (l > 255) l = 255;
    ++h[0][l];
  }
  for (std::array<int, kBins> &bins : h) {
    const auto [lo, hi] = std::minmax_element(bins.begin(), bins.end());
    const int m = *lo, M = *hi;
    // With counts from 0 to 1000, the largest becomes 1000 / 1200 * 100 = 83 and a count of 500
    // becomes 41. Equal counts would divide by zero, so they give 0.
    for (int &c : bins)
      c = M == m ? 0
                 : static_cast<uint16_t>(static_cast<float>(c - m) / (static_cast<float>(M - m) * 1.2f) *
                                         100.0f);
  }
  return h;
}

Levels Get(const TavroImageModify_Histogram &levels, int c) {
  return {levels.m_fOutLow[c], levels.m_fOutHigh[c], levels.m_fInLow[c], levels.m_fMid[c],
          levels.m_fInHigh[c]};
}

void Set(TavroImageModify_Histogram &levels, int c, const Levels &v) {
  levels.m_fOutLow[c] = v.outLow;
  levels.m_fOutHigh[c] = v.outHigh;
  levels.m_fInLow[c] = v.inLow;
  levels.m_fMid[c] = v.mid;
  levels.m_fInHigh[c] = v.inHigh;
}

int Column(float v, int w) {
  // On a bar 256 wide, 0 lands on column 10, 0.5 on 128 and 1 on 246.
  return static_cast<int>(static_cast<float>(w - 20) * v + 10.0f);
}

Handle Grab(int x, int y, int w, int h, const Levels &v) {
  if (x < 0 || y < 0) return kNone;
  auto distance = [&](float value) { return std::abs(Column(value, w) - x); };
  if (y <= h / 2) {
    const int dB = distance(v.inLow), dM = distance(v.mid), dW = distance(v.inHigh);
    // This tie is settled before the midpoint is looked at, so when all three handles coincide the
    // press takes black or white. Both at 0.8 gives black, which has room below.
    if (dB == dW && dB <= kGrabColumns) return v.inHigh >= 0.5f ? kInBlack : kInWhite;
    if (dB < dM) {
      if (dB <= dW && dB <= kGrabColumns) return kInBlack;
      return dW <= kGrabColumns ? kInWhite : kNone;
    }
    if (dM <= dW && dM <= kGrabColumns) return kInMid;
    return dW <= kGrabColumns ? kInWhite : kNone;
  }
  const int dL = distance(v.outLow), dH = distance(v.outHigh);
  if (dL == dH) {
    if (dL > kGrabColumns) return kNone;
    return v.outHigh < 0.5f ? kOutHigh : kOutLow;
  }
  if (dL < dH && dL <= kGrabColumns) return kOutLow;
  return dH <= kGrabColumns ? kOutHigh : kNone;
}

void Drag(Handle handle, int x, int w, Levels &s) {
  // Besides ignoring stray input, this keeps the divisor w - 20 above zero.
  if (handle == kNone || x < 0 || w <= 20) return;
  const float v = std::clamp(static_cast<float>(x - 10) / static_cast<float>(w - 20), 0.0f, 1.0f);
  const float black = s.inLow, mid = s.mid, white = s.inHigh;
  switch (handle) {
    case kInBlack: {
      const float b = std::min(v, white);
      float m = black;
      if (white - black != 0) {
        // r is the midpoint's share of the way from black to white. With 0, 0.5 and 1, dragging
        // black to 0.5 gives r = 0.5 and a midpoint of 0.5 + 0.5 * 0.5 = 0.75. Coinciding black
        // and white have no such share, hence the test above.
        const float r = (mid - black) / (white - black);
        m = std::clamp(b + r * (white - b), black, white);
      }
      s.inLow = b;
      s.mid = m;
      break;
    }
    case kInMid: s.mid = std::clamp(v, black, white); break;
    case kInWhite: {
      const float wv = std::max(v, black);
      float m = black;
      if (white - black != 0) {
        // The same share measured from the black end: with 0, 0.5 and 1, dragging white to 0.5
        // puts the midpoint at 0.25.
        const float r = (mid - black) / (white - black);
        m = std::clamp(black + r * (wv - black), black, white);
      }
      s.inHigh = wv;
      s.mid = m;
      break;
    }
    case kOutLow: s.outLow = v; break;
    case kOutHigh: s.outHigh = v; break;
    default: break;
  }
}

}  // namespace iahist
