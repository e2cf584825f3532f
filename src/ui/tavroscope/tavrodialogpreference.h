// The Preference dialog: a notebook of setting pages for the film type in EditedFilmType,
// with OK (5103), Default and Cancel (5101) below it. Which pages a model gets, and what
// OK and Default write beyond the pages' own stores, come from preferencemodel.h. The
// dialog acts on the pages it built.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/notebook.h>

class TavroDialogPreference_ScanSetting;
class TavroDialogPreference_DefaultScanningArea;
class TavroDialogPreference_IGR;
class TavroDialogPreference_FLK;

class TavroDialogPreference : public wxDialog {
 public:
  static constexpr int kEndOk = 5103;
  static constexpr int kEndCancel = 5101;

  explicit TavroDialogPreference(wxWindow *parent);
  ~TavroDialogPreference() override;

  void OnButton(wxCommandEvent &event);

  enum { ID_ButtonOK = 100, ID_ButtonDefault, ID_ButtonCancel };

  wxNotebook *m_pNotebook = nullptr;
  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonDefault = nullptr;
  wxButton *m_pButtonCancel = nullptr;

  // The pages this dialog built (null when the model has none of that kind).
  TavroDialogPreference_ScanSetting *m_pScanSetting = nullptr;
  TavroDialogPreference_DefaultScanningArea *m_pDefaultArea = nullptr;
  TavroDialogPreference_IGR *m_pIGR = nullptr;
  TavroDialogPreference_FLK *m_pFLK = nullptr;

 private:
  void OnButtonOK(wxCommandEvent &event);
  void OnButtonDefault(wxCommandEvent &event);
  void OnButtonCancel(wxCommandEvent &event);
  void End(int code);

  int m_nFilmType = 0;
  int m_nModel = 0;

  wxDECLARE_EVENT_TABLE();
};
