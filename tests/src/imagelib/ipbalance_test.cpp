#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ipcolour.h"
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

// A three-channel image of one colour with an optional patch of another.
void Fill(CIP_RawImg &img, int bits, int w, int h, std::vector<unsigned> rgb) {
  ASSERT_EQ(img.Allocate("t", bits, 3, w, h, 300), IP_OK);
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      if (bits == 8)
        img.pImageData[i * 3 + c] = static_cast<uint8_t>(rgb[c]);
      else
        reinterpret_cast<uint16_t *>(img.pImageData)[i * 3 + c] = static_cast<uint16_t>(rgb[c]);
    }
}

// A smooth colourful test picture: a grey ramp across, tinted by a cast.
void Ramp(CIP_RawImg &img, int bits, int w, int h, float red, float blue, float green = 1.0f) {
  ASSERT_EQ(img.Allocate("t", bits, 3, w, h, 300), IP_OK);
  const float max = bits == 8 ? 255.0f : 65535.0f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = (0.05f + 0.9f * static_cast<float>(x) / static_cast<float>(w - 1)) * max;
      const float rgb[3] = {std::min(max, v * red), std::min(max, v * green), std::min(max, v * blue)};
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
        if (bits == 8)
          img.pImageData[i] = static_cast<uint8_t>(rgb[c]);
        else
          reinterpret_cast<uint16_t *>(img.pImageData)[i] = static_cast<uint16_t>(rgb[c]);
      }
    }
}

std::vector<int> Levels(const BalanceLevels &l, int c) {
  return {l.wShadowIn[c],   l.wShadowOut[c],   l.wMidtoneIn[c],
          l.wMidtoneOut[c], l.wHighlightIn[c], l.wHighlightOut[c]};
}

class BalanceTest : public TempFolderTest {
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
  std::string saved_;
};

}  // namespace

// Each key of the balance files is a percentage, a signed percentage, a fraction or a
// factor; a value outside its range takes the key's default, so no level or rectangle is
// computed from it.
TEST_F(BalanceTest, ValuesOutsideTheirRangeGiveTheDefault) {
  std::unique_ptr<CIP_ImageProcess> e;
  auto run = [&](int id) {
    return [&, id]() {
      e = NewEngine(id);
      e->m_rtProcessArea = IPRect{0, 0, 64, 48};
      CIP_RawImg img;
      Ramp(img, 8, 64, 48, 1.1f, 0.9f);
      e->iAutoRGBBalance(&img, 1, &img);
    };
  };
  auto v2 = [&](float BalanceParamsV2::*f) { return [&, f]() { return e->m_BalanceV2.*f; }; };
  auto v3 = [&](float BalanceParamsV3::*f) { return [&, f]() { return e->m_BalanceV3.*f; }; };
  ExpectValuesOutsideTheRangeGiveTheDefault(
      NewEngine(9)->ParameterFilePath(IPParamFile::RgbBalanceV2).c_str(), "RGB_BALANCE_V2_P",
      {{"IDC_SHADOW_CROP_PERCENT", 0.12f, 100.0f, "100.5", v2(&BalanceParamsV2::fShadowCropPercent)},
       {"IDC_HIGHLIGHT_CROP_PERCENT", 0.12f, 0.0f, "-0.5", v2(&BalanceParamsV2::fHighlightCropPercent)},
       {"IDC_EXTEND_LEVEL", 1.0f, 100.0f, "101", v2(&BalanceParamsV2::fExtendLevel)},
       {"IDC_MAX_CONTRAST_LEVEL", 85.0f, 100.0f, "101", v2(&BalanceParamsV2::fMaxContrastLevel)},
       {"IDC_MIDTONE_MAX_SATURATION_PERCENT", 20.0f, 0.0f, "-1",
        v2(&BalanceParamsV2::fMidtoneMaxSaturationPercent)},
       {"IDC_MIDTONE_TOL_BRIGHT_PERCENT", 10.0f, 100.0f, "200",
        v2(&BalanceParamsV2::fMidtoneTolBrightPercent)},
       {"IDC_ALL_MIDTONE_ADJUST", 0.0f, -100.0f, "-101", v2(&BalanceParamsV2::fAllMidtoneAdjust)},
       {"IDC_COLOR_ENHANCE_FACTOR", 17.0f, 100.0f, "101", v2(&BalanceParamsV2::fColorEnhanceFactor)},
       {"IDC_COLOR_ENHANCE_MULTI", 50.0f, 0.0f, "-1", v2(&BalanceParamsV2::fColorEnhanceMultiPercent)},
       {"IDC_MAX_MODIFY_G", 10.0f, 100.0f, "101", [&]() { return e->m_BalanceV2.fMaxModify[1]; }},
       {"IDC_ADJUST_B", 0.0f, 100.0f, "101", [&]() { return e->m_BalanceV2.fAdjustPercent[2]; }},
       {"IDC_AUTO_LEVEL_FACTOR", 100.0f, 0.0f, "-1", v2(&BalanceParamsV2::fAutoLevelPercent)}},
      run(9));
  ExpectValuesOutsideTheRangeGiveTheDefault(
      NewEngine(15)->ParameterFilePath(IPParamFile::RgbBalanceV3).c_str(), "RGB_BALANCE_V3_P",
      {{"IDC_CROP_LEFT", 25.0f, 0.0f, "-1", nullptr},
       {"IDC_CROP_TOP", 25.0f, 100.0f, "101", nullptr},
       {"IDC_CROP_RIGHT", 75.0f, 100.0f, "100.01", nullptr},
       {"IDC_CROP_BOTTOM", 75.0f, 0.0f, "-0.01", nullptr},
       {"IDC_RESAMPLE_PROCESS_PERCENT", 30.0f, 100.0f, "101", v3(&BalanceParamsV3::fResampleProcessPercent)},
       {"IDC_SHADOW_CROP_PERCENT", 0.12f, 0.0f, "-1", v3(&BalanceParamsV3::fShadowCropPercent)},
       {"IDC_HIGHLIGHT_CROP_PERCENT", 0.12f, 100.0f, "101", v3(&BalanceParamsV3::fHighlightCropPercent)},
       {"IDC_EXTEND_LEVEL", 1.0f, 100.0f, "101", v3(&BalanceParamsV3::fExtendLevel)},
       {"IDC_MAX_CONTRAST_LEVEL", 85.0f, 0.0f, "-1", v3(&BalanceParamsV3::fMaxContrastLevel)},
       {"IDC_MAX_MODIFY_R", 10.0f, 100.0f, "101", [&]() { return e->m_BalanceV3.fMaxModify[0]; }},
       {"IDC_MIDTONE_COLORLEVEL_POSITION", 50.0f, 100.0f, "101",
        v3(&BalanceParamsV3::fMidtoneColorPositionPercent)},
       {"IDC_MIDTONE_ADJUST_PERCENT", 50.0f, 0.0f, "-1", v3(&BalanceParamsV3::fMidtoneAdjustPercent)},
       {"IDC_RGB_BALANCE_TOO_SATURATE_RGB_DIFF_RATE", 0.2f, 1.0f, "1.01",
        v3(&BalanceParamsV3::fTooSaturateRgbDiffRate)},
       {"IDC_RGB_BALANCE_YELLOWING_ENHANCE_MAX_FACTOR_RED", 0.3f, 0.0f, "-0.1",
        v3(&BalanceParamsV3::fYellowingEnhanceMaxFactorRed)},
       {"IDC_RGB_BALANCE_YELLOWING_ENHANCE_MAX_FACTOR_BLUE", 1.1f, 100.0f, "101",
        v3(&BalanceParamsV3::fYellowingEnhanceMaxFactorBlue)}},
      run(15));
  // The highlight output percentage of the image-path file.
  ExpectValuesOutsideTheRangeGiveTheDefault(
      NewEngine(15)->ParameterFilePath(IPParamFile::ImagePathParameter).c_str(), "AUTO_BALANCE_V3",
      {{"IDC_ADJUST_CURVE_OUTPUT", 100.0f, 0.0f, "101", nullptr}}, run(15));
}

