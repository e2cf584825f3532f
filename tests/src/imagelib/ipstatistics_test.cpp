#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <cstring>
#include <vector>

#include "iprawimg.h"

namespace {

// An image of the given geometry whose pixels all hold the same samples.
void MakeImage(CIP_RawImg &img, int bits, int channels, int width, int height) {
  ASSERT_EQ(img.Allocate("t", bits, channels, width, height, 300), IP_OK);
  std::memset(img.pImageData, 0, img.dwDataSize);
}

void SetPixel(CIP_RawImg &img, int x, int y, std::vector<unsigned> s) {
  size_t base = (static_cast<size_t>(y) * img.iWidth + x) * img.iChannels;
  for (int c = 0; c < img.iChannels; ++c) {
    if (img.iBits > 8)
      reinterpret_cast<uint16_t *>(img.pImageData)[base + c] = static_cast<uint16_t>(s[c]);
    else
      img.pImageData[base + c] = static_cast<uint8_t>(s[c]);
  }
}

// Sets pixels in storage order: counts[i] pixels of level levels[i] in every channel.
void FillLevels(CIP_RawImg &img, std::vector<std::pair<int, unsigned>> runs) {
  int index = 0;
  for (auto [count, level] : runs)
    for (int i = 0; i < count; ++i, ++index)
      SetPixel(img, index % img.iWidth, index / img.iWidth, {level, level, level});
}

uint32_t Hist(const CIP_RawImg &img, int channel, unsigned level) {
  return img.pChannelHist[static_cast<size_t>(channel) * (1u << img.iBits) + level];
}

}  // namespace

TEST(HistogramTest, ClipLevelAndThresholdsOfA2x2Image) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 2, 2);
  SetPixel(img, 0, 0, {10, 20, 30});
  SetPixel(img, 1, 0, {40, 50, 60});
  SetPixel(img, 0, 1, {200, 210, 220});
  SetPixel(img, 1, 1, {250, 240, 230});
  const float thresholds[3] = {100.0f, 100.0f, 225.0f};
  ASSERT_EQ(img.ComputeHistogram(thresholds, 2, -1, 25, img.WholeImage()), IP_OK);
  // 25 % of 4 pixels × 3 channels = 3: the summed counters from the top exceed 3 at 220.
  EXPECT_EQ(img.iClipLevel, 220);
  EXPECT_EQ(img.dwAboveCount[0], 2u);
  EXPECT_EQ(img.dwAboveCount[2], 1u);
  EXPECT_FLOAT_EQ(img.fMean[0], 125.0f);
  EXPECT_FLOAT_EQ(img.fMean[2], 135.0f);
  EXPECT_FLOAT_EQ(img.fMeanAll, (125.0f + 130.0f + 135.0f) / 3.0f);
  EXPECT_EQ(img.dwArea, 4u);
  EXPECT_EQ(img.dwCounted[1], 4u);
  EXPECT_EQ(Hist(img, 1, 210), 1u);
  EXPECT_EQ(img.iLevelMarker[0], -1);
}

struct ColourLimitCase {
  const char *name;
  int type;
  std::vector<unsigned> pixel;  // the first of two pixels; the second is grey 100
  bool skipped;
};
inline void PrintTo(const ColourLimitCase &c, std::ostream *os) {
  *os << c.name;
}

class HistogramColourLimitTest : public ::testing::TestWithParam<ColourLimitCase> {};

