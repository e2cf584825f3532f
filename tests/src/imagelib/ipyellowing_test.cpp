#include "ipyellowing.h"

#include "ipbalance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "ipinirows.h"
#include "iptestutil.h"
#include "ipwedge.h"
#include "simfilm.h"

namespace {

std::unique_ptr<CIP_ImageProcess> NewEngine(int modelId) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_bSaveLog = 0;
  engine->m_iModelId = modelId;
  return engine;
}

void Fill(CIP_RawImg &img, int w, int h, std::vector<int> rgb) {
  ASSERT_EQ(img.Allocate("t", 8, 3, w, h, 300), IP_OK);
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) img.pImageData[i * 3 + c] = static_cast<uint8_t>(rgb[c]);
}

// Grey pixels at the given levels, in the given shares of the image (in percent).
void Levels(CIP_RawImg &img, std::vector<std::pair<int, int>> levelShares) {
  ASSERT_EQ(img.Allocate("t", 8, 3, 100, 100, 300), IP_OK);
  int i = 0;
  for (const auto &ls : levelShares)
    for (int k = 0; k < ls.second * 100; ++k, ++i) std::memset(img.pImageData + i * 3, ls.first, 3);
  ASSERT_EQ(i, 10000);
}

std::vector<int> Pixel(const CIP_RawImg &img, int i) {
  return {img.pImageData[i * 3], img.pImageData[i * 3 + 1], img.pImageData[i * 3 + 2]};
}

class YellowingTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_ = IPCore().programFolder;
    IPCore().programFolder = (dir_ / "").string();
  }
  void TearDown() override {
    IPCore().programFolder = saved_;
    TempFolderTest::TearDown();
  }
  std::string Log() {
    std::ifstream in(dir_ / "SaveLog.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string saved_;
};

}  // namespace

TEST_F(YellowingTest, MeasuredOnlyForNegativesWithColourRestoration) {
  struct Case {
    int modelId, filmKind;
    uint8_t restore;
    uint8_t yellowed;
    bool measured;
  };
  // Inverted means (150, 100, 80): factor (70 + 20) / 110 + 1 = 1.82.
  for (const Case &c : {Case{4, 2, 1, 1, true}, Case{15, 2, 1, 0, true}, Case{4, 2, 0, 0, false},
                        Case{4, 1, 1, 0, false}, Case{4, 4, 1, 0, false}}) {
    SCOPED_TRACE(c.modelId * 100 + c.filmKind * 10 + c.restore);
    auto e = NewEngine(c.modelId);
    e->m_bColorRestore = c.restore;
    e->m_bYellowedFilm = 1 - c.yellowed;
    e->m_fYellowingFilmFactor = 5.0f;
    CIP_RawImg img;
    Fill(img, 40, 40, {105, 155, 175});
    EXPECT_EQ(e->iYellowingFactor(&img, c.filmKind), 0);
    EXPECT_EQ(e->m_bYellowedFilm, c.yellowed);
    if (c.measured) {
      EXPECT_NEAR(e->m_fYellowingFilmFactor, 90.0f / 110.0f + 1.0f, 0.02f);
    } else {
      EXPECT_EQ(e->m_fYellowingFilmFactor, 0.0f);
    }
    EXPECT_EQ(e->m_BalanceV3.fYellowingThreshold, c.modelId == 15 ? 1.98f : 1.0f);
    EXPECT_EQ(e->m_BalanceV3.rtProcessImageArea.left, 10);
    EXPECT_EQ(e->m_BalanceV3.rtProcessImageArea.bottom, 30);
    EXPECT_EQ(Pixel(img, 0), (std::vector<int>{105, 155, 175}));
  }
}

