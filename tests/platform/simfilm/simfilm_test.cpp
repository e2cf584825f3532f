// The synthetic film: determinism, frames and gaps where the ground truth puts them at
// two resolutions and both strip orientations, film holes, defects in the infrared
// channel exactly inside the mask, black-and-white silver showing in the infrared, and
// the options that change the film or its holder (faded dyes, film transport, the strip
// holder's frame windows).
#include "simfilm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace tavro::simfilm;

namespace {

constexpr double kMmPerInch = 25.4;

std::vector<uint16_t> Line(const Scene &s, LineRequest r) {
  std::vector<uint16_t> out(static_cast<size_t>(r.count) * 4);
  s.RenderLine(r, out.data());
  return out;
}

TEST(SimFilmScene, NamesCreateScenesAndUnknownNamesDoNot) {
  for (const std::string &name : Scene::Names()) {
    auto s = Scene::Create(name);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->Name(), name);
    EXPECT_FALSE(s->Frames().empty()) << name;
    for (const Rect &f : s->Frames()) {
      EXPECT_GT(f.Width(), 20) << name;
      EXPECT_TRUE(s->Film().Contains(f.left, f.top)) << name;
    }
  }
  EXPECT_FALSE(Scene::Create("negative-136"));
  EXPECT_EQ(Scene::Create("negative-135")->Frames().size(), 6u);
  EXPECT_EQ(Scene::Create("negative-120")->Frames().size(), 3u);
  EXPECT_EQ(Scene::Create("slide-mounted")->Frames().size(), 1u);
  EXPECT_TRUE(Scene::Create("bw-135")->HasFilmHoles());
  EXPECT_FALSE(Scene::Create("negative-120")->HasFilmHoles());
}

TEST(SimFilmScene, SameSeedGivesTheSameLines) {
  SceneOptions a, b, other;
  a.seed = b.seed = 42;
  other.seed = 43;
  for (const std::string &name : Scene::Names()) {
    auto s1 = Scene::Create(name, a), s2 = Scene::Create(name, b), s3 = Scene::Create(name, other);
    LineRequest r;
    r.dpi = 1200;
    r.count = static_cast<int>(s1->HolderWidth() / kMmPerInch * r.dpi);
    bool anyDifferent = false;
    for (double y = 2; y < s1->HolderHeight(); y += 3.7) {
      r.position = y;
      EXPECT_EQ(Line(*s1, r), Line(*s2, r)) << name << " y=" << y;
      anyDifferent = anyDifferent || Line(*s1, r) != Line(*s3, r);
    }
    EXPECT_TRUE(anyDifferent) << name;
  }
}

struct GeometryCase {
  const char *scene;
  double dpi;
  Axis filmLength;
};

void PrintTo(const GeometryCase &c, std::ostream *os) {
  *os << c.scene << "@" << c.dpi << (c.filmLength == Axis::X ? "x" : "y");
}

class SimFilmGeometry : public ::testing::TestWithParam<GeometryCase> {};

