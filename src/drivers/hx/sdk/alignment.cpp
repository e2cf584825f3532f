// The HX procedures that look at the film itself rather than at a frame: the film-base
// balance of a slide holder (the exposures of the D-min from a narrow band at the top of
// the field), the D-min alignment of a film strip (command 27: the exposures from the
// clear film between two frames, then the strip moved so that a frame edge lands where
// the scan expects it) and the auto align (command 23: the same move without the film
// base). All scan with the buffered pass; the frame edge comes from CAutoAlign, and
// NeedFilmMove tells whether the view shows a frame at all.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "autoprocedures.h"
#include "cautoalign.h"
#include "cip_imageprocess.h"
#include "cip_rawimg.h"
#include "hxchipif.h"
#include "ip_rawfile.h"
#include "scannerdriver.h"

namespace {

namespace fs = std::filesystem;
using namespace hxauto;

// Stands in for measured exposures wherever these procedures cannot produce usable ones.
constexpr uint16_t kFallbackExposure[3] = {194, 416, 707};
constexpr int kModel93 = 93;
// The half-image columns a step of the film drive moves the film: 1.125 on model 93, 1.1
// on the others.
constexpr double kColumnsPerStep93 = 1.125;
constexpr double kColumnsPerStepOther = 1.1;
// The sideways shift of the strip before the D-min scan, in film-drive steps.
constexpr int16_t kSideSteps = 70;
constexpr int kDminAttempts = 2;
// AutoAlign leaves this many lines at the end of its scan out of the analysis.
constexpr int kDroppedLines = 40;
constexpr double kAlignmentDpi = 600.0;
constexpr int32_t kChunkLines = 255;
constexpr uint8_t kMediaSlide = 0;
constexpr uint8_t kMediaStrip = 2;

fs::path DataFolder() {
  return fs::path(std::u16string(g_wszDataFolder));
}

// Writes bytes to a file created new; a file that cannot be made is skipped.
void Dump(const fs::path &path, const uint8_t *data, size_t bytes) {
  if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, bytes, f);
    std::fclose(f);
  }
}

// The dumps of the log folder; without a log folder they go to the data folder.
fs::path LogDumpPath(const std::string &folder, const char *format, int width, int height) {
  // The format must take exactly two ints, width then height. A name longer than the buffer is
  // cut, not overrun.
  char name[64];
  std::snprintf(name, sizeof name, format, width, height);
  return (folder.empty() ? DataFolder() : fs::path(folder)) / name;
}

// A CIP_RawImg over a buffer that stays the caller's.
struct BorrowedImage {
  BorrowedImage(uint8_t *pixels, int width, int height) {
    image.width = width;
    image.height = image.totalHeight = height;
    image.bits = 8;
    image.channels = 3;
    image.data = pixels;
    image.dataSize = static_cast<uint32_t>(static_cast<size_t>(width) * height * 3);
  }
  // The body runs before the member's own destructor, so the image no longer points at the
  // caller's pixels when it is destroyed. The caller's buffer must outlive this object.
  ~BorrowedImage() { image.data = nullptr; }
  tavro::drvimg::CIP_RawImg image;
};

size_t ImageBytes(int width, int height) {
  // Widening the first factor makes the whole product size_t, so a large image does not overflow
  // int.
  return static_cast<size_t>(width) * height * 3;
}

// Every end of the D-min alignment with 0: the fallback exposures to the caller and to the
// driver's exposures.
int DminAlignmentFailed(uint16_t *exposure, uint16_t *driverExposure) {
  for (int c = 0; c < 3; ++c) exposure[c] = driverExposure[c] = kFallbackExposure[c];
  return 0;
}

}  // namespace

// Accepts levels only when all are above 0 and red >= green >= blue; equal levels pass, and a NaN
// fails the first test. Each exposure scales the neutral one by 180 / level: levels 160, 120 and
// 80 give 1.125, 1.5 and 2.25 times neutral. On false the output still holds valid numbers, the
// fallback ones.
bool DminExposures(const float levels[3], uint16_t exposure[3]) {
  const bool usable = levels[0] > 0.0f && levels[1] > 0.0f && levels[2] > 0.0f;
  if (!usable || levels[1] > levels[0] || levels[2] > levels[1]) {
    std::copy(kFallbackExposure, kFallbackExposure + 3, exposure);
    return false;
  }
  for (int c = 0; c < 3; ++c)
    exposure[c] = static_cast<uint16_t>(std::min(ExposureForLevel(kNeutralExposure, levels[c]), 0xFFFF));
  return true;
}

