/*
 * Exercises the raw image record: allocation by depth and channels, copying, greying, hue and
 * saturation shifts, release of its parts and saving as TIFF. Fill and Samples carry pixel values
 * into and out of an image, so a case can set up a tiny picture, run an operation and compare
 * whole sample lists. Several refused operations are also checked for leaving the image as it was.
 * Saved files are read back with command-line tools or compared byte for byte with a file written
 * row by row through libtiff. Cases that touch process-wide state reset it afterwards.
 */
#include "iprawimg.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "ipcolour.h"
#include "iptestutil.h"

namespace {

// Fills an image with the given samples (bytes at 8 bits, words otherwise).
void Fill(CIP_RawImg &img, const std::vector<unsigned> &samples) {
  // The sizes must agree before anything is written. On a mismatch only this helper returns, and
  // the calling test runs on with an unfilled image.
  ASSERT_EQ(samples.size() * (img.iBits > 8 ? 2 : 1), img.dwDataSize);
  for (size_t i = 0; i < samples.size(); ++i) {
    if (img.iBits > 8)
      reinterpret_cast<uint16_t *>(img.pImageData)[i] = static_cast<uint16_t>(samples[i]);
    else
      img.pImageData[i] = static_cast<uint8_t>(samples[i]);
  }
}

std::vector<unsigned> Samples(const CIP_RawImg &img) {
  std::vector<unsigned> out;
  // The count comes from the geometry, not from dwDataSize, so this suits images with a whole byte
  // or word per sample and not the packed depths below 8 bits.
  size_t n = static_cast<size_t>(img.iWidth) * img.iHeight * img.iChannels;
  for (size_t i = 0; i < n; ++i)
    out.push_back(img.iBits > 8 ? reinterpret_cast<const uint16_t *>(img.pImageData)[i] : img.pImageData[i]);
  return out;
}

// Returns what the command prints on standard output; error text comes along only if the command
// redirects it with 2>&1. A pipe that cannot be opened gives an empty string, and the exit status
// is not reported.
std::string RunCommand(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A file that cannot be opened gives an empty vector, so callers check the size or emptiness
// before they compare contents.
std::vector<unsigned char> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// One allocation and what it must lead to: size is the expected buffer length in bytes, twoSample
// the expected bTwoSample flag.
struct SizeCase {
  const char *name;
  int bits, channels, width, height;
  uint32_t size;
  int twoSample;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SizeCase. Without it a failure prints the raw bytes of the struct.
inline void PrintTo(const SizeCase &c, std::ostream *os) {
  *os << c.name;
}

class RawImgSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RawImgSizeTest, AllocatesBySizeRule) {
  const SizeCase &c = GetParam();
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("x", c.bits, c.channels, c.width, c.height, 300), IP_OK);
  EXPECT_EQ(img.dwDataSize, c.size);
  EXPECT_EQ(img.bTwoSample, c.twoSample);
  EXPECT_NE(img.pImageData, nullptr);
  EXPECT_STREQ(img.strFileName.c_str(), "x");
  EXPECT_EQ(img.iDpi, 300);
}

// Depths below 8 bits are packed and rounded up to whole bytes: 10 pixels of 1 bit need 2 bytes,
// and 3 pixels of 3 × 4 bits are 36 bits, so 5 bytes. Of these cases only the one with two
// channels sets bTwoSample.
INSTANTIATE_TEST_SUITE_P(Cases, RawImgSizeTest,
                         ::testing::Values(SizeCase{"Rgb8_2x1", 8, 3, 2, 1, 6, 0},
                                           SizeCase{"Rgb16_2x1", 16, 3, 2, 1, 12, 0},
                                           SizeCase{"Grey16_5x5", 16, 1, 5, 5, 50, 0},
                                           SizeCase{"TwoSample8", 8, 2, 4, 1, 8, 1},
                                           SizeCase{"PackedOneBit", 1, 1, 10, 1, 2, 0},
                                           SizeCase{"PackedFourBitRgb", 4, 3, 3, 1, 5, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RawImgTest, AGeometryTooLargeForOneBufferIsOutOfMemory) {
  CIP_RawImg img;
  // 100000 × 100000 × 3 samples of 2 bytes are 60 000 000 000 bytes, far more than a 32-bit size
  // can count.
  EXPECT_EQ(img.Allocate("big", 16, 3, 100000, 100000, 300), IP_ERR_NO_MEMORY);
  EXPECT_EQ(img.pImageData, nullptr);
  // The geometry stays set although there is no buffer, so a width above zero does not prove that
  // pixels exist; pImageData has to be tested.
  EXPECT_EQ(img.iWidth, 100000);
}

TEST(RawImgTest, ConstructorDefaults) {
  CIP_RawImg img;
  EXPECT_EQ(img.pImageData, nullptr);
  EXPECT_EQ(img.dwDataSize, 0u);
  EXPECT_EQ(img.iLevelMarker[0], -1);
  EXPECT_EQ(img.iLevelMarker[1], -1);
  for (float f : img.fReserved) EXPECT_FLOAT_EQ(f, -1.0f);
  EXPECT_TRUE(img.strFileName.IsEmpty());
}

TEST(RawImgTest, CopyFromCopiesPixelsButNotStatistics) {
  CIP_RawImg src;
  ASSERT_EQ(src.Allocate("src", 8, 3, 2, 1, 72), IP_OK);
  Fill(src, {1, 2, 3, 4, 5, 6});
  // Gives the source a histogram, without which the null check on the copy's pChannelHist would
  // prove nothing.
  ASSERT_EQ(src.ComputeHistogram(nullptr, 1, -1, -1, src.WholeImage()), IP_OK);
  CIP_RawImg copy;
  ASSERT_EQ(copy.CopyFrom(&src), IP_OK);
  EXPECT_EQ(Samples(copy), Samples(src));
  EXPECT_NE(copy.pImageData, src.pImageData);
  EXPECT_EQ(copy.pChannelHist, nullptr);
  EXPECT_EQ(copy.iDpi, 72);
  EXPECT_STREQ(copy.strFileName.c_str(), "src");

  // An image without a buffer is refused with the same code as a null pointer.
  CIP_RawImg empty;
  EXPECT_EQ(copy.CopyFrom(&empty), IP_ERR_NO_SOURCE);
  EXPECT_EQ(copy.CopyFrom(nullptr), IP_ERR_NO_SOURCE);
  EXPECT_EQ(Samples(copy), Samples(src));  // unchanged by the refused copies
}

// The samples of one row of pixels, three per pixel in rgb and one per pixel in grey.
struct GreyCase {
  const char *name;
  int bits;
  std::vector<unsigned> rgb;
  std::vector<unsigned> grey;
};
inline void PrintTo(const GreyCase &c, std::ostream *os) {
  *os << c.name;
}

class RawImgGreyTest : public ::testing::TestWithParam<GreyCase> {};

TEST_P(RawImgGreyTest, WeighsTheChannels) {
  // The expected values follow the usual luma weights 0.299, 0.587 and 0.114 with the fraction cut
  // off: full green is 149.685 and gives 149, full 16-bit blue is 7470.99 and gives 7470. White
  // must still reach full scale, so the weights may not lose a count in their sum.
  const GreyCase &c = GetParam();
  CIP_RawImg src;
  ASSERT_EQ(src.Allocate("c", c.bits, 3, static_cast<int>(c.rgb.size() / 3), 1, 300), IP_OK);
  Fill(src, c.rgb);
  CIP_RawImg grey;
  ASSERT_EQ(grey.ConvertToGrey(&src), IP_OK);
  EXPECT_EQ(grey.iChannels, 1);
  EXPECT_EQ(grey.iBits, c.bits);
  EXPECT_EQ(Samples(grey), c.grey);
  // Converting in place gives the same.
  ASSERT_EQ(src.ConvertToGrey(&src), IP_OK);
  // The in-place run comes last because it replaces the colour pixels. Samples counts by the
  // image's own channels, so this also fails if iChannels was not brought down to 1.
  EXPECT_EQ(Samples(src), c.grey);
}

INSTANTIATE_TEST_SUITE_P(Cases, RawImgGreyTest,
                         ::testing::Values(GreyCase{"Red", 8, {255, 0, 0}, {76}},
                                           GreyCase{"White", 8, {255, 255, 255}, {255}},
                                           GreyCase{"White16", 16, {65535, 65535, 65535}, {65535}},
                                           GreyCase{"Mixed", 8, {10, 20, 30, 0, 255, 0}, {18, 149}},
                                           GreyCase{"Blue16", 16, {0, 0, 65535}, {7470}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The same destination is used throughout, so the values 9, 8, 7 from the first call show that the
// refused two-channel source did not touch it.
TEST(RawImgTest, GreyOfOneChannelIsACopyAndOfTwoChannelsRefused) {
  CIP_RawImg one;
  ASSERT_EQ(one.Allocate("g", 8, 1, 3, 1, 300), IP_OK);
  Fill(one, {9, 8, 7});
  CIP_RawImg grey;
  ASSERT_EQ(grey.ConvertToGrey(&one), IP_OK);
  EXPECT_EQ(Samples(grey), (std::vector<unsigned>{9, 8, 7}));

  CIP_RawImg two;
  ASSERT_EQ(two.Allocate("t", 8, 2, 2, 1, 300), IP_OK);
  EXPECT_EQ(grey.ConvertToGrey(&two), IP_ERR_GREY_CHANNELS);
  EXPECT_EQ(Samples(grey), (std::vector<unsigned>{9, 8, 7}));
  EXPECT_EQ(grey.ConvertToGrey(nullptr), IP_ERR_NO_SOURCE);
}

TEST(RawImgTest, ShiftHueNeedsThreeChannels) {
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("g", 8, 1, 2, 1, 300), IP_OK);
  Fill(img, {100, 200});
  EXPECT_EQ(img.ShiftHueSaturation(30, 0.1f, 0), IP_ERR_NEED_RGB);
  EXPECT_EQ(Samples(img), (std::vector<unsigned>{100, 200}));
}

// The pixel loops read bytes or 16-bit words; a colour image of another depth holds fewer
// bytes than they would touch and is refused without change.
TEST(RawImgTest, ColourOperationsRefuseDepthsOtherThan8And16) {
  for (int bits : {1, 4, 7, 9, 12, 15}) {
    CIP_RawImg colour;
    ASSERT_EQ(colour.Allocate("c", bits, 3, 64, 4, 300), IP_OK) << bits;
    // The pattern makes a stray write visible. At 4 bits the 64 × 4 × 3 = 768 samples fit in 384
    // bytes, so a loop over one byte per sample would run to twice the buffer's length.
    std::fill(colour.pImageData, colour.pImageData + colour.dwDataSize, uint8_t{0x5A});
    CIP_RawImg grey;
    EXPECT_EQ(grey.ConvertToGrey(&colour), IP_ERR_GREY_CHANNELS) << bits;
    EXPECT_EQ(grey.pImageData, nullptr) << bits;
    EXPECT_EQ(colour.ShiftHueSaturation(30.0f, 0.1f, 0.0f), IP_ERR_NEED_RGB) << bits;
    EXPECT_TRUE(std::all_of(colour.pImageData, colour.pImageData + colour.dwDataSize, [](uint8_t b) {
      return b == 0x5A;
    })) << bits;
  }
}

TEST(RawImgTest, HueShiftWrapsAroundRed) {
  // Hue 350 (255, 0, 42.5): shifted by 30 degrees it becomes hue 20, still fully saturated.
  for (int bits : {8, 16}) {
    // Full scale is 255 or 65535. It scales the colour put in and is the red expected at the end,
    // since hue 20 at full value keeps red at the top.
    const int maximum = (1 << bits) - 1;
    int r, g, b;
    HsvToRgb(350.0f, 1.0f, 1.0f, maximum, &r, &g, &b);
    CIP_RawImg img;
    ASSERT_EQ(img.Allocate("c", bits, 3, 1, 1, 300), IP_OK);
    Fill(img, {static_cast<unsigned>(r), static_cast<unsigned>(g), static_cast<unsigned>(b)});
    ASSERT_EQ(img.ShiftHueSaturation(30.0f, 0.0f, 0.0f), IP_OK);
    std::vector<unsigned> s = Samples(img);
    float h, sat, v;
    RgbToHsv(static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]), bits, &h, &sat, &v);
    // At 8 bits one count of green moves the hue by 60 / 255 = 0.24 degrees, so half a degree
    // leaves room for two counts.
    EXPECT_NEAR(h, 20.0f, 0.5f) << bits;
    EXPECT_NEAR(sat, 1.0f, 1e-3f) << bits;
    EXPECT_EQ(s[0], static_cast<unsigned>(maximum)) << bits;
  }
}

TEST(RawImgTest, SaturationAndValueFactors) {
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("c", 8, 3, 2, 1, 300), IP_OK);
  // (200, 100, 100): hue 0, saturation 0.5, value 200/255. Grey stays grey.
  Fill(img, {200, 100, 100, 90, 90, 90});
  // The argument is a relative change: 0.5 × 1.1 = 0.55. Added instead, it would give 0.6 and
  // samples of 80 rather than 90. Grey has saturation 0, which no factor changes.
  ASSERT_EQ(img.ShiftHueSaturation(0.0f, 0.1f, 0.0f), IP_OK);
  // saturation 0.55: p = 0.45 × 200/255 -> (int)(255 × 0.352941) = 90.
  EXPECT_EQ(Samples(img), (std::vector<unsigned>{200, 90, 90, 90, 90, 90}));
  // Works on the result of the first call. The value 2 × 200/255 is held at 1, and the saturation
  // 0.55 leaves 0.45 × 255 = 114.75, cut to 114. The grey has room to double, from 90 to 180.
  ASSERT_EQ(img.ShiftHueSaturation(0.0f, 0.0f, 1.0f), IP_OK);  // value doubled, clamped to 1
  EXPECT_EQ(Samples(img), (std::vector<unsigned>{255, 114, 114, 180, 180, 180}));
}

TEST(RawImgTest, ReleaseFreesThePartsNamed) {
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("c", 8, 3, 2, 2, 300), IP_OK);
  // These four calls fill the histogram, luma, colour and table pointers that the releases below
  // must clear.
  ASSERT_EQ(img.ComputeHistogram(nullptr, 1, -1, -1, img.WholeImage()), IP_OK);
  ASSERT_EQ(img.ComputeLumaHistogram(-1, img.WholeImage(), 1, -1), IP_OK);
  ASSERT_EQ(img.ComputeColourStats(img.WholeImage(), 0, 2, -1, 0), IP_OK);
  ASSERT_EQ(img.BuildEqualizeTable(img.WholeImage()), IP_OK);
  // Parts 1 and 6 leave both the pixels and the channel histogram in place. Parts 2 to 5 then go
  // in turn, with checks between them that a part not yet named is still there.
  img.Release(1);
  img.Release(6);
  EXPECT_NE(img.pImageData, nullptr);
  EXPECT_NE(img.pChannelHist, nullptr);
  img.Release(2);
  EXPECT_EQ(img.pChannelHist, nullptr);
  EXPECT_NE(img.pLumaHist, nullptr);
  img.Release(3);
  EXPECT_EQ(img.pLumaHist, nullptr);
  img.Release(4);
  EXPECT_EQ(img.pColourStats, nullptr);
  EXPECT_NE(img.pLevelTable, nullptr);
  img.Release(5);
  EXPECT_EQ(img.pLevelTable, nullptr);
  EXPECT_NE(img.pImageData, nullptr);
  // Part 0 comes last because it takes the pixels, which the releases before it had to leave
  // alone.
  img.Release(0);
  EXPECT_EQ(img.pImageData, nullptr);
}

// The table is global and would keep a pointer into a vector that dies with the test. Clearing it
// in TearDown also works when an ASSERT leaves the test early.
class SharedBufferTest : public ::testing::Test {
 protected:
  void TearDown() override { std::memset(SharedBufferTable, 0, sizeof SharedBufferTable); }
};

TEST_F(SharedBufferTest, ARegisteredBufferIsClearedButNotFreed) {
  std::vector<uint8_t> buffer(64, 0x5A);
  // An entry holds the address and the byte size of the buffer. The vector stays its owner; if the
  // image freed it as well, the same memory would be released twice.
  SharedBufferTable[2] = {buffer.data(), buffer.size(), 0};
  {
    CIP_RawImg img;
    // The record is filled by hand because Allocate would not use the registered buffer; 8 × 8
    // pixels of one byte match its 64 bytes.
    img.iBits = 8;
    img.iChannels = 1;
    img.iWidth = 8;
    img.iHeight = 8;
    img.pImageData = buffer.data();
    img.dwDataSize = 64;
    img.Release(0);
    EXPECT_EQ(img.pImageData, nullptr);
    img.pImageData = buffer.data();  // the destructor must not free it either
  }
  EXPECT_EQ(buffer[63], 0x5A);
  EXPECT_TRUE(IPIsSharedBuffer(buffer.data()));
  // Entry 2 has to be emptied first, or the lookup would still find the buffer there and say
  // nothing about entry 4.
  SharedBufferTable[2] = {};
  SharedBufferTable[4] = {buffer.data(), buffer.size(), 0};
  EXPECT_FALSE(IPIsSharedBuffer(buffer.data()));  // entry 4 is not protected
}

class SaveTiffTest : public TempFolderTest {};

TEST_F(SaveTiffTest, AGreyImageReadsBackWithItsTagsAndPixels) {
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("g", 16, 1, 5, 5, 300), IP_OK);
  std::vector<unsigned> samples;
  // The samples run from 7 to 62407, all different, so a shifted row or swapped bytes cannot go
  // unnoticed.
  for (unsigned i = 0; i < 25; ++i) samples.push_back(i * 2600 + 7);
  Fill(img, samples);
  std::string tif = Path("grey16.tif");
  ASSERT_EQ(img.SaveTiff(tif.c_str()), IP_OK);

