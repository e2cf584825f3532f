// The gain and offset steps of the HX calibration and its exposure correction on lines
// built by the test: the gain codes of the band edges and the error results, the offset
// search's bounds, midpoints and settling, the exposure clamps and the measuring window
// cut to the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cip_rawimg.h"
#include "zel_fwfunction.h"

using tavro::drvimg::CIP_RawImg;

namespace {

// A one-line image of width pixels: channel c of pixels [from, to) set to values[c], the
// rest 0.
struct Line {
  // The vector starts at zero and the end pixel is not included, so 975 to 1025 lights 50 pixels
  // and all others stay black.
  Line(int width, int from, int to, const int values[3]) : data(static_cast<size_t>(width) * 3, 0) {
    for (int x = from; x < to; ++x)
      for (int c = 0; c < 3; ++c) data[3 * x + c] = static_cast<uint8_t>(values[c]);
    Wrap(width);
  }
  // Pixels of the window [from, from + 50) with `ones` of them at 1 in every channel.
  static Line Dark(int width, int from, int ones) {
    // Ones in part of the window let whole-number samples give a mean below 1: 15 ones among 50
    // pixels make 0.3.
    const int zero[3] = {0, 0, 0};
    Line l(width, 0, 0, zero);
    for (int x = from; x < from + ones; ++x) l.data[3 * x] = l.data[3 * x + 1] = l.data[3 * x + 2] = 1;
    return l;
  }
  // A member-wise copy would leave image pointing into the other object's vector, so the copy
  // wraps its own data again.
  Line(const Line &o) : data(o.data) { Wrap(o.image.width); }
  // image only borrows the vector's memory. The pointer is cleared before the members are
  // destroyed, so image never goes away holding a buffer that the vector frees.
  ~Line() { image.data = nullptr; }
  // Describes data as one line of three interleaved 8-bit channels, with dataSize in bytes: 21600
  // for 7200 pixels. The vector must not be resized afterwards, because image keeps the raw
  // pointer.
  void Wrap(int width) {
    image.width = width;
    image.height = image.totalHeight = 1;
    image.bits = 8;
    image.channels = 3;
    image.data = data.data();
    image.dataSize = static_cast<uint32_t>(data.size());
  }
  std::vector<uint8_t> data;
  CIP_RawImg image;
};

class HxCalibrationStepTest : public testing::Test {
 protected:
  // Location 1000 puts the 50-pixel measuring window at 975 to 1025, the range that the gain and
  // offset cases fill.
  void SetUp() override { fw_.m_iCCDMaxPixelLocWhite = 1000; }
  ZEL_FwFunction fw_;
};

struct GainCase {
  std::string name;
  int code[3];
  int level[3];
  int result;
  int newCode[3];
};

class HxGainStepTest : public HxCalibrationStepTest, public testing::WithParamInterface<GainCase> {};

// The start value -1 matches no expected code, so the test shows that all three codes are written
// even when the step reports an error. The levels of all three channels are expected in that case
// too.
TEST_P(HxGainStepTest, LevelGivesTheCode) {
  const GainCase &c = GetParam();
  Line line(7200, 975, 1025, c.level);
  int out[3] = {-1, -1, -1};
  EXPECT_EQ(fw_.AdjustGainStep(&line.image, c.code, out), c.result);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i], c.newCode[i]) << i;
    EXPECT_FLOAT_EQ(fw_.m_fLevel[i], static_cast<float>(c.level[i])) << i;
  }
  // The band reaches 5 to either side of 229.5, which is 90 % of 255. Of the whole-number levels,
  // 225 and 234 are the outermost that keep their code.
  EXPECT_FLOAT_EQ(fw_.m_fUpperLimit, 234.5f);
  EXPECT_FLOAT_EQ(fw_.m_fLowerLimit, 224.5f);
}

