// The main window's actions on how the current image is shown or edited as a whole: the
// scroll bars, re-rendering, zoom, quarter turns and mirrors, reverting every edit, the
// image-adjustment dialog, clearing the image strip for a new film, and the two steps
// that hide and restore the companion windows (frame settings and thumbnails) around
// every modal flow. A plain class over its building blocks: TavroMain runs it over its
// windows (tavromain_display.cpp); tests run it over a fake.
#pragma once

#include <cstdint>

class TavroScanner;

// One scroll bar: enabled, position and range (page size 1, thumb size unchanged).
struct ScrollBarState {
  bool enabled = false;
  int position = 0;
  int range = 0;
  bool operator==(const ScrollBarState &o) const {
    return enabled == o.enabled && position == o.position && range == o.range;
  }
};

// The bar over a display length in a viewer length: enabled from 0 over the excess when
// the picture is longer, else disabled at 0 with range 0.
ScrollBarState ScrollBarFor(int pictureLength, int viewerLength);

// The operations the rotate and flip actions push on the current image.
enum class GeometryOp { RotateLeft, RotateRight, MirrorY, MirrorX };

// The new-film moves of the strip holders of models 95 and 99, under the scanner mutex:
// ID_FilmMoveFrame one frame onward, then ID_SetFilmIndex 0. False when either failed.
bool SendNewFilmMoves(TavroScanner *scanner);

class DisplayHost {
 public:
  virtual ~DisplayHost() = default;
  // The current image (none when CurrentImageIndex is outside ImageList).
  virtual bool HasImage() = 0;
  // TavroImage::Render(zoom) on the current image.
  virtual void Render(int zoom) = 0;
  // The viewer's client size and the current image's display bitmap size.
  virtual void ViewerClientSize(int *width, int *height) = 0;
  virtual void DisplayBitmapSize(int *width, int *height) = 0;
  virtual void SetScrollBar(bool horizontal, const ScrollBarState &state) = 0;
  // Repaints (without erasing) both rulers, the viewer and the thumbnail window.
  virtual void RepaintViews() = 0;
  // TavroToolStatus::ShowZoom.
  virtual void ShowZoom() = 0;
  // A new operation passed to TavroImage::AddModify (applied and recorded for undo).
  virtual void AddModify(GeometryOp op) = 0;
  // The current image's undo list is not empty.
  virtual bool HasOperations() = 0;
  // Undoes every operation, newest first, removing and discarding each; then the image
  // as loaded is copied over its working image.
  virtual void UndoAll() = 0;
  // The image-adjustment dialog on the page, shown modally and destroyed after the step
  // given (destroy runs after the refresh and the restore).
  virtual void ShowImageAdjustment(int page) = 0;
  virtual void DestroyImageAdjustment() = 0;
  // The new-film steps.
  virtual int ModelCode() = 0;
  // Under the scanner mutex: ID_FilmMoveFrame one frame onward, then ID_SetFilmIndex 0.
  virtual void SendNewFilmMoves() = 0;
  virtual void UpdateExposure() = 0;
  // CurrentImageIndex := -1 and every image of ImageList deleted.
  virtual void ClearImages() = 0;
  // The main tool panel's image-adjustment button and drop-down, menu items 1500 to 1502.
  virtual void DisableImageAdjustment() = 0;
  // The thumbnail window's page refreshed, its page field "0", repainted with erasing.
  virtual void ResetThumbnails() = 0;
  // The companion windows.
  virtual void ShowFrameSetting(bool show) = 0;
  virtual void ShowThumbnails(bool show) = 0;
  virtual int SpeedMode() = 0;
  virtual int ScanMode() = 0;
  // FunctionInfoBlock byte 3: the film transport.
  virtual uint8_t FilmTransport() = 0;
};

class DisplayActions {
 public:
  // zoomLevel is the program's ZoomLevel (1 to 3).
  DisplayActions(DisplayHost &host, int &zoomLevel) : m_host(host), m_zoom(zoomLevel) {}

  void UpdateScrollBars(bool reset);
  void RefreshCurrentImage(bool reset);
  void ZoomIn();
  void ZoomOut();
  void Apply(GeometryOp op);
  void RevertImage();
  void OpenImageAdjustment(int page);
  void ClearImageStrip(bool moveFilm);
  // Around the image adjustment, film index, film move and multi-prescan dialogs.
  void HideCompanionWindows();
  void RestoreCompanionWindows();
  // Around the preference, update checking and advanced setting dialogs: the thumbnail
  // window is touched only on scanners that move film.
  void HideForSettingsDialog();
  void RestoreAfterSettingsDialog();

  static constexpr int kMaxZoom = 3;

 private:
  DisplayHost &m_host;
  int &m_zoom;
};
