// The automatic adjustment engine of the driver image library: film-base measurement, INI
// parameters, exposure, crop, level, midtone, RGB balance and colour, measured on small
// images and on the synthetic film.
#include <gtest/gtest.h>

#include <memory>

#include "cip_imageprocess.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// The clear film of an inverted colour negative (bluish, hue 216) and frame content of
// an orange hue that the film-base search never counts.
constexpr Rgb kBase{100, 140, 200};
constexpr Rgb kFrame{200, 120, 60};
constexpr Rgb kLeader{100, 220, 210};               // hue 175, green above blue: refused as film base
// Each gain is 240 / (255 - peak) x 100 with the fraction cut off: 240 / 154.5 gives 155, 240 /
// 114.5 gives 209 and 240 / 54.5 gives 440. The other measured gains of MeasureFilmBase in these
// tables follow the same ratio.
constexpr FilmBaseGains kBaseGains{155, 209, 440};  // peaks 100.5, 140.5, 200.5

// A 200 x 100 preview of a strip: film base everywhere, frames with gaps between them.
void Strip(CIP_RawImg &img, Rgb base, Rgb frame, int firstFrameLeft) {
  // The frames cover rows 25 to 94 only, so clear film stays above and below them. With a first
  // frame at 20 they span columns 20-79, 90-149 and 160-199, which leaves gaps of 10 columns and a
  // clear strip at the left edge.
  test::MakeImage(img, 8, 200, 100, base);
  for (int left = firstFrameLeft; left < 200; left += 70)
    test::FillRect(img, left, 25, std::min(left + 60, 200), 95, frame);
}

// A small black image: no film base to find.
void BlackImage(CIP_RawImg &i) {
  test::MakeImage(i, 8, 16, 16, Rgb{0, 0, 0});
}

// One strip to measure and what the search must report. The fallback cases matter as much as the
// measured ones, because a failed search still returns 0 and shows only in the gains and the
// region.
struct FilmBaseCase {
  const char *name;
  // Strip mode 0 measures the whole image. Mode 1 tries an area at the top, then one at the left,
  // then one at the right edge, and mode 2 has a wider left area that starts at column 0.
  int stripMode, filmType;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*make)(CIP_RawImg &);
  FilmBaseGains gains;
  // Left, top, right and bottom in percent of the image: {40, 1, 60, 21} on 200 x 100 pixels is
  // columns 80 to 120 and rows 1 to 21. When no area is accepted, it holds the last one tried.
  float region[4];  // the region of the last search
};

const FilmBaseCase kFilmBaseCases[] = {
    {"baseAlongTheTop",
     1,
     2,
     [](CIP_RawImg &i) { Strip(i, kBase, kFrame, 20); },
     kBaseGains,
     {40, 1, 60, 21}},
    {"leaderOnTopGapAtLeft",
     1,
     2,
     [](CIP_RawImg &i) {
       Strip(i, kBase, kFrame, 20);
       // Covers the rows that the top area reads, so the search has to move on to columns 10 to
       // 18, left of the first frame at column 20. Rows 20 to 22 of that area are still leader,
       // but the base below them outweighs it.
       test::FillRect(i, 0, 0, 200, 23, kLeader);
     },
     kBaseGains,
     {5, 20, 9, 70}},
    {"wideModeGapAtLeftEdge",
     2,
     1,
     [](CIP_RawImg &i) {
       // The first frame starts at column 12, just right of the mode 2 area, which ends at 5 % or
       // column 10.
       Strip(i, kBase, kFrame, 12);
       test::FillRect(i, 0, 0, 200, 24, kLeader);
     },
     kBaseGains,
     {0, 20, 5, 100}},
    {"onlyTheRightEdgeIsClear",
     1,
     2,
     [](CIP_RawImg &i) {
       // Frame content fills the left area and leader the top one, so both must be refused before
       // the right edge gets its turn.
       test::MakeImage(i, 8, 200, 100, kFrame);
       test::FillRect(i, 0, 0, 200, 25, kLeader);
       // Drawn after the leader so that the clear edge runs over the full height. It is 10 columns
       // wide, and the right area starts at 96 %, column 192, well inside it.
       test::FillRect(i, 190, 0, 200, 100, kBase);
     },
     kBaseGains,
     {96, 20, 100, 70}},
    {"noClearFilmGivesFixedGains",
     1,
     2,
     [](CIP_RawImg &i) { test::MakeImage(i, 8, 200, 100, kFrame); },
     {194, 416, 707},
     {96, 20, 100, 70}},
    {"denseBaseGivesFixedGains",
     1,
     2,
     [](CIP_RawImg &i) {
       // The ratio of the measured cases would give red 240 / 34.5, or 695, so a red gain of 194
       // proves that the base was refused and the fixed set used.
       Strip(i, Rgb{220, 230, 240}, kFrame, 20);
     },
     {194, 416, 707},
     {96, 20, 100, 70}},
    {"monochromeStrip",
     1,
     4,
     [](CIP_RawImg &i) {
       // All three peaks lie at 150.5, and 240 / 104.5 gives 229 for each channel.
       Strip(i, Rgb{150, 150, 150}, Rgb{40, 40, 40}, 20);
     },
     {229, 229, 229},
     {40, 1, 60, 21}},
    {"monochromeDenseBase",
     1,
     4,
     [](CIP_RawImg &i) {
       // The top area holds nothing but this base, yet the expected region is the right edge: the
       // base is refused everywhere and the fixed monochrome gain of 180 applies.
       Strip(i, Rgb{215, 200, 190}, Rgb{40, 40, 40}, 20);
     },
     {180, 180, 180},
     {96, 20, 100, 70}},
    {"uniform135WholeImage",
     0,
     3,
     [](CIP_RawImg &i) {
       // Strip mode 0 takes the whole image as its one area. The peak at 135.5 gives 240 / 119.5,
       // cut to 200.
       test::MakeImage(i, 8, 16, 16, Rgb{135, 135, 135});
     },
     {200, 200, 200},
     {0, 0, 100, 100}},
    {"blackColourFilm", 0, 1, BlackImage, {194, 416, 707}, {0, 0, 100, 100}},
    {"blackMonochromeFilm", 0, 4, BlackImage, {180, 180, 180}, {0, 0, 100, 100}},
};

