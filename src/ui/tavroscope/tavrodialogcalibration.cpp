// The calibration dialog (see tavrodialogcalibration.h).
#include "tavrodialogcalibration.h"

#include "tavrolang.h"
#include "tavroscanner.h"

// Runs one scanner calibration on a worker thread while a timer on the window thread animates the
// waiting label and watches for the end. The constructor starts both. The worker stores the result
// before the end flag and OnTimer reads them the other way round, so once the end flag is seen the
// result is final. This pointer follows the newest dialog and is cleared by its destructor.
TavroDialogCalibration *CalibrationDialog = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogCalibration, wxDialog)
  EVT_TIMER(wxID_ANY, TavroDialogCalibration::OnTimer)
  EVT_SIZE(TavroDialogCalibration::OnSize)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  constexpr int kDotCycle = 20;
}

CalibrationTick NextCalibrationTick(int dots, bool dminBusy, const wxString &dminText,
                                    const wxString &calibratingText) {
  CalibrationTick tick;
  dots = (dots + 1) % kDotCycle;
  // Starting from 0, the first tick shows 1 dot and returns 2, the next shows 3. From 18 it shows
  // 19 and returns 20, and (20 + 1) % 20 brings the label back to 1 dot.
  tick.text = (dminBusy ? dminText : calibratingText) + wxString('.', dots);
  tick.dots = dots + 1;
  return tick;
}

void ThreadCalibration::Entry() {
  // Without a scanner the calibration counts as failed, so the dialog still ends.
  const bool ok = TheScanner && TheScanner->DoCalibration();
  m_succeeded = ok;
  m_end = true;  // last: the dialog may end as soon as it sees it
}

TavroDialogCalibration::TavroDialogCalibration(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(400, 100), wxCAPTION),
      m_timer(this) {
  CalibrationDialog = this;
  CentreOnParent(wxBOTH);
  m_pTextWait = new wxStaticText(this, wxID_ANY, LangText("Dialog_Init_WaitMsg"), wxPoint(10, 20));
  m_pThread = std::make_unique<ThreadCalibration>(m_bEnd, m_bSucceeded);
  m_pThread->SetStartFlag();
  m_timer.Start(kTickMs);
}

TavroDialogCalibration::~TavroDialogCalibration() {
  m_timer.Stop();
  m_pThread.reset();  // joins the worker
  // Another dialog may have taken the pointer over since; only the current holder clears it.
  if (CalibrationDialog == this) CalibrationDialog = nullptr;
}

void TavroDialogCalibration::OnSize(wxSizeEvent &) {}

void TavroDialogCalibration::OnTimer(wxTimerEvent &) {
  if (m_bEnd) {
    m_bEnd = false;
    m_timer.Stop();
    const int code = m_bSucceeded ? kEndDone : kEndFailed;
    SetReturnCode(code);
    // EndModal is valid only inside a modal loop, so a dialog shown modelessly is hidden instead.
    if (IsModal())
      EndModal(code);
    else
      Hide();
    return;
  }
  const bool dmin = TheScanner && TheScanner->m_bDminBusy;
  const CalibrationTick tick =
      NextCalibrationTick(m_nDots, dmin, LangText("Dialog_DminAlignment"), LangText("Dialog_Calibrating"));
  m_nDots = tick.dots;
  m_pTextWait->SetLabel(tick.text);
}
