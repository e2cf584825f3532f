// The HX line tables and pixel kernels: resampling of the sensor tables, flat-field and
// film gains with their clamps, the recombined infrared halves, mirroring, the infrared
// planes and grey copies, the infrared file and inversion. Blocks large enough to be
// split into bands are checked against a sample-by-sample reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;

namespace {

// Runs the driver's pixel routines on buffers in memory and compares the results with values
// written out or recomputed in the tests. Scan geometry reaches the driver through the globals
// m_ScanInfo and g_FwFunction, so the fixture sets both before a test and resets them after it.
// ResampleShading builds the line tables from the sensor tables and has to run before
// ApplyShading, which leaves the lines alone without tables that match. In the shading and
// mirroring tests the colour mode picks the pixel layout: 3 and 7 are three samples of 8 and 16
// bits, 8 and 12 add a fourth, infrared sample.
class HxKernelTest : public testing::Test {
 protected:
  void SetUp() override {
    m_ScanInfo = HXScanInfo();
    // A nonzero edge makes its subtraction visible: a scan position of 120 has to start at sensor
    // pixel 20. Tests that resample therefore use positions of 100 or more.
    g_FwFunction.m_iMachineEdge = 100;
  }
  // Both objects are global and outlive the test, so values left here would shift the tables of
  // whatever runs next in the same process.
  void TearDown() override {
    m_ScanInfo = HXScanInfo();
    g_FwFunction.m_iMachineEdge = 0;
  }
  // Sensor tables whose gain entries tell sensor pixel and channel apart.
  void NumberedSensorTables() {
    // Four entries for each of the 7200 sensor pixels, so entry e of pixel p holds p * 4 + e. The
    // highest number, 28799, fits both a float and 16 bits exactly, which lets the tests compare
    // for equality.
    driver_.m_pShadingGain.reset(new float[7200 * 4]);
    driver_.m_pShadingOffset.reset(new uint16_t[7200 * 4]);
    for (int i = 0; i < 7200 * 4; ++i) {
      driver_.m_pShadingGain[i] = static_cast<float>(i);
      driver_.m_pShadingOffset[i] = static_cast<uint16_t>(i & 0xFFFF);
    }
  }
  // Line tables of the given gains for a pass of width pixels.
  void LineGains(int width, int entries, const std::vector<float> &perEntry) {
    // The pixel count has to be set before the resampling, which sizes the line tables by it. The
    // resampled gains are then overwritten, so only the table size and the offsets come from that
    // call.
    m_ScanInfo.iPixels = width;
    driver_.ResampleShading(entries == 4);
    for (int x = 0; x < width; ++x)
      for (int e = 0; e < entries; ++e) driver_.m_pLineGain[x * entries + e] = perEntry[e];
  }