class FilmBaseTest : public ::testing::TestWithParam<FilmBaseCase> {};

// Runs each strip through a new engine, so no region or hue range from an earlier case can satisfy
// the checks.
TEST_P(FilmBaseTest, Gains) {
  const FilmBaseCase &c = GetParam();
  CIP_RawImg img;
  c.make(img);
  auto engine = std::make_unique<CIP_ImageProcess>();
  // No case expects -1, so a channel that the measurement fails to write shows up in the checks
  // below.
  FilmBaseGains out{-1, -1, -1};
  // The status is 0 for the fixed gains too; a caller cannot tell from it whether film base was
  // found.
  EXPECT_EQ(engine->MeasureFilmBase(img, c.stripMode, c.filmType, out), 0);
  EXPECT_EQ(out.red, c.gains.red);
  EXPECT_EQ(out.green, c.gains.green);
  EXPECT_EQ(out.blue, c.gains.blue);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(engine->filmBaseRegion[k], c.region[k]) << k;
  EXPECT_EQ(img.hueLow, -1);  // the search's hue range does not outlive it
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores. A blank or a hyphen makes GoogleTest reject the suite.
INSTANTIATE_TEST_SUITE_P(Strips, FilmBaseTest, ::testing::ValuesIn(kFilmBaseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The D-min colour balance of an inverted film-base band: the whole image, 210 over the
// film-base level, and the fallbacks of a base that fails the checks.
TEST(DminColourBalance, ExposuresFromTheInvertedBase) {
  // The ratio has the form used for the film base, with 210 in place of 240: grey 100 gives 210 /
  // 154.5, cut to 135. Film code 2 falls back to 194, 416, 707 and code 4 to 180 for each channel.
  const struct {
    const char *name;
    Rgb base;
    int filmCode;
    FilmBaseGains gains;
  } cases[] = {
      // Peaks at level + 0.5: 210 / (255 - 80.5) x 100 = 120.3, 210 / 124.5, 210 / 74.5.
      {"orangeBase", Rgb{80, 130, 180}, 2, {120, 168, 281}},
      {"greenAboveBlue", Rgb{80, 160, 120}, 2, {194, 416, 707}},
      {"redBelowTheSearch", Rgb{60, 130, 180}, 2, {194, 416, 707}},
      {"blackColour", Rgb{0, 0, 0}, 2, {194, 416, 707}},
      {"greyMono", Rgb{100, 100, 100}, 4, {135, 135, 135}},
      {"denseMono", Rgb{220, 220, 220}, 4, {180, 180, 180}},
  };
  for (const auto &c : cases) {
    CIP_RawImg img;
    test::MakeImage(img, 8, 40, 8, c.base);
    CIP_ImageProcess engine;
    FilmBaseGains out{-1, -1, -1};
    // A base that fails the checks still returns 0, so only the gains tell the fallback from a
    // measurement.
    EXPECT_EQ(engine.DminColourBalance(img, 0, c.filmCode, out), 0) << c.name;
    EXPECT_EQ(out.red, c.gains.red) << c.name;
    EXPECT_EQ(out.green, c.gains.green) << c.name;
    EXPECT_EQ(out.blue, c.gains.blue) << c.name;
  }
}

// The one measurement over its two tables: the reference one, and the ZM41QK and ZT71
// one that searches film kind 4's areas from 70 to 250 and accepts on red alone.
struct FilmBaseRulesCase {
  const char *name;
  int stripMode, filmType;
  void (*make)(CIP_RawImg &);
  // The gains expected from the same image under each table; they differ only where the tables'
  // bounds or acceptance checks decide.
  FilmBaseGains reference, zm41qk;
  float referenceRegion[4], zm41qkRegion[4];
};

const FilmBaseRulesCase kFilmBaseRulesCases[] = {
    {"nothingFoundColour",
     0,
     1,
     BlackImage,
     {194, 416, 707},
     {194, 416, 707},
     {0, 0, 100, 100},
     {0, 0, 100, 100}},
    {"nothingFoundKind2",
     0,
     2,
     BlackImage,
     {194, 416, 707},
     {194, 416, 707},
     {0, 0, 100, 100},
     {0, 0, 100, 100}},
    {"nothingFoundKind4",
     0,
     4,
     BlackImage,
     {180, 180, 180},
     {180, 180, 180},
     {0, 0, 100, 100},
     {0, 0, 100, 100}},
    // Accepted in the first area here; the reference tries the others, and its search below
    // 230 finds no blue peak in the last.
    {"kind4BaseAboveTheReferenceBounds",
     1,
     4,
     [](CIP_RawImg &i) {
       // Peaks at 205.5, 220.5 and 230.5 give 240 / 49.5, 240 / 34.5 and 240 / 24.5, hence 484,
       // 695 and 979 under the second table. The reference table ends in the right area with the
       // fixed 180.
       Strip(i, Rgb{205, 220, 230}, Rgb{40, 40, 40}, 20);
     },
     {180, 180, 180},
     {484, 695, 979},
     {96, 20, 100, 70},
     {40, 1, 60, 21}},
    {"level135Kind4",
     0,
     4,
     [](CIP_RawImg &i) {
       // A level well inside both tables' bounds, where they must agree: 240 / 119.5 gives 200
       // under either.
       test::MakeImage(i, 8, 16, 16, Rgb{135, 135, 135});
     },
     {200, 200, 200},
     {200, 200, 200},
     {0, 0, 100, 100},
     {0, 0, 100, 100}},
};

class FilmBaseRulesTest : public ::testing::TestWithParam<FilmBaseRulesCase> {};

// Measures the image once per table and changes nothing else, so a difference in gains or region
// can come only from the rules passed in.
TEST_P(FilmBaseRulesTest, BothTablesThroughTheOneFunction) {
  const FilmBaseRulesCase &c = GetParam();
  const struct {
    const char *table;
    const FilmBaseRules &rules;
    FilmBaseGains gains;
    const float *region;
  } runs[] = {{"reference", kReferenceFilmBaseRules, c.reference, c.referenceRegion},
              {"zm41qk", kZM41QKFilmBaseRules, c.zm41qk, c.zm41qkRegion}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.table);
    CIP_RawImg img;
    // The image is built anew for each table, so the second run cannot see anything the first one
    // left in it.
    c.make(img);
    auto engine = std::make_unique<CIP_ImageProcess>();
    FilmBaseGains out{-1, -1, -1};
    EXPECT_EQ(engine->MeasureFilmBase(img, c.stripMode, c.filmType, out, run.rules), 0);
    EXPECT_EQ(out.red, run.gains.red);
    EXPECT_EQ(out.green, run.gains.green);
    EXPECT_EQ(out.blue, run.gains.blue);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(engine->filmBaseRegion[k], run.region[k]) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, FilmBaseRulesTest, ::testing::ValuesIn(kFilmBaseRulesCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Level 1 lies at the edge of the range and counts as the peak only from 60 of 100 pixels. With 59
// it still outnumbers the 41 pixels at level 100, yet the peak stays at 100.5.
TEST(FindChannelPeaks, EdgeLevelsNeedSixtyPercent) {
  const struct {
    int atLevelOne;  // of 100 pixels; the rest at level 100
    float peak;
  } cases[] = {{50, 100.5f}, {59, 100.5f}, {60, 1.5f}, {70, 1.5f}};
  for (const auto &c : cases) {
    CIP_RawImg img;
    test::MakeImage(img, 8, 100, 1, Rgb{100, 100, 100});
    test::FillRect(img, 0, 0, c.atLevelOne, 1, Rgb{1, 1, 1});
    const float whole[4] = {0, 0, 100, 100};
    Rect rect;
    float peak[3];
    ASSERT_EQ(FindChannelPeaks(kFilmKindOther, img, whole, 0, 250, rect, peak), kIpOk);
    EXPECT_EQ(peak[0], c.peak) << c.atLevelOne;
    // The area goes in as percentages and comes back in pixels, so 100 % of a 100 x 1 image ends
    // at column 100 and row 1.
    EXPECT_EQ(rect.right, 100);
    EXPECT_EQ(rect.bottom, 1);
  }
}

TEST(FindChannelPeaks, SubLevelSideBgrAndBounds) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 10, 10, Rgb{80, 120, 160});
  test::FillRect(img, 0, 0, 10, 3, Rgb{79, 121, 160});  // neighbours below red, above green
  img.bgrFlag = 1;                                      // stored B, G, R: red is the third sample
  const float whole[4] = {0, 0, 100, 100};
  Rect rect;
  float peak[3];
  ASSERT_EQ(FindChannelPeaks(kFilmKindOther, img, whole, 70, 250, rect, peak), kIpOk);
  EXPECT_EQ(peak[0], 160.5f);  // swapped back to R, G, B order
  EXPECT_EQ(peak[1], 120.5f);
  // The first stored sample has 70 pixels at 80 and 30 at 79, so the fuller neighbour below moves
  // the peak down to 79.5. Green has its neighbour above, at 121, and moves up to 120.5.
  EXPECT_EQ(peak[2], 79.5f);
  // Equal bounds leave an empty range, which is reported as a bounds error and not as a missing
  // peak.
  EXPECT_EQ(FindChannelPeaks(kFilmKindOther, img, whole, 200, 200, rect, peak), kIpPeakSearchBounds);
  // The bounds are valid here, but no sample exceeds 160, so nothing lies between 200 and 250.
  EXPECT_EQ(FindChannelPeaks(kFilmKindOther, img, whole, 200, 250, rect, peak), kIpNoPeak);
}

}  // namespace
}  // namespace tavro::drvimg

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "cip_imageprocess.h"
#include "simfilm.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// Points the engine at a temporary data folder, so the INI reads depend only on what a test writes
// there. GoogleTest builds a new fixture for each test, so parameters do not carry over.
class EngineIni : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::TempFolder("engineini");
    engine.dataFolder = dir;
  }
  void Write(const std::string &file, const std::string &text) {
    // The INI files sit in model subfolders and an output stream does not create folders, so the
    // parent has to exist first.
    std::filesystem::create_directories((dir / file).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the engine reads it.
    std::ofstream(dir / file) << text;
  }
  std::filesystem::path dir;
  CIP_ImageProcess engine;
};

