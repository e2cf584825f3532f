// The tool panels' button pictures (see toolpictures.h).
#include "toolpictures.h"

#include <cmath>
#include <cstdlib>

namespace {

// Draws small button pictures from lines, arcs, discs and filled shapes on a canvas that starts
// out in the mask grey. ToolPictureImage paints the editing pictures itself and hands the other
// values to MainPanelPicture; both work on one Canvas, whose pixels Take gives back. Later shapes
// cover earlier ones, so the order of the drawing calls is part of a picture. The bitmap functions
// then declare the mask grey transparent, so a pen of exactly that grey would vanish as well.
struct Pen {
  unsigned char r, g, b;
};
constexpr Pen kInk{30, 30, 30};
constexpr Pen kBlue{30, 90, 200};
constexpr Pen kPaper{250, 250, 250};
constexpr Pen kGold{200, 150, 30};
constexpr Pen kRed{210, 40, 40};
constexpr Pen kGreen{40, 160, 60};
constexpr Pen kOrange{220, 120, 40};
constexpr Pen kGrey{110, 110, 110};
constexpr Pen kLight{230, 230, 230};

class Canvas {
 public:
  explicit Canvas(int width = kToolPictureSize) : m_img(width, kToolPictureSize), m_width(width) {
    // A new wxImage is black, so without this the unpainted area would come out solid instead of
    // transparent.
    for (int y = 0; y < kToolPictureSize; ++y)
      for (int x = 0; x < width; ++x) m_img.SetRGB(x, y, kToolMaskGrey, kToolMaskGrey, kToolMaskGrey);
  }
  void Dot(int x, int y, Pen p) {
    // The shapes put down their pixels through here, so this clip lets them run past an edge
    // without a bad coordinate reaching SetRGB.
    if (x >= 0 && y >= 0 && x < m_width && y < kToolPictureSize) m_img.SetRGB(x, y, p.r, p.g, p.b);
  }
  // A filled triangle (scan-line fill of the three corners).
  void Triangle(int x0, int y0, int x1, int y1, int x2, int y2, Pen p) {
    for (int y = 0; y < kToolPictureSize; ++y)
      for (int x = 0; x < m_width; ++x) {
        // The cross products tell on which side of the three edges the pixel lies. For the corners
        // (7,16), (24,6), (24,26), pixel (16,16) gives 90, 160 and 90, one sign, so it is inside;
        // pixel (0,0) gives -342 and 480, so it is outside.
        const int d0 = (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
        const int d1 = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1);
        const int d2 = (x0 - x2) * (y - y2) - (y0 - y2) * (x - x2);
        // Testing for mixed signs accepts the corners in either turning order, and a zero (a pixel
        // on an edge) counts as inside. Three equal corners would give zeros everywhere and fill
        // the canvas.
        const bool neg = d0 < 0 || d1 < 0 || d2<0, pos = d0> 0 || d1 > 0 || d2 > 0;
        if (!(neg && pos)) Dot(x, y, p);
      }
  }
  // Spans 2r + 1 pixels: a radius of 2 is five pixels wide.
  void Disc(int cx, int cy, int r, Pen p) {
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Dot(x, y, p);
  }
  // Capital letters of a 3 x 5 pixel font, one pixel apart.
  void Text(int x, int y, const char *text, Pen p) {
    // A character without a glyph has no bits set but still advances four columns, so it acts as a
    // space.
    for (; *text; ++text, x += 4) {
      // Bit 14 is the top left pixel. For 'T', row 1, column 1 reads bit 14 - 4 = 10, which is set
      // and begins the stem.
      const unsigned rows = Glyph(*text);
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
          if (rows >> (14 - (r * 3 + c)) & 1u) Dot(x + c, y + r, p);
    }
  }
  void Fill(int x0, int y0, int x1, int y1, Pen p) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Dot(x, y, p);
  }
  // Steps along the longer axis so that no gap opens; when both ends are equal, n is 0 and the
  // guards avoid a division by zero. The pen block grows right and down from the point: a
  // thickness of 2 at x = 15 covers 15 and 16.
  void Line(int x0, int y0, int x1, int y1, Pen p, int thick = 2) {
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i) {
      const int x = x0 + (n ? (x1 - x0) * i / n : 0), y = y0 + (n ? (y1 - y0) * i / n : 0);
      Fill(x, y, x + thick - 1, y + thick - 1, p);
    }
  }
  // An arc of a circle from angle a0 to a1 (degrees, counter-clockwise from the right).
  void Arc(int cx, int cy, int r, int a0, int a1, Pen p) {
    // At radius 14, the largest used here, a step of one degree is about a quarter of a pixel, so
    // the arc has no holes. The sine is subtracted because image rows count downward. If a0 is
    // above a1, nothing is drawn.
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
  // 15 bits, row by row from the top, the left column first.
  static unsigned Glyph(char ch) {
    switch (ch) {
      case 'A': return 0b010101111101101;
      case 'D': return 0b110101101101110;
      case 'E': return 0b111100110100111;
      case 'F': return 0b111100110100100;
      case 'P': return 0b110101110100100;
      case 'T': return 0b111010010010010;
      case 'U': return 0b101101101101111;
      case 'X': return 0b101101010101101;
      case '#': return 0b101111101111101;
      default: return 0;
    }
  }
  wxImage m_img;
  int m_width;
};

