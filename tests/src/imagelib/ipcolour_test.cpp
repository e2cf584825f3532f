/*
 * Checks the conversions between RGB and HSV, in integer and float form, and the float comparison
 * used for sorting. Two parameterised suites feed a table of cases to both forms: one goes from
 * RGB to HSV and expects the same result twice, the other goes back and expects a different
 * rounding from each form. Two plain tests then convert a grid of colours there and back, and sort
 * a small array. The tests share no state.
 */
#include "ipcolour.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

struct ForwardCase {
  const char *name;
  int r, g, b, bits;
  float hue, saturation, value;
};
// GoogleTest finds this overload by argument type and prints the case name in a failure message
// instead of the raw bytes of the struct.
inline void PrintTo(const ForwardCase &c, std::ostream *os) {
  *os << c.name;
}

class RgbToHsvTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(RgbToHsvTest, IntegerAndFloatFormsAgree) {
  const ForwardCase &c = GetParam();
  float h, s, v;
  RgbToHsv(c.r, c.g, c.b, c.bits, &h, &s, &v);
  EXPECT_FLOAT_EQ(h, c.hue);
  EXPECT_FLOAT_EQ(s, c.saturation);
  EXPECT_FLOAT_EQ(v, c.value);
  RgbToHsvF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), c.bits, &h, &s, &v);
  EXPECT_FLOAT_EQ(h, c.hue);
  EXPECT_FLOAT_EQ(s, c.saturation);
  EXPECT_FLOAT_EQ(v, c.value);
}

// Hue350 covers the wrap of a negative hue: 60 × (0 - 42) / 255 is about -9.88, and adding 360
// gives about 350.12. Grey and Black have no spread between the channels, so hue and saturation
// must come out as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RgbToHsvTest,
    ::testing::Values(ForwardCase{"Red", 255, 0, 0, 8, 0.0f, 1.0f, 1.0f},
                      ForwardCase{"Blue", 0, 0, 255, 8, 240.0f, 1.0f, 1.0f},
                      ForwardCase{"Green", 0, 255, 0, 8, 120.0f, 1.0f, 1.0f},
                      ForwardCase{"MagentaTieGoesToRed", 255, 0, 255, 8, 300.0f, 1.0f, 1.0f},
                      ForwardCase{"YellowTieGoesToRed", 255, 255, 0, 8, 60.0f, 1.0f, 1.0f},
                      ForwardCase{"CyanTieGoesToBlue", 0, 255, 255, 8, 180.0f, 1.0f, 1.0f},
                      ForwardCase{"Grey", 128, 128, 128, 8, 0.0f, 0.0f, 128.0f / 255.0f},
                      ForwardCase{"Black", 0, 0, 0, 8, 0.0f, 0.0f, 0.0f},
                      ForwardCase{"SixteenBitRed", 65535, 0, 0, 16, 0.0f, 1.0f, 1.0f},
                      ForwardCase{"Hue350", 255, 0, 42, 8, 60.0f * -42.0f / 255.0f + 360.0f, 1.0f, 1.0f}),
    [](const auto &info) { return std::string(info.param.name); });

struct InverseCase {
  const char *name;
  float hue, saturation, value;
  int r, g, b;       // HsvToRgb, maximum 255
  float fr, fg, fb;  // HsvToRgbF, maximum 255
};
inline void PrintTo(const InverseCase &c, std::ostream *os) {
  *os << c.name;
}

class HsvToRgbTest : public ::testing::TestWithParam<InverseCase> {};

TEST_P(HsvToRgbTest, TruncatesAndRounds) {
  const InverseCase &c = GetParam();
  int r = -1, g = -1, b = -1;
  HsvToRgb(c.hue, c.saturation, c.value, 255, &r, &g, &b);
  EXPECT_EQ(r, c.r);
  EXPECT_EQ(g, c.g);
  EXPECT_EQ(b, c.b);
  // No conversion here yields -7, so a case that expects it proves that the outputs were not
  // written.
  float fr = -7.0f, fg = -7.0f, fb = -7.0f;
  HsvToRgbF(c.hue, c.saturation, c.value, 255.0f, &fr, &fg, &fb);
  EXPECT_FLOAT_EQ(fr, c.fr);
  EXPECT_FLOAT_EQ(fg, c.fg);
  EXPECT_FLOAT_EQ(fb, c.fb);
}

// Orange shows both roundings: hue 30 is half-way through the first sector, so green is 0.5 × 255
// = 127.5, which HsvToRgb cuts to 127 while HsvToRgbF adds 0.5 and gives 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, HsvToRgbTest,
    ::testing::Values(InverseCase{"Blue", 240.0f, 1.0f, 1.0f, 0, 0, 255, 0.5f, 0.5f, 255.5f},
                      InverseCase{"Hue360IsSectorZero", 360.0f, 1.0f, 1.0f, 255, 0, 0, 255.5f, 0.5f, 0.5f},
                      InverseCase{"GreyTruncatedOrRounded", 0.0f, 0.0f, 0.5f, 127, 127, 127, 128.0f, 128.0f,
                                  128.0f},
                      // Outside the sectors: a grey pixel from HsvToRgb, untouched outputs from HsvToRgbF.
                      InverseCase{"NegativeHue", -30.0f, 1.0f, 0.5f, 127, 127, 127, -7.0f, -7.0f, -7.0f},
                      InverseCase{"HueBeyondSeven", 430.0f, 1.0f, 0.5f, 127, 127, 127, -7.0f, -7.0f, -7.0f},
                      // A value above 1 saturates in HsvToRgb; HsvToRgbF clamps it to 1 and rounds 255 + 0.5.
                      InverseCase{"ValueAboveOne", 0.0f, 0.0f, 3.0f, 255, 255, 255, 255.5f, 255.5f, 255.5f},
                      InverseCase{"Orange", 30.0f, 1.0f, 1.0f, 255, 127, 0, 255.5f, 128.0f, 0.5f}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ColourTest, RoundTripOfEveryEightBitHueKeepsTheColourClose) {
  // Step 17 divides 255, so both ends of each channel are reached: 16 levels, 4096 colours.
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 17) {
        float h, s, v;
        RgbToHsv(r, g, b, 8, &h, &s, &v);
        ASSERT_GE(h, 0.0f);
        ASSERT_LT(h, 360.0f);
        int r2, g2, b2;
        HsvToRgb(h, s, v, 255, &r2, &g2, &b2);
        // HsvToRgb truncates, so a channel that comes back a hair below its whole number loses
        // one.
        EXPECT_LE(std::abs(r - r2), 1) << r << "," << g << "," << b;
        EXPECT_LE(std::abs(g - g2), 1) << r << "," << g << "," << b;
        EXPECT_LE(std::abs(b - b2), 1) << r << "," << g << "," << b;
      }
}

TEST(ColourTest, CompareFloatSortsAscending) {
  float values[] = {3.0f, -1.0f, 2.5f, 2.5f, 0.0f};
  std::qsort(values, 5, sizeof(float), CompareFloat);
  EXPECT_FLOAT_EQ(values[0], -1.0f);
  EXPECT_FLOAT_EQ(values[1], 0.0f);
  EXPECT_FLOAT_EQ(values[2], 2.5f);
  EXPECT_FLOAT_EQ(values[4], 3.0f);
  float a = 1.0f, b = 1.0f;
  EXPECT_EQ(CompareFloat(&a, &b), 0);
}
