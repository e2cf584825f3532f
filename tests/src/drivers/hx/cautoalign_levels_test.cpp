// The upper level after an analysis: the one table in which the HX and the ZM41QK
// copies of CAutoAlign differ. Built once against each copy.
#include <gtest/gtest.h>

#include "autoalign_scene.h"

using namespace hxtest;

namespace {

struct LevelCase {
  int largest;
  int hxUpper;
  int zm41qkUpper;
};

#ifdef EXPECT_ZM41QK_LEVELS
#define LEVELS_SUITE AutoAlignLevelsZM41QK
#else
#define LEVELS_SUITE AutoAlignLevelsHX
#endif

TEST(LEVELS_SUITE, UpperLevelFollowsTheLibrarysTable) {
  const LevelCase cases[] = {{220, 198, 198}, {201, 180, 180}, {200, 180, 190}, {100, 90, 95}, {81, 72, 76},
                             {80, 65, 68},    {70, 57, 59},    {51, 41, 43},    {50, 40, 40},  {40, 32, 32}};
  for (const auto &c : cases) {
    // Mostly mid-grey film with one stretch at the largest level.
    Scene s(300, 20, 30);
    s.Fill(100, 140, c.largest);
    const auto rgb = s.Rgb();
    AlignProbe probe(rgb.data(), s.width, s.height);
    ASSERT_TRUE(probe.AnalyzeImage());
#ifdef EXPECT_ZM41QK_LEVELS
    EXPECT_EQ(probe.Upper(), c.zm41qkUpper) << "largest " << c.largest;
#else
    EXPECT_EQ(probe.Upper(), c.hxUpper) << "largest " << c.largest;
#endif
    EXPECT_EQ(probe.Lower(), 15) << "largest " << c.largest;
  }
}

}  // namespace
