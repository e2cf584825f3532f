// Crop, cut-out, paste-back, resize and 8-bit steps.
#include "tavrorawsize.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "rawsteptest.h"

namespace {

// Checks the raw-file geometry steps by running them on small generated images in a temporary
// folder and comparing the files they write with samples of the source. The steps take part of
// their input from the global geometry and some write it back, so a test sets the geometry first
// and reads it afterwards as a second result. Samples are looked up through one helper that
// handles both storage depths. Other tests call the in-memory routines for strips and inversion
// directly, or read the settings switch from a file in the program folder.
class RawSizeTest : public RawStepTestBase {
 protected:
  // Sample c of pixel (x, y) of a raw image in memory.
  static unsigned At(const std::vector<uint8_t> &d, int W, int bits, int channels, int x, int y, int c) {
    // Samples are interleaved, so the pixel index is multiplied by the channel count before the
    // channel is added. The cast comes first so that the product is formed in size_t and not in
    // int.
    const size_t i = (static_cast<size_t>(y) * W + x) * channels + c;
    // Depths above 8 bits use two bytes for a sample, low byte first.
    return bits == 8 ? d[i] : static_cast<unsigned>(d[2 * i] | (d[2 * i + 1] << 8));
  }
};

// The same corners 10, 5, 20, 8 give two sizes: the crop leaves out the right column and bottom
// line and yields 10 x 3 pixels, while the cut-out keeps them and yields 11 x 4.
TEST_F(RawSizeTest, CropIsExclusiveAndCutOutInclusive) {
  SetGeometry(40, 30, 16);
  const std::vector<uint8_t> image = Pattern(40, 30, 16);
  WriteBytes(Path("in.raw"), image);
  ASSERT_TRUE(CropRawFile(Path("in.raw").c_str(), Path("crop.raw").c_str(), 40, 16, 3, 10, 5, 20, 8));
  const std::vector<uint8_t> crop = ReadBytes(Path("crop.raw"));
  ASSERT_EQ(crop.size(), 3u * 10 * 6);
  EXPECT_EQ(At(crop, 10, 16, 3, 0, 0, 0), At(image, 40, 16, 3, 10, 5, 0));
  // The crop's last pixel (9, 2) is the source's (19, 7), one short of the given corner (20, 8) in
  // both directions.
  EXPECT_EQ(At(crop, 10, 16, 3, 9, 2, 2), At(image, 40, 16, 3, 19, 7, 2));
  // The crop gets width, depth and channels as arguments and leaves the global geometry alone; the
  // cut-out below sets it to the size of its result.
  EXPECT_EQ(g_iImageWidth, 40);

  ASSERT_TRUE(CutOutRawFile(Path("in.raw").c_str(), Path("cut.raw").c_str(), 10, 5, 20, 8));
  const std::vector<uint8_t> cut = ReadBytes(Path("cut.raw"));
  EXPECT_EQ(cut.size(), 4u * 11 * 6);
  EXPECT_EQ(g_iImageWidth, 11);
  EXPECT_EQ(g_iImageHeight, 4);
  EXPECT_EQ(At(cut, 11, 16, 3, 10, 3, 1), At(image, 40, 16, 3, 20, 8, 1));
}

TEST_F(RawSizeTest, CutOutBeyondTheImageEndsAtTheLastColumnAndLine) {
  SetGeometry(40, 30, 8);
  const std::vector<uint8_t> image = Pattern(40, 30, 8);
  WriteBytes(Path("in.raw"), image);
  ASSERT_TRUE(CutOutRawFile(Path("in.raw").c_str(), Path("cut.raw").c_str(), 35, 25, 100, 100));
  EXPECT_EQ(g_iImageWidth, 5);
  EXPECT_EQ(g_iImageHeight, 5);
  const std::vector<uint8_t> cut = ReadBytes(Path("cut.raw"));
  ASSERT_EQ(cut.size(), 5u * 5 * 3);
  EXPECT_EQ(At(cut, 5, 8, 3, 4, 4, 2), At(image, 40, 8, 3, 39, 29, 2));
}

TEST_F(RawSizeTest, PasteAfterCutOutRestoresTheRectangle) {
  for (int bits : {8, 16}) {
    SetGeometry(40, 30, bits);
    const std::vector<uint8_t> image = Pattern(40, 30, bits);
    WriteBytes(Path("in.raw"), image);
    ASSERT_TRUE(CutOutRawFile(Path("in.raw").c_str(), Path("cut.raw").c_str(), 7, 3, 25, 21));
    // The cut-out has set the geometry to its own 19 x 19 pixels, so the size of the target must
    // be put back before the paste.
    SetGeometry(40, 30, bits);
    // A target of zeros shows whether the paste writes outside the rectangle, where the loop below
    // expects 0.
    WriteBytes(Path("target.raw"), std::vector<uint8_t>(image.size(), 0));
    ASSERT_TRUE(PasteRawFile(Path("target.raw").c_str(), Path("cut.raw").c_str(), 7, 3, 25, 21));
    const std::vector<uint8_t> target = ReadBytes(Path("target.raw"));
    ASSERT_EQ(target.size(), image.size());
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        // Both corners belong to the rectangle, as in the cut-out, hence the inclusive
        // comparisons.
        const bool inside = x >= 7 && x <= 25 && y >= 3 && y <= 21;
        ASSERT_EQ(At(target, 40, bits, 3, x, y, 1), inside ? At(image, 40, bits, 3, x, y, 1) : 0u)
            << bits << " bits at " << x << ", " << y;
      }
  }
}

