// Image statistics of the driver image library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cip_rawimg.h"
#include "ip_colorspace.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// A grey pixel has no hue of its own, so it is still counted in hue bin 0 and saturation bin 0 and
// each section of the histogram receives one entry. Test -1 with percent -1 switches the
// brightness test off.
TEST(Histogram, GreyPixelHasNoHueOrSaturation) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 1, 1, Rgb{90, 90, 90});
  ASSERT_EQ(img.ComputeHSBHistogram(Rect{0, 0, 1, 1}, 0, -1, -1.0f, 0.0f), kIpOk);
  EXPECT_EQ(img.hsbHistogram[0], 1);
  EXPECT_EQ(img.hsbHistogram[kHsbSaturationBase], 1);
  EXPECT_EQ(img.hsbHistogram[kHsbBrightnessBase + 35], 1);  // 90 / 255 = 35.3 %
  EXPECT_EQ(img.hsbMean[0], 0.0f);
  EXPECT_EQ(img.hsbMean[1], 0.0f);
  EXPECT_EQ(img.hsbFlag, 1);
}

// The hue range lasts for one measurement: the first call uses it and puts both bounds back to -1.
// The second call still asks for filtering but finds no range, so it counts all 16 pixels. Callers
// must set the range before each filtered call.
TEST(Histogram, HueRangeIsOneShot) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 4, 4, Rgb{20, 40, 200});  // hue 246
  const Rect all{0, 0, 4, 4};
  img.SetHueRange(0, 60);
  ASSERT_EQ(img.ComputeHistogram(all, 1, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 0);
  // A call that rejects every pixel still succeeds and leaves zeroed bins and a mean of 0, not a
  // division by zero.
  for (int i = 0; i < 3 * 256; ++i) ASSERT_EQ(img.histogram[i], 0) << i;
  EXPECT_EQ(img.channelMean[2], 0.0f);
  EXPECT_EQ(img.hueLow, -1);
  EXPECT_EQ(img.hueHigh, -1);
  ASSERT_EQ(img.ComputeHistogram(all, 1, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 16);
  EXPECT_EQ(img.histogram[2 * 256 + 200], 16);
  EXPECT_EQ(img.channelMean[2], 200.0f);
}

// A sample is counted first and then compared with its limit. Red 250 exceeds 200, so it stays in
// the histogram, but the rest of that pixel is skipped and the counts of both limited channels
// fall from 2 to 1. That is why red averages 100 / 1 and blue 120 / 1.
TEST(Histogram, LimitDropsThePixelFromLimitedChannels) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 2, 1, Rgb{100, 110, 120});
  test::SetPixel(img, 0, 0, Rgb{250, 10, 20});
  // A limit of -1 leaves the channel unlimited. Mode 1 treats the others as upper limits.
  const int limits[3] = {200, -1, 150};
  const float thresholds[3] = {50, 50, 50};
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 2, 1}, 0, thresholds, limits, 1), kIpOk);
  EXPECT_EQ(img.histogram[250], 1);       // red counter of the dropped pixel
  EXPECT_EQ(img.histogram[256 + 10], 0);  // its green and blue are not read
  EXPECT_EQ(img.histogram[512 + 20], 0);
  EXPECT_EQ(img.histogram[100], 1);  // the next pixel from its own position
  EXPECT_EQ(img.histogram[256 + 110], 1);
  EXPECT_EQ(img.histogram[512 + 120], 1);
  EXPECT_EQ(img.pixelCount, 2);           // the overall count keeps the area
  EXPECT_EQ(img.channelMean[0], 100.0f);  // over the limited channel's own count
  EXPECT_EQ(img.channelMean[2], 120.0f);
  // The dropped red 250 is also above the threshold of 50, yet it is not counted, because the
  // limit ends the pixel before the threshold is looked at.
  EXPECT_EQ(img.thresholdCount[0], 1);
}

TEST(Histogram, NegativeModeInvertsOnlyWhatTheFilterSees) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 2, 2, Rgb{235, 215, 55});  // hue 53; inverted (20, 40, 200): 246
  img.SetHueRange(200, 260);
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 2, 2}, 1, nullptr, nullptr, 2), kIpOk);
  EXPECT_EQ(img.pixelCount, 4);
  EXPECT_EQ(img.histogram[235], 4);  // the stored samples are counted
  // The first call used up the range, so it has to be set again. Without this line the second call
  // would count all 4 pixels and prove nothing about mode 1.
  img.SetHueRange(200, 260);
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 2, 2}, 1, nullptr, nullptr, 1), kIpOk);
  EXPECT_EQ(img.pixelCount, 0);
}

