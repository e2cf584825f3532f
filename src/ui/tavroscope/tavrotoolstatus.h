// The status strip along the bottom of the main window. It has its own event table: the
// paint handler only validates the damaged area, the size handler places its read-outs.
#pragma once

#include <wx/panel.h>

class TavroToolStatus;
// The one status strip (set by its constructor).
extern TavroToolStatus *g_pToolStatus;

class TavroToolStatus : public wxPanel {
 public:
  explicit TavroToolStatus(wxWindow *parent);
  ~TavroToolStatus() override;

  void OnPaint(wxPaintEvent &event);
  void OnSize(wxSizeEvent &event);

 private:
  wxDECLARE_EVENT_TABLE();
};
