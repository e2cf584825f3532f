// The function tool panel (see tavrotoolfunc.h).
#include "tavrotoolfunc.h"

#include <wx/dcclient.h>

#include "anyid.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroToolFunc, wxPanel)
  EVT_PAINT(TavroToolFunc::OnPaint)
  EVT_BUTTON(wxID_ANY, TavroToolFunc::OnButton)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroToolFunc::TavroToolFunc(wxWindow *parent)
    : wxPanel(parent) {}

void TavroToolFunc::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);  // the buttons draw themselves
}

void TavroToolFunc::OnButton(wxCommandEvent &) {}
