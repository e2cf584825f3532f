// The curves-and-levels page (see iacurvelevel.h).
#include "iacurvelevel.h"

#include <algorithm>

#include "anyid.h"
#include "iacurveedit.h"
#include "iacurveview.h"
#include "iahistogramview.h"
#include "iaicons.h"
#include "iaimageview.h"
#include "tavrolang.h"

// Builds and runs the page on which levels, black and white thresholds and tone curves are edited
// beside a before and an after view. The page owns the black, white and curve operations, while
// the levels operation sits in the histogram bar and is reached through it. UpdateAfterImage
// applies all four to a copy of the before image, and ApplyToImages finally gives the operations
// themselves away, after which the page's own pointers are null.
TavroDialogIA_CurveLevel *g_pIACurveLevel = nullptr;

namespace {
// The order is the channel index used by Channel and Curve: 0 the master curve, 1 red, 2 green, 3
// blue.
const char *const kChannelKeys[] = {
    "Dialog_ImageAdjustment_CurvesAndLevels_RGB", "Dialog_ImageAdjustment_CurvesAndLevels_Red",
    "Dialog_ImageAdjustment_CurvesAndLevels_Green", "Dialog_ImageAdjustment_CurvesAndLevels_Blue"};
constexpr int kWhiteLevel = 255;
const char kInFormat[] = "Dialog_ImageAdjustment_CurvesAndLevels_InFormat";
const char kOutFormat[] = "Dialog_ImageAdjustment_CurvesAndLevels_OutFormat";
}  // namespace

// Each operation works on the result of the one before, so the order shapes the picture. A null
// operation is skipped.
wxImage iacurvelevel::AfterImage(const wxImage &before, TavroImageModify *levels, TavroImageModify *black,
                                 TavroImageModify *white, TavroImageModify *curve) {
  if (!before.IsOk()) return wxImage();
  wxImage after = before.Copy();
  for (TavroImageModify *op : {levels, black, white, curve})
    if (op) op->ApplyPreview(after);
  return after;
}

// Must list the operations in the same order as AfterImage, or the images would be processed
// differently from the preview. Callers pass pointers they have given up, so the returned list is
// what holds them from here on.
iapage::Operations iacurvelevel::InOrder(TavroImageModify *levels, TavroImageModify *black,
                                         TavroImageModify *white, TavroImageModify *curve) {
  iapage::Operations ops;
  for (TavroImageModify *op : {levels, black, white, curve})
    if (op) ops.emplace_back(op);
  return ops;
}

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogIA_CurveLevel, wxPanel)
  EVT_SIZE(TavroDialogIA_CurveLevel::OnSize)
  EVT_BUTTON(wxID_ANY, TavroDialogIA_CurveLevel::OnButton)
  EVT_COMBOBOX(wxID_ANY, TavroDialogIA_CurveLevel::OnComboBox)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogIA_CurveLevel::TavroDialogIA_CurveLevel(wxWindow *parent)
    : TavroIAPage(parent) {
  using namespace iacurvelevel;
  g_pIACurveLevel = this;
  m_pBlack = std::make_unique<TavroImageModify_BlackEyeDrop>();
  m_pWhite = std::make_unique<TavroImageModify_WhiteEyeDrop>();
  m_pCurve = std::make_unique<TavroImageModify_Curve>();

  m_pButtonZoomIn = new wxBitmapButton(this, wxID_ANY, IAZoomInBitmap(), wxDefaultPosition, wxDefaultSize,
                                       wxBU_AUTODRAW, wxDefaultValidator, "button");
  m_pButtonZoomOut = new wxBitmapButton(this, wxID_ANY, IAZoomOutBitmap(), wxDefaultPosition, wxDefaultSize,
                                        wxBU_AUTODRAW, wxDefaultValidator, "button");
  m_pButtonRevert = new wxBitmapButton(this, wxID_ANY, IARevertBitmap(), wxDefaultPosition, wxDefaultSize,
                                       wxBU_AUTODRAW, wxDefaultValidator, "button");
  m_pButtonZoomIn->SetToolTip(LangText("Base_ZoomIn"));
  m_pButtonZoomOut->SetToolTip(LangText("Base_ZoomOut"));
  m_pButtonRevert->SetToolTip(LangText("Base_Revert"));
  m_pButtonZoomOut->Enable(false);

  m_pLabelBefore = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_CurvesAndLevels_Before"),
                                    wxDefaultPosition, wxDefaultSize, 0, "staticText");
  m_pLabelAfter = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_CurvesAndLevels_After"),
                                   wxDefaultPosition, wxDefaultSize, 0, "staticText");
  m_pViewBefore = new TavroDialogIA_CurveLevelBeforeView(this);
  m_pViewAfter = new TavroDialogIA_CurveLevelAfterView(this);

  m_pLabelChannel =
      new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_CurvesAndLevels_Channel"),
                       kChannelLabel, wxDefaultSize, 0, "staticText");
  // 100 wide; the height is the control's own (a drop-down list's height is the toolkit's).
  m_pComboChannel = new wxComboBox(this, wxID_ANY, wxString(), kChannelBox, wxSize(100, -1), 0, nullptr,
                                   wxCB_READONLY, wxDefaultValidator, "comboBox");
  for (const char *key : kChannelKeys) m_pComboChannel->Append(LangText(key));
  // Selecting from code sends no combo-box event, so OnComboBox does not run before the views it
  // uses are created.
  m_pComboChannel->SetSelection(0);

  m_pCurveView = new TavroDialogIA_CurveLevelCurveView(this, kEditor, wxSize(kEditorSide, kEditorSide));
  m_pLabelOut = new wxStaticText(this, wxID_ANY, LangFormat(LangText(kOutFormat), {0}), kOutReadout,
                                 wxDefaultSize, 0, "staticText");
  m_pLabelIn = new wxStaticText(this, wxID_ANY, LangFormat(LangText(kInFormat), {0}), kInReadout,
                                wxDefaultSize, 0, "staticText");
  m_pHistogramView =
      new TavroDialogIA_CurveLevelHistogramView(this, kHistogram, wxSize(kHistogramWidth, kHistogramHeight));
  // The levels operation is handed to the bar at creation; the page keeps no pointer of its own
  // and asks Levels or TakeLevels for it.
  m_pHistogramBar = new TavroDialogIA_CurveLevelHistogramBar(this, kBar, wxSize(kHistogramWidth, kBarHeight),
                                                             new TavroImageModify_Histogram);
}