TEST_F(BalanceTest, FirstGenerationReadsTheFallbackFolderForIdsWithoutOne) {
  Write("data/ZT58/RGB_Balance_V2-CCD.INI", "[RGB_BALANCE_V2_P]\nIDC_COLOR_ENHANCE_MULTI=33\n");
  for (int id : {13, 26}) {
    SCOPED_TRACE(id);
    auto e = NewEngine(id);
    CIP_RawImg img;
    Ramp(img, 8, 64, 48, 1.0f, 1.0f);
    e->iAutoRGBBalance(&img, 1, &img);
    EXPECT_EQ(e->m_BalanceV2.fColorEnhanceMultiPercent, 33.0f);
    EXPECT_EQ(e->m_BalanceV2.iMode, 1);
    EXPECT_EQ(e->m_BalanceV2.fColorEnhanceFactor, 17.0f);
  }
}

TEST_F(BalanceTest, FirstGenerationNegativesMeasureWithTheirOwnCropPercentages) {
  Write("data/ZM41V/RGB_Balance_V2-CCD.INI", "[RGB_BALANCE_V2_N]\nIDC_SHADOW_CROP_PERCENT=1.0\n");
  auto e = NewEngine(9);
  CIP_RawImg img;
  Ramp(img, 8, 64, 48, 1.0f, 1.0f);
  e->iAutoRGBBalance(&img, 2, &img);
  EXPECT_EQ(e->m_BalanceV2.iMode, 2);
  EXPECT_FLOAT_EQ(e->m_BalanceV2.fShadowCropPercent, 0.2f);
  EXPECT_FLOAT_EQ(e->m_BalanceV2.fHighlightCropPercent, 0.2f);
  EXPECT_EQ(e->m_BalanceV2.fColorEnhanceFactor, 10.0f);
}

TEST_F(BalanceTest, FirstGenerationShrinksTheDefaultRectangle) {
  auto e = NewEngine(9);
  CIP_RawImg img;
  Ramp(img, 8, 1000, 800, 1.0f, 1.0f);
  e->iAutoRGBBalance(&img, 1, &img);
  const IPRect &r = e->m_BalanceV2.rtProcessImageArea;
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{270, 216, 731, 585}));
  EXPECT_EQ(e->m_rtProcessArea.left, 250);
  EXPECT_EQ(e->m_rtProcessArea.bottom, 600);
}

TEST_F(BalanceTest, SecondGenerationHighlightOutputPercentage) {
  for (int percent : {100, 0}) {
    SCOPED_TRACE(percent);
    Write("data/ZMQA_Max/IMAGE_PATH_PARAMETER.INI",
          "[AUTO_BALANCE_V3]\nIDC_ADJUST_CURVE_OUTPUT=" + std::to_string(percent) + "\n");
    auto e = NewEngine(20);
    e->m_bIsOverExposure = 1;
    CIP_RawImg img;
    Ramp(img, 8, 200, 100, 0.8f, 0.9f);
    e->m_rtProcessArea = IPRect{0, 0, 200, 100};
    e->iAutoRGBBalance(&img, 1, &img);
    const BalanceLevels &l = e->m_BalanceV3.levels;
    const int largest = std::max({l.wHighlightIn[0], l.wHighlightIn[1], l.wHighlightIn[2]});
    for (int c = 0; c < 4; ++c) EXPECT_EQ(l.wHighlightOut[c], percent == 100 ? 255 : largest) << c;
    EXPECT_EQ(e->m_bIsOverExposure, 0) << "a positive is never over-exposed";
    EXPECT_EQ(e->m_BalanceV3.rtProcessImageArea.right, 200) << "the measurement leaves the whole image";
    EXPECT_EQ(e->m_BalanceV3.bNegativeImageData, 0);
    EXPECT_EQ(e->m_iDebugImageIndex, 1);
  }
}

