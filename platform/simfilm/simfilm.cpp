// The synthetic film model (see simfilm.h).
//
// The film is described in its own coordinates: u along the strip's length, v across it,
// in millimetres from the strip's corner. A line request is turned into a run of (u, v)
// points, one of which is constant along the line; everything that can be decided once a
// line (which defects and which picture shapes the line crosses) is decided before the
// pixel loop, so that a 3600-dpi frame renders in about a second on one core; frames and areas
// render their lines on every core.
#include "simfilm.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/core.hpp>

namespace tavro::simfilm {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kPi = 3.14159265358979323846;
constexpr int kLutSize = 4096;
constexpr float kMaxRadiance = 2.0f;

constexpr float kHolderTransmission = 0.0005f;  // the holder's frame around the film
constexpr float kMountTransmission = 0.0f;      // a slide mount passes nothing
constexpr float kGrainCellMm = 0.008f;          // grain clumps of about 8 micrometres
constexpr double kHolderWindowMarginMm = 0.5;   // a holder window beyond its frame, each side

// Deterministic random numbers, the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Between(double a, double b) { return a + (b - a) * Uniform(); }

 private:
  uint64_t m_state;
};

// Hash(a, b, seed) is HashMix(HashA(a) ^ HashB(b) ^ seed): a line whose a or b stays the
// same works that term out once.
inline uint64_t HashA(uint64_t a) {
  return a * 0x9E3779B97F4A7C15ull;
}
inline uint64_t HashB(uint64_t b) {
  return (b + 0x7F4A7C159E3779B9ull) * 0xC2B2AE3D27D4EB4Full;
}
inline uint64_t HashMix(uint64_t z) {
  z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 29)) * 0x94D049BB133111EBull;
  return z ^ (z >> 32);
}
inline uint64_t Hash(uint64_t a, uint64_t b, uint64_t seed) {
  return HashMix(HashA(a) ^ HashB(b) ^ seed);
}

// A shape of a frame's picture, in millimetres from the frame's corner.
struct Shape {
  bool disc = false;
  float u0, v0, u1, v1;  // bounds
  float cu = 0, cv = 0, r2 = 0;
  float rgb[3];
  bool Covers(float u, float v) const {
    if (u < u0 || u >= u1 || v < v0 || v >= v1) return false;
    if (!disc) return true;
    const float du = u - cu, dv = v - cv;
    return du * du + dv * dv < r2;
  }
};

// The scene in front of the camera for one frame: a sky and a ground with smooth
// gradients, and shapes with hard edges (saturated patches, a neutral step wedge, a
// highlight and a deep shadow) drawn over them, all at one exposure.
struct Picture {
  float sky0[3], sky1[3], ground0[3], ground1[3];
  float horizon;  // fraction of the frame's height
  float exposure;
  std::vector<Shape> shapes;
};

struct Frame {
  Rect rect;  // film coordinates: left/right along u, top/bottom along v
  Picture picture;
  float invWidth = 0, invHeight = 0;
};

struct Segment {
  float u0, v0, u1, v1;
};

// Dust (a disc), a hair (a curved run of segments) or a scratch (one straight segment),
// lying on the film and blocking visible and infrared light alike.
struct Defect {
  float u0, v0, u1, v1;  // bounds
  float cu = 0, cv = 0, r2 = 0;
  std::vector<Segment> segments;
  float halfWidth2 = 0;
  float transmission;
  bool Covers(float u, float v) const {
    if (u < u0 || u >= u1 || v < v0 || v >= v1) return false;
    if (segments.empty()) {
      const float du = u - cu, dv = v - cv;
      return du * du + dv * dv < r2;
    }
    for (const Segment &s : segments) {
      const float su = s.u1 - s.u0, sv = s.v1 - s.v0;
      const float pu = u - s.u0, pv = v - s.v0;
      const float len2 = su * su + sv * sv;
      float t = len2 > 0 ? (pu * su + pv * sv) / len2 : 0.0f;
      t = std::clamp(t, 0.0f, 1.0f);
      const float du = pu - t * su, dv = pv - t * sv;
      if (du * du + dv * dv < halfWidth2) return true;
    }
    return false;
  }
};

enum class Region { Holder, Mount, Hole, Base, Image };

}  // namespace

struct Scene::Model {
  std::string name;
  FilmKind kind = FilmKind::ColourNegative;
  SceneOptions options;

