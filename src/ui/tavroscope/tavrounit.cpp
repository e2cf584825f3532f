// The unit corner (see tavrounit.h).
#include "tavrounit.h"

#include <wx/dcclient.h>

#include "anyid.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroUnit, wxPanel)
  EVT_PAINT(TavroUnit::OnPaint)
  EVT_LEFT_DOWN(TavroUnit::OnLeftDown)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroUnit::TavroUnit(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(25, 25), wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {}

void TavroUnit::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);
  dc.SetBackground(GetBackgroundColour());
  dc.Clear();
}

void TavroUnit::OnLeftDown(wxMouseEvent &) {}
