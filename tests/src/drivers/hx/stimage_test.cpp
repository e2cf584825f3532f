// STImage: pixel operations and the focus sharpness measure on synthetic images.
#include "stimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Grey RGB line (R = G = B, so the luminance equals the level).
void PutGreyLine(STImage &img, int line, const std::vector<int> &levels) {
  // The image must be 8-bit with three interleaved channels, and levels needs at least nWidth
  // entries, as neither is checked.
  for (int x = 0; x < img.nWidth; ++x)
    for (int c = 0; c < 3; ++c) img.pData[(line * img.nWidth + x) * 3 + c] = static_cast<uint8_t>(levels[x]);
}

// Levels of a line made of flat segments of the given length.
std::vector<int> Segments(const std::vector<int> &values, int length) {
  // The number of values times the length has to match the image width: two values of 200 fill a
  // line of 400.
  std::vector<int> out;
  for (int v : values) out.insert(out.end(), length, v);
  return out;
}

// One step from lo to hi in the middle of a line, blurred to a linear ramp over
// 2 * radius + 1 pixels.
std::vector<int> BlurredStep(int width, int lo, int hi, int radius) {
  std::vector<int> out(width);
  const int mid = width / 2;
  for (int x = 0; x < width; ++x) {
    // A radius of 0 needs its own branch, since the ramp formula divides by 2 * radius.
    if (radius == 0) {
      out[x] = x < mid ? lo : hi;
      continue;
    }
    // t climbs from 0 to 2 * radius and is held at both ends. For width 400, levels 50 and 200 and
    // radius 2, pixels 198 to 202 become 50, 87, 125, 162 and 200.
    const int t = std::clamp(x - (mid - radius), 0, 2 * radius);
    out[x] = lo + (hi - lo) * t / (2 * radius);
  }
  return out;
}

// Rounding goes to the nearest integer, not down: the root of 2 is 1.41 and gives 1, the root of 3
// is 1.73 and gives 2, and 99 gives 10. Negative input has to end at once with 0.
TEST(STImageISqrt, RoundsToNearest) {
  const struct {
    int n, root;
  } cases[] = {{0, 0},
               {1, 1},
               {2, 1},
               {3, 2},
               {4, 2},
               {8, 3},
               {15, 4},
               {24, 5},
               {99, 10},
               {1000000, 1000},
               {1000001, 1000},
               // No root: the answer is 0 at once (the search never ended).
               {-1, 0},
               {-5, 0},
               {INT32_MIN, 0}};
  for (const auto &c : cases) EXPECT_EQ(STImage::ISqrt(c.n), c.root) << "n = " << c.n;
}

TEST(STImageSharpness, RefusesBadInputWithoutChangingIt) {
  STImage deep;
  deep.Create(4, 4, 12, 3);
  EXPECT_EQ(deep.Sharpness(0, 0, 4, 4, 0), STImage::kBadDepth);

  // Geometry is set by hand without Create, so the refusal comes from the absent buffer and not
  // from an empty size.
  STImage empty;
  empty.nWidth = 4;
  empty.nHeight = 4;
  empty.nBits = 8;
  empty.nChannels = 3;
  EXPECT_EQ(empty.Sharpness(0, 0, 4, 4, 0), STImage::kNoBuffer);

  STImage tall;
  // One line more than the 1000 that are accepted. The line count has to be checked before the
  // reduction to 8 bits, because that reduction rewrites the pixels in place and a refused image
  // must stay as it was.
  tall.Create(60, 1001, 16, 3);
  std::memset(tall.pData, 0x80, tall.BufferSize());
  EXPECT_EQ(tall.Sharpness(0, 0, 60, 1001, 0), STImage::kTooManyLines);
  EXPECT_EQ(tall.nBits, 16) << "a refused 16-bit image keeps its depth";
  EXPECT_EQ(tall.pData[1], 0x80);
}