  double filmLength = 0, filmWidth = 0;      // the strip (or, mounted, the mount)
  double marginLength = 0, marginWidth = 0;  // the film's corner in the holder
  bool mounted = false;
  Rect window;  // mounted: the mount's opening, film coordinates

  std::vector<Frame> frames;
  double frameStart = 0, framePitch = 1;  // strips: frame i starts at frameStart + i x pitch
  double invFramePitch = 1, invHolePitch = 1;

  bool holes = false;
  double holeStart = 0, holePitch = 1, holeLength = 0;
  double holeBands[2][2] = {{0, 0}, {0, 0}};

  std::vector<Defect> defects;

  // Transmission tables over radiance (index i is radiance 2 x (i / 4095)^2).
  std::array<std::array<float, kLutSize>, 4> lut;
  std::array<float, 4> base;
  float grainVisible = 0, grainInfrared = 0;

  std::vector<Rect> holderFrames, holderHoles;
  std::vector<Rect> holderWindows;  // film coordinates before transport; empty: no windows

  // Holder point of a film point (film not shifted) and back. A strip along y is the strip
  // along x turned a quarter clockwise: the film's start at the holder's top, the frames'
  // top edge (v = 0) on the holder's right, so that a picture turned a quarter left stands
  // upright.
  void ToHolder(double u, double v, double *x, double *y) const {
    if (options.filmLength == Axis::X) {
      *x = u + marginLength;
      *y = v + marginWidth;
    } else {
      *x = filmWidth - v + marginWidth;
      *y = u + marginLength;
    }
  }
  Rect ToHolder(const Rect &r) const {
    double x0, y0, x1, y1;
    ToHolder(r.left, r.top, &x0, &y0);
    ToHolder(r.right, r.bottom, &x1, &y1);
    return Rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  }
  // The film's v of a holder coordinate across the strip (the holder's y for a strip along
  // x, its x for one along y).
  double AcrossToV(double holder) const {
    return options.filmLength == Axis::X ? holder - marginWidth : filmWidth - (holder - marginWidth);
  }

  // True when the holder covers the film point (u, v) of film moved by filmShift.
  bool HolderCovers(float u, float v, double filmShift) const {
    if (holderWindows.empty()) return false;
    const double hu = u + filmShift;
    for (const Rect &w : holderWindows)
      if (w.Contains(hu, v)) return false;
    return true;
  }

  Region RegionAt(float u, float v, int *frame) const {
    if (mounted) {
      if (window.Contains(u, v)) {
        *frame = 0;
        return Region::Image;
      }
      return u >= 0 && u < filmLength && v >= 0 && v < filmWidth ? Region::Mount : Region::Holder;
    }
    if (u < 0 || u >= filmLength || v < 0 || v >= filmWidth) return Region::Holder;
    if (holes) {
      const bool band =
          (v >= holeBands[0][0] && v < holeBands[0][1]) || (v >= holeBands[1][0] && v < holeBands[1][1]);
      if (band) {
        const double k = std::floor((u - holeStart) * invHolePitch);
        const double offset = u - holeStart - k * holePitch;
        if (k >= 0 && offset < holeLength && holeStart + k * holePitch + holeLength <= filmLength)
          return Region::Hole;
      }
    }
    const int f = static_cast<int>(std::floor((u - frameStart) * invFramePitch));
    if (f >= 0 && f < static_cast<int>(frames.size()) && frames[f].rect.Contains(u, v)) {
      if (f < 32 && (options.blankFrames >> f & 1u)) return Region::Base;
      *frame = f;
      return Region::Image;
    }
    return Region::Base;
  }

  void Build();
  void BuildLuts();
  void BuildPictures();
  void BuildDefects();
};

namespace {

void SetRgb(float *out, float r, float g, float b) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
}

Shape Box(float u0, float v0, float u1, float v1, float r, float g, float b) {
  Shape s;
  s.u0 = u0;
  s.v0 = v0;
  s.u1 = u1;
  s.v1 = v1;
  SetRgb(s.rgb, r, g, b);
  return s;
}

Shape Disc(float cu, float cv, float radius, float r, float g, float b) {
  Shape s = Box(cu - radius, cv - radius, cu + radius, cv + radius, r, g, b);
  s.disc = true;
  s.cu = cu;
  s.cv = cv;
  s.r2 = radius * radius;
  return s;
}

