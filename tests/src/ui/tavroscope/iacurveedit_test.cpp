// The curve editor's model on the 101 x 101 editor: hit test, add and move, samples,
// read-outs and the mends (neighbour stop, sample bound).
#include "iacurveedit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace iacurve;

namespace {

constexpr int kW = 101, kH = 101;

IP_Curve Fresh() {
  IP_Curve c;
  ResetCurve(c, kW, kH);
  return c;
}

std::vector<std::pair<double, double>> PointsOf(const IP_Curve &c) {
  std::vector<std::pair<double, double>> out;
  for (const IP_CurvePos &p : c.Points()) out.emplace_back(p.x, p.y);
  return out;
}

using Points = std::vector<std::pair<double, double>>;

struct EditCase {
  const char *name;
  Points inner;                             // inner points before the clicks
  std::vector<std::pair<int, int>> clicks;  // pointer positions (y down)
  Points expected;                          // every point afterwards
};

TEST(IACurveEdit, ClicksAddOrMovePoints) {
  const EditCase cases[] = {
      {"fresh_curve_click_50_30_adds_50_71", {}, {{50, 30}}, {{0, 0}, {50, 71}, {101, 101}}},
      {"click_within_20_moves_the_point", {{45, 40}}, {{60, 51}}, {{0, 0}, {60, 50}, {101, 101}}},
      {"click_20_away_adds", {{45, 40}}, {{70, 51}}, {{0, 0}, {45, 40}, {70, 50}, {101, 101}}},
      {"first_close_inner_point_moves",
       {{30, 30}, {45, 45}},
       {{40, 1}},
       {{0, 0}, {40, 100}, {45, 45}, {101, 101}}},
      {"six_points_nearest_inner_moves",
       {{20, 20}, {40, 40}, {60, 60}, {80, 80}},
       {{75, 11}},
       {{0, 0}, {20, 20}, {40, 40}, {60, 60}, {75, 90}, {101, 101}}},
      {"six_points_tie_later_wins",
       {{20, 20}, {40, 40}, {60, 60}, {80, 80}},
       {{50, 1}},
       {{0, 0}, {20, 20}, {40, 40}, {50, 100}, {80, 80}, {101, 101}}},
      // Mend: a move onto or past a neighbour stops one column short of it.
      {"move_onto_a_neighbour_stops_short",
       {{40, 40}, {55, 55}},
       {{55, 1}},
       {{0, 0}, {54, 100}, {55, 55}, {101, 101}}},
      {"move_past_the_right_neighbour_stops_short",
       {{10, 10}, {25, 25}},
       {{26, 1}},
       {{0, 0}, {24, 100}, {25, 25}, {101, 101}}},
  };
  for (const EditCase &c : cases) {
    SCOPED_TRACE(c.name);
    IP_Curve curve = Fresh();
    for (const auto &[x, y] : c.inner) curve.AddPoint({x, y});
    for (const auto &[x, y] : c.clicks) {
      ASSERT_TRUE(PressEdits(x, y, kW));
      Edit(curve, x, y, kH);
    }
    EXPECT_EQ(PointsOf(curve), c.expected);
  }
}

TEST(IACurveEdit, EndColumnsAndOutsideAreIgnored) {
  struct Case {
    const char *name;
    bool held;
    int x, y;
    bool press, drag;
  };
  const Case cases[] = {
      {"column_0", true, 0, 50, false, false},
      {"column_w", true, kW, 50, false, false},
      {"negative_x", true, -1, 50, false, false},
      {"negative_y", true, 40, -1, false, false},
      {"inside", true, 40, 50, true, true},
      {"inside_not_held", false, 40, 50, true, false},
      {"below_the_square", true, 40, kW, true, false},
      {"right_of_the_editor", true, 140, 50, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PressEdits(c.x, c.y, kW), c.press);
    EXPECT_EQ(DragEdits(c.held, c.x, c.y, kW), c.drag);
  }
}

TEST(IACurveEdit, SamplesFollowTheCurveAndStayWithin101) {
  IP_Curve curve = Fresh();
  Edit(curve, 50, 30, kH);
  Samples s{};
  UpdateSamples(curve, kW, kH, s);
  // The parabola through (0, 0), (50, 71) and (101, 101).
  auto parabola = [](double x) {
    return 71.0 * (x * (x - 101)) / (50.0 * (50 - 101)) + 101.0 * (x * (x - 50)) / (101.0 * (101 - 50));
  };
  for (int i = 0; i < kSamples; ++i) {
    EXPECT_EQ(s[i].x, i);
    EXPECT_NEAR(s[i].y, std::min(parabola(i), 101.0), 1e-9) << i;
  }
  // A wider editor still touches only the 101 samples (an array overrun otherwise).
  Samples wide{};
  UpdateSamples(Fresh(), 150, 150, wide);
  EXPECT_EQ(wide[100].x, 100);
  EXPECT_EQ(Columns(150), kSamples);
  EXPECT_EQ(Columns(-3), 0);
}

TEST(IACurveEdit, ReadOuts) {
  const IP_Curve straight = Fresh();
  EXPECT_EQ(InputReadout(50, kW), 49);
  EXPECT_EQ(OutputReadout(straight, 50, kH), 49);
  EXPECT_EQ(InputReadout(140, kW), 138) << "not clamped";
  // A curve that rises above the top: its samples are cut at h, the output reads 100.
  IP_Curve high = Fresh();
  Edit(high, 30, 0, kH);
  Edit(high, 60, 0, kH);
  EXPECT_GT(high.GetValue(45), kH);
  EXPECT_EQ(OutputReadout(high, 45, kH), 100);
  Samples s{};
  UpdateSamples(high, kW, kH, s);
  EXPECT_EQ(s[45].y, kH);
  // A curve below 0 reads 0.
  IP_Curve low = Fresh();
  Edit(low, 30, 100, kH);
  Edit(low, 60, 100, kH);
  EXPECT_LT(low.GetValue(45), 0);
  EXPECT_EQ(OutputReadout(low, 45, kH), 0);
}

TEST(IACurveEdit, DraggingOntoANeighbourNeverGivesNaN) {
  IP_Curve curve = Fresh();
  Edit(curve, 30, 50, kH);
  Edit(curve, 60, 50, kH);
  // Drag the point at 60 step by step onto 30 and beyond.
  for (int x = 60; x >= 1; --x) Edit(curve, x, 20, kH);
  const std::vector<IP_CurvePos> &p = curve.Points();
  for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1].x, p[i].x);
  Samples s{};
  UpdateSamples(curve, kW, kH, s);
  for (const Sample &v : s) EXPECT_FALSE(std::isnan(v.y));
}

}  // namespace
