// The frame-settings window: the small modeless tool window beside the main window in
// which the user sets how the current image is scanned (scan and output resolution,
// colour depth, scan mode), sees the current frame's position, size and file size, copies
// the current image's settings and rotations to every open image and opens the output
// folder. The main window creates the one instance for the whole run; the decisions come
// from framesettingsmodel.h.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "framesettingsmodel.h"

class TavroDialogActiveFrameSetting : public wxDialog {
 public:
  explicit TavroDialogActiveFrameSetting(wxWindow *parent);
  ~TavroDialogActiveFrameSetting() override;

  // Opens beside the main window the first time it is shown where its own place would
  // cover the main window.
  bool Show(bool show = true) override;

  void ApplyAdvancedState();
  void UpdateInformation();
  void UpdateOutputSize();
  // A resolution box beside its combo box: the combo box is 120 wide and the box shown
  // exactly when the custom entry is selected.
  static void ShowCustom(wxComboBox *combo, wxTextCtrl *box, bool custom);

  void OnButton(wxCommandEvent &event);
  void OnComboBox(wxCommandEvent &event);
  void OnText(wxCommandEvent &event);
  // The window has no sliders, spin controls or check boxes: these events are swallowed.
  void OnScroll(wxScrollEvent &event);
  void OnSpin(wxSpinEvent &event);
  void OnCheckBox(wxCommandEvent &event);
  void OnActivate(wxActivateEvent &event);

  // The page-local ids of the controls the handlers tell apart.
  enum {
    ID_ComboDPI = 100,
    ID_TextCustomDPI,
    ID_ComboColorDepth,
    ID_ButtonApplyToAll,
    ID_ButtonAdvance,
    ID_ButtonLocation,
    ID_ComboOutputDPI,
    ID_TextCustomOutputDPI,
    ID_ComboScanMode,
  };

  wxComboBox *m_pComboDPI = nullptr;
  wxTextCtrl *m_pTextCustomDPI = nullptr;
  wxTextCtrl *m_pTextWidth = nullptr, *m_pTextHeight = nullptr;
  wxChoice *m_pComboColorDepth = nullptr;
  wxButton *m_pButtonApplyToAll = nullptr;
  wxButton *m_pButtonAdvance = nullptr;
  wxButton *m_pButtonLocation = nullptr;
  wxPanel *m_pPanelOutput = nullptr;
  wxComboBox *m_pComboOutputDPI = nullptr;
  wxTextCtrl *m_pTextCustomOutputDPI = nullptr;
  wxTextCtrl *m_pTextOutputWidth = nullptr, *m_pTextOutputHeight = nullptr;
  wxPanel *m_pPanelInformation = nullptr;
  wxComboBox *m_pComboScanMode = nullptr;
  wxStaticText *m_pLabelDirectory = nullptr, *m_pLabelLeft = nullptr, *m_pLabelTop = nullptr,
               *m_pLabelWidth = nullptr, *m_pLabelHeight = nullptr, *m_pLabelSize = nullptr;
  bool m_bOutputHidden = true;

 private:
  bool m_bPlaced = false;
  void OnComboDPI(wxCommandEvent &event);
  void OnComboOutputDPI(wxCommandEvent &event);
  void OnComboColorDepth(wxCommandEvent &event);
  void OnComboScanMode(wxCommandEvent &event);
  void OnButtonAdvance(wxCommandEvent &event);
  void OnButtonApplyToAll(wxCommandEvent &event);
  void OnButtonLocation(wxCommandEvent &event);
  void OnTextCustom(wxCommandEvent &event);
  void FixedResolutionSteps();

  wxDECLARE_EVENT_TABLE();
};

// The one frame-settings window, from its construction on.
extern TavroDialogActiveFrameSetting *FrameSettingsDialog;

// Loads the window's controls and the scan settings from the current image's words.
void LoadCurrentImageSettings();

// The scanner's resolution list and base resolution (empty without a scanner).
framesettings::ResolutionList ScannerResolutions();
// The scanner's model code, 0 without a scanner.
int ScannerModelCode();
// Whether the scanner's holder reports frame indexes (function byte 3), false without one.
bool ScannerFrameIndexFlag();
