// The manual film mode notice: on model 93, black and white film is fed by hand, and the
// main tool panel says so after its film-profile menu unless the user ticked "do not
// remind me again" (DontRemindMeFilmMsg, set as soon as the box changes). OK ends with
// 5101.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>

class TavroDialogFilmManualModeMsg : public wxDialog {
 public:
  static constexpr int kEnd = 5101;
  static constexpr int kWidth = 700;
  static constexpr int kHeight = 220;

  explicit TavroDialogFilmManualModeMsg(wxWindow *parent);

  void OnButton(wxCommandEvent &event);
  void OnCheckBox(wxCommandEvent &event);

  wxCheckBox *m_pCheckRemind = nullptr;
  wxButton *m_pButtonOK = nullptr;

  wxDECLARE_EVENT_TABLE();
};

// The notice, when the model, the film type and the setting ask for it (modal, on the
// parent); true when it was shown.
bool ShowFilmManualModeMsgIfDue(wxWindow *parent, int modelCode);