TEST(STImageSharpness, OtherModesReturnZero) {
  STImage img;
  img.Create(60, 2, 8, 3);
  PutGreyLine(img, 0, BlurredStep(60, 50, 200, 0));
  PutGreyLine(img, 1, BlurredStep(60, 50, 200, 0));
  // The fifth argument picks the measure: 0 scores lines and returns a line index, 1 scores an
  // area and returns its value. Mode 7 is neither.
  EXPECT_EQ(img.Sharpness(0, 0, 60, 2, 7), 0);
}

TEST(STImageSharpness, LineModeFindsTheSharpestLine) {
  // A focus image: line r is one step blurred by |r - 3|, so line 3 is in focus.
  const int w = 400, h = 7;
  STImage img;
  img.Create(w, h, 8, 3);
  for (int r = 0; r < h; ++r) PutGreyLine(img, r, BlurredStep(w, 50, 200, std::abs(r - 3)));
  FocusInfo info;
  EXPECT_EQ(img.Sharpness(0, 0, w, h, 0, &info), 3);
  // The comparison is strict, so the focus line must stand alone at the top; the two checks after
  // the loop make sure that the score also falls off on both sides of it.
  for (int r = 0; r < h; ++r)
    if (r != 3) {
      EXPECT_LT(info.LineValue[r], info.LineValue[3]) << "line " << r;
    }
  EXPECT_GT(info.LineValue[2], info.LineValue[1]);
  EXPECT_GT(info.LineValue[4], info.LineValue[5]);
}

TEST(STImageSharpness, LineValuesAverageStepsWithinTheCap) {
  const int w = 400;  // cap (2 * 400) / 100 = 8 edge pixels
  struct Case {
    const char *name;
    std::vector<int> levels;
    int value;
  };
  // Each step contributes two edge pixels, and steps of equal height form a group. Groups are
  // taken from the highest step down while their pixels fit the cap of 8. A line that stays within
  // the cap is divided by its own pixel count, so one step gives 2 * 100 * 100 / 2 = 10000. Nine
  // steps of 150 make 18 pixels, and nothing counts.
  const std::vector<Case> cases = {
      // One step of 100: two edge pixels of step 100 -> 100 x the mean step.
      {"one step", Segments({50, 150}, 200), 10000},
      // Three steps of 150 (6 pixels) fit the cap; six steps of 100 (12 pixels) do not,
      // so only the first group counts, divided by the cap.
      {"over the cap", Segments({50, 200, 50, 200, 100, 200, 100, 200, 100, 200}, 40), 6 * 150 * 100 / 8},
      // Too many equal steps: the largest group alone exceeds the cap.
      {"one big group", Segments({50, 200, 50, 200, 50, 200, 50, 200, 50, 200}, 40), 0},
      {"flat", std::vector<int>(w, 128), 0},
  };
  for (const auto &c : cases) {
    STImage img;
    img.Create(w, 1, 8, 3);
    PutGreyLine(img, 0, c.levels);
    FocusInfo info;
    const int result = img.Sharpness(0, 0, w, 1, 0, &info);
    EXPECT_EQ(info.LineValue[0], c.value) << c.name;
    // The result is the index of the best line, here 0, and -1 if no line scores above zero; 0
    // must therefore not be read as a failure.
    EXPECT_EQ(result, c.value > 0 ? 0 : -1) << c.name;
  }
}

TEST(STImageSharpness, LineModeTiesFlatLinesAndNarrowLines) {
  STImage img;
  img.Create(400, 4, 8, 3);
  PutGreyLine(img, 0, std::vector<int>(400, 90));
  PutGreyLine(img, 1, Segments({50, 150}, 200));
  PutGreyLine(img, 2, std::vector<int>(400, 90));
  PutGreyLine(img, 3, Segments({50, 150}, 200));
  EXPECT_EQ(img.Sharpness(0, 0, 400, 4, 0), 1) << "the first of two equal lines wins";

  STImage flat;
  flat.Create(400, 3, 8, 3);
  std::memset(flat.pData, 90, flat.BufferSize());
  EXPECT_EQ(flat.Sharpness(0, 0, 400, 3, 0), -1);
  // An area without lines is answered like a flat one, with -1.
  EXPECT_EQ(flat.Sharpness(0, 0, 400, 0, 0), -1);

  // The step of 240 is strong, but with two pixels the cap is 2 * 2 / 100 = 0 in integer
  // arithmetic, so no edge pixel can count.
  STImage narrow;
  narrow.Create(2, 1, 8, 3);
  narrow.pData[0] = narrow.pData[1] = narrow.pData[2] = 10;
  narrow.pData[3] = narrow.pData[4] = narrow.pData[5] = 250;
  FocusInfo info;
  EXPECT_EQ(narrow.Sharpness(0, 0, 2, 1, 0, &info), -1);
  EXPECT_EQ(info.LineValue[0], 0);
}

