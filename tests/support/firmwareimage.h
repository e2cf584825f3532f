// A firmware image the simulated older-line scanner takes: the 0xFE00 bytes of an E5 or
// DB download with the 32-bit sum of the bytes before the checksum word stored in that
// word (at 0xFFF0 of the driver's request block, 512 bytes before the image).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrotest {

constexpr size_t kFirmwareImageBytes = 0xFE00;
constexpr size_t kFirmwareImageChecksumAt = 0xFFF0 - 512;

// The image bytes are i * 7 + seed up to the checksum word.
inline std::vector<uint8_t> ValidFirmwareImage(uint8_t seed = 0) {
  std::vector<uint8_t> image(kFirmwareImageBytes);
  uint32_t sum = 0;
  for (size_t i = 0; i < kFirmwareImageChecksumAt; ++i) {
    image[i] = static_cast<uint8_t>(i * 7 + seed);
    sum += image[i];
  }
  std::memcpy(image.data() + kFirmwareImageChecksumAt, &sum, sizeof sum);
  return image;
}

}  // namespace tavrotest
