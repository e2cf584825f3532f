// The ZM41QK buffer scan and the automatic functions against the simulated scanners with
// the synthetic film: auto focus on the focus sweep, auto exposure, auto alignment and
// the D-min alignment with their film moves on the holder with transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lineutil.h"
#include "scan_fixture.h"
#include "scanengine.h"
#include "simscene.h"

namespace zm41qk_test {
namespace {

constexpr uint8_t kOpHolderControl = 0xD1;
constexpr uint8_t kOpScan = 0x1B;
constexpr uint8_t kOpHolderBack = 0xD2;
constexpr int kStatusHolder = 6;
constexpr uint8_t kStripHolder = 0x01;

// The test record of the automatic functions (600 dpi, the holder's width).
ScanBlock TestBlock(float top, float bottom, int mode = 3) {
  ScanBlock b = AreaBlock(600, 0.0f, top, 1.437f, bottom, mode);
  b.imageQuality = 0;
  b.mediaType = 0x10;
  b.threshold = 0x80;
  b.lineCallback = nullptr;
  b.chunkLines = 255;
  return b;
}

// The holder-control requests {function, steps} sent after `from` of them.
std::vector<std::pair<int, int>> HolderMoves(const sim::OlderLineScanner &s, size_t from = 0) {
  std::vector<std::pair<int, int>> out;
  const auto all = s.DataOutHistory(kOpHolderControl);
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].size() >= 3 && all[i][0] != 16) out.push_back({all[i][0], all[i][1] | all[i][2] << 8});
  return out;
}

class Zm41qkAutoTest : public Zm41qkScanTest {
 protected:
  // The film with frame `frame` in view, offset by `offsetMm` along the strip.
  std::shared_ptr<sim::OlderLineScanner> OpenAt(const std::string &profile, const std::string &sceneName,
                                                double offsetMm = 0,
                                                std::map<std::string, std::string> values = {}) {
    scene = film::Scene::Create(sceneName);
    const film::Rect frame = scene->Frames().at(0);
    values["scene"] = sceneName;
    values.emplace("placement",
                   std::to_string(frame.left - 0.25 + offsetMm) + ", " + std::to_string(frame.top - 1.0));
    values.emplace("noise", std::to_string(kFilmNoise));
    values.emplace("film_moves", "1");
    auto scanner = OpenModel(profile, std::move(values));
    InquiryBlock inquiry;
    std::memset(&inquiry, 0, sizeof inquiry);
    inquiry.length = kInquiryBlockLength;
    EXPECT_EQ(device->GetInquiryData(&inquiry), 1);
    SetCallbacks();
    return scanner;
  }
  void StripHolder(sim::OlderLineScanner &s) { s.SetStatusByte(kStatusHolder, kStripHolder); }
  // The brightest 7-column band of a buffer scan of the test record.
  bool Band(ScanBlock b, double mean[3]) {
    std::vector<uint8_t> image;
    if (zm41qk::fnScanImageToBuffer(*device, &b, 0, image) != 1) return false;
    const zm41qk::DeviceState &st = zm41qk::State();
    return BrightestWindow(image.data(), st.scanImageWidth, st.scanImageHeight, mean) == 1;
  }
};

// ---------------------------------------------------------------------------------------
// The buffer scan.

class BufferScan : public Zm41qkAutoTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(BufferScan, ShadedLinesOfTheFrameInOneBuffer) {
  auto s = OpenAt(GetParam(), "slide-135");
  ScanBlock b = TestBlock(0.1f, 0.5f);
  std::vector<uint8_t> image;
  ASSERT_EQ(zm41qk::fnScanImageToBuffer(*device, &b, 0, image), 1);
  EXPECT_EQ(zm41qk::Scanning().bufferScan, 0u);
  const zm41qk::DeviceState &st = zm41qk::State();
  ASSERT_EQ(image.size(), size_t(st.scanImageWidth) * st.scanImageHeight * 3);
  // The lines follow the clean picture of the area the scanner saw (mirrored back on the
  // 5000-dpi models): one factor for the whole image, within the noise.
  const film::FrameImage truth = Truth(*s);
  ASSERT_EQ(size_t(truth.width) * truth.height, size_t(st.scanImageWidth) * st.scanImageHeight);
  std::vector<uint16_t> wide(image.size());
  for (size_t i = 0; i < image.size(); ++i) wide[i] = static_cast<uint16_t>(image[i] << 8 | 0x80);
  const CleanMatch m = MatchClean(truth, wide, 3);
  ASSERT_GT(m.factor, 0.5);
  // Within two 8-bit steps and the noise, outside the defects.
  size_t compared = 0, bad = 0;
  for (size_t p = 0; p < truth.defectMask.size(); ++p) {
    if (truth.defectMask[p]) continue;
    for (int c = 0; c < 3; ++c) {
      const double want = truth.rgbi[4 * p + c] * m.factor / 256.0;
      if (want > 254) continue;
      ++compared;
      if (std::fabs(image[3 * p + c] - want) > 2.0 + (kFilmNoise + 0.002 * 256 * want) * m.factor / 256.0)
        ++bad;
    }
  }
  EXPECT_LT(double(bad), 0.002 * double(compared));
}

