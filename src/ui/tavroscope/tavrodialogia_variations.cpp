// The variations page (see tavrodialogia_variations.h).
#include "tavrodialogia_variations.h"

#include <algorithm>

#include "anyid.h"
#include "iaicons.h"
#include "iaimageview.h"
#include "tavrolang.h"

using namespace iavariations;

// Runs the variations page around m_model, which holds the picks and renders the images. OnSize
// measures the controls, gets their rectangles from ComputeLayout, places them and loads the model
// with the preview at the computed sizes. Changes of tone, step, zoom or picks all end in
// UpdateThumbnails, which redraws the thumbnails and the result view from the model. A cell keeps
// one index throughout: in the grid, the buttons, the labels, the layout and the model.
TavroDialogIA_Variations *g_pIAVariations = nullptr;

namespace {
// The order matters: the combo box index of an entry is passed to the model as the tone, so it has
// to agree with constants such as ToneMidtones.
const char *const kToneKeys[] = {"Dialog_ImageAdjustment_Variations_Shadows",
                                 "Dialog_ImageAdjustment_Variations_Midtones",
                                 "Dialog_ImageAdjustment_Variations_Highlights"};

void Place(wxWindow *w, const iavariations::Rect &r) {
  // With wxSIZE_USE_EXISTING, a value of -1 keeps the window's present position or size in that
  // direction.
  if (w) w->SetSize(r.x, r.y, r.width, r.height, wxSIZE_USE_EXISTING);
}

// A bitmap button's picture; a blank one for a missing image.
wxBitmap Picture(const wxImage &image) {
  return image.IsOk() ? wxBitmap(image) : wxBitmap(1, 1);
}
}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogIA_Variations, wxPanel)
  EVT_SIZE(TavroDialogIA_Variations::OnSize)
  EVT_BUTTON(wxID_ANY, TavroDialogIA_Variations::OnButton)
  EVT_COMBOBOX(wxID_ANY, TavroDialogIA_Variations::OnComboBox)
  TAVRO_EVT_SCROLL_ALL(TavroDialogIA_Variations::OnScroll)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogIA_Variations::TavroDialogIA_Variations(wxWindow *parent)
    : TavroIAPage(parent) {
  g_pIAVariations = this;
  // A placeholder for the image buttons until UpdateThumbnails gives them their pictures.
  const wxBitmap blank(1, 1);
  m_pButtonOriginal = new wxBitmapButton(this, wxID_ANY, blank);
  m_pLabelOriginal = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_Variations_Original"));
  m_pView = new TavroDialogIA_VariationsView(this);
  m_pButtonZoomIn = new wxButton(this, wxID_ANY, "+");
  m_pButtonZoomOut = new wxButton(this, wxID_ANY, "-");
  m_pComboTone = new wxComboBox(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                wxCB_READONLY, wxDefaultValidator, "comboBox");
  for (const char *key : kToneKeys) m_pComboTone->Append(LangText(key));
  m_pSliderStep = new wxSlider(this, wxID_ANY, kStepStart, kStepMin, kStepMax, wxDefaultPosition,
                               wxDefaultSize, wxSL_HORIZONTAL | wxSL_AUTOTICKS, wxDefaultValidator, "slider");
  m_pLabelFine = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_Variations_Fine"));
  m_pLabelCoarse = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_Variations_Coarse"));
  m_pButtonRevert = new wxBitmapButton(this, wxID_ANY, IARevertBitmap());
  m_pButtonRevert->SetToolTip(LangText("Base_Revert"));
  for (int k = 0; k < kCells; ++k) {
    m_pThumbnails[k] = new wxBitmapButton(this, wxID_ANY, blank);
    m_pThumbnailLabels[k] = new wxStaticText(this, wxID_ANY, LangText(Grid()[k].labelKey));
  }
  m_pButtonZoomOut->Enable(false);
  m_pComboTone->SetSelection(ToneMidtones);
}

TavroDialogIA_Variations::~TavroDialogIA_Variations() {
  m_model.Reset();
  if (g_pIAVariations == this) g_pIAVariations = nullptr;
}

