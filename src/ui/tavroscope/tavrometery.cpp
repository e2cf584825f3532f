// The ruler (see tavrometery.h).
#include "tavrometery.h"

#include <wx/dcclient.h>

#include "anyid.h"

TavroMeterY *g_pMeterY = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroMeterY, wxPanel)
  EVT_ERASE_BACKGROUND(TavroMeterY::OnEraseBackground)
  EVT_PAINT(TavroMeterY::OnPaint)
  EVT_SIZE(TavroMeterY::OnSize)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroMeterY::TavroMeterY(wxWindow *parent)
    : wxPanel(parent) {
  SetBackgroundColour(*wxWHITE);
}

void TavroMeterY::OnEraseBackground(wxEraseEvent &) {}

void TavroMeterY::OnPaint(wxPaintEvent &) {
  ++m_nPaintCount;
  wxPaintDC dc(this);
  dc.SetBackground(GetBackgroundColour());
  dc.Clear();
}

void TavroMeterY::OnSize(wxSizeEvent &) {
  Refresh(false);
}
