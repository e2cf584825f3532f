// The rulers' scales and markers (see rulerticks.h).
#include "rulerticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rulerticks {

namespace {

std::string Format(const char *format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

float Step(Unit unit, const Axis &axis) {
  // Single precision throughout, so the ticks land where they always have.
  const float B = static_cast<float>(axis.working);
  float s = 0.0f;
  if (unit == kCentimetres)
    s = B / (axis.areaInches * 2.54f) * 0.5f;
  else if (unit == kInches)
    s = B / axis.areaInches * 0.5f;
  // A zero base resolution or scan area divides by zero; no ticks then.
  return std::isfinite(s) && s > 0.0f ? s : 0.0f;
}

std::vector<Tick> Ticks(int unit, const Axis &axis) {
  std::vector<Tick> ticks;
  const int span = axis.client + axis.display;
  if (unit == kPixels) {
    const int n = span / 10;
    for (int k = 1; k <= n; ++k) {
      const int v = 10 * k;
      Tick t;
      t.pos = v * axis.zoom - axis.scroll;
      if (v % 150 == 0) {
        t.length = 10;
        t.text = true;
        t.label = std::to_string(v);
      } else {
        t.length = 5;
      }
      ticks.push_back(t);
    }
    return ticks;
  }
  if (unit != kCentimetres && unit != kInches) return ticks;
  const float s = Step(static_cast<Unit>(unit), axis);
  // Below a pixel between ticks the scale says nothing (and the count would run away).
  if (s < 1.0f) return ticks;
  const int n = static_cast<int>(static_cast<float>(span) / s + 1.0f);
  for (int i = 1; i <= n; ++i) {
    Tick t;
    t.pos = axis.zoom * static_cast<int>(static_cast<float>(i) * s) - axis.scroll;
    t.length = 5;
    t.text = true;
    if (unit == kInches || i % 2 == 0) t.label = Format("%0.1f", i * 0.5);
    ticks.push_back(t);
  }
  return ticks;
}

int PickMarker(int x, int D) {
  if (x < 0) return 0;
  if (x <= 5) return 1;
  if (std::abs(x + 1 - D) <= 5) return 2;
  return 0;
}

int ClampMarker(int x, int D) {
  return std::max(0, std::min(x, D - 1));
}

int StepsOf(int offset, int D) {
  if (D <= 0) return 0;
  return static_cast<int>(static_cast<float>(offset) * 360.0f / static_cast<float>(D));
}

}  // namespace rulerticks
