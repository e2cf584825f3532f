// Raw image buffer: raw and BMP files, grey and YUV conversions, buffer release.
#include <gtest/gtest.h>

#include <numeric>

#include "cip_rawimg.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

struct LoadRawCase {
  const char *name;
  int bits, channels, width, height;
  long fileBytes;  // -1: no file
  int status;
};

class LoadRawTest : public ::testing::TestWithParam<LoadRawCase> {};

// The file must have exactly width x height x channels x bytes per sample. Even when loading is
// refused, the object takes the requested geometry and the B, G, R flag is cleared, so a caller
// must go by the status and not by the width.
TEST_P(LoadRawTest, FileLengthMustMatchTheRaster) {
  const LoadRawCase &c = GetParam();
  const auto dir = test::TempFolder(c.name);
  const auto file = dir / "image.raw";
  std::vector<uint8_t> bytes(c.fileBytes > 0 ? c.fileBytes : 0);
  // Counting up from 1 makes all bytes of a file different, so a shifted or swapped copy cannot
  // pass as equal.
  std::iota(bytes.begin(), bytes.end(), 1);
  if (c.fileBytes >= 0) test::WriteBytes(file, bytes);

  CIP_RawImg img;
  img.bgrFlag = 1;
  EXPECT_EQ(img.LoadRaw(file, c.bits, c.channels, c.width, c.height), c.status);
  EXPECT_EQ(img.bgrFlag, 0);
  EXPECT_EQ(img.width, c.width);
  EXPECT_EQ(img.height, c.height);
  if (c.status == kIpOk) {
    ASSERT_EQ(img.dataSize, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), img.data));
  }
}