  // A new driver for each test, since gtest builds a new fixture object every time. It starts
  // without sensor tables; a test that wants them calls NumberedSensorTables first.
  ScannerDriver driver_;
};

// One scan window and the sensor spacing expected for it. In the cases below step is 5000 / dpi,
// so 1250 dpi takes every fourth sensor pixel.
struct ResampleCase {
  std::string name;
  uint16_t dpi;
  int scanX, pixels, infrared;
  int step;  // sensor pixels from one table entry to the next
};

class HxResampleTest : public HxKernelTest, public testing::WithParamInterface<ResampleCase> {};

TEST_P(HxResampleTest, TakesEveryNthSensorPixelFromTheStart) {
  const ResampleCase &c = GetParam();
  NumberedSensorTables();
  driver_.m_wScanDpi = c.dpi;
  m_ScanInfo.iScanXPos = c.scanX;
  m_ScanInfo.iPixels = c.pixels;
  driver_.ResampleShading(c.infrared);
  const int entries = c.infrared ? 4 : 3;
  // The 100 is the machine edge from SetUp: scanX 600 starts at sensor pixel 500.
  const int start = c.scanX - 100;
  for (int x = 0; x < c.pixels; ++x) {
    const int sensor = std::min(start + x * c.step, 7199);  // past the end: the last pixel
    for (int e = 0; e < entries; ++e) {
      // The number found tells which sensor pixel and channel were copied. In the "half" case, x =
      // 1 and e = 2 come from sensor pixel 502 and must read 502 * 4 + 2 = 2010. A three-entry
      // table still steps through the sensor table by four.
      ASSERT_EQ(driver_.m_pLineGain[x * entries + e], static_cast<float>(sensor * 4 + e)) << x << " " << e;
      ASSERT_EQ(driver_.m_pLineOffset[x * entries + e], static_cast<uint16_t>((sensor * 4 + e) & 0xFFFF));
    }
  }
}

// Both table widths are covered, with and without infrared. "quarter" begins exactly on the
// machine edge, at sensor pixel 0, and its last entry, 1799, takes pixel 7196, close to the end of
// the sensor.
INSTANTIATE_TEST_SUITE_P(Resolutions, HxResampleTest,
                         testing::Values(ResampleCase{"full", 5000, 120, 5000, 1, 1},
                                         ResampleCase{"half", 2500, 600, 3000, 0, 2},
                                         ResampleCase{"quarter", 1250, 100, 1800, 1, 4},
                                         ResampleCase{"pastTheSensorEnd", 2500, 6100, 400, 1, 2}),
                         [](const testing::TestParamInfo<ResampleCase> &i) { return i.param.name; });

// With no sensor tables the line tables are still built, with gain 1 and offset 0, so shading with
// them changes nothing. The 200 entries are 50 pixels of four.
TEST_F(HxKernelTest, ResampleWithoutCalibrationIsUnity) {
  driver_.m_wScanDpi = 2500;
  m_ScanInfo.iScanXPos = 100;
  m_ScanInfo.iPixels = 50;
  driver_.ResampleShading(1);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(driver_.m_pLineGain[i], 1.0f);
    EXPECT_EQ(driver_.m_pLineOffset[i], 0);
  }
}

// One pixel before and after shading. The length of in gives the samples per pixel, so gains and
// out need as many entries, and that count has to suit the mode: three for 3 and 7, four for 8 and
// 12.
struct ShadeCase {
  std::string name;
  int mode, filmType;
  bool hold;
  float factor, channelGain;
  std::vector<float> gains;       // per entry of a pixel
  std::vector<uint32_t> in, out;  // one pixel
};

class HxShadeTest : public HxKernelTest, public testing::WithParamInterface<ShadeCase> {};

TEST_P(HxShadeTest, OnePixel) {
  const ShadeCase &c = GetParam();
  const int spp = static_cast<int>(c.in.size());
  const bool sixteen = c.mode == 7 || c.mode == 12;
  LineGains(1, spp, c.gains);
  driver_.m_fShadingGainFactor = c.factor;
  // All channel gains get the same value, so a case shows whether the channel gain is used, not
  // which channel's; the banded test below uses different ones.
  std::fill(std::begin(driver_.m_fChannelGain), std::end(driver_.m_fChannelGain), c.channelGain);
  std::vector<uint8_t> data(spp * (sixteen ? 2 : 1));
  for (int s = 0; s < spp; ++s) {
    if (sixteen) {
      const uint16_t v = static_cast<uint16_t>(c.in[s]);
      std::memcpy(&data[2 * s], &v, 2);
    } else {
      data[s] = static_cast<uint8_t>(c.in[s]);
    }
  }
  driver_.ApplyShading(data.data(), 1, 1, c.mode, c.hold, c.filmType);
  for (int s = 0; s < spp; ++s) {
    uint32_t v = data[s];
    if (sixteen) {
      uint16_t w;
      std::memcpy(&w, &data[2 * s], 2);
      v = w;
    }
    EXPECT_EQ(v, c.out[s]) << "sample " << s;
  }
}

