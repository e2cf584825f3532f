// The ZM41QK scanner object in front of a simulated scanner: found and opened as the
// library does it, with its library-wide state fresh, and the host callbacks recorded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scannerdevice.h"
#include "zm41qk.h"
#include "zm41qk_fixture.h"

namespace zm41qk_test {

// The host callbacks of command 20, recorded in order as {event, kind}.
struct HostCalls {
  static std::vector<std::pair<char, int>> &Calls() {
    static std::vector<std::pair<char, int>> calls;
    return calls;
  }
  static void Begin(int kind) { Calls().push_back({'b', kind}); }
  static void End(int kind) { Calls().push_back({'e', kind}); }
  static void Progress(int kind, int, int) { Calls().push_back({'p', kind}); }
  static size_t Count(char what) {
    size_t n = 0;
    for (const auto &c : Calls()) n += c.first == what;
    return n;
  }
};

class Zm41qkDeviceTest : public Zm41qkTransportTest {
 protected:
  void SetUp() override {
    Zm41qkTransportTest::SetUp();
    zm41qk::ResetState();
    HostCalls::Calls().clear();
    device = std::make_unique<CScannerDevice>();
  }
  void TearDown() override {
    device.reset();
    DeleteTransport();
    Zm41qkTransportTest::TearDown();
  }

  // Plugs the scanner at device 0, finds and opens it.
  std::shared_ptr<sim::OlderLineScanner> OpenModel(const std::string &profile,
                                                   std::map<std::string, std::string> values = {}) {
    auto scanner = Plug(0, ProfileModel(profile, std::move(values)));
    std::memset(&desc, 0, sizeof desc);
    desc.acceptedModels = "[H1,";
    EXPECT_EQ(device->FindFirstScanner(&desc), 1);
    EXPECT_EQ(device->OpenScanner(&desc), 1);
    return scanner;
  }

  void SetCallbacks() {
    const HostCallbackBlock block{&HostCalls::Begin, &HostCalls::End, &HostCalls::Progress};
    device->SetHostData(&block);
  }

  // The command blocks the scanner saw after `from`, with the given opcode.
  static std::vector<sim::Cdb> CommandsOf(const sim::OlderLineScanner &s, uint8_t opcode, size_t from = 0) {
    std::vector<sim::Cdb> out;
    const auto all = s.Commands();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i][0] == opcode) out.push_back(all[i]);
    return out;
  }

  std::unique_ptr<CScannerDevice> device;
  ScannerDescriptor desc;
};

}  // namespace zm41qk_test
