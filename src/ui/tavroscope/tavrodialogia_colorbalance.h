// The colour-balance page of the image-adjustment dialog: the current frame's preview
// before and after six adjustments (brightness, contrast, saturation and the cyan-red,
// magenta-green and yellow-blue balances), each set with a slider and a number box from
// -100 to 100 that write the program-wide live operations. OK hands over one operation
// per non-zero value. The decisions are in iacolorbalancemodel.h.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <array>

#include "iacolorbalancemodel.h"
#include "iapage.h"

class TavroDialogIA_ColorBalanceBeforeView;
class TavroDialogIA_ColorBalanceAfterView;

class TavroDialogIA_ColorBalance : public TavroIAPage {
 public:
  explicit TavroDialogIA_ColorBalance(wxWindow *parent);
  ~TavroDialogIA_ColorBalance() override;

  void Reset() override;
  void ApplyToImages() override;
  void UpdateAfterImage();

  void OnSize(wxSizeEvent &event);
  void OnButton(wxCommandEvent &event);
  void OnScroll(wxScrollEvent &event);
  void OnSpin(wxSpinEvent &event);

  wxBitmapButton *m_pButtonZoomIn = nullptr;
  wxBitmapButton *m_pButtonZoomOut = nullptr;
  wxBitmapButton *m_pButtonRevert = nullptr;
  wxStaticText *m_pLabelBefore = nullptr;
  wxStaticText *m_pLabelAfter = nullptr;
  TavroDialogIA_ColorBalanceBeforeView *m_pViewBefore = nullptr;
  TavroDialogIA_ColorBalanceAfterView *m_pViewAfter = nullptr;
  // One slider group per adjustment, in the page's member order (iacolorbalance::Groups).
  struct Group {
    wxStaticText *first = nullptr, *second = nullptr, *name = nullptr;
    wxSlider *slider = nullptr;
    wxSpinCtrl *box = nullptr;
  };
  std::array<Group, iacolorbalance::kAdjustments> m_groups;

 private:
  void ZoomIn();
  void ZoomOut();
  void ShowZoom();
  wxDECLARE_EVENT_TABLE();
};

extern TavroDialogIA_ColorBalance *g_pIAColorBalance;
