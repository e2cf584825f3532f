// The cancel confirmation of both progress dialogs: a small Yes/No window. Yes (5103)
// logs the choice and raises the cancel request for the model-81 status file; No ends
// with 5104. It has no close box and no other way to close.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>

class TavroDialogPrescanStop : public wxDialog {
 public:
  explicit TavroDialogPrescanStop(wxWindow *parent);

  void OnButton(wxCommandEvent &event);
  // The table's timer entry: the confirmation owns no timer.
  void OnTimer(wxTimerEvent &event);

  wxButton *m_pButtonYes = nullptr;
  wxButton *m_pButtonNo = nullptr;

 private:
  void End(int code);
  wxDECLARE_EVENT_TABLE();
};
