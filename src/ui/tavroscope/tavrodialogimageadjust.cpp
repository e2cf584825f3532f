// The image-adjustment dialog (see tavrodialogimageadjust.h).
#include "tavrodialogimageadjust.h"

#include <wx/sizer.h>

#include "iacurvelevel.h"
#include "iapage.h"
#include "tavrodialogia_colorbalance.h"
#include "tavrodialogia_variations.h"
#include "tavrolang.h"
#include "tavrosettings.h"

// Puts the three adjustment pages into a notebook and carries the user's choice of OK or Cancel
// back to the caller of ShowModal. The constructor adds the pages disabled and starts the timer,
// whose first tick resets and enables them. OK picks the page to apply by the notebook's
// selection, so the order of the pages has to agree between the constructor, Page and kApplyPages.
// ImageAdjustmentDialog lets ImageAdjustmentReadout reach the open dialog from outside.
TavroDialogImageAdjustment *ImageAdjustmentDialog = nullptr;

namespace {

constexpr int kDialogWidth = 620, kDialogHeight = 660;  // its size where everything fits

// The page whose ApplyToImages OK runs, by the notebook's selection; any other
// selection is the curves-and-levels page.
const struct {
  // The notebook position, which has to match the order of the AddPage calls in the constructor.
  int index;
  TavroIAPage *TavroDialogImageAdjustment::*page;
} kApplyPages[] = {
    {0, &TavroDialogImageAdjustment::m_pVariations},
    {1, &TavroDialogImageAdjustment::m_pColorBalance},
};

}  // namespace

// Does nothing while no dialog is open, so callers need not check first. ChangeValue, unlike
// SetValue, raises no text event.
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
  // Set before the controls exist, so a read-out arriving during construction finds null fields,
  // which ImageAdjustmentReadout tolerates.
  ImageAdjustmentDialog = this;
  m_pButtonCancel = new wxButton(this, wxID_ANY, LangText("Base_Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
  m_pButtonOK = new wxButton(this, wxID_ANY, LangText("Base_OK"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "button");
  m_pTextColor = new wxTextCtrl(this, wxID_ANY, "R:0 G:0 B:0", wxDefaultPosition, wxSize(200, -1),
                                wxTE_READONLY, wxDefaultValidator, "text");
  m_pTextPosition = new wxTextCtrl(this, wxID_ANY, "X:0 Y:0", wxDefaultPosition, wxSize(200, -1),
                                   wxTE_READONLY, wxDefaultValidator, "text");
  m_pCheckAll = new wxCheckBox(this, wxID_ANY, LangText("Dialog_ImageAdjustment_ApplyToAllFrames"),
                               wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
  m_pCheckAll->SetValue(AdjImgApplyToAllFrame);

  m_pNotebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
  // The pages are children of the notebook, as AddPage requires, and wxWidgets destroys them with
  // it; the destructor has nothing to delete.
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
    // Disabled until OnTimer has reset the page, so the user cannot change a setting that the
    // reset would then discard.
    p.page->Enable(false);
    m_pNotebook->AddPage(p.page, LangText(p.key), false);
  }

  // The notebook over the whole width; under it the apply-to-all box, and at the bottom the
  // two read-outs on the left and OK and Cancel in the lower right corner. The dialog keeps
  // its size unless a page or a row needs more room in the current language.
  auto *bottom = new wxBoxSizer(wxHORIZONTAL);
  bottom->Add(m_pTextColor, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 1);
  bottom->Add(m_pTextPosition, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 19);
  bottom->AddStretchSpacer();
  bottom->Add(m_pButtonOK, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
  bottom->Add(m_pButtonCancel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
  auto *all = new wxBoxSizer(wxVERTICAL);
  all->Add(m_pNotebook, 1, wxEXPAND);
  all->Add(m_pCheckAll, 0, wxLEFT | wxTOP, 10);
  all->Add(bottom, 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
  SetSizer(all);
  const wxSize need = all->GetMinSize();
  wxSize client = GetClientSize();
  // IncTo raises width and height separately: a client area of 610 x 630 with a need of 700 x 500
  // becomes 700 x 630.
  client.IncTo(need);
  // The minimum is the sizer's need, not the enlarged client size, so it stays as small as the
  // contents allow.
  SetMinClientSize(need);
  SetClientSize(client);
  Layout();

  // Runs after the pages are added, since the count is checked here. An index outside 0 to 2, such
  // as -1, leaves the notebook's own selection.
  if (page >= 0 && page < static_cast<int>(m_pNotebook->GetPageCount())) m_pNotebook->SetSelection(page);
  m_pButtonOK->SetFocus();
  Centre(wxBOTH);
  // Start makes a repeating timer by default; OnTimer stops it at the first tick.
  m_timer.Start(kLoadDelayMs);
}

TavroDialogImageAdjustment::~TavroDialogImageAdjustment() {
  m_timer.Stop();
  // Cleared only if it still points to this dialog, so a newer one would keep its entry.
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
    // Reset comes before Enable, so a page takes input only once its controls and state are at
    // their starting values.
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

// Leaves without calling a page's ApplyToImages and without storing the state of the apply-to-all
// box.
void TavroDialogImageAdjustment::OnCancel() {
  EndModal(kReturnCancel);
}

void TavroDialogImageAdjustment::OnOK() {
  const int selected = m_pNotebook->GetSelection();
  // The fallback when no table row matches, which covers index 2 and also the -1 of a notebook
  // without a selection.
  TavroIAPage *page = m_pCurveLevel;
  for (const auto &row : kApplyPages)
    if (row.index == selected) page = this->*row.page;
  // The operations are handed over before EndModal, so they are in place when ShowModal returns.
  page->ApplyToImages();
  // Kept in the setting from which the constructor ticks the box the next time.
  AdjImgApplyToAllFrame = m_pCheckAll->GetValue();
  EndModal(kReturnOK);
}
