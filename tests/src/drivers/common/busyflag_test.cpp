// The driver entries' one-command gate: a second caller waits in fixed steps of the clock
// layer (2000 ms in the older line's drivers, 1000 ms in the HX driver) and never runs
// inside the gate together with the first.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "busyflag.h"
#include "clock.h"

namespace {

struct GateCase {
  const char *name;
  uint32_t stepMs;     // the driver's polling step
  uint32_t commandMs;  // how long the first command runs
  uint32_t minWaitMs;  // the second caller's wait is at least this
};
void PrintTo(const GateCase &c, std::ostream *os) {
  *os << c.name;
}

const GateCase kGates[] = {
    {"OlderLine", 2000, 7000, 4000},  // a 7 s command keeps it waiting for two steps or more
    {"HX", 1000, 3500, 3000},
};

class BusyFlagTest : public ::testing::TestWithParam<GateCase> {
 protected:
  // A small scale so the steps and the slow command cost a few milliseconds.
  void SetUp() override { tavro::clock::SetTimeScale(0.001); }
  void TearDown() override { tavro::clock::SetTimeScale(0); }
};

TEST_P(BusyFlagTest, SecondCallerWaitsForSlowCommand) {
  const GateCase &c = GetParam();
  CBusyFlag gate(c.stepMs);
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
    tavro::clock::SleepMs(c.commandMs);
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
  EXPECT_GE(waited, c.minWaitMs);
}

TEST_P(BusyFlagTest, ManyCallersOneAtATime) {
  tavro::clock::SetTimeScale(0);
  CBusyFlag gate(GetParam().stepMs);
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

INSTANTIATE_TEST_SUITE_P(Drivers, BusyFlagTest, ::testing::ValuesIn(kGates),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
