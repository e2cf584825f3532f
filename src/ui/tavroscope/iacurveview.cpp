// The curve editor (see iacurveview.h).
#include "iacurveview.h"

#include <wx/dcclient.h>

#include "iacurvelevel.h"
#include "tavrolang.h"

// Draws and edits the tone curve of the channel selected on the page, which it reaches through
// g_pIACurveLevel. Presses and drags pass through iacurve's rules to change the page's own curve;
// UpdateSamples then evaluates that curve into m_samples, and the page recomputes its after image.
// OnPaint draws the line from m_samples alone, so the samples must be refreshed after a change of
// curve or channel before the repaint shows it.
TavroDialogIA_CurveLevelCurveView *g_pIACurveLevelCurveView = nullptr;

namespace {
// The cell size is the panel side divided by 19 in whole pixels. For a side of 101 that gives 5,
// and 21 lines then run from 0 to 20 * 5 = 100, the last column.
constexpr int kGridDivisor = 19, kGridLines = 21, kPointSize = 6;
}  // namespace

wxColour IAChannelColour(int c) {
  switch (c) {
    case 1: return wxColour(200, 0, 0);
    case 2: return wxColour(0, 200, 0);
    case 3: return wxColour(0, 0, 200);
    default: return wxColour(0, 0, 0);
  }
}

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogIA_CurveLevelCurveView, wxPanel)
  EVT_PAINT(TavroDialogIA_CurveLevelCurveView::OnPaint)
  EVT_ERASE_BACKGROUND(TavroDialogIA_CurveLevelCurveView::OnErase)
  EVT_LEFT_DOWN(TavroDialogIA_CurveLevelCurveView::OnLeftDown)
  EVT_LEFT_UP(TavroDialogIA_CurveLevelCurveView::OnLeftUp)
  EVT_MOTION(TavroDialogIA_CurveLevelCurveView::OnMotion)
  EVT_SIZE(TavroDialogIA_CurveLevelCurveView::OnBackBufferSize)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroDialogIA_CurveLevelCurveView::TavroDialogIA_CurveLevelCurveView(wxWindow *parent, const wxPoint &pos,
                                                                         const wxSize &size)
    : BackBufferPanel(parent, pos, size) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  g_pIACurveLevelCurveView = this;
  const wxSize client = GetClientSize();
  // Each curve starts as the diagonal from (0, 0) to the client size, so curve positions are in
  // panel pixels, not 0 .. 1. This needs g_pIACurveLevel set and the page's curves created before
  // the view is built; otherwise no end points are added here.
  if (TavroDialogIA_CurveLevel *page = g_pIACurveLevel)
    for (int c = 0; c < 4; ++c)
      if (IP_Curve *curve = page->Curve(c)) {
        curve->AddPoint({0.0, 0.0});
        curve->AddPoint({static_cast<double>(client.GetWidth()), static_cast<double>(client.GetHeight())});
      }
  UpdateSamples();
}

TavroDialogIA_CurveLevelCurveView::~TavroDialogIA_CurveLevelCurveView() {
  if (g_pIACurveLevelCurveView == this) g_pIACurveLevelCurveView = nullptr;
}

void TavroDialogIA_CurveLevelCurveView::UpdateSamples() {
  TavroDialogIA_CurveLevel *page = g_pIACurveLevel;
  const IP_Curve *curve = page ? page->Curve(page->Channel()) : nullptr;
  // Without a page or a curve (already handed over) the samples keep their last values.
  if (!curve) return;
  const wxSize client = GetClientSize();
  iacurve::UpdateSamples(*curve, client.GetWidth(), client.GetHeight(), m_samples);
}

void TavroDialogIA_CurveLevelCurveView::OnErase(wxEraseEvent &) {}