// Step i of the neutral wedge, in millimetres from the frame's corner.
constexpr int kWedgeSteps = 8;
void WedgeStep(int i, float w, float h, float *u0, float *v0, float *u1, float *v1) {
  *u0 = w * (0.08f + 0.84f * i / kWedgeSteps);
  *u1 = w * (0.08f + 0.84f * (i + 1) / kWedgeSteps);
  *v0 = 0.84f * h;
  *v1 = 0.95f * h;
}

// Frames differ in exposure so that the automatic exposure has work on every frame.
constexpr float kFrameStops[] = {0.0f, -1.0f, 1.0f, -0.5f, 0.5f, 0.0f};

Picture MakePicture(uint64_t seed, int index, float w, float h) {
  Random rnd(Hash(seed, static_cast<uint64_t>(index), 0x5EC7E5ull));
  Picture p;
  auto colour = [&](float *out, float lo, float hi) {
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(rnd.Between(lo, hi));
  };
  colour(p.sky0, 0.15f, 0.45f);
  SetRgb(p.sky1, 0.55f + 0.2f * static_cast<float>(rnd.Uniform()), 0.6f, 0.75f);
  colour(p.ground0, 0.08f, 0.3f);
  colour(p.ground1, 0.02f, 0.12f);
  p.horizon = static_cast<float>(rnd.Between(0.45, 0.7));
  p.exposure = std::exp2(kFrameStops[index % 6]);

  // Saturated patches (red, green, blue, yellow, cyan, magenta) at random places.
  const float sat[6][3] = {{0.9f, 0.03f, 0.03f}, {0.03f, 0.8f, 0.05f}, {0.03f, 0.05f, 0.85f},
                           {0.9f, 0.85f, 0.03f}, {0.03f, 0.7f, 0.8f},  {0.8f, 0.05f, 0.7f}};
  for (int i = 0; i < 6; ++i) {
    const float size = static_cast<float>(rnd.Between(0.08, 0.16)) * h;
    const float cu = static_cast<float>(rnd.Between(0.1, 0.9)) * w;
    const float cv = static_cast<float>(rnd.Between(0.1, 0.65)) * h;
    if (i % 2 == 0)
      p.shapes.push_back(Disc(cu, cv, size / 2, sat[i][0], sat[i][1], sat[i][2]));
    else
      p.shapes.push_back(
          Box(cu - size / 2, cv - size / 3, cu + size / 2, cv + size / 3, sat[i][0], sat[i][1], sat[i][2]));
  }
  // A deep shadow and a specular highlight.
  const float su = static_cast<float>(rnd.Between(0.05, 0.6)) * w;
  p.shapes.push_back(Box(su, 0.55f * h, su + 0.25f * w, 0.78f * h, 0.0015f, 0.0015f, 0.0015f));
  p.shapes.push_back(
      Disc(static_cast<float>(rnd.Between(0.15, 0.85)) * w, 0.12f * h, 0.05f * h, 1.0f, 1.0f, 0.98f));
  // A neutral step wedge along the bottom, from deep shadow to full white.
  for (int i = 0; i < kWedgeSteps; ++i) {
    const float level = 0.003f * std::pow(1.0f / 0.003f, static_cast<float>(i) / (kWedgeSteps - 1));
    float u0, v0, u1, v1;
    WedgeStep(i, w, h, &u0, &v0, &u1, &v1);
    p.shapes.push_back(Box(u0, v0, u1, v1, level, level, level));
  }
  return p;
}

inline void Radiance(const Picture &p, const Shape *const *shapes, int shapeCount, float lu, float lv,
                     float invW, float invH, float *rgb) {
  const float b = lv * invH;
  const float a = lu * invW;
  if (b < p.horizon) {
    const float t = b / p.horizon;
    for (int c = 0; c < 3; ++c) rgb[c] = p.sky0[c] + (p.sky1[c] - p.sky0[c]) * t + 0.08f * a;
  } else {
    const float t = (b - p.horizon) / (1.0f - p.horizon);
    const float shade = 0.6f + 0.4f * a;
    for (int c = 0; c < 3; ++c) rgb[c] = (p.ground0[c] + (p.ground1[c] - p.ground0[c]) * t) * shade;
  }
  for (int i = shapeCount - 1; i >= 0; --i) {
    if (shapes[i]->Covers(lu, lv)) {
      for (int c = 0; c < 3; ++c) rgb[c] = shapes[i]->rgb[c];
      break;
    }
  }
  for (int c = 0; c < 3; ++c) rgb[c] *= p.exposure;
}

