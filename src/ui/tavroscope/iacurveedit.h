// The curve editor's decisions, without windows: where a click or a drag puts a control
// point of a tone curve, the samples the editor draws and the two read-outs. The editor
// works in its own pixel space with y pointing up: a point (x, y) lies at column x and
// row h - y of a w x h client, and a fresh curve runs from (0, 0) to (w, h).
#pragma once

#include <array>
#include <cstddef>

#include "ipcurve.h"

namespace iacurve {

constexpr int kSamples = 101;
constexpr size_t kMaxPoints = 6;
constexpr double kHitDistance = 20.0;

struct Sample {
  double x = 0, y = 0;
};
using Samples = std::array<Sample, kSamples>;

// The curve's two end points (0, 0) and (w, h), every other point removed.
void ResetCurve(IP_Curve &curve, int w, int h);

// Columns the editor edits, samples and paints: at most the 101 the samples hold.
int Columns(int w);

// Whether a left-button press at (x, y) edits: not left of or on column 0, not on or right
// of column w (the end points' columns).
bool PressEdits(int x, int y, int w);
// Whether a motion with the button held edits: x inside the columns, y < w.
bool DragEdits(bool held, int x, int y, int w);

// Edits curve at the pointer (x, y) of a client h high, Y = h - y. With six points the
// inner point nearest in x moves (the later one on a tie); otherwise the first inner point
// closer than 20 columns moves, and without one a point is added. A moved point stops one
// column short of its neighbours, so the x values stay distinct and ordered.
void Edit(IP_Curve &curve, int x, int y, int h);

// Samples i = 0 .. Columns(w) - 1: (i, GetValue(i)) with y lowered to h. The rest are left.
void UpdateSamples(const IP_Curve &curve, int w, int h, Samples &samples);

// The input read-out: x / w x 100 (single precision, truncated, not clamped).
int InputReadout(int x, int w);
// The output read-out: GetValue(x) / h x 100 (double, truncated, clamped to 0 .. 100).
int OutputReadout(const IP_Curve &curve, int x, int h);

}  // namespace iacurve
