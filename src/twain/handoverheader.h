// The header of the hand-over image image.tmp: four little-endian 32-bit integers (width,
// height, bytes per sample, resolution) before the rows of RGB samples. The file comes
// from outside the data source, so its numbers are checked against the file's real size
// before they size any buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct HandOverHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerSample = 0;
  int32_t dpi = 0;
  uint64_t rowBytes = 0;  // width x 3 x bytes per sample
};

constexpr size_t kHandOverHeaderSize = 16;

// True when count bytes (at least the header) describe an image of 1 or 2 bytes a sample
// whose rows all lie in a file of fileSize bytes, and whose buffer offered to the host
// (width x bytes per sample x 4) fits TWAIN's 32-bit sizes.
bool ReadHandOverHeader(const unsigned char *bytes, size_t count, uint64_t fileSize, HandOverHeader *out);