inline int LutIndex(float radiance) {
  const float r = std::clamp(radiance, 0.0f, kMaxRadiance);
  return static_cast<int>(std::sqrt(r / kMaxRadiance) * (kLutSize - 1) + 0.5f);
}

inline uint16_t To16(float t) {
  const float v = t * 65535.0f + 0.5f;
  return v >= 65535.0f ? 65535 : v <= 0.0f ? 0 : static_cast<uint16_t>(v);
}

}  // namespace

void Scene::Model::BuildLuts() {
  constexpr double kExposureRange = 200.0;
  constexpr double kNegativeToe = 0.025;
  const bool faded = options.fadedDyes;
  for (int i = 0; i < kLutSize; ++i) {
    const double x = static_cast<double>(i) / (kLutSize - 1);
    const double r = kMaxRadiance * x * x;
    // Density of a negative grows with the log of the exposure.
    const double logExposure = std::log10(1.0 + r * kExposureRange) / std::log10(1.0 + kExposureRange);
    for (int c = 0; c < 3; ++c) {
      double t = 0;
      switch (kind) {
        case FilmKind::ColourNegative: {
          // Density above the base grows by gamma a decade of exposure, from a toe at 2.5 %
          // of white: a mid grey (0.18) makes 0.5 to 0.6, white 0.9 to 1.0.
          const double gamma[3] = {0.54, 0.59, 0.63};
          const double fade[3] = {0.6, 0.82, 0.95};
          const double yellowed = options.yellowedFilm && c == 2 ? 0.3 : 1.0;  // the yellow dye
          const double decades = std::log10(1.0 + r / kNegativeToe);
          t = base[c] * std::pow(10.0, -gamma[c] * (faded ? fade[c] : 1.0) * yellowed * decades);
          break;
        }
        case FilmKind::Slide: {
          // Clear dyes where the scene was bright, maximum density (about 3.3) where dark.
          const double floor = std::pow(10.0, -3.3);
          const double rr = std::min(r, 1.0);
          t = floor + (1.0 - floor) * std::pow(rr, 1.6);
          const double fade[3] = {0.55, 0.8, 0.93};
          if (faded) t = std::pow(t, fade[c]);
          t *= base[c];
          break;
        }
        case FilmKind::BlackAndWhite: t = base[c] * std::pow(10.0, -1.5 * logExposure); break;
      }
      lut[c][i] = static_cast<float>(t);
    }
    // Silver blocks infrared as it blocks visible light; colour dyes pass it.
    lut[3][i] = kind == FilmKind::BlackAndWhite
                    ? static_cast<float>(base[3] * std::pow(10.0, -1.5 * logExposure))
                    : base[3];
  }
}

void Scene::Model::BuildPictures() {
  for (size_t i = 0; i < frames.size(); ++i)
    frames[i].picture =
        MakePicture(options.seed, static_cast<int>(i), static_cast<float>(frames[i].rect.Width()),
                    static_cast<float>(frames[i].rect.Height()));
}