TEST(STImageSharpness, ThousandLinesAreMeasured) {
  STImage img;
  img.Create(100, 1000, 8, 3);
  for (int r = 0; r < 1000; ++r) PutGreyLine(img, r, std::vector<int>(100, 80));
  // At width 100 the cap is 2, just enough for the two pixels of this step. Placing it on the last
  // line shows that all 1000 lines are visited.
  PutGreyLine(img, 999, Segments({50, 150}, 50));
  EXPECT_EQ(img.Sharpness(0, 0, 100, 1000, 0), 999);
}

TEST(STImageSharpness, SixteenBitImageIsReducedAndMeasuredTheSame) {
  const int w = 400, h = 5;
  STImage eight;
  eight.Create(w, h, 8, 3);
  for (int r = 0; r < h; ++r) PutGreyLine(eight, r, BlurredStep(w, 40, 220, std::abs(r - 1)));
  STImage sixteen;
  sixteen.Create(w, h, 16, 3);
  for (int i = 0; i < w * h * 3; ++i) {
    // Samples are little-endian, so the byte at 2 * i is the low one. Its non-zero filling would
    // show if it leaked into the result.
    sixteen.pData[2 * i] = 0x3C;  // low byte is dropped
    sixteen.pData[2 * i + 1] = eight.pData[i];
  }
  FocusInfo a, b;
  EXPECT_EQ(eight.Sharpness(0, 0, w, h, 0, &a), 1);
  EXPECT_EQ(sixteen.Sharpness(0, 0, w, h, 0, &b), 1);
  // Measuring is not read-only: a 16-bit image is left as an 8-bit one, with the reduced pixels
  // packed at the front of its buffer.
  EXPECT_EQ(sixteen.nBits, 8);
  for (int r = 0; r < h; ++r) EXPECT_EQ(a.LineValue[r], b.LineValue[r]);
  EXPECT_EQ(std::memcmp(eight.pData, sixteen.pData, w * h * 3), 0);
}

