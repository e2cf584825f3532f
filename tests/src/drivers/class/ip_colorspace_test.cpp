// Colour-space helpers of the driver image library.
#include <gtest/gtest.h>

#include "ip_colorspace.h"

namespace tavro::drvimg {
namespace {

struct HsbCase {
  const char *name;
  float r, g, b;
  int bits;
  float hue, saturation, brightness;
};

TEST(ColourSpace, RGBToHSB) {
  const HsbCase cases[] = {
      {"grey", 128, 128, 128, 8, 0, 0, 128.0f / 255.0f},
      {"red", 255, 0, 0, 8, 0, 1, 1},
      {"green", 0, 255, 0, 8, 120, 1, 1},
      {"blue", 0, 0, 255, 8, 240, 1, 1},
      {"yellowTieTakesRed", 255, 255, 0, 8, 60, 1, 1},
      {"magentaTieTakesRed", 255, 0, 255, 8, 300, 1, 1},
      {"cyanTieTakesBlue", 0, 255, 255, 8, 180, 1, 1},
      {"negativeHueWraps", 255, 0, 128, 8, 360.0f - 128.0f / 255.0f * 60.0f, 1, 1},
      {"sixteenBit", 65535, 32767.5f, 0, 16, 30, 1, 1},
  };
  for (const auto &c : cases) {
    const float rgb[3] = {c.r, c.g, c.b};
    HSB hsb;
    RGBToHSB(rgb, &hsb, c.bits);
    EXPECT_NEAR(hsb.hue, c.hue, 1e-3) << c.name;
    EXPECT_NEAR(hsb.saturation, c.saturation, 1e-6) << c.name;
    EXPECT_NEAR(hsb.brightness, c.brightness, 1e-6) << c.name;
  }
  const float blueish[3] = {0, 0, 255};
  HSB folded;
  RGBToHSBFolded(blueish, &folded);
  EXPECT_NEAR(folded.hue, 120.0f / 180.0f, 1e-6);
}

TEST(ColourSpace, HSBToRGB) {
  HSBPercent grey{0, 0, 0.5f};
  float rgb[3];
  HSBToRGB(&grey, rgb, 255.0f);
  for (float v : rgb) EXPECT_EQ(v, 128.0f);  // 0.5 x 255 + 0.5

  const struct {
    float hue;
    int r, g, b;
  } sectors[] = {// Sector edges, where the rising and falling values meet v or p.
                 {0, 255, 0, 0},
                 {60, 255, 255, 0},
                 {120, 0, 255, 0},
                 {180, 0, 255, 255},
                 {240, 0, 0, 255},
                 {300, 255, 0, 255},
                 {360, 255, 0, 0},
                 // Sector middles, where t and q stand apart from v and p (half of 255, truncated).
                 {30, 255, 127, 0},
                 {90, 127, 255, 0},
                 {150, 0, 255, 127},
                 {210, 0, 127, 255},
                 {270, 127, 0, 255},
                 {330, 255, 0, 127}};
  for (const auto &s : sectors) {
    HSBPercent in{s.hue, 1.0f, 1.0f};
    int out[3] = {-1, -1, -1};
    HSBToRGBInt(&in, out, 255);
    EXPECT_EQ(out[0], s.r) << s.hue;
    EXPECT_EQ(out[1], s.g) << s.hue;
    EXPECT_EQ(out[2], s.b) << s.hue;
  }
  // A hue outside the circle leaves the output as it was; the brightness is clamped.
  HSBPercent outside{420, 0.5f, 150.0f};
  int untouched[3] = {7, 8, 9};
  HSBToRGBInt(&outside, untouched, 255);
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(outside.brightness, 100.0f);
}

TEST(ColourSpace, MixHueTakesTheShortArc) {
  const struct {
    float a, wa, c, wc, result;
  } cases[] = {
      {350, 500, 10, 500, 360},                              // across 0/360: 360, the hue of 0, not 180
      {10, 500, 350, 500, 360},  {100, 250, 200, 750, 175},  // plain weighted mean
      {200, 750, 100, 250, 175}, {300, 1000, 20, 0, 300},    // all weight on the first hue
      {340, 250, 40, 750, 25},                               // 340 + 60 x 0.75 = 385, less 360
  };
  for (const auto &c : cases)
    EXPECT_NEAR(MixHue(c.a, c.wa, c.c, c.wc, 1000), c.result, 1e-3) << c.a << " " << c.c;
}

TEST(ColourSpace, YuvHelpersRoundTrip) {
  const float rgb[3] = {200, 100, 50};
  float yuv[3], back[3];
  RGBToYUV(rgb, yuv);
  EXPECT_NEAR(yuv[0], 0.299f * 200 + 0.587f * 100 + 0.114f * 50, 1e-3);
  YUVToRGB(yuv, back, 255.0f);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], rgb[k], 1.0f);
  const float dark[3] = {0, -200, 0};  // would give negative red and blue
  YUVToRGB(dark, back, 255.0f);
  EXPECT_EQ(back[2], 0.0f);
}

}  // namespace
}  // namespace tavro::drvimg