void Scene::Model::BuildDefects() {
  Random rnd(Hash(options.seed, 0xD05Full, 0xDEFEC7ull));
  for (const Frame &f : frames) {
    // Defects fall on the frame and a millimetre around it (gaps and rebate).
    const double u0 = f.rect.left - 1, u1 = f.rect.right + 1, v0 = f.rect.top - 1, v1 = f.rect.bottom + 1;
    for (int i = 0; i < options.dustPerFrame; ++i) {
      Defect d;
      d.cu = static_cast<float>(rnd.Between(u0, u1));
      d.cv = static_cast<float>(rnd.Between(v0, v1));
      const float r = static_cast<float>(rnd.Between(0.012, 0.07));
      d.r2 = r * r;
      d.u0 = d.cu - r;
      d.u1 = d.cu + r;
      d.v0 = d.cv - r;
      d.v1 = d.cv + r;
      d.transmission = 0.02f;
      defects.push_back(d);
    }
    auto addPath = [&](const std::vector<std::pair<double, double>> &pts, float halfWidth,
                       float transmission) {
      Defect d;
      d.halfWidth2 = halfWidth * halfWidth;
      d.transmission = transmission;
      d.u0 = d.v0 = 1e30f;
      d.u1 = d.v1 = -1e30f;
      for (size_t k = 0; k + 1 < pts.size(); ++k) {
        Segment s{static_cast<float>(pts[k].first), static_cast<float>(pts[k].second),
                  static_cast<float>(pts[k + 1].first), static_cast<float>(pts[k + 1].second)};
        d.segments.push_back(s);
        d.u0 = std::min({d.u0, s.u0 - halfWidth, s.u1 - halfWidth});
        d.u1 = std::max({d.u1, s.u0 + halfWidth, s.u1 + halfWidth});
        d.v0 = std::min({d.v0, s.v0 - halfWidth, s.v1 - halfWidth});
        d.v1 = std::max({d.v1, s.v0 + halfWidth, s.v1 + halfWidth});
      }
      defects.push_back(d);
    };
    for (int i = 0; i < options.hairsPerFrame; ++i) {
      // A curved hair: a quadratic curve through a bent middle point.
      const double su = rnd.Between(u0, u1), sv = rnd.Between(v0, v1);
      const double angle = rnd.Between(0, 2 * kPi), length = rnd.Between(2.0, 6.0),
                   bend = rnd.Between(-1.0, 1.0);
      const double eu = su + length * std::cos(angle), ev = sv + length * std::sin(angle);
      const double mu = (su + eu) / 2 - bend * std::sin(angle), mv = (sv + ev) / 2 + bend * std::cos(angle);
      std::vector<std::pair<double, double>> pts;
      for (int k = 0; k <= 12; ++k) {
        const double t = k / 12.0;
        pts.emplace_back((1 - t) * (1 - t) * su + 2 * (1 - t) * t * mu + t * t * eu,
                         (1 - t) * (1 - t) * sv + 2 * (1 - t) * t * mv + t * t * ev);
      }
      addPath(pts, static_cast<float>(rnd.Between(0.01, 0.02)), 0.01f);
    }
    for (int i = 0; i < options.scratchesPerFrame; ++i) {
      // Scratches run along the film, as the film was drawn through something.
      const double su = rnd.Between(u0, u1 - 5), sv = rnd.Between(v0, v1);
      const double length = rnd.Between(5.0, 25.0), angle = rnd.Between(-0.05, 0.05);
      addPath({{su, sv}, {su + length * std::cos(angle), sv + length * std::sin(angle)}},
              static_cast<float>(rnd.Between(0.006, 0.012)), 0.2f);
    }
  }
}

void Scene::Model::Build() {
  invFramePitch = 1.0 / framePitch;
  invHolePitch = 1.0 / holePitch;
  for (Frame &f : frames) {
    f.invWidth = static_cast<float>(1.0 / f.rect.Width());
    f.invHeight = static_cast<float>(1.0 / f.rect.Height());
  }
  BuildLuts();
  BuildPictures();
  BuildDefects();
  for (const Frame &f : frames) holderFrames.push_back(ToHolder(f.rect));
  if (options.holderWindows && !mounted) {
    for (const Frame &f : frames)
      holderWindows.push_back(Rect{f.rect.left - kHolderWindowMarginMm, f.rect.top - kHolderWindowMarginMm,
                                   f.rect.right + kHolderWindowMarginMm,
                                   f.rect.bottom + kHolderWindowMarginMm});
  }
  if (holes) {
    for (double u = holeStart; u + holeLength <= filmLength; u += holePitch)
      for (const auto &band : holeBands)
        holderHoles.push_back(ToHolder(Rect{u, band[0], u + holeLength, band[1]}));
  }
}

