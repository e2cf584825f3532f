// Automatic level and balance analysis: clip levels, the balance analysis, channel
// classification and the level stretch.
#include <gtest/gtest.h>

#include "cip_rawimg.h"
#include "ip_analysis.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// Both clip arguments of FindClipLevels get kClip. On the 100 x 100 test image 0.0012 is 12
// pixels, so the painted rows of 20 are large enough to move a level. The extension of 0.01 is
// 2.55 levels at 8 bits and 655.35 at 16, with the fraction dropped: grey 128 gives 126 and 130.
constexpr float kClip = 0.0012f, kExtend = 0.01f, kContrast = 0.85f;

TEST(ClipLevels, Cases) {
  struct Case {
    const char *name;
    int bits;
    void (*paint)(CIP_RawImg &);
    int inShadow[3], outShadow[3], inHigh[3], outHigh[3];
  };
  // Each painter starts from an image already filled with mid grey, so an empty one leaves the
  // flat case.
  const Case cases[] = {
      {"flatGrey", 8, [](CIP_RawImg &) {}, {126, 126, 126}, {0, 0, 0}, {130, 130, 130}, {255, 255, 255}},
      {"blackInRedGoesToOutput",
       8,
       [](CIP_RawImg &img) {
         // With 20 pixels at 0 against a clip count of 12, red's input black point becomes 0
         // instead of 126, and the 126 shows up as its output shadow. Green and blue keep the flat
         // result.
         for (int x = 0; x < 20; ++x) test::SetPixel(img, x, 0, Rgb{0, 128, 128});
       },
       {0, 126, 126},
       {126, 0, 0},
       {130, 130, 130},
       {255, 255, 255}},
      {"whiteInBlueLowLevel",
       8,
       [](CIP_RawImg &img) {
         // Blue's white point is held at 255, since 255 + 2 would leave the 8-bit range.
         for (int x = 0; x < 20; ++x) test::SetPixel(img, x, 0, Rgb{128, 128, 255});
       },
       {126, 126, 126},
       {0, 0, 0},
       {130, 130, 255},
       {255, 255, 255}},
      {"contrastLimitScalesAllShadows",
       8,
       [](CIP_RawImg &img) {
         // Red lies at 90 % of the range: every black point is scaled by 217 / 228.
         test::FillRect(img, 0, 0, 100, 100, Rgb{230, 128, 128});
       },
       {217, 119, 119},
       {0, 0, 0},
       {232, 130, 130},
       {255, 255, 255}},
      {"sixteenBitFlat",
       16,
       [](CIP_RawImg &) {},
       {32768 - 655, 32768 - 655, 32768 - 655},
       {0, 0, 0},
       {32768 + 655, 32768 + 655, 32768 + 655},
       {65535, 65535, 65535}},
  };
  for (const Case &c : cases) {
    CIP_RawImg img;
    const int grey = c.bits == 8 ? 128 : 32768;
    test::MakeImage(img, c.bits, 100, 100, Rgb{grey, grey, grey});
    c.paint(img);
    LevelGroups l;
    ASSERT_EQ(img.FindClipLevels(Rect{0, 0, 100, 100}, kClip, kClip, kExtend, kContrast, &l), kIpOk)
        << c.name;
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(l.inShadow[ch], c.inShadow[ch]) << c.name << " channel " << ch;
      EXPECT_EQ(l.outShadow[ch], c.outShadow[ch]) << c.name << " channel " << ch;
      EXPECT_EQ(l.inHigh[ch], c.inHigh[ch]) << c.name << " channel " << ch;
      EXPECT_EQ(l.outHigh[ch], c.outHigh[ch]) << c.name << " channel " << ch;
    }
  }
  // The image and window are valid here, so the missing result record alone causes the error.
  CIP_RawImg img;
  test::MakeImage(img, 8, 4, 4, Rgb{1, 1, 1});
  EXPECT_EQ(img.FindClipLevels(Rect{0, 0, 4, 4}, kClip, kClip, kExtend, kContrast, nullptr), kIpNoMemory);
}

TEST(RgbBalance, NegativeInvertsAndPositiveKeepsRange) {
  for (int filmType : {1, 2}) {
    CIP_RawImg img;
    test::MakeImage(img, 8, 64, 64, Rgb{0, 0, 0});
    // Red and green ramp along x and blue along y: red covers 40 to 166, green 30 to 156 and blue
    // 20 to 146. None of them reaches 0 or 255.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) test::SetPixel(img, x, y, Rgb{40 + x * 2, 30 + x * 2, 20 + y * 2});
    BalanceParams p;
    p.filmType = filmType;
    p.colorEnhanceFactor = filmType == 1 ? 17 : 10;
    p.window = Rect{0, 0, 64, 64};
    ASSERT_EQ(img.AnalyseRGBBalance(p, 0), kIpOk);
    const LevelGroups &l = p.levels;
    // Entry 3 follows the three colour channels. Film type 2 swaps its output ends, 255 for shadow
    // and 0 for high, which inverts the picture.
    EXPECT_EQ(l.inHigh[3], 255);
    EXPECT_EQ(l.outHigh[3], filmType == 1 ? 255 : 0);
    EXPECT_EQ(l.outShadow[3], filmType == 1 ? 0 : 255);
    for (int c = 0; c < 3; ++c) {
      EXPECT_LT(l.inShadow[c], l.inMid[c]) << filmType;
      EXPECT_LT(l.inMid[c], l.inHigh[c]) << filmType;
      if (filmType == 1) {
        // The picture spans much less than 0 to 255, so these values show that film type 1 does
        // not tighten the input range to the content.
        EXPECT_EQ(l.inShadow[c], 0);
        EXPECT_EQ(l.inHigh[c], 255);
      }
    }
  }
}

TEST(RgbBalance, ClassifyAndStretch) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 20, 20, Rgb{200, 190, 50});
  int out[6];
  // The results come in pairs per channel: the level, then the average of the close channels or
  // -1. Here 200 / 190 is about 1.05, under the 1.2 limit, so red and green share (200 + 190) / 2
  // = 195. Blue is 3.9 times below that, beyond the factor of 2.
  ASSERT_EQ(img.ClassifyChannelBalance(2.0f, 1.2f, 10.0f, out), kIpOk);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], 195) << "red and green are close: their average";
  EXPECT_EQ(out[3], 195);
  EXPECT_EQ(out[4], 50);
  EXPECT_EQ(out[5], -1) << "blue is weak";
  test::MakeImage(img, 8, 20, 20, Rgb{200, 100, 50});
  // Neighbouring levels now differ by a factor of 2, above 1.2, so no pair is close enough to
  // average.
  ASSERT_EQ(img.ClassifyChannelBalance(5.0f, 1.2f, 0.0f, out), kIpOk);
  EXPECT_EQ(out[1], -1) << "fewer than two close channels";

  // Channel 0 alone gets a narrowed range. Its full-scale 255 lands on inHigh, 110, while the
  // other two keep the reset range and pass through unchanged.
  LevelGroups l;
  ResetLevelGroups(l, 8);
  l.inShadow[0] = 10;
  l.inHigh[0] = 110;
  float v[3] = {255, 0, 51};
  img.StretchLevels(8, 1, v, &l);
  EXPECT_FLOAT_EQ(v[0], 110);
  EXPECT_FLOAT_EQ(v[1], 0);
  EXPECT_FLOAT_EQ(v[2], 51);
}

}  // namespace
}  // namespace tavro::drvimg