TEST_P(HistogramColourLimitTest, SkipsColourfulPixelsButKeepsTheDivisor) {
  const ColourLimitCase &c = GetParam();
  CIP_RawImg img;
  MakeImage(img, 8, 3, 2, 1);
  SetPixel(img, 0, 0, c.pixel);
  SetPixel(img, 1, 0, {100, 100, 100});
  ASSERT_EQ(img.ComputeHistogram(nullptr, c.type, 50, -1, img.WholeImage()), IP_OK);
  EXPECT_EQ(img.dwCounted[0], c.skipped ? 1u : 2u);
  EXPECT_EQ(Hist(img, 0, c.pixel[0]), c.skipped ? 0u : 1u);
  // The mean always divides by the full area.
  EXPECT_FLOAT_EQ(img.fMean[0], c.skipped ? 50.0f : (c.pixel[0] + 100.0f) / 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistogramColourLimitTest,
                         ::testing::Values(ColourLimitCase{"PureRedType2", 2, {255, 0, 0}, true},
                                           ColourLimitCase{"PaleRedType2", 2, {255, 200, 200}, false},
                                           ColourLimitCase{"PaleRedInvertedType1", 1, {255, 200, 200}, true},
                                           ColourLimitCase{"DarkType1", 1, {10, 0, 0}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HistogramTest, MeansAreFlushedInChunksOfSinglePrecision) {
  // 20001 pixels of 1 then 10000 of 2: one flush after the first chunk, one at the end.
  CIP_RawImg img;
  MakeImage(img, 8, 1, 30001, 1);
  std::memset(img.pImageData, 1, 20001);
  std::memset(img.pImageData + 20001, 2, 10000);
  ASSERT_EQ(img.ComputeHistogram(nullptr, 1, -1, -1, img.WholeImage()), IP_OK);
  float expected = 0.0f;
  expected += static_cast<float>(20001) / static_cast<float>(30001);
  expected += static_cast<float>(20000) / static_cast<float>(30001);
  EXPECT_EQ(img.fMean[0], expected);
  EXPECT_NE(img.fMean[0], static_cast<float>(40001.0 / 30001.0));
}

// The counts and means of a region large enough to be counted in bands are those of one
// pass, bit for bit, at any number of threads: the float means are folded from the same
// chunk sums in the same order. The samples are spread over the whole range so that a
// different order of the float additions would show in the last bits.
TEST(HistogramTest, BandedCountsEqualOnePassAtAnyThreadCount) {
  CIP_RawImg img;
  MakeImage(img, 16, 3, 1201, 907);
  uint16_t *data = reinterpret_cast<uint16_t *>(img.pImageData);
  uint32_t seed = 12345;
  for (size_t i = 0; i < img.dwDataSize / 2; ++i) {
    seed = seed * 1664525u + 1013904223u;
    data[i] = static_cast<uint16_t>(seed >> 16);
  }
  struct Counts {
    std::vector<uint32_t> channels, luma;
    float means[3], channelMean, lumaMean;
    uint32_t above[3], lumaAbove;
    bool operator==(const Counts &o) const {
      return channels == o.channels && luma == o.luma && std::memcmp(means, o.means, sizeof means) == 0 &&
             std::memcmp(&channelMean, &o.channelMean, sizeof(float)) == 0 &&
             std::memcmp(&lumaMean, &o.lumaMean, sizeof(float)) == 0 &&
             std::memcmp(above, o.above, sizeof above) == 0 && lumaAbove == o.lumaAbove;
    }
  };
  const IPRegion region{7, 3, 1190, 900};
  const auto count = [&](int threads) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    Counts c{};
    const float thresholds[3] = {30000.0f, 40000.0f, 50000.0f};
    EXPECT_EQ(img.ComputeHistogram(thresholds, 1, -1, -1, region), IP_OK);
    c.channels.assign(img.pChannelHist, img.pChannelHist + 3 * 65536);
    std::memcpy(c.means, img.fMean, sizeof c.means);
    c.channelMean = img.fMeanAll;
    std::memcpy(c.above, img.dwAboveCount, sizeof c.above);
    EXPECT_EQ(img.ComputeLumaHistogram(35000.0f, region, 1, -1), IP_OK);
    c.luma.assign(img.pLumaHist, img.pLumaHist + 65536);
    c.lumaMean = img.fMeanAll;
    c.lumaAbove = img.dwAboveCount[0];
    cv::setNumThreads(saved);
    return c;
  };
  const Counts one = count(1);
  EXPECT_TRUE(one == count(3));
  EXPECT_TRUE(one == count(8));
  EXPECT_NEAR(one.means[0], 32768.0f, 100.0f);
  EXPECT_GT(one.lumaAbove, 0u);
}

TEST(HistogramTest, AnEmptyRegionCountsNothing) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 5, 5);
  std::memset(img.pImageData, 77, img.dwDataSize);
  for (IPRegion r : {IPRegion{3, 0, 3, 5}, IPRegion{4, 0, 2, 5}, IPRegion{0, 4, 5, 1}}) {
    ASSERT_EQ(img.ComputeHistogram(nullptr, 1, -1, -1, r), IP_OK);
    EXPECT_EQ(img.dwArea, 0u);
    EXPECT_FLOAT_EQ(img.fMean[0], 0.0f);
    EXPECT_EQ(Hist(img, 0, 77), 0u);
    ASSERT_EQ(img.ComputeLumaHistogram(-1, r, 1, -1), IP_OK);
    EXPECT_EQ(img.dwArea, 0u);
    EXPECT_FLOAT_EQ(img.fMeanAll, 0.0f);
    ASSERT_EQ(img.ComputeColourStats(r, 0, 2, -1, 0), IP_OK);
    EXPECT_EQ(img.bColourFlag, 0);
    EXPECT_FLOAT_EQ(img.fColourStat[0], 0.0f);
  }
}