TEST_F(RawSizeTest, RefusedRectanglesScalesAndShortInputsWriteNothing) {
  SetGeometry(40, 30, 16);
  const std::vector<uint8_t> image = Pattern(40, 30, 16);
  WriteBytes(Path("in.raw"), image);
  // Seven bytes short of the full 7200, so only the last line is incomplete; a step must still
  // refuse the file as a whole.
  WriteBytes(Path("short.raw"), std::vector<uint8_t>(image.begin(), image.end() - 7));
  WriteBytes(Path("target.raw"), image);
  const std::string in = Path("in.raw"), out = Path("out.raw"), shortIn = Path("short.raw");
  struct Case {
    const char *name;
    std::function<bool()> run;
  };
  // The crop cases sit just past a limit: equal left and right give no column, 41 is one beyond
  // the width of 40, and 31 one beyond the height of 30. A width scale of 0.01 gives 0.4 pixels,
  // which truncates to zero. The paste rectangle is 10 x 10 while its source file holds 40 x 30.
  const std::vector<Case> cases = {
      {"crop inverted", [&] { return CropRawFile(in.c_str(), out.c_str(), 40, 16, 3, 20, 5, 10, 8); }},
      {"crop empty", [&] { return CropRawFile(in.c_str(), out.c_str(), 40, 16, 3, 10, 5, 10, 8); }},
      {"crop right of source", [&] { return CropRawFile(in.c_str(), out.c_str(), 40, 16, 3, 30, 5, 41, 8); }},
      {"crop below source", [&] { return CropRawFile(in.c_str(), out.c_str(), 40, 16, 3, 0, 25, 10, 31); }},
      {"crop negative", [&] { return CropRawFile(in.c_str(), out.c_str(), 40, 16, 3, -1, 0, 10, 8); }},
      {"cut-out inverted", [&] { return CutOutRawFile(in.c_str(), out.c_str(), 20, 5, 10, 8); }},
      {"cut-out short input", [&] { return CutOutRawFile(shortIn.c_str(), out.c_str(), 0, 0, 39, 29); }},
      {"paste of another size",
       [&] { return PasteRawFile(Path("target.raw").c_str(), in.c_str(), 0, 0, 9, 9); }},
      {"resize to zero width", [&] { return ResizeRawFile(in.c_str(), out.c_str(), 0.01f, 1.0f, 3); }},
      {"resize to zero height", [&] { return ResizeRawFile(in.c_str(), out.c_str(), 1.0f, 0.0f, 3); }},
      {"resize short input", [&] { return ResizeRawFile(shortIn.c_str(), out.c_str(), 0.5f, 0.5f, 3); }},
      {"16-bit resize to nothing", [&] { return ResizeRawFile16(in.c_str(), 40, 30, out.c_str(), 0, 10); }},
      {"16-bit resize short input",
       [&] { return ResizeRawFile16(shortIn.c_str(), 40, 30, out.c_str(), 20, 15); }},
      {"8-bit resize to zero",
       [&] { return ResizeRawFileTo8Bit(in.c_str(), out.c_str(), 40, 30, 0.0f, 1.0f); }},
      {"8-bit resize short input",
       [&] { return ResizeRawFileTo8Bit(shortIn.c_str(), out.c_str(), 40, 30, 1.0f, 1.0f); }},
      {"missing input", [&] { return ResizeRawFile(Path("none.raw").c_str(), out.c_str(), 1.0f, 1.0f, 3); }},
  };
  for (const Case &c : cases) {
    // Set anew for every case, so that a geometry changed by one failure can't affect the next
    // case.
    SetGeometry(40, 30, 16);
    EXPECT_FALSE(c.run()) << c.name;
    EXPECT_FALSE(Exists(out)) << c.name;
    EXPECT_EQ(g_iImageWidth, 40) << c.name;
    EXPECT_EQ(g_iImageHeight, 30) << c.name;
  }
  // The refused paste must leave its existing target byte for byte as it was, since that file is
  // changed in place and can't be caught by the check for a missing output.
  EXPECT_EQ(ReadBytes(Path("target.raw")), image);
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.raw", "short.raw", "target.raw"}));
}

