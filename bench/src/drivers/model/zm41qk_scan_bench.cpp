// A 35 mm frame scanned by the ZM41QK library through ScannerDeviceIO in front of the
// simulated scanners on the synthetic slide film, with every wait scaled to nothing:
// model 44 at 3600 dpi (5100 x 3400 pixels) and model 91 at 5000 dpi (7000 x 4700
// pixels), 16-bit RGB and infrared. Each model has a copy of the staged library of its
// own (the simulated bus is chosen once per loaded library). The film is rendered by a
// first, untimed scan. Counters, each over what USB 2.0 (about 35 MB/s) needs to move the
// image's bytes: "ratio" the scan's wall-clock time; "cpu_ratio" the processor time of
// all the scan's threads, the simulated scanner's included; "sim_ratio" the simulated
// scanner alone, the same profile answering the frame's image READs in this process
// through the same bridge cycles (the calibration lines left out); "driver_ratio" the
// scan's processor time less the simulator's: the driver's share.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "benchframe.h"
#include "olderline.h"
#include "scannerio.h"
#include "simbackend.h"
#include "singleread.h"
#include "usbscan.h"

namespace {

namespace fs = std::filesystem;
namespace us = tavro::usbscan;
namespace sim = tavro::usbscan::sim;

double ProcessSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

// A host on the simulated bridge: one request is the select run, the command block, the
// phase, the data (bulk pieces of 1 MiB with their set-ups in, bytes out), the phase and
// the status, as the driver's transport sends them.
class BridgeHost {
 public:
  explicit BridgeHost(std::unique_ptr<us::Device> device) : m_device(std::move(device)) {}
  // The data-in bytes received.
  uint32_t Request(const std::array<uint8_t, 6> &cdb, uint8_t *in, uint32_t inLength,
                   const std::vector<uint8_t> &out = {}) {
    for (uint8_t b : {0xFF, 0xAA, 0x55, 0x00, 0xFF, 0x87, 0x78, 0xE0}) Write(0x88, b);
    Write(0x87, 0x05);
    Write(0x87, 0x04);
    Write(0x88, 0xFF);
    for (uint8_t b : cdb) Write(0x85, b);
    const uint8_t phase = Read(0x84);
    uint32_t received = 0;
    if (phase == 1) {
      while (received < inLength) {
        const uint32_t n = std::min<uint32_t>(inLength - received, 1u << 20);
        uint8_t setup[8] = {0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        m_device->WriteRegisters(us::IoBlock{0x82, 8, setup, 0});
        uint32_t got = 0;
        m_device->BulkRead(in + received, n, &got);
        received += got;
        if (got < n) break;
      }
      Read(0x84);
    } else if (phase == 0) {
      for (uint8_t b : out) Write(0x85, b);
      Read(0x84);
    }
    Read(0x84);
    return received;
  }

 private:
  void Write(uint32_t code, uint8_t v) { m_device->WriteRegisters(us::IoBlock{code, 1, &v, 0}); }
  uint8_t Read(uint32_t code) {
    uint8_t v = 0;
    m_device->ReadRegisters(us::IoBlock{code, 1, &v, 0});
    return v;
  }
  std::unique_ptr<us::Device> m_device;
};

// The simulated scanner of a profile file alone: the frame's image, 16-bit RGB and
// infrared, read in READs of the line groups of the driver's blocks.
struct SimulatorOnly {
  std::shared_ptr<sim::SimulatedBackend> backend = std::make_shared<sim::SimulatedBackend>();
  std::shared_ptr<sim::OlderLineScanner> scanner;
  std::vector<uint8_t> buffer;
  bool ready = false;
  SimulatorOnly(const fs::path &profileFile, const Frame &frame) {
    sim::SimProfile profile;
    if (!sim::LoadProfile(profileFile.string(), &profile)) return;
    scanner = std::make_shared<sim::OlderLineScanner>(sim::OlderLineModel::FromProfile(profile));
    backend->Plug(0, scanner);
    ready = ReadFrame(frame) > 0;  // renders the film once
  }
  size_t ReadFrame(const Frame &frame) {
    us::SetBackend(backend);
    BridgeHost host(us::Device::Open(0));
    const uint16_t dpi = static_cast<uint16_t>(frame.dpi);
    host.Request({0x15, 0, 0, 0, 16, 0}, nullptr, 0,
                 {0x00, 0x0F, uint8_t(dpi), uint8_t(dpi >> 8), 0x90, 32, 4, 0, 1, 0, 0, 0, 0, 0x80, 0, 0});
    const double unit = scanner->Model().baseResolution;
    auto units = [unit](double inches) { return static_cast<uint16_t>(inches * unit); };
    const uint16_t l = units(0.1), t = units(0.1), r = units(0.1 + double(frame.width) / frame.dpi),
                   b = units(0.1 + double(frame.height) / frame.dpi);
    host.Request({0x0A, 0, 0, 0, 14, 0}, nullptr, 0,
                 {0x12, 0, 0x0A, 0, 0x80, 0, uint8_t(l), uint8_t(l >> 8), uint8_t(t), uint8_t(t >> 8),
                  uint8_t(r), uint8_t(r >> 8), uint8_t(b), uint8_t(b >> 8)});
    uint8_t info[18] = {};
    if (host.Request({0x0F, 0, 0, 0, 18, 0}, info, sizeof info) != sizeof info) return 0;
    const uint32_t width = uint32_t(info[0] | info[1] << 8), height = uint32_t(info[2] | info[3] << 8);
    const uint32_t gap = uint32_t(info[6]) + info[7] + 1;
    const uint8_t records = static_cast<uint8_t>(4 * zm41qk::BlockLines(8 * width, height, true, gap));
    const uint32_t bytes = records * (2 + 2 * width);
    buffer.resize(bytes);
    size_t total = 0;
    for (;;) {
      const uint32_t got = host.Request({0x08, 0, 0, 0, records, 0}, buffer.data(), bytes);
      total += got;
      if (got < bytes) break;
    }
    us::SetBackend(nullptr);
    return total;
  }
};

struct Driver {
  ScannerDeviceIOFunc io = nullptr;
  void *handle = nullptr;
  bool open = false;
  const Frame frame;
  std::unique_ptr<SimulatorOnly> simulator;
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
    simulator = std::make_unique<SimulatorOnly>(profile, f);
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
  if (!driver.open || !driver.simulator || !driver.simulator->ready) {
    state.SkipWithError("the driver or the simulated scanner did not open");
    return;
  }
  if (driver.ScanFrame() != 1) {  // renders the film once
    state.SkipWithError("the first scan failed");
    return;
  }
  size_t bytes = 0;
  double wall = 0, cpu = 0, simulator = 0;
  for (auto _ : state) {
    const double w0 = WallSeconds(), c0 = ProcessSeconds(CLOCK_PROCESS_CPUTIME_ID);
    if (driver.ScanFrame() != 1) {
      state.SkipWithError("scan failed");
      return;
    }
    const double w = WallSeconds() - w0;
    cpu += ProcessSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    wall += w;
    state.SetIterationTime(w);
    bytes = g_bytes;
    // The simulator's own time for the same frame, on this thread alone.
    const double s0 = ProcessSeconds(CLOCK_THREAD_CPUTIME_ID);
    driver.simulator->ReadFrame(driver.frame);
    simulator += ProcessSeconds(CLOCK_THREAD_CPUTIME_ID) - s0;
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  const double usb = static_cast<double>(bytes) / kUsb2BytesPerSecond;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["ratio"] = wall / n / usb;
  state.counters["cpu_ratio"] = cpu / n / usb;
  state.counters["sim_ratio"] = simulator / n / usb;
  state.counters["driver_ratio"] = (cpu - simulator) / n / usb;
}

void BM_Model44Frame3600RGBI16(benchmark::State &state) {
  static Driver driver(kModel44);
  ScanBenchmark(state, driver);
}
BENCHMARK(BM_Model44Frame3600RGBI16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Model91Frame5000RGBI16(benchmark::State &state) {
  static Driver driver(kModel91);
  ScanBenchmark(state, driver);
}
BENCHMARK(BM_Model91Frame5000RGBI16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
