// A simulated bus of ZM41QK scanners behind the still-image layer, with the transport's
// module state reset, for the tests of the library's transport and image read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "clock.h"
#include "olderline.h"
#include "realtime.h"
#include "simbackend.h"
#include "simdevice.h"
#include "usbinterface.h"

namespace zm41qk_test {

namespace sim = tavro::usbscan::sim;
using Op = sim::TraceEntry::Op;
using Kind = sim::ScsiFault::Kind;

// The model of a ZM41QK profile, with further profile settings.
inline sim::OlderLineModel ProfileModel(const std::string &name,
                                        std::map<std::string, std::string> values = {}) {
  sim::SimProfile profile;
  profile.family = "older-line";
  profile.name = name;
  profile.values = std::move(values);
  return sim::OlderLineModel::FromProfile(profile);
}

inline sim::ScsiFault Fault(Kind kind, int opcode, int after = 0, int count = 1) {
  sim::ScsiFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.after = after;
  f.count = count;
  return f;
}

inline void FillRequest(SrbRequest *r, std::initializer_list<uint8_t> cdb, uint8_t flags, uint8_t *data,
                        uint32_t length) {
  std::memset(r, 0, sizeof *r);
  r->command = kSrbExecScsiCommand;
  r->flags = flags;
  r->data = data;
  r->dataLength = length;
  r->senseLength = kSrbSenseLength;
  r->cdbLength = kSrbCdbLength;
  std::copy(cdb.begin(), cdb.end(), r->cdb);
}

// A descriptor whose device path and number name device n.
inline void NameDevice(ScannerDescriptor *d, int n) {
  std::memset(d, 0, sizeof *d);
  const std::u16string path = u"\\\\.\\Usbscan" + std::u16string(1, char16_t(u'0' + n));
  std::memcpy(d->devicePath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  d->deviceIndex = static_cast<uint8_t>(n);
}

class Zm41qkTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::clock::SetTimeScale(0);
    TransportModuleState &s = TransportState();
    std::memset(s.inquiryCache, 0, sizeof s.inquiryCache);
    s.busSpeed = kBusSpeedUnknown;
    s.readerThreadExists = false;
    s.flaggedModelSeen = 0;
    bus.emplace();
    realTime.Restart();
  }
  void TearDown() override {
    bus.reset();
    // No simulated wait takes real time: beyond the work's own share, the test may spend
    // only a bounded stretch waiting.
    EXPECT_TRUE(realTime.Within(std::chrono::seconds(30)));
  }

  std::shared_ptr<sim::OlderLineScanner> Plug(int n, sim::OlderLineModel model) {
    return bus->Plug(n, std::make_shared<sim::OlderLineScanner>(std::move(model)));
  }

  // A transport with device n open; the inquiry cache holds the scanner's data.
  std::unique_ptr<zm41qk::CUSBInterface> Open(int n, const char *accepted = "[H1,") {
    auto t = std::make_unique<zm41qk::CUSBInterface>();
    ScannerDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.acceptedModels = accepted;
    EXPECT_EQ(t->OpenScannerByIndex(0, &d), 1);
    EXPECT_EQ(d.deviceIndex, n);
    EXPECT_EQ(t->OpenDevice(&d), 1);
    return t;
  }

  std::optional<tavrotest::SimulatedBus<>> bus;
  tavrotest::RealTimeCheck realTime;
};

}  // namespace zm41qk_test