// Writes no file, so the readers have to supply every value themselves. A changed default fails
// here even if each INI still parses.
TEST_F(EngineIni, DefaultsWithoutFiles) {
  engine.ReadCropParams("AUTOCROP_POS", engine.IniPath("ZT71/AUTOCROP_V2.INI"));
  const CropParams &c = engine.cropParams;
  // The order must match the list below it entry by entry; a mismatch is reported only by its
  // index.
  const float expect[] = {0, 0, 100, 100, 0, 0, 100, 100, 10, 20, 5, 5, 95, 10, 2, 2};
  const float got[] = {c.cropLeft,
                       c.cropTop,
                       c.cropRight,
                       c.cropBottom,
                       c.borderLeft,
                       c.borderTop,
                       c.borderRight,
                       c.borderBottom,
                       c.borderRefPercentBright,
                       c.borderRefPercentDark,
                       c.borderIfExistPercentBright,
                       c.borderIfExistPercentDark,
                       c.borderDefaultPercentBright,
                       c.borderDefaultPercentDark,
                       c.borderTolBright,
                       c.borderTolDark};
  for (size_t i = 0; i < std::size(expect); ++i) EXPECT_EQ(got[i], expect[i]) << "crop key " << i;
  EXPECT_EQ(c.minLeft + c.minTop + c.minRight + c.minBottom + c.filmHoleType, 0);
  EXPECT_EQ(c.refImgPercentWidth, 70);
  EXPECT_EQ(c.refImgPercentHeight, 70);
  EXPECT_EQ(c.deflateLeft + c.deflateTop + c.deflateRight + c.deflateBottom, 4);
  EXPECT_EQ(c.minPercentImg, 30);
  EXPECT_EQ(c.minPercentBorder, 1);
  EXPECT_EQ(c.skipFilmHolePercent, 0);

  // Type 1 reads the positive section and type 2 the negative one. Of the defaults checked here
  // only the colour enhance factor depends on the type, 17 against 10.
  for (int type : {1, 2}) {
    engine.ReadBalanceParams(type == 1 ? "RGB_BALANCE_V2_P" : "RGB_BALANCE_V2_N", type,
                             engine.IniPath("x.INI"));
    const BalanceParams &b = engine.balanceParams;
    EXPECT_FLOAT_EQ(b.shadowCropPercent, 0.12f);
    EXPECT_FLOAT_EQ(b.highlightCropPercent, 0.12f);
    EXPECT_EQ(b.extendLevel, 1);
    EXPECT_EQ(b.maxContrastLevel, 85);
    EXPECT_EQ(b.midtoneMaxSaturationPercent, 20);
    EXPECT_EQ(b.midtoneTolBrightPercent, 10);
    EXPECT_EQ(b.allMidtoneAdjust, 0);
    EXPECT_EQ(b.colorEnhanceFactor, type == 1 ? 17 : 10);
    EXPECT_EQ(b.colorEnhanceMulti, 50);
    EXPECT_EQ(b.maxModify[2], 10);
    EXPECT_EQ(b.adjust[1], 0);
    EXPECT_EQ(b.autoLevelFactor, 100);
  }
  engine.ReadColorParams("AUTO_COLOR_P", engine.IniPath("x.INI"));
  const ColorParams &k = engine.colorParams;
  EXPECT_FLOAT_EQ(k.extendLevel, 0.03f);
  EXPECT_EQ(k.saturationWeightH, 20);
  EXPECT_EQ(k.saturationWeightM, 40);
  EXPECT_EQ(k.saturationWeightS, 100);
  EXPECT_FLOAT_EQ(k.brightTolM, 0.1f);
  EXPECT_EQ(k.hueTol, 50);
  EXPECT_EQ(k.hueYellowMin, 30);
  EXPECT_EQ(k.hueYellowMax, 80);
  EXPECT_EQ(k.hueYellowMulti, 2);
}

