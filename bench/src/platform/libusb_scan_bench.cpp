// A whole 35 mm frame at 3600 dpi (5100 x 3400 pixels, 16-bit RGB and infrared) scanned by
// the reference driver through ScannerDeviceIO twice: over the simulated backend, and
// through the hardware backend and libusb's own Linux backend against the emulated USB
// scanner (a umockdev testbed whose usbdevfs node the simulated device of model 65
// answers), with every wait scaled to nothing. Two copies of the staged library hold one
// backend each. "vs_simulated_backend" is the scan through libusb over the same scan over
// the simulated backend, goal at most 1.2. The program runs under umockdev-wrapper.
// Every usbdevfs request is a round trip between the program's thread and the testbed's
// over a socket, and the reference driver's register cycles come in tens of thousands a
// frame: the emulation, not libusb, sets most of the ratio. So the row also measures the
// emulation's floor: "floor_us" is the cost of a request that the testbed answers without
// touching the caller's memory or the device (an interface claim on the node, straight
// through ioctl), "us_per_request" what each request of the scan costs beyond the scan over
// the simulated backend, and "vs_simulated_backend_at_floor" the ratio the scan would have if
// each of its requests cost only the floor: the best the emulation allows.
#include <benchmark/benchmark.h>

#include "benchframe.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "drivers/model/stageddriver.h"
#include "clock.h"
#include "emulatedusb.h"
#include "scannerio.h"
#include "simbackend.h"

namespace {

using bench::StagedDriver;

// Microseconds of one bare request on the emulated device's node, over many.
double FloorUs(const char *node) {
  const int fd = open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  constexpr int kRequests = 4000;
  unsigned int interface = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface);
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return us / kRequests;
}

struct Setup {
  // The testbed first, so that it outlives the drivers whose handles it answers.
  std::unique_ptr<tavrotest::EmulatedUsb> usb;
  std::shared_ptr<tavro::usbscan::sim::SimulatedBackend> devices;
  // Two copies of the library, so that each keeps the backend it chose.
  std::unique_ptr<StagedDriver> simulated, libusb;
  std::string error;
  double floorUs = 0;
  Setup() {
    if (!tavrotest::EmulatedUsb::Available(&error)) return;
    // The device answering the emulated node lives here, its driver in the staged library.
    tavro::clock::RunSimulatedTimeOnLoadedLibraries();
    simulated = std::make_unique<StagedDriver>(ZK58_LIBRARY, "libZK58.so", "zk58-65");
    usb = std::make_unique<tavrotest::EmulatedUsb>();
    devices = tavro::usbscan::sim::CreateBackend(simulated->ProfileFile());
    if (!devices) {
      error = "the simulated scanner's profile did not load";
      return;
    }
    usb->Plug({devices->DeviceAt(0)});
    floorUs = FloorUs("/dev/bus/usb/001/002");  // the first device's node (bus 1, address 2)
    libusb = std::make_unique<StagedDriver>(ZK58_LIBRARY, "libZK58-libusb.so", "zk58-65",
                                            StagedDriver::Bus::Hardware);
    if (!simulated->Open() || !libusb->Open()) error = "a driver did not open its scanner";
    // Each renders the film once.
    else if (simulated->Scan(bench::FrameBlock()) != 1 || libusb->Scan(bench::FrameBlock()) != 1)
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
  double libusbSeconds = 0, simulatedSeconds = 0;
  for (auto _ : state) {
    side.Kernel([&] {
      const double t = bench::Seconds([&] { ok = setup.libusb->Scan(bench::FrameBlock()) == 1 && ok; });
      libusbSeconds += t;
      bytes = StagedDriver::Bytes();
    });
    side.Counterpart("simulated_backend", [&] {
      const double t = bench::Seconds([&] { ok = setup.simulated->Scan(bench::FrameBlock()) == 1 && ok; });
      simulatedSeconds += t;
      simulatedBytes = StagedDriver::Bytes();
    });
  }
  if (!ok || bytes != simulatedBytes) {
    state.SkipWithError("a scan failed, or the two delivered different byte counts");
    return;
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  // The usbdevfs requests of one frame through libusb.
  const double requests =
      static_cast<double>(setup.usb->Requests(0) - requestsBefore) / static_cast<double>(state.iterations());
  state.counters["requests"] = requests;
  const double n = static_cast<double>(state.iterations());
  state.counters["us_per_request"] = (libusbSeconds - simulatedSeconds) / n / requests * 1e6;
  state.counters["floor_us"] = setup.floorUs;
  state.counters["vs_simulated_backend_at_floor"] =
      (simulatedSeconds / n + requests * setup.floorUs * 1e-6) / (simulatedSeconds / n);
  side.Goal("simulated_backend", 1.2);
}
BENCHMARK(BM_ScanFrameThroughLibusb)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TAVRO_BENCHMARK_MAIN()
