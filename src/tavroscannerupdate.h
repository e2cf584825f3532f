// The scanner status poller: a worker thread that keeps the program's picture of the
// scanner current while nothing else talks to it. It asks for the status word about once
// a second, derives the ready and holder states and latched flags from it, re-reads the
// inquiry data when the scanner becomes ready, follows the frame index, turns the front
// panel buttons into film commands and sends the idle lamp-off. It only tries the scanner
// mutex (zero time-out) and skips its poll while a request holds it.
//
// TavroScanner owns it: StartPoller creates it, StopPoller asks it to stop (poll state 0),
// waits until its loop has ended (state 2) and deletes it.
#pragma once

#include <cstdint>

#include "tavrothread.h"

class TavroScanner;

class TavroScannerUpdate : public TavroThread {
 public:
  // start false leaves the thread waiting for its start flag (tests drive Iterate).
  explicit TavroScannerUpdate(TavroScanner *scanner, bool start = true);
  ~TavroScannerUpdate() override;

  void Entry() override;

  // One pass of the loop: status poll, ready and holder state, frame index, buttons and
  // the pause. Returns false when it ended early without a pause (scanner becoming ready).
  bool Iterate();

  bool PollAllowed() const { return m_bPollAllowed; }
  uint32_t StatusWord() const { return m_nStatus; }

 private:
  // Sends a command without the mutex; the result is ignored.
  void SendUnlocked(int command, void *data);
  void Pause();
  // A failed status, inquiry or frame-index request (other than "becoming ready").
  void RequestFailed();

  TavroScanner *m_pScanner;
  bool m_bPollAllowed = true;
  uint32_t m_nStatus = 0;
  // Whether this round polled and got an answer (not "becoming ready").
  bool m_bPolled = false;
  bool m_bRoundFailed = false;
  // Whether this round found the scanner held by another thread (a scan).
  bool m_bHolderBusy = false;
  // Failed requests in a row, and the rounds left before the next try.
  int m_nFailedRequests = 0;
  int m_nRetryIn = 0;
};
