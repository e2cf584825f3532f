// The unit corner between the two rulers of the main window, with its own event table: it
// shows MeasureUnit ("px", "cm" or "in") and a click cycles it, repainting both rulers.
#pragma once

#include <wx/panel.h>

class TavroUnit : public wxPanel {
 public:
  explicit TavroUnit(wxWindow *parent);

  void OnPaint(wxPaintEvent &event);
  void OnLeftDown(wxMouseEvent &event);

  // The text shown for a unit (empty for an unknown one).
  static wxString UnitText(int unit);

 private:
  wxDECLARE_EVENT_TABLE();
};
