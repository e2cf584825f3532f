// The back-buffered panel (see backbuffer.h).
#include "backbuffer.h"

BackBufferPanel::BackBufferPanel(wxWindow *parent, const wxPoint &pos, const wxSize &size)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  const wxSize client = GetClientSize();
  if (client.GetWidth() && client.GetHeight()) CreateBuffer(client);
}

BackBufferPanel::~BackBufferPanel() {
  m_dcBuffer.SelectObject(wxNullBitmap);
}

void BackBufferPanel::CreateBuffer(const wxSize &client) {
  m_dcBuffer.SelectObject(wxNullBitmap);
  m_bmpBuffer = wxBitmap(client.GetWidth(), client.GetHeight(), wxBITMAP_SCREEN_DEPTH);
  m_dcBuffer.SelectObject(m_bmpBuffer);
}

void BackBufferPanel::OnBackBufferSize(wxSizeEvent &) {
  const wxSize client = GetClientSize();
  if (!client.GetWidth() || !client.GetHeight()) return;  // minimised or collapsed
  CreateBuffer(client);
}
