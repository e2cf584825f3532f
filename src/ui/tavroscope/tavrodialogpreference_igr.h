// The Preference dialog's restoration page for one film type: infrared dust cleaning,
// Digital GEM with its level and Digital ROC with its level. It is shown where the model
// offers ROC/GEM; elsewhere it may exist hidden, so that the dust-removal page can mirror
// its boxes into it. Switching ROC sets the automatic colour options of the dust-removal
// page, since ROC and those corrections exclude each other.
#pragma once

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "prefpage.h"

class TavroDialogPreference_IGR : public TavroPreferencePage {
 public:
  TavroDialogPreference_IGR(wxWindow *parent, int filmType);
  ~TavroDialogPreference_IGR() override;

  void LoadFromSettings() override;
  // The Preference dialog's OK stores the page (preferencemodel.h); nothing of its own.
  void StoreToSettings() override {}
  // The Preference dialog's Default writes the defaults and reloads the page.
  void ResetToDefault() override { LoadFromSettings(); }

  void OnText(wxCommandEvent &event);
  void OnCheckBox(wxCommandEvent &event);

  enum { ID_CheckICE = 100, ID_CheckGEM, ID_TextGEMLevel, ID_CheckROC, ID_TextROCLevel };

  wxCheckBox *m_pCheckICE = nullptr;
  wxCheckBox *m_pCheckGEM = nullptr;
  wxTextCtrl *m_pTextGEMLevel = nullptr;
  wxCheckBox *m_pCheckROC = nullptr;
  wxTextCtrl *m_pTextROCLevel = nullptr;

 private:
  void OnCheckICE(wxCommandEvent &event);
  void OnCheckGEM(wxCommandEvent &event);
  void OnCheckROC(wxCommandEvent &event);

  wxDECLARE_EVENT_TABLE();
};

// The live IGR page, null when there is none.
extern TavroDialogPreference_IGR *PrefIGRPage;
