// Synthetic half-size alignment scans: every column holds one grey level over all lines,
// so a test can place frames, gaps and uncovered stretches column by column.
#pragma once

#include <cstdint>
#include <vector>

#include "cautoalign.h"

namespace hxtest {

constexpr int kGap = 5;        // unexposed film between frames (slide film)
constexpr int kContent = 100;  // picture content
constexpr int kBright = 140;   // a bright object in the picture
constexpr int kNoFilm = 255;   // light through the holder: uncovered

struct Scene {
  int width;
  int height;
  std::vector<int> columns;

  Scene(int w, int h, int level) : width(w), height(h), columns(w, level) {}

  Scene &Fill(int from, int to, int level) {  // columns from .. to - 1
    for (int x = from; x < to && x < width; ++x)
      if (x >= 0) columns[x] = level;
    return *this;
  }

  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(columns[x]);
    return rgb;
  }
};

// Exposes the analysis state to the tests.
class AlignProbe : public CAutoAlign {
 public:
  using CAutoAlign::CAutoAlign;
  const int32_t *Level() const { return pLevel; }
  int32_t Lower() const { return nLower; }
  int32_t Upper() const { return nUpper; }
  bool Pattern(int pattern) {
    const int32_t lengths[] = {0, nLength1, nLength2, nLength3, 1};
    return MatchPattern(pDiff, nCount, pattern, lengths[pattern]);
  }
};

}  // namespace hxtest
