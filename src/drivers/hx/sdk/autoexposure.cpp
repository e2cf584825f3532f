// Auto exposure of the HX driver (command 17) and the band measurement that the film-base
// procedures share. A low-resolution scan across the strip next to the current frame
// finds the clear film between frames, the brightest narrow band; each channel's
// exposure is set so that this band would read 180.
#include <algorithm>
#include <cmath>
#include <vector>

#include "autoprocedures.h"
#include "cautoalign.h"
#include "hxchipif.h"
#include "scannerdriver.h"

namespace {

constexpr int kBandColumns = 7;
constexpr double kBandTarget = 180.0;
constexpr int16_t kSideSteps = 70;
constexpr int kExposureDpi = 600;
constexpr uint8_t kFilmMediaStrip = 2;
constexpr int32_t kChunkLines = 255;
constexpr uint8_t kFilmTypePositive = 16;
constexpr uint8_t kModeSelect = 128;

}  // namespace

namespace hxauto {

HXScanBlock ProcedureBlock(int dpi, float left, float top, float right, float bottom, uint8_t filmMedia,
                           int32_t chunkLines) {
  HXScanBlock hb{};
  ScanBlock &b = hb.block;
  b.dpi = dpi;
  b.left = left;
  b.top = top;
  b.right = right;
  b.bottom = bottom;
  b.colorMode = 3;
  for (int c = 0; c < 3; ++c) {
    b.colorBalance[c] = kNeutralExposure;
    b.highlight[c] = kNeutralExposure;
  }
  b.filmType = filmMedia;
  b.mediaType = kFilmTypePositive;
  b.calibrationEnable = 0;
  b.threshold = kModeSelect;
  b.lineCallback = nullptr;
  b.chunkLines = chunkLines;
  return hb;
}

int MoveSteps(ScannerDriver &driver, int16_t direction, int16_t count) {
  int16_t move[2] = {direction, count};
  return driver.FilmMoveStep(move);
}

int MoveFrames(ScannerDriver &driver, int16_t direction, int16_t count) {
  int16_t move[2] = {direction, count};
  return driver.FilmMoveFrame(move);
}

bool NextFrame(ScannerDriver &driver, HXScanBlock &block, int *moves) {
  block.block.calibrationEnable = 0;
  if (++*moves > kFrameMovesMax) return false;
  DeviceStatus st{};
  if (!driver.ReadStatus(&st, false)) return false;
  if (st.holder & kHolderEndOfFilm) return false;
  return MoveFrames(driver, kTowardsNext, 1) != 0;
}

}  // namespace hxauto

using namespace hxauto;

void ScannerDriver::MeasureLevels(const uint8_t *image, int width, int height, float *red, float *green,
                                  float *blue) {
  std::vector<float> mean[3];
  for (auto &m : mean) m.assign(static_cast<size_t>(std::max(width, 0)), 0.0f);
  for (int x = 0; x < width; ++x) {
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int y = 0; y < height; ++y) {
      const uint8_t *p = image + (static_cast<size_t>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
    for (int c = 0; c < 3; ++c) mean[c][x] = height > 0 ? sum[c] / static_cast<float>(height) : 0.0f;
  }
  const auto band = [&](int c, int s) {
    float sum = 0.0f;
    for (int k = 0; k < kBandColumns; ++k) sum += mean[c][s + k];
    return sum / static_cast<float>(kBandColumns);
  };
  float best = 0.0f;
  int at = 0;
  for (int s = 0; s <= width - 8; ++s) {
    const float r = band(0, s);
    if (r > best) {
      best = r;
      at = s;
    }
  }
  if (width < kBandColumns) {
    *red = *green = *blue = 0.0f;
    return;
  }
  *red = best;
  *green = band(1, at);
  *blue = band(2, at);
}

int ExposureForLevel(int exposure, float level) {
  if (!(level > 0.0f)) return 0;
  return static_cast<int>(kBandTarget * exposure / level);
}

int ScannerDriver::AutoExposure(uint16_t *exposure) {
  DeviceStatus st{};
  if (!ReadStatus(&st, false)) return 0;
  if (!StripReady(st)) {
    for (int c = 0; c < 3; ++c) exposure[c] = m_wExposure[c] = kNeutralExposure;
    return 1;
  }
  const bool atFirst = st.frameIndex == 0;
  MoveSteps(*this, atFirst ? kTowardsNext : kBack, kSideSteps);

  HXScanBlock hb = ProcedureBlock(kExposureDpi, 0.0f, 0.1f, 1.44f, 0.857f, kFilmMediaStrip, kChunkLines);
  ScanBlock &b = hb.block;
  HXCommand &cmd = DriverCommand();
  std::unique_ptr<uint8_t[]> image;
  float level[3] = {0.0f, 0.0f, 0.0f};
  int moves = 0;
  for (;;) {
    for (int c = 0; c < 3; ++c) cmd.m_iBalance[c] = b.colorBalance[c];
    cmd.ResetRegisters();
    if (!ScanToBuffer(&hb, 0, &image)) return 0;
    MeasureLevels(image.get(), m_wScanImageWidth, m_wScanImageHeight, &level[0], &level[1], &level[2]);
    if (!NeedFilmMove(m_wScanImageWidth, m_wScanImageHeight, image.get(), static_cast<int32_t>(level[0]), 0))
      break;
    image.reset();
    if (!NextFrame(*this, hb, &moves)) return 0;
  }
  // The levels of this scan would give the exposures, but the block's film type is a
  // positive's (16, below 32), so they go back to the neutral ones: the second scan, over
  // the frame's own height, measures at 100 again and only its levels count.
  image.reset();
  for (uint16_t &e : b.colorBalance) e = kNeutralExposure;

  if (!ReadStatus(&st, false)) return 0;
  // The carriage stands at the far end (the next pass runs in reverse): the band lies
  // nearer the start.
  if (AsicState.backwardScan) {
    b.top = 0.0f;
    b.bottom = 0.757f;
  } else {
    b.top = 0.1f;
    b.bottom = 0.857f;
  }
  b.calibrationEnable = 0;
  if (!ScanToBuffer(&hb, 0, &image)) return 0;
  MeasureLevels(image.get(), m_wScanImageWidth, m_wScanImageHeight, &level[0], &level[1], &level[2]);
  image.reset();
  // A band that reads 0 cannot be brought to 180: the exposures stay as they were.
  uint16_t next[3];
  for (int c = 0; c < 3; ++c) {
    const int e = ExposureForLevel(b.colorBalance[c], level[c]);
    if (e <= 0) return 0;
    next[c] = static_cast<uint16_t>(std::min(e, 0xFFFF));
  }
  for (int c = 0; c < 3; ++c) exposure[c] = m_wExposure[c] = next[c];
  MoveSteps(*this, atFirst ? kBack : kTowardsNext, kSideSteps);
  return 1;
}