// Grey image with a bright square; blur > 0 softens its edges with a box filter.
STImage SquareImage(int blur) {
  const int w = 120, h = 100;
  std::vector<int> sharp(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sharp[y * w + x] = (x >= 40 && x < 80 && y >= 30 && y < 70) ? 200 : 50;
  STImage img;
  img.Create(w, h, 8, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0, n = 0;
      for (int dy = -blur; dy <= blur; ++dy)
        for (int dx = -blur; dx <= blur; ++dx) {
          // Clamping repeats the border pixels, so n is (2 * blur + 1) squared everywhere and the
          // background stays 50 up to the rim. With blur 1, away from the corners, column 39
          // becomes (6 * 50 + 3 * 200) / 9 = 100 and column 40 becomes 150.
          const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
          sum += sharp[yy * w + xx];
          ++n;
        }
      img.pData[y * w + x] = static_cast<uint8_t>(sum / n);
    }
  return img;
}

TEST(STImageSharpness, AreaModeOrdersSharpAboveBlurred) {
  int previous = 0;
  // Runs from the softest image to the sharpest, so each value must exceed the one before.
  // Starting from 0 also demands a positive value for the softest.
  for (int blur : {3, 2, 1, 0}) {
    STImage img = SquareImage(blur);
    FocusInfo info;
    // The area is inset by one pixel, which leaves a neighbour on every side of each measured
    // pixel.
    const int value = img.Sharpness(1, 1, img.nWidth - 2, img.nHeight - 2, 1, &info);
    EXPECT_EQ(info.nValue, value);
    EXPECT_GE(info.nEdgeCount, 1);
    EXPECT_EQ(info.nX, 1);
    EXPECT_EQ(info.nW, img.nWidth - 2);
    EXPECT_GE(info.nLargestStep, info.nSmallestStep);
    EXPECT_GT(value, previous) << "blur " << blur;
    previous = value;
  }
}

TEST(STImageSharpness, AreaModeOfFlatAreaIsZero) {
  STImage img;
  img.Create(50, 50, 8, 1);
  std::memset(img.pData, 100, img.BufferSize());
  FocusInfo info;
  EXPECT_EQ(img.Sharpness(1, 1, 48, 48, 1, &info), 0);
  // A flat area still reports a count of 1. Its smallest step of 255 lies above its largest of 0,
  // which tells that no step was recorded.
  EXPECT_EQ(info.nEdgeCount, 1);
  EXPECT_EQ(info.nSmallestStep, 255);
  EXPECT_EQ(info.nLargestStep, 0);
}

TEST(STImageBuffer, CreateKeepsContentsForUnchangedGeometry) {
  STImage img;
  img.Create(3, 2, 8, 3);
  EXPECT_EQ(img.BufferSize(), 18);
  img.pData[5] = 77;
  uint8_t *before = img.pData;
  img.Create(3, 2, 8, 3);
  // Same geometry means same buffer and same pixels, so a caller that needs a cleared image has to
  // clear it itself.
  EXPECT_EQ(img.pData, before);
  EXPECT_EQ(img.pData[5], 77);
  img.Create(4, 2, 16, 1);
  // Size is in bytes: 4 * 2 pixels of two bytes each.
  EXPECT_EQ(img.BufferSize(), 16);
}

TEST(STImageBuffer, CopiesCarryPixelsAndTags) {
  STImage src;
  src.Create(2, 2, 8, 3);
  for (int i = 0; i < 12; ++i) src.pData[i] = static_cast<uint8_t>(i * 10);
  src.nTag = 5;
  src.bTagFlag = 1;
  src.nTag2 = 9;
  src.nInfo[2] = 4;
  std::strcpy(src.szName, "focus");

  // The copy constructor duplicates the pixels into a buffer of its own and takes over the three
  // tag fields, but leaves nInfo and szName at zero.
  STImage copy(src);
  EXPECT_NE(copy.pData, src.pData);
  EXPECT_EQ(std::memcmp(copy.pData, src.pData, 12), 0);
  EXPECT_EQ(copy.nTag, 5);
  EXPECT_EQ(copy.bTagFlag, 1);
  EXPECT_EQ(copy.nTag2, 9);
  EXPECT_EQ(copy.nInfo[2], 0);
  EXPECT_EQ(copy.szName[0], 0);

  STImage target;
  target.Create(9, 9, 8, 1);
  // CopyTo gives the target the source's geometry, replacing the 9 by 9 single-channel one, and
  // copies the pixels. Unlike the copy constructor it does not carry the tag.
  src.CopyTo(target);
  EXPECT_EQ(target.nWidth, 2);
  EXPECT_EQ(target.nChannels, 3);
  EXPECT_EQ(std::memcmp(target.pData, src.pData, 12), 0);
  EXPECT_EQ(target.nTag, 0);
}

TEST(STImageBuffer, CropMovesTheWindowToTheFront) {
  STImage img;
  img.Create(4, 3, 8, 1);
  for (int i = 0; i < 12; ++i) img.pData[i] = static_cast<uint8_t>(i);
  img.Crop(1, 1, 2, 2);
  EXPECT_EQ(img.nWidth, 2);
  EXPECT_EQ(img.nHeight, 2);
  const uint8_t expect[] = {5, 6, 9, 10};
  EXPECT_EQ(std::memcmp(img.pData, expect, 4), 0);

  STImage ratio;
  ratio.Create(10, 10, 8, 1);
  for (int i = 0; i < 100; ++i) ratio.pData[i] = static_cast<uint8_t>(i);
  // Ratios are multiplied by the size and truncated, and the far ends are inclusive: 2.5 gives
  // column 2 and 5.9 gives column 5, hence a width of 5 - 2 + 1 = 4.
  ratio.CropRatio(0.25f, 0.5f, 0.59f, 0.99f);  // columns 2..5, lines 5..9
  EXPECT_EQ(ratio.nWidth, 4);
  EXPECT_EQ(ratio.nHeight, 5);
  EXPECT_EQ(ratio.pData[0], 52);
  EXPECT_EQ(ratio.pData[4], 62);
}

TEST(STImagePixels, To8BitKeepsHighBytes) {
  STImage img;
  img.Create(2, 1, 16, 3);
  const uint16_t v[6] = {0x1234, 0xABCD, 0x00FF, 0xFF00, 0x8000, 0x0001};
  std::memcpy(img.pData, v, sizeof(v));
  img.To8Bit();
  EXPECT_EQ(img.nBits, 8);
  // The low byte is cut off without rounding: 0x00FF becomes 0, not 1.
  const uint8_t expect[] = {0x12, 0xAB, 0x00, 0xFF, 0x80, 0x00};
  EXPECT_EQ(std::memcmp(img.pData, expect, 6), 0);
  img.To8Bit();  // 8-bit stays
  EXPECT_EQ(img.pData[1], 0xAB);
}

TEST(STImagePixels, ToGrayLayouts) {
  STImage rgb;
  rgb.Create(2, 1, 8, 3);
  const uint8_t px[6] = {255, 0, 0, 10, 20, 30};
  std::memcpy(rgb.pData, px, 6);
  rgb.ToGray();
  EXPECT_EQ(rgb.nChannels, 1);
  EXPECT_EQ(rgb.pData[0], 76);  // 299 * 255 / 1000
  EXPECT_EQ(rgb.pData[1], 18);  // (2990 + 11740 + 3420) / 1000

  STImage yuv;
  yuv.Create(2, 1, 8, 2);
  // Two-channel data has chroma first and luminance second in each pair, so grey conversion picks
  // the bytes 60 and 90.
  const uint8_t pairs[4] = {128, 60, 128, 90};
  std::memcpy(yuv.pData, pairs, 4);
  yuv.ToGray();
  EXPECT_EQ(yuv.nChannels, 1);
  EXPECT_EQ(yuv.pData[0], 60);
  EXPECT_EQ(yuv.pData[1], 90);

  STImage deep;
  deep.Create(1, 1, 16, 3);
  const uint16_t s[3] = {60000, 60000, 60000};
  std::memcpy(deep.pData, s, 6);
  deep.ToGray();
  // The weights add up to 1000, so equal channels keep their level, and the image stays 16-bit.
  EXPECT_EQ(reinterpret_cast<uint16_t *>(deep.pData)[0], 60000);
}

TEST(STImagePixels, ThresholdIsGreaterThan) {
  STImage grey;
  grey.Create(3, 1, 8, 1);
  grey.pData[0] = 99;
  grey.pData[1] = 100;
  grey.pData[2] = 101;
  grey.Threshold(100);
  EXPECT_EQ(grey.pData[0], 0);
  EXPECT_EQ(grey.pData[1], 0);
  EXPECT_EQ(grey.pData[2], 255);

  STImage rgb;
  rgb.Create(2, 1, 8, 3);
  // An 8-bit RGB pixel is judged by its channel mean and then set as a whole, so the 113 lifts its
  // two darker neighbours to 255 as well.
  const uint8_t px[6] = {90, 100, 113, 90, 100, 110};  // means 101 and 100
  std::memcpy(rgb.pData, px, 6);
  rgb.Threshold(100);
  EXPECT_EQ(rgb.pData[0], 255);
  EXPECT_EQ(rgb.pData[2], 255);
  EXPECT_EQ(rgb.pData[3], 0);

  STImage deep;
  deep.Create(1, 1, 16, 3);
  // At 16 bits each sample is judged alone. The mean of these three is exactly 500 and would turn
  // all of them to 0, yet the 501 becomes 65535.
  const uint16_t s[3] = {500, 501, 499};
  std::memcpy(deep.pData, s, 6);
  deep.Threshold(500);
  const uint16_t *d = reinterpret_cast<uint16_t *>(deep.pData);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 65535);
  EXPECT_EQ(d[2], 0);
}