// The weight shifts the saturation range near one hue. The first pixel lies on the centre, so the
// factor is 0.5 and its saturation of 0.5 just fits the inclusive upper end. The second is 180
// degrees away, outside the half width of 20, and fails against the unscaled lower bound of 0.6.
TEST(Histogram, SaturationRangeWithHueWeight) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 2, 1, Rgb{200, 150, 100});  // hue 30, saturation 0.5
  test::SetPixel(img, 1, 0, Rgb{100, 150, 200});      // hue 210, saturation 0.5
  img.SetSaturationRange(0.6f, 1.0f);
  // Near hue 30 the range is scaled down to 0.3 .. 0.5 (gain 0.5 at the centre).
  img.SetHueWeight(30.0f, 20.0f, 0.5f);
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 2, 1}, 1, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 1);
  EXPECT_EQ(img.histogram[200], 1);
  EXPECT_EQ(img.satLow, 0.6f);  // saturation range and weighting stay set
  // With the weight gone the unscaled range 0.6 to 1.0 applies to both pixels. Both have
  // saturation 0.5, so none is left, which also shows that the saturation range outlived the first
  // call.
  img.ResetHueWeight();
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 2, 1}, 1, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 0);
}

TEST(Histogram, FilteredMeanIsTheMeanOfTheCountedPixels) {
  // Large enough that sums are folded more than once: 200 x 200 pixels, a quarter blue.
  CIP_RawImg img;
  test::MakeImage(img, 16, 200, 200, Rgb{40000, 30000, 1000});
  test::FillRect(img, 0, 0, 100, 100, Rgb{1000, 2000, 50000});
  img.SetHueRange(200, 260);
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 200, 200}, 1, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 10000);
  // The mean must divide by the 10000 accepted pixels. Dividing by the area of 40000 would give
  // 250.
  EXPECT_FLOAT_EQ(img.channelMean[0], 1000.0f);
  EXPECT_FLOAT_EQ(img.channelMean[2], 50000.0f);

  // With a limit as well, the limited channel's mean is over the pixels it kept.
  const int limits[3] = {60000, -1, -1};
  img.SetHueRange(200, 260);
  // No red sample that passes the hue filter exceeds 60000, so the limit itself drops nothing.
  // What is tested is that the 30000 pixels rejected by hue also leave the limited channel's
  // count.
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 200, 200}, 1, nullptr, limits, 1), kIpOk);
  EXPECT_FLOAT_EQ(img.channelMean[0], 1000.0f);

  // Rows 100 to 199 lie below the blue block, so all 20000 pixels share one grey level: 71000 / 3,
  // cut to 23666 by integer division.
  ASSERT_EQ(img.ComputeGrayHistogram(Rect{0, 100, 200, 200}, 0, 0.0f, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 20000);
  EXPECT_FLOAT_EQ(img.grayMean, static_cast<float>((40000 + 30000 + 1000) / 3));
}

TEST(Histogram, RectangleOutsideTheImageIsCut) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 4, 3, Rgb{10, 20, 30});
  // Right and bottom are exclusive. The rectangle is cut to columns 0 to 3 and rows 1 to 2, which
  // gives 4 x 2 = 8 pixels.
  ASSERT_EQ(img.ComputeHistogram(Rect{-5, 1, 100, 100}, 0, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 8);
  EXPECT_EQ(img.histogram[10], 8);
  // A rectangle whose right edge lies left of its left edge counts as empty. The call succeeds,
  // and the pixel count of 8 from the previous measurement must not survive.
  ASSERT_EQ(img.ComputeHSBHistogram(Rect{3, 3, 1, 1}, 0, -1, -1.0f, 0.0f), kIpOk);  // inverted
  EXPECT_EQ(img.pixelCount, 0);
  EXPECT_EQ(img.hsbFlag, 0);
}

// The last argument picks the grey formula: 0 is the plain average, (200 + 100 + 0) / 3 = 100, and
// 1 is the weighted luma. The threshold is inclusive, so level 100 meets a threshold of 100, and
// its counter starts afresh with the second call.
TEST(Histogram, GrayHistogramLumaAndThreshold) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 2, 1, Rgb{200, 100, 0});
  const Rect all{0, 0, 2, 1};
  ASSERT_EQ(img.ComputeGrayHistogram(all, 0, 100.0f, 0), kIpOk);
  EXPECT_EQ(img.grayHistogram[100], 2);
  EXPECT_EQ(img.thresholdCount[0], 2);
  ASSERT_EQ(img.ComputeGrayHistogram(all, 0, 150.0f, 1), kIpOk);
  EXPECT_EQ(img.grayHistogram[(299 * 200 + 587 * 100) / 1000], 2);  // 118
  EXPECT_EQ(img.thresholdCount[0], 0);
  EXPECT_FLOAT_EQ(img.grayMean, 118.0f);
}

