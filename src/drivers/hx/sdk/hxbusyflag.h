// The one-command-at-a-time gate of the HX driver's entry: a second caller sleeps in
// 1000 ms steps until the running command ends. Testing and taking the flag is one
// atomic exchange, so callers that do not serialise themselves never run together.
#pragma once

#include <atomic>
#include <cstdint>

#include "clock.h"

class HXBusyFlag {
 public:
  static constexpr uint32_t kPollMs = 1000;

  // Waits while a command runs, then marks the library busy.
  void Enter() {
    while (m_Idle.exchange(0, std::memory_order_acquire) == 0) tavro::clock::SleepMs(kPollMs);
  }
  // Marks the library idle again.
  void Leave() { m_Idle.store(1, std::memory_order_release); }

 private:
  std::atomic<int32_t> m_Idle{1};  // 1 = idle, 0 = a command is running
};