TEST(LumaHistogramTest, TheRegionLeavesOutTheLastColumnAndRow) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) SetPixel(img, x, y, {255, 0, 0});
  SetPixel(img, 4, 4, {0, 0, 0});  // outside the clamped region
  ASSERT_EQ(img.ComputeLumaHistogram(70.0f, img.WholeImage(), 1, -1), IP_OK);
  EXPECT_EQ(img.dwArea, 16u);
  EXPECT_EQ(img.pLumaHist[76], 16u);  // 255 × 299 / 1000
  EXPECT_EQ(img.pLumaHist[0], 0u);
  EXPECT_EQ(img.dwAboveCount[0], 16u);
  EXPECT_FLOAT_EQ(img.fMeanAll, 76.0f);
  // Without luminance weights the brightness is the integer average of the samples.
  ASSERT_EQ(img.ComputeLumaHistogram(-1, img.WholeImage(), 0, 50), IP_OK);
  EXPECT_EQ(img.pLumaHist[85], 16u);
  EXPECT_EQ(img.iClipLevel, 85);
  EXPECT_EQ(img.dwAboveCount[0], 0u);
}

TEST(LumaHistogramTest, TwoSampleImagesTakeTheSecondSampleInSequence) {
  CIP_RawImg img;
  MakeImage(img, 8, 2, 3, 3);
  ASSERT_EQ(img.bTwoSample, 1);
  for (uint32_t i = 0; i < img.dwDataSize; ++i) img.pImageData[i] = static_cast<uint8_t>(i);
  // Region (1, 1)-(3, 3) clamps to one pixel; it takes sample 1, the first in the buffer.
  ASSERT_EQ(img.ComputeLumaHistogram(-1, IPRegion{1, 1, 3, 3}, 1, -1), IP_OK);
  EXPECT_EQ(img.dwArea, 1u);
  EXPECT_EQ(img.pLumaHist[1], 1u);
  ASSERT_EQ(img.ComputeLumaHistogram(-1, img.WholeImage(), 1, -1), IP_OK);
  EXPECT_EQ(img.pLumaHist[1], 1u);
  EXPECT_EQ(img.pLumaHist[3], 1u);
  EXPECT_EQ(img.pLumaHist[5], 1u);
  EXPECT_EQ(img.pLumaHist[7], 1u);
  EXPECT_FLOAT_EQ(img.fMeanAll, 4.0f);
}

TEST(SampledHistogramTest, SamplesAGridAndFindsTheClipLevels) {
  CIP_RawImg img;
  MakeImage(img, 8, 1, 10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) SetPixel(img, x, y, {static_cast<unsigned>(10 * y + x)});
  int low = -1, high = -1;
  ASSERT_EQ(img.ComputeSampledHistogram(50.0f, 0, nullptr, &low, &high, 10.0f), IP_OK);
  EXPECT_EQ(img.dwArea, 25u);
  EXPECT_EQ(Hist(img, 0, 22), 1u);
  EXPECT_EQ(Hist(img, 0, 21), 0u);
  EXPECT_FLOAT_EQ(img.fMean[0], 44.0f);
  EXPECT_EQ(low, 4);
  EXPECT_EQ(high, 84);

  ASSERT_EQ(img.ComputeSampledHistogram(50.0f, 1, nullptr, &low, &high, 10.0f), IP_OK);
  EXPECT_EQ(low, 255 - 84);
  EXPECT_EQ(high, 255 - 4);

  // Without the low output neither level is written.
  low = high = -7;
  ASSERT_EQ(img.ComputeSampledHistogram(50.0f, 0, nullptr, nullptr, &high, 10.0f), IP_OK);
  EXPECT_EQ(high, -7);
}