TEST(Histogram, HsbFlagUsesIntegerPercent) {
  const struct {
    int bright;
    int flag;
  } cases[] = {{299, 0}, {300, 1}};  // of 1000 pixels: 29.9 % counts as 29
  for (const auto &c : cases) {
    CIP_RawImg img;
    test::MakeImage(img, 8, 100, 10, Rgb{50, 50, 50});
    for (int i = 0; i < c.bright; ++i) test::SetPixel(img, i % 100, i / 100, Rgb{200, 200, 200});
    // Test 0 takes pixels brighter than 50 %, and the flag is set once their share of the area
    // reaches 30 %. The dark pixels at 19.6 % are left out of the bins, so bin 19 stays empty.
    ASSERT_EQ(img.ComputeHSBHistogram(Rect{0, 0, 100, 10}, 0, 0, 50.0f, 30.0f), kIpOk);
    EXPECT_EQ(img.hsbFlag, c.flag) << c.bright;
    EXPECT_EQ(img.pixelCount, 1000);  // the area, not the pixels taken
    EXPECT_EQ(img.hsbHistogram[kHsbBrightnessBase + 78], c.bright);
    EXPECT_EQ(img.hsbHistogram[kHsbBrightnessBase + 19], 0);
  }
}

// Each map entry is the share of pixels at or below that level, scaled to the top value. No pixel
// is at or below level 9, which gives 0, and at level 90 the share is 4 of 4, which gives 255.
// Every channel has its own 256 entries.
TEST(Histogram, EqualizeMapEndsAtTheTop) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 4, 1, Rgb{10, 10, 10});
  test::SetPixel(img, 3, 0, Rgb{90, 90, 90});
  const Rect all{0, 0, 4, 1};
  ASSERT_EQ(img.ComputeHistogram(all, 0, nullptr, nullptr, 0), kIpOk);
  ASSERT_EQ(img.ComputeEqualizeMap(all, 0), kIpOk);
  EXPECT_EQ(img.equalizeMap[9], 0);
  EXPECT_EQ(img.equalizeMap[10], 191);  // 3 of 4 pixels: (int)(0.75 x 255)
  EXPECT_EQ(img.equalizeMap[90], 255);
  EXPECT_EQ(img.equalizeMap[2 * 256 + 90], 255);

  CIP_RawImg wide;
  test::MakeImage(wide, 16, 2, 1, Rgb{100, 100, 100});
  ASSERT_EQ(wide.ComputeEqualizeMap(Rect{0, 0, 2, 1}, 1), kIpOk);  // computes the grey histogram
  ASSERT_NE(wide.grayHistogram, nullptr);
  // At 16 bits the top value is 255 x 256 = 65280, not 65535. Both pixels have level 100, so the
  // map is already at its end there.
  EXPECT_EQ(wide.equalizeMap[100], 65280);
}

TEST(Histogram, BandsCoverWholeLines) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 3, 4, Rgb{10, 10, 10});
  test::FillRect(img, 0, 2, 3, 3, Rgb{70, 70, 70});
  ASSERT_EQ(img.HistogramBand(2, 1, 0, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.histogram[70], 3);
  EXPECT_EQ(img.pixelCount, 3);
  ASSERT_EQ(img.GrayHistogramBand(1, 2, 0, 0.0f, 0), kIpOk);
  EXPECT_EQ(img.grayHistogram[10], 3);
  EXPECT_EQ(img.grayHistogram[70], 3);
  ASSERT_EQ(img.HSBHistogramBand(0, 4, 0, 1, 20.0f, 0.0f), kIpOk);  // darker than 20 %
  // Level 10 is 3.9 % bright and falls into bin 3, nine times for the three dark lines. The line
  // of 70 has 27 % and fails the test.
  EXPECT_EQ(img.hsbHistogram[kHsbBrightnessBase + 3], 9);
}

