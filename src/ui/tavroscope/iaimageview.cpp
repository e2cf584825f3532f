// The image-adjustment views (see iaimageview.h).
#include "iaimageview.h"

#include <wx/dcclient.h>

#include <algorithm>

#include "anyid.h"
#include "iaviewgeometry.h"
#include "tavrodialogimageadjust.h"

// Shows a scaled copy of an image in a panel with two scroll bars and reports the pixel under the
// pointer. SetImage keeps the full-size copy and builds the scaled bitmap and the bar settings
// from iaview's plan. OnSize places the bars and makes the buffer, in which OnPaint composes the
// picture before copying it to the window; until that buffer exists nothing is painted. Each view
// publishes itself in one of these pointers, through which before and after views find each other
// to scroll together.
TavroIAImageView *g_pIAColorBalanceBeforeView = nullptr;
TavroIAImageView *g_pIAColorBalanceAfterView = nullptr;
TavroIAImageView *g_pIAVariationsView = nullptr;
TavroIAImageView *g_pIACurveLevelBeforeView = nullptr;
TavroIAImageView *g_pIACurveLevelAfterView = nullptr;

namespace {

iaview::Size ToSize(const wxSize &s) {
  return {s.GetWidth(), s.GetHeight()};
}

// The thumb size is passed back unchanged; position, range and page size come from the plan.
void ApplyBar(wxScrollBar *bar, const iaview::Bar &state) {
  bar->Enable(state.enabled);
  bar->SetScrollbar(state.position, bar->GetThumbSize(), state.range, state.pageSize);
}

}  // namespace

// self and peer are addresses of the global pointers, not of views. The peer is looked up at each
// scroll, so the two views can be created and destroyed in either order.
TavroIAImageView::TavroIAImageView(wxWindow *parent, const wxPoint &pos, const wxSize &size,
                                   TavroIAImageView **self, TavroIAImageView *const *peer)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_ppSelf(self),
      m_ppPeer(peer) {
  // With this style the toolkit does not clear the background before a paint event, so OnPaint has
  // to cover the drawing area itself, which avoids flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  m_pScrollH = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL,
                               wxDefaultValidator, "scrollBar");
  m_pScrollV = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL,
                               wxDefaultValidator, "scrollBar");
  if (m_ppSelf) *m_ppSelf = this;
}

TavroIAImageView::~TavroIAImageView() {
  // A bitmap must not be destroyed while a memory DC still has it selected, so it is released
  // before the members go.
  m_dcBuffer.SelectObject(wxNullBitmap);
  // The pointer is cleared only if it still names this view, so a newer view that has taken the
  // place stays registered.
  if (m_ppSelf && *m_ppSelf == this) *m_ppSelf = nullptr;
}

wxSize TavroIAImageView::DrawingArea() const {
  const iaview::Size a = iaview::DrawingArea(ToSize(GetClientSize()), m_nVBarWidth, m_nHBarHeight);
  return {a.width, a.height};
}

void TavroIAImageView::SetImage(const wxImage &image) {
  // No image (no current frame): the view shows white.
  if (!image.IsOk()) {
    m_img = wxImage();
    // The old display bitmap may still exist; this flag is what keeps OnPaint and OnMotion from
    // using it.
    m_bHasImage = 0;
    Refresh(false);
    return;
  }
  // Assigning a wxImage would only share its pixels. Copy gives the view its own, so later changes
  // to the caller's image do not show through.
  m_img = image.Copy();
  const wxSize client = GetClientSize();
  // The copy is kept but no display bitmap is made. OnSize does not make one either, so the
  // picture needs another SetImage once the view has a size.
  if (client.GetWidth() <= 0 || client.GetHeight() <= 0) return;
  const iaview::Size area = ToSize(DrawingArea());
  const iaview::Plan plan = iaview::PlanImage(m_nZoomLevel, {m_img.GetWidth(), m_img.GetHeight()}, area,
                                              m_pScrollH->GetThumbPosition(), m_pScrollV->GetThumbPosition());
  // An area of 0 or less: the copy is kept, nothing else changes.
  if (!plan.valid) return;
  // Scale returns a new image and leaves m_img at full size, which lets OnMotion report the
  // image's own pixel values rather than smoothed ones.
  m_bmpDisplay = wxBitmap(m_img.Scale(plan.display.width, plan.display.height, wxIMAGE_QUALITY_NORMAL));
  ApplyBar(m_pScrollH, plan.horizontal);
  ApplyBar(m_pScrollV, plan.vertical);
  // Set only now that the display bitmap and the bars match the new image.
  m_bHasImage = 1;
  Refresh(false);
}

