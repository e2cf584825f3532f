// The crop and geometry operations (see tavroimagemodify_geometry.h).
#include "tavroimagemodify_geometry.h"

#include <algorithm>
#include <iterator>

#include "orientgrid.h"
#include "tavroimage.h"

// ---- Crop operations ----

void TavroImageModify_CropAdd::Do(TavroImage *image) {
  // The frame is already in the list by now; this only remembers which one Undo has to remove.
  // With no image or no current frame it stays null and Undo does nothing.
  m_pFrame = image ? image->GetCurrentFrame() : nullptr;
}

void TavroImageModify_CropAdd::Undo(TavroImage *image) {
  if (!image || !m_pFrame) return;
  auto &frames = image->m_listFrame;
  auto it = std::find(frames.begin(), frames.end(), m_pFrame);
  // Only a frame that the list still holds is the document's to destroy; one that left
  // the list belongs to whoever took it.
  if (it != frames.end()) {
    frames.erase(it);
    delete m_pFrame;
  }
  // The pointer may now name a deleted frame, so it is cleared; a second Undo then returns at
  // once.
  m_pFrame = nullptr;
  image->m_nCurrentFrame = 0;
}

TavroImageModify_CropDel::~TavroImageModify_CropDel() {
  // Undo clears the pointer when it gives the frame back, so only a frame still held here is
  // deleted.
  delete m_pFrame;
}

void TavroImageModify_CropDel::Do(TavroImage *image) {
  // A second Do while a frame is held would overwrite the only pointer to it, so it is refused.
  if (!image || m_pFrame) return;
  m_pFrame = image->RemoveFrame(image->m_nCurrentFrame);
}

void TavroImageModify_CropDel::Undo(TavroImage *image) {
  if (!image || !m_pFrame) return;
  auto &frames = image->m_listFrame;
  // A place equal to the list size is valid and appends: with three frames left, 0 to 3 are
  // accepted. Any other value, including -1, takes the front, since advancing past the end would
  // be undefined.
  if (m_nRestoreIndex >= 0 && m_nRestoreIndex <= static_cast<int>(frames.size())) {
    frames.insert(std::next(frames.begin(), m_nRestoreIndex), m_pFrame);
    image->m_nCurrentFrame = m_nRestoreIndex;
  } else {
    // Back at the front as frame 0, which the current index (0 since Do) names.
    frames.push_front(m_pFrame);
  }
  // The list owns the frame again, so the destructor must not find it here.
  m_pFrame = nullptr;
}

void TavroImageModify_CropRect::Do(TavroImage *image) {
  m_pFrame = image ? image->GetCurrentFrame() : nullptr;
  if (!m_pFrame) return;
  const TavroImageFrame &f = *m_pFrame;
  // The reference size is saved with the rectangle because the coordinates only have meaning
  // relative to it.
  const int saved[6] = {f.m_nLeft, f.m_nTop, f.m_nRight, f.m_nBottom, f.m_nRefWidth, f.m_nRefHeight};
  std::copy(saved, saved + 6, m_rcSaved);
}

void TavroImageModify_CropRect::Undo(TavroImage *) {
  if (!m_pFrame) return;
  TavroImageFrame &f = *m_pFrame;
  f.m_nLeft = m_rcSaved[0];
  f.m_nTop = m_rcSaved[1];
  f.m_nRight = m_rcSaved[2];
  f.m_nBottom = m_rcSaved[3];
  f.m_nRefWidth = m_rcSaved[4];
  f.m_nRefHeight = m_rcSaved[5];
}

// ---- Geometry operations ----

