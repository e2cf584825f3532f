// Image statistics of the driver image library.
#include <gtest/gtest.h>

#include "cip_rawimg.h"
#include "ip_colorspace.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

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

TEST(Histogram, HueRangeIsOneShot) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 4, 4, Rgb{20, 40, 200});  // hue 246
  const Rect all{0, 0, 4, 4};
  img.SetHueRange(0, 60);
  ASSERT_EQ(img.ComputeHistogram(all, 1, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 0);
  for (int i = 0; i < 3 * 256; ++i) ASSERT_EQ(img.histogram[i], 0) << i;
  EXPECT_EQ(img.channelMean[2], 0.0f);
  EXPECT_EQ(img.hueLow, -1);
  EXPECT_EQ(img.hueHigh, -1);
  ASSERT_EQ(img.ComputeHistogram(all, 1, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 16);
  EXPECT_EQ(img.histogram[2 * 256 + 200], 16);
  EXPECT_EQ(img.channelMean[2], 200.0f);
}

TEST(Histogram, LimitDropsThePixelFromLimitedChannels) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 2, 1, Rgb{100, 110, 120});
  test::SetPixel(img, 0, 0, Rgb{250, 10, 20});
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
  EXPECT_EQ(img.thresholdCount[0], 1);
}

TEST(Histogram, NegativeModeInvertsOnlyWhatTheFilterSees) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 2, 2, Rgb{235, 215, 55});  // hue 53; inverted (20, 40, 200): 246
  img.SetHueRange(200, 260);
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 2, 2}, 1, nullptr, nullptr, 2), kIpOk);
  EXPECT_EQ(img.pixelCount, 4);
  EXPECT_EQ(img.histogram[235], 4);  // the stored samples are counted
  img.SetHueRange(200, 260);
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 2, 2}, 1, nullptr, nullptr, 1), kIpOk);
  EXPECT_EQ(img.pixelCount, 0);
}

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
  EXPECT_FLOAT_EQ(img.channelMean[0], 1000.0f);
  EXPECT_FLOAT_EQ(img.channelMean[2], 50000.0f);

  // With a limit as well, the limited channel's mean is over the pixels it kept.
  const int limits[3] = {60000, -1, -1};
  img.SetHueRange(200, 260);
  ASSERT_EQ(img.ComputeHistogram(Rect{0, 0, 200, 200}, 1, nullptr, limits, 1), kIpOk);
  EXPECT_FLOAT_EQ(img.channelMean[0], 1000.0f);

  ASSERT_EQ(img.ComputeGrayHistogram(Rect{0, 100, 200, 200}, 0, 0.0f, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 20000);
  EXPECT_FLOAT_EQ(img.grayMean, static_cast<float>((40000 + 30000 + 1000) / 3));
}

TEST(Histogram, RectangleOutsideTheImageIsCut) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 4, 3, Rgb{10, 20, 30});
  ASSERT_EQ(img.ComputeHistogram(Rect{-5, 1, 100, 100}, 0, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img.pixelCount, 8);
  EXPECT_EQ(img.histogram[10], 8);
  ASSERT_EQ(img.ComputeHSBHistogram(Rect{3, 3, 1, 1}, 0, -1, -1.0f, 0.0f), kIpOk);  // inverted
  EXPECT_EQ(img.pixelCount, 0);
  EXPECT_EQ(img.hsbFlag, 0);
}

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
    ASSERT_EQ(img.ComputeHSBHistogram(Rect{0, 0, 100, 10}, 0, 0, 50.0f, 30.0f), kIpOk);
    EXPECT_EQ(img.hsbFlag, c.flag) << c.bright;
    EXPECT_EQ(img.pixelCount, 1000);  // the area, not the pixels taken
    EXPECT_EQ(img.hsbHistogram[kHsbBrightnessBase + 78], c.bright);
    EXPECT_EQ(img.hsbHistogram[kHsbBrightnessBase + 19], 0);
  }
}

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
  EXPECT_EQ(img.hsbHistogram[kHsbBrightnessBase + 3], 9);
}

TEST(ColourWindow, BrightnessRangeAndWindowMean) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 4, 1, Rgb{51, 51, 51});  // grey 20 %
  test::SetPixel(img, 1, 0, Rgb{204, 204, 204});   // grey 80 %
  test::SetPixel(img, 2, 0, Rgb{255, 0, 0});       // saturated red
  test::SetPixel(img, 3, 0, Rgb{150, 100, 100});   // pale red, hue 0, saturation 1/3
  const Rect all{0, 0, 4, 1};
  HSB range;
  ASSERT_EQ(img.MeasureBrightnessRange(0, all, &range), kIpOk);
  EXPECT_NEAR(range.hue, 0.2f + 0.01f, 1e-5);         // darkest
  EXPECT_NEAR(range.brightness, 0.8f - 0.01f, 1e-5);  // brightest unsaturated
  EXPECT_NEAR(range.saturation, 0.5f, 1e-5);
  EXPECT_FLOAT_EQ(img.channelMean[0], (51 + 204 + 255 + 150) / 4.0f);
  // Negative: the inverted greys swap places and the mid level lies 2/3 of the way.
  ASSERT_EQ(img.MeasureBrightnessRange(2, all, &range), kIpOk);
  EXPECT_NEAR(range.hue, 0.2f + 0.01f, 1e-5);
  EXPECT_NEAR(range.brightness, 0.8f - 0.01f, 1e-5);
  EXPECT_NEAR(range.saturation, 0.21f + 0.58f * 2.0f / 3.0f, 1e-5);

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
  for (int x = 0; x < 100; ++x) test::SetPixel(img, x, 0, Rgb{140 + x % 20, 140 + x % 20, 10});
  int levels[3] = {0, 0, 0};
  // Upward from 128: red and green find the run 140..159, blue never does.
  ASSERT_EQ(img.FindLevelRuns(Rect{0, 0, 100, 1}, 1, 1.0f, 5.0f, levels), kIpOk);
  EXPECT_EQ(levels[0], 140);
  EXPECT_EQ(levels[1], 140);
  EXPECT_EQ(levels[2], -1);
  // Downward from 128 nothing is found.
  ASSERT_EQ(img.FindLevelRuns(Rect{0, 0, 100, 1}, 2, 1.0f, 5.0f, levels), kIpOk);
  EXPECT_EQ(levels[0], -1);
}

}  // namespace
}  // namespace tavro::drvimg