// Film type 32 multiplies the colours by 1.15 but not the infrared, whose 1000 x 2.0 stays 2000.
// With hold set only the line gain counts: 100 x 1.5 = 150, although factor and channel gain are
// 3. Film type 16 uses the factor: 200 x 2 = 400 is cut to 255. Film type 0 ignores both, so
// infrared 100 x 1.25 gives 125. The 1.15 products are written as float expressions because a
// rounded decimal could differ by one after the fraction is dropped.
INSTANTIATE_TEST_SUITE_P(
    Samples, HxShadeTest,
    testing::Values(
        // An 8-bit sample to the nearest level (201 x 0.5 = 100.5 gives 101).
        ShadeCase{
            "eightBitClampsAt255", 3, 0, false, 1, 1, {1.4f, 1.0f, 0.5f}, {200, 100, 201}, {255, 100, 101}},
        // A shadow of 1 keeps its level whether its gain is a hair under 1 or over it.
        ShadeCase{"eightBitShadowNearUnity", 3, 0, false, 1, 1, {0.98f, 1.02f, 0.6f}, {1, 1, 1}, {1, 1, 1}},
        ShadeCase{
            "sixteenBitClamps", 7, 0, false, 1, 1, {1.2f, 1.0f, 1.0f}, {60000, 1000, 2}, {65535, 1000, 2}},
        ShadeCase{
            "negativeTimes115ButNotInfrared",
            12,
            32,
            false,
            1,
            1,
            {1.0f, 2.0f, 1.0f, 2.0f},
            {1000, 1000, 20000, 1000},
            {static_cast<uint32_t>(1000.0f * 1.0f * 1.15f), static_cast<uint32_t>(1000.0f * 2.0f * 1.15f),
             static_cast<uint32_t>(20000.0f * 1.15f), 2000}},
        ShadeCase{"negativeHeldGetsGainOnly",
                  8,
                  32,
                  true,
                  3,
                  3,
                  {1.5f, 1.0f, 1.0f, 1.0f},
                  {100, 50, 20, 10},
                  {150, 50, 20, 10}},
        ShadeCase{"positiveFactor",
                  3,
                  16,
                  false,
                  2.0f,
                  1,
                  {1.1f, 1.0f, 1.0f},
                  {100, 10, 200},
                  {static_cast<uint32_t>(100 * 1.1f * 2.0f), 20, 255}},
        ShadeCase{"positiveOtherCode",
                  3,
                  48,
                  false,
                  2.0f,
                  0.5f,
                  {1.0f, 1.0f, 1.0f},
                  {100, 10, 200},
                  {100, 10, 200}},
        ShadeCase{"otherFilmGainOnly",
                  8,
                  0,
                  false,
                  2.0f,
                  3,
                  {1.0f, 1.0f, 1.0f, 1.25f},
                  {100, 10, 200, 100},
                  {100, 10, 200, 125}}),
    [](const testing::TestParamInfo<ShadeCase> &i) { return i.param.name; });

TEST_F(HxKernelTest, BandedShadingEqualsTheSampleFormula) {
  // A 16-bit four-sample block of many lines, split into bands by the parallel loop.
  const int width = 1203, lines = 317, spp = 4;
  m_ScanInfo.iPixels = width;
  driver_.ResampleShading(1);
  // A fixed seed gives the same gains and samples on each run, so a mismatch can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> gain(0.5f, 2.5f);
  for (int i = 0; i < width * spp; ++i) driver_.m_pLineGain[i] = gain(rng);
  driver_.m_fChannelGain[0] = 0.9f;
  driver_.m_fChannelGain[1] = 1.1f;
  driver_.m_fChannelGain[2] = 1.3f;
  std::vector<uint16_t> data(static_cast<size_t>(width) * lines * spp);
  for (uint16_t &v : data) v = static_cast<uint16_t>(rng());
  std::vector<uint16_t> want = data;
  // k is the sample's place in its line and so its table entry; c is its channel. The factors are
  // multiplied in a fixed order because the comparison is exact and float rounding depends on the
  // order.
  for (size_t i = 0; i < want.size(); ++i) {
    const int k = static_cast<int>(i % (width * spp)), c = k % spp;
    float v = want[i] * driver_.m_pLineGain[k];
    if (c < 3) v = v * 1.15f * driver_.m_fChannelGain[c];
    // The limit comes before the conversion, since converting a float beyond the 16-bit range is
    // undefined. Unlike 8-bit samples, 16-bit ones drop the fraction instead of rounding.
    want[i] = static_cast<uint16_t>(v >= 65535.0f ? 65535.0f : v);
  }
  driver_.ApplyShading(reinterpret_cast<uint8_t *>(data.data()), width, lines, 12, false, 32);
  EXPECT_EQ(data, want);
}