  std::string info = RunCommand("tiffinfo '" + tif + "' 2>&1");
  EXPECT_NE(info.find("Image Width: 5 Image Length: 5"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("min-is-black"), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
  // Rows per strip are channels × width, here 1 × 5.
  EXPECT_NE(info.find("Rows/Strip: 5"), std::string::npos) << info;
  EXPECT_NE(info.find("Orientation: row 0 top, col 0 lhs"), std::string::npos) << info;
  EXPECT_NE(info.find("Planar Configuration: single image plane"), std::string::npos) << info;
  // No compression tag in the file (tiffinfo shows the default None either way).
  EXPECT_EQ(RunCommand("tiffdump '" + tif + "' 2>&1").find("Compression (259)"), std::string::npos);

  std::string raw = Path("grey16.raw");
  // The raw dump is asked for in little-endian words so that it can be compared directly with the
  // samples as they lie in a little-endian machine's memory; 25 samples make 50 bytes.
  RunCommand("convert '" + tif + "' -endian LSB -depth 16 gray:'" + raw + "' 2>&1");
  std::vector<unsigned char> bytes = ReadBytes(raw);
  ASSERT_EQ(bytes.size(), 50u);
  EXPECT_EQ(std::memcmp(bytes.data(), img.pImageData, 50), 0);
}

TEST_F(SaveTiffTest, AColourImageReadsBackWithItsTagsAndPixels) {
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("c", 8, 3, 3, 2, 1200), IP_OK);
  // Pure red, green and blue come first, so an exchange of channels shows at once.
  Fill(img, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90});
  std::string tif = Path("rgb8.tif");
  ASSERT_EQ(img.SaveTiff(tif.c_str()), IP_OK);
  std::string info = RunCommand("tiffinfo '" + tif + "' 2>&1");
  EXPECT_NE(info.find("Image Width: 3 Image Length: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
  EXPECT_NE(info.find("Photometric Interpretation: RGB"), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 1200, 1200 pixels/inch"), std::string::npos) << info;
  // 3 × 3 = 9, more than the two rows of the image, so the file has a single strip.
  EXPECT_NE(info.find("Rows/Strip: 9"), std::string::npos) << info;  // channels × width rows

  std::string raw = Path("rgb8.raw");
  RunCommand("convert '" + tif + "' -depth 8 rgb:'" + raw + "' 2>&1");
  std::vector<unsigned char> bytes = ReadBytes(raw);
  ASSERT_EQ(bytes.size(), 18u);
  EXPECT_EQ(std::memcmp(bytes.data(), img.pImageData, 18), 0);
}

namespace {

// The file a row-by-row libtiff writer makes of the same record: the tags in the same
// order, the rows through TIFFWriteScanline. SaveTiff must produce it byte for byte.
std::vector<unsigned char> ScanlineTiff(const CIP_RawImg &img, const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img.iWidth));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img.iHeight));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(img.iChannels));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(img.iBits));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, img.iChannels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(img.iDpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(img.iDpi));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // libtiff returns a positive request unchanged, so the strip height is channels × width.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               TIFFDefaultStripSize(tif, static_cast<uint32_t>(img.iChannels * img.iWidth)));
  // Holds for 8 and 16 bits, where a sample fills whole bytes.
  const size_t rowBytes = static_cast<size_t>(img.iBits / 8) * img.iChannels * img.iWidth;
  for (int row = 0; row < img.iHeight; ++row)
    TIFFWriteScanline(tif, img.pImageData + rowBytes * row, static_cast<uint32_t>(row), 0);
  // Has to come before TIFFWriteDirectory, which writes the tags still set; otherwise the file
  // would carry a compression tag that SaveTiff leaves out.
  TIFFUnsetField(tif, TIFFTAG_COMPRESSION);
  TIFFWriteDirectory(tif);
  TIFFClose(tif);
  return ReadBytes(path);
}

}  // namespace

