// Milestone: the main program's scanner wrapper loads the staged HX driver library under
// its HX name and, in front of the simulated HX scanner, finds and opens it (warm-up,
// calibration and shading run) with no film in the loader. The person then pushes a
// negative strip into the loader's entry (the profile's insert_strip): the wrapper's next
// status poll sees the entry sensor change and the loader takes the strip in, which brings
// its first frame (the scene's last) to the window. The wrapper then scans
// the device's whole area (7200 pixels by 4740 lines at 5000 dpi) at 2500 dpi with the
// infrared channel into the raw RGB and infrared files, which hold the requested area and,
// against the film's ground truth, its picture.
//
// The wrapper identifies itself with the full inquiry block, so the driver mirrors the
// area across the sensor (from sensor pixel W - right + edge on) and turns round every
// line that the device's mirrored optics deliver: the files hold the film the right way
// round, from the machine edge plus the area's left on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock.h"
#include "filmmatch.h"
#include "simfilm.h"
#include "stagedscanner.h"
#include "tavroscanner.h"

namespace {

namespace fs = std::filesystem;
namespace film = tavro::simfilm;

const char *kLibrary = TAVRO_STAGE_FILE("plugins/libHXZM41QK.so");
constexpr int kDpi = 2500;
constexpr int kBaseDpi = 5000;  // the sensor's pixels an inch on the film
constexpr double kPixelMm = 25.4 / kDpi;
constexpr double kSensorNoise = 96;  // the simulated sensor's largest noise, 16-bit units
// The film base's red lies at the top of the samples at the exposures the wrapper sends
// without a D-min alignment (which would set them from the base): the sensor clips it, and
// after the shading's gains (below 1 towards the line's ends) a clipped sample reads from
// about 52000 up. The fits leave out samples from here up.
constexpr double kClip = 50000;

// A whole-number value of the driver's model log ("Name = value"), -1 when missing.
int ModelLogValue(const fs::path &log, const std::string &name) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + " = ", 0) == 0) return std::atoi(line.c_str() + name.size() + 3);
  return -1;
}

class TavroScannerHx : public tavrotest::StagedFilmTest {
 protected:
  void SetUp() override {
    StagedFilmTest::SetUp();
    scene = film::Scene::Create("negative-135");
    ASSERT_TRUE(scene);
    ASSERT_NO_FATAL_FAILURE(OpenProfile(kLibrary, "HXZM41QK", "profile = hx-93\ninsert_strip = 1\n", 1));
  }
};

// Where the scan lies on the rendered truth: the truth holds `margin` pixels more on each
// side across and the lines from the scene's y = 0; a scanned pixel (x, y) is the truth's
// (x + margin + dx, y + dy).
struct Placement {
  int width = 0, truthWidth = 0, margin = 0, dx = 0, dy = 0;
  size_t operator()(size_t p) const {
    const int x = static_cast<int>(p % width), y = static_cast<int>(p / width);
    return static_cast<size_t>(y + dy) * truthWidth + (x + margin + dx);
  }
};

// The correlation of the scanned green with the truth's at a placement, every step-th
// pixel and line.
double Correlation(const std::vector<uint16_t> &rgb, int height, const film::FrameImage &truth,
                   const Placement &at, int step) {
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = 0; y < height; y += step)
    for (int x = 0; x < at.width; x += step) {
      const size_t p = static_cast<size_t>(y) * at.width + x;
      const double a = rgb[3 * p + 1], b = truth.rgbi[4 * at(p) + 1];
      n += 1;
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
  const double cov = sab / n - sa / n * sb / n, va = saa / n - sa / n * sa / n,
               vb = sbb / n - sb / n * sb / n;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : -1;
}

// The position (in samples of the profile) where a profile first falls below half way
// from `from` to `to` level, walking from its start; -1 if it never does.
double Crossing(const std::vector<double> &profile, double from, double to) {
  const double half = (from + to) / 2;
  for (size_t i = 1; i < profile.size(); ++i) {
    const bool before = (profile[i - 1] - half) * (from - half) > 0;
    const bool after = (profile[i] - half) * (from - half) > 0;
    if (before && !after) return i - 1 + (profile[i - 1] - half) / (profile[i - 1] - profile[i]);
  }
  return -1;
}

