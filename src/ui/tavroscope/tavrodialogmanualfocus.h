// The manual focus dialog: reads the scanner's focus position when it opens, lets the
// user change it with a slider or by typing a number, and sends it on OK (clamped to the
// slider's range). The value rules come from manualfocus.h.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include "manualfocus.h"

// The position the dialog reads, edits and sends (0 at program start).
extern int ManualFocusPosition;

class TavroDialogManualFocus : public wxDialog {
 public:
  static constexpr int kEndOk = 5100;
  static constexpr int kEndCancel = 5101;

  explicit TavroDialogManualFocus(wxWindow *parent);

  void OnButton(wxCommandEvent &event);
  void OnScroll(wxScrollEvent &event);
  void OnText(wxCommandEvent &event);

  // The page-local ids of the buttons.
  enum {
    ID_ButtonOK = 100,
    ID_ButtonCancel,
  };

  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonCancel = nullptr;
  wxSlider *m_pSlider = nullptr;
  wxTextCtrl *m_pTextPosition = nullptr;
  FocusRange m_range{1, 80};

 private:
  void End(int code);
  void OnButtonOK(wxCommandEvent &event);
  void OnButtonCancel(wxCommandEvent &event);

  wxDECLARE_EVENT_TABLE();
};
