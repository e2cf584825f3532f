// The Preference dialog's restoration page (see tavrodialogpreference_igr.h).
#include "tavrodialogpreference_igr.h"

#include "anyid.h"
#include "preferencemodel.h"
#include "tavrodialogadvancedsetting_page.h"
#include "tavrodialogpreference_flk.h"
#include "tavrolang.h"
#include "tavrosettings.h"

// Builds the boxes and level fields of the restoration page, fills them from the settings of its
// film type and reacts to clicks. The constructor creates the controls before it loads them,
// because LoadFromSettings uses the control pointers unchecked. A click goes through OnCheckBox to
// the handler listed for its ID. The handlers change controls alone, here and on the dust-removal
// and advanced pages while those are live; no setting is written in this code.
TavroDialogPreference_IGR *PrefIGRPage = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogPreference_IGR, wxPanel)
  EVT_TEXT(wxID_ANY, TavroDialogPreference_IGR::OnText)
  EVT_CHECKBOX(wxID_ANY, TavroDialogPreference_IGR::OnCheckBox)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogPreference_IGR::TavroDialogPreference_IGR(wxWindow *parent, int filmType)
    : TavroPreferencePage(parent, filmType) {
  Register(PrefIGRPage, this);
  m_pCheckICE =
      new wxCheckBox(this, ID_CheckICE, LangText("Dialog_Preference_IGR_DigitalICE"), wxPoint(10, 30));
  m_pCheckGEM =
      new wxCheckBox(this, ID_CheckGEM, LangText("Dialog_Preference_IGR_EnableGEM"), wxPoint(10, 65));
  m_pTextGEMLevel = new wxTextCtrl(this, ID_TextGEMLevel, wxString(), wxPoint(135, 60), wxSize(90, -1));
  m_pCheckROC =
      new wxCheckBox(this, ID_CheckROC, LangText("Dialog_Preference_IGR_EnableROC"), wxPoint(10, 95));
  m_pTextROCLevel = new wxTextCtrl(this, ID_TextROCLevel, wxString(), wxPoint(135, 90), wxSize(90, -1));
  LoadFromSettings();
}

TavroDialogPreference_IGR::~TavroDialogPreference_IGR() = default;

// Setting a check box from code raises no event, so OnCheckGEM and OnCheckROC do not run here and
// the level fields are enabled explicitly.
void TavroDialogPreference_IGR::LoadFromSettings() {
  const int ft = FilmType();
  m_pTextGEMLevel->SetValue(wxString::Format("%d", GEMLevel[ft]));
  m_pTextROCLevel->SetValue(wxString::Format("%d", ROCLevel[ft]));
  m_pCheckGEM->SetValue(GEM[ft]);
  m_pCheckROC->SetValue(ROC[ft]);
  m_pTextGEMLevel->Enable(GEM[ft]);
  m_pTextROCLevel->Enable(ROC[ft]);
  m_pCheckICE->SetValue(IR[ft]);
}

// An empty handler still consumes the event: as it does not call Skip, text changes in the level
// fields, including those SetValue raises, stop here instead of travelling up to the parent
// windows.
void TavroDialogPreference_IGR::OnText(wxCommandEvent &) {}

void TavroDialogPreference_IGR::OnCheckBox(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference_IGR, wxCommandEvent> kRows[] = {
      {ID_CheckICE, &TavroDialogPreference_IGR::OnCheckICE},
      {ID_CheckGEM, &TavroDialogPreference_IGR::OnCheckGEM},
      {ID_CheckROC, &TavroDialogPreference_IGR::OnCheckROC},
  };
  DispatchAnyId(*this, kRows, event);
}

// Copies the new state to the dust-removal page at once, so both boxes agree before anything is
// stored.
void TavroDialogPreference_IGR::OnCheckICE(wxCommandEvent &) {
  if (PrefFLKPage) PrefFLKPage->m_pCheckFleckAway->SetValue(m_pCheckICE->GetValue());
}

void TavroDialogPreference_IGR::OnCheckGEM(wxCommandEvent &) {
  m_pTextGEMLevel->Enable(m_pCheckGEM->GetValue());
}

// ROC and the automatic colour corrections exclude each other. A box set from here
// raises no event, so the other page's handlers do not run.
void TavroDialogPreference_IGR::OnCheckROC(wxCommandEvent &) {
  const bool on = m_pCheckROC->GetValue();
  m_pTextROCLevel->Enable(on);
  const preference::AutoColourOptions o = preference::RocAutoColour(on, FilmType());
  if (PrefFLKPage) PrefFLKPage->m_pCheckAutoColor->SetValue(o.flkAutoColor);
  // Each page pointer is tested on its own, since either page can be absent while the other is
  // live.
  if (PrefAdvancedSettingPage) {
    PrefAdvancedSettingPage->m_pCheckAutoBalance->SetValue(o.advancedAutoBalance);
    PrefAdvancedSettingPage->m_pCheckAutoContrast->SetValue(o.advancedAutoContrast);
  }
}
