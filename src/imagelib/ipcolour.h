// Conversions between red, green, blue samples and hue (degrees, 0 to 360), saturation and
// value (fractions 0 to 1), used by the saturation step, the colour analyses and the
// film-base colour of film terms. The sample with the largest value decides the formula;
// on ties red wins, then blue, then green.
#pragma once

// Integer samples of the given depth (largest value 2^bits - 1); float arithmetic.
void RgbToHsv(int red, int green, int blue, int bits, float *hue, float *saturation, float *value);
// Float samples; double-precision ratios, results stored as floats.
void RgbToHsvF(float red, float green, float blue, int bits, float *hue, float *saturation, float *value);
// Back to integer samples 0..maximum, truncating.
void HsvToRgb(float hue, float saturation, float value, int maximum, int *red, int *green, int *blue);
// Back to float samples 0..maximum, rounded by + 0.5 (the caller truncates). A hue outside
// the six sectors leaves the outputs unchanged.
void HsvToRgbF(float hue, float saturation, float value, float maximum, float *red, float *green,
               float *blue);

// qsort comparison of two floats, ascending.
int CompareFloat(const void *a, const void *b);
