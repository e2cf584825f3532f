// The multi-prescan setup dialog (see tavrodialogmultiprescan.h).
#include "tavrodialogmultiprescan.h"

#include <wx/statbox.h>
#include <wx/stattext.h>

#include "anyid.h"
#include "framelistparse.h"
#include "msgbox.h"
#include "tavrolang.h"
#include "tavroscanner.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogMultiPrescanSetup, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogMultiPrescanSetup::OnButton)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogMultiPrescanSetup::TavroDialogMultiPrescanSetup(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, "TavroScope5", wxDefaultPosition, wxSize(700, 230), wxCAPTION) {
  const wxSize client = GetClientSize();
  const int w = client.GetWidth();
  const int h = client.GetHeight();
  new wxStaticBox(this, wxID_ANY, LangText("Dialog_MultiPrescanSetup_SetRange"), wxPoint(1, 0),
                  wxSize(w - 2, h - 40));
  // wxRB_GROUP opens a group and the next radio button, made without it, joins that group. This
  // order is what makes the two exclude each other.
  m_pRadioCurrentFrame = new wxRadioButton(this, wxID_ANY, LangText("Dialog_MultiPrescanSetup_CurrentFrame"),
                                           wxPoint(30, 40), wxDefaultSize, wxRB_GROUP);
  m_pRadioSetRange =
      new wxRadioButton(this, wxID_ANY, LangText("Dialog_MultiPrescanSetup_SetRange"), wxPoint(30, 80));
  m_pRadioSetRange->SetValue(true);
  // The field starts after the translated label, however wide it is. With a client width of 700
  // and a label 150 wide it starts at 190 and is 490 wide, so it ends at 680.
  const int rw = m_pRadioSetRange->GetSize().GetWidth();
  m_pTextRange = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxPoint(rw + 40, 80), wxSize(w - rw - 60, -1));
  new wxStaticText(this, wxID_ANY, LangText("Dialog_MultiPrescanSetup_Custom"), wxPoint(rw + 40, 120));
  m_pButtonOK = new wxButton(this, ID_ButtonOK, LangText("Base_OK"), wxPoint(80, 160));
  m_pButtonCancel = new wxButton(this, ID_ButtonCancel, LangText("Base_Cancel"), wxPoint(520, 160));
  m_pButtonOK->SetFocus();
  Centre(wxBOTH);
}

void TavroDialogMultiPrescanSetup::End(int code) {
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

void TavroDialogMultiPrescanSetup::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogMultiPrescanSetup, wxCommandEvent> kRows[] = {
      {ID_ButtonOK, &TavroDialogMultiPrescanSetup::OnButtonOK},
      {ID_ButtonCancel, &TavroDialogMultiPrescanSetup::OnButtonCancel},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogMultiPrescanSetup::OnButtonOK(wxCommandEvent &) {
  if (m_pRadioCurrentFrame->GetValue()) {
    // Frames are 0-based, so without a scanner this chooses the first frame.
    m_FrameList.push_back(TheScanner ? TheScanner->GetFilmIndex() : 0);
    End(kEndOk);
    return;
  }
  // The whole text is parsed into a separate result first, so a refused entry adds nothing to
  // m_FrameList and the next press starts clean.
  const FrameListParse parse = ParseFrameList(m_pTextRange->GetValue().utf8_string());
  if (parse.rejected) {
    m_pTextRange->SetValue(wxEmptyString);
    tavro::msgbox::Show(parse.message, "Message", tavro::msgbox::kOk);
    return;
  }
  m_FrameList.insert(m_FrameList.end(), parse.frames.begin(), parse.frames.end());
  End(kEndOk);
}

// The list needs no clearing here: both places that add to it end the dialog straight away.
void TavroDialogMultiPrescanSetup::OnButtonCancel(wxCommandEvent &) {
  End(kEndCancel);
}

// The return code is not looked at. A cancelled dialog gives an empty list, and so would an
// accepted entry without frames, so callers can only test for emptiness. The list is copied out
// before the local dialog is destroyed.
std::vector<int> RunMultiPrescanSetup(wxWindow *parent) {
  TavroDialogMultiPrescanSetup dialog(parent);
  dialog.ShowModal();
  return dialog.m_FrameList;
}
