// Motor moves of the HX command object against the simulated controller's motor channel:
// the shared ramp tables and their rewrite, carriage moves with the home stops and the
// read-back, the HOME2 search, focus referencing, the slide feeder, and the limits that
// keep a stuck motor or sensor from hanging a move.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "asicmotor.h"
#include "chipdiag.h"
#include "clock.h"
#include "hxcommand.h"
#include "hxsimfixture.h"

using tavro::simhx::Motor;
using tavro::simhx::Sensor;

namespace {

class MovesTest : public HxSimTest {
 protected:
  void SetUp() override {
    HxSimTest::SetUp();
    g_bChipDiagnostics = false;  // a running move prints a dot for every poll
  }
  void TearDown() override {
    g_bChipDiagnostics = true;
    HxSimTest::TearDown();
  }
  std::vector<uint16_t> FastSlope() const { return Slope(0x1000C000, Reg16(174)); }
  HXCommand cmd_;
};

TEST_F(MovesTest, ShortMoveRewritesTheRampAndLaterMovesUseIt) {
  ASSERT_TRUE(cmd_.MotorMoveForward(10, 0.7f));
  // 15 entries 220, 270, ... with entries 9 and 10 at the target: the ramp is 220 to
  // 620, then 1428.57, padded to 12.
  std::vector<uint16_t> ramp = FastSlope();
  ASSERT_EQ(ramp.size(), 12u);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(ramp[i], static_cast<uint16_t>(1000000.0f / (220.0f + 50 * i) / 0.4f)) << i;
  EXPECT_EQ(ramp[9], static_cast<uint16_t>(1000000.0f / (1000.0f / 0.7f) / 0.4f));
  EXPECT_EQ(Reg24(61), 1u) << "n <= 2r feeds one step";
  EXPECT_EQ(cmd_.position, static_cast<int>(dev_->Position(Motor::Carriage)));
  EXPECT_EQ(AsicState.carriagePosition, 10);
  EXPECT_EQ(dev_->Register(54) & 0x04, 0x04);
  EXPECT_EQ(dev_->Register(51) & 0x04, 0x04) << "carriage post steps";
  EXPECT_EQ(dev_->Register(188), 5);

  // A long move ramps through the rewritten entries and stops at the target.
  ASSERT_TRUE(cmd_.MotorMoveForward(200, 0.7f));
  EXPECT_EQ(FastSlope(), ramp);
  EXPECT_EQ(Reg24(61), 200u - 24);
  EXPECT_EQ(AsicState.carriagePosition, 210);
}

TEST_F(MovesTest, MoveBackAtHomeMovesNothing) {
  uint8_t before[512];
  for (int r = 0; r < 512; ++r) before[r] = dev_->Register(static_cast<uint16_t>(r));
  const uint32_t moves = dev_->MoveCount();
  EXPECT_EQ(cmd_.MotorMoveBack(0.7f), 1);
  // Only the home read's select line (registers 55 and 56) is set up.
  for (int r = 0; r < 512; ++r)
    if (r != 0x101 && r != 55 && r != 56) {
      EXPECT_EQ(dev_->Register(static_cast<uint16_t>(r)), before[r]) << r;
    }
  EXPECT_EQ(dev_->MoveCount(), moves);
  EXPECT_TRUE(dev_->BulkUploads().empty());
}

TEST_F(MovesTest, MoveBackStopsAtHome) {
  dev_->SetPosition(Motor::Carriage, 3000);
  AsicState.carriagePosition = 3000;
  cmd_.position = 3000;
  AsicState.backwardScan = 1;
  EXPECT_EQ(cmd_.MotorMoveBack(0.7f), 1);
  EXPECT_EQ(dev_->Position(Motor::Carriage), 0.0);
  EXPECT_EQ(AsicState.carriagePosition, 0);
  EXPECT_EQ(cmd_.position, 0);
  EXPECT_EQ(AsicState.backwardScan, 0);
  EXPECT_EQ(dev_->Register(13), 4);
  EXPECT_FALSE(dev_->MotorBusy());
}

// The holder sensor of the default profile reads set from 2500 to 2625 steps.
TEST_F(MovesTest, BackToSensorStopsAtHome2) {
  dev_->SetPosition(Motor::Carriage, 5000);
  AsicState.home2Position = 2625;
  EXPECT_TRUE(cmd_.MotorMoveBackToSensor(0.7f));
  EXPECT_NEAR(dev_->Position(Motor::Carriage), 2625.0, 1.0);
  EXPECT_EQ(AsicState.carriagePosition, 2625);
}

TEST_F(MovesTest, Home2Search) {
  {
    SCOPED_TRACE("inside the sensor: at once");
    dev_->SetPosition(Motor::Carriage, 2560);
    const uint32_t moves = dev_->MoveCount();
    EXPECT_TRUE(cmd_.MotorMoveBackwardEx(1, 0.7f, 1));
    EXPECT_EQ(dev_->MoveCount(), moves);
    EXPECT_EQ(dev_->Register(10), 0x40) << "the HOME2 read writes the whole register";
  }
  {
    SCOPED_TRACE("before it: past the sensor and clear again");
    dev_->SetPosition(Motor::Carriage, 0);
    EXPECT_TRUE(cmd_.MotorMoveBackwardEx(1, 0.7f, 1));
    const double at = dev_->Position(Motor::Carriage);
    EXPECT_GT(at, 2625.0);
    EXPECT_LT(at, 2700.0);
    EXPECT_FALSE(dev_->SensorValue(Sensor::Home2));
    EXPECT_EQ(AsicState.home2Position, static_cast<int>(at));
    EXPECT_EQ(cmd_.position, AsicState.home2Position);
    EXPECT_EQ(AsicState.carriagePosition, AsicState.home2Position);
  }
}

TEST_F(MovesTest, FocusReference) {
  AsicState.focusPosition = 33;
  EXPECT_TRUE(cmd_.FocusMoveTo(0, 10.0f));
  EXPECT_EQ(AsicState.focusPosition, 0);
  const double at = dev_->Position(Motor::Focus);
  EXPECT_LT(at, 0.0) << "just off the AF_TOP sensor";
  EXPECT_GT(at, -3.0);
  EXPECT_EQ(dev_->Register(51) & 0x18, 0) << "released";
  EXPECT_TRUE(cmd_.FocusMotorMove(20, 10.0f));
  EXPECT_EQ(AsicState.focusPosition, 20);
  EXPECT_NEAR(dev_->Position(Motor::Focus), at - 20, 0.6);
  EXPECT_TRUE(cmd_.FocusMoveTo(50, 10.0f));
  EXPECT_EQ(AsicState.focusPosition, 0) << "whatever n was";
}

TEST_F(MovesTest, FocusMoveOfNothingWritesDirectionAndEnableOnly) {
  ASSERT_EQ(AsicSetMotorEnable(1), 1);
  dev_->ClearTrace();
  EXPECT_TRUE(cmd_.FocusMotorMove(0, 10.0f));
  const auto writes = dev_->RegisterWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].reg, 10);
  EXPECT_EQ(writes[0].value & 0x20, 0);
  EXPECT_EQ(writes[1].reg, 2);
  EXPECT_EQ(writes[1].value & 0x04, 0x04);
}