// Three mismatches, each of which has to leave the buffer as it was. Once the gains are 2, any
// sample shaded by mistake would turn from 100 to 200.
TEST_F(HxKernelTest, ShadingWithoutMatchingTablesLeavesTheLines) {
  std::vector<uint8_t> data(30, 100);
  driver_.ApplyShading(data.data(), 10, 1, 3, false, 32);  // no tables
  m_ScanInfo.iPixels = 5;
  driver_.ResampleShading(0);
  for (int i = 0; i < 15; ++i) driver_.m_pLineGain[i] = 2.0f;
  driver_.ApplyShading(data.data(), 10, 1, 3, false, 0);  // wider than the tables
  driver_.ApplyShading(data.data(), 5, 1, 8, false, 0);   // four samples, three entries
  EXPECT_EQ(data, std::vector<uint8_t>(30, 100));
}

TEST_F(HxKernelTest, CombinesTheInfraredHalves) {
  const int width = 3, lines = 2;
  std::vector<uint16_t> raw(static_cast<size_t>(width) * 6 * lines);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(i * 100);
  // The raw values are multiples of 100, so a 7 left in the output marks a sample that was not
  // written.
  std::vector<uint16_t> out(static_cast<size_t>(width) * 4 * lines, 7);
  int largest = -1;
  driver_.CombineInfraredHalves(reinterpret_cast<uint8_t *>(raw.data()),
                                reinterpret_cast<uint8_t *>(out.data()), 12, width, lines, &largest);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t w = static_cast<size_t>(y) * 18 + 3 * x, o = (static_cast<size_t>(y) * width + x) * 4;
      EXPECT_EQ(out[o], raw[w]);
      EXPECT_EQ(out[o + 1], raw[w + 1]);
      EXPECT_EQ(out[o + 2], raw[w + 2]);
      EXPECT_EQ(out[o + 3], raw[w + 9 + 1]);  // G of the infrared half
    }
  // The values rise through the buffer, so the largest infrared sample is the last G, raw[34] =
  // 3400, and the call reports 3402. The B behind it, 3500, is higher but does not count.
  EXPECT_EQ(largest, raw[18 + 9 + 3 * 2 + 1] + 2);

  // In 8-bit mode the samples are combined too, but largest is set to 0, replacing the 3402 of the
  // call before.
  std::vector<uint8_t> raw8(static_cast<size_t>(width) * 6, 200), out8(width * 4, 0);
  driver_.CombineInfraredHalves(raw8.data(), out8.data(), 8, width, 1, &largest);
  EXPECT_EQ(largest, 0);
  EXPECT_EQ(out8, std::vector<uint8_t>(width * 4, 200));
  // Mode 7 has no infrared half to combine, so the output keeps its 9s.
  std::vector<uint8_t> untouched(width * 4, 9);
  driver_.CombineInfraredHalves(raw8.data(), untouched.data(), 7, width, 1, &largest);
  EXPECT_EQ(largest, 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(width * 4, 9));
}

// mirrors is false where the routine does not handle the mode: MirrorLinesRGB given four samples a
// pixel, or MirrorLinesRGBI given three. The lines then have to stay unchanged.
struct MirrorCase {
  std::string name;
  int mode, width;
  bool rgbi;  // through MirrorLinesRGBI
  bool mirrors;
};

class HxMirrorTest : public HxKernelTest, public testing::WithParamInterface<MirrorCase> {};

