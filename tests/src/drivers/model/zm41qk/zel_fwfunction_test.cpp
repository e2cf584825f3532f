// The ZM41QK scanner-procedure object's line measurements on small synthetic lines and
// images: the brightest window, the settle test, the brightness check, the sensor's edges
// and the first dark row, in 8 and 16 bits.
#include "zel_fwfunction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using tavro::drvimg::CIP_RawImg;
using zm41qk::ZEL_FwFunction;

// An RGB image of the given depth whose pixel (x, y) has all three channels at level(x, y).
void Fill(CIP_RawImg *image, int bits, int width, int height, const std::function<int(int, int)> &level) {
  ASSERT_EQ(image->Create("", bits, 3, width, height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3 + c;
        const int v = level(x, y);
        if (bits == 16) {
          const uint16_t w = static_cast<uint16_t>(v);
          std::memcpy(image->data + i * 2, &w, 2);
        } else {
          image->data[i] = static_cast<uint8_t>(v);
        }
      }
}

TEST(Zm41qkFwFunction, StartsWithEmptyTextsAndNoResults) {
  const ZEL_FwFunction fw;
  EXPECT_TRUE(fw.m_strDataFolder.empty());
  EXPECT_TRUE(fw.m_strLogPath.empty());
  EXPECT_EQ(fw.m_iCCDMaxPixelLocWhite, 0);
  EXPECT_EQ(fw.m_iEdgeValue, 0);
}

// Windows step by 8 from pixel 0; the first of two equally bright windows wins, and the
// lamp decides which location is kept.
TEST(Zm41qkFwFunction, MaxWindowIsTheLeftPixelOfTheBrightestWindow) {
  struct Case {
    const char *name;
    int lamp;
    std::function<int(int, int)> level;
    int white, infrared;
  } cases[] = {
      {"whitePeak", ZEL_FwFunction::kWhiteLamp, [](int x, int) { return x >= 48 && x < 56 ? 200 : 100; }, 48,
       -1},
      {"infraredPeak", ZEL_FwFunction::kInfraredLamp, [](int x, int) { return x >= 16 && x < 24 ? 90 : 10; },
       -1, 16},
      {"tieKeepsTheFirst", ZEL_FwFunction::kWhiteLamp,
       [](int x, int) { return (x >= 8 && x < 16) || (x >= 64 && x < 72) ? 150 : 0; }, 8, -1},
      {"straddlingPeakCountsByItsWindow", ZEL_FwFunction::kWhiteLamp,
       [](int x, int) { return x >= 36 && x < 42 ? 250 : 0; }, 32, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZEL_FwFunction fw;
    fw.m_iCCDMaxPixelLocWhite = fw.m_iCCDMaxPixelLocIR = -1;
    CIP_RawImg line;
    Fill(&line, 8, 100, 1, c.level);
    EXPECT_EQ(fw.FindMaxWindow(line, c.lamp), 0);
    EXPECT_EQ(fw.m_iCCDMaxPixelLocWhite, c.white);
    EXPECT_EQ(fw.m_iCCDMaxPixelLocIR, c.infrared);
  }
}

// The settle test reads until two readings in a row agree, gives up out of range at once
// and after eight readings without agreement.
TEST(Zm41qkFwFunction, SettleTestEndsWithinEightReadings) {
  struct Case {
    const char *name;
    std::vector<int> levels;  // the window's level of each reading (8 bits)
    int result;
    int readings;
  } cases[] = {
      {"steadyAtOnce", {150, 151}, 0, 2},
      {"settlesAfterDrift", {120, 130, 140, 145, 146}, 0, 5},
      {"tooDark", {150, 40}, ZEL_FwFunction::kSettleOutOfRange, 2},
      {"tooBright", {240}, ZEL_FwFunction::kSettleOutOfRange, 1},
      {"neverSteady", {60, 70, 80, 90, 100, 110, 120, 130, 140, 150}, ZEL_FwFunction::kSettleNotStable, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZEL_FwFunction fw;
    fw.m_iCCDMaxPixelLocWhite = 24;
    int readings = 0;
    const int result = fw.SettleTest([&](CIP_RawImg &line) {
      const int level = c.levels.at(static_cast<size_t>(readings++));
      Fill(&line, 8, 64, 1, [&](int x, int) { return x >= 24 && x < 32 ? level : 0; });
      return true;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(readings, c.readings);
  }
  ZEL_FwFunction fw;
  EXPECT_EQ(fw.SettleTest([](CIP_RawImg &) { return false; }), ZEL_FwFunction::kSettleOutOfRange);
}

TEST(Zm41qkFwFunction, BrightnessWithinThreeOfTheWhiteTarget) {
  // The target is 204 at 8 bits and 52428 at 16 bits.
  struct Case {
    int bits, level, result;
  } cases[] = {{8, 204, 0},
               {8, 201, 0},
               {8, 207, 0},
               {8, 200, ZEL_FwFunction::kBrightnessWrong},
               {8, 208, ZEL_FwFunction::kBrightnessWrong},
               {16, 52428, 0},
               {16, 52431, 0},
               {16, 52432, ZEL_FwFunction::kBrightnessWrong}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, level " + std::to_string(c.level));
    ZEL_FwFunction fw;
    fw.m_iCCDMaxPixelLocWhite = 40;
    CIP_RawImg line;
    Fill(&line, c.bits, 80, 1, [&](int x, int) { return x >= 40 && x < 48 ? c.level : 0; });
    EXPECT_EQ(fw.CheckBrightness(line), c.result);
  }
}

// A bright line with a dark band: the edges are where ten pixels below and then ten
// above the threshold have been counted, and the edge value is their middle against the
// sensor's centre.
TEST(Zm41qkFwFunction, LineEdgesGiveTheEdgeValue) {
  struct Case {
    const char *name;
    int width;
    int darkFrom, darkTo;  // the dark band
    int value;
  } cases[] = {
      // The tenth dark pixel is 3509, so the left edge is 3499; the tenth bright one 3809,
      // the right edge 3799: 3499 + 150 - 3592 = 57.
      {"centred", 7200, 3500, 3800, 57},
      // 2999 + 250 - 3592 = -343: negative values are kept.
      {"leftOfCentre", 7200, 3000, 3500, -343},
      // 3999 + 100 - 3592 = 507 is above 262.
      {"tooFarRight", 7200, 4000, 4200, 131},
      {"noDarkBand", 7200, 0, 0, 131},
      {"noRightEdge", 7200, 5000, 7200, 131},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int bits : {8, 16}) {
      ZEL_FwFunction fw;
      CIP_RawImg image;
      const int bright = bits == 8 ? 250 : 65000, dark = bits == 8 ? 20 : 3000;
      Fill(&image, bits, c.width, 2,
           [&](int x, int) { return x >= c.darkFrom && x < c.darkTo ? dark : bright; });
      EXPECT_EQ(fw.FindLineEdges(image), 0);
      EXPECT_EQ(fw.m_iEdgeValue, c.value) << bits << " bits";
    }
  }
}

// The edge search counts pixels on its side of the threshold without starting again at a
// pixel of the other side.
TEST(Zm41qkFwFunction, LineEdgeCounterIsNotSetBackByOtherPixels) {
  ZEL_FwFunction fw;
  CIP_RawImg image;
  // From 3000 on every second pixel is dark: the tenth dark one is 3018, the left edge 3008
  // (the bright pixels between do not start the count again); the bright pixels after it
  // count at once: the first is 3019, the tenth 3037, the right edge 3027.
  Fill(&image, 8, 7200, 1, [](int x, int) {
    if (x >= 3000 && x < 4000) return x % 2 == 0 ? 10 : 250;
    if (x >= 4000 && x < 5000) return x % 2 == 0 ? 250 : 10;
    return x >= 5000 ? 10 : 250;
  });
  fw.FindLineEdges(image);
  EXPECT_EQ(fw.m_iEdgeValue, 3008 + (3027 - 3008) / 2 - 3592);
}

TEST(Zm41qkFwFunction, DarkRowIsTheFirstOfTenDarkRows) {
  struct Case {
    const char *name;
    std::function<int(int, int)> level;
    int row;
  } cases[] = {
      // Rows 30 to 39 are the first ten dark ones: the tenth is 39, stored as 29.
      {"darkFrom30", [](int, int y) { return y >= 30 ? 100 : 230; }, 29},
      // A bright row at 35 restarts the count: rows 36 to 45 give 35.
      {"restartedByABrightRow", [](int, int y) { return y >= 30 && y != 35 ? 100 : 230; }, 35},
      {"neverDark", [](int, int) { return 230; }, 60},
      // Dark outside 20 % to 80 % of the width does not count.
      {"darkOnlyAtTheSides", [](int x, int) { return x < 10 || x >= 40 ? 0 : 230; }, 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZEL_FwFunction fw;
    CIP_RawImg image;
    Fill(&image, 8, 50, 60, c.level);
    EXPECT_EQ(fw.FindDarkRow(image), 0);
    EXPECT_EQ(fw.m_iDarkRow, c.row);
  }
}

}  // namespace