TEST(STImagePixels, Deviations) {
  STImage img;
  img.Create(10, 10, 8, 1);
  // Columns 0 to 4 are 0 and columns 5 to 9 are 10 on every line.
  for (int i = 0; i < 100; ++i) img.pData[i] = (i % 10) < 5 ? 0 : 10;
  int32_t mean = -1;
  // Area of columns 4..5, lines 0..1: {0, 10, 0, 10}: mean 5, variance 100 / 3 = 33.
  EXPECT_EQ(img.RegionDeviation(4, 0, 2, 2, &mean), 57);
  // The two measures use different scales. RegionDeviation gives ten times the spread, as 57 is
  // the rounded root of 33 * 100, while BlockDeviation gives a hundred times, as the root of
  // 252525 is 502.5 and rounds to 503.
  EXPECT_EQ(mean, 5);
  // Whole block: half 0, half 10: m = 550 / 100 = 5, q = 2500 * 10000 / 99 = 252525.
  EXPECT_EQ(img.BlockDeviation(img.pData, 10, 10), 503);
  // A single pixel has no spread.
  EXPECT_EQ(img.RegionDeviation(0, 0, 1, 1, &mean), 0);
  // The variance divides by the number of pixels minus one, which is 0 here, so a single pixel has
  // to be answered without that division.
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(img.BlockDeviation(img.pData, 1, 1), 0);

  STImage deep;
  deep.Create(2, 2, 16, 1);
  std::memset(deep.pData, 9, deep.BufferSize());
  EXPECT_EQ(deep.RegionDeviation(0, 0, 2, 2), 0);
}

