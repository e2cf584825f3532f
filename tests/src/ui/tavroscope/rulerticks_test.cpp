// The rulers' scales in the three units, the marker zones and the film-step count.
#include "rulerticks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rulerticks::Axis;
using rulerticks::Tick;

// Checks ruler arithmetic by filling in an Axis, asking rulerticks for its ticks and comparing
// positions, lengths and labels with values worked out by hand. A tick's position is its distance
// along the scale times the zoom, less the scroll, with the fraction cut off. ScanAxis feeds the
// physical units and the empty-scale cases, while the marker tests pass plain integers and need no
// Axis.
TEST(RulerTicks, PixelsAtZoomTwo) {
  Axis axis;
  axis.client = 800;
  axis.display = 1000;
  axis.zoom = 2;
  const std::vector<Tick> ticks = rulerticks::Ticks(rulerticks::kPixels, axis);
  // The count comes from client plus display, (800 + 1000) / 10, and the zoom does not reduce it.
  ASSERT_EQ(ticks.size(), 180u);
  EXPECT_EQ(ticks[0].pos, 20);
  EXPECT_EQ(ticks[0].length, 5);
  EXPECT_FALSE(ticks[0].text);
  EXPECT_EQ(ticks[1].pos, 40);
  // Index 14 is the fifteenth tick: 15 * 10 image pixels give the label 150, and zoom 2 puts it at
  // 300.
  EXPECT_EQ(ticks[14].pos, 300);
  EXPECT_EQ(ticks[14].length, 10);
  EXPECT_TRUE(ticks[14].text);
  EXPECT_EQ(ticks[14].label, "150");
  EXPECT_EQ(ticks[29].pos, 600);
  EXPECT_EQ(ticks[29].label, "300");
  for (const Tick &t : ticks) EXPECT_EQ(t.text, t.length == 10) << t.pos;
}

TEST(RulerTicks, PixelsFollowTheScroll) {
  Axis axis;
  axis.client = 300;
  axis.scroll = 35;
  const std::vector<Tick> ticks = rulerticks::Ticks(rulerticks::kPixels, axis);
  ASSERT_EQ(ticks.size(), 30u);
  // 10 - 35 = -25: ticks scrolled off the left edge stay in the list, so an index means the same
  // tick at this scroll.
  EXPECT_EQ(ticks[0].pos, -25);
  EXPECT_EQ(ticks[14].pos, 115);
}

// A 1000-pixel working image of a 1.5-inch scan area.
Axis ScanAxis() {
  Axis axis;
  axis.client = 800;
  axis.display = 1000;
  axis.working = 1000;
  axis.areaInches = 1.5f;
  return axis;
}

TEST(RulerTicks, Centimetres) {
  const Axis axis = ScanAxis();
  // 1000 pixels over 1.5 inches are 666.67 per inch or 262.47 per centimetre, and the step is half
  // of that.
  EXPECT_NEAR(rulerticks::Step(rulerticks::kCentimetres, axis), 131.23, 0.01);
  const std::vector<Tick> ticks = rulerticks::Ticks(rulerticks::kCentimetres, axis);
  ASSERT_EQ(ticks.size(), 14u);  // trunc(1800 / 131.23 + 1)
  // The fourth tick is at 524.93 and gives 524, so positions are cut, not rounded.
  const int pos[] = {131, 262, 393, 524};
  const char *label[] = {"", "1.0", "", "2.0"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ticks[i].pos, pos[i]) << i;
    EXPECT_EQ(ticks[i].label, label[i]) << i;
    EXPECT_EQ(ticks[i].length, 5) << i;
    EXPECT_TRUE(ticks[i].text) << i;
  }
}