void DashedRectangle(Canvas &c) {
  // The step of 4 gives dashes of two pixels with gaps of two.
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
  // (19,19) lies on the rim: a radius of 8 at 45 degrees rounds to 6 across and 6 down from 13, so
  // the handle meets the lens.
  c.Line(19, 19, 27, 27, kInk, 3);
  c.Line(9, 13, 17, 13, kBlue, 2);
  if (plus) c.Line(13, 9, 13, 17, kBlue, 2);
}

void Page(Canvas &c) {
  c.Fill(9, 10, 23, 27, kPaper);
  c.Frame(9, 10, 23, 27, kInk);
}

// A strip of film with sprocket holes along both edges.
void FilmStrip(Canvas &c, Pen base, Pen frame) {
  c.Fill(2, 6, 29, 25, base);
  // Five holes, at x = 4, 9, 14, 19 and 24, painted after the base, which would otherwise cover
  // them.
  for (int x = 4; x <= 26; x += 5) {
    c.Fill(x, 7, x + 2, 8, kLight);
    c.Fill(x, 23, x + 2, 24, kLight);
  }
  c.Fill(6, 11, 25, 20, frame);
}

void Gear(Canvas &c, int cx, int cy, int r, Pen p) {
  // Eight teeth of 3 x 3 pixels centred at r + 2: one on an axis begins at r + 1, right against
  // the disc, and the wheel reaches r + 3 from its centre.
  for (int a = 0; a < 360; a += 45) {
    const double t = a * 3.14159265358979 / 180.0;
    const int x = cx + static_cast<int>(std::lround((r + 2) * std::cos(t)));
    const int y = cy - static_cast<int>(std::lround((r + 2) * std::sin(t)));
    c.Fill(x - 1, y - 1, x + 1, y + 1, p);
  }
  c.Disc(cx, cy, r, p);
  c.Disc(cx, cy, r / 3, kLight);
}

