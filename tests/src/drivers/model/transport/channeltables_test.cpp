// The transport's correction tables: loads, mask compaction with the factors, the packed
// triples, the sample limit and the tone tables.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "cusbinterface.h"
#include "transporttables.h"

namespace {

// The tables and the transfer parameters are reached through global functions and outlive the
// CUSBInterface object. Each test therefore starts and ends with Reset, or it would see the tables
// of the one before.
class ChannelTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(true, false, false); }
  void TearDown() override { Reset(false, false, false); }
  // Clears the tables, the sample limit and the parameters before setting the new ones. Whatever a
  // test loaded is lost, so a test that calls this again has to load afterwards.
  void Reset(bool host, bool infrared, bool packed) {
    TransportTables().Free();
    TransportTables().largestSample = 0xFFFF;
    TransportTransferParams() = {};
    t.SetTransferParams(2, 0, 0, infrared, host, 0, packed);
  }
  CUSBInterface t;
};

std::vector<uint16_t> Iota(size_t n, uint16_t first) {
  std::vector<uint16_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST_F(ChannelTablesTest, MaskKeepsZeroBytesInOrderAndAppliesFactors) {
  const auto r = Iota(10, 100), g = Iota(10, 200), b = Iota(10, 300), ir = Iota(10, 400);
  std::vector<uint8_t> mask(10, 0);
  mask[3] = mask[7] = 1;
  Reset(true, true, false);
  t.LoadChannelTables1(r.data(), g.data(), b.data(), ir.data(), 10);
  // Ten entries are loaded and the mask drops numbers 3 and 7, which leaves the 8 asked for. The
  // factors go to red, green and blue in that order.
  t.CompactChannelTables1(mask.data(), 10, 8, 1.0f, 2.0f, 0.5f);
  const auto &gains = TransportTables().gains;
  EXPECT_EQ(gains[0], (std::vector<uint16_t>{100, 101, 102, 104, 105, 106, 108, 109}));
  EXPECT_EQ(gains[1], (std::vector<uint16_t>{400, 402, 404, 408, 410, 412, 416, 418}));
  // Halves are cut off: 301 x 0.5 = 150.5 gives 150, the same as 300 x 0.5.
  EXPECT_EQ(gains[2], (std::vector<uint16_t>{150, 150, 151, 152, 152, 153, 154, 154}));
  // Infrared without a factor.
  EXPECT_EQ(gains[3], (std::vector<uint16_t>{400, 401, 402, 404, 405, 406, 408, 409}));
  // The loaded set is freed.
  EXPECT_TRUE(TransportTables().loaded[0][0].empty());
}

TEST_F(ChannelTablesTest, FactorCases) {
  // Worked through: 3001 x 1.5 = 4501.5 is cut to 4501, and 3 x 0.9 = 2.7 to 2. 40000 x 2 = 80000
  // does not saturate but keeps its low 16 bits, 80000 - 65536 = 14464.
  struct Case {
    uint16_t entry;
    float factor;
    uint16_t gain;
  };
  // Truncated toward zero, kept to 16 bits.
  const Case cases[] = {
      {3001, 1.5f, 4501}, {4096, 1.0f, 4096}, {3, 0.9f, 2}, {40000, 2.0f, 14464}, {7, 0.0f, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    const uint16_t one[1] = {c.entry};
    const uint8_t mask[1] = {0};
    t.LoadChannelTables1(one, one, one, nullptr, 1);
    t.CompactChannelTables1(mask, 1, 1, c.factor, 1.0f, 1.0f);
    ASSERT_EQ(TransportTables().gains[0].size(), 1u);
    EXPECT_EQ(TransportTables().gains[0][0], c.gain);
    EXPECT_TRUE(TransportTables().gains[3].empty());
  }
}

TEST_F(ChannelTablesTest, CompactionNeverReadsOrWritesPastItsTables) {
  const auto r = Iota(4, 1);
  const std::vector<uint8_t> mask(8, 0);  // more kept pixels than loaded and than asked for
  t.LoadChannelTables2(r.data(), r.data(), r.data(), nullptr, 4);
  t.CompactChannelTables2(mask.data(), 8, 6);
  // The mask keeps 8 pixels, 4 were loaded and 6 are asked for: the result has the size asked for,
  // with the four loaded entries first and zeros after them.
  EXPECT_EQ(TransportTables().compacted[0][1], (std::vector<uint16_t>{1, 2, 3, 4, 0, 0}));
}

TEST_F(ChannelTablesTest, PackedModeCompactsIntoTriples) {
  Reset(true, true, true);
  const auto r = Iota(3, 10), g = Iota(3, 20), b = Iota(3, 30);
  const uint8_t mask[3] = {0, 1, 0};
  t.LoadChannelTables1(r.data(), g.data(), b.data(), r.data(), 3);
  EXPECT_TRUE(TransportTables().loaded[0][3].empty());  // no infrared in packed mode
  t.CompactChannelTables1(mask, 3, 2, 2.0f, 2.0f, 2.0f);
  ASSERT_EQ(TransportTables().packedGains.size(), 2u);
  // The mask drops the middle pixel, so the second triple comes from entry 2 of each colour. The
  // factors of 2 are not applied in packed mode: 12 stays 12.
  EXPECT_EQ(TransportTables().packedGains[1], (std::array<uint16_t, 3>{12, 22, 32}));
  EXPECT_TRUE(TransportTables().gains[0].empty());
}

TEST_F(ChannelTablesTest, HostProcessingOffLeavesEverythingUntouched) {
  const auto r = Iota(4, 1);
  const uint8_t mask[4] = {};
  const uint32_t off[4] = {1, 2, 3, 4};
  t.LoadChannelTables1(r.data(), r.data(), r.data(), nullptr, 4);
  t.CompactChannelTables1(mask, 4, 4, 1, 1, 1);
  t.SetSampleMask(12);
  // Copied because Reset frees the tables. Putting the copy back afterwards gives the calls below
  // something they could wrongly change.
  const auto before = TransportTables().gains[0];
  Reset(false, false, false);
  TransportTables().gains[0] = before;
  t.LoadChannelTables1(Iota(4, 50).data(), r.data(), r.data(), nullptr, 4);
  t.CompactChannelTables1(mask, 4, 4, 3, 3, 3);
  t.LoadOffsetTables(off, off, off, 4);
  t.CompactOffsetTables(mask, 4, 4);
  t.SetSampleMask(8);
  t.LoadGammaTables(r.data(), r.data(), r.data(), 8, 8, 8);
  EXPECT_EQ(TransportTables().gains[0], before);
  EXPECT_TRUE(TransportTables().loaded[0][0].empty());
  EXPECT_TRUE(TransportTables().offsets[0].empty());
  EXPECT_TRUE(TransportTables().tone[0].empty());
  // The value set by Reset; neither SetSampleMask(8) nor the 8-bit gamma load may lower it to 255
  // with host processing off.
  EXPECT_EQ(TransportTables().largestSample, 0xFFFFu);
}

TEST_F(ChannelTablesTest, OffsetTablesCompactLikeTheOthers) {
  // 70000 does not fit in 16 bits, so it shows that offsets keep their full 32 bits through
  // loading and compaction.
  const uint32_t red[5] = {70000, 1, 2, 3, 4}, green[5] = {}, blue[5] = {};
  const uint8_t mask[5] = {0, 1, 0, 0, 1};
  t.LoadOffsetTables(red, green, blue, 5);
  t.CompactOffsetTables(mask, 5, 3);
  EXPECT_EQ(TransportTables().offsets[0], (std::vector<uint32_t>{70000, 2, 3}));
}

TEST_F(ChannelTablesTest, SampleMask) {
  // The limit is 2^bits - 1 by the first argument: 12 bits give 4095. The 7 and 9 passed along
  // with it have no effect on the result.
  for (auto [bits, largest] : {std::pair{12, 4095u}, {8, 255u}, {16, 65535u}}) {
    t.SetSampleMask(bits, 7, 9);
    EXPECT_EQ(TransportTables().largestSample, largest);
  }
}

// A positive displacement moves entries to higher indices, a negative one to lower. Places left
// empty become 0, and a displacement beyond the length, 5 for 3 entries, gives zeros throughout.
TEST(CopyDisplacedTest, MovesAndZeroes) {
  const uint16_t in[4] = {1, 2, 3, 4};
  EXPECT_EQ(CopyDisplaced(in, 4, 0), (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(CopyDisplaced(in, 4, 1), (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(CopyDisplaced(in, 4, -2), (std::vector<uint16_t>{3, 4, 0, 0}));
  const uint32_t in32[3] = {7, 8, 9};
  EXPECT_EQ(CopyDisplaced(in32, 3, 5), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(ChannelTablesTest, GammaTables) {
  // Bytes from a larger table: every 2^d-th entry shifted down.
  std::vector<uint16_t> in10(1024);
  for (size_t k = 0; k < in10.size(); ++k) in10[k] = static_cast<uint16_t>(k);
  t.LoadGammaTables(in10.data(), in10.data(), in10.data(), 8, 8, 10);
  ASSERT_EQ(TransportTables().tone[0].size(), 256u);
  // Here d = 10 - 8 = 2: entry 100 is taken from in10[400] = 400 and shifted right by 2, giving
  // 100.
  EXPECT_EQ(TransportTables().tone[0][100], 100);
  EXPECT_EQ(TransportTables().largestSample, 255u);

  // Words from a smaller table: linear steps, the last interval twice, then the shift to
  // the value bits.
  const uint16_t in2[4] = {0, 4, 8, 20};
  t.LoadGammaTables(in2, in2, in2, 10, 12, 2);
  const auto &w = TransportTables().tone[1];
  ASSERT_EQ(w.size(), 1024u);
  // d = 8: entries 0, 1024, 2048, 5120 shifted left by 2 at the end.
  EXPECT_EQ(w[0], 0);
  // Between entries 0 and 1 the step is 4 - 0 = 4 for each index, and the final shift by 2 makes
  // it 16.
  EXPECT_EQ(w[1], 16);
  EXPECT_EQ(w[256], 1024 * 4);
  EXPECT_EQ(w[512 + 128], (2048 + 128 * 12) * 4);
  // The last interval has no next entry to head for, so it repeats the values of the interval
  // before it.
  EXPECT_EQ(w[768 + 128], w[512 + 128]);
  EXPECT_EQ(TransportTables().largestSample, 1023u);

  // The unsettled mixed form changes nothing.
  TransportTables().Free();
  t.LoadGammaTables(in10.data(), in10.data(), in10.data(), 8, 12, 10);
  EXPECT_TRUE(TransportTables().tone[0].empty());
}

TEST_F(ChannelTablesTest, PackedGainsThenTone) {
  Reset(true, false, true);
  // 4096 is a gain of 1. The first pixel becomes 100, 200 x 2 = 400 held at 255, and 0; the second
  // becomes 50, 0 and 255.
  TransportTables().packedGains = {{4096, 8192, 0}, {2048, 4096, 4096}};
  TransportTables().largestSample = 255;
  uint8_t line[6] = {100, 200, 50, 100, 0, 255};
  ApplyPackedGains(line, 2, false);
  EXPECT_EQ(std::vector<uint8_t>(line, line + 6), (std::vector<uint8_t>{100, 255, 0, 50, 0, 255}));
  std::vector<uint16_t> inverse(256);
  for (size_t k = 0; k < 256; ++k) inverse[k] = static_cast<uint16_t>(255 - k);
  TransportTables().tone = {inverse, inverse, inverse};
  uint8_t again[3] = {10, 20, 30};
  ApplyPackedGains(again, 1, false);
  // The gain comes before the tone table: 20 x 2 = 40 turns into 255 - 40 = 215. In the other
  // order 235 x 2 would end at 255.
  EXPECT_EQ(std::vector<uint8_t>(again, again + 3), (std::vector<uint8_t>{245, 215, 255}));
}

// An 8-bit sample's gain rounds to the nearest level: a gain a hair under 1 keeps a
// shadow's level (truncated, a sample of 1 went black in that channel while a channel whose
// gain was a hair over 1 kept it: a colour cast the film does not have); the 16-bit form
// keeps its quotient.
TEST_F(ChannelTablesTest, PackedGainsRoundAnEightBitSampleToTheNearestLevel) {
  Reset(true, false, true);
  // For a sample of 1, the gain 2047/4096 lies just under one half and gives 0, 2048/4096 is
  // exactly one half and goes up to 1, and 6144/4096 = 1.5 goes up to 2.
  TransportTables().packedGains = {{4095, 4095, 2047}, {4097, 2048, 6144}};
  TransportTables().largestSample = 255;
  uint8_t line[6] = {1, 200, 1, 1, 1, 1};
  ApplyPackedGains(line, 2, false);
  EXPECT_EQ(std::vector<uint8_t>(line, line + 6), (std::vector<uint8_t>{1, 200, 0, 1, 1, 2}));
  TransportTables().largestSample = 65535;
  // Here the fraction is cut off: 40000 x 4095 / 4096 = 39990.2 gives 39990, and a sample of 1
  // falls to 0 where the 8-bit form keeps it.
  uint16_t wide[3] = {40000, 1, 3};
  ApplyPackedGains(reinterpret_cast<uint8_t *>(wide), 1, true);
  EXPECT_EQ(std::vector<uint16_t>(wide, wide + 3), (std::vector<uint16_t>{39990, 0, 1}));
}

}  // namespace
