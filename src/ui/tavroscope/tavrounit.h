// The unit corner between the two rulers of the main window, with its own event table.
#pragma once

#include <wx/panel.h>

class TavroUnit : public wxPanel {
 public:
  explicit TavroUnit(wxWindow *parent);

  void OnPaint(wxPaintEvent &event);
  void OnLeftDown(wxMouseEvent &event);

 private:
  wxDECLARE_EVENT_TABLE();
};
