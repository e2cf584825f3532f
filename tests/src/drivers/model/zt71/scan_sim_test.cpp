// The ZT71 scan command and single scan pass against the simulated scanners: the scan
// frame in its mirrored forms, the single pass over a film scene checked against the
// film's clean picture, the calibrations on the way (and the one the scanner asks for),
// the start and control-bit retries with the host stages, the image information refused
// or out of bounds, the pre-scan parameters and the scan command's routing by its flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "scan_fixture.h"

namespace zt71_test {
namespace {

uint16_t U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The four values of the last frame record (0x0A with type 0x12).
std::vector<uint16_t> LastFrame(const sim::OlderLineScanner &s) {
  const auto history = s.DataOutHistory(0x0A);
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    if (it->size() == 14 && (*it)[0] == 0x12)
      return {U16(it->data() + 6), U16(it->data() + 8), U16(it->data() + 10), U16(it->data() + 12)};
  return {};
}

class Zt71PassTest : public Zt71ScanTest {
 protected:
  struct Pass {
    int result = 0;
    std::unique_ptr<uint8_t[]> image;
    uint16_t width = 0, height = 0;
  };
  Pass RunPass(ScanBlock b) {
    Pass p;
    uint8_t *image = nullptr;
    p.result = zt71::__ScanOneImage(*device, &b, 0, &image, &p.width, &p.height);
    p.image.reset(image);
    return p;
  }
};

// ---------------------------------------------------------------------------------------
// Scan frame.

struct FrameCase {
  const char *name;
  const char *profile;
  float left, top, right, bottom;
  bool mirrored;
  std::vector<uint16_t> area;  // the object's scan area before the limits
  std::vector<uint16_t> sent;
};

class Zt71FrameTest : public Zt71ScanTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Zt71FrameTest, SendsTheLimitedFrame) {
  const FrameCase &c = GetParam();
  auto scanner = OpenScanner(c.profile);
  uint16_t out[4] = {};
  ASSERT_EQ(zt71::__SetScanFrame(*device, c.left, c.top, c.right, c.bottom, c.mirrored, out), 1);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), c.sent);
  EXPECT_EQ(LastFrame(*scanner), c.sent);
  EXPECT_EQ((std::vector<uint16_t>{
                static_cast<uint16_t>(device->m_FrameLeft), static_cast<uint16_t>(device->m_FrameTop),
                static_cast<uint16_t>(device->m_FrameRight), static_cast<uint16_t>(device->m_FrameBottom)}),
            c.area);
}

