// A simulated bus of ZT71 scanners behind the still-image layer, with the transport's and
// the library's module state reset, and the ZT71 scanner object in front of it: for the
// tests of the library's transport, image read and commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "folders.h"
#include "imageread.h"
#include "olderline.h"
#include "realtime.h"
#include "scannerdevice.h"
#include "simbackend.h"
#include "simdevice.h"
#include "usbtransport.h"
#include "zt71.h"

namespace zt71_test {

namespace sim = tavro::usbscan::sim;
namespace fs = std::filesystem;
using Op = sim::TraceEntry::Op;
using Kind = sim::ScsiFault::Kind;

// The model of a profile of the older line, with further profile settings.
inline sim::OlderLineModel ProfileModel(const std::string &name,
                                        std::map<std::string, std::string> values = {}) {
  sim::SimProfile profile;
  profile.family = "older-line";
  profile.name = name;
  profile.values = std::move(values);
  return sim::OlderLineModel::FromProfile(profile);
}

inline sim::ScsiFault Fault(Kind kind, int opcode, int count = 1) {
  sim::ScsiFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.count = count;
  return f;
}

inline sim::ScsiFault Sense(int opcode, uint32_t word, int count = 1) {
  sim::ScsiFault f = Fault(Kind::CheckCondition, opcode, count);
  f.senseKey = static_cast<uint8_t>(word >> 16);
  f.asc = static_cast<uint8_t>(word >> 8);
  f.ascq = static_cast<uint8_t>(word);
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

// The command blocks the scanner saw from `from` on, with the given opcode.
inline std::vector<sim::Cdb> CommandsOf(const sim::OlderLineScanner &s, uint8_t opcode, size_t from = 0) {
  std::vector<sim::Cdb> out;
  const auto all = s.Commands();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i][0] == opcode) out.push_back(all[i]);
  return out;
}

// Block and bracket files of the spool folder.
inline size_t SpoolFilesLeft(const char *prefix = "ReadImage") {
  size_t n = 0;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(TransportSpoolFolder(), ec))
    if (e.path().filename().string().find(prefix) != std::string::npos) ++n;
  return n;
}

class Zt71Test : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::clock::SetTimeScale(0);
    TransportModuleState &s = TransportState();
    std::memset(s.inquiryCache, 0, sizeof s.inquiryCache);
    s.busSpeed = kBusSpeedUnknown;
    s.readerThreadExists = false;
    TransportReadShared().secondExposure = false;
    zt71::ResetInProgress = false;
    zt71::ResetState();
    zt71::ResetReadModuleState();
    bus.emplace();
    device = std::make_unique<CScannerDevice>();
    realTime.Restart();
  }
  void TearDown() override {
    device.reset();
    DeleteTransport();
    bus.reset();
    // No simulated wait takes real time: beyond the work's own share, the test may spend
    // only a bounded stretch waiting.
    EXPECT_TRUE(realTime.Within(std::chrono::seconds(60)));
  }

  std::shared_ptr<sim::OlderLineScanner> Plug(int n, sim::OlderLineModel model) {
    return bus->Plug(n, std::make_shared<sim::OlderLineScanner>(std::move(model)));
  }

  // A transport with device 0 open, as the find and open of the library leave it.
  std::unique_ptr<zt71::CUSBInterface> OpenTransport() {
    auto t = std::make_unique<zt71::CUSBInterface>();
    ScannerDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.acceptedModels = zt71::kModelCodes;
    EXPECT_EQ(t->OpenScannerByIndex(0, &d), 1);
    EXPECT_EQ(t->OpenDevice(&d), 1);
    return t;
  }

  // Plugs the scanner at device 0, finds and opens it through the scanner object.
  std::shared_ptr<sim::OlderLineScanner> OpenModel(const std::string &profile,
                                                   std::map<std::string, std::string> values = {}) {
    auto scanner = Plug(0, ProfileModel(profile, std::move(values)));
    std::memset(&desc, 0, sizeof desc);
    desc.acceptedModels = zt71::kModelCodes;
    EXPECT_EQ(device->FindFirstScanner(&desc), 1);
    EXPECT_EQ(device->OpenScanner(&desc), 1);
    return scanner;
  }

  std::optional<tavrotest::SimulatedBus<>> bus;
  std::unique_ptr<CScannerDevice> device;
  ScannerDescriptor desc;
  tavrotest::RealTimeCheck realTime;
};

}  // namespace zt71_test