// Turns the column offset from the analysis into a film move. An offset of the width or more asks
// for a whole frame, and direction and count are then not set here. Otherwise the sign picks the
// direction and mirroring swaps it: a positive offset goes back unmirrored and towards the next
// frame mirrored.
AnalysisMove MoveForAnalysis(int32_t steps, int width, bool mirrorX, int modelCode) {
  AnalysisMove m;
  if (steps >= width) {
    m.frame = true;
    return m;
  }
  m.direction = (steps > 0 && mirrorX) || (steps <= 0 && !mirrorX) ? kTowardsNext : kBack;
  const double perStep = modelCode == kModel93 ? kColumnsPerStep93 : kColumnsPerStepOther;
  // The fraction is cut: 90 columns give 80 steps on model 93 and 81 (from 81.8) on the others.
  // Taking the absolute value as a double avoids overflow at the lowest int32_t, and the cap fits
  // the count to int16_t.
  m.count = static_cast<int16_t>(std::min(std::abs(static_cast<double>(steps)) / perStep, 32767.0));
  return m;
}

// Keeps the top left pixel of each 2 x 2 group without averaging: half pixel (3, 2) comes from
// pixel (6, 4). The source stride is the full width, so an odd last column is skipped without
// skewing the rows.
void ScannerDriver::HalveImage(const uint8_t *image, uint8_t *half, int width, int, int halfWidth,
                               int halfHeight) {
  for (int y = 0; y < halfHeight; ++y)
    for (int x = 0; x < halfWidth; ++x) {
      const uint8_t *p = image + (static_cast<size_t>(2 * y) * width + 2 * x) * 3;
      uint8_t *q = half + (static_cast<size_t>(y) * halfWidth + x) * 3;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
}

// Returns 1 after a whole-frame move, 0 after a step move or none, and -1 when the frame move
// failed. The result of a step move is not passed on. The caller must not have changed
// m_wScanImageWidth since the scan was analysed, because the frame test uses it.
int ScannerDriver::MoveFromAnalysis(int32_t steps) {
  const AnalysisMove m = MoveForAnalysis(steps, m_wScanImageWidth, m_bMirrorX != 0, g_iChipModelCode);
  if (m.frame) return MoveFrames(*this, kTowardsNext, 1) ? 1 : -1;
  // An offset smaller than one drive step gives a count of 0 and leaves the film where it is.
  if (m.count > 0) MoveSteps(*this, m.direction, m.count);
  return 0;
}

// Returns 0 only when the status cannot be read, and then exposure is untouched. A failed scan
// still returns 1, with the fallback exposures, so the result does not tell the two outcomes
// apart.
int ScannerDriver::DminColourBalance(uint16_t *exposure, int filmCode) {
  NotifyProgress(2, 1, 0);
  NotifyProgress(1, 2, 0);
  DeviceStatus st{};
  if (!ReadStatus(&st, false)) return 0;
  if (AsicState.backwardScan) MoveHolderBack();
  // Both settings are put back at the end, after a good scan and a failed one alike.
  const int preview = m_bPreviewScan, multiSample = m_bMultiSampleFinal;
  HXCommand &cmd = DriverCommand();
  // Marks the scan below as the D-min one. It must be cleared before leaving, so any return added
  // further down has to clear it too.
  cmd.dminSection = 1;
  HXScanBlock hb = ProcedureBlock(500, 0.4639f, 0.0f, 1.019f, 0.1111f, kMediaSlide, 0);
  std::unique_ptr<uint8_t[]> image;
  char line[96];
  if (ScanToBuffer(&hb, 0, &image)) {
    const int width = m_wScanImageWidth, height = m_wScanImageHeight;
    const size_t bytes = ImageBytes(width, height);
    const bool inverted = g_iChipModelCode == kModel93;
    // On model 93 the image is inverted in place before the dump, so the dump shows the inverted
    // scan; on the other models it shows the scan as it came.
    if (inverted) InvertImage(image.get(), 8, bytes);
    Dump(LogDumpPath(m_strLogFolder, "DMin1_%d_%d.Raw", width, height), image.get(), bytes);
    // The analysed image is the inverted scan in every case.
    std::vector<uint8_t> copy(image.get(), image.get() + bytes);
    if (!inverted) InvertImage(copy.data(), 8, bytes);
    // Borrows the pixels of copy, which is declared earlier and so is destroyed later.
    BorrowedImage analysed(copy.data(), width, height);
    tavro::drvimg::FilmBaseGains gains;
    tavro::drvimg::CIP_ImageProcess process;
    process.DminColourBalance(analysed.image, 0, filmCode, gains);
    const int32_t g[3] = {gains.red, gains.green, gains.blue};
    for (int c = 0; c < 3; ++c) exposure[c] = static_cast<uint16_t>(std::clamp(g[c], 0, 0xFFFF));
    std::snprintf(line, sizeof line, "DMin1 Color Balance  = %d\t%d\t%d\n", exposure[0], exposure[1],
                  exposure[2]);
  } else {
    image.reset();
    NotifyProgress(2, 2, 0);
    std::copy(kFallbackExposure, kFallbackExposure + 3, exposure);
    std::snprintf(line, sizeof line, "DMin1 Failed ! Color Balance  = %d\t%d\t%d\n", exposure[0], exposure[1],
                  exposure[2]);
  }
  if (m_bLogReady) AppendModelLog(line);
  cmd.dminSection = 0;
  m_bPreviewScan = preview;
  m_bMultiSampleFinal = multiSample;
  return 1;
}

// Scans beside the frame, takes the exposures from the brightest band, then hands the edge offset
// to FinishDminAlignment for the move. Each failure goes through fail, so the caller and
// m_wExposure get the fallback exposures with the 0. A strip that is not ready also counts as a
// failure here, unlike in AutoAlign.
int ScannerDriver::DminAlignment(uint16_t *exposure) {
  const auto fail = [&] { return DminAlignmentFailed(exposure, m_wExposure); };
  DeviceStatus st{};
  if (!ReadStatus(&st, false)) return fail();
  if (!StripReady(st)) return fail();
  const bool mirror = m_bMirrorX != 0;
  // The first frame shifts the opposite way from all later ones, and mirroring swaps both
  // directions.
  if (st.frameIndex == 0)
    MoveSteps(*this, mirror ? kTowardsNext : kBack, kSideSteps);
  else
    MoveSteps(*this, mirror ? kBack : kTowardsNext, kSideSteps);

  HXScanBlock hb = ProcedureBlock(1000, 0.0f, 0.2f, 1.44f, 0.757f, kMediaStrip, kChunkLines);
  const ScanBlock &b = hb.block;
  HXCommand &cmd = DriverCommand();
  std::unique_ptr<uint8_t[]> image;
  float level[3] = {0.0f, 0.0f, 0.0f};
  int moves = 0;
  for (int attempt = 1;; ++attempt) {
    // Each scan must run at the block's neutral exposures, because DminExposures scales its levels
    // from that value.
    for (int c = 0; c < 3; ++c) cmd.m_iBalance[c] = b.colorBalance[c];
    cmd.ResetRegisters();
    if (!ScanToBuffer(&hb, 0, &image)) return fail();
    const fs::path scanned = DataFolder() / "DminAlignment.raw";
    const fs::path resized = DataFolder() / "NewDminAlignment.raw";
    Dump(LogDumpPath(m_strLogFolder, "DMin1_%d_%d.Raw", m_wScanImageWidth, m_wScanImageHeight), image.get(),
         ImageBytes(m_wScanImageWidth, m_wScanImageHeight));
    // This file is the input of ResizeRawFile below, so it is needed even when no log is kept.
    Dump(scanned, image.get(), ImageBytes(m_wScanImageWidth, m_wScanImageHeight));
    // The analysis works at 600 dpi.
    tavro::drvimg::RawJobState &job = tavro::drvimg::RawJob();
    // The job state carries the scan's size into the resize and the new size out of it. The factor
    // is 600 / 1000, so 1440 columns become 864.
    job.width = m_wScanImageWidth;
    job.height = m_wScanImageHeight;
    job.bits = 8;
    if (tavro::drvimg::ResizeRawFile(scanned, resized, kAlignmentDpi / b.dpi, 3)) {
      std::unique_ptr<uint8_t[]> small(new uint8_t[ImageBytes(job.width, job.height)]);
      std::FILE *f = std::fopen(resized.c_str(), "rb");
      const size_t want = ImageBytes(job.width, job.height);
      const bool read = f && std::fread(small.get(), 1, want, f) == want;
      if (f) std::fclose(f);
      // The image and its size members change together, and only after a complete read. If the
      // resize or the read fails, the analysis goes on with the full-resolution scan.
      if (read) {
        m_wScanImageWidth = static_cast<uint16_t>(job.width);
        m_wScanImageHeight = static_cast<uint16_t>(job.height);
        image = std::move(small);
      }
    }
    MeasureLevels(image.get(), m_wScanImageWidth, m_wScanImageHeight, &level[0], &level[1], &level[2]);
    if (!NeedFilmMove(m_wScanImageWidth, m_wScanImageHeight, image.get(), static_cast<int32_t>(level[0]),
                      m_bLogReady))
      break;
    if (!NextFrame(*this, hb, &moves)) return fail();
    if (attempt >= kDminAttempts) break;
  }

  uint16_t found[3];
  // The result is not needed: with unusable levels found holds the fallback exposures and the
  // alignment still goes on.
  DminExposures(level, found);
  char line[128];
  if (m_bLogReady) {
    std::snprintf(line, sizeof line, "DMin1 ExpoValue  = %f\t%f\t%f\n", level[0], level[1], level[2]);
    AppendModelLog(line);
    std::snprintf(line, sizeof line, "DMin1 Color Balance  = %d\t%d\t%d\n", found[0], found[1], found[2]);
    AppendModelLog(line);
  }

  const int halfWidth = m_wScanImageWidth / 2, halfHeight = m_wScanImageHeight / 2;
  std::unique_ptr<uint8_t[]> half(new uint8_t[ImageBytes(halfWidth, halfHeight) + 1]);
  HalveImage(image.get(), half.get(), m_wScanImageWidth, m_wScanImageHeight, halfWidth, halfHeight);
  image.reset();
  if (m_bLogReady)
    Dump(LogDumpPath(m_strLogFolder, "Alignment_%d_%d.Raw", halfWidth, halfHeight), half.get(),
         ImageBytes(halfWidth, halfHeight));
  CAutoAlign align(half.get(), halfWidth, halfHeight, kHXAlignLevels);
  // Failing here also gives up the exposures just measured in favour of the fallback ones.
  if (!align.AnalyzeImage()) return fail();
  const int32_t steps = align.FindSteps();
  if (m_bLogReady) {
    std::snprintf(line, sizeof line, "First nStep  = %d\n", steps);
    AppendModelLog(line);
  }
  half.reset();
  return FinishDminAlignment(found, steps, exposure);
}

// Stores the exposures first and moves the film afterwards. If the frame move fails, the caller's
// exposures and m_wExposure are overwritten with the fallback.
int ScannerDriver::FinishDminAlignment(const uint16_t found[3], int32_t steps, uint16_t *exposure) {
  for (int c = 0; c < 3; ++c) {
    exposure[c] = m_wExposure[c] = found[c];
    m_iDminExposure[c] = found[c];
  }
  if (m_bLogReady) {
    char line[128];
    std::snprintf(line, sizeof line, "DMin2 Color Balance  = %d\t%d\t%d\n", found[0], found[1], found[2]);
    AppendModelLog(line);
  }
  const int moved = MoveFromAnalysis(steps);
  if (moved < 0) return DminAlignmentFailed(exposure, m_wExposure);
  // After a whole-frame move the old offset no longer describes the view, so a new scan must find
  // the edge. AutoAlign does not call back into this method, so this cannot recurse, and its
  // result does not change the 1 returned here.
  if (moved > 0) AutoAlign();
  return 1;
}

int ScannerDriver::AutoAlign() {
  DeviceStatus st{};
  if (!ReadStatus(&st, false)) return 0;
  // Without a ready strip there is nothing to align, which counts as success.
  if (!StripReady(st)) return 1;
  HXScanBlock hb = ProcedureBlock(500, 0.0f, 0.1f, 1.44f, 0.857f, kMediaStrip, kChunkLines);
  const ScanBlock &b = hb.block;
  HXCommand &cmd = DriverCommand();
  std::unique_ptr<uint8_t[]> image;
  int moves = 0;
  // Ends when the view shows a frame, or with 0 when a scan fails or NextFrame refuses: at the end
  // of the film, on a failed move or status read, or past its limit of moves.
  for (;;) {
    for (int c = 0; c < 3; ++c) cmd.m_iBalance[c] = b.colorBalance[c];
    cmd.ResetRegisters();
    if (!ScanToBuffer(&hb, 0, &image)) return 0;
    // Rows are stored from the top, so lowering the height alone hides the last lines: 378 lines
    // are analysed as 338. The pixels stay in place, and the lower bound of 0 covers a very short
    // scan.
    m_wScanImageHeight = static_cast<uint16_t>(std::max(0, m_wScanImageHeight - kDroppedLines));
    float level[3];
    MeasureLevels(image.get(), m_wScanImageWidth, m_wScanImageHeight, &level[0], &level[1], &level[2]);
    if (!NeedFilmMove(m_wScanImageWidth, m_wScanImageHeight, image.get(), static_cast<int32_t>(level[0]), 0))
      break;
    image.reset();
    if (!NextFrame(*this, hb, &moves)) return 0;
  }
  const int halfWidth = m_wScanImageWidth / 2, halfHeight = m_wScanImageHeight / 2;
  std::unique_ptr<uint8_t[]> half(new uint8_t[ImageBytes(halfWidth, halfHeight) + 1]);
  HalveImage(image.get(), half.get(), m_wScanImageWidth, m_wScanImageHeight, halfWidth, halfHeight);
  image.reset();
  CAutoAlign align(half.get(), halfWidth, halfHeight, kHXAlignLevels);
  if (!align.AnalyzeImage()) return 0;
  const int32_t steps = align.FindSteps();
  half.reset();
  if (!ReadStatus(&st, false)) return 0;
  // A step move and a whole-frame move both count as success; no further scan checks the result.
  return MoveFromAnalysis(steps) < 0 ? 0 : 1;
}
