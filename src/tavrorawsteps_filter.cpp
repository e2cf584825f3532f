// Filter and export steps: the strip-wise noise reduction, the median filter and the DNG
// hand-over.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ipcore.h"
#include "ipfilters.h"
#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawsteps.h"

namespace {

// Lines of one strip of the noise reduction; strips of this many lines or fewer than
// kUnfilteredStrip + 1 are copied unfiltered.
constexpr int kUniformStrip = 50;
constexpr int kUnfilteredStrip = 10;

// Lends a half-size work buffer to the DNG export's pool through the shared-buffer table.
void LendToPool(int entry, uint8_t *buffer) {
  SharedBufferTable[entry] = SharedBufferEntry{buffer, buffer ? kWorkBufferHalf : 0, 0};
}

}  // namespace

bool RawStepUniformColor(const char *in, const char *out, int strength) {
  TavroAutoMutex lock(PipelineLock);
  TavroUniformColor filter;
  filter.Init();
  filter.InitAlternate(strength);
  FILE *fp = in ? std::fopen(in, "rb") : nullptr;
  if (!fp) return false;
  struct Closer {
    FILE *fp;
    ~Closer() { std::fclose(fp); }
  } closer{fp};
  const uint64_t total = RawImageBytes();
  std::error_code ec;
  if (total == 0 || std::filesystem::file_size(in, ec) < total || ec) {
    TAVRO_LOGF(1, "RawStepUniformColor: %s is shorter than its geometry", in);
    return false;
  }
  RawOutputFile output(out);
  if (!output.IsOpen()) return false;
  const int H = g_iImageHeight;
  const uint64_t lineBytes = total / H;
  std::vector<uint8_t> strip(lineBytes * kUniformStrip);
  ScanProgress = 0;
  for (int s = 0; s < H; s += kUniformStrip) {
    const int n = std::min(kUniformStrip, H - s);
    if (!ReadExactly(fp, strip.data(), n * lineBytes)) return false;
    if (n > kUnfilteredStrip) filter.Process(n, strip.data());
    if (!output.Write(strip.data(), n * lineBytes)) return false;
    ScanProgress = static_cast<int>(static_cast<float>(s) / static_cast<float>(H) * 100.0f);
    if (StepCancel) break;
  }
  ScanProgress = 100;
  return output.Commit();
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
  TavroAutoMutex lock(PipelineLock);
  int status = 0;
  const bool written = RunWholeImageStep(
      in, out,
      [&](CIP_RawImg &image) {
        // The pool of the export gets the work buffers that are free while the image lies
        // in the lower half of the large work buffer (or on the heap). They stay lent.
        LendToPool(0, WorkBuffer1);
        LendToPool(2, WorkBuffer2);
        LendToPool(4, SharedImageBufferHigh);
        return g_ImageProcess.iExportDNG(&image, mode, resolution);
      },
      &status);
  // The DNG file is what the step is for: an export that failed fails the step (the image
  // file is still written on unchanged).
  if (written && status != 0) TAVRO_LOGF(1, "RawStepExportDNG: the DNG export failed (%d)", status);
  return written && status == 0;
}
