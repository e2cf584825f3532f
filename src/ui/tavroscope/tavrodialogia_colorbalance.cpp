// The colour-balance page (see tavrodialogia_colorbalance.h).
#include "tavrodialogia_colorbalance.h"

#include <wx/sizer.h>

#include "anyid.h"
#include "iaicons.h"
#include "iaimageview.h"
#include "tavrolang.h"

using namespace iacolorbalance;

// Builds the page that shows the current preview beside an adjusted copy, and keeps the sliders,
// number boxes and live operations in step. A scroll or spin event finds its group by the control
// that sent it, copies the value to the partner control, writes it through Live() and has
// UpdateAfterImage recompute the right-hand view. Groups() and m_groups are walked with one index,
// so both must keep the same order. ApplyToImages later passes the result of TakeOperations on to
// the frames.
TavroDialogIA_ColorBalance *g_pIAColorBalance = nullptr;

namespace {
// Room between neighbouring controls, and the smallest sizes the sliders and views are
// given: a slider needs a length to be dragged along, a view room to show its image.
constexpr int kGap = 5, kEdge = 10;
// The height of -1 leaves that dimension to the slider itself, so only the length is forced.
const wxSize kSliderMin(100, -1), kViewMin(160, 120);

// One view with its label centred above it.
wxSizer *ViewColumn(wxStaticText *label, wxWindow *view) {
  auto *column = new wxBoxSizer(wxVERTICAL);
  column->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, kGap);
  column->Add(view, 1, wxEXPAND);
  return column;
}

// One slider group: its labels along the slider's ends (a left group's name between
// them), the slider under them and the number box beside the slider.
wxSizer *GroupSizer(const TavroDialogIA_ColorBalance::Group &g) {
  auto *labels = new wxBoxSizer(wxHORIZONTAL);
  labels->Add(g.first, 0, wxALIGN_BOTTOM);
  labels->AddStretchSpacer();
  // Groups from the constructor's right-hand branch leave name null, and the single spacer then
  // pushes the two end labels apart. With a name there are two equal spacers, which keep it
  // between the ends.
  if (g.name) {
    labels->Add(g.name, 0, wxALIGN_BOTTOM | wxLEFT | wxRIGHT, kGap);
    labels->AddStretchSpacer();
  }
  labels->Add(g.second, 0, wxALIGN_BOTTOM);
  auto *slider = new wxBoxSizer(wxVERTICAL);
  slider->Add(labels, 0, wxEXPAND);
  slider->Add(g.slider, 0, wxEXPAND);
  auto *group = new wxBoxSizer(wxHORIZONTAL);
  // Both items align at the bottom, so the number box sits level with the slider and not with the
  // labels above it.
  group->Add(slider, 1, wxALIGN_BOTTOM);
  group->Add(g.box, 0, wxALIGN_BOTTOM | wxLEFT, kGap);
  return group;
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
  // Zoom out starts disabled; from the first ShowZoom on, both buttons follow the flags in m_zoom.
  m_pButtonZoomOut->Enable(false);
  m_pLabelBefore = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_ColorBalance_Before"));
  m_pLabelAfter = new wxStaticText(this, wxID_ANY, LangText("Dialog_ImageAdjustment_ColorBalance_After"));
  m_pViewBefore = new TavroDialogIA_ColorBalanceBeforeView(this);
  m_pViewAfter = new TavroDialogIA_ColorBalanceAfterView(this);
  // The namespace is spelled out because plain Group inside this class means the nested struct of
  // controls, not the model's description of a group.
  const std::array<iacolorbalance::Group, kAdjustments> &groups = Groups();
  for (size_t i = 0; i < groups.size(); ++i) {
    Group &g = m_groups[i];
    // A left group has a name, so its ends are just minus and plus; a right group is described by
    // its two end labels alone.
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
  // The live operations outlive the page, so they are cleared here to agree with sliders and boxes
  // that start at 0.
  Live().Reset();

  // The views side by side over the page's upper part; below them the slider groups in
  // three rows, a left and a right group a row, and the zoom and revert buttons beside
  // them. Each control gets at least its best size in every language.
  m_pViewBefore->SetMinSize(kViewMin);
  m_pViewAfter->SetMinSize(kViewMin);
  auto *views = new wxBoxSizer(wxHORIZONTAL);
  views->Add(ViewColumn(m_pLabelBefore, m_pViewBefore), 1, wxEXPAND | wxLEFT, kEdge);
  // This border is 10 + 5 = 15 on both sides, while the first view has 10 on its left only, so the
  // views stand 15 apart.
  views->Add(ViewColumn(m_pLabelAfter, m_pViewAfter), 1, wxEXPAND | wxLEFT | wxRIGHT, kEdge + kEdge / 2);
  // Two columns, with 20 between rows and 30 between columns. The grid fills row by row, so the
  // order of the Add calls below decides the cells.
  auto *rows = new wxFlexGridSizer(2, 2 * kEdge, 3 * kEdge);
  rows->AddGrowableCol(0, 1);
  rows->AddGrowableCol(1, 1);
  // Searches for the group of each cell by row and side, so the index order of Groups() need not
  // follow the layout. If a cell had no match, the groups after it would move up by one place.
  for (int row = 0; row < 3; ++row)
    for (bool left : {true, false})
      for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].row == row && groups[i].left == left) {
          m_groups[i].slider->SetMinSize(kSliderMin);
          rows->Add(GroupSizer(m_groups[i]), 1, wxEXPAND);
        }
  auto *zoom = new wxBoxSizer(wxHORIZONTAL);
  zoom->Add(m_pButtonZoomIn, 0, wxALIGN_CENTER_VERTICAL);
  zoom->Add(m_pButtonZoomOut, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, kEdge);
  auto *buttons = new wxBoxSizer(wxVERTICAL);
  buttons->Add(zoom, 0, wxALIGN_CENTER_HORIZONTAL);
  buttons->Add(m_pButtonRevert, 0, wxEXPAND | wxTOP, 2 * kEdge);
  auto *controls = new wxBoxSizer(wxHORIZONTAL);
  controls->Add(rows, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, kEdge);
  controls->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2 * kEdge);
  auto *page = new wxBoxSizer(wxVERTICAL);
  page->Add(views, 1, wxEXPAND);
  page->Add(controls, 0, wxEXPAND | wxTOP | wxBOTTOM, 3 * kEdge);
  SetSizer(page);
}