TEST_F(EngineIni, FilesByModelClassAndOverrides) {
  // The holder kind picks between the 120 and 135 crop files of class 4. Classes 6 and 10 take
  // their colour parameters from the crop file, and class 3 combines a crop file from one folder
  // with balance and colour files from another.
  const struct {
    int modelClass, holderKind;
    const char *crop, *balance, *colour;
  } files[] = {
      {4, 1, "ZK58/AUTOCROP_V2-ZK58 - 120.INI", "ZK58/RGB_Balance_V2-CCD.INI", "ZK58/AUTOCOLOR-CCD.INI"},
      {4, 0, "ZK58/AUTOCROP_V2-ZK58 - 135.INI", "ZK58/RGB_Balance_V2-CCD.INI", "ZK58/AUTOCOLOR-CCD.INI"},
      {5, 0, "ZT71/AUTOCROP_V2.INI", "ZT71/RGB_Balance_V2-CCD.INI", "ZT71/AUTOCOLOR-CCD.INI"},
      {6, 0, "41QK/AUTOCROP_V2.INI", "41QK/RGB_Balance_V2-CCD.INI", "41QK/AUTOCROP_V2.INI"},
      {10, 2, "52QK/AUTOCROP_V2.INI", "52QK/RGB_Balance_V2-CCD.INI", "52QK/AUTOCROP_V2.INI"},
      {3, 0, "ZM41V/AUTOCROP_V2.INI", "ZT58/RGB_Balance_V2-CCD.INI", "ZT58/AUTOCOLOR-CCD.INI"},
  };
  for (const auto &f : files) {
    const EngineIniFiles e = EngineIniFilesFor(f.modelClass, f.holderKind);
    EXPECT_EQ(e.crop, f.crop) << f.modelClass;
    EXPECT_EQ(e.balance, f.balance) << f.modelClass;
    EXPECT_EQ(e.colour, f.colour) << f.modelClass;
  }
  // Both sections go into one file, so reading the negative section must not pick up the red
  // adjustment of 3 from the positive one.
  Write("ZK58/RGB_Balance_V2-CCD.INI",
        "[RGB_BALANCE_V2_N]\nIDC_COLOR_ENHANCE_FACTOR=12.5\nIDC_MAX_MODIFY_G=4\n[RGB_BALANCE_V2_P]\nIDC_"
        "ADJUST_R=3\n");
  // The path comes from the same lookup as above, which ties the file just written to model class
  // 4.
  engine.ReadBalanceParams("RGB_BALANCE_V2_N", 2, engine.IniPath(EngineIniFilesFor(4, 0).balance));
  EXPECT_FLOAT_EQ(engine.balanceParams.colorEnhanceFactor, 12.5f);
  EXPECT_FLOAT_EQ(engine.balanceParams.maxModify[1], 4);
  EXPECT_FLOAT_EQ(engine.balanceParams.adjust[0], 0) << "other section";
  Write("ZT71/AUTOCROP_V2.INI", "[AUTOCROP_POS]\nIDC_CROP_LEFT=12\nIDC_MIN_RIGHT=33\n");
  engine.ReadCropParams("AUTOCROP_POS", engine.IniPath("ZT71/AUTOCROP_V2.INI"));
  EXPECT_EQ(engine.cropParams.cropLeft, 12);
  EXPECT_EQ(engine.cropParams.minRight, 33);
  // A key that is absent from an existing file still gets its default.
  EXPECT_EQ(engine.cropParams.cropRight, 100);
}

