/*
 * Checks how level sets of six numbers become lookup tables and then changed samples. Entries 0 to
 * 2 of a set array serve red, green and blue, and entry 3 all channels; the engine's own array
 * repeats the four at 4 to 7 in 16-bit form. Builders write tables held by the engine and the
 * apply step reads them, so sets come first, then the build, then the apply. Tables are often
 * filled with a marker first, which shows the entries a call left alone. The later tests measure
 * an image to choose levels, stretch contrast or scale saturation.
 */
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ipimageprocess.h"
#include "iptestutil.h"

namespace {

// Logging is off so that the tests write no log file; the saturation test turns it on again
// together with a temporary folder.
std::unique_ptr<CIP_ImageProcess> NewEngine() {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_bSaveLog = 0;
  return engine;
}

// Compares the six members as one vector, so a mismatch prints the whole set. The wanted values
// are input and output pairs: shadow, midtone, highlight.
void ExpectSet(const LevelSet &s, std::vector<int> want, const char *what) {
  EXPECT_EQ((std::vector<int>{s.Shadow_In, s.Shadow_Out, s.Midtone_In, s.Midtone_Out, s.Highlight_In,
                              s.Highlight_Out}),
            want)
      << what;
}

// A three-channel image of one colour.
void Fill(CIP_RawImg &img, int bits, int w, int h, unsigned r, unsigned g, unsigned b) {
  // A failed ASSERT leaves just this helper, and the calling test runs on.
  ASSERT_EQ(img.Allocate("t", bits, 3, w, h, 300), IP_OK);
  for (int i = 0; i < w * h; ++i) {
    const unsigned v[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      if (bits == 8)
        img.pImageData[i * 3 + c] = static_cast<uint8_t>(v[c]);
      else
        reinterpret_cast<uint16_t *>(img.pImageData)[i * 3 + c] = static_cast<uint16_t>(v[c]);
    }
  }
}

}  // namespace

TEST(CurveLutTest, TheStraightSetIsTheIdentity) {
  auto e = NewEngine();
  LevelSet sets[4] = {{0, 0, 128, 128, 255, 255}, {}, {}, {}};
  std::vector<uint16_t> t(kLutSize, 7);
  // The third argument counts from 1: 1 picks sets[0], 2 picks sets[1], and 0 picks the
  // all-channels set sets[3]. A fourth argument of 1 inverts the output; the last is the bit
  // depth.
  e->BuildCurveLut(t.data(), sets, 1, 0, 8);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i) << i;
  EXPECT_EQ(t[256], 7) << "an 8-bit table writes 256 entries";
}

TEST(CurveLutTest, AFractionOfExactlyOneHalfRoundsDown) {
  auto e = NewEngine();
  // Through (0, 0), (2, 1), (4, 2): the straight line i / 2.
  LevelSet sets[4] = {{0, 0, 2, 1, 4, 2}, {}, {}, {}};
  std::vector<uint16_t> t(kLutSize, 0);
  e->BuildCurveLut(t.data(), sets, 1, 0, 8);
  EXPECT_EQ(t[1], 0);  // 0.5
  EXPECT_EQ(t[2], 1);
  EXPECT_EQ(t[3], 1);  // 1.5
  EXPECT_EQ(t[4], 2);  // highlight output from the highlight input on
  EXPECT_EQ(t[255], 2);
  // Inversion comes after rounding: entry 1 is 0.5, rounded down to 0, then 255 - 0 = 255.
  // Inverting first would give 254.5 and so 254. Entry 200 lies past the highlight input 4, hence
  // 255 - 2 = 253.
  e->BuildCurveLut(t.data(), sets, 1, 1, 8);
  EXPECT_EQ(t[1], 255);
  EXPECT_EQ(t[3], 254);
  EXPECT_EQ(t[200], 253);
}

TEST(CurveLutTest, ShadowRuleAndIndexZeroTakesTheAllChannelsSet) {
  auto e = NewEngine();
  LevelSet sets[4] = {{}, {}, {}, {20, 0, 128, 128, 255, 255}};
  std::vector<uint16_t> t(kLutSize, 99);
  e->BuildCurveLut(t.data(), sets, 0, 0, 8);
  // Inputs below the shadow input 20 take the shadow output 0, or 255 - 0 in the inverted table.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(t[i], 0) << i;
  EXPECT_GT(t[21], 0);
  e->BuildCurveLut(t.data(), sets, 0, 1, 8);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(t[i], 255) << i;
}