// Codes do not follow the level in simple proportion: for level 154 at code 15 the plain ratio
// would give about 22, but the step gives 35. In the last case channel 1 ends the step, so channel
// 2 keeps 30 although the same level and code took channel 0 to 36.
INSTANTIATE_TEST_SUITE_P(
    Codes, HxGainStepTest,
    testing::Values(GainCase{"bandEdgesKeep", {30, 40, 50}, {225, 234, 229}, 0, {30, 40, 50}},
                    GainCase{"justBelowAndAbove", {30, 30, 30}, {224, 235, 229}, 0, {31, 29, 30}},
                    GainCase{"fromTheStartCode", {15, 15, 15}, {154, 154, 154}, 0, {35, 35, 35}},
                    GainCase{"topCodeStaysAtTop", {63, 63, 63}, {200, 200, 229}, 0, {63, 63, 63}},
                    GainCase{"noLightIsTooDark", {30, 30, 30}, {229, 0, 229}, 2103, {30, 30, 30}},
                    GainCase{"tooBrightStopsAtItsChannel", {30, 2, 30}, {200, 250, 200}, 2101, {36, 2, 30}}),
    [](const testing::TestParamInfo<GainCase> &i) { return i.param.name; });

// One step of the search, applied alike to all three channels. Result 2105 means that the search
// has to go on with another line, 0 that the channels have settled.
struct OffsetCase {
  std::string name;
  int code, upper, lower;
  int ones;  // of 50 window pixels at level 1: the mean is ones / 50
  int result, newCode, newUpper, newLower;
  bool settled;
};

class HxOffsetStepTest : public HxCalibrationStepTest, public testing::WithParamInterface<OffsetCase> {};

TEST_P(HxOffsetStepTest, MeanMovesTheSearch) {
  const OffsetCase &c = GetParam();
  for (int i = 0; i < 3; ++i) {
    fw_.m_iOffsetCode[i] = c.code;
    fw_.m_iOffsetUpper[i] = c.upper;
    fw_.m_iOffsetLower[i] = c.lower;
    fw_.m_bOffsetSettled[i] = 0;
  }
  Line line = Line::Dark(7200, 975, c.ones);
  EXPECT_EQ(fw_.AdjustOffsetStep(&line.image), c.result);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fw_.m_iOffsetCode[i], c.newCode) << i;
    EXPECT_EQ(fw_.m_iOffsetUpper[i], c.newUpper) << i;
    EXPECT_EQ(fw_.m_iOffsetLower[i], c.newLower) << i;
    EXPECT_EQ(fw_.m_bOffsetSettled[i], c.settled ? 1 : 0) << i;
  }
  EXPECT_FLOAT_EQ(fw_.m_fLevel[0], c.ones / 50.0f);
}

// Codes from 256 up lower the dark level and codes below raise it, so the same reading moves
// opposite bounds. Too dark at 383 makes 383 the upper bound and gives (383 + 256) / 2 = 319; too
// dark at 127 makes 127 the lower bound and gives (127 + 255) / 2 = 191. Too dark at 256 switches
// to the range 0 to 255. Between neighbouring bounds the search settles on the one left, 58 after
// 57 or 299 after 300, though the level is still outside the band.
INSTANTIATE_TEST_SUITE_P(
    Search, HxOffsetStepTest,
    testing::Values(OffsetCase{"startTooBright", 256, 511, 0, 35, 2105, 383, 511, 256, false},
                    OffsetCase{"startTooDark", 256, 511, 0, 5, 2105, 127, 255, 0, false},
                    OffsetCase{"startInBand", 256, 511, 0, 15, 0, 256, 511, 0, true},
                    OffsetCase{"lowerHalfTooDark", 383, 511, 256, 5, 2105, 319, 383, 256, false},
                    OffsetCase{"lowerHalfTooBright", 383, 511, 256, 35, 2105, 447, 511, 383, false},
                    OffsetCase{"raiseHalfTooDark", 127, 255, 0, 5, 2105, 191, 255, 127, false},
                    OffsetCase{"raiseHalfTooBright", 127, 255, 0, 35, 2105, 63, 127, 0, false},
                    OffsetCase{"raiseHalfEndsAtUpper", 57, 58, 57, 5, 0, 58, 58, 57, true},
                    OffsetCase{"lowerHalfEndsAtLower", 300, 300, 299, 5, 0, 299, 300, 299, true}),
    [](const testing::TestParamInfo<OffsetCase> &i) { return i.param.name; });

