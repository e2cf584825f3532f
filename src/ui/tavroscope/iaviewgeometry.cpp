// The image-adjustment views' geometry (see iaviewgeometry.h).
#include "iaviewgeometry.h"

#include <algorithm>

namespace iaview {

// Turns image, area and scroll positions into what a view draws, and turns a pointer position back
// into an image pixel. PlanImage chooses between fitting and whole-number enlargement and sets the
// bars; Origin then places the resulting display size, and PointerToPixel undoes that placement
// and scale. The same zoom, image and area must be passed to all of them, or the pixel found will
// not match the picture.
Size DrawingArea(Size client, int vbarWidth, int hbarHeight) {
  return {client.width - vbarWidth, client.height - hbarHeight};
}

bool Fitted(int zoom, Size image, Size area) {
  return zoom == 0 && (image.width > area.width || image.height > area.height);
}

int ScaleFactor(int zoom, Size image, Size area) {
  const bool larger = image.width > area.width || image.height > area.height;
  // At zoom 2 a larger image is shown at 2 and one that fits at 3. A larger image at zoom 0 would
  // give 0, so PlanImage tests Fitted first.
  return larger ? zoom : zoom + 1;
}

Size FitSize(Size image, Size area) {
  if (image.width <= 0 || image.height <= 0 || area.width <= 0 || area.height <= 0) return {1, 1};
  int nh =
      static_cast<int>(area.width * (static_cast<float>(image.height) / static_cast<float>(image.width)));
  int nw = area.width;
  // For 800 x 1200 in 400 x 300 the full width would need a height of 600, so the width drops to
  // 400 * 300 / 600 = 200.
  if (nh > area.height) {
    nw = static_cast<int>(area.width * (static_cast<float>(area.height) / static_cast<float>(nh)));
    nh = area.height;
  }
  return {std::max(nw, 1), std::max(nh, 1)};
}

Bar BarFor(int bitmapLength, int areaLength, int currentPosition) {
  Bar bar;
  if (bitmapLength <= areaLength) return bar;
  bar.enabled = true;
  bar.range = bitmapLength - areaLength;
  // A bitmap of 1000 in an area of 400 has range 600, so an old position of 700 becomes 599.
  bar.position = currentPosition < bar.range ? std::max(currentPosition, 0) : bar.range - 1;
  return bar;
}

Plan PlanImage(int zoom, Size image, Size area, int hPosition, int vPosition) {
  Plan plan;
  if (area.width <= 0 || area.height <= 0 || image.width <= 0 || image.height <= 0) return plan;
  plan.valid = true;
  if (Fitted(zoom, image, area)) {
    plan.fitted = true;
    plan.display = FitSize(image, area);
    return plan;
  }
  plan.factor = ScaleFactor(zoom, image, area);
  plan.display = {std::max(image.width * plan.factor, 1), std::max(image.height * plan.factor, 1)};
  plan.horizontal = BarFor(plan.display.width, area.width, hPosition);
  plan.vertical = BarFor(plan.display.height, area.height, vPosition);
  return plan;
}

Point Origin(int zoom, Size display, Size area, int hPosition, int vPosition) {
  Point p{(area.width - display.width) / 2, (area.height - display.height) / 2};
  if (zoom > 0) {
    // A display of 1000 in an area of 400 centres at -300; that is raised to 0 before a scroll of
    // 150 moves it to -150.
    p.x = std::max(p.x, 0) - hPosition;
    p.y = std::max(p.y, 0) - vPosition;
  }
  return p;
}

Point PointerToPixel(int zoom, Point pointer, Point origin, Size image, Size display, Size area) {
  const int x = pointer.x - origin.x, y = pointer.y - origin.y;
  Point px;
  if (zoom == 0) {
    // The two axes are scaled separately, because truncation in FitSize can make their ratios
    // differ slightly.
    const float sx = display.width > 0 ? static_cast<float>(image.width) / display.width : 0.0f;
    const float sy = display.height > 0 ? static_cast<float>(image.height) / display.height : 0.0f;
    px.x = static_cast<int>(x * sx);
    px.y = static_cast<int>(y * sy);
  } else {
    const int f = std::max(ScaleFactor(zoom, image, area), 1);
    px.x = x / f;
    px.y = y / f;
  }
  // Pointers beside the picture read its nearest edge pixel; the inner max keeps the upper bound
  // from falling below 0, which std::clamp requires.
  px.x = std::clamp(px.x, 0, std::max(image.width - 1, 0));
  px.y = std::clamp(px.y, 0, std::max(image.height - 1, 0));
  return px;
}

}  // namespace iaview
