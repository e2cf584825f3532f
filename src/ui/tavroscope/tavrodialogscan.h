// The modal dialog of one final scan. Its constructor prepares the film terms, shows a
// summary of the scan, checks that the output names are usable (outside the hand-over
// mode) and starts the scan thread, which it owns. A 100 ms timer mirrors the thread's
// progress and status text, with a waiting text before the first progress; Cancel asks
// through the confirmation and then raises the cancel flags the thread polls. When the
// thread has ended, the timer ends the dialog with 5100 (completed) or 5101 (cancelled,
// stopped by an error, or never started).
#pragma once

#include <atomic>
#include <memory>

#include "tavrodialogprogressbase.h"

// The simulated progress of model 81's scans (percent).
extern std::atomic<int> ScanSimulatedPercent;
// The release file was fetched in this program run.
extern bool UpdateFileFetched;

class UpdateListFetch;

class TavroDialogScan : public TavroDialogScanBase {
 public:
  explicit TavroDialogScan(wxWindow *parent);
  // Joins the thread, repaints the viewer and sets the priority back to normal.
  ~TavroDialogScan() override;

  void OnButton(wxCommandEvent &event);
  void OnTimer(wxTimerEvent &event);

  // The status line, the progress bar, the Cancel button, the timer, the confirmation and
  // the waiting state are the base's.
  wxStaticText *m_pStaticSummary = nullptr;
  wxStaticText *m_pStaticScanNumber = nullptr;
  // Set when the constructor did not start the thread (an unusable folder, or No to
  // replacing existing files): the dialog then ends as cancelled.
  bool m_bStartStopped = false;

 protected:
  void ConfirmedCancel() override;
  bool StartStopped() const override { return m_bStartStopped; }

 private:
  // The output-name check; false when the start is stopped.
  bool CheckOutputNames();

  // The once-per-run fetch of the update list, joined by the destructor.
  std::unique_ptr<UpdateListFetch> m_pListFetch;

  wxDECLARE_EVENT_TABLE();
};