namespace {

// Six 24 x 36 mm frames on 35 mm film, 38 mm apart, with perforations on both edges.
void Strip135(Scene::Model &m) {
  m.filmLength = 236;
  m.filmWidth = 35;
  m.frameStart = 5;
  m.framePitch = 38;
  for (int i = 0; i < 6; ++i) m.frames.push_back({Rect{5.0 + 38.0 * i, 5.5, 41.0 + 38.0 * i, 29.5}, {}});
  m.holes = true;
  m.holeStart = 1.0;
  m.holePitch = 4.75;
  // The perforations of 135 film: 1.98 mm along the film, 2.79 mm across it.
  m.holeLength = 1.98;
  m.holeBands[0][0] = 2.0;
  m.holeBands[0][1] = 4.79;
  m.holeBands[1][0] = 30.21;
  m.holeBands[1][1] = 33.0;
  m.marginLength = 10;
  m.marginWidth = 8;
}

// Three 56 x 56 mm frames on 61.5 mm roll film, 62 mm apart, without perforations.
void Strip120(Scene::Model &m) {
  m.filmLength = 190;
  m.filmWidth = 61.5;
  m.frameStart = 5;
  m.framePitch = 62;
  for (int i = 0; i < 3; ++i) m.frames.push_back({Rect{5.0 + 62.0 * i, 2.75, 61.0 + 62.0 * i, 58.75}, {}});
  m.marginLength = 10;
  m.marginWidth = 6;
}

// One slide in a 50 x 50 mm mount with a 34 x 22.5 mm opening.
void MountedSlide(Scene::Model &m) {
  m.mounted = true;
  m.filmLength = 50;
  m.filmWidth = 50;
  m.window = Rect{8.0, 13.75, 42.0, 36.25};
  m.frames.push_back({m.window, {}});
  m.frameStart = 8;
  m.framePitch = 50;
  m.marginLength = 5;
  m.marginWidth = 5;
}

}  // namespace

std::vector<std::string> Scene::Names() {
  return {"negative-135", "slide-135", "slide-mounted", "bw-135", "negative-120"};
}

std::unique_ptr<Scene> Scene::Create(std::string_view name, const SceneOptions &options) {
  auto m = std::make_unique<Model>();
  m->name = std::string(name);
  m->options = options;
  if (name == "negative-135" || name == "negative-120") {
    m->kind = FilmKind::ColourNegative;
    m->base = {0.70f, 0.40f, 0.20f, 0.86f};  // the orange mask
  } else if (name == "slide-135" || name == "slide-mounted") {
    m->kind = FilmKind::Slide;
    m->base = {0.88f, 0.88f, 0.86f, 0.90f};
  } else if (name == "bw-135") {
    m->kind = FilmKind::BlackAndWhite;
    // The grey base and fog of a silver film: as dense as a scanner's film-base measurement
    // takes a film base (its search of the inverted strip spans levels 70 to 250, so a base
    // passing more than 73 % of the light at the strip's exposure lies beyond it) and as the
    // fixed balance of black-and-white film (180 %, 240 of 255 from 52 %) stands for.
    m->base = {0.52f, 0.52f, 0.52f, 0.85f};
  } else {
    return nullptr;
  }
  if (name == "negative-120")
    Strip120(*m);
  else if (name == "slide-mounted")
    MountedSlide(*m);
  else
    Strip135(*m);
  const float grain = static_cast<float>(std::max(0.0, options.grain));
  m->grainVisible = 0.035f * grain;
  m->grainInfrared = m->kind == FilmKind::BlackAndWhite ? m->grainVisible : m->grainVisible / 3;
  m->Build();
  return std::unique_ptr<Scene>(new Scene(std::move(m)));
}

Scene::Scene(std::unique_ptr<Model> model) : m_model(std::move(model)) {}
Scene::~Scene() = default;

const std::string &Scene::Name() const {
  return m_model->name;
}
FilmKind Scene::Kind() const {
  return m_model->kind;
}
bool Scene::HasFilmHoles() const {
  return m_model->holes;
}
double Scene::HolderWidth() const {
  const Model &m = *m_model;
  return m.options.filmLength == Axis::X ? m.filmLength + 2 * m.marginLength
                                         : m.filmWidth + 2 * m.marginWidth;
}
double Scene::HolderHeight() const {
  const Model &m = *m_model;
  return m.options.filmLength == Axis::X ? m.filmWidth + 2 * m.marginWidth
                                         : m.filmLength + 2 * m.marginLength;
}
const std::vector<Rect> &Scene::Frames() const {
  return m_model->holderFrames;
}
const std::vector<Rect> &Scene::FilmHoles() const {
  return m_model->holderHoles;
}
Rect Scene::Film() const {
  return m_model->ToHolder(Rect{0, 0, m_model->filmLength, m_model->filmWidth});
}