TEST(CurveLutTest, AHighlightInputBeyondTheTableIsClampedToItsLength) {
  auto e = NewEngine();
  // InitLevelTable with a ratio of 50 gives a highlight input of 510 x 256.
  LevelSet sets[4] = {{0, 0, 357 * 256, 357 * 256, 510 * 256, 65024}, {}, {}, {}};
  // The buffer has twice the table length, so a loop running on to the highlight input 510 x 256 =
  // 130560 would hit the markers in the second half.
  std::vector<uint16_t> t(2 * kLutSize, 0xBEEF);
  e->BuildCurveLut(t.data(), sets, 1, 0, 16);
  for (int i = kLutSize; i < 2 * kLutSize; ++i) ASSERT_EQ(t[i], 0xBEEF) << "written past the table at " << i;
  EXPECT_EQ(t[0], 0);
  EXPECT_LE(t[65535], 65535);
}

TEST(CurveLutTest, SmoothCurvePassesItsPointsAndEndsAtFullScale) {
  auto e = NewEngine();
  LevelSet sets[4] = {{64, 32, 128, 100, 255, 255}, {0, 0, 128, 64, 0, 0}, {}, {}};
  std::vector<uint16_t> t(kLutSize, 0);
  e->BuildCurveLutSmooth(t.data(), sets, 1, 0, 8);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[64], 32);
  EXPECT_EQ(t[128], 100);
  EXPECT_EQ(t[255], 255);
  // A shadow point on (0, 0) is the curve's own first point: a quadratic through three.
  e->BuildCurveLutSmooth(t.data(), sets, 2, 0, 8);
  EXPECT_EQ(t[0], 0);
  // The quadratic through (0, 0), (128, 64) and (255, 255) is i * (i - 1) / 254, so entry 128 is
  // 128 * 127 / 254 = 64.
  EXPECT_EQ(t[128], 64);
  // The set's highlight is (0, 0), yet the curve ends at 255: its last point is full scale, not
  // the set's highlight.
  EXPECT_EQ(t[255], 255);
  for (int i = 1; i < 256; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
  e->BuildCurveLutSmooth(t.data(), sets, 2, 1, 8);
  EXPECT_EQ(t[0], 255);
  EXPECT_EQ(t[128], 255 - 64);
  EXPECT_EQ(t[255], 0);
}

TEST(ChannelLutsTest, TheInvertedAllChannelsSetInvertsAndIsRewritten) {
  auto e = NewEngine();
  LevelSet sets[4] = {{0, 0, 128, 128, 255, 255},
                      {0, 0, 128, 128, 255, 255},
                      {0, 0, 128, 128, 255, 255},
                      {0, 255, 128, 128, 255, 255}};
  // A shadow output of 255 in the all-channels set asks for inversion. The build replaces that set
  // with a straight line and inverts the result, so the caller's array does not come back
  // unchanged.
  e->BuildChannelLuts(sets, 8);
  ExpectSet(sets[3], {0, 0, 128, 128, 256, 256}, "all channels");
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(e->m_wLutR[i], 255 - i) << i;
    ASSERT_EQ(e->m_wLutB[i], 255 - i) << i;
  }
}

TEST(ChannelLutsTest, ShadowOutMinusOneIsTheIdentityEvenUnderAMaster) {
  auto e = NewEngine();
  LevelSet sets[4] = {{0, -1, 128, 128, 255, 255},
                      {0, 0, 128, 128, 255, 255},
                      {0, 0, 128, 128, 255, 255},
                      {0, 0, 100, 150, 255, 255}};
  // Red's shadow output of -1 also keeps the master's lift of 100 to 150 out of its table. Green
  // has a straight set, so its entry 100 shows the master alone.
  e->BuildChannelLuts(sets, 8);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(e->m_wLutR[i], i) << i;
  EXPECT_EQ(e->m_wLutG[100], 150) << "the master is composed into the other channels";
  EXPECT_EQ(e->m_wMasterLut[100], 150);
}

