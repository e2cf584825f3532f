// CAutoAlign and NeedFilmMove on synthetic half-size scans of a film strip.
#include "cautoalign.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include "autoalign_scene.h"

namespace fs = std::filesystem;
using namespace hxtest;

namespace {

constexpr int kW = 500;  // half of a 1000-column alignment scan
constexpr int kH = 60;

struct AlignCase {
  const char *name;
  Scene scene;
  int expectCase;
  int expectSteps;
};

std::ostream &operator<<(std::ostream &os, const AlignCase &c) {
  return os << c.name;
}

// A frame of 427 columns (edges one pattern-1 window apart) whose left edge sits d
// columns right of the centred place; gaps on both sides.
Scene CentredFrame(int d) {
  const int a = (kW - 428) / 2 + 1 + d;
  Scene s(kW, kH, kGap);
  s.Fill(a, a + 427, kContent).Fill(a + 100, a + 120, kBright);
  return s;
}

// Picture from the left end up to column e, then a gap to the right end.
Scene FrameEndsAt(int e) {
  Scene s(kW, kH, kGap);
  s.Fill(0, e + 1, kContent).Fill(20, 40, kBright);
  return s;
}

// A gap from the left end, then picture from column a to the right end.
Scene FrameStartsAt(int a) {
  Scene s(kW, kH, kGap);
  s.Fill(a, kW, kContent).Fill(a + 50, a + 70, kBright);
  return s;
}

// Picture with u uncovered columns at one end, optionally with a dark film border
// of 5 columns between them and the picture.
Scene Uncovered(int u, bool right, bool border) {
  Scene s(kW, kH, kContent);
  if (right) {
    s.Fill(kW - u, kW, kNoFilm);
    if (border) s.Fill(kW - u - 5, kW - u, 10);
  } else {
    s.Fill(0, u, kNoFilm);
    if (border) s.Fill(u, u + 5, 10);
  }
  return s;
}

class AlignScenes : public testing::TestWithParam<AlignCase> {};

TEST_P(AlignScenes, GiveExpectedCaseAndSteps) {
  const AlignCase &c = GetParam();
  const auto rgb = c.scene.Rgb();
  CAutoAlign align(rgb.data(), c.scene.width, c.scene.height);
  ASSERT_TRUE(align.AnalyzeImage());
  EXPECT_EQ(align.FindSteps(), c.expectSteps);
  EXPECT_EQ(align.GetCase(), c.expectCase);
  EXPECT_EQ(align.GetSteps(), c.expectSteps);
}

// Pattern 1: a centred frame gives the small correction that centres it exactly.
// Pattern 3: a frame ending inside the view with a quiet gap after it moves by the
// width of that gap. Pattern 2: a frame starting inside the view (or ending close to the
// right end) moves so that its edge lands at the end of the view. Border check: the
// strip ends inside the view.
INSTANTIATE_TEST_SUITE_P(
    Frames, AlignScenes,
    testing::Values(AlignCase{"uniform_grey", Scene(kW, kH, 128), 4, kW},
                    AlignCase{"no_film", Scene(kW, kH, kNoFilm), 4, kW},
                    AlignCase{"black", Scene(kW, kH, 0), 2, 1},
                    AlignCase{"centred_minus3", CentredFrame(-3), 1, 3},
                    AlignCase{"centred_minus1", CentredFrame(-1), 1, 1},
                    AlignCase{"centred", CentredFrame(0), 1, 0},
                    AlignCase{"centred_plus2", CentredFrame(2), 1, -2},
                    AlignCase{"centred_plus3", CentredFrame(3), 1, -3},
                    AlignCase{"ends_at_200", FrameEndsAt(200), 3, kW - 1 - 200},
                    AlignCase{"ends_at_300", FrameEndsAt(300), 3, kW - 1 - 300},
                    AlignCase{"ends_at_448", FrameEndsAt(448), 3, kW - 1 - 448},
                    AlignCase{"starts_at_60", FrameStartsAt(60), 2, 2 - 60},
                    AlignCase{"starts_at_100", FrameStartsAt(100), 2, 2 - 100},
                    AlignCase{"starts_at_200", FrameStartsAt(200), 2, 2 - 200},
                    AlignCase{"ends_at_468", FrameEndsAt(468), 2, kW - 1 - 468},
                    AlignCase{"ends_at_470", FrameEndsAt(470), 2, kW - 1 - 470},
                    AlignCase{"right_uncovered_30", Uncovered(30, true, false), -1, 30 + 24},
                    AlignCase{"right_uncovered_30_border", Uncovered(30, true, true), -1, 31},
                    AlignCase{"left_uncovered_40", Uncovered(40, false, false), -1, -40 - 23},
                    AlignCase{"left_uncovered_40_border", Uncovered(40, false, true), -1, -40}),
    [](const testing::TestParamInfo<AlignCase> &info) { return std::string(info.param.name); });

TEST(AutoAlign, FramesOffCentreAreNotTakenByThePairTemplate) {
  for (int d : {-6, 5}) {
    const auto rgb = CentredFrame(d).Rgb();
    AlignProbe probe(rgb.data(), kW, kH);
    ASSERT_TRUE(probe.AnalyzeImage());
    EXPECT_FALSE(probe.Pattern(1)) << "offset " << d;
    probe.FindSteps();
    EXPECT_NE(probe.GetCase(), 1);
  }
}

TEST(AutoAlign, BorderResultSkipsTablesAndPatterns) {
  const auto rgb = Uncovered(30, true, false).Rgb();
  CAutoAlign align(rgb.data(), kW, kH);
  ASSERT_TRUE(align.AnalyzeImage());
  EXPECT_EQ(align.GetCase(), -1);
  EXPECT_EQ(align.GetDiff(), nullptr);
  EXPECT_EQ(align.GetCount(), 0);
  const int steps = align.FindSteps();
  EXPECT_GE(steps, 31);
  EXPECT_LE(steps, 55);
}

TEST(AutoAlign, UncoveredColumnsWithoutEdgeGetLevel250) {
  // A hole in the middle of the strip: uncovered, but not at an end of the view.
  Scene s(kW, kH, kContent);
  s.Fill(240, 250, kNoFilm);
  const auto rgb = s.Rgb();
  AlignProbe probe(rgb.data(), kW, kH);
  ASSERT_TRUE(probe.AnalyzeImage());
  EXPECT_EQ(probe.GetCount(), kW - 1);
  for (int i = 239; i < 249; ++i) EXPECT_EQ(probe.Level()[i], 250) << i;
  EXPECT_EQ(probe.Level()[100], kContent / 3) << "covered columns were divided by 3 once more";
  EXPECT_EQ(probe.Upper(), 250 * 90 / 100);
}

TEST(AutoAlign, NoUncoveredColumnLeavesProfileAlone) {
  Scene s(kW, kH, kContent);
  s.Fill(0, 100, 200);  // bright, but below the 250 light limit
  const auto rgb = s.Rgb();
  AlignProbe probe(rgb.data(), kW, kH);
  ASSERT_TRUE(probe.AnalyzeImage());
  EXPECT_EQ(probe.Level()[0], 200);
  EXPECT_EQ(probe.Level()[200], kContent);
  EXPECT_EQ(probe.GetDiff()[99], 300) << "differences are of R + G + B";
}

TEST(AutoAlign, DarkViewKeepsUpperAt12) {
  const auto rgb = Scene(kW, kH, 10).Rgb();
  AlignProbe probe(rgb.data(), kW, kH);
  ASSERT_TRUE(probe.AnalyzeImage());
  EXPECT_EQ(probe.Upper(), 12);
  EXPECT_EQ(probe.Lower(), 10);
}

TEST(AutoAlign, RefusesMissingImage) {
  uint8_t pixel[3] = {1, 2, 3};
  CAutoAlign none;
  EXPECT_FALSE(none.AnalyzeImage());
  CAutoAlign noWidth(pixel, 0, 1);
  EXPECT_FALSE(noWidth.AnalyzeImage());
  CAutoAlign noHeight(pixel, 1, -1);
  EXPECT_FALSE(noHeight.AnalyzeImage());
  EXPECT_EQ(none.FindSteps(), 0);
  EXPECT_EQ(none.GetCase(), 0);
}

TEST(AutoAlign, NarrowViewsRunOnlyThePatternsThatFit) {
  // 25 columns: a difference table of 24 entries is too short for pattern 2 (25), so only
  // pattern 4 runs; with an edge it fails and the result stays Case 0, Steps 0.
  Scene narrow(25, kH, kGap);
  narrow.Fill(12, 25, kContent);
  auto rgb = narrow.Rgb();
  AlignProbe probe(rgb.data(), 25, kH);
  ASSERT_TRUE(probe.AnalyzeImage());
  EXPECT_EQ(probe.FindSteps(), 0);
  EXPECT_EQ(probe.GetCase(), 0);

  // 40 columns: pattern 2 runs and always answers.
  Scene wider(40, kH, kGap);
  wider.Fill(20, 40, kContent);
  rgb = wider.Rgb();
  CAutoAlign align(rgb.data(), 40, kH);
  ASSERT_TRUE(align.AnalyzeImage());
  align.FindSteps();
  EXPECT_EQ(align.GetCase(), 2);
}

TEST(AutoAlign, MatchPatternChecksItsArguments) {
  const auto rgb = CentredFrame(0).Rgb();
  AlignProbe probe(rgb.data(), kW, kH);
  ASSERT_TRUE(probe.AnalyzeImage());
  const int32_t *diff = probe.GetDiff();
  EXPECT_FALSE(probe.MatchPattern(nullptr, 10, 1, 5));
  EXPECT_FALSE(probe.MatchPattern(diff, 0, 1, 5));
  EXPECT_FALSE(probe.MatchPattern(diff, 10, 0, 5));
  EXPECT_FALSE(probe.MatchPattern(diff, 10, 1, 0));
  EXPECT_FALSE(probe.MatchPattern(diff, 10, 1, 11));
  EXPECT_FALSE(probe.MatchPattern(diff, probe.GetCount(), 5, 5));
  EXPECT_TRUE(probe.MatchPattern(diff, probe.GetCount(), 1, 428));
}

TEST(AutoAlign, SecondAnalysisOfOneObjectIsSafe) {
  const auto rgb = FrameEndsAt(300).Rgb();
  CAutoAlign align(rgb.data(), kW, kH);
  ASSERT_TRUE(align.AnalyzeImage());
  ASSERT_TRUE(align.AnalyzeImage());
  ASSERT_NE(align.GetDiff(), nullptr);
  EXPECT_EQ(align.FindSteps(), kW - 1 - 300);
}

// A temporary home with a system folder root, for the dumps and the film-move log.
class AlignFiles : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("hx_align_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "home" / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "home" / ".local" / "share").c_str(), 1);
    setenv("TAVRO_SYSTEM_ROOT", (root_ / "system").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_;
};

TEST_F(AlignFiles, DumpsAreWrittenOnlyIntoAnExistingFolder) {
  const auto rgb = FrameEndsAt(300).Rgb();
  {
    CAutoAlign align(rgb.data(), kW, kH);
    align.SetDump(1);
    ASSERT_TRUE(align.AnalyzeImage());
    EXPECT_EQ(align.FindSteps(), kW - 1 - 300);
  }
  EXPECT_FALSE(fs::exists(root_ / "system" / "vemoinfo")) << "nothing creates the dump folder";

  fs::create_directories(root_ / "system" / "vemoinfo");
  CAutoAlign align(rgb.data(), kW, kH);
  align.SetDump(1);
  ASSERT_TRUE(align.AnalyzeImage());
  align.FindSteps();
  const fs::path dir = root_ / "system" / "vemoinfo";
  EXPECT_EQ(Read(dir / "align_result.txt"), "Case = 3\nSteps = 199\n");
  const std::string diff = Read(dir / "align_diff.txt");
  EXPECT_EQ(std::count(diff.begin(), diff.end(), '\n'), kW - 1);
  EXPECT_EQ(diff.substr(0, 4), "0\n0\n");
  EXPECT_TRUE(fs::exists(dir / "align_data.txt"));
  EXPECT_TRUE(fs::exists(dir / "align_ptn3_1.txt"));
  EXPECT_TRUE(fs::exists(dir / "align_ptn3_2.txt"));

  const std::string tif = Read(dir / "align.tif");
  ASSERT_EQ(tif.size(), 204u + kW * kH * 3);
  auto u16 = [&](size_t at) {
    return static_cast<uint8_t>(tif[at]) | static_cast<uint8_t>(tif[at + 1]) << 8;
  };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
  };
  EXPECT_EQ(tif.substr(0, 2), "II");
  EXPECT_EQ(u16(2), 42);
  EXPECT_EQ(u32(4), 8u);
  EXPECT_EQ(u16(8), 14);
  const struct {
    uint16_t tag, type;
    uint32_t count, value;
  } expect[14] = {
      {254, 4, 1, 0},   {256, 3, 1, kW},  {257, 3, 1, kH}, {258, 3, 3, 182}, {259, 3, 1, 1},
      {262, 3, 1, 2},   {273, 4, 1, 204}, {277, 3, 1, 3},  {278, 3, 1, kH},  {279, 4, 1, kW * kH * 3},
      {282, 5, 1, 188}, {283, 5, 1, 196}, {284, 3, 1, 1},  {296, 3, 1, 2}};
  for (int i = 0; i < 14; ++i) {
    const size_t at = 10 + 12 * i;
    EXPECT_EQ(u16(at), expect[i].tag) << i;
    EXPECT_EQ(u16(at + 2), expect[i].type) << i;
    EXPECT_EQ(u32(at + 4), expect[i].count) << i;
    EXPECT_EQ(u32(at + 8), expect[i].value) << i;
  }
  EXPECT_EQ(u32(178), 0u);
  EXPECT_EQ(u16(182), 8);
  EXPECT_EQ(u32(188), 300u);
  EXPECT_EQ(u32(192), 1u);
  EXPECT_EQ(static_cast<uint8_t>(tif[204]), kContent);

  // An independent reader accepts the dump.
  if (std::system("command -v tiffinfo >/dev/null 2>&1") == 0) {
    const std::string cmd = "tiffinfo '" + (dir / "align.tif").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

struct FilmMoveCase {
  const char *name;
  int darkPercent;   // share of pixels with red 0
  int lightPercent;  // share of pixels with red 250
  int level;
  bool expect;
};

std::ostream &operator<<(std::ostream &os, const FilmMoveCase &c) {
  return os << c.name;
}

class FilmMoveScenes : public testing::TestWithParam<FilmMoveCase> {};

TEST_P(FilmMoveScenes, AnswerAsTheLevelsSay) {
  const FilmMoveCase &c = GetParam();
  const int w = 100, h = 10;
  std::vector<uint8_t> rgb(w * h * 3, 0);
  for (int i = 0; i < w * h; ++i) {
    uint8_t red = kContent;
    if (i < w * h * c.darkPercent / 100)
      red = 0;
    else if (i < w * h * (c.darkPercent + c.lightPercent) / 100)
      red = 250;
    rgb[3 * i] = red;
    rgb[3 * i + 1] = 77;  // only red counts
  }
  EXPECT_EQ(NeedFilmMove(w, h, rgb.data(), c.level, 0), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Views, FilmMoveScenes,
    testing::Values(
        FilmMoveCase{"black_level_35", 100, 0, 35, true}, FilmMoveCase{"black_level_210", 100, 0, 210, true},
        FilmMoveCase{"black_level_34", 100, 0, 34, false}, FilmMoveCase{"light_view", 0, 100, 150, true},
        FilmMoveCase{"framed_view", 5, 5, 140, false}, FilmMoveCase{"frame_at_15_percent", 85, 0, 140, true},
        FilmMoveCase{"frame_at_16_percent", 84, 0, 140, false},
        FilmMoveCase{"content_above_top", 0, 0, 100, true},  // top 85 < content 100
        FilmMoveCase{"content_at_top", 0, 0, 115, false}),   // top 100: content counts as image
    [](const testing::TestParamInfo<FilmMoveCase> &info) { return std::string(info.param.name); });

TEST(FilmMove, BrightLevelDecidesWithoutLookingAtTheImage) {
  EXPECT_TRUE(NeedFilmMove(100, 100, nullptr, 211, 0));
}

TEST_F(AlignFiles, FilmMoveLogIsAppendedWhenAsked) {
  std::vector<uint8_t> black(10 * 10 * 3, 0);
  const fs::path folder = root_ / "home" / "Documents" / "TavroScope5";
  EXPECT_TRUE(NeedFilmMove(10, 10, black.data(), 100, 1)) << "a missing folder only skips the log";
  fs::create_directories(folder);
  EXPECT_TRUE(NeedFilmMove(10, 10, black.data(), 100, 0));
  EXPECT_FALSE(fs::exists(folder / "FilmLoad.txt"));
  EXPECT_TRUE(NeedFilmMove(10, 10, black.data(), 100, 1));
  EXPECT_TRUE(NeedFilmMove(10, 10, black.data(), 100, 1));
  const std::string one =
      "Black & White = 100\nImage = 0\nShould Image = 85\n"
      "dwBlackWhiteCount >= dwImageRangeCount : Film Move\n";
  EXPECT_EQ(Read(folder / "FilmLoad.txt"), one + one);
}

// ---------------------------------------------------------------------------------------
// The upper level after an analysis follows the table the library passes in: the one
// difference between the HX and the ZM41QK drivers.

struct LevelsCase {
  const char *name;
  const AlignLevels *levels;
  int upper[10];  // for the largest levels of kLargest
};
void PrintTo(const LevelsCase &c, std::ostream *os) {
  *os << c.name;
}

constexpr int kLargest[10] = {220, 201, 200, 100, 81, 80, 70, 51, 50, 40};

const LevelsCase kLevelsCases[] = {
    {"HX", &kHXAlignLevels, {198, 180, 180, 90, 72, 65, 57, 41, 40, 32}},
    {"ZM41QK", &kZM41QKAlignLevels, {198, 180, 190, 95, 76, 68, 59, 43, 40, 32}},
};

class AlignLevelsTest : public ::testing::TestWithParam<LevelsCase> {};

TEST_P(AlignLevelsTest, UpperLevelFollowsTheLibrarysTable) {
  const LevelsCase &c = GetParam();
  for (size_t i = 0; i < std::size(kLargest); ++i) {
    // Mostly mid-grey film with one stretch at the largest level.
    Scene s(300, 20, 30);
    s.Fill(100, 140, kLargest[i]);
    const auto rgb = s.Rgb();
    AlignProbe probe(rgb.data(), s.width, s.height, *c.levels);
    ASSERT_TRUE(probe.AnalyzeImage());
    EXPECT_EQ(probe.Upper(), c.upper[i]) << "largest " << kLargest[i];
    EXPECT_EQ(probe.Lower(), 15) << "largest " << kLargest[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, AlignLevelsTest, ::testing::ValuesIn(kLevelsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The object without an explicit table is the HX driver's.
TEST(AlignLevels, DefaultIsTheHXTable) {
  Scene s(300, 20, 30);
  s.Fill(100, 140, 200);
  const auto rgb = s.Rgb();
  AlignProbe probe(rgb.data(), s.width, s.height);
  ASSERT_TRUE(probe.AnalyzeImage());
  EXPECT_EQ(probe.Upper(), 180);
}

}  // namespace
