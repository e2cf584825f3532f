// Filter and export steps: the strip-wise noise reduction, the median filter and the DNG
// hand-over.
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawsteps.h"

bool RawStepUniformColor(const char *in, const char *out, int strength) {
  return RunWholeImageStep(in, out, PendingOperation("TavroUniformColor"));
}

bool RawStepMedianFilter(const char *in, const char *out) {
  return RunWholeImageStep(in, out, PendingOperation("MedianDespeckle"));
}

bool RawStepExportDNG(const char *in, const char *out, int mode, int resolution) {
  TAVRO_LOG(1, "RawStepExportDNG: the DNG writer is not built yet; nothing exported");
  return false;
}
