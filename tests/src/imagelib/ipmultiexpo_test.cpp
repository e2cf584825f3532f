/*
 * Checks the merge of three exposures of one picture (normal, low, high) and the measurement of
 * the levels that steer it. The merge cases take a hand-filled parameter record and push one pixel
 * through, so the expected value can be worked out from the record's numbers. One case merges
 * whole images and compares them with the line functions row by row. The statistics cases paint
 * images of known levels and read back the record that the engine or MeasureExposureLevels fills.
 * V is given in percent throughout.
 */
#include "ipmultiexpo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <vector>

#include "ipcolour.h"
#include "ipimageprocess.h"
#include "ipinirows.h"
#include "iptestutil.h"

namespace {

// The log stays off until a test has set its own log folder and turns it on.
std::unique_ptr<CIP_ImageProcess> NewEngine(int modelId) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_bSaveLog = 0;
  engine->m_iModelId = modelId;
  return engine;
}

// A 16-bit grey sample of V % v (a little above the level so that V % truncates to v).
uint16_t GreyOf(int v) {
  // V 5 gives 3276 + 60 = 3336, which reads back as 5.09 and truncates to 5. V 100 would come to
  // 65595, past 16 bits, so it is capped at 65535.
  return static_cast<uint16_t>(std::min(65535, v * 65535 / 100 + 60));
}

// Three equal samples a pixel make the saturation zero. A failed allocation ends only this helper,
// not the test that called it.
void Grey(CIP_RawImg &img, int w, int h, int v) {
  ASSERT_EQ(img.Allocate("t", 16, 3, w, h, 300), IP_OK);
  uint16_t *d = reinterpret_cast<uint16_t *>(img.pImageData);
  for (int i = 0; i < w * h * 3; ++i) d[i] = GreyOf(v);
}

// The image must already hold 16-bit samples in three channels, as Grey leaves it; pixel is a
// running index below width × height.
void SetGrey(CIP_RawImg &img, int pixel, int v) {
  uint16_t *d = reinterpret_cast<uint16_t *>(img.pImageData);
  for (int c = 0; c < 3; ++c) d[pixel * 3 + c] = GreyOf(v);
}

// A record as the statistics leave it, with the default levels.
MultiExpoParams Record(int filmKind) {
  // Fields not set here stay zero, fSatBoost among them, so a test sees a saturation boost only if
  // it sets one. Weights and slopes count in thousandths: iMinWeight 300 is a share of 0.3,
  // iBrightSlope 275 a gain of 0.275.
  MultiExpoParams p{};
  p.iFilmKind = filmKind;
  p.iExposures = 2;
  p.fSatRatioLimit = 15.0f;
  p.iOutChannels = 3;
  p.iDarkLevel = p.iDarkSpan = 11;
  p.iBrightLevel = 89;
  p.iBrightSpan = 11;
  p.iHighCap = 95;
  p.iMinWeight = 300;
  p.iDarkSlope = 500;
  p.iHighFloor = 10;
  p.iBrightSlope = 275;
  p.iLowMean = 50;
  p.iLowTop = 90;
  return p;
}

// Merges one pixel of each exposure (16 bits) and returns the output samples.
std::vector<int> MergeOne(const MultiExpoParams &p, std::vector<int> n, std::vector<int> l,
                          std::vector<int> h) {
  uint16_t N[3], L[3], H[3], O[3];
  for (int c = 0; c < 3; ++c) {
    N[c] = static_cast<uint16_t>(n[c]);
    L[c] = static_cast<uint16_t>(l[c]);
    H[c] = static_cast<uint16_t>(h[c]);
  }
  // The exposures go in as normal, low, high. This has to be an EXPECT, because ASSERT compiles
  // only in functions that return void.
  EXPECT_EQ(MergeExposureLine16(1, 16, 3, N, L, H, O, p), 0);
  return {O[0], O[1], O[2]};
}

void HsvOf(const std::vector<int> &s, float *h, float *sat, float *v) {
  // The hue comes back in degrees, saturation and V as fractions of 1, hence the factors of 100 in
  // the tests.
  RgbToHsvF(static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]), 16, h, sat, v);
}

