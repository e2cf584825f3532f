// The band measurement of the HX auto exposure and the exposure it gives: the first
// brightest 7-column red window with the green and blue of the same columns, and
// 180 x exposure / level with a level of 0 refused.
#include <gtest/gtest.h>

#include <vector>

#include "scannerdriver.h"

namespace {

// An 8-bit RGB image of width x height at a background, with bands of 7 columns.
struct BandImage {
  int width, height;
  std::vector<uint8_t> data;
  BandImage(int w, int h, uint8_t background) : width(w), height(h), data(size_t(w) * h * 3, background) {}
  void Band(int first, uint8_t r, uint8_t g, uint8_t b, int columns = 7) {
    for (int y = 0; y < height; ++y)
      for (int x = first; x < first + columns; ++x) {
        uint8_t *p = &data[(size_t(y) * width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
  }
  void Levels(float out[3]) const {
    ScannerDriver::MeasureLevels(data.data(), width, height, &out[0], &out[1], &out[2]);
  }
};

TEST(MeasureLevels, BrightestRedWindow) {
  const struct {
    const char *name;
    int bandAt;
    uint8_t r, g, b;
    float red, green, blue;
  } cases[] = {
      {"band", 40, 200, 150, 100, 200, 150, 100},
      {"atTheStart", 0, 120, 90, 60, 120, 90, 60},
      // The last window starts at width - 8, so a band in the last 7 columns is seen from
      // one column before it: 6 of its columns and one background column.
      {"atTheEnd", 93, 220, 220, 220, (6 * 220 + 30) / 7.0f, (6 * 220 + 30) / 7.0f, (6 * 220 + 30) / 7.0f},
  };
  for (const auto &c : cases) {
    BandImage img(100, 4, 30);
    img.Band(c.bandAt, c.r, c.g, c.b);
    float levels[3];
    img.Levels(levels);
    EXPECT_NEAR(levels[0], c.red, 1e-3) << c.name;
    EXPECT_NEAR(levels[1], c.green, 1e-3) << c.name;
    EXPECT_NEAR(levels[2], c.blue, 1e-3) << c.name;
  }
}

TEST(MeasureLevels, FirstOfTwoEqualBandsAndColumnMeans) {
  // Two equal red bands: the first is taken, with its own green and blue.
  BandImage img(120, 3, 20);
  img.Band(20, 180, 100, 50);
  img.Band(80, 180, 160, 140);
  float levels[3];
  img.Levels(levels);
  EXPECT_FLOAT_EQ(levels[0], 180.0f);
  EXPECT_FLOAT_EQ(levels[1], 100.0f);
  EXPECT_FLOAT_EQ(levels[2], 50.0f);

  // Column means over the lines: a band bright in one line of two counts half.
  BandImage half(60, 2, 0);
  for (int x = 10; x < 17; ++x) half.data[(size_t(0) * 60 + x) * 3] = 200;
  half.Levels(levels);
  EXPECT_FLOAT_EQ(levels[0], 100.0f);
}

TEST(AutoExposure, ExposureForBandLevel) {
  const struct {
    int exposure;
    float level;
    int expected;
  } cases[] = {{100, 90.0f, 200},  {100, 200.0f, 90}, {100, 180.0f, 100}, {150, 135.0f, 200},
               {100, 0.5f, 36000}, {100, 0.0f, 0},    {100, -1.0f, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(ExposureForLevel(c.exposure, c.level), c.expected) << c.exposure << " at " << c.level;
}

}  // namespace
