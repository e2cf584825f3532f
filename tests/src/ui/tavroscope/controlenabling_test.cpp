/*
 * Builds ControlEnabling from hand-made EnablingInput values and compares what it answers with
 * literal expectations: which menu items exist, which rows a query returns and what the scan popup
 * holds. Caps gives the starting input, and With or direct field writes vary it before the rules
 * object is constructed from it. Row lists are read through ControlEnabling::Find, whose result is
 * 1 for an enabled row, 0 for a disabled one and -1 when the target has no row. That third value
 * matters, because a control left alone is a different answer from a control switched off.
 */
#include "controlenabling.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// scanMode and speedMode start at 1, so a test about either being 0 has to write the field after
// this call. The holder fields are not touched here; With sets them.
EnablingInput Caps(int model, uint8_t b2, uint8_t b3, uint8_t b16) {
  EnablingInput in;
  in.modelCode = model;
  in.focus = b2;
  in.filmTransport = b3;
  in.allFrames = b16;
  in.scanMode = 1;
  in.speedMode = 1;
  return in;
}

// Asks about each id in turn and keeps the order of ids, so an expected list must follow the order
// of the constants below.
std::vector<int> ExistingOf(const ControlEnabling &rules, const std::vector<int> &ids) {
  std::vector<int> out;
  for (int id : ids)
    if (rules.MenuItemExists(id)) out.push_back(id);
  return out;
}

// These are the candidates the submenu test asks about. An item whose id is missing here could
// appear or vanish without that test noticing.
const std::vector<int> kPrescanIds = {1101, 1102, 1103, 1104, 1105, 1106, 1107};
const std::vector<int> kScanIds = {1201, 1202, 1203, 1204};

// The name becomes part of the test name, so it must be unique within the suite and hold nothing
// but letters, digits and underscores, as googletest requires.
struct MenuCase {
  const char *name;
  EnablingInput in;
  std::vector<int> prescan, scan;
};

class MenuExistenceTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuExistenceTest, SubmenusHoldTheirItems) {
  const MenuCase &c = GetParam();
  const ControlEnabling rules(c.in);
  EXPECT_EQ(ExistingOf(rules, kPrescanIds), c.prescan);
  EXPECT_EQ(ExistingOf(rules, kScanIds), c.scan);
}

// With film transport, allFrames picks between two sets: 1 gives 1102 and 1204, 0 gives 1103 to
// 1107 and 1203. Without transport just 1101 and 1201 remain. The lists are compared whole, so an
// extra item fails as well as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuExistenceTest,
    ::testing::Values(MenuCase{"NoFilmTransport", Caps(65, 0, 0, 0), {1101}, {1201}},
                      MenuCase{"TransportWithAllFrames", Caps(93, 0, 1, 1), {1101, 1102}, {1201, 1202, 1204}},
                      MenuCase{"TransportWithoutAllFrames",
                               Caps(60, 0, 1, 0),
                               {1101, 1103, 1104, 1105, 1106, 1107},
                               {1201, 1202, 1203}}),
    [](const ::testing::TestParamInfo<MenuCase> &info) { return std::string(info.param.name); });

// A plain test may share the fixture's name, because the parameterised cases are registered under
// the prefix Cases/.
TEST(MenuExistenceTest, FocusFirmwareAndManualItems) {
  EXPECT_FALSE(ControlEnabling(Caps(93, 0, 1, 1)).MenuItemExists(1901));  // no firmware update on Plus
  EXPECT_TRUE(ControlEnabling(Caps(65, 0, 0, 0)).MenuItemExists(1901));
  EXPECT_FALSE(ControlEnabling(Caps(65, 0, 0, 0)).MenuItemExists(1301));
  EXPECT_TRUE(ControlEnabling(Caps(65, 1, 0, 0)).MenuItemExists(kTargetMenuFocus));
  EXPECT_TRUE(ControlEnabling(Caps(77, 0, 0, 0)).MenuItemExists(1903));
  EXPECT_FALSE(ControlEnabling(Caps(44, 0, 0, 0)).MenuItemExists(1903));
  // Model 81 at speedMode 0 is the combination under test, so the field is overwritten after Caps
  // has set it to 1. Item 1500, checked last, is disabled at build even with speedMode 1.
  EnablingInput slow = Caps(81, 0, 1, 0);
  slow.speedMode = 0;
  EXPECT_FALSE(ControlEnabling(slow).MenuItemEnabledAtBuild(1303));
  EXPECT_FALSE(ControlEnabling(slow).MenuItemEnabledAtBuild(1801));
  EXPECT_FALSE(ControlEnabling(Caps(65, 0, 0, 0)).MenuItemEnabledAtBuild(1500));
}