TEST_F(BalanceTest, SecondGenerationYellowedNegativesModifyLess) {
  auto e = NewEngine(20);
  e->m_bYellowedFilm = 1;
  CIP_RawImg img;
  Ramp(img, 8, 64, 48, 1.0f, 1.0f);
  e->iAutoRGBBalance(&img, 2, &img);
  EXPECT_EQ(e->m_BalanceV3.iMode, 2);
  for (float m : e->m_BalanceV3.fMaxModify) EXPECT_EQ(m, 6.0f);
  EXPECT_EQ(e->m_BalanceV3.fMaxContrastLevel, 50.0f);
  e->m_bYellowedFilm = 0;
  e->iAutoRGBBalance(&img, 2, &img);
  for (float m : e->m_BalanceV3.fMaxModify) EXPECT_EQ(m, 20.0f);
}

struct CurveCase {
  const char *name;
  int modelId;
  float hue, saturation;
  int curve;
};
inline void PrintTo(const CurveCase &c, std::ostream *os) {
  *os << c.name;
}
class SCurveTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(SCurveTest, ChoosesTheVariantByHueAndSaturation) {
  const CurveCase &c = GetParam();
  EXPECT_EQ(ChooseSCurve(c.modelId, c.hue, c.saturation), c.curve);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SCurveTest,
    ::testing::Values(CurveCase{"Green15", 15, 70, 10, 3}, CurveCase{"Green23", 23, 70, 10, 3},
                      CurveCase{"GreenNotFor20", 20, 70, 10, 0}, CurveCase{"GreenNotFor16", 16, 70, 10, 0},
                      CurveCase{"RedFor20", 20, 30, 1, 1}, CurveCase{"WeakRed15", 15, 30, 3, 0},
                      CurveCase{"Red15", 15, 300, 4, 1}, CurveCase{"Blue20", 20, 190, 7, 2},
                      CurveCase{"PaleBlue20", 20, 190, 6, 0}, CurveCase{"Yellowish20", 20, 90, 6.5f, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BalanceTest, TheLogAndTheTableDumps) {
  auto e = NewEngine(9);
  e->m_bSaveLog = 1;
  e->m_strLogFolder = dir_.string().c_str();
  CIP_RawImg img;
  Ramp(img, 8, 64, 48, 1.1f, 0.9f);
  e->iAutoRGBBalance(&img, 1, &img);
  std::ifstream in(dir_ / "SaveLog.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("iAutoRGBBalance start: "), std::string::npos);
  EXPECT_NE(log.find("rtProcessImageArea= 17, 12, 47, 36\n"), std::string::npos) << log;
  EXPECT_NE(log.find("fShadowCropPercent= 0.12, fHighlightCropPercent= 0.12\n"), std::string::npos);
  EXPECT_NE(log.find("fAutoLevelPercent= 100.00\n\n"), std::string::npos);
  EXPECT_NE(log.find("All:\tShadow_In:   0 Shadow_Out:   0   Midtone_In: "), std::string::npos) << log;
  EXPECT_NE(log.find("All:\tShadow_In:   0 Shadow_Out:   0   Midtone_In:\t"), std::string::npos) << log;
  EXPECT_NE(log.find("iAutoRGBBalance end\n\n"), std::string::npos);
  auto lines = [&](const char *name) {
    std::ifstream f(dir_ / name);
    std::string line;
    int n = 0;
    while (std::getline(f, line)) ++n;
    return n;
  };
  EXPECT_EQ(lines("LUT_R.txt"), 65535);
  EXPECT_EQ(lines("LUT_All.txt"), 65535);
  EXPECT_EQ(lines("LUT_B_8bit.txt"), 255);
  std::ifstream r(dir_ / "LUT_R.txt");
  std::string first;
  std::getline(r, first);
  EXPECT_EQ(first, "    0  ");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "AutoBalanceImage_0.tif"));

  // Without the log nothing is written.
  const std::filesystem::path quiet = dir_ / "quiet";
  std::filesystem::create_directories(quiet);
  auto q = NewEngine(9);
  q->m_strLogFolder = quiet.string().c_str();
  q->iAutoRGBBalance(&img, 1, &img);
  EXPECT_TRUE(std::filesystem::is_empty(quiet));
}

TEST_F(BalanceTest, SecondGenerationLogLines) {
  auto e = NewEngine(20);
  e->m_bSaveLog = 1;
  e->m_strLogFolder = dir_.string().c_str();
  e->m_strImageName = "preview_crop0";
  e->m_rtProcessArea = IPRect{0, 0, 64, 48};  // the newer models measure in the process area
  CIP_RawImg img;
  Ramp(img, 8, 64, 48, 1.1f, 0.9f);
  e->iAutoRGBBalance(&img, 2, &img);
  std::ifstream in(dir_ / "SaveLog.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  for (const char *want :
       {"Process image is preview_crop0.raw\n", "fMidtoneAdjustPercent= 50.00\r\n",
        "fAdjustCurveOutputPercent= 100.00\r\n", "bNegativeImageData= true\n\n", "iReturn= 0\n",
        "All:\tShadow_In:   0\tShadow_Out: 255\t", "m_bIsOverExposure: ", "m_iS_Curve= "})
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "AutoBalanceImage_0.tif"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "LUT_R.txt"));
}

