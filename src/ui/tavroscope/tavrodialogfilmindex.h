// The film index dialog: the user types the 1-based number of the frame in front of the
// lamp, and OK tells the driver that 0-based film index (command 38). It ends with 5100
// when the driver took it, 5101 on Cancel and when no command could be sent or the driver
// refused it.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

// The 0-based film index of the typed frame number: the number less one, at least 0
// (text that is no number counts as 0).
int FilmIndexOfText(const wxString &text);

class TavroDialogFilmIndex : public wxDialog {
 public:
  static constexpr int kEndOk = 5100;
  static constexpr int kEndCancel = 5101;

  explicit TavroDialogFilmIndex(wxWindow *parent);

  void OnButton(wxCommandEvent &event);

  enum {
    ID_ButtonOK = 100,
    ID_ButtonCancel,
  };

  wxTextCtrl *m_pTextFrame = nullptr;
  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonCancel = nullptr;

 private:
  void End(int code);
  void OnButtonOK(wxCommandEvent &event);
  void OnButtonCancel(wxCommandEvent &event);

  wxDECLARE_EVENT_TABLE();
};
