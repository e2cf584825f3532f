// The horizontal ruler (see tavrometerx.h).
#include "tavrometerx.h"

#include <wx/dcclient.h>
#include <wx/scrolbar.h>

#include "anyid.h"
#include "maintimer.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavromain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavroviewer.h"

// Draws the horizontal ruler and turns a drag of its film-step markers into scanner steps.
// RulerAxis collects the lengths, scan area and scroll position from which both rulers' ticks are
// computed; OnPaint draws into the back buffer and copies it to the window in one blit. A drag
// passes through three handlers that share m_nMarker and the two offsets: the press picks a
// marker, motion moves its offset, and the release sends the steps, prescans and clears all three.
// Motion and release repaint the viewer along with the ruler.
TavroMeterX *g_pMeterX = nullptr;

namespace {

// The film-step marker: a small black flag, its staff two pixels wide with a grey shade
// beside it and a block of 7 x 4 at the top. White is transparent.
const char *const kMarkerXpm[] = {
    "16 16 4 1",        "  c #FFFFFF",      ". c #000000",      "+ c #808080",      "@ c #C0C0C0",
    "..+.......      ", "..+.......      ", "..+.......      ", "..+.......      ", "..+@            ",
    "..+@            ", "..+@            ", "..+@            ", "..+@            ", "..+@            ",
    "..+@            ", "..+@            ", "..+@            ", "..+@            ", "..+@            ",
    "..+@            "};

}  // namespace

rulerticks::Axis RulerAxis(bool horizontal, int client) {
  rulerticks::Axis axis;
  axis.client = client;
  axis.zoom = ZoomLevel;
  const TavroImage *image = GetCurrentImage();
  if (image) {
    axis.display = horizontal ? image->m_imgDisplay.GetWidth() : image->m_imgDisplay.GetHeight();
    axis.working = horizontal ? image->m_imgWorking.GetWidth() : image->m_imgWorking.GetHeight();
  } else if (TheScanner) {
    // With no image, half the base resolution stands in for the working length in both directions:
    // 7200 gives 3600.
    axis.working = TheScanner->Inquiry().baseResolution >> 1;
  }
  if (TheScanner)
    axis.areaInches = horizontal ? TheScanner->GetMaxAreaWidth() : TheScanner->GetMaxAreaHeight();
  if (MainWindow) {
    const wxScrollBar *bar = horizontal ? MainWindow->m_pScrollH : MainWindow->m_pScrollV;
    if (bar) axis.scroll = bar->GetThumbPosition();
  }
  return axis;
}

// clang-format off
wxBEGIN_EVENT_TABLE(TavroMeterX, BackBufferPanel)
  EVT_ERASE_BACKGROUND(TavroMeterX::OnEraseBackground)
  EVT_PAINT(TavroMeterX::OnPaint)
  EVT_SIZE(TavroMeterX::OnBackBufferSize)
  EVT_LEFT_DOWN(TavroMeterX::OnLeftDown)
  EVT_LEFT_UP(TavroMeterX::OnLeftUp)
  EVT_MOTION(TavroMeterX::OnMotion)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroMeterX::TavroMeterX(wxWindow *parent, const wxPoint &pos, const wxSize &size)
    : BackBufferPanel(parent, pos, size) {
  m_bmpMarker = wxBitmap(kMarkerXpm);
  m_bmpMarker.SetMask(new wxMask(m_bmpMarker, *wxWHITE));
}

TavroMeterX::~TavroMeterX() = default;

bool TavroMeterX::MarkersEnabled() {
  // kFilmStepByte counts the length byte as byte 0 while flags starts after it, hence the minus
  // one: byte 16 is flags[15].
  return GetCurrentImage() && TheScanner && TheScanner->m_FunctionInfo.flags[kFilmStepByte - 1] != 0 &&
         ZoomLevel == 1 && HolderType == 1;
}

void TavroMeterX::OnEraseBackground(wxEraseEvent &) {}

void TavroMeterX::OnPaint(wxPaintEvent &) {
  ++m_nPaintCount;
  const wxSize client = GetClientSize();
  const int w = client.GetWidth(), h = client.GetHeight();
  if (!w || !h) return;
  // The paint DC is created before the buffer check because a wxWidgets paint handler must create
  // one even when it draws nothing.
  wxPaintDC dc(this);
  if (!m_bmpBuffer.IsOk()) return;
  m_dcBuffer.SetPen(*wxBLACK_PEN);
  m_dcBuffer.SetBrush(*wxWHITE_BRUSH);
  m_dcBuffer.DrawRectangle(0, 0, w, h);
  const rulerticks::Axis axis = RulerAxis(true, w);
  for (const rulerticks::Tick &t : rulerticks::Ticks(MeasureUnit, axis)) {
    m_dcBuffer.DrawLine(t.pos, h - t.length, t.pos, h);
    if (!t.text) continue;
    const wxString label = wxString::FromUTF8(t.label);
    const int tw = m_dcBuffer.GetTextExtent(label).GetWidth();
    // Centres the label on its tick: a text 30 wide at position 100 starts at 85.
    m_dcBuffer.DrawText(label, t.pos - tw / 2, 1);
  }
  if (MarkersEnabled()) {
    const int y = h - m_bmpMarker.GetHeight();
    m_dcBuffer.DrawBitmap(m_bmpMarker, m_nLeftOffset, y, true);
    // Mirrors the left marker from the image's last column: display 600 and offset 0 put it at x
    // 599.
    m_dcBuffer.DrawBitmap(m_bmpMarker, axis.display - m_nRightOffset - 1, y, true);
  }
  dc.Blit(0, 0, w, h, &m_dcBuffer, 0, 0, wxCOPY);
}

void TavroMeterX::OnLeftDown(wxMouseEvent &event) {
  m_nLeftOffset = m_nRightOffset = m_nMarker = 0;
  if (!MarkersEnabled()) return;
  // Ruler x and viewer x are the same: both start at the viewer's left edge.
  m_nMarker = rulerticks::PickMarker(event.GetX(), GetCurrentImage()->m_imgDisplay.GetWidth());
}

void TavroMeterX::OnMotion(wxMouseEvent &event) {
  // MarkersEnabled also proves that there is a current image, which the next line uses unchecked.
  if (!MarkersEnabled() || m_nMarker == 0) return;
  const int D = GetCurrentImage()->m_imgDisplay.GetWidth();
  const int x = rulerticks::ClampMarker(event.GetX(), D);
  // The right offset counts from the image's right edge: with D 600, x 450 gives 149.
  if (m_nMarker == 1)
    m_nLeftOffset = x;
  else
    m_nRightOffset = D - x - 1;
  Refresh(false);
  if (g_pViewer) g_pViewer->Refresh(false);
}

void TavroMeterX::OnLeftUp(wxMouseEvent &) {
  const TavroImage *image = GetCurrentImage();
  // Without a picked marker nothing is sent or prescanned. A click that never moved still passes,
  // with an offset of 0, and prescans.
  if (m_nMarker == 0 || !image) return;
  const int D = image->m_imgDisplay.GetWidth();
  if (TheScanner) {
    if (m_nMarker == 1)
      TheScanner->FilmNextStep(rulerticks::StepsOf(m_nLeftOffset, D));
    else
      TheScanner->FilmPrevStep(rulerticks::StepsOf(m_nRightOffset, D));
  }
  // The prescan runs whether or not the step went through.
  if (MainWindow) MainWindow->PrescanCurrentFrame();
  m_nLeftOffset = m_nRightOffset = m_nMarker = 0;
  Refresh(false);
  if (g_pViewer) g_pViewer->Refresh(false);
}
