// The advanced settings of one film type: automatic exposure, balance or colour and
// contrast, dust removal on some models, multiple exposure or multi-sampling, faded-film
// colour restoration, the disk-space check and digital noise reduction. The page lives
// in its own modeless dialog, built anew by each press of the tool panel's Advanced
// button; each dialog stores its own page, for the film type it was built for. Several
// boxes interact with the ROC box of the Preference dialog's IGR page while both exist.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include "prefpage.h"

class TavroDialogPreference_AdvancedSetting : public TavroPreferencePage {
 public:
  TavroDialogPreference_AdvancedSetting(wxWindow *parent, int filmType);
  ~TavroDialogPreference_AdvancedSetting() override;

  void LoadFromSettings() override;
  void StoreToSettings() override;
  void ResetToDefault() override;

  void OnButton(wxCommandEvent &event);
  void OnScroll(wxScrollEvent &event);
  void OnCheckBox(wxCommandEvent &event);
  void OnText(wxCommandEvent &event);

  enum {
    ID_CheckAutoExposure = 100,
    ID_CheckAutoBalance,
    ID_CheckAutoColor,
    ID_CheckAutoContrast,
    ID_CheckFleckAway,
    ID_ButtonInfo,
    ID_CheckMultiExposure,
    ID_CheckMultiSampling,
    ID_ComboSamples,
    ID_CheckColorRestore,
    ID_CheckKeepBoth,
    ID_CheckDisk,
    ID_CheckDNR,
    ID_SliderIntensity,
    ID_TextIntensity,
  };

  wxCheckBox *m_pCheckAutoExposure = nullptr;
  wxCheckBox *m_pCheckAutoBalance = nullptr;
  wxCheckBox *m_pCheckAutoColor = nullptr;  // model set A
  wxCheckBox *m_pCheckAutoContrast = nullptr;
  wxCheckBox *m_pCheckFleckAway = nullptr;  // model set A
  wxButton *m_pButtonInfo = nullptr;        // model set A
  wxCheckBox *m_pCheckMultiExposure = nullptr;
  wxCheckBox *m_pCheckMultiSampling = nullptr;
  wxComboBox *m_pComboSamples = nullptr;
  wxCheckBox *m_pCheckColorRestore = nullptr;  // model set B
  wxCheckBox *m_pCheckKeepBoth = nullptr;      // model set B, always hidden
  wxCheckBox *m_pCheckDisk = nullptr;
  wxCheckBox *m_pCheckDNR = nullptr;
  wxSlider *m_pSliderIntensity = nullptr;
  wxTextCtrl *m_pTextIntensity = nullptr;

 private:
  void OnCheckDNR(wxCommandEvent &event);
  void OnCheckAutoBalance(wxCommandEvent &event);
  void OnCheckAutoContrast(wxCommandEvent &event);
  void OnCheckAutoColor(wxCommandEvent &event);
  void OnCheckMultiExposure(wxCommandEvent &event);
  void OnCheckMultiSampling(wxCommandEvent &event);
  void OnCheckColorRestore(wxCommandEvent &event);
  void OnCheckKeepBoth(wxCommandEvent &event);
  void OnButtonInfo(wxCommandEvent &event);
  void OnSliderIntensity(wxScrollEvent &event);
  void OnTextIntensity(wxCommandEvent &event);

  int m_nModel = 0;

  wxDECLARE_EVENT_TABLE();
};

// The newest advanced page, null when there is none.
extern TavroDialogPreference_AdvancedSetting *PrefAdvancedSettingPage;
