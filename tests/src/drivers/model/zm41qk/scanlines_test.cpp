// The ZM41QK scan-line helpers on small 8- and 16-bit RGB and RGBI blocks: shading with
// the dark level's high byte and the clamps, the rates with and without a clamp, the
// infrared scaling and removal, the 2:1 reduction, the high-resolution line removal
// across calls and at the mask's end, and the sharpness measure on known blurs.
#include "scanlines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scansetup.h"
#include "zm41qk.h"

namespace {

using zm41qk::ScanTables;

// Gives every column of a channel the same dark level and gain. Both vectors need four entries, R,
// G, B and IR, even for an RGB line, because the loop reads index 3 as well.
ScanTables Tables(uint32_t width, std::vector<uint16_t> dark, std::vector<float> gain) {
  ScanTables t;
  for (int c = 0; c < 4; ++c) {
    t.dark[c].assign(width, dark[c]);
    t.gain[c].assign(width, gain[c]);
  }
  return t;
}

std::vector<uint8_t> Bytes16(const std::vector<uint16_t> &v) {
  std::vector<uint8_t> b(v.size() * 2);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// The byte count has to be even: size / 2 words are allocated, but b.size() bytes are copied into
// them.
std::vector<uint16_t> Words(const std::vector<uint8_t> &b) {
  std::vector<uint16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), b.size());
  return v;
}

struct ShadingCase {
  const char *name;
  int depth;
  bool infrared;
  std::vector<uint16_t> dark;  // R, G, B, IR
  std::vector<float> gain;
  std::vector<uint16_t> in, out;  // one pixel: bytes for depth 4, else words
};

class ShadingTest : public ::testing::TestWithParam<ShadingCase> {};

// A sample above its dark level loses it; one at or below it keeps its value; both then
// take the gain.
TEST_P(ShadingTest, SubtractsDarkAboveItThenGains) {
  const ShadingCase &c = GetParam();
  const ScanTables t = Tables(1, c.dark, c.gain);
  if (c.depth == zm41qk::kShadingDepth8) {
    // The words are narrowed to bytes here, so the inputs of a depth 4 case must not exceed 255.
    // The result is widened again so that one type of expected value serves both depths.
    std::vector<uint8_t> line(c.in.begin(), c.in.end());
    zm41qk::ApplyShading(line.data(), c.depth, 1, 1, c.infrared, t);
    EXPECT_EQ(std::vector<uint16_t>(line.begin(), line.end()), c.out);
  } else {
    std::vector<uint8_t> line = Bytes16(c.in);
    zm41qk::ApplyShading(line.data(), c.depth, 1, 1, c.infrared, t);
    EXPECT_EQ(Words(line), c.out);
  }
}

