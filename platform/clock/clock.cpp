/*
 * ScaleUs multiplies a wait by the scale, returns the real time to spend and adds the part left
 * out to g_skippedUs. TickCountUs adds that sum to the real time since kStart, so a shortened wait
 * still moves the tick counter by its full length. ScaleUs also feeds the total in simtime, which
 * SimulatedTimeUs reads once RunSimulatedTimeOnLoadedLibraries has been called; from then on only
 * marked device threads feed it.
 */
#include "clock.h"

#include "simtime.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace tavro::clock {
namespace {

using Steady = std::chrono::steady_clock;

const Steady::time_point kStart = Steady::now();
std::atomic<uint64_t> g_skippedUs{0};
// Negative means not read yet; TimeScale fills it in on first use.
std::atomic<double> g_scale{-1.0};
// Set by RunSimulatedTimeOnLoadedLibraries: this copy's devices run on the other copies' waits.
std::atomic<bool> g_onLoadedLibraries{false};
// Set by MarkDeviceThread on a thread that answers for simulated devices.
thread_local bool t_deviceThread = false;

double ReadScale() {
  const char *v = std::getenv("TAVRO_TIME_SCALE");
  if (!v || !*v) return 1.0;
  char *end = nullptr;
  double s = std::strtod(v, &end);
  // Text without a leading number counts as 1, and so does a negative one.
  if (end == v || s < 0) return 1.0;
  return s;
}

uint64_t RealUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - kStart).count();
}

// Returns the real microseconds to wait for a wait of us, recording what is skipped.
uint64_t ScaleUs(uint64_t us) {
  double scale = TimeScale();
  uint64_t real = static_cast<uint64_t>(static_cast<double>(us) * scale);
  // At scale 0.25 a wait of 1000 us leaves 250 real and 750 skipped. A scale above 1 skips
  // nothing, and the test keeps the unsigned subtraction from wrapping.
  if (real < us) {
    g_skippedUs.fetch_add(us - real, std::memory_order_relaxed);
    if (t_deviceThread || !g_onLoadedLibraries.load(std::memory_order_relaxed))
      simtime::AddSkippedUs(us - real);
  }
  return real;
}

}  // namespace

double TimeScale() {
  double s = g_scale.load(std::memory_order_relaxed);
  if (s < 0) {
    s = ReadScale();
    g_scale.store(s, std::memory_order_relaxed);
  }
  return s;
}

void SetTimeScale(double scale) {
  // A negative value must not be stored, or TimeScale would read the environment again.
  g_scale.store(scale < 0 ? 0 : scale);
}

uint64_t TickCountUs() {
  return RealUs() + g_skippedUs.load(std::memory_order_relaxed);
}

uint64_t SimulatedTimeUs() {
  const uint64_t skipped = g_onLoadedLibraries.load(std::memory_order_relaxed)
                               ? simtime::SkippedUs()
                               : g_skippedUs.load(std::memory_order_relaxed);
  return TimeScale() == 0 ? skipped : RealUs() + skipped;
}

void RunSimulatedTimeOnLoadedLibraries() {
  g_onLoadedLibraries.store(true);
}

void MarkDeviceThread() {
  t_deviceThread = true;
}

uint32_t TickCount() {
  // Wraps to 0 after 2^32 ms, about 49.7 days of real and skipped time together.
  return static_cast<uint32_t>(TickCountUs() / 1000);
}

uint32_t ScaleWaitMs(uint32_t ms) {
  return static_cast<uint32_t>(ScaleUs(uint64_t(ms) * 1000) / 1000);
}

void SleepMs(uint32_t ms) {
  uint64_t real = ScaleUs(uint64_t(ms) * 1000);
  if (real > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(real));
  else
    std::this_thread::yield();
}

void PollPauseMs(uint32_t ms) {
  if (TimeScale() > 0) {
    SleepMs(ms);
    return;
  }
  // Called only to record the skipped time; the real wait it returns is 0 here.
  ScaleUs(uint64_t(ms) * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollPauseRealMs));
}

void HolderPauseMs(uint32_t ms) {
  if (TimeScale() > 0) {
    SleepMs(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollPauseRealMs));
}

void BusyWaitUs(uint32_t us) {
  uint64_t real = ScaleUs(us);
  // The deadline runs on RealUs because TickCountUs jumps ahead when another thread skips a wait.
  uint64_t end = RealUs() + real;
  while (RealUs() < end) {
  }
}

void TransferWaitUs(uint32_t us) {
  const uint64_t real = ScaleUs(us);
  if (real >= kTransferSleepMinUs) {
    std::this_thread::sleep_for(std::chrono::microseconds(real));
    return;
  }
  const uint64_t end = RealUs() + real;
  while (RealUs() < end) {
  }
}

LocalTime Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     ms,         tm.tm_wday};
}

}  // namespace tavro::clock
