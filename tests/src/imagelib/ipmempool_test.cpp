// The large-block pool: carving by the half-chunk rule, first-fit reuse, unknown blocks.
#include "ipmempool.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class MemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.SetChunks({{chunk_, 100}}); }
  alignas(16) uint8_t chunk_[100] = {};
  CZEL_Mem_Pool pool_;
};

TEST_F(MemPoolTest, CarvesByTheHalfChunkRuleUntilExhausted) {
  EXPECT_EQ(pool_.Alloc(40), chunk_);       // 60 remain, not under 50: a 40-byte block
  EXPECT_EQ(pool_.Alloc(20), chunk_ + 40);  // 40 would remain: the block takes all 60
  ASSERT_EQ(pool_.m_LentBlocks.size(), 2u);
  EXPECT_EQ(pool_.m_LentBlocks[0].dwSize, 40u);
  EXPECT_EQ(pool_.m_LentBlocks[1].dwSize, 60u);
  EXPECT_EQ(pool_.m_LentChunks[0].dwUsed, 100u);
  EXPECT_EQ(pool_.m_LentChunks[0].bInUse, 1);
  EXPECT_EQ(pool_.Alloc(1), nullptr);
}

TEST_F(MemPoolTest, FreedBlockIsReusedWholeByFirstFit) {
  void *first = pool_.Alloc(40);
  pool_.Alloc(20);
  EXPECT_EQ(pool_.Free(&first), 0);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(pool_.Alloc(30), chunk_);
  EXPECT_EQ(pool_.m_LentBlocks[0].dwSize, 40u);  // the block keeps its full size
  EXPECT_EQ(pool_.Alloc(50), nullptr);           // both blocks in use, chunk exhausted
}

TEST_F(MemPoolTest, FirstFitSkipsBlocksThatAreTooSmall) {
  void *a = pool_.Alloc(10);  // 90 remain
  void *b = pool_.Alloc(30);  // 60 remain
  pool_.Free(&a);
  pool_.Free(&b);
  EXPECT_EQ(pool_.Alloc(20), chunk_ + 10);  // the 10-byte block is too small
}

TEST_F(MemPoolTest, UnknownPointerGives80002AndIsNulled) {
  void *stranger = chunk_ + 5;
  EXPECT_EQ(pool_.Free(&stranger), IP_ERR_POOL_BLOCK_NOT_FOUND);
  EXPECT_EQ(stranger, nullptr);
  void *block = pool_.Alloc(40);
  void *copy = block;
  EXPECT_EQ(pool_.Free(&block), 0);
  EXPECT_EQ(pool_.Free(&copy), 0);  // a block may be freed again; it stays a block
}

TEST_F(MemPoolTest, SetChunksForgetsEveryEarlierBlock) {
  void *block = pool_.Alloc(40);
  uint8_t other[64];
  pool_.SetChunks({{other, 64}});
  EXPECT_EQ(pool_.Free(&block), IP_ERR_POOL_BLOCK_NOT_FOUND);
  EXPECT_EQ(pool_.Alloc(64), other);
}

TEST_F(MemPoolTest, EmptyListAndClearLeaveNothingToAllocate) {
  pool_.SetChunks({});
  EXPECT_EQ(pool_.Alloc(1), nullptr);
  pool_.SetChunks({{chunk_, 100}});
  pool_.Clear();
  EXPECT_EQ(pool_.Alloc(1), nullptr);
}

TEST(MemPoolChunks, LentChunksInOrderThenOwnedChunks) {
  uint8_t a[16], b[64];
  CZEL_Mem_Pool pool;
  pool.SetChunks({{a, 16}, {b, 64}});
  EXPECT_EQ(pool.Alloc(32), b);  // the first chunk is too small
  EXPECT_EQ(pool.Alloc(8), a);
  uint8_t *owned = static_cast<uint8_t *>(std::malloc(128));
  pool.m_OwnedChunks.push_back(CZEL_Mem_Entry{0, owned, 128, 0});
  EXPECT_EQ(pool.Alloc(100), owned);  // lent chunks exhausted
  ASSERT_EQ(pool.m_OwnedBlocks.size(), 1u);
  // The destructor frees the owned chunk (checked under the sanitizers) and not a or b.
}

}  // namespace
