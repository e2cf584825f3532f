// The preview viewer in the middle of the main window, with its own event table. It
// paints the whole of its area itself, so erasing its background is switched off. Its
// character events go to the main window's key handler (the space-key shortcut), through
// the viewer's own member that forwards them.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

class TavroViewer : public wxPanel {
 public:
  explicit TavroViewer(wxWindow *parent);

  void OnPaint(wxPaintEvent &event);
  void OnEraseBackground(wxEraseEvent &event);
  void OnLeftDown(wxMouseEvent &event);
  void OnLeftUp(wxMouseEvent &event);
  void OnMotion(wxMouseEvent &event);
  void OnLeaveWindow(wxMouseEvent &event);
  void OnSize(wxSizeEvent &event);
  void OnTimer(wxTimerEvent &event);
  void OnKeyDown(wxKeyEvent &event);
  void OnChar(wxKeyEvent &event);

  // Paints so far (the window tests watch it).
  int PaintCount() const { return m_nPaintCount; }

 private:
  int m_nPaintCount = 0;

  wxDECLARE_EVENT_TABLE();
};
