// The focus analysis of the HX auto focus: the line kernels, the square root by bisection,
// the crossing search over the sharpness tables with its widened range and fallback, the
// holder's plausible ranges, and the sharpness file of a focus image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scannerdriver.h"

namespace {

TEST(FocusKernels, SmoothThenDifference) {
  const struct {
    const char *name;
    std::vector<uint8_t> plane, smoothed, differences;
  } cases[] = {
      // Inner positions take the truncated mean of the values as they were before.
      {"alternating", {10, 40, 10, 40, 10}, {10, 20, 30, 20, 10}, {0, 10, 10, 10, 10}},
      {"truncates", {0, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"edgeStays", {200, 0, 0}, {200, 66, 0}, {0, 134, 66}},
      {"twoPixels", {9, 3}, {9, 3}, {0, 6}},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> p = c.plane;
    SmoothLine(p.data(), int(p.size()));
    EXPECT_EQ(p, c.smoothed) << c.name;
    DifferenceLine(p.data(), int(p.size()));
    EXPECT_EQ(p, c.differences) << c.name;
  }
}

TEST(FocusKernels, BisectSqrtAndDeviation) {
  const struct {
    double x, root;
  } roots[] = {{16.0, 4.0}, {2.0, std::sqrt(2.0)}, {1.0, 1.0}, {0.25, 0.25}, {0.0, 0.0}};
  for (const auto &r : roots) EXPECT_NEAR(BisectSqrt(r.x), r.root, 1e-4) << r.x;

  // Differences 0, 2, 0, 2: S = 4, Q = 8, n = 4: (32 - 16) / 12.
  const uint8_t d[] = {0, 2, 0, 2};
  EXPECT_DOUBLE_EQ(SumLine(d, 4), 4.0);
  EXPECT_DOUBLE_EQ(SumSquares(d, 4), 8.0);
  EXPECT_NEAR(LineDeviation(d, 4), std::sqrt(16.0 / 12.0), 1e-4);
  const uint8_t flat[] = {7, 7, 7, 7, 7};
  EXPECT_NEAR(LineDeviation(flat, 5), 0.0, 1e-4);
}

TEST(FocusKernels, ArgMaxTakesTheFirstLargest) {
  const double rising[] = {1, 3, 2, 3};
  EXPECT_EQ(ArgMax(rising, 4), 1);
  const double zero[] = {0, 0, 0};
  EXPECT_EQ(ArgMax(zero, 3), 0);
  const double last[] = {0, 1, 2};
  EXPECT_EQ(ArgMax(last, 3), 2);
}

// Sharpness tables of a focus image: each channel a peak of height h at its best line,
// falling by one a line.
struct Tables {
  std::vector<double> r, g, b;
  Tables(int lines, int iR, int iG, int iB, double hR = 100, double hG = 100, double hB = 100)
      : r(lines), g(lines), b(lines) {
    for (int i = 0; i < lines; ++i) {
      r[i] = std::max(1.0, hR - std::abs(i - iR));
      g[i] = std::max(1.0, hG - std::abs(i - iG));
      b[i] = std::max(1.0, hB - std::abs(i - iB));
    }
  }
  int Pick() const { return PickFocusStep(r.data(), g.data(), b.data(), int(r.size())); }
};

TEST(FocusSearch, CrossingInsideTheRange) {
  // Equal best lines: the range is empty and the result is that line.
  EXPECT_EQ(Tables(80, 44, 44, 44).Pick(), 44);
  // Blue focuses 6 lines behind red and green: red and green stay sharper than blue up
  // to the crossing at 47, where they come nearest to it.
  EXPECT_EQ(Tables(80, 44, 44, 50).Pick(), 46);
  // No line at which red and green are the sharper: the mean of the three best lines.
  Tables blueAlways(80, 44, 46, 50, 50, 50, 200);
  EXPECT_EQ(blueAlways.Pick(), (44 + 46 + 50) / 3);
}

TEST(FocusSearch, WideSpreadSearchesFiveLinesFurther) {
  // iR 30, iG 32, iB 45: the search runs over 25 to 49. Blue is far below red and green
  // (by more than the 255 a candidate must beat) on every line but its best and one
  // planted line, where (R + G) / 2 stays just above it.
  const struct {
    const char *name;
    int planted;
    int expected;
  } cases[] = {{"firstOfRange", 25, 25},
               {"lastOfRange", 49, 49},
               {"beforeRangeFallsBack", 24, (30 + 32 + 45) / 3},
               {"pastRangeFallsBack", 50, (30 + 32 + 45) / 3}};
  for (const auto &c : cases) {
    Tables t(80, 30, 32, 45, 300, 300, 10);
    for (int i = 0; i < 80; ++i) t.b[i] = 10;
    t.b[45] = 1000;
    t.b[c.planted] = (t.r[c.planted] + t.g[c.planted]) / 2 - 0.5;
    EXPECT_EQ(t.Pick(), c.expected) << c.name;
  }
}

TEST(FocusSearch, HolderRanges) {
  const struct {
    int step;
    bool strip;
    int kept;
  } cases[] = {{3, true, 7},    {4, true, 7},    {5, true, 5},    {10, true, 10},  {11, true, 7},
               {39, false, 52}, {40, false, 40}, {75, false, 75}, {76, false, 52}, {7, false, 52}};
  for (const auto &c : cases)
    EXPECT_EQ(PlausibleFocusStep(c.step, c.strip), c.kept) << c.step << (c.strip ? " strip" : " slide");
}

// The sharpness file holds one line per focus line with five comma-terminated values,
// and the chosen line is the one whose blue is blurred like red and green.
TEST(FindFocusStep, WritesOneLinePerFocusLine) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("hxfocus_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::u16string wide = dir.u16string();
  std::fill(std::begin(g_wszDataFolder), std::end(g_wszDataFolder), u'\0');
  std::copy(wide.begin(), wide.end(), g_wszDataFolder);

  constexpr int kWidth = 600, kLines = 25;
  // Bars whose edges soften away from line 8 in red and green and from line 14 in blue.
  std::vector<uint8_t> image(size_t(kWidth) * 3 * kLines);
  for (int i = 0; i < kLines; ++i)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const int best = c == 2 ? 14 : 8;
        const double w = 1.0 + 2.0 * std::abs(i - best);
        const double phase = std::fmod(x, 40.0);
        const double edge = std::min(phase, 40.0 - phase) - 10.0;
        const double v = 128 + 100 * std::tanh(edge / w);
        image[(size_t(i) * kWidth + x) * 3 + c] = uint8_t(v);
      }
  ScannerDriver driver;
  const int step = driver.FindFocusStep(kWidth, kLines, image.data());
  EXPECT_GE(step, 10);
  EXPECT_LE(step, 11);

  std::ifstream csv(dir / "FocusStepValue.csv");
  std::string line;
  int rows = 0;
  while (std::getline(csv, line)) {
    ++rows;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 5) << line;
    EXPECT_EQ(line.back(), ',') << line;
  }
  EXPECT_EQ(rows, kLines);
  std::filesystem::remove_all(dir);
}

}  // namespace
