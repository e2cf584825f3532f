// Colour and tone steps: the inversion, saturation and hue steps (banded on large images)
// and the engine's automatic balance, colour, curve and restoration operations (the colour
// restore and the tone-mapping curve are written in tavrorawsteps_ops.h).
#include <opencv2/core.hpp>

#include <atomic>
#include <cstring>

#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavrorawsteps.h"
#include "tavrorawsteps_ops.h"

namespace {

void SetProcessArea(const CropRecord &record) {
  rawops::SetProcessArea(g_ImageProcess, record);
}

// The hue and saturation line of the engine's diagnostic log.
void LogSaturation() {
  CIP_ImageProcess &engine = g_ImageProcess;
  // Without a log folder the line would land in whatever the current folder is.
  if (engine.m_bSaveLog != 1 || engine.m_strLogFolder.IsEmpty()) return;
  engine.m_strSaveLogPath = engine.m_strLogFolder + "SaveLog.txt";
  // A file of its own: the engine's log pointer may be the scan's report, which stays open.
  std::FILE *log = std::fopen(engine.m_strSaveLogPath.c_str(), "a+t");
  if (!log) return;
  std::fprintf(log, "fSaturation= %.2f\r\n", 0.10);
  std::fprintf(log, "\n");
  std::fclose(log);
}

template <typename T>
void ComplementLines(uint8_t *data, size_t samplesPerLine, int first, int last, T maximum) {
  T *p = reinterpret_cast<T *>(data) + static_cast<size_t>(first) * samplesPerLine;
  const size_t n = static_cast<size_t>(last - first) * samplesPerLine;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<T>(maximum - p[i]);
}

}  // namespace

int InvertImageOp(CIP_RawImg &image) {
  const int bits = image.iBits, H = image.iHeight;
  if ((bits != 8 && bits != 16) || H <= 0 || !image.pImageData) return 0;
  const size_t samplesPerLine = static_cast<size_t>(image.iWidth) * image.iChannels;
  std::atomic<int> done{0};
  cv::parallel_for_(cv::Range(0, H), [&](const cv::Range &lines) {
    // Lines in runs of 64, so progress follows the work at a cost far below the pass.
    for (int y = lines.start; y < lines.end; y += 64) {
      const int end = std::min(y + 64, lines.end);
      if (bits == 8)
        ComplementLines<uint8_t>(image.pImageData, samplesPerLine, y, end, 0xFF);
      else
        ComplementLines<uint16_t>(image.pImageData, samplesPerLine, y, end, 0xFFFF);
      const int finished = done.fetch_add(end - y) + (end - y);
      ScanProgress = static_cast<int>(static_cast<float>(finished - 1) / static_cast<float>(H) * 100.0f);
    }
  });
  // The runs' stores may land out of order: the pass ends at its last line's share.
  ScanProgress = static_cast<int>(static_cast<float>(H - 1) / static_cast<float>(H) * 100.0f);
  return 0;
}

bool RawStepInvertColor(const char *in, const char *out) {
  return RunBandedStep(in, out, kInvertBands, InvertImageOp);
}

int SaturationOp(CIP_RawImg &image) {
  return g_ImageProcess.iAdjustSaturation(&image);
}

bool RawStepSaturation(const char *in, const char *out) {
  return RunBandedStep(in, out, kSaturationBands, SaturationOp);
}

bool RawStepIT8HSB(const char *in, const char *out) {
  TavroAutoMutex lock(PipelineLock);
  const bool done = RunBandedStep(in, out, kHueSaturationBands, [](CIP_RawImg &image) {
    return image.ShiftHueSaturation(0.0f, 0.1f, 0.0f);
  });
  if (done) LogSaturation();
  return done;
}

bool RawStepColorRestore(const char *in, const char *out, CropRecord, const char *reference) {
  return rawops::ColorRestoreStep(g_ImageProcess, in, out, reference);
}

bool RawStepYellowingFactor(const char *in, const char *out, CropRecord record) {
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) {
    SetProcessArea(record);
    return g_ImageProcess.iYellowingFactor(&image, FilmKindCode());
  });
}

bool RawStepReadBalanceParameters(const char *in, const char *out) {
  return RunWholeImageStep(
      in, out, [](CIP_RawImg &image) { return g_ImageProcess.iReadBalanceParameters(&image, &image); });
}

bool RawStepAutoRGBBalance(const char *in, const char *out, CropRecord record) {
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) {
    SetProcessArea(record);
    return g_ImageProcess.iAutoRGBBalance(&image, FilmKindCode(), &image);
  });
}

bool RawStepAutoColor(const char *in, const char *out, CropRecord record) {
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) {
    SetProcessArea(record);
    return g_ImageProcess.iAutoColor(&image, FilmKindCode(), &image);
  });
}

bool RawStepGammaCurve(const char *in, const char *out, CropRecord record, bool flag) {
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) {
    SetProcessArea(record);
    return g_ImageProcess.iBuildLevelsFromTable(&image, FilmKindCode(), flag ? 1 : 0);
  });
}

bool RawStepAutoContrast(const char *in, const char *out, CropRecord record) {
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) {
    CIP_ImageProcess &engine = g_ImageProcess;
    SetProcessArea(record);
    if (record.x1 == 0 && record.y1 == 0) SearchProcessArea(image);
    IPRect area = engine.m_rtProcessArea;
    engine.iAutoContrast(&image, &area, engine.m_wLutR, FilmKindCode());
    // The six tables are then equal: the tone tables keep the curve for SaveGammaTable.
    for (uint16_t *table :
         {engine.m_wLutG, engine.m_wLutB, engine.m_wToneLutR, engine.m_wToneLutG, engine.m_wToneLutB})
      std::memcpy(table, engine.m_wLutR, sizeof engine.m_wLutR);
    if (g_iImageBits == 8)
      engine.ApplyLut8(image.pImageData, g_iImageWidth, g_iImageHeight);
    else
      engine.ApplyLut16(reinterpret_cast<uint16_t *>(image.pImageData), g_iImageWidth, g_iImageHeight);
    return 0;
  });
}

bool RawStepMidtoneCurve(const char *in, const char *out, CropRecord record) {
  return RunWholeImageStep(in, out, [&](CIP_RawImg &image) {
    SetProcessArea(record);
    return g_ImageProcess.iAdjustMidtoneCurve(&image, FilmKindCode(), &image);
  });
}

bool RawStepToneMappingCurve(const char *in, const char *out) {
  return rawops::ToneMappingCurveStep(g_ImageProcess, in, out);
}