// Height against channels × width decides the strips: grey 20 × 47 gives 20, 20 and 7 rows, 16-bit
// RGB 5 × 22 gives 15 and 7.
struct TiffBytesCase {
  const char *name;
  int bits, channels, width, height;
};
inline void PrintTo(const TiffBytesCase &c, std::ostream *os) {
  *os << c.name;
}

// Takes the parameter through WithParamInterface because TempFolderTest already brings the test
// base class; TestWithParam would bring a second one.
class SaveTiffBytesTest : public TempFolderTest, public ::testing::WithParamInterface<TiffBytesCase> {};

TEST_P(SaveTiffBytesTest, EqualsTheRowByRowFile) {
  const TiffBytesCase &c = GetParam();
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("m", c.bits, c.channels, c.width, c.height, 3600), IP_OK);
  // A fixed start value gives the same noise on each run, so a failure can be repeated. The bytes
  // come from bit 16 upwards, as the low bits of such a generator repeat after a short period.
  uint32_t v = 12345;
  for (uint32_t i = 0; i < img.dwDataSize; ++i) {
    v = v * 1103515245u + 12345u;
    img.pImageData[i] = static_cast<uint8_t>(v >> 16);
  }
  const std::string tif = Path("saved.tif");
  ASSERT_EQ(img.SaveTiff(tif.c_str()), IP_OK);
  const std::vector<unsigned char> expected = ScanlineTiff(img, Path("rows.tif"));
  // Stops here if the reference could not be written, since two empty files would compare equal.
  ASSERT_FALSE(expected.empty());
  // Compared inside EXPECT_TRUE so that a failure does not print both files, which in the widest
  // case hold over 400 000 bytes each.
  EXPECT_TRUE(ReadBytes(tif) == expected) << c.name;
}

