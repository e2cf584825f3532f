// Pixel reading shared by the dust removal's sources: the typed form of ReadPixelLuma,
// for loops that know their sample type (uint8_t or uint16_t).
#pragma once

#include <cstddef>

template <typename T>
inline unsigned IsdrReadPixel(bool twoSample, int channels, const T *data, size_t index, unsigned *samples) {
  if (twoSample) {
    // Pairs of samples: every second one is the brightness, the others carry colour
    // shared by two neighbouring pixels.
    const size_t first = (index % 4 == 0) ? index : index - 2;
    if (samples) {
      samples[0] = data[first];
      samples[1] = data[index + 1];
      samples[2] = data[first + 2];
    }
    return data[index + 1];
  }
  if (channels > 2) {
    const unsigned s0 = data[index], s1 = data[index + 1], s2 = data[index + 2];
    if (samples) {
      samples[0] = s0;
      samples[1] = s1;
      samples[2] = s2;
    }
    return (299u * s0 + 587u * s1 + 114u * s2) / 1000u;
  }
  if (samples)
    for (int c = 0; c < channels; ++c) samples[c] = data[index + c];
  return data[index];
}

// Sample offsets of the three values IsdrReadPixel returns for a two-sample pixel.
inline void IsdrTwoSampleOffsets(size_t index, size_t offsets[3]) {
  const size_t first = (index % 4 == 0) ? index : index - 2;
  offsets[0] = first;
  offsets[1] = index + 1;
  offsets[2] = first + 2;
}
