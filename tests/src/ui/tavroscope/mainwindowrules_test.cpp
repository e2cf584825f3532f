/*
 * Checks the rules behind the main window by calling them directly with literal values: where its
 * parts lie, what its title says, which prescan resolution is kept and which space presses act. No
 * state passes from one test to the next.
 */
#include "mainwindowrules.h"

#include <gtest/gtest.h>

namespace {

TEST(MainLayoutTest, ClientOf800x600WithBarsOf17) {
  const MainLayout l = ComputeMainLayout(800, 600, 17, 17);
  // The parts fill the client area without gaps. Across, 32 + 25 + 726 + 17 = 800; down, 42 + 25 +
  // 495 + 17 + 21 = 600.
  EXPECT_EQ(l.viewer, wxRect(57, 67, 726, 495));
  EXPECT_EQ(l.scrollH, wxRect(57, 562, 726, 17));
  EXPECT_EQ(l.scrollV, wxRect(783, 67, 17, 495));
  EXPECT_EQ(l.corner, wxRect(783, 562, 17, 17));
  EXPECT_EQ(l.toolStatus, wxRect(0, 579, 800, 21));
  EXPECT_EQ(l.toolMain, wxRect(0, 0, 800, 42));
  EXPECT_EQ(l.toolFunc, wxRect(0, 42, 32, 537));
  EXPECT_EQ(l.unit, wxRect(32, 42, 25, 25));
  // The rulers share the viewer's left edge and width, and its top edge and height.
  EXPECT_EQ(l.meterX, wxRect(57, 42, 726, 25));
  EXPECT_EQ(l.meterY, wxRect(32, 67, 25, 495));
}

struct TitleCase {
  const char *name;
  int model;
  uint8_t byte6;
  bool debug;
  const char *title;
};

class MainWindowTitleTest : public ::testing::TestWithParam<TitleCase> {};

// The Plus models 93 and 100 win over EEPROM 27, which wins over Super Edition on 90. Debug drops
// the model's suffix but still appends the EEPROM one.
TEST_P(MainWindowTitleTest, SuffixByModelAndEeprom) {
  const TitleCase &c = GetParam();
  EXPECT_EQ(MainWindowTitle("TavroScope", c.model, c.byte6, c.debug), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainWindowTitleTest,
    ::testing::Values(TitleCase{"Plus93BeatsEeprom", 93, 27, false, "TavroScope-Plus"},
                      TitleCase{"Plus100", 100, 29, false, "TavroScope-Plus"},
                      TitleCase{"EepromBeatsSuper90", 90, 27, false, "TavroScope-EEPROM 27"},
                      TitleCase{"Super91", 91, 29, false, "TavroScope-Super Edition"},
                      TitleCase{"Plain65", 65, 29, false, "TavroScope"},
                      TitleCase{"DebugWhateverModel", 93, 29, true, "TavroScope-Engineer Mode v5.20.80"},
                      TitleCase{"DebugWithEeprom", 91, 27, true,
                                "TavroScope-Engineer Mode v5.20.80-EEPROM 27"}),
    [](const ::testing::TestParamInfo<TitleCase> &info) { return std::string(info.param.name); });

TEST(PrescanResolutionTest, KeepsTheFirstTwoEntriesOnly) {
  // The entries not named here are zero. The first entry is also the fallback, so 3600, listed
  // third, and 300, not listed, both give 1200.
  const uint16_t list[20] = {1200, 2400, 3600, 0};
  EXPECT_EQ(FixPrescanResolution(2400, list), 2400);  // the second entry is kept
  EXPECT_EQ(FixPrescanResolution(1200, list), 1200);
  EXPECT_EQ(FixPrescanResolution(3600, list), 1200);  // a later entry is not
  EXPECT_EQ(FixPrescanResolution(300, list), 1200);
}

TEST(SpaceKeyCounterTest, FivePressesActTwice) {
  SpaceKeyCounter counter;
  std::vector<bool> acts;
  for (int i = 0; i < 7; ++i) acts.push_back(counter.Press());
  // Presses 1, 4 and 7 act. The count also rises on the presses between them that do nothing.
  EXPECT_EQ(acts, (std::vector<bool>{true, false, false, true, false, false, true}));
  EXPECT_EQ(counter.Count(), 7);
}

}  // namespace