// zt71-58: maximum resolution 10000, holder window 11811 x 17717 (30 x 45 mm); zt71-47
// ('/'): 3600, 4252 x 6378, with the orientation flag.
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71FrameTest,
                         ::testing::Values(FrameCase{"Plain",
                                                     "zt71-58",
                                                     0.1f,
                                                     0.2f,
                                                     1.0f,
                                                     1.5f,
                                                     false,
                                                     {1000, 2000, 10000, 15000},
                                                     {1000, 2000, 10000, 15000}},
                                           FrameCase{"RightAtTheEdge",
                                                     "zt71-58",
                                                     0.1f,
                                                     0.2f,
                                                     1.18105f,
                                                     1.5f,
                                                     false,
                                                     {1000, 2000, 11810, 15000},
                                                     {1000, 2000, 11811, 15000}},
                                           FrameCase{"Mirrored",
                                                     "zt71-58",
                                                     0.1f,
                                                     0.2f,
                                                     1.0f,
                                                     1.5f,
                                                     true,
                                                     {1000, 2717, 10000, 15717},
                                                     {1000, 2717, 10000, 15717}},
                                           FrameCase{"Orientation",
                                                     "zt71-47",
                                                     0.1f,
                                                     0.2f,
                                                     1.0f,
                                                     1.5f,
                                                     false,
                                                     {360, 720, 3600, 5400},
                                                     {652, 720, 3892, 5400}},
                                           FrameCase{"OrientationMirrored",
                                                     "zt71-47",
                                                     0.1f,
                                                     0.2f,
                                                     1.0f,
                                                     1.5f,
                                                     true,
                                                     {360, 978, 3600, 5658},
                                                     {652, 978, 3892, 5658}}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The single pass.

// Over a slide: the 8-bit RGB of the film's clean picture of the area; the calibrations
// run on the way (the gain calibration only where the model has it), with their waits.
TEST_F(Zt71PassTest, ReadsTheScenesPicture) {
  struct Case {
    const char *profile;
    size_t groupReads;  // two a calibration
    uint32_t leastMs;
  };
  for (const Case &c :
       {Case{"zt71-58", 4, 17000 + 15500 + 15500 + 15000}, Case{"zt71-58hw", 2, 16500 + 15000}}) {
    SCOPED_TRACE(c.profile);
    FreshBus();
    // The first frame under the area.
    auto scanner = OpenScanner(
        c.profile, {{"scene", "slide-135"}, {"defects", "0"}, {"noise", "64"}, {"placement", "15, 15"}});
    const uint32_t start = tavro::clock::TickCount();
    Pass p = RunPass(PassBlock(500, 0.3f, 0.3f, 0.7f, 0.6f));
    ASSERT_EQ(p.result, 1);
    EXPECT_GE(tavro::clock::TickCount() - start, c.leastMs);
    EXPECT_EQ(GroupReads(*scanner, 0), c.groupReads);
    ASSERT_EQ(p.width, 200);
    ASSERT_EQ(p.height, 150);
    const auto area = scanner->ImageFilmArea();
    ASSERT_EQ(area.width, p.width);
    const tavro::simfilm::FrameImage truth =
        scanner->Film()->RenderArea(area.x0, area.y0, area.dpi, area.width, area.height, false);
    // The sensor of model ':' reads with the holder's x: image pixel i is the film's pixel i.
    // Film bright enough to saturate the sensor's more sensitive pixels is left out.
    int worst = 0;
    double mean = 0, square = 0;
    size_t compared = 0;
    for (int j = 0; j < p.height; ++j)
      for (int i = 0; i < p.width; ++i)
        for (int k = 0; k < 3; ++k) {
          const uint16_t film = truth.rgbi[(size_t(j) * p.width + i) * 4 + k];
          if (film > 63000) continue;
          const int want = film >> 8;
          const int got = p.image[(size_t(j) * p.width + i) * 3 + k];
          worst = std::max(worst, std::abs(got - want));
          ++compared;
          mean += want;
          square += double(want) * want;
        }
    EXPECT_LE(worst, 1);
    EXPECT_GT(compared, size_t(p.width) * p.height);
    // The area shows a picture, not a flat field.
    const double n = double(compared);
    EXPECT_GT(std::sqrt(square / n - (mean / n) * (mean / n)), 5.0);
    ExpectStagesPaired();
    EXPECT_EQ(CountCalls('b', 2), 1u);
    // The calibration is done for this load: the next pass starts without one.
    const size_t before = scanner->Commands().size();
    EXPECT_EQ(RunPass(PassBlock(500, 0.3f, 0.3f, 0.5f, 0.4f)).result, 1);
    EXPECT_EQ(GroupReads(*scanner, before), 0u);
  }
}

// A scanner that asks for its calibration (0x68200) gets it even when the pass would not
// calibrate.
TEST_F(Zt71PassTest, DueCalibrationRunsOnRefusedStart) {
  auto scanner = OpenScanner("zt71-47");
  ASSERT_EQ(RunPass(PassBlock(500, 0.2f, 0.2f, 0.4f, 0.3f)).result, 1);
  scanner->SetCalibrationDue(true);
  const size_t before = scanner->Commands().size();
  StageCalls().clear();
  const Pass p = RunPass(PassBlock(500, 0.2f, 0.2f, 0.4f, 0.3f));
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(GroupReads(*scanner, before), 2u);
  EXPECT_EQ(CountCalls('b', 2), 1u);
  ExpectStagesPaired();
}

// A start refused while the scanner becomes ready: stage 1 with one progress call a
// refusal, then the pass goes on.
TEST_F(Zt71PassTest, StartWaitsWhileBecomingReady) {
  auto scanner = OpenScanner("zt71-47");
  const int n = 3;
  scanner->InjectFault(Sense(0x1B, 0x20401, n));
  const Pass p = RunPass(PassBlock(500, 0.2f, 0.2f, 0.4f, 0.3f));
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(CommandsOf(*scanner, 0x1B).size(), size_t(n) + 1);
  EXPECT_EQ(CountCalls('b', 1), 1u);
  EXPECT_EQ(CountCalls('p', 1), size_t(n));
  ExpectStagesPaired();
}

// The control bit list: a failure is retried once from the status read; a second one ends
// the pass with the message (none for the holder's error word). Each failure closes its
// stages, and the next pass works.
TEST_F(Zt71PassTest, ControlBitListRetriesOnce) {
  struct Case {
    const char *name;
    int failures;
    uint32_t word;
    int result;
    bool message;
  };
  for (const Case &c :
       {Case{"OnceRetried", 1, 0x44400, 1, false}, Case{"TwiceWithMessage", 2, 0x44400, 0, true},
        Case{"TwiceHolderOut", 2, 0x52000, 0, false}}) {
    SCOPED_TRACE(c.name);
    FreshBus();
    auto scanner = OpenScanner("zt71-47");
    tavro::msgbox::Recorder boxes;
    scanner->InjectFault(Sense(0x18, c.word, c.failures));
    const Pass p = RunPass(PassBlock(500, 0.2f, 0.2f, 0.4f, 0.3f));
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(CommandsOf(*scanner, 0x18).size(), size_t(std::min(c.failures + 1, 2)));
    ASSERT_EQ(boxes.Requests().size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(boxes.Requests()[0].text, "GetControlBitList Command Error .");
      EXPECT_EQ(boxes.Requests()[0].caption, "TavroScope5");
    }
    ExpectStagesPaired();
    EXPECT_EQ(RunPass(PassBlock(500, 0.2f, 0.2f, 0.4f, 0.3f)).result, 1);
  }
}

// The image information: refused, the pass ends with an empty image; sizes beyond the
// scanner's holder end it before anything is allocated or read.
TEST_F(Zt71PassTest, ImageInformationBounds) {
  {
    auto scanner = OpenScanner("zt71-47");
    scanner->InjectFault(Sense(0x0F, 0x44400));
    const Pass p = RunPass(PassBlock(500, 0.2f, 0.2f, 0.4f, 0.3f));
    EXPECT_EQ(p.result, 1);
    EXPECT_FALSE(p.image);
    EXPECT_EQ(p.width, 0);
  }
  for (uint16_t width : {uint16_t(0), uint16_t(5401), uint16_t(60000)}) {
    SCOPED_TRACE(width);
    FreshBus();
    auto scanner = OpenScanner("zt71-47");
    scanner->SetCommandHandler(0x0F, [width](const sim::Cdb &) {
      sim::ScsiAnswer a;
      a.direction = sim::ScsiAnswer::Direction::In;
      a.dataIn.assign(18, 0);
      a.dataIn[0] = static_cast<uint8_t>(width);
      a.dataIn[1] = static_cast<uint8_t>(width >> 8);
      a.dataIn[2] = 100;
      return a;
    });
    const Pass p = RunPass(PassBlock(500, 0.2f, 0.2f, 0.4f, 0.3f));
    EXPECT_EQ(p.result, 0);
    EXPECT_FALSE(p.image);
    EXPECT_EQ(scanner->ImageReads(), 0);
    ExpectStagesPaired();
  }
}

// A calibration table the pass cannot use fails it before anything is allocated or the
// scan started, with the reason in the log.
TEST_F(Zt71PassTest, RefusesUnusableCalibrationTable) {
  struct Case {
    uint8_t lines;
    uint16_t pixels;
  };
  for (const Case &c : {Case{10, 100}, Case{66, 100}, Case{20, 0}, Case{20, 9000}}) {
    SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.pixels));
    FreshBus();
    auto scanner = OpenScanner("zt71-47");
    ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
    scanner->SetCommandHandler(0x08, [c](const sim::Cdb &cdb) {
      sim::ScsiAnswer a;
      a.direction = sim::ScsiAnswer::Direction::In;
      a.dataIn.assign(cdb[4], 0);
      const uint8_t entry[6] = {
          0, 16, 0, c.lines, static_cast<uint8_t>(c.pixels), static_cast<uint8_t>(c.pixels >> 8)};
      std::copy(entry, entry + 6, a.dataIn.begin() + 8);
      return a;
    });
    EXPECT_EQ(RunPass(PassBlock(500, 0.2f, 0.2f, 0.4f, 0.3f)).result, 0);
    EXPECT_TRUE(CommandsOf(*scanner, 0x1B).empty());
    EXPECT_FALSE(zt71::State().calBuffersAllocated);
    std::ifstream log(logFolder / "ZN52_LOG.TXT");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("calibration table of"), std::string::npos);
    device->SetLogFolder(nullptr);
    std::fclose(device->m_pLogFile);
    device->m_pLogFile = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Pre-scan.

