// The Preference dialog's dust-removal page for one film type: infrared dust removal
// (with its degree on model 64) and automatic colour correction. It is shown on models
// without ROC/GEM and exists hidden behind the IGR page where ROC/GEM is offered; the two
// pages mirror their overlapping boxes.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>

#include "prefpage.h"

class TavroDialogPreference_FLK : public TavroPreferencePage {
 public:
  TavroDialogPreference_FLK(wxWindow *parent, int filmType);
  ~TavroDialogPreference_FLK() override;

  void LoadFromSettings() override;
  // The Preference dialog's OK stores the page (preferencemodel.h); nothing of its own.
  void StoreToSettings() override {}
  // Controls only: dust removal off, auto colour by film type, model 64's degree Normal.
  void ResetToDefault() override;
  // The same on the registered page, skipped on the models that never have it.
  static void ResetRegistered();

  void OnButton(wxCommandEvent &event);
  void OnText(wxCommandEvent &event);
  void OnCheckBox(wxCommandEvent &event);

  enum { ID_CheckFleckAway = 100, ID_ButtonInfo, ID_ComboDegree, ID_CheckAutoColor };

  wxCheckBox *m_pCheckFleckAway = nullptr;
  wxButton *m_pButtonInfo = nullptr;
  wxComboBox *m_pComboDegree = nullptr;  // model 64 only
  wxCheckBox *m_pCheckAutoColor = nullptr;

 private:
  void OnCheckFleckAway(wxCommandEvent &event);
  void OnCheckAutoColor(wxCommandEvent &event);

  wxDECLARE_EVENT_TABLE();
};

// The live dust-removal page, null when there is none.
extern TavroDialogPreference_FLK *PrefFLKPage;

// The warning shown beside the dust-removal box.
extern const char *const kFleckAwayWarning;
