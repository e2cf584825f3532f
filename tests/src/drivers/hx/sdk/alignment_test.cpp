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

// The steps span the film that the columns of the half image span, at a step of the film
// drive of 0.104 mm (model 93; 1.1 / 1.125 of it for other model codes): 41 columns of
// auto align's 250-dpi half image are 4.17 mm, 40 steps; 50 columns of the D-min
// alignment's 300-dpi half image are 4.23 mm, 40 steps on model 93 and 41 on others.
TEST(MoveForAnalysis, DirectionCountAndFrame) {
  const struct {
    const char *name;
    int steps, width;
    double halfDpi;
    bool mirror;
    int model;
    bool frame;
    int direction, count;
  } cases[] = {
      {"backMirrored93", -41, 720, 250, true, 93, false, 1, 40},
      {"backUnmirrored93", -41, 720, 250, false, 93, false, 2, 40},
      {"forwardMirrored93", 41, 720, 250, true, 93, false, 2, 40},
      {"forwardUnmirrored93", 41, 720, 250, false, 93, false, 1, 40},
      {"dminHalfImage93", 50, 864, 300, false, 93, false, 1, 40},
      {"otherModel", 50, 864, 300, false, 95, false, 1, 41},
      {"zero", 0, 720, 250, true, 93, false, 2, 0},
      {"wholeWidth", 720, 720, 250, true, 93, true, 0, 0},
      {"pastWidth", 2000, 864, 300, false, 93, true, 0, 0},
  };
  for (const auto &c : cases) {
    const AnalysisMove m = MoveForAnalysis(c.steps, c.width, c.mirror, c.model, c.halfDpi);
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