TEST(ColourWindow, BrightnessRangeAndWindowMean) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 4, 1, Rgb{51, 51, 51});  // grey 20 %
  test::SetPixel(img, 1, 0, Rgb{204, 204, 204});   // grey 80 %
  test::SetPixel(img, 2, 0, Rgb{255, 0, 0});       // saturated red
  test::SetPixel(img, 3, 0, Rgb{150, 100, 100});   // pale red, hue 0, saturation 1/3
  const Rect all{0, 0, 4, 1};
  // The HSB struct only carries three results here: hue holds the darkest brightness plus 0.01,
  // brightness the brightest unsaturated one minus 0.01, and saturation the mid level between
  // them. For these pixels that is 0.21, 0.79 and 0.5.
  HSB range;
  ASSERT_EQ(img.MeasureBrightnessRange(0, all, &range), kIpOk);
  EXPECT_NEAR(range.hue, 0.2f + 0.01f, 1e-5);         // darkest
  EXPECT_NEAR(range.brightness, 0.8f - 0.01f, 1e-5);  // brightest unsaturated
  EXPECT_NEAR(range.saturation, 0.5f, 1e-5);
  // The means cover all four pixels, including the saturated red that the brightest level ignores.
  EXPECT_FLOAT_EQ(img.channelMean[0], (51 + 204 + 255 + 150) / 4.0f);
  // Negative: the inverted greys swap places and the mid level lies 2/3 of the way.
  ASSERT_EQ(img.MeasureBrightnessRange(2, all, &range), kIpOk);
  EXPECT_NEAR(range.hue, 0.2f + 0.01f, 1e-5);
  EXPECT_NEAR(range.brightness, 0.8f - 0.01f, 1e-5);
  EXPECT_NEAR(range.saturation, 0.21f + 0.58f * 2.0f / 3.0f, 1e-5);

  // Hue distance wraps at 360: hue 0 is 10 degrees from the centre 350, not 350. The greys have
  // hue 0 as well and pass the hue and saturation checks, so it is the brightness tolerance that
  // removes them.
  float fraction = 0;
  // Reds within 30 degrees, saturation up to 0.5, brightness 0.59 +- 0.1: the pale red only.
  ASSERT_EQ(img.MeasureColourWindowMean(0, all, &fraction, 0.5f, 0.59f, 0.1f, 350.0f, 30.0f), kIpOk);
  EXPECT_EQ(img.pixelCount, 1);
  EXPECT_FLOAT_EQ(fraction, 0.25f);
  EXPECT_FLOAT_EQ(img.channelMean[0], 150.0f);
  EXPECT_FLOAT_EQ(img.channelMean[1], 100.0f);
}

TEST(ColourWindow, BrightnessEnds) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 10, 1, Rgb{102, 102, 102});  // 40 %
  test::SetPixel(img, 0, 0, Rgb{51, 51, 51});          // 20 %
  test::SetPixel(img, 9, 0, Rgb{204, 204, 204});       // 80 %
  HSB ends;
  // The two shares, 0 and 0.1 of the 10 pixels, set how many pixels the dark and the light end
  // must exceed. Results come back in percent, not as fractions, and saturation holds the midpoint
  // of the two ends.
  ASSERT_EQ(img.MeasureBrightnessEnds(0, Rect{0, 0, 10, 1}, 0.0f, 0.1f, &ends), kIpOk);
  EXPECT_FLOAT_EQ(ends.hue, 20.0f);  // the darkest pixel alone exceeds 0 pixels
  // Whole bins are summed until the count exceeds one pixel: 80 and eight at 40.
  EXPECT_FLOAT_EQ(ends.brightness, (80.0f + 8 * 40.0f) / 9.0f);
  EXPECT_FLOAT_EQ(ends.saturation, (20.0f + (80.0f + 8 * 40.0f) / 9.0f) / 2.0f);
  EXPECT_EQ(img.hsbFlag, 0);
  EXPECT_EQ(img.pixelCount, 10);
}

TEST(ColourWindow, LevelRunsStayInsideTheHistogram) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 100, 1, Rgb{0, 0, 0});
  // The ramp spreads 100 pixels over 20 neighbouring levels, five on each, in red and green. Blue
  // stays on the single level 10, below the starting point of 128.
  for (int x = 0; x < 100; ++x) test::SetPixel(img, x, 0, Rgb{140 + x % 20, 140 + x % 20, 10});
  int levels[3] = {0, 0, 0};
  // Upward from 128: red and green find the run 140..159, blue never does.
  ASSERT_EQ(img.FindLevelRuns(Rect{0, 0, 100, 1}, 1, 1.0f, 5.0f, levels), kIpOk);
  EXPECT_EQ(levels[0], 140);
  EXPECT_EQ(levels[1], 140);
  EXPECT_EQ(levels[2], -1);
  // Downward from 128 nothing is found.
  ASSERT_EQ(img.FindLevelRuns(Rect{0, 0, 100, 1}, 2, 1.0f, 5.0f, levels), kIpOk);
  // The array still held 140 from the upward search, so -1 shows that a search without a result
  // overwrites the entry.
  EXPECT_EQ(levels[0], -1);
}

// The measures as single plain loops over the rectangle, one pixel after the other: the
// banded measures must give exactly their counts, sums and means.
struct Measured {
  std::vector<int32_t> histogram;
  float mean[3] = {0, 0, 0};
  int32_t thresholdCount[3] = {0, 0, 0};
  int32_t pixelCount = 0;
  float extra[3] = {0, 0, 0};  // brightness range / window fraction
};