TEST_P(BufferScan, OnlyColourModes3And7) {
  auto s = OpenAt(GetParam(), "slide-135");
  for (int mode : {2, 5, 8, 12}) {
    ScanBlock b = TestBlock(0.1f, 0.3f, mode);
    std::vector<uint8_t> image(10, 1);
    const size_t scans = CommandsOf(*s, kOpScan).size();
    EXPECT_EQ(zm41qk::fnScanImageToBuffer(*device, &b, 0, image), 0) << mode;
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(CommandsOf(*s, kOpScan).size(), scans);
    EXPECT_EQ(zm41qk::Scanning().bufferScan, 0u);
  }
  ScanBlock b = TestBlock(0.1f, 0.3f, 7);
  std::vector<uint8_t> image;
  ASSERT_EQ(zm41qk::fnScanImageToBuffer(*device, &b, 0, image), 1);
  EXPECT_EQ(image.size(), size_t(zm41qk::State().scanImageWidth) * zm41qk::State().scanImageHeight * 6);
}

INSTANTIATE_TEST_SUITE_P(Models, BufferScan, ::testing::Values("zm41qk-44", "zm41qk-91"),
                         [](const auto &info) { return std::string(info.param).substr(7); });

// ---------------------------------------------------------------------------------------
// Auto focus.

struct FocusCase {
  const char *name;
  const char *profile;
  bool slide;
  int best;      // the simulated best focus of the holder
  int expected;  // the position stored
  int within;    // the depth of field the position may miss by
};

const FocusCase kFocusCases[] = {
    {"StripFound", "zm41qk-44", false, 40, 40, 2},
    {"SlideFound", "zm41qk-44", true, 18, 18, 2},
    {"StripFound5000", "zm41qk-91", false, 60, 60, 2},
    {"StripOutsideGives52", "zm41qk-44", false, 80, 52, 0},
    {"StripBelowGives52", "zm41qk-44", false, 12, 52, 0},
    {"SlideTenGives20", "zm41qk-44", true, 10, 20, 0},
    {"SlideElevenStays", "zm41qk-44", true, 11, 11, 0},
};

class AutoFocus : public Zm41qkAutoTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(AutoFocus, SharpestLineOfTheSweepInItsRange) {
  const FocusCase &c = GetParam();
  auto s = OpenAt(c.profile, "slide-135", 0,
                  {{c.slide ? "focus_best_slide" : "focus_best_strip", std::to_string(c.best)}});
  if (!c.slide) StripHolder(*s);
  uint8_t block[8] = {};
  const float top = 0.2f;
  std::memcpy(block + 4, &top, sizeof top);
  ASSERT_EQ(device->AutoFocus(block), 1);
  EXPECT_NEAR(device->m_FocusPosition, c.expected, c.within);
  EXPECT_EQ(zm41qk::State().storedFocus[c.slide ? 1 : 0], device->m_FocusPosition);
  EXPECT_EQ(zm41qk::State().focusScan, 0u);
  // The sweep starts at focus position 1; every begun phase ended.
  EXPECT_EQ(s->FocusPosition(), 1);
  EXPECT_EQ(HostCalls::Count('b'), HostCalls::Count('e'));
}

INSTANTIATE_TEST_SUITE_P(Holders, AutoFocus, ::testing::ValuesIn(kFocusCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Auto exposure.

TEST_F(Zm41qkAutoTest, AutoExposureOnAFilmStripIs100WithoutScanning) {
  auto s = OpenAt("zm41qk-44", "slide-135");
  StripHolder(*s);
  device->m_Balance[0] = 150;
  uint16_t out[3] = {};
  ASSERT_EQ(device->AutoExposure(out), 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out[c], 100);
    EXPECT_EQ(device->m_Balance[c], 100);
  }
  EXPECT_TRUE(CommandsOf(*s, kOpScan).empty());
  EXPECT_TRUE(HolderMoves(*s).empty());
}

struct ExposureCase {
  const char *name;
  const char *profile;
  int turned;  // status byte 2
  std::pair<int, int> away, back;
};

// Step function 0 or 1 of the holder control: direction 2 is function 1 on the standard
// models and 0 on the mirrored transport of the 5000-dpi ones.
const ExposureCase kExposureCases[] = {
    {"Standard", "zm41qk-44", 0, {1, 70}, {0, 70}},
    {"StandardTurned", "zm41qk-44", 1, {0, 70}, {1, 70}},
    {"Mirrored", "zm41qk-72", 0, {0, 70}, {1, 70}},
};

class AutoExposure : public Zm41qkAutoTest, public ::testing::WithParamInterface<ExposureCase> {};

TEST_P(AutoExposure, MovesAwayMeasuresAndMovesBack) {
  const ExposureCase &c = GetParam();
  auto s = OpenAt(c.profile, "slide-135");
  if (c.turned) s->SetStatusByte(2, static_cast<uint8_t>(c.turned));
  uint16_t out[3] = {};
  ASSERT_EQ(device->AutoExposure(out), 1);
  const auto moves = HolderMoves(*s);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves.front(), c.away);
  EXPECT_EQ(moves.back(), c.back);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(device->m_Balance[ch], out[ch]);
  // The film is back where it was: the band of the same test scan gives 100 x 240 / mean.
  double mean[3];
  ASSERT_TRUE(Band(TestBlock(0.1f, 0.857f), mean));
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[ch], 24000.0 / mean[ch], 0.02 * out[ch] + 1) << ch;
}