TEST(RulerTicks, InchesAtZoomAndScroll) {
  Axis axis = ScanAxis();
  std::vector<Tick> ticks = rulerticks::Ticks(rulerticks::kInches, axis);
  ASSERT_GE(ticks.size(), 3u);
  EXPECT_EQ(ticks[0].pos, 333);
  EXPECT_EQ(ticks[1].pos, 666);
  EXPECT_EQ(ticks[2].pos, 1000);
  EXPECT_EQ(ticks[0].label, "0.5");
  EXPECT_EQ(ticks[1].label, "1.0");
  EXPECT_EQ(ticks[2].label, "1.5");
  axis.zoom = 2;
  axis.scroll = 100;
  ticks = rulerticks::Ticks(rulerticks::kInches, axis);
  // The zoom applies before the scroll: 333.33 * 2 - 100 = 566.67. The other order would give 466.
  EXPECT_EQ(ticks[0].pos, 566);
}

struct NoTickCase {
  const char *name;
  int unit;
  int working;
  float area;
};
void PrintTo(const NoTickCase &c, std::ostream *os) {
  *os << c.name;
}
class NoTicks : public ::testing::TestWithParam<NoTickCase> {};

// Zero sizes would divide by zero, and a step under a pixel would draw a tick per pixel
// or never end: the scale stays empty.
TEST_P(NoTicks, DrawNone) {
  Axis axis = ScanAxis();
  axis.working = GetParam().working;
  axis.areaInches = GetParam().area;
  EXPECT_TRUE(rulerticks::Ticks(GetParam().unit, axis).empty());
}

// One pixel over 1.5 inches makes a centimetre step of 0.13 pixels. UnknownUnit has valid sizes,
// so only its unit can empty the scale.
INSTANTIATE_TEST_SUITE_P(Rulers, NoTicks,
                         ::testing::Values(NoTickCase{"CmZeroArea", rulerticks::kCentimetres, 1000, 0.0f},
                                           NoTickCase{"InchZeroArea", rulerticks::kInches, 1000, 0.0f},
                                           NoTickCase{"CmZeroBase", rulerticks::kCentimetres, 0, 1.5f},
                                           NoTickCase{"InchZeroBoth", rulerticks::kInches, 0, 0.0f},
                                           NoTickCase{"CmBelowAPixel", rulerticks::kCentimetres, 1, 1.5f},
                                           NoTickCase{"UnknownUnit", 3, 1000, 1.5f}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(RulerMarkers, PickZones) {
  EXPECT_EQ(rulerticks::PickMarker(-1, 800), 0);
  // The left marker owns 0 to 5 and the right one display - 6 to display + 4, both ends included.
  EXPECT_EQ(rulerticks::PickMarker(0, 800), 1);
  EXPECT_EQ(rulerticks::PickMarker(5, 800), 1);
  EXPECT_EQ(rulerticks::PickMarker(6, 800), 0);
  EXPECT_EQ(rulerticks::PickMarker(793, 800), 0);
  for (int x = 794; x <= 804; ++x) EXPECT_EQ(rulerticks::PickMarker(x, 800), 2) << x;
  EXPECT_EQ(rulerticks::PickMarker(805, 800), 0);
  // x = 6 is the right marker's only on a display image 2 to 12 pixels wide.
  EXPECT_EQ(rulerticks::PickMarker(6, 1), 0);
  // At width 1 the right zone ends at 5, and at 13 it starts at 7, so 6 falls outside both.
  for (int d = 2; d <= 12; ++d) EXPECT_EQ(rulerticks::PickMarker(6, d), 2) << d;
  EXPECT_EQ(rulerticks::PickMarker(6, 13), 0);
}

TEST(RulerMarkers, DragClampAndSteps) {
  EXPECT_EQ(rulerticks::ClampMarker(400, 800), 400);
  EXPECT_EQ(rulerticks::ClampMarker(-30, 800), 0);
  EXPECT_EQ(rulerticks::ClampMarker(2000, 800), 799);
  EXPECT_EQ(rulerticks::StepsOf(400, 800), 180);
  // Steps are x * 360 / display, cut to an integer: 799 * 360 / 800 = 359.55 gives 359.
  EXPECT_EQ(rulerticks::StepsOf(rulerticks::ClampMarker(2000, 800), 800), 359);
  EXPECT_EQ(rulerticks::StepsOf(0, 800), 0);
  // A display width of zero yields 0 instead of a division by zero.
  EXPECT_EQ(rulerticks::StepsOf(5, 0), 0);
}

}  // namespace
