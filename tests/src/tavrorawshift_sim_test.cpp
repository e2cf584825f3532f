// The large forms of the shift measurement at their real sizes: 16-bit files of 0xD200000
// bytes and more are measured on 8-bit copies, files of 0x1A400000 bytes and more in bands,
// each on renders of the synthetic film taken known pixels apart.
#include <gtest/gtest.h>

#include <string>

#include "rawshifttest.h"
#include "rawsteptest.h"
#include "tavrorawsteps.h"

namespace {

using tavro::simfilm::Scene;

struct LargeCase {
  const char *name;
  int width, height;
  double dpi;
  int dx, dy;
  ShiftForm form;
  std::vector<std::string> leftFiles;  // besides the two inputs
  int reported;                        // MeasuredShift* over the shift
};

class RawShiftLargeTest : public RawStepTestBase, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(RawShiftLargeTest, LargeFormsMeasureTheKnownOffset) {
  const LargeCase c = GetParam();
  ASSERT_EQ(ShiftFormFor(c.width, c.height, 16), c.form);
  shifttest::BindLibraryBuffers();
  auto scene = Scene::Create("slide-135");
  const tavro::simfilm::Rect r = scene->Frames()[1];
  const std::string first = Path("scan_normal_expo_crop.raw"), second = Path("scan_high_expo_crop.raw");
  {
    const shifttest::Area area =
        shifttest::Render(*scene, r.left - 2.5, r.top - 2.5, c.dpi, c.width, c.height);
    ASSERT_TRUE(shifttest::WriteWindow(area, c.width, c.height, 0, 0, 16, first));
    ASSERT_TRUE(shifttest::WriteWindow(area, c.width, c.height, c.dx, c.dy, 16, second));
  }
  ShiftDetectDpi = 4000;
  SetGeometry(c.width, c.height, 16);
  int x = 0, y = 0;
  ASSERT_TRUE(
      RawStepMeasureShift(first.c_str(), second.c_str(), c.width, c.height, 16, &x, &y, 16, 0, nullptr));
  EXPECT_EQ(x, c.dx);
  EXPECT_EQ(y, c.dy);
  EXPECT_EQ(MeasuredShiftX, c.reported * c.dx);
  EXPECT_EQ(MeasuredShiftY, c.reported * c.dy);
  EXPECT_EQ(g_iImageWidth, c.width);
  std::vector<std::string> expected = c.leftFiles;
  expected.push_back("scan_high_expo_crop.raw");
  expected.push_back("scan_normal_expo_crop.raw");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RawShiftLargeTest,
    ::testing::Values(
        LargeCase{"EightBit",
                  7168,
                  5120,
                  4600,
                  3,
                  -2,
                  ShiftForm::EightBit,
                  {"scan_high_expo_crop_8bit.raw", "scan_normal_expo_crop_8bit.raw"},
                  2},
        LargeCase{
            "Banded", 10240, 7168, 6500, -4, 5, ShiftForm::Banded, {"scan_normal_expo_crop_resize.raw"}, 1}),
    [](const ::testing::TestParamInfo<LargeCase> &info) { return std::string(info.param.name); });

}  // namespace
