// The colour-balance page (see tavrodialogia_colorbalance.h).
#include "tavrodialogia_colorbalance.h"

#include "anyid.h"
#include "iaicons.h"
#include "iaimageview.h"
#include "tavrolang.h"

using namespace iacolorbalance;

TavroDialogIA_ColorBalance *g_pIAColorBalance = nullptr;

namespace {
void Place(wxWindow *w, const iacolorbalance::Rect &r) {
  if (w) w->SetSize(r.x, r.y, r.width, r.height, wxSIZE_USE_EXISTING);
}
}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogIA_ColorBalance, wxPanel)
  EVT_SIZE(TavroDialogIA_ColorBalance::OnSize)
  EVT_BUTTON(wxID_ANY, TavroDialogIA_ColorBalance::OnButton)
  TAVRO_EVT_SCROLL_ALL(TavroDialogIA_ColorBalance::OnScroll)
  EVT_SPINCTRL(wxID_ANY, TavroDialogIA_ColorBalance::OnSpin)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogIA_ColorBalance::TavroDialogIA_ColorBalance(wxWindow *parent)
    : TavroIAPage(parent) {
  g_pIAColorBalance = this;
  m_pButtonZoomIn = new wxBitmapButton(this, wxID_ANY, IAZoomInBitmap());
  m_pButtonZoomOut = new wxBitmapButton(this, wxID_ANY, IAZoomOutBitmap());
  m_pButtonRevert = new wxBitmapButton(this, wxID_ANY, IARevertBitmap());
  m_pButtonZoomIn->SetToolTip(LangText("Base_ZoomIn"));
  m_pButtonZoomOut->SetToolTip(LangText("Base_ZoomOut"));
  m_pButtonRevert->SetToolTip(LangText("Base_Revert"));
  m_pButtonZoomOut->Enable(false);
  m_pLabelBefore = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_ColorBalance_Before"));
  m_pLabelAfter = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_ColorBalance_After"));
  m_pViewBefore = new TavroDialogIA_ColorBalanceBeforeView(this);
  m_pViewAfter = new TavroDialogIA_ColorBalanceAfterView(this);
  const std::array<iacolorbalance::Group, kAdjustments> &groups = Groups();
  for (size_t i = 0; i < groups.size(); ++i) {
    Group &g = m_groups[i];
    if (groups[i].left) {
      g.name = new wxStaticText(this, wxID_ANY, LangText(groups[i].nameKey));
      g.first = new wxStaticText(this, wxID_ANY, "-");
      g.second = new wxStaticText(this, wxID_ANY, "+");
    } else {
      g.first = new wxStaticText(this, wxID_ANY, LangText(groups[i].leftKey));
      g.second = new wxStaticText(this, wxID_ANY, LangText(groups[i].rightKey));
    }
    g.slider = new wxSlider(this, wxID_ANY, 0, kMinValue, kMaxValue, wxDefaultPosition, wxDefaultSize,
                            wxSL_HORIZONTAL, wxDefaultValidator, "slider");
    g.box = new wxSpinCtrl(this, wxID_ANY, "0", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, kMinValue,
                           kMaxValue, 0, "wxSpinCtrl");
  }
  Live().Reset();
}

TavroDialogIA_ColorBalance::~TavroDialogIA_ColorBalance() {
  if (g_pIAColorBalance == this) g_pIAColorBalance = nullptr;
}