void TavroDialogIA_Variations::OnSize(wxSizeEvent &) {
  const wxSize client = GetClientSize();
  LayoutInput in;
  in.W = client.GetWidth();
  in.H = client.GetHeight();
  // Label widths depend on the language, so they are measured here and passed in as plain numbers.
  in.originalLabel = m_pLabelOriginal->GetSize().GetWidth();
  in.fineLabel = m_pLabelFine->GetSize().GetWidth();
  in.coarseLabel = m_pLabelCoarse->GetSize().GetWidth();
  for (int k = 0; k < kCells; ++k) in.cellLabels[k] = m_pThumbnailLabels[k]->GetSize().GetWidth();
  in.zoomHeight =
      std::max(m_pButtonZoomIn->GetBestSize().GetHeight(), m_pButtonZoomOut->GetBestSize().GetHeight());
  // wxWidgets caches best sizes; dropping the cached one makes the next line measure the combo box
  // afresh.
  m_pComboTone->InvalidateBestSize();
  in.toneWidth = m_pComboTone->GetBestSize().GetWidth();
  const PageLayout out = ComputeLayout(in);
  Place(m_pButtonOriginal, out.original);
  Place(m_pView, out.result);
  Place(m_pLabelOriginal, out.originalLabel);
  Place(m_pButtonZoomIn, out.zoomIn);
  Place(m_pButtonZoomOut, out.zoomOut);
  Place(m_pComboTone, out.tone);
  Place(m_pSliderStep, out.slider);
  Place(m_pLabelFine, out.fine);
  Place(m_pLabelCoarse, out.coarse);
  Place(m_pButtonRevert, out.revert);
  for (int k = 0; k < kCells; ++k) {
    Place(m_pThumbnails[k], out.cells[k]);
    Place(m_pThumbnailLabels[k], out.cellLabels[k]);
  }
  LoadPreview();
  // Has to follow ComputeLayout, since the model is loaded with sizes taken from its result.
  m_model.Load(m_imgBefore, out.original.width, out.original.height, out.tw, out.th);
  UpdateThumbnails();
}

void TavroDialogIA_Variations::UpdateThumbnails() {
  m_pButtonOriginal->SetBitmapLabel(Picture(m_model.Unadjusted()));
  const int slider = m_pSliderStep->GetValue(), tone = m_pComboTone->GetSelection();
  for (int k = 0; k < kCells; ++k)
    m_pThumbnails[k]->SetBitmapLabel(Picture(m_model.Thumbnail(k, slider, tone)));
  // The result is made from the current frame's preview, not from the resized images used for the
  // thumbnails.
  m_imgAfter = m_model.Result(iapage::CurrentFramePreview());
  m_pView->SetImage(m_imgAfter);
}

void TavroDialogIA_Variations::OnComboBox(wxCommandEvent &) {
  UpdateThumbnails();
}

void TavroDialogIA_Variations::OnScroll(wxScrollEvent &) {
  UpdateThumbnails();
}

void TavroDialogIA_Variations::OnButton(wxCommandEvent &event) {
  static const struct {
    // A pointer to a wxBitmapButton member does not convert to this type, so the bitmap buttons
    // are compared separately below.
    wxButton *TavroDialogIA_Variations::*button;
    void (TavroDialogIA_Variations::*member)();
  } kButtons[] = {
      {&TavroDialogIA_Variations::m_pButtonZoomIn, &TavroDialogIA_Variations::ZoomIn},
      {&TavroDialogIA_Variations::m_pButtonZoomOut, &TavroDialogIA_Variations::ZoomOut},
  };
  wxObject *source = event.GetEventObject();
  for (const auto &row : kButtons)
    if (source == this->*row.button) {
      (this->*row.member)();
      return;
    }
  if (source == m_pButtonOriginal || source == m_pButtonRevert) {
    Revert();
    return;
  }
  for (int k = 0; k < kCells; ++k)
    if (source == m_pThumbnails[k]) {
      // The centre cell shows the current pick itself, so a click on it adds nothing.
      if (k == kCentre) return;
      // The slider position is not passed on: it changes the thumbnails on show but not the step
      // that is recorded. The redraw afterwards shows the other cells as variations of the new
      // pick.
      m_model.Pick(k, m_pComboTone->GetSelection());
      UpdateThumbnails();
      return;
    }
}

void TavroDialogIA_Variations::ShowZoom() {
  m_pButtonZoomIn->Enable(m_zoom.inEnabled);
  m_pButtonZoomOut->Enable(m_zoom.outEnabled);
  // The view gets its zoom level before its images, so it already has the new level when they
  // arrive.
  m_pView->m_nZoomLevel = m_zoom.level;
  m_pView->SetImage(iapage::CurrentFramePreview());
  UpdateThumbnails();
}

void TavroDialogIA_Variations::ZoomIn() {
  m_zoom.ZoomIn();
  ShowZoom();
}

void TavroDialogIA_Variations::ZoomOut() {
  m_zoom.ZoomOut();
  ShowZoom();
}

// Reset puts the state back without redrawing the thumbnails, so the redraw is added here. The
// dialog's first timer tick calls Reset alone.
void TavroDialogIA_Variations::Revert() {
  Reset();
  UpdateThumbnails();
}

void TavroDialogIA_Variations::Reset() {
  m_model.Reset();
  // Setting the slider and the combo box from code raises no events, so neither OnScroll nor
  // OnComboBox runs from here.
  m_pSliderStep->SetValue(kStepStart);
  m_pComboTone->SetSelection(ToneMidtones);
  m_zoom.Reset();
  m_pButtonZoomIn->Enable(m_zoom.inEnabled);
  m_pView->m_nZoomLevel = m_zoom.level;
  m_pButtonZoomOut->Enable(m_zoom.outEnabled);
}

void TavroDialogIA_Variations::ApplyToImages() {
  iapage::HandOverOperations(m_model.TakePicks(), ApplyToAllFrames());
}
