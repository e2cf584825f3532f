// The shift measurement step: renders of one area of the synthetic film taken known
// pixels apart give exactly those shifts in the sense of iEqualize, the form by the size of
// one file, the bands, the resolution limits and the failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rawshifttest.h"
#include "rawsteptest.h"
#include "tavrorawsteps.h"

namespace {

using tavro::simfilm::Scene;

constexpr int kW = 1150, kH = 780;
constexpr double kDpi = 720;

// Frame 1 of "slide-135" with the film around it (the frame's edges give the patches
// structure), rendered once for every case.
const shifttest::Area &SlideArea() {
  static const shifttest::Area area = [] {
    auto scene = Scene::Create("slide-135");
    const tavro::simfilm::Rect r = scene->Frames()[1];
    return shifttest::Render(*scene, r.left - 2.5, r.top - 2.5, kDpi, kW, kH);
  }();
  return area;
}

struct ShiftCase {
  const char *name;
  int dx, dy;
  int bits;
  uint8_t filmCode;
};

class RawShiftTest : public RawStepTestBase, public ::testing::WithParamInterface<ShiftCase> {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    shifttest::BindLibraryBuffers();
    ShiftDetectDpi = 3600;
    MeasuredShiftX = MeasuredShiftY = 12345;
  }
};

// The second render lies (dx, dy) pixels off the first: its content is the first's moved
// by (-dx, -dy), which iEqualize reports as (dx, dy).
TEST_P(RawShiftTest, KnownOffsetsAreMeasuredExactly) {
  const ShiftCase c = GetParam();
  const std::string first = Path("scan_normal.raw"), second = Path("scan_ir_rgb.raw");
  ASSERT_TRUE(shifttest::WriteWindow(SlideArea(), kW, kH, 0, 0, c.bits, first));
  ASSERT_TRUE(shifttest::WriteWindow(SlideArea(), kW, kH, c.dx, c.dy, c.bits, second));
  SetGeometry(11, 13, 8);  // the step takes its geometry from its arguments
  int x = 99, y = 99;
  ASSERT_TRUE(
      RawStepMeasureShift(first.c_str(), second.c_str(), kW, kH, c.bits, &x, &y, c.filmCode, 0, nullptr));
  EXPECT_EQ(x, c.dx);
  EXPECT_EQ(y, c.dy);
  EXPECT_EQ(MeasuredShiftX, c.dx);
  EXPECT_EQ(MeasuredShiftY, c.dy);
  EXPECT_EQ(g_iImageWidth, 11);
  // The whole-image form leaves no file of its own.
  EXPECT_EQ(Files(), (std::vector<std::string>{"scan_ir_rgb.raw", "scan_normal.raw"}));
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, RawShiftTest,
    ::testing::Values(ShiftCase{"None", 0, 0, 16, 16}, ShiftCase{"LeftSeven", -7, 0, 16, 16},
                      ShiftCase{"RightSeven", 7, 0, 16, 16}, ShiftCase{"UpSeven", 0, -7, 16, 16},
                      ShiftCase{"DownSeven", 0, 7, 16, 16}, ShiftCase{"Diagonal", 3, -2, 16, 16},
                      ShiftCase{"Corner", -7, 7, 16, 16}, ShiftCase{"Corner2", 7, -7, 16, 16},
                      ShiftCase{"NegativeFilm", -4, 5, 16, 32}, ShiftCase{"BlackAndWhite", 6, 1, 16, 48},
                      ShiftCase{"EightBit", 5, -3, 8, 16}, ShiftCase{"EightBitNegative", -2, -6, 8, 32}),
    [](const ::testing::TestParamInfo<ShiftCase> &info) { return std::string(info.param.name); });

// The form follows the size of one file: below 0xD200000 bytes whole, below 0x1A400000
// 16-bit images go to 8-bit copies, from there on (and 8-bit images too large for the
// whole form) bands.
TEST(RawShiftPlan, FormBySizeOfOneFile) {
  struct Case {
    const char *name;
    int width, height, bits;
    ShiftForm form;
  } cases[] = {
      {"JustBelowWhole", 7168, 5119, 16, ShiftForm::Whole},
      {"ExactlyWholeLimit", 7168, 5120, 16, ShiftForm::EightBit},
      {"JustBelowBands", 10240, 7167, 16, ShiftForm::EightBit},
      {"ExactlyBandLimit", 10240, 7168, 16, ShiftForm::Banded},
      {"EightBitSmall", 10240, 7167, 8, ShiftForm::Whole},
      {"EightBitTooLargeForWhole", 10240, 7168, 8, ShiftForm::Banded},
  };
  for (const Case &c : cases) EXPECT_EQ(ShiftFormFor(c.width, c.height, c.bits), c.form) << c.name;
  EXPECT_EQ(RawShiftImageBytes(7168, 5120, 16), 0xD200000u);
  EXPECT_EQ(RawShiftImageBytes(10240, 7168, 16), 0x1A400000u);
}

