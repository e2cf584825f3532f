// Exposure steps and measurements: the multiple-exposure triples, the automatic exposure,
// the film-presence check (both written in tavrorawsteps_ops.h) and the mean level.
#include <cmath>
#include <list>

#include "ipimageprocess.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavrorawsteps.h"
#include "tavrorawsteps_ops.h"

namespace {

// The high-exposure ceiling of a multiple-exposure scan.
constexpr int kHighExposureCeiling = 1150;

void SetExposureProcessArea(const CropRecord &record) {
  rawops::SetProcessArea(g_ImageProcess, record);
}

}  // namespace

void SearchProcessArea(CIP_RawImg &image) {
  std::list<IPRect> scratch;
  CIP_ImageProcess &engine = g_ImageProcess;
  engine.iAutoCrop(&image, engine.m_iModelId, engine.m_iFilmFormat, FilmKindCode(), 0, &scratch, 0);
}

int FilmKindCode() {
  static const int kKinds[3] = {1, 2, 4};
  return FilmTypeForTerms >= 0 && FilmTypeForTerms < 3 ? kKinds[FilmTypeForTerms] : 0;
}

int HolderCode() {
  static const int kHolders[3] = {0, 1, 2};
  return HolderKind >= 0 && HolderKind < 3 ? kHolders[HolderKind] : 0;
}

bool ComputeMultipleExposure() {
  TavroAutoMutex lock(PipelineLock);
  const int kind = g_ImageProcess.m_iFilmKind;
  float high = 0.0f, low = 0.0f;
  if (kind == 1 || kind == 3 || kind == 4) {
    high = 3.0f;
    low = 0.8f;
  } else if (kind == 2) {
    high = 1.5f;
    low = 0.8f;
  }
  for (int c = 0; c < 3; ++c) {
    HighExposure[c] = static_cast<int>(static_cast<float>(CurrentExposure[c]) * high);
    LowExposure[c] = static_cast<int>(static_cast<float>(CurrentExposure[c]) * low);
  }
  const int id = g_ImageProcess.m_iModelId;
  const bool redTest = (id == 20 || id == 21 || id == 22 || id == 24 || id == 25) && kind == 4;
  const int test = redTest ? HighExposure[0] : HighExposure[2];
  // The tested channel is brought down to the ceiling. (Dividing by the blue value when
  // red is tested would raise every channel on a red-heavy triple.)
  if (test >= kHighExposureCeiling) {
    const float f = static_cast<float>(kHighExposureCeiling) / static_cast<float>(test);
    for (int c = 0; c < 3; ++c) HighExposure[c] = static_cast<int>(static_cast<float>(HighExposure[c]) * f);
  }
  return true;
}

bool RawStepAutoExposure(const char *in, CropRecord record) {
  return rawops::AutoExposureStep(g_ImageProcess, in, record);
}

bool CheckFilmPresenceInRawFile(const char *in, bool *present) {
  return rawops::FilmPresenceStep(g_ImageProcess, in, present);
}

bool RawStepMeanLevel(const char *in, uint16_t *mean, CropRecord record) {
  return RunWholeImageStep(in, nullptr, [&](CIP_RawImg &image) {
    SetExposureProcessArea(record);
    // Without a rectangle the frame search places the process area first.
    if (record.x1 == 0 && record.y1 == 0) SearchProcessArea(image);
    image.ComputeHistogram(nullptr, 0, -1.0f, -1.0f, image.WholeImage());
    image.Release(2);
    const float sum = image.fMean[0] + image.fMean[1] + image.fMean[2];
    if (mean) *mean = static_cast<uint16_t>(static_cast<int>(sum / 3.0f));
    return 0;
  });
}
