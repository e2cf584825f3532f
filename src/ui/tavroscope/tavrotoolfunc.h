// The function tool panel: the column of image tools on the left of the main window.
// It has its own event table: its paint handler only validates the damaged area, and
// one button handler serves all of its buttons.
#pragma once

#include <wx/panel.h>

class TavroToolFunc : public wxPanel {
 public:
  explicit TavroToolFunc(wxWindow *parent);

  void OnPaint(wxPaintEvent &event);
  void OnButton(wxCommandEvent &event);

 private:
  wxDECLARE_EVENT_TABLE();
};
