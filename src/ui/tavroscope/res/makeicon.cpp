// Build tool: draws the main window's icon (a frame of film between two rows of sprocket
// holes) and writes it as an icon file, res/ViviRere.ico of the program folder.
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/init.h>

#include <cstdio>

namespace {

constexpr int kSize = 32;

struct Rgb {
  unsigned char r, g, b;
};

void Fill(wxImage &img, int x0, int y0, int x1, int y1, Rgb c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      img.SetRGB(x, y, c.r, c.g, c.b);
      img.SetAlpha(x, y, 255);
    }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makeicon <output.ico>\n");
    return 2;
  }
  wxInitializer init;
  if (!init.IsOk()) return 1;
  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxICOHandler);

  wxImage img(kSize, kSize);
  img.InitAlpha();
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) img.SetAlpha(x, y, 0);

  const Rgb base{40, 34, 30}, hole{235, 232, 225}, sky{96, 160, 220}, land{70, 140, 80}, sun{250, 210, 80};
  Fill(img, 0, 3, kSize, kSize - 3, base);  // the strip
  for (int x = 2; x < kSize; x += 6) {      // sprocket holes
    Fill(img, x, 5, x + 3, 8, hole);
    Fill(img, x, kSize - 8, x + 3, kSize - 5, hole);
  }
  Fill(img, 3, 10, kSize - 3, kSize - 10, sky);  // the picture
  Fill(img, 3, 17, kSize - 3, kSize - 10, land);
  Fill(img, 20, 12, 24, 15, sun);

  if (!img.SaveFile(wxString::FromUTF8(argv[1]), wxBITMAP_TYPE_ICO)) return 1;
  return 0;
}
