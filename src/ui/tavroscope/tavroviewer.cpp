// The preview viewer (see tavroviewer.h).
#include "tavroviewer.h"

#include <wx/dcclient.h>
#include <wx/scrolbar.h>
#include <wx/utils.h>

#include <algorithm>

#include "anyid.h"
#include "tavrodialogframesetting.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavroimagemodify_geometry.h"
#include "tavrolog.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "maintimer.h"
#include "tavrometerx.h"
#include "tavroscanner.h"
#include "tavrotoolstatus.h"

TavroViewer *g_pViewer = nullptr;

namespace {

// The timer's period is also the longest usual delay before OnTimer notices a button released out
// of the viewer's sight.
constexpr int kTimerPeriodMs = 100;
// The cursor files of the program folder, in the order of cropdrag::Cursor.
const char *const kCursorFiles[6] = {"res/3dwarro.cur", "res/3dwnwse.cur", "res/3dwnesw.cur",
                                     "res/3dwns.cur",   "res/3dwwe.cur",   "res/3dwmove.cur"};

// Long dashes: 8 pixels drawn, 4 left out, counted along the outline.
bool DashOn(int k) {
  // k = 0 to 7 is drawn, 8 to 11 is left out, and 12 starts the next dash.
  return k % 12 < 8;
}

// Points outside the picture are dropped here, so callers may pass outlines that are partly
// scrolled out of view.
void XorPixel(wxImage &img, int x, int y, const wxColour &c) {
  if (x < 0 || y < 0 || x >= img.GetWidth() || y >= img.GetHeight()) return;
  // wxImage keeps three bytes per pixel, row after row. The cast makes the whole offset size_t, so
  // a large picture can't overflow int.
  unsigned char *p = img.GetData() + (static_cast<size_t>(y) * img.GetWidth() + x) * 3;
  // White (255) inverts a channel, while grey (128) flips only its top bit: 200 becomes 72, and a
  // second pass makes it 200 again.
  p[0] ^= c.Red(), p[1] ^= c.Green(), p[2] ^= c.Blue();
}

// A long-dash rectangle outline of pen width pen, XORed into the picture so that it shows
// on any image and drawing it twice takes it away. (x, y, w, h) as for a device context.
void XorDashedRect(wxImage &img, int x, int y, int w, int h, const wxColour &c, int pen) {
  // The outline runs clockwise from the top left, with k carried over the corners so the dashes
  // don't restart. With w = 10, h = 6 and pen 2, the top uses k = 0 to 9 and the right side goes
  // on with 10 and 11 as gap, then 12 and 13 drawn.
  if (w <= 0 || h <= 0) return;
  const int x1 = x + w - 1, y1 = y + h - 1;
  int k = 0;
  auto dot = [&](int px, int py, bool horizontal) {
    for (int d = 0; d < pen; ++d) XorPixel(img, horizontal ? px : px + d, horizontal ? py + d : py, c);
  };
  // The pen thickens inwards. Each later side starts or stops a pen width short of its neighbour,
  // because in a rectangle at least two pens wide and high a corner pixel XORed twice would
  // vanish.
  for (int px = x; px <= x1; ++px, ++k)
    if (DashOn(k)) dot(px, y, true);
  for (int py = y + pen; py <= y1; ++py, ++k)
    if (DashOn(k)) dot(x1 - pen + 1, py, false);
  for (int px = x1 - pen; px >= x; --px, ++k)
    if (DashOn(k)) dot(px, y1 - pen + 1, true);
  for (int py = y1 - pen; py >= y + pen; --py, ++k)
    if (DashOn(k)) dot(x, py, false);
}

}  // namespace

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

    TavroViewer::TavroViewer(wxWindow *parent, const wxPoint &pos, const wxSize &size)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER | wxWANTS_CHARS, "panel"),
      m_timer(this) {
  g_pViewer = this;
  const wxSize client = GetClientSize();
  ViewerClientWidth = client.GetWidth();
  ViewerClientHeight = client.GetHeight();
  // A zero-sized client gets no bitmap here; OnPaint creates the buffer once there is an area to
  // draw.
  if (ViewerClientWidth && ViewerClientHeight) CreateBuffer(ViewerClientWidth, ViewerClientHeight);
  for (int i = 0; i < 6; ++i) {
    const wxString path = wxString::FromUTF8((ProgramFolder / kCursorFiles[i]).string());
    // A missing file leaves that entry a default, invalid cursor, and the viewer still starts.
    if (wxFileExists(path)) m_cursors[i] = wxCursor(path, wxBITMAP_TYPE_CUR);
  }
  m_timer.Start(kTimerPeriodMs);
}