// In eightBitClamp 200 x 2 = 400 is held at 255, 101 loses the high byte of 0x0100 and becomes 100
// x 2 = 200, and 255 x 0.5 = 127.5 goes up to 128. In sixteenBitRgb (30000 - 1000) x 1.5 = 43500,
// 500 is under its dark level and just doubles, and 60000 x 1.2 = 72000 is held at 65535. The RGBI
// case gives (6000 - 2000) x 0.5 = 2000 from the fourth dark and gain entries.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShadingTest,
    ::testing::Values(
        // 10 and 12 are not above the dark byte 12: only the gain applies
        // (13 loses it: 1 x 1.5 to the nearest level, 2).
        ShadingCase{"eightBitAtOrBelowDarkByte",
                    4,
                    false,
                    {0x0C00, 0x0C00, 0x0C00, 0},
                    {1.5f, 1.5f, 1.5f, 1},
                    {10, 12, 13},
                    {15, 18, 2}},
        ShadingCase{"sixteenBitAroundTheDarkLevel",
                    6,
                    false,
                    {400, 400, 400, 0},
                    {1.0f, 1.0f, 1.0f, 1},
                    {399, 400, 401},
                    {399, 400, 1}},
        ShadingCase{"eightBitClamp",
                    4,
                    false,
                    {0, 0x0100, 0, 0},
                    {2.0f, 2.0f, 0.5f, 1},
                    {200, 101, 255},
                    {255, 200, 128}},
        // An 8-bit sample to the nearest level: a shadow of 1 keeps it
        // whether its gain is a hair under 1 or over it.
        ShadingCase{
            "eightBitShadowNearUnity", 4, false, {0, 0, 0, 0}, {0.98f, 1.02f, 0.6f, 1}, {1, 1, 1}, {1, 1, 1}},
        ShadingCase{"sixteenBitRgb",
                    6,
                    false,
                    {1000, 1000, 0, 0},
                    {1.5f, 2.0f, 1.2f, 1},
                    {30000, 500, 60000},
                    {43500, 1000, 65535}},
        ShadingCase{"sixteenBitRgbiUsesInfraredTables",
                    6,
                    true,
                    {100, 100, 100, 2000},
                    {1.0f, 1.0f, 1.0f, 0.5f},
                    {1100, 100, 50, 6000},
                    {1000, 100, 50, 2000}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ShadingBands, ManyLinesMatchOneLineAtATime) {
  // Wide enough and long enough that the parallel bands split the block.
  const uint32_t width = 37, lines = 301;
  ScanTables t;
  for (int c = 0; c < 4; ++c) {
    for (uint32_t x = 0; x < width; ++x) {
      // Dark and gain differ between columns and channels, so a band that began at the wrong
      // column would give other values. The dark levels run from 300 to 915.
      t.dark[c].push_back(static_cast<uint16_t>(300 + 17 * x + c));
      t.gain[c].push_back(0.9f + 0.01f * static_cast<float>((x * 7 + c) % 30));
    }
  }
  for (bool infrared : {false, true}) {
    const uint32_t channels = infrared ? 4 : 3;
    std::vector<uint16_t> block(size_t(width) * channels * lines);
    // The cast keeps bits 16 to 31 of the product, which scatters the samples over the word range:
    // sample 0 is 0, below its dark level, and sample 1 is 40503, far above it.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
    std::vector<uint8_t> whole = Bytes16(block), single = whole;
    zm41qk::ApplyShading(whole.data(), 6, width, lines, infrared, t);
    const size_t lineBytes = size_t(width) * channels * 2;
    for (uint32_t y = 0; y < lines; ++y)
      zm41qk::ApplyShading(single.data() + y * lineBytes, 6, width, 1, infrared, t);
    EXPECT_EQ(whole, single) << "infrared " << infrared;
  }
}

// Products are cut off here, not rounded as in the 8-bit shading: 1001 x 0.8 = 800.8 gives 800 and
// 9 x 0.5 = 4.5 gives 4. With a factor above 1, 50000 x 1.5 = 75000 is held at 65535 and, in mode
// 3, 200 x 2 = 400 at 255.
TEST(ExpoRates, ClampOnlyWhenAFactorIsAboveOne) {
  struct Case {
    const char *name;
    int mode;
    float f[3];
    std::vector<uint16_t> in, out;
  };
  const Case cases[] = {
      {"belowOneTruncates", 7, {1.0f, 0.8f, 1.0f}, {1000, 1001, 65535}, {1000, 800, 65535}},
      {"aboveOneClamps16", 5, {1.5f, 1.0f, 0.5f}, {50000, 7, 9}, {65535, 7, 4}},
      {"aboveOneClamps8", 3, {1.25f, 2.0f, 1.0f}, {100, 200, 255}, {125, 255, 255}},
      {"otherModeUntouched", 12, {2.0f, 2.0f, 2.0f}, {100, 200, 300}, {100, 200, 300}},
  };
  for (const Case &c : cases) {
    if (c.mode == 3) {
      std::vector<uint8_t> line(c.in.begin(), c.in.end());
      zm41qk::ApplyExpoRates(line.data(), c.mode, 1, 1, c.f);
      EXPECT_EQ(std::vector<uint16_t>(line.begin(), line.end()), c.out) << c.name;
    } else {
      std::vector<uint8_t> line = Bytes16(c.in);
      zm41qk::ApplyExpoRates(line.data(), c.mode, 1, 1, c.f);
      EXPECT_EQ(Words(line), c.out) << c.name;
    }
  }
}

// The call without factors takes them from the shared state. Green gets 2.0 x 0.25 = 0.5. For blue
// just the constant is set, so the expected 50 relies on ResetState leaving a rate of 1.
TEST(ExpoRates, StateFactorsAreRateTimesConstant) {
  zm41qk::ResetState();
  zm41qk::State().expoRate[1] = 2.0f;
  zm41qk::State().constant[1] = 0.25f;
  zm41qk::State().constant[2] = 0.5f;
  std::vector<uint8_t> line = {100, 100, 100};
  zm41qk::ApplyExpoRates(line.data(), 3, 1, 1);
  EXPECT_EQ(line, (std::vector<uint8_t>{100, 50, 50}));
  zm41qk::ResetState();
}

TEST(InfraredSample, ScaleLeavesInfraredAndUnitFactorsLeaveAll) {
  // Factors of exactly 1.0: not even the colour samples are written.
  std::vector<uint8_t> src = {10, 20, 30, 40}, dst = {1, 2, 3, 4};
  zm41qk::ScaleRgbOfRgbi(src.data(), dst.data(), 8, 1, 1, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4}));
  zm41qk::ScaleRgbOfRgbi(src.data(), dst.data(), 8, 1, 1, 2.0f, 0.5f, 9.0f);
  EXPECT_EQ(dst, (std::vector<uint8_t>{20, 10, 255, 4}));
  std::vector<uint8_t> src16 = Bytes16({40000, 100, 3, 7}), dst16 = Bytes16({0, 0, 0, 9});
  // One factor of 1.0 does not stop the write: blue goes from 0 to the source's 3 because the
  // other two factors differ from 1. The infrared word keeps the destination's 9 and does not take
  // the source's 7.
  zm41qk::ScaleRgbOfRgbi(src16.data(), dst16.data(), 12, 1, 1, 2.0f, 1.5f, 1.0f);
  EXPECT_EQ(Words(dst16), (std::vector<uint16_t>{65535, 150, 3, 9}));
}

