// Line and pixel utilities of the reference driver on small hand-made lines.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "lineutil.h"
#include "scannerio.h"

namespace {

// Lays each value out as two bytes, low byte first: 1000 becomes E8 03. This is the order in which
// the line routines find 16-bit samples on a little-endian machine.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> w) {
  std::vector<uint8_t> out;
  for (uint16_t v : w) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Mirroring.

struct MirrorCase {
  const char *name;
  int samples;  // 3 or 4
  // One of the kSample constants, or 9 for a type the routines do not know.
  int type;
  uint32_t width, lines;
  std::vector<uint8_t> in, out;
};

void PrintTo(const MirrorCase &c, std::ostream *os) {
  *os << c.name;
}

// Pixels change places but the samples inside each keep their order: 1 2 3 | 4 5 6 | 7 8 9 becomes
// 7 8 9 | 4 5 6 | 1 2 3. 12-bit samples occupy full 16-bit words, so they move like 16-bit ones.
const MirrorCase kMirrors[] = {
    {"Rgb8OddWidthKeepsMiddle", 3, kSample8, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
    {"Rgb8TwoLines",
     3,
     kSample8,
     2,
     2,
     {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60},
     {4, 5, 6, 1, 2, 3, 40, 50, 60, 10, 20, 30}},
    {"Rgb8WidthOne", 3, kSample8, 1, 1, {1, 2, 3}, {1, 2, 3}},
    {"Rgb16", 3, kSample16, 2, 1, Words({1, 2, 3, 4, 5, 6}), Words({4, 5, 6, 1, 2, 3})},
    {"Rgb12", 3, kSample12, 2, 1, Words({1, 2, 3, 4, 5, 6}), Words({4, 5, 6, 1, 2, 3})},
    {"UnknownTypeUntouched", 3, 9, 2, 1, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    {"Rgbi8OddWidth",
     4,
     kSample8,
     3,
     1,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}},
    {"Rgbi16", 4, kSample16, 2, 1, Words({1, 2, 3, 4, 5, 6, 7, 8}), Words({5, 6, 7, 8, 1, 2, 3, 4})},
};

class Mirror : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(Mirror, Lines) {
  const MirrorCase &c = GetParam();
  // The routines mirror in place, so they work on a copy and the table stays unchanged.
  std::vector<uint8_t> block = c.in;
  if (c.samples == 3)
    MirrorLines3(block.data(), c.width, c.lines, c.type);
  else
    MirrorLines4(block.data(), c.width, c.lines, c.type);
  EXPECT_EQ(block, c.out);
}

// The case name becomes part of the test name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(LineUtil, Mirror, ::testing::ValuesIn(kMirrors),
                         [](const auto &i) { return std::string(i.param.name); });

// A block large enough to be mirrored in parallel runs of lines (and of an odd line count,
// so the runs split it unevenly) comes out as each line mirrored on its own.
TEST(LineUtil, LargeBlocksMirrorEveryLineWhole) {
  // The odd width gives every line a middle pixel that must stay where it is. With three samples
  // the block has 3001 * 67 * 3 = 603201 words.
  constexpr uint32_t kWidth = 3001, kLines = 67;
  for (unsigned samples : {3u, 4u}) {
    SCOPED_TRACE(samples);
    std::vector<uint16_t> words(size_t(kWidth) * kLines * samples);
    // The values depend on the index in a scattered way, so that a pixel taken from a wrong column
    // or line shows up.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    // The expected block has to be complete before the call below, which overwrites words in
    // place.
    std::vector<uint16_t> expected = words;
    for (uint32_t y = 0; y < kLines; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        for (unsigned c = 0; c < samples; ++c)
          expected[(size_t(y) * kWidth + x) * samples + c] =
              words[(size_t(y) * kWidth + (kWidth - 1 - x)) * samples + c];
    // Byte access to the words is allowed through uint8_t, and the routine sees a block aligned
    // for 16-bit samples.
    uint8_t *block = reinterpret_cast<uint8_t *>(words.data());
    if (samples == 3)
      MirrorLines3(block, kWidth, kLines, kSample16);
    else
      MirrorLines4(block, kWidth, kLines, kSample16);
    EXPECT_EQ(words, expected);
  }
}

// ---------------------------------------------------------------------------------------
// Planes and samples.

TEST(LineUtil, PlanesOf8BitPixels) {
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> r(3), g(3), b(3);
  SplitPlanes(rgb.data(), r.data(), g.data(), b.data(), 3, 1, kSample8);
  EXPECT_EQ(r, (std::vector<uint8_t>{1, 4, 7}));
  EXPECT_EQ(g, (std::vector<uint8_t>{2, 5, 8}));
  EXPECT_EQ(b, (std::vector<uint8_t>{3, 6, 9}));
  std::vector<uint8_t> joined(9);
  JoinPlanes(r.data(), g.data(), b.data(), joined.data(), 3, 1, kSample8);
  EXPECT_EQ(joined, rgb);
  std::vector<uint8_t> plane(3);
  // The last argument is the channel index: 1 picks the second sample of each pixel, here 2, 5 and
  // 8.
  ExtractChannel(rgb.data(), plane.data(), 3, 1, kSample8, 1);
  EXPECT_EQ(plane, g);
  // A null plane is skipped.
  std::vector<uint8_t> onlyB(3, 0);
  SplitPlanes(rgb.data(), nullptr, nullptr, onlyB.data(), 3, 1, kSample8);
  EXPECT_EQ(onlyB, b);
}

TEST(LineUtil, PlanesOf16BitPixels) {
  const std::vector<uint8_t> rgb = Words({1000, 2000, 3000, 4000, 5000, 6000});
  std::vector<uint8_t> r(4), g(4), b(4);
  SplitPlanes(rgb.data(), r.data(), g.data(), b.data(), 2, 1, kSample16);
  EXPECT_EQ(r, Words({1000, 4000}));
  EXPECT_EQ(b, Words({3000, 6000}));
  std::vector<uint8_t> plane(4);
  // Passes kSample12 for the same words: both types use two bytes per sample, so the result must
  // equal the 16-bit plane.
  ExtractChannel(rgb.data(), plane.data(), 2, 1, kSample12, 2);
  EXPECT_EQ(plane, b);
  std::vector<uint8_t> joined(12);
  JoinPlanes(r.data(), g.data(), b.data(), joined.data(), 2, 1, kSample16);
  // Green is not compared by itself above; rebuilding the original block from the three planes
  // covers it.
  EXPECT_EQ(joined, rgb);
}

TEST(LineUtil, FourthSample) {
  const std::vector<uint8_t> rgbi = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> rgb(9), ir(3);
  DropFourthSample(rgbi.data(), rgb.data(), 3, 1, kSample8);
  TakeFourthSample(rgbi.data(), ir.data(), 3, 1, kSample8);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
  EXPECT_EQ(ir, (std::vector<uint8_t>{4, 8, 12}));

  // The fourth samples 40000 and 65535 lie above the signed 16-bit range and the 12-bit range, so
  // a signed or masked copy would change them.
  const std::vector<uint8_t> rgbi16 = Words({1, 2, 3, 40000, 5, 6, 7, 65535});
  std::vector<uint8_t> rgb16(12), ir16(4);
  DropFourthSample(rgbi16.data(), rgb16.data(), 2, 1, kSample16);
  TakeFourthSample(rgbi16.data(), ir16.data(), 2, 1, kSample16);
  EXPECT_EQ(rgb16, Words({1, 2, 3, 5, 6, 7}));
  EXPECT_EQ(ir16, Words({40000, 65535}));
}

// ---------------------------------------------------------------------------------------
// Channel gain.

struct GainCase {
  const char *name;
  int samples;
  int type;
  // Factors for the first three samples of a pixel; a fourth sample has none and must come through
  // unchanged.
  float g[3];
  std::vector<uint8_t> in, out;
};

void PrintTo(const GainCase &c, std::ostream *os) {
  *os << c.name;
}

// Products are cut, not rounded: 3 * 1.5 = 4.5 gives 4 and 3 * 0.5 = 1.5 gives 1. Too large ones
// stop at the top of the storage size: 200 * 2 gives 255 and 40000 * 2 gives 65535. For 12-bit
// samples the limit is also 65535, not 4095.
const GainCase kGains[] = {
    {"UnityLeavesBlock", 3, kSample8, {1.0f, 1.0f, 1.0f}, {200, 7, 255}, {200, 7, 255}},
    {"DoubleClampsTo255", 3, kSample8, {2.0f, 1.0f, 1.0f}, {200, 100, 50}, {255, 100, 50}},
    {"Truncates", 3, kSample8, {1.5f, 0.5f, 0.3f}, {3, 3, 10}, {4, 1, 3}},
    {"Rgb16ClampsTo65535", 3, kSample16, {2.0f, 0.5f, 1.0f}, Words({40000, 3, 100}), Words({65535, 1, 100})},
    {"Rgb12ClampsTo65535",
     3,
     kSample12,
     {2.0f, 1.0f, 1.0f},
     Words({40000, 4095, 0}),
     Words({65535, 4095, 0})},
    {"FourthSampleUntouched", 4, kSample8, {2.0f, 2.0f, 2.0f}, {1, 2, 3, 100}, {2, 4, 6, 100}},
    {"FourthSample16Untouched",
     4,
     kSample16,
     {0.5f, 0.5f, 0.5f},
     Words({10, 20, 30, 40}),
     Words({5, 10, 15, 40})},
};

class Gain : public ::testing::TestWithParam<GainCase> {};

TEST_P(Gain, Samples) {
  const GainCase &c = GetParam();
  std::vector<uint8_t> block = c.in;
  // Width follows from the block size: six bytes of 16-bit RGB are 6 / (3 * 2) = 1 pixel. The type
  // must be a known one, since its sample size is a divisor.
  const uint32_t width = uint32_t(block.size() / (c.samples * SampleBytes(c.type)));
  if (c.samples == 3)
    ChannelGain3(block.data(), width, 1, c.type, c.g[0], c.g[1], c.g[2]);
  else
    ChannelGain4(block.data(), width, 1, c.type, c.g[0], c.g[1], c.g[2]);
  EXPECT_EQ(block, c.out);
}

INSTANTIATE_TEST_SUITE_P(LineUtil, Gain, ::testing::ValuesIn(kGains),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(LineUtil, Invert) {
  std::vector<uint8_t> bytes = {0, 1, 254, 255};
  // Takes a length in bytes, not samples, and a colour mode instead of a sample type; the mode
  // decides whether 255 or 65535 is the value subtracted from.
  InvertSamples(bytes.data(), bytes.size(), kColorRGBI8);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{255, 254, 1, 0}));
  std::vector<uint8_t> words = Words({0, 1, 65535});
  InvertSamples(words.data(), words.size(), kColorRGBI16);
  EXPECT_EQ(words, Words({65535, 65534, 0}));
}

// ---------------------------------------------------------------------------------------
// Statistics.

TEST(LineUtil, BrightestWindowOfExactlySevenColumns) {
  // No window is compared: red reads 0, green and blue are the means of the 7 columns.
  std::vector<uint8_t> block;
  // Green runs from 0 to 60 in steps of 10, so its mean is 210 / 7 = 30. Red is 200 in every
  // column and still has to read 0.
  for (int x = 0; x < 7; ++x) {
    block.push_back(uint8_t(200));
    block.push_back(uint8_t(10 * x));
    block.push_back(uint8_t(7));
  }
  double mean[3];
  BrightestWindow(block.data(), 7, 1, mean);
  EXPECT_DOUBLE_EQ(mean[0], 0.0);
  EXPECT_DOUBLE_EQ(mean[1], 30.0);
  EXPECT_DOUBLE_EQ(mean[2], 7.0);
}

// Ten columns, two lines; windows start at columns 0 to 2. Green column means are
// 7 x + 7, blue is 1 everywhere.
std::vector<uint8_t> WindowBlock(const uint8_t red[10]) {
  std::vector<uint8_t> block;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) {
      // Both lines carry the same red, so the column mean is the value given by the caller.
      block.push_back(red[x]);
      // Column x holds 7 x in the first line and 7 x + 14 in the second, which average to 7 x + 7.
      // The largest value is 77, so nothing wraps in a byte.
      block.push_back(uint8_t(x * 7 + y * 14));
      block.push_back(uint8_t(1));
    }
  }
  return block;
}

