// The pure steps of the HX film-base and alignment procedures: the D-min exposures from
// the film-base levels with their fallback, the film move an analysis result asks for,
// and the half-size image.
#include <gtest/gtest.h>

#include <vector>

#include "scannerdriver.h"

namespace {

TEST(DminExposures, FromTheFilmBaseLevels) {
  const struct {
    const char *name;
    float levels[3];
    uint16_t exposure[3];
    bool measured;
  } cases[] = {
      {"orangeBase", {200, 180, 150}, {90, 100, 120}, true},
      {"equal", {120, 120, 120}, {150, 150, 150}, true},
      {"greenAboveRed", {150, 180, 120}, {194, 416, 707}, false},
      {"blueAboveGreen", {200, 150, 160}, {194, 416, 707}, false},
      {"zeroLevel", {0, 0, 0}, {194, 416, 707}, false},
      {"zeroBlue", {200, 150, 0}, {194, 416, 707}, false},
  };
  for (const auto &c : cases) {
    uint16_t e[3] = {1, 1, 1};
    EXPECT_EQ(DminExposures(c.levels, e), c.measured) << c.name;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e[k], c.exposure[k]) << c.name << " channel " << k;
  }
}

// A frame forward when the result reaches the full width; else trunc(|s| / 1.125) steps
// on model 93 and trunc(|s| / 1.1) on the others: 41 columns are 36.44 (36) steps on
// model 93 and 37.27 (37) on model 95; 50 columns 44.44 (44) and 45.45 (45); 9 columns
// 8 and 8.18 (8); a single column 0 (no move).
TEST(MoveForAnalysis, DirectionCountAndFrame) {
  const struct {
    const char *name;
    int steps, width;
    bool mirror;
    int model;
    bool frame;
    int direction, count;
  } cases[] = {
      {"backMirrored93", -41, 720, true, 93, false, 1, 36},
      {"backUnmirrored93", -41, 720, false, 93, false, 2, 36},
      {"forwardMirrored93", 41, 720, true, 93, false, 2, 36},
      {"forwardUnmirrored93", 41, 720, false, 93, false, 1, 36},
      {"otherModel41", -41, 720, true, 95, false, 1, 37},
      {"model93Fifty", 50, 864, false, 93, false, 1, 44},
      {"otherModelFifty", 50, 864, false, 95, false, 1, 45},
      {"nine93", 9, 864, false, 93, false, 1, 8},
      {"nineOther", 9, 864, false, 95, false, 1, 8},
      {"oneColumn", 1, 864, false, 93, false, 1, 0},
      {"zero", 0, 720, true, 93, false, 2, 0},
      {"wholeWidth", 720, 720, true, 93, true, 0, 0},
      {"pastWidth", 2000, 864, false, 93, true, 0, 0},
  };
  for (const auto &c : cases) {
    const AnalysisMove m = MoveForAnalysis(c.steps, c.width, c.mirror, c.model);
    EXPECT_EQ(m.frame, c.frame) << c.name;
    if (c.frame) continue;
    EXPECT_EQ(m.count, c.count) << c.name;
    if (c.count) {
      EXPECT_EQ(m.direction, c.direction) << c.name;
    }
  }
}

TEST(HalveImage, TakesEveryOtherPixelOfEveryOtherLine) {
  constexpr int kW = 5, kH = 5;
  std::vector<uint8_t> image(kW * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) image[(y * kW + x) * 3 + c] = uint8_t(y * 40 + x * 4 + c);
  std::vector<uint8_t> half(2 * 2 * 3, 0xEE);
  ScannerDriver::HalveImage(image.data(), half.data(), kW, kH, kW / 2, kH / 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(half[(y * 2 + x) * 3 + c], (2 * y) * 40 + (2 * x) * 4 + c) << x << "," << y;
}

}  // namespace