void TavroDialogIA_CurveLevelCurveView::OnPaint(wxPaintEvent &) {
  PaintOnWhite([&](wxMemoryDC &m, int w, int h) {
    m.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    m.SetBrush(*wxTRANSPARENT_BRUSH);
    const int sx = w / kGridDivisor, sy = h / kGridDivisor;
    for (int k = 0; k < kGridLines; ++k) {
      m.DrawLine(0, k * sy, w, k * sy);
      m.DrawLine(k * sx, 0, k * sx, h);
    }
    TavroDialogIA_CurveLevel *page = g_pIACurveLevel;
    const int c = page ? page->Channel() : 0;
    const wxColour colour = IAChannelColour(c);
    m.SetPen(wxPen(colour, 2, wxPENSTYLE_SOLID));
    m.SetBrush(wxBrush(colour, wxBRUSHSTYLE_TRANSPARENT));
    const int columns = iacurve::Columns(w);
    // The curve counts y upward from the bottom edge while the window counts it downward, hence h
    // - y here and for the points. Joining neighbours takes one segment fewer than there are
    // columns.
    for (int i = 0; i + 1 < columns; ++i)
      m.DrawLine(static_cast<int>(m_samples[i].x), static_cast<int>(h - m_samples[i].y),
                 static_cast<int>(m_samples[i + 1].x), static_cast<int>(h - m_samples[i + 1].y));
    if (const IP_Curve *curve = page ? page->Curve(c) : nullptr)
      for (const IP_CurvePos &p : curve->Points())
        m.DrawEllipse(static_cast<int>(p.x - 3), static_cast<int>(h - p.y - 3), kPointSize, kPointSize);
  });
}

// Changes the curve and nothing else: OnLeftDown and OnMotion must refresh the samples, the after
// image and the panel themselves.
void TavroDialogIA_CurveLevelCurveView::EditAt(int x, int y) {
  TavroDialogIA_CurveLevel *page = g_pIACurveLevel;
  IP_Curve *curve = page ? page->Curve(page->Channel()) : nullptr;
  if (!curve) return;
  iacurve::Edit(*curve, x, y, GetClientSize().GetHeight());
}

void TavroDialogIA_CurveLevelCurveView::OnLeftDown(wxMouseEvent &event) {
  const wxPoint at = event.GetPosition();
  if (!iacurve::PressEdits(at.x, at.y, GetClientSize().GetWidth())) return;
  EditAt(at.x, at.y);
  UpdateSamples();
  if (g_pIACurveLevel) g_pIACurveLevel->UpdateAfterImage();
  Refresh(false);
}

void TavroDialogIA_CurveLevelCurveView::OnLeftUp(wxMouseEvent &) {
  UpdateSamples();
  if (g_pIACurveLevel) g_pIACurveLevel->UpdateAfterImage();
  Refresh(false);
}

void TavroDialogIA_CurveLevelCurveView::OnMotion(wxMouseEvent &event) {
  const wxPoint at = event.GetPosition();
  if (at.x < 0 || at.y < 0) return;
  const wxSize client = GetClientSize();
  const int w = client.GetWidth(), h = client.GetHeight();
  TavroDialogIA_CurveLevel *page = g_pIACurveLevel;
  if (!page) return;
  if (iacurve::DragEdits(event.LeftIsDown(), at.x, at.y, w)) {
    EditAt(at.x, at.y);
    Refresh(false);
    // Refresh only marks the panel for a later paint, so the samples are up to date by the time
    // OnPaint reads them.
    UpdateSamples();
    page->UpdateAfterImage();
    Refresh(false);
  }
  // The read-outs follow the pointer with or without a button held. They come after the edit so
  // that the output value is taken from the changed curve.
  if (page->m_pLabelIn)
    page->m_pLabelIn->SetLabel(LangFormat(LangText("Dialog_ImageAdjustment_CurvesAndLevels_InFormat"),
                                          {iacurve::InputReadout(at.x, w)}));
  const IP_Curve *curve = page->Curve(page->Channel());
  if (page->m_pLabelOut && curve)
    page->m_pLabelOut->SetLabel(LangFormat(LangText("Dialog_ImageAdjustment_CurvesAndLevels_OutFormat"),
                                           {iacurve::OutputReadout(*curve, at.x, h)}));
}
