// The raw steps of the exposure and film checks and of the tone mapping: the automatic
// exposure, the film-presence check, the infrared crop (with the Kodachrome test), the
// colour restore (retinex tone mapping) and the tone-mapping curve.
//
// Each step is written here over an engine type E with the engine's operations
// (CIP_ImageProcess and its call forms): the steps of tavrorawsteps.h run them on
// g_ImageProcess; the tests run them also on an engine that records what the operations
// are given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawstep.h"
#include "tavrorawsteps.h"

namespace rawops {

// ---- Helpers of the steps ----

template <class E>
void SetProcessArea(E &engine, const CropRecord &record) {
  engine.m_rtProcessArea = IPRect{record.x0, record.y0, record.x1, record.y1};
}

// Lends data to image as a width x height image of bits with the given channels.
inline void Lend(CIP_RawImg &image, uint8_t *data, int width, int height, int bits, int channels) {
  image.iWidth = width;
  image.iHeight = height;
  image.iBits = bits;
  image.iChannels = channels;
  image.bTwoSample = 0;
  image.dwDataSize = CIP_RawImg::DataSizeFor(bits, channels, width, height);
  image.pImageData = data;
}
// Takes the buffer back so that the image's release never frees it.
inline void TakeBack(CIP_RawImg &image) {
  image.pImageData = nullptr;
  image.dwDataSize = 0;
}

// ---- The steps ----

// No file: true when the operation returned 0. The operation writes CurrentExposure from
// a copy of it.
template <class E>
bool AutoExposureStep(E &engine, const char *in, const CropRecord &record) {
  int status = 0;
  const bool ran = RunWholeImageStep(
      in, nullptr,
      [&](CIP_RawImg &image) {
        SetProcessArea(engine, record);
        const int exposures[3] = {CurrentExposure[0], CurrentExposure[1], CurrentExposure[2]};
        return engine.iAutoExposure(&image, &image, FilmKindCode(), exposures);
      },
      &status);
  return ran && status == 0;
}

// No file: true when the operation returned 0; *present is set by the operation only.
template <class E>
bool FilmPresenceStep(E &engine, const char *in, bool *present) {
  // The operation writes a byte, and only for the models it checks.
  uint8_t flag = present && *present ? 1 : 0;
  int status = 0;
  const bool ran = RunWholeImageStep(
      in, nullptr, [&](CIP_RawImg &image) { return engine.iCheckBottomBright(&image, &image, &flag); },
      &status);
  if (ran && present) *present = flag != 0;
  return ran && status == 0;
}

// The film area that the Kodachrome test finds on the infrared image, in a fresh record
// (defaults, no reference size). Both images have the current geometry, the infrared one
// one channel. A file that cannot be opened or is shorter than the geometry gives the
// whole image (0, 0, W - 1, H - 1).
template <class E>
CropRecord IRAutoCropStep(E &engine, const char *rgbIn, const char *irIn, int level) {
  TavroAutoMutex lock(PipelineLock);
  const int W = g_iImageWidth, H = g_iImageHeight;
  CropRecord record;
  record.x1 = W - 1;
  record.y1 = H - 1;
  const uint64_t s1 = RawImageBytes(1);
  if (s1 == 0 || !rgbIn || !irIn) return record;
  // Both images in the large work buffer (infrared first, colour behind it) when they fit
  // with room to spare, else each in a heap buffer.
  const bool shared = 4 * s1 < kWholeImageLimit && SharedImageBuffer && 4 * s1 <= SharedImageBufferSize;
  RawStepBuffer irHeap(shared ? 0 : s1, 0), rgbHeap(shared ? 0 : 3 * s1, 0);
  uint8_t *ir = shared ? SharedImageBuffer : irHeap.Data();
  uint8_t *rgb = shared ? SharedImageBuffer + s1 : rgbHeap.Data();
  if (!ir || !rgb || !ReadRawFile(irIn, ir, s1) || !ReadRawFile(rgbIn, rgb, 3 * s1)) return record;

  CIP_RawImg colour, infrared;
  Lend(colour, rgb, W, H, g_iImageBits, 3);
  Lend(infrared, ir, W, H, g_iImageBits, 1);
  IPRect area{0, 0, W - 1, H - 1};
  // The area is kept whatever the verdict (the verdict stays in the engine's dust-removal
  // record for the scan).
  engine.iIsKodachrome(&colour, &infrared, &area, level);
  TakeBack(colour);
  TakeBack(infrared);
  record.x0 = area.left;
  record.y0 = area.top;
  record.x1 = area.right;
  record.y1 = area.bottom;
  return record;
}

// The retinex tone mapping of the image with the reference image attached (geometry
// CropImageWidth x CropImageHeight at CropImageBits, three channels). Without a
// reference file the image is written on unchanged; a reference shorter than its
// geometry (or of no size) fails the step.
template <class E>
bool ColorRestoreStep(E &engine, const char *in, const char *out, const char *reference) {
  TavroAutoMutex lock(PipelineLock);
  std::unique_ptr<FILE, int (*)(FILE *)> file(reference ? std::fopen(reference, "rb") : nullptr, std::fclose);
  if (!file) return RunWholeImageStep(in, out, [](CIP_RawImg &) { return 0; });
  const int rw = CropImageWidth, rh = CropImageHeight, rbits = CropImageBits;
  if (rw <= 0 || rh <= 0 || rbits < 8) {
    TAVRO_LOGF(1, "Raw step: the colour-restore reference has no size (%d x %d, %d bits)", rw, rh, rbits);
    return false;
  }
  const uint64_t bytes = static_cast<uint64_t>(rbits / 8) * rh * rw * 3;
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) {
    // The reference is read once the image is in hand, into a heap buffer of its own.
    RawStepBuffer buffer(bytes, 0);
    if (!buffer.Data() || !ReadExactly(file.get(), buffer.Data(), bytes)) {
      TAVRO_LOGF(1, "Raw step: the colour-restore reference %s is shorter than its geometry", reference);
      return kStepFailed;
    }
    file.reset();
    CIP_RawImg preview;
    Lend(preview, buffer.Data(), rw, rh, rbits, 3);
    const int status = engine.iRetinexToneMap(&image, 0, 0, &preview);
    TakeBack(preview);
    return status;
  });
}

template <class E>
bool ToneMappingCurveStep(E &engine, const char *in, const char *out) {
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) { return engine.iToneMappingCurve(&image); });
}

}  // namespace rawops
