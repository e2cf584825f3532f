// What the automatic procedures of the HX driver share: the scan block of their buffered
// low-resolution scans, the film moves by steps and by frames, and the holder status
// they read.
#pragma once

#include <cstdint>
#include <memory>

#include "hxscanblock.h"
#include "scannerdriver.h"

namespace hxauto {

// Film-move directions of commands 9 and 10: towards the next frame, and back.
constexpr int16_t kTowardsNext = 2;
constexpr int16_t kBack = 1;

constexpr int kHolderStripReady = 0x05;
constexpr uint8_t kHolderEndOfFilm = 0x20;
constexpr uint16_t kNeutralExposure = 100;

// An 8-bit RGB procedure scan: the area in inches, neutral exposures and highlights, a
// positive film type, mode-select byte 128, no line callback.
HXScanBlock ProcedureBlock(int dpi, float left, float top, float right, float bottom, uint8_t filmMedia,
                           int32_t chunkLines);

inline bool StripReady(const DeviceStatus &st) {
  return (st.holder & 0x07) == kHolderStripReady;
}

// Moves by steps (command 10) or by frames (command 9) with {direction, count}.
int MoveSteps(ScannerDriver &driver, int16_t direction, int16_t count);
int MoveFrames(ScannerDriver &driver, int16_t direction, int16_t count);

// The frame moves that the film loader's 20000-step travel allows at 360 steps a frame:
// a search for a frame that has made them without reaching the film's end counts the
// film as ended.
constexpr int kFrameMovesMax = 20000 / 360 + 1;

// The film shows no frame in this scan: clears the calibration byte, reads the status and
// moves one frame forward. False when the status cannot be read, the film has ended, the
// move failed or moves has reached kFrameMovesMax; counts the move in moves.
bool NextFrame(ScannerDriver &driver, HXScanBlock &block, int *moves);

}  // namespace hxauto
