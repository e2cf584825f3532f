// The start-up wait dialog: shown modally by the main window while ThreadInit finds the
// driver library and opens the scanner. A 500 ms timer animates the wait text with dots
// and ends the modal loop once the thread has set the end flag. The dialog owns the
// thread: destroying the dialog waits for it.
#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <memory>

class ThreadInit;

class TavroDialogInit : public wxDialog {
 public:
  // startDiscovery false builds the dialog without the discovery thread (tests).
  explicit TavroDialogInit(wxWindow *parent, bool startDiscovery = true);
  ~TavroDialogInit() override;

  void OnTimer(wxTimerEvent &event);

  // One timer tick: ends the dialog when the end flag is set, else advances the dots.
  void Tick();
  wxString WaitText() const { return m_pWaitText->GetLabel(); }
  wxTimer &Timer() { return m_Timer; }

  std::atomic<uint8_t> m_bEndDialog{0};

 private:
  wxTimer m_Timer;
  wxStaticText *m_pEmptyText = nullptr;
  wxStaticText *m_pWaitText = nullptr;
  int m_nDots = 0;
  std::unique_ptr<ThreadInit> m_pThread;

  wxDECLARE_EVENT_TABLE();
};

// The one start-up dialog while it exists.
extern TavroDialogInit *g_pMain;

// The number of dots the next tick shows, advancing the counter as the dialog does:
// 1, 3, 5, ..., 19, then 1 again.
int NextWaitDots(int &counter);