// A colour of hue h (degrees), saturation s and V % v as 16-bit samples.
std::vector<int> Colour(float h, float s, float v) {
  float r, g, b;
  HsvToRgbF(h, s, v / 100.0f, 65535.0f, &r, &g, &b);
  // The casts drop the fraction, so a sample can lie up to one count below the exact colour.
  return {static_cast<int>(r), static_cast<int>(g), static_cast<int>(b)};
}

}  // namespace

// The merge of one pixel, case by case.
TEST(MergeExposureLineTest, AMidtoneGetsOnlyTheSaturationBoost) {
  // V 50 lies between the dark level 11 and the bright level 89, so neither blend applies. The
  // other exposures have far-off hues and a saturation of 0.9, so a share of either would show.
  // The boost is added, not multiplied: 0.30 becomes 0.35.
  MultiExpoParams p = Record(1);
  p.fSatBoost = 0.05f;
  const auto n = Colour(200.0f, 0.3f, 50.0f);
  const auto out = MergeOne(p, n, Colour(20.0f, 0.9f, 80.0f), Colour(100.0f, 0.9f, 20.0f));
  float h, s, v, h0, s0, v0;
  HsvOf(out, &h, &s, &v);
  HsvOf(n, &h0, &s0, &v0);
  EXPECT_NEAR(h, h0, 0.1f);
  EXPECT_NEAR(v, v0, 1e-4f);
  EXPECT_NEAR(s, s0 + 0.05f, 1e-3f);
}

TEST(MergeExposureLineTest, ZeroSlopesSwitchTheBlendsOff) {
  MultiExpoParams p = Record(1);
  p.iBrightSlope = p.iDarkSlope = 0;
  // V 95 falls in the bright zone and V 5 in the dark one, so each slope is tried where it counts.
  // The tolerance of one count covers the way through HSV and back.
  for (float v : {95.0f, 5.0f}) {
    const auto n = Colour(200.0f, 0.3f, v);
    const auto out = MergeOne(p, n, Colour(20.0f, 0.9f, 60.0f), Colour(100.0f, 0.9f, 60.0f));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], n[c], 1) << v;
  }
}

TEST(MergeExposureLineTest, AWhitePixelTakesSeventyPercentOfTheLowExposure) {
  MultiExpoParams p = Record(1);
  // V 100: w = max(300, 0) = 300; the low exposure's V 60 maps to (10 × 275 + 89000) / 1000.
  const auto out = MergeOne(p, {65535, 65535, 65535}, {GreyOf(60), GreyOf(60), GreyOf(60)}, {0, 0, 0});
  float h, s, v;
  HsvOf(out, &h, &s, &v);
  // GreyOf(60) really is V 60.09, so the expectation starts from the sample. The low exposure maps
  // to (10.09 × 275 + 89000) / 1000 = 91.78, and 0.7 × 91.78 + 0.3 × 100 = 94.24.
  const float vl = static_cast<float>(GreyOf(60)) / 65535.0f * 100.0f;
  const float expected = (((vl - 50.0f) * 275.0f + 89000.0f) * 700.0f / 1000.0f + 100.0f * 300.0f) / 1000.0f;
  EXPECT_NEAR(v * 100.0f, expected, 0.01f);
}

TEST(MergeExposureLineTest, AGreyPixelTakesTheLowHue) {
  MultiExpoParams p = Record(1);
  p.fSatBoost = 0.5f;  // makes the hue visible
  // A grey normal pixel has no hue to weigh in, so the low exposure's 240 must come out unmixed.
  const auto out = MergeOne(p, {GreyOf(95), GreyOf(95), GreyOf(95)}, Colour(240.0f, 0.5f, 80.0f), {0, 0, 0});
  float h, s, v;
  HsvOf(out, &h, &s, &v);
  EXPECT_NEAR(h, 240.0f, 0.5f);
}