TavroViewer::~TavroViewer() {
  // The timer stops and the bitmap leaves the memory DC before the members are destroyed. The
  // global is cleared only if it still points here, so a viewer created later keeps its
  // registration.
  m_timer.Stop();
  m_dcBuffer.SelectObject(wxNullBitmap);
  if (g_pViewer == this) g_pViewer = nullptr;
}

// Adding this to a mouse position gives display-image coordinates, and subtracting it from an
// image position gives client coordinates. It is (0, 0) until the main window and both bars exist.
wxPoint TavroViewer::ScrollOffset() {
  if (!MainWindow || !MainWindow->m_pScrollH || !MainWindow->m_pScrollV) return {0, 0};
  return {MainWindow->m_pScrollH->GetThumbPosition(), MainWindow->m_pScrollV->GetThumbPosition()};
}

void TavroViewer::CreateBuffer(int w, int h) {
  // A bitmap must not be replaced while a DC has it selected, so it is taken out first. The new
  // one has no defined content, which is why OnPaint fills the whole area before drawing.
  m_dcBuffer.SelectObject(wxNullBitmap);
  m_bmpBuffer = wxBitmap(w, h);
  m_dcBuffer.SelectObject(m_bmpBuffer);
}

void TavroViewer::SetGripCursor(cropdrag::Cursor c) {
  // Where no grip applies the system's own arrow shows; the arrow file is never used.
  if (c == cropdrag::Cursor::Arrow)
    SetCursor(*wxSTANDARD_CURSOR);
  else
    SetCursor(CursorFor(c));
}

void TavroViewer::OnPaint(wxPaintEvent &) {
  ++m_nPaintCount;
  // The paint DC is created before the early return, because a paint handler that makes none
  // leaves the area invalid on Windows and is called again and again.
  wxPaintDC dc(this);
  TavroAutoMutex lock(m_mutex);
  const wxSize client = GetClientSize();
  const int w = client.GetWidth(), h = client.GetHeight();
  if (!w || !h) return;
  // The buffer must match the client size exactly, since the final blit copies w by h pixels from
  // it.
  if (!m_bmpBuffer.IsOk() || m_bmpBuffer.GetWidth() != w || m_bmpBuffer.GetHeight() != h) CreateBuffer(w, h);
  m_dcBuffer.SetPen(*wxWHITE_PEN);
  m_dcBuffer.SetBrush(*wxWHITE_BRUSH);
  m_dcBuffer.DrawRectangle(0, 0, w, h);
  TavroImage *image = GetCurrentImage();
  if (image && image->m_bmpDisplay.IsOk()) {
    const wxPoint scroll = ScrollOffset();
    m_dcBuffer.DrawBitmap(image->m_bmpDisplay, -scroll.x, -scroll.y, false);
    DrawFrames(*image, scroll);
  }
  dc.Blit(0, 0, w, h, &m_dcBuffer, 0, 0, wxCOPY);
}

void TavroViewer::OnEraseBackground(wxEraseEvent &) {}

