// Screen read-back for the gui tests (see screengrab.h).
#include "screengrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace {

// One connection for the test program, opened at the first read.
Display *Connection() {
  static Display *const display = XOpenDisplay(nullptr);
  return display;
}

// The position of a mask's lowest set bit and the mask shifted down to it.
void MaskShift(unsigned long mask, int *shift, unsigned long *bits) {
  *shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++*shift;
  }
  *bits = mask;
}

struct ImageFree {
  void operator()(XImage *image) const { XDestroyImage(image); }
};

unsigned char Channel(unsigned long pixel, int shift, unsigned long bits) {
  if (!bits) return 0;
  return static_cast<unsigned char>(((pixel >> shift) & bits) * 255 / bits);
}

}  // namespace

wxImage GrabScreen(const wxRect &rect) {
  Display *display = Connection();
  if (!display || rect.IsEmpty()) return wxImage();
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes)) return wxImage();
  const wxRect inside = rect.Intersect(wxRect(0, 0, attributes.width, attributes.height));
  if (inside.IsEmpty()) return wxImage();
  std::unique_ptr<XImage, ImageFree> shot(
      XGetImage(display, root, inside.x, inside.y, static_cast<unsigned>(inside.width),
                static_cast<unsigned>(inside.height), AllPlanes, ZPixmap));
  if (!shot) return wxImage();
  int rs, gs, bs;
  unsigned long rb, gb, bb;
  MaskShift(shot->red_mask, &rs, &rb);
  MaskShift(shot->green_mask, &gs, &gb);
  MaskShift(shot->blue_mask, &bs, &bb);
  // What lies off the screen stays black.
  wxImage image(rect.width, rect.height, true);
  for (int y = 0; y < inside.height; ++y) {
    unsigned char *out = image.GetData() + ((y + inside.y - rect.y) * rect.width + (inside.x - rect.x)) * 3;
    for (int x = 0; x < inside.width; ++x, out += 3) {
      const unsigned long pixel = XGetPixel(shot.get(), x, y);
      out[0] = Channel(pixel, rs, rb);
      out[1] = Channel(pixel, gs, gb);
      out[2] = Channel(pixel, bs, bb);
    }
  }
  return image;
}