TavroDialogIA_CurveLevel::~TavroDialogIA_CurveLevel() {
  // Clears the global only if it still points here, so that destroying an older page does not wipe
  // out the pointer to a newer one.
  if (g_pIACurveLevel == this) g_pIACurveLevel = nullptr;
}

// A box without a selection reports -1, which becomes 0, the master channel.
int TavroDialogIA_CurveLevel::Channel() const {
  const int c = m_pComboChannel ? m_pComboChannel->GetSelection() : 0;
  return c >= 0 && c < 4 ? c : 0;
}

// Null once ApplyToImages has released the curve operation, so callers have to test the result.
IP_Curve *TavroDialogIA_CurveLevel::Curve(int c) {
  if (!m_pCurve) return nullptr;
  switch (c) {
    case 1: return &m_pCurve->m_curveRed;
    case 2: return &m_pCurve->m_curveGreen;
    case 3: return &m_pCurve->m_curveBlue;
    default: return &m_pCurve->m_curveMaster;
  }
}

// Starts from m_imgBefore each time, so repeated edits do not pile up on an already changed image.
void TavroDialogIA_CurveLevel::UpdateAfterImage() {
  m_imgAfter = iacurvelevel::AfterImage(m_imgBefore, m_pHistogramBar ? m_pHistogramBar->Levels() : nullptr,
                                        m_pBlack.get(), m_pWhite.get(), m_pCurve.get());
  if (m_pViewAfter) m_pViewAfter->SetImage(m_imgAfter);
}

void TavroDialogIA_CurveLevel::OnSize(wxSizeEvent &) {
  using namespace iacurvelevel;
  const wxSize client = GetClientSize();
  const int W = client.GetWidth(), H = client.GetHeight();
  // The 40 is a margin of 10 on each side and a gap of 20 between the views: a width of 800 gives
  // b = 380, with the views at 10 to 390 and 410 to 790.
  const int b = (W - 40) / 2, q = W / 4;
  // The channel box at least as wide as its longest entry, right of its label; the
  // histogram and its bar, and the buttons right of them, keep their distance to it.
  m_pComboChannel->InvalidateBestSize();
  // Starts 6 to the right of the label when a long translation reaches past the box's usual place.
  const int channelX = std::max(kChannelBox.x, m_pLabelChannel->GetRect().GetRight() + 6);
  const int channelW = std::max(100, m_pComboChannel->GetBestSize().GetWidth());
  m_pComboChannel->SetSize(channelX, kChannelBox.y, channelW, -1, wxSIZE_USE_EXISTING);
  // Stays 0 until the box comes closer than 10 to the histogram; beyond that, histogram, bar and,
  // if needed, the buttons move right by the overlap.
  const int shift = std::max(0, channelX + channelW + 10 - kHistogram.x);
  m_pHistogramView->Move(kHistogram.x + shift, kHistogram.y);
  m_pHistogramBar->Move(kBar.x + shift, kBar.y);
  m_pLabelBefore->Move(b / 2 - m_pLabelBefore->GetSize().GetWidth() / 2 + 10, 0);
  m_pViewBefore->SetSize(10, 25, b, H / 2);
  m_pLabelAfter->Move(b + 30 + b / 2 - m_pLabelAfter->GetSize().GetWidth() / 2, 0);
  m_pViewAfter->SetSize(b + 30, 25, b, H / 2);
  // The larger of the place derived from the width and the one just right of the histogram, so the
  // buttons never cover it. At a width of 800 and shift 0 the first is 570.
  const int buttons = std::max(2 * q + 170, kHistogram.x + shift + kHistogramWidth + 10);
  m_pButtonZoomIn->Move(buttons, H / 2 + 60);
  m_pButtonZoomOut->Move(buttons + 60, H / 2 + 60);
  m_pButtonRevert->SetSize(buttons, H / 2 + 160, m_pButtonZoomOut->GetSize().GetWidth() + 60, -1,
                           wxSIZE_USE_EXISTING);
  // The plain preview in both views until the next edit; the histogram recounted.
  LoadPreview();
  ShowInViews(m_pViewBefore, m_pViewAfter);
  m_pHistogramView->Update();
}