struct TopLevelCase {
  const char *name;
  int bits;
  std::vector<unsigned> pixel;
  int mode;
  std::vector<int> expected;
};
inline void PrintTo(const TopLevelCase &c, std::ostream *os) {
  *os << c.name;
}

class TopLevelsTest : public ::testing::TestWithParam<TopLevelCase> {};

TEST_P(TopLevelsTest, FindsTheHighestPopulatedLevel) {
  const TopLevelCase &c = GetParam();
  // 200 pixels, so a level needs at least one pixel (200 × 0.005); one pixel is darker.
  CIP_RawImg img;
  MakeImage(img, c.bits, 3, 20, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) SetPixel(img, x, y, c.pixel);
  int out[3] = {-1, -1, -1};
  ASSERT_EQ(img.FindTopLevels(out, c.mode, nullptr), IP_OK);
  EXPECT_EQ(std::vector<int>(out, out + 3), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopLevelsTest,
    ::testing::Values(
        TopLevelCase{"HighByteOf16Bit", 16, {0x1234, 0x5678, 0xABCD}, 0, {0x12, 0x56, 0xAB}},
        TopLevelCase{"Inverted16Bit", 16, {0x1234, 0x5678, 0xABCD}, 2, {255 - 0x12, 255 - 0x56, 255 - 0xAB}},
        TopLevelCase{"EightBit", 8, {3, 128, 255}, 0, {3, 128, 255}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TopLevelsTest, NeedsThreeChannels) {
  CIP_RawImg img;
  MakeImage(img, 8, 1, 2, 2);
  int out[3] = {5, 5, 5};
  EXPECT_EQ(img.FindTopLevels(out, 0, nullptr), IP_ERR_NEED_RGB);
  EXPECT_EQ(out[0], 5);
}

TEST(ColourStatsTest, CountsHueSaturationAndValue) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 3, 1);
  SetPixel(img, 0, 0, {255, 0, 0});
  SetPixel(img, 1, 0, {0, 255, 0});
  SetPixel(img, 2, 0, {128, 128, 128});
  ASSERT_EQ(img.ComputeColourStats(img.WholeImage(), 0, 2, -1, 50), IP_OK);
  const uint32_t *s = img.pColourStats;
  EXPECT_EQ(s[kColourStatsHue + 0], 2u);
  EXPECT_EQ(s[kColourStatsHue + 120], 1u);
  EXPECT_EQ(s[kColourStatsSaturation + 100], 2u);
  EXPECT_EQ(s[kColourStatsSaturation + 0], 1u);
  EXPECT_EQ(s[kColourStatsValue + 100], 2u);
  EXPECT_EQ(s[kColourStatsValue + 50], 1u);
  EXPECT_FLOAT_EQ(img.fColourStat[0], 40.0f);
  EXPECT_FLOAT_EQ(img.fColourStat[1], 200.0f / 3.0f);
  EXPECT_FLOAT_EQ(img.fColourStat[2], 250.0f / 3.0f);
  EXPECT_EQ(img.bColourFlag, 1);
  EXPECT_EQ(img.dwArea, 3u);

  // Mode 0 counts only pixels brighter than the threshold: 2 of 3 is 66 %, below 70.
  ASSERT_EQ(img.ComputeColourStats(img.WholeImage(), 0, 0, 60, 70), IP_OK);
  EXPECT_EQ(img.pColourStats[kColourStatsValue + 50], 0u);
  EXPECT_EQ(img.bColourFlag, 0);
  EXPECT_FLOAT_EQ(img.fColourStat[0], 60.0f);
  // Mode 1 counts only darker ones.
  ASSERT_EQ(img.ComputeColourStats(img.WholeImage(), 0, 1, 60, 30), IP_OK);
  EXPECT_EQ(img.pColourStats[kColourStatsValue + 50], 1u);
  EXPECT_EQ(img.pColourStats[kColourStatsValue + 100], 0u);
  EXPECT_EQ(img.bColourFlag, 1);
}

TEST(ColourStatsTest, BgrImagesAndInversion) {
  CIP_RawImg img;
  MakeImage(img, 16, 3, 1, 1);
  SetPixel(img, 0, 0, {0, 0, 65535});
  img.bBGR = 1;  // sample 2 is red
  ASSERT_EQ(img.ComputeColourStats(img.WholeImage(), 0, 2, -1, 0), IP_OK);
  EXPECT_EQ(img.pColourStats[kColourStatsHue + 0], 1u);
  ASSERT_EQ(img.ComputeColourStats(img.WholeImage(), 2, 2, -1, 0), IP_OK);  // inverted: cyan
  EXPECT_EQ(img.pColourStats[kColourStatsHue + 180], 1u);
}

TEST(AutoLevelsTest, ADarkClusterMovesTheShadowOutput) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 10, 10);
  // 10 pixels at level 0 exceed the shadow count 5 on their own.
  FillLevels(img, {{10, 0}, {3, 20}, {8, 30}, {79, 128}});
  BalanceLevels levels;
  ASSERT_EQ(img.ComputeAutoLevels(0.05f, 0.05f, 0.01f, 0.05f, &levels, img.WholeImage()), IP_OK);
  EXPECT_EQ(levels.iBits, 8);
  // The cluster makes the count 10; 11 pixels up to level 30 exceed it; 30 - 2. The grey
  // image's channels are alike and each gets the same levels: a cluster of one channel does
  // not change the count of the next.
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(levels.wShadowOut[c], 28);
    EXPECT_EQ(levels.wShadowIn[c], 0);
    // Highlights: 79 pixels at 128 stop the search; 130 is limited to 255 - 124 × 12/124.
    EXPECT_EQ(levels.wHighlightOut[c], 255);
    EXPECT_EQ(levels.wHighlightIn[c], static_cast<int>(255.0f - 124.0f * (12.0f / 124.0f)));
    EXPECT_EQ(levels.wMidtoneIn[c], (levels.wShadowIn[c] + levels.wHighlightIn[c]) >> 1);
  }
  // The all-channel entry keeps its defaults apart from the midtone input.
  EXPECT_EQ(levels.wShadowIn[3], 0);
  EXPECT_EQ(levels.wHighlightIn[3], 255);
  EXPECT_EQ(levels.wMidtoneIn[3], 127);
  EXPECT_EQ(levels.wMidtoneOut[0], 127);
}

