// The geometry of the image-adjustment dialog's before and after views: how an image is
// fitted into or zoomed inside a view's drawing area, what its two scroll bars carry,
// where the display bitmap is drawn and which image pixel lies under the pointer. Plain
// functions over sizes, so the views only apply what these return.
#pragma once

namespace iaview {

struct Size {
  int width = 0, height = 0;
};

// The client area less the vertical bar's width and the horizontal bar's height.
Size DrawingArea(Size client, int vbarWidth, int hbarHeight);

// The display scale of a zoomed image: the zoom level when the image is wider or taller
// than the area, the level + 1 when it fits entirely.
int ScaleFactor(int zoom, Size image, Size area);

// True when the image is shown fitted (zoom level 0 and larger than the area).
bool Fitted(int zoom, Size image, Size area);

// The fitted size: the width fills the area and the height follows the aspect; a height
// above the area's fills it instead. Each side at least 1.
Size FitSize(Size image, Size area);

// One scroll bar's state.
struct Bar {
  bool enabled = false;
  int position = 0;
  int range = 1;
  int pageSize = 1;
  bool operator==(const Bar &o) const {
    return enabled == o.enabled && position == o.position && range == o.range && pageSize == o.pageSize;
  }
};

// A bar over a bitmap length inside an area length, keeping the current position while it
// is below the new range (else range - 1).
Bar BarFor(int bitmapLength, int areaLength, int currentPosition);

// What SetImage builds: the display size and both bars. An area of 0 or less, or an empty
// image, gives valid = false (nothing is rebuilt).
struct Plan {
  bool valid = false;
  bool fitted = false;
  int factor = 1;
  Size display;
  Bar horizontal, vertical;
};
Plan PlanImage(int zoom, Size image, Size area, int hPosition, int vPosition);

// Where the display bitmap's top-left corner lies in the drawing area: centred, and at a
// zoom above 0 pulled to the edge and moved by the bars' thumb positions.
struct Point {
  int x = 0, y = 0;
};
Point Origin(int zoom, Size display, Size area, int hPosition, int vPosition);

// The image pixel under a pointer position in the drawing area, clamped to the image.
Point PointerToPixel(int zoom, Point pointer, Point origin, Size image, Size display, Size area);

}  // namespace iaview