// Works in two passes so that no preview covers an outline: first the preview bitmaps through the
// memory DC, then the outlines and guides in a wxImage copy of the buffer. The caller holds the
// mutex and has already drawn the picture.
void TavroViewer::DrawFrames(TavroImage &image, const wxPoint &scroll) {
  const int W = image.m_imgDisplay.GetWidth(), H = image.m_imgDisplay.GetHeight();
  TavroImageFrame *current = image.GetCurrentFrame();
  // Preview pass.
  for (TavroImageFrame *frame : image.m_listFrame) {
    if (frame == current) {
      // Pen width 0 with no canvas asks for the preview; the outline pass below calls the same
      // function with pen 2 and the canvas.
      DrawCurrentFrame(*frame, m_drag.Mode(), *wxWHITE, 0, nullptr, scroll, W, H);
      continue;
    }
    if (!frame->m_bmpPreview.IsOk()) continue;
    // A frame's edges may be stored in either order, so the smaller one is taken and kept at 0 or
    // above. With left 120, right 40 and scroll 30, the preview lands at x = 10.
    const int x = std::max(std::min(frame->m_nLeft, frame->m_nRight), 0) - scroll.x;
    const int y = std::max(std::min(frame->m_nTop, frame->m_nBottom), 0) - scroll.y;
    m_dcBuffer.DrawBitmap(frame->m_bmpPreview, x, y, false);
  }
  // Outline pass and guides, XORed into the pixels: the toolkit's drawing back end has no
  // pixel XOR, and the outlines must stay visible on any picture.
  const bool guides = FilmStepGuidesShown();
  // With nothing to outline, the costly conversion to an image and back is skipped.
  if (image.m_listFrame.empty() && !guides) return;
  // The bitmap is out of the DC while it is converted and replaced. It must be selected again at
  // the end, or OnPaint's blit would copy from an empty DC.
  m_dcBuffer.SelectObject(wxNullBitmap);
  wxImage canvas = m_bmpBuffer.ConvertToImage();
  const wxColour grey(128, 128, 128);
  for (TavroImageFrame *frame : image.m_listFrame) {
    if (frame == current) {
      DrawCurrentFrame(*frame, m_drag.Mode(), *wxWHITE, 2, &canvas, scroll, W, H);
      continue;
    }
    const int l = std::max(std::min(frame->m_nLeft, frame->m_nRight), 0);
    const int t = std::max(std::min(frame->m_nTop, frame->m_nBottom), 0);
    // The far edges are cut to the image size, so the outline closes at the picture's border.
    const int r = std::min(std::max(frame->m_nLeft, frame->m_nRight), W);
    const int b = std::min(std::max(frame->m_nTop, frame->m_nBottom), H);
    XorDashedRect(canvas, l - scroll.x, t - scroll.y, r - l, b - t, grey, 2);
  }
  if (guides) DrawFilmStepGuides(image, canvas);
  m_bmpBuffer = wxBitmap(canvas);
  m_dcBuffer.SelectObject(m_bmpBuffer);
}

void TavroViewer::DrawCurrentFrame(TavroImageFrame &frame, int mode, const wxColour &colour, int penWidth,
                                   wxImage *canvas, const wxPoint &scroll, int W, int H) {
  // The rectangle comes from the drag object, not straight from the frame, so the outline follows
  // the pointer before the frame itself is changed.
  const cropdrag::Rect r = m_drag.Shown(frame, W, H);
  if (penWidth > 0) {
    if (canvas)
      XorDashedRect(*canvas, r.left - scroll.x, r.top - scroll.y, r.right - r.left, r.bottom - r.top, colour,
                    penWidth);
    return;
  }
  // During a drag the preview would sit at the old place: nothing is drawn.
  if (mode == 0 && frame.m_bmpPreview.IsOk())
    m_dcBuffer.DrawBitmap(frame.m_bmpPreview, r.left - scroll.x, r.top - scroll.y, false);
}

