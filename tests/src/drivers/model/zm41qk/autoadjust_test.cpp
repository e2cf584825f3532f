// The arithmetic of the ZM41QK automatic functions: the exposure percents from the band
// means, the direction of the move away from the frame and the alignment's step move.
#include <gtest/gtest.h>

#include "autoadjust.h"

namespace zm41qk {
namespace {

// Each channel is scaled by itself as percent * target / mean with the fraction dropped: 100 * 225
// / 110 = 204.5 gives 204. A result too large for 16 bits stops at 65535, as 22500 * 240 / 1 does.
// A mean of 0 or 0.5 in one channel fails the whole call, while a mean of 1 still counts.
TEST(Scaled, PercentTimesTargetOverMean) {
  const struct {
    const char *name;
    uint16_t percent[3];
    float target;
    double mean[3];
    bool ok;
    uint16_t out[3];
  } cases[] = {
      {"secondMeanOf120", {100, 100, 100}, 240.0f, {120, 240, 96}, true, {200, 100, 250}},
      {"truncated", {100, 100, 100}, 225.0f, {7, 110, 230}, true, {3214, 204, 97}},
      {"fromTheFirstEstimate", {321, 204, 97}, 240.0f, {200, 240, 120}, true, {385, 204, 194}},
      {"blackRed", {100, 100, 100}, 240.0f, {0, 100, 100}, false, {9, 9, 9}},
      {"blackBlue", {100, 100, 100}, 240.0f, {100, 100, 0.5}, false, {9, 9, 9}},
      {"largestPercent", {22500, 100, 100}, 240.0f, {1, 100, 100}, true, {65535, 240, 240}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The preset 9s show that a failed call writes no channel, not even those with a usable mean.
    uint16_t out[3] = {9, 9, 9};
    EXPECT_EQ(Scaled(c.percent, c.target, c.mean, out), c.ok);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.out[k]) << k;
  }
}

// A turned holder reverses the direction. The D-min case reverses it too, but only without the
// mirror flag; with dmin false and the holder not turned, the flag changes nothing.
TEST(AwayDirection, ByTheTurnedHolderAndTheMirrorFlag) {
  const struct {
    bool turned, dmin, mirror;
    uint16_t direction;
  } cases[] = {
      {false, false, false, kMoveBack},   {true, false, false, kMoveForward}, {false, false, true, kMoveBack},
      {false, true, false, kMoveForward}, {false, true, true, kMoveBack},     {true, true, false, kMoveBack},
      {true, true, true, kMoveForward},
  };
  for (const auto &c : cases)
    EXPECT_EQ(AwayDirection(c.turned, c.dmin, c.mirror), c.direction)
        << c.turned << " " << c.dmin << " " << c.mirror;
}

// A positive distance moves forward, zero or a negative one back, and the mirror flag swaps the
// two.
TEST(AlignmentMove, DirectionBySignAndMirrorStepsByTheModelsRatio) {
  const struct {
    const char *name;
    int32_t d;
    bool model5000, mirror;
    // Steps carry no sign and come out below the distance: 11 gives 10, and 1 gives 0, so a move
    // may have no steps.
    uint16_t direction, steps;
  } cases[] = {
      {"minus9OnModel72Mirrored", -9, true, true, kMoveForward, 8},
      {"minus9Standard", -9, false, false, kMoveBack, 8},
      {"plus11Standard", 11, false, false, kMoveForward, 10},
      {"plus11Mirrored", 11, false, true, kMoveBack, 10},
      {"plus1Standard", 1, false, false, kMoveForward, 0},
      {"zeroStandard", 0, false, false, kMoveBack, 0},
      {"plus100Model91", 100, true, false, kMoveForward, 88},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const StepMoveRequest m = AlignmentMove(c.d, c.model5000, c.mirror);
    EXPECT_EQ(m.direction, c.direction);
    EXPECT_EQ(m.steps, c.steps);
  }
}

}  // namespace
}  // namespace zm41qk