// First generation.
TEST(BalanceLevelsV2Test, NeutralGreyKeepsTheMidtonesCentred) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    CIP_RawImg img;
    Ramp(img, bits, 120, 80, 1.0f, 1.0f);
    BalanceParamsV2 p{};
    p.iMode = 1;
    p.rtProcessImageArea = IPRect{0, 0, 120, 80};
    p.fShadowCropPercent = p.fHighlightCropPercent = 0.12f;
    p.fExtendLevel = 1.0f;
    p.fMaxContrastLevel = 85.0f;
    p.fColorEnhanceFactor = 17.0f;
    p.fColorEnhanceMultiPercent = 50.0f;
    p.fMaxModify[0] = p.fMaxModify[1] = p.fMaxModify[2] = 10.0f;
    p.fAutoLevelPercent = 100.0f;
    ASSERT_EQ(BalanceLevelsV2(&img, &p), 0);
    const BalanceLevels &l = p.levels;
    const int half = bits == 8 ? 128 : 32768;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(l.wShadowIn[c], l.wShadowIn[0]);
      EXPECT_EQ(l.wHighlightIn[c], l.wHighlightIn[0]);
      EXPECT_NEAR(l.wMidtoneIn[c], (l.wShadowIn[c] + l.wHighlightIn[c]) / 2, 1) << c;
      EXPECT_EQ(l.wMidtoneOut[c], half) << c;
    }
  }
}

// A cast multiplied into every channel of a grey ramp, one that clips red at the top and
// one that clips nothing, and ramps without a cast at 8 and 16 bits. The per-channel
// automatic levels take out most of a cast; neither the midtones nor the colour
// enhancement may take it out once more, which would turn it around: the signed red-blue
// cast keeps at most 0.3 of its size and does not turn by more than a tenth of it, and a clean
// ramp's cast moves by at most 0.05 either way.
TEST(BalanceLevelsV2Test, AMultipliedCastOnAGreyRampIsRemovedOnce) {
  struct Case {
    const char *name;
    int bits;
    float red, green, blue;
  };
  for (const Case &k : {Case{"red 1.2, blue 0.85", 16, 1.2f, 1.0f, 0.85f},
                        Case{"green 0.9, blue 0.75", 16, 1.0f, 0.9f, 0.75f},
                        Case{"red 0.8, blue 1.15", 16, 0.8f, 1.0f, 1.15f},
                        Case{"clean, 16 bits", 16, 1, 1, 1}, Case{"clean, 8 bits", 8, 1, 1, 1}}) {
    SCOPED_TRACE(k.name);
    CIP_RawImg img;
    Ramp(img, k.bits, 400, 60, k.red, k.blue, k.green);
    const float before = RampCast(img), signedBefore = RampRedBlue(img);
    auto e = NewEngine(9);
    e->m_rtProcessArea = IPRect{0, 0, img.iWidth, img.iHeight};
    ASSERT_EQ(e->iAutoRGBBalance(&img, 1, &img), 0);
    const float after = RampCast(img), signedAfter = RampRedBlue(img);
    if (k.red == 1.0f && k.green == 1.0f && k.blue == 1.0f) {
      EXPECT_NEAR(signedAfter, signedBefore, 0.05f);
      EXPECT_LE(after, before + 0.05f) << "before " << before;
      continue;
    }
    EXPECT_LE(after, before * 0.5f) << "before " << before;
    // Along the cast's own direction: at most 0.3 of it is left, and no more than a tenth
    // of it the other way.
    const float along = signedAfter * (signedBefore > 0.0f ? 1.0f : -1.0f), size = std::fabs(signedBefore);
    EXPECT_GE(along, -0.1f * size) << "the cast turned from " << signedBefore << " to " << signedAfter;
    EXPECT_LE(along, 0.3f * size) << "the cast went from " << signedBefore << " to " << signedAfter;
  }
}

TEST(BalanceLevelsV2Test, AFlatChannelStaysInRange) {
  CIP_RawImg img;
  Ramp(img, 8, 120, 80, 1.0f, 1.0f);
  for (int i = 0; i < 120 * 80; ++i) img.pImageData[i * 3] = 200;  // red flat
  for (int mode : {1, 2}) {
    BalanceParamsV2 p{};
    p.iMode = mode;
    p.rtProcessImageArea = IPRect{0, 0, 120, 80};
    p.fColorEnhanceFactor = 17.0f;
    p.fColorEnhanceMultiPercent = 50.0f;
    p.fMaxModify[0] = p.fMaxModify[1] = p.fMaxModify[2] = 10.0f;
    p.fAutoLevelPercent = 100.0f;
    p.fMaxContrastLevel = 100.0f;
    ASSERT_EQ(BalanceLevelsV2(&img, &p), 0);
    for (int c = 0; c < 4; ++c)
      for (int v : Levels(p.levels, c)) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
      }
  }
}

// A failed neutral search (only saturated colours) takes the strong case with no channel
// beyond 2.0: with a channel at the top of the range the channels keep their own ranges,
// otherwise they share the common one.
TEST(BalanceLevelsV2Test, AFailedSearchKeepsOwnRangesWhenAChannelReachesTheTop) {
  for (const unsigned top : {255u, 240u}) {
    SCOPED_TRACE(top);
    CIP_RawImg img;
    Fill(img, 8, 100, 100, {0, 200, 150});
    for (int i = 0; i < 5000; ++i) {
      img.pImageData[i * 3] = static_cast<uint8_t>(top);
      img.pImageData[i * 3 + 1] = img.pImageData[i * 3 + 2] = 0;
    }
    BalanceParamsV2 p{};
    p.iMode = 1;
    p.rtProcessImageArea = IPRect{0, 0, 100, 100};
    p.fColorEnhanceFactor = 17.0f;
    p.fColorEnhanceMultiPercent = 50.0f;
    p.fMaxModify[0] = p.fMaxModify[1] = p.fMaxModify[2] = 10.0f;
    p.fAutoLevelPercent = 100.0f;
    p.fMaxContrastLevel = 100.0f;
    ASSERT_EQ(BalanceLevelsV2(&img, &p), 0);
    const BalanceLevels &l = p.levels;
    if (top == 255) {
      EXPECT_EQ(l.wHighlightIn[0], 255);
      EXPECT_EQ(l.wHighlightIn[1], 200);
      EXPECT_EQ(l.wHighlightIn[2], 150);
    } else {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(l.wHighlightIn[c], 240) << c;
    }
  }
}

