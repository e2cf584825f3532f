// A 35 mm frame scanned by the ZM41QK library through ScannerDeviceIO in front of the
// simulated scanners on the synthetic slide film, with every wait scaled to nothing:
// model 44 at 3600 dpi (5100 x 3400 pixels) and model 91 at 5000 dpi (7000 x 4700
// pixels), 16-bit RGB and infrared. Each model has a copy of the staged library of its
// own (the simulated bus is chosen once per loaded library). The figures (scanratios.h):
// the scan's wall-clock and processor time, the simulated scanner's share and the
// driver's, each over what USB 2.0 needs to move the image's bytes.
#include <benchmark/benchmark.h>

#include "scanratios.h"
#include "singleread.h"
#include "stageddriver.h"

namespace {

constexpr bench::ScanFrame kModel44 = {3600, 5100, 3400};
constexpr bench::ScanFrame kModel91 = {5000, 7000, 4700};

// The driver's READs: four tagged lines for each line of its blocks, in bulk pieces of
// 1 MiB.
constexpr uint32_t kBulkPiece = 1u << 20;
uint32_t Records(uint32_t width, uint32_t height, uint32_t gap) {
  return 4 * zm41qk::BlockLines(8 * width, height, true, gap);
}

ScanBlock FrameBlock(const bench::ScanFrame &frame) {
  ScanBlock b = bench::FrameBlock(frame, 32);
  b.imageQuality = 1;
  return b;
}

void BM_Model44Frame3600RGBI16(benchmark::State &state) {
  static bench::StagedDriver driver(ZM41QK_LIBRARY, "libZM41QK.so", "zm41qk-44");
  static bench::SimulatorOnly simulator(driver.ProfileFile(), kModel44, Records, kBulkPiece);
  bench::ScanRatios(state, driver, simulator, FrameBlock(kModel44));
}
BENCHMARK(BM_Model44Frame3600RGBI16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Model91Frame5000RGBI16(benchmark::State &state) {
  static bench::StagedDriver driver(ZM41QK_LIBRARY, "libZM41QK.so", "zm41qk-91");
  static bench::SimulatorOnly simulator(driver.ProfileFile(), kModel91, Records, kBulkPiece);
  bench::ScanRatios(state, driver, simulator, FrameBlock(kModel91));
}
BENCHMARK(BM_Model91Frame5000RGBI16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
