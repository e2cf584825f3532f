// The image-adjustment dialog: a modal dialog with three pages in a notebook (variations,
// colour balance, curves and levels) in which the user adjusts the current frame's tones
// and colours on copies of its preview. OK hands the showing page's operations to the
// current frame or, with the apply-to-all-frames box ticked, to every frame of every open
// image; Cancel attaches nothing. The pages are inert until the first tick of a 300 ms
// timer resets and enables them. ShowModal returns 5100 after OK and 5101 after Cancel.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

class TavroIAPage;

class TavroDialogImageAdjustment : public wxDialog {
 public:
  enum { kReturnOK = 5100, kReturnCancel = 5101 };
  static constexpr int kLoadDelayMs = 300;

  TavroDialogImageAdjustment(wxWindow *parent, int page);
  ~TavroDialogImageAdjustment() override;

  void OnButton(wxCommandEvent &event);
  void OnTimer(wxTimerEvent &event);

  // The pages in notebook order.
  TavroIAPage *Page(int index) const;

  wxTextCtrl *m_pTextColor = nullptr;
  wxTextCtrl *m_pTextPosition = nullptr;
  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonCancel = nullptr;
  wxCheckBox *m_pCheckAll = nullptr;
  wxNotebook *m_pNotebook = nullptr;
  wxTimer m_timer;

  TavroIAPage *m_pVariations = nullptr;
  TavroIAPage *m_pColorBalance = nullptr;
  TavroIAPage *m_pCurveLevel = nullptr;

 private:
  bool m_bLoaded = false;
  void OnOK();
  void OnCancel();
  wxDECLARE_EVENT_TABLE();
};

// The one open dialog (null when none is).
extern TavroDialogImageAdjustment *ImageAdjustmentDialog;

// Writes "R:%d G:%d B:%d" and "X:%d Y:%d" into the open dialog's read-out fields.
void ImageAdjustmentReadout(int r, int g, int b, int x, int y);
