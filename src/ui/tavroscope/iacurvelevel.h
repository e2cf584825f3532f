// The curves-and-levels page of the image-adjustment dialog: the current frame's preview
// before and after four pending operations (levels on a bar under a histogram, a tone
// curve per channel in a small editor, and black and white points kept neutral), with a
// channel box choosing what the editor, the histogram and the bar show. OK hands all four
// operations over, neutral or not.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/stattext.h>

#include <memory>

#include "iapage.h"
#include "tavroimagemodify_curve.h"
#include "tavroimagemodify_tone.h"

class TavroDialogIA_CurveLevelBeforeView;
class TavroDialogIA_CurveLevelAfterView;
class TavroDialogIA_CurveLevelCurveView;
class TavroDialogIA_CurveLevelHistogramView;
class TavroDialogIA_CurveLevelHistogramBar;

namespace iacurvelevel {
// The fixed places of the page's editing controls.
constexpr int kEditorSide = 101;
constexpr int kHistogramWidth = 256, kHistogramHeight = 100, kBarHeight = 50;
const wxPoint kChannelLabel(10, 320), kChannelBox(80, 320), kEditor(80, 350), kOutReadout(10, 400),
    kInReadout(105, 460), kHistogram(200, 320), kBar(200, 430);

// The after image: a copy of before with levels, black point, white point and curve
// previews applied in that order (any of them may be null).
wxImage AfterImage(const wxImage &before, TavroImageModify *levels, TavroImageModify *black,
                   TavroImageModify *white, TavroImageModify *curve);
// The hand-over list in the page's order: levels, black point, white point, curve (null
// entries left out); the list takes them over.
iapage::Operations InOrder(TavroImageModify *levels, TavroImageModify *black, TavroImageModify *white,
                           TavroImageModify *curve);
}  // namespace iacurvelevel

class TavroDialogIA_CurveLevel : public TavroIAPage {
 public:
  explicit TavroDialogIA_CurveLevel(wxWindow *parent);
  ~TavroDialogIA_CurveLevel() override;

  void Reset() override;
  void ApplyToImages() override;
  void UpdateAfterImage();

  // The channel box's selection: 0 all channels, 1 red, 2 green, 3 blue.
  int Channel() const;
  // The curve of channel c (master, red, green, blue); null once handed over.
  IP_Curve *Curve(int c);

  void OnSize(wxSizeEvent &event);
  void OnButton(wxCommandEvent &event);
  void OnComboBox(wxCommandEvent &event);

  wxBitmapButton *m_pButtonZoomIn = nullptr;
  wxBitmapButton *m_pButtonZoomOut = nullptr;
  wxBitmapButton *m_pButtonRevert = nullptr;
  wxStaticText *m_pLabelBefore = nullptr;
  wxStaticText *m_pLabelAfter = nullptr;
  TavroDialogIA_CurveLevelBeforeView *m_pViewBefore = nullptr;
  TavroDialogIA_CurveLevelAfterView *m_pViewAfter = nullptr;
  wxStaticText *m_pLabelChannel = nullptr;
  wxComboBox *m_pComboChannel = nullptr;
  TavroDialogIA_CurveLevelCurveView *m_pCurveView = nullptr;
  wxStaticText *m_pLabelOut = nullptr;
  wxStaticText *m_pLabelIn = nullptr;
  TavroDialogIA_CurveLevelHistogramView *m_pHistogramView = nullptr;
  TavroDialogIA_CurveLevelHistogramBar *m_pHistogramBar = nullptr;
  std::unique_ptr<TavroImageModify_BlackEyeDrop> m_pBlack;
  std::unique_ptr<TavroImageModify_WhiteEyeDrop> m_pWhite;
  std::unique_ptr<TavroImageModify_Curve> m_pCurve;

 private:
  void ZoomIn();
  void ZoomOut();
  void ShowZoom();
  wxDECLARE_EVENT_TABLE();
};

extern TavroDialogIA_CurveLevel *g_pIACurveLevel;
