// The image read's rules without a device: block sizing, READ counts, the averaging of
// multiple samples with its carries, the colour queues and the multi-exposure split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imageread.h"
#include "transporttables.h"

namespace {

struct GeometryCase {
  const char *name;
  ReadParams params;
  uint32_t recordLength, recordsPerBlock, totalRecords, recordsPerSlot;
};

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, Sizes) {
  const GeometryCase &c = GetParam();
  const ReadGeometry g = ComputeReadGeometry(c.params, 0);
  EXPECT_EQ(g.recordLength, c.recordLength);
  EXPECT_EQ(g.recordsPerBlock, c.recordsPerBlock);
  EXPECT_EQ(g.totalRecords, c.totalRecords);
  EXPECT_EQ(g.recordsPerSlot, c.recordsPerSlot);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryTest,
    ::testing::Values(
        // k = 0x1FFFE0 / 3002 = 698; 3 x 100 / 4 + 1 = 76, rounded to 75.
        GeometryCase{"rgb8", {3, 3000, 100, 1, false, false, false, 2}, 3002, 75, 300, 696},
        // Multi-sampling without infrared: multiples of 12, then 240.
        GeometryCase{"sampled", {5, 1000, 1000, 4, false, false, false, 2}, 2002, 240, 3000, 1047 - 1047 % 3},
        GeometryCase{"sampled60", {5, 1000, 100, 2, false, false, false, 2}, 2002, 60, 300, 1047 - 1047 % 3},
        // Infrared with one sample: multiple of 3, then of 4; a slot holds a block.
        GeometryCase{"infrared", {3, 100, 100, 1, true, false, false, 2}, 102, 96, 400, 96},
        GeometryCase{"packed", {3, 1000, 100, 1, false, true, false, 2}, 3000, 26, 100, 699 - 699 % 3},
        // Three exposures: 255 / 3 = 85, to 81, times 3.
        GeometryCase{
            "threeExposures", {5, 1000, 1000, 1, false, false, true, 3}, 2002, 243, 9000, 1047 - 1047 % 3},
        GeometryCase{"twoExposuresInfrared", {5, 1000, 1000, 1, true, false, true, 2}, 2002, 252, 7000, 252}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReadCommandCountTest, BySamplesAndInfrared) {
  EXPECT_EQ(ReadCommandCount(8, 2, true), 14u);  // (3 x 2 + 1) x 8 / 4
  EXPECT_EQ(ReadCommandCount(12, 4, false), 48u);
  EXPECT_EQ(ReadCommandCount(75, 1, false), 75u);
  EXPECT_EQ(ReadCommandCount(0x1FF, 1, false), 0xFFu);  // one sample: the low byte only
}

std::vector<uint8_t> Record(char a, char b, std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> r = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
  for (uint16_t w : words) {
    r.push_back(static_cast<uint8_t>(w));
    r.push_back(static_cast<uint8_t>(w >> 8));
  }
  return r;
}

uint16_t WordAt(const std::vector<uint8_t> &block, size_t record, size_t word, size_t recordLength) {
  uint16_t v;
  std::memcpy(&v, &block[record * recordLength + 2 + 2 * word], 2);
  return v;
}

TEST(AverageSamplesTest, FourSamplesCarryTheRestOfEachColour) {
  const uint32_t rl = 6;  // tag and two words
  std::vector<uint8_t> block;
  // 10 red (values 10..19), 8 green, 8 blue, one infrared in between.
  for (int i = 0; i < 10; ++i) {
    auto r = Record('R', 'R', {uint16_t(10 + i), 0xFFFF});
    block.insert(block.end(), r.begin(), r.end());
  }
  auto ir = Record('I', 'I', {7, 8});
  block.insert(block.end(), ir.begin(), ir.end());
  for (char c : {'G', 'B'})
    for (int i = 0; i < 8; ++i) {
      auto r = Record(c, c, {uint16_t(100 * i), 0xFFFF});
      block.insert(block.end(), r.begin(), r.end());
    }
  SampleCarry carry;
  const uint32_t out = AverageSamples(block, 27, rl, 4, carry);
  EXPECT_EQ(out, 7u);  // 2 red, the infrared, 2 green, 2 blue
  EXPECT_EQ(carry.records[0].size(), 2 * rl);
  EXPECT_TRUE(carry.records[1].empty());
  // Red groups 10..13 and 14..17; 0xFFFF words sum without losing their carries.
  EXPECT_EQ(WordAt(block, 0, 0, rl), 11);
  EXPECT_EQ(WordAt(block, 0, 1, rl), 0xFFFF);
  EXPECT_EQ(WordAt(block, 1, 0, rl), 15);
  EXPECT_EQ(block[2 * rl], 'I');
  EXPECT_EQ(WordAt(block, 2, 0, rl), 7);
  EXPECT_EQ(WordAt(block, 3, 0, rl), 150);  // (0 + 100 + 200 + 300) / 4
  // The carried red records come first in the next block.
  std::vector<uint8_t> next;
  for (int i = 0; i < 2; ++i) {
    auto r = Record('R', 'R', {uint16_t(20 + i), 0});
    next.insert(next.end(), r.begin(), r.end());
  }
  EXPECT_EQ(AverageSamples(next, 2, rl, 4, carry), 1u);
  EXPECT_EQ(WordAt(next, 0, 0, rl), (18 + 19 + 20 + 21) / 4);
}

class AssemblerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TransportTransferParams() = {};
    TransportTransferParams().hostProcessing = 1;
    TransportTables().Free();
    TransportTables().largestSample = 200;
    TransportTables().gains = {std::vector<uint16_t>{4096, 8192}, {4096, 2048}, {4096, 0}, {}};
  }
  void TearDown() override {
    TransportTables().Free();
    TransportTables().largestSample = 0xFFFF;
    TransportTransferParams() = {};
  }
};