TEST(ChannelLutsTest, AMidtoneOutsideTheRangeLeavesTheTable) {
  auto e = NewEngine();
  // Green gets a midtone input of 0 and blue a midtone output of 256, both outside the 8-bit
  // range. The patterns written here and below differ from a straight line, so a rebuilt table
  // would show.
  for (int i = 0; i < 256; ++i) e->m_wLutG[i] = static_cast<uint16_t>((i * 7) & 255);
  LevelSet sets[4] = {{0, 0, 128, 128, 255, 255},
                      {0, 0, 0, 128, 255, 255},
                      {0, 0, 128, 256, 255, 255},
                      {0, 0, 128, 128, 255, 255}};
  for (int i = 0; i < 256; ++i) e->m_wLutB[i] = static_cast<uint16_t>(255 - i);
  e->BuildChannelLuts(sets, 8);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(e->m_wLutG[i], (i * 7) & 255) << i;
    ASSERT_EQ(e->m_wLutB[i], 255 - i) << i;
  }
  // The smooth builder skips such channels as well, and never touches the master.
  std::memset(e->m_wMasterLut, 0, sizeof e->m_wMasterLut);
  e->BuildChannelLutsSmooth(sets, 8);
  EXPECT_EQ(e->m_wLutG[3], 21);
  EXPECT_EQ(e->m_wMasterLut[200], 0);
  EXPECT_EQ(e->m_wLutR[128], 128);
}

TEST(ApplyLutTest, EightBitImagesKeepTheLowByteOfTheEntry) {
  auto e = NewEngine();
  for (int i = 0; i < kLutSize; ++i) {
    e->m_wLutR[i] = 0x1234;
    e->m_wLutG[i] = static_cast<uint16_t>(i + 1);
    e->m_wLutB[i] = static_cast<uint16_t>(0xFF00 | (255 - (i & 255)));
  }
  // Two interleaved RGB pixels. Red becomes 0x34 from 0x1234, green 1 and 4 become 2 and 5, and
  // blue 2 and 255 become 253 and 0 once the high byte 0xFF is dropped.
  uint8_t px[6] = {0, 1, 2, 3, 4, 255};
  e->ApplyLut8(px, 2, 1);
  EXPECT_EQ((std::vector<int>(px, px + 6)), (std::vector<int>{0x34, 2, 253, 0x34, 5, 0}));
}

TEST(ApplyLutTest, BandsCoverEveryRowOnce) {
  auto e = NewEngine();
  // The three tables differ, so a swapped channel shows. So does a row mapped twice: 65535 - i and
  // i ^ 0x5555 undo themselves, and i / 2 becomes i / 4.
  for (int i = 0; i < kLutSize; ++i) {
    e->m_wLutR[i] = static_cast<uint16_t>(65535 - i);
    e->m_wLutG[i] = static_cast<uint16_t>(i / 2);
    e->m_wLutB[i] = static_cast<uint16_t>(i ^ 0x5555);
  }
  const int w = 301, h = 97;  // rows not a multiple of any band height
  std::vector<uint16_t> data(static_cast<size_t>(w) * h * 3), want(data.size());
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  // The wanted values are worked out before the call because ApplyLut16 overwrites the data in
  // place.
  for (size_t i = 0; i < data.size(); ++i) {
    const uint16_t *t = i % 3 == 0 ? e->m_wLutR : i % 3 == 1 ? e->m_wLutG : e->m_wLutB;
    want[i] = t[data[i]];
  }
  e->ApplyLut16(data.data(), w, h);
  EXPECT_EQ(data, want);
}

TEST(ApplyLutTest, SmoothModeUsesTheCubicCurves) {
  auto e = NewEngine();
  CIP_RawImg img;
  Fill(img, 8, 4, 4, 64, 64, 64);
  LevelSet sets[4] = {{64, 32, 128, 100, 255, 255},
                      {64, 32, 128, 100, 255, 255},
                      {64, 32, 128, 100, 255, 255},
                      {0, 0, 128, 200, 255, 255}};
  // Mode 2 builds the smooth curves, which map the shadow point 64 to exactly 32. The all-channels
  // set lifts 128 to 200, so composing it would give more than 32.
  e->ApplyLuts(&img, sets, 2);
  EXPECT_EQ(img.pImageData[0], 32) << "no master in the smooth mode";
  // The image is filled again because ApplyLuts changed it in place. The channel set alone maps
  // 128 to 100, so anything higher in mode 1 comes from the master.
  Fill(img, 8, 4, 4, 128, 128, 128);
  e->ApplyLuts(&img, sets, 1);
  EXPECT_GT(img.pImageData[0], 100) << "the master composed into the quadratic curve";
}