bool TavroViewer::FilmStepGuidesShown() const {
  // The pointer tests come first, as the later terms read through them. The flag's number counts
  // from 1, hence the - 1 for the array index.
  return g_pMeterX && g_pMeterX->Marker() != 0 && ZoomLevel == 1 && TheScanner &&
         TheScanner->m_FunctionInfo.flags[kFilmStepByte - 1] != 0;
}

void TavroViewer::DrawFilmStepGuides(TavroImage &image, wxImage &canvas) {
  // Two one-pixel rectangles the full height of the display image (the scroll position
  // is not applied: the markers exist only at zoom 1, where the image fits).
  const int W = image.m_imgDisplay.GetWidth(), H = image.m_imgDisplay.GetHeight();
  XorDashedRect(canvas, g_pMeterX->LeftOffset(), 0, 1, H, *wxWHITE, 3);
  // Offsets are measured inwards from each edge: with W = 600, a right offset of 0 gives column
  // 599 and 10 gives 589.
  XorDashedRect(canvas, W - g_pMeterX->RightOffset() - 1, 0, 1, H, *wxWHITE, 3);
}

void TavroViewer::OnLeftDown(wxMouseEvent &event) {
  SetFocus();  // so that the Delete key reaches the viewer
  TavroImage *image = GetCurrentImage();
  if (!CropEditMode || !image || event.GetX() < 0 || event.GetY() < 0) return;
  const wxPoint scroll = ScrollOffset();
  cropdrag::Cursor cursor = cropdrag::Cursor::Arrow;
  // The press point is given in display-image coordinates, scroll included. The cursor stays the
  // arrow unless Press chooses another.
  m_drag.Press(*image, event.GetX() + scroll.x, event.GetY() + scroll.y, image->m_imgDisplay.GetWidth(),
               image->m_imgDisplay.GetHeight(), &cursor);
  SetGripCursor(cursor);
  Refresh(false);
}

// Does two jobs: it moves the running drag or shows the grip under the pointer, then updates the
// colour and pointer read-outs. With crop editing off, neither happens.
void TavroViewer::OnMotion(wxMouseEvent &event) {
  if (!CropEditMode) return;
  TavroImage *image = GetCurrentImage();
  if (!image) {
    TavroToolStatus::ShowColor(0, 0, 0);
    TavroToolStatus::ShowMouse(0, 0);
    return;
  }
  if (event.GetX() < 0 || event.GetY() < 0) return;
  const wxPoint scroll = ScrollOffset();
  const int x = event.GetX() + scroll.x, y = event.GetY() + scroll.y;
  if (m_drag.Dragging()) {
    SetGripCursor(cropdrag::CursorOf(m_drag.Mode()));
    m_drag.Move(x, y);
    Refresh(false);
  } else {
    // Hovering shows the grips of the current frame only.
    TavroImageFrame *frame = image->GetCurrentFrame();
    // Grips are tested against the rectangle as drawn, not the stored frame edges, so the pointer
    // changes where the person sees the outline.
    const cropdrag::Rect drawn =
        frame ? cropdrag::DrawnRect(cropdrag::RectOf(*frame), image->m_imgDisplay.GetWidth(),
                                    image->m_imgDisplay.GetHeight())
              : cropdrag::Rect{};
    SetGripCursor(cropdrag::CursorOf(frame ? cropdrag::HitGrip(drawn, x, y) : 0));
  }
  const wxImage &display = image->m_imgDisplay;
  // Past the right or bottom edge of the picture there is no pixel to read, so the colour shows as
  // 0, 0, 0.
  if (display.IsOk() && x < display.GetWidth() && y < display.GetHeight())
    TavroToolStatus::ShowColor(display.GetRed(x, y), display.GetGreen(x, y), display.GetBlue(x, y));
  else
    TavroToolStatus::ShowColor(0, 0, 0);
  // Zoom values below 1 count as 1, which also rules out a division by zero. At zoom 2, display x
  // = 250 is shown as 125.
  const int zoom = std::max(ZoomLevel, 1);
  TavroToolStatus::ShowMouse(x / zoom, y / zoom);
}