TEST_F(Zt71PassTest, PrescanParametersByModel) {
  struct Case {
    const char *profile;
    uint16_t dpi;
    uint16_t bottomUnits;  // the bottom edge sent, at the maximum resolution
  };
  for (const Case &c : {Case{"zt71-85", 500, 50}, Case{"zt71-47", 600, 540}}) {
    SCOPED_TRACE(c.profile);
    FreshBus();
    auto scanner = OpenScanner(c.profile);
    ASSERT_EQ(zt71::ReseatAndPrescan(*device, PassBlock(1000, 0.1f, 0.1f, 1.0f, 1.0f)), 1);
    const auto page = scanner->LastDataOut(0x15);
    ASSERT_EQ(page.size(), 16u);
    EXPECT_EQ(U16(page.data() + 2), c.dpi);
    const auto frame = LastFrame(*scanner);
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(frame[1], 0);
    EXPECT_EQ(frame[3], c.bottomUnits);
    // Moved one frame on and back again.
    EXPECT_EQ(scanner->FilmFrame(), 0);
    const auto holder = scanner->DataOutHistory(0xD1);
    EXPECT_GE(holder.size(), 2u);
  }
}

// ---------------------------------------------------------------------------------------
// The scan command.

struct ScanCase {
  const char *name;
  const char *profile;
  std::map<std::string, std::string> values;
  uint32_t flags;
  int32_t colorMode;
  int result;
  bool prescan;    // a pre-scan pass ran
  bool streaming;  // a streaming routine's pass ran (tagged lines, mode-page byte 6 = 4)
};