TEST(LineUtil, BrightestWindowHighestRed) {
  const uint8_t red[10] = {0, 0, 0, 0, 0, 0, 0, 0, 70, 0};  // only the window at 2 sees it
  std::vector<uint8_t> block = WindowBlock(red);
  double mean[3];
  BrightestWindow(block.data(), 10, 2, mean);
  // One column of 70 among seven gives 70 / 7 = 10. Windows 0 and 1 end at columns 6 and 7 and
  // miss column 8.
  EXPECT_DOUBLE_EQ(mean[0], 10.0);
  EXPECT_DOUBLE_EQ(mean[1], 7.0 * 5 + 7);  // columns 2 to 8
  EXPECT_DOUBLE_EQ(mean[2], 1.0);
}

TEST(LineUtil, BrightestWindowFirstOfEqualWins) {
  const uint8_t red[10] = {0, 0, 70, 0, 0, 0, 0, 0, 0, 0};  // windows 0, 1, 2 tie
  std::vector<uint8_t> block = WindowBlock(red);
  double mean[3];
  BrightestWindow(block.data(), 10, 2, mean);
  EXPECT_DOUBLE_EQ(mean[0], 10.0);
  // Green tells which window won, as red is 10 in all three: window 0 gives 28, window 1 would
  // give 35 and window 2 would give 42.
  EXPECT_DOUBLE_EQ(mean[1], 7.0 * 3 + 7);  // columns 0 to 6
}

