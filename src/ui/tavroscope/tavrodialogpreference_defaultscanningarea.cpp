// The Preference dialog's default-scanning-area page (see
// tavrodialogpreference_defaultscanningarea.h).
#include "tavrodialogpreference_defaultscanningarea.h"

#include <wx/stattext.h>

#include "anyid.h"
#include "preferencemodel.h"
#include "tavrodialogframesetting.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

// Moves one film type's default scan rectangle between the settings, which hold fractions of the
// full scan area, and text fields in centimetres. The constructor asks the scanner for the size of
// that area, builds the controls and only then loads them. Loading multiplies the fractions by
// that size, and storing hands the texts and the same size to preference::StoreArea. Edits stay in
// the controls until StoreToSettings runs. Through this pointer the static methods reach the live
// page without knowing the dialog.
TavroDialogPreference_DefaultScanningArea *PrefDefaultScanningAreaPage = nullptr;

namespace {

// Without a scanner the state counts as 0. Together with the model it decides which of the two
// stored rectangles the page works on.
int HolderState() {
  return TheScanner ? TheScanner->m_nHolderState.load() : 0;
}

// Null both when no image is open and when the image has no current frame.
TavroImageFrame *CurrentFrame() {
  TavroImage *image = GetCurrentImage();
  return image ? image->GetCurrentFrame() : nullptr;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogPreference_DefaultScanningArea, wxPanel)
  EVT_BUTTON(wxID_ANY, TavroDialogPreference_DefaultScanningArea::OnButton)
  EVT_TEXT(wxID_ANY, TavroDialogPreference_DefaultScanningArea::OnText)
  EVT_CHECKBOX(wxID_ANY, TavroDialogPreference_DefaultScanningArea::OnCheckBox)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogPreference_DefaultScanningArea::TavroDialogPreference_DefaultScanningArea(wxWindow *parent,
                                                                                         int filmType)
    : TavroPreferencePage(parent, filmType) {
  Register(PrefDefaultScanningAreaPage, this);
  // The size is asked for once and kept, so loading, resetting and storing all use the same scale.
  // Without a scanner both sizes stay 0, and every field then shows the text for 0.
  if (TheScanner) {
    const InquiryBlock q = TheScanner->Inquiry();
    m_fWidthCm = preference::AreaCm(q.maxWidth, q.baseResolution);
    m_fHeightCm = preference::AreaCm(q.maxHeight, q.baseResolution);
  }
  m_pCheckAutoCrop =
      new wxCheckBox(this, ID_CheckAutoCrop, LangText("Dialog_Preference_DefaultScanningArea_EnableAutoCrop"),
                     wxPoint(10, 30), wxSize(420, 20));
  new wxStaticText(this, wxID_ANY, LangText("Base_Width"), wxPoint(180, 60));
  new wxStaticText(this, wxID_ANY, LangText("Base_Height"), wxPoint(280, 60));
  new wxStaticText(this, wxID_ANY, LangText("Dialog_Preference_DefaultScanningArea_ScanSize"),
                   wxPoint(10, 90));
  m_pTextWidth = new wxTextCtrl(this, ID_TextWidth, wxString(), wxPoint(180, 90), wxSize(90, -1));
  m_pTextHeight = new wxTextCtrl(this, ID_TextHeight, wxString(), wxPoint(280, 90), wxSize(90, -1));
  m_pButtonSizeDefault =
      new wxButton(this, ID_ButtonSizeDefault, LangText("Dialog_Preference_DefaultScanningArea_Default"),
                   wxPoint(380, 90), wxSize(90, -1));
  const wxString offset = LangText("Dialog_Preference_DefaultScanningArea_Offset");
  new wxStaticText(this, wxID_ANY, offset + "  X", wxPoint(180, 120));
  new wxStaticText(this, wxID_ANY, offset + "  Y", wxPoint(280, 120));
  new wxStaticText(this, wxID_ANY, LangText("Dialog_Preference_DefaultScanningArea_ScanOffset"),
                   wxPoint(10, 150));
  m_pTextOffsetX = new wxTextCtrl(this, ID_TextOffsetX, wxString(), wxPoint(180, 150), wxSize(90, -1));
  m_pTextOffsetY = new wxTextCtrl(this, ID_TextOffsetY, wxString(), wxPoint(280, 150), wxSize(90, -1));
  m_pButtonOffsetDefault =
      new wxButton(this, ID_ButtonOffsetDefault, LangText("Dialog_Preference_DefaultScanningArea_Default"),
                   wxPoint(380, 150), wxSize(90, -1));
  // The button is built only if there is a frame when the page opens, so its member can stay null
  // and each use tests it.
  if (CurrentFrame())
    m_pButtonGetCurrentCrop =
        new wxButton(this, ID_ButtonGetCurrentCrop,
                     LangText("Dialog_Preference_DefaultScanningArea_GetCurrentCropValue"), wxPoint(10, 180));
  // Has to come last, because loading writes to all the controls made above.
  LoadFromSettings();
}

TavroDialogPreference_DefaultScanningArea::~TavroDialogPreference_DefaultScanningArea() = default;

void TavroDialogPreference_DefaultScanningArea::LoadFromSettings() {
  const int ft = FilmType();
  // Two sets of rectangles are kept, each indexed by film type. StoreToSettings passes on the same
  // model and holder state, so both directions choose by the same inputs.
  const bool use135 = preference::UsesArea135(ScannerModelCode(), HolderState());
  const float x = use135 ? AutoCrop_135_X[ft] : AutoCrop_X[ft];
  const float y = use135 ? AutoCrop_135_Y[ft] : AutoCrop_Y[ft];
  const float w = use135 ? AutoCrop_135_Width[ft] : AutoCrop_Width[ft];
  const float h = use135 ? AutoCrop_135_Height[ft] : AutoCrop_Height[ft];
  m_pCheckAutoCrop->SetValue(AutoCrop[ft]);
  // A stored width of 0.5 on an area 6 cm wide is shown as 3 cm.
  m_pTextWidth->SetValue(preference::AreaText(w * m_fWidthCm));
  m_pTextHeight->SetValue(preference::AreaText(h * m_fHeightCm));
  m_pTextOffsetX->SetValue(preference::AreaText(x * m_fWidthCm));
  m_pTextOffsetY->SetValue(preference::AreaText(y * m_fHeightCm));
  EnableFields(AutoCrop[ft]);
  if (m_pButtonGetCurrentCrop) m_pButtonGetCurrentCrop->Enable(AutoCrop[ft]);
}

// The controls listed here always exist once the constructor has built them. The crop button may
// be null, so it is left out and callers switch it themselves.
void TavroDialogPreference_DefaultScanningArea::EnableFields(bool on) {
  for (wxWindow *w :
       std::initializer_list<wxWindow *>{m_pTextWidth, m_pTextHeight, m_pTextOffsetX, m_pTextOffsetY,
                                         m_pButtonSizeDefault, m_pButtonOffsetDefault})
    w->Enable(on);
}

void TavroDialogPreference_DefaultScanningArea::StoreToSettings() {
  // The order is offset X, offset Y, width, height, the same as CropTexts fills in, and not the
  // order on the page, where the size comes first. StoreArea gets a plain array, so a swap would
  // go unnoticed by the compiler.
  const wxString texts[4] = {m_pTextOffsetX->GetValue(), m_pTextOffsetY->GetValue(), m_pTextWidth->GetValue(),
                             m_pTextHeight->GetValue()};
  preference::StoreArea(FilmType(), ScannerModelCode(), HolderState(), texts, m_fWidthCm, m_fHeightCm,
                        m_pCheckAutoCrop->GetValue());
}

void TavroDialogPreference_DefaultScanningArea::ResetToDefault() {
  // Setting a check box from code raises no event, so OnCheckBox does not run and the fields have
  // to be disabled explicitly.
  m_pCheckAutoCrop->SetValue(false);
  EnableFields(false);
  m_pTextOffsetX->SetValue(preference::AreaText(0));
  m_pTextOffsetY->SetValue(preference::AreaText(0));
  m_pTextWidth->SetValue(preference::AreaText(m_fWidthCm));
  m_pTextHeight->SetValue(preference::AreaText(m_fHeightCm));
  if (m_pButtonGetCurrentCrop) m_pButtonGetCurrentCrop->Enable(AutoCrop[FilmType()]);
}

// Does nothing when no page is live, so callers need no test of their own.
void TavroDialogPreference_DefaultScanningArea::StoreRegistered() {
  if (PrefDefaultScanningAreaPage) PrefDefaultScanningAreaPage->StoreToSettings();
}

void TavroDialogPreference_DefaultScanningArea::ResetRegistered() {
  if (PrefDefaultScanningAreaPage) PrefDefaultScanningAreaPage->ResetToDefault();
}

void TavroDialogPreference_DefaultScanningArea::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogPreference_DefaultScanningArea, wxCommandEvent> kRows[] = {
      {ID_ButtonSizeDefault, &TavroDialogPreference_DefaultScanningArea::OnButtonSizeDefault},
      {ID_ButtonOffsetDefault, &TavroDialogPreference_DefaultScanningArea::OnButtonOffsetDefault},
      {ID_ButtonGetCurrentCrop, &TavroDialogPreference_DefaultScanningArea::OnButtonGetCurrentCrop},
  };
  DispatchAnyId(*this, kRows, event);
}

