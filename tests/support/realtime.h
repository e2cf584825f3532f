// The real-time check of tests that run under TAVRO_TIME_SCALE=0, where no wait of the code
// under test should cost real time. A wait that sleeps for real (or blocks until a bound it
// should never reach) spends real time without using the processor; the work of the test
// itself uses the processor. So the check allows a fixed stretch of idle real time and, on top
// of it, twice the processor time the process spent: a slow build (no optimisation, a
// sanitizer) makes the work slower and gets the room, a machine loaded four times over (a
// shared build machine running sanitizer builds beside other work) stretches the work to four
// times its processor time and still fits, a real sleep gets no room.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>

namespace tavrotest {

class RealTimeCheck {
 public:
  RealTimeCheck() { Restart(); }

  void Restart() {
    m_realStart = std::chrono::steady_clock::now();
    m_cpuStart = ProcessCpu();
  }

  // Success while the real time since the start stays within idle plus twice the processor
  // time the process used since then (the sum over its threads).
  ::testing::AssertionResult Within(std::chrono::seconds idle) const {
    const auto real = std::chrono::steady_clock::now() - m_realStart;
    const auto cpu = ProcessCpu() - m_cpuStart;
    if (real <= idle + kLoad * cpu) return ::testing::AssertionSuccess();
    using ms = std::chrono::milliseconds;
    return ::testing::AssertionFailure()
           << "the test took " << std::chrono::duration_cast<ms>(real).count() << " ms of real time, "
           << std::chrono::duration_cast<ms>(cpu).count() << " ms of it on the processor: more than "
           << std::chrono::duration_cast<ms>(idle).count()
           << " ms were spent waiting beyond the work's share, so some wait took real time";
  }

 private:
  // How many times over the machine may be loaded: the work's real time per processor time.
  static constexpr int kLoad = 4;

  static std::chrono::nanoseconds ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }

  std::chrono::steady_clock::time_point m_realStart;
  std::chrono::nanoseconds m_cpuStart{};
};

}  // namespace tavrotest
