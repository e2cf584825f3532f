// The image-adjustment dialog (see tavrodialogimageadjust.h).
#include "tavrodialogimageadjust.h"

#include "iacurvelevel.h"
#include "iapage.h"
#include "tavrodialogia_colorbalance.h"
#include "tavrodialogia_variations.h"
#include "tavrolang.h"
#include "tavrosettings.h"

TavroDialogImageAdjustment *ImageAdjustmentDialog = nullptr;

namespace {

constexpr int kDialogWidth = 620, kDialogHeight = 660;

// The page whose ApplyToImages OK runs, by the notebook's selection; any other
// selection is the curves-and-levels page.
const struct {
  int index;
  TavroIAPage *TavroDialogImageAdjustment::*page;
} kApplyPages[] = {
    {0, &TavroDialogImageAdjustment::m_pVariations},
    {1, &TavroDialogImageAdjustment::m_pColorBalance},
};

}  // namespace

void ImageAdjustmentReadout(int r, int g, int b, int x, int y) {
  if (!ImageAdjustmentDialog) return;
  if (ImageAdjustmentDialog->m_pTextColor)
    ImageAdjustmentDialog->m_pTextColor->ChangeValue(wxString::Format("R:%d G:%d B:%d", r, g, b));
  if (ImageAdjustmentDialog->m_pTextPosition)
    ImageAdjustmentDialog->m_pTextPosition->ChangeValue(wxString::Format("X:%d Y:%d", x, y));
}

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogImageAdjustment, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogImageAdjustment::OnButton)
  EVT_TIMER(wxID_ANY, TavroDialogImageAdjustment::OnTimer)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogImageAdjustment::TavroDialogImageAdjustment(wxWindow *parent, int page)
    : wxDialog(parent, wxID_ANY, LangText("Dialog_ImageAdjustment"), wxPoint(0, 0),
               wxSize(kDialogWidth, kDialogHeight), wxCAPTION, "dialog"),
      m_timer(this) {
  ImageAdjustmentDialog = this;
  const wxSize client = GetClientSize();
  const int W = client.GetWidth(), H = client.GetHeight();

  m_pButtonCancel = new wxButton(this, wxID_ANY, LangText("Base_Cancel"), wxPoint(W - 65, H - 30),
                                 wxDefaultSize, 0, wxDefaultValidator, "button");
  m_pButtonOK = new wxButton(this, wxID_ANY, LangText("Base_OK"), wxPoint(W - 130, H - 30), wxDefaultSize, 0,
                             wxDefaultValidator, "button");
  const wxSize cs = m_pButtonCancel->GetSize(), os = m_pButtonOK->GetSize();
  const int y = H - cs.GetHeight() - 5;
  m_pButtonCancel->Move(W - cs.GetWidth() - 5, y);
  m_pButtonOK->Move(W - cs.GetWidth() - os.GetWidth() - 10, y);

  m_pTextColor = new wxTextCtrl(this, wxID_ANY, "R:0 G:0 B:0", wxPoint(1, y), wxSize(200, -1), wxTE_READONLY,
                                wxDefaultValidator, "text");
  m_pTextPosition = new wxTextCtrl(this, wxID_ANY, "X:0 Y:0", wxPoint(220, y), wxSize(200, -1), wxTE_READONLY,
                                   wxDefaultValidator, "text");
  const int y2 = y - m_pTextColor->GetSize().GetHeight() - 10;
  m_pCheckAll = new wxCheckBox(this, wxID_ANY, LangText("Dialog_ImageAdjustment_ApplyToAllFrames"),
                               wxPoint(10, y2), wxDefaultSize, 0, wxDefaultValidator, "check");
  m_pCheckAll->SetValue(AdjImgApplyToAllFrame);

  m_pNotebook = new wxNotebook(this, wxID_ANY, wxPoint(0, 0), wxSize(W, y2 - 20), 0, "notebook");
  m_pVariations = new TavroDialogIA_Variations(m_pNotebook);
  m_pColorBalance = new TavroDialogIA_ColorBalance(m_pNotebook);
  m_pCurveLevel = new TavroDialogIA_CurveLevel(m_pNotebook);
  const struct {
    TavroIAPage *page;
    const char *key;
  } pages[] = {{m_pVariations, "Dialog_ImageAdjustment_Variations"},
               {m_pColorBalance, "Dialog_ImageAdjustment_ColorBalance"},
               {m_pCurveLevel, "Dialog_ImageAdjustment_CurvesAndLevels"}};
  for (const auto &p : pages) {
    p.page->Enable(false);
    m_pNotebook->AddPage(p.page, LangText(p.key), false);
  }

  if (page >= 0 && page < static_cast<int>(m_pNotebook->GetPageCount())) m_pNotebook->SetSelection(page);
  m_pButtonOK->SetFocus();
  Centre(wxBOTH);
  m_timer.Start(kLoadDelayMs);
}

TavroDialogImageAdjustment::~TavroDialogImageAdjustment() {
  m_timer.Stop();
  if (ImageAdjustmentDialog == this) ImageAdjustmentDialog = nullptr;
}

TavroIAPage *TavroDialogImageAdjustment::Page(int index) const {
  switch (index) {
    case 0: return m_pVariations;
    case 1: return m_pColorBalance;
    case 2: return m_pCurveLevel;
    default: return nullptr;
  }
}

void TavroDialogImageAdjustment::OnTimer(wxTimerEvent &) {
  m_timer.Stop();
  if (m_bLoaded) return;  // the first tick only
  m_bLoaded = true;
  for (TavroIAPage *page : {m_pVariations, m_pColorBalance, m_pCurveLevel}) {
    page->Reset();
    page->Enable(true);
  }
}

void TavroDialogImageAdjustment::OnButton(wxCommandEvent &event) {
  static const struct {
    wxButton *TavroDialogImageAdjustment::*button;
    void (TavroDialogImageAdjustment::*member)();
  } kButtons[] = {
      {&TavroDialogImageAdjustment::m_pButtonCancel, &TavroDialogImageAdjustment::OnCancel},
      {&TavroDialogImageAdjustment::m_pButtonOK, &TavroDialogImageAdjustment::OnOK},
  };
  for (const auto &row : kButtons)
    if (event.GetEventObject() == this->*row.button) {
      (this->*row.member)();
      return;
    }
}

void TavroDialogImageAdjustment::OnCancel() {
  EndModal(kReturnCancel);
}

void TavroDialogImageAdjustment::OnOK() {
  const int selected = m_pNotebook->GetSelection();
  TavroIAPage *page = m_pCurveLevel;
  for (const auto &row : kApplyPages)
    if (row.index == selected) page = this->*row.page;
  page->ApplyToImages();
  AdjImgApplyToAllFrame = m_pCheckAll->GetValue();
  EndModal(kReturnOK);
}