struct TimerCase {
  const char *name;
  EnablingInput in;
  // A partial list: rows that are returned but not named here go unchecked.
  std::vector<EnablingRow> expect;  // rows that must be there with these states
  std::vector<int> absent;          // targets without a row
};

class TimerRowsTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerRowsTest, RowsFollowTheHolder) {
  const TimerCase &c = GetParam();
  const std::vector<EnablingRow> rows = ControlEnabling(c.in).TimerRows();
  // Comparing with 0 instead of testing for "not enabled" makes a missing row fail too, since Find
  // then gives -1.
  for (const EnablingRow &e : c.expect)
    EXPECT_EQ(ControlEnabling::Find(rows, e.target), e.enabled ? 1 : 0) << "target " << e.target;
  for (int t : c.absent) EXPECT_EQ(ControlEnabling::Find(rows, t), -1) << "target " << t;
}

// Takes the input by value, so it can wrap a Caps call and hand back a changed copy.
EnablingInput With(EnablingInput in, bool present, int holderType) {
  in.holderPresent = present;
  in.holderType = holderType;
  return in;
}

// The three AllFrames cases differ in holder type alone: type 0 greys the transport buttons, type
// 1 enables the all-frames items, and type 2 greys those items again while Forward stays enabled.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerRowsTest,
    ::testing::Values(
        TimerCase{"HolderOutDisablesPrescanAndScan",
                  With(Caps(65, 1, 1, 0), false, 2),
                  {{kTargetMenuPrescan, false},
                   {kTargetMenuScan, false},
                   {kTargetMenuFocus, false},
                   {kTargetToolPrescan, false},
                   {kTargetToolScan, false},
                   {kTargetToolForward, false}},
                  {1102, 1204}},
        TimerCase{"HolderInEnablesThem",
                  With(Caps(65, 1, 1, 0), true, 2),
                  {{kTargetMenuPrescan, true}, {kTargetMenuScan, true}, {kTargetToolScanArrow, true}},
                  {kTargetToolCalibrate}},
        TimerCase{"AllFramesHolderType0DisablesTransport",
                  With(Caps(93, 0, 1, 1), true, 0),
                  {{kTargetToolBackward, false},
                   {kTargetToolForward, false},
                   {kTargetToolEjectLeft, false},
                   {kTargetToolEjectRight, false},
                   {kTargetToolGoTo, false},
                   {kTargetToolReload, false}},
                  {}},
        TimerCase{"AllFramesEnabledExactlyAtType1",
                  With(Caps(93, 0, 1, 1), true, 1),
                  {{1102, true}, {1204, true}, {kTargetPopupPrescanAll, true}, {kTargetPopupScanAll, true}},
                  {}},
        TimerCase{"AllFramesDisabledAtType2",
                  With(Caps(93, 0, 1, 1), true, 2),
                  {{1102, false}, {1204, false}, {kTargetPopupScanAll, false}, {kTargetToolForward, true}},
                  {}},
        TimerCase{"Model81ScanMode0AndSlowSpeed",
                  [] {
                    // A lambda called on the spot, because neither Caps nor With can set scanMode
                    // and speedMode to 0 inside the initialiser.
                    EnablingInput in = With(Caps(81, 0, 1, 0), true, 2);
                    in.scanMode = 0;
                    in.speedMode = 0;
                    return in;
                  }(),
                  {{kTargetMenuPrescan, false},
                   {kTargetToolPrescanArrow, false},
                   {kTargetToolGoTo, false},
                   {kTargetToolForward, true}},
                  {}},
        TimerCase{"CalibrationButtonModel64",
                  With(Caps(64, 0, 0, 0), false, 2),
                  {{kTargetToolCalibrate, true}},
                  {}}),
    [](const ::testing::TestParamInfo<TimerCase> &info) { return std::string(info.param.name); });

