// Widening of lines above the optical resolution, checked against hand-computed lines.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "lineresample.h"

namespace {

std::vector<uint8_t> Words(std::initializer_list<uint16_t> w) {
  std::vector<uint8_t> out;
  for (uint16_t v : w) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
  }
  return out;
}

struct ResampleCase {
  const char *name;
  uint32_t optical, dpi;
  bool enabled;
  int colorMode;
  uint32_t width, lines;
  std::vector<uint8_t> in;
  uint32_t outWidth;
  std::vector<uint8_t> out;
};

void PrintTo(const ResampleCase &c, std::ostream *os) {
  *os << c.name;
}

const ResampleCase kCases[] = {
    // 4800 over 3600: step 75; output pixel 1 at 0.75, 2 at 1.5, 3 at 2.25, 4 at 3.0.
    {"Ratio4800Grey8", 3600, 4800, true, 2, 4, 1, {0, 100, 200, 40}, 5, {0, 75, 150, 160, 40}},
    // 7200 over 3600: step 50; even outputs are input pixels, odd ones the mean of two.
    // The last output lies on the last input pixel's right half and keeps that pixel.
    {"Ratio7200Grey8", 3600, 7200, true, 2, 3, 1, {10, 20, 40}, 6, {10, 15, 20, 30, 40, 40}},
    {"TruncatesSamples", 3600, 7200, true, 2, 2, 1, {1, 2}, 4, {1, 1, 2, 2}},
    {"Ratio7200Rgb8",
     3600,
     7200,
     true,
     3,
     2,
     1,
     {10, 20, 30, 20, 40, 60},
     4,
     {10, 20, 30, 15, 30, 45, 20, 40, 60, 20, 40, 60}},
    // 16-bit RGB: the first output pixel carries all three samples of the first input.
    {"Ratio7200Rgb16", 3600, 7200, true, 7, 2, 1, Words({1000, 2000, 65535, 3000, 4000, 1}), 4,
     Words({1000, 2000, 65535, 2000, 3000, 32768, 3000, 4000, 1, 3000, 4000, 1})},
    {"Ratio7200Grey16", 3600, 7200, true, 6, 2, 1, Words({100, 301}), 4, Words({100, 200, 301, 301})},
    {"Ratio7200Rgbi8",
     3600,
     7200,
     true,
     8,
     2,
     1,
     {0, 0, 0, 100, 100, 100, 100, 0},
     4,
     {0, 0, 0, 100, 50, 50, 50, 50, 100, 100, 100, 0, 100, 100, 100, 0}},
    {"Ratio7200Rgbi16", 3600, 7200, true, 12, 1, 1, Words({1, 2, 3, 4}), 2, Words({1, 2, 3, 4, 1, 2, 3, 4})},
    // 6400 over 3200 on a 120-film model, two lines: each line is widened on its own.
    {"TwoLinesStayApart",
     3200,
     6400,
     true,
     2,
     2,
     2,
     {0, 100, 200, 250},
     4,
     {0, 50, 100, 100, 200, 225, 250, 250}},
    // No resampling at the optical resolution or when it is switched off.
    {"EqualResolution", 3600, 3600, true, 3, 2, 1, {1, 2, 3, 4, 5, 6}, 2, {1, 2, 3, 4, 5, 6}},
    {"Disabled", 3600, 7200, false, 2, 3, 1, {1, 2, 3}, 3, {1, 2, 3}},
    {"UnknownModeWritesNothing", 3600, 7200, true, 5, 2, 1, {1, 2}, 0, {}},
};

class Resample : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resample, Lines) {
  const ResampleCase &c = GetParam();
  ResampleTable table;
  BuildResampleTable(table, c.optical, c.dpi, c.width, c.enabled);
  // The output buffer has a guard behind the expected bytes: nothing is written there.
  std::vector<uint8_t> out(c.out.size() + 16, 0xEE);
  const uint8_t *end = nullptr;
  const uint32_t width = ResampleLines(table, c.colorMode, c.lines, c.in.data(), out.data(), &end);
  EXPECT_EQ(width, c.outWidth);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.out.size()), c.out);
  for (size_t i = c.out.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  if (c.outWidth) {
    EXPECT_EQ(end, c.in.data() + c.in.size());
  }
}

INSTANTIATE_TEST_SUITE_P(LineResample, Resample, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(LineResample, WeightsAt4800) {
  ResampleTable t;
  ASSERT_TRUE(BuildResampleTable(t, 3600, 4800, 1000, true));
  EXPECT_EQ(t.step, 75);
  EXPECT_EQ(t.outWidth, 1333);
  EXPECT_FLOAT_EQ(t.w0[0], 0.25f);  // output pixel 1 at 0.75
  EXPECT_FLOAT_EQ(t.w1[0], 0.75f);
  EXPECT_FLOAT_EQ(t.w0[1], 0.5f);  // output pixel 2 at 1.5
  EXPECT_FLOAT_EQ(t.w1[1], 0.5f);
  EXPECT_EQ(t.src[1], 1u);
}

TEST(LineResample, Ratio7200Over1000Pixels) {
  // F = 3600, R = 7200, W = 1000: 2000 output pixels; n even is input n / 2, n odd the
  // mean of inputs (n - 1) / 2 and (n + 1) / 2.
  ResampleTable t;
  ASSERT_TRUE(BuildResampleTable(t, 3600, 7200, 1000, true));
  EXPECT_EQ(t.step, 50);
  ASSERT_EQ(t.outWidth, 2000);
  std::vector<uint8_t> in(1000);
  for (int i = 0; i < 1000; ++i) in[i] = uint8_t((i * 37) % 251);
  std::vector<uint8_t> out(2000);
  ASSERT_EQ(ResampleLines(t, 2, 1, in.data(), out.data(), nullptr), 2000u);
  for (int n = 0; n < 1998; ++n) {
    const int expected = n % 2 == 0 ? in[n / 2] : (in[(n - 1) / 2] + in[(n + 1) / 2]) / 2;
    ASSERT_EQ(out[n], expected) << n;
  }
  EXPECT_EQ(out[1999], in[999]);
}

TEST(LineResample, OddRatioKeepsIntegerStep) {
  // 7000 over 3600: the step is 51 (integer), the width from the single-precision ratio.
  ResampleTable t;
  ASSERT_TRUE(BuildResampleTable(t, 3600, 7000, 100, true));
  EXPECT_EQ(t.step, 51);
  EXPECT_EQ(t.outWidth, 194);
  // Output pixel 2 lies at 1.02: source 1 with weights 0.98 and 0.02.
  EXPECT_EQ(t.src[1], 1u);
  EXPECT_FLOAT_EQ(t.w0[1], 0.98f);
  EXPECT_FLOAT_EQ(t.w1[1], 0.02f);
}

}  // namespace
