// The check every scan command makes of the area it is asked for, before it moves or
// sends anything: the left and top edges at or past the origin, the right edge right of
// the left one and the bottom below the top. A reversed or empty area, or one that begins
// before the origin, would give the scanner a start, a width or a line count that wraps
// around.
#pragma once

#include "scannerio.h"

inline bool ScanAreaIsSound(const ScanBlock &block) {
  return block.left >= 0 && block.top >= 0 && block.right > block.left && block.bottom > block.top;
}

// The model-log line of a refused area: left, top, right, bottom in inches.
constexpr const char kScanAreaRefused[] =
    "Scan refused: the area %f, %f, %f, %f is empty, reversed or begins before the origin\n";
