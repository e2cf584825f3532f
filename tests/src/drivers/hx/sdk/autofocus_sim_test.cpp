// Auto focus against the simulated HX scanner's depth of field: the focus image over the
// machine's focus chart, the crossing of the focus curves within the depth of field
// around the holder's best focus, and the holder's default when the best focus lies
// outside the plausible range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "hxdriverfixture.h"

namespace {

struct FocusCase {
  const char *name;
  bool strip;
  int bestFocus;
  int expected;  // -1: within one step of the best focus
};

class AutoFocusSimTest : public HxDriverSimTest, public testing::WithParamInterface<FocusCase> {
 protected:
  std::map<std::string, std::string> Settings() const override {
    const FocusCase &c = GetParam();
    return {{"focus_blur", "10"},
            {"blue_focus_offset", "12"},
            {c.strip ? "strip_focus" : "slide_focus", std::to_string(c.bestFocus)}};
  }
};

TEST_P(AutoFocusSimTest, FindsTheBestFocusOfTheHolder) {
  const FocusCase &c = GetParam();
  if (c.strip) {
    dev_->InsertFilmAtShift(0.0);
    g_bStripHolder = 1;
    driver_->m_bFilmStrip = 1;
  }
  AutoFocusBlock block{};
  ASSERT_EQ(driver_->Dispatch(ID_AutoFocus, &block), 1);
  EXPECT_TRUE(std::filesystem::exists(dataFolder_ / "FocusStepValue.csv"));
  const int found = driver_->m_wFocusPos;
  if (c.expected < 0) {
    EXPECT_LE(std::abs(found - c.bestFocus), 1) << "found " << found;
  } else {
    EXPECT_EQ(found, c.expected);
  }
  EXPECT_EQ(c.strip ? g_wStripFocusPos : g_wSlideFocusPos, found);
  EXPECT_EQ(c.strip ? g_wSlideFocusPos : g_wStripFocusPos, 1) << "the other holder's focus stays";
}

const FocusCase kFocusCases[] = {
    {"strip", true, 7, -1},           {"stripNearItsEnd", true, 9, -1},
    {"slide", false, 57, -1},         {"slideNearItsStart", false, 43, -1},
    {"stripOutOfRange", true, 16, 7}, {"slideOutOfRange", false, 30, 52},
};
INSTANTIATE_TEST_SUITE_P(Holders, AutoFocusSimTest, testing::ValuesIn(kFocusCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