TEST(MergeExposureLineTest, HuesBlendAcrossZero) {
  MultiExpoParams p = Record(1);
  // Weight 300 of 350 and 700 of 10: 370 - 20 × 0.3 = 364, that is 4.
  const auto out = MergeOne(p, Colour(350.0f, 0.5f, 100.0f), Colour(10.0f, 0.5f, 80.0f), {0, 0, 0});
  float h, s, v;
  HsvOf(out, &h, &s, &v);
  // A plain weighted mean would give 350 × 0.3 + 10 × 0.7 = 112, a green; the short way round the
  // circle stays among the reds.
  EXPECT_NEAR(h, 4.0f, 0.5f);
}

TEST(MergeExposureLineTest, TheDarkZoneBlendsWithTheHighExposure) {
  MultiExpoParams p = Record(1);
  // V 5: w = 5 × 1000 / 11 = 454; the high exposure's V 30 maps to (30 - 10) × 500 / 1000.
  const auto n = std::vector<int>{GreyOf(5), GreyOf(5), GreyOf(5)};
  const auto out = MergeOne(p, n, {0, 0, 0}, {GreyOf(30), GreyOf(30), GreyOf(30)});
  float h, s, v, hn, sn, vn;
  HsvOf(out, &h, &s, &v);
  HsvOf(n, &hn, &sn, &vn);
  // The weight comes from the truncated V 5, the levels from the real samples, 5.09 and 30.09:
  // 5.09 × 0.454 + 20.09 × 0.5 × 0.546 = 7.80.
  const float vh = static_cast<float>(GreyOf(30)) / 65535.0f * 100.0f;
  const float expected = (vn * 100.0f * 454.0f + (vh - 10.0f) * 500.0f * 546.0f / 1000.0f) / 1000.0f;
  EXPECT_NEAR(v * 100.0f, expected, 0.01f);
}

TEST(MergeExposureLineTest, ANegativeMergesInvertedWithTheRolesExchanged) {
  // The records differ only in film kind, so levels and slopes are equal on both sides of the
  // comparison.
  const MultiExpoParams neg = Record(2), pos = Record(1);
  // Each pixel serves in turn as normal, low and high, 64 combinations. Inverted, their V is about
  // 39, 97, 54 and 2, so the normal pixel visits the middle, bright and dark zones.
  const std::vector<std::vector<int>> pixels = {
      {60000, 50000, 40000}, {3000, 2000, 9000}, {30000, 30000, 31000}, {65535, 65000, 64000}};
  for (const auto &n : pixels)
    for (const auto &l : pixels)
      for (const auto &h : pixels) {
        auto inv = [](std::vector<int> v) {
          for (int &x : v) x = 65535 - x;
          return v;
        };
        const auto out = MergeOne(neg, n, l, h);
        // Inverted, the high exposure serves the bright zone and the low one the dark zone.
        const auto ref = inv(MergeOne(pos, inv(n), inv(h), inv(l)));
        // Equality can be exact because 65535 - x loses nothing.
        EXPECT_EQ(out, ref);
      }
}

TEST(MergeExposureLineTest, ANormalRedOfZeroSkipsTheGreenRepair) {
  // The repair rests on normal green over normal red, and a red of 0 has no such ratio.
  MultiExpoParams p = Record(1);
  // A dark normal pixel without red; the high exposure's green is clipped.
  const auto out = MergeOne(p, {0, GreyOf(5), GreyOf(5)}, {0, 0, 0}, {10000, 65535, 10000});
  for (int v : out) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 65535);
  }
  // With a red the green takes the normal pixel's green-to-red ratio: a grey normal pixel
  // makes the repaired high pixel grey, so the output stays grey.
  const auto grey = MergeOne(p, {GreyOf(5), GreyOf(5), GreyOf(5)}, {0, 0, 0}, {20000, 65535, 20000});
  // The ratio is 1, so the clipped 65535 becomes 20000 like the red and blue beside it. Left
  // clipped, it would tint the output green.
  EXPECT_NEAR(grey[0], grey[1], 1);
  EXPECT_NEAR(grey[1], grey[2], 1);
}