void TavroImageModifyGeometry::MapRect(Mapping mapping, TavroImageFrame &frame) {
  const int W = frame.m_nRefWidth, H = frame.m_nRefHeight;
  // The sides may be stored in either order, so they are sorted first. The result is always
  // sorted, and a frame with swapped sides does not get its old order back from Undo.
  const int minX = std::min(frame.m_nLeft, frame.m_nRight), maxX = std::max(frame.m_nLeft, frame.m_nRight);
  const int minY = std::min(frame.m_nTop, frame.m_nBottom), maxY = std::max(frame.m_nTop, frame.m_nBottom);
  int l = 0, t = 0, r = 0, b = 0, w = W, h = H;
  switch (mapping) {
    case Mapping::MirrorTopBottom:
      l = minX, t = H - maxY, r = std::min(W, maxX), b = std::min(H, H - minY);
      break;
    case Mapping::MirrorLeftRight:
      l = W - maxX, t = minY, r = std::min(W, W - minX), b = std::min(H, maxY);
      break;
    case Mapping::CounterClockwise:
      // For a 100 x 80 reference, the rectangle 10, 20, 40, 50 becomes 20, 60, 50, 90 on 80 x 100;
      // the clockwise case takes it back to 10, 20, 40, 50.
      l = minY, t = W - maxX, r = std::min(H, maxY), b = std::min(W, W - minX), w = H, h = W;
      break;
    case Mapping::Clockwise:
      l = H - maxY, t = minX, r = std::min(H, H - minY), b = std::min(W, maxX), w = H, h = W;
      break;
  }
  frame.m_nLeft = l;
  frame.m_nTop = t;
  frame.m_nRight = r;
  frame.m_nBottom = b;
  frame.m_nRefWidth = w;
  frame.m_nRefHeight = h;
}

void TavroImageModifyGeometry::Do(TavroImage *image) {
  if (!image) return;
  // wxImage shares its data by reference, and Turned returns a new picture, so the kept pixels
  // stay as they were. Frames are mapped even when no image is loaded.
  m_imgKept = image->m_imgLoaded;
  for (TavroImageFrame *frame : image->m_listFrame) MapRect(Forward(), *frame);
  if (m_imgKept.IsOk()) image->m_imgLoaded = Turned(m_imgKept);
}

void TavroImageModifyGeometry::Undo(TavroImage *image) {
  if (!image) return;
  // The kept picture is put back instead of being turned again; only the frame rectangles need the
  // inverse mapping.
  image->m_imgLoaded = m_imgKept;
  for (TavroImageFrame *frame : image->m_listFrame) MapRect(Inverse(), *frame);
}

TavroImageFrame &TavroImageModifyGeometry::MapFrame(TavroImageFrame &record, const TavroImageFrame &frame) {
  // The mapping runs on a scratch frame because a quarter turn swaps the reference size, and
  // record must be constructed with the swapped one. Record is written only after frame has been
  // read.
  TavroImageFrame mapped(frame.m_nRefWidth, frame.m_nRefHeight, frame.m_nResolution);
  mapped.m_nLeft = frame.m_nLeft;
  mapped.m_nTop = frame.m_nTop;
  mapped.m_nRight = frame.m_nRight;
  mapped.m_nBottom = frame.m_nBottom;
  MapRect(Inverse(), mapped);
  record = TavroImageFrame(mapped.m_nRefWidth, mapped.m_nRefHeight, frame.m_nResolution);
  record.m_nLeft = mapped.m_nLeft;
  record.m_nTop = mapped.m_nTop;
  record.m_nRight = mapped.m_nRight;
  record.m_nBottom = mapped.m_nBottom;
  return record;
}

// Each grid permutation has to describe the same turn as the class's Forward mapping and Turned
// picture, or the scan's orientation would differ from the preview's.
void TavroImageModify_MirrorX::TransformGrid(OrientGrid &grid) {
  grid.MirrorX();
}
void TavroImageModify_MirrorY::TransformGrid(OrientGrid &grid) {
  grid.MirrorY();
}
void TavroImageModify_RotateL::TransformGrid(OrientGrid &grid) {
  grid.RotateL();
}
void TavroImageModify_RotateR::TransformGrid(OrientGrid &grid) {
  grid.RotateR();
}
