// The exposure dialog (see tavrodialogexposure.h).
#include "tavrodialogexposure.h"

#include <algorithm>

#include <wx/statbox.h>
#include <wx/stattext.h>

#include "anyid.h"
#include "controlfit.h"
#include "tavrolang.h"
#include "tavrosettings.h"
#include "tavrotoolstatus.h"

namespace {

// The percentages are whole numbers, used directly as slider positions; the maximum also sets the
// width of the value boxes.
constexpr int kMinPercent = 50, kMaxPercent = 200, kNeutral = 100;

wxString Percent(int value) {
  return wxString::Format("%d", value);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogExposureSetting, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogExposureSetting::OnButton)
  TAVRO_EVT_SCROLL_ALL(TavroDialogExposureSetting::OnScroll)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogExposureSetting::TavroDialogExposureSetting(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(330, 230),
               wxCAPTION | wxCLOSE_BOX, "dialog") {
  new wxStaticBox(this, wxID_ANY, wxString(), wxPoint(5, 0), wxSize(305, 155));
  new wxStaticText(this, wxID_ANY, "50%", wxPoint(30, 10));
  new wxStaticText(this, wxID_ANY, "200%", wxPoint(200, 10));

  // One row per colour channel. The pointers to members let a single loop create each slider and
  // box and still store them in the named fields that the handlers use. The starting values come
  // from the stored exposures, so a reopened dialog shows what the last Close kept.
  const struct {
    const char *label;
    int y, id, value;
    wxSlider *TavroDialogExposureSetting::*slider;
    wxTextCtrl *TavroDialogExposureSetting::*box;
  } kRows[] = {
      {"R", 40, ID_SliderR, ExposureR, &TavroDialogExposureSetting::m_pSliderR,
       &TavroDialogExposureSetting::m_pTextR},
      {"G", 70, ID_SliderG, ExposureG, &TavroDialogExposureSetting::m_pSliderG,
       &TavroDialogExposureSetting::m_pTextG},
      {"B", 100, ID_SliderB, ExposureB, &TavroDialogExposureSetting::m_pSliderB,
       &TavroDialogExposureSetting::m_pTextB},
  };
  for (const auto &row : kRows) {
    new wxStaticText(this, wxID_ANY, row.label, wxPoint(10, row.y));
    this->*row.slider = new wxSlider(this, row.id, row.value, kMinPercent, kMaxPercent, wxPoint(30, row.y),
                                     wxSize(200, -1), wxSL_HORIZONTAL);
    // The new box goes into both the member and a local for the resize below. It is read-only, so
    // the slider is the user's only way to change a value, and nothing typed has to be parsed or
    // checked against the range.
    wxTextCtrl *box = this->*row.box = new wxTextCtrl(this, wxID_ANY, Percent(row.value), wxPoint(235, row.y),
                                                      wxSize(40, -1), wxTE_READONLY);
    // Wide enough for the widest value the slider gives, so that no value is cut.
    box->SetSize(std::max(40, box->GetSizeFromTextSize(box->GetTextExtent(Percent(kMaxPercent)).x).x), -1);
    new wxStaticText(this, wxID_ANY, "%", wxPoint(280, row.y));
  }

  m_pButtonReset =
      new wxButton(this, ID_ButtonReset, LangText("Dialog_ExposureSetting_Reset"), wxPoint(5, 160));
  m_pButtonClose =
      new wxButton(this, ID_ButtonClose, LangText("Dialog_ExposureSetting_Close"), wxPoint(220, 160));
  Centre(wxBOTH);
  m_pButtonClose->SetFocus();
  KeepControlsToBestSize(this);  // every text whole in every language
}

// The controls are children of the dialog and wxWidgets destroys them with it, so the raw pointers
// need no delete here.
TavroDialogExposureSetting::~TavroDialogExposureSetting() = default;

void TavroDialogExposureSetting::OnButton(wxCommandEvent &event) {
  // The event table catches buttons under wxID_ANY, so the handler is picked here by control id. A
  // new button needs its own enum id and a row in this table.
  static const AnyIdRow<TavroDialogExposureSetting, wxCommandEvent> kRows[] = {
      {ID_ButtonClose, &TavroDialogExposureSetting::OnButtonClose},
      {ID_ButtonReset, &TavroDialogExposureSetting::OnButtonReset},
  };
  DispatchAnyId(*this, kRows, event);
}

void TavroDialogExposureSetting::OnButtonClose(wxCommandEvent &) {
  // The sliders are the source of the stored values; the boxes only mirror them. All three are
  // stored before ShowExposure, which gets no arguments and so must find the new values already in
  // place.
  ExposureR = m_pSliderR->GetValue();
  ExposureG = m_pSliderG->GetValue();
  ExposureB = m_pSliderB->GetValue();
  TavroToolStatus::ShowExposure();
  SetReturnCode(0);
  // EndModal may be called only while the modal loop runs; otherwise hiding is what closes the
  // dialog.
  if (IsModal())
    EndModal(0);
  else
    Hide();
}

void TavroDialogExposureSetting::OnButtonReset(wxCommandEvent &) {
  // Setting a slider from code raises no scroll event, so OnSliderR, OnSliderG and OnSliderB do
  // not run and the boxes must be set here as well. Without this line they would keep showing the
  // old percentages beside sliders at 100. The stored exposures stay as they were until Close.
  for (wxTextCtrl *box : {m_pTextR, m_pTextG, m_pTextB}) box->SetValue(Percent(kNeutral));
  for (wxSlider *slider : {m_pSliderR, m_pSliderG, m_pSliderB}) slider->SetValue(kNeutral);
}

// Scroll events of the three sliders arrive here and are told apart by id, as the buttons are in
// OnButton.
void TavroDialogExposureSetting::OnScroll(wxScrollEvent &event) {
  static const AnyIdRow<TavroDialogExposureSetting, wxScrollEvent> kRows[] = {
      {ID_SliderR, &TavroDialogExposureSetting::OnSliderR},
      {ID_SliderG, &TavroDialogExposureSetting::OnSliderG},
      {ID_SliderB, &TavroDialogExposureSetting::OnSliderB},
  };
  DispatchAnyId(*this, kRows, event);
}

// Copies the slider's present position into its box, so the number follows the drag. ExposureR is
// left alone, which is why leaving by the close box discards the change. The G and B handlers work
// the same way.
void TavroDialogExposureSetting::OnSliderR(wxScrollEvent &) {
  m_pTextR->SetValue(Percent(m_pSliderR->GetValue()));
}

void TavroDialogExposureSetting::OnSliderG(wxScrollEvent &) {
  m_pTextG->SetValue(Percent(m_pSliderG->GetValue()));
}

void TavroDialogExposureSetting::OnSliderB(wxScrollEvent &) {
  m_pTextB->SetValue(Percent(m_pSliderB->GetValue()));
}
