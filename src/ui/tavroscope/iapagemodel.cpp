// The image-adjustment pages' shared model (see iapagemodel.h).
#include "iapagemodel.h"

#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavroimagemodify.h"
#include "tavrolog.h"

namespace iapage {

namespace {
// Keeps a zoom level in step with its two button flags, and moves finished operations from a page
// to the images. A hand-over either clones each operation for every frame of every listed image or
// gives the originals to the current image. Both routes go through Attach, while previews are
// rebuilt once per frame, after its last operation.
constexpr int kTopZoom = 4;

// One operation done on the image as TavroImage::AddModify does it, with the render step
// given.
void Attach(TavroImage &image, TavroImageModify *op, const HandOverSteps &steps) {
  op->Do(&image);
  image.m_listModify.push_front(op);
  steps.render(image);
}
}  // namespace

void ZoomState::ZoomIn() {
  outEnabled = true;
  // The level is raised before the test, so going from 3 to 4 already disables zoom in, and a
  // further call reaches 5 and is set back to 4.
  if (++level >= kTopZoom) {
    inEnabled = false;
    level = kTopZoom;
  }
}

void ZoomState::ZoomOut() {
  inEnabled = true;
  if (--level <= 0) {
    outEnabled = false;
    level = 0;
  }
}

void ZoomState::Reset() {
  level = 0;
  inEnabled = true;
  outEnabled = false;
}

wxImage CurrentFramePreview() {
  TavroImage *image = GetCurrentImage();
  if (!image || !image->GetCurrentFrame()) return wxImage();
  return image->GetCurrentFramePreview();
}

const HandOverSteps &DisplayHandOverSteps() {
  static const HandOverSteps steps{[](TavroImage &image) { image.Render(ZoomLevel); },
                                   [](TavroImage &image, int frame) { image.UpdateFramePreviews(frame); }};
  return steps;
}

void HandOverOperations(Operations ops, bool allFrames, const HandOverSteps &steps) {
  if (ops.empty()) return;
  if (allFrames) {
    for (const std::unique_ptr<TavroImage> &image : ImageList) {
      if (!image) continue;
      const int current = image->m_nCurrentFrame;
      const int frames = static_cast<int>(image->m_listFrame.size());
      for (int i = 0; i < frames; ++i) {
        // Attach receives no frame number, so the image's current frame is what selects the
        // target.
        image->m_nCurrentFrame = i;
        // Each attachment needs its own object, as the image's list keeps the pointer: 2
        // operations over 3 frames make up to 6 clones.
        for (const std::unique_ptr<TavroImageModify> &op : ops)
          if (TavroImageModify *clone = op->Clone()) Attach(*image, clone, steps);
        steps.updatePreview(*image, i);
      }
      image->m_nCurrentFrame = current;
    }
    return;
  }
  TavroImage *image = GetCurrentImage();
  if (!image || !image->GetCurrentFrame()) {
    TAVRO_LOGF(0, "image adjustment: no current frame, nothing attached");
    return;
  }
  // release leaves null entries in ops, so its destruction does not delete what the image now
  // holds.
  for (std::unique_ptr<TavroImageModify> &op : ops) Attach(*image, op.release(), steps);
  steps.updatePreview(*image, image->m_nCurrentFrame);
}

}  // namespace iapage
