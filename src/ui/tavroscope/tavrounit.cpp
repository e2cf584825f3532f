// The unit corner (see tavrounit.h).
#include "tavrounit.h"

#include <wx/dcclient.h>

#include "anyid.h"
#include "tavrodialogframesetting.h"
#include "tavrometerx.h"
#include "tavrometery.h"
#include "tavrosettings.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroUnit, wxPanel)
  EVT_PAINT(TavroUnit::OnPaint)
  EVT_LEFT_DOWN(TavroUnit::OnLeftDown)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroUnit::TavroUnit(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(25, 25), wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {}

// Any value other than 0, 1 or 2 gives an empty string, so the corner then draws no text.
wxString TavroUnit::UnitText(int unit) {
  switch (unit) {
    case 0: return "px";
    case 1: return "cm";
    case 2: return "in";
    default: return wxString();
  }
}

void TavroUnit::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);
  const wxSize client = GetClientSize();
  const wxString text = UnitText(MeasureUnit);
  const wxSize t = dc.GetTextExtent(text);
  dc.DrawText(text, (client.GetWidth() - t.GetWidth()) / 2, (client.GetHeight() - t.GetHeight()) / 2);
  // The frame-settings window's size information follows the unit shown.
  if (FrameSettingsDialog) FrameSettingsDialog->UpdateInformation();
}

void TavroUnit::OnLeftDown(wxMouseEvent &) {
  // The unit runs 0, 1, 2 and back to 0: from 2, (2 + 1) % 3 is 0.
  MeasureUnit = (MeasureUnit + 1) % 3;
  if (g_pMeterX) g_pMeterX->Refresh(false);
  if (g_pMeterY) g_pMeterY->Refresh(false);
  // The erase is needed because OnPaint draws only the text and would leave the old unit under it.
  // That repaint also updates the frame-settings window, so the click need not.
  Refresh(true);
}
