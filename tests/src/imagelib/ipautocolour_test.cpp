/*
 * Runs the engine's automatic colour on small synthetic pictures and checks the levels, return
 * codes and pixels it leaves. Flat fills and grey ramps with a cast make the expected numbers
 * computable by hand. The fixture points the global program folder at a temporary one, so a test
 * sets parameters by writing an INI file there before it runs the engine. Model 9 is used for the
 * grey measurement, while models 15 and above show when the second-generation balance runs. The
 * picture is passed as both source and destination, so anything needed from the original is taken
 * before the call.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "ipinirows.h"
#include "ipwedge.h"
#include "iptestutil.h"

namespace {

// The model id decides which analysis and parameter file apply, so each test picks its path here.
std::unique_ptr<CIP_ImageProcess> NewEngine(int modelId) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_bSaveLog = 0;
  engine->m_iModelId = modelId;
  return engine;
}

// Takes 8-bit values for red, green and blue, so the vector needs at least three entries. The
// function returns void because ASSERT_EQ requires it.
void Fill(CIP_RawImg &img, int w, int h, std::vector<int> rgb) {
  ASSERT_EQ(img.Allocate("t", 8, 3, w, h, 300), IP_OK);
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) img.pImageData[i * 3 + c] = static_cast<uint8_t>(rgb[c]);
}

// A 16-bit grey ramp across, each channel multiplied by its gain.
void CastRamp(CIP_RawImg &img, int w, int h, const float gain[3]) {
  ASSERT_EQ(img.Allocate("t", 16, 3, w, h, 300), IP_OK);
  uint16_t *d = reinterpret_cast<uint16_t *>(img.pImageData);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Runs from 5 to 95 percent of full scale, about 3277 to 62258. The width must be above 1,
      // or the division is by zero.
      const float v = (0.05f + 0.9f * static_cast<float>(x) / static_cast<float>(w - 1)) * 65535.0f;
      // A gain of 1.13 takes the bright end to about 70350, so the clamp is needed: converting a
      // float beyond the 16-bit range is undefined.
      for (int c = 0; c < 3; ++c)
        d[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint16_t>(std::min(65535.0f, v * gain[c]));
    }
}

// Flattens one channel's levels into input and output pairs for shadow, midtone and highlight.
// Index 3 is the set for all channels together, so the identity reads 0, 0, 127, 127, 255, 255.
std::vector<int> Set(const BalanceLevels &l, int c) {
  return {l.wShadowIn[c],   l.wShadowOut[c],   l.wMidtoneIn[c],
          l.wMidtoneOut[c], l.wHighlightIn[c], l.wHighlightOut[c]};
}

// The program folder is process-wide state, so it is saved and put back around each test;
// otherwise later tests would look in a folder that belongs to this one.
class AutoColourTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_ = IPCore().programFolder;
    // Joining an empty name leaves a trailing separator on the path.
    IPCore().programFolder = (dir_ / "").string();
  }
  void TearDown() override {
    IPCore().programFolder = saved_;
    TempFolderTest::TearDown();
  }
  std::string saved_;
};

}  // namespace

TEST_F(AutoColourTest, NewerModelsWithoutAReasonKeepTheIdentity) {
  struct Case {
    int modelId, filmKind;
  };
  for (const Case &c : {Case{16, 1}, Case{15, 1}, Case{15, 2}, Case{23, 4}, Case{20, 2}}) {
    // Joins both numbers into one label: model 15 with film kind 2 shows as 152.
    SCOPED_TRACE(c.modelId * 10 + c.filmKind);
    auto e = NewEngine(c.modelId);
    CIP_RawImg img;
    Fill(img, 20, 20, {30, 140, 220});
    EXPECT_EQ(e->iAutoColor(&img, c.filmKind, &img), 0);
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_EQ(Set(e->m_AutoColor.levels, ch), (std::vector<int>{0, 0, 127, 127, 255, 255}));
    EXPECT_EQ(img.pImageData[0], 30);
    EXPECT_EQ(img.pImageData[2], 220);
    for (int i : {0, 1000, 32768, 65535}) EXPECT_EQ(e->m_wToneLutG[i], i) << "identity tone tables";
  }
}

TEST_F(AutoColourTest, YellowedNegativesOfTheNewerModelsRunTheSecondAnalysis) {
  auto e = NewEngine(20);
  e->m_bYellowedFilm = 1;
  // These fields are filled by hand because the test enters at iAutoColor, and the flag for
  // negative data starts at 1 so that its clearing can be seen.
  e->m_BalanceV3.iMode = 2;
  e->m_BalanceV3.rtProcessImageArea = IPRect{0, 0, 40, 40};
  e->m_BalanceV3.fResampleProcessPercent = 100.0f;
  e->m_BalanceV3.fMaxContrastLevel = 50.0f;
  e->m_BalanceV3.bNegativeImageData = 1;
  CIP_RawImg img;
  Fill(img, 40, 40, {60, 120, 180});
  e->iAutoColor(&img, 2, &img);
  EXPECT_EQ(e->m_BalanceV3.bNegativeImageData, 0);
  for (float m : e->m_BalanceV3.fMaxModify) EXPECT_EQ(m, 6.0f);
  // The second analysis works in its own structure, and its levels must arrive in the one for
  // automatic colour.
  EXPECT_EQ(Set(e->m_AutoColor.levels, 0), Set(e->m_BalanceV3.levels, 0));
  // A blue S-curve with a saturated image gives no modification at all on ids 15 and 23.
  auto r = NewEngine(15);
  r->m_BalanceV3.bTooSaturate = 1;
  r->m_iS_Curve = 2;
  r->m_fImgSaturation = 9.0f;
  r->iAutoColor(&img, 1, &img);
  for (float m : r->m_BalanceV3.fMaxModify) EXPECT_EQ(m, 0.0f);
  EXPECT_EQ(r->m_fBalanceCropPercent[2], 75.0f) << "positives read their crop percentages";
  // 75 percent of the 40 pixel width is 30.
  EXPECT_EQ(r->m_BalanceV3.rtProcessImageArea.right, 30);
  // The two saturations lie on either side of the limit: 9 allowed no modification, 8 allows 3.
  r->m_fImgSaturation = 8.0f;
  r->m_BalanceV3.bTooSaturate = 1;  // a positive's analysis clears it
  r->iAutoColor(&img, 1, &img);
  EXPECT_EQ(r->m_BalanceV3.fMaxModify[1], 3.0f);
}

TEST_F(AutoColourTest, AllChannelMidtoneAdjustment) {
  for (int adjust : {10, -10}) {
    Write("data/ZM41V/AUTOCOLOR-CCD.INI",
          "[AUTO_COLOR_P]\nIDC_ALL_MIDTONE_ADJUST=" + std::to_string(adjust) + "\n");
    auto e = NewEngine(9);
    CIP_RawImg img;
    Fill(img, 50, 40, {128, 128, 128});
    EXPECT_EQ(e->iAutoColor(&img, 1, &img), 0);
    // The percentage acts on the neutral 127 and the fraction is dropped: 127 x 1.1 = 139.7 gives
    // 139, and 127 x 0.9 = 114.3 gives 114.
    EXPECT_EQ(e->m_AutoColor.levels.wMidtoneIn[3], adjust > 0 ? 139 : 114);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(e->m_AutoColor.levels.wMidtoneIn[c], 127) << "uniform grey";
  }
}

// The colour keys are a signed percentage, weights, fractions of full brightness and hues
// in degrees; the crop percentages of the positive second-generation path are
// percentages. A value outside its range takes the key's default.
TEST_F(AutoColourTest, ValuesOutsideTheirRangeGiveTheDefault) {
  // Declared outside the lambdas because the getters hold references to them and must read
  // whichever engine ran last.
  std::unique_ptr<CIP_ImageProcess> e;
  CIP_RawImg img;
  // The member pointer is captured by value, since the parameter is gone once this outer lambda
  // has returned.
  auto ac = [&](float AutoColorParams::*f) { return [&, f]() { return e->m_AutoColor.*f; }; };
  // Each row gives the key, its default, a value within range, a text outside it and the getter.
  // The temporary engine and path string live until the whole call ends, so the character pointer
  // stays valid throughout.
  ExpectValuesOutsideTheRangeGiveTheDefault(
      NewEngine(9)->ParameterFilePath(IPParamFile::AutoColor).c_str(), "AUTO_COLOR_P",
      {{"IDC_ALL_MIDTONE_ADJUST", 0.0f, 100.0f, "101", ac(&AutoColorParams::fAllMidtoneAdjust)},
       {"IDC_EXTEND_LEVEL", 0.03f, 100.0f, "101", ac(&AutoColorParams::fExtendLevel)},
       {"IDC_SATURATION_WEIGHT_H", 20.0f, 0.0f, "-1", ac(&AutoColorParams::fSaturationWeightH)},
       {"IDC_SATURATION_WEIGHT_M", 40.0f, 1000.0f, "-0.5", ac(&AutoColorParams::fSaturationWeightM)},
       {"IDC_SATURATION_WEIGHT_S", 100.0f, 0.0f, "-1", ac(&AutoColorParams::fSaturationWeightS)},
       {"IDC_BRIGHT_TOL_H", 0.1f, 1.0f, "1.5", ac(&AutoColorParams::fBrightTolH)},
       {"IDC_BRIGHT_TOL_M", 0.1f, 0.0f, "-0.1", ac(&AutoColorParams::fBrightTolM)},
       {"IDC_BRIGHT_TOL_S", 0.1f, 1.0f, "2", ac(&AutoColorParams::fBrightTolS)},
       {"IDC_HUE_TOL", 50.0f, 180.0f, "181", ac(&AutoColorParams::fHueTol)},
       {"IDC_HUE_YELLOW_MIN", 30.0f, 0.0f, "-1", ac(&AutoColorParams::fHueYellowMin)},
       {"IDC_HUE_YELLOW_MAX", 80.0f, 360.0f, "361", ac(&AutoColorParams::fHueYellowMax)},
       {"IDC_HUE_YELLOW_MULTI", 2.0f, 0.0f, "-2", ac(&AutoColorParams::fHueYellowMulti)}},
      [&]() {
        // A fresh engine for each run keeps a value read in the run before from passing as the
        // default.
        e = NewEngine(9);
        Fill(img, 50, 40, {80, 90, 100});
        e->iAutoColor(&img, 1, &img);
      });
  auto crop = [&](int i) { return [&, i]() { return e->m_fBalanceCropPercent[i]; }; };
  ExpectValuesOutsideTheRangeGiveTheDefault(
      NewEngine(15)->ParameterFilePath(IPParamFile::RgbBalanceV3).c_str(), "RGB_BALANCE_V3_P",
      {{"IDC_CROP_LEFT", 25.0f, 0.0f, "-1", crop(0)},
       {"IDC_CROP_TOP", 25.0f, 0.0f, "-0.001", crop(1)},
       {"IDC_CROP_RIGHT", 75.0f, 100.0f, "101", crop(2)},
       {"IDC_CROP_BOTTOM", 75.0f, 100.0f, "100.5", crop(3)}},
      [&]() {
        e = NewEngine(15);
        // Without a reason such as this, model 15 keeps the identity; the flag starts the analysis
        // that reads the crop percentages.
        e->m_BalanceV3.bTooSaturate = 1;
        Fill(img, 40, 40, {60, 120, 180});
        e->iAutoColor(&img, 1, &img);
      });
}

TEST_F(AutoColourTest, MidtoneInputsFollowTheGreysMeans) {
  // Means (80, 90, 100) of a bluish grey: inputs 127.5 + (m - 90), truncated. The file
  // widens the last measurement's saturation limit to take the grey in.
  Write("data/ZM41V/AUTOCOLOR-CCD.INI", "[AUTO_COLOR_N]\nIDC_SATURATION_WEIGHT_M=200\n");
  auto e = NewEngine(9);
  CIP_RawImg img;
  Fill(img, 50, 40, {80, 90, 100});
  EXPECT_EQ(e->iAutoColor(&img, 2, &img), 0);
  const BalanceLevels &l = e->m_AutoColor.levels;
  // Mean 80 gives 117.5, 90 gives 127.5 and 100 gives 137.5, each cut to a whole number. Mapping
  // input 117 to output 127 is what raises red.
  EXPECT_EQ((std::vector<int>{l.wMidtoneIn[0], l.wMidtoneIn[1], l.wMidtoneIn[2]}),
            (std::vector<int>{117, 127, 137}));
  EXPECT_GT(img.pImageData[0], 80) << "red raised";
  EXPECT_LT(img.pImageData[2], 100) << "blue lowered";
}

TEST_F(AutoColourTest, MeasuresInTheShrunkDefaultRectangle) {
  auto e = NewEngine(9);
  CIP_RawImg img;
  Fill(img, 1000, 800, {128, 128, 128});
  e->iAutoColor(&img, 1, &img);
  const IPRect &r = e->m_AutoColor.rtProcessImageArea;
  // Left and top are 27 percent of 1000 and 800; right and bottom are 73 percent plus one, 730 + 1
  // and 584 + 1.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{270, 216, 731, 585}));
}

TEST_F(AutoColourTest, NoGreyPixelsGive1303AndNeutralChannels) {
  Write("data/ZM41V/AUTOCOLOR-CCD.INI", "[AUTO_COLOR_P]\nIDC_ALL_MIDTONE_ADJUST=10\n");
  auto e = NewEngine(9);
  CIP_RawImg img;
  Fill(img, 50, 40, {250, 0, 0});  // fully saturated: outside every saturation limit
  EXPECT_EQ(e->iAutoColor(&img, 1, &img), 1303);
  EXPECT_EQ(Set(e->m_AutoColor.levels, 0), (std::vector<int>{0, 0, 127, 127, 255, 255}));
  // The adjustment for all channels applies even when no grey was found, so 1303 does not mean
  // that all levels are neutral.
  EXPECT_EQ(e->m_AutoColor.levels.wMidtoneIn[3], 139);
}

// Automatic colour takes in only pixels well below the saturation of the grey it looks for:
// it removes most of a slight cast on a grey ramp, and leaves a stronger one alone.
TEST_F(AutoColourTest, RemovesASlightCastAndLeavesAStrongOne) {
  for (int film : {1, 2}) {
    SCOPED_TRACE(film);
    // The cast is the spread of the gains, 1.04 - 0.96. With blue highest and green midway, the
    // hue is 240 - 30 = 210.
    const float slight[3] = {0.96f, 1.0f, 1.04f};  // cast 0.08, hue 210
    CIP_RawImg img;
    CastRamp(img, 400, 60, slight);
    // Measured before the call, which overwrites the ramp.
    const float before = RampCast(img);
    auto e = NewEngine(9);
    EXPECT_EQ(e->iAutoColor(&img, film, &img), 0);
    EXPECT_LE(RampCast(img), before * 0.5f) << "before " << before;

    // Saturation is the spread over the largest gain: 0.25 / 1.13 = 0.22.
    const float strong[3] = {0.88f, 1.0f, 1.13f};  // cast 0.25, saturation 0.22
    // The second, identical ramp is the reference for the byte comparison, as the engine works on
    // the first in place.
    CIP_RawImg cast, copy;
    CastRamp(cast, 400, 60, strong);
    CastRamp(copy, 400, 60, strong);
    auto e2 = NewEngine(9);
    EXPECT_EQ(e2->iAutoColor(&cast, film, &cast), 1303);
    EXPECT_EQ(std::memcmp(cast.pImageData, copy.pImageData, static_cast<size_t>(400) * 60 * 3 * 2), 0)
        << "the pixels are unchanged";
  }
}
