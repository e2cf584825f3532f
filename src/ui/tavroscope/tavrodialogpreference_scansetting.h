// The Preference dialog's scan-setting page: the prescan resolution of the film type it
// edits, the colour depth and scan mode as information, the automatic update check on
// the models that offer it, and the naming rules of saved scans (folder, base name,
// running number, file type, JPEG quality) with a live file-name example. The host's OK
// and Default call StoreToSettings and ResetToDefault; the naming rules come from
// namingmodel.h.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "prefpage.h"

class TavroDialogPreference_ScanSetting : public TavroPreferencePage {
 public:
  TavroDialogPreference_ScanSetting(wxWindow *parent, int filmType);
  ~TavroDialogPreference_ScanSetting() override;

  void LoadFromSettings() override;
  void StoreToSettings() override;
  void ResetToDefault() override;
  // True, after telling the person so, when the base file name typed cannot be the image name.
  bool RefusesItsImageName() const;
  // The same on the registered page, when there is one.
  static void StoreRegistered();
  static void ResetRegistered();

  // Recomposes the example; nothing while the page is being built.
  void UpdateFileNameExample();

  void OnButton(wxCommandEvent &event);
  void OnCheckBox(wxCommandEvent &event);
  void OnRadioButton(wxCommandEvent &event);
  void OnText(wxCommandEvent &event);
  void OnComboBox(wxCommandEvent &event);

  enum {
    ID_RadioPrescanDPI1 = 100,
    ID_RadioPrescanDPI2,
    ID_ButtonBrowse,
    ID_ButtonInfo,
    ID_CheckTrailingIndex,
    ID_CheckAutoUpdate,
    ID_ComboDigits,
    ID_RadioUseFilmIndex,
    ID_RadioUserStartNumber,
    ID_TextStartNumber,
    ID_TextDirectory,
    ID_TextBaseFileName,
    ID_ComboFileType,
    ID_ComboJPEGQuality,
  };

  wxRadioButton *m_pRadioPrescanDPI1 = nullptr;
  wxRadioButton *m_pRadioPrescanDPI2 = nullptr;
  wxButton *m_pButtonBrowse = nullptr;
  wxButton *m_pButtonInfo = nullptr;  // only where the update check is offered
  wxCheckBox *m_pCheckTrailingIndex = nullptr;
  wxCheckBox *m_pCheckAutoUpdate = nullptr;  // only where the update check is offered
  wxComboBox *m_pComboDigits = nullptr;
  wxRadioButton *m_pRadioUseFilmIndex = nullptr;
  wxRadioButton *m_pRadioUserStartNumber = nullptr;
  wxTextCtrl *m_pTextStartNumber = nullptr;
  wxTextCtrl *m_pTextDirectory = nullptr;
  wxTextCtrl *m_pTextBaseFileName = nullptr;
  wxComboBox *m_pComboFileType = nullptr;
  wxComboBox *m_pComboJPEGQuality = nullptr;
  wxStaticText *m_pStaticExample = nullptr;
  bool m_bInitialised = false;

 private:
  void OnButtonBrowse(wxCommandEvent &event);
  void OnButtonInfo(wxCommandEvent &event);
  void OnCheckTrailingIndex(wxCommandEvent &event);
  void OnComboDigits(wxCommandEvent &event);
  void OnExample(wxCommandEvent &event);
  // The numbering controls after the trailing-index box or a choice changed.
  void ApplyNumberingState();
  void SelectStartNumber();

  int m_nRes1 = 0, m_nRes2 = 0;
  int m_nModel = 0;

  wxDECLARE_EVENT_TABLE();
};

// The live scan-setting page, null when there is none.
extern TavroDialogPreference_ScanSetting *PrefScanSettingPage;