// A cluster in the first channel only: the other channels clip at their own 5 %.
TEST(AutoLevelsTest, AClusterStaysWithItsChannel) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 10, 10);
  uint8_t *d = img.pImageData;
  for (int i = 0; i < 100; ++i) {
    d[i * 3 + 0] = static_cast<uint8_t>(i < 40 ? 0 : 100 + i);
    d[i * 3 + 1] = d[i * 3 + 2] = static_cast<uint8_t>(i < 3 ? 20 : 100 + i);
  }
  BalanceLevels levels;
  ASSERT_EQ(img.ComputeAutoLevels(0.05f, 0.0f, 0.0f, 1.0f, &levels, img.WholeImage()), IP_OK);
  EXPECT_EQ(levels.wShadowIn[0], 0);
  EXPECT_GT(levels.wShadowOut[0], 0);
  // 3 pixels at 20, then one a level from 103: the sixth pixel (105) exceeds the count 5.
  for (int c = 1; c < 3; ++c) {
    EXPECT_EQ(levels.wShadowIn[c], 105);
    EXPECT_EQ(levels.wShadowOut[c], 0);
  }
}

TEST(AutoLevelsTest, ABrightClusterKeepsTheHighlightInputAtTheTop) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 10, 10);
  FillLevels(img, {{79, 128}, {8, 190}, {3, 200}, {10, 255}});
  BalanceLevels levels;
  ASSERT_EQ(img.ComputeAutoLevels(0.05f, 0.05f, 0.01f, 1.0f, &levels, img.WholeImage()), IP_OK);
  // A bright cluster, then 11 pixels down to 190 (not below 170): 190 + 2, in every channel.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(levels.wHighlightIn[c], 255);
    EXPECT_EQ(levels.wHighlightOut[c], 192);
  }
  EXPECT_EQ(levels.wShadowIn[0], 126);  // a contrast limit of 100 % changes nothing
  EXPECT_EQ(levels.wMidtoneIn[1], (126 + 255) >> 1);
  EXPECT_EQ(img.ComputeAutoLevels(0.05f, 0.05f, 0.01f, 1.0f, nullptr, img.WholeImage()), IP_ERR_NO_MEMORY);
}