// The film feed back to the out sensor stops at its 300th poll that finds AFL_OUT and
// AFL_MIDL set, the 800th once the film backed off. The poll has no pause of its own: a
// poll is its status read and its three sensor reads, so the 500 polls the second count
// adds move the film, at its 333.3 steps a second, 500 x 333.3 x (the time of those
// reads) steps further. A pause of 1 ms a poll would add 167 steps to that.
TEST_F(MovesTest, FeedToOutSensorStopsAtItsCountedPollWithoutPauses) {
  dev_->SetSensorStuck(Sensor::AflOut, 1);
  dev_->SetSensorStuck(Sensor::AflMid, 1);
  const uint64_t pollStart = tavro::clock::SimulatedTimeUs();
  uint8_t status = 0;
  int value = 0;
  ASSERT_TRUE(AsicReadRegister(0x101, &status));
  ASSERT_TRUE(cmd_.ReadAFLOutSensor(&value));
  ASSERT_TRUE(cmd_.ReadAFLMidSensor(&value));
  ASSERT_TRUE(cmd_.ReadAFLInSensor(&value));
  const double pollSeconds = double(tavro::clock::SimulatedTimeUs() - pollStart) / 1e6;
  double moved[2] = {0, 0};
  for (int backedOff = 0; backedOff < 2; ++backedOff) {
    AsicState.filmBackedOff = backedOff;
    dev_->SetPosition(Motor::Film, 5000);
    EXPECT_TRUE(cmd_.FilmFeedToOutSensor(2000, 3.0f));
    moved[backedOff] = 5000 - dev_->Position(Motor::Film);
  }
  AsicState.filmBackedOff = 0;
  EXPECT_NEAR(moved[1] - moved[0], 500 * 333.3 * pollSeconds, 20) << moved[0] << " " << moved[1];
  EXPECT_LT(moved[1], 4000) << "the count did not stop the feed";
}

