// The film transport procedures against the simulated HX controller, with a line source
// in place of the chip layer's line scan: it draws the sensor line over the window from
// the strip's position on the film motor, with the drive's play on direction changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "chipdiag.h"
#include "hxsimfixture.h"
#include "zel_fwfunction.h"

using tavro::simhx::Motor;

namespace {

// Strip geometry: 35 mm film with 4.75 mm perforation pitch, holes 1.98 mm long, eight
// perforations a frame, six frames; the sensor line lies along the strip at 5000 dpi.
constexpr double kPerfPitchMm = 4.75;
constexpr double kHoleMm = 1.98;
constexpr double kFramePitchMm = 8 * kPerfPitchMm;
constexpr double kStripMm = 6 * kFramePitchMm;
constexpr double kWindowMm = 60.0;  // the light path on the loader path
constexpr double kPixelMm = 25.4 / 5000.0;
constexpr double kPlaySteps = 3.0;
constexpr double kFramePitchSteps = kFramePitchMm / tavro::simhx::kFilmMmPerStep;
constexpr double kPxPerStep = tavro::simhx::kFilmMmPerStep / kPixelMm;

struct LineSource {
  tavro::simhx::SimHxController *dev = nullptr;
  double headMm = 0.0;  // the strip's leading end at film position 0
  bool inserted = false;
  double film = 0.0;  // film position after the play, steps
  bool failReads = false;
  bool alwaysDark = false;
  int reads = 0;

  double Follow() {
    const double m = dev->Position(Motor::Film);
    if (m > film + kPlaySteps / 2) film = m - kPlaySteps / 2;
    if (m < film - kPlaySteps / 2) film = m + kPlaySteps / 2;
    return film;
  }
  uint8_t Level(double mm) const {
    if (alwaysDark) return 40;
    const double head = headMm + film * tavro::simhx::kFilmMmPerStep;
    if (!inserted || mm > head || mm < head - kStripMm) return 250;  // open window
    return std::fmod(head - mm, kPerfPitchMm) < kHoleMm ? 250 : 60;
  }
};
LineSource g_source;

}  // namespace

namespace {

// The procedures' command object with the line source in place of the line scan.
class LineSourceCommand : public HXCommand {
 public:
  int ScanLines(uint8_t *buffer, int mode) override {
    m_ScanInfo.iColorMode = mode;
    ++g_source.reads;
    if (g_source.failReads) return 0;
    g_source.Follow();
    for (int x = 0; x < kFwLinePixels; ++x) {
      const uint8_t v = g_source.Level(kWindowMm + (x - 3600) * kPixelMm);
      std::memset(buffer + 3 * x, v, 3);
    }
    return 1;
  }
  bool TestScanBlack() override { return false; }
};

}  // namespace

