// The tool panels' button pictures (see toolpictures.h).
#include "toolpictures.h"

#include <cmath>
#include <cstdlib>

namespace {

struct Pen {
  unsigned char r, g, b;
};
constexpr Pen kInk{30, 30, 30};
constexpr Pen kBlue{30, 90, 200};
constexpr Pen kPaper{250, 250, 250};
constexpr Pen kGold{200, 150, 30};

class Canvas {
 public:
  Canvas() : m_img(kToolPictureSize, kToolPictureSize) {
    for (int y = 0; y < kToolPictureSize; ++y)
      for (int x = 0; x < kToolPictureSize; ++x)
        m_img.SetRGB(x, y, kToolMaskGrey, kToolMaskGrey, kToolMaskGrey);
  }
  void Dot(int x, int y, Pen p) {
    if (x >= 0 && y >= 0 && x < kToolPictureSize && y < kToolPictureSize) m_img.SetRGB(x, y, p.r, p.g, p.b);
  }
  void Fill(int x0, int y0, int x1, int y1, Pen p) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Dot(x, y, p);
  }
  void Line(int x0, int y0, int x1, int y1, Pen p, int thick = 2) {
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i) {
      const int x = x0 + (n ? (x1 - x0) * i / n : 0), y = y0 + (n ? (y1 - y0) * i / n : 0);
      Fill(x, y, x + thick - 1, y + thick - 1, p);
    }
  }
  // An arc of a circle from angle a0 to a1 (degrees, counter-clockwise from the right).
  void Arc(int cx, int cy, int r, int a0, int a1, Pen p) {
    for (int a = a0; a <= a1; ++a) {
      const double t = a * 3.14159265358979 / 180.0;
      const int x = cx + static_cast<int>(std::lround(r * std::cos(t)));
      const int y = cy - static_cast<int>(std::lround(r * std::sin(t)));
      Fill(x, y, x + 1, y + 1, p);
    }
  }
  void Frame(int x0, int y0, int x1, int y1, Pen p) {
    Line(x0, y0, x1, y0, p, 1);
    Line(x0, y1, x1, y1, p, 1);
    Line(x0, y0, x0, y1, p, 1);
    Line(x1, y0, x1, y1, p, 1);
  }
  wxImage Take() { return m_img; }

 private:
  wxImage m_img;
};

void DashedRectangle(Canvas &c) {
  for (int x = 4; x <= 26; x += 4) {
    c.Line(x, 6, x + 1, 6, kInk, 1);
    c.Line(x, 24, x + 1, 24, kInk, 1);
  }
  for (int y = 6; y <= 24; y += 4) {
    c.Line(4, y, 4, y + 1, kInk, 1);
    c.Line(27, y, 27, y + 1, kInk, 1);
  }
}

void Magnifier(Canvas &c, bool plus) {
  c.Arc(13, 13, 8, 0, 360, kInk);
  c.Line(19, 19, 27, 27, kInk, 3);
  c.Line(9, 13, 17, 13, kBlue, 2);
  if (plus) c.Line(13, 9, 13, 17, kBlue, 2);
}

void Page(Canvas &c) {
  c.Fill(9, 10, 23, 27, kPaper);
  c.Frame(9, 10, 23, 27, kInk);
}

}  // namespace

wxImage ToolPictureImage(ToolPicture picture) {
  Canvas c;
  switch (picture) {
    case ToolPicture::CropOn: DashedRectangle(c); break;
    case ToolPicture::CropLocked:
      DashedRectangle(c);
      c.Arc(22, 17, 3, 0, 180, kInk);
      c.Fill(17, 18, 27, 26, kGold);
      c.Dot(22, 22, kInk);
      break;
    case ToolPicture::ZoomIn: Magnifier(c, true); break;
    case ToolPicture::ZoomOut: Magnifier(c, false); break;
    case ToolPicture::RotateLeft:
      Page(c);
      c.Arc(16, 10, 7, 20, 160, kBlue);
      c.Line(6, 7, 9, 12, kBlue);
      c.Line(9, 12, 13, 9, kBlue);
      break;
    case ToolPicture::RotateRight:
      Page(c);
      c.Arc(16, 10, 7, 20, 160, kBlue);
      c.Line(25, 7, 22, 12, kBlue);
      c.Line(22, 12, 18, 9, kBlue);
      break;
    case ToolPicture::FlipHorizontal:
      c.Line(5, 15, 26, 15, kBlue);
      c.Line(5, 15, 10, 10, kBlue);
      c.Line(5, 15, 10, 20, kBlue);
      c.Line(26, 15, 21, 10, kBlue);
      c.Line(26, 15, 21, 20, kBlue);
      break;
    case ToolPicture::FlipVertical:
      c.Line(15, 5, 15, 26, kBlue);
      c.Line(15, 5, 10, 10, kBlue);
      c.Line(15, 5, 20, 10, kBlue);
      c.Line(15, 26, 10, 21, kBlue);
      c.Line(15, 26, 20, 21, kBlue);
      break;
    case ToolPicture::Revert:
      c.Arc(16, 16, 9, 60, 360, kBlue);
      c.Line(20, 4, 21, 9, kBlue);
      c.Line(21, 9, 16, 11, kBlue);
      break;
  }
  return c.Take();
}

wxBitmap ToolBitmap(ToolPicture picture) {
  wxImage img = ToolPictureImage(picture);
  img.SetMaskColour(kToolMaskGrey, kToolMaskGrey, kToolMaskGrey);
  return wxBitmap(img);
}
