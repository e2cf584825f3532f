// The DNG export of one 35 mm frame at 3600 dpi (5100 x 3400, 16-bit RGB): the lossless
// JPEG tiles encoded on every core and written with the file's tags and metadata, the
// large blocks from the lent work buffers. `vs_usb_delivery` is the time over the time a scanner
// needs to deliver the picture (104 MB) over USB 2.0 at about 35 MB/s, about 3 s; the goal
// is below 0.5. The tile encoder alone on one core is reported beside it, for comparison.
#include <string>
#include <vector>

#include "benchsupport.h"
#include "ipcore.h"
#include "ipexport.h"
#include "tavroimagesave_dng.h"
#include "tavroljpeg.h"

namespace {

using bench::kHeight;
using bench::kWidth;

constexpr double kUsbBytesPerSecond = 35e6;
const double kDeliverySeconds = static_cast<double>(kWidth) * kHeight * 6 / kUsbBytesPerSecond;

const std::vector<uint8_t> &Picture() {
  static const std::vector<uint8_t> pixels = bench::ReadFile(bench::ScanFile());
  return pixels;
}

void BM_ExportDng16(benchmark::State &state) {
  const std::vector<uint8_t> &pixels = Picture();
  DngExportRecord r;
  r.strBasePath = bench::Path("scan");
  r.iWidth = kWidth;
  r.iHeight = kHeight;
  r.iBits = 16;
  r.iChannels = 3;
  r.iResolutionX = r.iResolutionY = 3600;
  r.pPixels = pixels.data();
  r.strMaker = kDngMaker;
  r.strModel = kDngModel;
  r.strProfileName = kDngProfileName;
  r.pool.SetChunks({CZEL_Mem_Chunk{WorkBuffer1, static_cast<uint32_t>(kWorkBufferHalf)},
                    CZEL_Mem_Chunk{WorkBuffer2, static_cast<uint32_t>(kWorkBufferHalf)},
                    CZEL_Mem_Chunk{SharedImageBufferHigh, static_cast<uint32_t>(kWorkBufferHalf)}});
  for (auto _ : state)
    if (ExportDng(&r) != 0) state.SkipWithError("the DNG export failed");
  bench::ReportRatio(state, "vs_usb_delivery", kDeliverySeconds, 0.5);
}

// Every tile of the picture encoded one after the other on one core.
void BM_LosslessJpegTilesOneCore(benchmark::State &state) {
  const std::vector<uint8_t> &pixels = Picture();
  std::vector<uint8_t> out(LjpegMaxEncodedSize(kDngTileSize, kDngTileSize, 3, 16));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (int y0 = 0; y0 < kHeight; y0 += kDngTileSize)
      for (int x0 = 0; x0 < kWidth; x0 += kDngTileSize) {
        LjpegSource s;
        s.samples =
            reinterpret_cast<const uint16_t *>(pixels.data()) + (static_cast<size_t>(y0) * kWidth + x0) * 3;
        s.width = std::min(kDngTileSize, kWidth - x0);
        s.height = std::min(kDngTileSize, kHeight - y0);
        s.components = 3;
        s.precision = 16;
        s.rowStride = static_cast<size_t>(kWidth) * 3;
        s.frameWidth = s.frameHeight = kDngTileSize;
        bytes += EncodeLosslessJpeg(s, out.data(), out.size());
      }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  bench::ReportRatio(state, "vs_usb_delivery", kDeliverySeconds);
}

}  // namespace

BENCHMARK(BM_ExportDng16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LosslessJpegTilesOneCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv) {
  return bench::Main(argc, argv);
}
