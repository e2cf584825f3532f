// The manual film mode notice (see tavrodialogfilmmanual.h).
#include "tavrodialogfilmmanual.h"

#include <wx/stattext.h>

#include "controlfit.h"
#include "tavrolang.h"
#include "tavrosettings.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogFilmManualModeMsg, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogFilmManualModeMsg::OnButton)
  EVT_CHECKBOX(wxID_ANY, TavroDialogFilmManualModeMsg::OnCheckBox)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  constexpr int kModelManualFilm = 93;
  // An index into the film types, where 2 is black and white.
  constexpr int kFilmTypeManual = 2;
}  // namespace

TavroDialogFilmManualModeMsg::TavroDialogFilmManualModeMsg(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(kWidth, kHeight),
               wxCAPTION) {
  Centre(wxBOTH);
  new wxStaticText(this, wxID_ANY, LangText("Dialog_FilmManualModeMsg"), wxPoint(30, 30));
  m_pCheckRemind = new wxCheckBox(this, wxID_ANY, LangText("Dont_Remind_Me_Again"), wxPoint(30, 144));
  // With kWidth 700 this is 700 / 4 - 20 = 155. The button then starts at x = 318 + 155 + 21 = 494
  // and ends at 649, inside the dialog.
  const int buttonWidth = kWidth / 4 - 20;
  m_pButtonOK = new wxButton(this, wxID_ANY, LangText("Base_OK"),
                             wxPoint((kWidth / 2 - 32) + buttonWidth + 21, 133), wxSize(buttonWidth, 33));
  KeepControlsToBestSize(this);  // every text whole in every language
}

void TavroDialogFilmManualModeMsg::OnButton(wxCommandEvent &event) {
  // Both controls were created with wxID_ANY, so the sender is recognised by its object instead of
  // an id.
  if (event.GetEventObject() != m_pButtonOK) return;
  SetReturnCode(kEnd);
  if (IsModal())
    EndModal(kEnd);
  else
    Hide();
}

void TavroDialogFilmManualModeMsg::OnCheckBox(wxCommandEvent &event) {
  if (event.GetEventObject() != m_pCheckRemind) return;
  // Takes effect at once, without waiting for OK, and unticking the box brings the reminder back.
  DontRemindMeFilmMsg = m_pCheckRemind->GetValue();
}

bool ShowFilmManualModeMsgIfDue(wxWindow *parent, int modelCode) {
  // All three conditions must hold; otherwise no dialog is built.
  if (modelCode != kModelManualFilm || FilmTypeIndex != kFilmTypeManual || DontRemindMeFilmMsg) return false;
  TavroDialogFilmManualModeMsg dialog(parent);
  // Blocks until the user presses OK. The end code is ignored because the notice has only one
  // outcome.
  dialog.ShowModal();
  return true;
}
