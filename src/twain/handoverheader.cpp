/*
 * Decodes the four leading 32-bit fields of a hand-over file and accepts them only when the file
 * can hold the rows they describe.
 */
#include "handoverheader.h"

#include <limits>

namespace {

// The bytes 2C 01 00 00 give 0x12C, which is 300.
uint32_t ReadLe32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool ReadHandOverHeader(const unsigned char *bytes, size_t count, uint64_t fileSize, HandOverHeader *out) {
  if (!bytes || count < kHandOverHeaderSize || fileSize < kHandOverHeaderSize) return false;
  HandOverHeader h;
  h.width = int32_t(ReadLe32(bytes));
  h.height = int32_t(ReadLe32(bytes + 4));
  h.bytesPerSample = int32_t(ReadLe32(bytes + 8));
  h.dpi = int32_t(ReadLe32(bytes + 12));
  if (h.width <= 0 || h.height <= 0 || (h.bytesPerSample != 1 && h.bytesPerSample != 2)) return false;
  h.rowBytes = uint64_t(h.width) * 3 * uint64_t(h.bytesPerSample);
  // Compared by division, so that no product can wrap.
  if (uint64_t(h.width) * uint64_t(h.bytesPerSample) * 4 > std::numeric_limits<uint32_t>::max()) return false;
  // The quotient rounds down, so height rows fit behind the header; surplus bytes are accepted.
  if (h.rowBytes > (fileSize - kHandOverHeaderSize) / uint64_t(h.height)) return false;
  *out = h;
  // Reached only after all checks; a refused header leaves *out untouched.
  return true;
}
