// A 5000-dpi 35 mm frame (7200 x 4724 pixels, 16-bit RGB and infrared) scanned by the HX
// driver through ScannerDeviceIO in front of the simulated HX scanner on the synthetic
// negative strip, with every wait scaled to nothing. The driver is linked into the program
// (the staged library's entry over the same static libraries), so that the program can
// stand between the driver and the simulated scanner. "vs_usb_delivery" is the scan's time
// over what USB 2.0 (about 35 MB/s) needs to move the delivered bytes, goal below 1. The
// scan's time is the wall clock's: the device interface's reader thread and the line
// kernels' workers do their share off the calling thread.
// "vs_usb_delivery_driver_only" (goal 0.5) leaves the simulated scanner out: one more scan's
// wall time less the time the simulated scanner took to answer the scan's bulk reads, over
// the same USB time. The simulated scanner renders the film and turns it into the sensor's
// raw lines (exposure, lamp, noise, colour line shift) when a bulk read asks for them, in
// the path of the delivery, where a real scanner's bytes would just arrive; the program
// times every bulk read at the USB layer's connection ("sim_read_s"). "render_s" is one
// render of the frame's area on every core, for comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "backend.h"
#include "benchframe.h"
#include "scratchfolder.h"
#include "hxscanblock.h"
#include "scannerio.h"
#include "simfilm.h"

extern "C" int ScannerDeviceIO(int command, void *data);

namespace {

namespace usb = tavro::usbscan;

// Nanoseconds spent inside the simulated scanner's answers to bulk reads.
std::atomic<int64_t> g_simReadNs{0};

// The connection of the simulated scanner with its bulk reads timed.
class TimedConnection : public usb::Connection {
 public:
  explicit TimedConnection(std::unique_ptr<usb::Connection> inner) : m_inner(std::move(inner)) {}
  bool GetDeviceDescriptor(usb::DeviceDescriptor *out) override { return m_inner->GetDeviceDescriptor(out); }
  bool GetVersion(usb::DriverVersion *out) override { return m_inner->GetVersion(out); }
  bool ReadRegisters(const usb::IoBlock &block) override { return m_inner->ReadRegisters(block); }
  bool WriteRegisters(const usb::IoBlock &block) override { return m_inner->WriteRegisters(block); }
  bool BulkRead(void *buffer, uint32_t length, uint32_t *transferred) override {
    bool ok = false;
    const double s = bench::Seconds([&] { ok = m_inner->BulkRead(buffer, length, transferred); });
    g_simReadNs += static_cast<int64_t>(s * 1e9);
    return ok;
  }
  bool BulkWrite(const void *buffer, uint32_t length, uint32_t *transferred) override {
    return m_inner->BulkWrite(buffer, length, transferred);
  }
  bool CancelIo(usb::Pipe pipe) override { return m_inner->CancelIo(pipe); }
  usb::WaitResult WaitOnDeviceEvent(uint32_t *event, uint32_t timeoutMs) override {
    return m_inner->WaitOnDeviceEvent(event, timeoutMs);
  }

 private:
  std::unique_ptr<usb::Connection> m_inner;
};

// The backend the environment chooses (the simulated scanner), its connections timed.
class TimedBackend : public usb::Backend {
 public:
  explicit TimedBackend(std::shared_ptr<usb::Backend> inner) : m_inner(std::move(inner)) {}
  std::unique_ptr<usb::Connection> Open(int number) override {
    std::unique_ptr<usb::Connection> c = m_inner->Open(number);
    if (!c) return nullptr;
    return std::make_unique<TimedConnection>(std::move(c));
  }

 private:
  std::shared_ptr<usb::Backend> m_inner;
};

constexpr int kDpi = 5000, kWidth = 7200, kHeight = 4724;  // 1.44 x 0.945 inch

size_t g_bytes = 0;
extern "C" void CountLines(ScanLineInfo *info) {
  g_bytes += size_t(info->lines) * info->width * 8;
}

struct Driver {
  ScannerDeviceIOFunc io = ScannerDeviceIO;
  bool open = false;
  Driver() {
    const std::filesystem::path home = bench::ScratchFolder("hx");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("TAVRO_SIMULATED_SCANNER", "hx-93", 1);
    setenv("TAVRO_TIME_SCALE", "0", 1);
    usb::SetBackend(std::make_shared<TimedBackend>(usb::CurrentBackend()));
    if (io(ID_LoadLibrary, nullptr) != 1) return;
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
  g_simReadNs = 0;
  const double scanSeconds = bench::Seconds([&] { again = driver.ScanFrame(); });
  const double simRead = static_cast<double>(g_simReadNs.load()) * 1e-9;
  if (again != 1) {
    state.SkipWithError("scan failed");
    return;
  }
  const std::unique_ptr<tavro::simfilm::Scene> scene = tavro::simfilm::Scene::Create("negative-135");
  const double render = bench::Seconds([&] { scene->RenderArea(0.0, 6.35, kDpi, kWidth, kHeight, true); });
  const double usb = bench::UsbSeconds(static_cast<double>(bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["render_s"] = render;
  state.counters["sim_read_s"] = simRead;
  // Seconds per scan (wall clock, with UseRealTime) over the USB 2.0 time of its bytes.
  bench::Goal(state, "vs_usb_delivery", 1.0);
  state.counters["vs_usb_delivery"] =
      benchmark::Counter(usb, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The driver's share: a further scan's wall time less the simulated scanner's answers to
  // its bulk reads, over the same USB time.
  state.counters["vs_usb_delivery_driver_only"] = std::max(0.0, scanSeconds - simRead) / usb;
  bench::Goal(state, "vs_usb_delivery_driver_only", 0.5);
}
BENCHMARK(BM_ScanFrame5000RGBI16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

TAVRO_BENCHMARK_MAIN()
