// Milestone: the main program's scanner wrapper loads the staged HX driver library under
// its HX name and, in front of the simulated HX scanner, finds and opens it (warm-up,
// calibration and shading run) and scans the first frame's side and bottom edges of the
// negative strip at 2500 dpi into the raw RGB and infrared files, which hold the
// requested area and, against the film's ground truth, its picture.
//
// The wrapper identifies itself with the full inquiry block, so the driver mirrors the
// area across the sensor (from sensor pixel W - right + edge on) and turns round every
// line that the device's mirrored optics deliver: the files hold the film the right way
// round, from the machine edge plus the area's left on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "filmmatch.h"
#include "simfilm.h"
#include "stagedscanner.h"
#include "tavroscanner.h"

namespace {

namespace fs = std::filesystem;
namespace film = tavro::simfilm;

const char *kLibrary = TAVRO_STAGE_DIR "/plugins/libHXZM41QK.so";
constexpr int kDpi = 2500;
constexpr int kBaseDpi = 5000;  // the sensor's pixels an inch on the film
constexpr double kPixelMm = 25.4 / kDpi;
constexpr double kSensorPixelMm = 25.4 / kBaseDpi;
constexpr double kSensorNoise = 96;  // the simulated sensor's largest noise, 16-bit units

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
    ASSERT_NO_FATAL_FAILURE(OpenProfile(kLibrary, "HXZM41QK", "profile = hx-93\n", 1));
    scanner.StopPoller();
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

// The first frame's left edge (x = 15 mm, seen from the film base beside it) and its bottom
// edge, on the film. The colour follows the clean picture after one linear fit per
// channel within the simulated noise, at the placement the driver's window gives across
// (a pixel off fits clearly worse), the frame edges lie within one pixel of the
// ground-truth rectangle, and the infrared is dark where the defect mask marks the film.
TEST_F(TavroScannerHx, ScansTheFirstFramesEdgesAgainstTheGroundTruth) {
  EXPECT_EQ(scanner.GetModelCode(), 93);
  const float left = 0.41f, top = 0.48f, right = 1.34f, bottom = 0.947f;
  ASSERT_TRUE(ScanArea(kDpi, left, top, right, bottom, kColorRGBI16));
  auto units = [](float inches) { return static_cast<int>(inches * kBaseDpi); };
  const int width = scanner.m_nWidth, height = scanner.m_nHeight;
  const int pixels = (units(right) - units(left)) * kDpi / kBaseDpi;
  EXPECT_EQ(width, pixels + pixels % 2) << "an even number of pixels a line";
  EXPECT_EQ(height, (units(bottom) - units(top)) * kDpi / kBaseDpi);
  EXPECT_EQ(scanner.m_bHasIR, 1);
  const std::vector<uint16_t> rgb = tavrotest::ReadSamples16(m_work / "rgb.raw");
  const std::vector<uint16_t> ir = tavrotest::ReadSamples16(m_work / "ir.raw");
  ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
  ASSERT_EQ(ir.size(), size_t(width) * height);

  // Across, the driver's window starts at sensor pixel W - right + edge: its model log
  // names it. Turned round, the lines show the film from the machine edge plus the area's
  // left on.
  const fs::path log = m_work / "HXZMQA.TXT";
  const int edge = ModelLogValue(log, "Machine Edge"), xPos = ModelLogValue(log, "ScanXPos");
  ASSERT_GT(edge, 0);
  EXPECT_EQ(xPos, 7200 - units(right) + edge);
  const double filmLeft = (units(left) + edge) * kSensorPixelMm;

  // The scan's lines found on the truth from the scene's top (a margin across): roughly
  // by the correlation of the green, to the pixel by the fit's residual, then to an
  // eighth of a pixel both ways.
  Placement at;
  at.width = width;
  at.margin = 8;
  at.truthWidth = width + 2 * at.margin;
  const auto residual = [&](const film::FrameImage &t, const Placement &p) {
    const tavrotest::FilmFit f = tavrotest::FitFilm(rgb, 3, t, p, 7);
    return f.rms[0] + f.rms[1] + f.rms[2];
  };
  {
    const int truthHeight = static_cast<int>(scene->HolderHeight() / kPixelMm);
    const film::FrameImage whole =
        scene->RenderArea(filmLeft - at.margin * kPixelMm, 0, kDpi, at.truthWidth, truthHeight, false);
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
    return scene->RenderArea(filmLeft + (ox - at.margin) * kPixelMm, (oy - at.margin) * kPixelMm, kDpi,
                             at.truthWidth, height + 2 * at.margin, false);
  };
  Placement fine = at;
  fine.dx = 0;
  fine.dy = at.margin;
  for (int axis = 0; axis < 2; ++axis) {
    double bestOffset = 0, bestResidual = 1e300;
    for (int k = -4; k <= 4; ++k) {
      const double o = k / 8.0;
      const double r = residual(axis ? render(fx, fy + o) : render(fx + o, fy), fine);
      if (r < bestResidual) bestResidual = r, bestOffset = o;
    }
    (axis ? fy : fx) += bestOffset;
  }
  EXPECT_LE(std::fabs(fx), 1.0) << "the columns lie where the driver's window puts them";
  const film::FrameImage truth = render(fx, fy);

  const tavrotest::FilmFit fit = tavrotest::FitFilm(rgb, 3, truth, fine, 3);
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
    const tavrotest::FilmFit worse = tavrotest::FitFilm(rgb, 3, truth, off, 3);
    for (int c = 0; c < 3; ++c)
      EXPECT_GT(worse.rms[c], 1.5 * fit.rms[c]) << "shift " << dx << "," << dy << " channel " << c;
  }