std::vector<Rect> Scene::WedgeSteps(int frame) const {
  const Model &m = *m_model;
  std::vector<Rect> steps;
  if (frame < 0 || frame >= static_cast<int>(m.frames.size())) return steps;
  const Rect &f = m.frames[frame].rect;
  for (int i = 0; i < kWedgeSteps; ++i) {
    float u0, v0, u1, v1;
    WedgeStep(i, static_cast<float>(f.Width()), static_cast<float>(f.Height()), &u0, &v0, &u1, &v1);
    const Rect r = m.ToHolder(Rect{f.left + u0, f.top + v0, f.left + u1, f.top + v1});
    steps.push_back(r);
  }
  return steps;
}

std::vector<uint16_t> Scene::BaseLevels() const {
  const Model &m = *m_model;
  std::vector<uint16_t> levels;
  for (int c = 0; c < 4; ++c) levels.push_back(To16(m.lut[c][0]));
  return levels;
}

namespace {

// Renders one line; `mask` (may be null) receives 1 for each pixel covered by a defect.
void RenderLineImpl(const Scene::Model &m, const LineRequest &line, uint16_t *out, uint8_t *mask) {
  if (line.count <= 0) return;
  const double pitch = kMmPerInch / line.dpi;
  // Film coordinates: one of u, v is constant along the line.
  const bool lineAlongLength = (line.along == m.options.filmLength);
  const double offsetAlong = lineAlongLength ? m.marginLength + line.filmShift : m.marginWidth;
  const double constant =
      lineAlongLength ? m.AcrossToV(line.position) : line.position - m.marginLength - line.filmShift;
  // A line across a strip along y runs against the film's v.
  const bool againstV = !lineAlongLength && m.options.filmLength == Axis::Y;

  // Defects the line crosses.
  std::vector<const Defect *> defects;
  if (line.defects) {
    const float c = static_cast<float>(constant);
    for (const Defect &d : m.defects) {
      const bool crosses = lineAlongLength ? (c >= d.v0 && c < d.v1) : (c >= d.u0 && c < d.u1);
      if (crosses) defects.push_back(&d);
    }
  }
  // Picture shapes each frame's part of the line crosses.
  std::vector<std::vector<const Shape *>> shapes(m.frames.size());
  for (size_t f = 0; f < m.frames.size(); ++f) {
    const Rect &r = m.frames[f].rect;
    const float local = static_cast<float>(lineAlongLength ? constant - r.top : constant - r.left);
    for (const Shape &s : m.frames[f].picture.shapes) {
      const bool crosses =
          lineAlongLength ? (local >= s.v0 && local < s.v1) : (local >= s.u0 && local < s.u1);
      if (crosses) shapes[f].push_back(&s);
    }
  }

  // Grain cells grow with the pixel, and their spread shrinks as a pixel averages more.
  const float cell = std::max(kGrainCellMm, static_cast<float>(pitch));
  const float invCell = 1.0f / cell;
  const float spread = kGrainCellMm / cell;
  const float grainV = m.grainVisible * spread, grainIr = m.grainInfrared * spread;
  const bool bw = m.kind == FilmKind::BlackAndWhite;
  const uint64_t seed = m.options.seed;
  const float gain = static_cast<float>(std::max(0.0, line.gain));
  // The grain cell's coordinate across the line is the same for every pixel.
  auto cellOf = [invCell](float x) {
    return static_cast<uint64_t>(static_cast<int64_t>(std::floor(x * invCell)));
  };
  const float constantAt = static_cast<float>(constant);
  const uint64_t grainLine = (lineAlongLength ? HashB(cellOf(constantAt)) : HashA(cellOf(constantAt))) ^ seed;

  for (int i = 0; i < line.count; ++i) {
    const double along = line.start + (i + 0.5) * pitch - offsetAlong;
    const float u = static_cast<float>(lineAlongLength ? along : constant);
    const float v = static_cast<float>(lineAlongLength ? constant : againstV ? m.filmWidth - along : along);
    float t[4];
    int frame = -1;
    const Region region = m.HolderCovers(u, v, line.filmShift) ? Region::Holder : m.RegionAt(u, v, &frame);
    bool film = false;
    switch (region) {
      case Region::Holder: t[0] = t[1] = t[2] = t[3] = kHolderTransmission; break;
      case Region::Mount: t[0] = t[1] = t[2] = t[3] = kMountTransmission; break;
      case Region::Hole: t[0] = t[1] = t[2] = t[3] = 1.0f; break;
      case Region::Base:
        for (int c = 0; c < 4; ++c) t[c] = m.lut[c][0];
        film = true;
        break;
      case Region::Image: {
        const Frame &f = m.frames[frame];
        const float lu = u - static_cast<float>(f.rect.left), lv = v - static_cast<float>(f.rect.top);
        float rgb[3];
        Radiance(f.picture, shapes[frame].data(), static_cast<int>(shapes[frame].size()), lu, lv, f.invWidth,
                 f.invHeight, rgb);
        if (bw) {
          const int k = LutIndex(0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]);
          for (int c = 0; c < 4; ++c) t[c] = m.lut[c][k];
        } else {
          for (int c = 0; c < 3; ++c) t[c] = m.lut[c][LutIndex(rgb[c])];
          t[3] = m.lut[3][0];
        }
        film = true;
        break;
      }
    }
    bool covered = false;
    if (film) {
      if (grainV > 0) {
        const uint64_t h = HashMix(grainLine ^ (lineAlongLength ? HashA(cellOf(u)) : HashB(cellOf(v))));
        auto noise = [&](int shift) {
          return (static_cast<float>((h >> shift) & 0xFFFF) +
                  static_cast<float>((h >> (shift + 16)) & 0xFF) * 256.0f) /
                     65536.0f -
                 1.0f;
        };
        const float n0 = noise(0), n1 = bw ? n0 : noise(8), n2 = bw ? n0 : noise(24),
                    n3 = bw ? n0 : noise(40);
        t[0] *= 1.0f + grainV * n0;
        t[1] *= 1.0f + grainV * n1;
        t[2] *= 1.0f + grainV * n2;
        t[3] *= 1.0f + grainIr * n3;
      }
      for (const Defect *d : defects) {
        if (d->Covers(u, v)) {
          for (float &c : t) c *= d->transmission;
          covered = true;
          break;
        }
      }
    }
    uint16_t *px = out + 4 * static_cast<size_t>(i);
    for (int c = 0; c < 4; ++c) px[c] = To16(t[c] * gain);
    if (mask) mask[i] = covered ? 1 : 0;
  }
}

}  // namespace

