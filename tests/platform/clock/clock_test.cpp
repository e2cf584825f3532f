#include "clock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tavro::clock;

TEST(ClockTest, ScaleZeroSkipsWaitsButAdvancesTicks) {
  SetTimeScale(0);
  auto realStart = std::chrono::steady_clock::now();
  uint32_t tickStart = TickCount();
  SleepMs(70000);
  BusyWaitUs(1500000);
  auto realMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart)
          .count();
  EXPECT_LT(realMs, 500);
  EXPECT_GE(TickCount() - tickStart, 71500u);
}

TEST(ClockTest, PollLoopAgainstTicksEndsInTheSameNumberOfSteps) {
  SetTimeScale(0);
  const auto realStart = std::chrono::steady_clock::now();
  uint32_t start = TickCount();
  int steps = 0;
  while (TickCount() - start < 15000) {
    SleepMs(100);
    ++steps;
  }
  // The ticks are the skipped time plus the real time the loop took: on a loaded machine
  // each 100 ms of real time stands for one skipped sleep fewer.
  const auto realMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart)
          .count();
  EXPECT_GE(steps, 140 - static_cast<int>(realMs / 100)) << realMs << " ms real";
  EXPECT_LE(steps, 150);
}

TEST(ClockTest, ScaleOneWaitsForReal) {
  SetTimeScale(1);
  auto start = std::chrono::steady_clock::now();
  SleepMs(30);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 29);
  SetTimeScale(0);
}

TEST(ClockTest, LocalTimeIsPlausible) {
  LocalTime t = Now();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LE(t.hour, 23);
  EXPECT_LT(t.millisecond, 1000);
}
