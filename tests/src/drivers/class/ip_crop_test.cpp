// The crop and colour analysis kernels.
#include <gtest/gtest.h>

#include "cip_rawimg.h"
#include "ip_analysis.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// The record as the engine fills it from an INI file without keys.
CropParams DefaultCrop() {
  // Fields not set here keep the defaults of CropParams. Tests change single fields afterwards, so
  // a new value here shifts the expected frames of several tests.
  CropParams p;
  p.cropRight = p.cropBottom = 100;
  p.borderRight = p.borderBottom = 100;
  p.borderRefPercentBright = 10;
  p.borderRefPercentDark = 20;
  p.borderIfExistPercentBright = 5;
  p.borderIfExistPercentDark = 5;
  p.borderDefaultPercentBright = 95;
  p.borderDefaultPercentDark = 10;
  p.borderTolBright = p.borderTolDark = 2;
  p.refImgPercentWidth = p.refImgPercentHeight = 70;
  p.deflateLeft = p.deflateTop = p.deflateRight = p.deflateBottom = 1;
  p.minPercentImg = 30;
  p.minPercentBorder = 1;
  return p;
}

TEST(CropKernel, Refusals) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 200, 100, Rgb{100, 100, 100});
  CropParams p = DefaultCrop();
  p.mode = kCropModeNone;
  // A recognisable rectangle, so that a call which clears or recomputes it would be noticed.
  p.found = Rect{1, 2, 3, 4};
  EXPECT_EQ(img.AutoCropDispatch(p), kCropNoCrop);
  EXPECT_EQ(p.found.right, 3) << "record unchanged";

  CIP_RawImg grey;
  ASSERT_EQ(grey.Create("g.raw", 8, 1, 10, 10), kIpOk);
  // The record still holds the no-crop mode from above. Setting it to 0 lets the single channel be
  // the cause of the refusal.
  p.mode = 0;
  EXPECT_EQ(grey.AutoCropDispatch(p), kCropTooFewChannels);

  p = DefaultCrop();
  // A minimum equal to the image size already counts as too large. The call still fills the result
  // with the whole 200 x 100 image, so a caller gets a usable rectangle along with the error code.
  p.minRight = 200;
  p.minBottom = 100;
  EXPECT_EQ(img.AutoCropDispatch(p), kCropMinimumTooLarge);
  EXPECT_EQ(RectWidth(p.found), 200);
  EXPECT_EQ(RectHeight(p.found), 100);
  EXPECT_EQ(p.found.left, 0);

  // An all-black image offers no edge to find, and the minimum size takes over with a success
  // code. The left edge is 69, one less than the plain (200 - 60) / 2 = 70.
  p = DefaultCrop();
  p.minRight = 60;
  p.minBottom = 40;
  CIP_RawImg black;
  test::MakeImage(black, 8, 200, 100, Rgb{0, 0, 0});
  EXPECT_EQ(black.AutoCropDispatch(p), kIpOk) << "no frame: the centred minimum";
  EXPECT_EQ(RectWidth(p.found), 60);
  EXPECT_EQ(RectHeight(p.found), 40);
  EXPECT_EQ(p.found.left, 69);
}

TEST(CropKernel, FramesABrightPictureOnADarkBorder) {
  CIP_RawImg img;
  test::MakeImage(img, 16, 300, 200, Rgb{500, 500, 500});
  test::FillRect(img, 40, 30, 260, 170, Rgb{30000, 25000, 20000});
  // Stripes 3 pixels wide every 7 give the picture inner edges that must not be taken for its
  // frame. The last one starts at 257 and ends at 260, flush with the picture. Even their weakest
  // channel, 9000, is far above the border's 500.
  for (int x = 40; x < 260; x += 7) test::FillRect(img, x, 30, x + 3, 170, Rgb{12000, 30000, 9000});
  CropParams p = DefaultCrop();
  ASSERT_EQ(img.AutoCropDispatch(p), kIpOk);
  EXPECT_NEAR(p.frame.left, 40, 2);
  EXPECT_NEAR(p.frame.top, 30, 2);
  EXPECT_NEAR(p.frame.right, 260, 2);
  EXPECT_NEAR(p.frame.bottom, 170, 2);
  // The frame is the detected edge and the found rectangle is the crop after deflation, so it must
  // lie strictly inside.
  EXPECT_GT(p.found.left, p.frame.left) << "deflated";
  EXPECT_LT(p.found.bottom, p.frame.bottom);
}

TEST(ColourCast, NoColourWindowGives1303AndIdentity) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 50, 50, Rgb{255, 0, 255});  // fully saturated: no window accepts it
  ColorParams p;
  p.rect = Rect{0, 0, 50, 50};
  p.hueTol = 50;
  p.hueYellowMin = 30;
  p.hueYellowMax = 80;
  p.hueYellowMulti = 2;
  p.saturationWeightM = 40;
  // A stale midtone, to prove that the failing call overwrites the levels with identity values
  // instead of leaving them alone.
  p.levels.inMid[0] = 3;
  EXPECT_EQ(AnalyseColorCast(img, p), kColourNotFound);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(p.levels.inHigh[c], 255);
    EXPECT_EQ(p.levels.inMid[c], 127);
    EXPECT_EQ(p.levels.inShadow[c], 0);
  }
}

TEST(ColourCast, WarmCastMovesRedAndBlueMidtones) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 60, 60, Rgb{0, 0, 0});
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      // Red sits 8 above green and blue 8 below it along a brightness ramp, so the cast is the
      // same from dark to light until values reach the top.
      const int v = 60 + (x + y) * 2;
      test::SetPixel(img, x, y, Rgb{std::min(255, v + 8), std::min(255, v), v - 8});
    }
  ColorParams p;
  p.rect = Rect{0, 0, 60, 60};
  p.hueTol = 50;
  p.hueYellowMin = 30;
  p.hueYellowMax = 80;
  p.hueYellowMulti = 2;
  p.saturationWeightM = 40;
  ASSERT_EQ(AnalyseColorCast(img, p), kIpOk);
  // The average of v + 8, v and v - 8 is v. Red's distance of 8 gives 127 + 8 = 135, blue's gives
  // 119, and green, lying on the average, stays near 127.
  EXPECT_NEAR(p.levels.inMid[0], 127 + 8, 1) << "red is darkened by its distance from the average";
  EXPECT_NEAR(p.levels.inMid[2], 127 - 8, 1) << "blue is lifted";
  EXPECT_NEAR(p.levels.inMid[1], 127, 3);
}

}  // namespace
}  // namespace tavro::drvimg