struct ThresholdCase {
  const char *name;
  int type;
  std::vector<uint8_t> block;
  // Given on the 8-bit scale; it is multiplied by 16 for 12-bit samples and by 256 for 16-bit
  // ones.
  uint32_t t;
  // 1 when every sample lies strictly below the scaled threshold, 0 as soon as one reaches it.
  int expected;
};

void PrintTo(const ThresholdCase &c, std::ostream *os) {
  *os << c.name;
}

// Each known type is tried just below and exactly at its limit: with t = 1 a 12-bit 15 is below
// 16, but 16 itself is not. The 256 in second place shows that later samples count too. An unknown
// type reports 1 even for bytes of 255 and a threshold of 0.
const ThresholdCase kThresholds[] = {
    {"Byte8Below", kSample8, {0, 9, 9}, 10, 1},
    {"Byte8AtThreshold", kSample8, {0, 10, 9}, 10, 0},
    {"Word12ScaledBy16", kSample12, Words({15, 0}), 1, 1},
    {"Word12AtScaledThreshold", kSample12, Words({16, 0}), 1, 0},
    {"Word16ScaledBy256", kSample16, Words({255, 0}), 1, 1},
    {"Word16AtScaledThreshold", kSample16, Words({0, 256}), 1, 0},
    {"UnknownTypeIsBelow", 9, {255, 255}, 0, 1},
};

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, Block) {
  const ThresholdCase &c = GetParam();
  // A type without a sample size is counted as one byte per sample, which keeps the division below
  // from dividing by zero.
  const size_t sb = SampleBytes(c.type) ? SampleBytes(c.type) : 1;
  EXPECT_EQ(BelowThreshold(c.block.data(), c.block.size() / sb, c.type, c.t), c.expected);
}

