// The real-time check of tests that run under TAVRO_TIME_SCALE=0, where no wait of the code
// under test should cost real time. A wait that sleeps for real (or blocks until a bound it
// should never reach) spends real time without using the processor; the work of the test
// itself uses the processor. So the check allows a fixed stretch of idle real time and, on top
// of it, the processor time the process spent times the load: a slow build (no optimisation, a
// sanitizer) makes the work slower and gets the room, and on a loaded machine the work waits
// for a processor as long as the load makes it. The load is measured, not assumed: the time
// the test's own thread waited for a processor beside the time it ran (the kernel's schedstat
// of the thread) says how far the machine stretches work; the check allows twice that stretch
// and never less than four. A real sleep waits for no processor and gets no room.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace tavrotest {

class RealTimeCheck {
 public:
  RealTimeCheck() { Restart(); }

  void Restart() {
    m_realStart = std::chrono::steady_clock::now();
    m_cpuStart = ProcessCpu();
    m_threadStart = ThreadSchedule();
  }

  // Success while the real time since the start stays within idle plus the processor time the
  // process used since then (the sum over its threads) times the load.
  ::testing::AssertionResult Within(std::chrono::seconds idle) const {
    const auto real = std::chrono::steady_clock::now() - m_realStart;
    const auto cpu = ProcessCpu() - m_cpuStart;
    const double load = Load();
    const auto allowed = idle + std::chrono::duration_cast<std::chrono::nanoseconds>(load * cpu);
    if (real <= allowed) return ::testing::AssertionSuccess();
    using ms = std::chrono::milliseconds;
    return ::testing::AssertionFailure()
           << "the test took " << std::chrono::duration_cast<ms>(real).count() << " ms of real time, "
           << std::chrono::duration_cast<ms>(cpu).count() << " ms of it on the processor (load allowed "
           << load << "): more than " << std::chrono::duration_cast<ms>(idle).count()
           << " ms were spent waiting beyond the work's share, so some wait took real time";
  }

 private:
  // The least load allowed, for a machine whose kernel keeps no schedule statistics.
  static constexpr double kLoad = 4;

  // Nanoseconds the calling thread ran and waited on a run queue (/proc/thread-self/schedstat).
  struct Schedule {
    double ran = 0;
    double waited = 0;
  };

  static Schedule ThreadSchedule() {
    Schedule s;
    std::ifstream in("/proc/thread-self/schedstat");
    in >> s.ran >> s.waited;
    return in ? s : Schedule{};
  }

  // Twice the stretch of this thread's running by its waits for a processor, at least kLoad.
  double Load() const {
    const Schedule now = ThreadSchedule();
    const double ran = now.ran - m_threadStart.ran;
    const double waited = now.waited - m_threadStart.waited;
    if (ran <= 0 || waited < 0) return kLoad;
    return std::max(kLoad, 2 * (ran + waited) / ran);
  }

  static std::chrono::nanoseconds ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }

  std::chrono::steady_clock::time_point m_realStart;
  std::chrono::nanoseconds m_cpuStart{};
  Schedule m_threadStart;
};

}  // namespace tavrotest
