// Film-base measurement of the driver image library.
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
constexpr FilmBaseGains kBaseGains{155, 209, 440};  // peaks 100.5, 140.5, 200.5

// A 200 x 100 preview of a strip: film base everywhere, frames with gaps between them.
void Strip(CIP_RawImg &img, Rgb base, Rgb frame, int firstFrameLeft) {
  test::MakeImage(img, 8, 200, 100, base);
  for (int left = firstFrameLeft; left < 200; left += 70)
    test::FillRect(img, left, 25, std::min(left + 60, 200), 95, frame);
}

struct FilmBaseCase {
  const char *name;
  int stripMode, filmType;
  void (*make)(CIP_RawImg &);
  FilmBaseGains gains;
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
       test::FillRect(i, 0, 0, 200, 23, kLeader);
     },
     kBaseGains,
     {5, 20, 9, 70}},
    {"wideModeGapAtLeftEdge",
     2,
     1,
     [](CIP_RawImg &i) {
       Strip(i, kBase, kFrame, 12);
       test::FillRect(i, 0, 0, 200, 24, kLeader);
     },
     kBaseGains,
     {0, 20, 5, 100}},
    {"onlyTheRightEdgeIsClear",
     1,
     2,
     [](CIP_RawImg &i) {
       test::MakeImage(i, 8, 200, 100, kFrame);
       test::FillRect(i, 0, 0, 200, 25, kLeader);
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
       Strip(i, Rgb{220, 230, 240}, kFrame, 20);
     },
     {194, 416, 707},
     {96, 20, 100, 70}},
    {"monochromeStrip",
     1,
     4,
     [](CIP_RawImg &i) {
       Strip(i, Rgb{150, 150, 150}, Rgb{40, 40, 40}, 20);
     },
     {229, 229, 229},
     {40, 1, 60, 21}},
    {"monochromeDenseBase",
     1,
     4,
     [](CIP_RawImg &i) {
       Strip(i, Rgb{215, 200, 190}, Rgb{40, 40, 40}, 20);
     },
     {180, 180, 180},
     {96, 20, 100, 70}},
    {"uniform135WholeImage",
     0,
     3,
     [](CIP_RawImg &i) {
       test::MakeImage(i, 8, 16, 16, Rgb{135, 135, 135});
     },
     {200, 200, 200},
     {0, 0, 100, 100}},
    {"blackColourFilm",
     0,
     1,
     [](CIP_RawImg &i) {
       test::MakeImage(i, 8, 16, 16, Rgb{0, 0, 0});
     },
     {194, 416, 707},
     {0, 0, 100, 100}},
    {"blackMonochromeFilm",
     0,
     4,
     [](CIP_RawImg &i) {
       test::MakeImage(i, 8, 16, 16, Rgb{0, 0, 0});
     },
     {180, 180, 180},
     {0, 0, 100, 100}},
};

class FilmBaseTest : public ::testing::TestWithParam<FilmBaseCase> {};

TEST_P(FilmBaseTest, Gains) {
  const FilmBaseCase &c = GetParam();
  CIP_RawImg img;
  c.make(img);
  auto engine = std::make_unique<CIP_ImageProcess>();
  FilmBaseGains out{-1, -1, -1};
  EXPECT_EQ(engine->MeasureFilmBase(img, c.stripMode, c.filmType, out), 0);
  EXPECT_EQ(out.red, c.gains.red);
  EXPECT_EQ(out.green, c.gains.green);
  EXPECT_EQ(out.blue, c.gains.blue);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(engine->filmBaseRegion[k], c.region[k]) << k;
  EXPECT_EQ(img.hueLow, -1);  // the search's hue range does not outlive it
}

INSTANTIATE_TEST_SUITE_P(Strips, FilmBaseTest, ::testing::ValuesIn(kFilmBaseCases),
                         [](const auto &info) { return std::string(info.param.name); });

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
  EXPECT_EQ(peak[2], 79.5f);
  EXPECT_EQ(FindChannelPeaks(kFilmKindOther, img, whole, 200, 200, rect, peak), kIpPeakSearchBounds);
  EXPECT_EQ(FindChannelPeaks(kFilmKindOther, img, whole, 200, 250, rect, peak), kIpNoPeak);
}

}  // namespace
}  // namespace tavro::drvimg
