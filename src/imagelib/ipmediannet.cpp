// Picks the network despeckle rows for the processor once.
#include "ipmediannet.h"

namespace {
bool HasAvx2() {
  // The AVX2 rows are chosen only when the processor has FMA as well. The static is initialised
  // once, even with several threads calling.
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2;
}
}  // namespace

// The header's limits on rows and width are not checked here; the caller must keep them.
void DespeckleNetworkRows(const uint8_t *src, uint8_t *dst, int width, int channels, int y0, int y1) {
  if (HasAvx2())
    despeckle_avx2::Rows(src, dst, width, channels, y0, y1);
  else
    despeckle_baseline::Rows(src, dst, width, channels, y0, y1);
}

void DespeckleNetworkRows(const uint16_t *src, uint16_t *dst, int width, int channels, int y0, int y1) {
  if (HasAvx2())
    despeckle_avx2::Rows(src, dst, width, channels, y0, y1);
  else
    despeckle_baseline::Rows(src, dst, width, channels, y0, y1);
}
