// A whole 35 mm frame at 3600 dpi (5100 x 3400 pixels, 16-bit RGB and infrared) scanned by
// the reference driver through ScannerDeviceIO twice: over the simulated backend, and
// through the hardware backend and libusb's own Linux backend against the emulated USB
// scanner (a umockdev testbed whose usbdevfs node the simulated device of model 65
// answers), with every wait scaled to nothing. Two copies of the staged library hold one
// backend each. "vs_simulated_backend" is the scan through libusb over the same scan over
// the simulated backend, goal at most 1.2. The program runs under umockdev-wrapper.
// Every usbdevfs request is a round trip between the program's thread and the testbed's
// over a socket, and the reference driver's register cycles come in tens of thousands a
// frame: the emulation, not libusb, sets most of the ratio.
#include <benchmark/benchmark.h>

#include "benchframe.h"
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "emulatedusb.h"
#include "scannerio.h"
#include "simbackend.h"

namespace {

namespace fs = std::filesystem;
constexpr int kDpi = 3600, kWidth = 5100, kHeight = 3400;

size_t g_bytes = 0;
extern "C" void CountLines(ScanLineInfo *info) {
  g_bytes += size_t(info->lines) * info->width * 8;
}

fs::path Home() {
  static const fs::path home =
      fs::temp_directory_path() / ("tavro_libusb_bench_" + std::to_string(::getpid()));
  return home;
}

// One copy of the staged library, opened on the scanner its backend shows.
struct Driver {
  ScannerDeviceIOFunc io = nullptr;
  void *handle = nullptr;
  bool open = false;
  explicit Driver(const fs::path &library) {
    handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    io = reinterpret_cast<ScannerDeviceIOFunc>(dlsym(handle, "ScannerDeviceIO"));
    if (!io || io(ID_LoadLibrary, nullptr) != 1) return;
    alignas(8) static uint8_t descriptor[69] = {};
    const char *accepted = tavro::models::kProgramAccepted;
    std::memcpy(descriptor + 28, &accepted, sizeof accepted);
    if (io(ID_FindFirstScanner, descriptor) != 1 || io(ID_OpenScanner, descriptor) != 1) return;
    alignas(8) static uint8_t inquiry[173] = {173};
    open = io(ID_GetInquiryData, inquiry) == 1;
  }
  // The library lets go of its scanner (its handle closes while the testbed answers).
  ~Driver() {
    if (io) io(ID_FreeLibrary, nullptr);
  }
  bool ScanFrame() {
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
    return io(ID_Scan, &b) == 1;
  }
};

struct Setup {
  // The testbed first, so that it outlives the drivers whose handles it answers.
  std::unique_ptr<tavrotest::EmulatedUsb> usb;
  std::shared_ptr<tavro::usbscan::sim::SimulatedBackend> devices;
  std::unique_ptr<Driver> simulated, libusb;
  std::string error;
  Setup() {
    if (!tavrotest::EmulatedUsb::Available(&error)) return;
    fs::create_directories(Home());
    const fs::path profile = Home() / "bench.profile";
    if (FILE *f = std::fopen(profile.c_str(), "w")) {
      std::fputs("profile = zk58-65\nscene = slide-135\nnoise = 64\n", f);
      std::fclose(f);
    }
    setenv("XDG_DATA_HOME", Home().c_str(), 1);
    setenv("TAVRO_TIME_SCALE", "0", 1);
    // A second copy of the library, so that each copy keeps the backend it chose.
    const fs::path copy = Home() / "libZK58-libusb.so";
    fs::copy_file(ZK58_LIBRARY, copy, fs::copy_options::overwrite_existing);
    setenv("TAVRO_SIMULATED_SCANNER", profile.c_str(), 1);
    simulated = std::make_unique<Driver>(ZK58_LIBRARY);
    unsetenv("TAVRO_SIMULATED_SCANNER");
    usb = std::make_unique<tavrotest::EmulatedUsb>();
    devices = tavro::usbscan::sim::CreateBackend(profile.string());
    if (!devices) {
      error = "the simulated scanner's profile did not load";
      return;
    }
    usb->Plug({devices->DeviceAt(0)});
    libusb = std::make_unique<Driver>(copy);
    if (!simulated->open || !libusb->open) error = "a driver did not open its scanner";
    // Each renders the film once.
    else if (!simulated->ScanFrame() || !libusb->ScanFrame())
      error = "the first scan failed";
  }
};

void BM_ScanFrameThroughLibusb(benchmark::State &state) {
  static Setup setup;
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  const uint64_t requestsBefore = setup.usb->Requests(0);
  bench::SideBySide side(state);
  size_t bytes = 0, simulatedBytes = 0;
  bool ok = true;
  for (auto _ : state) {
    side.Kernel([&] {
      ok = setup.libusb->ScanFrame() && ok;
      bytes = g_bytes;
    });
    side.Counterpart("simulated_backend", [&] {
      ok = setup.simulated->ScanFrame() && ok;
      simulatedBytes = g_bytes;
    });
  }
  if (!ok || bytes != simulatedBytes) {
    state.SkipWithError("a scan failed, or the two delivered different byte counts");
    return;
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  // The usbdevfs requests of one frame through libusb.
  state.counters["requests"] =
      static_cast<double>(setup.usb->Requests(0) - requestsBefore) / static_cast<double>(state.iterations());
  side.Goal("simulated_backend", 1.2);
}
BENCHMARK(BM_ScanFrameThroughLibusb)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
