// The image display actions of the main window (see displayactions.h).
#include "displayactions.h"

namespace {
// The scanners whose strip holder moves one frame on and restarts its count when a new
// film is set up from the tool panel.
bool MovesFilmForNewStrip(int modelCode) {
  return modelCode == 95 || modelCode == 99;
}
// The model whose thumbnail window follows its speed mode.
constexpr int kModelSpeedModeThumbnails = 81;
}  // namespace

// A picture of 1200 in a viewer of 800 gives range 400; equal lengths give a disabled bar.
ScrollBarState ScrollBarFor(int pictureLength, int viewerLength) {
  if (pictureLength > viewerLength) return {true, 0, pictureLength - viewerLength};
  return {false, 0, 0};
}

// Without an image both bars are disabled whatever reset says. With an image and no reset they
// keep their state and position, and only the repaint happens.
void DisplayActions::UpdateScrollBars(bool reset) {
  if (!m_host.HasImage()) {
    m_host.SetScrollBar(true, {});
    m_host.SetScrollBar(false, {});
  } else if (reset) {
    int cw = 0, ch = 0, w = 0, h = 0;
    m_host.ViewerClientSize(&cw, &ch);
    m_host.DisplayBitmapSize(&w, &h);
    m_host.SetScrollBar(true, ScrollBarFor(w, cw));
    m_host.SetScrollBar(false, ScrollBarFor(h, ch));
  }
  m_host.RepaintViews();
}

void DisplayActions::RefreshCurrentImage(bool reset) {
  // Rendering comes first because the scroll ranges are measured on the new display bitmap.
  if (m_host.HasImage()) m_host.Render(m_zoom);
  UpdateScrollBars(reset);
}

void DisplayActions::ZoomIn() {
  if (m_zoom >= kMaxZoom) return;
  // m_zoom refers to the program's own zoom level, so it must change before ShowZoom and the
  // render.
  ++m_zoom;
  m_host.ShowZoom();
  RefreshCurrentImage(true);
}

void DisplayActions::ZoomOut() {
  if (m_zoom < 2) return;
  --m_zoom;
  m_host.ShowZoom();
  RefreshCurrentImage(true);
}

void DisplayActions::Apply(GeometryOp op) {
  if (!m_host.HasImage()) {
    UpdateScrollBars(true);
    return;
  }
  m_host.AddModify(op);
  RefreshCurrentImage(true);
}

void DisplayActions::RevertImage() {
  if (!m_host.HasImage()) {
    UpdateScrollBars(true);
    return;
  }
  if (m_host.HasOperations() || m_zoom != 1) {
    // Set before the refresh below, which renders again at m_zoom.
    m_zoom = 1;
    m_host.UndoAll();
    m_host.Render(1);
  }
  RefreshCurrentImage(true);
}

// The dialog is destroyed last, after the refresh and the return of the companion windows.
void DisplayActions::OpenImageAdjustment(int page) {
  HideCompanionWindows();
  m_host.ShowImageAdjustment(page);
  RefreshCurrentImage(true);
  RestoreCompanionWindows();
  m_host.DestroyImageAdjustment();
}

void DisplayActions::ClearImageStrip(bool moveFilm) {
  // Only this step depends on moveFilm; the strip is cleared either way.
  if (moveFilm && MovesFilmForNewStrip(m_host.ModelCode())) m_host.SendNewFilmMoves();
  m_host.UpdateExposure();
  m_host.ClearImages();
  m_host.DisableImageAdjustment();
  m_host.ResetThumbnails();
  // Runs after ClearImages, so no image is left and both bars end up disabled.
  UpdateScrollBars(true);
}

void DisplayActions::HideCompanionWindows() {
  m_host.ShowFrameSetting(false);
  m_host.ShowThumbnails(false);
}

// The thumbnail window, hidden unconditionally before, stays hidden when its condition fails.
void DisplayActions::RestoreCompanionWindows() {
  m_host.ShowFrameSetting(true);
  const bool thumbnails =
      m_host.ModelCode() == kModelSpeedModeThumbnails ? m_host.SpeedMode() != 0 : m_host.FilmTransport() != 0;
  if (thumbnails) m_host.ShowThumbnails(true);
}

void DisplayActions::HideForSettingsDialog() {
  m_host.ShowFrameSetting(false);
  if (m_host.FilmTransport() != 0) m_host.ShowThumbnails(false);
}

void DisplayActions::RestoreAfterSettingsDialog() {
  m_host.ShowFrameSetting(true);
  // Matches HideForSettingsDialog, which left the thumbnails alone without film transport.
  if (m_host.FilmTransport() == 0) return;
  m_host.ShowThumbnails(!(m_host.ModelCode() == kModelSpeedModeThumbnails && m_host.ScanMode() == 0));
}
