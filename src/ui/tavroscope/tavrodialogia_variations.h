// The variations page of the image-adjustment dialog: the unadjusted preview beside a
// zoomable result view, and a 3 x 3 grid of thumbnails, the current pick in the centre
// among eight colour variations of it. A click on a variation adds that step (a colour
// preset of step 1 in the selected tone range) to the picks, which OK hands over. The
// decisions are in iavariationsmodel.h.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <array>

#include "iapage.h"
#include "iavariationsmodel.h"

class TavroDialogIA_VariationsView;

class TavroDialogIA_Variations : public TavroIAPage {
 public:
  explicit TavroDialogIA_Variations(wxWindow *parent);
  ~TavroDialogIA_Variations() override;

  void Reset() override;
  void ApplyToImages() override;
  void UpdateThumbnails();

  void OnSize(wxSizeEvent &event);
  void OnButton(wxCommandEvent &event);
  void OnComboBox(wxCommandEvent &event);
  void OnScroll(wxScrollEvent &event);

  wxBitmapButton *m_pButtonOriginal = nullptr;
  wxStaticText *m_pLabelOriginal = nullptr;
  TavroDialogIA_VariationsView *m_pView = nullptr;
  wxButton *m_pButtonZoomIn = nullptr;
  wxButton *m_pButtonZoomOut = nullptr;
  wxComboBox *m_pComboTone = nullptr;
  wxSlider *m_pSliderStep = nullptr;
  wxStaticText *m_pLabelFine = nullptr;
  wxStaticText *m_pLabelCoarse = nullptr;
  wxBitmapButton *m_pButtonRevert = nullptr;
  std::array<wxBitmapButton *, iavariations::kCells> m_pThumbnails{};
  std::array<wxStaticText *, iavariations::kCells> m_pThumbnailLabels{};
  iavariations::Model m_model;

 private:
  void ZoomIn();
  void ZoomOut();
  void ShowZoom();
  void Revert();
  wxDECLARE_EVENT_TABLE();
};

extern TavroDialogIA_Variations *g_pIAVariations;