INSTANTIATE_TEST_SUITE_P(LineUtil, Threshold, ::testing::ValuesIn(kThresholds),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(LineUtil, DarkEdges) {
  // Five columns, two lines: column means 5, 10, 200, 8, 30.
  const std::vector<uint8_t> block = {0, 20, 200, 8, 30, 10, 0, 200, 8, 30};
  // The arguments 2 and 1 are the columns looked at on the left and on the right. The result is 1
  // when the mean of one of these columns exceeds the limit: 5 and 10 do not exceed 10, but 30
  // does.
  EXPECT_EQ(DarkEdges(block.data(), 5, 2, kSample8, 2, 1, 10.0), 1);  // last column 30
  // Without the right column only 5 and 10 remain; a mean equal to the limit is still dark.
  EXPECT_EQ(DarkEdges(block.data(), 5, 2, kSample8, 2, 0, 10.0), 0);
  // Looks at 5 on the left and at 8 and 30 on the right; 30 equals the limit. The 200 in the
  // middle is not looked at.
  EXPECT_EQ(DarkEdges(block.data(), 5, 2, kSample8, 1, 2, 30.0), 0);
  // Three columns on the left reach the bright middle one, whose 200 exceeds 30.
  EXPECT_EQ(DarkEdges(block.data(), 5, 2, kSample8, 3, 0, 30.0), 1);
  const std::vector<uint8_t> words = Words({100, 5000, 300, 100, 5000, 100});
  // The last column holds 300 and 100, mean 200, which equals the limit. A test of single samples
  // would have failed on the 300.
  EXPECT_EQ(DarkEdges(words.data(), 3, 2, kSample16, 1, 1, 200.0), 0);
}

TEST(LineUtil, Mean) {
  const uint16_t v[] = {1, 2, 65535, 4};
  // The sum is 65542, which no longer fits in 16 bits, and the mean 16385.5 has a fraction that
  // must be kept.
  EXPECT_DOUBLE_EQ(MeanU16(v, 4), (1 + 2 + 65535 + 4) / 4.0);
  EXPECT_DOUBLE_EQ(MeanU16(v, 1), 1.0);
}

// ---------------------------------------------------------------------------------------
// The random fraction and the rank sort of the defect-pixel dither.

struct FractionCase {
  // A value as DriverRandom gives it, from 0 to 32767.
  int r;
  float expected;
};

void PrintTo(const FractionCase &c, std::ostream *os) {
  *os << "r=" << c.r;
}

class Fraction : public ::testing::TestWithParam<FractionCase> {};

TEST_P(Fraction, OfDrawnValue) {
  // The drawn number becomes the digits after the decimal point: it is divided by the smallest
  // power of ten above it. So 9 gives 9 / 10 = 0.9, while 10 and 100 both give 0.1 and 4321 gives
  // 0.4321.
  EXPECT_FLOAT_EQ(RandomFractionOf(GetParam().r), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(LineUtil, Fraction,
                         ::testing::Values(FractionCase{0, 0.0f}, FractionCase{5, 0.5f},
                                           FractionCase{9, 0.9f}, FractionCase{10, 0.1f},
                                           FractionCase{99, 0.99f}, FractionCase{100, 0.1f},
                                           FractionCase{4321, 0.4321f}, FractionCase{32767, 0.32767f}));

TEST(LineUtil, RandomFractionSeeded) {
  // The same seed gives the same fractions; each lies strictly between 0 and 1 and is
  // the rule applied to the value the source gives at that point.
  SeedDriverRandom(1234);
  // Twice as many raw values as fractions are drawn, which leaves room for the zeros that are
  // passed over.
  std::vector<int> raw(200);
  for (int &r : raw) r = DriverRandom();
  for (int r : raw) {
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 32767);
  }
  // Seeding again restarts the sequence, so RandomFraction now consumes the very values stored in
  // raw.
  SeedDriverRandom(1234);
  // Position in raw of the value that the next fraction must come from; it advances by one for
  // each fraction and by one more for each zero passed over.
  size_t next = 0;
  for (int i = 0; i < 100; ++i) {
    float f = RandomFraction();
    while (raw[next] == 0) ++next;  // a zero is drawn again
    EXPECT_FLOAT_EQ(f, RandomFractionOf(raw[next])) << i;
    ++next;
    EXPECT_GT(f, 0.0f);
    EXPECT_LT(f, 1.0f);
  }
}

TEST(LineUtil, RandomFractionRedrawsZero) {
  // Find a seed whose first value is 0; the fraction then comes from the second value.
  uint32_t seed = 0;
  // Seeds are tried in order until one starts with 0; the loop has no other end, so it relies on
  // such a seed existing.
  for (;; ++seed) {
    SeedDriverRandom(seed);
    if (DriverRandom() == 0) break;
  }
  SeedDriverRandom(seed);
  // Discards the leading zero, so that the next draw is the value the fraction has to use.
  DriverRandom();
  const int second = DriverRandom();
  // Back to the start once more: RandomFraction must meet the zero itself and go on to the second
  // value.
  SeedDriverRandom(seed);
  EXPECT_FLOAT_EQ(RandomFraction(), RandomFractionOf(second));
}

struct SortCase {
  const char *name;
  std::vector<uint16_t> in;
  int ascending;
  // Entry k of ranks is the input position that sorted[k] came from, not the rank of input k. In
  // the Mixed case the first two are 4 and 13, the places of the two zeros.
  std::vector<uint16_t> sorted, ranks;
};

void PrintTo(const SortCase &c, std::ostream *os) {
  *os << c.name;
}

// Twenty values starting at from; the step may be negative, so Iota(19, -1) runs from 19 down to
// 0.
std::vector<uint16_t> Iota(uint16_t from, int step) {
  std::vector<uint16_t> v(20);
  for (int i = 0; i < 20; ++i) v[i] = uint16_t(from + step * i);
  return v;
}

// Equal values keep their input order in both directions. In the Mixed case the three threes stand
// at 1, 6 and 7, and their ranks appear in just that order.
const SortCase kSorts[] = {
    {"EqualValuesKeepOrder", std::vector<uint16_t>(20, 7), 1, std::vector<uint16_t>(20, 7), Iota(0, 1)},
    {"EqualZerosKeepOrder", std::vector<uint16_t>(20, 0), 0, std::vector<uint16_t>(20, 0), Iota(0, 1)},
    {"AscendingOfDescendingInput", Iota(100, -1), 1, Iota(81, 1), Iota(19, -1)},
    {"DescendingOfAscendingInput", Iota(1, 1), 0, Iota(20, -1), Iota(19, -1)},
    {"Mixed",
     {5, 3, 5, 1, 0, 9, 3, 3, 8, 2, 7, 6, 4, 0, 5, 1, 2, 9, 8, 7},
     1,
     {0, 0, 1, 1, 2, 2, 3, 3, 3, 4, 5, 5, 5, 6, 7, 7, 8, 8, 9, 9},
     {4, 13, 3, 15, 9, 16, 1, 6, 7, 12, 0, 2, 14, 11, 10, 19, 8, 18, 5, 17}},
};

class Sort20 : public ::testing::TestWithParam<SortCase> {};

TEST_P(Sort20, Ranks) {
  const SortCase &c = GetParam();
  // The routine takes no length: the input and both outputs must each have 20 entries.
  uint16_t sorted[20], ranks[20];
  SortTwentyWithRanks(c.in.data(), c.ascending, sorted, ranks);
  EXPECT_EQ(std::vector<uint16_t>(sorted, sorted + 20), c.sorted);
  EXPECT_EQ(std::vector<uint16_t>(ranks, ranks + 20), c.ranks);
}

INSTANTIATE_TEST_SUITE_P(LineUtil, Sort20, ::testing::ValuesIn(kSorts),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Text dumps.

TEST(LineUtil, ChannelDumps) {
  const uint16_t r[] = {1, 4095}, g[] = {22, 0}, b[] = {333, 12345};
  // Indexes are padded with zeros to five digits and values to at least four, so 1 prints as 0001
  // while 12345 is printed in full.
  EXPECT_EQ(DumpChannelsU16(r, g, b, 2),
            "R[00000],    0001,    G[00000],    0022,    B[00000],    0333,    \n"
            "R[00001],    4095,    G[00001],    0000,    B[00001],    12345,    \n");
  const float fr[] = {0.5f}, fg[] = {1.0f}, fb[] = {2.25f};
  EXPECT_EQ(DumpChannelsFloat(fr, fg, fb, 1),
            "R[00000],    0.500000,    G[00000],    1.000000,    B[00000],    2.250000,    \n");
}

TEST(LineUtil, ScanParameterDump) {
  // Zeroed first, so that fields not set below have a defined value.
  ScanBlock block{};
  block.dpi = 3600;
  block.left = 0.5f;
  block.top = 0.25f;
  block.right = 1.5f;
  block.bottom = 1.0f;
  block.colorMode = 12;
  block.colorBalance[0] = 100;
  block.colorBalance[1] = 101;
  block.colorBalance[2] = 102;
  block.gainFactor[0] = 90;
  block.gainFactor[1] = 91;
  block.gainFactor[2] = 92;
  block.highlight[0] = 110;
  block.highlight[1] = 111;
  block.highlight[2] = 112;
  block.shadow[0] = 1;
  block.shadow[1] = 2;
  block.shadow[2] = 3;
  block.imageQuality = 4;
  // Film type is printed in decimal and media type in hexadecimal: 0x30 appears as 48 and 0x20 as
  // 20.
  block.filmType = 0x30;
  block.mediaType = 0x20;
  block.calibrationEnable = 1;
  block.threshold = 128;
  // The formatter expects the parameters inside the block, not the start of the block itself.
  const auto *params = reinterpret_cast<const uint8_t *>(&block) + kScanParamsOffset;
  // Pixel positions are inches times the resolution: 0.5 * 3600 = 1800 and 1.5 * 3600 = 5400. The
  // text is compared byte for byte, labels and padding included.
  EXPECT_EQ(FormatScanParameters(params, 3600),
            "=====UI ScanImage Parameter==============================\n"
            "                     DPI = 3600\n"
            "                    Left = 0.500000 inch  1800 pixel\n"
            "                   Right = 1.500000 inch  5400 pixel\n"
            "                     Top = 0.250000 inch   900 pixel\n"
            "                  Bottom = 1.000000 inch  3600 pixel\n"
            "           ScanColorMode = 12\n"
            "          ColorBalance R = 100\n"
            "          ColorBalance G = 101\n"
            "          ColorBalance B = 102\n"
            "          Gain Facor R = 90\n"
            "          Gain Facor G = 91\n"
            "          Gain Facor B = 92\n"
            "             Highlight R = 110\n"
            "             Highlight G = 111\n"
            "             Highlight B = 112\n"
            "                Shadow R = 1\n"
            "                Shadow G = 2\n"
            "                Shadow B = 3\n"
            "           Image Quality = 4\n"
            "               Film Type = 48\n"
            "              Media Type = 20\n"
            "       CalibrationEnable = 1\n"
            "               Threshold = 128\n");
}

// The sample moves with the sample size known only at run time, byte by byte: the typed
// loops must give exactly their blocks.
namespace reference {

// Every type other than kSample8 counts as two bytes, so this is meant only for the three known
// types.
unsigned Bytes(int type) {
  return type == kSample8 ? 1 : 2;
}
// Reads byte by byte, low byte first, so p may be odd: the bytes 34 12 give 0x1234.
uint32_t Get(const uint8_t *p, unsigned sb) {
  return sb == 1 ? *p : static_cast<uint32_t>(p[0] | (p[1] << 8));
}
// With one byte per sample p[1] is left alone; it belongs to the next sample or lies behind the
// block.
void Put(uint8_t *p, unsigned sb, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  if (sb == 2) p[1] = static_cast<uint8_t>(v >> 8);
}
// Moves one channel. The sample counts are the pixel strides, from and to the places within a
// pixel; a count of 1 describes a plane. Sample 1 of pixel 2 in 16-bit RGB is read at byte (2 * 3
// + 1) * 2 = 14.
void Copy(const uint8_t *in, unsigned inSamples, unsigned from, uint8_t *out, unsigned outSamples,
          unsigned to, size_t pixels, unsigned sb) {
  for (size_t i = 0; i < pixels; ++i)
    std::memcpy(out + (i * outSamples + to) * sb, in + (i * inSamples + from) * sb, sb);
}
void Mirror(uint8_t *block, uint32_t width, uint32_t lines, unsigned sb, unsigned samples) {
  const size_t pixel = size_t(sb) * samples;
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t i = 0; i < width / 2; ++i) {
      // The two ends walk towards each other and stop at width / 2: for 641 pixels 320 pairs are
      // swapped and the middle one stays.
      uint8_t *a = block + (size_t(y) * width + i) * pixel,
              *b = block + (size_t(y) * width + width - 1 - i) * pixel;
      for (size_t k = 0; k < pixel; ++k) std::swap(a[k], b[k]);
    }
}
void Invert(uint8_t *block, size_t bytes, unsigned sb) {
  // Stops where no whole sample is left: 7 bytes of 16-bit data invert three samples and keep the
  // last byte.
  for (size_t i = 0; i + sb <= bytes; i += sb)
    Put(block + i, sb, (sb == 1 ? 255u : 65535u) - Get(block + i, sb));
}
void Gain(uint8_t *block, size_t pixels, unsigned sb, unsigned samples, const float g[3]) {
  if (g[0] == 1.0f && g[1] == 1.0f && g[2] == 1.0f) return;
  const uint32_t maxValue = sb == 1 ? 255 : 65535;
  for (size_t i = 0; i < pixels; ++i)
    for (unsigned c = 0; c < 3; ++c) {
      uint8_t *p = block + (i * samples + c) * sb;
      // Multiplied in single precision, since a wider product could be cut to a different integer
      // than the one expected from the driver.
      const float v = static_cast<float>(Get(p, sb)) * g[c];
      // The limits are tested before the conversion, because turning a negative or too large float
      // into an unsigned integer is undefined. Gain -1 thus gives 0, and 200 * 1.37 in 8 bits
      // gives 255.
      Put(p, sb, v <= 0.0f ? 0 : v >= float(maxValue) ? maxValue : static_cast<uint32_t>(v));
    }
}

}  // namespace reference

struct MoveCase {
  const char *name;
  int type;
  uint32_t width, lines;
  size_t offset = 0;  // bytes before every block and plane: an odd one starts them unaligned
};

void PrintTo(const MoveCase &c, std::ostream *os) {
  *os << c.name;
}

class SampleMoves : public ::testing::TestWithParam<MoveCase> {
 protected:
  // Pseudo-random bytes: every sample value and odd byte pairs, after GetParam().offset
  // bytes of their own.
  static std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(GetParam().offset + n);
    for (uint8_t &b : v) {
      // A linear congruential step that wraps modulo 2^32. The top byte is taken because the low
      // bits of such a generator repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
    return v;
  }
  // A block of n bytes (after the offset) that no routine writes: every byte it ends with
  // the routine wrote, and nothing outside it.
  static std::vector<uint8_t> Filled(size_t n) { return std::vector<uint8_t>(GetParam().offset + n, 0xA5); }
};

TEST_P(SampleMoves, EqualTheByteWiseLoops) {
  const MoveCase &c = GetParam();
  const unsigned sb = reference::Bytes(c.type);
  const size_t pixels = size_t(c.width) * c.lines, plane = pixels * sb;
  const std::vector<uint8_t> rgb = Bytes(plane * 3, 7), rgbi = Bytes(plane * 4, 11);
  // Each plane has its own seed, so that planes joined in the wrong order are noticed.
  const std::vector<uint8_t> planes[3] = {Bytes(plane, 1), Bytes(plane, 2), Bytes(plane, 3)};
  // Start of the actual data behind the offset bytes. It yields a const pointer for a const
  // vector, so inputs cannot be passed as targets.
  const auto at = [&](auto &v) { return v.data() + c.offset; };

  for (int channel = 0; channel < 3; ++channel) {
    // The pattern of all checks here: got and want start equal, the driver routine writes one and
    // the byte-wise loop the other. Comparing the whole vectors also covers the offset bytes in
    // front, which must stay unchanged.
    std::vector<uint8_t> got = Filled(plane), want = got;
    ExtractChannel(at(rgb), at(got), c.width, c.lines, c.type, channel);
    reference::Copy(at(rgb), 3, channel, at(want), 1, 0, pixels, sb);
    EXPECT_EQ(got, want) << "ExtractChannel " << channel;
  }
  {
    std::vector<uint8_t> got = Filled(plane * 3), want = got;
    JoinPlanes(at(planes[0]), at(planes[1]), at(planes[2]), at(got), c.width, c.lines, c.type);
    for (unsigned k = 0; k < 3; ++k) reference::Copy(at(planes[k]), 1, 0, at(want), 3, k, pixels, sb);
    EXPECT_EQ(got, want) << "JoinPlanes";
  }
  // All three planes, and each with the others left out.
  for (int skip = -1; skip < 3; ++skip) {
    // With skip at -1 no plane is left out. A skipped plane is passed as null and keeps its
    // filling in both got and want.
    std::vector<uint8_t> got[3], want[3];
    uint8_t *targets[3];
    for (int k = 0; k < 3; ++k) {
      got[k] = want[k] = Filled(plane);
      targets[k] = k == skip ? nullptr : at(got[k]);
      if (k != skip) reference::Copy(at(rgb), 3, k, at(want[k]), 1, 0, pixels, sb);
    }
    SplitPlanes(at(rgb), targets[0], targets[1], targets[2], c.width, c.lines, c.type);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]) << "SplitPlanes plane " << k << " skip " << skip;
  }
  {
    std::vector<uint8_t> got = Filled(plane * 3), want = got;
    DropFourthSample(at(rgbi), at(got), c.width, c.lines, c.type);
    for (unsigned k = 0; k < 3; ++k) reference::Copy(at(rgbi), 4, k, at(want), 3, k, pixels, sb);
    EXPECT_EQ(got, want) << "DropFourthSample";
    std::vector<uint8_t> gotPlane = Filled(plane), wantPlane = gotPlane;
    TakeFourthSample(at(rgbi), at(gotPlane), c.width, c.lines, c.type);
    reference::Copy(at(rgbi), 4, 3, at(wantPlane), 1, 0, pixels, sb);
    EXPECT_EQ(gotPlane, wantPlane) << "TakeFourthSample";
  }
  // Inversion of the colour block, and of a block with one byte more than its samples (a
  // 16-bit block keeps that byte).
  for (size_t extra : {size_t{0}, size_t{1}}) {
    std::vector<uint8_t> got = rgbi;
    // Normally this cuts the four-sample block down to three quarters plus the extra byte. Only
    // the empty case grows, by that one byte, which is then 0x5A.
    got.resize(c.offset + plane * 3 + extra, 0x5A);
    std::vector<uint8_t> want = got;
    // 12-bit data goes in under the 16-bit colour mode too. With 8-bit samples the extra byte is
    // one more sample and does get inverted.
    InvertSamples(at(got), plane * 3 + extra, sb == 1 ? kColorRGBI8 : kColorRGBI16);
    reference::Invert(at(want), plane * 3 + extra, sb);
    EXPECT_EQ(got, want) << "InvertSamples extra " << extra;
  }
  for (unsigned samples : {3u, 4u}) {
    const std::vector<uint8_t> &in = samples == 3 ? rgb : rgbi;
    // want is copied before the mirroring below changes got in place.
    std::vector<uint8_t> got = in, want = got;
    (samples == 3 ? MirrorLines3 : MirrorLines4)(at(got), c.width, c.lines, c.type);
    reference::Mirror(at(want), c.width, c.lines, sb, samples);
    EXPECT_EQ(got, want) << "MirrorLines" << samples;
    // The three gain sets cover the unchanged block, a mix of clamped, cut and unchanged channels,
    // and a zero and a negative factor, which must both give 0.
    for (const auto &g : {std::array<float, 3>{1.0f, 1.0f, 1.0f}, std::array<float, 3>{1.37f, 0.5f, 1.0f},
                          std::array<float, 3>{0.0f, 2.0f, -1.0f}}) {
      // Starts again from the input, so the mirroring above has no influence on the gain check.
      std::vector<uint8_t> gained = in, expected = gained;
      (samples == 3 ? ChannelGain3 : ChannelGain4)(at(gained), c.width, c.lines, c.type, g[0], g[1], g[2]);
      reference::Gain(at(expected), pixels, sb, samples, g.data());
      EXPECT_EQ(gained, expected) << "ChannelGain" << samples << " " << g[0];
    }
  }
}

// The sizes range from no pixels at all to large blocks. Offsets 1 and 3 put two-byte samples at
// odd addresses, while offset 8 moves the data but keeps it aligned. The empty case has four lines
// of width 0, for which nothing may be written.
INSTANTIATE_TEST_SUITE_P(
    LineUtil, SampleMoves,
    ::testing::Values(MoveCase{"frame8", kSample8, 641, 37}, MoveCase{"frame12", kSample12, 640, 9},
                      MoveCase{"frame16", kSample16, 1279, 23},
                      MoveCase{"large_block16", kSample16, 1500, 211},
                      MoveCase{"large_block8", kSample8, 2001, 97}, MoveCase{"one_pixel16", kSample16, 1, 1},
                      MoveCase{"one_column8", kSample8, 1, 50}, MoveCase{"two_columns16", kSample16, 2, 3},
                      MoveCase{"empty8", kSample8, 0, 4}, MoveCase{"unaligned16", kSample16, 641, 13, 1},
                      MoveCase{"unaligned12", kSample12, 1, 1, 3},
                      MoveCase{"unaligned8", kSample8, 999, 7, 5},
                      MoveCase{"offset16", kSample16, 2047, 5, 8}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
