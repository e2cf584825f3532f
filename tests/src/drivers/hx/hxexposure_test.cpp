// Exposure planning of the HX command object: the plans S, D, T and L, the gain trades,
// the staggered plan's correction and its defined form for small blue-red differences,
// and the millisecond unit of the planned channel exposures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hxcommand.h"

namespace {

// Checks exposure planning by its results in the global AsicState, with no simulated device. Set
// puts the requested exposures, in percent, into cmd_; PlanExposureAndGain or UpdateExposureTimes
// combines them with the stored gains and leaves times, gains and modes in AsicState, where the
// Expect helpers read them. One percent is 0.031 ms, so 100 % is 3.1 ms. Tests that plan more than
// once call SetUp again between plans.
class ExposureTest : public testing::Test {
 protected:
  void SetUp() override {
    // cmd_ is a member and so is constructed before SetUp runs; this line replaces whatever its
    // constructor stored in AsicState with a fresh record.
    AsicState = AsicStateRecord();
    const int gains[3] = {39, 21, 34};
    for (int c = 0; c < 3; ++c) AsicState.rgbGain[c] = AsicState.irGain[c] = gains[c];
    for (float &t : AsicState.lampTiming) t = -1.0f;  // shows what a plan leaves alone
  }
  void TearDown() override { AsicState = AsicStateRecord(); }
  void Set(int colorMode, int r, int g, int b) {
    cmd_.colorMode = colorMode;
    cmd_.exposureR = r;
    cmd_.exposureG = g;
    cmd_.exposureB = b;
  }
  void ExpectTiming(const float (&want)[5]) {
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(AsicState.lampTiming[i], want[i], 1e-4f) << "lampTiming[" << i << "]";
  }
  void ExpectGains(int r, int g, int b) {
    EXPECT_EQ(AsicState.scanGain[0], r);
    EXPECT_EQ(AsicState.scanGain[1], g);
    EXPECT_EQ(AsicState.scanGain[2], b);
  }
  HXCommand cmd_;
};

TEST(GainCodes, FactorAndInverse) {
  // The three values fit 6 / (1 + 5 * (63 - k) / 63): code 62 gives 6 / 1.079365 = 5.558823.
  EXPECT_FLOAT_EQ(GainFactor(0), 1.0f);
  EXPECT_FLOAT_EQ(GainFactor(63), 6.0f);
  EXPECT_NEAR(GainFactor(62), 5.558823f, 1e-5f);
  // Each of the 64 codes must survive the round trip, so rounding in the inverse may not slip to a
  // neighbouring code.
  for (int k = 0; k <= 63; ++k) EXPECT_EQ(GainCode(GainFactor(k)), k) << k;
  EXPECT_EQ(GainCode(7.0f), 63);
  EXPECT_EQ(GainCode(0.9f), 0) << "a factor below code 0 stays at 0";
}

TEST_F(ExposureTest, EqualExposuresUseCaseA) {
  Set(2, 100, 100, 100);
  cmd_.PlanExposureAndGain(0);
  // 100 * 0.031 = 3.1 ms comes first and the second time is 0.1 ms shorter; the last three match
  // those of the other single plans below.
  ExpectTiming({3.1f, 3.0f, 0.5f, 0.5f, 0.01f});
  for (float e : AsicState.channelExposure) EXPECT_NEAR(e, 3.1f, 1e-5f) << "milliseconds";
  ExpectGains(39, 21, 34);
  EXPECT_EQ(AsicState.lampMode, 0);
  EXPECT_EQ(AsicState.plannedStepType, 2);
}

TEST_F(ExposureTest, StaggeredPlanWithItsCorrection) {
  Set(2, 100, 100, 200);
  cmd_.PlanExposureAndGain(0);
  ExpectTiming({11.15f, 5.15f, 8.45f, 5.15f, 3.3f});
  // Red was asked for 100 % but ends at 6.2 / 0.031 = 200 %, like blue. Green falls to 2.9 / 0.031
  // = 93.5 %, and its gain code alone moves, from 21 to 22.
  EXPECT_NEAR(AsicState.channelExposure[0], 6.2f, 1e-4f);  // 200 %
  EXPECT_NEAR(AsicState.channelExposure[1], 2.9f, 1e-4f);  // 93.5 %
  EXPECT_NEAR(AsicState.channelExposure[2], 6.2f, 1e-4f);  // 200 %
  ExpectGains(39, 22, 34);
  EXPECT_EQ(AsicState.lampMode, 2);
  EXPECT_EQ(AsicState.plannedStepType, 4);
}

// The trade raises gain and shortens exposure by the same ratio. For red, code 39 is a factor of
// 2.066 and code 62 one of 5.559, a ratio of 2.691, and 300 / 2.691 gives 111 %. At 100 % the
// trade runs the other way: code 38 lowers the gain and the exposure grows to 102 %. The case C
// row asks for unequal exposures yet expects the first row's gains and period.
TEST_F(ExposureTest, GainTradeForAllChannels) {
  const struct {
    const char *name;
    int colorMode, r, g, b;
    int gains[3];
    float period;  // the single plan's line period: t(traded red exposure)
  } cases[] = {
      {"300 % each (case A)", 2, 300, 300, 300, {62, 55, 60}, 111 * 0.031f},
      {"100 % each: clamped to 102 %", 2, 100, 100, 100, {38, 20, 33}, 102 * 0.031f},
      {"case C", 1, 300, 310, 320, {62, 55, 60}, 111 * 0.031f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The framework calls SetUp once per test, so each row calls it again to drop the previous
    // row's plan.
    SetUp();
    Set(c.colorMode, c.r, c.g, c.b);
    cmd_.PlanExposureAndGain(1);
    ExpectGains(c.gains[0], c.gains[1], c.gains[2]);
    EXPECT_NEAR(AsicState.lampTiming[0], c.period, 1e-4f);
    EXPECT_NEAR(AsicState.channelExposure[0], c.period, 1e-4f);
    EXPECT_EQ(cmd_.exposureR, c.r) << "the requested exposures stay";
  }
}

TEST_F(ExposureTest, PerChannelTradeAndSplitPlan) {
  Set(2, 100, 200, 300);
  cmd_.PlanExposureAndGain(1);
  // Here the channels trade separately: red goes down from 39 to 38, green up from 21 to 42 and
  // blue up from 34 to 54.
  ExpectGains(38, 42, 54);
  EXPECT_EQ(AsicState.lampMode, 1);
  EXPECT_EQ(AsicState.plannedStepType, 4);
  EXPECT_EQ(AsicState.lampTiming[4], -1.0f) << "the split plan leaves the fourth time";
  EXPECT_NEAR(AsicState.lampTiming[0] - AsicState.lampTiming[3], AsicState.lampTiming[0] - 4.4f, 1e-4f);
}

TEST_F(ExposureTest, FixedExposure) {
  AsicState.fixedExposure = 1;
  Set(2, 150, 150, 150);
  cmd_.PlanExposureAndGain(0);
  EXPECT_EQ(AsicState.fixedExposurePercent, 150);
  // With fixed exposure the 150 * 0.031 = 4.65 ms comes second and the first time is 0.1 ms
  // longer, the reverse of the plan for equal exposures.
  ExpectTiming({150 * 0.031f + 0.1f, 150 * 0.031f, 0.5f, 0.5f, 0.01f});
}

// R = B with R != G in colour mode 2 reaches plan T with no blue-red difference: one
// step of 3.1 ms keeps every timing defined.
TEST_F(ExposureTest, StaggeredPlanWithoutBlueRedDifference) {
  Set(2, 150, 120, 150);
  cmd_.UpdateExposureTimes();
  ExpectTiming({9.4f, 8.05f, 4.95f, 4.95f, 3.1f});
  SetUp();
  Set(2, 150, 120, 150);
  cmd_.PlanExposureAndGain(0);
  for (float t : AsicState.lampTiming) EXPECT_TRUE(std::isfinite(t));
  for (float e : AsicState.channelExposure) EXPECT_TRUE(std::isfinite(e));
  // The -1 that SetUp leaves is finite too, so this bound is what shows that the plan wrote the
  // fifth time.
  EXPECT_GE(AsicState.lampTiming[4], 3.1f);
}

TEST_F(ExposureTest, UpdateExposureTimes) {
  const struct {
    const char *name;
    int colorMode, r, g, b;
    float timing[5];
  } cases[] = {
      {"single plan in colour mode 1", 1, 120, 150, 180, {3.72f, 3.62f, 0.5f, 0.5f, 0.01f}},
      {"single plan for R = G", 4, 130, 130, 200, {4.03f, 3.93f, 0.5f, 0.5f, 0.01f}},
      {"colour mode 4, R != G, G - R < 100: unchanged", 4, 100, 150, 100, {-1, -1, -1, -1, -1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A wrong gain is planted to show that the stored gains are copied over it, even in the row
    // whose times stay unchanged.
    AsicState.scanGain[0] = 7;
    Set(c.colorMode, c.r, c.g, c.b);
    // The result is 0 in the unchanged row as well, so it does not tell whether times were
    // written.
    EXPECT_EQ(cmd_.UpdateExposureTimes(), 0);
    ExpectTiming(c.timing);
    ExpectGains(39, 21, 34);
  }
}

}  // namespace
