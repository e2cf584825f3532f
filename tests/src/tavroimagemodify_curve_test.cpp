// The curve and levels operations through the preview and both file forms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "tavroimagemodify_curve.h"
#include "tavroimagemodify_pixels.h"

using modifytest::PixelTest;
using modifytest::Rgb;

namespace {

class CurveAndLevels : public PixelTest {};

// One levels stage, with its values as fractions of full scale. Index 0 is the master; 1 and 3 act
// on red and blue, as the last of the levels cases shows.
struct Stage {
  int index;
  float inLow, mid, inHigh, outLow, outHigh;
};

// Builds an operation that the caller must delete. Stages that are not listed keep the values the
// constructor gave them.
TavroImageModify_Histogram *Levels(std::initializer_list<Stage> stages) {
  auto *op = new TavroImageModify_Histogram;
  for (const Stage &s : stages) {
    op->m_fInLow[s.index] = s.inLow, op->m_fMid[s.index] = s.mid, op->m_fInHigh[s.index] = s.inHigh;
    op->m_fOutLow[s.index] = s.outLow, op->m_fOutHigh[s.index] = s.outHigh;
  }
  return op;
}

// The initializer_list does not own its elements. They live as long as the case that was
// initialised in place with them, so a case must not be copied out of the table and used after it.
struct LevelsCase {
  const char *name;
  std::initializer_list<Stage> stages;
  std::vector<Rgb> in, out;
  std::vector<Rgb> in16, out16;
};

Rgb Grey(int v) {
  return {v, v, v};
}

TEST_F(CurveAndLevels, LevelsCases) {
  // Results are cut off, not rounded: with black 0.1 and mid 0.55, 128 - 25.5 = 102.5 gives 102,
  // and 5 would fall below 0 and is held there. In the last case the master also brings 128 to
  // about 0.402 of full scale. Red halves that to 51, green keeps 102, and blue maps it to 0.5 +
  // 0.5 x 0.402, which is 178.
  const LevelsCase cases[] = {
      {"black 0.1, mid 0.55: a shift down by 0.1",
       {{0, 0.1f, 0.55f, 1, 0, 1}},
       {Grey(128), Grey(5)},
       {Grey(102), Grey(0)},
       {Grey(32896), Grey(1000)},
       {Grey(26342), Grey(0)}},
      {"white 0.9, mid 0.5: the midpoint left of centre brightens",
       {{0, 0, 0.5f, 0.9f, 0, 1}},
       {Grey(128)},
       {Grey(125)},
       {},
       {}},
      {"white 0.9, mid 0.45",
       {{0, 0, 0.45f, 0.9f, 0, 1}},
       {Grey(128), Grey(250)},
       {Grey(153), Grey(255)},
       {},
       {}},
      {"mid 0.4 shifts by twice its offset", {{0, 0, 0.4f, 1, 0, 1}}, {Grey(128)}, {Grey(179)}, {}, {}},
      {"output low 0.2", {{0, 0, 0.5f, 1, 0.2f, 1}}, {Grey(128)}, {Grey(153)}, {}, {}},
      {"black on white: a pure shift, kept in range",
       {{0, 0.4f, 0.7f, 0.4f, 0, 1}},
       {Grey(0), Grey(128), Grey(255)},
       {Grey(51), Grey(179), Grey(255)},
       {Grey(0), Grey(65535)},
       {Grey(13107), Grey(65535)}},
      {"black on white at 0: zero over zero never reaches a pixel",
       {{0, 0, 0.5f, 0, 0, 1}, {1, 1, 0.5f, 1, 0, 1}},
       {Grey(0), Grey(200)},
       {{0, 255, 255}, {0, 255, 255}},
       {Grey(0)},
       {{0, 65535, 65535}}},
      {"master first, then each channel's own stage",
       {{0, 0.1f, 0.55f, 1, 0, 1}, {1, 0, 0.5f, 1, 0, 0.5f}, {3, 0, 0.5f, 1, 0.5f, 1}},
       {Grey(128)},
       {{51, 102, 178}},
       {},
       {}},
  };
  for (const LevelsCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TavroImageModify> op(Levels(c.stages));
    EXPECT_EQ(Preview(*op, c.in), c.out);
    EXPECT_EQ(File(*op, 8, c.in), c.out);
    EXPECT_EQ(File(*op, 8, c.in, true), c.out);
    if (!c.in16.empty()) {
      EXPECT_EQ(File(*op, 16, c.in16), c.out16);
      EXPECT_EQ(File(*op, 16, c.in16, true), c.out16);
    }
  }
}

// Neutral levels and Reset leave every sample as it was, at both depths.
TEST_F(CurveAndLevels, NeutralLevelsChangeNothing) {
  // The values are set well away from neutral first, on the master and on one channel stage, so
  // the test passes only if Reset really puts them back.
  std::unique_ptr<TavroImageModify_Histogram> op(
      Levels({{0, 0.3f, 0.2f, 0.6f, 0.1f, 0.9f}, {2, 0.5f, 0.5f, 0.5f, 0, 0}}));
  op->Reset();
  std::vector<Rgb> all8, all16;
  for (int v = 0; v < 256; ++v) all8.push_back({v, 255 - v, v});
  for (int v = 0; v < 65536; v += 7) all16.push_back({v, 65535 - v, v});
  // The steps of 7 end at 65534, so full white in all three channels is added by hand.
  all16.push_back(Grey(65535));
  EXPECT_EQ(Preview(*op, all8), all8);
  EXPECT_EQ(File(*op, 8, all8), all8);
  EXPECT_EQ(File(*op, 16, all16), all16);
}

// Builds a curve by adding the points in the order given, which in this test is from left to
// right.
IP_Curve Through(std::initializer_list<IP_CurvePos> points) {
  IP_Curve c;
  for (IP_CurvePos p : points) c.AddPoint(p);
  return c;
}

TEST_F(CurveAndLevels, CurvesTakePartWithThreePointsOnly) {
  // The master curve through (0,0), (128,192), (255,255).
  TavroImageModify_Curve master;
  // The points themselves must map exactly: 128 goes to 192 and both ends stay put.
  master.m_curveMaster = Through({{0, 0}, {128, 192}, {255, 255}});
  const std::vector<Rgb> in{{128, 0, 255}};
  EXPECT_EQ(Preview(master, in), (std::vector<Rgb>{{192, 0, 255}}));
  EXPECT_EQ(File(master, 8, in), (std::vector<Rgb>{{192, 0, 255}}));

  // Only the red curve: green and blue untouched in the preview and in both files.
  TavroImageModify_Curve red;
  // An inverting curve with its fixed point at 128. The 16-bit check below uses 0, which must
  // reach the full 65535, while 4369 and 51400 (17 x 257 and 200 x 257) have to pass through
  // unchanged.
  red.m_curveRed = Through({{0, 255}, {128, 128}, {255, 0}});
  const std::vector<Rgb> mixed{{0, 17, 200}, {255, 128, 3}};
  const std::vector<Rgb> redOut{{255, 17, 200}, {0, 128, 3}};
  EXPECT_EQ(Preview(red, mixed), redOut);
  EXPECT_EQ(File(red, 8, mixed), redOut);
  EXPECT_EQ(File(red, 16, {{0, 4369, 51400}}), (std::vector<Rgb>{{65535, 4369, 51400}}));

  // Four curves of two points each: nothing changes and the file is not touched.
  TavroImageModify_Curve two;
  // The two points describe an inversion, so if a curve of two points were applied after all, the
  // difference would be plain to see.
  for (IP_Curve *c : {&two.m_curveMaster, &two.m_curveRed, &two.m_curveGreen, &two.m_curveBlue})
    *c = Through({{0, 255}, {255, 0}});
  EXPECT_EQ(Preview(two, mixed), mixed);
  const std::filesystem::path file = m_dir / "scan.raw";
  // 72 bytes is a 4 x 3 picture at 16 bits and more than the 36 that the 8-bit call needs, so one
  // file serves both calls.
  WriteAll(file, std::vector<uint8_t>(4 * 3 * 6, 77));
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  int width = 4, height = 3;
  two.ApplyToFile8(&width, &height, wxString(file.string()), nullptr);
  two.ApplyToFile16(&width, &height, wxString(file.string()), nullptr);
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A file replaced by a new one would show another inode, and one rewritten in place another
  // modification time. The contents alone could not tell a skipped run from one that wrote the
  // same bytes back.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadAll(file), std::vector<uint8_t>(4 * 3 * 6, 77));
}

}  // namespace
