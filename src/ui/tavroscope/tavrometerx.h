// The horizontal ruler above the viewer, with its own event table: ticks and labels of the
// current image in the unit of MeasureUnit (rulerticks.h), and the two film-step markers
// that a type-1 holder's strip is moved by: dragging the left marker right or the right
// marker left and releasing sends that distance as fine film steps and prescans the
// current frame again. It paints through a back buffer, so erasing its background is
// switched off (no flicker).
#pragma once

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>

#include "backbuffer.h"

#include "rulerticks.h"

class TavroMeterX;
// The one ruler of this kind (set by the main window's constructor).
extern TavroMeterX *g_pMeterX;

// The byte of the function-information block that offers the fine film step (counted
// with the length byte as byte 0).
constexpr int kFilmStepByte = 16;

// The current image's axis along x or y for the rulers (display and working lengths, the
// scan area and the scroll position), with client as the ruler's own length.
rulerticks::Axis RulerAxis(bool horizontal, int client);

class TavroMeterX : public BackBufferPanel {
 public:
  explicit TavroMeterX(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                       const wxSize &size = wxDefaultSize);
  ~TavroMeterX() override;

  void OnEraseBackground(wxEraseEvent &event);
  void OnPaint(wxPaintEvent &event);
  void OnLeftDown(wxMouseEvent &event);
  void OnLeftUp(wxMouseEvent &event);
  void OnMotion(wxMouseEvent &event);

  // The marker being dragged (0 none, 1 left, 2 right) and the two offsets.
  int Marker() const { return m_nMarker; }
  int LeftOffset() const { return m_nLeftOffset; }
  int RightOffset() const { return m_nRightOffset; }
  // The markers show and can be picked: a current image, the fine film step offered,
  // zoom 1 and a type-1 holder.
  static bool MarkersEnabled();

  // Paints so far (the window tests watch it).
  int PaintCount() const { return m_nPaintCount; }

 private:
  int m_nPaintCount = 0;
  wxBitmap m_bmpMarker;
  int m_nLeftOffset = 0;
  int m_nRightOffset = 0;
  int m_nMarker = 0;

  wxDECLARE_EVENT_TABLE();
};
