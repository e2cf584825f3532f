// The one-command-at-a-time gate of a driver library's entry: a second caller waits in
// fixed steps (2000 ms in the older line's drivers, 1000 ms in the HX driver) until the
// running command ends. Testing and taking the flag is one atomic exchange, so two
// waiting callers can never both pass. The running command may wait for a message box that
// only the program's window thread shows: a window thread waiting here shows it meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

#include "clock.h"
#include "msgbox.h"

class CBusyFlag {
 public:
  explicit CBusyFlag(uint32_t stepMs) : m_StepMs(stepMs) {}

  // Waits while a command runs, then marks the library busy.
  void Enter() {
    while (m_Idle.exchange(0, std::memory_order_acquire) == 0) {
      if (tavro::msgbox::OnWindowThread())
        tavro::msgbox::PauseShowing(tavro::clock::ScaleWaitMs(m_StepMs));
      else
        tavro::clock::SleepMs(m_StepMs);
    }
  }
  // Marks the library idle again.
  void Leave() { m_Idle.store(1, std::memory_order_release); }

 private:
  std::atomic<uint32_t> m_Idle{1};  // 1 = idle, 0 = a command is running
  const uint32_t m_StepMs;
};