// Second generation.
namespace {

BalanceParamsV3 DefaultV3(int mode, uint8_t negativeData, IPRect rect) {
  BalanceParamsV3 p{};
  p.iMode = mode;
  p.bNegativeImageData = negativeData;
  p.rtProcessImageArea = rect;
  p.fResampleProcessPercent = 30.0f;
  p.fShadowCropPercent = p.fHighlightCropPercent = 0.12f;
  p.fExtendLevel = mode == 1 ? 1.0f : 0.0f;
  p.fMaxContrastLevel = mode == 1 ? 85.0f : 50.0f;
  for (float &m : p.fMaxModify) m = mode == 1 ? 10.0f : 20.0f;
  p.fMidtoneColorPositionPercent = 50.0f;
  p.fMidtoneAdjustPercent = 50.0f;
  p.fTooSaturateRgbDiffRate = 0.2f;
  p.fYellowingEnhanceMaxFactorRed = 0.3f;
  p.fYellowingEnhanceMaxFactorBlue = 1.1f;
  return p;
}

std::vector<NeutralCandidate> Candidates(int n, float h, float s, float v) {
  return std::vector<NeutralCandidate>(static_cast<size_t>(n), NeutralCandidate{h, s, v});
}

}  // namespace

TEST(BalanceLevelsV3Test, FewerThanThreeChannelsGive1502WithTheInitialLevels) {
  CIP_RawImg img;
  ASSERT_EQ(img.Allocate("t", 8, 1, 10, 10, 300), IP_OK);
  BalanceParamsV3 p = DefaultV3(1, 0, IPRect{0, 0, 10, 10});
  p.bTooSaturate = 1;
  EXPECT_EQ(BalanceLevelsV3(&img, &p), 1502);
  EXPECT_EQ(Levels(p.levels, 0), (std::vector<int>{0, 0, 128, 128, 255, 255}));
  EXPECT_EQ(p.bTooSaturate, 0);
}

TEST(BalanceLevelsV3Test, NeutralRampIsBalancedNeutrally) {
  CIP_RawImg img;
  Ramp(img, 16, 200, 100, 1.0f, 1.0f);
  BalanceParamsV3 p = DefaultV3(1, 0, IPRect{0, 0, 200, 100});
  ASSERT_EQ(BalanceLevelsV3(&img, &p), 0);
  for (int c = 1; c < 3; ++c) {
    EXPECT_NEAR(p.levels.wShadowIn[c], p.levels.wShadowIn[0], 300);
    EXPECT_NEAR(p.levels.wHighlightIn[c], p.levels.wHighlightIn[0], 300);
    EXPECT_NEAR(p.levels.wMidtoneIn[c], p.levels.wMidtoneIn[0], 300);
  }
  EXPECT_EQ(Levels(p.levels, 3), (std::vector<int>{0, 0, 32768, 32768, 65535, 65535}));
  EXPECT_EQ(p.bTooSaturate, 0);
}

TEST(BalanceLevelsV3Test, TheInvertingCaseDescribesTheUninvertedCurve) {
  CIP_RawImg img;
  Ramp(img, 8, 200, 100, 1.0f, 0.6f);
  BalanceParamsV3 p = DefaultV3(2, 1, IPRect{0, 0, 200, 100});
  ASSERT_EQ(BalanceLevelsV3(&img, &p), 0);
  EXPECT_EQ(p.levels.wShadowOut[3], 255);
  EXPECT_EQ(p.levels.wHighlightOut[3], 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(p.levels.wShadowOut[c], 0);
    EXPECT_EQ(p.levels.wHighlightOut[c], 255);
    EXPECT_LE(p.levels.wShadowIn[c], p.levels.wHighlightIn[c]) << "inputs mirrored into the uninverted data";
  }
  // The same analysis on the inverted pixels, not inverting: mirror images of each other.
  CIP_RawImg inv;
  Ramp(inv, 8, 200, 100, 1.0f, 0.6f);
  for (int i = 0; i < 200 * 100 * 3; ++i) inv.pImageData[i] = static_cast<uint8_t>(255 - inv.pImageData[i]);
  BalanceParamsV3 q = DefaultV3(2, 0, IPRect{0, 0, 200, 100});
  ASSERT_EQ(BalanceLevelsV3(&inv, &q), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(p.levels.wShadowIn[c], 255 - q.levels.wHighlightIn[c]) << c;
    EXPECT_EQ(p.levels.wHighlightIn[c], 255 - q.levels.wShadowIn[c]) << c;
  }
}

TEST(BalanceLevelsV3Test, NoDarkCandidatesKeepTheClipPoints) {
  CIP_RawImg img;
  Ramp(img, 8, 200, 100, 1.0f, 1.0f);
  // Every pixel strongly coloured: no dark candidate survives the saturation trim.
  for (int i = 0; i < 200 * 100; ++i) img.pImageData[i * 3 + 2] = 0;
  BalanceParamsV3 p = DefaultV3(1, 0, IPRect{0, 0, 200, 100});
  ASSERT_EQ(BalanceLevelsV3(&img, &p), 0);
  img.ComputeSampledHistogram(30.0f, 0, nullptr, nullptr, nullptr, 0.12f);
  float ten[2][3], clip[2][3], half[2][3];
  IPRegion r{0, 0, 200, 100};
  img.ComputeSampledHistogram(30.0f, 0, &r, nullptr, nullptr, 0.12f);
  FindPercentilePoints(&img, 1, 0, 0.12f, 0.12f, ten, clip, half);
  EXPECT_EQ(p.levels.wShadowIn[2], static_cast<int>(clip[0][2] + 0.5f));
}

