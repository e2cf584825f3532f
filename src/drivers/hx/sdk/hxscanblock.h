// The scan block as the HX driver takes it: the protocol's ScanBlock followed by three
// bytes that only the HX scan reads (hold marker, pass kind, exposure set). Command 19
// passes the same block without its leading flags word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scannerio.h"

#pragma pack(push, 1)
struct HXScanBlock {
  ScanBlock block;
  uint8_t holdMarker;   // set: the focus motor stays where it is after the pass
  uint8_t passKind;     // 2 and 4 send the focus motor home after the pass
  uint8_t exposureSet;  // 1 normal, 2 high, 3 low
};
#pragma pack(pop)

static_assert(offsetof(HXScanBlock, holdMarker) == sizeof(ScanBlock), "hold marker follows the block");
static_assert(offsetof(HXScanBlock, holdMarker) - sizeof(ScanBlock) == kScanReservePreviewMarker &&
                  offsetof(HXScanBlock, passKind) - sizeof(ScanBlock) == kScanReservePassKind &&
                  offsetof(HXScanBlock, exposureSet) - sizeof(ScanBlock) == kScanReserveExposureSet,
              "the three bytes are the host's reserve bytes");
static_assert(sizeof(void *) != 8 || sizeof(HXScanBlock) == 251, "64-bit HX scan block size");

// Bytes of the command-19 block: everything behind the flags word.
constexpr size_t kHXLegacyScanBodySize = sizeof(HXScanBlock) - sizeof(uint32_t);
static_assert(sizeof(void *) != 8 || kHXLegacyScanBodySize == 247, "64-bit command-19 body size");

// Builds the scan block that command 19 scans with: flags word 0, then the caller's
// body. The caller's bytes are read, never written.
inline HXScanBlock AdaptLegacyScanBlock(const void *body) {
  HXScanBlock local{};
  std::memcpy(reinterpret_cast<uint8_t *>(&local) + sizeof(uint32_t), body, kHXLegacyScanBodySize);
  return local;
}