// Two pixels go in and the fourth sample of each is taken out, so the output needs 6 bytes for
// modes 3 and 8 and 12 bytes for the word modes 5, 7 and 12. Mode 2 is in neither group and writes
// nothing.
TEST(InfraredSample, DropByMode) {
  const std::vector<uint8_t> rgbi8 = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int mode : {3, 8}) {
    std::vector<uint8_t> out(6, 0);
    zm41qk::DropInfrared(rgbi8.data(), out.data(), mode, 2, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 5, 6, 7})) << mode;
  }
  const std::vector<uint8_t> rgbi16 = Bytes16({100, 200, 300, 400, 500, 600, 700, 800});
  for (int mode : {5, 7, 12}) {
    std::vector<uint8_t> out(12, 0);
    zm41qk::DropInfrared(rgbi16.data(), out.data(), mode, 2, 1);
    EXPECT_EQ(Words(out), (std::vector<uint16_t>{100, 200, 300, 500, 600, 700})) << mode;
  }
  std::vector<uint8_t> untouched(6, 0xAA);
  zm41qk::DropInfrared(rgbi8.data(), untouched.data(), 2, 2, 1);
  EXPECT_EQ(untouched, std::vector<uint8_t>(6, 0xAA));
}

TEST(HalveRgb, EverySecondPixelOfEverySecondRowWithinLimits) {
  // An odd size, so that the last column and row (index 4) are picked too and 5 x 5 gives 3 x 3.
  const uint32_t w = 5, h = 5;
  std::vector<uint8_t> src(w * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        src[(y * w + x) * 3 + c] = static_cast<uint8_t>(10 * y + x + 100 * (c == 2));
  std::vector<uint8_t> out(3 * 3 * 3, 0);
  // Limits of 10 by 10 exceed what the source yields, so the source's size ends the walk. Each
  // sample is 10 * y + x, plus 100 for blue, so a value names its source: 20 is row 2, pixel 0.
  zm41qk::HalveRgb(src.data(), out.data(), w, h, 10, 10);
  const uint8_t firstRows[] = {0, 0, 100, 2, 2, 102, 4, 4, 104, 20, 20, 120};
  EXPECT_TRUE(std::equal(std::begin(firstRows), std::end(firstRows), out.begin()));
  EXPECT_EQ(out[8 * 3], 44);  // row 4, pixel 4
  std::vector<uint8_t> limited(2 * 1 * 3, 0);
  // The limits count output pixels and rows. This buffer holds just 2 x 1 pixels, so a third pixel
  // would run past its end.
  zm41qk::HalveRgb(src.data(), limited.data(), w, h, 2, 1);
  EXPECT_EQ(limited, (std::vector<uint8_t>{0, 0, 100, 2, 2, 102}));
}

// Sets up a device whose chosen resolution, 7200, lies above the 3600 of its inquiry data, which
// is when lines are dropped. One pixel in mode 3 makes a line three bytes long.
class KeepMarkedLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zm41qk::ResetState();
    device.m_InquiryData[36] = static_cast<uint8_t>(3600 & 0xFF);
    device.m_InquiryData[37] = static_cast<uint8_t>(3600 >> 8);
    device.m_ModeSelectPage[2] = static_cast<uint8_t>(7200 & 0xFF);
    device.m_ModeSelectPage[3] = static_cast<uint8_t>(7200 >> 8);
    device.m_ColorMode = 3;
    zm41qk::State().scanImageWidth = 1;
    // Every second sensor line, ten lines in all.
    zm41qk::State().highClass.lineMask = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  }
  void TearDown() override { zm41qk::ResetState(); }
  // Lines of one pixel whose samples are their number.
  static std::vector<uint8_t> Lines(uint8_t first, uint32_t n) {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < n; ++i) v.insert(v.end(), 3, static_cast<uint8_t>(first + i));
    return v;
  }
  CScannerDevice device;
};

