#include "clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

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

// A polling loop's pause under scale 0 keeps the simulated time of each round but gives the
// processor up for a real moment, so that the loop does not spin a core.
TEST(ClockTest, PollPauseAtScaleZeroCountsItsTimeAndSleepsBriefly) {
  SetTimeScale(0);
  const uint64_t simulatedStart = SimulatedTimeUs();
  const uint32_t tickStart = TickCount();
  const auto realStart = std::chrono::steady_clock::now();
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) PollPauseMs(900);
  const auto realUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - realStart)
          .count();
  EXPECT_GE(SimulatedTimeUs() - simulatedStart, kRounds * 900'000u) << "each pause counts its whole time";
  EXPECT_GE(TickCount() - tickStart, kRounds * 900u);
  EXPECT_GE(realUs, kRounds * kPollPauseRealMs * 1000) << "each pause sleeps for real instead of yielding";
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

// A device request's wait: at real time the thread sleeps through it, at scale 0 it costs
// nothing but its skipped time, and a scaled wait too short to sleep keeps its length.
TEST(ClockTest, TransferWaitSleepsAtRealTimeAndCostsNothingAtScaleZero) {
  const auto threadCpuUs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000 + uint64_t(t.tv_nsec) / 1000;
  };
  constexpr int kRounds = 200;
  constexpr uint32_t kUs = 500;
  SetTimeScale(1);
  auto start = std::chrono::steady_clock::now();
  const uint64_t cpuStart = threadCpuUs();
  for (int i = 0; i < kRounds; ++i) TransferWaitUs(kUs);
  const uint64_t cpu = threadCpuUs() - cpuStart;
  auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(us, kRounds * kUs);
  EXPECT_LT(cpu, kRounds * kUs / 4) << "the waits kept the processor busy";

  SetTimeScale(0.1);  // 50 us: too short to sleep
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) TransferWaitUs(kUs);
  us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(us, kRounds * kUs / 10);

  SetTimeScale(0);
  const uint64_t simulatedStart = SimulatedTimeUs();
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) TransferWaitUs(kUs);
  us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(us, kRounds * kUs / 10);
  EXPECT_GE(SimulatedTimeUs() - simulatedStart, uint64_t(kRounds) * kUs);
}