// The 6 bytes of short16 would be right for 8-bit samples: 2 x 1 x 3. At 16 bits the same raster
// needs 12.
INSTANTIATE_TEST_SUITE_P(Sizes, LoadRawTest,
                         ::testing::Values(LoadRawCase{"exact8", 8, 3, 2, 2, 12, kIpOk},
                                           LoadRawCase{"oneShort", 8, 3, 2, 2, 11, kIpUnsupported},
                                           LoadRawCase{"oneLong", 8, 3, 2, 2, 13, kIpUnsupported},
                                           LoadRawCase{"exact16", 16, 3, 2, 1, 12, kIpOk},
                                           LoadRawCase{"short16", 16, 3, 2, 1, 6, kIpUnsupported},
                                           LoadRawCase{"grey", 8, 1, 5, 3, 15, kIpOk},
                                           LoadRawCase{"missing", 8, 3, 2, 2, -1, kIpFileNotReadable}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RawImg, SaveAndLoadRawRoundTrip) {
  const auto dir = test::TempFolder("roundtrip");
  CIP_RawImg img;
  test::MakeImage(img, 16, 3, 2, Rgb{1000, 20000, 65535});
  ASSERT_EQ(img.SaveRaw(dir / "out.raw"), kIpOk);
  EXPECT_EQ(img.name, "synthetic.raw");  // saving does not rename
  // The file is the bare raster, 3 x 2 pixels of 6 bytes, without a header. Depth, channels and
  // size must therefore be handed to LoadRaw again.
  EXPECT_EQ(std::filesystem::file_size(dir / "out.raw"), 36u);
  CIP_RawImg back;
  ASSERT_EQ(back.LoadRaw(dir / "out.raw", 16, 3, 3, 2), kIpOk);
  EXPECT_TRUE(std::equal(img.data, img.data + img.dataSize, back.data));
  EXPECT_EQ(img.SaveRaw(dir / "no" / "such" / "folder.raw"), kIpFileNotWritable);
}

// The size has to be worked out in 64 bits. The scan on the first check has 647,700,000 bytes but
// over 5.1 billion bits, which would wrap in 32-bit arithmetic. A raster of 9.6 billion bytes is
// refused with -1.
TEST(RawImg, RasterSizeDoesNotWrapForLargeScans) {
  // 16-bit colour 120 film at 3600 dpi: the bit count exceeds 32 bits, the bytes do not.
  EXPECT_EQ(CIP_RawImg::RasterBytes(16, 3, 8500, 12700), int64_t{8500} * 12700 * 6);
  EXPECT_EQ(CIP_RawImg::RasterBytes(16, 3, 40000, 40000), -1);
  EXPECT_EQ(CIP_RawImg::RasterBytes(1, 1, 3, 3), 2);  // (9 + 7) / 8
  CIP_RawImg img;
  // Create reports the refused size as a lack of memory and leaves no buffer behind.
  EXPECT_EQ(img.Create("huge", 16, 3, 40000, 40000), kIpNoMemory);
  EXPECT_EQ(img.data, nullptr);
}

// A bottom-up 24-bit BMP with the pixel rows right behind the two headers.
std::vector<uint8_t> Bmp(int width, int height, int bitCount, int planes, const std::vector<uint8_t> &rows) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header. Fields not written below
  // stay 0, which also means no compression.
  std::vector<uint8_t> b(54 + rows.size(), 0);
  std::copy(rows.begin(), rows.end(), b.begin() + 54);
  b[0] = 'B';
  b[1] = 'M';
  // BMP fields are little-endian. A negative height passes through the unsigned cast as two's
  // complement, which is how the format marks rows stored from the top down.
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put32(2, static_cast<uint32_t>(54 + rows.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  // Planes and bit count are 16-bit fields, but the values used here fit the low byte and the high
  // byte is already 0.
  b[26] = static_cast<uint8_t>(planes);
  b[28] = static_cast<uint8_t>(bitCount);
  return b;
}

TEST(RawImg, LoadBmpReadsRowsBottomUpAndDropsPadding) {
  const auto dir = test::TempFolder("bmp");
  // 3 pixels wide: 9 bytes of pixels and 3 padding bytes a row.
  const std::vector<uint8_t> rows = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  test::WriteBytes(dir / "a.bmp", Bmp(3, 2, 24, 1, rows));
  CIP_RawImg img;
  ASSERT_EQ(img.LoadBmp(dir / "a.bmp"), kIpOk);
  EXPECT_EQ(img.bgrFlag, 1);
  EXPECT_EQ(img.bits, 8);
  EXPECT_EQ(img.channels, 3);
  ASSERT_EQ(img.dataSize, 18u);
  // The second row of the file comes first, because BMP stores the bottom row first. A padding
  // byte of 0xEE taken over by mistake would show at once.
  const std::vector<uint8_t> expected = {11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), img.data));
  // Samples stay B, G, R: the first pixel reads as red 13, blue 11.
  float rgb[3];
  img.ReadRGB(0, rgb);
  EXPECT_EQ(rgb[0], 13.0f);
  EXPECT_EQ(rgb[2], 11.0f);
}

struct BadBmpCase {
  const char *name;
  std::vector<uint8_t> bytes;
  int status;
};