// The yellowing operations read the negative crop percentages and the sampling percentage;
// a value outside 0 to 100 takes the key's default.
TEST_F(YellowingTest, ValuesOutsideTheirRangeGiveTheDefault) {
  std::unique_ptr<CIP_ImageProcess> e;
  auto crop = [&](int i) { return [&, i]() { return e->m_fBalanceCropPercent[i]; }; };
  const std::vector<IniKeyRow> rows = {{"IDC_CROP_LEFT", 25.0f, 0.0f, "-1", crop(0)},
                                       {"IDC_CROP_TOP", 25.0f, 100.0f, "101", crop(1)},
                                       {"IDC_CROP_RIGHT", 75.0f, 0.0f, "-0.5", crop(2)},
                                       {"IDC_CROP_BOTTOM", 75.0f, 100.0f, "100.5", crop(3)},
                                       {"IDC_RESAMPLE_PROCESS_PERCENT", 30.0f, 100.0f, "101",
                                        [&]() { return e->m_BalanceV3.fResampleProcessPercent; }}};
  const std::string path = NewEngine(4)->ParameterFilePath(IPParamFile::RgbBalanceV3).c_str();
  CIP_RawImg img;
  ExpectValuesOutsideTheRangeGiveTheDefault(path, "RGB_BALANCE_V3_N", rows, [&]() {
    e = NewEngine(4);
    e->m_bColorRestore = 1;
    Fill(img, 40, 40, {105, 155, 175});
    e->iYellowingFactor(&img, 2);
  });
  ExpectValuesOutsideTheRangeGiveTheDefault(path, "RGB_BALANCE_V3_N", rows, [&]() {
    e = NewEngine(4);
    e->m_bYellowedFilm = 1;
    Fill(img, 40, 40, {105, 155, 175});
    e->iReadBalanceParameters(&img, &img);
  });
}

TEST_F(YellowingTest, TheCorrectionDoesNothingForFilmThatIsNotYellowed) {
  auto e = NewEngine(4);
  e->m_fBalanceCropPercent[0] = 42.0f;
  CIP_RawImg img;
  Fill(img, 40, 40, {105, 155, 175});
  EXPECT_EQ(e->iReadBalanceParameters(&img, &img), 0);
  EXPECT_EQ(e->m_fBalanceCropPercent[0], 42.0f) << "no file read";
  EXPECT_EQ(Pixel(img, 0), (std::vector<int>{105, 155, 175}));
}

TEST_F(YellowingTest, TheCorrectionNeutralisesTheMeanWithoutAddingYellow) {
  auto e = NewEngine(4);
  e->m_bYellowedFilm = 1;
  CIP_RawImg img;
  Fill(img, 40, 40, {105, 155, 175});  // an uninverted negative, inverted (150, 100, 80)
  EXPECT_EQ(e->iReadBalanceParameters(&img, &img), 0);
  EXPECT_EQ(e->m_fBalanceCropPercent[2], 75.0f);
  const std::vector<int> p = Pixel(img, 0);
  const int r = 255 - p[0], g = 255 - p[1], b = 255 - p[2];
  EXPECT_LT(std::max({r, g, b}) - std::min({r, g, b}), 150 - 80) << "the cast is reduced";
  EXPECT_LE(b, 255) << "no overflow";
  // An all-black image (k = 1) stays black.
  Fill(img, 40, 40, {255, 255, 255});  // black once inverted
  EXPECT_EQ(e->iReadBalanceParameters(&img, &img), 0);
  EXPECT_EQ(Pixel(img, 5), (std::vector<int>{255, 255, 255}));
}

