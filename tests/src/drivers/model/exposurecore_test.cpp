// The gain table and its two conversions.
#include <gtest/gtest.h>

#include "gaintable.h"

namespace {

TEST(GainTable, RisesFrom100To600) {
  EXPECT_EQ(GainTableValue(0), 100);
  EXPECT_EQ(GainTableValue(32), 173);
  EXPECT_EQ(GainTableValue(40), 212);
  EXPECT_EQ(GainTableValue(52), 320);
  EXPECT_EQ(GainTableValue(63), 600);
  for (int i = 1; i < kGainSteps; ++i) EXPECT_GT(GainTableValue(i), GainTableValue(i - 1)) << i;
}

struct PercentCase {
  uint8_t index;
  uint16_t percent;
  uint8_t expected;
};

TEST(GainTable, GainIndexForPercent) {
  for (const PercentCase c : {PercentCase{40, 150, 52},  // target 318: 320 at 52
                              PercentCase{63, 120, 63},  // target 720: the top
                              PercentCase{20, 0, 20},    // 0 counts as 100
                              PercentCase{20, 100, 20}, PercentCase{10, 50, 0}, PercentCase{0, 600, 63}}) {
    uint8_t index = c.index;
    GainIndexForPercent(&index, c.percent);
    EXPECT_EQ(index, c.expected) << int(c.index) << " " << c.percent;
  }
}

TEST(GainTable, RescaleWalksDownUntilTheMinimumIsReached) {
  // 5000 at index 10 (115): 575000; from index 30 the time stays below 4100 until 21 (138).
  uint16_t time = 5000, high = 9;
  uint8_t index = 10;
  RescaleToGainIndex(4100, &time, &high, &index, 30, 100);
  EXPECT_EQ(index, 21);
  EXPECT_EQ(time, 575000 / 138);
  EXPECT_EQ(high, 0);
}

TEST(GainTable, RescaleCarriesTheHighWordAndStopsAtIndex1) {
  // 60000 x 600 x 2 = 72000000 over 101 at index 1: above 16 bits.
  uint16_t time = 60000, high = 0;
  uint8_t index = 63;
  RescaleToGainIndex(65535, &time, &high, &index, 1, 200);
  EXPECT_EQ(index, 1);
  const uint32_t expected = 72000000u / 101;
  EXPECT_EQ(time, expected & 0xFFFF);
  EXPECT_EQ(high, expected >> 16);

  // A minimum that is never reached stops at index 1, not 0.
  time = 100;
  index = 0;
  RescaleToGainIndex(60000, &time, &high, &index, 40, 100);
  EXPECT_EQ(index, 1);
}

}  // namespace