// A line along the strip through the frames' upper part: every pixel whose centre lies in
// a frame shows picture, every other pixel on the film shows film base, and pixels off
// the film show the holder.
TEST_P(SimFilmGeometry, FramesAndGapsWhereTheGroundTruthSays) {
  const GeometryCase &c = GetParam();
  SceneOptions options;
  options.filmLength = c.filmLength;
  auto s = Scene::Create(c.scene, options);
  ASSERT_TRUE(s);
  const Rect film = s->Film();
  const Rect first = s->Frames()[0];
  const bool alongX = c.filmLength == Axis::X;
  const double pitch = kMmPerInch / c.dpi;
  LineRequest r;
  r.dpi = c.dpi;
  r.along = c.filmLength;
  r.defects = false;
  // 30 % into the frame across the strip from the frames' top edge: sky, never the wedge or
  // the deep shadow. A strip along y lies turned a quarter clockwise: that edge on the right.
  r.position = alongX ? first.top + 0.3 * first.Height() : first.right - 0.3 * first.Width();
  r.count = static_cast<int>((alongX ? s->HolderWidth() : s->HolderHeight()) / pitch);
  const std::vector<uint16_t> line = Line(*s, r);
  const std::vector<uint16_t> base = s->BaseLevels();
  const bool mounted = std::string(c.scene) == "slide-mounted";

  int framePixels = 0, basePixels = 0;
  for (int i = 0; i < r.count; ++i) {
    const double along = (i + 0.5) * pitch;
    const double x = alongX ? along : r.position, y = alongX ? r.position : along;
    const uint16_t *px = &line[static_cast<size_t>(i) * 4];
    bool inFrame = false;
    for (const Rect &f : s->Frames()) inFrame = inFrame || f.Contains(x, y);
    bool baseLike = true;
    for (int k = 0; k < 3; ++k) baseLike = baseLike && std::abs(px[k] - base[k]) <= 0.08 * base[k] + 2;
    const std::string where = "pixel " + std::to_string(i);
    if (inFrame) {
      EXPECT_FALSE(baseLike) << where;
      EXPECT_GT(std::max({px[0], px[1], px[2]}), 200) << where;
      ++framePixels;
    } else if (film.Contains(x, y) && !mounted) {
      EXPECT_TRUE(baseLike) << where << " " << px[0] << " " << px[1] << " " << px[2];
      ++basePixels;
    } else {
      for (int k = 0; k < 4; ++k) EXPECT_LT(px[k], 40) << where;
    }
  }
  const double frameMm = s->Frames().size() * (alongX ? first.Width() : first.Height());
  EXPECT_NEAR(framePixels * pitch, frameMm, s->Frames().size() * 2 * pitch);
  if (!mounted) {
    EXPECT_GT(basePixels, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SimFilmGeometry,
    ::testing::Values(GeometryCase{"negative-135", 300, Axis::X}, GeometryCase{"negative-135", 1200, Axis::X},
                      GeometryCase{"slide-135", 300, Axis::X}, GeometryCase{"slide-135", 1200, Axis::Y},
                      GeometryCase{"bw-135", 300, Axis::Y}, GeometryCase{"bw-135", 1200, Axis::X},
                      GeometryCase{"negative-120", 300, Axis::X}, GeometryCase{"negative-120", 1200, Axis::Y},
                      GeometryCase{"slide-mounted", 300, Axis::X},
                      GeometryCase{"slide-mounted", 1200, Axis::X}),
    [](const auto &info) {
      std::string n = std::string(info.param.scene) + "_" + std::to_string(static_cast<int>(info.param.dpi)) +
                      (info.param.filmLength == Axis::X ? "_x" : "_y");
      for (char &ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// The perforations pass all light; between them lies film base.
TEST(SimFilmScene, FilmHolesPassAllLight) {
  auto s = Scene::Create("negative-135");
  ASSERT_FALSE(s->FilmHoles().empty());
  const Rect hole = s->FilmHoles()[0];
  LineRequest r;
  r.dpi = 1200;
  r.position = (hole.top + hole.bottom) / 2;
  r.count = static_cast<int>(s->HolderWidth() / kMmPerInch * r.dpi);
  const std::vector<uint16_t> line = Line(*s, r);
  int open = 0;
  for (int i = 0; i < r.count; ++i) {
    const double x = (i + 0.5) * kMmPerInch / r.dpi;
    bool inHole = false;
    for (const Rect &h : s->FilmHoles()) inHole = inHole || h.Contains(x, r.position);
    if (inHole) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(line[i * 4 + k], 65535) << i;
      ++open;
    } else {
      EXPECT_LT(line[i * 4 + 1], 65535 * 0.5) << i;
    }
  }
  EXPECT_GT(open, 40 * 1.98 / kMmPerInch * r.dpi);  // some 48 holes along a strip
}

class SimFilmDefects : public ::testing::TestWithParam<const char *> {};

// Dust, hair and scratches darken the infrared channel exactly where the mask says, and
// the colour channels there only; the rest of the infrared channel is clear film.
TEST_P(SimFilmDefects, InfraredShowsDefectsExactlyInsideTheMask) {
  auto s = Scene::Create(GetParam());
  const std::vector<uint16_t> base = s->BaseLevels();
  for (int frame : {0, static_cast<int>(s->Frames().size()) - 1}) {
    const FrameImage dirty = s->RenderFrame(frame, 900, true);
    const FrameImage clean = s->RenderFrame(frame, 900, false);
    ASSERT_GT(dirty.width, 0);
    ASSERT_EQ(dirty.rgbi.size(), clean.rgbi.size());
    EXPECT_EQ(dirty.defectMask, clean.defectMask);
    size_t masked = 0;
    for (size_t p = 0; p < dirty.defectMask.size(); ++p) {
      const uint16_t ir = dirty.rgbi[p * 4 + 3];
      if (dirty.defectMask[p]) {
        ++masked;
        ASSERT_LT(ir, 0.25 * base[3]) << p;
        for (int k = 0; k < 4; ++k) ASSERT_LE(dirty.rgbi[p * 4 + k], clean.rgbi[p * 4 + k]) << p;
      } else {
        ASSERT_NEAR(ir, base[3], 0.02 * base[3]) << p;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(dirty.rgbi[p * 4 + k], clean.rgbi[p * 4 + k]) << p;
      }
      ASSERT_NEAR(clean.rgbi[p * 4 + 3], base[3], 0.02 * base[3]) << p;
    }
    EXPECT_GT(masked, 50u) << "frame " << frame;
    EXPECT_LT(masked, dirty.defectMask.size() / 20) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(ColourFilm, SimFilmDefects,
                         ::testing::Values("negative-135", "slide-135", "negative-120"),
                         [](const auto &info) {
                           std::string n = info.param;
                           for (char &ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST(SimFilmScene, DefectAtAgreesWithTheMask) {
  auto s = Scene::Create("negative-135");
  const double dpi = 600, pitch = kMmPerInch / dpi;
  const Rect f = s->Frames()[2];
  const FrameImage img = s->RenderFrame(2, dpi);
  size_t agree = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      agree += s->DefectAt(f.left + (x + 0.5) * pitch, f.top + (y + 0.5) * pitch) ==
               (img.defectMask[static_cast<size_t>(y) * img.width + x] != 0);
  // Rounding may move a point on a defect's very edge.
  EXPECT_GE(agree, img.defectMask.size() - 5);
  SceneOptions none;
  none.dustPerFrame = none.hairsPerFrame = none.scratchesPerFrame = 0;
  const FrameImage spotless = Scene::Create("negative-135", none)->RenderFrame(2, dpi);
  EXPECT_EQ(std::count(spotless.defectMask.begin(), spotless.defectMask.end(), 1), 0);
}

double Correlation(const std::vector<double> &a, const std::vector<double> &b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size();
  mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// Silver blocks infrared: a black-and-white frame's infrared channel is the picture.
TEST(SimFilmScene, BlackAndWhiteInfraredShowsTheImage) {
  SceneOptions clean;
  clean.dustPerFrame = clean.hairsPerFrame = clean.scratchesPerFrame = 0;
  auto s = Scene::Create("bw-135", clean);
  const FrameImage img = s->RenderFrame(1, 300);
  std::vector<double> green, ir;
  for (size_t p = 0; p < img.defectMask.size(); ++p) {
    EXPECT_EQ(img.rgbi[p * 4], img.rgbi[p * 4 + 1]);
    green.push_back(img.rgbi[p * 4 + 1]);
    ir.push_back(img.rgbi[p * 4 + 3]);
  }
  EXPECT_GT(Correlation(green, ir), 0.99);
  const auto [lo, hi] = std::minmax_element(ir.begin(), ir.end());
  EXPECT_LT(*lo, 0.2 * *hi);
}

// The picture has real work in it: deep shadows, highlights, saturated and neutral areas.
TEST(SimFilmScene, FramesHoldShadowsHighlightsAndSaturatedColour) {
  auto s = Scene::Create("slide-135");
  const FrameImage img = s->RenderFrame(0, 300, false);
  int dark = 0, bright = 0, saturated = 0, neutral = 0;
  for (size_t p = 0; p < img.defectMask.size(); ++p) {
    const uint16_t *px = &img.rgbi[p * 4];
    const int mx = std::max({px[0], px[1], px[2]}), mn = std::min({px[0], px[1], px[2]});
    dark += mx < 200;
    bright += mn > 50000;
    saturated += mx > 20000 && mn < mx / 20;
    neutral += mx > 2000 && mn > 0.9 * mx;
  }
  EXPECT_GT(dark, 100);
  EXPECT_GT(bright, 100);
  EXPECT_GT(saturated, 100);
  EXPECT_GT(neutral, 100);
}

TEST(SimFilmScene, FadedDyesWeakenTheRedAbsorbingDye) {
  SceneOptions faded;
  faded.fadedDyes = true;
  auto fresh = Scene::Create("slide-135"), old = Scene::Create("slide-135", faded);
  const FrameImage a = fresh->RenderFrame(0, 150, false), b = old->RenderFrame(0, 150, false);
  double ratio[3] = {0, 0, 0};
  for (size_t p = 0; p < a.defectMask.size(); ++p)
    for (int k = 0; k < 3; ++k) ratio[k] += (b.rgbi[p * 4 + k] + 1.0) / (a.rgbi[p * 4 + k] + 1.0);
  EXPECT_GT(ratio[0], ratio[1]);
  EXPECT_GT(ratio[1], ratio[2]);
  EXPECT_GT(ratio[2], a.defectMask.size() * 0.999);
}

// A yellowed negative passes more blue where it is dense and nothing else changes; the
// option leaves other film kinds alone.
TEST(SimFilmScene, YellowedFilmWeakensTheYellowDyeOfNegatives) {
  SceneOptions yellowed;
  yellowed.yellowedFilm = true;
  auto fresh = Scene::Create("negative-135"), old = Scene::Create("negative-135", yellowed);
  const FrameImage a = fresh->RenderFrame(0, 100, false), b = old->RenderFrame(0, 100, false);
  double blue[2] = {0, 0};
  for (size_t p = 0; p < a.defectMask.size(); ++p) {
    for (int k : {0, 1, 3}) ASSERT_EQ(a.rgbi[p * 4 + k], b.rgbi[p * 4 + k]);
    ASSERT_GE(b.rgbi[p * 4 + 2], a.rgbi[p * 4 + 2]);
    blue[0] += a.rgbi[p * 4 + 2];
    blue[1] += b.rgbi[p * 4 + 2];
  }
  EXPECT_GT(blue[1], blue[0] * 1.5);
  EXPECT_EQ(fresh->BaseLevels(), old->BaseLevels());
  auto slide = Scene::Create("slide-135"), slideOld = Scene::Create("slide-135", yellowed);
  EXPECT_EQ(slide->RenderFrame(0, 100, false).rgbi, slideOld->RenderFrame(0, 100, false).rgbi);
}

// Moving the film along its length moves everything on it, not the holder.
TEST(SimFilmScene, FilmShiftMovesTheFilm) {
  auto s = Scene::Create("negative-135");
  LineRequest r;
  r.dpi = 254;  // 0.1 mm a pixel
  r.position = s->Frames()[0].top + 5;
  r.count = 2400;
  const std::vector<uint16_t> still = Line(*s, r);
  r.filmShift = 3.8;
  const std::vector<uint16_t> moved = Line(*s, r);
  int same = 0, compared = 0;
  for (int i = 200; i < 2200; ++i) {
    ++compared;
    same += std::equal(&moved[(i + 38) * 4], &moved[(i + 38) * 4 + 4], &still[i * 4]);
  }
  EXPECT_GE(same, compared - 20);
  EXPECT_EQ(std::vector<uint16_t>(still.begin(), still.begin() + 4 * 50),
            std::vector<uint16_t>(moved.begin(), moved.begin() + 4 * 50));  // holder
}

// A longer exposure lifts the shadows above the 16-bit steps and clips the highlights.
TEST(SimFilmScene, GainScalesTheLightAndClips) {
  auto s = Scene::Create("slide-135");
  LineRequest r;
  r.dpi = 300;
  r.position = s->Frames()[0].top + 0.9 * s->Frames()[0].Height();  // the step wedge
  r.start = s->Frames()[0].left;
  r.count = 400;
  const std::vector<uint16_t> normal = Line(*s, r);
  r.gain = 8;
  const std::vector<uint16_t> bright = Line(*s, r);
  int clipped = 0;
  for (size_t k = 0; k < normal.size(); ++k) {
    if (normal[k] * 8 >= 65535 + 8) {
      EXPECT_EQ(bright[k], 65535) << k;
      ++clipped;
    } else {
      EXPECT_NEAR(bright[k], normal[k] * 8.0, 8.0) << k;
    }
  }
  EXPECT_GT(clipped, 0);
}

TEST(SimFilmScene, FrameSizesFollowTheResolution) {
  auto s = Scene::Create("negative-135");
  const FrameImage a = s->RenderFrame(0, 300), b = s->RenderFrame(0, 1200);
  EXPECT_EQ(a.width, static_cast<int>(36 / (kMmPerInch / 300)));
  EXPECT_EQ(a.height, static_cast<int>(24 / (kMmPerInch / 300)));
  EXPECT_EQ(b.width, static_cast<int>(36 / (kMmPerInch / 1200)));
  EXPECT_EQ(b.rgbi.size(), static_cast<size_t>(b.width) * b.height * 4);
  EXPECT_TRUE(s->RenderFrame(6, 300).rgbi.empty());
}

// The strip holder's frame windows: inside a window the film is what it is without them;
// outside, in every channel, the holder (so the infrared channel of colour film shows the
// window where the film alone shows no frame edge); the windows stay in the holder when the
// film moves; a mounted slide has none.
struct WindowCase {
  const char *name;
  const char *scene;
  Axis length;
  double filmShift;
};

class SimFilmHolderWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SimFilmHolderWindows, HolderCoversAllButTheWindows) {
  const WindowCase &c = GetParam();
  SceneOptions open, windows;
  open.filmLength = windows.filmLength = c.length;
  windows.holderWindows = true;
  auto plain = Scene::Create(c.scene, open), framed = Scene::Create(c.scene, windows);
  const double dpi = 254, pitch = kMmPerInch / dpi;  // 0.1 mm a pixel
  const int w = static_cast<int>(plain->HolderWidth() / pitch),
            h = static_cast<int>(plain->HolderHeight() / pitch);
  const uint16_t holder = plain->RenderArea(0, 0, dpi, 1, 1).rgbi[0];
  int inside = 0, covered = 0, irEdges = 0;
  std::vector<uint16_t> a(static_cast<size_t>(w) * 4), b(a.size());
  for (int y = 0; y < h; ++y) {
    LineRequest r;
    r.position = (y + 0.5) * pitch;
    r.dpi = dpi;
    r.count = w;
    r.along = Axis::X;
    r.filmShift = c.filmShift;
    plain->RenderLine(r, a.data());
    framed->RenderLine(r, b.data());
    for (int x = 0; x < w; ++x) {
      const double px = (x + 0.5) * pitch, py = r.position;
      // The window of a frame position: 0.5 mm around the frame; pixels within 0.1 mm of
      // a window's edge are left out.
      bool in = false, near = false;
      const bool mounted = std::string(c.scene) == "slide-mounted";
      for (const Rect &f : plain->Frames()) {
        in |= px > f.left - 0.4 && px < f.right + 0.4 && py > f.top - 0.4 && py < f.bottom + 0.4;
        near |= px > f.left - 0.6 && px < f.right + 0.6 && py > f.top - 0.6 && py < f.bottom + 0.6;
      }
      const uint16_t *pa = &a[size_t(x) * 4], *pb = &b[size_t(x) * 4];
      if (in || mounted) {
        ASSERT_TRUE(std::equal(pa, pa + 4, pb)) << c.name << " at " << px << ", " << py;
        ++inside;
      } else if (!near) {
        for (int k = 0; k < 4; ++k) ASSERT_EQ(pb[k], holder) << c.name << " at " << px << ", " << py;
        ++covered;
        irEdges += pa[3] > 8 * holder;  // the film alone passes infrared here
      }
    }
  }
  EXPECT_GT(inside, 0) << c.name;
  if (std::string(c.scene) != "slide-mounted") {
    EXPECT_GT(covered, 0) << c.name;
    EXPECT_GT(irEdges, 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SimFilmHolderWindows,
                         ::testing::Values(WindowCase{"Slide", "slide-135", Axis::X, 0},
                                           WindowCase{"Negative", "negative-135", Axis::X, 0},
                                           WindowCase{"SlideAlongY", "slide-135", Axis::Y, 0},
                                           WindowCase{"Negative120", "negative-120", Axis::X, 0},
                                           WindowCase{"SlideMovedHalfAFrame", "slide-135", Axis::X, 19},
                                           WindowCase{"Mounted", "slide-mounted", Axis::X, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// The wedge rectangles of the ground truth cover neutral steps that grow brighter, on
// strips along either axis.
TEST(SimFilmScene, WedgeStepsAreNeutralAndAscend) {
  for (Axis axis : {Axis::X, Axis::Y}) {
    SceneOptions options;
    options.grain = 0;
    options.filmLength = axis;
    const auto scene = Scene::Create("slide-135", options);
    const Rect frame = scene->Frames()[0];
    const std::vector<Rect> steps = scene->WedgeSteps(0);
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_TRUE(scene->WedgeSteps(6).empty());
    double previous = -1;
    for (const Rect &s : steps) {
      EXPECT_TRUE(frame.Contains(s.left, s.top) && frame.Contains(s.right - 0.01, s.bottom - 0.01));
      const double cx = (s.left + s.right) / 2, cy = (s.top + s.bottom) / 2;
      const FrameImage px = scene->RenderArea(cx, cy, 2540, 1, 1, false);  // one 10 µm pixel
      const int r = px.rgbi[0], g = px.rgbi[1], b = px.rgbi[2];
      EXPECT_LE(std::max({r, g, b}) - std::min({r, g, b}), std::max(3, r / 30)) << "neutral";
      EXPECT_GT(r, previous);
      previous = r;
    }
  }
}

// Areas render their lines on every core; the picture is the one the lines give rendered
// one after the other: with the defects, and for the clean picture every line a defect
// covers rendered again without them.
TEST(SimFilmScene, AreasEqualTheirLinesRenderedInTurn) {
  for (const char *name : {"negative-135", "slide-mounted"}) {
    const auto scene = tavro::simfilm::Scene::Create(name);
    const tavro::simfilm::Rect frame = scene->Frames()[0];
    const double dpi = 900, pitch = 25.4 / dpi;
    const int width = static_cast<int>(frame.Width() / pitch) + 9,
              height = static_cast<int>(frame.Height() / pitch) + 9;
    const double x0 = frame.left - 4 * pitch, y0 = frame.top - 4 * pitch;
    const tavro::simfilm::FrameImage dusty = scene->RenderArea(x0, y0, dpi, width, height, true);
    const tavro::simfilm::FrameImage clean = scene->RenderArea(x0, y0, dpi, width, height, false);
    ASSERT_EQ(dusty.rgbi.size(), static_cast<size_t>(width) * height * 4);
    EXPECT_EQ(dusty.defectMask, clean.defectMask) << name;
    std::vector<uint16_t> line(static_cast<size_t>(width) * 4);
    int coveredLines = 0;
    for (int y = 0; y < height; ++y) {
      tavro::simfilm::LineRequest request;
      request.position = y0 + (y + 0.5) * pitch;
      request.start = x0;
      request.dpi = dpi;
      request.count = width;
      scene->RenderLine(request, line.data());
      const auto at = [&](const tavro::simfilm::FrameImage &img) {
        return img.rgbi.begin() + static_cast<std::ptrdiff_t>(y) * width * 4;
      };
      ASSERT_TRUE(std::equal(line.begin(), line.end(), at(dusty))) << name << " line " << y;
      const auto mask = dusty.defectMask.begin() + static_cast<std::ptrdiff_t>(y) * width;
      if (std::find(mask, mask + width, 1) != mask + width) {
        ++coveredLines;
        request.defects = false;
        scene->RenderLine(request, line.data());
      }
      ASSERT_TRUE(std::equal(line.begin(), line.end(), at(clean))) << name << " clean line " << y;
    }
    EXPECT_GT(coveredLines, 0) << name;
  }
}
