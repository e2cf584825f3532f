// The image-adjustment views' geometry: fit, zoom factor, bars, origin and the pixel
// under the pointer.
#include "iaviewgeometry.h"

#include <gtest/gtest.h>

using namespace iaview;

namespace {

// One call of PlanImage and its expected plan. In a Bar the second value is the position and the
// third the range, which is the displayed size less the area: 400 - 200 = 200.
struct PlanCase {
  const char *name;
  int zoom;
  Size image, area;
  int hPos, vPos;
  bool valid, fitted;
  int factor;
  Size display;
  Bar h, v;
};

// At level 0 an image inside the area stays at 100 % and a larger one is fitted. Above level 0 the
// factor depends on the same question: level 3 gives 4 for the small image, while the large one
// needs level 4 for 4, since its level 1 is 100 %.
TEST(IAViewGeometry, PlansFollowTheZoomRules) {
  const Bar off{};
  // The fit keeps the proportions: 300 x 600 in 200 x 150 is bound by its height, so the width
  // becomes 300 x 150 / 600 = 75. For the sliver 1000 x 1 the height would be 0.2, which is raised
  // to 1.
  const PlanCase cases[] = {
      {"small_image_level0_at_100_percent",
       0,
       {100, 80},
       {200, 150},
       0,
       0,
       true,
       false,
       1,
       {100, 80},
       off,
       off},
      {"small_image_level3_at_400_percent",
       3,
       {100, 80},
       {200, 150},
       0,
       0,
       true,
       false,
       4,
       {400, 320},
       {true, 0, 200, 1},
       {true, 0, 170, 1}},
      {"large_image_level0_fitted_by_width",
       0,
       {400, 300},
       {200, 150},
       0,
       0,
       true,
       true,
       1,
       {200, 150},
       off,
       off},
      {"tall_image_level0_fitted_by_height",
       0,
       {300, 600},
       {200, 150},
       0,
       0,
       true,
       true,
       1,
       {75, 150},
       off,
       off},
      {"large_image_level1_at_100_percent_with_bars",
       1,
       {400, 300},
       {200, 150},
       0,
       0,
       true,
       false,
       1,
       {400, 300},
       {true, 0, 200, 1},
       {true, 0, 150, 1}},
      {"large_image_level4_at_400_percent",
       4,
       {400, 300},
       {200, 150},
       0,
       0,
       true,
       false,
       4,
       {1600, 1200},
       {true, 0, 1400, 1},
       {true, 0, 1050, 1}},
      {"position_inside_the_new_range_kept",
       1,
       {400, 300},
       {200, 150},
       120,
       30,
       true,
       false,
       1,
       {400, 300},
       {true, 120, 200, 1},
       {true, 30, 150, 1}},
      {"thumb_beyond_the_new_range_pulled_to_r_minus_1",
       1,
       {400, 300},
       {200, 150},
       900,
       150,
       true,
       false,
       1,
       {400, 300},
       {true, 199, 200, 1},
       {true, 149, 150, 1}},
      // Mends: no drawing area, or a sliver image that would fit to a height of 0.
      {"zero_area_nothing_rebuilt", 0, {400, 300}, {0, 150}, 0, 0, false, false, 1, {0, 0}, off, off},
      {"negative_area_nothing_rebuilt", 2, {400, 300}, {-16, -16}, 0, 0, false, false, 1, {0, 0}, off, off},
      {"empty_image_nothing_rebuilt", 0, {0, 0}, {200, 150}, 0, 0, false, false, 1, {0, 0}, off, off},
      {"sliver_fits_to_at_least_one_row", 0, {1000, 1}, {200, 150}, 0, 0, true, true, 1, {200, 1}, off, off},
  };
  for (const PlanCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = PlanImage(c.zoom, c.image, c.area, c.hPos, c.vPos);
    EXPECT_EQ(p.valid, c.valid);
    // For an invalid plan only the flag is compared; the other columns of such a case are fillers.
    if (!c.valid) continue;
    EXPECT_EQ(p.fitted, c.fitted);
    // A fitted image is scaled by its display size, so its factor is left unchecked.
    if (!c.fitted) {
      EXPECT_EQ(p.factor, c.factor);
    }
    EXPECT_EQ(p.display.width, c.display.width);
    EXPECT_EQ(p.display.height, c.display.height);
    EXPECT_EQ(p.horizontal, c.h);
    EXPECT_EQ(p.vertical, c.v);
  }
}

// A pointer position in the drawing area and the image pixel it should read.
struct PointerCase {
  const char *name;
  int zoom;
  Size image, area;
  int hPos, vPos;
  Point pointer;
  Point pixel;
};

// Runs the three steps in the order they depend on each other: the plan gives the display size and
// bars, these give the origin, and the origin turns the pointer into a pixel. For the pointer
// (190, 149), less the origin (50, 35), the result (140, 114) lies outside 100 x 80 and is held at
// (99, 79).
TEST(IAViewGeometry, PointerReadsTheImagePixel) {
  const PointerCase cases[] = {
      // 100 x 80 centred in 200 x 150 at 100 %: the image starts at (50, 35).
      {"centred_small_image", 0, {100, 80}, {200, 150}, 0, 0, {60, 45}, {10, 10}},
      {"margin_left_reads_x0", 0, {100, 80}, {200, 150}, 0, 0, {10, 40}, {0, 5}},
      {"margin_right_reads_last_column", 0, {100, 80}, {200, 150}, 0, 0, {190, 149}, {99, 79}},
      // 200 %: two screen pixels to the right advance the read-out by one.
      {"level1_fitting_image_x10", 1, {100, 80}, {200, 150}, 0, 0, {10, 20}, {5, 10}},
      {"level1_fitting_image_x12", 1, {100, 80}, {200, 150}, 0, 0, {12, 20}, {6, 10}},
      // Fitted 400 x 300 shown at 200 x 150: one screen pixel is two image pixels.
      {"fitted_large_image", 0, {400, 300}, {200, 150}, 0, 0, {50, 30}, {100, 60}},
      // At 100 % with the bars scrolled by (120, 30).
      {"scrolled_large_image", 1, {400, 300}, {200, 150}, 120, 30, {10, 10}, {130, 40}},
  };
  for (const PointerCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = PlanImage(c.zoom, c.image, c.area, c.hPos, c.vPos);
    ASSERT_TRUE(p.valid);
    // The positions come from the plan and not from the case, because the plan may have pulled
    // them into the new range.
    const Point o = Origin(c.zoom, p.display, c.area, p.horizontal.position, p.vertical.position);
    const Point px = PointerToPixel(c.zoom, c.pointer, o, c.image, p.display, c.area);
    EXPECT_EQ(px.x, c.pixel.x);
    EXPECT_EQ(px.y, c.pixel.y);
  }
}

// Centring is half the spare room: (200 - 100) / 2 = 50 and (150 - 80) / 2 = 35. For 400 in 200 it
// would be -100, which level 1 pulls to 0 before the bar position 7 is subtracted, giving -7.
TEST(IAViewGeometry, OriginCentresAndScrolls) {
  // Level 0 keeps a negative centring offset; above 0 it is pulled to 0 and scrolled.
  EXPECT_EQ(Origin(0, {100, 80}, {200, 150}, 0, 0).x, 50);
  EXPECT_EQ(Origin(0, {100, 80}, {200, 150}, 0, 0).y, 35);
  EXPECT_EQ(Origin(1, {400, 300}, {200, 150}, 0, 0).x, 0);
  EXPECT_EQ(Origin(1, {400, 300}, {200, 150}, 7, 9).x, -7);
  EXPECT_EQ(Origin(1, {400, 300}, {200, 150}, 7, 9).y, -9);
  // The bar's thickness comes off each side: 210 - 15 = 195 and 170 - 14 = 156.
  EXPECT_EQ(DrawingArea({210, 170}, 15, 14).width, 195);
  EXPECT_EQ(DrawingArea({210, 170}, 15, 14).height, 156);
}

}  // namespace
