// The ZM41QK scan command against the simulated scanners with the synthetic slide film:
// every engine (standard RGB and infrared, 5000-dpi RGB and infrared) delivers the clean
// picture of the area outside the defect mask and an infrared plane dark exactly on it
// (the 7200-dpi scanner at 4800 dpi from the sensor lines its driver keeps);
// the command's own rules (chunk clamp, film type 9, the class-crossing byte, fixed
// exposures, the bracket values, the pass selection); cancel and a failed READ end the
// pass with 0 and leave nothing behind, and the next scan works.
#include <gtest/gtest.h>

#include <filesystem>

#include "imageread.h"
#include "msgbox.h"
#include "scan_fixture.h"
#include "scanengine.h"
#include "scsirequest.h"

namespace zm41qk_test {
namespace {

struct FilmCase {
  const char *name;
  const char *profile;
  int dpi;
  float side;  // inches; 0: a 0.6 x 0.4 inch area of the frame
  int mode;    // 7 RGB, 12 RGBI (16-bit)
};
void PrintTo(const FilmCase &c, std::ostream *os) {
  *os << c.name;
}

class ScansTheFilm : public Zm41qkScanTest, public ::testing::WithParamInterface<FilmCase> {};

TEST_P(ScansTheFilm, CleanOutsideTheMaskAndInfraredOnIt) {
  const FilmCase &c = GetParam();
  auto scanner = OpenFilm(c.profile);
  const bool infrared = c.mode >= 8;
  float left = 0.1f, top = 0.1f, right = 0.7f, bottom = 0.5f;
  if (c.side > 0) {
    DefectSquare(c.side, &left, &top);
    right = left + c.side;
    bottom = top + c.side;
  }
  ScanBlock b = AreaBlock(c.dpi, left, top, right, bottom, c.mode);
  Delivery::Reset(infrared ? 8 : 6);
  ASSERT_EQ(device->Scan(&b), 1);
  const Delivery &d = Delivery::Get();
  ASSERT_GT(d.width, 0u);
  EXPECT_EQ(d.Lines(), d.height);
  EXPECT_EQ(d.lastChunks, 1u);
  EXPECT_EQ(d.colorMode, static_cast<uint32_t>(c.mode));
  const film::FrameImage truth = Truth(*scanner, static_cast<int>(d.height));
  ASSERT_EQ(static_cast<uint32_t>(truth.width), d.width);
  ASSERT_EQ(static_cast<uint32_t>(truth.height), d.height);
  const std::vector<uint16_t> words = d.Words();
  ASSERT_EQ(words.size(), size_t(d.width) * d.height * (infrared ? 4 : 3));
  const CleanMatch m = MatchClean(truth, words, infrared ? 4 : 3);
  // 61440 / white: the calibration takes the sensor's response off, leaving the film.
  EXPECT_NEAR(m.factor, 1.0, 0.01);
  EXPECT_GT(m.compared, words.size() / 2);
  EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;
  if (infrared) {
    EXPECT_GT(std::count(truth.defectMask.begin(), truth.defectMask.end(), 1), 0);
    EXPECT_EQ(InfraredMismatches(truth, words), 0u);
  }
  // The scanner is left at rest: the next scan of the same block works too.
  Delivery::Reset(infrared ? 8 : 6);
  EXPECT_EQ(device->Scan(&b), 1);
  EXPECT_EQ(Delivery::Get().Lines(), d.height);
}

INSTANTIATE_TEST_SUITE_P(Engines, ScansTheFilm,
                         ::testing::Values(FilmCase{"Model44Rgb1800", "zm41qk-44", 1800, 0, 7},
                                           FilmCase{"Model44Infrared3600", "zm41qk-44", 3600, 0.12f, 12},
                                           FilmCase{"Model49Rgb3600", "zm41qk-49", 3600, 0, 7},
                                           FilmCase{"Model49Rgb4800", "zm41qk-49", 4800, 0.3f, 7},
                                           FilmCase{"Model49Infrared4800", "zm41qk-49", 4800, 0.3f, 12},
                                           FilmCase{"Model91Rgb2500", "zm41qk-91", 2500, 0, 7},
                                           FilmCase{"Model91Infrared5000", "zm41qk-91", 5000, 0.08f, 12}),
                         [](const auto &info) { return std::string(info.param.name); });

// The frame's neutral step wedge, its deep shadow steps included: the shading keeps every
// sample in the order of its light, so the densest steps come out as dense as the film is
// (a sample near the sensor's dark level must not fold over to a bright one).
class ScansTheWedge : public Zm41qkScanTest, public ::testing::WithParamInterface<FilmCase> {};

TEST_P(ScansTheWedge, DenseStepsFollowTheFilm) {
  const FilmCase &c = GetParam();
  auto scanner = OpenFilm(c.profile);
  const film::Rect frame = scene->Frames().at(0);
  const std::vector<film::Rect> steps = scene->WedgeSteps(0);
  ASSERT_EQ(steps.size(), 8u);
  // The scan block is in inches from the holder's corner, where the frame lies 2 mm in.
  const auto inchX = [&](double mm) { return static_cast<float>((mm - frame.left + 2.0) / 25.4); };
  const auto inchY = [&](double mm) { return static_cast<float>((mm - frame.top + 2.0) / 25.4); };
  // A band across the middle of the wedge, from the darkest step to the sixth.
  const float top = inchY(steps[0].top + 0.3 * steps[0].Height()), bottom = top + 0.03f;
  ScanBlock b =
      AreaBlock(c.dpi, inchX(steps[0].left + 0.2), top, inchX(steps[5].right - 0.2), bottom, c.mode);
  Delivery::Reset(c.mode >= 8 ? 8 : 6);
  ASSERT_EQ(device->Scan(&b), 1);
  const Delivery &d = Delivery::Get();
  const film::FrameImage truth = Truth(*scanner, static_cast<int>(d.height));
  ASSERT_EQ(static_cast<uint32_t>(truth.width), d.width);
  const std::vector<uint16_t> words = d.Words();
  const int samples = c.mode >= 8 ? 4 : 3;
  const CleanMatch m = MatchClean(truth, words, samples);
  EXPECT_NEAR(m.factor, 1.0, 0.01);
  EXPECT_GT(m.compared, words.size() / 2);
  EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;
  // The darkest step on its own: its mean follows the film's within the noise.
  double scanned = 0, clean = 0;
  size_t n = 0;
  for (size_t p = 0; p < truth.defectMask.size(); ++p)
    for (int k = 0; k < 3; ++k)
      if (truth.rgbi[4 * p + k] < 400) {
        scanned += words[samples * p + k];
        clean += truth.rgbi[4 * p + k];
        ++n;
      }
  ASSERT_GT(n, words.size() / 8);
  EXPECT_NEAR(scanned / n, clean / n, 20);
}

INSTANTIATE_TEST_SUITE_P(Engines, ScansTheWedge,
                         ::testing::Values(FilmCase{"Model44Rgb1800", "zm41qk-44", 1800, 0, 7},
                                           FilmCase{"Model49Rgb3600", "zm41qk-49", 3600, 0, 7},
                                           FilmCase{"Model49Rgb4800", "zm41qk-49", 4800, 0, 7},
                                           FilmCase{"Model91Rgb2500", "zm41qk-91", 2500, 0, 7}),
                         [](const auto &info) { return std::string(info.param.name); });

// Calibration lines of an unknown tag or missing a channel: the scan goes on to its end
// (the channels short of lines keep the shading they had).
struct CalibrationFailCase {
  const char *name;
  const char *profile;
  const char *order;
  int dpi;
};
void PrintTo(const CalibrationFailCase &c, std::ostream *os) {
  *os << c.name;
}
class CalibrationFails : public Zm41qkScanTest, public ::testing::WithParamInterface<CalibrationFailCase> {};

TEST_P(CalibrationFails, TheScanGoesOn) {
  const CalibrationFailCase &c = GetParam();
  OpenFilm(c.profile, {{"calibration_order", c.order}});
  ScanBlock b = AreaBlock(c.dpi, 0.1f, 0.1f, 0.2f, 0.2f, 7);
  Delivery::Reset(6);
  tavro::msgbox::Recorder boxes;
  EXPECT_EQ(device->Scan(&b), 1);
  EXPECT_EQ(Delivery::Get().Lines(), Delivery::Get().height);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CalibrationFails,
    ::testing::Values(CalibrationFailCase{"Model91UnknownTag", "zm41qk-91", "RGXI", 2500},
                      CalibrationFailCase{"Model91NoInfrared", "zm41qk-91", "RGBX", 2500},
                      CalibrationFailCase{"Model49UnknownTag", "zm41qk-49", "RGXI", 3600},
                      CalibrationFailCase{"Model44NoInfrared", "zm41qk-44", "RGBX", 1800}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The command's rules before any pass: a flags word of 0x08 alone runs none.

struct RuleCase {
  const char *name;
  const char *profile;
  uint32_t flags;
  int32_t chunkLines;
  uint8_t imageQuality, filmCode;
  int result;
  int32_t wantChunk;
  uint16_t wantBalance[3];
  uint8_t wantQuality;
};
void PrintTo(const RuleCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanRules : public Zm41qkScanTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ScanRules, NormaliseTheBlock) {
  const RuleCase &c = GetParam();
  auto scanner = OpenModel(c.profile);
  const size_t before = scanner->Commands().size();
  ScanBlock b = AreaBlock(600, 0.1f, 0.1f, 0.2f, 0.2f, 7);
  b.flags = c.flags;
  b.chunkLines = c.chunkLines;
  b.imageQuality = c.imageQuality;
  b.filmType = c.filmCode;
  EXPECT_EQ(device->Scan(&b), c.result);
  EXPECT_EQ(b.chunkLines, c.wantChunk);
  EXPECT_EQ(b.imageQuality, c.wantQuality);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.colorBalance[i], c.wantBalance[i]) << i;
    EXPECT_EQ(device->m_Balance[i], c.wantBalance[i]) << i;
  }
  // No pass ran: the scanner saw no request.
  EXPECT_EQ(scanner->Commands().size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Command, ScanRules,
    ::testing::Values(
        RuleCase{"Chunk300IsSentAs255", "zm41qk-44", 0x08, 300, 1, 0, 1, 255, {194, 416, 707}, 1},
        RuleCase{"ChunkMinus1IsSentAs255", "zm41qk-91", 0x08, -1, 1, 0, 1, 255, {194, 416, 707}, 1},
        RuleCase{"FixedExposuresOfMonochrome", "zm41qk-44", 0x08, 10, 1, 48, 1, 10, {180, 180, 180}, 1},
        RuleCase{
            "FilmType9BecomesZeroAndDropsBrackets", "zm41qk-91", 0x0C, 0, 9, 0, 1, 0, {194, 416, 707}, 0},
        RuleCase{"FailFlagMakesTheResult0", "zm41qk-44", 0x0A, 0, 1, 0, 0, 0, {194, 416, 707}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zm41qkScanTest, FilmType9DropsTheBracketsAndSetsThemTo100) {
  OpenModel("zm41qk-91", {{"inquiry_50", "4"}});
  std::fill(device->m_ExposureSet, device->m_ExposureSet + 6, uint16_t(70));
  ScanBlock b = AreaBlock(600, 0.1f, 0.1f, 0.2f, 0.2f, 7);
  b.flags = 0x0C;
  b.imageQuality = 9;
  EXPECT_EQ(device->Scan(&b), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.highExposure[i], 100);
    EXPECT_EQ(b.lowExposure[i], 100);
  }
  for (uint16_t v : device->m_ExposureSet) EXPECT_EQ(v, 100);
}

// Block byte 70 is set to 1 by a crossing of 3600 dpi on the standard models and to 0 by
// one on the 5000-dpi ones; a scan that does not cross leaves the caller's byte.
class ByModel : public Zm41qkScanTest, public ::testing::WithParamInterface<const char *> {
 protected:
  bool Model5000() const { return std::string(GetParam()) == "zm41qk-91"; }
};

TEST_P(ByModel, ClassCrossingByte) {
  struct Step {
    int dpi;
    bool crossed;
  };
  const Step steps[] = {{4000, true}, {3200, true}, {3000, false}, {4000, true}, {4800, false}};
  zm41qk::Scanning().previousDpi = 0;
  OpenModel(GetParam());
  for (const Step &s : steps) {
    ScanBlock b = AreaBlock(s.dpi, 0.1f, 0.1f, 0.2f, 0.2f, 7);
    b.flags = 0x08;
    b.calibrationEnable = 7;
    EXPECT_EQ(device->Scan(&b), 1);
    EXPECT_EQ(b.calibrationEnable, s.crossed ? (Model5000() ? 0 : 1) : 7) << s.dpi;
  }
}

// Colour mode 8 runs one combined pass with the infrared sample in its chunks; colour
// mode 3 with flag 0x20 runs one separate infrared pass whose chunks carry RGB, and
// colour mode 3 alone one RGB pass.
TEST_P(ByModel, PassSelection) {
  struct Case {
    int mode;
    uint32_t flags;
    size_t pixelBytes;
  };
  const Case cases[] = {{3, 0x20, Model5000() ? 3u : 8u}, {8, 0, Model5000() ? 4u : 8u}, {3, 0, 3}};
  auto scanner = OpenFilm(GetParam());
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " flags " + std::to_string(c.flags));
    const size_t before = scanner->Commands().size();
    ScanBlock b = AreaBlock(600, 0.1f, 0.1f, 0.2f, 0.2f, c.mode);
    b.flags = c.flags;
    Delivery::Reset(c.pixelBytes);
    EXPECT_EQ(device->Scan(&b), 1);
    size_t starts = 0, infraredModes = 0;
    const auto commands = scanner->Commands();
    for (size_t i = before; i < commands.size(); ++i) starts += commands[i][0] == 0x1B && commands[i][4] == 1;
    const std::vector<uint8_t> page = scanner->LastDataOut(0x15);
    ASSERT_GE(page.size(), 5u);
    infraredModes = page[4] == 0x90;
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(infraredModes, c.mode == 8 || c.flags == 0x20 ? 1u : 0u);
    const Delivery &d = Delivery::Get();
    EXPECT_EQ(d.Lines(), d.height);
    EXPECT_EQ(d.bytes.size(), size_t(d.width) * d.height * c.pixelBytes);
  }
}

// The waiting stage (1) of a pass's start: the standard engines begin it and send
// progress(1, 0) before each attempt; the 5000-dpi engines only after a start answered
// "becoming ready" (0x20401), once each refusal, so a start taken at once never opens it.
// A start refused three times starts after three waits.
TEST_P(ByModel, StartRetriesWhileBecomingReady) {
  const bool model5000 = std::string(GetParam()) == "zm41qk-91";
  auto scanner = OpenFilm(GetParam());
  for (const uint32_t refusals : {0u, 3u}) {
    SCOPED_TRACE(refusals);
    if (refusals) {
      sim::ScsiFault f = Fault(Kind::CheckCondition, 0x1B, 0, refusals);
      f.senseKey = 0x02;
      f.asc = 0x04;
      f.ascq = 0x01;
      scanner->InjectFault(f);
    }
    HostCalls::Calls().clear();
    ScanBlock b = AreaBlock(1200, 0.1f, 0.1f, 0.3f, 0.3f, 7);
    Delivery::Reset(6);
    EXPECT_EQ(device->Scan(&b), 1);
    size_t progress1 = 0, begin1 = 0;
    for (const auto &call : HostCalls::Calls()) {
      progress1 += call.first == 'p' && call.second == 1;
      begin1 += call.first == 'b' && call.second == 1;
    }
    EXPECT_EQ(progress1, model5000 ? refusals : refusals + 1);
    EXPECT_EQ(begin1, model5000 && refusals == 0 ? 0u : 1u);
    EXPECT_EQ(Delivery::Get().Lines(), Delivery::Get().height);
  }
}

INSTANTIATE_TEST_SUITE_P(Command, ByModel, ::testing::Values("zm41qk-44", "zm41qk-91"),
                         [](const auto &info) { return std::string(info.param + 7); });

// The 5000-dpi engines cut every block into chunks of the block's lines-per-chunk value:
// 10, 10, ... and the rest of the block, each with its own data.
TEST_F(Zm41qkScanTest, ChunksOfTheLinesPerChunkValue) {
  auto scanner = OpenFilm("zm41qk-91");
  ScanBlock b = AreaBlock(1000, 0.1f, 0.1f, 0.3f, 0.4f, 7);
  b.chunkLines = 10;
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&b), 1);
  const Delivery &d = Delivery::Get();
  EXPECT_EQ(d.Lines(), d.height);
  EXPECT_GT(std::count(d.chunks.begin(), d.chunks.end(), 10u), 3);
  EXPECT_EQ(*std::max_element(d.chunks.begin(), d.chunks.end()), 10u);
  EXPECT_LT(std::count(d.chunks.begin(), d.chunks.end(), 10u), static_cast<long>(d.chunks.size()));
  const film::FrameImage truth = Truth(*scanner);
  EXPECT_EQ(MatchClean(truth, d.Words(), 3).bad, 0u);
}