// The sum is 64-bit because a whole 16-bit frame, about 2.6 million pixels of up to 65535,
// overflows 32 bits. The division is done in double and rounded to float once. The comparisons are
// exact, so the measures must round in the same way. An empty count gives 0.
float MeanOf(int64_t sum, int64_t count) {
  return count == 0 ? 0.0f : static_cast<float>(static_cast<double>(sum) / count);
}

// Mode 2 inverts against the largest sample value, so 8-bit 235 becomes 20. Only the colour
// decisions use this inverted view; the histograms and sums read the stored samples directly.
void ReadPixel(const CIP_RawImg &img, size_t pixel, int mode, float rgb[3]) {
  img.ReadRGB(pixel, rgb);
  if (mode == 2)
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<float>((1u << img.bits) - 1u) - rgb[k];
}

// Takes the filter settings straight from the image, so it must run before the measure, which
// clears the hue range. The histogram is laid out channel by channel, with level v of channel c at
// c * levels + v.
Measured ReferenceHistogram(const CIP_RawImg &img, const Rect &r, bool filter, const float *thresholds,
                            const int *limits, int mode) {
  Measured m;
  const size_t levels = size_t{1} << img.bits;
  m.histogram.assign(levels * img.channels, 0);
  const int64_t area = static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top);
  bool limited[3] = {false, false, false};
  // Counts start at the full area and lose one for every pixel dropped, instead of being counted
  // up. Channels without a limit share the overall count.
  int64_t channelCount[3] = {0, 0, 0}, counted = area, sum[3] = {0, 0, 0};
  for (int c = 0; c < img.channels; ++c) {
    limited[c] = limits && limits[c] != -1;
    if (limited[c]) channelCount[c] = area;
  }
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const size_t pixel = static_cast<size_t>(y) * img.width + x;
      if (filter) {
        float rgb[3];
        ReadPixel(img, pixel, mode, rgb);
        HSB hsb;
        RGBToHSB(rgb, &hsb, img.bits);
        // The factor scales both saturation bounds. With centre 120, half width 40 and gain 1.5, a
        // hue of 140 gives 20 / 40 * 0.5 + 1 = 1.25, so a range of 0.05 to 0.9 becomes 0.0625 to
        // 1.125. From the half width outwards it stays 1.
        float e = 1.0f;
        if (img.hueCentre != -1.0f) {
          const float d = std::fabs(hsb.hue - img.hueCentre);
          if (d < img.hueHalfWidth)
            e = (img.hueHalfWidth - d) / img.hueHalfWidth * (img.satGain - 1.0f) + 1.0f;
        }
        // A bound of -1 switches its filter off. The bounds themselves are inside the range, and
        // failing either filter is enough to drop the pixel.
        if ((img.hueLow != -1 && (hsb.hue < float(img.hueLow) || hsb.hue > float(img.hueHigh))) ||
            (img.satLow != -1.0f && (hsb.saturation < e * img.satLow || hsb.saturation > e * img.satHigh))) {
          --counted;
          for (int k = 0; k < img.channels; ++k)
            if (limited[k]) --channelCount[k];
          continue;
        }
      }
      for (int c = 0; c < img.channels; ++c) {
        const uint32_t v = img.Sample(pixel * img.channels + c);
        // The sample is counted before the limit check, so the one that breaks a limit still shows
        // in the histogram but not in the sum or the threshold count.
        ++m.histogram[c * levels + v];
        if (limited[c] && ((mode == 1 && int(v) > limits[c]) || (mode == 2 && int(v) < limits[c]))) {
          // Breaking one limit takes the pixel out of the count of every limited channel, while
          // the overall count keeps it.
          for (int k = 0; k < img.channels; ++k)
            if (limited[k]) --channelCount[k];
          break;
        }
        if (thresholds && float(v) >= thresholds[c]) ++m.thresholdCount[c];
        sum[c] += v;
      }
    }
  if (counted != 0)
    for (int c = 0; c < img.channels; ++c) m.mean[c] = MeanOf(sum[c], limited[c] ? channelCount[c] : counted);
  m.pixelCount = static_cast<int32_t>(counted);
  return m;
}

