/*
 * Checks the handle rules of a global memory allocator that hands out fixed and movable blocks.
 * One parameterized test takes both kinds through allocation, nested locks, unlocks and freeing,
 * and a separate test passes in values that are not live handles. Refusals show as null, false or
 * a size of zero.
 */
#include "globalmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace tavro::globalmem;

struct KindCase {
  const char *name;
  Handle (*alloc)(size_t);
  bool fixed;
};

class TwainGlobalMem : public ::testing::TestWithParam<KindCase> {};

TEST_P(TwainGlobalMem, BlocksAreZeroFilledAndLockable) {
  Handle h = GetParam().alloc(64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Size(h), 64u);
  EXPECT_EQ(IsFixed(h), GetParam().fixed);
  auto *p = static_cast<uint8_t *>(Lock(h));
  ASSERT_NE(p, nullptr);
  // A fixed block's handle is its address; a movable one's never is.
  EXPECT_EQ(p == h, GetParam().fixed);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  std::memset(p, 0xAB, 64);
  // A second lock gives the same block; each lock needs its unlock.
  EXPECT_EQ(Lock(h), p);
  EXPECT_TRUE(Unlock(h));
  EXPECT_TRUE(Unlock(h));
  EXPECT_FALSE(Unlock(h));
  // The content has to outlive the moment when no lock is held; byte 63 is the block's last.
  EXPECT_EQ(static_cast<uint8_t *>(Lock(h))[63], 0xAB);
  EXPECT_TRUE(Unlock(h));
  EXPECT_TRUE(Free(h));
  // From here the handle is stale, and each call must recognise that without touching the freed
  // block.
  EXPECT_EQ(Lock(h), nullptr);
  EXPECT_FALSE(Free(h));
  EXPECT_EQ(Size(h), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TwainGlobalMem,
                         ::testing::Values(KindCase{"Fixed", &AllocFixed, true},
                                           KindCase{"Movable", &AllocMovable, false}),
                         [](const ::testing::TestParamInfo<KindCase> &p) {
                           return std::string(p.param.name);
                         });

TEST(TwainGlobalMemRefusal, AnythingButALiveHandleIsRefused) {
  uint8_t plain[32] = {};
  EXPECT_EQ(AllocFixed(0), nullptr);
  EXPECT_EQ(AllocMovable(0), nullptr);
  EXPECT_EQ(Lock(nullptr), nullptr);
  EXPECT_EQ(Lock(plain), nullptr);
  EXPECT_FALSE(Unlock(plain));
  EXPECT_FALSE(Free(plain));
  EXPECT_EQ(Size(plain), 0u);
  EXPECT_FALSE(IsFixed(plain));

  // An address inside a fixed block is not its handle.
  Handle fixed = AllocFixed(16);
  // Being inside a live block is not enough: the lookup has to match the exact handle.
  EXPECT_EQ(Lock(static_cast<uint8_t *>(fixed) + 1), nullptr);
  EXPECT_TRUE(Free(fixed));
}