// Brackets asked of a scanner without them (inquiry byte 50 bit 2 clear), or of a
// 5000-dpi model above 5000 dpi, scan without brackets and leave all six values at 100.
struct BracketCase {
  const char *name;
  const char *profile;
  const char *inquiry50;
  int dpi;
  bool brackets;
};
void PrintTo(const BracketCase &c, std::ostream *os) {
  *os << c.name;
}
class BracketValues : public Zm41qkScanTest, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(BracketValues, ExchangedCrosswiseOrSetTo100) {
  const BracketCase &c = GetParam();
  OpenFilm(c.profile, {{"inquiry_50", c.inquiry50}});
  const uint16_t low[3] = {40, 45, 50}, high[3] = {200, 210, 220};
  ScanBlock b = AreaBlock(c.dpi, 0.1f, 0.1f, 0.13f, 0.13f, 7);
  b.flags = 0x04;
  std::copy(low, low + 3, b.lowExposure);
  std::copy(high, high + 3, b.highExposure);
  Delivery::Reset(6);
  EXPECT_EQ(device->Scan(&b), 1);  // the brackets make a normal pass
  EXPECT_EQ(Delivery::Get().Lines(), Delivery::Get().height);
  for (int i = 0; i < 3; ++i) {
    if (c.brackets) {
      // The values at 92 become the low triple the strategy sends, those at 86 the high.
      EXPECT_EQ(device->m_ExposureSet[i], low[i]);
      EXPECT_EQ(device->m_ExposureSet[3 + i], high[i]);
      EXPECT_EQ(b.lowExposure[i], low[i]);
    } else {
      EXPECT_EQ(b.lowExposure[i], 100);
      EXPECT_EQ(b.highExposure[i], 100);
      EXPECT_EQ(device->m_ExposureSet[i], 100);
      EXPECT_EQ(device->m_ExposureSet[3 + i], 100);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Command, BracketValues,
                         ::testing::Values(BracketCase{"NoCapability", "zm41qk-91", "0", 2500, false},
                                           BracketCase{"Above5000Dpi", "zm41qk-91", "4", 5400, false},
                                           BracketCase{"Model91At2500", "zm41qk-91", "4", 2500, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Cancel and a failed READ mid-image: 0, the reader joined, no spool or bracket file
// left, the error word of an abort after the cancel, and the next scan works.

struct EndCase {
  const char *name;
  const char *profile;
  bool cancel;  // else the scanner fails its third image READ
};
void PrintTo(const EndCase &c, std::ostream *os) {
  *os << c.name;
}
class ScanEndsEarly : public Zm41qkScanTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ScanEndsEarly, ZeroNothingLeftAndTheNextScanWorks) {
  const EndCase &c = GetParam();
  std::map<std::string, std::string> values;
  if (!c.cancel) values["read_fail_after"] = "2";
  OpenFilm(c.profile, values);
  ScanBlock b = AreaBlock(1800, 0.1f, 0.1f, 0.5f, 0.5f, 7);
  b.chunkLines = 20;
  Delivery::Reset(6);
  if (c.cancel) Delivery::Get().cancelAtChunk = 2;
  EXPECT_EQ(device->Scan(&b), 0);
  const Delivery &d = Delivery::Get();
  EXPECT_LT(d.Lines(), d.height);
  EXPECT_EQ(d.lastChunks, 0u);
  EXPECT_FALSE(TransportState().readerThreadExists.load());
  if (c.cancel) {
    EXPECT_EQ(zm41qk::TransportErrorWord(), 0xB0006u);
  }
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(TransportSpoolFolder(), ec))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  Delivery::Reset(6);
  EXPECT_EQ(device->Scan(&b), 1);
  EXPECT_EQ(Delivery::Get().Lines(), Delivery::Get().height);
}

INSTANTIATE_TEST_SUITE_P(Engines, ScanEndsEarly,
                         ::testing::Values(EndCase{"CancelModel44", "zm41qk-44", true},
                                           EndCase{"ReadFailureModel44", "zm41qk-44", false},
                                           EndCase{"CancelModel91", "zm41qk-91", true},
                                           EndCase{"ReadFailureModel91", "zm41qk-91", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zm41qk_test