TEST_F(AssemblerTest, QueuesStaggeredColoursAndAppliesGains) {
  RecordAssembler a;
  a.Init(2, false, 3, 3);
  // Red two records ahead of green, green one ahead of blue.
  const std::vector<std::vector<uint8_t>> records = {
      {'R', 'R', 10, 150}, {'R', 'R', 11, 20}, {'G', 'G', 30, 40}, {'R', 'R', 12, 21},
      {'G', 'G', 31, 41},  {'B', 'B', 50, 60}, {'X', 'Y', 1, 1},   {'B', 'B', 51, 61}};
  std::vector<uint8_t> block;
  for (const auto &r : records) block.insert(block.end(), r.begin(), r.end());
  std::vector<uint8_t> slot(64, 0);
  uint32_t lines = 0;
  ASSERT_TRUE(a.Assemble(block.data(), 8, 4, slot.data(), 1, &lines));
  EXPECT_EQ(lines, 1u);
  // Line 0: R 10, G 30, B 50 | R 150 x 2 clamped to 200, G 40 / 2, B 60 x 0.
  EXPECT_EQ(std::vector<uint8_t>(slot.begin(), slot.begin() + 6),
            (std::vector<uint8_t>{10, 30, 50, 200, 20, 0}));
  // The second line did not fit the slot: the overflow holds it (G 41 / 2 to the nearest
  // level).
  ASSERT_EQ(a.overflowLines, 1u);
  EXPECT_EQ(std::vector<uint8_t>(a.overflow.begin(), a.overflow.begin() + 6),
            (std::vector<uint8_t>{11, 31, 51, 40, 21, 0}));
}

TEST_F(AssemblerTest, AColourAheadBeyondTheDelayIsAnError) {
  RecordAssembler a;
  a.Init(2, false, 3, 2);
  const uint8_t block[] = {'R', 'R', 1, 1, 'R', 'R', 2, 2, 'R', 'R', 3, 3};
  std::vector<uint8_t> slot(64, 0);
  uint32_t lines = 0;
  EXPECT_FALSE(a.Assemble(block, 3, 4, slot.data(), 10, &lines));
  EXPECT_EQ(lines, 0u);
}

// Every line of a whole read: each pixel takes each colour's sample of its records in
// turn, gained as GainSample gives it (gains past the end of a colour's table are 0) when
// the host processes the image and as delivered when not; red runs `lead` lines ahead. The
// read comes in blocks of blockRecords records (0: one block), so that records wait in the
// queues from one block to the next, or as one block of a large scan's size.
struct AssemblyCase {
  const char *name;
  bool wide;
  uint32_t colours;
  bool host;
  uint32_t width = 37, lines = 5, lead = 1, blockRecords = 0;
};

class AssemblyTest : public ::testing::TestWithParam<AssemblyCase> {
 protected:
  void TearDown() override {
    TransportTables().Free();
    TransportTables().largestSample = 0xFFFF;
    TransportTransferParams() = {};
  }
};

