// The Preference dialog's default-scanning-area page for one film type: whether the
// prescan's automatic crop is used and the default rectangle otherwise, edited in
// centimetres and stored as fractions of the scanner's full scan area. A button copies
// the current frame of the open image. The conversions come from preferencemodel.h.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "prefpage.h"

class TavroDialogPreference_DefaultScanningArea : public TavroPreferencePage {
 public:
  TavroDialogPreference_DefaultScanningArea(wxWindow *parent, int filmType);
  ~TavroDialogPreference_DefaultScanningArea() override;

  void LoadFromSettings() override;
  void StoreToSettings() override;
  // Controls only: auto crop off, the whole area; no setting changes.
  void ResetToDefault() override;
  // The same on the registered page (none on model 81 in ScanMode 0).
  static void StoreRegistered();
  static void ResetRegistered();

  void OnButton(wxCommandEvent &event);
  void OnText(wxCommandEvent &event);
  void OnCheckBox(wxCommandEvent &event);

  enum {
    ID_CheckAutoCrop = 100,
    ID_TextWidth,
    ID_TextHeight,
    ID_ButtonSizeDefault,
    ID_TextOffsetX,
    ID_TextOffsetY,
    ID_ButtonOffsetDefault,
    ID_ButtonGetCurrentCrop,
  };

  wxCheckBox *m_pCheckAutoCrop = nullptr;
  wxTextCtrl *m_pTextWidth = nullptr;
  wxTextCtrl *m_pTextHeight = nullptr;
  wxButton *m_pButtonSizeDefault = nullptr;
  wxTextCtrl *m_pTextOffsetX = nullptr;
  wxTextCtrl *m_pTextOffsetY = nullptr;
  wxButton *m_pButtonOffsetDefault = nullptr;
  wxButton *m_pButtonGetCurrentCrop = nullptr;  // only with a current frame

  float m_fWidthCm = 0, m_fHeightCm = 0;

 private:
  void OnButtonSizeDefault(wxCommandEvent &event);
  void OnButtonOffsetDefault(wxCommandEvent &event);
  void OnButtonGetCurrentCrop(wxCommandEvent &event);
  void EnableFields(bool on);

  wxDECLARE_EVENT_TABLE();
};

// The live default-scanning-area page, null when there is none.
extern TavroDialogPreference_DefaultScanningArea *PrefDefaultScanningAreaPage;