void TavroViewer::OnLeftUp(wxMouseEvent &event) {
  // A release left of or above the viewer is not handled here; the drag goes on until the next
  // OnTimer tick finds the button up.
  if (event.GetX() < 0 || event.GetY() < 0) return;
  const wxPoint scroll = ScrollOffset();
  const int x = event.GetX() + scroll.x, y = event.GetY() + scroll.y;
  FinishDrag(x, y);
  m_drag.Move(x, y);
}

void TavroViewer::OnLeaveWindow(wxMouseEvent &) {
  SetCursor(*wxSTANDARD_CURSOR);
}

void TavroViewer::OnSize(wxSizeEvent &) {
  const wxSize client = GetClientSize();
  ViewerClientWidth = client.GetWidth();
  ViewerClientHeight = client.GetHeight();
  if (ViewerClientWidth && ViewerClientHeight) {
    // The lock keeps the buffer from being replaced in the middle of a paint. It ends with this
    // block, before the main window is asked to refresh the image.
    TavroAutoMutex lock(m_mutex);
    CreateBuffer(ViewerClientWidth, ViewerClientHeight);
  }
  if (MainWindow) MainWindow->RefreshCurrentImage(true);
  Refresh(false);
}

void TavroViewer::OnTimer(wxTimerEvent &) {
  // A release outside the window, or one the viewer never saw, ends the drag here.
  if (m_drag.Dragging() && !wxGetMouseState().LeftIsDown())
    FinishDrag(m_drag.Current().x, m_drag.Current().y);
}

// Both OnLeftUp and OnTimer end drags through this function; the test for a running drag makes a
// call without one do nothing.
void TavroViewer::FinishDrag(int rx, int ry) {
  if (!CropEditMode || !m_drag.Dragging()) return;
  TavroImage *image = GetCurrentImage();
  if (!image) {
    // If the image went away during the drag, there is no frame to change, so the drag is dropped.
    m_drag.Cancel();
    Refresh(false);
    return;
  }
  const cropdrag::CropDrag::Result r =
      m_drag.Finish(*image, rx, ry, image->m_imgDisplay.GetWidth(), image->m_imgDisplay.GetHeight());
  TAVRO_LOGF(2, "Before Crop %d %d %d %d", r.before.left, r.before.top, r.before.right, r.before.bottom);
  TAVRO_LOGF(2, "After Crop %d %d %d %d", r.after.left, r.after.top, r.after.right, r.after.bottom);
  // When the drag removed the frame, there is no preview to rebuild. Otherwise the previews are
  // renewed before the main window refreshes, so the next paint shows the new crop.
  if (!r.removed) image->UpdateFramePreviews(image->m_nCurrentFrame);
  if (MainWindow) MainWindow->RefreshCurrentImage(false);
  // The frame-settings window shows the frame's new place and size.
  if (FrameSettingsDialog) FrameSettingsDialog->UpdateInformation();
  Refresh(false);
}

void TavroViewer::OnKeyDown(wxKeyEvent &event) {
  const int key = event.GetKeyCode();
  if (key == WXK_DELETE || key == WXK_BACK || key == 'D' || key == 'd') {
    TavroImage *image = GetCurrentImage();
    // At least two frames are required, so these keys can't delete the last one.
    if (image && image->m_listFrame.size() >= 2) {
      image->AddModify(new TavroImageModify_CropDel);
      Refresh(false);
    }
  } else if (key == WXK_SPACE && DebugFlag) {
    if (m_spaceKeys.Press() && MainWindow) {
      // The flag is set before the scan is repeated, so that it is already in place when
      // RepeatScanFromList runs.
      MainWindow->m_bShowScanSetup = 1;
      MainWindow->RepeatScanFromList();
    }
  }
  // The key is never passed on.
}

void TavroViewer::OnChar(wxKeyEvent &event) {
  if (MainWindow) MainWindow->OnKey(event);
}
