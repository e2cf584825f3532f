// Colour-space helpers of the driver image library (single precision unless noted).
#include "ip_colorspace.h"

#include <algorithm>
#include <cmath>

namespace tavro::drvimg {

// Hues on either side of 0 that mirror each other give the same result: 90 and 270 both become
// 0.5, and 180 becomes 1.
static void FoldHue(HSB *out) {
  const float h = out->hue;
  out->hue = (h > 180.0f ? 360.0f - h : h) / 180.0f;
}

void RGBToHSBFolded(const float rgb[3], HSB *out) {
  RGBToHSB(rgb, out, 8);
  FoldHue(out);
}

void RGBToHSBInt(const int rgb[3], HSB *out, int bits) {
  const float f[3] = {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2])};
  RGBToHSB(f, out, bits);
}

void RGBToHSBIntFolded(const int rgb[3], HSB *out) {
  RGBToHSBInt(rgb, out, 8);
  FoldHue(out);
}

void HSBToRGBInt(HSBPercent *in, int rgb[3], int scale) {
  float c[3];
  // A hue outside the circle leaves rgb as the caller passed it, while the brightness in the input
  // has by then been clamped in place.
  if (!detail::HSBSector(in, c)) return;
  for (int k = 0; k < 3; ++k) {
    const float x = c[k];
    // The cast cuts the fraction off: 0.5 at scale 255 gives 127, not 128.
    rgb[k] = x > 1.0f ? scale : (x < 0.0f ? 0 : static_cast<int>(static_cast<float>(scale) * x));
  }
}

namespace {
bool HasAvx2() {
  // The processor is asked once, on the first call, and both features must be present for the AVX2
  // rows to be chosen.
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2;
}
}  // namespace

void RGBToHSBRow(const float *rgb, float *hsb, int n, int bits) {
  if (HasAvx2())
    rows_avx2::RGBToHSBRow(rgb, hsb, n, bits);
  else
    rows_baseline::RGBToHSBRow(rgb, hsb, n, bits);
}

void HSBToRGBRow(const float *hsb, float *rgb, int n, float scale) {
  if (HasAvx2())
    rows_avx2::HSBToRGBRow(hsb, rgb, n, scale);
  else
    rows_baseline::HSBToRGBRow(hsb, rgb, n, scale);
}

void RGBToYUV(const float rgb[3], float yuv[3]) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  yuv[0] = static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b);
  yuv[1] = static_cast<float>(0.436 * b - (0.28886 * g + 0.14713 * r));
  yuv[2] = static_cast<float>(0.615 * r - 0.51499 * g - 0.10001 * b);
}

void YUVToRGB(const float yuv[3], float rgb[3], float max) {
  const double y = yuv[0], u = yuv[1], v = yuv[2];
  const double c[3] = {y + 1.13983 * v, y - 0.39465 * u - 0.5806 * v, y + 2.03211 * u};
  for (int k = 0; k < 3; ++k) {
    // Adding 0.5 before the cast rounds positive values to the nearest integer. Negative ones
    // round differently, but the clamp brings them to 0 anyway.
    const float rounded = static_cast<float>(static_cast<long long>(c[k] + 0.5));
    rgb[k] = std::clamp(rounded, 0.0f, max);
  }
}

}  // namespace tavro::drvimg