TEST(Engine, AutoExposureCases) {
  // The exposures scale so that the highlight reaches 240: level 200 gives a factor of 1.2. A
  // channel that hits its limit sets the factor for all three, which keeps their ratio: red 6000
  // would become 7200, is held at 5000, and the others shrink by 5000 / 6000 to 83. The low limit
  // works the same way, 30 raised to 50 taking 200 to 333.
  const struct {
    const char *name;
    int bits, level;
    int32_t in[3], out[3];
  } cases[] = {
      {"highlightAt200", 8, 200, {100, 200, 300}, {120, 240, 360}},
      {"redLimit", 8, 200, {6000, 100, 100}, {5000, 83, 83}},
      {"greenLimit", 8, 120, {1000, 4000, 100}, {1500, 6000, 150}},
      {"blackWindowKeepsExposures", 8, 0, {140, 140, 140}, {140, 140, 140}},
      {"sixteenBit", 16, 30720, {100, 100, 100}, {200, 200, 200}},
      {"lowLimit", 8, 240, {30, 200, 200}, {50, 333, 333}},
  };
  for (const auto &c : cases) {
    CIP_RawImg img;
    // The level is in units of the image's own depth: 30720 at 16 bits is 120 x 256, so it doubles
    // the exposures just as 120 would at 8 bits.
    test::MakeImage(img, c.bits, 40, 40, Rgb{c.level, c.level, c.level});
    CIP_ImageProcess engine;
    engine.modelClass = 5;  // measures the whole image
    int32_t out[3];
    ASSERT_EQ(engine.iAutoExposure(img, 0, 1, c.in, out, false), kIpOk) << c.name;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.out[k]) << c.name << " channel " << k;
  }
  // A clipped highlight scales down by the share at the top, to no less than 0.68.
  CIP_RawImg img;
  test::MakeImage(img, 8, 40, 40, Rgb{255, 255, 255});
  CIP_ImageProcess engine;
  engine.modelClass = 7;
  const int32_t in[3] = {1000, 1000, 1000};
  int32_t out[3];
  ASSERT_EQ(engine.iAutoExposure(img, 0, 1, in, out, false), kIpOk);
  // All pixels are at the top level, so the scaling reaches its floor: 1000 x 0.68 = 680.
  EXPECT_EQ(out[0], 680);
}

