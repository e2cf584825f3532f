/*
 * Sorts tagged raw lines into per-channel rows, appending after the rows already counted in
 * filled, which SplitCalibrationLines advances and AllFull then checks against the expected
 * number.
 */
#include "calibrationlines.h"

#include <algorithm>
#include <cstring>

bool CalibrationChannels::AllFull() const {
  return std::all_of(filled, filled + kCalibrationChannels, [&](uint32_t f) { return f == lines; });
}

void SplitCalibrationLines(const uint8_t *block, CalibrationChannels &a) {
  const size_t lineBytes = (size_t(a.pixels) + 1) * 2;
  for (uint32_t n = 0; n < uint32_t(a.lines) * kCalibrationLinesPerSet; ++n) {
    const uint8_t *line = block + n * lineBytes;
    const char *tag =
        std::find(kCalibrationTags, kCalibrationTags + kCalibrationChannels, static_cast<char>(line[0]));
    if (tag == kCalibrationTags + kCalibrationChannels) continue;
    const int c = static_cast<int>(tag - kCalibrationTags);
    // Guards the write below: with 11 lines expected, a twelfth R line would land past the
    // channel's rows.
    if (a.filled[c] >= a.lines) continue;
    std::memcpy(a.Row(c, a.filled[c]++), line + 2, size_t(a.pixels) * 2);
  }
}
