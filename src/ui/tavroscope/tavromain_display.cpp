// The main window's image display actions over its own windows (see displayactions.h).
#include <wx/scrolbar.h>
#include <wx/textctrl.h>

#include <memory>

#include "controlenabling.h"
#include "displayactions.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogimageadjust.h"
#include "tavrodialogthumbnail.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavroimagemodify.h"
#include "tavroimagemodify_geometry.h"
#include "tavrolog.h"
#include "tavromain.h"
#include "tavrometerx.h"
#include "tavrometery.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavrotoolstatus.h"
#include "tavroviewer.h"

// Carries out the main window's image actions: zoom, rotation, flips, scroll bars, adjustment and
// clearing. Apart from ApplyExposureToPreview, the TavroMain methods go through RunDisplay, which
// sets up a TavroMainDisplayHost and a DisplayActions for one action; DisplayActions decides the
// steps and calls back into the host, which touches the windows, the current image and the
// scanner. The host is gone after the action, so lasting state belongs in the image, the window or
// the globals. SendNewFilmMoves, which the host also uses, sends the scanner two film requests
// under its lock.
bool SendNewFilmMoves(TavroScanner *scanner) {
  if (!scanner) return false;
  // Held until the function returns, so another thread that takes this lock cannot slip a request
  // in between the check and the two sends.
  TavroScannerAutoLock lock(scanner);
  if (!scanner->CheckRequest(true)) return false;
  FilmMoveFrameBlock onward{2, 1, 0};
  const bool moved = scanner->Send(ID_FilmMoveFrame, &onward);
  int32_t first = 0;
  // Sent even when the move failed; the result is true only if both requests succeeded, so a
  // failed move with a successful index still gives false.
  const bool counted = scanner->Send(ID_SetFilmIndex, &first);
  return moved && counted;
}

namespace {

class TavroMainDisplayHost : public DisplayHost {
 public:
  explicit TavroMainDisplayHost(TavroMain &w) : m_w(w) {}

  bool HasImage() override { return GetCurrentImage() != nullptr; }
  void Render(int zoom) override {
    if (TavroImage *image = GetCurrentImage()) image->Render(zoom);
  }
  void ViewerClientSize(int *width, int *height) override {
    *width = *height = 0;
    // Without a viewer the size stays at the 0 by 0 set above, so the caller never reads unset
    // values.
    if (m_w.m_pViewer) m_w.m_pViewer->GetClientSize(width, height);
  }
  void DisplayBitmapSize(int *width, int *height) override {
    const TavroImage *image = GetCurrentImage();
    // A bitmap that has not been built is reported as 0 by 0, since wx asserts when an invalid
    // bitmap is asked for its size.
    const bool ok = image && image->m_bmpDisplay.IsOk();
    *width = ok ? image->m_bmpDisplay.GetWidth() : 0;
    *height = ok ? image->m_bmpDisplay.GetHeight() : 0;
  }
  void SetScrollBar(bool horizontal, const ScrollBarState &state) override {
    wxScrollBar *bar = horizontal ? m_w.m_pScrollH : m_w.m_pScrollV;
    if (!bar) return;
    bar->Enable(state.enabled);
    // Only position and range come from the state; the thumb keeps its present size and the page
    // step is 1.
    bar->SetScrollbar(state.position, bar->GetThumbSize(), state.range, 1);
  }
  void RepaintViews() override {
    // The casts give the list a single element type, which the loop needs. Pointers that are null
    // are skipped.
    for (wxWindow *view : {static_cast<wxWindow *>(m_w.m_pMeterX), static_cast<wxWindow *>(m_w.m_pMeterY),
                           static_cast<wxWindow *>(m_w.m_pViewer), static_cast<wxWindow *>(ThumbnailPanel)})
      if (view) view->Refresh(false);
  }
  void ShowZoom() override { TavroToolStatus::ShowZoom(); }
  // The new operation is handed to the image as a raw pointer; UndoAll later deletes the
  // operations it takes off the image's list.
  void AddModify(GeometryOp op) override {
    TavroImage *image = GetCurrentImage();
    if (!image) return;
    TavroImageModify *modify = nullptr;
    switch (op) {
      case GeometryOp::RotateLeft: modify = new TavroImageModify_RotateL; break;
      case GeometryOp::RotateRight: modify = new TavroImageModify_RotateR; break;
      case GeometryOp::MirrorY: modify = new TavroImageModify_MirrorY; break;
      case GeometryOp::MirrorX: modify = new TavroImageModify_MirrorX; break;
    }
    image->AddModify(modify);
  }
  bool HasOperations() override {
    const TavroImage *image = GetCurrentImage();
    return image && !image->m_listModify.empty();
  }
  void UndoAll() override {
    TavroImage *image = GetCurrentImage();
    if (!image) return;
    while (!image->m_listModify.empty()) {
      // The unique_ptr takes ownership before the entry leaves the list, so the operation is freed
      // at the end of the pass, after its Undo has run.
      std::unique_ptr<TavroImageModify> op(image->m_listModify.front());
      image->m_listModify.pop_front();
      op->Undo(image);
    }
    // Copy gives the working image pixels of its own, so later operations leave m_imgLoaded intact
    // for the next revert.
    image->m_imgWorking = image->m_imgLoaded.Copy();
  }
  // Without a current frame the dialog's pages would have nothing to show or to attach
  // to: nothing opens then (logged).
  void ShowImageAdjustment(int page) override {
    TavroImage *image = GetCurrentImage();
    if (!image || !image->GetCurrentFrame()) {
      TAVRO_LOGF(0, "image adjustment: no current frame, the dialog is not opened");
      return;
    }
    // The dialog outlives ShowModal and is freed by DestroyImageAdjustment. Its pointer is kept
    // only in this host, so both calls must fall within the same RunDisplay action.
    m_pAdjustment = new TavroDialogImageAdjustment(&m_w, page);
    m_pAdjustment->ShowModal();
  }
  // Also correct when nothing was opened, as deleting a null pointer does nothing.
  void DestroyImageAdjustment() override {
    delete m_pAdjustment;
    m_pAdjustment = nullptr;
  }
  int ModelCode() override { return TheScanner ? TheScanner->GetModelCode() : 0; }
  void SendNewFilmMoves() override { ::SendNewFilmMoves(TheScanner); }
  void UpdateExposure() override {
    if (TheScanner) TheScanner->UpdateExposure();
  }
  void ClearImages() override {
    // The index is reset before the list is emptied, so code that runs during the clearing finds
    // no index into images that are going away.
    CurrentImageIndex = -1;
    ClearImageList();
  }
  void DisableImageAdjustment() override {
    m_w.ApplyEnabling(ControlEnabling(m_w.CurrentEnablingInput()).ImageAdjustmentRows(false));
  }
  void ResetThumbnails() override {
    if (!ThumbnailPanel) return;
    ThumbnailPanel->RefreshPage();
    if (ThumbnailPanel->m_pTextTotal) ThumbnailPanel->m_pTextTotal->SetValue("0");
    // Erases the background too, unlike RepaintViews, so nothing drawn earlier remains on the
    // panel.
    ThumbnailPanel->Refresh(true);
  }
  void ShowFrameSetting(bool show) override {
    if (m_w.m_pFrameSetting) m_w.m_pFrameSetting->Show(show);
  }
  void ShowThumbnails(bool show) override {
    if (m_w.m_pThumbnails) m_w.m_pThumbnails->Show(show);
  }
  int SpeedMode() override { return ::SpeedMode; }
  int ScanMode() override { return ::ScanMode; }
  uint8_t FilmTransport() override {
    // A missing scanner also gives 0, so a caller cannot tell it from a scanner whose byte 3 is 0.
    return TheScanner ? reinterpret_cast<const uint8_t *>(&TheScanner->m_FunctionInfo)[3] : 0;
  }

