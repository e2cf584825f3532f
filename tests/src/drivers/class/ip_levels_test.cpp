// Level tables, their application and the rectangle helpers of the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "ip_levels.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// An exact half goes down and anything above it goes up: 2.5 gives 2 and 2.51 gives 3.
TEST(Levels, RoundHalfUp) {
  const struct {
    double in;
    int out;
  } cases[] = {{2.5, 2}, {2.51, 3}, {2.49, 2}, {0.0, 0}, {254.9, 255}, {7.0, 7}};
  for (const auto &c : cases) EXPECT_EQ(RoundHalfUp(c.in), c.out) << c.in;
}

TEST(Levels, LevelCurveCases) {
  const struct {
    const char *name;
    // The six numbers are three pairs of input and output level: shadow, midtone, highlight. In
    // {20, 0, 128, 128, 235, 255} input 20 maps to 0 and input 235 to 255.
    LevelSet set;
    bool invert;
    std::vector<std::pair<int, int>> expect;  // entry, value
  } cases[] = {
      {"identity", {0, 0, 128, 128, 255, 255}, false, {{0, 0}, {64, 64}, {200, 200}, {255, 255}}},
      {"blackPointCutsToZero",
       {20, 0, 128, 128, 235, 255},
       false,
       {{0, 0}, {19, 0}, {128, 128}, {235, 255}, {250, 255}}},
      {"outputShadowKeepsCurveBelowShadow", {20, 10, 128, 128, 255, 255}, false, {{20, 10}}},
      {"inverted", {0, 0, 128, 128, 255, 255}, true, {{0, 255}, {255, 0}, {100, 155}}},
      {"brightMidtone", {0, 0, 100, 128, 255, 255}, false, {{100, 128}}},
  };
  for (const auto &c : cases) {
    std::vector<uint16_t> table(256);
    // The inverted case turns the finished value round: entry 100 holds 255 - 100 = 155.
    BuildLevelCurve(c.set, table.data(), 8, c.invert);
    for (const auto &[entry, value] : c.expect)
      EXPECT_EQ(table[entry], value) << c.name << " entry " << entry;
  }
  // Sixteen bits: the identity set holds every entry.
  std::vector<uint16_t> t16(65536);
  BuildLevelCurve(LevelSet{0, 0, 32768, 32768, 65535, 65535}, t16.data(), 16);
  for (int v : {0, 1, 1000, 32768, 65534, 65535}) EXPECT_EQ(t16[v], v);
  // The cubic through (0, 0), shadow, highlight and (max, max) with points on the diagonal.
  std::vector<uint16_t> cubic(256);
  // The midtone pair is 0, 0 here and the table still comes out as the identity, so this curve
  // takes nothing from it.
  BuildLevelCurveCubic(LevelSet{64, 64, 0, 0, 192, 192}, cubic.data(), 8);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(cubic[v], v) << v;
}

TEST(Levels, GammaAndPiecewise) {
  // The table is filled with 7, so entry 10 shows that a refused call writes nothing.
  std::vector<uint16_t> table(256, 7);
  // The order is input shadow, midtone and highlight, then the same three for the output.
  const int other[6] = {0, 127, 255, 0, 127, 255};
  EXPECT_FALSE(BuildLevelsGamma(5, other, table.data(), 256));
  EXPECT_EQ(table[10], 7);
  ASSERT_TRUE(BuildLevelsGamma(6, other, table.data(), 256));
  for (int v = 0; v < 256; ++v) ASSERT_EQ(table[v], v);
  // A darker midtone: below the shadow a line to the output shadow, non-decreasing throughout.
  const int dark[6] = {16, 160, 240, 8, 127, 250};
  std::vector<uint16_t> big(1024);
  // The points are given on the 0 to 255 scale and multiplied by 4 for 1024 entries: the shadow 16
  // becomes entry 64 and its output 8 becomes 32.
  ASSERT_TRUE(BuildLevelsGamma(6, dark, big.data(), 1024));
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(big[64], 32);  // the output shadow, scaled to 1024 entries
  // The midtone 160 becomes entry 640 and lands midway between the output shadow 32 and the output
  // highlight 1000, that is at 516. The output midtone 127 does not enter the sum.
  EXPECT_NEAR(big[640], (32 + 1000) / 2, 1) << "the midtone maps halfway";
  // Above the highlight the curve still climbs to the end of the range, although the output
  // highlight is 1000.
  EXPECT_EQ(big[1023], 1023);
  for (int v = 1; v < 1024; ++v) ASSERT_GE(big[v], big[v - 1]);

  uint8_t pw[256];
  // An input of -1 marks a point as unused; with all three unused the table is the identity.
  const int unset[3][2] = {{-1, 0}, {-1, 0}, {-1, 0}};
  BuildPiecewiseTable(unset, pw);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(pw[v], v);
  // One point splits the range into two straight lines, from (0, 0) to (128, 64) and on to (255,
  // 255). Entry 64 lies halfway along the first and holds 32.
  const int one[3][2] = {{128, 64}, {-1, 0}, {-1, 0}};
  BuildPiecewiseTable(one, pw);
  EXPECT_EQ(pw[0], 0);
  EXPECT_EQ(pw[64], 32);
  EXPECT_EQ(pw[128], 64);
  EXPECT_EQ(pw[255], 255);
}