TEST_F(HxCalibrationStepTest, SettledChannelsStayAndSixteenBitsHaveTheirBand) {
  fw_.m_iOffsetCode[0] = 40;
  fw_.m_bOffsetSettled[0] = 1;
  fw_.m_iOffsetCode[1] = fw_.m_iOffsetCode[2] = 256;
  std::vector<uint16_t> samples(7200 * 3, 100);  // mean 100 lies in 64..128
  CIP_RawImg image;
  image.width = 7200;
  image.height = image.totalHeight = 1;
  image.bits = 16;
  image.channels = 3;
  image.data = reinterpret_cast<uint8_t *>(samples.data());
  EXPECT_EQ(fw_.AdjustOffsetStep(&image), 0);
  // samples owns the memory, so image must let go of it before it is destroyed.
  image.data = nullptr;
  EXPECT_EQ(fw_.m_iOffsetCode[0], 40);
  EXPECT_EQ(fw_.m_bOffsetSettled[1], 1);
  // This is the 8-bit band of 0.25 to 0.5 times 256, the ratio between the two sample sizes.
  EXPECT_FLOAT_EQ(fw_.m_fUpperLimit, 128.0f);
  EXPECT_FLOAT_EQ(fw_.m_fLowerLimit, 64.0f);
}

TEST_F(HxCalibrationStepTest, WindowAfterAnAllBlackLineIsCutToTheLine) {
  fw_.m_iCCDMaxPixelLocWhite = 0;
  // Location 0 would give a window from -25 to 25. The part before the line is dropped and the
  // window is not shifted, which leaves 25 pixels instead of 50.
  const tavro::drvimg::Rect w = fw_.CalibrationWindow(7200);
  EXPECT_EQ(w.left, 0);
  EXPECT_EQ(w.right, 25);
  // Pixels 0-24 decide the level; the bright pixels just after them do not count.
  const int level[3] = {229, 229, 229}, bright[3] = {255, 255, 255};
  Line line(7200, 0, 25, level);
  for (int x = 25; x < 60; ++x)
    for (int c = 0; c < 3; ++c) line.data[3 * x + c] = static_cast<uint8_t>(bright[c]);
  const int codes[3] = {30, 30, 30};
  int out[3];
  EXPECT_EQ(fw_.AdjustGainStep(&line.image, codes, out), 0);
  EXPECT_FLOAT_EQ(fw_.m_fLevel[0], 229.0f);
  // At the other end, 7190 + 25 = 7215 would reach past the last pixel.
  fw_.m_iCCDMaxPixelLocWhite = 7190;
  EXPECT_EQ(fw_.CalibrationWindow(7200).right, 7200);
}

struct ExposureCase {
  std::string name;
  int level[3];
  int exposure[3];
  bool high;
  int result[3];
};

class HxExposureTimesTest : public HxCalibrationStepTest, public testing::WithParamInterface<ExposureCase> {};

TEST_P(HxExposureTimesTest, ExposuresFollowTheLevel) {
  const ExposureCase &c = GetParam();
  // The line is only 100 pixels long and lit throughout, so the level cannot come from a window
  // around location 1000.
  Line line(100, 0, 100, c.level);
  int out[3];
  EXPECT_EQ(fw_.AdjustExposureTimes(&line.image, c.exposure, out, c.high), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.result[i]) << i;
}

// Each exposure is multiplied by the target over the highest channel's level, and the fraction is
// dropped: 500 x 242.25 / 200 gives 605, and with the 90 % target 500 x 229.5 / 200 gives 573. The
// result is held within 100 to 1500, so 1000 x 242.25 / 121, about 2002, becomes 1500. A level of
// 0 gives the upper limit.
INSTANTIATE_TEST_SUITE_P(
    Clamps, HxExposureTimesTest,
    testing::Values(
        ExposureCase{"scaledAt95", {200, 200, 200}, {500, 400, 300}, false, {605, 484, 363}},
        ExposureCase{"scaledAt90", {200, 200, 200}, {500, 500, 500}, true, {573, 573, 573}},
        ExposureCase{
            "highestChannelGivesAllTheLevel", {100, 200, 150}, {500, 500, 500}, false, {605, 605, 605}},
        ExposureCase{"clampedAt1500", {121, 121, 121}, {1000, 1000, 1000}, false, {1500, 1500, 1500}},
        ExposureCase{"clampedAt100", {242, 242, 242}, {90, 100, 101}, false, {100, 100, 101}},
        ExposureCase{"noLight", {0, 0, 0}, {300, 300, 300}, false, {1500, 1500, 1500}}),
    [](const testing::TestParamInfo<ExposureCase> &i) { return i.param.name; });

}  // namespace
