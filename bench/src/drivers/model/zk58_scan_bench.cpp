// A 3600-dpi 35 mm frame (5100 x 3400 pixels, 16-bit RGB and infrared) scanned by the
// reference driver through ScannerDeviceIO in front of the simulated scanner of model 65
// on the synthetic slide film, with every wait scaled to nothing. The film is rendered by
// a first, untimed scan; "vs_usb_delivery" is the scan's time over what USB 2.0 (about
// 35 MB/s) needs to move the image's bytes, goal at most 0.5. And the image read's line
// assembly of the frame's colour records (gains, colour queues, interleave) in the
// driver's blocks against memcpy of the same bytes, goal at most 4.
#include <benchmark/benchmark.h>

#include "benchframe.h"
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imageread.h"
#include "scannerio.h"
#include "stageddriver.h"
#include "transporttables.h"

namespace {

constexpr double kUsb2BytesPerSecond = 35e6;
void BM_ScanFrame3600RGBI16(benchmark::State &state) {
  static bench::StagedDriver driver(ZK58_LIBRARY, "libZK58.so", "zk58-65");
  if (!driver.Open()) {
    state.SkipWithError("the driver or the simulated scanner did not open");
    return;
  }
  if (driver.Scan(bench::FrameBlock()) != 1) {  // renders the film once
    state.SkipWithError("the first scan failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    if (driver.Scan(bench::FrameBlock()) != 1) {
      state.SkipWithError("scan failed");
      return;
    }
    bytes = bench::StagedDriver::Bytes();
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  // Seconds per scan over the USB 2.0 time of its bytes.
  bench::Goal(state, "vs_usb_delivery", 0.5);
  state.counters["vs_usb_delivery"] =
      benchmark::Counter(static_cast<double>(bytes) / kUsb2BytesPerSecond,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanFrame3600RGBI16)->Unit(benchmark::kMillisecond)->Iterations(3);

// The frame's colour records as the scanner sends them, green, blue and infrared two lines
// behind red, in the blocks the driver reads them in; assembled with gains near 1 as the
// host applies them.
void BM_AssembleRGBI16(benchmark::State &state) {
  const bench::Frame &f = bench::FullFrame();
  const uint32_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height), lag = 2;
  ReadParams params;
  params.colourMode = 7;
  params.width = f.width;
  params.lines = f.height;
  params.infrared = true;
  const ReadGeometry g = ComputeReadGeometry(params, 0);
  std::vector<uint8_t> records;
  records.reserve(size_t(g.totalRecords) * g.recordLength);
  static constexpr char kTags[4] = {'R', 'G', 'B', 'I'};
  for (uint32_t s = 0; s < h + lag; ++s)
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t delay = c == 0 ? 0 : lag;
      if (s < delay || s - delay >= h) continue;
      const uint32_t y = s - delay;
      records.push_back(static_cast<uint8_t>(kTags[c]));
      records.push_back(static_cast<uint8_t>(kTags[c]));
      for (uint32_t x = 0; x < w; ++x) {
        const uint16_t v = c < 3 ? f.rgb[(size_t(y) * w + x) * 3 + c] : f.ir[size_t(y) * w + x];
        records.push_back(static_cast<uint8_t>(v));
        records.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  const uint32_t total = static_cast<uint32_t>(records.size() / g.recordLength);
  TransportTransferParams().hostProcessing = 1;
  CorrectionTables &tables = TransportTables();
  tables.largestSample = 0xFFFF;
  tables.gains.fill(std::vector<uint16_t>(w, 4100));
  RecordAssembler assembler;
  const uint32_t slotLines = g.recordsPerBlock / 4 + 1;
  std::vector<uint8_t> slot(size_t(slotLines) * g.lineLength),
      copy(size_t(g.recordsPerBlock) * g.recordLength);
  bench::SideBySide timing(state);
  timing.Goal("memcpy", 4.0);
  for (auto _ : state) {
    timing.Kernel([&] {
      assembler.Init(w, true, 4, lag + 1);
      for (uint32_t at = 0; at < total; at += g.recordsPerBlock) {
        uint32_t lines = 0;
        assembler.overflowLines = 0;
        const uint32_t n = std::min(g.recordsPerBlock, total - at);
        if (!assembler.Assemble(records.data() + size_t(at) * g.recordLength, n, g.recordLength, slot.data(),
                                slotLines, &lines))
          state.SkipWithError("the assembly failed");
        benchmark::DoNotOptimize(slot.data());
      }
    });
    timing.Counterpart("memcpy", [&] {
      for (uint32_t at = 0; at < total; at += g.recordsPerBlock) {
        const uint32_t n = std::min(g.recordsPerBlock, total - at);
        std::memcpy(copy.data(), records.data() + size_t(at) * g.recordLength, size_t(n) * g.recordLength);
        benchmark::DoNotOptimize(copy.data());
      }
    });
  }
  tables.Free();
}
BENCHMARK(BM_AssembleRGBI16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
