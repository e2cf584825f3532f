// The hardware backend through libusb's own Linux backend, against emulated USB devices
// (a umockdev testbed) that the simulated scanners answer: discovery and numbering by bus
// and port, the register and bulk cycles of a device, the ids that are not opened and a
// node without access.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "emulatedusb.h"
#include "folders.h"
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
  usb.Plug({hx, 2, 1, 5});
  usb.Plug({zk, 1, 3, 7});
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

// A device whose ids the drivers do not serve stands on the bus beside a scanner: it gets
// no number, and its node is never opened.
TEST_F(LibusbEmulated, LeavesADeviceOfOtherIdsUnopened) {
  tavrotest::EmulatedUsb usb;
  auto other = SimulatedDevice("zk58-65");
  auto zk = SimulatedDevice("zk58-65");
  ASSERT_TRUE(other && zk);
  const int stranger = usb.Plug({other, 1, 1, 2, 0x05E3, 0x0608});
  const int scanner = usb.Plug({zk, 1, 2, 3});
  StartBackend();
  auto first = us::Device::Open(0);
  ASSERT_TRUE(first);
  us::DeviceDescriptor d;
  ASSERT_TRUE(first->GetDeviceDescriptor(&d));
  EXPECT_EQ(d.product, zk->Descriptor().product);
  EXPECT_FALSE(us::Device::Open(1));
  EXPECT_EQ(usb.Requests(stranger), 0u);
  EXPECT_GT(usb.Requests(scanner), 0u);
}

// A device that raises events on its interrupt pipe when told to.
class EventDevice : public sim::SimDevice {
 public:
  us::DeviceDescriptor Descriptor() override { return {0x05E3, 0x0146, 0x0100, 0x0409}; }
  bool ReadRegisters(uint32_t, uint32_t, uint8_t *data, uint32_t length) override {
    std::fill(data, data + length, 0);
    return true;
  }
  bool WriteRegisters(uint32_t, uint32_t, const uint8_t *, uint32_t) override { return true; }
  bool BulkRead(uint8_t *, uint32_t, uint32_t *transferred) override {
    *transferred = 0;
    return true;
  }
  bool BulkWrite(const uint8_t *, uint32_t length, uint32_t *transferred) override {
    *transferred = length;
    return true;
  }
  bool TakeEvent(uint32_t *event) override {
    ++looks;
    if (!pending) return false;
    *event = pending.exchange(0);
    return true;
  }
  std::atomic<uint32_t> pending{0};
  // The device is asked for an event when a wait's transfer reaches it.
  std::atomic<int> looks{0};
};

// The event wait goes through the interrupt pipe: an event the device has completes it
// with its value, a wait without one ends at its time-out (libusb discards the URB), and a
// cancel from another thread ends a long wait early.
TEST_F(LibusbEmulated, EventWaitsCompleteTimeOutAndCancel) {
  tavrotest::EmulatedUsb usb;
  auto device = std::make_shared<EventDevice>();
  usb.Plug({device, 1, 1, 2});
  StartBackend();
  auto handle = us::Device::Open(0);
  ASSERT_TRUE(handle);
  device->pending = 0x00C0FFEE;
  uint32_t event = 0;
  EXPECT_EQ(handle->WaitOnDeviceEvent(&event, 1000), us::WaitResult::Event);
  EXPECT_EQ(event, 0x00C0FFEEu);
  EXPECT_EQ(handle->WaitOnDeviceEvent(&event, 20), us::WaitResult::Timeout);
  const auto start = std::chrono::steady_clock::now();
  // The cancel comes once the wait's transfer is at the device: a cancel before the wait
  // has begun has nothing to end.
  const int looksBefore = device->looks;
  std::thread canceller([&] {
    while (device->looks == looksBefore) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handle->CancelIo(us::Pipe::Event);
  });
  EXPECT_EQ(handle->WaitOnDeviceEvent(&event, 30000), us::WaitResult::Timeout);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
      << "the cancel did not end it";
  // The device still answers after the cancelled wait.
  device->pending = 7;
  EXPECT_EQ(handle->WaitOnDeviceEvent(&event, 1000), us::WaitResult::Event);
  EXPECT_EQ(event, 7u);
}

// The file-access capabilities of the calling thread are dropped while the object lives, so
// that a node's permission bits hold for a test run by root as they do for the user.
class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    if (syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
  }
  ~WithoutFileOverride() {
    if (m_changed) syscall(SYS_capset, &m_header, m_saved);
  }

 private:
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct m_saved[2] = {};
  bool m_changed = false;
};

// A scanner whose node no udev rule handed to the user is not opened, and the program's log
// says so once, naming the rules file to install.
TEST_F(LibusbEmulated, ANodeWithoutAccessNamesTheUdevRule) {
  tavrotest::EmulatedUsb usb;
  auto zk = SimulatedDevice("zk58-65");
  ASSERT_TRUE(zk);
  usb.Plug({zk, 1, 4, 9, 0, 0, true});
  StartBackend();
  const std::filesystem::path log = tavro::folders::WorkFolder() / "Debug.log";
  std::filesystem::create_directories(log.parent_path());  // as the program made it
  std::filesystem::remove(log);
  {
    WithoutFileOverride asTheUser;
    EXPECT_FALSE(us::Device::Open(0));
    EXPECT_FALSE(us::Device::Open(0));
  }
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string rule = std::string("Install ") + us::kUdevRulesFile;
  EXPECT_NE(text.find("05e3:0146 on USB bus 1 port 4 cannot be opened: permission denied"), std::string::npos)
      << text;
  EXPECT_NE(text.find(rule), std::string::npos) << text;
  EXPECT_EQ(text.find(rule), text.rfind(rule)) << "said more than once: " << text;
}

}  // namespace
