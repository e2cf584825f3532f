// The bases of the two progress dialogs (prescan and scan).
//
// TavroDialogProgressBase holds what both dialogs share: the status line, the progress
// bar, the Cancel button, the 100 ms timer and its tick, the cancel confirmation, the end
// of the dialog, and the worker thread it owns. Each dialog supplies what differs (the
// simulated percent, its texts, how the waiting text is stored, the cancel flags it
// raises) and its own event table, whose handlers forward here.
//
// The thread sets done when it has ended and, with it, why (cancelled or failed); the
// timer only polls these flags, the thread's own end and the shared progress values, and
// no thread touches a window. A thread that has ended without setting done ends the
// dialog as a run stopped by an error: the dialog never outwaits a thread that is gone.
// The thread is joined before the dialog goes, so it never outlives the flags it writes.
// A test replaces the thread through SetWorkerFactory (an empty function restores the
// prescan or scan thread).
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>

#include "tavroprescan.h"
#include "tavroscan.h"
#include "tavrothread.h"

class TavroDialogPrescanStop;

class TavroDialogProgressBase : public wxDialog {
 public:
  // What a dialog supplies to the shared tick.
  struct Kind {
    bool scan;                           // the scan dialog (else the prescan dialog)
    std::atomic<int> *simulatedPercent;  // model 81's simulated percent
    const char *simulatedCancelLog;      // logged before it when a cancel is requested
    bool storeWaitingTextOnFreeLock;     // the waiting text skips a busy status mutex
  };

  TavroDialogProgressBase(wxWindow *parent, const wxString &title, const wxSize &size, const Kind &kind);
  // Joins the worker (see JoinWorker).
  ~TavroDialogProgressBase() override;

  // m_bDone: the thread ended (or the dialog decided not to start one).
  virtual bool Done() const = 0;
  // m_bAborted: the thread stopped on a cancel or an error.
  virtual bool Aborted() const = 0;

  wxStaticText *m_pStaticStatus = nullptr;
  wxGauge *m_pGauge = nullptr;
  wxButton *m_pButtonCancel = nullptr;
  wxTimer m_timer;
  // The confirmation while it is shown, else null.
  TavroDialogPrescanStop *m_pStopDialog = nullptr;
  int m_nDots = 0;
  bool m_bWaiting = true;

 protected:
  // One 100 ms tick: the end of the dialog once the thread is done and no confirmation
  // is open; else the progress bar, the percent log line and the status line.
  void ProgressTick();
  // Runs the confirmation; on Yes, ConfirmedCancel.
  void AskCancel();
  // The flags a confirmed cancel raises.
  virtual void ConfirmedCancel() = 0;
  // Clears done (the thread has ended; nothing else sets it again).
  virtual void ClearDone() = 0;
  // Marks the run failed: its thread ended without telling its end.
  virtual void MarkFailed() = 0;
  // The scan dialog did not start its thread.
  virtual bool StartStopped() const { return false; }

  // Keeps the worker and sets its start flag.
  void StartWorker(std::unique_ptr<TavroThread> worker);
  // Waits for the worker. One still running (the dialog goes before the thread reported
  // its end) is first asked to stop through the shared cancel flags.
  void JoinWorker();

 private:
  void EndOfDialog();
  // The worker has ended without setting done.
  bool WorkerEndedUntold() const;
  // Model 81's simulated progress; true when the status file reported a running scan.
  bool SimulatedProgressStep();

  Kind m_kind;
  std::unique_ptr<TavroThread> m_pWorker;
  // The person confirmed the cancel: the run's end is theirs, no failure to report.
  bool m_bCancelConfirmed = false;
  // The worker ended without setting done: the dialog ends as for a failed run.
  bool m_bEndedUntold = false;
};

class TavroDialogScanBase : public TavroDialogProgressBase {
 public:
  using WorkerFactory = std::function<std::unique_ptr<TavroThread>(ScanStatus *status)>;
  static void SetWorkerFactory(WorkerFactory factory);

  TavroDialogScanBase(wxWindow *parent, const wxString &title, const wxSize &size, const Kind &kind)
      : TavroDialogProgressBase(parent, title, size, kind) {}

  bool Done() const override { return m_Status.done != 0; }
  bool Aborted() const override { return m_Status.cancelled != 0 || m_Status.failed != 0; }

  ScanStatus m_Status;

 protected:
  void ClearDone() override { m_Status.done = 0; }
  void MarkFailed() override { m_Status.failed = 1; }
  // Creates the scan thread (or the test's worker) with m_Status and starts it.
  void StartScanThread();
};

class TavroDialogPrescanBase : public TavroDialogProgressBase {
 public:
  using WorkerFactory = std::function<std::unique_ptr<TavroThread>(PrescanStatus *status)>;
  static void SetWorkerFactory(WorkerFactory factory);

  TavroDialogPrescanBase(wxWindow *parent, const wxString &title, const wxSize &size, const Kind &kind)
      : TavroDialogProgressBase(parent, title, size, kind) {}

  // A cancel ends the prescan thread as failed.
  bool Done() const override { return m_Status.done != 0; }
  bool Aborted() const override { return m_Status.failed != 0; }

  PrescanStatus m_Status;

 protected:
  void ClearDone() override { m_Status.done = 0; }
  void MarkFailed() override { m_Status.failed = 1; }
  // Creates the prescan thread (or the test's worker) with m_Status and starts it.
  void StartPrescanThread(TavroDialogPrescan *owner);
};