// Unlike the channel histogram, this one ignores the hue weight and the negative mode, and a
// threshold of 0 means that none is set. The weights go to the samples in stored order, so the
// image must hold R, G, B.
Measured ReferenceGray(const CIP_RawImg &img, const Rect &r, bool filter, float threshold, int luma) {
  Measured m;
  m.histogram.assign(size_t{1} << img.bits, 0);
  int64_t taken = 0, sum = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const size_t pixel = static_cast<size_t>(y) * img.width + x;
      if (filter) {
        float rgb[3];
        img.ReadRGB(pixel, rgb);
        HSB hsb;
        RGBToHSB(rgb, &hsb, img.bits);
        if (img.hueLow != -1 && (hsb.hue < float(img.hueLow) || hsb.hue > float(img.hueHigh))) continue;
        if (img.satLow != -1.0f && (hsb.saturation < img.satLow || hsb.saturation > img.satHigh)) continue;
      }
      const size_t base = pixel * img.channels;
      const uint32_t g =
          luma == 0
              ? (img.Sample(base) + img.Sample(base + 1) + img.Sample(base + 2)) / 3u
              : (299u * img.Sample(base) + 587u * img.Sample(base + 1) + 114u * img.Sample(base + 2)) / 1000u;
      if (threshold != 0.0f && float(g) >= threshold) ++m.thresholdCount[0];
      ++m.histogram[g];
      sum += g;
      ++taken;
    }
  m.mean[0] = MeanOf(sum, taken);
  m.pixelCount = static_cast<int32_t>(taken);
  return m;
}

// Bins truncate while the sums behind the means round. A brightness of 19.6 % goes into bin 19 but
// adds 20 to the sum, so a mean cannot be recomputed from the bins.
Measured ReferenceHSB(const CIP_RawImg &img, const Rect &r, int mode, int test, float percent) {
  Measured m;
  m.histogram.assign(kHsbHistogramSize, 0);
  const bool testOn = test != -1 && percent != -1.0f;
  const float t = percent / 100.0f;
  int64_t taken = 0, sumH = 0, sumS = 0, sumB = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      float rgb[3];
      ReadPixel(img, static_cast<size_t>(y) * img.width + x, mode, rgb);
      HSB hsb;
      RGBToHSB(rgb, &hsb, img.bits);
      // Both tests are strict: a pixel exactly at the given brightness is dropped by either one.
      if (testOn && ((test == 0 && !(hsb.brightness > t)) || (test == 1 && !(hsb.brightness < t)))) continue;
      // The cap keeps a hue of 360 in the last hue bin, so that it cannot spill into the entries
      // behind the hue section.
      ++m.histogram[std::min(static_cast<int>(hsb.hue), 359)];
      ++m.histogram[kHsbSaturationBase + static_cast<int>(hsb.saturation * 100.0f)];
      ++m.histogram[kHsbBrightnessBase + static_cast<int>(hsb.brightness * 100.0f)];
      sumH += static_cast<int>(hsb.hue + 0.5f);
      sumS += static_cast<int>(hsb.saturation * 100.0f + 0.5f);
      sumB += static_cast<int>(hsb.brightness * 100.0f + 0.5f);
      ++taken;
    }
  m.mean[0] = MeanOf(sumH, taken);
  m.mean[1] = MeanOf(sumS, taken);
  m.mean[2] = MeanOf(sumB, taken);
  m.pixelCount = static_cast<int32_t>(taken);
  return m;
}

// The colour-window measures' view of a pixel: 16-bit samples scaled to 8 bits.
HSB WindowPixel(const CIP_RawImg &img, size_t pixel, int mode) {
  float rgb[3];
  ReadPixel(img, pixel, mode, rgb);
  HSB hsb;
  // Inversion has already happened at full depth when the samples are scaled. In mode 2 a 16-bit
  // 40000 first becomes 25535 and then about 99.7.
  if (img.bits > 8) {
    for (float &v : rgb) v /= 256.0f;
    RGBToHSB(rgb, &hsb, 8);
  } else {
    RGBToHSB(rgb, &hsb, img.bits);
  }
  return hsb;
}

Measured ReferenceBrightnessRange(const CIP_RawImg &img, const Rect &r, int mode) {
  Measured m;
  // Brightness is a fraction, so 100 lies above any real value and the first pixel replaces it. If
  // no pixel has a saturation below 0.4, the brightest level stays 0 and the result is -0.01.
  float darkest = 100.0f, brightest = 0.0f;
  int64_t sum[3] = {0, 0, 0};
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const size_t pixel = static_cast<size_t>(y) * img.width + x;
      const HSB hsb = WindowPixel(img, pixel, mode);
      darkest = std::min(darkest, hsb.brightness);
      if (hsb.saturation < 0.4f) brightest = std::max(brightest, hsb.brightness);
      for (int c = 0; c < img.channels; ++c) sum[c] += img.Sample(pixel * img.channels + c);
    }
  const int64_t area = static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top);
  for (int c = 0; c < img.channels; ++c) m.mean[c] = MeanOf(sum[c], area);
  m.extra[0] = darkest + 0.01f;
  m.extra[1] = brightest - 0.01f;
  return m;
}

