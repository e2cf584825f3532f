// The 5 x 5 despeckle window by selection network: for a vector of neighbouring samples of
// one row at once (all channels interleaved, neighbours `channels` samples apart), the
// levels of ranks 11, 13 and 15 and the replacement of MedianDespeckle::ApplyAt, in the
// same integer and single-precision steps. Built once for the baseline instruction set and
// once for AVX2; DespeckleNetworkRows picks the one the processor runs.
#pragma once

#include <cstdint>

// Filters rows y0 .. y1 - 1 (each at least 2 rows from the top and bottom) of src into dst,
// columns 2 .. width - 3; needs (width - 4) x channels of at least 32 samples.
void DespeckleNetworkRows(const uint8_t *src, uint8_t *dst, int width, int channels, int y0, int y1);
void DespeckleNetworkRows(const uint16_t *src, uint16_t *dst, int width, int channels, int y0, int y1);

// The smallest (width - 4) x channels the network rows take.
constexpr int kDespeckleNetworkMinSamples = 32;

namespace despeckle_baseline {
void Rows(const uint8_t *src, uint8_t *dst, int width, int channels, int y0, int y1);
void Rows(const uint16_t *src, uint16_t *dst, int width, int channels, int y0, int y1);
}  // namespace despeckle_baseline
namespace despeckle_avx2 {
void Rows(const uint8_t *src, uint8_t *dst, int width, int channels, int y0, int y1);
void Rows(const uint16_t *src, uint16_t *dst, int width, int channels, int y0, int y1);
}  // namespace despeckle_avx2
