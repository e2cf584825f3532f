// The main tool panel along the top of the main window. It has its own event table:
// the paint handler only validates the damaged area, one button handler serves all of
// its buttons, one menu handler all of its popup entries, and menu opening and closing
// are swallowed so that the framework's menu help does not run.
#pragma once

#include <wx/menu.h>
#include <wx/panel.h>

#include <memory>
#include <vector>

#include "controlenabling.h"

class TavroToolMain;
// The one main tool panel (set by its constructor).
extern TavroToolMain *g_pToolMain;

class TavroToolMain : public wxPanel {
 public:
  explicit TavroToolMain(wxWindow *parent);
  ~TavroToolMain() override;

  void OnPaint(wxPaintEvent &event);
  void OnButton(wxCommandEvent &event);
  void OnMenu(wxCommandEvent &event);
  void OnMenuOpenClose(wxMenuEvent &event);

  // Enables the control of an enabling target (a button, an arrow or a popup entry)
  // when the panel has it; false when it has none.
  bool EnableTarget(int target, bool on);
  // Deletes the scan popup and builds it anew from entries.
  void RebuildScanPopup(const std::vector<PopupEntry> &entries);
  wxMenu *ScanPopup() { return m_pScanPopup.get(); }

 private:
  std::unique_ptr<wxMenu> m_pScanPopup;

  wxDECLARE_EVENT_TABLE();
};
