// The crop-frame rules (see cropdrag.h).
#include "cropdrag.h"

#include <algorithm>
#include <cmath>

#include "tavroimage.h"
#include "tavroimagemodify_geometry.h"

namespace cropdrag {

// Lets a person create, resize, move and remove an image's crop frames with the pointer. Press
// finds the grip under the pointer or starts a new frame, Shown gives the rectangle to draw during
// the drag, and Finish writes the result into the frame. The free functions are pure geometry,
// while CropDrag carries the drag mode, the new-frame flag and the points from one call to the
// next. An existing frame keeps its stored edges until Finish. Right and bottom are exclusive, so
// the last column of a frame is right - 1.
Rect RectOf(const TavroImageFrame &frame) {
  return {frame.m_nLeft, frame.m_nTop, frame.m_nRight, frame.m_nBottom};
}

namespace {

// Distances and squares in single precision, as the grips have always been measured.
bool NearCorner(int x, int y, int cx, int cy) {
  // The reach is a circle of radius 3: an offset of (2, 2) is about 2.83 and hits, (3, 1) is about
  // 3.16 and misses.
  const float dx = static_cast<float>(x - cx), dy = static_cast<float>(y - cy);
  return std::sqrt(dx * dx + dy * dy) <= 3.0f;
}

// The square is compared with 3, so a line is hit from at most one pixel away: 1 passes, 2 gives 4
// and fails.
bool NearLine(int d) {
  const float f = static_cast<float>(d);
  return f * f <= 3.0f;
}

Rect Normalised(int x0, int y0, int x1, int y1) {
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

}  // namespace

// The order of the tests decides where zones overlap: corners before edges, edges before the
// inside. For a frame 10, 10, 50, 40 the point (49, 39) is the bottom-right grip, (30, 11) the top
// edge and (30, 12) the inside.
int HitGrip(const Rect &r, int x, int y) {
  const int L = r.left, T = r.top, R = r.right, B = r.bottom;
  if (NearCorner(x, y, L, T)) return kTopLeft;
  if (NearCorner(x, y, R - 1, B - 1)) return kBottomRight;
  if (NearCorner(x, y, L, B - 1)) return kBottomLeft;
  if (NearCorner(x, y, R - 1, T)) return kTopRight;
  if (L < x && x < R && NearLine(T - y)) return kTop;
  if (L < x && x < R && NearLine(B - 1 - y)) return kBottom;
  if (T < y && y < B && NearLine(L - x)) return kLeft;
  if (T < y && y < B && NearLine(R - 1 - x)) return kRight;
  if (L <= x && x <= R && T <= y && y <= B) return kInside;
  return kNone;
}

Cursor CursorOf(int grip) {
  switch (grip) {
    case kTopLeft:
    case kBottomRight: return Cursor::NwSe;
    case kBottomLeft:
    case kTopRight: return Cursor::NeSw;
    case kTop:
    case kBottom: return Cursor::Vertical;
    case kLeft:
    case kRight: return Cursor::Horizontal;
    case kInside: return Cursor::Move;
    default: return Cursor::Arrow;
  }
}

// A new frame starts one pixel wide and high and grows to a twentieth of the area, sliding back
// when it would pass the far edge. With width 400 and x 395 the minimum is 20, the right edge
// would be 415, and the frame becomes 380 to 400.
Rect NewFrameRect(int x, int y, int width, int height) {
  Rect r{x, y, x + 1, y + 1};
  const int m = width / 20;
  if (r.right - r.left < m) {
    r.right = r.left + m;
    if (r.right > width) {
      r.right = width;
      r.left = width - m;
    }
  }
  const int n = height / 20;
  if (r.bottom - r.top < n) {
    r.bottom = r.top + n;
    if (r.bottom > height) {
      r.bottom = height;
      r.top = height - n;
    }
  }
  return r;
}

Rect DraggedRect(const Rect &r, int mode, Point current, Point anchor, int width, int height) {
  int L = r.left, T = r.top, R = r.right, B = r.bottom;
  const int x = current.x, y = current.y;
  switch (mode) {
    case kTopLeft: L = x, T = y; break;
    case kBottomRight: R = x, B = y; break;
    case kBottomLeft: L = x, B = y; break;
    case kTopRight: R = x, T = y; break;
    case kTop: T = y; break;
    case kBottom: B = y; break;
    case kLeft: L = x; break;
    case kRight: R = x; break;
    case kInside: {
      const int dx = x - anchor.x, dy = y - anchor.y;
      L += dx, R += dx, T += dy, B += dy;
      break;
    }
    default: break;
  }
  // A grip dragged past the opposite edge turns the frame over instead of giving a negative size:
  // left 10 and right 50 with the left edge pulled to 70 become 50 to 70.
  Rect n = Normalised(L, T, R, B);
  if (mode != kInside) {
    n.left = std::max(n.left, 0);
    n.top = std::max(n.top, 0);
    n.right = std::min(n.right, width);
    n.bottom = std::min(n.bottom, height);
    return n;
  }
  // The move keeps the size: slide back inside at either edge.
  if (n.left < 0) n.right -= n.left, n.left = 0;
  // The overshoot is subtracted from the left edge before the right one is overwritten: with width
  // 100, 80 to 110 becomes 70 to 100. Both callers that drag pass a clipped rectangle, so the
  // frame is never wider than the area and this step cannot push the left edge below 0.
  if (n.right >= width) n.left -= n.right - width, n.right = width;
  if (n.top < 0) n.bottom -= n.top, n.top = 0;
  if (n.bottom >= height) n.top -= n.bottom - height, n.bottom = height;
  return n;
}

// Mode kNone moves no edge, which leaves just the ordering of the edges and the clipping to the
// area.
Rect DrawnRect(const Rect &r, int width, int height) {
  return DraggedRect(r, kNone, {}, {}, width, height);
}

// The minimum is a twentieth of the frame's reference size: at refWidth 400, a frame from 100 to
// 110 is widened to 120.
Rect WithMinimumSize(Rect r, int refWidth, int refHeight) {
  const int m = refWidth / 20;
  if (r.right - r.left < m) {
    r.right = r.left + m;
    if (r.right > refWidth) {
      r.right = refWidth;
      r.left = refWidth - m;
    }
  }
  const int n = refHeight / 20;
  if (r.bottom - r.top < n) {
    r.bottom = r.top + n;
    if (r.bottom > refHeight) {
      r.bottom = refHeight;
      r.top = refHeight - refHeight / 10;
    }
  }
  return r;
}

// A release on the row or column of the press condemns only a new frame; an existing one must have
// collapsed to zero width or height, so a plain click on it does not count.
bool IsDegenerate(const Rect &dragged, bool newFrame, Point release, Point press) {
  if (dragged.right - dragged.left == 0 || dragged.bottom - dragged.top == 0) return true;
  return newFrame && (release.x == press.x || release.y == press.y);
}

// ---- CropDrag ----

bool CropDrag::Press(TavroImage &image, int x, int y, int width, int height, Cursor *cursor) {
  m_nDragMode = 0;
  if (cursor) *cursor = Cursor::Arrow;
  if (x >= width || y >= height) return false;
  int index = 0;
  // The first frame in list order that is hit wins, also where a later one overlaps it, and it
  // becomes the current frame that Finish works on.
  for (TavroImageFrame *frame : image.m_listFrame) {
    const int grip = HitGrip(DrawnRect(RectOf(*frame), width, height), x, y);
    if (grip != kNone) {
      image.m_nCurrentFrame = index;
      m_nDragMode = grip;
      if (cursor) *cursor = CursorOf(grip);
      break;
    }
    ++index;
  }
  // With ten frames in the list, a press that hits none starts no new one; the mode stays 0 and
  // Finish then returns at once.
  if (m_nDragMode != 0 || image.m_listFrame.size() >= 10) {
    image.AddModify(new TavroImageModify_CropRect);
  } else {
    // A document without frames has no first frame to take the resolution from; the new
    // frame then takes the preview's.
    const int resolution =
        image.m_listFrame.empty() ? image.m_nPreviewDPI : image.m_listFrame.front()->m_nResolution;
    auto *frame = new TavroImageFrame(width, height, resolution);
    const Rect r = NewFrameRect(x, y, frame->m_nRefWidth, frame->m_nRefHeight);
    frame->m_nLeft = r.left, frame->m_nTop = r.top, frame->m_nRight = r.right, frame->m_nBottom = r.bottom;
    image.m_nCurrentFrame = static_cast<int>(image.m_listFrame.size());
    image.m_listFrame.push_back(frame);
    m_bNewFrame = true;
    m_nDragMode = kBottomRight;
  }
  // All points start equal, so a move has offset 0 until the current point changes.
  m_ptAnchor = m_ptPress = m_ptCurrent = {x, y};
  return true;
}

CropDrag::Result CropDrag::Finish(TavroImage &image, int rx, int ry, int width, int height) {
  Result result;
  if (m_nDragMode == 0) return result;
  const int mode = m_nDragMode;
  // Cleared before the early return below, so the drag is over whichever way Finish ends.
  m_nDragMode = 0;
  result.ended = true;
  TavroImageFrame *frame = image.GetCurrentFrame();
  if (!frame) {
    m_bNewFrame = false;
    return result;
  }
  result.before = RectOf(*frame);
  // The same calculation as in Shown, so the result matches the rectangle drawn last.
  const Rect dragged =
      DraggedRect(DrawnRect(result.before, width, height), mode, m_ptCurrent, m_ptAnchor, width, height);
  result.after = dragged;
  const Point release{rx, ry};
  // A release exactly at the press point leaves the stored edges alone, so a click does not resize
  // a frame.
  if (!(release == m_ptPress)) {
    const Rect r = WithMinimumSize(dragged, frame->m_nRefWidth, frame->m_nRefHeight);
    frame->m_nLeft = r.left, frame->m_nTop = r.top, frame->m_nRight = r.right, frame->m_nBottom = r.bottom;
  }
  // The test takes the raw dragged rectangle, since the minimum size just applied would hide a
  // collapse. The only frame in the list is kept.
  if (IsDegenerate(dragged, m_bNewFrame, release, m_ptPress) && image.m_listFrame.size() >= 2) {
    if (m_bNewFrame) {
      // Nothing recorded this frame yet: it goes at once.
      delete image.RemoveFrame(image.m_nCurrentFrame);
    } else {
      // The rectangle operation of the press still names this frame; the delete keeps it
      // alive for that operation's undo and makes the removal undoable itself, putting
      // the frame back at its place in the list.
      auto *del = new TavroImageModify_CropDel;
      del->m_nRestoreIndex = image.m_nCurrentFrame;
      image.AddModify(del);
    }
    result.removed = true;
  } else if (m_bNewFrame) {
    // A new frame is recorded for undo only here, once it is known to stay.
    image.AddModify(new TavroImageModify_CropAdd);
  }
  m_bNewFrame = false;
  return result;
}

// The image is not touched: an existing frame's edges were not written during the drag, so they
// need no restoring.
void CropDrag::Cancel() {
  m_nDragMode = 0;
  m_bNewFrame = false;
}

// The running drag is applied to whichever frame is passed, so a frame other than the current one
// would appear to move too. With no drag the result is the clipped frame.
Rect CropDrag::Shown(const TavroImageFrame &frame, int width, int height) const {
  return DraggedRect(DrawnRect(RectOf(frame), width, height), m_nDragMode, m_ptCurrent, m_ptAnchor, width,
                     height);
}

}  // namespace cropdrag
