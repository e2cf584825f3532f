// The multi-exposure job module: the settings lists and their interpolation, the block
// file, block choice, level ratio and the two merges.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "ip_multiexpo.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// Builds one record of the settings text, CRLF line ends included, with the same threshold t and
// factor f written for all three channels. Low and high are the two exposures whose quotient
// decides which list the record goes into.
std::string Entry(int low, int high, int t, float f, int bits = 8) {
  std::ostringstream s;
  s << "Exposure Setting : " << low << "-" << high << "\r\nLowExpoFileName : a\r\nHighExpoFileName : b\r\n"
    << "High-Thersholding value for high exposure image - RGB channel : " << t << "," << t << "," << t
    << "\r\n"
    << "Factor value for RGB channel : " << f << "," << f << "," << f << "\r\nColor Bit : " << bits
    << "\r\n*****************************\r\n";
  return s.str();
}

TEST(MultiExposure, SettingsLists) {
  const auto dir = test::TempFolder("mer");
  const auto path = dir / "MULTI.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read. The quotients are 2, 4 and 2, and 200-400 is written ahead of 100-200
  // so that the order in ratio2 shows the sort.
  std::ofstream(path) << Entry(200, 400, 100, 3.0f) << Entry(100, 400, 50, 4.0f) << Entry(100, 200, 80, 2.0f);
  MerLists lists;
  ASSERT_EQ(ReadExposureSettings(path, lists), kIpOk);
  ASSERT_EQ(lists.ratio2.size(), 2u);
  EXPECT_EQ(lists.ratio2.front()->exposureLow, 100) << "sorted by the low exposure";
  ASSERT_EQ(lists.ratio4.size(), 1u);
  EXPECT_EQ(lists.ratio4.front()->exposureHigh, 400);
  EXPECT_FLOAT_EQ(lists.ratio4.front()->factor[1], 4.0f);
  EXPECT_EQ(lists.ratio4.front()->colorBit, 8);

  std::ofstream(dir / "bad.txt") << Entry(100, 300, 1, 1.0f);
  MerLists bad;
  EXPECT_EQ(ReadExposureSettings(dir / "bad.txt", bad), kMerBadEntry) << "ratio 3";
  EXPECT_EQ(ReadExposureSettings(dir / "missing.txt", bad), kMerNoSettings);

  // Interpolation between 100 (factor 2) and 200 (factor 3) at 150; outside gives 509.
  CIP_RawImg normal, high, out;
  test::MakeImage(normal, 8, 4, 4, Rgb{200, 200, 200});
  test::MakeImage(high, 8, 4, 4, Rgb{60, 60, 200});
  test::MakeImage(out, 8, 4, 4, Rgb{0, 0, 0});
  float factor[3];
  // 300 / 150 = 2 selects the ratio 2 list. Exposure 150 lies halfway between its entries at 100
  // and 200, so the factor is (2 + 3) / 2 = 2.5 and the threshold (80 + 100) / 2 = 90.
  const int32_t low[3] = {150, 150, 150}, hi[3] = {300, 300, 300};
  ASSERT_EQ(MergeMultiExposure(normal, high, out, path, factor, low, hi, 1), kIpOk);
  EXPECT_FLOAT_EQ(factor[0], 2.5f);
  const Rgb p = test::GetPixel(out, 1, 1);
  // The addend 0.999 rounds fractions up but leaves whole results alone: 60 / 2.5 = 24, and 24.999
  // is cut to 24.
  EXPECT_EQ(p.r, static_cast<int>(60 / 2.5f + 0.999f)) << "below the threshold (90): the table";
  EXPECT_EQ(p.b, 200) << "at or above it: the normal sample";
  // The quotient is still 2, so the pair passes the ratio check, but 50 lies below the lowest
  // listed exposure of 100 and nothing is extrapolated.
  const int32_t outside[3] = {50, 50, 50}, outsideHigh[3] = {100, 100, 100};
  EXPECT_EQ(MergeMultiExposure(normal, high, out, path, factor, outside, outsideHigh, 1), kMerOutside);
  // 450 / 150 = 3 fits neither list, which is refused with the same code as a bad entry in the
  // file.
  const int32_t three[3] = {450, 450, 450};
  EXPECT_EQ(MergeMultiExposure(normal, high, out, path, factor, low, three, 1), kMerBadEntry);
}

