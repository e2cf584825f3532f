// The entry's one-command gate: a second caller waits in 2000 ms steps of the clock
// layer and never runs inside the gate together with the first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "busyflag.h"
#include "clock.h"

namespace {

class BusyFlagTest : public ::testing::Test {
 protected:
  // A small scale so the 2000 ms steps and the slow command cost a few milliseconds.
  void SetUp() override { tavro::clock::SetTimeScale(0.001); }
  void TearDown() override { tavro::clock::SetTimeScale(0); }
};

TEST_F(BusyFlagTest, SecondCallerWaitsForSlowCommand) {
  CBusyFlag gate(2000);
  std::atomic<bool> firstInside{false};
  std::atomic<bool> firstDone{false};
  std::atomic<bool> overlap{false};
  std::atomic<bool> secondWaiting{false};
  uint32_t waited = 0;

  std::thread first([&] {
    gate.Enter();
    firstInside = true;
    // The slow command starts only once the second caller has taken its start time, so a
    // late-starting second thread cannot find the command already over.
    while (!secondWaiting) std::this_thread::yield();
    tavro::clock::SleepMs(7000);   // the slow command
    firstDone = true;
    gate.Leave();
  });
  while (!firstInside) std::this_thread::yield();
  std::thread second([&] {
    uint32_t start = tavro::clock::TickCount();
    secondWaiting = true;
    gate.Enter();
    waited = tavro::clock::TickCount() - start;
    if (!firstDone) overlap = true;
    gate.Leave();
  });
  first.join();
  second.join();
  EXPECT_FALSE(overlap);
  // The 7 s command keeps the second caller waiting for at least two steps.
  EXPECT_GE(waited, 4000u);
}

TEST_F(BusyFlagTest, ManyCallersOneAtATime) {
  tavro::clock::SetTimeScale(0);
  CBusyFlag gate(2000);
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::atomic<int> entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        gate.Enter();
        int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
        ++entries;
        gate.Leave();
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_EQ(entries.load(), 6 * 300);
}

}  // namespace