Measured ReferenceWindow(const CIP_RawImg &img, const Rect &r, int mode, float maxSat, float bCentre,
                         float bTolerance, float hCentre, float hTolerance) {
  Measured m;
  int64_t inside = 0, sum[3] = {0, 0, 0};
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const size_t pixel = static_cast<size_t>(y) * img.width + x;
      const HSB hsb = WindowPixel(img, pixel, mode);
      float d = std::fabs(hsb.hue - hCentre);
      // Takes the shorter way round the hue circle: hue 350 against centre 40 is 310 apart
      // directly and 50 after the wrap.
      if (d > 180.0f) d = 360.0f - d;
      if (hsb.saturation > maxSat || std::fabs(hsb.brightness - bCentre) > bTolerance || d > hTolerance)
        continue;
      for (int c = 0; c < img.channels; ++c) sum[c] += img.Sample(pixel * img.channels + c);
      ++inside;
    }
  for (int c = 0; c < img.channels; ++c) m.mean[c] = MeanOf(sum[c], inside);
  m.pixelCount = static_cast<int32_t>(inside);
  return m;
}

struct StatsIdentityCase {
  const char *name;
  int bits;
  Rect rect;  // of the frame at 1400 dpi (1984 x 1322 pixels), cut to it
};

// GoogleTest finds this overload by argument lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const StatsIdentityCase &c, std::ostream *os) {
  *os << c.name;
}

class StatsIdentityTest : public ::testing::TestWithParam<StatsIdentityCase> {
 protected:
  // A synthetic-film slide frame at 1400 dpi: large enough to be measured in several
  // bands at either depth.
  static void SetUpTestSuite() {
    const auto scene = simfilm::Scene::Create("slide-135");
    // The frame is rendered once for the suite and shared by its cases. Each test then makes its
    // own image from it in SetUp at the bit depth of the case.
    film_ = new simfilm::FrameImage(scene->RenderFrame(1, 1400, true));
  }
  static void TearDownTestSuite() {
    delete film_;
    film_ = nullptr;
  }
  void SetUp() override {
    test::FromFilm(img_, *film_, GetParam().bits);
    const Rect &r = GetParam().rect;
    // The clamp needs the image size, so it has to follow FromFilm. The reference loops index
    // pixels directly and would read outside the image with an uncut rectangle such as the one
    // starting at -40.
    rect_ = Rect{std::clamp(r.left, 0, img_.width), std::clamp(r.top, 0, img_.height),
                 std::clamp(r.right, 0, img_.width), std::clamp(r.bottom, 0, img_.height)};
  }
  // The case's rectangle cut to the image, as the measures cut it.
  Rect rect_;
  static simfilm::FrameImage *film_;
  CIP_RawImg img_;
};
simfilm::FrameImage *StatsIdentityTest::film_ = nullptr;

void ExpectSame(const Measured &want, const int32_t *histogram, const float mean[3], int32_t pixels,
                const std::string &what) {
  SCOPED_TRACE(what);
  // The assertion leaves this helper at the first wrong bin, so one shifted histogram does not
  // print thousands of messages. The caller carries on with its next check.
  for (size_t i = 0; i < want.histogram.size(); ++i)
    ASSERT_EQ(histogram[i], want.histogram[i]) << "histogram entry " << i;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(mean[c], want.mean[c]) << "mean " << c;
  EXPECT_EQ(pixels, want.pixelCount);
}