TEST_F(RawSizeTest, ResizeAtScaleOneReproducesTheImage) {
  for (int bits : {8, 16})
    for (int channels : {1, 3}) {
      SetGeometry(37, 23, bits);
      const std::vector<uint8_t> image = Pattern(37, 23, bits, channels);
      WriteBytes(Path("in.raw"), image);
      // At scale one every output sample falls exactly on a source sample, so interpolation has no
      // fraction to apply and the bytes must be equal, also with the odd sizes 37 and 23.
      ASSERT_TRUE(ResizeRawFile(Path("in.raw").c_str(), Path("out.raw").c_str(), 1.0f, 1.0f, channels));
      EXPECT_EQ(ReadBytes(Path("out.raw")), image) << bits << " bits, " << channels << " channels";
    }
}

TEST_F(RawSizeTest, BilinearResizeMatchesTheFormulaAndSetsTheGeometry) {
  SetGeometry(101, 101, 16);
  const std::vector<uint8_t> image = Pattern(101, 101, 16);
  WriteBytes(Path("in.raw"), image);
  // Half of 101 is 50.5, and the new size is truncated to 50.
  ASSERT_TRUE(ResizeRawFile(Path("in.raw").c_str(), Path("out.raw").c_str(), 0.5f, 0.5f, 3));
  EXPECT_EQ(g_iImageWidth, 50);
  EXPECT_EQ(g_iImageHeight, 50);
  EXPECT_EQ(ReadBytes(Path("out.raw")).size(), 50u * 50 * 6);

  // Enlarging: every sample as the formula gives it, the last column and line
  // interpolating with themselves.
  SetGeometry(13, 9, 8);
  const std::vector<uint8_t> small = Pattern(13, 9, 8);
  WriteBytes(Path("small.raw"), small);
  ASSERT_TRUE(ResizeRawFile(Path("small.raw").c_str(), Path("big.raw").c_str(), 2.5f, 1.7f, 3));
  // 13 x 2.5 = 32.5 and 9 x 1.7 = 15.3, both truncated.
  const int newW = 32, newH = 15;
  ASSERT_EQ(g_iImageWidth, newW);
  ASSERT_EQ(g_iImageHeight, newH);
  const std::vector<uint8_t> big = ReadBytes(Path("big.raw"));
  ASSERT_EQ(big.size(), static_cast<size_t>(newW) * newH * 3);
  for (int i = 0; i < newH; ++i)
    for (int j = 0; j < newW; ++j) {
      // The step is the old size over the truncated new size, not the inverse of the scale: 13 /
      // 32 = 0.40625 in x, where 1 / 2.5 would give 0.4.
      const double y = i * (9.0 / newH), x = j * (13.0 / newW);
      const int y0 = static_cast<int>(y), x0 = static_cast<int>(x);
      const int y1 = y0 == 8 ? y0 : y0 + 1, x1 = x0 == 12 ? x0 : x0 + 1;
      const double fy = y - y0, fx = x - x0;
      for (int c = 0; c < 3; ++c) {
        auto P = [&](int px, int py) { return static_cast<double>(At(small, 13, 8, 3, px, py, c)); };
        // The blend is truncated to an integer and not rounded, so an implementation that rounds
        // would fail the exact comparison.
        const unsigned expected = static_cast<unsigned>((P(x1, y1) * fx + P(x0, y1) * (1 - fx)) * fy +
                                                        (P(x1, y0) * fx + P(x0, y0) * (1 - fx)) * (1 - fy));
        ASSERT_EQ(At(big, newW, 8, 3, j, i, c), expected) << j << ", " << i;
      }
    }
}

