// Colour-space helpers of the driver image library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ip_colorspace.h"

namespace tavro::drvimg {
namespace {

struct HsbCase {
  const char *name;
  float r, g, b;
  int bits;
  float hue, saturation, brightness;
};

TEST(ColourSpace, RGBToHSB) {
  const HsbCase cases[] = {
      {"grey", 128, 128, 128, 8, 0, 0, 128.0f / 255.0f},
      {"red", 255, 0, 0, 8, 0, 1, 1},
      {"green", 0, 255, 0, 8, 120, 1, 1},
      {"blue", 0, 0, 255, 8, 240, 1, 1},
      {"yellowTieTakesRed", 255, 255, 0, 8, 60, 1, 1},
      {"magentaTieTakesRed", 255, 0, 255, 8, 300, 1, 1},
      {"cyanTieTakesBlue", 0, 255, 255, 8, 180, 1, 1},
      {"negativeHueWraps", 255, 0, 128, 8, 360.0f - 128.0f / 255.0f * 60.0f, 1, 1},
      {"sixteenBit", 65535, 32767.5f, 0, 16, 30, 1, 1},
  };
  for (const auto &c : cases) {
    const float rgb[3] = {c.r, c.g, c.b};
    HSB hsb;
    RGBToHSB(rgb, &hsb, c.bits);
    EXPECT_NEAR(hsb.hue, c.hue, 1e-3) << c.name;
    EXPECT_NEAR(hsb.saturation, c.saturation, 1e-6) << c.name;
    EXPECT_NEAR(hsb.brightness, c.brightness, 1e-6) << c.name;
  }
  const float blueish[3] = {0, 0, 255};
  HSB folded;
  RGBToHSBFolded(blueish, &folded);
  EXPECT_NEAR(folded.hue, 120.0f / 180.0f, 1e-6);
}

TEST(ColourSpace, HSBToRGB) {
  HSBPercent grey{0, 0, 0.5f};
  float rgb[3];
  HSBToRGB(&grey, rgb, 255.0f);
  for (float v : rgb) EXPECT_EQ(v, 128.0f);  // 0.5 x 255 + 0.5

  const struct {
    float hue;
    int r, g, b;
  } sectors[] = {// Sector edges, where the rising and falling values meet v or p.
                 {0, 255, 0, 0},
                 {60, 255, 255, 0},
                 {120, 0, 255, 0},
                 {180, 0, 255, 255},
                 {240, 0, 0, 255},
                 {300, 255, 0, 255},
                 {360, 255, 0, 0},
                 // Sector middles, where t and q stand apart from v and p (half of 255, truncated).
                 {30, 255, 127, 0},
                 {90, 127, 255, 0},
                 {150, 0, 255, 127},
                 {210, 0, 127, 255},
                 {270, 127, 0, 255},
                 {330, 255, 0, 127}};
  for (const auto &s : sectors) {
    HSBPercent in{s.hue, 1.0f, 1.0f};
    int out[3] = {-1, -1, -1};
    HSBToRGBInt(&in, out, 255);
    EXPECT_EQ(out[0], s.r) << s.hue;
    EXPECT_EQ(out[1], s.g) << s.hue;
    EXPECT_EQ(out[2], s.b) << s.hue;
  }
  // A hue outside the circle leaves the output as it was; the brightness is clamped.
  HSBPercent outside{420, 0.5f, 150.0f};
  int untouched[3] = {7, 8, 9};
  HSBToRGBInt(&outside, untouched, 255);
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(outside.brightness, 100.0f);
}

// The conversion as first written: a division by 60, std::floor and one branch per sector.
bool PlainHSBToRGB(HSBPercent *in, float rgb[3], float scale) {
  in->brightness = std::clamp(in->brightness, 0.0f, 100.0f);
  const float s = in->saturation, v = in->brightness;
  float c[3];
  if (s == 0.0f) {
    c[0] = c[1] = c[2] = v;
  } else {
    const float d = in->hue / 60.0f;
    const float i = std::floor(d);
    const float f = d - i;
    const float p = (1.0f - s) * v, q = (1.0f - s * f) * v, t = (1.0f - (1.0f - f) * s) * v;
    switch (static_cast<int>(i)) {
      case 0:
      case 6: c[0] = v, c[1] = t, c[2] = p; break;
      case 1: c[0] = q, c[1] = v, c[2] = p; break;
      case 2: c[0] = p, c[1] = v, c[2] = t; break;
      case 3: c[0] = p, c[1] = q, c[2] = v; break;
      case 4: c[0] = t, c[1] = p, c[2] = v; break;
      case 5: c[0] = v, c[1] = p, c[2] = q; break;
      default: return false;
    }
  }
  for (int k = 0; k < 3; ++k) rgb[k] = c[k] > 1.0f ? scale : (c[k] < 0.0f ? 0.0f : c[k] * scale + 0.5f);
  return true;
}

// Hues spread over every float from just above 0 to beyond 360, each sector's edges with 64
// neighbours either side, hues beyond the circle, NaN and infinity.
std::vector<float> VariedHues() {
  std::vector<float> hues = {-720.0f,
                             -1.0f,
                             -1e-30f,
                             -0.0f,
                             361.0f,
                             419.999f,
                             420.0f,
                             1e30f,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
  // Every 601st float from 1e-6 to 361 (about 210 000 hues, all mantissa patterns).
  uint32_t from, to;
  const float low = 1e-6f, high = 361.0f;
  std::memcpy(&from, &low, 4), std::memcpy(&to, &high, 4);
  for (uint32_t bits = from; bits < to; bits += 601) {
    float h;
    std::memcpy(&h, &bits, 4);
    hues.push_back(h);
  }
  for (float edge : {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f, 360.0f}) {
    float below = edge, above = edge;
    for (int k = 0; k < 64; ++k) {
      hues.push_back(below = std::nextafter(below, -1000.0f));
      hues.push_back(above = std::nextafter(above, 1000.0f));
    }
  }
  return hues;
}

// The varied hues under saturations and brightnesses of the merge's range and beyond: the same bits as the
// plain form, and an untouched output where the plain form gives none.
TEST(ColourSpace, HSBToRGBEqualsThePlainForm) {
  const std::vector<float> hues = VariedHues();
  const float saturations[] = {0.0f, -0.0f, 1e-7f, 0.3f, 0.999f, 1.0f, 1.5f, -0.25f};
  const float brightnesses[] = {0.0f, 0.37f, 1.0f, 1.0001f, 120.0f, -3.0f};
  size_t mismatches = 0;
  for (float s : saturations)
    for (float v : brightnesses)
      for (float h : hues) {
        HSBPercent fast{h, s, v}, plain{h, s, v};
        float got[3] = {-7, -7, -7}, want[3] = {-7, -7, -7};
        HSBToRGB(&fast, got, 65535.0f);
        PlainHSBToRGB(&plain, want, 65535.0f);
        if (std::memcmp(got, want, sizeof got) != 0 || fast.brightness != plain.brightness)
          if (mismatches++ < 5) ADD_FAILURE() << "hue " << h << " saturation " << s << " brightness " << v;
      }
  EXPECT_EQ(mismatches, 0u);
}

// The row forms as the processor runs them (the dispatched ones) and for each instruction
// set it has.
struct RowForms {
  const char *name;
  void (*toHsb)(const float *, float *, int, int);
  void (*toRgb)(const float *, float *, int, float);
};
std::vector<RowForms> RowFormsHere() {
  std::vector<RowForms> forms = {{"dispatched", RGBToHSBRow, HSBToRGBRow},
                                 {"baseline", rows_baseline::RGBToHSBRow, rows_baseline::HSBToRGBRow}};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    forms.push_back({"avx2", rows_avx2::RGBToHSBRow, rows_avx2::HSBToRGBRow});
  return forms;
}

// Pixels of every kind a frame holds, mixed at random so that each vector sees several:
// noise, greys, ties of the two largest channels (each pair), one channel full, black and
// full pixels, and near-greys one level apart.
std::vector<float> VariedPixels(int bits, size_t pixels) {
  const int max = (1 << bits) - 1;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, max), kind(0, 7);
  std::vector<float> rgb(3 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    float *p = &rgb[3 * i];
    const int a = level(rng), b = level(rng), c = level(rng), hi = std::max(a, b), lo = std::min(a, b);
    switch (kind(rng)) {
      case 0: p[0] = a, p[1] = b, p[2] = c; break;
      case 1: p[0] = p[1] = p[2] = a; break;
      case 2: p[0] = p[1] = hi, p[2] = lo; break;
      case 3: p[0] = p[2] = hi, p[1] = lo; break;
      case 4: p[1] = p[2] = hi, p[0] = lo; break;
      case 5: p[0] = a, p[1] = b, p[2] = c, p[c % 3] = max; break;
      case 6: p[0] = p[1] = p[2] = (a & 1) ? max : 0; break;
      default: p[0] = lo, p[1] = std::min(lo + 1, max), p[2] = std::max(lo - 1, 0); break;
    }
  }
  return rgb;
}

// Rows of every length around the vector widths and a long one, from an aligned and an
// unaligned start: the bits of the per-pixel form, pixel for pixel.
TEST(ColourSpace, RGBToHSBRowEqualsThePixelForm) {
  for (const RowForms &form : RowFormsHere())
    for (int bits : {8, 16}) {
      const std::vector<float> rgb = VariedPixels(bits, 5000);
      for (int n : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 4999})
        for (int start : {0, 1}) {
          std::vector<float> got(3 * n, -7.0f), want(3 * n, -7.0f);
          form.toHsb(&rgb[3 * start], got.data(), n, bits);
          for (int x = 0; x < n; ++x) {
            HSB h;
            RGBToHSB(&rgb[3 * (start + x)], &h, bits);
            want[3 * x] = h.hue, want[3 * x + 1] = h.saturation, want[3 * x + 2] = h.brightness;
          }
          for (int x = 0; x < n; ++x)
            if (std::memcmp(&got[3 * x], &want[3 * x], 3 * sizeof(float)) != 0) {
              const float *p = &rgb[3 * (start + x)];
              ADD_FAILURE() << form.name << " " << bits << " bits, row of " << n << ", pixel " << x << " ("
                            << p[0] << ", " << p[1] << ", " << p[2] << "): " << got[3 * x] << " "
                            << got[3 * x + 1] << " " << got[3 * x + 2] << " against " << want[3 * x] << " "
                            << want[3 * x + 1] << " " << want[3 * x + 2];
              break;
            }
        }
    }
}

// The varied hues under every saturation and brightness, and the hues the conversion the
// other way gives of varied pixels, as rows: the bits of the per-pixel form, and pixels
// off the circle left as they were.
TEST(ColourSpace, HSBToRGBRowEqualsThePixelForm) {
  const std::vector<float> hues = VariedHues();
  std::vector<float> hsb;
  for (float s : {0.0f, -0.0f, 0.3f, 1.0f, 1.5f, -0.25f})
    for (float v : {0.37f, 1.0f, 120.0f, -3.0f})
      for (float h : hues) hsb.insert(hsb.end(), {h, s, v});
  const std::vector<float> rgb = VariedPixels(16, 20000);
  for (size_t i = 0; i < 20000; ++i) {
    HSB h;
    RGBToHSB(&rgb[3 * i], &h, 16);
    hsb.insert(hsb.end(), {h.hue, h.saturation, h.brightness});
  }
  const int pixels = static_cast<int>(hsb.size() / 3);
  std::vector<float> want(3 * pixels, -7.0f);
  for (int x = 0; x < pixels; ++x) {
    HSBPercent h{hsb[3 * x], hsb[3 * x + 1], hsb[3 * x + 2]};
    HSBToRGB(&h, &want[3 * x], 65535.0f);
  }
  for (const RowForms &form : RowFormsHere())
    for (int n : {1, 7, 9, 17, 33, pixels - 1})
      for (int start : {0, 1}) {
        std::vector<float> got(3 * n, -7.0f);
        form.toRgb(&hsb[3 * start], got.data(), n, 65535.0f);
        if (std::memcmp(got.data(), &want[3 * start], got.size() * sizeof(float)) == 0) continue;
        size_t mismatches = 0;
        for (int x = 0; x < n; ++x)
          if (std::memcmp(&got[3 * x], &want[3 * (start + x)], 3 * sizeof(float)) != 0 && mismatches++ < 5)
            ADD_FAILURE() << form.name << " row of " << n << ", pixel " << x << " (" << hsb[3 * (start + x)]
                          << ", " << hsb[3 * (start + x) + 1] << ", " << hsb[3 * (start + x) + 2] << ")";
        EXPECT_EQ(mismatches, 0u) << form.name << " row of " << n;
      }
}

TEST(ColourSpace, MixHueTakesTheShortArc) {
  const struct {
    float a, wa, c, wc, result;
  } cases[] = {
      {350, 500, 10, 500, 360},                              // across 0/360: 360, the hue of 0, not 180
      {10, 500, 350, 500, 360},  {100, 250, 200, 750, 175},  // plain weighted mean
      {200, 750, 100, 250, 175}, {300, 1000, 20, 0, 300},    // all weight on the first hue
      {340, 250, 40, 750, 25},                               // 340 + 60 x 0.75 = 385, less 360
  };
  for (const auto &c : cases)
    EXPECT_NEAR(MixHue(c.a, c.wa, c.c, c.wc, 1000), c.result, 1e-3) << c.a << " " << c.c;
}

TEST(ColourSpace, YuvHelpersRoundTrip) {
  const float rgb[3] = {200, 100, 50};
  float yuv[3], back[3];
  RGBToYUV(rgb, yuv);
  EXPECT_NEAR(yuv[0], 0.299f * 200 + 0.587f * 100 + 0.114f * 50, 1e-3);
  YUVToRGB(yuv, back, 255.0f);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], rgb[k], 1.0f);
  const float dark[3] = {0, -200, 0};  // would give negative red and blue
  YUVToRGB(dark, back, 255.0f);
  EXPECT_EQ(back[2], 0.0f);
}

}  // namespace
}  // namespace tavro::drvimg
