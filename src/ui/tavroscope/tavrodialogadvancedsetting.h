// The advanced setting dialog: the modeless host of one advanced page (see
// tavrodialogadvancedsetting_page.h). OK (5103) stores the page and hides the dialog,
// Default resets the page, Cancel (5101) hides it. The creator sets
// AdvancedSettingFilmType first; the dialog lives hidden until its parent goes.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/notebook.h>

#include "modaltooltips.h"
#include "tavrodialogadvancedsetting_page.h"

class TavroDialogAdvancedSetting : public wxDialog {
 public:
  static constexpr int kEndOk = 5103;
  static constexpr int kEndCancel = 5101;

  explicit TavroDialogAdvancedSetting(wxWindow *parent);
  ~TavroDialogAdvancedSetting() override;

  // Shown, it takes the tooltip off the window under the pointer (the tool button that
  // opened it), which would otherwise stay up over the main window while the pointer rests;
  // hidden, it gives it back.
  bool Show(bool show = true) override;

  void OnButton(wxCommandEvent &event);

  enum { ID_ButtonOK = 100, ID_ButtonDefault, ID_ButtonCancel };

  wxNotebook *m_pNotebook = nullptr;
  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonDefault = nullptr;
  wxButton *m_pButtonCancel = nullptr;
  // The page this dialog built and acts on.
  TavroDialogPreference_AdvancedSetting *m_pPage = nullptr;

 private:
  void OnButtonOK(wxCommandEvent &event);
  void OnButtonDefault(wxCommandEvent &event);
  void OnButtonCancel(wxCommandEvent &event);
  void End(int code);

  TooltipTakenFromPointer m_tooltip;

  wxDECLARE_EVENT_TABLE();
};