TEST(Levels, ApplyLutMapsEachChannelThroughItsTable) {
  // The three tables lie one behind the other, kLutEntries apart, in the order red, green, blue.
  std::vector<uint16_t> tables(3 * kLutEntries);
  for (int i = 0; i < kLutEntries; ++i) {
    tables[i] = static_cast<uint16_t>(65535 - i);
    tables[kLutEntries + i] = static_cast<uint16_t>(i / 2);
    tables[2 * kLutEntries + i] = static_cast<uint16_t>(i);
  }
  CIP_RawImg img16;
  test::MakeImage(img16, 16, 70, 130, Rgb{1000, 2000, 3000});  // more than one band of lines
  ApplyLut16(tables.data(), reinterpret_cast<uint16_t *>(img16.data), img16.width, img16.height);
  // The first, the last and a middle pixel are read, so a band of lines left out at the end would
  // show.
  for (auto [x, y] : {std::pair{0, 0}, {69, 129}, {35, 64}}) {
    const Rgb p = test::GetPixel(img16, x, y);
    EXPECT_EQ(p.r, 64535);
    EXPECT_EQ(p.g, 1000);
    EXPECT_EQ(p.b, 3000);
  }
  // At 8 bits a sample indexes its table directly, so 256 new red entries are enough. The green
  // and blue tables keep their halved and unchanged values: 20 becomes 10 and 30 stays.
  for (int i = 0; i < 256; ++i) tables[i] = static_cast<uint16_t>(255 - i);
  CIP_RawImg img8;
  test::MakeImage(img8, 8, 70, 130, Rgb{10, 20, 30});
  ApplyLut8(tables.data(), img8.data, img8.width, img8.height);
  const Rgb p = test::GetPixel(img8, 69, 129);
  EXPECT_EQ(p.r, 245);
  EXPECT_EQ(p.g, 10);
  EXPECT_EQ(p.b, 30);
}

// Every sample goes through its own channel's table, whatever the width: frames whose
// rows are no whole number of the kernel's four-pixel steps and varied samples.
TEST(Levels, Lut8MapsEverySampleThroughItsChannelsTable) {
  // The three tables differ from each other, so a sample sent through its neighbour's table gives
  // a wrong value for nearly any level.
  std::vector<uint16_t> tables(3 * kLutEntries);
  for (int i = 0; i < 256; ++i) {
    tables[i] = static_cast<uint16_t>(255 - i);
    tables[kLutEntries + i] = static_cast<uint16_t>((i * 7) % 256);
    tables[2 * kLutEntries + i] = static_cast<uint16_t>(i < 128 ? i * 2 : 300);  // above 255: clipped
  }
  // Widths 1 and 3 are shorter than one four-pixel step, 4 fills it exactly, and 5, 7 and 65 leave
  // a rest at the end of the row.
  for (const int width : {1, 3, 4, 5, 7, 65}) {
    std::vector<uint8_t> data(static_cast<size_t>(width) * 3 * 70);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + i / 5);
    // The table is applied in place, so the input has to be copied before the call.
    const std::vector<uint8_t> in = data;
    ApplyLut8(tables.data(), data.data(), width, 70);
    for (size_t i = 0; i < data.size(); ++i) {
      // The rows follow each other without padding and hold a multiple of three samples, so i % 3
      // is the channel in any row.
      const int expected = std::min<int>(tables[(i % 3) * kLutEntries + in[i]], 255);
      ASSERT_EQ(data[i], expected) << "width " << width << ", sample " << i;
    }
  }
}