TEST(MergeExposuresTest, ImagesMergeLineByLineInEitherDepth) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    CIP_RawImg n, l, h, out, ref;
    const int w = 37, hgt = 41;
    for (CIP_RawImg *img : {&n, &l, &h, &out, &ref})
      ASSERT_EQ(img->Allocate("t", bits, 3, w, hgt, 300), IP_OK);
    // This fills raw bytes, so at 16 bits two neighbours form one sample. The casts keep the low
    // byte and let the patterns wrap; they differ so that exchanged exposures would change the
    // result.
    for (size_t i = 0; i < n.dwDataSize; ++i) {
      n.pImageData[i] = static_cast<uint8_t>(i * 7);
      l.pImageData[i] = static_cast<uint8_t>(i * 5 / 3);
      h.pImageData[i] = static_cast<uint8_t>(255 - i * 3);
    }
    const MultiExpoParams p = Record(1);
    ASSERT_EQ(n.MergeExposures(&l, &h, &out, &p), 0);
    // Rows follow one another without padding: 37 × 3 = 111 bytes at 8 bits, 222 at 16.
    const size_t stride = static_cast<size_t>(w) * 3 * (bits / 8);
    for (int y = 0; y < hgt; ++y) {
      const size_t o = y * stride;
      if (bits == 8)
        MergeExposureLine8(w, 8, 3, n.pImageData + o, l.pImageData + o, h.pImageData + o, ref.pImageData + o,
                           p);
      else
        MergeExposureLine16(w, 16, 3, reinterpret_cast<uint16_t *>(n.pImageData + o),
                            reinterpret_cast<uint16_t *>(l.pImageData + o),
                            reinterpret_cast<uint16_t *>(h.pImageData + o),
                            reinterpret_cast<uint16_t *>(ref.pImageData + o), p);
    }
    EXPECT_EQ(std::memcmp(out.pImageData, ref.pImageData, out.dwDataSize), 0);
  }
}

// The parameters and statistics.
class MultiExpoParametersTest : public TempFolderTest {};

TEST_F(MultiExpoParametersTest, WithoutAFileTheDefaultsApplyInSinglePrecision) {
  auto e = NewEngine(20);
  CIP_RawImg n, l, h;
  for (CIP_RawImg *img : {&n, &l, &h}) Grey(*img, 20, 20, 50);  // no dark or bright pixel
  MultiExpoParams p{};
  // The triples stand in the order normal, high, low, while the call below takes its images as
  // normal, low, high.
  HdrExposureTriples x{{100, 200, 300}, {400, 500, 600}, {10, 20, 30}};
  ASSERT_EQ(e->iGetParameterMulti_Expo(&n, &l, &h, &p, 1, &x), 0);
  EXPECT_EQ(p.fDark, 0.1f);
  EXPECT_EQ(p.fBright, 0.9f);
  // The float division is repeated because the comparison is exact, and the literal 0.001f need
  // not be the same float.
  EXPECT_EQ(p.fSkipNoise, 0.1f / 100.0f);
  EXPECT_EQ(p.fMinWeight, 0.3f);
  EXPECT_EQ(p.fResample, 1.0f);
  EXPECT_EQ(p.fSaturateWeight, 100.0f);
  EXPECT_EQ(p.fSatRatioLimit, 15.0f);
  EXPECT_EQ(p.iOutChannels, 3);
  EXPECT_EQ(p.iExposures, 2);
  EXPECT_EQ(p.iDarkLevel, 11);
  EXPECT_EQ(p.iBrightLevel, 89);
  // 0.9f is slightly below 0.9, so the double product is -89.999998, truncates to -89 and gives
  // 88. Rounded to single precision the product is -90, which gives the 89 expected above.
  EXPECT_EQ(-1 - static_cast<int>(static_cast<double>(0.9f) * -100.0), 88) << "the double product differs";
  EXPECT_EQ(p.iMinWeight, 300);
  EXPECT_EQ(p.iHighCap, 95);
  EXPECT_EQ(p.iJumpLimit, 25);
  EXPECT_EQ(p.iDarkSlope, 0) << "no dark pixel";
  EXPECT_EQ(p.iBrightSlope, 0) << "no bright pixel";
  // A positive leaves the exposures alone.
  EXPECT_EQ(x.iHigh[1], 500);
  EXPECT_EQ(x.iHigh[2], 600);
  // Film kind 4 lowers the limit from 15 to 5. The triples are optional: null is accepted here and
  // in the next call.
  MultiExpoParams bw{};
  ASSERT_EQ(e->iGetParameterMulti_Expo(&n, &l, &h, &bw, 4, nullptr), 0);
  EXPECT_EQ(bw.fSatRatioLimit, 5.0f);
  MultiExpoParams neg{};
  ASSERT_EQ(e->iGetParameterMulti_Expo(&n, &l, &h, &neg, 2, nullptr), 0);
  EXPECT_EQ(neg.iDarkLevel, 11);
  EXPECT_EQ(neg.iBrightLevel, 89);
}

