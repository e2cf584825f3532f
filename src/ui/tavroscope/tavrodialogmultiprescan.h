// The multi-prescan setup dialog: the user chooses the frames a prescan or a scan of
// chosen frames covers, either the current frame or a typed list of frame numbers and
// ranges (read by framelistparse.h). OK ends with 5100 and leaves the chosen 0-based
// frames in m_FrameList; an entry that breaks a range limit empties the field, tells the
// user why and keeps the dialog open with nothing kept of that press. Cancel ends with
// 5101 and an empty list.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <vector>

class TavroDialogMultiPrescanSetup : public wxDialog {
 public:
  static constexpr int kEndOk = 5100;
  static constexpr int kEndCancel = 5101;

  explicit TavroDialogMultiPrescanSetup(wxWindow *parent);

  void OnButton(wxCommandEvent &event);

  enum {
    ID_ButtonOK = 100,
    ID_ButtonCancel,
  };

  wxRadioButton *m_pRadioCurrentFrame = nullptr;
  wxRadioButton *m_pRadioSetRange = nullptr;
  wxTextCtrl *m_pTextRange = nullptr;
  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonCancel = nullptr;
  // The chosen frames, 0-based, in the order chosen.
  std::vector<int> m_FrameList;

 private:
  void End(int code);
  void OnButtonOK(wxCommandEvent &event);
  void OnButtonCancel(wxCommandEvent &event);

  wxDECLARE_EVENT_TABLE();
};

// The dialog on the parent, shown modally and destroyed: its frame list.
std::vector<int> RunMultiPrescanSetup(wxWindow *parent);
