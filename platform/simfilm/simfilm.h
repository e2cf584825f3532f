// The synthetic film that the simulated scanners scan: a deterministic model of film in a
// holder that answers how much red, green, blue and infrared light passes at any point,
// sampled line by line at any resolution, and that knows its own ground truth (frame
// rectangles, the clean picture of a frame, the defect mask).
//
// Coordinates are millimetres in the holder: x along the scanner's sensor line, y along
// the scan. A strip lies with its length along x (the default) or along y, turned a quarter
// clockwise (the frames' top edge on the holder's right); film transport is a shift of the
// film along its length relative to the holder.
//
// Values are linear 16-bit transmission: 65535 where all light passes (a film hole),
// about 0 under the holder or a slide mount. Colour dyes pass infrared, so the infrared
// channel of colour film is clear film except where dust, hair or a scratch blocks it;
// black-and-white silver blocks infrared too, so there the infrared channel shows the
// picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::simfilm {

enum class FilmKind { ColourNegative, Slide, BlackAndWhite };
enum class Axis { X, Y };

struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;  // mm; right and bottom exclusive
  bool Contains(double x, double y) const { return x >= left && x < right && y >= top && y < bottom; }
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
};

struct SceneOptions {
  uint64_t seed = 1;
  bool fadedDyes = false;  // dyes faded with age: weaker cyan, then magenta
  // Colour negatives: the yellow dye layer faded with age, so that the dense parts pass
  // more blue than they should and the inverted picture turns yellow (what the scanning
  // software calls yellowed film). Other kinds ignore it.
  bool yellowedFilm = false;
  double grain = 1.0;     // grain strength, 0 for none
  int dustPerFrame = 12;  // defects placed over each frame and its surroundings
  int hairsPerFrame = 1;
  int scratchesPerFrame = 1;
  Axis filmLength = Axis::X;  // direction of a strip's length in the holder
  // Strips: the holder is a frame with one window over each frame position, 0.5 mm wider
  // than the frame on every side, and covers the film everywhere else (the gaps between
  // frames, the perforations, the film's edges). The windows stay where the frames lie
  // before any film transport. Without it the holder leaves the whole strip open.
  bool holderWindows = false;
  // Strips: frames left unexposed (bit i for frame i): clear film base where their
  // picture would be; the ground-truth rectangles stay.
  uint32_t blankFrames = 0;
};

// One line of samples: pixel i has its centre at x0 + (i + 0.5) x 25.4 / dpi along the
// line (x, or y when the line runs along y), and the line lies at `position` on the
// other axis.
struct LineRequest {
  double position = 0;  // mm: y of a line along x
  double start = 0;     // mm: x0, where the line's first pixel begins
  double dpi = 300;
  int count = 0;
  Axis along = Axis::X;  // the sensor line's direction in the holder
  double filmShift = 0;  // mm the film has been moved along its length
  bool defects = true;   // false: the clean film (ground truth)
  double gain = 1.0;     // light multiplied (a longer exposure); clipped at 65535
};

struct FrameImage {
  int width = 0, height = 0;
  std::vector<uint16_t> rgbi;       // 4 samples a pixel: R, G, B, infrared
  std::vector<uint8_t> defectMask;  // 1 where a defect covers the pixel's centre
};

// A scene is fixed once created; rendering is const and may run on several threads.
class Scene {
 public:
  // Scenes by name: "negative-135" (colour negative strip of six frames, orange base),
  // "slide-135" (slide film strip of six frames), "slide-mounted" (one framed slide),
  // "bw-135" (black-and-white negative strip of six frames), "negative-120" (colour
  // negative 120 strip of three 6 x 6 frames). Null for an unknown name.
  static std::unique_ptr<Scene> Create(std::string_view name, const SceneOptions &options = {});
  static std::vector<std::string> Names();

  virtual ~Scene();

  const std::string &Name() const;
  FilmKind Kind() const;
  bool HasFilmHoles() const;
  // The holder area the scene spans, from (0, 0).
  double HolderWidth() const;
  double HolderHeight() const;

  // Ground truth in holder coordinates (film not shifted).
  const std::vector<Rect> &Frames() const;
  const std::vector<Rect> &FilmHoles() const;  // empty for film without perforations
  // The eight steps of a frame's neutral step wedge, darkest first (empty for no frame).
  std::vector<Rect> WedgeSteps(int frame) const;
  Rect Film() const;  // the strip or, for a mounted slide, the mount
  // Film-base transmission (R, G, B, infrared) as 16-bit values, before grain.
  std::vector<uint16_t> BaseLevels() const;

  // Renders one line into `out`, 4 samples (R, G, B, infrared) a pixel.
  void RenderLine(const LineRequest &line, uint16_t *out) const;
  // Renders a rectangle of pixels starting at (x0, y0), lines along x.
  FrameImage RenderArea(double x0, double y0, double dpi, int width, int height, bool defects = true) const;
  // The frame's picture at a resolution: its pixel grid starts at the frame's top-left
  // corner; with the clean picture (no defects) and the mask of the defects.
  FrameImage RenderFrame(int frame, double dpi, bool defects = true) const;
  // True when a defect covers the holder point (film not shifted).
  bool DefectAt(double x, double y) const;

  struct Model;

 private:
  explicit Scene(std::unique_ptr<Model> model);
  std::unique_ptr<Model> m_model;
};

}  // namespace tavro::simfilm
