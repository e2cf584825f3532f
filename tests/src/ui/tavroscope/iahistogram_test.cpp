// The histogram counts and the level bar's grab and drag rules on the 256 x 50 bar.
#include "iahistogram.h"

#include <gtest/gtest.h>

#include "tavroimagemodify_curve.h"

using namespace iahist;

namespace {

// Checks the pixel counts, where the level handles sit on the bar, and how a press picks a handle
// and a drag moves it. Grab turns a position into a Handle and Drag applies that handle's move to
// a Levels value. A level v between 0 and 1 sits at column v * (kW - 20) + 10, so the handles run
// from column 10 to column 246.
constexpr int kW = 256, kH = 50;

TEST(IAHistogram, NeutralHandleColumns) {
  const Levels neutral;
  EXPECT_EQ(Column(neutral.inLow, kW), 10);
  EXPECT_EQ(Column(neutral.mid, kW), 128);
  EXPECT_EQ(Column(neutral.inHigh, kW), 246);
}

TEST(IAHistogram, GrabRules) {
  // All three input handles share column 246 here, since inHigh is 1 by default; Grab has to
  // choose black, which can still go left.
  Levels both246;
  both246.inLow = both246.mid = 1;
  Levels both10;
  both10.inHigh = both10.mid = 0;
  Levels outAt246;
  outAt246.outLow = 1;
  Levels outAt10;
  outAt10.outHigh = 0;
  struct Case {
    const char *name;
    Levels levels;
    int x, y;
    Handle handle;
  };
  // A handle is caught up to five columns away: 5 reaches the one at 10, 4 does not. Row 25 still
  // belongs to the input handles, row 26 to the output handles.
  const Case cases[] = {
      {"column_13_grabs_black", {}, 13, 10, kInBlack},
      {"column_5_grabs_black_inclusive", {}, 5, 10, kInBlack},
      {"column_4_too_far", {}, 4, 10, kNone},
      {"column_120_grabs_nothing", {}, 120, 10, kNone},
      {"column_123_grabs_mid", {}, 123, 25, kInMid},
      {"column_250_grabs_white", {}, 250, 0, kInWhite},
      {"both_at_246_grab_black", both246, 246, 10, kInBlack},
      {"both_at_10_grab_white", both10, 10, 10, kInWhite},
      {"lower_half_low", {}, 12, 26, kOutLow},
      {"lower_half_high", {}, 241, 49, kOutHigh},
      {"lower_half_nothing", {}, 128, 40, kNone},
      {"outputs_at_246_grab_low", outAt246, 246, 40, kOutLow},
      {"outputs_at_10_grab_high", outAt10, 10, 40, kOutHigh},
      {"negative_position", {}, -1, 10, kNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Grab(c.x, c.y, kW, kH, c.levels), c.handle);
  }
}

TEST(IAHistogram, DragRules) {
  // 0.5 gives column 128 and 0.75 gives 187 exactly, so cutting to int costs no precision in the
  // cases that are not clamped.
  auto at = [](float v) { return static_cast<int>(v * (kW - 20) + 10); };
  Levels narrow;
  narrow.inHigh = 0.6f;
  narrow.mid = 0.3f;
  struct Case {
    const char *name;
    Levels start;
    Handle handle;
    int x;
    Levels end;
  };
  // Levels are listed as outLow, outHigh, inLow, mid, inHigh. Mid keeps its share of the way from
  // black to white: halfway between 0.5 and 1 is 0.75. The outputs may cross, as 0.75 over 0.3
  // shows.
  const Case cases[] = {
      {"black_to_half_moves_mid_to_075", {}, kInBlack, at(0.5f), {0, 1, 0.5f, 0.75f, 1}},
      {"black_past_white_stops_mid_is_white", narrow, kInBlack, at(0.9f), {0, 1, 0.6f, 0.6f, 0.6f}},
      {"white_to_half_moves_mid_to_025", {}, kInWhite, at(0.5f), {0, 1, 0, 0.25f, 0.5f}},
      {"mid_clamped_to_white", narrow, kInMid, at(0.9f), {0, 1, 0, 0.6f, 0.6f}},
      {"mid_left_end", {}, kInMid, 0, {0, 1, 0, 0, 1}},
      {"low_past_high_stays", {0, 0.3f, 0, 0.5f, 1}, kOutLow, at(0.75f), {0.75f, 0.3f, 0, 0.5f, 1}},
      {"high_clamped_to_1", {}, kOutHigh, 400, {0, 1, 0, 0.5f, 1}},
      {"no_handle_moves_nothing", {}, kNone, 100, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Levels v = c.start;
    Drag(c.handle, c.x, kW, v);
    EXPECT_NEAR(v.outLow, c.end.outLow, 1e-5);
    EXPECT_NEAR(v.outHigh, c.end.outHigh, 1e-5);
    EXPECT_NEAR(v.inLow, c.end.inLow, 1e-5);
    EXPECT_NEAR(v.mid, c.end.mid, 1e-5);
    EXPECT_NEAR(v.inHigh, c.end.inHigh, 1e-5);
  }
}

TEST(IAHistogram, CountsStretchedTo83) {
  wxImage grey(40, 30);
  grey.SetRGB(wxRect(0, 0, 40, 30), 100, 100, 100);
  const Histograms g = Count(grey);
  for (int c = 0; c < kChannels; ++c) {
    SCOPED_TRACE(c);
    for (int i = 0; i < kBins; ++i) EXPECT_EQ(g[c][i], i == 100 ? 83 : 0) << i;
  }
  // Every value once per channel: all counts equal, an empty histogram.
  wxImage ramp(256, 1);
  for (int i = 0; i < 256; ++i) ramp.SetRGB(i, 0, i, 255 - i, i);
  const Histograms r = Count(ramp);
  // Channel 0 is luminance, a mix of the three colours that this ramp does not fill evenly, so the
  // loop starts at 1.
  for (int c = 1; c < kChannels; ++c)
    for (int i = 0; i < kBins; ++i) EXPECT_EQ(r[c][i], 0);
  // Luminance in single precision: (200, 0, 0) gives 60.
  wxImage red(2, 2);
  red.SetRGB(wxRect(0, 0, 2, 2), 200, 0, 0);
  EXPECT_EQ(Count(red)[0][60], 83);
  EXPECT_EQ(Count(red)[1][200], 83);
  const Histograms none = Count(wxImage());
  EXPECT_EQ(none[0][0], 0);
}

TEST(IAHistogram, LevelsOfAChannel) {
  TavroImageModify_Histogram op;
  Levels v{0.1f, 0.9f, 0.2f, 0.4f, 0.8f};
  Set(op, 2, v);
  EXPECT_EQ(Get(op, 2), v);
  EXPECT_EQ(Get(op, 1), Levels());
}

}  // namespace