void MainPanelPicture(Canvas &c, ToolPicture picture) {
  switch (picture) {
    case ToolPicture::FilmPositive:
      c.Fill(3, 3, 28, 28, kLight);
      c.Frame(3, 3, 28, 28, kInk);
      c.Fill(8, 9, 23, 14, kBlue);
      c.Fill(8, 15, 23, 22, kGreen);
      c.Disc(19, 11, 2, kGold);
      break;
    case ToolPicture::FilmNegative: FilmStrip(c, kInk, kOrange); break;
    case ToolPicture::FilmMono: FilmStrip(c, kInk, kGrey); break;
    case ToolPicture::Prescan:
      // The two arcs meet at the corners of the eye: both end at (5,16) and (27,16).
      c.Arc(16, 24, 14, 35, 145, kInk);
      c.Arc(16, 8, 14, 215, 325, kInk);
      c.Disc(16, 16, 5, kBlue);
      c.Disc(16, 16, 2, kInk);
      break;
    case ToolPicture::Scan:
      c.Fill(5, 6, 26, 25, kPaper);
      c.Frame(5, 6, 26, 25, kInk);
      c.Fill(8, 9, 23, 22, kBlue);
      c.Line(2, 15, 29, 15, kRed, 2);
      break;
    case ToolPicture::ImageAdjust: {
      static const Pen kWheel[6] = {kRed, kGold, kGreen, {40, 180, 200}, kBlue, {170, 60, 190}};
      for (int y = 3; y <= 28; ++y)
        for (int x = 3; x <= 28; ++x) {
          const int dx = x - 16, dy = 16 - y;
          // Beyond radius 12 the mask grey stays, which makes the wheel round.
          if (dx * dx + dy * dy > 144) continue;
          double a = std::atan2(dy, dx) * 180.0 / 3.14159265358979;
          if (a < 0) a += 360;
          // One pen for 60 degrees: (16,4) lies at 90 and takes entry 1, gold; (16,28) gives -90,
          // shifted to 270, and takes entry 4, blue. The remainder keeps the index in range should
          // a rounded sum reach 360.
          c.Dot(x, y, kWheel[static_cast<int>(a / 60) % 6]);
        }
      c.Disc(16, 16, 3, kPaper);
      break;
    }
    case ToolPicture::Calibrate:
      c.Fill(5, 18, 9, 27, kBlue);
      c.Fill(12, 12, 16, 27, kBlue);
      c.Fill(19, 7, 23, 27, kBlue);
      c.Line(3, 28, 28, 28, kInk, 1);
      c.Triangle(24, 4, 30, 1, 30, 7, kRed);
      c.Line(14, 9, 25, 4, kRed, 1);
      break;
    case ToolPicture::EjectLeft:
      c.Triangle(4, 16, 14, 8, 14, 24, kBlue);
      c.Fill(14, 13, 24, 19, kBlue);
      c.Fill(26, 7, 28, 25, kInk);
      break;
    case ToolPicture::Backward: c.Triangle(7, 16, 24, 6, 24, 26, kBlue); break;
    case ToolPicture::Forward: c.Triangle(25, 16, 8, 6, 8, 26, kBlue); break;
    // The mirror image of EjectLeft, with x replaced by 31 - x; a change to one needs the same
    // change in the other.
    case ToolPicture::EjectRight:
      c.Triangle(27, 16, 17, 8, 17, 24, kBlue);
      c.Fill(7, 13, 17, 19, kBlue);
      c.Fill(3, 7, 5, 25, kInk);
      break;
    case ToolPicture::Reload:
      c.Disc(12, 16, 9, kInk);
      c.Disc(12, 16, 3, kLight);
      c.Fill(12, 7, 28, 13, kOrange);
      c.Frame(12, 7, 28, 13, kInk);
      break;
    case ToolPicture::SetPosition:
      c.Fill(3, 5, 28, 23, kInk);
      c.Fill(5, 7, 26, 21, kBlue);
      // Two calls place the signs six columns apart; one call with both would leave a single pixel
      // between them.
      c.Text(9, 11, "#", kPaper);
      c.Text(15, 11, "#", kPaper);
      c.Fill(12, 24, 19, 27, kInk);
      break;
    case ToolPicture::GoTo:
      c.Fill(3, 10, 20, 27, kGrey);
      c.Fill(6, 13, 17, 24, kLight);
      c.Line(14, 6, 26, 6, kRed, 2);
      c.Triangle(30, 7, 25, 2, 25, 12, kRed);
      break;
    case ToolPicture::Preference:
      Gear(c, 12, 19, 6, kGrey);
      Gear(c, 23, 9, 4, kBlue);
      break;
    case ToolPicture::AdvancedSetting:
      // The two triangles overlap in rows 14 to 17, which joins them into one zigzag.
      c.Triangle(16, 1, 6, 17, 14, 17, kGold);
      c.Triangle(12, 14, 20, 14, 10, 28, kGold);
      c.Text(19, 20, "FX", kInk);
      break;
    case ToolPicture::UpdateChecking:
      c.Arc(16, 13, 9, 20, 160, kGreen);
      c.Arc(16, 13, 9, 200, 340, kGreen);
      c.Triangle(24, 6, 28, 13, 21, 12, kGreen);
      c.Triangle(8, 20, 4, 13, 11, 14, kGreen);
      c.Text(4, 25, "UPDATE", kInk);
      break;
    default: break;
  }
}

}  // namespace

wxImage ToolPictureImage(ToolPicture picture) {
  Canvas c;
  switch (picture) {
    case ToolPicture::CropOn: DashedRectangle(c); break;
    case ToolPicture::CropLocked:
      DashedRectangle(c);
      // The shackle comes first so that the padlock's body covers its lower ends.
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
    // RotateLeft's arrow mirrored, x becoming 31 - x; the arc is symmetric and stays the same.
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
      // The arc leaves 0 to 60 degrees open at the upper right, where the arrowhead with its tip
      // at (21,9) closes it off.
      c.Arc(16, 16, 9, 60, 360, kBlue);
      c.Line(20, 4, 21, 9, kBlue);
      c.Line(21, 9, 16, 11, kBlue);
      break;
    default: MainPanelPicture(c, picture); break;
  }
  return c.Take();
}

wxBitmap ToolBitmap(ToolPicture picture) {
  wxImage img = ToolPictureImage(picture);
  // The mask has to be set before the conversion, since wxBitmap takes its transparency from the
  // image.
  img.SetMaskColour(kToolMaskGrey, kToolMaskGrey, kToolMaskGrey);
  return wxBitmap(img);
}

wxImage DropTriangleImage() {
  Canvas c(kDropTriangleWidth);
  // Rows 14 to 18 come out 7, 5, 3, 1 and 1 pixels wide.
  c.Triangle(1, 14, 7, 14, 4, 18, kInk);
  return c.Take();
}

wxBitmap DropTriangleBitmap() {
  wxImage img = DropTriangleImage();
  img.SetMaskColour(kToolMaskGrey, kToolMaskGrey, kToolMaskGrey);
  return wxBitmap(img);
}