TEST(EnableControlsRowsTest, WithoutTransportPrescanAndScanStayDisabled) {
  const ControlEnabling rules(Caps(65, 0, 0, 0));
  const auto on = rules.EnableControlsRows(true, -1);
  EXPECT_EQ(ControlEnabling::Find(on, kTargetMenuPrescan), 0);
  EXPECT_EQ(ControlEnabling::Find(on, kTargetMenuScan), 0);
  EXPECT_EQ(ControlEnabling::Find(on, 1801), 1);
  EXPECT_EQ(ControlEnabling::Find(on, 1303), 1);
  EXPECT_EQ(ControlEnabling::Find(on, 1500), -1);  // only for the first image
  // The second argument decides whether 1500 has a row: with -1 above there is none, with 0 here
  // there is one and it is disabled.
  const auto first = rules.EnableControlsRows(false, 0);
  EXPECT_EQ(ControlEnabling::Find(first, 1500), 0);
  EXPECT_EQ(ControlEnabling::Find(first, kTargetToolImageAdjust), 0);
  EXPECT_EQ(ControlEnabling::Find(first, kTargetToolGoTo), 0);
}

// The five image adjustment controls all follow whether an image is current; on model 81
// they stay grey while SpeedMode is 0, as EnableControls(false) leaves them.
TEST(ImageAdjustmentRowsTest, FollowTheCurrentImage) {
  // The last case repeats speedMode 0 on model 65, where the controls stay enabled, to show that
  // the speed condition belongs to model 81.
  const struct {
    const char *name;
    int model, speedMode;
    bool imageCurrent, enabled;
  } cases[] = {
      {"an image", 65, 1, true, true},
      {"no image", 65, 1, false, false},
      {"model 81 fast", 81, 1, true, true},
      {"model 81 speed 0", 81, 0, true, false},
      {"model 81 no image", 81, 1, false, false},
      {"speed 0 elsewhere", 65, 0, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EnablingInput in = Caps(c.model, 0, 1, 0);
    in.speedMode = c.speedMode;
    const auto rows = ControlEnabling(in).ImageAdjustmentRows(c.imageCurrent);
    // Exactly five rows, together with the five distinct targets found below, means that no other
    // target is in the list.
    ASSERT_EQ(rows.size(), 5u);
    for (int t : {static_cast<int>(kTargetToolImageAdjust), static_cast<int>(kTargetToolImageAdjustArrow),
                  1500, 1501, 1502})
      EXPECT_EQ(ControlEnabling::Find(rows, t), c.enabled ? 1 : 0) << t;
  }
}

// Keeps the popup's own order, so the tests check the sequence of the entries and not just which
// ones are there.
std::vector<int> PopupIds(const EnablingInput &in) {
  std::vector<int> ids;
  for (const PopupEntry &e : ControlEnabling(in).ScanPopup()) ids.push_back(e.id);
  return ids;
}

TEST(ScanPopupTest, ScanMode0GivesTheRunsWhateverTheBytes) {
  // Runs allFrames through 0 and 1, the byte that otherwise swaps 1203 for 1204, to show that it
  // has no effect in scanMode 0.
  for (uint8_t b16 : {0, 1}) {
    EnablingInput in = Caps(61, 0, 1, b16);
    in.scanMode = 0;
    EXPECT_EQ(PopupIds(in), (std::vector<int>{1201, 1205, 1206, 1207, 1208, 1209}));
  }
  EnablingInput in = Caps(61, 0, 1, 0);
  in.scanMode = 0;
  // Index 5 is the last of the six entries listed above, id 1209, whose text comes from its
  // literal member.
  EXPECT_STREQ(ControlEnabling(in).ScanPopup()[5].literal, "Scan ....");
  EXPECT_EQ(PopupIds(Caps(61, 0, 1, 0)), (std::vector<int>{1201, 1202, 1203}));
  EXPECT_EQ(PopupIds(Caps(93, 0, 1, 1)), (std::vector<int>{1201, 1202, 1204}));
}

}  // namespace