// Checks both hole tests. The two-band result is not a bit mask: 1 means only the first band is
// dark, 2 only the second, 3 neither and 4 both.
TEST(Engine, FilmHoleTest) {
  // Model classes 5 and 7: two bands, dark (below 11) or not.
  const struct {
    bool firstDark, secondDark;
    int result;
  } two[] = {{true, true, 4}, {false, true, 2}, {true, false, 1}, {false, false, 3}};
  for (const auto &c : two) {
    CIP_RawImg img;
    test::MakeImage(img, 8, 200, 200, Rgb{100, 100, 100});
    // The first band lies along the top and the second is its mirror image along the left side.
    // Level 5 is below the dark limit of 11, the background of 100 well above it.
    if (c.firstDark) test::FillRect(img, 80, 24, 120, 30, Rgb{5, 5, 5});
    if (c.secondDark) test::FillRect(img, 24, 80, 30, 120, Rgb{5, 5, 5});
    CIP_ImageProcess engine;
    int32_t result = -1;
    ASSERT_EQ(engine.CheckFilmHoles(img, 5, 0, result), kIpOk);
    EXPECT_EQ(result, c.result) << c.firstDark << c.secondDark;
  }
  // Other models, holder kind 0: the range is (1, 95 % of the top band's grey).
  CIP_RawImg img;
  test::MakeImage(img, 16, 240, 240, Rgb{200 << 8, 200 << 8, 200 << 8});
  // Sets the upper end of the range: 95 % of 220 is 209, so the body at 200 falls inside and the
  // band at 250 outside.
  test::FillRect(img, 0, 0, 240, 2, Rgb{220 << 8, 220 << 8, 220 << 8});
  test::FillRect(img, 0, 118, 240, 124, Rgb{250 << 8, 250 << 8, 250 << 8});  // 6/12 band outside
  CIP_ImageProcess engine;
  int32_t result = -1;
  ASSERT_EQ(engine.CheckFilmHolesAlt(img, 0, result), kIpOk);
  EXPECT_EQ(result, 2);
  // Row 90 is 4.5/12 of 240. Black falls below the lower bound of 1, while row 160, at 8/12, keeps
  // the level of 200. The bright band at row 120 is still there, so this band takes precedence
  // over it.
  test::FillRect(img, 0, 88, 240, 94, Rgb{0, 0, 0});  // 4.5/12 band outside, 8/12 band inside
  ASSERT_EQ(engine.CheckFilmHolesAlt(img, 0, result), kIpOk);
  EXPECT_EQ(result, 1);
}

// The upper limit is 4 times the exposure in mode 1 and 1.5 times in mode 0. The lower limit is
// 0.8 times the exposure in both: 200 gives 160 and 1000 gives 800.
TEST(Engine, ScaleExposureLimits) {
  CIP_ImageProcess engine;
  const int32_t e[3] = {100, 200, 1000};
  int32_t up[3], low[3];
  engine.mode = 1;
  engine.ScaleExposureLimits(e, up, low);
  EXPECT_EQ(up[0], 400);
  EXPECT_EQ(up[2], 4000);
  EXPECT_EQ(low[1], 160);
  engine.mode = 0;
  engine.ScaleExposureLimits(e, up, low);
  EXPECT_EQ(up[0], 150);
  EXPECT_EQ(up[1], 300);
  EXPECT_EQ(low[2], 800);
}

