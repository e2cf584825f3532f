// The multi-exposure merge of the driver image library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cip_imageprocess.h"
#include "ip_colorspace.h"
#include "ip_merge.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// Normal exposure: five groups of 20 grey pixels at 10 %, 20 %, 50 %, 80 % and 90 %; the
// high exposure lifts the two dark groups to 30 % and 60 %, the low exposure brings the
// two bright groups down to 40 % and 70 %.
struct Exposures {
  CIP_RawImg normal, low, high, out;
};

// Out of 255 these levels are about 10, 20, 50, 80 and 90 %. In the other two tables the groups
// that an exposure is not used for sit at the end of its range, 255 for high and 0 for low.
constexpr int kGroups[5] = {26, 51, 128, 204, 230};
constexpr int kHighOf[5] = {77, 153, 255, 255, 255};
constexpr int kLowOf[5] = {0, 0, 0, 102, 179};

// 255 x 257 = 65535, so a level keeps exactly the same percentage at both depths and the cases can
// share their expected values.
int Scale(int v8, int bits) {
  return bits == 8 ? v8 : v8 * 257;
}

// Fills the four 10 x 10 images, two lines for each group. A negative is the same scene with each
// sample inverted, so once the merge has turned it round the same percentages must come out.
void MakeExposures(Exposures &e, int bits, bool negative) {
  const auto v = [&](int v8) {
    const int s = Scale(v8, bits), max = (1 << bits) - 1;
    return negative ? max - s : s;
  };
  for (CIP_RawImg *img : {&e.normal, &e.low, &e.high, &e.out})
    test::MakeImage(*img, bits, 10, 10, Rgb{0, 0, 0});
  // For a negative the scan's low and high exposures trade places.
  CIP_RawImg &high = negative ? e.low : e.high;
  CIP_RawImg &low = negative ? e.high : e.low;
  for (int g = 0; g < 5; ++g) {
    test::FillRect(e.normal, 0, 2 * g, 10, 2 * g + 2, Rgb{v(kGroups[g]), v(kGroups[g]), v(kGroups[g])});
    test::FillRect(high, 0, 2 * g, 10, 2 * g + 2, Rgb{v(kHighOf[g]), v(kHighOf[g]), v(kHighOf[g])});
    test::FillRect(low, 0, 2 * g, 10, 2 * g + 2, Rgb{v(kLowOf[g]), v(kLowOf[g]), v(kLowOf[g])});
  }
}

// Runs the analysis and returns its record. The polarity has to be set before the call; the other
// fields are left to their defaults and to the analysis.
MergeParams Analyse(Exposures &e, int polarity) {
  MergeParams p;
  p.polarity = polarity;
  CIP_ImageProcess engine;
  // Nine exposures in three groups of red, green and blue: normal, high and low.
  ExposurePair exposures{100, 100, 100, 200, 200, 200, 50, 50, 50};
  EXPECT_EQ(engine.InitMergeParams(e.normal, e.low, e.high, e.out, p, 0, 0, 1, exposures), 0);
  return p;
}

TEST(MergeParams, LayoutAndDefaults) {
  Exposures e;
  MakeExposures(e, 8, false);
  const MergeParams p = Analyse(e, 1);
  EXPECT_EQ(p.exposureSet, 2);
  EXPECT_EQ(p.brightFraction, 0.7f);
  EXPECT_EQ(p.darkFraction, 0.3f);
  EXPECT_EQ(p.sampleDensity, 1.0f);
  // The fractions can be compared exactly because both sides are the same float constants.
  EXPECT_EQ(p.clipFraction, 0.001f);
  EXPECT_EQ(p.highClip, 0.95f);
  EXPECT_EQ(p.extraChannel, 0);
  EXPECT_EQ(p.darkLow, 0);
  EXPECT_EQ(p.brightHigh, 100);
  EXPECT_EQ(p.edgeJumpPercent, 25);
  // The integer fields repeat the fractions in the units of the merge: 0.95 is held as 95 percent,
  // and the minimum weight of the normal pixel as 300 permille.
  EXPECT_EQ(p.highClipPercent, 95);
  EXPECT_EQ(p.minNormalWeightPermille, 300);
}