// Rows per strip are channels x width: one strip, one strip exactly full, several strips
// with a short last one, and a band as wide as a 3600-dpi frame's mask.
INSTANTIATE_TEST_SUITE_P(Geometries, SaveTiffBytesTest,
                         ::testing::Values(TiffBytesCase{"grey8_one_strip", 8, 1, 40, 25},
                                           TiffBytesCase{"grey16_strip_exactly_full", 16, 1, 30, 30},
                                           TiffBytesCase{"grey8_three_strips_short_last", 8, 1, 20, 47},
                                           TiffBytesCase{"grey16_two_strips", 16, 1, 64, 100},
                                           TiffBytesCase{"rgb8_one_strip", 8, 3, 7, 5},
                                           TiffBytesCase{"rgb16_two_strips", 16, 3, 5, 22},
                                           TiffBytesCase{"mask_band_3600dpi_width", 16, 1, 5100, 40}),
                         [](const ::testing::TestParamInfo<TiffBytesCase> &info) {
                           // This becomes part of the test's name, for which GoogleTest accepts
                           // letters, digits and underscores and no duplicates.
                           return std::string(info.param.name);
                         });

TEST_F(SaveTiffTest, AFileThatCannotBeCreatedIs601) {
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("c", 8, 3, 2, 1, 300), IP_OK);
  EXPECT_EQ(img.SaveTiff(Path("no/such/folder/x.tif").c_str()), IP_ERR_TIFF_CREATE);
  CIP_RawImg empty;
  // The folder exists here, so the refusal comes from the image without pixels and not from the
  // path.
  EXPECT_EQ(empty.SaveTiff(Path("empty.tif").c_str()), IP_ERR_NO_SOURCE);
}

