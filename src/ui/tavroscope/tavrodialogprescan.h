// The modal dialog of one prescan. Its constructor prepares the film terms and the
// Digital ROC/GEM instance, remembers the holder position and starts the preview thread,
// which it owns. The 100 ms timer mirrors progress and status as the scan dialog does;
// Cancel asks through the confirmation. When the dialog goes after a completed prescan,
// the preview becomes the image document of the remembered holder position and the main
// window, the thumbnail strip and the frame settings are refreshed; after a cancelled or
// failed prescan only the temporary preview files are deleted.
#pragma once

#include <atomic>
#include <functional>

#include "tavrodialogprogressbase.h"

// The simulated progress of model 81's prescans (percent).
extern std::atomic<int> PrescanSimulatedPercent;

class TavroDialogPrescan : public TavroDialogPrescanBase {
 public:
  explicit TavroDialogPrescan(wxWindow *parent);
  // Joins the thread, then completes the prescan or cleans up after it.
  ~TavroDialogPrescan() override;

  void OnButton(wxCommandEvent &event);
  void OnTimer(wxTimerEvent &event);

  // What the completion asks of the main window: empty the image strip, and re-render the
  // current image. By default the main window's members (nothing without a main window);
  // tests replace them (an empty function restores the default).
  static void SetStripActions(std::function<void()> clearStrip, std::function<void()> refreshCurrentImage);

  // The holder's frame index (0-based) when the prescan started; the new image is added
  // at it.
  int m_nStartFrameIndex = 0;

 protected:
  void ConfirmedCancel() override;

 private:
  // The completion after a successful prescan.
  void CompletePrescan(const PrescanResult &result);

  wxDECLARE_EVENT_TABLE();
};