TEST_P(HxMirrorTest, PixelsExchangeAcrossTheLine) {
  const MirrorCase &c = GetParam();
  const int spp = c.mode == 8 || c.mode == 12 ? 4 : 3, bytes = c.mode == 7 || c.mode == 12 ? 2 : 1;
  const int lines = 3, pixelBytes = spp * bytes;
  std::vector<uint8_t> data(static_cast<size_t>(c.width) * pixelBytes * lines);
  // No case needs more than 216 bytes, and 13 is odd, so no byte value occurs twice. Any exchanged
  // sample, pixel or line therefore shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::vector<uint8_t> before = data;
  if (c.rgbi)
    driver_.MirrorLinesRGBI(data.data(), c.mode, c.width, lines);
  else
    driver_.MirrorLinesRGB(data.data(), c.mode, c.width, lines);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < c.width; ++x) {
      // In a line of 7, pixel 0 comes from 6 and pixel 3 stays in the middle. Whole pixels are
      // compared, so the samples inside each must keep their order.
      const int from = c.mirrors ? c.width - 1 - x : x;
      ASSERT_EQ(0, std::memcmp(&data[(static_cast<size_t>(y) * c.width + x) * pixelBytes],
                               &before[(static_cast<size_t>(y) * c.width + from) * pixelBytes], pixelBytes))
          << y << " " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HxMirrorTest,
                         testing::Values(MirrorCase{"rgb8Odd", 3, 7, false, true},
                                         MirrorCase{"rgb16Even", 7, 6, false, true},
                                         MirrorCase{"rgbi8", 8, 5, true, true},
                                         MirrorCase{"rgbi16Odd", 12, 9, true, true},
                                         MirrorCase{"rgbModeOnRgbi", 8, 5, false, false},
                                         MirrorCase{"rgbiModeOnRgb", 3, 5, true, false}),
                         [](const testing::TestParamInfo<MirrorCase> &i) { return i.param.name; });

TEST_F(HxKernelTest, InfraredGreyCopies) {
  const int width = 2, lines = 2;
  const std::vector<uint8_t> rgbi8 = {1, 2, 3, 40, 5, 6, 7, 80, 9, 10, 11, 120, 13, 14, 15, 160};
  std::vector<uint8_t> grey8(12, 0);
  // The 16-bit destination may be null for 8-bit input, which fills only the 8-bit copy.
  driver_.InfraredToGrey(rgbi8.data(), grey8.data(), nullptr, 8, width, lines);
  EXPECT_EQ(grey8, (std::vector<uint8_t>{40, 40, 40, 80, 80, 80, 120, 120, 120, 160, 160, 160}));

  const std::vector<uint16_t> rgbi16 = {1, 2, 3, 0x1234, 5, 6, 7, 0xABCD};
  std::vector<uint16_t> grey16(6, 0);
  // 16-bit input fills both copies; the 8-bit one takes the high byte, so 0x1234 becomes 0x12.
  // Only its first six bytes are compared below, because this call covers two pixels and the rest
  // is from the call before.
  driver_.InfraredToGrey(reinterpret_cast<const uint8_t *>(rgbi16.data()), grey8.data(), grey16.data(), 12, 2,
                         1);
  EXPECT_EQ(grey16, (std::vector<uint16_t>{0x1234, 0x1234, 0x1234, 0xABCD, 0xABCD, 0xABCD}));
  EXPECT_EQ(std::vector<uint8_t>(grey8.begin(), grey8.begin() + 6),
            (std::vector<uint8_t>{0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}));
  // Cleared so that the result below can only come from InfraredToGrey16.
  std::fill(grey16.begin(), grey16.end(), 0);
  driver_.InfraredToGrey16(rgbi16.data(), grey16.data(), 2, 1);
  EXPECT_EQ(grey16, (std::vector<uint16_t>{0x1234, 0x1234, 0x1234, 0xABCD, 0xABCD, 0xABCD}));
}

