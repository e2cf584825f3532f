// The back-buffered panel (see backbuffer.h).
#include "backbuffer.h"

#include <wx/dcclient.h>

// Drawing goes into an off-screen bitmap and reaches the window in one copy. The constructor and
// the size handler both make the bitmap through CreateBuffer, and PaintOnWhite draws through the
// context that holds it.
BackBufferPanel::BackBufferPanel(wxWindow *parent, const wxPoint &pos, const wxSize &size)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  const wxSize client = GetClientSize();
  if (client.GetWidth() && client.GetHeight()) CreateBuffer(client);
}

BackBufferPanel::~BackBufferPanel() {
  m_dcBuffer.SelectObject(wxNullBitmap);
}

void BackBufferPanel::CreateBuffer(const wxSize &client) {
  // The old bitmap leaves the context before it is replaced, since a bitmap must not be reassigned
  // while a device context holds it.
  m_dcBuffer.SelectObject(wxNullBitmap);
  m_bmpBuffer = wxBitmap(client.GetWidth(), client.GetHeight(), wxBITMAP_SCREEN_DEPTH);
  m_dcBuffer.SelectObject(m_bmpBuffer);
}

void BackBufferPanel::OnBackBufferSize(wxSizeEvent &) {
  const wxSize client = GetClientSize();
  if (!client.GetWidth() || !client.GetHeight()) return;  // minimised or collapsed
  CreateBuffer(client);
}

void BackBufferPanel::PaintOnWhite(const std::function<void(wxMemoryDC &m, int w, int h)> &draw) {
  // Built before the early return because wxWidgets requires a wxPaintDC in a paint handler even
  // when nothing is drawn.
  wxPaintDC dc(this);
  const wxSize client = GetClientSize();
  const int w = client.GetWidth(), h = client.GetHeight();
  if (w <= 0 || h <= 0 || !m_bmpBuffer.IsOk()) return;
  wxMemoryDC &m = m_dcBuffer;
  m.SetPen(*wxWHITE_PEN);
  m.SetBrush(*wxWHITE_BRUSH);
  m.DrawRectangle(0, 0, w, h);
  draw(m, w, h);
  dc.Blit(0, 0, w, h, &m, 0, 0);
}