// Each header breaks one rule, and the status tells the kinds apart: an unusable format is
// kIpUnsupported, while a sound header with too few pixel bytes is kIpShortRead. For example, 2 x
// 2 pixels need two rows of 8 bytes and truncatedPixels has 10.
TEST(RawImg, LoadBmpRefusals) {
  const auto dir = test::TempFolder("badbmp");
  std::vector<uint8_t> notBm = Bmp(2, 1, 24, 1, std::vector<uint8_t>(8, 0));
  notBm[0] = 'X';
  std::vector<uint8_t> shortHeader = Bmp(2, 1, 24, 1, {});
  shortHeader.resize(30);
  const std::vector<BadBmpCase> cases = {
      {"paletted8", Bmp(4, 1, 8, 1, std::vector<uint8_t>(4, 0)), kIpUnsupported},
      {"bits32", Bmp(2, 1, 32, 1, std::vector<uint8_t>(8, 0)), kIpUnsupported},
      {"notBM", notBm, kIpUnsupported},
      {"shortHeader", shortHeader, kIpUnsupported},
      {"topDown", Bmp(2, -1, 24, 1, std::vector<uint8_t>(8, 0)), kIpUnsupported},
      {"truncatedPixels", Bmp(2, 2, 24, 1, std::vector<uint8_t>(10, 0)), kIpShortRead},
      // Three planes of 8 bits give the same bits and channels as 24 bits but another row size.
      {"threePlanes8", Bmp(4, 1, 8, 3, std::vector<uint8_t>(12, 0)), kIpUnsupported},
      {"bits25", Bmp(2, 1, 25, 1, std::vector<uint8_t>(8, 0)), kIpUnsupported},
      {"bits31", Bmp(2, 1, 31, 1, std::vector<uint8_t>(8, 0)), kIpUnsupported},
      // A header that asks for 2.7 GB in a file of a few bytes: refused before any allocation.
      {"hugeHeaderSmallFile", Bmp(30000, 30000, 24, 1, std::vector<uint8_t>(8, 0)), kIpShortRead},
  };
  for (const auto &c : cases) {
    test::WriteBytes(dir / (std::string(c.name) + ".bmp"), c.bytes);
    // A fresh object for each case, so that a null data pointer proves this refusal left no
    // buffer.
    CIP_RawImg img;
    EXPECT_EQ(img.LoadBmp(dir / (std::string(c.name) + ".bmp")), c.status) << c.name;
    if (c.status != kIpOk) EXPECT_EQ(img.data, nullptr) << c.name;
  }
  CIP_RawImg img;
  EXPECT_EQ(img.LoadBmp(dir / "missing.bmp"), kIpFileNotReadable);
}

TEST(RawImg, ToGray) {
  CIP_RawImg colour;
  test::MakeImage(colour, 8, 2, 1, Rgb{200, 100, 50});
  CIP_RawImg grey;
  ASSERT_EQ(grey.ToGray(colour), kIpOk);
  EXPECT_EQ(grey.channels, 1);
  EXPECT_EQ(grey.dataSize, 2u);
  EXPECT_EQ(grey.data[0], (299 * 200 + 587 * 100 + 114 * 50) / 1000);  // 124

  CIP_RawImg colour16;
  test::MakeImage(colour16, 16, 1, 1, Rgb{60000, 30000, 1000});
  // The same target is used again with another depth and size, so ToGray must replace its old
  // buffer and geometry.
  ASSERT_EQ(grey.ToGray(colour16), kIpOk);
  EXPECT_EQ(grey.Sample(0), (299u * 60000 + 587u * 30000 + 114u * 1000) / 1000u);

  // A one-channel source is copied exactly.
  CIP_RawImg copy;
  ASSERT_EQ(copy.ToGray(grey), kIpOk);
  EXPECT_EQ(copy.dataSize, grey.dataSize);
  EXPECT_TRUE(std::equal(grey.data, grey.data + grey.dataSize, copy.data));

  CIP_RawImg yuv;
  ASSERT_EQ(yuv.Create("y.yuv", 8, 2, 2, 1), kIpOk);
  // Two-channel data is YUV and not a colour image, so the grey conversion refuses it.
  EXPECT_EQ(copy.ToGray(yuv), kIpUnsupported);
}

// Create leaves the flag alone for three channels, since the caller may already have declared B,
// G, R order. With two channels that order has no meaning and the flag is cleared.
TEST(RawImg, CreateClearsBgrOnlyForTwoChannels) {
  CIP_RawImg img;
  img.bgrFlag = 1;
  ASSERT_EQ(img.Create("a", 8, 3, 2, 2), kIpOk);
  EXPECT_EQ(img.bgrFlag, 1);
  ASSERT_EQ(img.Create("a", 8, 2, 2, 2), kIpOk);
  EXPECT_EQ(img.bgrFlag, 0);
  EXPECT_EQ(img.dataSize, 8u);
}