TEST_F(MultiExpoParametersTest, TheFileSetsTheKeysAndTheLogShowsThem) {
  auto e = NewEngine(20);
  const IPString path = e->ParameterFilePath(IPParamFile::MultiExpoV2);
  ASSERT_FALSE(path.IsEmpty());
  e->m_strLogFolder = IPString(dir_.string().c_str());
  e->m_bSaveLog = 1;
  CIP_RawImg n, l, h;
  for (CIP_RawImg *img : {&n, &l, &h}) Grey(*img, 10, 10, 50);
  MultiExpoParams p{};
  ASSERT_EQ(e->iGetParameterMulti_Expo(&n, &l, &h, &p, 1, nullptr), 0);
  // Binary mode keeps the carriage returns that the wanted strings contain.
  std::ifstream in(dir_ / "SaveLog.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The names are matched letter for letter. Thresholds and noise share are logged as fractions,
  // the saturate weight as a percentage.
  for (const char *want : {"iGetParameterMulti_Expo start: ", "fBrightProcessThreashold: 0.900000\r\n",
                           "fDarkProcessThreashold: 0.100000\r\n", "fSkipNoise_Dark: 0.001000\r\n",
                           "fAdjustSaturateWeightPercent: 100.000000\r\n"})
    EXPECT_NE(text.str().find(want), std::string::npos) << want;
}

// Every key of the multi-exposure file is a percentage; a value outside 0 to 100 takes
// the key's default before the record's levels are computed from it.
TEST_F(MultiExpoParametersTest, ValuesOutsideTheirRangeGiveTheDefault) {
  // The program folder outlives this test, so it is put back at the end for those that follow.
  const std::string savedFolder = IPCore().programFolder;
  // Joining with an empty name adds the trailing separator.
  IPCore().programFolder = (dir_ / "").string();
  MultiExpoParams p{};
  // p is captured by reference so that the getter reads the record as it is when called; f is
  // copied because the parameter is gone once percent returns.
  auto percent = [&](float MultiExpoParams::*f) { return [&, f]() { return p.*f * 100.0f; }; };
  ExpectValuesOutsideTheRangeGiveTheDefault(
      NewEngine(20)->ParameterFilePath(IPParamFile::MultiExpoV2).c_str(), "MULTI_EXPO",
      {{"IDC_PROCESS_THRESHOLD_DARK", 10.0f, 0.0f, "-1", percent(&MultiExpoParams::fDark)},
       {"IDC_PROCESS_THRESHOLD_BRIGHT", 90.0f, 100.0f, "101", percent(&MultiExpoParams::fBright)},
       {"IDC_SKIP_NOISE_DARK", 0.1f, 100.0f, "100.5", percent(&MultiExpoParams::fSkipNoise)},
       {"IDC_MIN_WEIGHT_BRIGHT", 30.0f, 0.0f, "-0.5", percent(&MultiExpoParams::fMinWeight)},
       {"IDC_PROCESS_RESAMPLE", 100.0f, 0.0f, "101", percent(&MultiExpoParams::fResample)},
       {"IDC_ADJUST_SATURATE_WEIGHT_PERCENT", 100.0f, 0.0f, "-1", [&]() { return p.fSaturateWeight; }}},
      [&]() {
        // A new engine and a cleared record each time keep a value from an earlier run from
        // passing as the one just read.
        auto e = NewEngine(20);
        CIP_RawImg n, l, h;
        for (CIP_RawImg *img : {&n, &l, &h}) Grey(*img, 20, 20, 50);
        HdrExposureTriples x{{100, 200, 300}, {400, 500, 600}, {10, 20, 30}};
        p = MultiExpoParams{};
        ASSERT_EQ(e->iGetParameterMulti_Expo(&n, &l, &h, &p, 2, &x), 0);
      });
  IPCore().programFolder = savedFolder;
}

TEST(MeasureExposureLevelsTest, ZonesSlopesAndSpans) {
  CIP_RawImg n, l, h;
  for (CIP_RawImg *img : {&n, &l, &h}) Grey(*img, 100, 100, 50);
  // Dark: 30 pixels at V 5 seen at 40 by the high exposure, 20 at V 2 seen at 20.
  for (int i = 0; i < 30; ++i) {
    SetGrey(n, i, 5);
    SetGrey(h, i, 40);
  }
  for (int i = 30; i < 50; ++i) {
    SetGrey(n, i, 2);
    SetGrey(h, i, 20);
  }
  // Bright: 40 pixels at V 95 seen at 60 by the low exposure, 20 at V 99 seen at 80.
  for (int i = 100; i < 140; ++i) {
    SetGrey(n, i, 95);
    SetGrey(l, i, 60);
  }
  for (int i = 140; i < 160; ++i) {
    SetGrey(n, i, 99);
    SetGrey(l, i, 80);
  }
  // The thresholds are set by hand, without a parameter file. The noise share 0.001 of 10000
  // pixels is 10, and the smallest group painted above has 20, so none is lost as noise.
  MultiExpoParams p{};
  p.iFilmKind = 1;
  p.fDark = 0.1f;
  p.fBright = 0.9f;
  p.fResample = 1.0f;
  p.fSkipNoise = 0.001f;  // N = 10
  p.fMinWeight = 0.3f;
  p.fHighCap = 0.95f;
  p.fSaturateWeight = 100.0f;
  ASSERT_EQ(MeasureExposureLevels(&n, &l, &h, &p), 0);
  EXPECT_EQ(p.iDarkLevel, 5);
  EXPECT_EQ(p.iHighFloor, 20);
  // The slope is 250, so the high exposure's V 20 maps to 0 and its V 40 to 20 × 250 / 1000 = 5,
  // the dark level: the zone meets the midtones without a step.
  EXPECT_EQ(p.iDarkSlope, 5 * 1000 / (40 - 20));
  EXPECT_EQ(p.iBrightLevel, 95);
  EXPECT_EQ(p.iLowMean, 60);
  EXPECT_EQ(p.iLowTop, 80);
  // Likewise the low exposure's V 60 maps to 95 and its V 80 to 95 + 20 × 250 / 1000 = 100, full
  // white.
  EXPECT_EQ(p.iBrightSlope, 5 * 1000 / (80 - 60));
  EXPECT_EQ(p.iDarkSpan, 5);
  EXPECT_EQ(p.iBrightSpan, 5);
  EXPECT_EQ(p.fSatBoost, 0.05f) << "a grey image";
}

TEST(MeasureExposureLevelsTest, TheBoostFollowsTheMeanSaturation) {
  struct Case {
    float saturation, boost;
  };
  // The cases fit a boost that fills the mean up to 0.10, with at most 0.05 and nothing below
  // zero: 0.07 gets 0.03, 0.12 gets none.
  for (const Case &c : {Case{0.02f, 0.05f}, Case{0.07f, 0.03f}, Case{0.12f, 0.0f}, Case{0.5f, 0.0f}}) {
    SCOPED_TRACE(c.saturation);
    CIP_RawImg n;
    ASSERT_EQ(n.Allocate("t", 16, 3, 10, 10, 300), IP_OK);
    uint16_t *d = reinterpret_cast<uint16_t *>(n.pImageData);
    for (int i = 0; i < 100; ++i) {
      // With 40000 as the largest sample and 40000 × (1 - s) as the others, the HSV saturation is
      // s; 0.07 gives 37200. V is 61, outside both zones.
      d[i * 3] = 40000;
      d[i * 3 + 1] = d[i * 3 + 2] = static_cast<uint16_t>(40000.0f * (1.0f - c.saturation));
    }
    MultiExpoParams p{};
    p.iFilmKind = 1;
    p.fDark = 0.1f;
    p.fBright = 0.9f;
    p.fResample = 1.0f;
    p.fSaturateWeight = 100.0f;
    ASSERT_EQ(MeasureExposureLevels(&n, &n, &n, &p), 0);
    EXPECT_NEAR(p.fSatBoost, c.boost, 1e-4f);
  }
}

TEST(MultiExpoBalanceTest, NegativesCorrectOnlyTheHighGreenAndBlue) {
  auto e = NewEngine(20);
  CIP_RawImg n, l, h;
  Grey(n, 40, 40, 50);
  Grey(l, 40, 40, 50);
  ASSERT_EQ(h.Allocate("t", 16, 3, 40, 40, 300), IP_OK);
  uint16_t *d = reinterpret_cast<uint16_t *>(h.pImageData);
  for (int i = 0; i < 1600; ++i) {
    d[i * 3] = 50000;
    d[i * 3 + 1] = 45000;
    d[i * 3 + 2] = 40000;
  }
  for (int kind : {2, 4}) {
    // Both rounds share the engine, so each starts from the same area.
    e->m_rtProcessArea = IPRect{0, 0, 0, 0};
    HdrExposureTriples x{{100, 200, 300}, {400, 500, 600}, {10, 20, 30}};
    MultiExpoParams p{};
    ASSERT_EQ(e->iGetParameterMulti_Expo(&n, &l, &h, &p, kind, &x), 0);
    const float H = 65535.0f;
    const int Dn = static_cast<int>(H - GreyOf(50));
    const int Dh[3] = {static_cast<int>(H - 50000), static_cast<int>(H - 45000), static_cast<int>(H - 40000)};
    const float ratio = static_cast<float>(Dh[0]) / static_cast<float>(Dn);
    // Dn is 32708 and Dh is 15535, 20535, 25535; Dn × ratio gives back the red's 15535. Green lies
    // 5000 above it at a slope of 12173 / 300 = 40.6, so 123 is added and 500 becomes 623. Blue
    // gets 10000 / 23.9 = 418 and becomes 1018. The 300 is high minus normal exposure, 500 - 200
    // and 600 - 300.
    const int want1 =
        500 + static_cast<int>((Dh[1] - Dn * ratio) / (static_cast<float>(Dn - Dh[1]) / 300.0f));
    const int want2 =
        600 + static_cast<int>((Dh[2] - Dn * ratio) / (static_cast<float>(Dn - Dh[2]) / 300.0f));
    EXPECT_EQ(x.iHigh[1], want1);
    EXPECT_EQ(x.iHigh[2], want2);
    // Red is the reference, so its high exposure stays at 400 along with all normal and low
    // values.
    EXPECT_EQ((std::vector<int>{x.iNormal[0], x.iNormal[1], x.iNormal[2], x.iHigh[0], x.iLow[0], x.iLow[1],
                                x.iLow[2]}),
              (std::vector<int>{100, 200, 300, 400, 10, 20, 30}));
  }
  // Equal exposures, or a normal image at full scale, leave the high values alone.
  HdrExposureTriples same{{100, 500, 600}, {400, 500, 600}, {10, 20, 30}};
  MultiExpoParams p{};
  ASSERT_EQ(e->iGetParameterMulti_Expo(&n, &l, &h, &p, 2, &same), 0);
  EXPECT_EQ(same.iHigh[1], 500);
  EXPECT_EQ(same.iHigh[2], 600);
  CIP_RawImg white;
  // Inverted, white is 0, which cannot serve as the divisor of the ratio.
  Grey(white, 40, 40, 100);
  HdrExposureTriples x{{100, 200, 300}, {400, 500, 600}, {10, 20, 30}};
  ASSERT_EQ(e->iGetParameterMulti_Expo(&white, &l, &h, &p, 2, &x), 0);
  EXPECT_EQ(x.iHigh[1], 500);
  EXPECT_EQ(x.iHigh[2], 600);
}