TEST(CmyGainsTest, CasesOfTheGains) {
  CIP_RawImg img;
  // Red largest: c = 0, so a cyan gain of 0 gives c + k.
  Fill(img, 2, 2, {200, 100, 50});
  ApplyCmyGains(&img, 0, 0.0f, 1.0f, 1.0f);
  EXPECT_EQ(Pixel(img, 0), (std::vector<int>{157, 100, 50}));
  // Yellow never grows.
  Fill(img, 2, 2, {200, 100, 50});
  ApplyCmyGains(&img, 0, 1.0f, 1.0f, 2.0f);
  EXPECT_EQ(Pixel(img, 1), (std::vector<int>{200, 100, 50}));
  // Yellow halved: blue comes up.
  ApplyCmyGains(&img, 0, 1.0f, 1.0f, 0.5f);
  EXPECT_GT(Pixel(img, 1)[2], 50);
  EXPECT_EQ(Pixel(img, 1)[0], 200);
  // Black stays black, inverted or not.
  Fill(img, 2, 2, {0, 0, 0});
  ApplyCmyGains(&img, 0, 0.7f, 1.3f, 0.9f);
  EXPECT_EQ(Pixel(img, 3), (std::vector<int>{0, 0, 0}));
  Fill(img, 2, 2, {255, 255, 255});
  ApplyCmyGains(&img, 1, 0.7f, 1.3f, 0.9f);
  EXPECT_EQ(Pixel(img, 3), (std::vector<int>{255, 255, 255}));
  // Bands: a tall 16-bit image equals its rows done one by one.
  CIP_RawImg tall, row;
  ASSERT_EQ(tall.Allocate("t", 16, 3, 7, 101, 300), IP_OK);
  uint16_t *d = reinterpret_cast<uint16_t *>(tall.pImageData);
  for (int i = 0; i < 7 * 101 * 3; ++i) d[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  std::vector<uint16_t> want;
  for (int y = 0; y < 101; ++y) {
    ASSERT_EQ(row.Allocate("r", 16, 3, 7, 1, 300), IP_OK);
    std::memcpy(row.pImageData, d + y * 21, 42);
    ApplyCmyGains(&row, 1, 1.2f, 0.8f, 0.6f);
    const uint16_t *r = reinterpret_cast<uint16_t *>(row.pImageData);
    want.insert(want.end(), r, r + 21);
  }
  ApplyCmyGains(&tall, 1, 1.2f, 0.8f, 0.6f);
  EXPECT_EQ(std::vector<uint16_t>(d, d + 7 * 101 * 3), want);
}

TEST(MidtoneCurveLevelsTest, BandsAndLimits) {
  CIP_RawImg img;
  BalanceLevels l;
  const IPRect all{0, 0, 100, 100};
  // The middle band's mean exactly half: the midtone stays at half.
  Levels(img, {{10, 10}, {127, 35}, {129, 35}, {250, 20}});
  MidtoneCurveLevels(&l, &img, 1, 0, 0, 60.0f, 5.0f, 100.0f, all);
  EXPECT_EQ(l.wMidtoneIn[3], 128);
  EXPECT_EQ(l.wMidtoneOut[3], 128);
  EXPECT_EQ(l.wHighlightIn[3], 255);
  // Over-exposed: a positive is lowered by 3.5 x 12, other film by 12.
  MidtoneCurveLevels(&l, &img, 1, 0, 1, 60.0f, 5.0f, 100.0f, all);
  EXPECT_EQ(l.wMidtoneIn[3], 121);
  MidtoneCurveLevels(&l, &img, 2, 0, 1, 60.0f, 5.0f, 100.0f, all);
  EXPECT_EQ(l.wMidtoneIn[3], 151);
  // An empty rectangle (both bands empty) and an all-black image keep the point in range.
  for (uint8_t over : {0, 1}) {
    MidtoneCurveLevels(&l, &img, 1, 0, over, 60.0f, 5.0f, 100.0f, IPRect{0, 0, 0, 0});
    EXPECT_GT(l.wMidtoneIn[3], 0);
    EXPECT_LT(l.wMidtoneIn[3], 255);
    Levels(img, {{0, 100}});
    MidtoneCurveLevels(&l, &img, 2, 0, over, 75.0f, 5.0f, 100.0f, all);
    EXPECT_GT(l.wMidtoneIn[3], 0);
    EXPECT_LT(l.wMidtoneIn[3], 255);
  }
}

TEST_F(YellowingTest, MidtoneCurveLevelSetsAndLog) {
  struct Case {
    int modelId, filmKind;
    const char *percent;
  };
  for (const Case &c : {Case{16, 1, "60.00"}, Case{24, 1, "60.00"}, Case{20, 2, "60.00"},
                        Case{20, 4, "75.00"}, Case{9, 1, "75.00"}}) {
    SCOPED_TRACE(c.modelId * 10 + c.filmKind);
    std::filesystem::remove(dir_ / "SaveLog.txt");
    auto e = NewEngine(c.modelId);
    e->m_bSaveLog = 1;
    e->m_strLogFolder = dir_.string().c_str();
    e->m_BalanceV3.rtProcessImageArea = IPRect{0, 0, 100, 100};
    CIP_RawImg img;
    Levels(img, {{10, 10}, {90, 40}, {100, 30}, {250, 20}});
    EXPECT_EQ(e->iAdjustMidtoneCurve(&img, c.filmKind, &img), 0);
    const int mi = e->m_MidtoneLevels.wMidtoneIn[3], mo = e->m_MidtoneLevels.wMidtoneOut[3];
    const LevelSet &s = e->m_LevelSets[2];
    EXPECT_EQ((std::vector<int>{s.Shadow_In, s.Shadow_Out, s.Midtone_In, s.Midtone_Out, s.Highlight_In,
                                s.Highlight_Out}),
              (std::vector<int>{mi / 2, mo / 2, mi, mo, 255, 255}));
    const LevelSet &w = e->m_LevelSets[7];
    EXPECT_EQ(w.Shadow_In, (mi / 2) * 256);
    EXPECT_EQ(w.Highlight_Out, 65535);
    EXPECT_EQ(e->m_wToneLutR[65535], 65535);
    EXPECT_EQ(e->m_wToneLutG[w.Midtone_In], w.Midtone_Out);
    const std::string log = Log();
    EXPECT_NE(log.find("iAdjustMidtoneCurve start\r\n"), std::string::npos);
    EXPECT_NE(log.find(std::string("fAdjust_Midtone_Percent: ") + c.percent + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("All-two:\tMidtone_In: "), std::string::npos);
    EXPECT_EQ(e->m_BalanceV3.bNegativeImageData, 0);
  }
}

// A light frame (most of it near white, a few dark and middle tones) on a model of the
// group: a colour negative's midtone is pulled down toward half, while black-and-white film
// keeps every level as the balance left it.
TEST_F(YellowingTest, ALightBlackAndWhiteFrameKeepsItsTones) {
  struct Case {
    int filmKind;
    bool kept;
  };
  for (const Case &c : {Case{2, false}, Case{4, true}}) {
    SCOPED_TRACE(c.filmKind);
    auto e = NewEngine(20);
    CIP_RawImg img;
    Levels(img, {{30, 5}, {80, 5}, {133, 5}, {230, 40}, {240, 40}, {246, 5}});
    const std::vector<int> before[3] = {Pixel(img, 0), Pixel(img, 700), Pixel(img, 5000)};
    EXPECT_EQ(e->iAdjustMidtoneCurve(&img, c.filmKind, &img), 0);
    const std::vector<int> after[3] = {Pixel(img, 0), Pixel(img, 700), Pixel(img, 5000)};
    for (int i = 0; i < 3; ++i) {
      if (c.kept)
        EXPECT_EQ(after[i], before[i]) << i;
      else if (i > 0)  // the middle and light tones
        EXPECT_LT(after[i][0], before[i][0] - 10) << i;
    }
  }
}

// A dark black-and-white frame (most of it in the shadows and lower midtones, a few light
// tones), the levels spread evenly over the image so that every rectangle of whole 10 x 10
// tiles holds them in their shares: the midtone point the rule finds lies below half, and the
// curve raises the midtones to it, keeping the levels in their order. On a model of the group
// and on one outside it, which measures in the rectangle it is given.
TEST_F(YellowingTest, ADarkBlackAndWhiteFrameHasItsMidtonesRaised) {
  const std::vector<std::pair<int, int>> shares = {{12, 10}, {35, 30}, {60, 25},
                                                   {90, 25}, {150, 7}, {230, 3}};
  for (int modelId : {20, 9}) {
    SCOPED_TRACE(modelId);
    auto e = NewEngine(modelId);
    e->m_BalanceV3.rtProcessImageArea = IPRect{25, 25, 75, 75};
    e->m_BalanceV3.bNegativeImageData = 0;
    CIP_RawImg img;
    ASSERT_EQ(img.Allocate("t", 8, 3, 100, 100, 300), IP_OK);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        int cell = (y % 10) * 10 + x % 10, level = 0;
        for (const auto &ls : shares)
          if ((cell -= ls.second) < 0) {
            level = ls.first;
            break;
          }
        std::memset(img.pImageData + (y * 100 + x) * 3, level, 3);
      }
    // The rule's own point for this frame: over-exposed (40 % of it in the lowest 15 % of its
    // range); the middle band 35 and 60 (mean 46.4) and the upper band 90, 150 and 230 (mean
    // 114) give 102, lowered by 12 to 90 and held at the cap, 117 lowered by 12 to 105.
    uint8_t over = 0;
    CheckOverExposure(&over, &img, 0, 100.0f, IPRect{25, 25, 75, 75}, 0.12f);
    EXPECT_EQ(over, 1);
    BalanceLevels rule;
    MidtoneCurveLevels(&rule, &img, 4, 0, over, 75.0f, 5.0f, 100.0f, IPRect{25, 25, 75, 75});
    ASSERT_EQ(rule.wMidtoneIn[3], 105);

    EXPECT_EQ(e->iAdjustMidtoneCurve(&img, 4, &img), 0);
    EXPECT_EQ(e->m_MidtoneLevels.wMidtoneIn[3], rule.wMidtoneIn[3]);
    EXPECT_EQ(e->m_LevelSets[3].Midtone_In, rule.wMidtoneIn[3]);
    EXPECT_EQ(e->m_LevelSets[3].Midtone_Out, 128);
    std::vector<int> after;
    for (int cell : {0, 10, 40, 65, 90, 97}) after.push_back(img.pImageData[cell / 10 * 300 + cell % 10 * 3]);
    for (size_t i = 1; i < after.size(); ++i) EXPECT_GT(after[i], after[i - 1]) << i;
    EXPECT_GE(after[2], 60 + 10);  // the lower midtones
    EXPECT_GE(after[3], 90 + 10);
  }
}

TEST(MidtoneLevelSetTest, OneFiftyAndOneTwentyEightInBothForms) {
  auto e = NewEngine(9);
  BalanceLevels curve{};
  for (int c = 0; c < 4; ++c) {
    curve.wShadowIn[c] = 75;
    curve.wShadowOut[c] = 64;
    curve.wMidtoneIn[c] = 150;
    curve.wMidtoneOut[c] = 128;
    curve.wHighlightIn[c] = curve.wHighlightOut[c] = 255;
  }
  e->SetLevelSetsFromBalance(curve, 8);
  const LevelSet &s = e->m_LevelSets[4];
  EXPECT_EQ((std::vector<int>{s.Shadow_In, s.Shadow_Out, s.Midtone_In, s.Midtone_Out, s.Highlight_In,
                              s.Highlight_Out}),
            (std::vector<int>{19200, 16384, 38400, 32768, 65535, 65535}));
}

// Faded dyes on the synthetic film: a faded frame against the same frame of the same seed
// without fading, as the mean absolute difference per sample in 8-bit units, before any
// processing and after both went through the raw steps in their order (yellowing factor,
// yellowing correction, balance, colour, midtone curve). The negatives are taken as the
// scanner delivers them, with the per-channel exposure that brings the fresh film's base to
// full scale: the yellowing measure judges the colour of the plainly inverted picture, which
// under an unexposed orange mask is always blue. The faded film is the negative whose dyes
// faded and whose yellow dye has gone (the synthetic film's yellowed film).
namespace {

using tavro::simfilm::Scene;
using tavro::simfilm::SceneOptions;

void RenderNegative(const Scene &scene, const Scene &fresh, int frame, CIP_RawImg &img) {
  const auto px = scene.RenderFrame(frame, 150, false);
  ASSERT_EQ(img.Allocate("frame", 16, 3, px.width, px.height, 150), IP_OK);
  const auto base = fresh.BaseLevels();
  uint16_t *d = reinterpret_cast<uint16_t *>(img.pImageData);
  for (size_t i = 0; i < static_cast<size_t>(px.width) * px.height; ++i)
    for (int c = 0; c < 3; ++c)
      d[i * 3 + c] = static_cast<uint16_t>(std::min(
          65535.0f, static_cast<float>(px.rgbi[i * 4 + c]) * 65535.0f / static_cast<float>(base[c])));
}

float MeanError8(const CIP_RawImg &a, const CIP_RawImg &b) {
  const uint16_t *x = reinterpret_cast<const uint16_t *>(a.pImageData);
  const uint16_t *y = reinterpret_cast<const uint16_t *>(b.pImageData);
  const size_t n = static_cast<size_t>(a.iWidth) * a.iHeight * 3;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(static_cast<int>(x[i]) - static_cast<int>(y[i]));
  return static_cast<float>(sum / static_cast<double>(n) / 256.0);
}

// The negative raw steps of id 20 with colour restoration; `full` false leaves out the
// yellowing correction and the automatic colour. Returns m_bYellowedFilm.
int RunNegativeChain(CIP_RawImg &img, bool full) {
  auto e = NewEngine(20);
  e->m_bColorRestore = 1;
  auto area = [&] { e->m_rtProcessArea = IPRect{0, 0, img.iWidth, img.iHeight}; };
  area();
  e->iYellowingFactor(&img, 2);
  if (full) e->iReadBalanceParameters(&img, &img);
  area();
  e->iAutoRGBBalance(&img, 2, &img);
  if (full) {
    area();
    e->iAutoColor(&img, 2, &img);
  }
  area();
  e->iAdjustMidtoneCurve(&img, 2, &img);
  return e->m_bYellowedFilm;
}

// The yellow-blue offset of a faded frame against its fresh one on the neutral wedge, in
// 8-bit levels: how much more yellow ((red + green) / 2 − blue) its steps are, averaged over
// the steps.
float WedgeYellowOffset(CIP_RawImg &faded, CIP_RawImg &fresh, const std::vector<IPRegion> &steps) {
  auto yellow = [](CIP_RawImg &img, const IPRegion &r) {
    img.ComputeHistogram(nullptr, 0, -1.0f, -1.0f, r);
    return (img.fMean[0] + img.fMean[1]) / 2.0f - img.fMean[2];
  };
  float sum = 0.0f;
  for (const IPRegion &r : steps) sum += yellow(faded, r) - yellow(fresh, r);
  return sum / static_cast<float>(steps.size()) / 256.0f;
}

}  // namespace

// What the correction guarantees is on the axis it targets. It makes the mean colour of the
// inverted frame neutral in cyan, magenta and yellow; on the faded frames green is the
// largest mean channel, so the magenta gain is 0 and every pixel's magenta gains its black,
// which darkens green by the pixel's own brightness once more (the frame whose cyan ratio
// exceeds 2.6 blends its yellow instead). The balance after it keeps its end points, so the
// other five faded frames come out 16-22 levels darker than the fresh ones (mean over the
// channels), against 7-17 without the correction: summed over the six frames the mean error
// is 113.9 with it, 78.7 without it and the automatic colour (79.9 without the correction
// alone); with magenta kept where its gain is 0 it would be 63.7.
// On the neutral wedge the correction takes out at least half of the yellow that the chain
// leaves without it, except on frame 0: the gains neutralise the mean colour of the frame's
// centre, not its grey, and on that frame they carry the wedge past neutral to blue, 3.6
// levels against the 6.1 of yellow left without the correction.
TEST(FadedDyesTest, TheNegativeChainFindsAndHalvesTheYellowing) {
  SceneOptions faded;
  faded.fadedDyes = true;
  faded.yellowedFilm = true;
  const auto reference = Scene::Create("negative-135"), fadedScene = Scene::Create("negative-135", faded);
  float fullSum = 0.0f, partialSum = 0.0f;
  for (int f = 0; f < static_cast<int>(reference->Frames().size()); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const auto steps = WedgeStepRegions(*reference, f, 150);
    CIP_RawImg ref, fad, ref2, fad2;
    RenderNegative(*reference, *reference, f, ref);
    RenderNegative(*fadedScene, *reference, f, fad);
    RenderNegative(*reference, *reference, f, ref2);
    RenderNegative(*fadedScene, *reference, f, fad2);
    const float before = MeanError8(fad, ref);
    EXPECT_EQ(RunNegativeChain(ref, true), 0) << "the fresh film is not yellowed";
    EXPECT_EQ(RunNegativeChain(fad, true), 1) << "the faded film is";
    const float after = MeanError8(fad, ref);
    EXPECT_LE(after, before * 0.5f) << "before " << before;
    RunNegativeChain(ref2, false);
    RunNegativeChain(fad2, false);
    const float full = std::fabs(WedgeYellowOffset(fad, ref, steps)),
                partial = std::fabs(WedgeYellowOffset(fad2, ref2, steps));
    EXPECT_LE(full, partial * (f == 0 ? 0.6f : 0.5f)) << "partial " << partial;
    fullSum += full;
    partialSum += partial;
  }
  EXPECT_LE(fullSum, partialSum * 0.5f) << "partial " << partialSum;
}

TEST(FadedDyesTest, FadedDyesAloneAreNotYellowing) {
  SceneOptions faded;
  faded.fadedDyes = true;  // weaker cyan: the inverted picture turns blue-green, not yellow
  const auto reference = Scene::Create("negative-135"), fadedScene = Scene::Create("negative-135", faded);
  CIP_RawImg fad;
  RenderNegative(*fadedScene, *reference, 0, fad);
  EXPECT_EQ(RunNegativeChain(fad, true), 0);
}
// Faded slides: fading lowers each dye's density by its own factor, a power of each
// channel's transmission, which leaves the wedge's steps far more coloured than a cast
// (0.8 to 1.2 by the wedge's cast measure). That is beyond what automatic colour takes for
// grey: analysing the wedge it finds none and leaves the frame as it is.
namespace {

void RenderSlide(const Scene &scene, int frame, CIP_RawImg &img) {
  const auto px = scene.RenderFrame(frame, 150, false);
  ASSERT_EQ(img.Allocate("frame", 16, 3, px.width, px.height, 150), IP_OK);
  uint16_t *d = reinterpret_cast<uint16_t *>(img.pImageData);
  for (size_t i = 0; i < static_cast<size_t>(px.width) * px.height; ++i)
    for (int c = 0; c < 3; ++c) d[i * 3 + c] = px.rgbi[i * 4 + c];
}

IPRect WedgeArea(const std::vector<IPRegion> &steps) {
  IPRect r{steps[0].x0, steps[0].y0, steps[0].x1, steps[0].y1};
  for (const IPRegion &s : steps) {
    r.left = std::min(r.left, s.x0);
    r.top = std::min(r.top, s.y0);
    r.right = std::max(r.right, s.x1);
    r.bottom = std::max(r.bottom, s.y1);
  }
  return r;
}

}  // namespace

TEST(FadedDyesTest, AutomaticColourFindsNoGreyOnAFadedSlidesWedge) {
  SceneOptions faded;
  faded.fadedDyes = true;
  const auto scene = Scene::Create("slide-135", faded);
  for (int f = 0; f < static_cast<int>(scene->Frames().size()); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    CIP_RawImg img, copy;
    RenderSlide(*scene, f, img);
    RenderSlide(*scene, f, copy);
    auto e = NewEngine(9);
    e->m_rtProcessArea = WedgeArea(WedgeStepRegions(*scene, f, 150));
    EXPECT_EQ(e->iAutoColor(&img, 1, &img), 1303);
    EXPECT_EQ(std::memcmp(img.pImageData, copy.pImageData, static_cast<size_t>(img.iWidth) * img.iHeight * 6),
              0);
  }
}