// The samples are copied as they lie, but the target does not learn that they are in B, G, R
// order. A caller that needs this must set the flag on the copy.
TEST(RawImg, CopyFromTakesGeometryButNotBgrOrStatistics) {
  CIP_RawImg src;
  test::MakeImage(src, 8, 2, 2, Rgb{1, 2, 3});
  src.bgrFlag = 1;
  ASSERT_EQ(src.ComputeHistogram(Rect{0, 0, 2, 2}, 0, nullptr, nullptr, 0), kIpOk);
  CIP_RawImg dst;
  ASSERT_EQ(dst.CopyFrom(src), kIpOk);
  EXPECT_EQ(dst.bgrFlag, 0);
  EXPECT_EQ(dst.histogram, nullptr);
  EXPECT_EQ(dst.width, 2);
  EXPECT_TRUE(std::equal(src.data, src.data + src.dataSize, dst.data));
}

// Selector 0 frees everything, and 1 to 5 free one buffer each while the others must stay usable.
// The flags in the table say which pointers are expected to be null afterwards.
TEST(RawImg, ReleaseSelectors) {
  const struct {
    int selector;
    bool data, hist, gray, eq, hsb;
  } cases[] = {
      {0, true, true, true, true, true},     {1, true, false, false, false, false},
      {2, false, true, false, false, false}, {3, false, false, true, false, false},
      {4, false, false, false, false, true}, {5, false, false, false, true, false},
  };
  for (const auto &c : cases) {
    CIP_RawImg img;
    test::MakeImage(img, 8, 2, 2, Rgb{10, 20, 30});
    const Rect all{0, 0, 2, 2};
    ASSERT_EQ(img.ComputeGrayHistogram(all, 0, 0.0f, 0), kIpOk);
    // No channel histogram has been requested before this call. The equalize map computes it
    // itself, which is why the histogram pointer is set for the selectors that do not free it.
    ASSERT_EQ(img.ComputeEqualizeMap(all, 0), kIpOk);
    ASSERT_EQ(img.ComputeHSBHistogram(all, 0, -1, -1.0f, 0.0f), kIpOk);
    EXPECT_EQ(img.Release(c.selector), 1);
    EXPECT_EQ(img.data == nullptr, c.data) << c.selector;
    EXPECT_EQ(img.histogram == nullptr, c.hist) << c.selector;
    EXPECT_EQ(img.grayHistogram == nullptr, c.gray) << c.selector;
    EXPECT_EQ(img.equalizeMap == nullptr, c.eq) << c.selector;
    EXPECT_EQ(img.hsbHistogram == nullptr, c.hsb) << c.selector;
  }
}

TEST(RawImg, LentBufferIsNotFreedOnceNulled) {
  std::vector<uint8_t> buffer(3 * 4, 7);
  auto *img = new CIP_RawImg;
  // The fields are filled in by hand because Create would allocate a buffer of its own. The
  // measurement then works on memory that belongs to the vector.
  img->width = 2;
  img->height = 2;
  img->bits = 8;
  img->channels = 3;
  img->bgrFlag = 0;
  img->data = buffer.data();
  EXPECT_EQ(img->ComputeHistogram(Rect{0, 0, 2, 2}, 0, nullptr, nullptr, 0), kIpOk);
  EXPECT_EQ(img->histogram[7], 4);
  // The pointer must be taken back before the delete, because the vector still owns the memory and
  // will free it itself.
  img->data = nullptr;
  delete img;  // through the virtual destructor, as the scan engine does
  EXPECT_EQ(buffer[0], 7);
}

// The part after the last dot is replaced by RAW, and a name without a dot gets the extension
// appended. Earlier dots stay, as in a.b.c.
TEST(RawImg, ConversionNamesTheOutputRaw) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {{"scan.yuv", "scan.RAW"}, {"scan", "scan.RAW"}, {"dir/a.b.c", "dir/a.b.RAW"}};
  for (const auto &c : cases) {
    CIP_RawImg yuv, rgb;
    ASSERT_EQ(yuv.Create(c.in, 8, 2, 2, 1), kIpOk);
    std::fill(yuv.data, yuv.data + yuv.dataSize, 128);
    ASSERT_EQ(yuv.YUV422ToRGB(rgb), kIpOk);
    EXPECT_EQ(rgb.name, c.out);
    EXPECT_EQ(rgb.channels, 3);
  }
}

