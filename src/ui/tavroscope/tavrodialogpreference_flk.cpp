// The Preference dialog's dust-removal page (see tavrodialogpreference_flk.h).
#include "tavrodialogpreference_flk.h"

#include <wx/msgdlg.h>

#include "anyid.h"
#include "controlfit.h"
#include "preferencemodel.h"
#include "tavroapp.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogpreference_igr.h"
#include "tavrolang.h"
#include "tavrosettings.h"

// Shows dust removal and automatic colour for one film type, plus a degree of dust removal on one
// model. The controls are loaded from the settings, and TavroDialogPreference reads them when OK
// is pressed. The check box handlers also change controls on the IGR page through PrefIGRPage, so
// that related choices on the two pages agree; they skip this when that page is not there.
TavroDialogPreference_FLK *PrefFLKPage = nullptr;

const char *const kFleckAwayWarning =
    "FleckAway may not be effective on certain types of B/W or KodakChrom films.";

namespace {
// Only this model gets the degree list. On others m_pComboDegree stays null, so every use has to
// test it.
constexpr int kModelDegree64 = 64;
}

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogPreference_FLK, wxPanel)
  EVT_BUTTON(wxID_ANY, TavroDialogPreference_FLK::OnButton)
  EVT_TEXT(wxID_ANY, TavroDialogPreference_FLK::OnText)
  EVT_CHECKBOX(wxID_ANY, TavroDialogPreference_FLK::OnCheckBox)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogPreference_FLK::TavroDialogPreference_FLK(wxWindow *parent, int filmType)
    : TavroPreferencePage(parent, filmType) {
  Register(PrefFLKPage, this);
  m_pCheckFleckAway = new wxCheckBox(this, ID_CheckFleckAway, "FleckAway", wxPoint(10, 30), wxSize(100, 20));
  m_pCheckFleckAway->SetToolTip(kFleckAwayWarning);
  // Puts the button against the box's right edge: a box at x 10 and 100 wide gives 109, its last
  // column.
  const wxRect box = m_pCheckFleckAway->GetRect();
  m_pButtonInfo =
      NewInfoButton(this, ID_ButtonInfo, wxPoint(box.GetX() + box.GetWidth() - 1, box.GetY() + 1));
  m_pButtonInfo->SetToolTip(kFleckAwayWarning);
  if (ScannerModelCode() == kModelDegree64) {
    m_pComboDegree = new wxComboBox(this, ID_ComboDegree, wxString(), wxPoint(120, 28), wxSize(100, -1), 0,
                                    nullptr, wxCB_READONLY);
    // The position in the list is the stored degree: 0 high, 1 normal, 2 low. Changing the order
    // would change the meaning of saved settings.
    for (const char *key : {"Dialog_Preference_FLK_FleckAway_High", "Dialog_Preference_FLK_FleckAway_Normal",
                            "Dialog_Preference_FLK_FleckAway_Low"})
      m_pComboDegree->Append(LangText(key));
  }
  m_pCheckAutoColor = new wxCheckBox(this, ID_CheckAutoColor, LangText("Dialog_Preference_FLK_AutoColor"),
                                     wxPoint(10, 60), wxSize(240, 20));
  LoadFromSettings();
}

TavroDialogPreference_FLK::~TavroDialogPreference_FLK() = default;

void TavroDialogPreference_FLK::LoadFromSettings() {
  const int ft = FilmType();
  m_pCheckFleckAway->SetValue(IR[ft]);
  if (m_pComboDegree) {
    // A degree outside 0 to 2 is not passed to the list, which keeps the selection it had; on a
    // new page that is none. The degree is one value shared by all film types, unlike the two
    // check boxes.
    if (FleckAwayDegree >= 0 && FleckAwayDegree < 3) m_pComboDegree->SetSelection(FleckAwayDegree);
    m_pComboDegree->Enable(IR[ft]);
  }
  m_pCheckAutoColor->SetValue(AutoColor[ft]);
}

void TavroDialogPreference_FLK::ResetToDefault() {
  const preference::FlkDefaults d = preference::FlkDefault(FilmType());
  // Setting the boxes from code raises no event, so the handlers below do not run and the IGR page
  // is not changed from here.
  m_pCheckFleckAway->SetValue(d.dustRemoval);
  m_pCheckAutoColor->SetValue(d.autoColor);
  if (m_pComboDegree) {
    m_pComboDegree->SetSelection(d.degree);
    m_pComboDegree->Disable();
  }
}

void TavroDialogPreference_FLK::ResetRegistered() {
  // Tests the current scan mode as well as the model, the same condition the dialog's Default
  // button uses.
  if (!preference::FlkPageFor(ScannerModelCode(), ScanMode != 0)) return;
  if (PrefFLKPage) PrefFLKPage->ResetToDefault();
}

void TavroDialogPreference_FLK::OnButton(wxCommandEvent &event) {
  if (event.GetId() == ID_ButtonInfo)
    ShowFittedMessageBox(kFleckAwayWarning, LangText("Base_AppName"), wxOK, this);
}

void TavroDialogPreference_FLK::OnText(wxCommandEvent &) {}

void TavroDialogPreference_FLK::OnCheckBox(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference_FLK, wxCommandEvent> kRows[] = {
      {ID_CheckFleckAway, &TavroDialogPreference_FLK::OnCheckFleckAway},
      {ID_CheckAutoColor, &TavroDialogPreference_FLK::OnCheckAutoColor},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogPreference_FLK::OnCheckFleckAway(wxCommandEvent &) {
  const bool on = m_pCheckFleckAway->GetValue();
  // SetValue sends no event, so the ICE box takes the new state without calling back into this
  // page.
  if (PrefIGRPage) PrefIGRPage->m_pCheckICE->SetValue(on);
  if (m_pComboDegree) m_pComboDegree->Enable(on);
}

// Auto colour excludes ROC; switching it off leaves ROC as it is.
void TavroDialogPreference_FLK::OnCheckAutoColor(wxCommandEvent &) {
  if (!m_pCheckAutoColor->GetValue() || !PrefIGRPage) return;
  PrefIGRPage->m_pCheckROC->SetValue(false);
  // Clearing the box from code raises no event, so the level field has to be disabled here as
  // well.
  PrefIGRPage->m_pTextROCLevel->Disable();
}