TEST(Engine, LevelSetsAndMidtone) {
  CIP_ImageProcess engine;
  // A set with output shadow -1 is the identity; a midtone outside the range leaves the table.
  engine.levelSets[0] = LevelSet{0, -1, 0, 0, 0, 0};
  engine.levelSets[1] = LevelSet{0, 0, 0, 128, 255, 255};
  // This set has a valid midtone and maps input 100 to output 128, in contrast to the set before
  // it, whose input midtone is 0.
  engine.levelSets[2] = LevelSet{0, 0, 100, 128, 255, 255};
  // A marker that no level curve would put here; finding it after the build proves that the table
  // was left alone.
  engine.Lut(1)[50] = 7;
  engine.BuildLevelTables(8);
  EXPECT_EQ(engine.Lut(0)[77], 77);
  EXPECT_EQ(engine.Lut(1)[50], 7);
  EXPECT_EQ(engine.Lut(2)[100], 128);
  // Needs the 8-bit tables built first, as it widens them: entry 100 becomes entry 100 x 256 =
  // 25600, and its value 128 becomes 32768.
  engine.BuildLevelTables16From8();
  EXPECT_EQ(engine.Lut(2)[25600], 32768);

  CIP_RawImg img;
  test::MakeImage(img, 8, 40, 40, Rgb{100, 100, 100});
  ASSERT_EQ(engine.iAutoMidtone(img, 1, false), kIpOk);
  EXPECT_EQ(test::GetPixel(img, 20, 20).g, 140) << "positive: the mean goes to 140 %";
  CIP_RawImg neg;
  test::MakeImage(neg, 16, 40, 40, Rgb{150 << 8, 150 << 8, 150 << 8});
  CIP_ImageProcess e2;
  ASSERT_EQ(e2.iAutoMidtone(neg, 2, false), kIpOk);
  // A negative is darkened by 25 %. In whole numbers 150 x 25 / 100 is 37, so the result is level
  // 113, shifted up to 16 bits.
  EXPECT_EQ(test::GetPixel(neg, 5, 5).r, (150 - 150 * 25 / 100) << 8);
}

// The ramp gives red 60 to 159, green 70 to 169 and blue 80 to 179. The checks sit 8 columns in
// from each end, so red 68 must already be black and blue 171 already white.
TEST(Engine, AutoLevelStretchesTheWindow) {
  CIP_RawImg img;
  test::MakeImage(img, 8, 100, 100, Rgb{0, 0, 0});
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) test::SetPixel(img, x, y, Rgb{60 + x, 70 + x, 80 + x});
  CIP_ImageProcess engine;
  // The level step measures inside this window. iAutoCrop normally sets it, so a test that skips
  // the crop has to fill it in.
  engine.mergeWindow = Rect{0, 0, 100, 100};
  ASSERT_EQ(engine.iAutoLevel(img, 1), kIpOk);
  EXPECT_EQ(test::GetPixel(img, 8, 50).r, 0);
  EXPECT_EQ(test::GetPixel(img, 91, 50).b, 255);
}

// A slide frame with its surroundings (film base, perforations, the neighbours' gaps) as
// an 8-bit preview.
struct FilmArea {
  CIP_RawImg image;
  Rect frame;  // ground truth in pixels
};

// Renders one frame with a margin on all four sides and notes where the frame must lie in the
// pixels. At 200 dpi a margin of 3.5 mm is 27.6 pixels, so the frame starts at 28.
void RenderSlideArea(FilmArea &area, int frameIndex, double dpi, double margin) {
  const auto scene = simfilm::Scene::Create("slide-135");
  const simfilm::Rect f = scene->Frames()[frameIndex];
  // Millimetres per pixel, 0.127 at 200 dpi; dividing a length on the film by it gives pixels.
  const double mm = 25.4 / dpi;
  const int w = static_cast<int>((f.Width() + 2 * margin) / mm),
            h = static_cast<int>((f.Height() + 2 * margin) / mm);
  const auto film = scene->RenderArea(f.left - margin, f.top - margin, dpi, w, h, true);
  test::FromFilm(area.image, film, 8);
  // Adding 0.5 before the cast rounds to the nearest pixel, where a plain cast would shift the
  // expected edges by up to one.
  area.frame = Rect{static_cast<int>(margin / mm + 0.5), static_cast<int>(margin / mm + 0.5),
                    static_cast<int>((margin + f.Width()) / mm + 0.5),
                    static_cast<int>((margin + f.Height()) / mm + 0.5)};
}

