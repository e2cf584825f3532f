// Runs a prescan or scan thread the way its progress dialog watches it: while the thread
// runs, this thread keeps reading what the dialog's timer reads (the percentage, the cancel
// flags, the status text under its mutex, the scanner's line count and busy flags). A test
// that runs the pipeline through it checks those hand-overs too (the thread checker sees
// both sides).
#pragma once

#include <chrono>
#include <thread>

#include "tavroglobals.h"
#include "tavroscanner.h"

namespace tavrotest {

struct DialogReads {
  long ticks = 0;
  int lastPercent = 0;
};

template <class Thread>
DialogReads RunPolledByDialog(Thread &thread) {
  DialogReads reads;
  thread.SetStartFlag();
  while (!thread.IsFinished()) {
    reads.lastPercent = ScanProgress;
    (void)ScanCancel.load();
    (void)GetStatusText();
    if (TheScanner) {
      (void)TheScanner->m_nLinesReceived.load();
      (void)TheScanner->m_bDminBusy.load();
      (void)TheScanner->m_bCancel.load();
    }
    ++reads.ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread.Join();
  return reads;
}

}  // namespace tavrotest
