// The ruler (see tavrometerx.h).
#include "tavrometerx.h"

#include <wx/dcclient.h>

#include "anyid.h"

TavroMeterX *g_pMeterX = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroMeterX, wxPanel)
  EVT_ERASE_BACKGROUND(TavroMeterX::OnEraseBackground)
  EVT_PAINT(TavroMeterX::OnPaint)
  EVT_SIZE(TavroMeterX::OnSize)
  EVT_LEFT_DOWN(TavroMeterX::OnLeftDown)
  EVT_LEFT_UP(TavroMeterX::OnLeftUp)
  EVT_MOTION(TavroMeterX::OnMotion)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroMeterX::TavroMeterX(wxWindow *parent)
    : wxPanel(parent) {
  SetBackgroundColour(*wxWHITE);
}

void TavroMeterX::OnEraseBackground(wxEraseEvent &) {}

void TavroMeterX::OnPaint(wxPaintEvent &) {
  ++m_nPaintCount;
  wxPaintDC dc(this);
  dc.SetBackground(GetBackgroundColour());
  dc.Clear();
}

void TavroMeterX::OnSize(wxSizeEvent &) {
  Refresh(false);
}

void TavroMeterX::OnLeftDown(wxMouseEvent &) {}

void TavroMeterX::OnLeftUp(wxMouseEvent &) {}

void TavroMeterX::OnMotion(wxMouseEvent &) {}