TEST_F(MovesTest, SlideFeeder) {
  EXPECT_TRUE(cmd_.SlideFeed(5));
  EXPECT_NEAR(dev_->Position(Motor::Slide), 150.0, 0.01) << "type 5 runs its whole feed";
  EXPECT_EQ(dev_->LastMotor(), Motor::Slide);
  dev_->SetPosition(Motor::Slide, 0);
  dev_->SetFeederSlides(3);
  EXPECT_TRUE(cmd_.SlideFeed(3));
  const double at = dev_->Position(Motor::Slide);
  EXPECT_GE(at, 3000.0) << "stopped when the next slide reached the sensor";
  EXPECT_LT(at, 3200.0);
  EXPECT_TRUE(cmd_.SlideFeedInOut());
  EXPECT_EQ(dev_->Register(49) & 0x08, 0) << "slide motor off";
}

// A stuck motor or sensor ends every wait within its limit (each case is a process of
// its own under ctest, so the long simulated waits run side by side). A move's poll and its
// wait for a stuck motor share one limit, and a sequence of moves ends at the first that
// did not complete.
struct StuckCase {
  const char *name;
  bool stuckMotor;
  Sensor sensor;
  int value;  // -1: the sensor works
  bool (*move)(HXCommand &);
  bool result;
  uint32_t limits;  // the chip layer's limits of 60000 ms that the call may take
};
void PrintTo(const StuckCase &c, std::ostream *os) {
  *os << c.name;
}

class StuckTest : public MovesTest, public testing::WithParamInterface<StuckCase> {};

TEST_P(StuckTest, EndsWithinTheLimit) {
  const StuckCase &c = GetParam();
  g_bChipDiagnostics = true;
  dev_->SetStuckMotor(c.stuckMotor);
  if (c.value >= 0) dev_->SetSensorStuck(c.sensor, c.value);
  dev_->SetPosition(Motor::Carriage, c.stuckMotor ? 500 : 0);
  const uint64_t before = tavro::clock::SimulatedTimeUs() / 1000;  // the clock of the limits
  testing::internal::CaptureStdout();
  const bool result = c.move(cmd_);
  const std::string out = testing::internal::GetCapturedStdout();
  const uint64_t took = tavro::clock::SimulatedTimeUs() / 1000 - before;
  EXPECT_EQ(result, c.result);
  if (!c.result) {
    EXPECT_NE(out.find("......Test Error !!\n"), std::string::npos);
  }
  EXPECT_LT(took, c.limits * 60000 + 5000) << "each wait gives up after 60000 ms";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StuckTest,
    testing::Values(StuckCase{"carriageForward", true, Sensor::Home, -1,
                              [](HXCommand &c) { return c.MotorMoveForward(500, 0.7f); }, false, 1},
                    StuckCase{"homeMove", true, Sensor::Home, -1,
                              [](HXCommand &c) { return c.MotorMoveBack(0.7f) != 0; }, false, 1},
                    StuckCase{"focusToTop", true, Sensor::AfTop, -1,
                              [](HXCommand &c) { return c.FocusMoveToTop(80, 10.0f, 0); }, false, 1},
                    StuckCase{"focusMoveTo", true, Sensor::AfTop, -1,
                              [](HXCommand &c) { return c.FocusMoveTo(0, 10.0f); }, false, 1},
                    StuckCase{"focusMove", true, Sensor::AfTop, -1,
                              [](HXCommand &c) { return c.FocusMotorMove(40, 10.0f); }, false, 1},
                    StuckCase{"slideFeed", true, Sensor::SlideFeed, -1,
                              [](HXCommand &c) { return c.SlideFeed(5); }, false, 2},
                    StuckCase{"slideSensorNeverClears", false, Sensor::SlideFeed, 1,
                              [](HXCommand &c) { return c.SlideFeed(3); }, false, 2},
                    StuckCase{"afTopNeverSetFeedRunsOut", false, Sensor::AfTop, 0,
                              [](HXCommand &c) { return c.FocusMoveToTop(80, 10.0f, 0); }, true, 2},
                    StuckCase{"home2NeverSetFeedRunsOut", false, Sensor::Home2, 0,
                              [](HXCommand &c) { return c.MotorMoveBackwardEx(1, 0.7f, 1); }, true, 2}),
    [](const testing::TestParamInfo<StuckCase> &info) { return std::string(info.param.name); });

}  // namespace