TEST_F(KeepMarkedLinesTest, WalkGoesOnAcrossCallsAndEndsAtTheMask) {
  std::vector<uint8_t> a = Lines(0, 3);
  uint32_t n = 3;
  zm41qk::KeepMarkedLines(device, a.data(), &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 6), (std::vector<uint8_t>{0, 0, 0, 2, 2, 2}));
  // The next call starts at sensor line 3 (unmarked).
  std::vector<uint8_t> b = Lines(3, 4);
  n = 4;
  zm41qk::KeepMarkedLines(device, b.data(), &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6), (std::vector<uint8_t>{4, 4, 4, 6, 6, 6}));
  // Lines 7 to 12: the mask ends at 10, nothing beyond it is kept or read.
  std::vector<uint8_t> c = Lines(7, 6);
  n = 6;
  zm41qk::KeepMarkedLines(device, c.data(), &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(c[0], 8);
  n = 5;
  zm41qk::KeepMarkedLines(device, c.data(), &n);
  EXPECT_EQ(n, 0u);
}

TEST_F(KeepMarkedLinesTest, LeavesLinesAloneAtOpticalResolutionOrUnknownMode) {
  struct Case {
    const char *name;
    uint16_t dpi;
    uint32_t mode;
  };
  // The fixture's mask stays in place, so a helper that ran in spite of the resolution or the mode
  // would return 2 lines of the 4. The first case differs from the fixture in resolution alone,
  // the other two in mode alone.
  for (const Case &c : {Case{"optical", 3600, 3}, Case{"modeOne", 7200, 1}, Case{"modeEight", 7200, 8}}) {
    device.m_ModeSelectPage[2] = static_cast<uint8_t>(c.dpi);
    device.m_ModeSelectPage[3] = static_cast<uint8_t>(c.dpi >> 8);
    device.m_ColorMode = c.mode;
    std::vector<uint8_t> lines = Lines(0, 4);
    const std::vector<uint8_t> before = lines;
    uint32_t n = 4;
    zm41qk::KeepMarkedLines(device, lines.data(), &n);
    EXPECT_EQ(n, 4u) << c.name;
    EXPECT_EQ(lines, before) << c.name;
  }
}

