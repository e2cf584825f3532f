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

#include <memory>
#include <string>

#include "drivers/model/stageddriver.h"
#include "emulatedusb.h"
#include "scannerio.h"
#include "simbackend.h"

namespace {

using bench::StagedDriver;

struct Setup {
  // The testbed first, so that it outlives the drivers whose handles it answers.
  std::unique_ptr<tavrotest::EmulatedUsb> usb;
  std::shared_ptr<tavro::usbscan::sim::SimulatedBackend> devices;
  // Two copies of the library, so that each keeps the backend it chose.
  std::unique_ptr<StagedDriver> simulated, libusb;
  std::string error;
  Setup() {
    if (!tavrotest::EmulatedUsb::Available(&error)) return;
    simulated = std::make_unique<StagedDriver>(ZK58_LIBRARY, "libZK58.so", "zk58-65");
    usb = std::make_unique<tavrotest::EmulatedUsb>();
    devices = tavro::usbscan::sim::CreateBackend(simulated->ProfileFile());
    if (!devices) {
      error = "the simulated scanner's profile did not load";
      return;
    }
    usb->Plug({devices->DeviceAt(0)});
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
  for (auto _ : state) {
    side.Kernel([&] {
      ok = setup.libusb->Scan(bench::FrameBlock()) == 1 && ok;
      bytes = StagedDriver::Bytes();
    });
    side.Counterpart("simulated_backend", [&] {
      ok = setup.simulated->Scan(bench::FrameBlock()) == 1 && ok;
      simulatedBytes = StagedDriver::Bytes();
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
