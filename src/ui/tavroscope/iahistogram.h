// The histogram view's counts and the level bar's rules, without windows: the four
// histograms' bar heights, the handles' columns, which handle a press grabs and where a
// drag puts it.
#pragma once

#include <wx/image.h>

#include <array>

class TavroImageModify_Histogram;

namespace iahist {

constexpr int kBins = 256;
constexpr int kChannels = 4;  // luminance (all channels), red, green, blue
constexpr int kGrabColumns = 5;
using Histograms = std::array<std::array<int, kBins>, kChannels>;

// Counts the 8-bit RGB image's pixels per channel (L = 0.3 R + 0.59 G + 0.11 B, single
// precision, truncated, at most 255) and turns each histogram into bar heights 0 .. 83
// stretched between its smallest and largest count (all 0 when they are equal).
Histograms Count(const wxImage &image);

// The handles of the level bar.
enum Handle { kNone = -1, kInBlack = 0, kInMid = 1, kInWhite = 2, kOutLow = 3, kOutHigh = 4 };

// One channel's five levels values (0 .. 1).
struct Levels {
  float outLow = 0, outHigh = 1, inLow = 0, mid = 0.5f, inHigh = 1;
  bool operator==(const Levels &o) const {
    return outLow == o.outLow && outHigh == o.outHigh && inLow == o.inLow && mid == o.mid &&
           inHigh == o.inHigh;
  }
};
Levels Get(const TavroImageModify_Histogram &levels, int channel);
void Set(TavroImageModify_Histogram &levels, int channel, const Levels &values);

// The column of value v on a bar w wide: (w - 20) v + 10, single precision, truncated.
int Column(float v, int w);

// The handle a press at (x, y) grabs on a w x h bar: the upper half holds the input
// handles, the lower half the output ones; within 5 columns either side, inclusive; of two
// coinciding handles the one that can still move toward the middle.
Handle Grab(int x, int y, int w, int h, const Levels &values);

// Drags handle to column x of a w wide bar. Black and white keep the midpoint's relative
// place between them and stop at each other; the midpoint stays between them; the output
// values are not ordered against each other. A bar of 20 columns or fewer moves nothing.
void Drag(Handle handle, int x, int w, Levels &values);

}  // namespace iahist
