// Film-hole analysis of the scanner-procedure object. A film strip shows a repeating
// pattern of bright and dark bands along the sensor line; the first four transitions of
// that pattern in the middle of the line are the reference that the film transport
// compares a line with after a move. Frame moves must bring the pattern back, step
// moves must shift it. The routines never move the scanner.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "folders.h"
#include "zel_fwfunction.h"

using tavro::drvimg::CIP_RawImg;
using tavro::drvimg::Rect;

namespace {

// The analysed band, and the window that tells whether film covers the light path.
constexpr int kBandFirst = 2520, kBandEnd = 4680;
constexpr int kWindowFirst = 2916, kWindowEnd = 3960;
constexpr int kHoleChannel = 2;
constexpr int kTransitionRun = 5;  // qualifying pixels that make a transition
constexpr int kTransitions = 4;
constexpr float kFrameThresholdFactor = 1.2f;
constexpr int kFrameTolerance = 80;     // a frame move lands within this of the reference
constexpr int kKeepReferenceFrom = 30;  // beyond this the next move keeps the old reference
constexpr int kStepMovedBy = 5;         // a step move shifts a transition by more than this
constexpr int kStepMovedPairs = 2;
constexpr float kDarkWindowMean = 200.0f;

// Mean of the pixels' channel averages over [first, end) of the line; -1 without data.
float BandMean(CIP_RawImg *image, int first, int end) {
  if (image->ComputeGrayHistogram(Rect{first, 0, end, 1}, 0, -1.0f, 0) != 0) return -1.0f;
  return image->grayMean;
}

}  // namespace

void ZEL_FwFunction::WalkFilmHoles(CIP_RawImg *image, int threshold, std::list<int> &out) {
  if (image->bits != 8 || !image->data || image->channels <= kHoleChannel) return;
  const int end = std::min(kBandEnd, image->width);
  int phase = 0, count = 0;
  for (int p = kBandFirst; p < end && phase < kTransitions; ++p) {
    const int v = image->data[static_cast<size_t>(p) * image->channels + kHoleChannel];
    const bool meets = (phase % 2 == 0) ? v > threshold : v < threshold;
    if (meets && ++count == kTransitionRun) {
      out.push_back(p - kTransitionRun);
      count = 0;
      ++phase;
    }
  }
}

void ZEL_FwFunction::ModelLog(const char *text) {
  if (m_pLog) return;  // the object's own log is open
  // Before a find has set the data folder, the driver's data folder all the same.
  std::filesystem::path folder(std::string(g_szChipDataFolder, strnlen(g_szChipDataFolder, kHXPathChars)));
  if (folder.empty()) {
    folder = tavro::folders::WorkFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  const std::filesystem::path path = folder / "HXZMQA.TXT";
  std::FILE *f = std::fopen(path.c_str(), "a+");
  if (!f) return;
  std::fputs(text, f);
  std::fclose(f);
}

namespace {

void LogPositions(ZEL_FwFunction &fw) {
  fw.StepLog("Analysis Film Hole", false);
  char text[16];
  for (int p : fw.m_HolePositions) {
    std::snprintf(text, sizeof text, "%d", p);
    fw.StepLog(text, false);
  }
}

}  // namespace

int ZEL_FwFunction::AnalyseFilmHoles(CIP_RawImg *image) {
  m_HolePositions.clear();
  const float mean = BandMean(image, kBandFirst, kBandEnd);
  WalkFilmHoles(image, static_cast<int>(mean * kFrameThresholdFactor), m_HolePositions);
  LogPositions(*this);
  return 0;
}

int ZEL_FwFunction::AnalyseFilmHolesLoad(CIP_RawImg *image) {
  m_HolePositions.clear();
  int bright = 0;
  if (image->ComputeHistogram(Rect{kBandFirst, 0, kBandEnd, 1}, 0, nullptr, nullptr, -1) == 0) {
    const int levels = 1 << image->bits;
    const int limit = static_cast<int>(image->pixelCount * 0.05 / 100);
    const int channels = std::min(image->channels, 3);
    int64_t run = 0;
    for (int level = levels - 1; level >= 1 && bright == 0; --level) {
      for (int c = 0; c < channels; ++c) run += image->histogram[static_cast<size_t>(c) * levels + level];
      if (run > limit) bright = level;
    }
  }
  WalkFilmHoles(image, bright * 80 / 100, m_HolePositions);
  LogPositions(*this);
  return 0;
}

int ZEL_FwFunction::iCheckMoveFrame(CIP_RawImg *image, int) {
  std::list<int> current;
  const float mean = BandMean(image, kBandFirst, kBandEnd);
  WalkFilmHoles(image, static_cast<int>(kFrameThresholdFactor * mean), current);
  char text[160];
  std::snprintf(text, sizeof text, "iCount,\tiCheckCount\t  = %d\t%d\n",
                static_cast<int>(m_HolePositions.size()), static_cast<int>(current.size()));
  ModelLog(text);
  if (current.size() != m_HolePositions.size()) return kFwHolesMismatch;
  auto c = current.begin();
  for (int r : m_HolePositions) {
    const int v = *c++;
    const int d = std::abs(r - v);
    std::snprintf(text, sizeof text, "FilmHoleValue,\tFilmHoleCheckValue,\tFilmHoleDiff\t  = %d\t%d\t%d\n", r,
                  v, d);
    ModelLog(text);
    std::snprintf(text, sizeof text,
                  "iCheckMoveStep-FilmHoleValue:%d, FilmHoleCheckValue:%d, iFilmHoleDiff:%d", r, v, d);
    StepLog(text, false);
    if (d > kFrameTolerance) return kFwHolesMismatch;
    m_bKeepReference = d >= kKeepReferenceFrom ? 1 : 0;
  }
  return 0;
}

int ZEL_FwFunction::iCheckMoveStep(CIP_RawImg *image) {
  std::list<int> current;
  WalkFilmHoles(image, static_cast<int>(BandMean(image, kBandFirst, kBandEnd)), current);
  StepLog("*** iCheckMoveStep Start ***", false);
  if (current.size() != m_HolePositions.size()) return kFwHolesMismatch;
  int moved = 0;
  auto c = current.begin();
  char text[128];
  for (int r : m_HolePositions) {
    const int v = *c++;
    const int d = std::abs(r - v);
    std::snprintf(text, sizeof text, "iCheckMoveStep-FilmHoleValue:%d, FilmHoleCheckValue:%d, iDiff:%d", r, v,
                  d);
    StepLog(text, false);
    if (d > kStepMovedBy) ++moved;
  }
  if (moved < kStepMovedPairs) return kFwHolesMismatch;
  StepLog("*** iCheckMoveStep End ***", false);
  return 0;
}

bool ZEL_FwFunction::IsWindowDark(CIP_RawImg *image) {
  const float mean = BandMean(image, kWindowFirst, kWindowEnd);
  return mean >= 0.0f && mean <= kDarkWindowMean;
}
