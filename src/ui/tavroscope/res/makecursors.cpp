// Build tool: draws the viewer's six pointer shapes (arrow, the two diagonals, vertical,
// horizontal and move) as 32 x 32 cursor files with their hot spot in the middle (the
// arrow's at its tip), into the res/ folder given.
#include <wx/image.h>
#include <wx/init.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Draws each pointer shape on a transparent image and saves it as a cursor file in the folder
// given as the only argument. The arrow is built from Line calls directly, the other shapes
// through DoubleArrow, and all pixels pass through Dot. Each stroke is drawn in a white pass three
// pixels wide and a black pass one pixel wide, which leaves the rim.
constexpr int kSize = 32;

// Black with a white rim on transparent ground.
void Dot(wxImage &img, int x, int y, bool black) {
  if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
  // Black wins in any drawing order, so a later rim cannot cut an earlier stroke, as where the
  // move shape's two arrows cross. A blank pixel is black too, but with alpha 0, hence the alpha
  // test.
  if (!black && img.GetAlpha(x, y) == 255 && img.GetRed(x, y) == 0) return;
  const unsigned char v = black ? 0 : 255;
  img.SetRGB(x, y, v, v, v);
  img.SetAlpha(x, y, 255);
}

void Line(wxImage &img, int x0, int y0, int x1, int y1, bool black) {
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= n; ++i) {
    // Stepping along the longer axis leaves no gaps; max(n, 1) avoids dividing by zero for a
    // single point.
    const int x = x0 + (x1 - x0) * i / std::max(n, 1), y = y0 + (y1 - y0) * i / std::max(n, 1);
    if (black) {
      Dot(img, x, y, true);
    } else {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) Dot(img, x + dx, y + dy, false);
    }
  }
}

// A double-headed arrow from (x0, y0) to (x1, y1) with heads of 5 pixels.
void DoubleArrow(wxImage &img, int x0, int y0, int x1, int y1) {
  // The two ends must differ, as the direction is divided by the length.
  const double dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  const double ux = dx / len, uy = dy / len;
  auto heads = [&](bool black) {
    Line(img, x0, y0, x1, y1, black);
    for (int s : {-1, 1}) {
      // For (4, 16) to (28, 16), hx is 3.5 and hy is -3.5 or 3.5; truncated, the left barbs end at
      // (7, 12) and (7, 19).
      const double hx = (ux * 0.7 - s * uy * 0.7) * 5, hy = (uy * 0.7 + s * ux * 0.7) * 5;
      Line(img, x0, y0, static_cast<int>(x0 + hx), static_cast<int>(y0 + hy), black);
      Line(img, x1, y1, static_cast<int>(x1 - hx), static_cast<int>(y1 - hy), black);
    }
  };
  heads(false);
  heads(true);
}

wxImage Blank() {
  wxImage img(kSize, kSize);
  img.InitAlpha();
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) img.SetAlpha(x, y, 0);
  return img;
}

bool Save(wxImage img, const std::string &folder, const char *name, int hx, int hy) {
  img.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, hx);
  img.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, hy);
  const std::string path = folder + "/" + name;
  if (!img.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_CUR)) {
    std::fprintf(stderr, "makecursors: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makecursors <res folder>\n");
    return 2;
  }
  wxInitializer init;
  if (!init.IsOk()) return 1;
  wxImage::AddHandler(new wxCURHandler);
  const std::string folder = argv[1];
  const int c = kSize / 2;

  wxImage arrow = Blank();
  for (bool black : {false, true}) {
    Line(arrow, 0, 0, 0, 16, black);
    Line(arrow, 0, 0, 11, 11, black);
    Line(arrow, 0, 16, 11, 11, black);
    Line(arrow, 4, 13, 8, 21, black);
  }
  wxImage nwse = Blank(), nesw = Blank(), ns = Blank(), we = Blank(), move = Blank();
  DoubleArrow(nwse, c - 9, c - 9, c + 9, c + 9);
  DoubleArrow(nesw, c + 9, c - 9, c - 9, c + 9);
  DoubleArrow(ns, c, c - 12, c, c + 12);
  DoubleArrow(we, c - 12, c, c + 12, c);
  DoubleArrow(move, c, c - 12, c, c + 12);
  DoubleArrow(move, c - 12, c, c + 12, c);
  bool ok = Save(arrow, folder, "3dwarro.cur", 0, 0);
  // Save stands before ok, so the remaining files are still written after one fails.
  ok = Save(nwse, folder, "3dwnwse.cur", c, c) && ok;
  ok = Save(nesw, folder, "3dwnesw.cur", c, c) && ok;
  ok = Save(ns, folder, "3dwns.cur", c, c) && ok;
  ok = Save(we, folder, "3dwwe.cur", c, c) && ok;
  ok = Save(move, folder, "3dwmove.cur", c, c) && ok;
  return ok ? 0 : 1;
}
