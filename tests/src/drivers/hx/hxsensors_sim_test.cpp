// Sensors, status parts and the film-loader and slide sequences of the HX command object
// against the simulated controller's sensors: reads and their failures, the slide holder
// check, the inserted-strip sequence with its back-off, film loading and the buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chipdiag.h"
#include "clock.h"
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
  // The loader's sensors read set while their light passes and clear under film.
  ASSERT_TRUE(cmd_.ReadAFLInSensor(&v));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AFL_IN sensor = 1\n");
  g_bChipDiagnostics = false;
  EXPECT_EQ(v, 1);
  EXPECT_EQ(AsicState.holderState & 0x08, 0) << "bit 3 follows a reading of 0";
  EXPECT_FALSE(cmd_.ReadAFLInMidSensors());
  dev_->InsertFilm(-5, 60);  // covers the entry and mid sensors, not the exit
  ASSERT_TRUE(cmd_.ReadAFLInSensor(&v));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(AsicState.holderState & 0x08, 0x08);
  ASSERT_TRUE(cmd_.ReadAFLMidSensor(&v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(cmd_.ReadAFLOutSensor(&v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(AsicState.holderState & 0x10, 0);
  EXPECT_TRUE(cmd_.ReadAFLInMidSensors()) << "both read 0";
  dev_->InsertFilm(-5, 120);  // the exit as well
  ASSERT_TRUE(cmd_.ReadAFLOutSensor(&v));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(AsicState.holderState & 0x10, 0x10);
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

// A strip already over the entry and mid sensors (both read 0) is positioned where it
// lies; with no strip at the sensors nothing happens.
TEST_F(SensorsTest, InsertedStripAlreadyAtTheMidSensorMovesNothing) {
  for (const bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip over both" : "no strip");
    AsicState.holderState = 0;
    if (strip) dev_->InsertFilm(-5, 60);
    const uint32_t moves = dev_->MoveCount();
    ASSERT_TRUE(cmd_.PositionInsertedFilm(4.0f));
    EXPECT_EQ(AsicState.holderState & 0x05, strip ? 0x05 : 0x00);
    EXPECT_EQ(dev_->MoveCount(), moves);
  }
}

// A strip just inserted at the entry (AFL_IN 0, AFL_MIDL 1) is fed until it covers the
// mid sensor, then 525 steps on; a strip that then covers the exit sensor is backed off
// (500 steps after an intake that ended on the sensors, 1500 after one that ran its 2300
// steps out), and one that has left both the entry and the mid sensor is not positioned.
TEST_F(SensorsTest, InsertedStripIsPositioned) {
  using tavro::simhx::kAflMidMm;
  using tavro::simhx::kFilmMmPerStep;
  using tavro::simhx::kStripEntryMm;
  const double toMid = (kAflMidMm - kStripEntryMm) / kFilmMmPerStep;
  const struct {
    const char *name;
    double length;  // mm, the head kStripEntryMm past the entry sensor
    Sensor stuck;
    int stuckValue;  // -1: no sensor stuck
    bool positioned;
    int backedOff, cleared;
    double travel;  // film steps
  } cases[] = {
      {"short of the exit", 150, Sensor::AflOut, -1, true, 0, 1, toMid + 525},
      {"at the exit after the sensors: 500 back", 150, Sensor::AflOut, 0, true, 1, 1, toMid + 525 - 500},
      {"intake runs out: 1500 back", 300, Sensor::AflMid, 1, true, 1, 0, 2300 + 525 - 1500},
      {"a short strip passes both sensors", 20, Sensor::AflOut, -1, false, 0, 0, 2300 + 525},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dev_->InsertFilm(kStripEntryMm - c.length, c.length);
    if (c.stuckValue >= 0) dev_->SetSensorStuck(c.stuck, c.stuckValue);
    AsicState.holderState = 0x20;
    const double start = Film();
    ASSERT_TRUE(cmd_.PositionInsertedFilm(4.0f));
    EXPECT_EQ(AsicState.holderState & 0x25, c.positioned ? 0x05 : 0x20);
    EXPECT_EQ(AsicState.filmBackedOff, c.backedOff);
    EXPECT_EQ(AsicState.filmAtFirstFrame, c.positioned ? 1 : 0);
    EXPECT_EQ(AsicState.filmCleared, c.cleared);
    EXPECT_NEAR(Film() - start, c.travel, 6.0);
    TearDown();
  }
}

// The forward run of LoadFilm (any mode but 1) feeds a strip at the sensors on until both
// the entry and the mid sensor read set again, then 1000 steps further.
TEST_F(SensorsTest, LoadFilmFeedsTheStripPastTheMidSensor) {
  dev_->InsertFilm(-30, 50);  // at the entry only
  dev_->SetPosition(Motor::Carriage, 800);
  AsicState.holderState = 0x05;
  ASSERT_TRUE(cmd_.LoadFilm(0));
  // Fed until the strip's tail has passed the mid sensor (30 + 28 mm), then 1000 steps.
  EXPECT_NEAR(Film(), (30.0 + tavro::simhx::kAflMidMm) / tavro::simhx::kFilmMmPerStep + 1000, 3.0);
  EXPECT_EQ(AsicState.holderState & 0x01, 0);
  const int sensors =
      (dev_->SensorValue(Sensor::AflIn) ? 0 : 0x08) | (dev_->SensorValue(Sensor::AflOut) ? 0 : 0x10);
  EXPECT_EQ(AsicState.holderState & 0x18, sensors);
  EXPECT_EQ(dev_->Position(Motor::Carriage), 0.0) << "the carriage went home";
  EXPECT_EQ(AsicState.frameIndex, 0);
}

// The open's film step (LoadFilm 1): the loader runs backward until its 300th poll that
// reads AFL_OUT and AFL_MIDL set. On an empty loader every poll does, so the run ends
// after 300 polls, a few hundred film steps at most, instead of running the loader's
// 20000-step travel to the poll limit; with a strip over the mid sensor it runs on until
// the strip has left it, and then its 300 polls.
TEST_F(SensorsTest, UnloadRunEndsOnItsSensorsWithoutAStrip) {
  const double start = Film();
  const uint64_t before = tavro::clock::SimulatedTimeUs();
  ASSERT_TRUE(cmd_.LoadFilm(1));
  EXPECT_LT(start - Film(), 600.0) << "film steps";
  EXPECT_LT(tavro::clock::SimulatedTimeUs() - before, 3'000'000u) << "device time, us";

  SetUp();
  dev_->InsertFilm(-100, 150);  // from the entry over the mid sensor to 50 mm
  const double from = Film();
  ASSERT_TRUE(cmd_.LoadFilm(1));
  EXPECT_TRUE(dev_->SensorValue(Sensor::AflMid)) << "the strip has left the mid sensor";
  EXPECT_GT(from - Film(), (50.0 - tavro::simhx::kAflMidMm) / tavro::simhx::kFilmMmPerStep);
  EXPECT_LT(from - Film(), (50.0 - tavro::simhx::kAflMidMm) / tavro::simhx::kFilmMmPerStep + 600.0);
}

TEST_F(SensorsTest, FilmMovesRecordTheEntrySensor) {
  ASSERT_TRUE(cmd_.FilmMotorPrepare());
  dev_->InsertFilm(-5, 200);
  ASSERT_TRUE(cmd_.FilmMotorForward(20, 3.0f));
  EXPECT_EQ(AsicState.aflInSeen, 0) << "the entry sensor under film reads 0";
  EXPECT_NEAR(Film(), 20.0, 0.01);
  dev_->RemoveFilm();
  ASSERT_TRUE(cmd_.FilmMotorBackward(20, 3.0f));
  EXPECT_EQ(AsicState.aflInSeen, 2) << "a reading of 1 is kept as 2";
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
