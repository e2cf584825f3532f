// The advanced setting dialog (see tavrodialogadvancedsetting.h).
#include "tavrodialogadvancedsetting.h"

#include "anyid.h"
#include "controlfit.h"
#include "preferencemodel.h"
#include "tavrodialogframesetting.h"
#include "tavrolang.h"
#include "tavroscan.h"
#include "tavrosettings.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogAdvancedSetting, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogAdvancedSetting::OnButton)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogAdvancedSetting::TavroDialogAdvancedSetting(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(900, 400), wxCAPTION, "dialog") {
  // Forces the film type into 0..2: 0 and 1 stay, anything else, such as -1 or 7, becomes 2. The
  // title and the page use the same value, and the page indexes the per-film settings with it.
  const int ft = AdvancedSettingFilmType == 0 || AdvancedSettingFilmType == 1 ? AdvancedSettingFilmType : 2;
  SetTitle(LangText(preference::FilmTypeTitleKey(ft)) + " " + LangText("Dialog_Preference"));
  const wxSize client = GetClientSize();
  const wxFont normal = GetFont();
  wxFont bold = normal;
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  m_pNotebook = new wxNotebook(this, wxID_ANY, wxPoint(1, 0), wxSize(client.GetWidth(), 320), 0, "notebook");
  // The page is created while the notebook has the normal font, because a new child window takes
  // over its parent's font. Bold is set only after AddPage, so that it is meant for the tab alone.
  m_pNotebook->SetFont(normal);
  m_pPage = new TavroDialogPreference_AdvancedSetting(m_pNotebook, ft);
  m_pNotebook->AddPage(m_pPage, preference::TabLabel(LangText("Dialog_Preference_AdvancedSetting")), false);
  m_pNotebook->SetFont(bold);
  m_pButtonOK = new wxButton(this, ID_ButtonOK, LangText("Base_OK"), wxPoint(10, 330));
  m_pButtonDefault =
      new wxButton(this, ID_ButtonDefault, LangText("Dialog_Preference_Reset"), wxPoint(100, 330));
  m_pButtonCancel = new wxButton(this, ID_ButtonCancel, LangText("Base_Cancel"), wxPoint(500, 330));
  KeepControlsToBestSize(this);  // every text whole in every language
  // Placed after the fitting, which may have changed the button's width. With a client width of
  // 890 and a button 90 wide, x becomes 790.
  m_pButtonCancel->Move(client.GetWidth() - m_pButtonCancel->GetSize().GetWidth() - 10, 330);
  m_pButtonOK->SetFocus();
  Centre(wxBOTH);
}

// Covers a dialog destroyed while still shown, where Show(false) has not run to return the
// tooltip.
TavroDialogAdvancedSetting::~TavroDialogAdvancedSetting() {
  m_tooltip.GiveBack();
}

// Hide is Show(false) in wxWidgets, so closing through End also passes here and returns the
// tooltip.
bool TavroDialogAdvancedSetting::Show(bool show) {
  if (show)
    m_tooltip.Take();
  else
    m_tooltip.GiveBack();
  return wxDialog::Show(show);
}

void TavroDialogAdvancedSetting::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogAdvancedSetting, wxCommandEvent> kRows[] = {
      {ID_ButtonOK, &TavroDialogAdvancedSetting::OnButtonOK},
      {ID_ButtonDefault, &TavroDialogAdvancedSetting::OnButtonDefault},
      {ID_ButtonCancel, &TavroDialogAdvancedSetting::OnButtonCancel},
  };
  DispatchAnyId(*this, kRows, event);
  // Runs after each of the three buttons, Cancel included, and after the handler, so that on OK it
  // meets the stored settings. The dialog still exists then, because End does not destroy it.
  preference::AfterButton(ScannerModelCode(), ScanMode);
}

// Stores first: the page may put up a message while storing, and the dialog stays visible behind
// it.
void TavroDialogAdvancedSetting::OnButtonOK(wxCommandEvent &) {
  m_pPage->StoreToSettings();
  End(kEndOk);
}

// The dialog stays open, so the reset controls can be looked over before OK stores them.
void TavroDialogAdvancedSetting::OnButtonDefault(wxCommandEvent &) {
  m_pPage->ResetToDefault();
}

// Leaves the page unstored. Settings that the page writes at the moment of a click, such as
// ColorRestore, are not taken back.
void TavroDialogAdvancedSetting::OnButtonCancel(wxCommandEvent &) {
  End(kEndCancel);
}

void TavroDialogAdvancedSetting::End(int code) {
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}
