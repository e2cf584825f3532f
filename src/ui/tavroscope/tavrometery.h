// The vertical ruler left of the viewer, with its own event table: ticks from the right
// edge inward and labels reading upward, in the unit of MeasureUnit. It paints through a
// back buffer, so erasing its background is switched off (no flicker).
#pragma once

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>

#include "backbuffer.h"

class TavroMeterY;
// The one ruler of this kind (set by the main window's constructor).
extern TavroMeterY *g_pMeterY;

class TavroMeterY : public BackBufferPanel {
 public:
  explicit TavroMeterY(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                       const wxSize &size = wxDefaultSize);
  ~TavroMeterY() override;

  void OnEraseBackground(wxEraseEvent &event);
  void OnPaint(wxPaintEvent &event);

  // Paints so far (the window tests watch it).
  int PaintCount() const { return m_nPaintCount; }

 private:
  int m_nPaintCount = 0;

  wxDECLARE_EVENT_TABLE();
};
