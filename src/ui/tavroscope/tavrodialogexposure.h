// The exposure dialog: the exposure of the three colour channels as percentages from 50
// to 200 (100 is neutral). Close stores them into ExposureR/G/B and shows them in the
// status strip; Reset puts the controls back to 100 without storing; the close box
// stores nothing. The scanner takes the values over before each scan.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

class TavroDialogExposureSetting : public wxDialog {
 public:
  explicit TavroDialogExposureSetting(wxWindow *parent);
  ~TavroDialogExposureSetting() override;

  void OnButton(wxCommandEvent &event);
  void OnScroll(wxScrollEvent &event);

  enum {
    ID_ButtonClose = 100,
    ID_ButtonReset,
    ID_SliderR,
    ID_SliderG,
    ID_SliderB,
  };

  wxButton *m_pButtonClose = nullptr;
  wxButton *m_pButtonReset = nullptr;
  wxSlider *m_pSliderR = nullptr, *m_pSliderG = nullptr, *m_pSliderB = nullptr;
  wxTextCtrl *m_pTextR = nullptr, *m_pTextG = nullptr, *m_pTextB = nullptr;

 private:
  void OnButtonClose(wxCommandEvent &event);
  void OnButtonReset(wxCommandEvent &event);
  void OnSliderR(wxScrollEvent &event);
  void OnSliderG(wxScrollEvent &event);
  void OnSliderB(wxScrollEvent &event);

  wxDECLARE_EVENT_TABLE();
};