TEST(RawImg, YuvConversionsFollowTheIntegerFormulas) {
  // Two red pixels and a blue one: the third is a half pair.
  CIP_RawImg rgb;
  test::MakeImage(rgb, 8, 3, 1, Rgb{255, 0, 0});
  test::SetPixel(rgb, 2, 0, Rgb{0, 0, 255});
  CIP_RawImg yuv;
  ASSERT_EQ(rgb.RGBToYUV422(yuv), kIpOk);
  ASSERT_EQ(yuv.channels, 2);
  ASSERT_EQ(yuv.dataSize, 6u);
  // U0 Y0 V0 Y1 U2 Y2 with h = 128.
  const std::vector<int> expected = {128 - (169 * 255) / 1000,  76, 128 - (-499 * 255) / 1000, 76,
                                     128 - (-499 * 255) / 1000, 29};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(yuv.data[i], std::min(expected[i], 255)) << i;

  CIP_RawImg back;
  ASSERT_EQ(yuv.YUV422ToRGB(back), kIpOk);
  // Pixel 0: Y 76, U 85, V 255.
  EXPECT_EQ(test::GetPixel(back, 0, 0).r, 76 + 1402 * (255 - 128) / 1000);
  EXPECT_EQ(test::GetPixel(back, 0, 0).b, 76 + 1772 * (85 - 128) / 1000);
  // Pixel 2 takes its own U and the V of the pair before it.
  const int u2 = yuv.data[4], v0 = yuv.data[2], y2 = yuv.data[5];
  EXPECT_EQ(test::GetPixel(back, 2, 0).r, std::clamp(y2 + 1402 * (v0 - 128) / 1000, 0, 255));
  EXPECT_EQ(test::GetPixel(back, 2, 0).b, std::clamp(y2 + 1772 * (u2 - 128) / 1000, 0, 255));

  // Neutral 8-bit grey survives the round trip exactly.
  CIP_RawImg grey, g2, g3;
  test::MakeImage(grey, 8, 4, 2, Rgb{200, 200, 200});
  ASSERT_EQ(grey.RGBToYUV422(g2), kIpOk);
  ASSERT_EQ(g2.YUV422ToRGB(g3), kIpOk);
  // With U and V at 128 the colour terms of the way back are zero and each channel equals Y, so
  // nothing is lost.
  EXPECT_TRUE(std::equal(grey.data, grey.data + grey.dataSize, g3.data));
}

TEST(RawImg, YuvConversionRefusals) {
  CIP_RawImg rgb, out;
  test::MakeImage(rgb, 8, 2, 2, Rgb{1, 2, 3});
  rgb.bgrFlag = 1;
  EXPECT_EQ(rgb.RGBToYUV422(out), kIpUnsupported);
  // The flag is cleared again so that the next refusal can only come from the number of channels.
  rgb.bgrFlag = 0;
  EXPECT_EQ(rgb.YUV422ToRGB(out), kIpUnsupported);  // not a two-channel image
  CIP_RawImg packed;
  ASSERT_EQ(packed.Create("p", 4, 3, 2, 2), kIpOk);
  EXPECT_EQ(packed.RGBToYUV422(out), kIpUnsupported);
}

// One 2 x 2 cell gives one colour for all four output pixels. Green is taken from the first row,
// 120, and is not averaged with the 110 below it, which would give 115.
TEST(RawImg, MosaicToRGBReplicatesEachCell) {
  CIP_RawImg mosaic, rgb;
  ASSERT_EQ(mosaic.Create("m", 8, 1, 2, 2), kIpOk);
  const uint8_t cell[4] = {200, 120, 110, 40};  // R G / G B
  std::copy(cell, cell + 4, mosaic.data);
  ASSERT_EQ(mosaic.MosaicToRGB(rgb), kIpOk);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const Rgb p = test::GetPixel(rgb, x, y);
      EXPECT_EQ(p.r, 200);
      EXPECT_EQ(p.g, 120);
      EXPECT_EQ(p.b, 40);
    }
}

}  // namespace
}  // namespace tavro::drvimg
