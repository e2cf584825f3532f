// The rules of the ZM41QK single-exposure read without a device: the lines per block,
// the request plan both threads follow, the read's refusal of impossible geometry, the
// column mask, PackingRGB's carries and its data errors, and EvenOddPacking on small
// staggered blocks.
#include "singleread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "folders.h"

namespace {

using namespace zm41qk;

std::string ErrorStatusText() {
  std::ifstream in(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ClearErrorStatus() {
  std::error_code ec;
  std::filesystem::remove(tavro::folders::LocalAppData() / "TavroScope5" / "ErrorStatus.txt", ec);
}

struct BlockLinesCase {
  const char *name;
  uint32_t pixelBytes, lines;
  bool infrared;
  uint32_t gap;
  uint32_t beforeGap, withGap;
};
void PrintTo(const BlockLinesCase &c, std::ostream *os) {
  *os << c.name;
}

class BlockLinesTest : public ::testing::TestWithParam<BlockLinesCase> {};

TEST_P(BlockLinesTest, FollowsTheRule) {
  const BlockLinesCase &c = GetParam();
  EXPECT_EQ(BlockLinesBeforeGap(c.pixelBytes, c.lines, c.infrared), c.beforeGap);
  EXPECT_EQ(BlockLines(c.pixelBytes, c.lines, c.infrared, c.gap), c.withGap);
}

INSTANTIATE_TEST_SUITE_P(Rule, BlockLinesTest,
                         ::testing::Values(
                             // 0x7FFE0 / 8000 = 65, capped at 63 with infrared, rounded to 60.
                             BlockLinesCase{"infrared63to60", 8000, 4000, true, 9, 60, 60},
                             // 255 by the READ count, 85 by the cap, rounded to 84.
                             BlockLinesCase{"cap85to84", 3000, 4000, false, 9, 84, 84},
                             // A quarter of the image plus one: 20 / 4 + 1 = 6, rounded to 4.
                             BlockLinesCase{"quarterOfImage", 300, 20, false, 2, 4, 4},
                             // The block budget: 0x7FFE0 / 30000 = 17, rounded to 16.
                             BlockLinesCase{"budget", 30000, 4000, false, 9, 16, 16},
                             // A line wider than the budget still reads 4 lines a block.
                             BlockLinesCase{"lineBeyondBudget", 0x80000, 4000, false, 0, 4, 4},
                             // Shorter than the line gap: gap + 1.
                             BlockLinesCase{"gapRule", 300, 20, false, 9, 4, 10},
                             BlockLinesCase{"gapEqual", 300, 4000, false, 84, 84, 84}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RequestPlan, SplitsTheRestIntoHalves) {
  // Blocks of L while more than L lines are left, then the rest in two halves; the
  // second request completes the first packed block to L lines.
  struct Case {
    const char *name;
    uint32_t lines, L, yield;
    std::vector<uint32_t> requests;
  };
  const Case cases[] = {
      {"remainderSplit", 23, 8, 8, {8, 8, 3, 4}},  // 7 left: 3 and 4
      {"exactBlockSplits", 16, 8, 8, {8, 4, 4}},   // 8 left = L: split
      {"singleLine", 1, 8, 8, {1}},                // a last request of 1 line
      {"lastOfOne", 9, 8, 8, {8, 1}},              // 1 left: a last request of 1
      {"secondCompletesFirst", 40, 8, 5, {8, 3, 8, 8, 8, 2, 3}},
      {"secondCappedByRest", 10, 8, 2, {8, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RequestPlan plan;
    uint32_t left = c.lines;
    std::vector<uint32_t> got;
    bool last = false;
    for (int index = 1; left > 0 && index < 100; ++index) {
      const uint32_t g = plan.Next(left, c.L, index, c.yield, &last);
      got.push_back(g);
      left -= g;
      EXPECT_EQ(last, left == 0);
    }
    EXPECT_EQ(got, c.requests);
  }
}

TEST(ReadLayout, RefusesWhatCannotBeRead) {
  struct Case {
    const char *name;
    uint32_t width, lines;
    int mode;
    bool infrared;
    uint32_t gap;
  };
  const Case cases[] = {
      {"widthZero", 0, 100, 3, false, 3},
      {"linesZero", 100, 0, 3, false, 3},
      {"modeBelow", 100, 100, 1, false, 3},
      {"modeAbove", 100, 100, 8, false, 3},
      // 5 lines: 5 / 4 + 1 = 2, rounded to 0; no gap to lift it.
      {"blockOfZero", 100, 5, 3, false, 0},
      // gap 70 with infrared: 71 lines of 4 channels exceed the one-byte READ count.
      {"readCountAbove255", 100, 4000, 7, true, 70},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadLayout layout;
    layout.blockLines = 12345;
    EXPECT_FALSE(ComputeReadLayout(c.width, c.lines, c.mode, c.infrared, c.gap, 2400, false, &layout));
    EXPECT_EQ(layout.blockLines, 12345u);
  }
  ReadLayout layout;
  ASSERT_TRUE(ComputeReadLayout(1000, 4000, 5, true, 9, 4800, true, &layout));
  EXPECT_EQ(layout.channels, 4u);
  EXPECT_EQ(layout.sampleBytes, 2u);
  EXPECT_EQ(layout.pixelBytes, 8000u);
  EXPECT_EQ(layout.groupBytes, 8008u);
  EXPECT_EQ(layout.blockLines, 60u);
  EXPECT_EQ(layout.ringLines, 69u);
  EXPECT_TRUE(layout.evenOdd);
  ASSERT_TRUE(ComputeReadLayout(1000, 4000, 5, true, 9, 3600, true, &layout));
  EXPECT_FALSE(layout.evenOdd);
}

TEST(PixelSelection, SelectsAmongTheGoodPixels) {
  // Pixels 0 to 7; 2 and 5 are bad.
  const uint8_t flags[8] = {0, 0, 1, 0, 0, 1, 0, 0};
  // Good pixels 0 1 3 4 6 7: odd ones are 1, 3, 7.
  EXPECT_EQ(BuildPixelSelection(0, flags, 8, 8), (std::vector<uint8_t>{0, 1, 1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(BuildPixelSelection(1, flags, 8, 8), (std::vector<uint8_t>{1, 0, 0, 1, 1, 0, 0, 0}));
  // A mask shorter than the good pixels stops at its end.
  EXPECT_EQ(BuildPixelSelection(0, flags, 8, 3), (std::vector<uint8_t>{0, 1, 1}));
}

// A small stream in the scanner's order: red of line s, green of s - D, blue (and
// infrared) of s - 2D at step s, every channel `lines` lines long. A sample carries
// channel, line and pixel; `late` columns carry the samples of four lines before.
struct Stream {
  ReadLayout layout;
  uint32_t D = 1;
  std::vector<uint8_t> late;  // per column, 1 = staggered
  std::vector<uint8_t> bytes;
  uint32_t records = 0;

  static uint16_t Value(int c, uint32_t line, uint32_t p) {
    return static_cast<uint16_t>(c * 4000 + line * 8 + p);
  }

  void Add(int c, uint32_t line) {
    static const char kTags[] = "RGBI";
    bytes.push_back(kTags[c]);
    bytes.push_back(kTags[c]);
    for (uint32_t p = 0; p < layout.width; ++p) {
      const bool shifted = p < late.size() && late[p];
      const uint16_t v = shifted ? (line < 4 ? 0 : Value(c, line - 4, p)) : Value(c, line, p);
      if (layout.sampleBytes == 1) {
        bytes.push_back(static_cast<uint8_t>(v));
      } else {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
    ++records;
  }
  void Build() {
    const uint32_t lag[4] = {0, D, 2 * D, 2 * D};
    for (uint32_t s = 0; s < layout.lines + 2 * D; ++s)
      for (uint32_t c = 0; c < layout.channels; ++c)
        if (s >= lag[c] && s - lag[c] < layout.lines) Add(static_cast<int>(c), s - lag[c]);
  }
  const uint8_t *Line(uint32_t i) const { return bytes.data() + size_t(i) * layout.lineBytes; }
};

uint16_t Sample(const ReadLayout &l, const uint8_t *lines, uint32_t line, uint32_t p, int c) {
  const uint8_t *px =
      lines + size_t(line) * l.packedLineBytes + size_t(p) * (l.sampleBytes == 1 ? 3 : 2 * l.channels);
  if (l.sampleBytes == 1) return px[c];
  return static_cast<uint16_t>(px[2 * c] | px[2 * c + 1] << 8);
}

TEST(PackingRgb, CarriesTheLeadingChannelsIntoTheNextBlock) {
  // 16-bit with infrared: width 2, gap 3 (D = 1), L = 8, N = 11.
  Stream st;
  ASSERT_TRUE(ComputeReadLayout(2, 40, 5, true, 3, 1200, false, &st.layout));
  const ReadLayout &l = st.layout;
  ASSERT_EQ(l.blockLines, 8u);
  st.Build();
  RgbPacker rgb;
  rgb.Init(l);
  std::vector<uint8_t> out(size_t(l.packedLineBytes) * l.blockLines * 8);
  // First block of 8 groups (32 records): red 0-9, green 0-7, blue 0-6, infrared 0-6
  // (step 8 ends with R8 G7 B6 I6, step 9 brings R9 at the block's end).
  uint32_t y = 0;
  ASSERT_TRUE(rgb.Pack(st.Line(0), 32, out.data(), &y));
  EXPECT_EQ(y, 7u);
  // The second file takes L - y groups; its lines complete the first block to L.
  uint32_t more = 0;
  ASSERT_TRUE(rgb.Pack(st.Line(32), 4, out.data() + size_t(y) * l.packedLineBytes, &more, y));
  EXPECT_EQ(y + more, 8u);
  uint32_t total = y + more, at = 36;
  // The rest in blocks of L groups, then everything that is left.
  while (at < st.records) {
    const uint32_t n = std::min<uint32_t>(32, st.records - at);
    uint32_t f = 0;
    ASSERT_TRUE(rgb.Pack(st.Line(at), n, out.data() + size_t(total) * l.packedLineBytes, &f));
    EXPECT_LE(f, l.blockLines);
    total += f;
    at += n;
  }
  EXPECT_EQ(total, 40u);
  for (uint32_t line = 0; line < total; ++line)
    for (uint32_t p = 0; p < 2; ++p)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(Sample(l, out.data(), line, p, c), Stream::Value(c, line, p));
}

TEST(PackingRgb, DataErrors) {
  Stream st;
  ASSERT_TRUE(ComputeReadLayout(2, 40, 3, false, 3, 1200, false, &st.layout));
  const ReadLayout &l = st.layout;
  std::vector<uint8_t> out(size_t(l.packedLineBytes) * l.blockLines);
  uint32_t f = 0;
  {
    SCOPED_TRACE("unknown tag: logged and skipped");
    ClearErrorStatus();
    st.Build();
    st.bytes[0] = 'X';  // R0 becomes unknown
    RgbPacker rgb;
    rgb.Init(l);
    EXPECT_TRUE(rgb.Pack(st.Line(0), 24, out.data(), &f));
    EXPECT_EQ(ErrorStatusText(), "PackingRGB : Image Data Error 1 (DRAM Issue) !\n");
  }
  {
    SCOPED_TRACE("red a ring ahead");
    ClearErrorStatus();
    Stream reds;
    reds.layout = l;
    for (uint32_t i = 0; i <= l.ringLines; ++i) reds.Add(0, i);
    RgbPacker rgb;
    rgb.Init(l);
    EXPECT_FALSE(rgb.Pack(reds.Line(0), reds.records, out.data(), &f));
    EXPECT_EQ(ErrorStatusText(), "PackingRGB : Image Data Error 1 (DRAM Issue) !\n");
  }
  {
    SCOPED_TRACE("green behind blue");
    ClearErrorStatus();
    Stream s2;
    s2.layout = l;
    s2.Add(0, 0);
    s2.Add(2, 0);
    RgbPacker rgb;
    rgb.Init(l);
    EXPECT_FALSE(rgb.Pack(s2.Line(0), 2, out.data(), &f));
    EXPECT_EQ(ErrorStatusText(), "PackingRGB : Image Data Error 1 (DRAM Issue) !\n");
  }
}

TEST(EvenOddPacking, RestoresTheStaggeredColumns) {
  // 8-bit and 16-bit, small blocks: the late columns of every output line are those of
  // its own line again.
  for (int mode : {3, 5}) {
    SCOPED_TRACE(mode);
    Stream st;
    ASSERT_TRUE(ComputeReadLayout(6, 30, mode, false, 3, 4800, true, &st.layout));
    const ReadLayout &l = st.layout;
    ASSERT_TRUE(l.evenOdd);
    // Sensor pixels 0-7, pixel 0 bad: good pixels 1-7, the odd ones selected.
    const uint8_t flags[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> mask = BuildPixelSelection(0, flags, 8, 8);
    st.late = mask;
    st.Build();
    EvenOddPacker eo;
    eo.Init(l, mask);
    std::vector<uint8_t> all, part;
    const uint32_t groups = l.blockLines;
    uint32_t at = 0;
    while (at < st.records) {
      const uint32_t n = std::min(groups * l.channels, st.records - at);
      const bool last = at + n == st.records;
      ASSERT_TRUE(eo.Pack(st.Line(at), n, last, part));
      all.insert(all.end(), part.begin(), part.end());
      at += n;
    }
    ASSERT_EQ(all.size(), st.bytes.size());
    // Every channel's lines but the last four (their late columns come from no line).
    uint32_t seen[3] = {};
    for (size_t i = 0; i < all.size() / l.lineBytes; ++i) {
      const uint8_t *line = all.data() + i * l.lineBytes;
      const int c = ChannelOfTag(line);
      ASSERT_GE(c, 0);
      const uint32_t n = seen[c]++;
      if (n + 4 >= l.lines) continue;
      for (uint32_t p = 0; p < l.width; ++p) {
        const uint8_t *v = line + 2 + p * l.sampleBytes;
        const uint16_t got = l.sampleBytes == 1 ? v[0] : static_cast<uint16_t>(v[0] | v[1] << 8);
        const uint16_t want = Stream::Value(c, n, p);
        ASSERT_EQ(got, l.sampleBytes == 1 ? static_cast<uint8_t>(want) : want)
            << "line " << n << " pixel " << p;
      }
    }
  }
}

TEST(ImageDataError, WritesTheLineOfItsId) {
  const std::pair<int, const char *> cases[] = {
      {1, "PackingRGB : Image Data Error 1 (DRAM Issue) !\n"},
      {2, "EvenOddPacking : Image Data Error 2 (DRAM Issue) !\n"},
      {3, "EvenOddPacking : Image Data Error 3 (DRAM Issue) !\n"},
      {4, "FilterNormalHiLoExpoData : Image Data Error 4 (DRAM Issue) !\n"},
      {5, "FilterNormalHiLoExpoData : Image Data Error 5 (DRAM Issue) !\n"},
      {9, "Unknow ID !\n"},
  };
  for (const auto &[id, text] : cases) {
    WriteImageDataError(id);
    EXPECT_EQ(ErrorStatusText(), text) << id;
  }
}

}  // namespace
