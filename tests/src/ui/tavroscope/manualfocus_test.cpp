// The manual focus dialog's value rules and the calibration dialog's waiting text,
// without a display.
#include "manualfocus.h"

#include <gtest/gtest.h>

#include "tavrodialogcalibration.h"

namespace {

// Typed text takes three steps: the range of the holder, the number parsed, then the limit to that
// range. Parsing does not limit: 40 stays 40 and -4 stays -4 until the send step makes them 25 and
// 1.
TEST(ManualFocusRulesTest, RangeParseAndSend) {
  struct Case {
    const char *name;
    int holder;
    const char *typed;
    int parsed, sent, max;
  } cases[] = {
      {"holder 1 at 12", 1, "12", 12, 12, 25},
      {"holder 2 spans 1..80", 2, "80", 80, 80, 80},
      {"40 on 1..25 sends 25", 1, "40", 40, 25, 25},
      {"letters send 1", 1, "abc", 0, 1, 25},
      {"empty sends 1", 3, "", 0, 1, 80},
      {"the slider at 7", 0, "7", 7, 7, 80},
      {"negative", 1, "-4", -4, 1, 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const FocusRange r = ManualFocusRange(c.holder);
    EXPECT_EQ(r.min, 1);
    EXPECT_EQ(r.max, c.max);
    EXPECT_EQ(ParseFocusText(c.typed), c.parsed);
    EXPECT_EQ(FocusPositionToSend(ParseFocusText(c.typed), r), c.sent);
  }
}

TEST(CalibrationTextTest, DotsGrowByTwoAndStartAgain) {
  int dots = 0;
  std::vector<size_t> shown;
  for (int tick = 1; tick <= 12; ++tick) {
    const CalibrationTick t = NextCalibrationTick(dots, false, "Dialog_DminAlignment", "Dialog_Calibrating");
    dots = t.dots;
    // The test stops here if the prefix is missing, since the next line takes whatever follows the
    // prefix's length as dots.
    ASSERT_TRUE(t.text.StartsWith("Dialog_Calibrating"));
    shown.push_back(t.text.length() - wxString("Dialog_Calibrating").length());
  }
  EXPECT_EQ(shown, (std::vector<size_t>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 1, 3}));
  // The text has one dot more than the count passed in: 2 gives three dots and hands back 4 for
  // the next tick.
  const CalibrationTick dmin = NextCalibrationTick(2, true, "Dialog_DminAlignment", "Dialog_Calibrating");
  EXPECT_EQ(dmin.text, "Dialog_DminAlignment...");
  EXPECT_EQ(dmin.dots, 4);
}

}  // namespace