// A depth of 12 bits is neither of the two the resize handles sample by sample: the call still
// reports success and updates the geometry, but the output has no data. Callers can't tell this
// from the return value.
TEST_F(RawSizeTest, ResizeAtTwelveBitsWritesAnEmptyFileAndTheNewGeometry) {
  SetGeometry(20, 10, 12);
  WriteBytes(Path("in.raw"), Pattern(20, 10, 8));
  ASSERT_TRUE(ResizeRawFile(Path("in.raw").c_str(), Path("out.raw").c_str(), 0.5f, 0.5f, 3));
  EXPECT_TRUE(ReadBytes(Path("out.raw")).empty());
  EXPECT_EQ(g_iImageWidth, 10);
  EXPECT_EQ(g_iImageHeight, 5);
}

TEST_F(RawSizeTest, SixteenBitStripsWriteTheDestinationSize) {
  // A constant image stays constant through every strip; a ramp keeps its order.
  std::vector<uint8_t> image(1000u * 1500 * 6);
  for (size_t i = 0; i < image.size(); i += 2) {
    // Low byte first, so every sample is 0x1234; distinct bytes also reveal a swap or a shift by
    // one byte.
    image[i] = 0x34;
    image[i + 1] = 0x12;
  }
  WriteBytes(Path("in.raw"), image);
  ASSERT_TRUE(ResizeRawFile16(Path("in.raw").c_str(), 1000, 1500, Path("out.raw").c_str(), 100, 150));
  EXPECT_EQ(ResizeStatus, 0);
  const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
  ASSERT_EQ(out.size(), 150u * 100 * 6);
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i] | (out[i + 1] << 8), 0x1234) << i;

  // The status tells the failures apart: 1 when the input can't be opened, 2 when the output can't
  // be created, here because the folder "no" does not exist.
  EXPECT_FALSE(ResizeRawFile16(Path("none.raw").c_str(), 1000, 1500, Path("out2.raw").c_str(), 100, 150));
  EXPECT_EQ(ResizeStatus, 1);
  EXPECT_FALSE(ResizeRawFile16(Path("in.raw").c_str(), 1000, 1500, Path("no/out.raw").c_str(), 100, 150));
  EXPECT_EQ(ResizeStatus, 2);
}

