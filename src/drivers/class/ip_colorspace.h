// Colour-space helpers of the driver image library: RGB to hue/saturation/brightness and
// back, the hue mix on the colour circle, and the analogue YUV conversions. The image
// statistics and the exposure merge share them, so their float rules live in one place.
#pragma once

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
void RGBToHSB(const float rgb[3], HSB *out, int bits);
// RGBToHSB at 8 bits, the hue then folded to 0..1 (360 - h above 180, divided by 180).
void RGBToHSBFolded(const float rgb[3], HSB *out);
void RGBToHSBInt(const int rgb[3], HSB *out, int bits);
void RGBToHSBIntFolded(const int rgb[3], HSB *out);

// Each component c becomes scale when above 1, 0 when below 0, else c x scale + 0.5.
void HSBToRGB(HSBPercent *in, float rgb[3], float scale);
// Each component c becomes (int)(scale x c), scale when above 1, 0 when below 0.
void HSBToRGBInt(HSBPercent *in, int rgb[3], int scale);

// Weighted mix of two hues along the shorter arc; the weights add up to scale.
float MixHue(float hueA, float weightA, float hueC, float weightC, int scale);

void RGBToYUV(const float rgb[3], float yuv[3]);
void YUVToRGB(const float yuv[3], float rgb[3], float max);

}  // namespace tavro::drvimg