TEST(BrightnessRangeTest, SixteenBitGivesTheRangeOfTheEightBitImage) {
  const std::vector<std::vector<unsigned>> pixels = {{10, 10, 10}, {200, 100, 50}, {250, 250, 240}};
  for (int mode : {0, 2}) {
    CIP_RawImg img8, img16;
    MakeImage(img8, 8, 3, 3, 1);
    MakeImage(img16, 16, 3, 3, 1);
    for (int x = 0; x < 3; ++x) {
      SetPixel(img8, x, 0, pixels[x]);
      std::vector<unsigned> deep;
      for (unsigned v : pixels[x])
        deep.push_back(v * 256 + (mode == 2 ? 255 : 0x7F));  // inverts to the same 8-bit level
      SetPixel(img16, x, 0, deep);
    }
    float out8[3], out16[3];
    ASSERT_EQ(img8.MeasureBrightnessRange(mode, img8.WholeImage(), out8), IP_OK);
    ASSERT_EQ(img16.MeasureBrightnessRange(mode, img16.WholeImage(), out16), IP_OK);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out8[i], out16[i]) << mode << " " << i;
    if (mode == 0) {
      float lowest = 10.0f / 255.0f + 0.01f, highest = 250.0f / 255.0f - 0.01f;
      EXPECT_FLOAT_EQ(out8[0], lowest);
      EXPECT_FLOAT_EQ(out8[2], highest);  // (200, 100, 50) is too saturated to count
      EXPECT_FLOAT_EQ(out8[1], lowest + (highest - lowest) / 2.0f);
      EXPECT_FLOAT_EQ(img8.fMean[0], 460.0f / 3.0f);
    }
  }
}

TEST(ColourWindowTest, KeepsPixelsInsideTheWindow) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 3, 1);
  SetPixel(img, 0, 0, {255, 0, 0});
  SetPixel(img, 1, 0, {255, 20, 20});
  SetPixel(img, 2, 0, {0, 255, 0});
  float share = -1.0f;
  ASSERT_EQ(img.MeasureColourWindow(0, &share, 1.0f, 0.1f, 350.0f, 15.0f, img.WholeImage(), 1.0f), IP_OK);
  EXPECT_FLOAT_EQ(share, 2.0f / 3.0f);  // hue 0 is 10 degrees from 350 across the wrap
  EXPECT_EQ(img.dwArea, 2u);
  EXPECT_FLOAT_EQ(img.fMean[0], 255.0f);
  EXPECT_FLOAT_EQ(img.fMean[1], 10.0f);
  ASSERT_EQ(img.MeasureColourWindow(0, &share, 1.0f, 0.1f, 0.0f, 15.0f, img.WholeImage(), 0.95f), IP_OK);
  EXPECT_FLOAT_EQ(share, 1.0f / 3.0f);
}

TEST(EqualizeTableTest, ASingleLevelRisesInSteps) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 10, 10);
  std::memset(img.pImageData, 100, img.dwDataSize);
  ASSERT_EQ(img.BuildEqualizeTable(img.WholeImage()), IP_OK);
  for (int c = 0; c < 3; ++c) {
    const uint32_t *t = img.pLevelTable + c * 256;
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[99], 0u);
    EXPECT_EQ(t[100], 12u);
    EXPECT_EQ(t[101], 24u);
    EXPECT_EQ(t[120], 252u);
    EXPECT_EQ(t[121], 255u);
    EXPECT_EQ(t[255], 255u);
  }
}