TavroDialogIA_ColorBalance::~TavroDialogIA_ColorBalance() {
  if (g_pIAColorBalance == this) g_pIAColorBalance = nullptr;
}

// The event is not skipped, so the page has to run its own layout. That comes first, so the views
// have their new sizes before they are given images.
void TavroDialogIA_ColorBalance::OnSize(wxSizeEvent &) {
  Layout();
  // The plain preview in both views; the settings show again at the next change.
  LoadPreview();
  ShowInViews(m_pViewBefore, m_pViewAfter);
}

// Starts from the unadjusted m_imgBefore at each change, so moving a slider to 40 and back to 0
// does not pile up two adjustments. Callers must write the new value through Live() first, because
// AfterImage is passed only the image.
void TavroDialogIA_ColorBalance::UpdateAfterImage() {
  m_imgAfter = AfterImage(m_imgBefore);
  m_pViewAfter->SetImage(m_imgAfter);
}

void TavroDialogIA_ColorBalance::OnScroll(wxScrollEvent &event) {
  const std::array<iacolorbalance::Group, kAdjustments> &groups = Groups();
  for (size_t i = 0; i < m_groups.size(); ++i) {
    if (event.GetEventObject() != m_groups[i].slider) continue;
    const int v = m_groups[i].slider->GetValue();
    // Setting the box from code raises no spin event, so OnScroll and OnSpin do not set each other
    // off.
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
    // The value is read back from the slider, so what is stored is what the slider accepted within
    // its range.
    Live().Value(groups[i].adjustment) = m_groups[i].slider->GetValue();
    UpdateAfterImage();
    return;
  }
}

void TavroDialogIA_ColorBalance::OnButton(wxCommandEvent &event) {
  // The table holds pointers to members, so one static copy serves any instance; this->* binds it
  // to the page at hand.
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
  // Assigning a wxImage only shares its pixels, so Copy gives the after image its own. Copying
  // needs a valid image, hence the empty one when there is no preview.
  m_imgAfter = m_imgBefore.IsOk() ? m_imgBefore.Copy() : wxImage();
  // The SetValue calls below raise no events, so the live operations have to be cleared
  // separately.
  Live().Reset();
  for (Group &g : m_groups) {
    g.slider->SetValue(0);
    g.box->SetValue(g.slider->GetValue());
  }
  m_zoom.Reset();
  ShowZoom();
}

void TavroDialogIA_ColorBalance::ApplyToImages() {
  // C++ does not fix the order in which the two arguments are evaluated, so neither call may rely
  // on the other having run.
  iapage::HandOverOperations(TakeOperations(), ApplyToAllFrames());
}