TEST(NeutralColoursTest, WindowsByYellowingAndThinning) {
  uint8_t tooSaturate = 0, notFound[2];
  int dark[3], bright[3];
  auto near = [](const int got[3], float h, float sat, float v) {
    int r, g, b;
    HsvToRgb(h, sat, v, 255, &r, &g, &b);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], (std::vector<int>{r, g, b})[c], 1) << c;
  };
  std::vector<NeutralCandidate> d = Candidates(100, 30, 0.1f, 0.2f), b = Candidates(100, 30, 0.1f, 0.9f);
  EstimateNeutralColours(&tooSaturate, 8, &d, &b, dark, bright, 700, notFound, 0.0f);
  EXPECT_EQ(notFound[0], 0);
  EXPECT_EQ(notFound[1], 0);
  near(dark, 30, 0.1f, 0.2f);
  near(bright, 30, 0.1f, 0.9f * 1.04375f);
  EXPECT_EQ(tooSaturate, 0);

  // No candidates: not found, black and white references.
  std::vector<NeutralCandidate> none;
  EstimateNeutralColours(&tooSaturate, 8, &none, &none, dark, bright, 700, notFound, 0.0f);
  EXPECT_EQ(notFound[0], 1);
  EXPECT_EQ(notFound[1], 1);
  EXPECT_EQ(bright[2], 255);

  // Every candidate more saturated than any limit: the trim reaches q = 3 and marks the
  // image too saturated.
  std::vector<NeutralCandidate> vivid = Candidates(100, 30, 0.95f, 0.5f);
  tooSaturate = 0;
  EstimateNeutralColours(&tooSaturate, 8, &vivid, &vivid, dark, bright, 700, notFound, 0.0f);
  EXPECT_EQ(tooSaturate, 1);

  // Grey candidates of brightness 0.00 .. 0.99: without yellowing the dark window is the
  // 1 % to 3 % brightness (0.00 .. 0.02, mean 0.01), with y = 1 it ends at 15 % (0.14).
  std::vector<NeutralCandidate> greys;
  for (int i = 0; i < 100; ++i) greys.push_back(NeutralCandidate{0.0f, 0.0f, static_cast<float>(i) / 100.0f});
  EstimateNeutralColours(&tooSaturate, 8, &greys, &none, dark, bright, 700, notFound, 0.0f);
  EXPECT_EQ(dark[0], static_cast<int>(0.01f * 255.0f));
  EstimateNeutralColours(&tooSaturate, 8, &greys, &none, dark, bright, 700, notFound, 1.0f);
  EXPECT_EQ(dark[0], static_cast<int>(0.07f * 255.0f));

  // 60 candidates thinned to 30: indexes 0, 2, 4, ... of the list, whose hues alternate.
  std::vector<NeutralCandidate> alternating;
  for (int i = 0; i < 60; ++i) alternating.push_back(NeutralCandidate{i % 2 ? 100.0f : 90.0f, 0.1f, 0.2f});
  EstimateNeutralColours(&tooSaturate, 8, &alternating, &none, dark, bright, 700, notFound, 0.0f);
  near(dark, 90, 0.1f, 0.2f);
}

TEST(NeutralColoursTest, CandidatesDoNotDependOnTheBands) {
  CIP_RawImg img;
  Ramp(img, 8, 400, 300, 1.1f, 0.9f);
  std::vector<NeutralCandidate> d1, b1, d2, b2;
  CollectExtremePixels(&img, 1, 0, 200, 500, &d1, &b1, 100.0f, IPRect{0, 0, 400, 300});
  CollectExtremePixels(&img, 1, 0, 200, 500, &d2, &b2, 100.0f, IPRect{0, 0, 400, 300});
  ASSERT_EQ(d1.size(), d2.size());
  ASSERT_GT(d1.size(), 1000u);
  ASSERT_GT(b1.size(), 1000u);
  for (size_t i = 0; i < d1.size(); ++i) ASSERT_EQ(std::memcmp(&d1[i], &d2[i], sizeof d1[i]), 0);
}

TEST(OverExposureTest, BucketsOfTheHistogram) {
  CIP_RawImg img;
  uint8_t over = 9;
  // 8 % of the pixels at each end, the rest in the middle.
  Fill(img, 8, 200, 100, {128, 128, 128});
  for (int i = 0; i < 200 * 8; ++i) {
    std::memset(img.pImageData + i * 3, 20, 3);
    std::memset(img.pImageData + (200 * 100 - 1 - i) * 3, 235, 3);
  }
  CheckOverExposure(&over, &img, 0, 100.0f, IPRect{0, 0, 200, 100}, 0.12f);
  EXPECT_EQ(over, 0);
  Fill(img, 8, 200, 100, {250, 250, 250});
  for (int i = 0; i < 200 * 50; ++i)
    img.pImageData[i * 3] = img.pImageData[i * 3 + 1] = img.pImageData[i * 3 + 2] = 10;
  CheckOverExposure(&over, &img, 0, 100.0f, IPRect{0, 0, 200, 100}, 0.12f);
  EXPECT_EQ(over, 1) << "half the pixels at each end";
}

TEST(NegativeCastTest, OrangeBaseReadsAsYellowedAndNeutralDoesNot) {
  CIP_RawImg img;
  uint8_t tint;
  float y;
  Fill(img, 8, 50, 50, {180, 100, 50});
  MeasureNegativeCast(&img, 2, 0, &tint, &y, 100.0f, IPRect{0, 0, 50, 50});
  const float avg = 110.0f, a = 130.0f / avg, b = 50.0f / avg;
  EXPECT_NEAR(y, a + b + 1.0f, 1e-4);
  Fill(img, 8, 50, 50, {120, 120, 120});
  MeasureNegativeCast(&img, 2, 0, &tint, &y, 100.0f, IPRect{0, 0, 50, 50});
  EXPECT_EQ(y, 0.0f);
  EXPECT_EQ(tint, 0);
  Fill(img, 8, 50, 50, {180, 100, 50});
  MeasureNegativeCast(&img, 1, 0, &tint, &y, 100.0f, IPRect{0, 0, 50, 50});
  EXPECT_EQ(y, 0.0f) << "only negatives";
}