class FilmTransportTest : public HxSimTest {
 protected:
  void SetUp() override {
    HxSimTest::SetUp();
    g_bChipDiagnostics = false;
    folder_ = std::filesystem::temp_directory_path() /
              ("hxfilm-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
    std::snprintf(AsicState.dataFolder, sizeof AsicState.dataFolder, "%s", folder_.c_str());
    g_source = LineSource();
    g_source.dev = dev_.get();
    InstallCommandObjects(&command_, nullptr);
    g_source.Follow();
    fw_.m_bKeepReference = 0;
    fw_.m_HolePositions.clear();
  }
  void TearDown() override {
    InstallCommandObjects(nullptr, nullptr);
    std::filesystem::remove_all(folder_);
    g_bChipDiagnostics = true;
    HxSimTest::TearDown();
  }
  // The strip on the loader path with its leading end at mm.
  void Insert(double headMm) {
    dev_->InsertFilm(headMm - kStripMm, kStripMm);
    g_source.inserted = true;
    g_source.headMm = headMm - g_source.Follow() * tavro::simhx::kFilmMmPerStep;
  }
  double Film() { return g_source.Follow(); }
  ZEL_FwFunction &fw_ = g_FwFunction;
  std::filesystem::path folder_;
  LineSourceCommand command_;
};

TEST_F(FilmTransportTest, FramesFollowTheIndexToTheEndAndBack) {
  Insert(kWindowMm - 10.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  ASSERT_EQ(AsicState.filmReversed, 1) << "the film is loaded";
  EXPECT_EQ(AsicState.frameIndex, 0);
  EXPECT_EQ(AsicState.holderState & 0x25, 0x05);
  EXPECT_EQ(AsicState.filmAtFirstFrame, 1);
  const double first = Film();

  // Each frame lies where the index says, and each move lands within 80 px (plus one
  // step of play) of a whole frame pitch from where it started.
  auto check = [&](double before, int direction) {
    const double moved = Film() - before;
    EXPECT_LE(std::abs(moved - direction * kFramePitchSteps) * kPxPerStep, 80.0 + kPxPerStep)
        << "frame " << AsicState.frameIndex;
    EXPECT_EQ(std::lround((Film() - first) / kFramePitchSteps), AsicState.frameIndex);
  };
  int moves = 0;
  while (!AsicState.filmAtLastFrame && moves < 10) {
    const double before = Film();
    const int index = AsicState.frameIndex;
    ASSERT_EQ(fw_.MoveFrame(2), 1);
    ++moves;
    if (AsicState.filmAtLastFrame) {
      EXPECT_EQ(AsicState.frameIndex, index) << "the end leaves the index";
      EXPECT_LE(std::abs(Film() - before) * kPxPerStep, 80.0 + kPxPerStep) << "back on the last frame";
      break;
    }
    EXPECT_EQ(AsicState.frameIndex, index + 1);
    check(before, 1);
  }
  EXPECT_EQ(AsicState.frameIndex, 5);
  EXPECT_EQ(AsicState.filmEndReached, 1);
  EXPECT_EQ(AsicState.holderState & 0x20, 0x20);

  // At the end nothing more moves forward.
  const uint32_t count = dev_->MoveCount();
  EXPECT_EQ(fw_.MoveFrame(2), 1);
  EXPECT_EQ(dev_->MoveCount(), count);

  while (AsicState.frameIndex > 0) {
    const double before = Film();
    const int index = AsicState.frameIndex;
    ASSERT_EQ(fw_.MoveFrame(1), 1);
    ASSERT_EQ(AsicState.frameIndex, index - 1);
    check(before, -1);
  }
  EXPECT_EQ(AsicState.filmAtFirstFrame, 1);
  EXPECT_EQ(AsicState.filmAtLastFrame, 0);
  EXPECT_EQ(AsicState.holderState & 0x20, 0);
  const uint32_t atFirst = dev_->MoveCount();
  EXPECT_EQ(fw_.MoveFrame(1), 1);
  EXPECT_EQ(dev_->MoveCount(), atFirst) << "nothing moves before the first frame";
  EXPECT_EQ(fw_.MoveFrame(3), 0);
}

TEST_F(FilmTransportTest, LoadWithTheWindowCoveredBacksOutFirst) {
  Insert(kWindowMm + 30.0);
  const double start = Film();
  double lowest = start;
  // The line source sees every position the film takes between moves.
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  lowest = std::min(lowest, Film());
  EXPECT_EQ(AsicState.filmReversed, 1);
  EXPECT_EQ(AsicState.filmAtFirstFrame, 1);
  // The film went back until the window was clear, then forward again to the first
  // frame: its leading end ends up some 17 mm past the window.
  const double head = g_source.headMm + Film() * tavro::simhx::kFilmMmPerStep;
  EXPECT_NEAR(head - kWindowMm, 170 * tavro::simhx::kFilmMmPerStep, 6.0);
}

TEST_F(FilmTransportTest, SingleStepsTakeUpThePlay) {
  Insert(kWindowMm - 10.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  // Backward after forward moves: the first steps only take up the play.
  const double before = Film();
  const double motor = dev_->Position(Motor::Film);
  ASSERT_EQ(fnMoveFilmStep(false, 1), 1);
  EXPECT_LT(Film(), before - 0.5) << "the film was seen to move";
  EXPECT_GT(dev_->Position(Motor::Film), motor - 12) << "at most 11 single steps";
  EXPECT_EQ(fw_.m_bKeepReference, 0);

  const uint32_t count = dev_->MoveCount();
  ASSERT_EQ(fnMoveFilmStep(true, 0), 1);
  EXPECT_EQ(dev_->MoveCount(), count);

  const double m2 = dev_->Position(Motor::Film);
  ASSERT_EQ(fnMoveFilmStep(true, 20), 1);
  const double moved = dev_->Position(Motor::Film) - m2;
  EXPECT_GE(moved, 20.0);
  EXPECT_LE(moved, 30.0);
}

TEST_F(FilmTransportTest, UnloadMovesTheFilmOut) {
  Insert(kWindowMm - 10.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  ASSERT_EQ(fw_.UnloadFilm(2), 1);
  EXPECT_EQ(AsicState.filmReversed, 0);
  EXPECT_EQ(AsicState.holderState & 0x01, 0);
  EXPECT_EQ(AsicState.frameIndex, 0);
  EXPECT_EQ(AsicState.filmMoveFlag, 0);
  EXPECT_EQ(g_source.Level(kWindowMm), 250) << "the window is clear";
}

// Failures end the procedures with 0, and nothing waits without end.
TEST_F(FilmTransportTest, FailuresEndTheProcedures) {
  Insert(kWindowMm - 10.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);

  g_source.failReads = true;
  EXPECT_EQ(fw_.MoveFrame(2), 0) << "line reading failed";
  EXPECT_EQ(fnMoveFilmStep(true, 5), 0);
  EXPECT_EQ(AsicState.frameIndex, 0);
  g_source.failReads = false;

  // A film that never clears the window: the unload gives up after the loader's travel.
  g_source.alwaysDark = true;
  const uint32_t before = dev_->MoveCount();
  EXPECT_EQ(fw_.UnloadFilm(2), 0);
  EXPECT_LE(dev_->MoveCount() - before, 2u * (20000 / 370 + 2)) << "bounded";
  g_source.alwaysDark = false;

  dev_->SetStuckMotor(true);
  EXPECT_EQ(fw_.MoveFrame(2), 0);
  EXPECT_EQ(fw_.UnloadFilm(2), 0);
  EXPECT_EQ(AsicState.frameIndex, 0);
  dev_->SetStuckMotor(false);
}

TEST_F(FilmTransportTest, UnloadWithoutFilmOnlyRunsTheLoader) {
  AsicState.filmReversed = 0;
  AsicState.filmMoveFlag = 0;
  EXPECT_EQ(fw_.UnloadFilm(1), 1);
  EXPECT_EQ(g_source.reads, 0) << "no window reading";
}