void TavroIAImageView::OnSize(wxSizeEvent &) {
  const wxSize client = GetClientSize();
  const int cw = client.GetWidth(), ch = client.GetHeight();
  if (cw <= 0 || ch <= 0) return;
  // A bar is never shorter than the toolkit needs for its trough and slider: in a view
  // smaller than that (a page not laid out yet) it runs past the view's edge, hidden.
  const wxSize hBest = m_pScrollH->GetBestSize(), vBest = m_pScrollV->GetBestSize();
  const int hb = hBest.GetHeight();
  m_pScrollH->SetSize(0, ch - hb, std::max(cw, hBest.GetWidth()), hb);
  const int vb = vBest.GetWidth();
  m_pScrollV->SetSize(cw - vb, 0, vb, std::max(ch, vBest.GetHeight()));
  // DrawingArea works from these recorded sizes, so they must be stored whenever the bars are laid
  // out.
  m_nVBarWidth = vb;
  m_nHBarHeight = hb;
  // A buffer needs a positive size. With bars 16 thick, a 300 x 200 client area gets a buffer of
  // 284 x 184. The old bitmap is deselected before it is replaced.
  if (cw - vb > 0 && ch - hb > 0) {
    m_dcBuffer.SelectObject(wxNullBitmap);
    m_bmpBuffer = wxBitmap(cw - vb, ch - hb, wxBITMAP_SCREEN_DEPTH);
    m_dcBuffer.SelectObject(m_bmpBuffer);
  }
}

void TavroIAImageView::OnPaint(wxPaintEvent &) {
  // Created before the early return because a paint handler must always construct its wxPaintDC;
  // on some platforms the window would otherwise keep asking to be painted.
  wxPaintDC dc(this);
  const wxSize area = DrawingArea();
  const int w = area.GetWidth(), h = area.GetHeight();
  if (w <= 0 || h <= 0 || !m_bmpBuffer.IsOk()) return;
  m_dcBuffer.SetPen(*wxWHITE_PEN);
  m_dcBuffer.SetBrush(*wxWHITE_BRUSH);
  // The white fill wipes the previous picture from the buffer, which matters where the new one is
  // smaller than the area or has moved.
  m_dcBuffer.DrawRectangle(0, 0, w, h);
  if (m_bHasImage && m_bmpDisplay.IsOk()) {
    // The place is worked out from the bars at each paint, so scrolling needs only a Refresh and
    // no new bitmap.
    const iaview::Point o =
        iaview::Origin(m_nZoomLevel, {m_bmpDisplay.GetWidth(), m_bmpDisplay.GetHeight()}, {w, h},
                       m_pScrollH->GetThumbPosition(), m_pScrollV->GetThumbPosition());
    m_dcBuffer.DrawBitmap(m_bmpDisplay, o.x, o.y, false);
  }
  dc.Blit(0, 0, w, h, &m_dcBuffer, 0, 0);
}

void TavroIAImageView::OnMotion(wxMouseEvent &event) {
  const wxPoint at = event.GetPosition();
  if (at.x < 0 || at.y < 0) return;
  const wxSize client = GetClientSize();
  if (client.GetWidth() <= 0 || client.GetHeight() <= 0) return;
  const wxSize area = DrawingArea();
  const int w = area.GetWidth(), h = area.GetHeight();
  if (w <= 0 || h <= 0 || !m_bHasImage || !m_img.IsOk()) {
    // With nothing to read, the read-out is set to zeros instead of keeping the last pixel's
    // values.
    ImageAdjustmentReadout(0, 0, 0, 0, 0);
    return;
  }
  const iaview::Size display{m_bmpDisplay.GetWidth(), m_bmpDisplay.GetHeight()};
  const iaview::Size image{m_img.GetWidth(), m_img.GetHeight()};
  // Origin gets the same inputs as in OnPaint, so the pixel reported is the one drawn under the
  // pointer.
  const iaview::Point o = iaview::Origin(m_nZoomLevel, display, {w, h}, m_pScrollH->GetThumbPosition(),
                                         m_pScrollV->GetThumbPosition());
  const iaview::Point p = iaview::PointerToPixel(m_nZoomLevel, {at.x, at.y}, o, image, display, {w, h});
  // wxImage's getters need coordinates inside the image, so this relies on PointerToPixel
  // returning a pixel within the image size passed to it.
  ImageAdjustmentReadout(m_img.GetRed(p.x, p.y), m_img.GetGreen(p.x, p.y), m_img.GetBlue(p.x, p.y), p.x, p.y);
}

