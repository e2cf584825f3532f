// The network despeckle rows for the baseline instruction set.
#define DESPECKLE_NAMESPACE despeckle_baseline
#include "ipmediannet.inc"
