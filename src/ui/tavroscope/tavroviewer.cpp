// The preview viewer (see tavroviewer.h).
#include "tavroviewer.h"

#include <wx/dcclient.h>

#include "anyid.h"
#include "tavromain.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroViewer, wxPanel)
  EVT_PAINT(TavroViewer::OnPaint)
  EVT_ERASE_BACKGROUND(TavroViewer::OnEraseBackground)
  EVT_LEFT_DOWN(TavroViewer::OnLeftDown)
  EVT_LEFT_UP(TavroViewer::OnLeftUp)
  EVT_MOTION(TavroViewer::OnMotion)
  EVT_LEAVE_WINDOW(TavroViewer::OnLeaveWindow)
  EVT_SIZE(TavroViewer::OnSize)
  EVT_TIMER(wxID_ANY, TavroViewer::OnTimer)
  EVT_KEY_DOWN(TavroViewer::OnKeyDown)
  EVT_CHAR(TavroViewer::OnChar)
wxEND_EVENT_TABLE()
    // clang-format on

    TavroViewer::TavroViewer(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxWANTS_CHARS) {
  SetBackgroundColour(wxColour(128, 128, 128));
}

void TavroViewer::OnPaint(wxPaintEvent &) {
  ++m_nPaintCount;
  wxPaintDC dc(this);
  dc.SetBackground(GetBackgroundColour());
  dc.Clear();
}

void TavroViewer::OnEraseBackground(wxEraseEvent &) {}

void TavroViewer::OnLeftDown(wxMouseEvent &) {
  SetFocus();  // so that the space-key shortcut reaches the viewer
}

void TavroViewer::OnLeftUp(wxMouseEvent &) {}

void TavroViewer::OnMotion(wxMouseEvent &) {}

void TavroViewer::OnLeaveWindow(wxMouseEvent &) {}

void TavroViewer::OnSize(wxSizeEvent &) {
  Refresh(false);
}

void TavroViewer::OnTimer(wxTimerEvent &) {}

void TavroViewer::OnKeyDown(wxKeyEvent &event) {
  // The toolkit makes a character event only from a key-down event that was not
  // handled, so the key goes on to become the character the key handler reads.
  event.Skip();
}

void TavroViewer::OnChar(wxKeyEvent &event) {
  if (MainWindow) MainWindow->OnKey(event);
}
