// The cancel confirmation (see tavrodialogprescanstop.h).
#include "tavrodialogprescanstop.h"

#include <wx/stattext.h>
#include <wx/timer.h>

#include "progressmodel.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroscanshared.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogPrescanStop, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogPrescanStop::OnButton)
  EVT_TIMER(wxID_ANY, TavroDialogPrescanStop::OnTimer)
wxEND_EVENT_TABLE();
// clang-format on

TavroDialogPrescanStop::TavroDialogPrescanStop(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(400, 140), wxCAPTION,
               "dialog") {
  new wxStaticText(this, wxID_ANY, LangText("Dialog_PrescanStop_Msg"), wxPoint(10, 10), wxDefaultSize, 0);
  m_pButtonYes = new wxButton(this, wxID_ANY, LangText("Base_Yes"), wxPoint(100, 70), wxDefaultSize, 0);
  m_pButtonNo = new wxButton(this, wxID_ANY, LangText("Base_No"), wxPoint(200, 70), wxDefaultSize, 0);
  // A Return that reaches the question unasked for (the one that pressed Cancel, repeated, or
  // one meant for the window under it) keeps the scan going: No is the default and has the
  // focus, so that only a deliberate Yes stops the scan.
  m_pButtonNo->SetDefault();
  m_pButtonNo->SetFocus();
  Centre(wxBOTH);
}

void TavroDialogPrescanStop::OnButton(wxCommandEvent &event) {
  if (event.GetEventObject() == m_pButtonYes) {
    TAVRO_LOG(2, "Cancel Scan : Yes Button ..................");
    CancelConfirmed = 1;
    End(progress::kConfirmYes);
  } else if (event.GetEventObject() == m_pButtonNo) {
    End(progress::kConfirmNo);
  }
}

void TavroDialogPrescanStop::End(int code) {
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

void TavroDialogPrescanStop::OnTimer(wxTimerEvent &) {}
