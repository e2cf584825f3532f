// The preview viewer in the middle of the main window, with its own event table: it shows
// the current image's display bitmap scrolled by the main window's scroll bars, the crop
// frames over it (previews, then XOR outlines) and the film-step guides while the
// horizontal ruler drags a marker. With crop editing on, the mouse and the keys create,
// move, resize and delete frames through the undoable crop operations (cropdrag.h).
// It paints through a back buffer, so erasing its background is switched off. Its
// character events go to the main window's key handler through the viewer's own member.
#pragma once

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "cropdrag.h"
#include "mainwindowrules.h"
#include "tavrothread.h"

class TavroImage;
class TavroImageFrame;
class TavroViewer;

// The one viewer (set by its constructor, cleared by its destructor).
extern TavroViewer *g_pViewer;

class TavroViewer : public wxPanel {
 public:
  explicit TavroViewer(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                       const wxSize &size = wxDefaultSize);
  ~TavroViewer() override;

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

  // Ends the drag in progress; (rx, ry) is the release point in display coordinates.
  void FinishDrag(int rx, int ry);

  // Paints so far (the window tests watch it).
  int PaintCount() const { return m_nPaintCount; }
  const cropdrag::CropDrag &Drag() const { return m_drag; }
  // The six pointer shapes in the order of cropdrag::Cursor (arrow first).
  const wxCursor &CursorFor(cropdrag::Cursor c) const { return m_cursors[static_cast<int>(c)]; }

 private:
  // The scroll position (H, V) of the main window's bars.
  static wxPoint ScrollOffset();
  void SetGripCursor(cropdrag::Cursor c);
  void CreateBuffer(int w, int h);
  void DrawFrames(TavroImage &image, const wxPoint &scroll);
  // The current frame as the drag would leave it now: outlined with a pen width (into
  // canvas), else its preview when no drag runs.
  void DrawCurrentFrame(TavroImageFrame &frame, int mode, const wxColour &colour, int penWidth,
                        wxImage *canvas, const wxPoint &scroll, int W, int H);
  // While the horizontal ruler drags a film-step marker at zoom 1 on a scanner with the
  // fine film step.
  bool FilmStepGuidesShown() const;
  void DrawFilmStepGuides(TavroImage &image, wxImage &canvas);

  TavroMutex m_mutex;
  wxBitmap m_bmpBuffer;
  wxMemoryDC m_dcBuffer;
  wxCursor m_cursors[6];
  cropdrag::CropDrag m_drag;
  wxTimer m_timer;
  SpaceKeyCounter m_spaceKeys;
  int m_nPaintCount = 0;

  wxDECLARE_EVENT_TABLE();
};
