// The exposure brackets of a multi-exposure scan as the older line's scanners take them
// (the high and low times of the exposure record, vendor request 0xDC), one rule for
// every library that writes them: the ZK58 and ZT71 record writer (exposurewrite.cpp) and
// the ZM41QK scan parameter block.
#pragma once

#include <cstdint>

struct BracketTimes {
  uint32_t high[3] = {0, 0, 0};  // R, G, B
  uint32_t low[3] = {0, 0, 0};
  // The exposures the scanner streams: 2 when the three low or the three high values are
  // all 0 (the normal one and one bracket), else 3.
  int exposures = 3;
  // The three low values are all 0: the one bracket of a two-exposure scan is the high
  // one.
  bool noLow = false;
};

// The bracket times from the stored values (the low R, G, B percentages, then the high
// ones) and each channel's full time: a percentage of it, truncated; the low times raised
// to at least minTime. The high bracket alone (no low value, a high one) keeps its low
// times at 0: the scanner streams one exposure for each set of times that is not 0, and a
// low time raised to the minimum would make it stream a third exposure that the
// two-exposure read does not expect. Nothing else the scanner gets could tell it apart: the
// strategies solve the normal time to just above the minimum, so the low bracket of a
// three-exposure scan usually lies at the minimum in every channel too; the mode page's
// bracket bit is the same for both, and the flag that marks the high bracket alone (noLow)
// stays on this side, for the transport's split and the engines' buffers.
BracketTimes ComputeBracketTimes(const uint16_t exposureSet[6], const double full[3], uint32_t minTime);