TEST(STImagePixels, FromYUV422) {
  // Bytes come as Cb, Y, Cr, Y, and both pixels of a group share the chroma, which is centred on
  // 128. The first group has Cr 228 - 128 = 100, so its pixels become 100 + 140 = 240 and 50 + 140
  // = 190 in red.
  const uint8_t src[8] = {128, 100, 228, 50,    // Cr = 100
                          228, 10,  128, 200};  // Cb = 100
  STImage img;
  img.FromYUV422(4, 1, src);
  EXPECT_EQ(img.nBits, 8);
  EXPECT_EQ(img.nChannels, 3);
  // Fractions are cut off and results are held within 0 to 255: 100 - 71.4 gives 28, 50 - 71.4
  // gives 0, and 200 + 177.2 gives 255.
  const uint8_t expect[12] = {240, 28, 100, 190, 0,   50,    // R = Y + 140.2, G = Y - 71.4
                              10,  0,  187, 200, 165, 255};  // G = Y - 34.4, B = Y + 177.2
  for (int i = 0; i < 12; ++i) EXPECT_EQ(img.pData[i], expect[i]) << "byte " << i;
}

TEST(STImageBuffer, WrappedBufferIsLeftToItsOwner) {
  std::vector<uint8_t> buffer(400 * 3, 80);
  {
    STImage img;
    img.nWidth = 400;
    img.nHeight = 1;
    img.nBits = 8;
    img.nChannels = 3;
    img.pData = buffer.data();
    // The borrowed line is already 8-bit, so measuring it needs no reduction and leaves the bytes
    // alone; being flat, it scores -1.
    EXPECT_EQ(img.Sharpness(0, 0, 400, 1, 0), -1);
    // Must happen before the image goes out of scope, so that its destructor finds no buffer to
    // release; the memory belongs to the vector.
    img.pData = nullptr;
  }
  EXPECT_EQ(buffer[0], 80);
}

}  // namespace
