// The main tool panel along the top of the main window. It has its own event table:
// the paint handler only validates the damaged area, one button handler serves all of
// its buttons, one menu handler all of its popup entries, and menu opening and closing
// are swallowed so that the framework's menu help does not run.
#pragma once

#include <wx/panel.h>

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

 private:
  wxDECLARE_EVENT_TABLE();
};
