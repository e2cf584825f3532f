// A 35 mm frame scanned by the ZM41QK library through ScannerDeviceIO in front of the
// simulated scanners on the synthetic slide film, with every wait scaled to nothing:
// model 44 at 3600 dpi (5100 x 3400 pixels) and model 91 at 5000 dpi (7000 x 4700
// pixels), 16-bit RGB and infrared. Each model has a copy of the staged library of its
// own (the simulated bus is chosen once per loaded library). The film is rendered by a
// first, untimed scan; the ratio is the scan's time over what USB 2.0 (about 35 MB/s)
// needs to move the image's bytes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "scannerio.h"
#include "benchframe.h"

namespace {

namespace fs = std::filesystem;

constexpr double kUsb2BytesPerSecond = 35e6;

size_t g_bytes = 0;
extern "C" void CountLines(ScanLineInfo *info) {
  g_bytes += size_t(info->lines) * info->width * 8;
}

struct Frame {
  const char *profile;
  int dpi, width, height;
};
constexpr Frame kModel44 = {"zm41qk-44", 3600, 5100, 3400};
constexpr Frame kModel91 = {"zm41qk-91", 5000, 7000, 4700};

struct Driver {
  ScannerDeviceIOFunc io = nullptr;
  void *handle = nullptr;
  bool open = false;
  const Frame frame;
  explicit Driver(const Frame &f) : frame(f) {
    const fs::path home =
        fs::temp_directory_path() / ("tavro_zm41qk_bench_" + std::to_string(::getpid()) + "_" + f.profile);
    fs::create_directories(home);
    const fs::path profile = home / "bench.profile";
    if (FILE *out = std::fopen(profile.c_str(), "w")) {
      std::fprintf(out, "profile = %s\nscene = slide-135\nnoise = 64\n", f.profile);
      std::fclose(out);
    }
    // The library reads the profile when it first enumerates: a copy of its own.
    const fs::path library = home / "libZM41QK.so";
    std::error_code ec;
    fs::copy_file(ZM41QK_LIBRARY, library, fs::copy_options::overwrite_existing, ec);
    if (ec) return;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("TAVRO_SIMULATED_SCANNER", profile.c_str(), 1);
    setenv("TAVRO_TIME_SCALE", "0", 1);
    handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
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
  // The library ends its scanner and threads before the program ends.
  ~Driver() {
    if (io) io(ID_FreeLibrary, nullptr);
  }
  int ScanFrame() {
    ScanBlock b{};
    b.dpi = frame.dpi;
    b.left = 0.1f;
    b.top = 0.1f;
    b.right = 0.1f + static_cast<float>(frame.width) / frame.dpi;
    b.bottom = 0.1f + static_cast<float>(frame.height) / frame.dpi;
    b.colorMode = kColorRGBI16;
    for (int c = 0; c < 3; ++c) b.colorBalance[c] = b.highlight[c] = 100;
    b.mediaType = 32;
    b.threshold = 128;
    b.imageQuality = 1;
    b.chunkLines = 255;
    b.lineCallback = CountLines;
    g_bytes = 0;
    return io(ID_Scan, &b);
  }
};

void ScanBenchmark(benchmark::State &state, Driver &driver) {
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
  state.counters["ratio"] =
      benchmark::Counter(static_cast<double>(bytes) / kUsb2BytesPerSecond,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Model44Frame3600RGBI16(benchmark::State &state) {
  static Driver driver(kModel44);
  ScanBenchmark(state, driver);
}
BENCHMARK(BM_Model44Frame3600RGBI16)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Model91Frame5000RGBI16(benchmark::State &state) {
  static Driver driver(kModel91);
  ScanBenchmark(state, driver);
}
BENCHMARK(BM_Model91Frame5000RGBI16)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
