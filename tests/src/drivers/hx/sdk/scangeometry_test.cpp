// The HX scan area in inches as the chip's scan window, its scaling to the scan
// resolution and the line parameters; plain arithmetic on the driver object's state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

// Turns scan areas in inches into the chip's window and checks the numbers by hand arithmetic,
// with one inch worth 5000 pixels or lines. Each test gets its own driver, but the scan info, chip
// state and firmware object are globals that SetUp fills and TearDown clears. Cases set the
// mirror, carriage or resolution first, then call one driver method and read the result mostly
// from those globals.
class HxScanGeometryTest : public testing::Test {
 protected:
  void SetUp() override {
    m_ScanInfo = HXScanInfo();
    AsicState.carriagePosition = 0;
    AsicState.home2Position = 1230;
    // These words bound the arithmetic: 5000 per inch, 7200 pixels across, where the right edge is
    // clamped, and 4740 lines down, where the bottom is clamped.
    SetWord(36, 5000);
    SetWord(40, 7200);
    SetWord(42, 4740);
    // Added to the X position of every window, so a left edge at 0 gives 120, mirrored or not.
    g_FwFunction.m_iMachineEdge = 120;
    // The three offsets differ so that a begin line shows which one was added: 2175, 484 or 38.
    m_ScanInfo.iStartScanPosition = 2175;
    m_ScanInfo.iSensorStartPosition = 484;
    m_ScanInfo.iMotorGap = 38;
  }
  void TearDown() override {
    m_ScanInfo = HXScanInfo();
    AsicState.carriagePosition = AsicState.home2Position = 0;
    g_FwFunction.m_iMachineEdge = 0;
  }
  // The position counts bytes, not words, and nothing checks it against the buffer's size.
  void SetWord(size_t at, uint16_t v) { std::memcpy(driver_.m_InquiryData + at, &v, sizeof v); }

  ScannerDriver driver_;
};

struct AreaCase {
  std::string name;
  float left, top, right, bottom;
  int flipY, mirror;
  int scanX, pixels, lines, y0;  // y0: the begin line less its offset, times 2 (integer halves)
};

class HxScanAreaTest : public HxScanGeometryTest, public testing::WithParamInterface<AreaCase> {};

TEST_P(HxScanAreaTest, AreaGivesTheWindow) {
  const AreaCase &c = GetParam();
  driver_.m_bMirrorX = c.mirror;
  EXPECT_EQ(driver_.SetScanArea(c.left, c.top, c.right, c.bottom, c.flipY), 1);
  EXPECT_EQ(m_ScanInfo.iScanXPos, c.scanX);
  EXPECT_EQ(m_ScanInfo.iPixels, c.pixels);
  EXPECT_EQ(m_ScanInfo.iLines, c.lines);
  // The start is halved as an integer before the offset is added. For "plain", 0.2 inch is 1000
  // lines, so 500 + 2175 = 2675. The offset is 2175 because the carriage at 0 is not at 1230.
  EXPECT_EQ(m_ScanInfo.iScanBeginLine, c.y0 / 2 + 2175);
}

// Mirroring measures from the right edge: 1.1 inch is 5500, so 7200 - 5500 + 120 = 1820. Clamping
// comes before the width is taken: 2.0 inches becomes 7200, less 500 leaves 6700. A flipped area
// wholly past the length clamps both ends to 0 and still returns 1, with no lines.
INSTANTIATE_TEST_SUITE_P(
    Areas, HxScanAreaTest,
    testing::Values(AreaCase{"plain", 0.1f, 0.2f, 1.1f, 0.6f, 0, 0, 620, 5000, 2000, 1000},
                    AreaCase{"mirrored", 0.1f, 0.2f, 1.1f, 0.6f, 0, 1, 7200 - 5500 + 120, 5000, 2000, 1000},
                    AreaCase{"rightClampedToSensor", 0.1f, 0.0f, 2.0f, 0.5f, 0, 0, 620, 6700, 2500, 0},
                    AreaCase{"mirroredClamped", 0.1f, 0.0f, 2.0f, 0.5f, 0, 1, 120, 6700, 2500, 0},
                    AreaCase{"bottomClampedToLength", 0.0f, 0.5f, 1.0f, 1.5f, 0, 0, 120, 5000, 4740 - 2500,
                             2500},
                    // flipY: y0 = 4740 - 5000 < 0 gives 0, y1 = 4740 - 0.2 x 5000; a top
                    // of 1740 lines gives a begin line of 870 past the offset.
                    // An odd top of 1875 lines (0.375 inch) gives 937.
                    AreaCase{"flipBottomBeyondLength", 0.0f, 0.2f, 1.0f, 1.0f, 1, 0, 120, 5000, 3740, 0},
                    AreaCase{"flipInside", 0.0f, 0.2f, 1.0f, 0.6f, 1, 0, 120, 5000, 2000, 1740},
                    AreaCase{"oddTopHalvedDown", 0.0f, 0.375f, 1.0f, 0.6f, 0, 0, 120, 5000, 1125, 1875},
                    AreaCase{"flipTopBeyondLength", 0.0f, 1.0f, 1.0f, 1.2f, 1, 0, 120, 5000, 0, 0}),
    [](const testing::TestParamInfo<AreaCase> &i) { return i.param.name; });

