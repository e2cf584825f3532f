// The arithmetic of the ZM41QK automatic functions (autoadjust.cpp), free of the device:
// the exposure percents from the band means of a test image, the direction of the
// 70-step move away from the frame, and the step move that brings a frame to its place.
#pragma once

#include <cstdint>

namespace zm41qk {

// Film-move directions of the step and frame moves.
constexpr uint16_t kMoveForward = 1, kMoveBack = 2;

// out = percent x target / mean per channel, truncated; false, out untouched, when a
// mean is below 1 (a black test image).
bool Scaled(const uint16_t percent[3], float target, const double mean[3], uint16_t out[3]);

// The 70-step move away from the frame: auto exposure moves back (2), the D-min
// alignment forward (1), or back on a mirrored transport; the holder turned (status
// byte 2 set) reverses either.
uint16_t AwayDirection(bool turned, bool dmin, bool mirror);

// The step move for CAutoAlign's steps d: direction 1 when (d < 1) equals the mirror
// flag, else 2; |d| / 1.125 steps on the 5000-dpi models, |d| / 1.1 on the others.
struct StepMoveRequest {
  uint16_t direction = kMoveForward;
  uint16_t steps = 0;
};
StepMoveRequest AlignmentMove(int32_t d, bool model5000, bool mirror);

}  // namespace zm41qk
