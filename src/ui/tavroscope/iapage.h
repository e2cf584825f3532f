// The base of the image-adjustment dialog's pages: a panel holding the before and after
// images (copies of the current frame's preview), the zoom state of the page's views,
// and the two operations every page offers the dialog: Reset and ApplyToImages. The
// shared decisions are in iapagemodel.h. A plain TavroIAPage is an empty page.
#pragma once

#include <wx/image.h>
#include <wx/panel.h>

#include "iapagemodel.h"

class TavroIAImageView;

class TavroIAPage : public wxPanel {
 public:
  explicit TavroIAPage(wxWindow *parent);
  ~TavroIAPage() override = default;

  // Back to the page's starting state (the dialog's first tick, the revert button).
  virtual void Reset() {}
  // Hands the page's pending operations to the image list (the dialog's OK).
  virtual void ApplyToImages() {}

  // The before and after images become copies of the current frame's preview (empty
  // without a current frame).
  void LoadPreview();
  // Gives both views the zoom level and their image (a view may be null).
  void ShowInViews(TavroIAImageView *before, TavroIAImageView *after);
  // The dialog's apply-to-all-frames box, read at the moment of the hand-over.
  static bool ApplyToAllFrames();

  wxImage m_imgBefore;
  wxImage m_imgAfter;
  iapage::ZoomState m_zoom;
};