struct BeginCase {
  std::string name;
  int keep, mirror, carriage, sensor;
  int offset;
};

class HxBeginLineTest : public HxScanGeometryTest, public testing::WithParamInterface<BeginCase> {};

TEST_P(HxBeginLineTest, OffsetFollowsTheCarriage) {
  const BeginCase &c = GetParam();
  m_ScanInfo.bKeepBeginLine = c.keep;
  driver_.m_bMirrorX = c.mirror;
  AsicState.carriagePosition = c.carriage;
  AsicState.home2Position = c.sensor;
  driver_.SetScanArea(0.0f, 0.4f, 1.0f, 0.8f, 0);
  EXPECT_EQ(m_ScanInfo.iScanBeginLine, 1000 + c.offset);  // the top, 0.4 inch, is 2000 lines, halved
}

// The keep flag wins even with the carriage at the sensor position. Otherwise equal positions
// select 484, except that equality at 0 counts only when mirrored; unmirrored it gives 2175.
INSTANTIATE_TEST_SUITE_P(Offsets, HxBeginLineTest,
                         testing::Values(BeginCase{"keepTakesTheMotorGap", 1, 0, 1230, 1230, 38},
                                         BeginCase{"atTheSensor", 0, 0, 1230, 1230, 484},
                                         BeginCase{"awayFromTheSensor", 0, 0, 600, 1230, 2175},
                                         BeginCase{"sensorAtHomeWithoutMirror", 0, 0, 0, 0, 2175},
                                         BeginCase{"sensorAtHomeMirrored", 0, 1, 0, 0, 484},
                                         BeginCase{"mirroredAway", 0, 1, 600, 1230, 2175}),
                         [](const testing::TestParamInfo<BeginCase> &i) { return i.param.name; });

struct ResolutionCase {
  std::string name;
  uint16_t dpi;
  int pixels, lines;
  int ok, xRes, outPixels, outLines;
};

class HxResolutionTest : public HxScanGeometryTest, public testing::WithParamInterface<ResolutionCase> {};

TEST_P(HxResolutionTest, WindowAtTheScanResolution) {
  const ResolutionCase &c = GetParam();
  driver_.m_wScanDpi = c.dpi;
  m_ScanInfo.iPixels = c.pixels;
  m_ScanInfo.iLines = c.lines;
  ASSERT_EQ(driver_.ApplyResolution(), c.ok);
  // A resolution of 0 must fail before any division, leaving the window untouched.
  if (!c.ok) {
    EXPECT_EQ(m_ScanInfo.iPixels, c.pixels);  // nothing divided
    return;
  }
  EXPECT_EQ(m_ScanInfo.iXRes, c.xRes);
  EXPECT_EQ(m_ScanInfo.iYRes, c.dpi);
  EXPECT_EQ(m_ScanInfo.iPixels, c.outPixels);
  EXPECT_EQ(m_ScanInfo.iLines, c.outLines);
  EXPECT_EQ(driver_.m_wScanImageWidth, c.outPixels);
  EXPECT_EQ(driver_.m_wScanImageHeight, c.outLines);
}

// The divisor is 5000 over the resolution, and the X resolution is 600 over that divisor. Only the
// width is made even, after dividing: 5002 / 2 = 2501 becomes 2502, while 5001 / 5 is already
// 1000. Line counts truncate and may stay odd, as 3001 / 2 = 1500 and 10 / 2 = 5 show.
INSTANTIATE_TEST_SUITE_P(Resolutions, HxResolutionTest,
                         testing::Values(ResolutionCase{"full", 5000, 5000, 3001, 1, 600, 5000, 3001},
                                         ResolutionCase{"half", 2500, 5000, 3001, 1, 300, 2500, 1500},
                                         ResolutionCase{"fifthStaysEven", 1000, 5001, 500, 1, 120, 1000, 100},
                                         ResolutionCase{"oddGrowsByOne", 2500, 5002, 10, 1, 300, 2502, 5},
                                         ResolutionCase{"zeroFails", 0, 5000, 3000, 0, 0, 0, 0}),
                         [](const testing::TestParamInfo<ResolutionCase> &i) { return i.param.name; });

TEST_F(HxScanGeometryTest, LineParamsAndTablesReset) {
  driver_.ResetLineParams();
  EXPECT_EQ(driver_.m_wLineParamA, 20);
  EXPECT_EQ(driver_.m_wSensorPixels, 7200);
  EXPECT_EQ(driver_.m_wLineParamB, 16);
  // The width is set before the tables are built. The gain table must exist first, or the null
  // check after freeing would prove nothing.
  m_ScanInfo.iPixels = 8;
  driver_.ResampleShading(1);
  ASSERT_NE(driver_.m_pLineGain, nullptr);
  driver_.FreeShadingTables();
  EXPECT_EQ(driver_.m_pLineGain, nullptr);
  EXPECT_EQ(driver_.m_pLineOffset, nullptr);
}

}  // namespace
