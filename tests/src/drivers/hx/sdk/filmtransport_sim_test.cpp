// The film transport procedures against the simulated HX scanner "hx-93" with a
// "negative-135" strip in its film loader, after the library's own open: the sensor line
// at the holder sensor crosses the strip's perforations, the film drive has play, and
// the frames' ground truth (scene frame rectangles at the film's simulated shift) tells
// which frame the procedures brought under the window. The loader takes the strip in
// with the scene's last frame first, so frame index k is the scene's frame n - 1 - k.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "hxdriverfixture.h"

using tavro::simhx::Motor;

namespace {

constexpr double kPixelMm = 25.4 / 5000.0;
constexpr double kFrameTolerancePx = 80.0;  // a frame move lands within this of its reference

class FilmTransportSimTest : public HxDriverSimTest {
 protected:
  void SetUp() override {
    HxDriverSimTest::SetUp();
    fw_.m_bKeepReference = 0;
    fw_.m_HolePositions.clear();
  }
  // The strip in the loader with its leading end (past the scene's last frame) headMm
  // along the loader path; the window lies at kFilmWindowMm.
  void Insert(double headMm) {
    const double length = dev_->SceneModel()->Film().Width();
    dev_->InsertFilm(headMm - length, length);
  }
  // Holder x of the sensor line's centre pixel (the film reading starts at the machine edge).
  double ViewCentreMm() const { return (fw_.m_iMachineEdge + 3600) * kPixelMm; }
  int Frames() { return static_cast<int>(dev_->SceneModel()->Frames().size()); }
  // How far the centre of the frame of index k lies from the view's centre (mm, film at
  // its shift).
  double FrameOffsetMm(int k) {
    const auto &f = dev_->SceneModel()->Frames().at(static_cast<size_t>(Frames() - 1 - k));
    return (f.left + f.right) / 2 + dev_->FilmShiftMm() - ViewCentreMm();
  }
  // The index of the frame whose centre lies nearest the view's centre.
  int FrameUnderWindow() {
    int best = -1;
    double nearest = 1e9;
    for (int k = 0; k < Frames(); ++k)
      if (std::fabs(FrameOffsetMm(k)) < nearest) nearest = std::fabs(FrameOffsetMm(k)), best = k;
    return nearest < 19.0 ? best : -1;
  }
  ZEL_FwFunction &fw_ = g_FwFunction;
};

// Load, then next-frame moves to the strip's end and previous-frame moves back to the
// first frame: after each move the frame under the window is the one the index names,
// one frame pitch on within the 80 px of the hole pattern.
TEST_F(FilmTransportSimTest, FramesFollowTheIndexToTheEndAndBack) {
  Insert(tavro::simhx::kFilmWindowMm - 10.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  ASSERT_EQ(AsicState.filmReversed, 1) << "the film is loaded";
  EXPECT_EQ(AsicState.frameIndex, 0);
  EXPECT_EQ(AsicState.holderState & 0x25, 0x05);
  EXPECT_EQ(AsicState.filmAtFirstFrame, 1);
  ASSERT_EQ(FrameUnderWindow(), 0) << "offset " << FrameOffsetMm(0);

  auto landed = [&](int k, double before, const char *what) {
    EXPECT_EQ(FrameUnderWindow(), k) << what;
    EXPECT_LE(std::fabs(FrameOffsetMm(k) - before) / kPixelMm, kFrameTolerancePx)
        << what << " frame " << k << ": " << FrameOffsetMm(k) << " mm, before " << before;
  };
  const int frames = Frames();
  for (int k = 1; k < frames; ++k) {
    const double before = FrameOffsetMm(k - 1);
    ASSERT_EQ(fw_.MoveFrame(2), 1);
    ASSERT_EQ(AsicState.frameIndex, k);
    EXPECT_EQ(AsicState.filmAtLastFrame, 0);
    landed(k, before, "next");
  }

  // Past the last frame the window reads bright: the film goes back one frame, the index
  // stays and the end flags and status bit 5 are set.
  const double last = FrameOffsetMm(frames - 1);
  ASSERT_EQ(fw_.MoveFrame(2), 1);
  EXPECT_EQ(AsicState.frameIndex, frames - 1);
  EXPECT_EQ(AsicState.filmAtLastFrame, 1);
  EXPECT_EQ(AsicState.filmEndReached, 1);
  EXPECT_EQ(AsicState.holderState & 0x20, 0x20);
  landed(frames - 1, last, "back from the end");
  const uint32_t count = dev_->MoveCount();
  EXPECT_EQ(fw_.MoveFrame(2), 1);
  EXPECT_EQ(dev_->MoveCount(), count) << "nothing moves past the last frame";

  for (int k = frames - 2; k >= 0; --k) {
    const double before = FrameOffsetMm(k + 1);
    ASSERT_EQ(fw_.MoveFrame(1), 1);
    ASSERT_EQ(AsicState.frameIndex, k);
    EXPECT_EQ(AsicState.filmAtLastFrame, 0);
    EXPECT_EQ(AsicState.holderState & 0x20, 0);
    landed(k, before, "previous");
  }
  EXPECT_EQ(AsicState.filmAtFirstFrame, 1);
  const uint32_t atFirst = dev_->MoveCount();
  EXPECT_EQ(fw_.MoveFrame(1), 1);
  EXPECT_EQ(dev_->MoveCount(), atFirst) << "nothing moves before the first frame";
  EXPECT_EQ(fw_.MoveFrame(3), 0);
}

// Wherever the strip's leading end starts, before the window or already over it, the
// load ends with the first frame under the window: a covered window is cleared first.
struct LoadCase {
  const char *name;
  double headMm;  // the leading end on the loader path
};
class FilmLoadSimTest : public FilmTransportSimTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(FilmLoadSimTest, LoadEndsAtTheFirstFrame) {
  Insert(GetParam().headMm);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  EXPECT_EQ(AsicState.filmReversed, 1);
  EXPECT_EQ(AsicState.filmAtFirstFrame, 1);
  EXPECT_EQ(AsicState.frameIndex, 0);
  EXPECT_EQ(FrameUnderWindow(), 0);
  // The leading end stops 170 or 180 steps past where it first covered the window,
  // within one 30-step search move.
  EXPECT_LT(std::fabs(FrameOffsetMm(0)), 8.0) << FrameOffsetMm(0);
}

const LoadCase kLoadCases[] = {{"beforeTheWindow", tavro::simhx::kFilmWindowMm - 10.0},
                               {"windowCovered", tavro::simhx::kFilmWindowMm + 30.0}};
INSTANTIATE_TEST_SUITE_P(Starts, FilmLoadSimTest, testing::ValuesIn(kLoadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A strip whose end never reaches the window: the load gives up after 31 search moves
// forward and leaves the film not loaded.
TEST_F(FilmTransportSimTest, LoadWithoutFilmAtTheWindowGivesUp) {
  Insert(tavro::simhx::kFilmWindowMm - 150.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  EXPECT_EQ(AsicState.filmReversed, 0);
  EXPECT_EQ(AsicState.holderState & 0x01, 0);
}

// Single steps: the first step goes in single steps until the film is seen to move (the
// drive's play taken up after a change of direction), the rest in one move; 0 steps move
// nothing.
TEST_F(FilmTransportSimTest, SingleStepsTakeUpThePlay) {
  Insert(tavro::simhx::kFilmWindowMm - 10.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  struct StepCase {
    const char *name;
    bool forward;
    int steps;
    double minSteps, maxSteps;  // film travel in film steps (along the scene's x)
  };
  // A single step of the drive moves a few steps (its ramp), and the play is taken up
  // whenever the direction changes.
  const StepCase cases[] = {
      {"oneBackAfterForward", false, 1, 0.5, 12.0},
      {"zero", true, 0, 0.0, 0.0},
      {"twentyForwardAfterBack", true, 20, 18.0, 28.0},
      {"twentyMoreForward", true, 20, 18.0, 28.0},
  };
  for (const StepCase &c : cases) {
    const double shift = dev_->FilmShiftMm();
    const uint32_t moves = dev_->MoveCount();
    ASSERT_EQ(fnMoveFilmStep(c.forward, c.steps), 1) << c.name;
    const double travel = (dev_->FilmShiftMm() - shift) / tavro::simhx::kFilmMmPerStep * (c.forward ? 1 : -1);
    if (c.steps == 0) {
      EXPECT_EQ(dev_->MoveCount(), moves) << c.name;
      continue;
    }
    EXPECT_GE(travel, c.minSteps) << c.name;
    EXPECT_LE(travel, c.maxSteps) << c.name;
    EXPECT_LE(dev_->MoveCount() - moves, 12u) << c.name << ": at most 11 single steps and the rest";
    EXPECT_EQ(fw_.m_bKeepReference, 0) << c.name;
  }
}

TEST_F(FilmTransportSimTest, UnloadMovesTheFilmOut) {
  Insert(tavro::simhx::kFilmWindowMm - 10.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);
  ASSERT_EQ(fw_.UnloadFilm(2), 1);
  EXPECT_EQ(AsicState.filmReversed, 0);
  EXPECT_EQ(AsicState.holderState & 0x01, 0);
  EXPECT_EQ(AsicState.frameIndex, 0);
  EXPECT_EQ(AsicState.filmMoveFlag, 0);
  // The strip's far end (before the scene's first frame) has passed the window.
  EXPECT_GT(dev_->SceneModel()->Film().left + dev_->FilmShiftMm(), ViewCentreMm() + 3600 * kPixelMm / 2);
}

// Failures end the procedures with 0, and nothing waits without end.
TEST_F(FilmTransportSimTest, FailuresEndTheProcedures) {
  Insert(tavro::simhx::kFilmWindowMm - 10.0);
  ASSERT_EQ(fw_.LoadFirstFrame(), 1);

  dev_->FailBulkReadsAfter(0);
  EXPECT_EQ(fw_.MoveFrame(2), 0) << "line reading failed";
  EXPECT_EQ(fnMoveFilmStep(true, 5), 0);
  EXPECT_EQ(AsicState.frameIndex, 0);
  dev_->FailBulkReadsAfter(-1);

  // A window that never clears (no light reaches the sensor): the unload and the load
  // give up after the loader's travel.
  dev_->SetDarkLamp(true);
  const uint32_t before = dev_->MoveCount();
  EXPECT_EQ(fw_.UnloadFilm(2), 0);
  EXPECT_LE(dev_->MoveCount() - before, 2u * (20000 / 370 + 2)) << "bounded";
  fw_.m_bKeepReference = 0;
  AsicState.filmReversed = 0;
  EXPECT_EQ(fw_.LoadFirstFrame(), 0);
  EXPECT_EQ(AsicState.filmReversed, 0);
  dev_->SetDarkLamp(false);

  AsicState.filmReversed = 1;
  dev_->SetStuckMotor(true);
  EXPECT_EQ(fw_.MoveFrame(2), 0);
  EXPECT_EQ(fw_.UnloadFilm(2), 0);
  EXPECT_EQ(AsicState.frameIndex, 0);
  dev_->SetStuckMotor(false);
}

TEST_F(FilmTransportSimTest, UnloadWithoutFilmOnlyRunsTheLoader) {
  AsicState.filmReversed = 0;
  AsicState.filmMoveFlag = 0;
  const auto before = dev_->LastScanWindow();
  EXPECT_EQ(fw_.UnloadFilm(1), 1);
  const auto after = dev_->LastScanWindow();
  EXPECT_EQ(after.y0, before.y0) << "no window reading";
  EXPECT_EQ(after.lines, before.lines);
}

}  // namespace
