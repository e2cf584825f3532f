// The calibration dialog: runs the scanner's calibration (command 51) on its own worker
// thread while a waiting label grows its dots every 500 ms, and ends by itself on the
// first tick after the calibration returned: with 0 when it succeeded, with 5101 when it
// failed. The dialog owns the thread and joins it before it goes; the thread reports
// through two atomics of the dialog and touches no window.
#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>

#include "tavrothread.h"

class TavroDialogCalibration;

// The open calibration dialog, else null.
extern TavroDialogCalibration *CalibrationDialog;

// One tick of the waiting label: the counter advances by one (modulo 20), the text is the
// D-min alignment text while the scanner aligns on the film base, else the calibrating
// text, followed by that many dots; then the counter advances once more. Ticks therefore
// show 1, 3, ... 19 dots and then 1 again.
struct CalibrationTick {
  wxString text;
  int dots;  // the counter after the tick
};
CalibrationTick NextCalibrationTick(int dots, bool dminBusy, const wxString &dminText,
                                    const wxString &calibratingText);

// The worker: TavroScanner::DoCalibration, then the two flags it was given.
class ThreadCalibration : public TavroThread {
 public:
  ThreadCalibration(std::atomic<bool> &end, std::atomic<bool> &succeeded)
      : m_end(end), m_succeeded(succeeded) {}
  ~ThreadCalibration() override { Join(); }
  void Entry() override;

 private:
  std::atomic<bool> &m_end;
  std::atomic<bool> &m_succeeded;
};

class TavroDialogCalibration : public wxDialog {
 public:
  // The end codes.
  static constexpr int kEndDone = 0;
  static constexpr int kEndFailed = 5101;
  static constexpr int kTickMs = 500;

  explicit TavroDialogCalibration(wxWindow *parent);
  // Stops the timer, joins the worker and clears CalibrationDialog.
  ~TavroDialogCalibration() override;

  void OnTimer(wxTimerEvent &event);
  // Keeps the label where it was placed: without it the toolkit stretches a dialog's only
  // child over the whole client area.
  void OnSize(wxSizeEvent &event);

  std::atomic<bool> m_bEnd{false};
  std::atomic<bool> m_bSucceeded{false};
  wxTimer m_timer;
  wxStaticText *m_pTextWait = nullptr;
  int m_nDots = 0;

 private:
  std::unique_ptr<ThreadCalibration> m_pThread;

  wxDECLARE_EVENT_TABLE();
};