TEST(Levels, StretchTable) {
  CIP_RawImg flat;
  test::MakeImage(flat, 8, 50, 50, Rgb{100, 100, 100});
  // The table is filled with 9, which shows that a flat image has the identity written and not
  // just the table left alone.
  std::vector<uint16_t> table(256, 9);
  ASSERT_EQ(BuildStretchTable(flat, Rect{0, 0, 50, 50}, table.data(), 1), kIpOk);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(table[v], v) << "flat image gives the identity";

  CIP_RawImg ramp;
  test::MakeImage(ramp, 8, 100, 100, Rgb{0, 0, 0});
  // Column x holds level 50 + x, so after the window loses eight columns a side, columns 8 to 91
  // give levels 58 to 141.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) test::SetPixel(ramp, x, y, Rgb{50 + x, 50 + x, 50 + x});
  ASSERT_EQ(BuildStretchTable(ramp, Rect{0, 0, 100, 100}, table.data(), 1), kIpOk);
  // The window is shrunk by 8 pixels a side: levels 58 to 141 remain.
  EXPECT_EQ(table[57], 0);
  EXPECT_EQ(table[58], 0);
  EXPECT_EQ(table[141], 255);
  EXPECT_EQ(table[200], 255);
  // Between the ends the table is a straight line: (100 - 58) x 255 / 83 gives 129.
  EXPECT_NEAR(table[100], (100 - 58) * 255 / (141 - 58), 1);
}

TEST(Levels, MaskOutsideRectShrinksByAPermille) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 1000, 20, Rgb{1, 2, 3});
  // A permille of 1000 pixels is one pixel, so columns 101 to 898 are kept and the rest is filled
  // with 250.
  ASSERT_EQ(MaskOutsideRect(img, Rect{100, 0, 900, 20}), kIpOk);
  EXPECT_EQ(test::GetPixel(img, 100, 10).r, 250) << "left edge moves in by one pixel";
  EXPECT_EQ(test::GetPixel(img, 101, 10).r, 1);
  EXPECT_EQ(test::GetPixel(img, 898, 10).r, 1);
  EXPECT_EQ(test::GetPixel(img, 899, 10).b, 250) << "right edge moves in by one pixel";
  EXPECT_EQ(test::GetPixel(img, 99, 10).g, 250);

  CIP_RawImg img16;
  test::MakeImage(img16, 16, 10, 10, Rgb{1, 2, 3});
  ASSERT_EQ(MaskOutsideRect(img16, Rect{2, 2, 8, 8}), kIpOk);
  // The fill level is scaled to the depth: 250 x 256 = 64000.
  EXPECT_EQ(test::GetPixel(img16, 0, 0).r, 64000);
  EXPECT_EQ(test::GetPixel(img16, 5, 5).r, 1);
}

TEST(Levels, FillOutsideRectInABand) {
  CIP_RawImg band;
  test::MakeImage(band, 16, 10, 4, Rgb{5, 5, 5});
  // The band holds lines 10 to 13; the rectangle covers lines 12 to 19, columns 3 to 6.
  ASSERT_EQ(FillOutsideRect(band, 10, Rect{3, 12, 7, 20}, 2), kIpOk);
  EXPECT_EQ(test::GetPixel(band, 4, 0).r, 512);
  EXPECT_EQ(test::GetPixel(band, 4, 2).r, 5);
  EXPECT_EQ(test::GetPixel(band, 7, 2).r, 512);
  EXPECT_EQ(test::GetPixel(band, 3, 3).g, 5);
}

TEST(Levels, FindImageBounds) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 40, 30, Rgb{0, 0, 0});
  test::FillRect(img, 10, 5, 30, 25, Rgb{200, 200, 200});
  Rect r;
  ASSERT_EQ(FindImageBounds(img, 120, r), kIpOk);
  // First pair from the top is rows 5 and 6: 6 + 2; from the bottom 24 and 23: 23 - 1.
  EXPECT_EQ(r.top, 8);
  EXPECT_EQ(r.bottom, 22);
  // The columns follow the same rule as the lines: the first pair from the left is 10 and 11,
  // giving 11 + 2 = 13, and from the right 29 and 28, giving 28 - 1 = 27.
  EXPECT_EQ(r.left, 13);
  EXPECT_EQ(r.right, 27);
  CIP_RawImg black;
  test::MakeImage(black, 8, 8, 6, Rgb{0, 0, 0});
  // Nothing in the black image passes the threshold, so the result falls back to the full 8 x 6
  // frame and replaces the bounds left from the first search.
  ASSERT_EQ(FindImageBounds(black, 120, r), kIpOk);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 8);
  EXPECT_EQ(r.bottom, 6);
}

}  // namespace
}  // namespace tavro::drvimg