// The scene's x (mm) where the scanned columns begin, found from the columns' green means
// against the truth's along the whole strip at a tenth of the resolution: the strip lies
// in the loader where the load left it.
double FindSceneLeft(const std::vector<uint16_t> &rgb, int width, int height, const film::Scene &scene) {
  constexpr int kBin = 10;
  const double coarseMm = kPixelMm * kBin;
  std::vector<double> columns(static_cast<size_t>(width / kBin), 0.0);
  for (int y = 0; y < height; y += 4)
    for (int x = 0; x < width / kBin * kBin; ++x) columns[x / kBin] += rgb[3 * (size_t(y) * width + x) + 1];
  const film::Rect strip = scene.Film(), frame = scene.Frames().front();
  const double from = strip.left - width * kPixelMm;
  const int truthWidth = static_cast<int>((strip.Width() + 2 * width * kPixelMm) / coarseMm);
  const int truthLines = static_cast<int>(frame.Height() / coarseMm);
  const film::FrameImage truth =
      scene.RenderArea(from, frame.top, kDpi / kBin, truthWidth, truthLines, false);
  std::vector<double> truthColumns(static_cast<size_t>(truthWidth), 0.0);
  for (int y = 0; y < truthLines; ++y)
    for (int x = 0; x < truthWidth; ++x) truthColumns[x] += truth.rgbi[4 * (size_t(y) * truthWidth + x) + 1];
  const size_t n = columns.size();
  double best = -2;
  size_t at = 0;
  for (size_t o = 0; o + n <= truthColumns.size(); ++o) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < n; ++i) {
      const double a = columns[i], b = truthColumns[o + i];
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
    }
    const double cov = sab / n - sa / n * sb / n, va = saa / n - sa / n * sa / n,
                 vb = sbb / n - sb / n * sb / n;
    const double c = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : -1;
    if (c > best) best = c, at = o;
  }
  return from + static_cast<double>(at) * coarseMm;
}

// One frame edge measured on the scan: a profile of green means across it, walked from
// the film base into the frame, crosses half way between the base (its fitted level) and
// the frame beside the edge where the truth puts the edge.
struct EdgeCase {
  const char *name;
  bool across;    // a left or right edge (column means), else a top or bottom edge (line means)
  double at;      // the edge in pixels of the scan (pixel centres at whole numbers)
  int frameSide;  // +1: the frame lies at higher indices, -1: at lower
};