void Scene::RenderLine(const LineRequest &line, uint16_t *out) const {
  RenderLineImpl(*m_model, line, out, nullptr);
}

FrameImage Scene::RenderArea(double x0, double y0, double dpi, int width, int height, bool defects) const {
  FrameImage img;
  if (width <= 0 || height <= 0 || dpi <= 0) return img;
  img.width = width;
  img.height = height;
  img.rgbi.resize(static_cast<size_t>(width) * height * 4);
  img.defectMask.resize(static_cast<size_t>(width) * height);
  const double pitch = kMmPerInch / dpi;
  // Lines are independent and the scene is read-only: bands of lines render in parallel,
  // each into its own rows, so the picture is the same on any number of threads.
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range &rows) {
    LineRequest line;
    line.start = x0;
    line.dpi = dpi;
    line.count = width;
    for (int y = rows.start; y < rows.end; ++y) {
      line.position = y0 + (y + 0.5) * pitch;
      uint16_t *out = &img.rgbi[static_cast<size_t>(y) * width * 4];
      uint8_t *mask = &img.defectMask[static_cast<size_t>(y) * width];
      line.defects = true;
      RenderLineImpl(*m_model, line, out, mask);
      if (!defects && std::find(mask, mask + width, 1) != mask + width) {
        line.defects = false;
        RenderLineImpl(*m_model, line, out, nullptr);
      }
    }
  });
  return img;
}

FrameImage Scene::RenderFrame(int frame, double dpi, bool defects) const {
  if (frame < 0 || frame >= static_cast<int>(Frames().size()) || dpi <= 0) return {};
  const Rect &r = Frames()[frame];
  const double pitch = kMmPerInch / dpi;
  return RenderArea(r.left, r.top, dpi, static_cast<int>(r.Width() / pitch),
                    static_cast<int>(r.Height() / pitch), defects);
}

bool Scene::DefectAt(double x, double y) const {
  LineRequest line;
  line.position = y;
  line.dpi = kMmPerInch;  // one pixel of 1 mm whose centre is x
  line.start = x - 0.5;
  line.count = 1;
  uint16_t px[4];
  uint8_t covered = 0;
  RenderLineImpl(*m_model, line, px, &covered);
  return covered != 0;
}

}  // namespace tavro::simfilm