void TavroDialogIA_ColorBalance::OnSize(wxSizeEvent &) {
  const wxSize client = GetClientSize();
  LayoutInput in;
  in.W = client.GetWidth();
  in.H = client.GetHeight();
  in.beforeLabel = m_pLabelBefore->GetSize().GetWidth();
  in.afterLabel = m_pLabelAfter->GetSize().GetWidth();
  for (size_t i = 0; i < m_groups.size(); ++i) {
    in.labels[i].first = m_groups[i].first->GetSize().GetWidth();
    in.labels[i].second = m_groups[i].second->GetSize().GetWidth();
    in.labels[i].name = m_groups[i].name ? m_groups[i].name->GetSize().GetWidth() : 0;
  }
  in.zoomOutWidth = m_pButtonZoomOut->GetSize().GetWidth();
  const PageLayout out = ComputeLayout(in);
  Place(m_pLabelBefore, out.beforeLabel);
  Place(m_pViewBefore, out.beforeView);
  Place(m_pLabelAfter, out.afterLabel);
  Place(m_pViewAfter, out.afterView);
  for (size_t i = 0; i < m_groups.size(); ++i) {
    Place(m_groups[i].first, out.groups[i].first);
    Place(m_groups[i].second, out.groups[i].second);
    Place(m_groups[i].name, out.groups[i].name);
    Place(m_groups[i].slider, out.groups[i].slider);
    Place(m_groups[i].box, out.groups[i].box);
  }
  Place(m_pButtonZoomIn, out.zoomIn);
  Place(m_pButtonZoomOut, out.zoomOut);
  Place(m_pButtonRevert, out.revert);
  // The plain preview in both views; the settings show again at the next change.
  LoadPreview();
  ShowInViews(m_pViewBefore, m_pViewAfter);
}

void TavroDialogIA_ColorBalance::UpdateAfterImage() {
  m_imgAfter = AfterImage(m_imgBefore);
  m_pViewAfter->SetImage(m_imgAfter);
}

void TavroDialogIA_ColorBalance::OnScroll(wxScrollEvent &event) {
  const std::array<iacolorbalance::Group, kAdjustments> &groups = Groups();
  for (size_t i = 0; i < m_groups.size(); ++i) {
    if (event.GetEventObject() != m_groups[i].slider) continue;
    const int v = m_groups[i].slider->GetValue();
    m_groups[i].box->SetValue(v);
    Live().Value(groups[i].adjustment) = v;
    UpdateAfterImage();
    return;
  }
}

void TavroDialogIA_ColorBalance::OnSpin(wxSpinEvent &event) {
  const std::array<iacolorbalance::Group, kAdjustments> &groups = Groups();
  for (size_t i = 0; i < m_groups.size(); ++i) {
    if (event.GetEventObject() != m_groups[i].box) continue;
    m_groups[i].slider->SetValue(m_groups[i].box->GetValue());
    Live().Value(groups[i].adjustment) = m_groups[i].slider->GetValue();
    UpdateAfterImage();
    return;
  }
}

void TavroDialogIA_ColorBalance::OnButton(wxCommandEvent &event) {
  static const struct {
    wxBitmapButton *TavroDialogIA_ColorBalance::*button;
    void (TavroDialogIA_ColorBalance::*member)();
  } kButtons[] = {
      {&TavroDialogIA_ColorBalance::m_pButtonZoomIn, &TavroDialogIA_ColorBalance::ZoomIn},
      {&TavroDialogIA_ColorBalance::m_pButtonZoomOut, &TavroDialogIA_ColorBalance::ZoomOut},
      {&TavroDialogIA_ColorBalance::m_pButtonRevert, &TavroDialogIA_ColorBalance::Reset},
  };
  for (const auto &row : kButtons)
    if (event.GetEventObject() == this->*row.button) {
      (this->*row.member)();
      return;
    }
}

void TavroDialogIA_ColorBalance::ShowZoom() {
  m_pButtonZoomIn->Enable(m_zoom.inEnabled);
  m_pButtonZoomOut->Enable(m_zoom.outEnabled);
  ShowInViews(m_pViewBefore, m_pViewAfter);
}

void TavroDialogIA_ColorBalance::ZoomIn() {
  m_zoom.ZoomIn();
  ShowZoom();
}

void TavroDialogIA_ColorBalance::ZoomOut() {
  m_zoom.ZoomOut();
  ShowZoom();
}

void TavroDialogIA_ColorBalance::Reset() {
  m_imgAfter = m_imgBefore.IsOk() ? m_imgBefore.Copy() : wxImage();
  Live().Reset();
  for (Group &g : m_groups) {
    g.slider->SetValue(0);
    g.box->SetValue(g.slider->GetValue());
  }
  m_zoom.Reset();
  ShowZoom();
}

void TavroDialogIA_ColorBalance::ApplyToImages() {
  iapage::HandOverOperations(TakeOperations(), ApplyToAllFrames());
}
