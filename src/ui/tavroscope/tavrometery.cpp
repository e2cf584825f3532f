// The vertical ruler (see tavrometery.h).
#include "tavrometery.h"

#include <wx/dcclient.h>

#include "anyid.h"
#include "rulerticks.h"
#include "tavrometerx.h"
#include "tavrosettings.h"

// Draws the vertical ruler into a back buffer from the ticks of the current image's y axis, which
// RulerAxis supplies for both rulers, and copies it to the window in one blit.
TavroMeterY *g_pMeterY = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroMeterY, BackBufferPanel)
  EVT_ERASE_BACKGROUND(TavroMeterY::OnEraseBackground)
  EVT_PAINT(TavroMeterY::OnPaint)
  EVT_SIZE(TavroMeterY::OnBackBufferSize)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroMeterY::TavroMeterY(wxWindow *parent, const wxPoint &pos, const wxSize &size)
    : BackBufferPanel(parent, pos, size) {}

TavroMeterY::~TavroMeterY() = default;

void TavroMeterY::OnEraseBackground(wxEraseEvent &) {}

void TavroMeterY::OnPaint(wxPaintEvent &) {
  ++m_nPaintCount;
  const wxSize client = GetClientSize();
  const int w = client.GetWidth(), h = client.GetHeight();
  if (!w || !h) return;
  // Needed even if the buffer turns out unusable: a paint handler has to create its paint DC.
  wxPaintDC dc(this);
  if (!m_bmpBuffer.IsOk()) return;
  m_dcBuffer.SetPen(*wxBLACK_PEN);
  m_dcBuffer.SetBrush(*wxWHITE_BRUSH);
  m_dcBuffer.DrawRectangle(0, 0, w, h);
  for (const rulerticks::Tick &t : rulerticks::Ticks(MeasureUnit, RulerAxis(false, h))) {
    m_dcBuffer.DrawLine(w - t.length, t.pos, w, t.pos);
    if (!t.text) continue;
    const wxString label = wxString::FromUTF8(t.label);
    const int tw = m_dcBuffer.GetTextExtent(label).GetWidth();
    // Text turned by 90 degrees runs upward from its start, so starting half its width below the
    // tick centres it: width 30 at position 100 runs from 115 up to 85.
    m_dcBuffer.DrawRotatedText(label, 1, t.pos + tw / 2, 90);
  }
  dc.Blit(0, 0, w, h, &m_dcBuffer, 0, 0, wxCOPY);
}