TEST_P(AssemblyTest, EveryPixelTakesEachColoursSampleGainedAsTheTablesSay) {
  const AssemblyCase &k = GetParam();
  const uint32_t width = k.width, lines = k.lines, sampleBytes = k.wide ? 2 : 1;
  const uint32_t largest = k.wide ? 60000 : 200, maxSample = k.wide ? 0xFFFF : 0xFF;
  TransportTransferParams() = {};
  TransportTransferParams().hostProcessing = k.host ? 1 : 0;
  TransportTables().Free();
  TransportTables().largestSample = largest;
  // Full, half and empty tables, with gains of 0, unity and enough to clamp.
  const std::vector<uint16_t> full = [&] {
    std::vector<uint16_t> g(width);
    for (uint32_t i = 0; i < width; ++i)
      g[i] = static_cast<uint16_t>(i % 5 == 0 ? 0 : i % 5 == 1 ? 4096 : 977 * i);
    return g;
  }();
  TransportTables().gains = {full, std::vector<uint16_t>(full.begin(), full.begin() + width / 2), {}, full};
  auto sample = [&](uint32_t colour, uint32_t line, uint32_t i) {
    return (colour * 7919u + line * 104729u + i * 1299709u) % (maxSample + 1);
  };
  const uint32_t recordLength = 2 + width * sampleBytes;
  auto record = [&](uint32_t colour, uint32_t line) {
    std::vector<uint8_t> r(recordLength);
    const char tag = "RGBI"[colour];
    r[0] = r[1] = static_cast<uint8_t>(tag);
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t v = sample(colour, line, i);
      std::memcpy(&r[2 + i * sampleBytes], &v, sampleBytes);  // little-endian
    }
    return r;
  };
  std::vector<uint8_t> block;
  uint32_t records = 0;
  auto put = [&](uint32_t colour, uint32_t line) {
    const std::vector<uint8_t> r = record(colour, line);
    block.insert(block.end(), r.begin(), r.end());
    ++records;
  };
  for (uint32_t t = 0; t < lines + k.lead; ++t) {
    if (t < lines) put(0, t);
    if (t >= k.lead)
      for (uint32_t c = 1; c < k.colours; ++c) put(c, t - k.lead);
  }
  RecordAssembler a;
  a.Init(width, k.wide, k.colours, k.lead + 1);
  std::vector<uint8_t> slot(size_t(lines) * a.LineLength(), 0xAB);
  uint32_t got = 0;
  const uint32_t step = k.blockRecords ? k.blockRecords : records;
  for (uint32_t first = 0; first < records; first += step)
    ASSERT_TRUE(a.Assemble(block.data() + size_t(first) * recordLength, std::min(step, records - first),
                           recordLength, slot.data(), lines, &got));
  ASSERT_EQ(got, lines);
  EXPECT_EQ(a.overflowLines, 0u);
  size_t wrong = 0;
  for (uint32_t j = 0; j < lines; ++j)
    for (uint32_t i = 0; i < width; ++i)
      for (uint32_t c = 0; c < k.colours; ++c) {
        const std::vector<uint16_t> &g = TransportTables().gains[c];
        uint32_t want = sample(c, j, i);
        if (k.host) want = GainSample(want, i < g.size() ? g[i] : 0, largest, sampleBytes == 2) & maxSample;
        uint32_t have = 0;
        std::memcpy(&have, &slot[(size_t(j) * a.LineLength()) + (size_t(i) * k.colours + c) * sampleBytes],
                    sampleBytes);
        if (have != want && wrong++ < 5)
          ADD_FAILURE() << "line " << j << " pixel " << i << " colour " << c << ": " << have
                        << " != " << want;
      }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AssemblyTest,
    ::testing::Values(AssemblyCase{"rgb8", false, 3, true}, AssemblyCase{"rgbi8", false, 4, true},
                      AssemblyCase{"rgb16", true, 3, true}, AssemblyCase{"rgbi16", true, 4, true},
                      AssemblyCase{"rgbi16_as_delivered", true, 4, false},
                      AssemblyCase{"rgb8_as_delivered", false, 3, false},
                      AssemblyCase{"rgbi16_in_blocks", true, 4, true, 600, 240, 3, 7},
                      AssemblyCase{"rgb8_in_blocks", false, 3, true, 601, 120, 2, 50},
                      AssemblyCase{"rgbi16_in_blocks_as_delivered", true, 4, false, 600, 240, 3, 205},
                      AssemblyCase{"rgbi16_one_large_block", true, 4, true, 600, 240, 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FilterTest, StreamsAndUnknownTags) {
  const uint32_t rl = 4;
  const std::vector<uint8_t> three = {'R', 'R', 0, 0, 'R', '1', 1, 0, 'R', '2', 2, 0, 'I', 'I', 3, 0};
  std::vector<uint8_t> streams[3];
  uint32_t counts[3];
  EXPECT_EQ(FilterNormalHiLoExpoData(three.data(), 4, rl, true, false, streams, counts), 0);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], 2u);
  EXPECT_EQ(counts[2], 2u);
  EXPECT_EQ(streams[1][2], 1);
  // Two exposures: each colour alternates, the extra stream high with the second-exposure flag.
  const std::vector<uint8_t> two = {'G', 'G', 0, 0, 'G', 'G', 1, 0, 'G', 'G', 2, 0, 'I', 'I', 3, 0};
  for (auto &s : streams) s.clear();
  EXPECT_EQ(FilterNormalHiLoExpoData(two.data(), 4, rl, false, true, streams, counts), 0);
  EXPECT_EQ(counts[0], 3u);
  EXPECT_EQ(counts[1], 2u);
  EXPECT_EQ(counts[2], 0u);
  const std::vector<uint8_t> bad = {'R', 'R', 0, 0, 'Q', 'Q', 0, 0};
  EXPECT_EQ(FilterNormalHiLoExpoData(bad.data(), 2, rl, true, false, streams, counts), 1);
  EXPECT_EQ(FilterNormalHiLoExpoData(bad.data(), 2, rl, false, false, streams, counts), 2);
  // "R1" has no place in a two-exposure stream.
  EXPECT_EQ(FilterNormalHiLoExpoData(three.data(), 2, rl, false, false, streams, counts), 2);
}

}  // namespace
