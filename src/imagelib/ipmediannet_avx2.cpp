// The network despeckle rows for AVX2 processors: OpenCV's universal intrinsics at 256
// bits, in OpenCV's own namespace for that instruction set (as its dispatched sources are
// built), so nothing of this file mixes with the baseline code.
#define CV_CPU_DISPATCH_MODE AVX2
#include <immintrin.h>
#define DESPECKLE_NAMESPACE despeckle_avx2
#include "ipmediannet.inc"