void TavroIAImageView::OnScroll(wxScrollEvent &) {
  // At zoom level 0 scrolling moves neither this view nor its peer.
  if (m_nZoomLevel == 0) return;
  if (m_ppPeer && *m_ppPeer) {
    TavroIAImageView *peer = *m_ppPeer;
    // The peer takes over both thumb positions, not just that of the bar that moved, and works out
    // its own origin when it repaints.
    peer->m_pScrollH->SetThumbPosition(m_pScrollH->GetThumbPosition());
    peer->m_pScrollV->SetThumbPosition(m_pScrollV->GetThumbPosition());
    peer->Refresh(false);
  }
  Refresh(false);
}

void TavroIAImageView::OnNothingMouse(wxMouseEvent &) {}
void TavroIAImageView::OnNothingErase(wxEraseEvent &) {}

// ---- The five classes: their pointers, peers and tables ----

TavroDialogIA_ColorBalanceBeforeView::TavroDialogIA_ColorBalanceBeforeView(wxWindow *parent,
                                                                           const wxPoint &pos,
                                                                           const wxSize &size)
    : TavroIAImageView(parent, pos, size, &g_pIAColorBalanceBeforeView, &g_pIAColorBalanceAfterView) {}

TavroDialogIA_ColorBalanceAfterView::TavroDialogIA_ColorBalanceAfterView(wxWindow *parent, const wxPoint &pos,
                                                                         const wxSize &size)
    : TavroIAImageView(parent, pos, size, &g_pIAColorBalanceAfterView, &g_pIAColorBalanceBeforeView) {}

// With no peer, this view scrolls alone.
TavroDialogIA_VariationsView::TavroDialogIA_VariationsView(wxWindow *parent, const wxPoint &pos,
                                                           const wxSize &size)
    : TavroIAImageView(parent, pos, size, &g_pIAVariationsView, nullptr) {}

TavroDialogIA_CurveLevelBeforeView::TavroDialogIA_CurveLevelBeforeView(wxWindow *parent, const wxPoint &pos,
                                                                       const wxSize &size)
    : TavroIAImageView(parent, pos, size, &g_pIACurveLevelBeforeView, &g_pIACurveLevelAfterView) {}

TavroDialogIA_CurveLevelAfterView::TavroDialogIA_CurveLevelAfterView(wxWindow *parent, const wxPoint &pos,
                                                                     const wxSize &size)
    : TavroIAImageView(parent, pos, size, &g_pIACurveLevelAfterView, &g_pIACurveLevelBeforeView) {}

// clang-format off
#define TAVRO_IA_VIEW_TABLE(cls)                                  \
  wxBEGIN_EVENT_TABLE(cls, wxPanel)                               \
    EVT_SIZE(cls::OnSize)                                         \
    EVT_PAINT(cls::OnPaint)                                       \
    EVT_ERASE_BACKGROUND(cls::OnNothingErase)                     \
    EVT_LEFT_DOWN(cls::OnNothingMouse)                            \
    EVT_LEFT_UP(cls::OnNothingMouse)                              \
    EVT_MOTION(cls::OnMotion)                                     \
    TAVRO_EVT_SCROLL_ALL(cls::OnScroll)                           \
  wxEND_EVENT_TABLE()

// The tables chain to wxPanel, not to TavroIAImageView, so each class has to list all the handlers
// it needs. The curve page's after view has its own table below because its left button events go
// to OnLeftDown and OnLeftUp instead of the empty handler.
TAVRO_IA_VIEW_TABLE(TavroDialogIA_ColorBalanceBeforeView)
TAVRO_IA_VIEW_TABLE(TavroDialogIA_ColorBalanceAfterView)
TAVRO_IA_VIEW_TABLE(TavroDialogIA_VariationsView)
TAVRO_IA_VIEW_TABLE(TavroDialogIA_CurveLevelBeforeView)
#undef TAVRO_IA_VIEW_TABLE

wxBEGIN_EVENT_TABLE(TavroDialogIA_CurveLevelAfterView, wxPanel)
  EVT_SIZE(TavroDialogIA_CurveLevelAfterView::OnSize)
  EVT_PAINT(TavroDialogIA_CurveLevelAfterView::OnPaint)
  EVT_ERASE_BACKGROUND(TavroDialogIA_CurveLevelAfterView::OnNothingErase)
  EVT_LEFT_DOWN(TavroDialogIA_CurveLevelAfterView::OnLeftDown)
  EVT_LEFT_UP(TavroDialogIA_CurveLevelAfterView::OnLeftUp)
  EVT_MOTION(TavroDialogIA_CurveLevelAfterView::OnMotion)
  TAVRO_EVT_SCROLL_ALL(TavroDialogIA_CurveLevelAfterView::OnScroll)
wxEND_EVENT_TABLE()
    // clang-format on