TEST_F(RawSizeTest, ResampleStripInterpolatesInHundredths) {
  // Two pixels 0 and 1000 in each channel, four output pixels: steps of 50 hundredths.
  const uint16_t src[6] = {0, 0, 0, 1000, 1000, 1000};
  uint16_t dst[12] = {};
  // Output pixel 1 lies at 0.5 and gives 500, pixel 2 at 1.0 gives 1000, and pixel 3 at 1.5 is
  // past the last source pixel. The indexes checked are three apart because the first channel of
  // each pixel is read.
  ResampleStrip16(src, 2, 1, dst, 4, 1);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[3], 500);
  EXPECT_EQ(dst[6], 1000);
  EXPECT_EQ(dst[9], 1000);  // clamped to the last pixel
}

TEST_F(RawSizeTest, EightBitCopyTakesTheHighBytes) {
  SetGeometry(30, 20, 16);
  const std::vector<uint8_t> image = Pattern(30, 20, 16);
  WriteBytes(Path("in.raw"), image);
  ASSERT_TRUE(ResizeRawFileTo8Bit(Path("in.raw").c_str(), Path("out.raw").c_str(), 30, 20, 1.0f, 1.0f));
  const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
  ASSERT_EQ(out.size(), image.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], image[2 * i + 1]) << i;
  // The output has 8 bits, yet the global depth keeps describing the 16-bit source.
  EXPECT_EQ(g_iImageBits, 16);
}

TEST_F(RawSizeTest, LargeImagesStreamByNearestNeighbourAndStopOnCancel) {
  // 5120 x 7168 16-bit RGB: the image and one output line exceed the limit.
  SetGeometry(5120, 7168, 16);
  const std::vector<uint8_t> image = Pattern(5120, 7168, 16, 3, 5);
  WriteBytes(Path("in.raw"), image);

  ASSERT_TRUE(ResizeRawFileTo8Bit(Path("in.raw").c_str(), Path("eight.raw").c_str(), 5120, 7168, 1.0f, 1.0f));
  {
    const std::vector<uint8_t> out = ReadBytes(Path("eight.raw"));
    ASSERT_EQ(out.size(), image.size() / 2);
    bool high = true;
    // One flag that ends the loop at the first difference replaces an assertion for each of about
    // 110 million samples.
    for (size_t i = 0; i < out.size() && high; ++i) high = out[i] == image[2 * i + 1];
    EXPECT_TRUE(high);
  }

  ASSERT_TRUE(ResizeRawFile(Path("in.raw").c_str(), Path("half.raw").c_str(), 0.5f, 0.5f, 3));
  EXPECT_EQ(g_iImageWidth, 2560);
  EXPECT_EQ(g_iImageHeight, 3584);
  {
    const std::vector<uint8_t> out = ReadBytes(Path("half.raw"));
    ASSERT_EQ(out.size(), 2560u * 3584 * 6);
    // At half scale the nearest source pixel of (j, i) is (2j, 2i), so the corner (2559, 3583)
    // must equal (5118, 7166) without any blending.
    for (auto [j, i] : {std::pair{0, 0}, std::pair{2559, 3583}, std::pair{1000, 77}})
      EXPECT_EQ(At(out, 2560, 16, 3, j, i, 2), At(image, 5120, 16, 3, 2 * j, 2 * i, 2)) << j << ", " << i;
  }

  // The previous resize left 2560 x 3584 in the geometry, which would not describe the input file.
  SetGeometry(5120, 7168, 16);
  StepCancel = 1;
  // The cancel flag is already set, yet the call returns true and leaves one finished line, so
  // success does not mean a complete file.
  ASSERT_TRUE(ResizeRawFile(Path("in.raw").c_str(), Path("cancelled.raw").c_str(), 0.5f, 0.5f, 3));
  EXPECT_EQ(ReadBytes(Path("cancelled.raw")).size(), 2560u * 6);  // the line in hand
  EXPECT_EQ(g_iImageHeight, 3584);
}

