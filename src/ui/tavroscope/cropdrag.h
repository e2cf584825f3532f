// The crop-frame rules of the preview viewer, free of any window: which grip of a frame
// the pointer is on, the rectangle a new frame starts with, the rectangle a drag gives
// (while it runs and when it ends), the minimum frame size and when a dragged frame is
// degenerate. CropDrag runs a press and a drag end on a document with these rules,
// through the undoable crop operations; the viewer feeds it display coordinates.
#pragma once

class TavroImage;
class TavroImageFrame;

namespace cropdrag {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point &o) const { return x == o.x && y == o.y; }
};

// Left, top, right, bottom (right and bottom exclusive).
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect &o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

Rect RectOf(const TavroImageFrame &frame);

// The grips, in the order they are tested: 1 top-left, 2 bottom-right, 3 bottom-left,
// 4 top-right corner, 5 top, 6 bottom, 7 left, 8 right edge, 9 inside; 0 none.
enum Grip {
  kNone = 0,
  kTopLeft,
  kBottomRight,
  kBottomLeft,
  kTopRight,
  kTop,
  kBottom,
  kLeft,
  kRight,
  kInside
};

// The first grip of frame r that (x, y) is on. Corners catch within a distance of 3,
// edges within 1 pixel.
int HitGrip(const Rect &r, int x, int y);

// The pointer shape of each grip.
enum class Cursor { Arrow, NwSe, NeSw, Vertical, Horizontal, Move };
Cursor CursorOf(int grip);

// A new frame pressed at (x, y) on a reference of width x height: one pixel, grown to a
// twentieth of the reference on each axis and kept inside it.
Rect NewFrameRect(int x, int y, int width, int height);

// The rectangle that dragging grip mode of r to current gives (anchor is the press for
// the move delta), normalised and kept in the display image of width x height: the
// resizing grips clamp, the move keeps the size and slides back inside. This is what the
// viewer outlines during a drag.
Rect DraggedRect(const Rect &r, int mode, Point current, Point anchor, int width, int height);

// The rectangle the viewer draws for a frame r at rest on a display image of width x
// height: normalised and kept inside the image. Its grips are tested on this rectangle, so
// that each edge takes a press on the line drawn for it even where the frame's own
// rectangle reaches past the image or has its corners swapped.
Rect DrawnRect(const Rect &r, int width, int height);

// r grown to the minimum size of a frame of reference refWidth x refHeight: a twentieth
// on each axis. At the bottom of the reference the top goes up by a tenth of the height.
Rect WithMinimumSize(Rect r, int refWidth, int refHeight);

// A dragged frame is degenerate when it has no width or height, or when it is new and the
// release lies on the press's row or column.
bool IsDegenerate(const Rect &dragged, bool newFrame, Point release, Point press);

// The press and the drag end of the viewer on a document.
class CropDrag {
 public:
  // What a drag end did, for the viewer's log and refresh.
  struct Result {
    bool ended = false;    // a drag was in progress
    Rect before;           // the current frame before the drag end
    Rect after;            // the dragged rectangle (before the minimum size)
    bool removed = false;  // the frame left the document
  };

  // A press at (x, y) in display coordinates on image, whose display image is
  // width x height. Starts a drag on the first frame with a grip (it becomes current),
  // else adds a new frame when the image has fewer than 10 (its bottom-right corner
  // follows the pointer). Grip and 10-frame presses record the current frame's rectangle
  // for undo. False (no drag) outside the display image. *cursor (may be null) receives
  // the grip's pointer shape, the arrow when no grip was hit.
  bool Press(TavroImage &image, int x, int y, int width, int height, Cursor *cursor = nullptr);
  // The pointer during a drag.
  void Move(int x, int y) { m_ptCurrent = {x, y}; }
  // Ends the drag with release point (rx, ry). A degenerate frame is removed when the
  // image keeps another one: an existing frame through an undoable delete, a new one at
  // once. A new frame that stays is recorded as an undoable add.
  Result Finish(TavroImage &image, int rx, int ry, int width, int height);
  // Ends a drag without a document.
  void Cancel();

  // The rectangle the viewer shows for frame while the drag runs (its own rectangle
  // when none does).
  Rect Shown(const TavroImageFrame &frame, int width, int height) const;

  int Mode() const { return m_nDragMode; }
  bool Dragging() const { return m_nDragMode != 0; }
  bool NewFrame() const { return m_bNewFrame; }
  Point Current() const { return m_ptCurrent; }

 private:
  bool m_bNewFrame = false;
  int m_nDragMode = 0;
  Point m_ptAnchor, m_ptPress, m_ptCurrent;
};

}  // namespace cropdrag