TEST(MultiExposure, AppendAndBlockFile) {
  const auto dir = test::TempFolder("merfiles");
  CIP_RawImg low, high;
  test::MakeImage(low, 8, 30, 10, Rgb{10, 20, 30});
  test::MakeImage(high, 8, 30, 10, Rgb{40, 80, 120});
  // At this point the exposures 100 and 400 appear only in the file names, and the entry written
  // below has to carry them as 100-400.
  low.name = dir / "frame_EXPO100.raw";
  high.name = dir / "frame_EXPO400.raw";
  const uint32_t t[3] = {200, 210, 220};
  const float f[3] = {4.0f, 4.0f, 4.0f};
  ASSERT_EQ(AppendExposureSettings(dir / "S.txt", low, high, t, f), kIpOk);
  std::ifstream in(dir / "S.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exposure Setting : 100-400\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LowExpoFileName : frame_EXPO100\r\n"), std::string::npos);
  EXPECT_NE(text.find("HighExpoFileName : frame_EXPO400\r\n"), std::string::npos);
  EXPECT_NE(text.find("RGB channel : 200,210,220\r\n"), std::string::npos);
  MerLists lists;
  ASSERT_EQ(ReadExposureSettings(dir / "S.txt", lists), kIpOk) << "what is written reads back";
  EXPECT_EQ(lists.ratio4.size(), 1u);

  EXPECT_EQ(BlockFileName("dir/frame.raw"), std::filesystem::path("dir/frame.GWM"));
  // Three blocks of 10 x 10 pixels fill the 30 x 10 image. The inner edges 2 and 8 are offsets
  // within a block and keep its border out of the mean.
  BlockLayout layout;
  layout.count = 3;
  layout.step = 10;
  layout.height = 10;
  layout.innerLeft = 2;
  layout.innerTop = 2;
  layout.innerRight = 8;
  layout.innerBottom = 8;
  test::FillRect(low, 10, 0, 20, 10, Rgb{50, 60, 70});
  low.name = dir / "frame.raw";
  ASSERT_EQ(low.MeasureBlocks(layout), kIpOk);
  // Means are stored block by block with three channels each, so index 3 is red of block 1, the
  // block just filled.
  EXPECT_FLOAT_EQ(layout.means[3], 50.0f);
  ASSERT_EQ(low.WriteBlockFile(layout, f), kIpOk);
  std::ifstream block(dir / "frame.GWM");
  const std::string b((std::istreambuf_iterator<char>(block)), {});
  EXPECT_NE(b.find("BlockCount : 3\n"), std::string::npos) << b;
  // The file turns the layout round: one line per channel, listing the blocks in order.
  EXPECT_NE(b.find("G_Channel : 20.000000,60.000000,20.000000\n"), std::string::npos) << b;

  BlockLayout other = layout;
  for (float &m : other.means) m *= 2;
  // Red in block 1 goes from 50 to 200, a ratio of 4, while the other means only double. The value
  // returned for a channel is the mean from the second layout, not the block number.
  other.means[3] = 200;  // block 1, red: the largest ratio
  int32_t chosen[3];
  ASSERT_EQ(ChooseBlock(layout, other, chosen, 1), kIpOk);
  EXPECT_EQ(chosen[0], 200);
  BlockLayout tooFew;
  tooFew.count = 2;
  // Six means are two blocks of three channels, so the array agrees with the count.
  tooFew.means.assign(6, 1.0f);
  EXPECT_EQ(ChooseBlock(tooFew, tooFew, chosen, 1), kMerNoBlock);
}

TEST(MultiExposure, LevelRatioAndScaledMerge) {
  CIP_RawImg a, b, out;
  test::MakeImage(a, 8, 4, 4, Rgb{100, 50, 10});
  test::MakeImage(b, 8, 4, 4, Rgb{50, 50, 255});
  // Red 50 is found in b where a holds 100, giving 50 / 100 = 0.5. Blue 7 occurs in neither image,
  // so its ratio is not finite although the call succeeds; a caller has to test each channel.
  const int32_t target[3] = {50, 50, 7};
  float ratio[3];
  ASSERT_EQ(a.MeasureLevelRatio(b, target, ratio), kIpOk);
  EXPECT_FLOAT_EQ(ratio[0], 0.5f);
  EXPECT_FLOAT_EQ(ratio[1], 1.0f);
  EXPECT_FALSE(std::isfinite(ratio[2])) << "a level never met";

  test::MakeImage(out, 8, 4, 4, Rgb{0, 0, 0});
  // Only blue of b reaches 250, yet the whole pixel takes the least factor, 0.4, instead of one
  // factor per channel. Red becomes 50 x 0.4 = 20 and blue 255 x 0.4 = 102; the samples come from
  // b, not from a.
  const uint32_t thresholds[3] = {250, 250, 250};
  const float factors[3] = {0.5f, 0.4f, 2.0f};
  ASSERT_EQ(a.MergeScaled(b, out, thresholds, factors), kIpOk);
  const Rgb p = test::GetPixel(out, 0, 0);
  EXPECT_EQ(p.r, static_cast<int>(50 * 0.4f + 0.999f))
      << "blue 255 passes its threshold: scaled by the least factor";
  EXPECT_EQ(p.b, static_cast<int>(255 * 0.4f + 0.999f));
}

}  // namespace
}  // namespace tavro::drvimg