TEST_F(RawSizeTest, InvertSamplesComplementsAtTheGivenDepth) {
  struct Case {
    int bits;
    unsigned in, out;
  };
  // The complement is taken from the largest value of the depth: 255 - 10 = 245, 4095 - 100 = 3995
  // and 65535 - 1 = 65534.
  for (Case c : {Case{8, 10, 245}, Case{12, 100, 3995}, Case{16, 1, 65534}}) {
    std::vector<uint16_t> words(2 * 3 * 2, static_cast<uint16_t>(c.in));
    std::vector<uint8_t> bytes(2 * 3 * 2, static_cast<uint8_t>(c.in));
    // 12-bit samples are held in 16-bit words, so only the 8-bit case uses the byte buffer.
    uint8_t *data = c.bits == 8 ? bytes.data() : reinterpret_cast<uint8_t *>(words.data());
    InvertSamples(data, 2, 2, c.bits);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(c.bits == 8 ? bytes[i] : words[i], c.out) << c.bits;
  }
}

TEST_F(RawSizeTest, LoadImageSwitchIsReadFromTheProgramFolderOnEveryCall) {
  const std::string saved = IPCore().programFolder;
  IPCore().programFolder = m_dir.string() + "/";
  CIP_ImageProcess &e = g_ImageProcess;
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before they are read.
  std::ofstream(Path("LOAD_IMAGE.INI"))
      << "[LOAD_IMAGE]\nLOAD_IMAGE_ON=1\nPRE_IMG_WIDTH=500.7\nSCAN_COLOR_BIT=8\n";
  ReadLoadImageSwitch();
  EXPECT_EQ(e.m_bLoadImageOn, 1);
  // The fraction of 500.7 is dropped, and the height, which the file does not name, takes its
  // default of 239.
  EXPECT_EQ(e.m_iPreImgWidth, 500);
  EXPECT_EQ(e.m_iPreImgHeight, 239);
  EXPECT_EQ(e.m_iScanColorBit, 8);
  // Switched off between two scans without a restart.
  std::filesystem::remove(Path("LOAD_IMAGE.INI"));
  ReadLoadImageSwitch();
  EXPECT_EQ(e.m_bLoadImageOn, 0);
  // With the file gone the values fall back to their defaults instead of keeping 500 and 8 from
  // the previous read.
  EXPECT_EQ(e.m_iPreImgWidth, 360);
  EXPECT_EQ(e.m_iScanColorBit, 16);
  // The program folder is shared by the whole process; the checks above don't abort the test, so
  // this line is reached even when one of them fails.
  IPCore().programFolder = saved;
}

}  // namespace

// A source of one strip whose height ratio rounds down in single precision still gives
// every destination line (1417 lines to 472: the ratio times 1417 is 471.99997).
TEST_F(RawSizeTest, ResizeToPreviewSizeWritesEveryLine) {
  struct Case {
    int srcW, srcH, dstW, dstH;
  } cases[] = {{2125, 1417, 708, 472}, {1000, 1500, 100, 150}, {5100, 3400, 708, 472}};
  for (const Case &c : cases) {
    // Equal bytes stay equal under interpolation, so a lost line shows in the file size and a line
    // left unfilled shows in the value check.
    WriteBytes(Path("in.raw"), std::vector<uint8_t>(static_cast<size_t>(c.srcW) * c.srcH * 6, 0x40));
    ASSERT_TRUE(
        ResizeRawFile16(Path("in.raw").c_str(), c.srcW, c.srcH, Path("out.raw").c_str(), c.dstW, c.dstH));
    const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
    EXPECT_EQ(out.size(), static_cast<size_t>(c.dstW) * c.dstH * 6) << c.srcH << " to " << c.dstH;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x40; })) << c.srcH;
  }
}