TEST_F(HxKernelTest, InfraredPlaneAndStrip) {
  const std::vector<uint8_t> rgbi8 = {1, 2, 3, 40, 5, 6, 7, 80};
  // For these two routines the source has four samples a pixel even in mode 3; here the mode only
  // tells the sample size.
  for (int mode : {3, 8}) {
    std::vector<uint8_t> plane(2, 0), rgb(6, 0);
    driver_.ExtractInfraredPlane(rgbi8.data(), plane.data(), mode, 2, 1);
    driver_.StripInfrared(rgbi8.data(), rgb.data(), mode, 2, 1);
    EXPECT_EQ(plane, (std::vector<uint8_t>{40, 80})) << mode;
    EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3, 5, 6, 7})) << mode;
  }
  for (int mode : {5, 7, 12}) {
    const std::vector<uint16_t> rgbi16 = {1, 2, 3, 400, 5, 6, 7, 800};
    std::vector<uint16_t> plane(2, 0);
    driver_.ExtractInfraredPlane(reinterpret_cast<const uint8_t *>(rgbi16.data()),
                                 reinterpret_cast<uint8_t *>(plane.data()), mode, 2, 1);
    EXPECT_EQ(plane, (std::vector<uint16_t>{400, 800})) << mode;
  }
  // Mode 4 is not handled by the extraction, so the plane keeps its 9s.
  std::vector<uint8_t> other(2, 9);
  driver_.ExtractInfraredPlane(rgbi8.data(), other.data(), 4, 2, 1);
  EXPECT_EQ(other, std::vector<uint8_t>(2, 9));

  // In place over a block large enough for bands: every line keeps its first three samples.
  const int width = 997, lines = 211;
  std::vector<uint16_t> block(static_cast<size_t>(width) * lines * 4);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(i);
  std::vector<uint16_t> want;
  for (size_t i = 0; i < block.size(); ++i)
    if (i % 4 != 3) want.push_back(block[i]);
  uint8_t *bytes = reinterpret_cast<uint8_t *>(block.data());
  driver_.StripInfrared(bytes, bytes, 12, width, lines);
  EXPECT_EQ(std::vector<uint16_t>(block.begin(), block.begin() + want.size()), want);
}

TEST_F(HxKernelTest, InfraredFileAndInversion) {
  const fs::path file = fs::temp_directory_path() / ("hxir_" + std::to_string(getpid()) + ".raw");
  // The file is the 5-byte header (width, lines, colour mode) and the plane, and nothing
  // of what lies behind the plane in memory.
  for (auto [mode, bytesPerSample] : {std::pair{3, 1}, std::pair{7, 2}, std::pair{5, 2}}) {
    const size_t planeBytes = size_t(30) * 2 * bytesPerSample;
    // The 16 extra bytes are 0xEE, a value the plane never holds because its bytes stay below 200,
    // so a write that runs too far shows in the file.
    std::vector<uint8_t> memory(planeBytes + 16, 0xEE);
    for (size_t i = 0; i < planeBytes; ++i) memory[i] = static_cast<uint8_t>(i % 200);
    // Removed before each write, so the file found afterwards was made by this call and not by the
    // previous mode.
    fs::remove(file);
    driver_.WriteInfraredFile(file, memory.data(), 30, 2, mode, 1, 5);
    ASSERT_TRUE(fs::exists(file)) << mode;
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> want = {30, 0, 2, 0, static_cast<uint8_t>(mode)};
    want.insert(want.end(), memory.begin(), memory.begin() + planeBytes);
    EXPECT_EQ(got, want) << mode;
  }
  std::vector<uint8_t> data(30 * 2 * 2, 0x5A);
  fs::remove(file);
  // Mode 12 writes no file. As the previous one was removed just before, this also leaves nothing
  // in the temporary folder.
  driver_.WriteInfraredFile(file, data.data(), 30, 2, 12, 1, 5);
  EXPECT_FALSE(fs::exists(file));

  std::vector<uint8_t> eight = {0, 1, 0x80, 0xFF, 0x55};
  driver_.InvertImage(eight.data(), 8, eight.size());
  EXPECT_EQ(eight, (std::vector<uint8_t>{0xFF, 0xFE, 0x7F, 0x00, 0xAA}));
  // The length is given in bytes, so five bytes hold two 16-bit samples. 0x1234 becomes 0xEDCB,
  // stored low byte first.
  std::vector<uint8_t> sixteen = {0x34, 0x12, 0x00, 0xFF, 0x77};
  driver_.InvertImage(sixteen.data(), 16, sixteen.size());
  EXPECT_EQ(sixteen, (std::vector<uint8_t>{0xCB, 0xED, 0xFF, 0x00, 0x77}));  // the odd byte is no sample
  std::vector<uint8_t> big(3 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  driver_.InvertImage(big.data(), 8, big.size());
  // Spot checks across the 3 MiB block. Each step of 4099 moves the expected value on by 3 modulo
  // 256, so the checks do not keep meeting the same byte value.
  for (size_t i = 0; i < big.size(); i += 4099)
    ASSERT_EQ(big[i], static_cast<uint8_t>(~static_cast<uint8_t>(i)));
}

}  // namespace
