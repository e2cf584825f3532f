// The lossless JPEG encoder against the independent decoder of tests/support: every
// sample back bit for bit, for both precisions, one and three components, partial frames
// and the extreme differences.
#include "tavroljpeg.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ljpegdecoder.h"

namespace {

// A sample function must return a value from 0 to max, because Fill casts the result straight to
// the sample type.
struct Pattern {
  const char *name;
  // The generator comes by reference, so its state moves on from sample to sample; Noise therefore
  // depends on the order in which Fill visits x, y and k.
  std::function<unsigned(int x, int y, int k, unsigned max, std::mt19937 &rng)> sample;
};

// Ramp wraps at 8 bits, where x = 3 in row 0 gives 291 % 256 = 35. At 16 bits the largest picture
// here peaks at 60174 and never wraps. Flat is 85 or 21845, so neighbours never differ.
const Pattern kPatterns[] = {
    {"Noise", [](int, int, int, unsigned max, std::mt19937 &rng) { return rng() % (max + 1); }},
    {"Ramp", [](int x, int y, int k, unsigned max,
                std::mt19937 &) { return (x * 97u + y * 31u + k * 1000u) % (max + 1); }},
    // Neighbours 0 and full scale: at 16 bits the difference 32768 each time (category 16).
    {"Alternation",
     [](int x, int y, int k, unsigned max, std::mt19937 &) { return ((x + y + k) & 1) ? max : 0u; }},
    {"Flat", [](int, int, int, unsigned max, std::mt19937 &) { return max / 3; }},
};

struct Case {
  int precision;
  int components;
  int width;
  int height;
};

// Builds a trace label such as "16bit_3c_517x263_Noise", which tells a failing combination apart
// inside the loops.
std::string Name(const Case &c, const Pattern &p) {
  return std::to_string(c.precision) + "bit_" + std::to_string(c.components) + "c_" +
         std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + p.name;
}

// Components are interleaved and rows have no padding: in a picture 5 wide with 3 components, x =
// 2, y = 1, k = 1 lands at (5 + 2) * 3 + 1 = 22. T must match the precision of the case, 8 or 16
// bits.
template <typename T>
std::vector<T> Fill(const Case &c, const Pattern &p) {
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  const unsigned max = (1u << c.precision) - 1;
  std::vector<T> v(static_cast<size_t>(c.width) * c.height * c.components);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      for (int k = 0; k < c.components; ++k)
        v[(static_cast<size_t>(y) * c.width + x) * c.components + k] =
            static_cast<T>(p.sample(x, y, k, max, rng));
  return v;
}

// Encodes a width x height rectangle inside a frame of frameW x frameH, decodes it and
// compares every sample of the frame with the source (filled part: the repeated edge).
template <typename T>
void RoundTrip(const Case &c, const Pattern &p, int frameW, int frameH) {
  SCOPED_TRACE(Name(c, p) + " in " + std::to_string(frameW) + "x" + std::to_string(frameH));
  const std::vector<T> source = Fill<T>(c, p);
  LjpegSource s;
  s.samples = source.data();
  s.width = c.width;
  s.height = c.height;
  s.components = c.components;
  s.precision = c.precision;
  // The stride counts samples, not bytes: 517 pixels of 3 components make 1551 for either sample
  // type.
  s.rowStride = static_cast<size_t>(c.width) * c.components;
  s.frameWidth = frameW;
  s.frameHeight = frameH;
  // The bound is taken from the frame rather than the rectangle, since the filled part is encoded
  // too.
  std::vector<uint8_t> out(LjpegMaxEncodedSize(frameW, frameH, c.components, c.precision));
  const size_t n = EncodeLosslessJpeg(s, out.data(), out.size());
  // A fatal assertion leaves only this call; the loops of the calling test go on with the next
  // combination.
  ASSERT_GT(n, 0u);
  LjpegImage image;
  std::string error;
  ASSERT_TRUE(DecodeLosslessJpeg(out.data(), n, image, error)) << error;
  EXPECT_EQ(image.width, frameW);
  EXPECT_EQ(image.height, frameH);
  EXPECT_EQ(image.components, c.components);
  EXPECT_EQ(image.precision, c.precision);
  EXPECT_EQ(image.predictor, 1);
  EXPECT_EQ(image.pointTransform, 0);
  EXPECT_EQ(image.huffmanTables, 1);
  // Mismatches are counted and reported once, so a broken picture does not print a failure per
  // sample.
  size_t wrong = 0;
  for (int y = 0; y < frameH; ++y)
    for (int x = 0; x < frameW; ++x)
      for (int k = 0; k < c.components; ++k) {
        // Clamping yields the repeated edge: with a 5 x 7 source, frame position (200, 255)
        // expects source pixel (4, 6). When frame and source have the same size it changes
        // nothing.
        const int sx = std::min(x, c.width - 1), sy = std::min(y, c.height - 1);
        const unsigned expected = source[(static_cast<size_t>(sy) * c.width + sx) * c.components + k];
        if (image.samples[(static_cast<size_t>(y) * frameW + x) * c.components + k] != expected) ++wrong;
      }
  EXPECT_EQ(wrong, 0u);
}

TEST(LosslessJpeg, EverySampleComesBackBitForBit) {
  // The last three sizes are a single pixel, a single column and a single row, where neighbours to
  // the left, above or both do not exist.
  const Case cases[] = {{8, 1, 517, 263}, {8, 3, 517, 263}, {16, 1, 517, 263}, {16, 3, 517, 263},
                        {16, 3, 1, 1},    {8, 1, 1, 300},   {16, 1, 300, 1}};
  for (const Case &c : cases)
    for (const Pattern &p : kPatterns) {
      if (c.precision == 8)
        RoundTrip<uint8_t>(c, p, c.width, c.height);
      else
        RoundTrip<uint16_t>(c, p, c.width, c.height);
    }
}

TEST(LosslessJpeg, PartialFrameRepeatsTheLastColumnAndRow) {
  // An edge tile of 517 x 263 in 256-pixel tiles: 5 x 7 pixels of a 256 x 256 frame.
  const Case cases[] = {{8, 3, 5, 7}, {16, 1, 5, 7}, {16, 3, 256, 7}, {8, 1, 5, 256}};
  // The last two cases fill in one direction only: 256 x 7 repeats just the last row, 5 x 256 just
  // the last column.
  for (const Case &c : cases)
    for (const Pattern &p : kPatterns) {
      if (c.precision == 8)
        RoundTrip<uint8_t>(c, p, 256, 256);
      else
        RoundTrip<uint16_t>(c, p, 256, 256);
    }
}

TEST(LosslessJpeg, RowStrideReadsARectangleOfALargerPicture) {
  // The second 4 x 3 block of a 10 x 3 grey picture.
  std::vector<uint16_t> picture(30);
  // The values are all distinct and end at 58000, within 16 bits, so a sample read from the wrong
  // place shows up.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 2000);
  LjpegSource s;
  s.samples = picture.data() + 4;
  s.width = 4;
  s.height = 3;
  s.components = 1;
  s.precision = 16;
  // The stride is the width of the whole picture, so 6 samples are skipped between rows of the
  // block. Decoded sample (1, 2), index 9, must equal picture[25], which is 50000.
  s.rowStride = 10;
  std::vector<uint8_t> out(LjpegMaxEncodedSize(4, 3, 1, 16));
  const size_t n = EncodeLosslessJpeg(s, out.data(), out.size());
  LjpegImage image;
  std::string error;
  ASSERT_TRUE(DecodeLosslessJpeg(out.data(), n, image, error)) << error;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.samples[y * 4 + x], picture[y * 10 + 4 + x]) << x << "," << y;
}

