#include "globalmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace tavro::globalmem;

TEST(TwainGlobalMem, BlocksAreZeroFilledAndLockable) {
  Handle h = AllocZeroed(64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Size(h), 64u);
  auto *p = static_cast<uint8_t *>(Lock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  std::memset(p, 0xAB, 64);
  // A second lock gives the same block; each lock needs its unlock.
  EXPECT_EQ(Lock(h), p);
  EXPECT_TRUE(Unlock(h));
  EXPECT_TRUE(Unlock(h));
  EXPECT_FALSE(Unlock(h));
  EXPECT_EQ(static_cast<uint8_t *>(Lock(h))[63], 0xAB);
  EXPECT_TRUE(Unlock(h));
  EXPECT_TRUE(Free(h));
}

TEST(TwainGlobalMem, AnythingButALiveHandleIsRefused) {
  uint8_t plain[32] = {};
  EXPECT_EQ(AllocZeroed(0), nullptr);
  EXPECT_EQ(Lock(nullptr), nullptr);
  EXPECT_EQ(Lock(plain), nullptr);
  EXPECT_FALSE(Unlock(plain));
  EXPECT_FALSE(Free(plain));
  EXPECT_EQ(Size(plain), 0u);

  Handle h = AllocZeroed(8);
  ASSERT_TRUE(Free(h));
  EXPECT_EQ(Lock(h), nullptr);
  EXPECT_FALSE(Free(h));
}
