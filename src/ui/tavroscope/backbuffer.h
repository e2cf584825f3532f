// A panel that paints through a back buffer: it owns an off-screen bitmap of its client
// size and a memory device context with that bitmap selected, into which its paint
// handler draws before copying the result to the window. OnBackBufferSize keeps the
// bitmap as large as the client area; each derived panel binds it to its size event in
// its own event table.
#pragma once

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>

#include <functional>

class BackBufferPanel : public wxPanel {
 public:
  // A panel with the tab-traversal and no-border styles, named "panel", with a back
  // buffer of its first client size (none while that is empty).
  BackBufferPanel(wxWindow *parent, const wxPoint &pos, const wxSize &size);
  ~BackBufferPanel() override;

  // A client size with a zero width or height keeps the bitmap; any other size gets a
  // new bitmap of exactly that size at the screen's depth, selected into the context,
  // neither cleared nor drawn. The event is not passed on.
  void OnBackBufferSize(wxSizeEvent &event);

  const wxBitmap &BackBuffer() const { return m_bmpBuffer; }

 protected:
  // The paint handler's body of a view drawn on white: the back buffer cleared to white
  // (white pen and brush), draw(buffer, width, height) drawing into it, and the buffer
  // copied to the window. Nothing is drawn while the client area is empty or there is no
  // buffer.
  void PaintOnWhite(const std::function<void(wxMemoryDC &m, int w, int h)> &draw);

  wxBitmap m_bmpBuffer;
  wxMemoryDC m_dcBuffer;

 private:
  void CreateBuffer(const wxSize &client);
};
