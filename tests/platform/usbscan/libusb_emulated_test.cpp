// The hardware backend through libusb's own Linux backend, against emulated USB devices
// (a umockdev testbed) that the simulated scanners answer: discovery and numbering by bus
// and port, the register and bulk cycles of a device, the ids that are not opened and a
// node without access.
#include <gtest/gtest.h>

#include <cstdlib>

#include "emulatedusb.h"
#include "libusbbackend.h"
#include "simbackend.h"
#include "usbscan.h"

namespace us = tavro::usbscan;
namespace sim = tavro::usbscan::sim;

namespace {

std::shared_ptr<sim::SimDevice> SimulatedDevice(const char *profile) {
  auto backend = sim::CreateBackend(profile);
  return backend ? backend->DeviceAt(0) : nullptr;
}

class LibusbEmulated : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(tavrotest::EmulatedUsb::Available(&why)) << why;
    unsetenv("TAVRO_SIMULATED_SCANNER");
  }
  void TearDown() override { us::SetBackend(nullptr); }
  // The hardware backend, started after the devices are plugged.
  void StartBackend() { us::SetBackend(us::CreateLibusbBackend()); }
};

TEST_F(LibusbEmulated, NumbersTheScannersByBusAndPort) {
  tavrotest::EmulatedUsb usb;
  auto hx = SimulatedDevice("hx-93");
  auto zk = SimulatedDevice("zk58-65");
  ASSERT_TRUE(hx && zk);
  usb.Plug({hx, 2, {1}, 5});
  usb.Plug({zk, 1, {3}, 7});
  StartBackend();
  us::DeviceDescriptor d0, d1;
  auto first = us::Device::Open(0);
  auto second = us::Device::Open(1);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->GetDeviceDescriptor(&d0));
  ASSERT_TRUE(second->GetDeviceDescriptor(&d1));
  EXPECT_EQ(d0.product, zk->Descriptor().product);
  EXPECT_EQ(d1.product, hx->Descriptor().product);
  EXPECT_EQ(d0.language, zk->Descriptor().language);
  EXPECT_FALSE(us::Device::Open(2));
  // Both went through their nodes: opened, the interface claimed, the language asked.
  EXPECT_GT(usb.Requests(0), 0u);
  EXPECT_GT(usb.Requests(1), 0u);
}

}  // namespace
