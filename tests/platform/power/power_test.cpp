/*
 * Checks that nested requests reach the backend's callbacks only once, at the first request and
 * the last release, and that each test puts the previous backend back at its end.
 */
#include "power.h"

#include <gtest/gtest.h>

using namespace tavro::power;

TEST(PowerTest, RequestsAreCountedAndReachTheBackendOnce) {
  int acquired = 0, released = 0;
  Backend previous = SetBackend({[&] { ++acquired; }, [&] { ++released; }});
  EXPECT_FALSE(AwakeRequested());
  {
    KeepAwake scan;
    EXPECT_TRUE(AwakeRequested());
    {
      KeepAwake nested;
      EXPECT_EQ(acquired, 1);
    }
    EXPECT_EQ(released, 0);
    EXPECT_TRUE(AwakeRequested());
  }
  EXPECT_EQ(acquired, 1);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(AwakeRequested());
  ReleaseAwake();  // one release too many is ignored
  EXPECT_EQ(released, 1);
  SetBackend(previous);
}

TEST(PowerTest, BackendChangeWhileHeldMovesTheRequest) {
  int a1 = 0, r1 = 0, a2 = 0, r2 = 0;
  Backend previous = SetBackend({[&] { ++a1; }, [&] { ++r1; }});
  RequestAwake();
  // The request is still held here, so the swap must release it through the old callbacks and
  // acquire it through the new ones.
  SetBackend({[&] { ++a2; }, [&] { ++r2; }});
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(a2, 1);
  ReleaseAwake();
  EXPECT_EQ(r2, 1);
  SetBackend(previous);
}