TEST(EqualizeTableTest, SixteenBitStepAndTop) {
  CIP_RawImg img;
  MakeImage(img, 16, 1, 4, 1);
  ASSERT_EQ(img.BuildEqualizeTable(img.WholeImage()), IP_OK);
  // All pixels at 0: 3276 per level up to the top of 65536 - 256.
  EXPECT_EQ(img.pLevelTable[0], 3276u);
  EXPECT_EQ(img.pLevelTable[1], 6552u);
  EXPECT_EQ(img.pLevelTable[65535], 65280u);
}

TEST(MatchTablesTest, BuildsBothTablesFromTheirOwnHistograms) {
  CIP_RawImg a, b;
  MakeImage(a, 8, 3, 3, 3);
  MakeImage(b, 8, 1, 3, 3);
  std::memset(a.pImageData, 100, a.dwDataSize);
  std::memset(b.pImageData, 50, b.dwDataSize);
  ASSERT_EQ(BuildMatchTables(&a, &b, a.WholeImage()), IP_OK);
  // A's brightness histogram counts 4 pixels (the last row and column are left out) of
  // the region's 9: 4 × 255 / 9 = 113.
  EXPECT_EQ(a.pLevelTable[99], 0u);
  EXPECT_EQ(a.pLevelTable[100], 12u);
  EXPECT_EQ(a.pLevelTable[108], 108u);
  EXPECT_EQ(a.pLevelTable[109], 113u);
  EXPECT_EQ(a.pLevelTable[255], 113u);
  EXPECT_EQ(b.pLevelTable[49], 0u);
  EXPECT_EQ(b.pLevelTable[50], 12u);
  EXPECT_EQ(b.pLevelTable[70], 252u);
  EXPECT_EQ(b.pLevelTable[71], 255u);
}

TEST(RegionTest, ARegionBeyondTheImageReadsOnlyItsPixels) {
  CIP_RawImg img;
  MakeImage(img, 8, 3, 2, 2);
  std::memset(img.pImageData, 90, img.dwDataSize);
  const IPRegion beyond{-5, -5, 10, 10};  // area 225, of which 4 pixels lie in the image
  ASSERT_EQ(img.ComputeHistogram(nullptr, 2, 50, 10, beyond), IP_OK);
  EXPECT_EQ(Hist(img, 0, 90), 4u);
  EXPECT_FLOAT_EQ(img.fMean[0], 360.0f / 225.0f);
  EXPECT_EQ(img.dwArea, 225u);
  ASSERT_EQ(img.ComputeSampledHistogram(100, 0, &beyond, nullptr, nullptr, 0), IP_OK);
  EXPECT_EQ(Hist(img, 0, 90), 4u);
  int top[3];
  ASSERT_EQ(img.FindTopLevels(top, 0, &beyond), IP_OK);
  EXPECT_EQ(top[0], 90);
  ASSERT_EQ(img.ComputeColourStats(beyond, 0, 2, -1, 0), IP_OK);
  EXPECT_EQ(img.pColourStats[kColourStatsHue + 0], 4u);
  float range[3];
  ASSERT_EQ(img.MeasureBrightnessRange(0, beyond, range), IP_OK);
  EXPECT_FLOAT_EQ(range[0], 90.0f / 255.0f + 0.01f);
  float share;
  ASSERT_EQ(img.MeasureColourWindow(0, &share, 0.35f, 0.1f, 0, 10, beyond, 1), IP_OK);
  EXPECT_FLOAT_EQ(share, 1.0f);  // pixels outside the image are never excluded
  ASSERT_EQ(img.BuildEqualizeTable(beyond), IP_OK);
  BalanceLevels levels;
  ASSERT_EQ(img.ComputeAutoLevels(0.005f, 0.005f, 0.0f, 1.0f, &levels, beyond), IP_OK);
}
