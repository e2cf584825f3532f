// The status strip (see tavrotoolstatus.h).
#include "tavrotoolstatus.h"

#include <wx/dcclient.h>

#include "anyid.h"

TavroToolStatus *g_pToolStatus = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroToolStatus, wxPanel)
  EVT_PAINT(TavroToolStatus::OnPaint)
  EVT_SIZE(TavroToolStatus::OnSize)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroToolStatus::TavroToolStatus(wxWindow *parent)
    : wxPanel(parent) {
  g_pToolStatus = this;
}

TavroToolStatus::~TavroToolStatus() {
  if (g_pToolStatus == this) g_pToolStatus = nullptr;
}

void TavroToolStatus::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);  // the read-outs draw themselves
}

void TavroToolStatus::OnSize(wxSizeEvent &) {}