  // The frame edges where the truth puts them: scanned column x shows the film at
  // x0 + (x + 0.5) pixels, line y at y0 + (y + 0.5) pixels.
  const film::Rect frame = scene->Frames().at(0);
  const double x0 = filmLeft + fx * kPixelMm, y0 = fy * kPixelMm;
  const double edgeColumn = (frame.left - x0) / kPixelMm - 0.5;
  const double edgeLine = (frame.bottom - y0) / kPixelMm - 0.5;
  ASSERT_GT(edgeColumn, 40);
  ASSERT_LT(edgeColumn, width - 40);
  ASSERT_GT(edgeLine, 40);
  ASSERT_LT(edgeLine, height - 30);
  // Green means of the columns over the frame's lines, walked from the film base beside
  // the frame into it, and of the lines below the frame's left part, walked from the
  // frame into the base below it; each edge is where the mean crosses half way between
  // the base (its fitted level) and the frame beside the edge.
  const int frameLines = static_cast<int>(edgeLine) - 10, frameColumn = static_cast<int>(edgeColumn) + 10;
  std::vector<double> across, down;
  for (int x = 0; x < width; ++x) {
    double sum = 0;
    for (int y = 0; y < frameLines; ++y) sum += rgb[3 * (size_t(y) * width + x) + 1];
    across.push_back(sum / frameLines);
  }
  for (int y = 0; y < height; ++y) {
    double sum = 0;
    for (int x = frameColumn; x < width; ++x) sum += rgb[3 * (size_t(y) * width + x) + 1];
    down.push_back(sum / (width - frameColumn));
  }
  const double base = fit.slope[1] * scene->BaseLevels()[1] + fit.intercept[1];
  auto mean = [](const std::vector<double> &profile, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += profile[i];
    return sum / (to - from);
  };
  const size_t acrossEdge = static_cast<size_t>(edgeColumn);
  const std::vector<double> fromBase(across.begin() + static_cast<long>(acrossEdge) - 30,
                                     across.begin() + static_cast<long>(acrossEdge) + 30);
  const double foundAcross =
      acrossEdge - 30.0 + Crossing(fromBase, base, mean(across, acrossEdge + 5, acrossEdge + 30));
  EXPECT_NEAR(foundAcross, edgeColumn, 1.0) << "the frame's left edge";
  const size_t downEdge = static_cast<size_t>(edgeLine);
  const std::vector<double> fromFrame(down.begin() + static_cast<long>(downEdge) - 30,
                                      down.begin() + static_cast<long>(downEdge) + 25);
  const double foundDown =
      downEdge - 30.0 + Crossing(fromFrame, mean(down, downEdge - 30, downEdge - 5), base);
  EXPECT_NEAR(foundDown, edgeLine, 1.0) << "the frame's bottom edge";

  // The infrared: dark on the defects, clear elsewhere.
  const tavrotest::InfraredMatch dark = tavrotest::MatchInfrared(ir, 1, 0, truth, fine);
  ASSERT_GT(dark.flagged, 20u) << "the area holds defects";
  EXPECT_GT(dark.level, 20000);
  EXPECT_LT(dark.wrong, dark.flagged / 10);
}

}  // namespace
