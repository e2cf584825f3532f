// Sensors, status parts and the film-loader and slide sequences of the HX command object
// against the simulated controller's sensors: reads and their failures, the slide holder
// check, the inserted-strip sequence with its back-off, film loading and the buttons.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chipdiag.h"
#include "hxcommand.h"
#include "hxsimfixture.h"

using tavro::simhx::Motor;
using tavro::simhx::Sensor;

namespace {

class SensorsTest : public HxSimTest {
 protected:
  void SetUp() override {
    HxSimTest::SetUp();
    g_bChipDiagnostics = false;
  }
  void TearDown() override {
    g_bChipDiagnostics = true;
    HxSimTest::TearDown();
  }
  double Film() { return dev_->Position(Motor::Film); }
  HXCommand cmd_;
};

TEST_F(SensorsTest, ReadsFollowTheMechanics) {
  int v = -1;
  g_bChipDiagnostics = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(cmd_.ReadAFLInSensor(&v));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AFL_IN sensor = 0\n");
  g_bChipDiagnostics = false;
  EXPECT_EQ(v, 0);
  EXPECT_EQ(AsicState.holderState & 0x08, 0x08) << "entry clear";
  dev_->InsertFilm(-5, 100);  // covers the entry and mid sensors
  ASSERT_TRUE(cmd_.ReadAFLInSensor(&v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(AsicState.holderState & 0x08, 0);
  ASSERT_TRUE(cmd_.ReadAFLMidSensor(&v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(cmd_.ReadAFLOutSensor(&v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(cmd_.ReadAFLInMidSensors());
  ASSERT_TRUE(cmd_.ReadSlideInSensor(&v));
  EXPECT_EQ(v, 0) << "the same pin with select 0";
  dev_->SetSlideHolder(true);
  ASSERT_TRUE(cmd_.ReadSlideInSensor(&v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(cmd_.ReadSlideUpSensor()) << "true when its bit is clear";
  ASSERT_TRUE(cmd_.ReadAFTopSensor(&v));
  EXPECT_EQ(v, 0);
  dev_->SetPosition(Motor::Focus, 0);
  ASSERT_TRUE(cmd_.ReadAFTopSensor(&v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(cmd_.ReadHome2Sensor());
  EXPECT_EQ(dev_->Register(10), 0x40);
  // Outputs written to the input registers stay as written.
  ASSERT_EQ(AsicSetRegisterBits(49, 3, 1, 1), 1);
  uint8_t r49 = 0;
  ASSERT_EQ(AsicReadRegister(49, &r49), 1);
  EXPECT_EQ(r49 & 0x08, 0x08);
}

TEST_F(SensorsTest, FailedReadChangesNothing) {
  AsicState.holderState = 0x18;
  cmd_.aflIn = 7;
  dev_->InsertFilm(-5, 200);
  dev_->FailRequest(0x8E);
  int v = -1;
  EXPECT_FALSE(cmd_.ReadAFLInSensor(&v));
  EXPECT_FALSE(cmd_.ReadAFLOutSensor(&v));
  EXPECT_EQ(v, -1);
  EXPECT_EQ(cmd_.aflIn, 7);
  EXPECT_EQ(AsicState.holderState, 0x18);
  EXPECT_TRUE(cmd_.ReadFilmState()) << "status parts never fail towards the caller";
  EXPECT_FALSE(cmd_.ReadGpio15To18()) << "except the button snapshot";
}

TEST_F(SensorsTest, SlideHolderRunsTheFocusCycleOnce) {
  dev_->SetSlideHolder(true);
  ASSERT_TRUE(cmd_.ReadSlideState());
  EXPECT_EQ(AsicState.holderState & 0x05, 0x01);
  EXPECT_EQ(AsicState.focusPosition, 0);
  EXPECT_EQ(dev_->LastMotor(), Motor::Focus);
  const uint32_t moves = dev_->MoveCount();
  EXPECT_GT(moves, 3u);
  ASSERT_TRUE(cmd_.ReadSlideState());
  EXPECT_EQ(dev_->MoveCount(), moves) << "later polls do nothing";
  dev_->SetSlideHolder(false);
  ASSERT_TRUE(cmd_.ReadSlideState());
  EXPECT_EQ(AsicState.holderState & 0x01, 0);
}

TEST_F(SensorsTest, InsertedStripWithoutFilmAtTheSensors) {
  const uint32_t moves = dev_->MoveCount();
  ASSERT_TRUE(cmd_.PositionInsertedFilm(4.0f));
  EXPECT_EQ(AsicState.holderState & 0x05, 0x05);
  EXPECT_EQ(dev_->MoveCount(), moves);
}

TEST_F(SensorsTest, InsertedStripIsPositioned) {
  const struct {
    const char *name;
    int stuckMid;  // -1: the mid sensor works
    double backOff;
  } cases[] = {{"eject ends on the sensors: 500 back", -1, 500}, {"eject runs out: 1500 back", 1, 1500}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dev_->InsertFilm(10, 150);  // past the entry sensor, over the mid sensor
    if (c.stuckMid >= 0) dev_->SetSensorStuck(Sensor::AflMid, c.stuckMid);
    AsicState.holderState = 0x20;
    const double start = Film();
    ASSERT_TRUE(cmd_.PositionInsertedFilm(4.0f));
    EXPECT_EQ(AsicState.holderState & 0x25, 0x05);
    EXPECT_EQ(AsicState.filmBackedOff, 1);
    EXPECT_EQ(AsicState.filmAtFirstFrame, 1);
    EXPECT_EQ(AsicState.filmCleared, c.stuckMid < 0 ? 1 : 0);
    const double ejected = c.stuckMid < 0 ? (40.0 - 10.0) / tavro::simhx::kFilmMmPerStep : 2300.0;
    EXPECT_NEAR(Film() - start, ejected + 525 - c.backOff, 6.0);
    TearDown();
  }
}

TEST_F(SensorsTest, LoadFilmFeedsToTheMidSensor) {
  dev_->InsertFilm(-30, 50);  // at the entry only
  dev_->SetPosition(Motor::Carriage, 800);
  AsicState.holderState = 0x05;
  ASSERT_TRUE(cmd_.LoadFilm(0));
  // Fed until the strip reaches the mid sensor (20 mm), then 1000 steps further.
  EXPECT_NEAR(Film(), 20.0 / tavro::simhx::kFilmMmPerStep + 1000, 3.0);
  EXPECT_EQ(AsicState.holderState & 0x01, 0);
  const int sensors =
      (dev_->SensorValue(Sensor::AflIn) ? 0 : 0x08) | (dev_->SensorValue(Sensor::AflOut) ? 0 : 0x10);
  EXPECT_EQ(AsicState.holderState & 0x18, sensors);
  EXPECT_EQ(dev_->Position(Motor::Carriage), 0.0) << "the carriage went home";
  EXPECT_EQ(AsicState.frameIndex, 0);
}

// The open's film step without a strip: the loader runs its 20000-step travel towards the
// out sensor, which lasts about as long as the 60000 ms poll limit. The limit counts on the
// device's clock, so the move ends at the same film position on every run, also while busy
// threads beside it slow the polls down: the same within a microstep (half a step), as the
// limit's clock counts whole milliseconds from wherever in its millisecond the move starts.
TEST_F(SensorsTest, LoadWithoutFilmEndsAtTheSamePositionEveryTime) {
  struct Load {
    const char *name;
    int busyThreads;
  };
  const Load loads[] = {{"idle", 0}, {"loaded", 3}};
  std::vector<double> travel;
  for (const Load &l : loads) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < l.busyThreads; ++i)
      busy.emplace_back([&stop] {
        volatile unsigned spin = 0;
        while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    dev_->ClearTrace();
    const double start = Film();
    const bool loaded = cmd_.LoadFilm(1);
    stop = true;
    for (std::thread &t : busy) t.join();
    EXPECT_TRUE(loaded) << l.name;
    travel.push_back(start - Film());
    EXPECT_GT(travel.back(), 19900.0) << l.name << ": the travel's time is within the limit";
    EXPECT_LE(travel.back(), 20000.0) << l.name;
    EXPECT_NEAR(travel.back(), travel.front(), 0.5) << l.name;
  }
}

TEST_F(SensorsTest, FilmMovesRecordTheEntrySensor) {
  ASSERT_TRUE(cmd_.FilmMotorPrepare());
  dev_->InsertFilm(-5, 200);
  ASSERT_TRUE(cmd_.FilmMotorForward(20, 3.0f));
  EXPECT_EQ(AsicState.aflInSeen, 2);
  EXPECT_NEAR(Film(), 20.0, 0.01);
  dev_->RemoveFilm();
  ASSERT_TRUE(cmd_.FilmMotorBackward(20, 3.0f));
  EXPECT_EQ(AsicState.aflInSeen, 0);
  EXPECT_NEAR(Film(), 0.0, 0.01);
}

TEST_F(SensorsTest, ButtonsAreReadSilently) {
  g_bChipDiagnostics = true;
  for (bool pressed : {false, true}) {
    for (int gpio : {15, 16, 17, 18}) dev_->PressButton(gpio, pressed);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cmd_.ReadGpio15To18());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no input changed between the reads";
    EXPECT_EQ(cmd_.gpio15, pressed ? 0x40 : 0);
    EXPECT_EQ(cmd_.gpio16, pressed ? 0x80 : 0);
    EXPECT_EQ(cmd_.gpio17, pressed ? 0x01 : 0);
    EXPECT_EQ(cmd_.gpio18, pressed ? 0x02 : 0);
  }
  EXPECT_EQ(dev_->Register(53) & 0xC0, 0);
  EXPECT_EQ(dev_->Register(54) & 0x03, 0);
}

}  // namespace
