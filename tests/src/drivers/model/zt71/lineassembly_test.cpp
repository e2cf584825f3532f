// The ZT71 line assembly without a device: the shading gain, the rings with their
// priming and error flag, the gain and interleave kernels against the plain rule, the gain
// compaction, and both step-repair tables with the
// conditions of the repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lineassembly.h"
#include "zt71.h"

namespace {

// ---------------------------------------------------------------------------------------
// Shading gain.

TEST(Zt71ShadingGain, Cases) {
  // The kind picks the sample width: 3 takes the one-byte branch below, while 5 and 7 are wide,
  // two bytes a sample. A gain of 4096 is unity, so Clips8 works out as 200 x 8192 / 4096 = 400
  // and is cut to its maximum of 255.
  struct Case {
    const char *name;
    int kind;
    uint16_t sample, gain;
    uint32_t maximum;
    uint16_t expect;
  };
  // The rounding rows sit on either side of a half. In 8 bits 1 x 2048 + 2048 gives 4096 and so
  // level 1, while 1 x 2047 + 2048 gives 4095 and so level 0. In 16 bits 40000 x 4095 / 4096 =
  // 39990.2 is cut to 39990, and 1001 at half gain to 500.
  for (const Case &c :
       {Case{"Unit8", 3, 200, 4096, 255, 200}, Case{"Unit16", 7, 40000, 4096, 65535, 40000},
        Case{"Zero8", 3, 200, 0, 255, 0}, Case{"ZeroSample16", 7, 0, 9000, 65535, 0},
        Case{"Clips8", 3, 200, 8192, 255, 255}, Case{"ClipsAtTheBits16", 7, 1000, 8192, 1023, 1023},
        Case{"Half16", 5, 1001, 2048, 65535, 500},
        // An 8-bit sample rounds to the nearest level, the 16-bit form keeps its quotient.
        Case{"NearlyUnitShadow8", 3, 1, 4095, 255, 1}, Case{"NearlyUnit8", 3, 200, 4095, 255, 200},
        Case{"Half8", 3, 1, 2048, 255, 1}, Case{"BelowHalf8", 3, 1, 2047, 255, 0},
        Case{"NearlyUnit16", 7, 40000, 4095, 65535, 39990}}) {
    SCOPED_TRACE(c.name);
    // The fill of 0xAA shows a write past the single output byte of the 8-bit form.
    uint8_t in[2], out[2] = {0xAA, 0xAA};
    if (zt71::WideKind(c.kind)) {
      std::memcpy(in, &c.sample, 2);
      // The count before the maximum is in bytes, not samples: 2 here for one wide sample, 1 in
      // the 8-bit call.
      zt71::ApplyShadingGain(in, out, &c.gain, c.kind, 2, c.maximum);
      uint16_t v;
      std::memcpy(&v, out, 2);
      EXPECT_EQ(v, c.expect);
    } else {
      in[0] = static_cast<uint8_t>(c.sample);
      zt71::ApplyShadingGain(in, out, &c.gain, c.kind, 1, c.maximum);
      EXPECT_EQ(out[0], c.expect);
      EXPECT_EQ(out[1], 0xAA);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Assembly.

constexpr uint32_t kPixels = 4;

// A tagged 8-bit line whose samples tell its channel and scan line: 16 x line + channel.
void PutLine(std::vector<uint8_t> &block, const char *tag, int line) {
  block.push_back(static_cast<uint8_t>(tag[0]));
  block.push_back(static_cast<uint8_t>(tag[1]));
  // Only the first letter counts, so "R1" gets the samples of "RR". Any letter but R, G and B
  // becomes channel 3, the unknown "XX" as well as "II".
  const int c = tag[0] == 'R' ? 0 : tag[0] == 'G' ? 1 : tag[0] == 'B' ? 2 : 3;
  for (uint32_t x = 0; x < kPixels; ++x) block.push_back(static_cast<uint8_t>(16 * line + c));
}

struct AssemblyCase {
  const char *name;
  bool infrared;
  // Ring depth in channel lines: how far one channel may run ahead of the slowest before the block
  // is refused.
  uint32_t depth;
  std::vector<std::pair<const char *, int>> lines;  // tag and scan line, in arrival order
  int expect;                                       // output lines, -1 refused
  // Separate from a refusal: a dropped line sets the flag while the output goes on, and a channel
  // too far ahead returns -1 with the flag clear.
  bool error;
};

class Zt71AssemblyTest : public ::testing::TestWithParam<AssemblyCase> {};

// Feeds all lines of a case in one call to a fresh state. The gain tables stay empty, and the
// samples are then expected to come out unchanged.
TEST_P(Zt71AssemblyTest, InterleavesCompleteLines) {
  const AssemblyCase &c = GetParam();
  std::vector<uint8_t> block;
  for (auto [tag, line] : c.lines) PutLine(block, tag, line);
  zt71::AssemblyState st;
  // The second argument is the bytes of one channel line without its two tag bytes; the assembly
  // calls get the length with them, kPixels + 2.
  st.Reset(c.depth, kPixels);
  const int channels = c.infrared ? 4 : 3;
  // Sized for 16 output lines, the same number as the capacity passed as the last argument; the
  // two must agree.
  std::vector<uint8_t> out(16 * kPixels * channels, 0);
  const uint32_t n = static_cast<uint32_t>(c.lines.size());
  const int got = c.infrared
                      ? zt71::AssembleRGBILines(block.data(), out.data(), n, st, 255, 3, kPixels + 2, 16)
                      : zt71::AssembleRGBLines(block.data(), out.data(), n, st, 255, 3, kPixels + 2, 16);
  // With -1 the loop below runs zero times, so a refused case checks only the result and the flag.
  EXPECT_EQ(got, c.expect);
  EXPECT_EQ(st.error, c.error);
  // Output line k carries every channel of scan line k.
  for (int k = 0; k < got; ++k)
    for (uint32_t x = 0; x < kPixels; ++x)
      for (int ch = 0; ch < channels; ++ch)
        EXPECT_EQ(out[(size_t(k) * kPixels + x) * channels + ch], 16 * k + ch) << k << " " << x << " " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Zt71, Zt71AssemblyTest,
    ::testing::Values(
        AssemblyCase{"BlueFirst", false, 3, {{"BB", 0}, {"RR", 0}, {"GG", 0}}, 1, false},
        AssemblyCase{"PrimingByTheLineDistance",
                     false,
                     3,
                     {{"RR", 0},
                      {"RR", 1},
                      {"GG", 0},
                      {"RR", 2},
                      {"GG", 1},
                      {"BB", 0},
                      {"RR", 3},
                      {"GG", 2},
                      {"BB", 1}},
                     2,
                     false},
        AssemblyCase{"BracketTagsAreColours", false, 3, {{"R1", 0}, {"G1", 0}, {"B2", 0}}, 1, false},
        AssemblyCase{"InfraredInRgbDropped", false, 3, {{"RR", 0}, {"II", 0}, {"GG", 0}, {"BB", 0}}, 1, true},
        AssemblyCase{"UnknownTagDropped", false, 3, {{"RR", 0}, {"XX", 0}, {"GG", 0}, {"BB", 0}}, 1, true},
        AssemblyCase{"InfraredForm", true, 3, {{"RR", 0}, {"GG", 0}, {"BB", 0}, {"II", 0}}, 1, false},
        AssemblyCase{"InfraredFormWaitsForInfrared", true, 3, {{"RR", 0}, {"GG", 0}, {"BB", 0}}, 0, false},
        AssemblyCase{"ChannelARingAhead", false, 2, {{"RR", 0}, {"RR", 1}, {"RR", 2}}, -1, false}),
    [](const auto &info) { return std::string(info.param.name); });

// More complete lines than the output holds: refused, not written past its end.
TEST(Zt71Assembly, OutputCapacity) {
  std::vector<uint8_t> block;
  for (int k = 0; k < 2; ++k)
    for (const char *t : {"RR", "GG", "BB"}) PutLine(block, t, k);
  zt71::AssemblyState st;
  st.Reset(3, kPixels);
  // Room for one output line of 12 bytes and a guard byte after it.
  std::vector<uint8_t> out(3 * kPixels + 1, 0xEE);
  // Six tagged lines make two output lines against a capacity of 1. The whole call answers -1, not
  // the count of lines that would have fitted.
  EXPECT_EQ(zt71::AssembleRGBLines(block.data(), out.data(), 6, st, 255, 3, kPixels + 2, 1), -1);
  EXPECT_EQ(out.back(), 0xEE);
}

// A delayed 16-bit RGBI stream (green and blue two lines, infrared three lines behind red)
// in blocks of several sizes, with per-pixel gains: every output line equals its
// channels' lines through their gains, whichever block each channel line came in.
TEST(Zt71Assembly, StreamsInBlocksOfAnySize) {
  constexpr uint32_t kWide = 97, kLines = 120;
  const uint32_t lag[4] = {0, 2, 2, 3};
  const char *tags[4] = {"RR", "GG", "BB", "II"};
  // Samples stay below 60000 and gains run from 3000 to 5499, about 0.73 to 1.34 of unity, so
  // large samples can pass 65535 and reach the clipping.
  auto sample = [](int c, uint32_t y, uint32_t x) { return uint16_t((y * 131 + x * 17 + c * 4099) % 60000); };
  auto gainOf = [](int c, uint32_t x) { return uint16_t(3000 + (x * 37 + c * 11) % 2500); };
  const uint32_t lineBytes = 2 * kWide + 2;
  std::vector<uint8_t> stream;
  // The three extra steps let infrared finish: its last line, 119, is sent at step 122.
  for (uint32_t s = 0; s < kLines + 3; ++s)
    for (int c = 0; c < 4; ++c) {
      // Leaves out a channel before its first line and after its last one. The first test must
      // come first, as s - lag[c] is unsigned and would wrap.
      if (s < lag[c] || s - lag[c] >= kLines) continue;
      stream.push_back(uint8_t(tags[c][0]));
      stream.push_back(uint8_t(tags[c][1]));
      for (uint32_t x = 0; x < kWide; ++x) {
        const uint16_t v = sample(c, s - lag[c], x);
        // Low byte first, the sample order in which the assembly reads wide lines.
        stream.push_back(uint8_t(v));
        stream.push_back(uint8_t(v >> 8));
      }
    }
  // 4 channels x 120 lines = 480 tagged lines, with no partial line at the end.
  const uint32_t total = uint32_t(stream.size() / lineBytes);
  // Size 1 brings each channel line in its own call. Size 7 cuts through the groups of four and
  // leaves a last block of 4 lines, 64 and 255 leave shorter last blocks too, and total puts
  // everything into one call.
  for (uint32_t blockLines : {1u, 7u, 64u, 255u, total}) {
    SCOPED_TRACE(blockLines);
    // One state lives through all blocks of a size, since it holds the lines still waiting for
    // their partners; a new one per call would lose them.
    zt71::AssemblyState st;
    st.Reset(7, 2 * kWide);
    for (int c = 0; c < 4; ++c)
      for (uint32_t x = 0; x < kWide; ++x) st.gain[c].push_back(gainOf(c, x));
    std::vector<uint16_t> image;
    // An output line needs at least one newly arrived channel line to complete it, so a block of
    // blockLines tagged lines cannot yield more than blockLines output lines.
    std::vector<uint16_t> out(size_t(blockLines) * kWide * 4);
    for (uint32_t at = 0; at < total; at += blockLines) {
      const uint32_t n = std::min(blockLines, total - at);
      const int got = zt71::AssembleRGBILines(stream.data() + size_t(at) * lineBytes,
                                              reinterpret_cast<uint8_t *>(out.data()), n, st, 65535, 7,
                                              lineBytes, blockLines);
      // Zero is a normal answer: a block may complete no line, as the first ones do at size 1.
      ASSERT_GE(got, 0);
      image.insert(image.end(), out.begin(), out.begin() + size_t(got) * kWide * 4);
    }
    // All 120 lines must be out by now, with none left waiting in the rings. The comparison below
    // also relies on this size for its indexing.
    ASSERT_EQ(image.size(), size_t(kLines) * kWide * 4);
    EXPECT_FALSE(st.error);
    // Mismatches are counted, so a broken kernel gives one failure instead of up to 46560.
    size_t wrong = 0;
    for (uint32_t y = 0; y < kLines; ++y)
      for (uint32_t x = 0; x < kWide; ++x)
        for (int c = 0; c < 4; ++c) {
          // The wide form has no rounding term: the quotient is cut off, then limited to 65535.
          const uint32_t want = std::min<uint32_t>(65535, uint32_t(sample(c, y, x)) * gainOf(c, x) / 4096);
          wrong += image[(size_t(y) * kWide + x) * 4 + c] != want;
        }
    EXPECT_EQ(wrong, 0u);
  }
}

// The gains of the assembly: each channel line goes through its gain table.
TEST(Zt71Assembly, AppliesTheGainTables) {
  std::vector<uint8_t> block;
  for (const char *t : {"RR", "GG", "BB"}) PutLine(block, t, 3);
  zt71::AssemblyState st;
  st.Reset(3, kPixels);
  st.gain[0].assign(kPixels, 8192);
  st.gain[1].assign(kPixels, 4096);
  st.gain[2].assign(kPixels, 0);
  std::vector<uint8_t> out(3 * kPixels);
  ASSERT_EQ(zt71::AssembleRGBLines(block.data(), out.data(), 3, st, 255, 3, kPixels + 2, 1), 1);
  EXPECT_EQ(out[0], 2 * 48);
  EXPECT_EQ(out[1], 49);
  EXPECT_EQ(out[2], 0);
}

// The gain and interleave kernels (whole steps of pixels, then the pixels after them)
// against the plain rule, sample by sample: every form and width, gains from 0 to the
// largest, samples over the whole range, the maximum of the bit depth. Red comes one line
// ahead, so that its lines also pass through the rings; the shading gain alone runs on
// lines that start at an odd byte.
struct KernelCase {
  const char *name;
  int channels;
  bool wide;
  uint32_t width;
  uint32_t maximum;
};
// Without this gtest would print the raw bytes of the struct, a pointer among them, in place of
// the name.
void PrintTo(const KernelCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71KernelTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(Zt71KernelTest, MatchesThePlainRule) {
  const KernelCase &c = GetParam();
  constexpr uint32_t kLines = 9;
  const uint32_t sampleBytes = c.wide ? 2 : 1, lineBytes = c.width * sampleBytes + 2;
  // The range of the storage, not of the bit depth: the 12-bit case also feeds samples up to 65535
  // and relies on the maximum of 4095 to limit them.
  const uint32_t top = c.wide ? 65535 : 255;
  // Spread values with the ends of both ranges among them.
  auto sample = [&](int ch, uint32_t y, uint32_t x) -> uint32_t {
    const uint32_t v = (y * 7919 + x * 104729 + uint32_t(ch) * 15485863) % (top + 1);
    // The order of the tests matters: column 0 is always the top value. With its unity gain below,
    // a case of width 1 expects just the maximum.
    return x % 11 == 0 ? top : x % 13 == 0 ? 0 : v;
  };
  auto gainOf = [](int ch, uint32_t x) -> uint16_t {
    // The product wraps in 32 bits on purpose and serves only to scatter the gains, which end up
    // below 12288, three times unity. Columns divisible by 7, 9 or 5 get unity, zero or the
    // largest gain, in that order of precedence.
    const uint32_t k = (x * 2654435761u + uint32_t(ch) * 40503u) >> 16;
    return x % 7 == 0 ? 4096 : x % 9 == 0 ? 0 : x % 5 == 0 ? 65535 : uint16_t(k % 12288);
  };
  // The plain rule: sample x gain / 4096 (an 8-bit sample to the nearest level), at most
  // the maximum.
  auto gainedWant = [&](uint32_t v, uint32_t g) {
    // Column 55 joins the largest sample and the largest gain: 65535 x 65535 = 4294836225 still
    // fits 32 unsigned bits. The wide form adds no 2048, and the 8-bit products are far smaller.
    return std::min<uint32_t>(c.maximum, (v * g + (c.wide ? 0 : 2048)) / 4096);
  };
  const char *tags[4] = {"RR", "GG", "BB", "II"};
  std::vector<uint8_t> block;
  // One step more than there are lines, so that the channels one line behind red can send their
  // last.
  for (uint32_t s = 0; s <= kLines; ++s)
    for (int ch = 0; ch < c.channels; ++ch) {
      const uint32_t lag = ch == 0 ? 0 : 1;
      if (s < lag || s - lag >= kLines) continue;
      block.push_back(uint8_t(tags[ch][0]));
      block.push_back(uint8_t(tags[ch][1]));
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint32_t v = sample(ch, s - lag, x);
        block.push_back(uint8_t(v));
        if (c.wide) block.push_back(uint8_t(v >> 8));
      }
    }
  zt71::AssemblyState st;
  st.Reset(3, c.width * sampleBytes);
  for (int ch = 0; ch < 4; ++ch)
    for (uint32_t x = 0; x < c.width; ++x) st.gain[ch].push_back(gainOf(ch, x));
  const int kind = c.wide ? 7 : 3;
  const uint32_t n = uint32_t(block.size() / lineBytes);
  std::vector<uint8_t> out(size_t(kLines) * c.width * c.channels * sampleBytes);
  // The first line alone, so that the rest of red waits in its ring for a block.
  int got = 0;
  for (uint32_t at : {0u, 1u}) {
    const uint32_t lines = at == 0 ? 1 : n - 1;
    uint8_t *to = out.data() + size_t(got) * c.width * c.channels * sampleBytes;
    // Both calls pass the full capacity of kLines. This fits the buffer because the first call
    // returns no lines, so the second still writes from its start.
    const int k = c.channels == 4 ? zt71::AssembleRGBILines(block.data() + size_t(at) * lineBytes, to, lines,
                                                            st, c.maximum, kind, lineBytes, kLines)
                                  : zt71::AssembleRGBLines(block.data() + size_t(at) * lineBytes, to, lines,
                                                           st, c.maximum, kind, lineBytes, kLines);
    ASSERT_GE(k, 0);
    got += k;
  }
  ASSERT_EQ(got, int(kLines));
  // Takes a sample index, not a byte offset, and joins wide samples from single bytes, so it also
  // works on the line below that starts at an odd address.
  auto at = [&](const uint8_t *p, size_t i) -> uint32_t {
    return c.wide ? uint32_t(p[2 * i] | p[2 * i + 1] << 8) : p[i];
  };
  size_t wrong = 0;
  for (uint32_t y = 0; y < kLines; ++y)
    for (uint32_t x = 0; x < c.width; ++x)
      for (int ch = 0; ch < c.channels; ++ch) {
        const uint32_t want = gainedWant(sample(ch, y, x), gainOf(ch, x));
        wrong += at(out.data(), (size_t(y) * c.width + x) * c.channels + ch) != want;
      }
  EXPECT_EQ(wrong, 0u);

  // The shading gain alone, on a line one byte into its buffer.
  const uint32_t bytes = c.width * sampleBytes;
  // The spare byte in front shifts the line to an odd offset; in the output it also guards against
  // a write before the start.
  std::vector<uint8_t> in(bytes + 1), gained(bytes + 1, 0xAA);
  for (uint32_t x = 0; x < c.width; ++x) {
    const uint32_t v = sample(0, 0, x);
    in[1 + x * sampleBytes] = uint8_t(v);
    if (c.wide) in[2 + x * sampleBytes] = uint8_t(v >> 8);
  }
  zt71::ApplyShadingGain(in.data() + 1, gained.data() + 1, st.gain[0].data(), kind, bytes, c.maximum);
  EXPECT_EQ(gained[0], 0xAA);
  wrong = 0;
  for (uint32_t x = 0; x < c.width; ++x)
    wrong += at(gained.data() + 1, x) != gainedWant(sample(0, 0, x), gainOf(0, x));
  EXPECT_EQ(wrong, 0u);
}

// Widths 16 and 64 are whole multiples of 16, while 17, 33 and 97 leave one pixel over and 15
// falls one short. Width 1 has only the pixels after the steps. The 12-bit and 14-bit cases clip
// below the range of the storage.
INSTANTIATE_TEST_SUITE_P(Forms, Zt71KernelTest,
                         ::testing::Values(KernelCase{"Rgb8Width1", 3, false, 1, 255},
                                           KernelCase{"Rgb8Width16", 3, false, 16, 255},
                                           KernelCase{"Rgb8Width97", 3, false, 97, 255},
                                           KernelCase{"Rgbi8Width15", 4, false, 15, 255},
                                           KernelCase{"Rgbi8Width50", 4, false, 50, 255},
                                           KernelCase{"Rgb16Width17", 3, true, 17, 65535},
                                           KernelCase{"Rgb16Width64", 3, true, 64, 65535},
                                           KernelCase{"Rgb16Bits12Width97", 3, true, 97, 4095},
                                           KernelCase{"Rgbi16Width1", 4, true, 1, 65535},
                                           KernelCase{"Rgbi16Width33", 4, true, 33, 65535},
                                           KernelCase{"Rgbi16Bits14Width100", 4, true, 100, 16383}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Zt71GainCompaction, KeepsTheImagesPixels) {
  // A zero keeps the pixel and a one drops it, so columns 1, 2 and 4 remain.
  const uint8_t bits[5] = {1, 0, 0, 1, 0};
  const uint16_t r[5] = {10, 4000, 4100, 10, 4200}, g[5] = {1, 2, 3, 4, 5}, b[5] = {9, 9, 9, 9, 9},
                 i[5] = {7, 8000, 8100, 7, 8200};
  const uint16_t *rows[4] = {r, g, b, i};
  // Factors for red, green and blue only: red 4000 becomes 2000, and infrared is copied without
  // one.
  const float gains[3] = {0.5f, 1.0f, 1.0f};
  std::vector<uint16_t> out[4];
  zt71::CompactGainTables(bits, 5, rows, out, true, gains);
  EXPECT_EQ(out[0], (std::vector<uint16_t>{2000, 2050, 2100}));
  EXPECT_EQ(out[1], (std::vector<uint16_t>{2, 3, 5}));
  EXPECT_EQ(out[3], (std::vector<uint16_t>{8000, 8100, 8200}));
  // The same vectors are used again on purpose: infrared still holds three gains from the first
  // call and must be emptied when it is not wanted.
  zt71::CompactGainTables(bits, 5, rows, out, false, gains);
  EXPECT_TRUE(out[3].empty());
}

// ---------------------------------------------------------------------------------------
// Step repair: both tables on the red channel of an 8-pixel line.

struct RepairCase {
  const char *name;
  std::vector<uint16_t> red;
  // One mark per pixel: 0 leaves the sample, 1 alone takes the mean of its neighbours raised by 4
  // percent, 2 alone the mean lowered by 4 percent. Between 2000 and 3000 that gives 2600 and
  // 2400.
  std::vector<uint8_t> marks;
  std::vector<uint16_t> expect;
};

class Zt71RepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Zt71RepairTest, ReplacesMarkedSamples) {
  const RepairCase &c = GetParam();
  for (uint32_t stride : {3u, 4u}) {
    SCOPED_TRACE(stride);
    // The filler 777 stands in the other channels, so a repair that steps by the wrong stride or
    // touches a neighbouring channel is seen.
    std::vector<uint16_t> line(8 * stride, 777);
    for (int x = 0; x < 8; ++x) line[x * stride] = c.red[x];
    const std::vector<uint8_t> none(8, 0);
    // Three maps serve both strides; the fourth channel has none and must stay as it is.
    const std::vector<uint8_t> *maps[3] = {&c.marks, &none, &none};
    zt71::RepairStepLine(line.data(), 8, stride, maps);
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(line[x * stride], c.expect[x]) << x;
      for (uint32_t k = 1; k < stride; ++k) EXPECT_EQ(line[x * stride + k], 777) << x;
    }
  }
}

// The middle samples all differ, so the result shows which neighbours were used.
const std::vector<uint16_t> kRed = {100, 100, 2000, 1000, 3000, 4000, 100, 100};

// Where two marked pixels meet, the first takes the mean of the pair and the second builds on that
// repaired value. In LowRun (1000 + 3000) / 2 x 1.02 = 2040, then (2040 + 4000) / 2 x 1.04 = 3140.
// A high before a low takes the plain mean, 2000. In the saturating case 65535 x 1.04 is limited
// to 65535; wrapping would leave a dark 2620.
INSTANTIATE_TEST_SUITE_P(
    Zt71, Zt71RepairTest,
    ::testing::Values(
        RepairCase{"LowAlone", kRed, {0, 0, 0, 1, 0, 0, 0, 0}, {100, 100, 2000, 2600, 3000, 4000, 100, 100}},
        RepairCase{
            "LowBeforeHigh", kRed, {0, 0, 0, 1, 2, 0, 0, 0}, {100, 100, 2000, 2040, 2899, 4000, 100, 100}},
        RepairCase{
            "LowAfterHigh", kRed, {0, 0, 2, 1, 1, 0, 0, 0}, {100, 100, 1500, 1500, 2860, 4000, 100, 100}},
        RepairCase{"LowRun", kRed, {0, 0, 0, 1, 1, 0, 0, 0}, {100, 100, 2000, 2040, 3140, 4000, 100, 100}},
        RepairCase{"HighAlone", kRed, {0, 0, 0, 2, 0, 0, 0, 0}, {100, 100, 2000, 2400, 3000, 4000, 100, 100}},
        RepairCase{
            "HighAfterLow", kRed, {0, 0, 1, 2, 0, 0, 0, 0}, {100, 100, 1530, 2174, 3000, 4000, 100, 100}},
        RepairCase{
            "HighBeforeLow", kRed, {0, 0, 0, 2, 1, 0, 0, 0}, {100, 100, 2000, 2000, 3120, 4000, 100, 100}},
        RepairCase{"HighRun", kRed, {0, 0, 0, 2, 2, 0, 0, 0}, {100, 100, 2000, 1960, 2860, 4000, 100, 100}},
        RepairCase{"BrightSampleKept",
                   {100, 100, 2000, 6000, 3000, 4000, 100, 100},
                   {0, 0, 0, 1, 0, 0, 0, 0},
                   {100, 100, 2000, 6000, 3000, 4000, 100, 100}},
        RepairCase{"LineEndsKept", kRed, {1, 2, 0, 0, 0, 0, 1, 2}, kRed},
        RepairCase{"BrightNeighbourSaturates",
                   {100, 100, 65535, 1000, 65535, 4000, 100, 100},
                   {0, 0, 0, 1, 0, 0, 0, 0},
                   {100, 100, 65535, 65535, 65535, 4000, 100, 100}}),
    [](const auto &info) { return std::string(info.param.name); });

// The repair runs on model ':' with the maps of a gain calibration, outside the
// info-return scans and the scanner's own defect mask.
TEST(Zt71RepairConditions, Applies) {
  struct Case {
    const char *name;
    uint16_t model;
    bool valid, infoReturn, hwFlag;
    uint8_t modeByte;
    uint32_t dpi;
    bool applies;
  };
  // OtherModel, NoMaps, InfoReturn and HardwareFlag each change a single condition of Model58, so
  // each refusal has one cause. Mode 6 lifts the hardware flag's refusal, and mode 18 refuses up
  // to 800 dpi but not at 801.
  for (const Case &c : {Case{"Model58", ':', true, false, false, 0, 1000, true},
                        Case{"OtherModel", 'U', true, false, false, 0, 1000, false},
                        Case{"NoMaps", ':', false, false, false, 0, 1000, false},
                        Case{"InfoReturn", ':', true, true, false, 0, 1000, false},
                        Case{"HardwareFlag", ':', true, false, true, 0, 1000, false},
                        Case{"HardwareFlagMode6", ':', true, false, true, 6, 1000, true},
                        Case{"DefectMaskAtLowDpi", ':', true, false, false, 18, 800, false},
                        Case{"DefectMaskAtHighDpi", ':', true, false, false, 18, 801, true}}) {
    SCOPED_TRACE(c.name);
    // The state is shared by the whole process, so each case starts from a reset one.
    zt71::ResetState();
    CScannerDevice s;
    // The repair reads the model code from bytes 116 and 117 of the inquiry data, not from a
    // member of its own.
    std::memcpy(s.m_InquiryData + 116, &c.model, 2);
    s.m_bHasHwId = c.hwFlag;
    zt71::DeviceState &st = zt71::State();
    st.defectMapsValid = c.valid;
    st.infoReturn = c.infoReturn;
    st.modeByte = c.modeByte;
    st.lastDpi = c.dpi;
    EXPECT_EQ(zt71::StepRepairApplies(s), c.applies);
  }
  // Keeps the last case's maps and mode from reaching tests that run later in the same process.
  zt71::ResetState();
}

}  // namespace