// Nothing is done per keystroke; the texts are read when the page is stored.
void TavroDialogPreference_DefaultScanningArea::OnText(wxCommandEvent &) {}

// Switches the controls only. The AutoCrop setting itself is not changed here.
void TavroDialogPreference_DefaultScanningArea::OnCheckBox(wxCommandEvent &) {
  const bool on = m_pCheckAutoCrop->GetValue();
  EnableFields(on);
  if (m_pButtonGetCurrentCrop) m_pButtonGetCurrentCrop->Enable(on);
}

// Sets the full size and leaves the offsets alone; the whole area is selected only when both
// offsets are 0 as well.
void TavroDialogPreference_DefaultScanningArea::OnButtonSizeDefault(wxCommandEvent &) {
  m_pTextWidth->SetValue(preference::AreaText(m_fWidthCm));
  m_pTextHeight->SetValue(preference::AreaText(m_fHeightCm));
}

void TavroDialogPreference_DefaultScanningArea::OnButtonOffsetDefault(wxCommandEvent &) {
  m_pTextOffsetX->SetValue(preference::AreaText(0));
  m_pTextOffsetY->SetValue(preference::AreaText(0));
}

void TavroDialogPreference_DefaultScanningArea::OnButtonGetCurrentCrop(wxCommandEvent &) {
  const TavroImageFrame *frame = CurrentFrame();
  // Asked for again at each press, because the frame present when the button was built may be
  // gone.
  if (!frame) return;
  wxString texts[4];
  // The frame's edges are passed with its reference size and the area in centimetres. The results
  // come back as offset X, offset Y, width, height.
  preference::CropTexts(frame->m_nLeft, frame->m_nTop, frame->m_nRight, frame->m_nBottom, frame->m_nRefWidth,
                        frame->m_nRefHeight, m_fWidthCm, m_fHeightCm, texts);
  m_pTextOffsetX->SetValue(texts[0]);
  m_pTextOffsetY->SetValue(texts[1]);
  m_pTextWidth->SetValue(texts[2]);
  m_pTextHeight->SetValue(texts[3]);
}
