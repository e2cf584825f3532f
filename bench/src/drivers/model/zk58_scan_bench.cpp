// A 3600-dpi 35 mm frame (5100 x 3400 pixels, 16-bit RGB and infrared) scanned by the
// reference driver through ScannerDeviceIO in front of the simulated scanner of model 65
// on the synthetic slide film, with every wait scaled to nothing. The film is rendered by
// a first, untimed scan; "vs_usb_delivery" is the scan's time over what USB 2.0 (about
// 35 MB/s) needs to move the image's bytes, goal at most 0.5.
#include <benchmark/benchmark.h>

#include "benchframe.h"
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "scannerio.h"

namespace {

constexpr double kUsb2BytesPerSecond = 35e6;
constexpr int kDpi = 3600, kWidth = 5100, kHeight = 3400;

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
        std::filesystem::temp_directory_path() / ("tavro_zk58_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const std::filesystem::path profile = home / "bench.profile";
    if (FILE *f = std::fopen(profile.c_str(), "w")) {
      std::fputs("profile = zk58-65\nscene = slide-135\nnoise = 64\n", f);
      std::fclose(f);
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("TAVRO_SIMULATED_SCANNER", profile.c_str(), 1);
    setenv("TAVRO_TIME_SCALE", "0", 1);
    handle = dlopen(ZK58_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    io = reinterpret_cast<ScannerDeviceIOFunc>(dlsym(handle, "ScannerDeviceIO"));
    if (!io || io(ID_LoadLibrary, nullptr) != 1) return;
    // The descriptor as the main program passes it: the accepted model codes at 28.
    alignas(8) static uint8_t descriptor[69] = {};
    const char *accepted = tavro::models::kProgramAccepted;
    std::memcpy(descriptor + 28, &accepted, sizeof accepted);
    if (io(ID_FindFirstScanner, descriptor) != 1 || io(ID_OpenScanner, descriptor) != 1) return;
    alignas(8) static uint8_t inquiry[173] = {173};
    open = io(ID_GetInquiryData, inquiry) == 1;
  }
  int ScanFrame() {
    ScanBlock b{};
    b.dpi = kDpi;
    b.left = 0.0f;
    b.top = 0.25f;
    b.right = static_cast<float>(kWidth) / kDpi;
    b.bottom = 0.25f + static_cast<float>(kHeight) / kDpi;
    b.colorMode = kColorRGBI16;
    for (int c = 0; c < 3; ++c) b.colorBalance[c] = b.highlight[c] = 100;
    b.mediaType = 16;
    b.threshold = 128;
    b.imageQuality = 1;
    b.chunkLines = 255;
    b.lineCallback = CountLines;
    g_bytes = 0;
    return io(ID_Scan, &b);
  }
};

void BM_ScanFrame3600RGBI16(benchmark::State &state) {
  static Driver driver;
  if (!driver.open) {
    state.SkipWithError("the driver or the simulated scanner did not open");
    return;
  }
  if (driver.ScanFrame() != 1) {  // renders the film once
    state.SkipWithError("the first scan failed");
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
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  // Seconds per scan over the USB 2.0 time of its bytes.
  bench::Goal(state, "vs_usb_delivery", 0.5);
  state.counters["vs_usb_delivery"] =
      benchmark::Counter(static_cast<double>(bytes) / kUsb2BytesPerSecond,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanFrame3600RGBI16)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