TEST_P(StatsIdentityTest, ChannelHistogramsEqualThePlainLoop) {
  const Rect &r = rect_;
  // At 8 bits this gives thresholds of 127.5, 63.75 and 191.25 and limits of 191 and 127, with
  // green unlimited. Deriving them from the depth keeps them equally selective at 16 bits.
  const int full = (1 << GetParam().bits) - 1;
  const float thresholds[3] = {full * 0.5f, full * 0.25f, full * 0.75f};
  const int limits[3] = {full * 3 / 4, -1, full / 2};
  struct Variant {
    const char *name;
    bool hue, weight;
    const float *thresholds;
    const int *limits;
    int mode;
  };
  const Variant variants[] = {{"plain", false, false, nullptr, nullptr, -1},
                              {"thresholds", false, false, thresholds, nullptr, 0},
                              {"upper_limits", false, false, thresholds, limits, 1},
                              {"lower_limits_negative", false, false, nullptr, limits, 2},
                              {"hue_and_saturation", true, false, thresholds, nullptr, 0},
                              {"hue_weight_negative", true, true, nullptr, limits, 2}};
  for (const Variant &v : variants) {
    const auto setFilter = [&] {
      if (!v.hue) return;
      img_.SetHueRange(20, 220);
      img_.SetSaturationRange(0.05f, 0.9f);
      if (v.weight) img_.SetHueWeight(120.0f, 40.0f, 1.5f);
    };
    setFilter();
    const Measured want = ReferenceHistogram(img_, r, v.hue, v.thresholds, v.limits, v.mode);
    // The measure gets the uncut rectangle of the case while the reference used the cut one, so
    // the measure's own cutting is tested too.
    ASSERT_EQ(img_.ComputeHistogram(GetParam().rect, v.hue ? 1 : 0, v.thresholds, v.limits, v.mode), kIpOk);
    ExpectSame(want, img_.histogram, img_.channelMean, img_.pixelCount, v.name);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(img_.thresholdCount[c], want.thresholdCount[c]) << v.name;
    img_.ResetSaturationRange();
    img_.ResetHueWeight();

    for (int luma : {0, 1}) {
      // ComputeHistogram has cleared the hue range and the two resets removed the rest, so the
      // filter must be set again before the grey reference reads it.
      setFilter();
      const Measured grey = ReferenceGray(img_, r, v.hue, v.thresholds ? v.thresholds[0] : 0.0f, luma);
      setFilter();
      ASSERT_EQ(img_.ComputeGrayHistogram(r, v.hue ? 1 : 0, v.thresholds ? v.thresholds[0] : 0.0f, luma),
                kIpOk);
      const float mean[3] = {img_.grayMean, 0, 0};
      ExpectSame(grey, img_.grayHistogram, mean, img_.pixelCount, std::string(v.name) + " grey");
      EXPECT_EQ(img_.thresholdCount[0], grey.thresholdCount[0]) << v.name;
    }
    img_.ResetSaturationRange();
    img_.ResetHueWeight();
  }
}

TEST_P(StatsIdentityTest, HueSaturationBrightnessMeasuresEqualThePlainLoop) {
  const Rect &r = rect_;
  for (int mode : {0, 2})
    for (auto [test, percent] : {std::pair{-1, -1.0f}, {0, 40.0f}, {1, 60.0f}}) {
      const std::string what = "mode " + std::to_string(mode) + " test " + std::to_string(test);
      const Measured want = ReferenceHSB(img_, r, mode, test, percent);
      ASSERT_EQ(img_.ComputeHSBHistogram(r, mode, test, percent, 0.0f), kIpOk);
      // The expected pixel count is passed for both sides on purpose: the measure reports the area
      // in pixelCount, while the reference counts the pixels that passed the test.
      ExpectSame(want, img_.hsbHistogram, img_.hsbMean, want.pixelCount, what);

      const Measured range = ReferenceBrightnessRange(img_, r, mode);
      HSB out;
      ASSERT_EQ(img_.MeasureBrightnessRange(mode, r, &out), kIpOk);
      EXPECT_EQ(out.hue, range.extra[0]) << what;
      EXPECT_EQ(out.brightness, range.extra[1]) << what;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(img_.channelMean[c], range.mean[c]) << what;

      // A hue centre of 40 with a tolerance of 60 reaches from 340 across 0 to 100, so the wrapped
      // distance is exercised on real picture content.
      const Measured window = ReferenceWindow(img_, r, mode, 0.5f, 0.5f, 0.3f, 40.0f, 60.0f);
      float fraction = 0;
      ASSERT_EQ(img_.MeasureColourWindowMean(mode, r, &fraction, 0.5f, 0.5f, 0.3f, 40.0f, 60.0f), kIpOk);
      EXPECT_EQ(img_.pixelCount, window.pixelCount) << what;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(img_.channelMean[c], window.mean[c]) << what;
    }
}

// Besides whole frames, the cases cover odd offsets, a single row, a single column and a rectangle
// past all four edges, where splitting into bands is most likely to lose or repeat pixels.
INSTANTIATE_TEST_SUITE_P(FramesAndEdges, StatsIdentityTest,
                         ::testing::Values(StatsIdentityCase{"whole8", 8, Rect{0, 0, 1984, 1322}},
                                           StatsIdentityCase{"whole16", 16, Rect{0, 0, 1984, 1322}},
                                           StatsIdentityCase{"odd_part16", 16, Rect{17, 3, 1901, 1319}},
                                           StatsIdentityCase{"one_row8", 8, Rect{0, 700, 1984, 701}},
                                           StatsIdentityCase{"one_column16", 16, Rect{999, 0, 1000, 1322}},
                                           StatsIdentityCase{"past_the_edges8", 8,
                                                             Rect{-40, -9, 3000, 2000}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::drvimg
