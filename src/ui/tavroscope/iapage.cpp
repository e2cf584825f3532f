// The image-adjustment pages' base (see iapage.h).
#include "iapage.h"

#include "iaimageview.h"
#include "tavrodialogimageadjust.h"

// Loads one preview into a before and after pair, then hands both to whichever views exist,
// writing the zoom level first because SetImage builds its bitmap from it.
TavroIAPage::TavroIAPage(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {}

void TavroIAPage::LoadPreview() {
  m_imgBefore = iapage::CurrentFramePreview();
  // wxImage assignment shares pixels by reference count, so Copy lets the after image change
  // alone.
  m_imgAfter = m_imgBefore.IsOk() ? m_imgBefore.Copy() : wxImage();
}

void TavroIAPage::ShowInViews(TavroIAImageView *before, TavroIAImageView *after) {
  for (TavroIAImageView *v : {before, after})
    if (v) v->m_nZoomLevel = m_zoom.level;
  if (before) before->SetImage(m_imgBefore);
  if (after) after->SetImage(m_imgAfter);
}

bool TavroIAPage::ApplyToAllFrames() {
  return ImageAdjustmentDialog && ImageAdjustmentDialog->m_pCheckAll &&
         ImageAdjustmentDialog->m_pCheckAll->GetValue();
}