struct AnalysisCase {
  const char *name;
  int bits;
  bool negative;
};

class MergeAnalysisTest : public ::testing::TestWithParam<AnalysisCase> {};

// All expected numbers are percent of full scale, so the four cases of depth and polarity share
// them.
TEST_P(MergeAnalysisTest, ZonesGainsAndPoints) {
  const AnalysisCase &c = GetParam();
  Exposures e;
  MakeExposures(e, c.bits, c.negative);
  const MergeParams p = Analyse(e, c.negative ? 2 : 1);
  // The highest populated dark level (20 %) and the lowest populated bright one (80 %).
  EXPECT_EQ(p.darkThreshold, 20);
  EXPECT_EQ(p.brightThreshold, 80);
  // These two are the high exposure's values over the 20 % and the 10 % group. The next two are
  // the low exposure's values over the 80 % and the 90 % group.
  EXPECT_EQ(p.highAtDark, 60);
  EXPECT_EQ(p.highBlack, 30);
  EXPECT_EQ(p.lowAtBright, 40);
  EXPECT_EQ(p.lowWhite, 70);
  // The gain, in thousandths, maps the high exposure's span of 60 - 30 onto the dark zone's 20
  // percent. The integer division gives 666, and the bright side has the same numbers.
  EXPECT_EQ(p.darkGain, 20 * 1000 / 30);
  EXPECT_EQ(p.brightGain, 20000 / 30);
  // The widths are the zones' own ranges, 0 to 20 and 80 to 100. The spans are what the other
  // exposures cover there, 60 - 30 and 70 - 40.
  EXPECT_EQ(p.darkWidth, 20);
  EXPECT_EQ(p.brightWidth, 20);
  EXPECT_EQ(p.darkSpan, 30);
  EXPECT_EQ(p.brightSpan, 30);
}

