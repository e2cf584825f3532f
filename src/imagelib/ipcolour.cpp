// Colour-space conversions of the image library.
#include "ipcolour.h"

#include <cmath>

// Converts colour samples between red, green, blue and hue, saturation, value, and back. Both
// forward functions branch on the largest sample and use the spread between largest and smallest
// as divisor; 200, 100, 50 at 8 bits gives hue 60 * 50 / 150 = 20, saturation 150 / 200 = 0.75 and
// value 200 / 255. Both inverse functions send a coloured input through HsvSector for fractions
// and then scale these to samples, and they take grey (saturation 0) past it, so hue does not
// matter there. No state is kept between calls.
void RgbToHsv(int red, int green, int blue, int bits, float *hue, float *saturation, float *value) {
  const float maximum = static_cast<float>((1 << bits) - 1);
  float h = 0.0f, s = 0.0f;
  int largest;
  if (red >= green && red >= blue) {
    largest = red;
    int smallest = green < blue ? green : blue;
    // Grey ends up in this branch because ties favour red, so this is where a zero range must be
    // caught; hue and saturation then stay 0. The other two branches run only when their largest
    // sample exceeds the smallest.
    if (largest != smallest) {
      float range = static_cast<float>(largest - smallest);
      h = 60.0f * static_cast<float>(green - blue) / range;
      // Blue above green gives a negative angle: 255, 0, 128 yields about -30.1, which becomes
      // 329.9.
      if (h < 0.0f) h += 360.0f;
      s = range / static_cast<float>(largest);
    }
  } else if (blue >= red && blue >= green) {
    largest = blue;
    int smallest = red < green ? red : green;
    float range = static_cast<float>(largest - smallest);
    h = 60.0f * (static_cast<float>(red - green) / range + 4.0f);
    if (h < 0.0f) h += 360.0f;
    s = range / static_cast<float>(largest);
  } else {
    largest = green;
    int smallest = red < blue ? red : blue;
    float range = static_cast<float>(largest - smallest);
    // Green is strictly the largest here, so the quotient lies between -1 and 1 and the hue
    // between 60 and 180, with no wrap needed.
    h = 60.0f * (static_cast<float>(blue - red) / range + 2.0f);
    s = range / static_cast<float>(largest);
  }
  *hue = h;
  *saturation = s;
  *value = static_cast<float>(largest) / maximum;
}

void RgbToHsvF(float red, float green, float blue, int bits, float *hue, float *saturation, float *value) {
  const double maximum = static_cast<double>((1 << bits) - 1);
  double h = 0.0, s = 0.0, largest;
  if (red >= green && red >= blue) {
    largest = red;
    double smallest = green < blue ? green : blue;
    if (largest != smallest) {
      double range = largest - smallest;
      // One operand is widened before the subtraction, so the difference is formed in double and
      // not rounded to float first.
      h = 60.0 * (static_cast<double>(green) - blue) / range;
      if (h < 0.0) h += 360.0;
      s = range / largest;
    }
  } else if (blue >= red && blue >= green) {
    largest = blue;
    double smallest = red < green ? red : green;
    double range = largest - smallest;
    h = 60.0 * ((static_cast<double>(red) - green) / range + 4.0);
    if (h < 0.0) h += 360.0;
    s = range / largest;
  } else {
    largest = green;
    double smallest = red < blue ? red : blue;
    double range = largest - smallest;
    h = 60.0 * ((static_cast<double>(blue) - red) / range + 2.0);
    s = range / largest;
  }
  *hue = static_cast<float>(h);
  *saturation = static_cast<float>(s);
  *value = static_cast<float>(largest / maximum);
}

namespace {

// The six sectors of the inverse conversion; false for a sector index outside 0..6.
bool HsvSector(float hue, float saturation, float value, float *r, float *g, float *b) {
  // Splits the hue into a sector number and the fraction f within it. Hue 210, saturation 0.5,
  // value 0.8 gives sector 3, f 0.5, p 0.4 and q 0.6, hence red 0.4, green 0.6, blue 0.8.
  float h = hue / 60.0f;
  float fi = std::floor(h);
  // Tested before the cast to int and before any output is written, so a rejected hue leaves r, g
  // and b unset.
  if (fi < 0.0f || fi > 6.0f) return false;
  int i = static_cast<int>(fi);
  float f = h - fi;
  float p = (1.0f - saturation) * value;
  float q = (1.0f - f * saturation) * value;
  float t = (1.0f - (1.0f - f) * saturation) * value;
  switch (i) {
    case 0:
    // Hue 360 lands in sector 6 with f 0 and gives the same colour as hue 0.
    case 6:
      *r = value;
      *g = t;
      *b = p;
      break;
    case 1:
      *r = q;
      *g = value;
      *b = p;
      break;
    case 2:
      *r = p;
      *g = value;
      *b = t;
      break;
    case 3:
      *r = p;
      *g = q;
      *b = value;
      break;
    case 4:
      *r = t;
      *g = p;
      *b = value;
      break;
    default:
      *r = value;
      *g = p;
      *b = q;
      break;
  }
  return true;
}

int ToSample(float x, int maximum) {
  if (x > 1.0f) return maximum;
  if (x < 0.0f) return 0;
  return static_cast<int>(static_cast<float>(maximum) * x);
}

float ToSampleF(float x, float maximum) {
  if (x > 1.0f) return maximum;
  if (x < 0.0f) return 0.0f;
  // The added half turns the caller's truncation into rounding: 0.5 of 255 becomes 128.0, where
  // ToSample gives 127.
  return maximum * x + 0.5f;
}

}  // namespace

void HsvToRgb(float hue, float saturation, float value, int maximum, int *red, int *green, int *blue) {
  float v = value < 0.0f ? 0.0f : (value > 100.0f ? 100.0f : value);
  float r, g, b;
  if (saturation == 0.0f) {
    r = g = b = v;
  } else if (!HsvSector(hue, saturation, v, &r, &g, &b)) {
    // A hue outside the sectors falls back to grey; ToSample limits the unclamped value.
    r = g = b = value;
  }
  *red = ToSample(r, maximum);
  *green = ToSample(g, maximum);
  *blue = ToSample(b, maximum);
}

void HsvToRgbF(float hue, float saturation, float value, float maximum, float *red, float *green,
               float *blue) {
  float s = saturation < 0.0f ? 0.0f : (saturation > 1.0f ? 1.0f : saturation);
  float v = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  float r, g, b;
  if (s == 0.0f) {
    r = g = b = v;
  } else if (!HsvSector(hue, s, v, &r, &g, &b)) {
    return;
  }
  *red = ToSampleF(r, maximum);
  *green = ToSampleF(g, maximum);
  *blue = ToSampleF(b, maximum);
}

int CompareFloat(const void *a, const void *b) {
  float x = *static_cast<const float *>(a);
  float y = *static_cast<const float *>(b);
  // Compares instead of returning a difference, which as an int would make 0.2 and 0.7 equal.
  return x < y ? -1 : (x > y ? 1 : 0);
}