// Cast removal on the synthetic film, measured on each frame's neutral step wedge. The
// cast of a step is (largest - smallest) / mean of its three channel means; the cast of a
// wedge is the mean over its steps bright enough to measure (mean above 2 % of full scale).
// The balance analyses the wedge, the frame's neutral content (the rest of these pictures,
// a blue sky over most of them, is not grey), and its levels are applied to the frame.
namespace {

using tavro::simfilm::FilmKind;
using tavro::simfilm::Scene;

struct Frame16 {
  CIP_RawImg image;
  std::vector<IPRegion> steps;  // the inner half of each wedge step, in pixels
};

// The frame at 16 bits with each channel multiplied by its gain (clipped at full scale).
void RenderFrame(const Scene &scene, int frame, double dpi, Frame16 &out, const float gain[3]) {
  const auto px = scene.RenderFrame(frame, dpi, false);
  ASSERT_EQ(out.image.Allocate("frame", 16, 3, px.width, px.height, static_cast<int>(dpi)), IP_OK);
  uint16_t *d = reinterpret_cast<uint16_t *>(out.image.pImageData);
  for (size_t i = 0; i < static_cast<size_t>(px.width) * px.height; ++i)
    for (int c = 0; c < 3; ++c)
      d[i * 3 + c] =
          static_cast<uint16_t>(std::min(65535.0f, static_cast<float>(px.rgbi[i * 4 + c]) * gain[c]));
  out.steps = WedgeStepRegions(scene, frame, dpi);
}

void Invert(CIP_RawImg &img) {
  uint16_t *d = reinterpret_cast<uint16_t *>(img.pImageData);
  for (size_t i = 0; i < static_cast<size_t>(img.iWidth) * img.iHeight * 3; ++i)
    d[i] = static_cast<uint16_t>(65535 - d[i]);
}

std::vector<std::array<float, 3>> StepMeans(CIP_RawImg &img, const std::vector<IPRegion> &steps) {
  std::vector<std::array<float, 3>> out;
  for (const IPRegion &r : steps) {
    img.ComputeHistogram(nullptr, 0, -1.0f, -1.0f, r);
    out.push_back({img.fMean[0], img.fMean[1], img.fMean[2]});
  }
  return out;
}

float Spread(const float m[3]) {
  const float mean = (m[0] + m[1] + m[2]) / 3.0f;
  return (std::max({m[0], m[1], m[2]}) - std::min({m[0], m[1], m[2]})) / mean;
}

float WedgeCast(CIP_RawImg &img, const std::vector<IPRegion> &steps) {
  float sum = 0.0f;
  int n = 0;
  for (const auto &m : StepMeans(img, steps)) {
    if ((m[0] + m[1] + m[2]) / 3.0f < 0.02f * 65535.0f) continue;
    sum += Spread(m.data());
    ++n;
  }
  return n ? sum / static_cast<float>(n) : 0.0f;
}

// The signed red-blue cast of a wedge: the mean over the same steps of (red - blue) / mean.
float WedgeRedBlue(CIP_RawImg &img, const std::vector<IPRegion> &steps) {
  float sum = 0.0f;
  int n = 0;
  for (const auto &m : StepMeans(img, steps)) {
    const float mean = (m[0] + m[1] + m[2]) / 3.0f;
    if (mean < 0.02f * 65535.0f) continue;
    sum += (m[0] - m[2]) / mean;
    ++n;
  }
  return n ? sum / static_cast<float>(n) : 0.0f;
}

// The rectangle around the wedge's steps.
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

// Balances `frame` in place from `area` (the wedge's box, or the whole frame as the program
// measures); `swapped` receives the same levels applied with the red and blue entries
// exchanged to an unbalanced copy (a wrong implementation).
void Balance(int modelId, bool negative, Frame16 &frame, Frame16 *swapped, const IPRect &area) {
  auto e = NewEngine(modelId);
  e->m_rtProcessArea = area;
  e->iAutoRGBBalance(&frame.image, negative ? 2 : 1, &frame.image);
  if (!swapped) return;
  LevelSet sets[8];
  std::memcpy(sets, e->m_LevelSets, sizeof sets);
  std::swap(sets[0], sets[2]);
  std::swap(sets[4], sets[6]);
  e->ApplyLuts(&swapped->image, sets, 1);
}

struct CastCase {
  const char *name;
  const char *film;
  int modelId;
  float gain[3];  // multiplied into the frame; 1, 1, 1 for none
  // The most the balanced wedge may keep: of the cast given (slides with a cast, negatives
  // against the plainly inverted frame), or added to the clean wedge's own (slides without).
  float keeps, adds;
  // A frame on which the analysis cannot see the wedge's grey, and what it keeps there.
  int unseenFrame = -1;
  float unseenKeeps = 0.0f;
};
inline void PrintTo(const CastCase &c, std::ostream *os) {
  *os << c.name;
}
class CastRemovalTest : public ::testing::TestWithParam<CastCase> {};

}  // namespace

