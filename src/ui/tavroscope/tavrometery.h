// The vertical ruler left of the viewer, with its own event table. It paints the whole of its area
// itself, so erasing its background is switched off (no flicker).
#pragma once

#include <wx/panel.h>

class TavroMeterY;
// The one ruler of this kind (set by the main window's constructor).
extern TavroMeterY *g_pMeterY;

class TavroMeterY : public wxPanel {
 public:
  explicit TavroMeterY(wxWindow *parent);

  void OnEraseBackground(wxEraseEvent &event);
  void OnPaint(wxPaintEvent &event);
  void OnSize(wxSizeEvent &event);

  // Paints so far (the window tests watch it).
  int PaintCount() const { return m_nPaintCount; }

 private:
  int m_nPaintCount = 0;

  wxDECLARE_EVENT_TABLE();
};