TEST(LevelTailTest, EightBitLevelsGoToTheSixteenBitForm) {
  auto e = NewEngine();
  BalanceLevels levels{};
  for (int c = 0; c < 4; ++c) {
    levels.wShadowIn[c] = 0;
    levels.wShadowOut[c] = 1;
    levels.wMidtoneIn[c] = 128;
    levels.wMidtoneOut[c] = 130;
    levels.wHighlightIn[c] = 254;
    levels.wHighlightOut[c] = 255;
  }
  // The 16-bit form multiplies by 256, so 130 becomes 33280, but 255 becomes 65535 to stay full
  // scale. A highlight input of 254 becomes 65024.
  e->SetLevelSetsFromBalance(levels, 8);
  ExpectSet(e->m_LevelSets[2], {0, 1, 128, 130, 254, 255}, "image form");
  ExpectSet(e->m_LevelSets[6], {0, 256, 32768, 33280, 65024, 65535}, "16-bit form of an 8-bit image");
  e->SetLevelSetsFromBalance(levels, 16);
  ExpectSet(e->m_LevelSets[7], {0, 1, 128, 130, 254, 255}, "16-bit image: the same values");
}

TEST(LevelTailTest, ToneTablesHoldTheSixteenBitTablesAndTheImageItsOwnDepth) {
  auto e = NewEngine();
  BalanceLevels levels{};
  for (int c = 0; c < 4; ++c) {
    levels.wMidtoneIn[c] = 128;
    levels.wMidtoneOut[c] = c == 0 ? 160 : 128;
    levels.wHighlightIn[c] = levels.wHighlightOut[c] = 255;
  }
  CIP_RawImg img;
  Fill(img, 8, 3, 3, 128, 128, 128);
  e->SetLevelSetsFromBalance(levels, 8);
  // The tone tables come from the 16-bit sets: red's midtone 128 to 160 turns into 32768 to 40960.
  // ApplyLevelSets then works at the image's 8 bits and must leave these tables as they are.
  e->BuildToneTablesFromLevelSets(false);
  e->ApplyLevelSets(&img, false);
  EXPECT_EQ(e->m_wToneLutR[32768], 40960);
  EXPECT_EQ(e->m_wToneLutG[32768], 32768);
  EXPECT_EQ(img.pImageData[0], 160);
  EXPECT_EQ(img.pImageData[1], 128);
}

struct FrameLevelCase {
  const char *name;
  int base, target;
  std::vector<int> set;  // image form; empty: tables unchanged
};
// GoogleTest finds this overload by the argument's type; without it a failure would print the raw
// bytes of the struct.
inline void PrintTo(const FrameLevelCase &c, std::ostream *os) {
  *os << c.name;
}

class InitLevelTableTest : public ::testing::TestWithParam<FrameLevelCase> {};

