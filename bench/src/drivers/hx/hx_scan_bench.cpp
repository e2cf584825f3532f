// A 5000-dpi 35 mm frame (7200 x 4724 pixels, 16-bit RGB and infrared) scanned by the HX
// driver through ScannerDeviceIO in front of the simulated HX scanner on the synthetic
// negative strip, with every wait scaled to nothing. "vs_usb_delivery" is the scan's time
// over what USB 2.0 (about 35 MB/s) needs to move the delivered bytes, goal below 1; the
// simulator renders the film line by line during the scan, so the time one render of the
// frame takes is shown apart. The scan's time is the wall clock's: the device interface's
// reader thread and the line kernels' workers do their share off the calling thread.
// "vs_usb_delivery_driver_only" (goal 0.5) leaves the simulator's rendering out: one more
// scan's wall time less the time the same lines take to render one after the other (the
// simulated scanner renders a line when a read asks for it, in the path of the delivery),
// over the same USB time.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include "hxscanblock.h"
#include "scannerio.h"
#include "simfilm.h"
#include "benchframe.h"

namespace {

constexpr int kDpi = 5000, kWidth = 7200, kHeight = 4724;  // 1.44 x 0.945 inch

size_t g_bytes = 0;
extern "C" void CountLines(ScanLineInfo *info) {
  g_bytes += size_t(info->lines) * info->width * 8;
}

struct Driver {
  ScannerDeviceIOFunc io = nullptr;
  void *handle = nullptr;
  bool open = false;
  Driver() {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("tavro_hx_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("TAVRO_SIMULATED_SCANNER", "hx-93", 1);
    setenv("TAVRO_TIME_SCALE", "0", 1);
    handle = dlopen(HX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    io = reinterpret_cast<ScannerDeviceIOFunc>(dlsym(handle, "ScannerDeviceIO"));
    if (!io || io(ID_LoadLibrary, nullptr) != 1) return;
    alignas(8) static ScannerDescriptor descriptor{};
    open = io(ID_FindFirstScanner, &descriptor) == 1 && io(ID_OpenScanner, &descriptor) == 1;
  }
  int ScanFrame() {
    HXScanBlock b{};
    b.block.dpi = kDpi;
    b.block.left = 0.0f;
    b.block.top = 0.0f;
    b.block.right = static_cast<float>(kWidth) / kDpi;
    b.block.bottom = static_cast<float>(kHeight) / kDpi;
    b.block.colorMode = kColorRGBI16;
    for (int c = 0; c < 3; ++c) b.block.colorBalance[c] = b.block.highlight[c] = 100;
    b.block.mediaType = 32;
    b.block.imageQuality = 1;
    b.block.chunkLines = 255;
    b.block.singleSample = 1;
    b.block.lineCallback = CountLines;
    g_bytes = 0;
    return io(ID_Scan, &b);
  }
};

void BM_ScanFrame5000RGBI16(benchmark::State &state) {
  static Driver driver;
  if (!driver.open) {
    state.SkipWithError("the driver or the simulated scanner did not open");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    if (driver.ScanFrame() != 1) {
      state.SkipWithError("scan failed");
      return;
    }
    bytes = g_bytes;
  }
  int again = 0;
  const double scanSeconds = bench::Seconds([&] { again = driver.ScanFrame(); });
  if (again != 1) {
    state.SkipWithError("scan failed");
    return;
  }
  // The simulator's share: one render of the frame's area on every core, and the same lines
  // rendered one after the other, as the simulated scanner renders each line when the
  // driver's read asks for it, on the thread that serves the read.
  const std::unique_ptr<tavro::simfilm::Scene> scene = tavro::simfilm::Scene::Create("negative-135");
  const double render = bench::Seconds([&] { scene->RenderArea(0.0, 6.35, kDpi, kWidth, kHeight, true); });
  const int lines = static_cast<int>(bytes / (static_cast<size_t>(kWidth) * 8));
  std::vector<uint16_t> line(static_cast<size_t>(kWidth) * 4);
  const double lineRender = bench::Seconds([&] {
    tavro::simfilm::LineRequest request;
    request.dpi = kDpi;
    request.count = kWidth;
    for (int y = 0; y < lines; ++y) {
      request.position = 6.35 + (y + 0.5) * 25.4 / kDpi;
      scene->RenderLine(request, line.data());
    }
  });
  const double usb = bench::UsbSeconds(static_cast<double>(bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["render_s"] = render;
  state.counters["line_render_s"] = lineRender;
  // Seconds per scan (wall clock, with UseRealTime) over the USB 2.0 time of its bytes.
  bench::Goal(state, "vs_usb_delivery", 1.0);
  state.counters["vs_usb_delivery"] =
      benchmark::Counter(usb, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The driver's share: a further scan's wall time less the line-by-line render of its
  // lines, over the same USB time.
  state.counters["vs_usb_delivery_driver_only"] = std::max(0.0, scanSeconds - lineRender) / usb;
  bench::Goal(state, "vs_usb_delivery_driver_only", 0.5);
}
BENCHMARK(BM_ScanFrame5000RGBI16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

TAVRO_BENCHMARK_MAIN()