TEST(Engine, AutoCropFindsTheSlideFrame) {
  for (int frame : {0, 1, 3, 5}) {
    for (double dpi : {200.0, 400.0}) {
      FilmArea area;
      RenderSlideArea(area, frame, dpi, 3.5);
      CIP_ImageProcess engine;
      engine.dataFolder = test::TempFolder("autocrop");  // no INI: the defaults
      std::vector<Rect> rects;
      ASSERT_EQ(engine.iAutoCrop(area.image, 3, 0, 1, 0, rects), kIpOk);
      ASSERT_EQ(rects.size(), 1u);
      // The detected frame and the returned rectangle are different things: the rectangle is
      // compared with the frame below and must not reach outside it at the left or the bottom.
      const Rect &got = engine.cropParams.frame;
      const std::string where = "frame " + std::to_string(frame) + " at " + std::to_string(int(dpi));
      // The tolerance is in pixels at both resolutions, so it is about 0.38 mm at 200 dpi and half
      // that at 400.
      EXPECT_NEAR(got.left, area.frame.left, 3) << where;
      EXPECT_NEAR(got.top, area.frame.top, 3) << where;
      EXPECT_NEAR(got.right, area.frame.right, 3) << where;
      EXPECT_NEAR(got.bottom, area.frame.bottom, 3) << where;
      EXPECT_EQ(engine.mergeWindow.left, rects[0].left);
      EXPECT_GE(rects[0].left, got.left);
      EXPECT_LE(rects[0].bottom, got.bottom);
    }
  }
}

// Mean spread max - min of the channels over the frame's neutral step wedge (the middle
// steps, away from clipping), in levels.
double WedgeSpread(const CIP_RawImg &img) {
  const int y0 = img.height * 86 / 100, y1 = img.height * 93 / 100;
  double spread = 0;
  int n = 0;
  for (int step = 2; step < 6; ++step) {
    // The wedge runs from 8 % to 92 % of the width in eight equal steps. Cutting 2 % from each
    // side of a step keeps its borders out: at a width of 1000, step 2 is sampled from about 310
    // to 375.
    const int x0 = static_cast<int>(img.width * (0.08 + 0.84 * step / 8) + img.width * 0.02);
    const int x1 = static_cast<int>(img.width * (0.08 + 0.84 * (step + 1) / 8) - img.width * 0.02);
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Rgb p = test::GetPixel(img, x, y);
        sum[0] += p.r;
        sum[1] += p.g;
        sum[2] += p.b;
        ++count;
      }
    // The channels are summed over the whole step before they are compared, so pixel noise
    // averages out and only a real colour offset counts. Means of 200, 176 and 150 give a spread
    // of 50.
    spread += (std::max({sum[0], sum[1], sum[2]}) - std::min({sum[0], sum[1], sum[2]})) / count;
    ++n;
  }
  return spread / n;
}

// Multiplies each channel in place by its own factor and limits the result to the top level of the
// image's depth, so a factor above 1 cannot overflow a sample.
void AddCast(CIP_RawImg &img, double r, double g, double b) {
  const int max = img.bits == 8 ? 255 : 65535;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const Rgb p = test::GetPixel(img, x, y);
      test::SetPixel(
          img, x, y,
          Rgb{std::min(max, int(p.r * r)), std::min(max, int(p.g * g)), std::min(max, int(p.b * b))});
    }
}

// A warm cast (green and blue held back) over a frame is reduced to less than half, as
// measured on the frame's neutral wedge. The colour analysis finds its cast window in
// frame 1 (in frame 3 it finds none and rightly changes nothing: 1303).
TEST(Engine, BalanceAndColourReduceACast) {
  const auto scene = simfilm::Scene::Create("slide-135");
  const struct {
    const char *name;
    int frame;
    bool balance;
  } cases[] = {{"balance frame 1", 1, true}, {"balance frame 3", 3, true}, {"colour frame 1", 1, false}};
  for (const auto &c : cases) {
    for (int bits : {8, 16}) {
      CIP_RawImg img;
      // The cast and the correction both change the image in place, so each case and depth starts
      // from a new rendering.
      test::FromFilm(img, scene->RenderFrame(c.frame, 250, false), bits);
      AddCast(img, 1.0, 0.88, 0.75);
      // Taken after the cast is added and before the engine runs; the result is judged against
      // this value, not against a perfectly neutral wedge.
      const double cast = WedgeSpread(img);
      CIP_ImageProcess engine;
      engine.dataFolder = test::TempFolder("cast");
      // No crop runs here, so the window is set by hand to the whole frame.
      engine.mergeWindow = Rect{0, 0, img.width, img.height};
      const int status = c.balance ? engine.iAutoRGBBalance(img, 1, true) : engine.iAutoColor(img, 1);
      ASSERT_EQ(status, kIpOk) << c.name << " at " << bits << " bits";
      EXPECT_LT(WedgeSpread(img), 0.5 * cast) << c.name << " at " << bits << " bits";
    }
  }
}

}  // namespace
}  // namespace tavro::drvimg
