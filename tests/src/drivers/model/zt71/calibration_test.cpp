// The ZT71 scan strategy's arithmetic, the step-defect search of a window, the shading
// split of command 1005 and the calibration geometry rule, without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gaintable.h"
#include "msgbox.h"
#include "scanpass.h"
#include "zt71.h"

namespace {

// An exposure block: equal times and gains for R, G, B, and the minimum time.
std::vector<uint8_t> Reply(uint16_t r, uint16_t g, uint16_t b, uint8_t gain, uint16_t minTime) {
  std::vector<uint8_t> reply(103, 0);
  const uint16_t t[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    reply[60 + 2 * c] = static_cast<uint8_t>(t[c]);
    reply[61 + 2 * c] = static_cast<uint8_t>(t[c] >> 8);
    reply[72 + c] = gain;
  }
  reply[76] = static_cast<uint8_t>(minTime);
  reply[77] = static_cast<uint8_t>(minTime >> 8);
  return reply;
}

uint32_t Scaled(uint16_t time, uint8_t gain, uint32_t target) {
  return static_cast<uint32_t>(static_cast<float>(time) * GainTableValue(gain) * (target / 100.0f));
}

// ---------------------------------------------------------------------------------------
// Gain search: each channel starts at the model's start index, or at the firmware's gain
// with Image Quality 3, and steps down while its time stays below the minimum.

struct GainCase {
  const char *name;
  uint32_t gainStart;
  uint8_t imageQuality;
  uint16_t minTime;
  int expectStart;  // -1: below the start index, at the first index whose time reaches the minimum
};

class Zt71StrategyGainTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(Zt71StrategyGainTest, ChannelsSolveFromTheirStart) {
  const GainCase &c = GetParam();
  const std::vector<uint8_t> reply = Reply(10000, 10000, 10000, 30, c.minTime);
  zt71::StrategyInputs in;
  in.gainStart = c.gainStart;
  in.imageQuality = c.imageQuality;
  const zt71::StrategyPlan plan = zt71::PlanScanStrategy(in, reply.data());
  const uint32_t scaled = Scaled(10000, 30, 100);
  for (int ch = 0; ch < 3; ++ch) {
    const uint8_t g = plan.record.gainIndex[ch];
    EXPECT_EQ(plan.time[ch], scaled / GainTableValue(g)) << ch;
    if (c.expectStart >= 0) {
      EXPECT_EQ(g, c.expectStart) << ch;
    } else {
      EXPECT_LT(g, c.gainStart);
      EXPECT_GE(plan.time[ch], c.minTime);
      EXPECT_LT(scaled / GainTableValue(g + 1), c.minTime);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zt71, Zt71StrategyGainTest,
                         ::testing::Values(GainCase{"GainStart40", 40, 0, 1000, 40},
                                           GainCase{"GainStart25", 25, 0, 1000, 25},
                                           GainCase{"ImageQuality3StartsAtFirmwareGain", 40, 3, 1000, 30},
                                           GainCase{"ShortTimeStepsDown", 40, 0, 9000, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Times beyond 16 bits: channels closer than the minimum lower their start one at a time,
// six times at most; channels far apart keep theirs.
TEST(Zt71Strategy, StartDropsSixAtMost) {
  struct Case {
    const char *name;
    uint16_t r, g, b, minTime;
    int drops;
  };
  for (const Case &c : {Case{"CloseChannelsSix", 60000, 60000, 60000, 60000, 6},
                        Case{"SeparatingChannelsStop", 60000, 60000, 60000, 100, 3},
                        Case{"ApartChannels", 60000, 30000, 15000, 100, 0}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> reply = Reply(c.r, c.g, c.b, 63, c.minTime);
    zt71::StrategyInputs in;
    const zt71::StrategyPlan plan = zt71::PlanScanStrategy(in, reply.data());
    EXPECT_EQ(3 * 40 - (plan.start[0] + plan.start[1] + plan.start[2]), c.drops);
    // The record carries the 32-bit times in their two halves.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_EQ(uint32_t(plan.record.integrationTimeHigh[ch]) << 16 | plan.record.integrationTimeLow[ch],
                plan.time[ch]);
  }
}

// The record: gains above 63 and a mode byte of 0 as the scanner cannot take them.
TEST(Zt71Strategy, RecordClampsGainsAndMode) {
  std::vector<uint8_t> reply = Reply(10000, 10000, 10000, 70, 1000);
  reply[75] = 0;
  reply[102] = 80;
  zt71::StrategyInputs in;
  in.imageQuality = 3;
  const zt71::StrategyPlan plan = zt71::PlanScanStrategy(in, reply.data());
  EXPECT_EQ(plan.record.gainIndex[0], 63);
  EXPECT_EQ(plan.record.irGainIndex, 63);
  EXPECT_EQ(plan.record.mode, 7);
}

// The line time: the largest time alone when it stands apart from the middle one, else
// the sum of the two, with the smallest added when it lies within the minimum.
TEST(Zt71Strategy, LineTimeOrders) {
  struct Case {
    const char *name;
    uint32_t it[3];
    uint32_t expect;
  };
  const uint32_t w = 500;
  for (const Case &c :
       {Case{"AllApart", {1000, 5000, 9000}, 9000}, Case{"LowTwoClose", {1200, 9000, 1000}, 10000},
        Case{"HighTwoClose", {9000, 1000, 8800}, 17800}, Case{"AllClose", {8800, 8700, 9000}, 26500}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinePeriod(c.it, w), c.expect);
    // The strategy's line time is the same rule on its own times.
    const std::vector<uint8_t> reply = Reply(static_cast<uint16_t>(c.it[0]), static_cast<uint16_t>(c.it[1]),
                                             static_cast<uint16_t>(c.it[2]), 0, w);
    zt71::StrategyInputs in;
    in.imageQuality = 3;
    in.target[0] = in.target[1] = in.target[2] = 100;
    const zt71::StrategyPlan plan = zt71::PlanScanStrategy(in, reply.data());
    EXPECT_EQ(plan.lineTime, LinePeriod(plan.time, w));
  }
}

// InsertState: the wait units that bring the scan time above the transfer time, and the
// rules after the search.
struct InsertCase {
  const char *name;
  bool measured;
  double ticks;  // transfer ticks of 524288 bytes
  bool infrared, infoReturn, multiExposure, newDram;
  uint32_t dpi;
  uint32_t across, along;  // scan area at the maximum resolution
  uint8_t pageByte10;
  int expect;  // -1: the search result less one
};

class Zt71InsertStateTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(Zt71InsertStateTest, FollowsTheTransfer) {
  const InsertCase &c = GetParam();
  const std::vector<uint8_t> reply = Reply(3000, 3000, 3000, 40, 1000);
  zt71::StrategyInputs in;
  in.imageQuality = 3;
  in.measured = c.measured;
  in.ticks = c.ticks;
  in.bytes = 524288;
  in.infrared = c.infrared;
  in.infoReturn = c.infoReturn;
  in.multiExposure = c.multiExposure;
  in.newDram = c.newDram;
  in.scanDpi = c.dpi;
  in.opticalDpi = 5000;
  in.maxResolution = 10000;
  in.area[2] = c.across;
  in.area[3] = c.along;
  in.pageByte10 = c.pageByte10;
  const zt71::StrategyPlan plan = zt71::PlanScanStrategy(in, reply.data());
  if (c.expect >= 0) {
    EXPECT_EQ(plan.insertState, c.expect);
  } else {
    ASSERT_TRUE(plan.searched);
    // The search stops at the first count whose scan time passes the transfer time.
    EXPECT_GT(plan.scanTimeAfter, plan.transferTime);
    const int found = plan.insertState + 1;
    const double lines = c.along * double(c.dpi) / 10000;
    const double before = (plan.lineTime + 1000.0 * (found - 1)) / 1000.0 * lines / 1.5;
    EXPECT_LE(before, plan.transferTime);
    EXPECT_GT(found, 1);
  }
  EXPECT_EQ(plan.record.minIntegrationTime & 0xFF, plan.insertState);
}

INSTANTIATE_TEST_SUITE_P(
    Zt71, Zt71InsertStateTest,
    ::testing::Values(
        InsertCase{"SearchFindsTheCount", true, 4000, false, false, false, false, 1000, 10000, 10000, 0, -1},
        InsertCase{"FiftySixBecomesFifteen", true, 1e9, false, false, false, false, 1000, 10000, 10000, 0,
                   14},
        InsertCase{"NoSearchOnPageByte10", true, 1e9, false, false, false, false, 1000, 10000, 10000, 8, 0},
        InsertCase{"NotMeasuredIsZero", false, 1e9, false, false, false, false, 1000, 10000, 10000, 0, 0},
        InsertCase{"LargeVolumeAddsOne", true, 1e-9, false, false, false, false, 5000, 15000, 80000, 0, 1},
        InsertCase{"LargeVolumeMultiExposure", true, 1e-9, false, false, true, false, 5000, 15000, 80000, 0,
                   0},
        InsertCase{"InfraredAtLeastOne", true, 1e-9, true, false, false, false, 1000, 1000, 1000, 0, 1},
        InsertCase{"InfraredInfoReturn", true, 1e-9, true, true, false, false, 1000, 1000, 1000, 0, 0},
        InsertCase{"NewDram2500", false, 1e-9, false, false, false, true, 2500, 1000, 1000, 0, 1},
        InsertCase{"NewDram5000", false, 1e-9, false, false, false, true, 5000, 1000, 1000, 0, 2},
        InsertCase{"NewDram2499", false, 1e-9, false, false, false, true, 2499, 1000, 1000, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Step defects of one window of 20 samples: one of the six lowest directly followed by one
// of the six highest (ties taken in pixel order) that is higher by more than 34.

TEST(Zt71StepDefects, WindowCases) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, uint16_t>> set;  // samples other than 400
    std::vector<std::pair<int, uint8_t>> marks;
  };
  const Case cases[] = {
      {"Flat", {}, {}},
      {"StepOf34", {{8, 383}, {9, 417}}, {}},
      {"StepOf35", {{8, 383}, {9, 418}}, {{8, 1}, {9, 2}}},
      {"LowBesideANormalPixel", {{8, 300}}, {}},
      {"LowThenHot", {{4, 300}, {5, 600}}, {{4, 1}, {5, 2}}},
      {"HotThenLow", {{0, 600}, {1, 300}}, {}},
      {"LowAtTheEnd", {{19, 300}}, {}},
      {"TwoSteps", {{2, 350}, {3, 450}, {12, 340}, {13, 420}}, {{2, 1}, {3, 2}, {12, 1}, {13, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> v(20, 400);
    for (auto [i, value] : c.set) v[i] = value;
    std::vector<uint8_t> map(20, 0), want(20, 0);
    for (auto [i, mark] : c.marks) want[i] = mark;
    zt71::FindStepDefects(v.data(), 20, map.data());
    EXPECT_EQ(map, want);
  }
}

// ---------------------------------------------------------------------------------------
// Command 1005's split: tagged lines in any order into R, G, B, I pixels; an unknown tag
// leaves its channel at 0 and says so in a box of the library's caption (the open's
// "TavroScope").

TEST(Zt71ShadingSplit, RoutesByTag) {
  const uint16_t pixels = 5;
  zt71::ResetState();
  zt71::State().caption = "TavroScope";
  struct Case {
    const char *name;
    bool wide;
    const char *tags[4];
    uint16_t expect[4];  // channel value of channel R, G, B, I (line value = 10 x (line + 1))
    size_t messages;
  };
  const Case cases[] = {
      {"WideInOrder", true, {"RR", "GG", "BB", "II"}, {10, 20, 30, 40}, 0},
      {"WideReversed", true, {"II", "BB", "GG", "RR"}, {40, 30, 20, 10}, 0},
      {"NarrowBracketTags", false, {"R1", "G2", "BB", "II"}, {10, 20, 30, 40}, 0},
      {"UnknownTagReadsZero", true, {"RR", "XX", "BB", "II"}, {10, 0, 30, 40}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tavro::msgbox::Recorder boxes;
    std::vector<uint8_t> buffer;
    for (int k = 0; k < 4; ++k) {
      buffer.push_back(static_cast<uint8_t>(c.tags[k][0]));
      buffer.push_back(static_cast<uint8_t>(c.tags[k][1]));
      for (int x = 0; x < pixels; ++x) {
        const uint16_t v = static_cast<uint16_t>(10 * (k + 1) + (c.wide ? 1000 * x : x));
        buffer.push_back(static_cast<uint8_t>(v));
        if (c.wide) buffer.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
    std::vector<uint16_t> out16(4 * pixels, 0xFFFF);
    std::vector<uint8_t> out8(4 * pixels, 0xFF);
    zt71::SplitShadingLines(buffer.data(), pixels, c.wide, out16.data(), out8.data());
    for (int x = 0; x < pixels; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        const uint16_t want =
            c.expect[ch] ? static_cast<uint16_t>(c.expect[ch] + (c.wide ? 1000 * x : x)) : 0;
        EXPECT_EQ(c.wide ? out16[4 * x + ch] : out8[4 * x + ch], want) << x << " " << ch;
      }
    ASSERT_EQ(boxes.Requests().size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(boxes.Requests()[0].text, "Scan One Line Error !");
      EXPECT_EQ(boxes.Requests()[0].caption, "TavroScope");
    }
  }
  zt71::ResetState();
}

// The calibration geometry a pass can read.
TEST(Zt71CalibrationGeometry, Bounds) {
  struct Case {
    uint16_t lines, pixels;
    bool valid;
  };
  for (const Case &c :
       {Case{10, 100, false}, Case{11, 100, true}, Case{65, 100, true}, Case{66, 100, false},
        Case{2, 100, false}, Case{20, 0, false}, Case{20, 8190, true}, Case{20, 8191, false}}) {
    SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.pixels));
    const char *reason = nullptr;
    EXPECT_EQ(zt71::CalibrationGeometryValid(c.lines, c.pixels, &reason), c.valid);
    if (!c.valid) {
      EXPECT_NE(reason, nullptr);
    }
  }
}

}  // namespace