TEST(LosslessJpeg, InvalidSourceOrShortCapacityWritesNothing) {
  std::vector<uint16_t> samples(64, 7);
  std::vector<uint8_t> out(LjpegMaxEncodedSize(8, 8, 1, 16));
  struct Bad {
    const char *name;
    std::function<void(LjpegSource &)> change;
    size_t capacity;
  } cases[] = {
      {"NoSamples", [](LjpegSource &s) { s.samples = nullptr; }, out.size()},
      {"ZeroWidth", [](LjpegSource &s) { s.width = 0; }, out.size()},
      {"Precision12", [](LjpegSource &s) { s.precision = 12; }, out.size()},
      {"FiveComponents", [](LjpegSource &s) { s.components = 5; }, out.size()},
      {"FrameSmallerThanSource", [](LjpegSource &s) { s.frameWidth = 4; }, out.size()},
      {"StrideShorterThanRow", [](LjpegSource &s) { s.rowStride = 4; }, out.size()},
      {"CapacityOfTheHeadersOnly", [](LjpegSource &) {}, 40},
  };
  for (const Bad &b : cases) {
    // Each case starts from a fresh valid 8 x 8 source and then changes one thing, so a result of
    // 0 can be traced to that change.
    LjpegSource s;
    s.samples = samples.data();
    s.width = s.height = 8;
    s.components = 1;
    s.precision = 16;
    s.rowStride = 8;
    b.change(s);
    EXPECT_EQ(EncodeLosslessJpeg(s, out.data(), b.capacity), 0u) << b.name;
  }
  EXPECT_EQ(LjpegMaxEncodedSize(0, 8, 1, 16), 0u);
  EXPECT_EQ(LjpegMaxEncodedSize(8, 8, 1, 10), 0u);
}

}  // namespace