INSTANTIATE_TEST_SUITE_P(Depths, MergeAnalysisTest,
                         ::testing::Values(AnalysisCase{"positive8", 8, false},
                                           AnalysisCase{"positive16", 16, false},
                                           AnalysisCase{"negative8", 8, true},
                                           AnalysisCase{"negative16", 16, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MergeAnalysis, EmptyZonesSwitchTheirSideOff) {
  // Every normal pixel between 31 % and 69 %: no dark or bright pixel at all.
  CIP_RawImg normal, low, high, out;
  test::MakeImage(normal, 8, 8, 8, Rgb{120, 100, 90});
  // The brightness of a pixel is its largest channel: 120 is 47 % and 170 is 67 %, both between
  // the zones.
  test::FillRect(normal, 0, 0, 8, 4, Rgb{170, 80, 140});
  test::MakeImage(low, 8, 8, 8, Rgb{10, 10, 10});
  test::MakeImage(high, 8, 8, 8, Rgb{250, 250, 250});
  test::MakeImage(out, 8, 8, 8, Rgb{0, 0, 0});
  MergeParams p;
  p.polarity = 1;
  CIP_ImageProcess engine;
  ExposurePair ex{};
  ASSERT_EQ(engine.InitMergeParams(normal, low, high, out, p, 0, 0, 1, ex), 0);
  // With empty zones the thresholds stop just inside the fractions 0.3 and 0.7, and gains of 0
  // mark both sides as off.
  EXPECT_EQ(p.darkThreshold, 31);
  EXPECT_EQ(p.brightThreshold, 69);
  EXPECT_EQ(p.darkGain, 0);
  EXPECT_EQ(p.brightGain, 0);
  ASSERT_EQ(normal.MergeExposures(low, high, out, p), 0);
  // The low and high exposures are far from the normal one, so any share of theirs would break
  // this equality.
  EXPECT_TRUE(std::equal(normal.data, normal.data + normal.dataSize, out.data));
}

TEST(MergeAnalysis, BrightZoneStaysOffWhenOnlyDarkPixelsExist) {
  // Only dark pixels: the shared table holds high-exposure values, the bright zone none.
  CIP_RawImg normal, low, high, out;
  test::MakeImage(normal, 8, 10, 10, Rgb{26, 26, 26});
  test::FillRect(normal, 0, 0, 10, 5, Rgb{51, 51, 51});
  test::MakeImage(high, 8, 10, 10, Rgb{77, 77, 77});
  test::FillRect(high, 0, 0, 10, 5, Rgb{153, 153, 153});
  test::MakeImage(low, 8, 10, 10, Rgb{0, 0, 0});
  test::MakeImage(out, 8, 10, 10, Rgb{0, 0, 0});
  MergeParams p;
  p.polarity = 1;
  CIP_ImageProcess engine;
  ExposurePair ex{};
  ASSERT_EQ(engine.InitMergeParams(normal, low, high, out, p, 0, 0, 1, ex), 0);
  EXPECT_NE(p.darkGain, 0);
  // The bright zone must not pick up the high-exposure values: without a bright pixel both its
  // level and its gain stay 0.
  EXPECT_EQ(p.lowAtBright, 0);
  EXPECT_EQ(p.brightGain, 0);
}

struct MergeCase {
  const char *name;
  int bits;
  bool negative;
};

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

// Checks one group of each kind in turn: untouched mid-tones, the two thresholds, a mixed shadow,
// a mixed highlight, and last a shadow whose high exposure is clipped.
TEST_P(MergeTest, ShadowsFromHighHighlightsFromLowClippedHighIgnored) {
  const MergeCase &c = GetParam();
  Exposures e;
  MakeExposures(e, c.bits, c.negative);
  MergeParams p = Analyse(e, c.negative ? 2 : 1);
  const int max = (1 << c.bits) - 1;
  // Reads the group's first pixel and undoes the inversion, so the expected values are written
  // once for both polarities.
  const auto sample = [&](const CIP_RawImg &img, int group) {
    const int s = test::GetPixel(img, 0, 2 * group).r;
    return c.negative ? max - s : s;
  };

  // This call and the MergeExposures call further down take the same arguments and the same
  // record.
  ASSERT_EQ(e.normal.MergeExposuresFwd(e.low, e.high, e.out, p), 0);
  // Mid-tones stay as they are, sample for sample.
  EXPECT_EQ(sample(e.out, 2), Scale(128, c.bits));
  // At the zone thresholds the normal pixel keeps its full weight.
  EXPECT_EQ(sample(e.out, 1), Scale(51, c.bits));
  // At 80 % the weight of the normal pixel is (100 - 80) x 1000 / 20 = 1000, which leaves nothing
  // for the low exposure. At 20 % the dark side comes to the same weight.
  EXPECT_EQ(sample(e.out, 3), Scale(204, c.bits));
  // 10 % takes half its value from the high exposure mapped onto 0..20 %: 5.16 %.
  EXPECT_NEAR(sample(e.out, 0), 0.0516 * max, 0.002 * max);
  // 90 % takes 55 % from the low exposure mapped onto 80..100 %: 95.58 %.
  EXPECT_NEAR(sample(e.out, 4), 0.9558 * max, 0.002 * max);

  // The same shadows with a high exposure clipped at 98 %: the normal pixel is kept.
  CIP_RawImg &high = c.negative ? e.low : e.high;
  // 250 of 255 is 98 %, above the limit of 95 %, so this high exposure may not be used. The record
  // is kept from the first analysis; a new one would see the changed image.
  const int clipped = c.negative ? max - Scale(250, c.bits) : Scale(250, c.bits);
  test::FillRect(high, 0, 0, 10, 2, Rgb{clipped, clipped, clipped});
  ASSERT_EQ(e.normal.MergeExposures(e.low, e.high, e.out, p), 0);
  // Without the high exposure the pixel keeps its exact level 26 and is not pulled down to 5 %.
  EXPECT_EQ(sample(e.out, 0), Scale(26, c.bits));
}

INSTANTIATE_TEST_SUITE_P(Depths, MergeTest,
                         ::testing::Values(MergeCase{"positive8", 8, false},
                                           MergeCase{"positive16", 16, false},
                                           MergeCase{"negative8", 8, true},
                                           MergeCase{"negative16", 16, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MergeKernel, ExactValuesAtEightBits) {
  Exposures e;
  MakeExposures(e, 8, false);
  MergeParams p = Analyse(e, 1);
  ASSERT_EQ(e.normal.MergeExposures(e.low, e.high, e.out, p), 0);
  // 5.16 % of 255 is 13.2 and 95.58 % is 243.7. The expected 13 and 244 show that the colour
  // conversion rounds and does not cut.
  EXPECT_EQ(test::GetPixel(e.out, 0, 0).r, 13);
  EXPECT_EQ(test::GetPixel(e.out, 0, 8).r, 244);
}

TEST(MergeKernel, UnsaturatedBrightPixelTakesTheLowHue) {
  Exposures e;
  MakeExposures(e, 8, false);
  // A coloured low exposure (hue 30) under the grey 90 % group; its value stays 70 %.
  test::FillRect(e.low, 0, 8, 10, 10, Rgb{180, 140, 100});
  MergeParams p = Analyse(e, 1);
  ASSERT_EQ(p.lowWhite, 70);
  ASSERT_EQ(e.normal.MergeExposures(e.low, e.high, e.out, p), 0);
  const Rgb out = test::GetPixel(e.out, 0, 8);
  const float rgb[3] = {float(out.r), float(out.g), float(out.b)};
  HSB hsb;
  RGBToHSB(rgb, &hsb, 8);
  EXPECT_NEAR(hsb.hue, 30.0f, 1.5f);  // mixed with the grey's hue 0 it would lie near 16
  // The low colour has a saturation of 80 / 180 = 0.44 and a weight of 0.55 against the grey's 0,
  // which gives about 0.24.
  EXPECT_GT(hsb.saturation, 0.2f);
}

TEST(MergeKernel, ExtraChannelIsCopiedFromNormal) {
  MergeParams p;
  p.polarity = 1;
  p.exposureSet = 2;
  p.darkThreshold = 31;
  p.brightThreshold = 69;
  p.extraChannel = 1;
  // Two pixels of four samples each. The first is at 50 % and is copied as a mid-tone; the second
  // is at 4 % and goes through the colour conversion. The fourth samples, 17 and 99, must come
  // through both ways.
  const uint8_t normal[8] = {128, 128, 128, 17, 10, 10, 10, 99};
  const uint8_t low[8] = {0}, high[8] = {0};
  uint8_t out[8] = {0};
  EXPECT_EQ(MergeExposureLine8(8, 3, 2, 1, normal, low, high, out, p), 0);
  EXPECT_EQ(out[3], 17);
  EXPECT_EQ(out[7], 99);
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[4], 10);  // dark, but both gains are 0: the colour round trip keeps it
}

TEST(InitMergeParams, NegativeRebalancesHighGreenAndBlue) {
  // Inverted levels: normal (100, 150, 200), high (150, 182, 232); red ratio 1.5.
  CIP_RawImg normal, low, high, out;
  test::MakeImage(normal, 8, 20, 20, Rgb{155, 105, 55});
  test::MakeImage(high, 8, 20, 20, Rgb{105, 73, 23});
  test::MakeImage(low, 8, 20, 20, Rgb{200, 150, 100});
  test::MakeImage(out, 8, 20, 20, Rgb{0, 0, 0});
  MergeParams p;
  p.polarity = 2;
  CIP_ImageProcess engine;
  ExposurePair ex{100, 100, 100, 228, 228, 228, 50, 50, 50};
  // The levels are read in inverted form, 255 - 155 = 100 and so on, and the record ex is changed
  // in place.
  ASSERT_EQ(engine.InitMergeParams(normal, low, high, out, p, 0, 0, 2, ex), 0);
  EXPECT_EQ(ex.highR, 228);
  // With red's ratio of 1.5, green should reach 150 x 1.5 = 225 and blue 200 x 1.5 = 300. The
  // shortfalls of 43 and 68 levels are turned into exposure and added to the high green and blue.
  EXPECT_EQ(ex.highG, 228 + 172);  // (182 - 225) / -0.25
  EXPECT_EQ(ex.highB, 228 + 272);  // (232 - 300) / -0.25
  EXPECT_EQ(ex.normalG, 100);
  // The measuring window is the middle half of the picture: a quarter of 20 pixels is left out on
  // each side.
  EXPECT_EQ(engine.mergeWindow.left, 5);
  EXPECT_EQ(engine.mergeWindow.right, 15);

  // The window of the first image is kept for a larger one.
  CIP_RawImg n2, l2, h2, o2;
  for (CIP_RawImg *img : {&n2, &l2, &h2, &o2}) test::MakeImage(*img, 8, 40, 40, Rgb{155, 105, 55});
  ExposurePair ex2{100, 100, 100, 228, 228, 228, 50, 50, 50};
  // The same engine is used because the window is kept in it. A new window for 40 pixels would run
  // from 10 to 30.
  ASSERT_EQ(engine.InitMergeParams(n2, l2, h2, o2, p, 0, 0, 2, ex2), 0);
  EXPECT_EQ(engine.mergeWindow.left, 5);
  EXPECT_EQ(engine.mergeWindow.bottom, 15);
}

// In the first case the high and normal exposures are equal, so there is no difference to scale
// by. In the second the inverted red is 255 - 255 = 0, so no red ratio can be formed. The call
// succeeds in both and changes nothing.
TEST(InitMergeParams, NothingToScaleByKeepsTheExposures) {
  const struct {
    const char *name;
    Rgb normal;
    ExposurePair exposures;
  } cases[] = {
      {"equalExposures", Rgb{155, 105, 55}, {100, 100, 100, 100, 100, 100, 50, 50, 50}},
      {"redAtMaximum", Rgb{255, 105, 55}, {100, 100, 100, 228, 228, 228, 50, 50, 50}},
  };
  for (const auto &c : cases) {
    CIP_RawImg normal, low, high, out;
    test::MakeImage(normal, 8, 20, 20, c.normal);
    test::MakeImage(high, 8, 20, 20, Rgb{105, 73, 23});
    test::MakeImage(low, 8, 20, 20, Rgb{200, 150, 100});
    test::MakeImage(out, 8, 20, 20, Rgb{0, 0, 0});
    MergeParams p;
    p.polarity = 2;
    CIP_ImageProcess engine;
    // InitMergeParams may write to its last argument, so it gets a copy and the case keeps the
    // values to compare with.
    ExposurePair ex = c.exposures;
    ASSERT_EQ(engine.InitMergeParams(normal, low, high, out, p, 0, 0, 2, ex), 0) << c.name;
    EXPECT_EQ(ex.highG, c.exposures.highG) << c.name;
    EXPECT_EQ(ex.highB, c.exposures.highB) << c.name;
  }
}

TEST(InitMergeParams, PositiveLeavesExposuresAndWindowAlone) {
  Exposures e;
  MakeExposures(e, 8, false);
  MergeParams p;
  p.polarity = 1;
  CIP_ImageProcess engine;
  ExposurePair ex{100, 100, 100, 228, 228, 228, 50, 50, 50};
  ASSERT_EQ(engine.InitMergeParams(e.normal, e.low, e.high, e.out, p, 0, 0, 1, ex), 0);
  EXPECT_EQ(ex.highG, 228);
  // The right edge still at 0 shows that a positive never has a window measured.
  EXPECT_EQ(engine.mergeWindow.right, 0);
}

// The merge as a plain loop that converts every pixel of all three exposures before it
// looks at the zones: the kernel must give exactly its samples.
template <typename T>
void ReferenceMerge(int bits, int channels, size_t pixels, const T *normal, const T *low, const T *high,
                    T *out, const MergeParams &p) {
  const bool negative = p.polarity == 2;
  // Inversion turns the darker scan of a negative into the brighter picture, so both the pointers
  // and the one-sided settings 0 and 1 change places. Setting 2 uses both and stays. From here on
  // the loop can work as for a positive.
  int exposureSet = p.exposureSet;
  if (negative) {
    exposureSet = exposureSet == 0 ? 1 : exposureSet == 1 ? 0 : exposureSet;
    std::swap(low, high);
  }
  const bool useLow = exposureSet == 0 || exposureSet == 2;
  const bool useHigh = exposureSet == 1 || exposureSet == 2;
  // The extra sample widens the step from pixel to pixel but takes no part in the colour sums.
  const int stride = channels + (p.extraChannel ? 1 : 0);
  const float max = static_cast<float>((1u << bits) - 1u);
  const float darkThr = static_cast<float>(p.darkThreshold);
  const float brightThr = static_cast<float>(p.brightThreshold);
  for (size_t i = 0; i < pixels; ++i) {
    const size_t o = i * stride;
    // An exposure that is not in use is never read and stands at 0. For a negative it is inverted
    // with the others and so stands at full scale.
    float n[3], l[3] = {0, 0, 0}, h[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      n[c] = normal[o + c];
      if (useLow) l[c] = low[o + c];
      if (useHigh) h[c] = high[o + c];
      if (negative) {
        n[c] = max - n[c];
        l[c] = max - l[c];
        h[c] = max - h[c];
      }
    }
    HSB hn, hl, hh;
    RGBToHSB(n, &hn, bits);
    RGBToHSB(l, &hl, bits);
    RGBToHSB(h, &hh, bits);
    // Brightness is handled in percent from here on, the unit of the thresholds in the record; hue
    // and saturation keep their own scale.
    float H = hn.hue, S = hn.saturation, V = hn.brightness * 100.0f;
    const float VL0 = hl.brightness * 100.0f, VH0 = hh.brightness * 100.0f;
    // Both comparisons are strict, so a pixel exactly on a threshold belongs to its zone.
    // Mid-tones are copied as samples and skip the colour round trip, which could change them by
    // rounding.
    if (darkThr < V && V < brightThr) {
      for (int c = 0; c < 3; ++c) out[o + c] = normal[o + c];
    } else {
      // A gain of 0 means that the analysis switched the side off; the pixel then passes through
      // the conversion with its own values.
      if (p.brightGain != 0 && V >= brightThr) {
        // The normal pixel's weight in thousandths falls towards white. With a width of 20, V =
        // 90.2 gives 9 x 1000 / 20 = 450, as the cast drops the fraction of 9.8. V = 95 would give
        // 250 and is raised to the minimum, for example 300.
        const int w =
            std::max(static_cast<int>(100.0f - V) * 1000 / p.brightWidth, p.minNormalWeightPermille);
        const int w2 = 1000 - w;
        // An almost grey or fully saturated normal pixel has no dependable hue, so the low
        // exposure's hue is taken whole. Elsewhere the two hues are mixed by weight.
        H = (S < 0.01f || S > 0.99f) ? hl.hue : MixHue(H, float(w), hl.hue, float(w2), 1000);
        S = (float(w2) * hl.saturation + float(w) * S) / 1000.0f;
        // Values above lowWhite are held there, so the mapping cannot pass the top of the bright
        // zone.
        const float VL = std::min(VL0, float(p.lowWhite));
        // The low value is stretched from lowAtBright..lowWhite onto brightThreshold..100. With
        // 40, 70, 80 and a gain of 666, VL = 70 gives 30 x 666 + 80000 = 99980 thousandths; with
        // weights 550 and 450 and V = 90.2 the result is 95.58 %.
        V = (((VL - float(p.lowAtBright)) * float(p.brightGain) + float(p.brightThreshold) * 1000.0f) *
                 float(w2) / 1000.0f +
             float(w) * V) /
            1000.0f;
      }
      // A high exposure at or above the clip limit holds no usable detail, so the normal pixel is
      // kept in that case.
      if (p.darkGain != 0 && V <= darkThr && VH0 < float(p.highClipPercent)) {
        // Here the weight falls towards black: with a width of 20, V = 10.2 gives 10 x 1000 / 20 =
        // 500. The same minimum applies.
        const int w = std::max(static_cast<int>(V) * 1000 / p.darkWidth, p.minNormalWeightPermille);
        const int w2 = 1000 - w;
        H = (S < 0.01f || S > 0.99f) ? hh.hue : MixHue(H, float(w), hh.hue, float(w2), 1000);
        S = (float(w2) * hh.saturation + float(w) * S) / 1000.0f;
        const float VH = std::max(VH0, float(p.highBlack));
        // The dark zone starts at 0, so no offset is added. For VH = 30.2, highBlack = 30, a gain
        // of 666 and equal weights, (0.2 x 666 x 0.5 + 500 x 10.2) / 1000 gives about 5.16 %.
        V = ((VH - float(p.highBlack)) * float(p.darkGain) * float(w2) / 1000.0f + float(w) * V) / 1000.0f;
      }
      HSBPercent merged{H, S, V / 100.0f};
      float rgb[3] = {0, 0, 0};
      HSBToRGB(&merged, rgb, max);
      for (int c = 0; c < 3; ++c) {
        // The cast to int comes before the inversion. In the other order a fraction would be cut
        // on the other side and a negative could differ by one level.
        const int v = static_cast<int>(rgb[c]);
        out[o + c] = static_cast<T>(negative ? static_cast<int>(max) - v : v);
      }
    }
    // The extra sample is taken from the normal exposure as it is, without inversion, in mid-tones
    // and zones alike.
    if (p.extraChannel) out[o + channels] = normal[o + channels];
  }
}

struct MergeIdentityCase {
  const char *name;
  int bits;
  int polarity;     // 2 = negative
  int exposureSet;  // 0 low only, 1 high only, 2 both
  bool extra;       // a fourth sample per pixel
  int width, height;
};

// GoogleTest finds this overload and prints the case's name in its messages; without it the
// parameter would be shown as raw bytes.
void PrintTo(const MergeIdentityCase &c, std::ostream *os) {
  *os << c.name;
}

class MergeIdentityTest : public ::testing::TestWithParam<MergeIdentityCase> {};

// The three exposures from a synthetic-film frame (its infrared as the extra sample), the
// low one darker and the high one brighter; the merge record from the analysis with the
// case's polarity and exposure set.
TEST_P(MergeIdentityTest, EqualsTheConvertEverythingLoop) {
  const MergeIdentityCase &c = GetParam();
  // The exposures of a 640 x 420 area of the film; the analysis runs on the whole area,
  // the merge on the case's top-left part of it.
  constexpr int kAreaW = 640, kAreaH = 420;
  const auto scene = simfilm::Scene::Create("negative-135");
  // The area starts at the corner of the second frame, so real picture content falls into both
  // zones.
  const simfilm::FrameImage film =
      scene->RenderArea(scene->Frames()[1].left, scene->Frames()[1].top, 600, kAreaW, kAreaH);
  const int max = (1 << c.bits) - 1;
  // The high gain drives many samples to full scale and the low gain keeps the highlights apart,
  // as in real exposure series.
  const float gains[3] = {1.0f, 0.45f, 2.6f};  // normal, low, high
  // Fills buffers 0 to 2 with the normal, low and high exposure and leaves buffer 3, the output,
  // at zero. The images point into these vectors and own nothing, so the vectors must outlive
  // their use.
  const auto makeImages = [&](int w, int h, int stride, CIP_RawImg *img, std::vector<uint8_t> *bytes) {
    const int sampleBytes = c.bits == 8 ? 1 : 2;
    for (int e = 0; e < 4; ++e) {
      bytes[e].assign(static_cast<size_t>(w) * h * stride * sampleBytes, 0);
      for (int y = 0; y < h && e < 3; ++y)
        for (int x = 0; x < w; ++x)
          for (int s = 0; s < stride; ++s) {
            // The source index always steps by the full area width, so a smaller case gets the
            // top-left part of the same picture. With a step of 4 the fourth sample is the film's
            // infrared.
            const size_t from = (static_cast<size_t>(y) * kAreaW + x) * 4 + s;
            // The gain applies to the three colours; the extra sample is the same in all
            // exposures.
            const float v = test::Gamma(film.rgbi[from], c.bits) * (s < 3 ? gains[e] : 1.0f);
            const uint16_t sample = static_cast<uint16_t>(std::min<float>(v, float(max)));
            const size_t to = ((static_cast<size_t>(y) * w + x) * stride + s) * sampleBytes;
            if (c.bits == 8)
              bytes[e][to] = static_cast<uint8_t>(sample);
            else
              std::memcpy(&bytes[e][to], &sample, 2);
          }
      img[e].bits = c.bits;
      img[e].channels = 3;
      img[e].width = w;
      img[e].height = h;
      img[e].data = bytes[e].data();
    }
  };
  CIP_RawImg area[4], img[4];
  std::vector<uint8_t> areaBytes[4], bytes[4];
  makeImages(kAreaW, kAreaH, 3, area, areaBytes);
  // The analysis is called directly here and not through InitMergeParams, so the fractions and
  // limits are filled in by hand.
  MergeParams p;
  p.polarity = c.polarity;
  p.exposureSet = c.exposureSet;
  p.brightFraction = 0.7f;
  p.darkFraction = 0.3f;
  p.sampleDensity = 1.0f;
  p.clipFraction = 0.001f;
  p.minNormalWeight = 0.3f;
  p.highClip = 0.95f;
  ASSERT_EQ(area[0].ComputeMergeParams(area[1], area[2], area[3], p), kIpOk);
  // With both gains at 0 each sample would merely pass through, and the comparison below would
  // prove little.
  ASSERT_TRUE(p.darkGain != 0 || p.brightGain != 0) << "the frame leaves both sides off";
  // The pointers are cleared before the images are destroyed, because the memory belongs to the
  // vectors.
  for (CIP_RawImg &i : area) i.data = nullptr;
  // The flag is set after the analysis, as the analysed area has three samples a pixel. From here
  // on the images carry the extra one where the case asks for it.
  p.extraChannel = c.extra ? 1 : 0;
  const int stride = 3 + (c.extra ? 1 : 0);
  const size_t pixels = static_cast<size_t>(c.width) * c.height;
  makeImages(c.width, c.height, stride, img, bytes);

  ASSERT_EQ(img[0].MergeExposures(img[1], img[2], img[3], p), 0);
  // The expected buffer starts at zero like the output buffer, so a sample that the kernel leaves
  // unwritten shows as a difference unless its value is 0.
  std::vector<uint8_t> expected(bytes[3].size(), 0);
  if (c.bits == 8)
    ReferenceMerge<uint8_t>(8, 3, pixels, bytes[0].data(), bytes[1].data(), bytes[2].data(), expected.data(),
                            p);
  else
    ReferenceMerge<uint16_t>(16, 3, pixels, reinterpret_cast<const uint16_t *>(bytes[0].data()),
                             reinterpret_cast<const uint16_t *>(bytes[1].data()),
                             reinterpret_cast<const uint16_t *>(bytes[2].data()),
                             reinterpret_cast<uint16_t *>(expected.data()), p);
  // All bytes must be equal, with no tolerance; the message gives the first byte that differs,
  // which at 16 bits is half a sample.
  EXPECT_TRUE(bytes[3] == expected)
      << "first difference at byte "
      << (std::mismatch(bytes[3].begin(), bytes[3].end(), expected.begin()).first - bytes[3].begin());
  for (CIP_RawImg &i : img) i.data = nullptr;
}

// The cases mix depth, polarity, exposure set and extra sample. The odd sizes, the single row and
// the single column test the ends of rows and the division of the work.
INSTANTIATE_TEST_SUITE_P(
    FramesAndEdges, MergeIdentityTest,
    ::testing::Values(MergeIdentityCase{"positive16_both", 16, 1, 2, false, 640, 420},
                      MergeIdentityCase{"negative16_both_extra", 16, 2, 2, true, 640, 420},
                      MergeIdentityCase{"positive8_both_extra", 8, 1, 2, true, 640, 420},
                      MergeIdentityCase{"negative8_both", 8, 2, 2, false, 640, 420},
                      MergeIdentityCase{"positive16_low_only", 16, 1, 0, false, 333, 211},
                      MergeIdentityCase{"negative16_high_only", 16, 2, 1, false, 333, 211},
                      MergeIdentityCase{"positive16_one_row", 16, 1, 2, false, 517, 1},
                      MergeIdentityCase{"negative8_one_column", 8, 2, 2, true, 1, 377}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::drvimg
