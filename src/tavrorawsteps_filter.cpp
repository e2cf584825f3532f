// Filter and export steps: the strip-wise noise reduction, the median filter and the DNG
// hand-over.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ipfilters.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawsteps.h"

namespace {
// Lines of one strip of the noise reduction; strips of this many lines or fewer are
// copied unfiltered.
constexpr int kUniformStripLines = 50;
constexpr int kUniformMinFilteredLines = 10;
}  // namespace

bool RawStepUniformColor(const char *in, const char *out, int strength) {
  TavroAutoMutex lock(PipelineLock);
  TavroUniformColor filter;
  filter.Init();
  filter.InitAlternate(strength);

  FILE *fp = std::fopen(in, "rb");
  if (!fp) return false;
  RawOutputFile output(out);
  if (!output.IsOpen()) {
    std::fclose(fp);
    return false;
  }
  const int W = g_iImageWidth, H = g_iImageHeight;
  const size_t lineBytes = static_cast<size_t>(W) * (g_iImageBits / 8) * 3;
  std::vector<uint8_t> strip(lineBytes * kUniformStripLines);

  ScanProgress = 0;
  bool complete = true;
  for (int s = 0; s < H; s += kUniformStripLines) {
    const int n = std::min(kUniformStripLines, H - s);
    if (!ReadExactly(fp, strip.data(), lineBytes * n)) {
      complete = false;
      break;
    }
    if (n > kUniformMinFilteredLines) filter.Process(n, strip.data());
    if (!output.Write(strip.data(), lineBytes * n)) {
      complete = false;
      break;
    }
    ScanProgress = static_cast<int>(static_cast<float>(s) / H * 100);
    if (StepCancel) break;  // the strips written so far make the output
  }
  std::fclose(fp);
  ScanProgress = 100;
  return complete && output.Commit();
}

bool RawStepMedianFilter(const char *in, const char *out) {
  return RunWholeImageStep(in, out, [](CIP_RawImg &image) {
    MedianDespeckleImage description;
    description.iWidth = image.iWidth;
    description.iHeight = image.iHeight;
    description.iChannels = 3;
    description.iBits = image.iBits;
    description.pData8 = image.pImageData;
    description.pData16 = reinterpret_cast<const uint16_t *>(image.pImageData);
    MedianDespeckle filter;
    filter.Init(description, 5);
    uint8_t *result8 = nullptr;
    uint16_t *result16 = nullptr;
    if (!filter.Run(&result8, &result16)) return IP_ERR_NO_MEMORY;
    const size_t bytes = static_cast<size_t>(image.iWidth) * image.iHeight * 3 * (image.iBits == 16 ? 2 : 1);
    std::memcpy(image.pImageData, result8 ? static_cast<void *>(result8) : static_cast<void *>(result16),
                bytes);
    std::free(result8);
    std::free(result16);
    return IP_OK;
  });
}

bool RawStepExportDNG(const char *in, const char *out, int mode, int resolution) {
  TAVRO_LOG(1, "RawStepExportDNG: the DNG writer is not built yet; nothing exported");
  return false;
}
