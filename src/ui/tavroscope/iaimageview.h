// The before and after views of the image-adjustment pages: a panel with its own two
// scroll bars that shows its own copy of an image, fitted into the panel or enlarged by
// the zoom level its page sets, paints through a back buffer, scrolls in step with a peer
// view and writes the colour and position of the pixel under the pointer into the
// dialog's two read-out fields. The geometry comes from iaviewgeometry.h.
//
// TavroIAImageView carries the members and the handlers once; each of the five named
// view classes only binds them in its own static event table and names its process-wide
// pointer and its peer's. The pointers are cleared by the destructors.
#pragma once

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>

#include "tavrothread.h"

class TavroIAImageView : public wxPanel {
 public:
  ~TavroIAImageView() override;

  // Takes a copy of image, rebuilds the display bitmap at the zoom level, sets up both
  // bars and asks for a repaint. With a drawing area of 0 or less only the copy is taken.
  void SetImage(const wxImage &image);

  void OnSize(wxSizeEvent &event);
  void OnPaint(wxPaintEvent &event);
  void OnMotion(wxMouseEvent &event);
  void OnScroll(wxScrollEvent &event);
  // The erase event, and the button events of the views without a read-out on them.
  void OnNothingMouse(wxMouseEvent &event);
  void OnNothingErase(wxEraseEvent &event);

  // The drawing area (client less the bars); 0 x 0 before the first size event's bars.
  wxSize DrawingArea() const;
  const wxBitmap &DisplayBitmap() const { return m_bmpDisplay; }
  bool HasImage() const { return m_bHasImage != 0; }
  wxScrollBar *HorizontalBar() const { return m_pScrollH; }
  wxScrollBar *VerticalBar() const { return m_pScrollV; }

  TavroMutex m_mutex;
  wxBitmap m_bmpBuffer;
  wxMemoryDC m_dcBuffer;
  wxScrollBar *m_pScrollH = nullptr;
  wxScrollBar *m_pScrollV = nullptr;
  int m_nVBarWidth = 0;
  int m_nHBarHeight = 0;
  wxBitmap m_bmpDisplay;
  unsigned char m_bHasImage = 0;
  // 0 to 4; the owning page writes it and then calls SetImage.
  int m_nZoomLevel = 0;
  wxImage m_img;

 protected:
  // self: the process-wide pointer of the class, set here and cleared by the destructor;
  // peer: the peer class's pointer (null for a view without a peer).
  TavroIAImageView(wxWindow *parent, const wxPoint &pos, const wxSize &size, TavroIAImageView **self,
                   TavroIAImageView *const *peer);

 private:
  TavroIAImageView **m_ppSelf;
  TavroIAImageView *const *m_ppPeer;
};

class TavroDialogIA_ColorBalanceBeforeView : public TavroIAImageView {
 public:
  TavroDialogIA_ColorBalanceBeforeView(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                                       const wxSize &size = wxDefaultSize);
  wxDECLARE_EVENT_TABLE();
};

class TavroDialogIA_ColorBalanceAfterView : public TavroIAImageView {
 public:
  TavroDialogIA_ColorBalanceAfterView(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                                      const wxSize &size = wxDefaultSize);
  wxDECLARE_EVENT_TABLE();
};

class TavroDialogIA_VariationsView : public TavroIAImageView {
 public:
  TavroDialogIA_VariationsView(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                               const wxSize &size = wxDefaultSize);
  wxDECLARE_EVENT_TABLE();
};

class TavroDialogIA_CurveLevelBeforeView : public TavroIAImageView {
 public:
  TavroDialogIA_CurveLevelBeforeView(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                                     const wxSize &size = wxDefaultSize);
  wxDECLARE_EVENT_TABLE();
};

// The curves page's after view also reads out on left button down and up.
class TavroDialogIA_CurveLevelAfterView : public TavroIAImageView {
 public:
  TavroDialogIA_CurveLevelAfterView(wxWindow *parent, const wxPoint &pos = wxDefaultPosition,
                                    const wxSize &size = wxDefaultSize);
  void OnLeftDown(wxMouseEvent &event) { OnMotion(event); }
  void OnLeftUp(wxMouseEvent &event) { OnMotion(event); }
  wxDECLARE_EVENT_TABLE();
};

extern TavroIAImageView *g_pIAColorBalanceBeforeView;
extern TavroIAImageView *g_pIAColorBalanceAfterView;
extern TavroIAImageView *g_pIAVariationsView;
extern TavroIAImageView *g_pIACurveLevelBeforeView;
extern TavroIAImageView *g_pIACurveLevelAfterView;
