// A scanner object of the reference driver in front of a simulated bus of older-line
// scanners, with the driver's and the transport's library state as after loading.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "clock.h"
#include "cusbinterface.h"
#include "driverglobals.h"
#include "folders.h"
#include "imageread.h"
#include "olderline.h"
#include "scannerdevice.h"
#include "simbackend.h"
#include "simdevice.h"
#include "usbscan.h"

namespace device_test {

namespace us = tavro::usbscan;
namespace sim = tavro::usbscan::sim;
using sim::Cdb;
using sim::ScsiFault;

// The 64-bit ScannerDescriptor as the main program passes it.
struct Descriptor {
  alignas(8) uint8_t bytes[69] = {};
  const char *accepted = tavro::models::kProgramAccepted;
  Descriptor() { std::memcpy(bytes + 28, &accepted, sizeof accepted); }
  ScannerDescriptor *get() { return reinterpret_cast<ScannerDescriptor *>(bytes); }
  std::string Text(int offset, int width) const {
    return std::string(reinterpret_cast<const char *>(bytes + offset), width);
  }
};

// The 173-byte InquiryBlock, preset as the main program presets it.
struct Inquiry {
  uint8_t bytes[173] = {173};
  InquiryBlock *get() { return reinterpret_cast<InquiryBlock *>(bytes); }
  uint16_t U16(int offset) const { return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8); }
  std::vector<uint16_t> Resolutions() const {
    std::vector<uint16_t> list;
    for (int i = 0; i < 20 && U16(133 + 2 * i); ++i) list.push_back(U16(133 + 2 * i));
    return list;
  }
};

inline sim::OlderLineModel Model(uint16_t code, uint16_t baseDpi = 3600) {
  sim::OlderLineModel m;
  m.modelCode = code;
  m.baseResolution = baseDpi;
  return m;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::clock::SetTimeScale(0);
    TransportModuleState &s = TransportState();
    std::memset(s.inquiryCache, 0, sizeof s.inquiryCache);
    s.busSpeed = kBusSpeedUnknown;
    s.readerThreadExists = false;
    zk58::cacheCapable = 0;
    zk58::calibrationDue = 0;
    zk58::storedCalibrationChecked = 0;
    zk58::holder120 = 1;
    zk58::holder120Saved = 1;
    zk58::holderPresent = 0;
    zk58::scansSinceCalibration = 1;
    zk58::recalibrationNeeded = 1;
    zk58::infoFileLoaded = 0;
    zk58::dateStampPending = 0;
    zk58::bridgeDateWord = 0xFFFFFFFF;
    zk58::minIntegrationTime = 0;
    TransportReadShared().secondExposure = false;
    bus.emplace();
    backend = bus->backend;
    device = std::make_unique<CScannerDevice>();
    std::error_code ec;
    const std::filesystem::path appData = tavro::folders::LocalAppData();
    for (const char *name :
         {"120WhiteCaliData.raw", "ZK58_Info.txt", "TavroScope5/120Cali.log", "SampleRanger/120Cali.log"}) {
      std::filesystem::remove(appData / name, ec);
    }
  }
  void TearDown() override {
    m_Aspiemu.reset();
    backend.reset();
    bus.reset();
  }

  std::shared_ptr<sim::OlderLineScanner> Plug(int n, sim::OlderLineModel model = Model('A')) {
    auto s = std::make_shared<sim::OlderLineScanner>(std::move(model));
    backend->Plug(n, s);
    return s;
  }

  // Finds the first scanner and opens it, as the main program does; true on success.
  bool FindAndOpen(Descriptor *d) {
    return device->FindFirstScanner(d->get()) == 1 && device->OpenScanner(d->get()) == 1;
  }

  // Plugs a scanner of the model at device number 0, finds and opens it.
  std::shared_ptr<sim::OlderLineScanner> Open(uint16_t code, uint16_t baseDpi = 3600) {
    auto s = Plug(0, Model(code, baseDpi));
    Descriptor d;
    EXPECT_TRUE(FindAndOpen(&d));
    return s;
  }

  // The command blocks the scanner received after the given count of earlier ones.
  static std::vector<Cdb> Since(const sim::OlderLineScanner &s, size_t from) {
    std::vector<Cdb> all = s.Commands();
    return std::vector<Cdb>(all.begin() + std::min(from, all.size()), all.end());
  }

  std::optional<tavrotest::SimulatedBus<>> bus;
  std::shared_ptr<sim::SimulatedBackend> backend;
  std::unique_ptr<CScannerDevice> device;
};

}  // namespace device_test