// The mode pages of the scanner's history at a resolution.
size_t PagesAt(const sim::OlderLineScanner &s, uint16_t dpi, uint8_t byte6) {
  size_t n = 0;
  for (const auto &page : s.DataOutHistory(0x15))
    n += page.size() == 16 && U16(page.data() + 2) == dpi && page[6] == byte6;
  return n;
}

class Zt71ScanCommandTest : public Zt71ScanTest, public ::testing::WithParamInterface<ScanCase> {};

// Which routine runs, what the pre-scan does, and the result.
TEST_P(Zt71ScanCommandTest, RoutesByFlags) {
  const ScanCase &c = GetParam();
  auto scanner = OpenScanner(c.profile, c.values);
  ScanBlock b = PassBlock(1000, 0.1f, 0.1f, 0.5f, 0.5f);
  b.flags = c.flags;
  b.colorMode = c.colorMode;
  EXPECT_EQ(device->Scan(&b), c.result);
  EXPECT_EQ(PagesAt(*scanner, 500, 1) > 0, c.prescan);
  EXPECT_EQ(PagesAt(*scanner, 1000, 4), c.streaming ? 1u : 0u);
  if (c.prescan) {
    EXPECT_EQ(scanner->StatusRecordNow()[8], 0);
  }
  ExpectStagesPaired();
}