INSTANTIATE_TEST_SUITE_P(Directions, AutoExposure, ::testing::ValuesIn(kExposureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A view under the holder (every sample black) gives no measure: auto exposure fails and
// keeps its percents, the D-min alignment gives its defaults.
TEST_F(Zm41qkAutoTest, BlackTestImageLeavesTheExposureAlone) {
  auto s = OpenAt("zm41qk-44", "slide-135", 0, {{"placement", "-200, -200"}});
  for (int c = 0; c < 3; ++c) device->m_Balance[c] = static_cast<uint16_t>(110 + c);
  uint16_t out[3] = {1, 2, 3};
  EXPECT_EQ(device->AutoExposure(out), 0);
  EXPECT_EQ(out[0], 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(device->m_Balance[c], 110 + c);
  EXPECT_EQ(device->DminAlignment(out), 0);
  EXPECT_EQ(out[0], 194);
  EXPECT_EQ(out[1], 416);
  EXPECT_EQ(out[2], 707);
}

// With the exposure taking effect in the image: a test scan at the percents auto exposure
// returns puts the brightest red band at 240, and the D-min percents bring the negative's
// film base to one level in the three channels.
// The band of the negative's test scan is its even film base in a gap between frames
// (in view here and 70 steps away), which no bright detail clips beyond.
TEST_F(Zm41qkAutoTest, AutoExposureReachesTheTarget) {
  auto s = OpenAt("zm41qk-44", "negative-135", -2.0, {{"exposure_gain", "1"}});
  uint16_t out[3] = {};
  ASSERT_EQ(device->AutoExposure(out), 1);
  ScanBlock b = TestBlock(0.1f, 0.857f);
  std::copy(out, out + 3, b.colorBalance);
  double mean[3];
  ASSERT_TRUE(Band(b, mean));
  EXPECT_NEAR(mean[0], 240.0, 0.05 * 240.0) << out[0];
  // Not by chance: at 100 % the band lies well away from the target.
  double plain[3];
  ASSERT_TRUE(Band(TestBlock(0.1f, 0.857f), plain));
  EXPECT_GT(std::fabs(plain[0] - 240.0), 0.1 * 240.0) << plain[0];
}

TEST_F(Zm41qkAutoTest, DminPercentsBalanceTheFilmBase) {
  auto s = OpenAt("zm41qk-44", "negative-135", 0, {{"exposure_gain", "1"}});
  uint16_t out[3] = {};
  ASSERT_EQ(device->DminAlignment(out), 1);
  const std::vector<uint16_t> base = scene->BaseLevels();
  double level[3];
  for (int c = 0; c < 3; ++c) level[c] = base[c] * out[c] / 100.0;
  const double high = *std::max_element(level, level + 3), low = *std::min_element(level, level + 3);
  EXPECT_LT(high / low, 1.10) << out[0] << " " << out[1] << " " << out[2];
  // The bare base is far from balanced.
  EXPECT_GT(double(*std::max_element(base.begin(), base.begin() + 3)) /
                double(*std::min_element(base.begin(), base.begin() + 3)),
            1.5);
}

// ---------------------------------------------------------------------------------------
// D-min alignment and the holder-back command after it.

TEST_F(Zm41qkAutoTest, DminOnAFilmStripGivesTheDefaults) {
  auto s = OpenAt("zm41qk-44", "negative-135");
  StripHolder(*s);
  uint16_t out[3] = {};
  EXPECT_EQ(device->DminAlignment(out), 0);
  const uint16_t want[3] = {194, 416, 707};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out[c], want[c]);
    EXPECT_EQ(device->m_Balance[c], want[c]);
  }
  EXPECT_TRUE(CommandsOf(*s, kOpScan).empty());
}

TEST_F(Zm41qkAutoTest, DminSkipsOneHolderBack) {
  auto s = OpenAt("zm41qk-44", "negative-135");
  uint16_t out[3] = {};
  ASSERT_EQ(device->DminAlignment(out), 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(device->m_Balance[c], out[c]);
  // An orange base: red passes most, blue least.
  EXPECT_LT(out[0], out[1]);
  EXPECT_LT(out[1], out[2]);
  // Command 26 right after it sends nothing; the next one sends the holder-back request.
  const size_t before = CommandsOf(*s, kOpHolderBack).size();
  EXPECT_EQ(device->MoveHolderBack(), 1);
  EXPECT_EQ(CommandsOf(*s, kOpHolderBack).size(), before);
  EXPECT_EQ(device->MoveHolderBack(), 1);
  EXPECT_EQ(CommandsOf(*s, kOpHolderBack).size(), before + 1);
}

// A view that is light everywhere: no frame in it.
class LightScene : public sim::SimScene {
 public:
  uint16_t Sample(int, double, double) const override { return 60000; }
};

// A strip without a frame to find: the frame moves run to the end of the film and the
// function ends there with 0.
class NoUsableFrame : public Zm41qkAutoTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoUsableFrame, EndsAtTheFilmEnd) {
  const bool exposure = GetParam();
  auto s = OpenAt("zm41qk-44", "slide-135");
  s->SetFilm(nullptr);
  s->SetScene(std::make_shared<LightScene>());
  uint16_t out[3] = {};
  EXPECT_EQ(exposure ? device->AutoExposure(out) : device->AutoAlign(), 0);
  const int last = s->Model().transportFrames - 1;
  EXPECT_EQ(s->FilmFrame(), last);
  size_t frameMoves = 0;
  for (const auto &m : HolderMoves(*s)) frameMoves += m.first == 4;
  EXPECT_EQ(frameMoves, size_t(last));
}

INSTANTIATE_TEST_SUITE_P(Functions, NoUsableFrame, ::testing::Bool(), [](const auto &info) {
  return std::string(info.param ? "AutoExposure" : "AutoAlign");
});

// ---------------------------------------------------------------------------------------
// Auto alignment and the D-min alignment on the film.

struct AlignCase {
  const char *name;
  const char *profile;
  const char *scene;
  double offsetMm;  // the film off the first frame's place along the strip
  bool dmin;
};

const AlignCase kAlignCases[] = {
    {"SlideAhead", "zm41qk-44", "slide-135", 4.0, false},
    {"SlideBehind", "zm41qk-44", "slide-135", -4.0, false},
    {"SlideFarAhead", "zm41qk-44", "slide-135", 9.0, false},
    {"SlideAhead5000", "zm41qk-91", "slide-135", 4.0, false},
    {"SlideBehind5000", "zm41qk-91", "slide-135", -4.0, false},
    {"NegativeAheadDmin", "zm41qk-44", "negative-135", 4.0, true},
    // Behind the second frame: the move away does not reach the film's start.
    {"NegativeBehindDmin", "zm41qk-44", "negative-135", 38.0 - 4.0, true},
    {"NegativeAheadDmin5000", "zm41qk-91", "negative-135", 4.0, true},
};

class Alignment : public Zm41qkAutoTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(Alignment, EndsWithTheFrameInsideTheWindow) {
  const AlignCase &c = GetParam();
  auto s = OpenAt(c.profile, c.scene, c.offsetMm);
  uint16_t out[3] = {};
  ASSERT_EQ(c.dmin ? device->DminAlignment(out) : device->AutoAlign(), 1);
  // A test scan where the alignment left the film: the ground-truth frame that fills the
  // 600-dpi window lies inside it.
  std::vector<uint8_t> image;
  ScanBlock b = TestBlock(0.1f, 0.857f);
  ASSERT_EQ(zm41qk::fnScanImageToBuffer(*device, &b, 0, image), 1);
  const sim::OlderLineScanner::FilmArea a = s->ImageFilmArea();
  const double x0 = a.x0, x1 = a.x0 + a.width * 25.4 / a.dpi;
  const film::Rect *best = nullptr;
  double overlap = 0;
  for (const film::Rect &f : scene->Frames()) {
    const double o = std::min(f.right, x1) - std::max(f.left, x0);
    if (o > overlap) {
      overlap = o;
      best = &f;
    }
  }
  ASSERT_NE(best, nullptr);
  EXPECT_GE(best->left, x0 - 0.3) << "window " << x0 << " " << x1 << " frame " << best->left << " "
                                  << best->right;
  EXPECT_LE(best->right, x1 + 0.3) << "window " << x0 << " " << x1 << " frame " << best->left << " "
                                   << best->right;
}

INSTANTIATE_TEST_SUITE_P(Film, Alignment, ::testing::ValuesIn(kAlignCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zm41qk_test
