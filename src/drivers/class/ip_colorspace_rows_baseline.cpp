// The row conversions between RGB and HSB for the baseline instruction set.
#define COLORSPACE_NAMESPACE rows_baseline
#include "ip_colorspace_rows.inc"