INSTANTIATE_TEST_SUITE_P(
    Zt71, Zt71ScanCommandTest,
    ::testing::Values(ScanCase{"Flags0x10NoPass", "zt71-47", {}, 0x10, 3, 1, false, false},
                      ScanCase{"Flags0x2Fails", "zt71-47", {}, 0x02, 3, 0, false, false},
                      ScanCase{"Flags0x22InfraredRoutineFails", "zt71-47", {}, 0x22, 3, 0, false, true},
                      ScanCase{"PrescanAskedByStatus", "zt71-58", {{"status_8", "1"}}, 0, 3, 1, true, true},
                      ScanCase{"NoPrescanWithoutAsking", "zt71-58", {}, 0, 3, 1, false, true},
                      ScanCase{"FirstScanPrescansInfrared", "zt71-58", {}, 0, 8, 1, true, true},
                      ScanCase{"FirstScanPrescansFlag0x20", "zt71-58", {}, 0x20, 3, 1, true, true},
                      ScanCase{
                          "HardwareFlagNoPrescan", "zt71-58hw", {{"status_8", "1"}}, 0, 3, 1, false, true},
                      ScanCase{"OtherModelNoPrescan", "zt71-85", {{"status_8", "1"}}, 0, 3, 1, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Calibration lines without their infrared line: the message of lines of the wrong count
// once (on model ':' the gain calibration, which comes first, says nothing of it) and the
// scan goes on to its end.
TEST_F(Zt71ScanTest, CalibrationDataErrorIsToldAndTheScanGoesOn) {
  for (const char *profile : {"zt71-58", "zt71-47"}) {
    SCOPED_TRACE(profile);
    FreshBus();
    OpenScanner(profile, {{"calibration_order", "RGBX"}});
    ScanBlock b = PassBlock(1000, 0.1f, 0.1f, 0.3f, 0.3f);
    tavro::msgbox::Recorder boxes;
    EXPECT_EQ(device->Scan(&b), 1);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, "Calibration Data Error !");
    ExpectStagesPaired();
  }
}

// The film-load wait of a pre-scan the scanner asks for: 0xF2, then the status polled
// while byte 5 shows the film loading, inside stage 1.
TEST_F(Zt71PassTest, PrescanWaitsForTheFilm) {
  auto scanner = OpenScanner("zt71-58", {{"status_8", "1"}, {"film_load_polls", "3"}});
  ScanBlock b = PassBlock(1000, 0.1f, 0.1f, 0.5f, 0.5f);
  device->Scan(&b);
  EXPECT_EQ(CommandsOf(*scanner, 0xF2).size(), 1u);
  EXPECT_EQ(CountCalls('p', 1), 3u);
  ExpectStagesPaired();
  // The pre-scan cleared the request: the next scan has none.
  const size_t before = scanner->Commands().size();
  b = PassBlock(1000, 0.1f, 0.1f, 0.5f, 0.5f);
  const size_t prescans = PagesAt(*scanner, 500, 1);
  device->Scan(&b);
  EXPECT_GT(scanner->Commands().size(), before);
  EXPECT_EQ(PagesAt(*scanner, 500, 1), prescans);
}

// What the scan command does to the block before any pass. The info return follows block
// byte 84 alone (byte 98 is the reference driver's driver-side multi-exposure, which this
// library does not read): 1 sets the switch and keeps the Image Quality, anything else
// clears it and forces Quality 3; a bracket scan merges at its end when byte 84 is 1. A
// lines-per-chunk value outside 0..255 becomes 255.
TEST_F(Zt71PassTest, ScanCommandBlockRules) {
  struct Case {
    const char *name;
    const char *profile;
    std::map<std::string, std::string> values;
    uint32_t flags;
    uint8_t mediaType;
    int32_t chunk;
    uint8_t byte84, byte98;
    int32_t dpi;
    int32_t expectChunk;
    uint8_t expectQuality;
    uint32_t expectInfoReturn, expectMergeAtEnd;
    std::vector<uint16_t> expectBalance;
    std::vector<uint16_t> expectSix;  // low R, G, B, high R, G, B in the object
  };
  const std::vector<uint16_t> neutral = {100, 100, 100, 100, 100, 100};
  const std::vector<uint16_t> kept = {50, 60, 70, 200, 210, 220};
  const std::vector<uint16_t> plain = {100, 100, 100};
  const Case cases[] = {
      {"ChunkCapped", "zt71-47", {}, 0x10, 16, 300, 1, 0, 1000, 255, 1, 1, 0, plain, neutral},
      {"ChunkMinusOne", "zt71-47", {}, 0x10, 16, -1, 1, 0, 1000, 255, 1, 1, 0, plain, neutral},
      {"ChunkZeroKept", "zt71-47", {}, 0x10, 16, 0, 1, 0, 1000, 0, 1, 1, 0, plain, neutral},
      {"InfoReturnKeepsQuality", "zt71-47", {}, 0x10, 16, 10, 1, 0, 1000, 10, 1, 1, 0, plain, neutral},
      {"NoInfoReturnQuality3", "zt71-47", {}, 0x10, 16, 10, 0, 1, 1000, 10, 3, 0, 0, plain, neutral},
      {"ByteTwoNoInfoReturn", "zt71-47", {}, 0x10, 16, 10, 2, 1, 1000, 10, 3, 0, 0, plain, neutral},
      {"FixedColour", "zt71-47", {}, 0x18, 16, 10, 1, 0, 1000, 10, 1, 1, 0, {194, 416, 707}, neutral},
      {"FixedGrey", "zt71-47", {}, 0x18, 48, 10, 1, 0, 1000, 10, 1, 1, 0, {180, 180, 180}, neutral},
      {"NewDram5000Quality3",
       "zt71-85",
       {{"stored_model", "3"}},
       0x10,
       16,
       10,
       1,
       0,
       5000,
       10,
       3,
       1,
       0,
       plain,
       neutral},
      {"BracketsMergeAtEnd", "zt71-85", {}, 0x04, 16, 10, 1, 0, 1000, 10, 1, 1, 1, plain, kept},
      {"BracketsMergedByBlock", "zt71-85", {}, 0x04, 16, 10, 0, 1, 1000, 10, 3, 0, 0, plain, kept},
      {"BracketsWithoutFeature",
       "zt71-85",
       {{"inquiry_50", "0"}},
       0x04,
       16,
       10,
       1,
       0,
       1000,
       10,
       1,
       1,
       1,
       plain,
       neutral},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreshBus();
    OpenScanner(c.profile, c.values);
    ScanBlock b = PassBlock(c.dpi, 0.1f, 0.1f, 0.5f, 0.5f);
    b.flags = c.flags;
    b.mediaType = c.mediaType;
    b.chunkLines = c.chunk;
    b.singleSample = c.byte84;
    b.driverMultiExposure = c.byte98;
    b.imageQuality = 1;
    const uint16_t low[3] = {50, 60, 70}, high[3] = {200, 210, 220};
    std::copy(low, low + 3, b.lowExposure);
    std::copy(high, high + 3, b.highExposure);
    device->Scan(&b);
    EXPECT_EQ(b.chunkLines, c.expectChunk);
    EXPECT_EQ(b.imageQuality, c.expectQuality);
    EXPECT_EQ(zt71::State().infoReturn, c.expectInfoReturn);
    EXPECT_EQ(zt71::State().mergeAtEnd, c.expectMergeAtEnd);
    EXPECT_EQ(std::vector<uint16_t>(b.colorBalance, b.colorBalance + 3), c.expectBalance);
    EXPECT_EQ(std::vector<uint16_t>(device->m_ExposureSet, device->m_ExposureSet + 6), c.expectSix);
    EXPECT_EQ(device->m_bMultiExposure, 0u);
    EXPECT_EQ(device->m_MultiSample, 1u);
  }
}

}  // namespace
}  // namespace zt71_test
