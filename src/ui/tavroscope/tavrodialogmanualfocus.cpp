// The manual focus dialog (see tavrodialogmanualfocus.h).
#include "tavrodialogmanualfocus.h"

#include <wx/stattext.h>

#include "controlfit.h"
#include "anyid.h"
#include "maintimer.h"
#include "scannerio.h"
#include "tavrolang.h"
#include "tavroscanner.h"

// Opening the dialog reads the scanner's focus position into the global ManualFocusPosition, and
// OK sends that same global back. Between the two, a slider move rewrites the text field, and the
// text handler parses the text into the global and then places the slider, so every edit reaches
// the value through the text. The global outlives the dialog: a number typed before Cancel is not
// sent, but stays there until a later read or edit replaces it.
int ManualFocusPosition = 0;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogManualFocus, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogManualFocus::OnButton)
  TAVRO_EVT_SCROLL_ALL(TavroDialogManualFocus::OnScroll)
  EVT_TEXT(wxID_ANY, TavroDialogManualFocus::OnText)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  // A focus command under the scanner lock, only with a bound entry; the result is not
  // used.
  void SendFocus(int command, int *position) {
    if (!TheScanner || !TheScanner->m_pFunc) return;
    TavroScannerAutoLock lock(TheScanner);
    TheScanner->Send(command, position);
  }

}  // namespace

TavroDialogManualFocus::TavroDialogManualFocus(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(330, 230),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  // Must come before the controls, which take their start values from the global. With no scanner
  // or no bound entry nothing is read and the last value is shown.
  SendFocus(ID_GetFocusPosition, &ManualFocusPosition);
  m_range = ManualFocusRange(HolderType);
  new wxStaticText(this, wxID_ANY, "1", wxPoint(30, 40));
  new wxStaticText(this, wxID_ANY, wxString::Format("%d", m_range.max), wxPoint(210, 40));
  // The slider gets the position clamped to the range, while the text field below shows it as
  // read.
  m_pSlider = new wxSlider(this, wxID_ANY, FocusPositionToSend(ManualFocusPosition, m_range), m_range.min,
                           m_range.max, wxPoint(30, 10), wxSize(200, -1), wxSL_HORIZONTAL);
  m_pTextPosition = new wxTextCtrl(this, wxID_ANY, wxString::Format("%d", ManualFocusPosition),
                                   wxPoint(235, 10), wxSize(40, -1));
  new wxStaticText(this, wxID_ANY, LangText("Dialog_ManualFocus_Msg"), wxPoint(30, 70));
  m_pButtonOK = new wxButton(this, ID_ButtonOK, LangText("Base_OK"), wxPoint(210, 160));
  m_pButtonCancel = new wxButton(this, ID_ButtonCancel, LangText("Base_Cancel"), wxPoint(15, 160));
  m_pButtonOK->SetFocus();
  KeepControlsToBestSize(this);  // every text whole in every language
  CentreOnParent(wxBOTH);
}

// EndModal is only valid while a modal loop runs, so a modeless dialog is hidden instead; its
// return code can still be read.
void TavroDialogManualFocus::End(int code) {
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

void TavroDialogManualFocus::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogManualFocus, wxCommandEvent> kRows[] = {
      {ID_ButtonOK, &TavroDialogManualFocus::OnButtonOK},
      {ID_ButtonCancel, &TavroDialogManualFocus::OnButtonCancel},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogManualFocus::OnButtonOK(wxCommandEvent &) {
  // The scanner takes only positions of the slider's range.
  ManualFocusPosition = FocusPositionToSend(ManualFocusPosition, m_range);
  SendFocus(ID_SetFocusPosition, &ManualFocusPosition);
  End(kEndOk);
}

void TavroDialogManualFocus::OnButtonCancel(wxCommandEvent &) {
  End(kEndCancel);
}

void TavroDialogManualFocus::OnScroll(wxScrollEvent &event) {
  if (event.GetEventObject() != m_pSlider) return;
  m_pTextPosition->SetValue(wxString::Format("%d", m_pSlider->GetValue()));  // runs OnText
}

void TavroDialogManualFocus::OnText(wxCommandEvent &event) {
  if (event.GetEventObject() != m_pTextPosition || !m_pSlider) return;
  ManualFocusPosition = ParseFocusText(m_pTextPosition->GetValue());
  // wxSlider::SetValue raises no scroll event, so the exchange between slider and text ends here
  // and what the user types is not rewritten. Only the slider gets the clamped value; the global
  // keeps the parsed one until OK clamps it.
  m_pSlider->SetValue(FocusPositionToSend(ManualFocusPosition, m_range));
}
