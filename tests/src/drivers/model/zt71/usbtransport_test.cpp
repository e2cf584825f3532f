// The ZT71 image read's geometry alone, without a device: the line bytes of the pixel
// and the tagged formats, the lines per block with the image and the caps, the device
// lines of a read with infrared and with two and three exposures, and the reads that can
// read nothing.
#include <gtest/gtest.h>

#include <string>

#include "usbtransport.h"

namespace {

using zt71::ComputeReadLayout;
using zt71::TransferParams;

struct LayoutCase {
  const char *name;
  int mode, width, lines;
  TransferParams params;
  uint32_t previous;  // line bytes of the previous read
  uint32_t lineBytes, blockLines, totalLines;
  bool brackets;
  uint32_t streamBytes;
};
void PrintTo(const LayoutCase &c, std::ostream *os) {
  *os << c.name;
}

TransferParams Tagged(int infrared = 0) {
  return {3, 0, infrared, 0, 0};
}
TransferParams Pixel() {
  return {3, 0, 0, 0, 1};
}
TransferParams Bracket(int exposures, int infrared) {
  return {exposures, 0, infrared, 1, 0};
}

const LayoutCase kLayouts[] = {
    // Pixel lines: 3 or 6 bytes a pixel; a quarter of the image plus one, at most 85.
    {"PixelCappedAt85", 3, 1000, 2000, Pixel(), 0, 3000, 85, 2000, false, 0},
    {"PixelQuarterOfImage", 7, 10000, 100, Pixel(), 0, 60000, 26, 100, false, 0},
    {"PixelBudget", 5, 20000, 4000, Pixel(), 0, 120000, 17, 4000, false, 0},
    // Tagged lines: the tag and 1 or 2 bytes a sample; three lines a pixel line, or four
    // with infrared; three quarters of the image plus one (or the image plus one), at
    // most 255.
    {"TaggedCappedAt255", 3, 1000, 1000, Tagged(), 0, 1002, 255, 3000, false, 0},
    {"TaggedThreeQuarters", 5, 4000, 10, Tagged(), 0, 8002, 8, 30, false, 0},
    {"TaggedInfraredCapped", 7, 4000, 1000, Tagged(1), 0, 8002, 255, 4000, false, 0},
    {"TaggedInfraredBudget", 7, 20000, 1000, Tagged(1), 0, 40002, 52, 4000, false, 0},
    {"TaggedInfraredImagePlusOne", 3, 100, 20, Tagged(1), 0, 102, 21, 80, false, 0},
    // Brackets: L / E rounded to whole steps of 10 or 7 (infrared), 9 or 6, then x E.
    {"ThreeExposuresInfrared", 7, 4000, 1000, Bracket(3, 1), 0, 8002, 240, 10000, true, 4 * 8002 * 50},
    {"TwoExposuresInfrared", 7, 4000, 1000, Bracket(2, 1), 0, 8002, 252, 7000, true, 4 * 8002 * 61},
    {"ThreeExposures", 3, 1000, 1000, Bracket(3, 0), 0, 1002, 243, 9000, true, 1002 * 111},
    {"TwoExposures", 3, 1000, 1000, Bracket(2, 0), 0, 1002, 252, 6000, true, 1002 * 156},
    // A short image would round to no lines at all: one step at least.
    {"ShortBracketKeepsOneStep", 3, 1000, 10, Bracket(3, 0), 0, 1002, 27, 90, true, 1002 * 39},
    // An exposure count other than 3 is the normal exposure and one bracket.
    {"ExposureCountZeroIsTwo", 3, 1000, 1000, Bracket(0, 0), 0, 1002, 252, 6000, true, 1002 * 156},
    // Another colour mode keeps the previous read's line bytes.
    {"OtherModeKeepsLineBytes", 2, 1000, 1000, Tagged(), 1002, 1002, 255, 3000, false, 0},
    {"PixelGreyKeepsLineBytes", 6, 50, 100, Pixel(), 3000, 3000, 26, 100, false, 0},
};

class ReadLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReadLayoutTest, LineBytesBlockLinesAndDeviceLines) {
  const LayoutCase &c = GetParam();
  const zt71::ReadLayout l = ComputeReadLayout(c.mode, c.width, c.lines, c.params, c.previous);
  EXPECT_EQ(l.lineBytes, c.lineBytes);
  EXPECT_EQ(l.blockLines, c.blockLines);
  EXPECT_EQ(l.totalLines, c.totalLines);
  EXPECT_EQ(l.brackets, c.brackets);
  if (c.brackets) {
    EXPECT_EQ(l.streamBytes, c.streamBytes);
  }
  // One block fits a ring slot behind its line count, and its READ count fits a byte.
  EXPECT_LE(size_t(l.blockLines) * l.lineBytes + 2, 0x200000u);
  EXPECT_LE(l.blockLines, 255u);
}

INSTANTIATE_TEST_SUITE_P(Zt71, ReadLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

// A colour mode without line bytes on the library's first read leaves nothing to read
// (the block size would divide by zero).
TEST(ReadLayoutEdges, NoLineBytesNothingToRead) {
  for (int mode : {0, 2, 4, 6, 8, 12}) {
    SCOPED_TRACE(mode);
    const zt71::ReadLayout l = ComputeReadLayout(mode, 1000, 1000, Tagged(), 0);
    EXPECT_EQ(l.lineBytes, 0u);
    EXPECT_EQ(l.totalLines, 0u);
    EXPECT_EQ(l.blockLines, 0u);
  }
}

TEST(ReadLayoutEdges, NoLinesNoWidth) {
  const zt71::ReadLayout none = ComputeReadLayout(3, 1000, 0, Tagged(), 0);
  EXPECT_EQ(none.totalLines, 0u);
  EXPECT_EQ(none.blockLines, 1u);
  const zt71::ReadLayout negative = ComputeReadLayout(5, -4, -7, Tagged(1), 0);
  EXPECT_EQ(negative.lineBytes, 2u);
  EXPECT_EQ(negative.totalLines, 0u);
}

}  // namespace
