// The raw block of an older-line calibration pass split into its channel arrays: every
// library reads its calibration lines as sets of four tagged lines (R, G, B, I), each a
// two-byte tag and P samples.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kCalibrationChannels = 4;  // R, G, B, I
constexpr char kCalibrationTags[kCalibrationChannels] = {'R', 'G', 'B', 'I'};
constexpr uint32_t kCalibrationLinesPerSet = 4;

// The four channel arrays of a pass (L rows of P samples each) and how many rows each
// received.
struct CalibrationChannels {
  uint16_t *rows[kCalibrationChannels];
  uint16_t pixels, lines;
  uint32_t filled[kCalibrationChannels] = {};
  uint16_t *Row(int c, uint32_t y) const { return rows[c] + size_t(y) * pixels; }
  bool Full(int c) const { return filled[c] == lines; }
  bool AllFull() const;
};

// Walks the 4 x L lines of `block` in order: a line goes to the next free row of its
// tag's channel while that channel has fewer than L rows; lines of another tag, and
// extra ones, are dropped.
void SplitCalibrationLines(const uint8_t *block, CalibrationChannels &a);
