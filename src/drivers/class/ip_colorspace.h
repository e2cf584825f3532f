// Colour-space helpers of the driver image library: RGB to hue/saturation/brightness and
// back, the hue mix on the colour circle, and the analogue YUV conversions. The image
// statistics and the exposure merge share them, so their float rules live in one place.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavro::drvimg {

// Hue in degrees (0..360), saturation 0..1, brightness 0..1.
struct HSB {
  float hue = 0.0f;
  float saturation = 0.0f;
  float brightness = 0.0f;
};
// Hue in degrees, saturation 0..1, brightness clamped to 0..100 on the way back to RGB.
// Callers pass the brightness as a fraction in practice (the components are compared with 1).
using HSBPercent = HSB;

// Brightness is the largest sample divided by 2^bits - 1.
inline void RGBToHSB(const float rgb[3], HSB *out, int bits);
// RGBToHSB at 8 bits, the hue then folded to 0..1 (360 - h above 180, divided by 180).
void RGBToHSBFolded(const float rgb[3], HSB *out);
void RGBToHSBInt(const int rgb[3], HSB *out, int bits);
void RGBToHSBIntFolded(const int rgb[3], HSB *out);

// Each component c becomes scale when above 1, 0 when below 0, else c x scale + 0.5.
inline void HSBToRGB(HSBPercent *in, float rgb[3], float scale);
// Each component c becomes (int)(scale x c), scale when above 1, 0 when below 0.
void HSBToRGBInt(HSBPercent *in, int rgb[3], int scale);

// The two conversions over a row of n pixels of interleaved floats (red, green, blue one
// way; hue, saturation, brightness, the layout of HSB, the other), a vector of pixels at a
// time, with the per-pixel forms' results bit for bit. HSBToRGBRow leaves a pixel whose hue
// lies outside the circle as it was; the clamped brightness is not written back.
void RGBToHSBRow(const float *rgb, float *hsb, int n, int bits);
void HSBToRGBRow(const float *hsb, float *rgb, int n, float scale);

// Weighted mix of two hues along the shorter arc; the weights add up to scale.
inline float MixHue(float hueA, float weightA, float hueC, float weightC, int scale);

void RGBToYUV(const float rgb[3], float yuv[3]);
void YUVToRGB(const float yuv[3], float rgb[3], float max);

// The per-pixel conversions are defined here so that the image loops inline them.

inline void RGBToHSB(const float rgb[3], HSB *out, int bits) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  const float full = static_cast<float>((1u << bits) - 1u);
  float max;
  int largest;  // 0 red, 1 green, 2 blue
  if (r >= g && r >= b) {
    max = r;
    largest = 0;
  } else if (b >= r && b >= g) {
    max = b;
    largest = 2;
  } else {
    max = g;
    largest = 1;
  }
  const float min = std::min(r, std::min(g, b));
  out->brightness = max / full;
  if (max == min) {
    out->hue = 0.0f;
    out->saturation = 0.0f;
    return;
  }
  const double span = static_cast<double>(max) - min;
  double hue;
  if (largest == 0) {
    hue = (g - b) / span * 60.0;
    if (hue < 0.0) hue += 360.0;
  } else if (largest == 2) {
    hue = ((r - g) / span + 4.0) * 60.0;
  } else {
    hue = ((b - r) / span + 2.0) * 60.0;
  }
  out->hue = static_cast<float>(hue);
  out->saturation = (max - min) / max;
}

namespace detail {
// The six sectors of the hue circle; false for a hue outside 0..360.
inline bool HSBSector(HSBPercent *in, float c[3]) {
  in->brightness = std::clamp(in->brightness, 0.0f, 100.0f);
  const float s = in->saturation, v = in->brightness;
  if (s == 0.0f) {
    c[0] = c[1] = c[2] = v;
    return true;
  }
  // hue / 60 correctly rounded without a division: the double product lies within 2^-52 of
  // the quotient, which is never that close to a midpoint between two floats (checked over
  // every float).
  const float d = static_cast<float>(static_cast<double>(in->hue) * (1.0 / 60.0));
  // floor as a truncation corrected below zero, without a branch; a negative, huge or NaN hue
  // fails the sector test either way.
  const float truncated = static_cast<float>(static_cast<int>(d));
  const float i = truncated > d ? truncated - 1.0f : truncated;
  const float f = d - i;
  const float p = (1.0f - s) * v;
  const float q = (1.0f - s * f) * v;
  const float t = (1.0f - (1.0f - f) * s) * v;
  // Which of v, p, q, t each channel takes in each sector, picked from a table rather than
  // through a six-way branch: neighbouring pixels fall in different sectors all the time.
  static constexpr unsigned char kPick[7][3] = {{0, 3, 1}, {2, 0, 1}, {1, 0, 3}, {1, 2, 0},
                                                {3, 1, 0}, {0, 1, 2}, {0, 3, 1}};
  const int sector = static_cast<int>(i);
  if (sector < 0 || sector > 6) return false;
  const float values[4] = {v, p, q, t};
  c[0] = values[kPick[sector][0]];
  c[1] = values[kPick[sector][1]];
  c[2] = values[kPick[sector][2]];
  return true;
}
}  // namespace detail

inline void HSBToRGB(HSBPercent *in, float rgb[3], float scale) {
  float c[3];
  if (!detail::HSBSector(in, c)) return;
  for (int k = 0; k < 3; ++k) {
    const float x = c[k];
    rgb[k] = x > 1.0f ? scale : (x < 0.0f ? 0.0f : x * scale + 0.5f);
  }
}

inline float MixHue(float hueA, float weightA, float hueC, float weightC, int scale) {
  const float s = static_cast<float>(scale);
  float r;
  if (std::fabs(hueA - hueC) > 180.0f) {
    // The start is the hue behind the 0/360 seam; move forward across it.
    if (hueA > 180.0f)
      r = hueA + (360.0f - hueA + hueC) * weightC / s;
    else
      r = hueC + (360.0f - hueC + hueA) * weightA / s;
  } else if (hueA > hueC) {
    r = hueC + (hueA - hueC) * weightA / s;
  } else {
    r = hueA + (hueC - hueA) * weightC / s;
  }
  if (r > 360.0f) r -= 360.0f;
  return r;
}

// The row conversions for each instruction set (ip_colorspace_rows.inc).
namespace rows_baseline {
void RGBToHSBRow(const float *rgb, float *hsb, int n, int bits);
void HSBToRGBRow(const float *hsb, float *rgb, int n, float scale);
}  // namespace rows_baseline
namespace rows_avx2 {
void RGBToHSBRow(const float *rgb, float *hsb, int n, int bits);
void HSBToRGBRow(const float *hsb, float *rgb, int n, float scale);
}  // namespace rows_avx2

}  // namespace tavro::drvimg
