// Auto focus of the HX driver (command 14). The scanner procedures scan a focus image in
// which each line is taken one focus-motor step further; every line's sharpness is the
// spread of the neighbour differences of each colour plane. Lenses focus blue apart from
// red and green, so the chosen step is the one at which red and green, still sharper on
// average than blue, come nearest to it: the crossing of the two focus curves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "hxchipif.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFocusWidth = 7200;
constexpr int kStripFocusLines = 25;
constexpr int kSlideFocusLines = 80;
constexpr int kWideSpread = 10;
constexpr int kWidenBy = 5;
constexpr double kNoDifference = 255.0;
constexpr double kBisectEnd = 0.00001;
constexpr int kStripFocusLow = 5, kStripFocusHigh = 10, kStripFocusDefault = 7;
constexpr int kSlideFocusLow = 40, kSlideFocusHigh = 75, kSlideFocusDefault = 52;
constexpr double kSettleMs = 1000.0;

fs::path DataFolder() {
  return fs::path(std::u16string(g_wszDataFolder));
}

}  // namespace

void SmoothLine(uint8_t *plane, int width) {
  if (width < 3) return;
  uint8_t before = plane[0];
  for (int j = 1; j < width - 1; ++j) {
    const uint8_t here = plane[j];
    plane[j] = static_cast<uint8_t>((before + here + plane[j + 1]) / 3);
    before = here;
  }
}

void DifferenceLine(uint8_t *plane, int width) {
  if (width < 1) return;
  for (int j = width - 1; j > 0; --j) plane[j] = static_cast<uint8_t>(std::abs(plane[j] - plane[j - 1]));
  plane[0] = 0;
}

double SumLine(const uint8_t *plane, int width) {
  double s = 0.0;
  for (int j = 0; j < width; ++j) s += plane[j];
  return s;
}

double SumSquares(const uint8_t *plane, int width) {
  double q = 0.0;
  for (int j = 0; j < width; ++j) q += static_cast<double>(plane[j]) * plane[j];
  return q;
}

double BisectSqrt(double x) {
  double step = x / 2.0, s = 0.0;
  do {
    if (x < s * s)
      s -= step;
    else
      s += step;
    step /= 2.0;
  } while (step >= kBisectEnd);
  return s;
}

double LineDeviation(const uint8_t *plane, int width) {
  if (width < 2) return 0.0;
  const double n = width, s = SumLine(plane, width), q = SumSquares(plane, width);
  return BisectSqrt((n * q - s * s) / (n * (n - 1.0)));
}

int ArgMax(const double *values, int count) {
  int best = 0;
  for (int i = 1; i < count; ++i)
    if (values[i] > values[best]) best = i;
  return best;
}

int PickFocusStep(const double *red, const double *green, const double *blue, int lines) {
  const int iR = ArgMax(red, lines), iG = ArgMax(green, lines), iB = ArgMax(blue, lines);
  int hi = std::max({iR, iG, iB}), lo = std::min({iR, iG, iB});
  if (hi - lo > kWideSpread) {
    lo = std::max(lo - kWidenBy, 0);
    hi = std::min(hi + kWidenBy, lines);
  }
  double best = kNoDifference;
  int result = -1;
  for (int k = lo; k < hi; ++k) {
    const double mean = (red[k] + green[k]) / 2.0;
    const double diff = std::fabs(mean - blue[k]);
    if (mean > blue[k] && diff < best) {
      best = diff;
      result = k;
    }
  }
  return result >= 0 ? result : (iR + iG + iB) / 3;
}

int PlausibleFocusStep(int step, bool filmStrip) {
  if (filmStrip) return step < kStripFocusLow || step > kStripFocusHigh ? kStripFocusDefault : step;
  return step < kSlideFocusLow || step > kSlideFocusHigh ? kSlideFocusDefault : step;
}

uint8_t ScannerDriver::FindFocusStep(int width, int lines, const uint8_t *image) {
  std::FILE *csv = std::fopen((DataFolder() / "FocusStepValue.csv").c_str(), "w+b");
  std::vector<double> sharp[3];
  for (auto &t : sharp) t.assign(static_cast<size_t>(lines), 0.0);
  std::vector<uint8_t> plane(static_cast<size_t>(width));
  for (int i = 0; i < lines; ++i) {
    const uint8_t *line = image + static_cast<size_t>(i) * width * 3;
    for (int c = 0; c < 3; ++c) {
      for (int x = 0; x < width; ++x) plane[x] = line[3 * static_cast<size_t>(x) + c];
      SmoothLine(plane.data(), width);
      DifferenceLine(plane.data(), width);
      sharp[c][i] = LineDeviation(plane.data(), width);
    }
    const double r = sharp[0][i], g = sharp[1][i], b = sharp[2][i];
    if (csv)
      std::fprintf(csv, "%f,%f,%f,%f,%f,\n", static_cast<float>(r), static_cast<float>(g),
                   static_cast<float>(b), static_cast<float>(std::fabs((r + g) / 2.0 - b)),
                   static_cast<float>((r + g + b) / 3.0));
  }
  if (csv) std::fclose(csv);
  const int result = PickFocusStep(sharp[0].data(), sharp[1].data(), sharp[2].data(), lines);
  DelayMs(kSettleMs);
  return static_cast<uint8_t>(result);
}

int ScannerDriver::AutoFocus(AutoFocusBlock *) {
  // A focus image that was not taken (a move or the focus scan did not complete) says
  // nothing either, whatever an earlier focus left in its file.
  if (g_FwFunction.ScanFocusTestImage(g_bStripHolder != 0) != 0) return 1;
  const int lines = g_bStripHolder ? kStripFocusLines : kSlideFocusLines;
  const size_t bytes = static_cast<size_t>(lines) * kFocusWidth * 3;
  std::vector<uint8_t> image(bytes);
  // A focus image that cannot be read in full says nothing: the focus stays where it was.
  std::ifstream in(DataFolder() / "AutoFocusImage.raw", std::ios::binary);
  if (!in || !in.read(reinterpret_cast<char *>(image.data()), static_cast<std::streamsize>(bytes))) return 1;
  in.close();
  const int step = PlausibleFocusStep(FindFocusStep(kFocusWidth, lines, image.data()), m_bFilmStrip != 0);
  m_wFocusPos = static_cast<uint16_t>(step);
  (m_bFilmStrip ? g_wStripFocusPos : g_wSlideFocusPos) = m_wFocusPos;
  return 1;
}
