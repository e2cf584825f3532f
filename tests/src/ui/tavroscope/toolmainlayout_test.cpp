// The main tool panel's layout: which buttons a scanner gets and where they stand, and
// the entries of the three command popups.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "toolmainlayout.h"

using namespace toolmain;

namespace {

struct LayoutCase {
  const char *name;
  // Written in the cases as model, film transport, loader.
  LayoutInput in;
  std::map<ToolButton, int> x;  // every created button and its x
  // Both lists are empty when the transport value is false, where the prescan and scan arrows are
  // missing too.
  std::vector<int> prescanPopup, scanPopup;
};
void PrintTo(const LayoutCase &c, std::ostream *os) {
  *os << c.name;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Checks each place by itself for order, width and tooltip, then the whole set against the table.
// Comparing complete maps means that a button too many fails just like a missing or shifted one.
TEST_P(LayoutTest, ButtonsStandWhereTheTableGivesThem) {
  const LayoutCase &c = GetParam();
  const std::vector<ButtonPlace> places = LayOutButtons(c.in);
  std::map<ToolButton, int> got;
  // Below any valid position, so even a first button at x 0 would pass; from then on x has to grow
  // strictly, and two buttons on one spot fail.
  int previous = -1;
  for (const ButtonPlace &p : places) {
    EXPECT_GT(p.x, previous) << "left to right";
    previous = p.x;
    got[p.button] = p.x;
    const bool arrow = p.button == ToolButton::PrescanArrow || p.button == ToolButton::ScanArrow ||
                       p.button == ToolButton::ImageAdjustArrow;
    EXPECT_EQ(p.width, arrow ? kArrowWidth : kMainButtonSize);
    // Compares two truth values, so it works both ways: the arrows and the two eject buttons must
    // have no tooltip key, and every other button must have one.
    EXPECT_EQ(p.tooltipKey == nullptr,
              arrow || p.button == ToolButton::EjectLeft || p.button == ToolButton::EjectRight);
  }
  EXPECT_EQ(got, c.x);
  EXPECT_EQ(PrescanPopupIds(c.in), c.prescanPopup);
  EXPECT_EQ(ScanPopupIds(c.in), c.scanPopup);
}

using B = ToolButton;
// A main button advances x by 42, an arrow by 15 and a gap by 5. Without capability bytes the
// image arrow at 333 is followed by 333 + 15 + 5 + 5 = 358, as both gaps count though nothing
// stands between them. For model 61 the gaps are apart, after Forward (462 + 42 + 5 = 509) and
// after SetPosition (551 + 42 + 5 = 598). In the loader cases both follow EjectRight, 504 + 42 +
// 10 = 556. The loader also changes the popups: model 93 offers 1102 and 1204, where model 61 has
// 1103 to 1107 and 1203.
INSTANTIATE_TEST_SUITE_P(ToolMain, LayoutTest,
                         ::testing::Values(
                             // No capability bytes, a model in neither list: the two gaps still count.
                             LayoutCase{"NoBytes",
                                        {65, false, false},
                                        {{B::Prescan, 207},
                                         {B::Scan, 249},
                                         {B::ImageAdjust, 291},
                                         {B::ImageAdjustArrow, 333},
                                         {B::Preference, 358}},
                                        {},
                                        {}},
                             LayoutCase{"Model61FilmTransport",
                                        {61, true, false},
                                        {{B::Prescan, 207},
                                         {B::PrescanArrow, 249},
                                         {B::Scan, 264},
                                         {B::ScanArrow, 306},
                                         {B::ImageAdjust, 321},
                                         {B::ImageAdjustArrow, 363},
                                         {B::Calibrate, 378},
                                         {B::Backward, 420},
                                         {B::Forward, 462},
                                         {B::Reload, 509},
                                         {B::SetPosition, 551},
                                         {B::GoTo, 598},
                                         {B::Preference, 640}},
                                        {1101, 1103, 1104, 1105, 1106, 1107},
                                        {1201, 1202, 1203}},
                             LayoutCase{"Model93Loader",
                                        {93, true, true},
                                        {{B::Prescan, 207},
                                         {B::PrescanArrow, 249},
                                         {B::Scan, 264},
                                         {B::ScanArrow, 306},
                                         {B::ImageAdjust, 321},
                                         {B::ImageAdjustArrow, 363},
                                         {B::EjectLeft, 378},
                                         {B::Backward, 420},
                                         {B::Forward, 462},
                                         {B::EjectRight, 504},
                                         {B::GoTo, 556},
                                         {B::Preference, 598},
                                         {B::AdvancedSetting, 640},
                                         {B::UpdateChecking, 682}},
                                        {1101, 1102},
                                        {1201, 1202, 1204}},
                             // Model 88 has the calibration button; the loader byte alone gives the eject
                             // buttons but no transport or arrows.
                             LayoutCase{"Model88LoaderWithoutTransport",
                                        {88, false, true},
                                        {{B::Prescan, 207},
                                         {B::Scan, 249},
                                         {B::ImageAdjust, 291},
                                         {B::ImageAdjustArrow, 333},
                                         {B::Calibrate, 348},
                                         {B::EjectLeft, 390},
                                         {B::EjectRight, 432},
                                         {B::Preference, 484}},
                                        {},
                                        {}}),
                         [](const auto &i) { return std::string(i.param.name); });

// The prescan, scan and image adjustment buttons start disabled together with their arrows;
// whatever else the layout creates starts enabled. The input has transport but no loader, so the
// eject buttons are not covered here.
TEST(ToolMainLayout, StartingStatesFollowTheTable) {
  for (const ButtonPlace &p : LayOutButtons({97, true, false})) {
    const bool scanGroup = p.button == B::Prescan || p.button == B::PrescanArrow || p.button == B::Scan ||
                           p.button == B::ScanArrow || p.button == B::ImageAdjust ||
                           p.button == B::ImageAdjustArrow;
    // On failure the message gives the button as its enumerator's number.
    EXPECT_EQ(p.startsEnabled, !scanGroup) << static_cast<int>(p.button);
  }
}

TEST(ToolMainLayout, PopupEntriesHaveTheirKeys) {
  EXPECT_EQ(ImageAdjustPopupIds(), (std::vector<int>{1500, 1501, 1502}));
  // Compares the text, not the pointers, and fails cleanly if a key is null.
  EXPECT_STREQ(PopupEntryKey(1102), "Menu_Scan_Prescan_All");
  EXPECT_STREQ(PopupEntryKey(1203), "Menu_Scan_Scan_MultiScanToFile");
  EXPECT_STREQ(PopupEntryKey(1502), "Menu_ImageAdjustment_CurveandLevels");
  // A null key is a valid answer that callers have to expect for such ids.
  EXPECT_EQ(PopupEntryKey(1205), nullptr);  // the runs of the rebuilt popup are literal
}

TEST(ToolMainLayout, FilmLabelsAreCentredInTheLabelArea) {
  // The centre lies at 132 and half the width is taken off in whole numbers: 150 gives 132 - 75 =
  // 57. An odd width rounds its half down, so 151 also gives 57 and 152 is the first to give 56.
  const struct { int width, x; } cases[] = {{150, 57}, {100, 82}, {0, 132}, {151, 57}, {152, 56}, {171, 47}};
  for (const auto &c : cases) EXPECT_EQ(FilmLabelX(c.width), c.x) << c.width;
}

}  // namespace