// The loader's intake leaves the strip's first frame (the scene's last) under the window:
// the head fed to the mid sensor and 525 steps on, and the first-ready step back, so
// across the frame lands within a few millimetres of the area's centre. The colour follows the clean picture
// after one linear fit per channel within the simulated noise, at a placement a pixel off fits clearly worse;
// every frame edge the area holds lies within one pixel of the ground-truth rectangle,
// and the infrared is dark where the defect mask marks the film.
TEST_F(TavroScannerHx, StatusPollLoadsTheStripAndTheWholeAreaShowsItsFirstFrame) {
  EXPECT_EQ(scanner.GetModelCode(), 93);
  const uint64_t waitFrom = tavro::clock::SimulatedTimeUs();
  while (scanner.m_nHolderState.load() != 1 && tavro::clock::SimulatedTimeUs() - waitFrom < 600'000'000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(scanner.m_nHolderState.load(), 1) << "the status poll loads the strip";
  scanner.StopPoller();
  EXPECT_EQ(scanner.m_nFrameIndex, 0);

  const float left = 0.0f, top = 0.0f, right = 1.44f, bottom = 0.948f;
  ASSERT_TRUE(ScanArea(kDpi, left, top, right, bottom, kColorRGBI16));
  auto units = [](float inches) { return static_cast<int>(inches * kBaseDpi); };
  ASSERT_EQ(units(right), 7200);
  ASSERT_EQ(units(bottom), 4740);
  const int width = scanner.m_nWidth, height = scanner.m_nHeight;
  EXPECT_EQ(width, 3600);
  EXPECT_EQ(height, 2370);
  EXPECT_EQ(scanner.m_bHasIR, 1);
  const std::vector<uint16_t> rgb = tavrotest::ReadSamples16(m_work / "rgb.raw");
  const std::vector<uint16_t> ir = tavrotest::ReadSamples16(m_work / "ir.raw");
  ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
  ASSERT_EQ(ir.size(), size_t(width) * height);

  // Across, the driver's window starts at sensor pixel W - right + edge: its model log
  // names it. Turned round, the lines show the film plane from the machine edge on, where
  // the strip lies shifted as the load left it.
  const fs::path log = m_work / "HXZMQA.TXT";
  const int edge = ModelLogValue(log, "Machine Edge"), xPos = ModelLogValue(log, "ScanXPos");
  ASSERT_GT(edge, 0);
  EXPECT_EQ(xPos, 7200 - units(right) + edge);
  const double sceneLeft = FindSceneLeft(rgb, width, height, *scene);

  // The scan's lines found on the truth from the scene's top (a margin across): roughly
  // by the correlation of the green, to the pixel by the fit's residual, then to a 64th of
  // a pixel both ways.
  Placement at;
  at.width = width;
  at.margin = 16;
  at.truthWidth = width + 2 * at.margin;
  const auto residual = [&](const film::FrameImage &t, const Placement &p) {
    const tavrotest::FilmFit f = tavrotest::FitFilm(rgb, 3, t, p, 7, kClip);
    return f.rms[0] + f.rms[1] + f.rms[2];
  };
  {
    const int truthHeight = static_cast<int>(scene->HolderHeight() / kPixelMm);
    const film::FrameImage whole =
        scene->RenderArea(sceneLeft - at.margin * kPixelMm, 0, kDpi, at.truthWidth, truthHeight, false);
    double best = -2;
    for (int dy = 0; dy + height <= truthHeight; dy += 2) {
      Placement p = at;
      p.dy = dy;
      const double c = Correlation(rgb, height, whole, p, 8);
      if (c > best) best = c, at.dy = dy;
    }
    const int coarse = at.dy;
    double least = 1e300;
    for (int dy = std::max(coarse - 3, 0); dy <= coarse + 3 && dy + height <= truthHeight; ++dy)
      for (int dx = -at.margin + 1; dx < at.margin; ++dx) {
        Placement p = at;
        p.dx = dx;
        p.dy = dy;
        const double r = residual(whole, p);
        if (r < least) least = r, at.dx = dx, at.dy = dy;
      }
  }
  // The fine truth holds the margin on every side; (fx, fy) is the scan's offset on it.
  double fx = at.dx, fy = at.dy;
  const auto render = [&](double ox, double oy) {
    return scene->RenderArea(sceneLeft + (ox - at.margin) * kPixelMm, (oy - at.margin) * kPixelMm, kDpi,
                             at.truthWidth, height + 2 * at.margin, false);
  };
  Placement fine = at;
  fine.dx = 0;
  fine.dy = at.margin;
  // Hard edges of the picture that cross a line or column between the scan's and the
  // truth's samples differ by a whole step: the offsets are found to a 64th of a pixel.
  for (const double unit : {1.0 / 8, 1.0 / 64})
    for (int axis = 0; axis < 2; ++axis) {
      double bestOffset = 0, bestResidual = 1e300;
      for (int k = -4; k <= 4; ++k) {
        const double o = k * unit;
        const double r = residual(axis ? render(fx, fy + o) : render(fx + o, fy), fine);
        if (r < bestResidual) bestResidual = r, bestOffset = o;
      }
      (axis ? fy : fx) += bestOffset;
    }
  const film::FrameImage truth = render(fx, fy);
  // The fits leave out the picture's hard edges (a step of more than kHardEdge between
  // neighbours) and the defects with their neighbours (a scratch a line thick): there a
  // placement a fraction of a 64th of a pixel off still flips a sample.
  film::FrameImage fitTruth = truth;
  constexpr int kHardEdge = 4000;
  for (int y = 1; y + 1 < fitTruth.height; ++y)
    for (int x = 1; x + 1 < fitTruth.width; ++x) {
      const size_t q = static_cast<size_t>(y) * fitTruth.width + x;
      for (const size_t n : {q - 1, q + 1, q - fitTruth.width, q + fitTruth.width}) {
        if (truth.defectMask[n]) fitTruth.defectMask[q] = 1;
        for (int c = 0; c < 3; ++c)
          if (std::abs(truth.rgbi[4 * q + c] - truth.rgbi[4 * n + c]) > kHardEdge) fitTruth.defectMask[q] = 1;
      }
    }
  const tavrotest::FilmFit fit = tavrotest::FitFilm(rgb, 3, fitTruth, fine, 3, kClip);
  ASSERT_GT(fit.compared, rgb.size() / 10);
  // The sensor's noise is at most kSensorNoise before the gains: its RMS after them
  // stays below that times the slope, while a pixel off leaves the picture's own detail.
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(fit.slope[c], 0.2) << "channel " << c;
    EXPECT_LT(fit.rms[c], kSensorNoise * fit.slope[c]) << "channel " << c;
  }
  for (const auto &[dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
    Placement off = fine;
    off.dx += dx;
    off.dy += dy;
    const tavrotest::FilmFit worse = tavrotest::FitFilm(rgb, 3, fitTruth, off, 3, kClip);
    for (int c = 0; c < 3; ++c)
      EXPECT_GT(worse.rms[c], 1.5 * fit.rms[c]) << "shift " << dx << "," << dy << " channel " << c;
  }

  // The frame under the window: scanned column x shows the scene at x0 + (x + 0.5)
  // pixels, line y at y0 + (y + 0.5) pixels.
  const double x0 = sceneLeft + fx * kPixelMm, y0 = fy * kPixelMm;
  const film::Rect frame = scene->Frames().back();
  const double centreOff = (frame.left + frame.right) / 2 - (x0 + width * kPixelMm / 2);
  EXPECT_LT(std::fabs(centreOff), 8.0) << "the scene's last frame under the window";
  const double leftColumn = (frame.left - x0) / kPixelMm - 0.5,
               rightColumn = (frame.right - x0) / kPixelMm - 0.5;
  const double topLine = (frame.top - y0) / kPixelMm - 0.5, bottomLine = (frame.bottom - y0) / kPixelMm - 0.5;
  std::printf(
      "frame centre %.3f mm across from the area's centre; columns %.2f to %.2f of %d, lines %.2f to %.2f of "
      "%d\n",
      centreOff, leftColumn, rightColumn, width, topLine, bottomLine, height);

  // Green means of the columns over the frame's lines and of the lines over the frame's
  // columns, each inside the area and 10 pixels clear of the frame's other edges.
  const int lineFrom = std::max(0, static_cast<int>(topLine) + 10),
            lineTo = std::min(height, static_cast<int>(bottomLine) - 10);
  const int columnFrom = std::max(0, static_cast<int>(leftColumn) + 10),
            columnTo = std::min(width, static_cast<int>(rightColumn) - 10);
  ASSERT_GT(lineTo - lineFrom, 100);
  ASSERT_GT(columnTo - columnFrom, 100);
  std::vector<double> across(width, 0.0), down(height, 0.0);
  for (int y = lineFrom; y < lineTo; ++y)
    for (int x = 0; x < width; ++x)
      across[x] += rgb[3 * (size_t(y) * width + x) + 1] / double(lineTo - lineFrom);
  for (int y = 0; y < height; ++y)
    for (int x = columnFrom; x < columnTo; ++x)
      down[y] += rgb[3 * (size_t(y) * width + x) + 1] / double(columnTo - columnFrom);
  const double base = fit.slope[1] * scene->BaseLevels()[1] + fit.intercept[1];
  // Each edge's profile reaches kReach samples into the frame and, on the base's side, as
  // far as the area allows up to kReach (at least kBaseReach).
  constexpr int kReach = 30, kBaseReach = 5;
  int checkedAcross = 0, checkedDown = 0;
  for (const EdgeCase &c : {EdgeCase{"left", true, leftColumn, +1}, EdgeCase{"right", true, rightColumn, -1},
                            EdgeCase{"top", false, topLine, +1}, EdgeCase{"bottom", false, bottomLine, -1}}) {
    const std::vector<double> &profile = c.across ? across : down;
    const int size = c.across ? width : height;
    const int e = static_cast<int>(std::lround(c.at));
    const int baseReach = std::min(kReach, c.frameSide > 0 ? e : size - 1 - e);
    const int frameReach = c.frameSide > 0 ? size - 1 - e : e;
    if (baseReach < kBaseReach || frameReach < kReach) {
      std::printf("the frame's %s edge at %.2f of %d samples lies outside the area or too near its side\n",
                  c.name, c.at, size);
      continue;
    }
    (c.across ? checkedAcross : checkedDown) += 1;
    std::vector<double> walk;  // from the base into the frame
    for (int k = -baseReach; k <= kReach; ++k) walk.push_back(profile[e + c.frameSide * k]);
    double frameLevel = 0;
    for (int k = 5; k < kReach; ++k) frameLevel += walk[baseReach + k] / (kReach - 5);
    const double crossing = Crossing(walk, base, frameLevel);
    ASSERT_GE(crossing, 0) << c.name;
    EXPECT_NEAR(e + c.frameSide * (crossing - baseReach), c.at, 1.0) << "the frame's " << c.name << " edge";
  }
  EXPECT_GE(checkedAcross, 1);
  EXPECT_GE(checkedDown, 1);

  // The infrared: dark on the defects, clear elsewhere, away from the defects' borders
  // (where a fraction of a pixel decides between the two).
  const tavrotest::InfraredMatch dark = tavrotest::MatchInfrared(ir, 1, 0, truth, fine);
  ASSERT_GT(dark.flagged, 20u) << "the area holds defects";
  EXPECT_GT(dark.level, 20000);
  size_t inner = 0, innerWrong = 0;
  for (int y = 1; y + 1 < height; ++y)
    for (int x = 1; x + 1 < width; ++x) {
      const size_t p = static_cast<size_t>(y) * width + x, q = fine(p);
      const uint8_t on = truth.defectMask[q];
      if (truth.defectMask[q - 1] != on || truth.defectMask[q + 1] != on ||
          truth.defectMask[q - truth.width] != on || truth.defectMask[q + truth.width] != on)
        continue;
      inner += on;
      innerWrong += (ir[p] < 0.5 * dark.level) != (on != 0);
    }
  ASSERT_GT(inner, 20u);
  EXPECT_LT(innerWrong, inner / 10) << "of " << inner << " defect pixels inside their borders";
}

}  // namespace