TEST_P(CastRemovalTest, TheBalancedWedgeIsNeutral) {
  const CastCase &c = GetParam();
  const bool negative = std::string(c.film) == "negative-135";
  const auto scene = Scene::Create(c.film);
  for (int f = 0; f < static_cast<int>(scene->Frames().size()); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    Frame16 frame, swapped, unbalanced, whole;
    RenderFrame(*scene, f, 150, frame, c.gain);
    RenderFrame(*scene, f, 150, swapped, c.gain);
    RenderFrame(*scene, f, 150, unbalanced, c.gain);
    RenderFrame(*scene, f, 150, whole, c.gain);
    if (negative) Invert(unbalanced.image);
    const float before = WedgeCast(unbalanced.image, frame.steps);
    const float signedBefore = WedgeRedBlue(unbalanced.image, frame.steps);
    Balance(c.modelId, negative, frame, &swapped, WedgeArea(frame.steps));
    Balance(c.modelId, negative, whole, nullptr, IPRect{0, 0, whole.image.iWidth, whole.image.iHeight});
    const float after = WedgeCast(frame.image, frame.steps), wrong = WedgeCast(swapped.image, frame.steps);
    const float signedAfter = WedgeRedBlue(frame.image, frame.steps);
    const float wholeAfter = WedgeCast(whole.image, frame.steps),
                signedWhole = WedgeRedBlue(whole.image, frame.steps);
    std::printf("%s frame %d: before %.3f (%+.3f), wedge box %.3f (%+.3f), whole frame %.3f (%+.3f)\n",
                c.name, f, before, signedBefore, after, signedAfter, wholeAfter, signedWhole);
    const float bound =
        c.adds > 0.0f ? before + c.adds : before * (f == c.unseenFrame ? c.unseenKeeps : c.keeps);
    EXPECT_LE(after, bound) << "before " << before << " after " << after;
    if (c.adds > 0.0f) {
      EXPECT_LE(std::fabs(signedAfter), std::fabs(signedBefore) + c.adds)
          << "the clean wedge's red-blue cast";
      // Measured on the whole frame, whose colours are not grey, the analysis may leave a
      // cast on the wedge, but less than the one it is made to remove.
      Frame16 cast;
      const float slideCast[3] = {1.2f, 1.0f, 0.85f};
      RenderFrame(*scene, f, 150, cast, slideCast);
      EXPECT_LT(wholeAfter, WedgeCast(cast.image, frame.steps)) << "measured on the whole frame";
      continue;
    }
    // A cast is taken out along its own direction, never turned around by more than a tenth
    // of it, whether measured on the wedge's box or on the whole frame; the whole frame
    // leaves no more than came in (or, on negatives, than the wedge's bound).
    const float size = std::fabs(signedBefore), sign = signedBefore > 0.0f ? 1.0f : -1.0f;
    EXPECT_GE(signedAfter * sign, -0.1f * size) << "the wedge's cast turned to " << signedAfter;
    EXPECT_LE(signedAfter * sign, bound) << "the wedge's red-blue cast";
    EXPECT_GE(signedWhole * sign, -0.1f * size)
        << "measured on the whole frame, the cast turned to " << signedWhole;
    EXPECT_LE(wholeAfter, before * (negative ? c.keeps : 1.0f)) << "measured on the whole frame";
    // Levels that change the colour must fail when applied to the wrong channels.
    if (f != c.unseenFrame) {
      EXPECT_GT(wrong, bound) << "the levels on the exchanged channels leave " << wrong;
    }
  }
}

// A slide's cast is red x 1.2, blue x 0.85; the negatives come as the film gives them, under
// the orange base, and are compared with the plainly inverted frame.
//
// The first generation looks for its grey among the pixels within 0.1 of the middle of the
// rectangle's brightness range, and needs 1 % of them. On frame 3 the wedge has no step
// there (steps at 0.16 and 0.61 of full scale around a middle of 0.30, and too few pixels on
// the blurred edge between them): the search fails, every channel gets the common range and
// the centred midtone, and the cast stays as it came.
//
// Neither generation halves the negative's cast. Both describe the result as a level record:
// per channel a black point, a white point and one midtone. The film's three layers differ
// in contrast (density grows by 0.54, 0.59 and 0.63 a decade of exposure), so between the
// wedge's ends the channels follow different curves that one midtone per channel cannot
// bring together: with the first generation's end points and the best midtone for each
// channel found by search, frames 2 and 4 still keep 0.63 and 0.54 of the inverted cast. Its
// own midtones, moved by at most a tenth of the channel's centre, keep 0.60 to 0.75.
// The second generation keeps 1.32 to 1.37, more than plain inversion: its dark reference
// is the mean hue, saturation and brightness of the darkest candidates near neutral, which on
// the inverted orange base is redder and less blue than the base (frame 0: 24435, 41033,
// 52010 against 0.5 % points of 22351, 41003, 53319), and the spread then lowers all three
// channels by one common amount, the largest channel's distance to its 0.5 % point (2084).
// Red lands on its point, green and blue 2054 and 3393 below theirs, so the thin end of the
// wedge maps above black in green and blue and the deep steps turn blue.
INSTANTIATE_TEST_SUITE_P(
    Cases, CastRemovalTest,
    ::testing::Values(
        CastCase{"SlideFirstGeneration", "slide-135", 9, {1.2f, 1.0f, 0.85f}, 0.5f, 0.0f, 3, 1.0001f},
        CastCase{"SlideSecondGeneration", "slide-135", 20, {1.2f, 1.0f, 0.85f}, 0.5f, 0.0f},
        CastCase{"CleanSlideFirstGeneration", "slide-135", 9, {1.0f, 1.0f, 1.0f}, 0.0f, 0.02f},
        CastCase{"CleanSlideSecondGeneration", "slide-135", 20, {1.0f, 1.0f, 1.0f}, 0.0f, 0.02f},
        CastCase{"NegativeFirstGeneration", "negative-135", 9, {1.0f, 1.0f, 1.0f}, 0.8f, 0.0f},
        CastCase{"NegativeSecondGeneration", "negative-135", 20, {1.0f, 1.0f, 1.0f}, 1.4f, 0.0f}),
    [](const auto &info) { return std::string(info.param.name); });
