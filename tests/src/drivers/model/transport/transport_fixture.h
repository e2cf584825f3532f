// A simulated bus of older-line scanners behind the still-image layer, with the
// transport's module state reset, for the transport tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "clock.h"
#include "cusbinterface.h"
#include "olderline.h"
#include "packedfield.h"
#include "realtime.h"
#include "simbackend.h"
#include "simdevice.h"
#include "usbscan.h"

namespace transport_test {

namespace us = tavro::usbscan;
namespace sim = tavro::usbscan::sim;
using Op = sim::TraceEntry::Op;

// A ScannerDescriptor with its bytes at hand.
struct DescriptorBytes {
  ScannerDescriptor descriptor;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&descriptor);
  DescriptorBytes() { std::memset(&descriptor, 0, sizeof descriptor); }
  DescriptorBytes(const DescriptorBytes &) = delete;
  ScannerDescriptor *get() { return &descriptor; }
  void SetAccepted(const char *models) { descriptor.acceptedModels = models; }
  std::u16string Path() const { return DevicePathOf(descriptor); }
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::clock::SetTimeScale(0);
    TransportModuleState &s = TransportState();
    std::memset(s.inquiryCache, 0, sizeof s.inquiryCache);
    s.busSpeed = kBusSpeedUnknown;
    s.readerThreadExists = false;
    s.calibrationLogFlag = false;
    bus.emplace();
    backend = bus->backend;
    realTime.Restart();
  }
  void TearDown() override {
    backend.reset();
    bus.reset();
    // No simulated request takes real time: beyond the work's own share, the test may spend
    // only a bounded stretch waiting.
    EXPECT_TRUE(realTime.Within(std::chrono::seconds(60)));
  }

  // The scaled waits since a reading of clock::SimulatedTimeUs, in milliseconds: under
  // scale 0 only the waits count, so the figure does not grow with the machine's load.
  static uint64_t WaitedMsSince(uint64_t startUs) {
    return (tavro::clock::SimulatedTimeUs() - startUs) / 1000;
  }

  std::shared_ptr<sim::OlderLineScanner> Plug(int n, sim::OlderLineModel model = {}) {
    auto s = std::make_shared<sim::OlderLineScanner>(std::move(model));
    backend->Plug(n, s);
    return s;
  }

  // A transport with device n open.
  std::unique_ptr<CUSBInterface> Open(int n) {
    auto t = std::make_unique<CUSBInterface>();
    DescriptorBytes d;
    std::u16string path = u"\\\\.\\Usbscan" + std::u16string(1, u'0' + n);
    std::memcpy(d.descriptor.devicePath, path.c_str(), (path.size() + 1) * 2);
    d.descriptor.deviceIndex = static_cast<uint8_t>(n);
    EXPECT_EQ(t->OpenDevice(d.get()), 1);
    return t;
  }

  std::optional<tavrotest::SimulatedBus<>> bus;
  std::shared_ptr<sim::SimulatedBackend> backend;
  tavrotest::RealTimeCheck realTime;
};

inline SrbRequest MakeRequest(std::initializer_list<uint8_t> cdb, uint8_t flags, uint8_t *data,
                              uint32_t length) {
  SrbRequest r;
  std::memset(&r, 0, sizeof r);
  r.command = kSrbExecScsiCommand;
  r.flags = flags;
  r.data = data;
  r.dataLength = length;
  r.senseLength = kSrbSenseLength;
  r.cdbLength = kSrbCdbLength;
  std::copy(cdb.begin(), cdb.end(), r.cdb);
  return r;
}

// The trace entries after the last complete command block (the 6th EPP data write after
// the last select), i.e. what the transport did after sending it.
inline size_t CountOps(const std::vector<sim::TraceEntry> &trace, Op op, uint32_t request) {
  size_t n = 0;
  for (const auto &e : trace) n += e.op == op && (request == 0 || e.request == request);
  return n;
}

}  // namespace transport_test