 private:
  TavroMain &m_w;
  TavroDialogImageAdjustment *m_pAdjustment = nullptr;
};

// The action runs before this function returns, while host and actions are still alive; it must
// not keep a reference to either.
template <typename Action>
void RunDisplay(TavroMain &w, Action action) {
  TavroMainDisplayHost host(w);
  DisplayActions actions(host, ZoomLevel);
  action(actions);
}

}  // namespace

void TavroMain::UpdateScrollBars(bool reset) {
  RunDisplay(*this, [reset](DisplayActions &a) { a.UpdateScrollBars(reset); });
}
void TavroMain::RefreshCurrentImage(bool reset) {
  RunDisplay(*this, [reset](DisplayActions &a) { a.RefreshCurrentImage(reset); });
}
void TavroMain::ZoomIn() {
  RunDisplay(*this, [](DisplayActions &a) { a.ZoomIn(); });
}
void TavroMain::ZoomOut() {
  RunDisplay(*this, [](DisplayActions &a) { a.ZoomOut(); });
}
void TavroMain::RotateLeft() {
  RunDisplay(*this, [](DisplayActions &a) { a.Apply(GeometryOp::RotateLeft); });
}
void TavroMain::RotateRight() {
  RunDisplay(*this, [](DisplayActions &a) { a.Apply(GeometryOp::RotateRight); });
}
// The horizontal flip is MirrorY and the vertical one MirrorX; keep the pairing when editing, as
// the letters are easily swapped.
void TavroMain::FlipHorizontal() {
  RunDisplay(*this, [](DisplayActions &a) { a.Apply(GeometryOp::MirrorY); });
}
void TavroMain::FlipVertical() {
  RunDisplay(*this, [](DisplayActions &a) { a.Apply(GeometryOp::MirrorX); });
}
void TavroMain::RevertImage() {
  RunDisplay(*this, [](DisplayActions &a) { a.RevertImage(); });
}
// Works on the image directly, without DisplayActions. The new exposure must be set before the
// refresh, which rebuilds the display from the original with it. Only the viewer is repainted.
void TavroMain::ApplyExposureToPreview() {
  TavroImage *doc = GetCurrentImage();
  if (!doc) return;
  doc->SetExposure(ExposureR, ExposureG, ExposureB);
  doc->RefreshFromOriginal();
  if (m_pViewer) m_pViewer->Refresh(false);
}
void TavroMain::OpenImageAdjustment(int page) {
  RunDisplay(*this, [page](DisplayActions &a) { a.OpenImageAdjustment(page); });
}
void TavroMain::ClearImageStrip(bool moveFilm) {
  RunDisplay(*this, [moveFilm](DisplayActions &a) { a.ClearImageStrip(moveFilm); });
}
void TavroMain::HideCompanionWindows() {
  RunDisplay(*this, [](DisplayActions &a) { a.HideCompanionWindows(); });
}
void TavroMain::RestoreCompanionWindows() {
  RunDisplay(*this, [](DisplayActions &a) { a.RestoreCompanionWindows(); });
}
void TavroMain::HideForSettingsDialog() {
  RunDisplay(*this, [](DisplayActions &a) { a.HideForSettingsDialog(); });
}
void TavroMain::RestoreAfterSettingsDialog() {
  RunDisplay(*this, [](DisplayActions &a) { a.RestoreAfterSettingsDialog(); });
}
