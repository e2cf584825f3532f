// The scan setup dialog: just before a scan the user confirms where and how the scanned
// images are saved (folder, base name, running number, file type, JPEG quality), with a
// file-name example recomposed after every change. OK (5100) writes the choices into the
// settings and lets the scan go on; Cancel (5101) abandons it. The naming rules come from
// namingmodel.h.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class TavroDialogScanSetup : public wxDialog {
 public:
  static constexpr int kEndOk = 5100;
  static constexpr int kEndCancel = 5101;

  explicit TavroDialogScanSetup(wxWindow *parent);
  ~TavroDialogScanSetup() override;

  void StoreToSettings();
  void UpdateFileNameExample();

  void OnButton(wxCommandEvent &event);
  void OnComboBox(wxCommandEvent &event);
  void OnText(wxCommandEvent &event);
  void OnRadioButton(wxCommandEvent &event);
  void OnCheckBox(wxCommandEvent &event);

  enum {
    ID_ButtonOK = 100,
    ID_ButtonCancel,
    ID_ButtonBrowse,
    ID_CheckTrailingIndex,
    ID_ComboDigits,
    ID_RadioUseFilmIndex,
    ID_RadioUserStartNumber,
    ID_TextStartNumber,
    ID_TextDirectory,
    ID_TextBaseFileName,
    ID_ComboFileType,
    ID_ComboJPEGQuality,
  };

  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonCancel = nullptr;
  wxButton *m_pButtonBrowse = nullptr;
  wxCheckBox *m_pCheckTrailingIndex = nullptr;
  wxComboBox *m_pComboDigits = nullptr;
  wxRadioButton *m_pRadioUseFilmIndex = nullptr;
  wxRadioButton *m_pRadioUserStartNumber = nullptr;
  wxTextCtrl *m_pTextStartNumber = nullptr;
  wxTextCtrl *m_pTextDirectory = nullptr;
  wxTextCtrl *m_pTextBaseFileName = nullptr;
  wxComboBox *m_pComboFileType = nullptr;
  wxComboBox *m_pComboJPEGQuality = nullptr;
  wxStaticText *m_pStaticExample = nullptr;

 private:
  void OnButtonOK(wxCommandEvent &event);
  void OnButtonCancel(wxCommandEvent &event);
  void OnButtonBrowse(wxCommandEvent &event);
  void OnTextStartNumber(wxCommandEvent &event);
  void OnExample(wxCommandEvent &event);
  void End(int code);

  wxDECLARE_EVENT_TABLE();
};