TEST(RawShiftPlan, BandsOfTheBandedForm) {
  const ShiftBand plan = ShiftBandPlan(10000, 16);
  EXPECT_EQ(plan.lines, 1572);
  EXPECT_EQ(plan.stride, 1472);
  struct Case {
    int s, start, lines;
  } cases[] = {{0, 0, 1522}, {1472, 1422, 1572}, {2944, 2894, 1572}, {4416, 4366, 634}};
  for (const Case &c : cases) {
    const ShiftBand band = ShiftBandAt(plan, c.s, 5000);
    EXPECT_EQ(band.start, c.start) << c.s;
    EXPECT_EQ(band.lines, c.lines) << c.s;
  }
}

TEST(RawShiftPlan, LimitsByResolution) {
  struct Case {
    const char *name;
    int dpi, x, y, keptX, keptY;
  } cases[] = {
      {"Kept36", 3600, 36, 41, 36, 41},  {"KeptMinus36", 3600, -36, -41, -36, -41},
      {"Dropped37", 3600, 37, 42, 0, 0}, {"DroppedMinus37", 3600, -37, -42, 0, 0},
      {"At2400", 2400, 24, 30, 24, 0},   {"Below100", 99, 1, 5, 0, 5},
      {"Below100Y", 99, 0, -6, 0, 0},
  };
  EXPECT_EQ(ShiftLimit(3600), 36);
  EXPECT_EQ(ShiftLimit(2400), 24);
  for (const Case &c : cases) {
    int x = c.x, y = c.y;
    LimitShift(c.dpi, &x, &y);
    EXPECT_EQ(x, c.keptX) << c.name;
    EXPECT_EQ(y, c.keptY) << c.name;
  }
}

TEST(RawShiftPlan, DerivedNames) {
  EXPECT_EQ(ShiftDerivedName("/w/scan_normal_expo.raw", "_8bit.raw"), "/w/scan_normal_expo_8bit.raw");
  EXPECT_EQ(ShiftDerivedName("/w/a.raw.raw", "_resize.raw"), "/w/a_resize.raw");
  EXPECT_EQ(ShiftDerivedName("/w/SCAN.RAW", "_8bit.raw"), "/w/SCAN_8bit.raw");
  EXPECT_EQ(ShiftDerivedName("/w/scan", "_8bit.raw"), "/w/scan_8bit.raw");
}

// A shift beyond the limit of the resolution is measured, logged in MeasuredShift* and
// then dropped.
TEST_F(RawShiftTest, ShiftBeyondTheLimitBecomesZero) {
  const std::string first = Path("a.raw"), second = Path("b.raw");
  ASSERT_TRUE(shifttest::WriteWindow(SlideArea(), kW, kH, 0, 0, 16, first));
  ASSERT_TRUE(shifttest::WriteWindow(SlideArea(), kW, kH, 6, -2, 16, second));
  ShiftDetectDpi = 250;  // m = 2: x = 6 is dropped, y = -2 kept
  int x = 0, y = 0;
  ASSERT_TRUE(RawStepMeasureShift(first.c_str(), second.c_str(), kW, kH, 16, &x, &y, 16, 0, nullptr));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -2);
  EXPECT_EQ(MeasuredShiftX, 6);
  EXPECT_EQ(MeasuredShiftY, -2);
}

TEST_F(RawShiftTest, FailuresGiveFalse) {
  const std::string first = Path("a.raw"), second = Path("b.raw"), shortFile = Path("short.raw");
  ASSERT_TRUE(shifttest::WriteWindow(SlideArea(), kW, kH, 0, 0, 16, first));
  ASSERT_TRUE(shifttest::WriteWindow(SlideArea(), kW, kH, 1, 1, 16, second));
  ASSERT_TRUE(shifttest::WriteWindow(SlideArea(), kW, kH - 1, 1, 1, 16, shortFile));
  struct Case {
    const char *name;
    std::string first, second;
    bool cancel;
    int width;
  } cases[] = {
      {"Cancelled", first, second, true, kW},
      {"MissingFirst", Path("none.raw"), second, false, kW},
      {"MissingSecond", first, Path("none.raw"), false, kW},
      {"ShortSecond", first, shortFile, false, kW},
      {"NoWidth", first, second, false, 0},
  };
  for (const Case &c : cases) {
    StepCancel = c.cancel ? 1 : 0;
    int x = 0, y = 0;
    EXPECT_FALSE(
        RawStepMeasureShift(c.first.c_str(), c.second.c_str(), c.width, kH, 16, &x, &y, 16, 0, nullptr))
        << c.name;
  }
  StepCancel = 0;
}

}  // namespace