// One RGB line whose red carries square waves of period 40, blurred by a box of the
// given half-width.
std::vector<uint8_t> BlurredLine(uint32_t pixels, int radius) {
  std::vector<double> sharp(pixels);
  for (uint32_t x = 0; x < pixels; ++x) sharp[x] = (x / 20) % 2 ? 200 : 40;
  std::vector<uint8_t> line(pixels * 3, 0);
  for (uint32_t x = 0; x < pixels; ++x) {
    double sum = 0;
    int n = 0;
    // Near the ends of the line the box covers fewer pixels, so the sum is divided by the number n
    // found inside; k = 0 is always inside, so n is at least 1. With radius 1, pixel 19 averages
    // 40, 40 and 200 to 93.
    for (int k = -radius; k <= radius; ++k) {
      const int i = static_cast<int>(x) + k;
      if (i < 0 || i >= static_cast<int>(pixels)) continue;
      sum += sharp[i];
      ++n;
    }
    line[3 * x] = static_cast<uint8_t>(sum / n);
    line[3 * x + 1] = static_cast<uint8_t>(255 - line[3 * x]);  // green and blue do not count
    line[3 * x + 2] = static_cast<uint8_t>((x * 37) % 256);
  }
  return line;
}

// The expected index is the place of the smallest radius in each set: 0 at index 2, 1 at index 0,
// 2 at index 3. The sharpest line thus lies once in the middle, once at the start and once at the
// end.
TEST(FindSharpestLine, PicksTheLeastBlurredOfKnownBlurs) {
  const uint32_t pixels = 400;
  const std::vector<int> radii[] = {{6, 3, 0, 4, 8}, {1, 9, 5}, {12, 7, 4, 2}};
  const uint32_t expected[] = {2, 0, 3};
  for (size_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> block;
    for (int r : radii[k]) {
      const std::vector<uint8_t> l = BlurredLine(pixels, r);
      block.insert(block.end(), l.begin(), l.end());
    }
    EXPECT_EQ(zm41qk::FindSharpestLine(pixels, static_cast<uint32_t>(radii[k].size()), block.data()),
              expected[k])
        << "set " << k;
  }
}

TEST(FindSharpestLine, FlatTiedAndOnePixelLines) {
  // Four lines of 50 pixels without an edge: when the lines score alike, the first index is the
  // answer.
  const std::vector<uint8_t> flat(3 * 50 * 4, 77);
  EXPECT_EQ(zm41qk::FindSharpestLine(50, 4, flat.data()), 0u);
  // Two equal lines after a flat one: the earlier of them.
  std::vector<uint8_t> block(flat.begin(), flat.begin() + 150);
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> l = BlurredLine(50, 1);
    block.insert(block.end(), l.begin(), l.end());
  }
  EXPECT_EQ(zm41qk::FindSharpestLine(50, 3, block.data()), 1u);
  // A line of one pixel has no spread (and no division by zero).
  const uint8_t one[3] = {200, 0, 0};
  EXPECT_EQ(zm41qk::LineSharpness(one, 1), 0.0);
  EXPECT_EQ(zm41qk::FindSharpestLine(1, 1, one), 0u);
}

TEST(FreeScanTables, ReleasesAllEight) {
  zm41qk::ResetState();
  // Filled first, so that the empty vectors checked below are the work of FreeScanTables and not
  // of the reset before it.
  zm41qk::State().scanTables = Tables(8, {1, 2, 3, 4}, {1, 1, 1, 1});
  zm41qk::FreeScanTables();
  for (int c = 0; c < 4; ++c) {
    EXPECT_TRUE(zm41qk::State().scanTables.gain[c].empty());
    EXPECT_TRUE(zm41qk::State().scanTables.dark[c].empty());
  }
}

}  // namespace
