// The raw steps whose image-library operation is still being built: the automatic
// exposure, the film-presence check, the infrared crop (with the Kodachrome test), the
// colour restore (retinex tone mapping) and the tone-mapping curve.
//
// Each step is written in full here over any engine type E, and calls its operation
// through a small adapter: when E has the operation (found by its call form below) the
// adapter calls it, otherwise it logs and gives kStepPending, so that the step fails
// cleanly (tavrorawstep.h). The steps of tavrorawsteps.h run them on g_ImageProcess; the
// tests run them also on an engine that provides every operation.
//
// Call forms looked for (pointers to the images, as the engine's other operations take
// them):
//   int iAutoExposure(CIP_RawImg *image, CIP_RawImg *target, int filmKind, int *exposures)
//   int iCheckBottomBright(CIP_RawImg *image, CIP_RawImg *target, bool *result)   (or uint8_t *)
//   int iIsKodachrome(CIP_RawImg *rgb, CIP_RawImg *infrared, IPRect *area, int dpi)
//   int iRetinexToneMap(CIP_RawImg *image, int, int, CIP_RawImg *reference)
//   int iToneMappingCurve(CIP_RawImg *image)
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawstep.h"
#include "tavrorawsteps.h"

namespace rawops {

// Has<Call, E>: the call form Call<E> is valid for the engine type E.
template <template <class> class Call, class E, class = void>
struct Has : std::false_type {};
template <template <class> class Call, class E>
struct Has<Call, E, std::void_t<Call<E>>> : std::true_type {};

template <class E>
using AutoExposureCall = decltype(std::declval<E &>().iAutoExposure(
    std::declval<CIP_RawImg *>(), std::declval<CIP_RawImg *>(), 0, std::declval<int *>()));
template <class E>
using BottomBrightCall = decltype(std::declval<E &>().iCheckBottomBright(
    std::declval<CIP_RawImg *>(), std::declval<CIP_RawImg *>(), std::declval<bool *>()));
template <class E>
using BottomBrightByteCall = decltype(std::declval<E &>().iCheckBottomBright(
    std::declval<CIP_RawImg *>(), std::declval<CIP_RawImg *>(), std::declval<uint8_t *>()));
template <class E>
using KodachromeCall = decltype(std::declval<E &>().iIsKodachrome(
    std::declval<CIP_RawImg *>(), std::declval<CIP_RawImg *>(), std::declval<IPRect *>(), 0));
template <class E>
using RetinexCall = decltype(std::declval<E &>().iRetinexToneMap(std::declval<CIP_RawImg *>(), 0, 0,
                                                                 std::declval<CIP_RawImg *>()));
template <class E>
using ToneCurveCall = decltype(std::declval<E &>().iToneMappingCurve(std::declval<CIP_RawImg *>()));

// ---- The adapters ----

template <class E>
int AutoExposure(E &engine, CIP_RawImg &image, int filmKind, int *exposures) {
  if constexpr (Has<AutoExposureCall, E>::value)
    return engine.iAutoExposure(&image, &image, filmKind, exposures);
  else
    return PendingOperation("iAutoExposure")(image);
}

template <class E>
int CheckBottomBright(E &engine, CIP_RawImg &image, bool *present) {
  if constexpr (Has<BottomBrightCall, E>::value) {
    return engine.iCheckBottomBright(&image, &image, present);
  } else if constexpr (Has<BottomBrightByteCall, E>::value) {
    uint8_t flag = *present ? 1 : 0;
    const int status = engine.iCheckBottomBright(&image, &image, &flag);
    *present = flag != 0;
    return status;
  } else {
    return PendingOperation("iCheckBottomBright")(image);
  }
}

template <class E>
int IsKodachrome(E &engine, CIP_RawImg &rgb, CIP_RawImg &infrared, IPRect *area, int dpi) {
  if constexpr (Has<KodachromeCall, E>::value)
    return engine.iIsKodachrome(&rgb, &infrared, area, dpi);
  else
    return PendingOperation("iIsKodachrome")(rgb);
}

template <class E>
int RetinexToneMap(E &engine, CIP_RawImg &image, CIP_RawImg &reference) {
  if constexpr (Has<RetinexCall, E>::value)
    return engine.iRetinexToneMap(&image, 0, 0, &reference);
  else
    return PendingOperation("iRetinexToneMap")(image);
}

template <class E>
int ToneMappingCurve(E &engine, CIP_RawImg &image) {
  if constexpr (Has<ToneCurveCall, E>::value)
    return engine.iToneMappingCurve(&image);
  else
    return PendingOperation("iToneMappingCurve")(image);
}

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
        int exposures[3] = {CurrentExposure[0], CurrentExposure[1], CurrentExposure[2]};
        return AutoExposure(engine, image, FilmKindCode(), exposures);
      },
      &status);
  return ran && status == 0;
}

// No file: true when the operation returned 0; *present is set by the operation only.
template <class E>
bool FilmPresenceStep(E &engine, const char *in, bool *present) {
  bool scratch = true;
  bool *flag = present ? present : &scratch;
  int status = 0;
  const bool ran = RunWholeImageStep(
      in, nullptr, [&](CIP_RawImg &image) { return CheckBottomBright(engine, image, flag); }, &status);
  return ran && status == 0;
}

// The film area that the Kodachrome test finds on the infrared image, in a fresh record
// (defaults, no reference size). Both images have the current geometry, the infrared one
// one channel. A file that cannot be opened or is shorter than the geometry, or a test
// that cannot run, gives the whole image (0, 0, W - 1, H - 1).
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
  const int status = IsKodachrome(engine, colour, infrared, &area, level);
  TakeBack(colour);
  TakeBack(infrared);
  // The area is kept whatever the verdict; a test that did not run leaves the whole image.
  if (status != kStepPending) {
    record.x0 = area.left;
    record.y0 = area.top;
    record.x1 = area.right;
    record.y1 = area.bottom;
  }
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
    const int status = RetinexToneMap(engine, image, preview);
    TakeBack(preview);
    return status;
  });
}

template <class E>
bool ToneMappingCurveStep(E &engine, const char *in, const char *out) {
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) { return ToneMappingCurve(engine, image); });
}

}  // namespace rawops
