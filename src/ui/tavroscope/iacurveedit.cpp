// The curve editor's model (see iacurveedit.h).
#include "iacurveedit.h"

#include <algorithm>
#include <cmath>

namespace iacurve {

// Turns pointer positions into changes of a tone curve and reads the curve back as samples and
// percentages. A caller first asks PressEdits or DragEdits, then calls Edit, then UpdateSamples so
// that the samples follow the changed curve. ResetCurve supplies the two end points that Edit
// relies on: it leaves a shorter curve alone and moves only points between the ends.
void ResetCurve(IP_Curve &curve, int w, int h) {
  curve.Clear();
  curve.AddPoint({0.0, 0.0});
  curve.AddPoint({static_cast<double>(w), static_cast<double>(h)});
}

int Columns(int w) {
  return std::clamp(w, 0, kSamples);
}

bool PressEdits(int x, int y, int w) {
  return x > 0 && y >= 0 && x < w;
}

bool DragEdits(bool held, int x, int y, int w) {
  return held && x > 0 && y >= 0 && y < w && x < w;
}

namespace {
// Moves the inner point index to (x, Y), kept strictly between its neighbours.
void MoveInner(IP_Curve &curve, size_t index, int x, double Y) {
  const std::vector<IP_CurvePos> &p = curve.Points();
  const double lo = p[index - 1].x + 1, hi = p[index + 1].x - 1;
  double nx = x;
  if (lo <= hi)
    nx = std::clamp(nx, lo, hi);
  else
    nx = p[index].x;  // no free column between the neighbours
  curve.SetPoint(index, {nx, Y});
}
}  // namespace

void Edit(IP_Curve &curve, int x, int y, int h) {
  const std::vector<IP_CurvePos> &p = curve.Points();
  const size_t n = p.size();
  const double Y = h - y;
  if (n < 2) return;
  if (n >= kMaxPoints) {
    // Inner points at 20, 40, 60 and 80 with x = 50: 40 and 60 are both 10 away, and <= lets the
    // later one, 60, win.
    size_t best = 1;
    float bestDistance = std::fabs(static_cast<float>(p[1].x) - x);
    for (size_t i = 2; i + 1 < n; ++i) {
      const float d = std::fabs(static_cast<float>(p[i].x) - x);
      if (d <= bestDistance) {
        best = i;
        bestDistance = d;
      }
    }
    MoveInner(curve, best, x, Y);
    return;
  }
  // The first match wins, not the nearest: with inner points at 30 and 45, x = 44 moves the one at
  // 30, which lands on 44.
  for (size_t i = 1; i + 1 < n; ++i)
    if (std::fabs(static_cast<float>(p[i].x) - x) < kHitDistance) {
      MoveInner(curve, i, x, Y);
      return;
    }
  curve.AddPoint({static_cast<double>(x), Y});
}

void UpdateSamples(const IP_Curve &curve, int w, int h, Samples &samples) {
  const int columns = Columns(w);
  for (int i = 0; i < columns; ++i)
    samples[i] = {static_cast<double>(i), std::min(curve.GetValue(i), double(h))};
}

int InputReadout(int x, int w) {
  if (w <= 0) return 0;
  return static_cast<int>(static_cast<float>(x) / static_cast<float>(w) * 100.0f);
}

int OutputReadout(const IP_Curve &curve, int x, int h) {
  if (h <= 0) return 0;
  const double v = curve.GetValue(x) / h * 100.0;
  // Written as a negated test because a NaN fails every comparison and must not reach the cast to
  // int.
  if (!(v > 0)) return 0;  // also a NaN
  return std::min(static_cast<int>(v), 100);
}

}  // namespace iacurve