// The samples are renewed before the curve view is repainted. A channel change alters no
// operation, so the after image is not rebuilt.
void TavroDialogIA_CurveLevel::OnComboBox(wxCommandEvent &) {
  m_pCurveView->UpdateSamples();
  m_pCurveView->Refresh(false);
  m_pHistogramView->Refresh(false);
  m_pHistogramBar->Refresh(false);
}

void TavroDialogIA_CurveLevel::OnButton(wxCommandEvent &event) {
  // The event table sends every button of the page here, so the sender is looked up by its object.
  // A new button needs a row in this table, otherwise its click does nothing.
  static const struct {
    wxBitmapButton *TavroDialogIA_CurveLevel::*button;
    void (TavroDialogIA_CurveLevel::*member)();
  } kButtons[] = {
      {&TavroDialogIA_CurveLevel::m_pButtonZoomIn, &TavroDialogIA_CurveLevel::ZoomIn},
      {&TavroDialogIA_CurveLevel::m_pButtonZoomOut, &TavroDialogIA_CurveLevel::ZoomOut},
      {&TavroDialogIA_CurveLevel::m_pButtonRevert, &TavroDialogIA_CurveLevel::Reset},
  };
  for (const auto &row : kButtons)
    if (event.GetEventObject() == this->*row.button) {
      (this->*row.member)();
      return;
    }
}

// Expects m_zoom to be changed already: it carries that state to the buttons and both views.
void TavroDialogIA_CurveLevel::ShowZoom() {
  m_pButtonZoomIn->Enable(m_zoom.inEnabled);
  m_pButtonZoomOut->Enable(m_zoom.outEnabled);
  ShowInViews(m_pViewBefore, m_pViewAfter);
}

void TavroDialogIA_CurveLevel::ZoomIn() {
  m_zoom.ZoomIn();
  ShowZoom();
}

void TavroDialogIA_CurveLevel::ZoomOut() {
  m_zoom.ZoomOut();
  ShowZoom();
}

// Sets all four channels back, not just the selected one. The order matters: operations first,
// then the samples and the after image computed from them, then the views and repaints.
void TavroDialogIA_CurveLevel::Reset() {
  if (TavroImageModify_Histogram *levels = m_pHistogramBar->Levels()) levels->Reset();
  if (m_pBlack) m_pBlack->m_nThresholdR = m_pBlack->m_nThresholdG = m_pBlack->m_nThresholdB = 0;
  if (m_pWhite) m_pWhite->m_nThresholdR = m_pWhite->m_nThresholdG = m_pWhite->m_nThresholdB = kWhiteLevel;
  // The curves live in the editor's pixel space, so their end point (w, h) comes from its current
  // client size.
  const wxSize editor = m_pCurveView->GetClientSize();
  for (int c = 0; c < 4; ++c)
    if (IP_Curve *curve = Curve(c)) iacurve::ResetCurve(*curve, editor.GetWidth(), editor.GetHeight());
  m_pCurveView->UpdateSamples();
  UpdateAfterImage();
  m_zoom.Reset();
  ShowZoom();
  m_pCurveView->Refresh(false);
  m_pHistogramView->Refresh(false);
  m_pHistogramBar->Refresh(false);
}

// release empties the page's pointers without deleting the operations, so the list becomes their
// holder and the destructor will not free them a second time. A later UpdateAfterImage skips the
// operations that are gone.
void TavroDialogIA_CurveLevel::ApplyToImages() {
  iapage::HandOverOperations(iacurvelevel::InOrder(m_pHistogramBar->TakeLevels(), m_pBlack.release(),
                                                   m_pWhite.release(), m_pCurve.release()),
                             ApplyToAllFrames());
}