TEST_P(InitLevelTableTest, BuildsTheFrameTables) {
  const FrameLevelCase &c = GetParam();
  auto e = NewEngine();
  for (int i = 0; i < kLutSize; ++i) e->m_wFrameLutR[i] = 0x77;
  // Green and blue keep base 101 to show whose ratio counts: "Brighter" expects a highlight input
  // of 255 * 100 / 130 = 196 from red's base, where 101 would give 198.
  const int base[3] = {c.base, 101, 101}, target[3] = {c.target, c.target, c.target};
  // The result is 0 even when nothing is built, so the table itself has to be checked.
  EXPECT_EQ(e->InitLevelTable(0, base, target), 0);
  if (c.set.empty()) {
    EXPECT_EQ(e->m_wFrameLutR[1000], 0x77);
    return;
  }
  for (int i = 0; i < 4; ++i) ExpectSet(e->m_LevelSets[i], c.set, "image form");
  // Just the value 255 maps to 65535; 510 becomes 130560, beyond the end of the table.
  auto conv = [](int v) { return v == 255 ? 65535 : v * 256; };
  ExpectSet(e->m_LevelSets[4], {0, 0, conv(c.set[2]), conv(c.set[3]), conv(c.set[4]), 65024}, "16-bit form");
  EXPECT_EQ(std::memcmp(e->m_wFrameLutR, e->m_wLutR, sizeof e->m_wLutR), 0);
  EXPECT_EQ(std::memcmp(e->m_wFrameLutB, e->m_wLutB, sizeof e->m_wLutB), 0);
  for (int i = 1; i < kLutSize; ++i) ASSERT_GE(e->m_wFrameLutR[i], e->m_wFrameLutR[i - 1]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitLevelTableTest,
    ::testing::Values(FrameLevelCase{"Neutral", 100, 100, {0, 0, 178, 178, 255, 254}},
                      FrameLevelCase{"Brighter", 100, 130, {0, 0, 137, 181, 196, 254}},
                      FrameLevelCase{"RatioBelow100StaysInTheTable", 100, 50, {0, 0, 357, 164, 510, 254}},
                      FrameLevelCase{"RatioZeroLeavesTheTables", 100, 0, {}},
                      FrameLevelCase{"BaseZeroLeavesTheTables", 0, 100, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AutoContrastTest, StretchesBetweenTheBlackAndWhitePoints) {
  auto e = NewEngine();
  e->m_iModelId = 9;
  CIP_RawImg img;
  Fill(img, 8, 125, 125, 128, 128, 128);
  // The shrunk rectangle (5, 5) .. (105, 105) holds 10000 pixels: 20 at 9 (the low count
  // 0.2 %) and 20 at 246 (the high count).
  for (int k = 0; k < 20; ++k) {
    // Rows 10 and 50, columns 10 to 29, lie inside the shrunk rectangle, so all 20 pixels of
    // either kind are counted.
    const size_t dark = (static_cast<size_t>(10) * 125 + 10 + k) * 3,
                 light = (static_cast<size_t>(50) * 125 + 10 + k) * 3;
    for (int c = 0; c < 3; ++c) {
      img.pImageData[dark + c] = 9;
      img.pImageData[light + c] = 246;
    }
  }
  IPRect rect{0, 0, 110, 110};
  std::vector<uint16_t> table(kLutSize, 0xABCD);
  e->iAutoContrast(&img, &rect, table.data(), 1);
  EXPECT_EQ(rect.left, 5);
  EXPECT_EQ(rect.right, 105);
  // Reaching the low count at 9 puts the black point one above it, at 10; the white point is one
  // below 246, at 245. The ramp between them is 235 long.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(table[i], 0) << i;
  // Fractions are cut off: entry 11 is 255 / 235 = 1.09, stored as 1, and entry 244 is 234 * 255 /
  // 235 = 253.9, stored as 253.
  for (int k = 0; k < 235; ++k)
    ASSERT_EQ(table[10 + k], static_cast<uint16_t>(static_cast<float>(k) * 255.0f / 235.0f)) << k;
  for (int i = 245; i < 256; ++i) ASSERT_EQ(table[i], 255) << i;
  EXPECT_EQ(table[256], 0xABCD);
}

TEST(AutoContrastTest, AFlatImageWithAHighClipLeavesTheTable) {
  auto e = NewEngine();
  e->m_iModelId = 9;
  CIP_RawImg img;
  Fill(img, 8, 125, 125, 128, 128, 128);
  IPRect rect{0, 0, 110, 110};
  std::vector<uint16_t> table(kLutSize, 0xABCD);
  // Model 9 with an unknown film kind clips 15 % at the dark end: black point 129 is above
  // the white point 128, so nothing is written.
  e->iAutoContrast(&img, &rect, table.data(), 0);
  EXPECT_EQ(table[128], 0xABCD);
}

struct BuildLevelsCase {
  const char *name;
  int modelId, filmKind, bits;
  unsigned grey;
  std::vector<int> channel, all;  // image form
  unsigned pixelAfter;            // red sample of a mid-image pixel afterwards
};
inline void PrintTo(const BuildLevelsCase &c, std::ostream *os) {
  *os << c.name;
}

class BuildLevelsFromTableTest : public ::testing::TestWithParam<BuildLevelsCase> {};

TEST_P(BuildLevelsFromTableTest, SetsTheLevelsFromTheMean) {
  const BuildLevelsCase &c = GetParam();
  auto e = NewEngine();
  e->m_iModelId = c.modelId;
  // The group of newer models measures in the process area the raw step sets.
  if (c.modelId == 20) e->m_rtProcessArea = IPRect{0, 0, 64, 48};
  CIP_RawImg img;
  Fill(img, c.bits, 64, 48, c.grey, c.grey, c.grey);
  EXPECT_EQ(e->iBuildLevelsFromTable(&img, c.filmKind, 0), 0);
  ExpectSet(e->m_LevelSets[0], c.channel, "red");
  ExpectSet(e->m_LevelSets[3], c.all, "all");
  // The call also applies the levels to the image, so the sample shows the curves at work.
  EXPECT_EQ(img.Sample(30, 20, 0), c.pixelAfter);
  if (c.modelId == 9) {
    // The default area is the middle half of the 64 x 48 image: left is 64 / 4 = 16 and bottom is
    // 48 * 3 / 4 = 36.
    EXPECT_EQ(e->m_rtProcessArea.left, 16) << "outside the group the default process area is set";
    EXPECT_EQ(e->m_rtProcessArea.bottom, 36);
  } else {
    EXPECT_EQ(e->m_rtProcessArea.right, 64) << "the group keeps the process area";
  }
}

// "Id20PositiveDark" has the same bent curve in the channel and the all-channels set, and they are
// chained: 80 becomes 100, then 100 becomes 122. "Id9NegativeSmooth" also has equal sets, but the
// smooth mode uses no master, so 100 becomes 92 once and stays there.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildLevelsFromTableTest,
    ::testing::Values(
        BuildLevelsCase{
            "Id9Positive", 9, 1, 8, 100, {0, 0, 100, 140, 255, 255}, {0, 0, 100, 100, 255, 255}, 140},
        BuildLevelsCase{
            "Id20Negative", 20, 2, 8, 100, {0, 0, 128, 128, 255, 255}, {0, 0, 128, 128, 255, 255}, 100},
        BuildLevelsCase{
            "Id20PositiveDark", 20, 1, 8, 80, {0, 0, 80, 100, 255, 255}, {0, 0, 80, 100, 255, 255}, 122},
        BuildLevelsCase{"Id9Positive16Bit",
                        9,
                        1,
                        16,
                        100 * 256,
                        {0, 0, 100 * 256, 140 * 256, 65280, 65280},
                        {0, 0, 100 * 256, 100 * 256, 65280, 65280},
                        140 * 256},
        BuildLevelsCase{
            "Id9NegativeSmooth", 9, 2, 8, 100, {50, 45, 100, 92, 255, 255}, {50, 45, 100, 92, 255, 255}, 92}),
    [](const auto &info) { return std::string(info.param.name); });

class SaturationTest : public TempFolderTest {};

TEST_F(SaturationTest, FactorByModelAndTheLogLine) {
  struct Case {
    int modelId;
    uint8_t yellowed;
    float saturation;
    const char *logged;
    bool changes;
  };
  // Model 9 gets a factor of 0 at 12 %, which is logged but leaves the pixels alone; with the
  // yellowed flag it gets 0.40.
  const Case cases[] = {
      {15, 0, 12.0f, "fSaturation= 0.12\r\n\n", true},
      {9, 0, 12.0f, "fSaturation= 0.00\r\n\n", false},
      {20, 0, 3.0f, "fSaturation= 0.10\r\n\n", true},
      {9, 1, 6.0f, "fSaturation= 0.40\r\n\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.modelId);
    auto e = NewEngine();
    e->m_bSaveLog = 1;
    e->m_strLogFolder = dir_.string().c_str();
    // The whole file is compared with one line, so the log of the case before must be gone.
    std::filesystem::remove(dir_ / "SaveLog.txt");
    e->m_iModelId = c.modelId;
    e->m_bYellowedFilm = c.yellowed;
    e->m_fImgSaturation = c.saturation;
    CIP_RawImg img;
    Fill(img, 8, 2, 2, 200, 100, 100);
    EXPECT_EQ(e->iAdjustSaturation(&img), 0);
    // Binary mode keeps the \r\n of the log line; text mode on Windows would turn it into \n.
    std::ifstream in(dir_ / "SaveLog.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), c.logged);
    // Green is tested because red, the largest sample, keeps its value when saturation changes.
    EXPECT_EQ(img.pImageData[1] != 100, c.changes);
  }
  // f = 0.125 for model 15 at 12 %: saturation 0.5 becomes 0.5625.
  auto e = NewEngine();
  e->m_iModelId = 15;
  e->m_fImgSaturation = 12.0f;
  CIP_RawImg img;
  Fill(img, 8, 1, 1, 200, 100, 100);
  // Saturation is (200 - 100) / 200 = 0.5, and 0.5 * 1.125 = 0.5625. With the maximum kept at 200,
  // green becomes 200 * (1 - 0.5625) = 87.5, hence the tolerance of 1.
  e->iAdjustSaturation(&img);
  EXPECT_EQ(img.pImageData[0], 200);
  EXPECT_NEAR(img.pImageData[1], 88, 1);
}
