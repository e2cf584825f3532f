// The film index dialog (see tavrodialogfilmindex.h).
#include "tavrodialogfilmindex.h"

#include <wx/stattext.h>

#include "controlfit.h"
#include "anyid.h"
#include "framelistparse.h"
#include "tavrolang.h"
#include "tavroscanner.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogFilmIndex, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogFilmIndex::OnButton)
wxEND_EVENT_TABLE()
    // clang-format on

    int FilmIndexOfText(const wxString &text) {
  const int value = ReadLeadingInt(text.utf8_string());
  // Typed "12" gives index 11 and "1" gives 0. "0" and negative numbers also give 0, so the result
  // is never negative; there is no upper limit here.
  return value > 0 ? value - 1 : 0;
}

TavroDialogFilmIndex::TavroDialogFilmIndex(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(300, 130), wxCAPTION) {
  new wxStaticText(this, wxID_ANY, LangText("Dialog_FilmIndex_Msg"), wxPoint(10, 30));
  // Without a scanner the index is taken as 0, so the box opens with frame 1.
  const int index = TheScanner ? TheScanner->GetFilmIndex() : 0;
  m_pTextFrame =
      new wxTextCtrl(this, wxID_ANY, wxString::Format("%d", index + 1), wxPoint(200, 30), wxSize(40, -1));
  m_pButtonOK = new wxButton(this, ID_ButtonOK, LangText("Base_OK"), wxPoint(100, 70));
  m_pButtonCancel = new wxButton(this, ID_ButtonCancel, LangText("Base_Cancel"), wxPoint(200, 70));
  m_pButtonOK->SetFocus();
  KeepControlsToBestSize(this);  // every text whole in every language
  CentreOnParent(wxBOTH);
}

// Shared end of both buttons. The return code is set in either case, but EndModal is valid only in
// a modal loop, so a modeless dialog is hidden instead.
void TavroDialogFilmIndex::End(int code) {
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

void TavroDialogFilmIndex::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogFilmIndex, wxCommandEvent> kRows[] = {
      {ID_ButtonOK, &TavroDialogFilmIndex::OnButtonOK},
      {ID_ButtonCancel, &TavroDialogFilmIndex::OnButtonCancel},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogFilmIndex::OnButtonOK(wxCommandEvent &) {
  const int index = FilmIndexOfText(m_pTextFrame->GetValue());
  // The null check comes first, so without a scanner nothing is sent. That case and a refused
  // index end with the same code as Cancel, so a caller cannot tell them apart.
  End(TheScanner && TheScanner->SetFilmIndex(index) ? kEndOk : kEndCancel);
}

void TavroDialogFilmIndex::OnButtonCancel(wxCommandEvent &) {
  End(kEndCancel);
}