// Saving over an older file makes a new one: a second name of the old file and the target
// of a link in the path's place keep what they held.
TEST_F(SaveTiffTest, SavingOverAnOlderFileLeavesItsOtherNamesAlone) {
  const std::string old = "an older file's bytes";
  const auto bytesOf = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "a symbolic link in the path's place" : "a second name of the old file");
    const std::string target = Path(symbolic ? "target.tif" : "old.tif");
    const std::string tif = Path(symbolic ? "link.tif" : "mask.tif");
    // The temporary stream closes at the end of the statement, so the old bytes are in the file
    // before the link is made.
    std::ofstream(target, std::ios::binary) << old;
    if (symbolic)
      std::filesystem::create_symlink(target, tif);
    else
      std::filesystem::create_hard_link(target, tif);
    CIP_RawImg img;
    ASSERT_EQ(img.Allocate("g", 8, 1, 64, 8, 300), IP_OK);
    std::memset(img.pImageData, 0x5A, img.dwDataSize);
    ASSERT_EQ(img.SaveTiff(tif.c_str()), IP_OK);
    // Opening the path and truncating it would write through either kind of link and put the TIFF
    // into the target. The old bytes survive only if the path gets a file of its own.
    EXPECT_EQ(bytesOf(target), old);
    EXPECT_FALSE(std::filesystem::is_symlink(tif));
    // Pixels plus header and tags must exceed the 64 × 8 = 512 bytes of image data, which shows
    // that a complete file took the link's place.
    EXPECT_GT(std::filesystem::file_size(tif), img.dwDataSize);
  }
}

TEST_F(SaveTiffTest, AFailedRowIsReported) {
  // 2000 rows per strip: the first strip is written when row 2000 begins, and the file
  // size limit makes that write fail.
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("g", 8, 1, 2000, 3000, 300), IP_OK);
  std::memset(img.pImageData, 0x11, img.dwDataSize);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return an error that SaveTiff can report.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The first strip is 2000 × 2000 = 4 000 000 bytes, far beyond this limit. Only the soft limit
  // is lowered, so the process may raise it again without special rights.
  small.rlim_cur = 65536;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int status = img.SaveTiff(Path("full.tif").c_str());
  // The limit covers every file the process writes, so it is lifted before the check, whose
  // failure message might itself go to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, IP_ERR_TIFF_WRITE);
}
