// The ZT71 library on a 3600-dpi 35 mm frame (5100 x 3400 pixels, 16-bit RGB and
// infrared): the scan of model '/' through ScannerDeviceIO in front of the simulated
// scanner on the synthetic slide film with every wait scaled to nothing, the film and the
// sensor's samples rendered by a first, untimed scan; its figures (scanratios.h) the
// scan's wall-clock and processor time, the simulated scanner's share and the driver's,
// each over what USB 2.0 (about 35 MB/s) needs to move the image's bytes. And the line
// assembly of the frame's tagged lines (shading gains, rings, interleave) against memcpy
// of the same bytes, goal at most 4.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "benchframe.h"
#include "lineassembly.h"
#include "scanratios.h"
#include "stageddriver.h"
#include "usbtransport.h"

namespace {

constexpr bench::ScanFrame kFrame = {3600, bench::kWidth, bench::kHeight};

// The driver's READs: the blocks of its tagged-line layout for the 16-bit RGB and
// infrared read, each in one bulk transfer.
constexpr uint32_t kBulkPiece = UINT32_MAX;
uint32_t Records(uint32_t width, uint32_t height, uint32_t) {
  zt71::TransferParams params;
  params.infrared = 1;
  return zt71::ComputeReadLayout(7, static_cast<int>(width), static_cast<int>(height), params, 0).blockLines;
}

void BM_Model47Frame3600RGBI16(benchmark::State &state) {
  static bench::StagedDriver driver(ZT71_LIBRARY, "libZT71.so", "zt71-47");
  static bench::SimulatorOnly simulator(driver.ProfileFile(), kFrame, Records, kBulkPiece);
  bench::ScanRatios(state, driver, simulator, bench::FrameBlock(kFrame, 16));
}
BENCHMARK(BM_Model47Frame3600RGBI16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The frame's tagged lines as the scanner sends them, green and blue two lines behind
// red, in blocks of 255 tagged lines; assembled with gains near 1.
void BM_AssembleRGBI16(benchmark::State &state) {
  const bench::Frame &f = bench::FullFrame();
  const uint32_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
  const uint32_t lineBytes = 2 * w + 2, lag = 2;
  std::vector<uint8_t> tagged;
  tagged.reserve(size_t(4) * (h + lag) * lineBytes);
  static constexpr char kTags[4][2] = {{'R', 'R'}, {'G', 'G'}, {'B', 'B'}, {'I', 'I'}};
  for (uint32_t s = 0; s < h + lag; ++s)
    for (int c = 0; c < 4; ++c) {
      const uint32_t delay = c == 0 ? 0 : lag;
      if (s < delay || s - delay >= h) continue;
      const uint32_t y = s - delay;
      tagged.push_back(static_cast<uint8_t>(kTags[c][0]));
      tagged.push_back(static_cast<uint8_t>(kTags[c][1]));
      for (uint32_t x = 0; x < w; ++x) {
        const uint16_t v = c < 3 ? f.rgb[(size_t(y) * w + x) * 3 + c] : f.ir[size_t(y) * w + x];
        tagged.push_back(static_cast<uint8_t>(v));
        tagged.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  const uint32_t total = static_cast<uint32_t>(tagged.size() / lineBytes);
  constexpr uint32_t kBlock = 255;
  std::vector<uint8_t> out(size_t(kBlock) * w * 8);
  std::vector<uint8_t> copy(out.size());
  zt71::AssemblyState st;
  for (int c = 0; c < 4; ++c) st.gain[c].assign(w, 4100);
  bench::SideBySide timing(state);
  timing.Goal("memcpy", 4.0);
  for (auto _ : state) {
    timing.Kernel([&] {
      st.Reset(2 * lag + 1, 2 * w);
      for (uint32_t at = 0; at < total; at += kBlock) {
        const uint32_t n = std::min(kBlock, total - at);
        benchmark::DoNotOptimize(zt71::AssembleRGBILines(tagged.data() + size_t(at) * lineBytes, out.data(),
                                                         n, st, 65535, 7, lineBytes, kBlock));
      }
    });
    timing.Counterpart("memcpy", [&] {
      for (uint32_t at = 0; at < total; at += kBlock) {
        const uint32_t n = std::min(kBlock, total - at);
        std::memcpy(copy.data(), tagged.data() + size_t(at) * lineBytes,
                    std::min(copy.size(), size_t(n) * lineBytes));
        benchmark::DoNotOptimize(copy.data());
      }
    });
  }
}
BENCHMARK(BM_AssembleRGBI16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
