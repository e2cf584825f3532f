// The ZT71 scanner object opened on a simulated scanner, with what the scan passes need
// around it: the host stage callbacks recorded in order, a log folder of its own, a
// message-box recorder, and the calibration and scan helpers of the pass tests.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbox.h"
#include "scanpass.h"
#include "scsirequest.h"
#include "zt71_fixture.h"

namespace zt71_test {

// One call of the host's stage callbacks: 'b' begin, 'e' end, 'p' progress.
struct StageCall {
  char what;
  int stage;
  bool operator==(const StageCall &o) const { return what == o.what && stage == o.stage; }
};

inline std::vector<StageCall> &StageCalls() {
  static std::vector<StageCall> calls;
  return calls;
}

class Zt71ScanTest : public Zt71Test {
 protected:
  void SetUp() override {
    Zt71Test::SetUp();
    StageCalls().clear();
    std::string name = std::string("zt71_scan_") + std::to_string(::getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    logFolder = fs::temp_directory_path() / name;
    fs::remove_all(logFolder);
    fs::create_directories(logFolder);
  }
  void TearDown() override {
    Zt71Test::TearDown();
    std::error_code ec;
    fs::remove_all(logFolder, ec);
  }

  // A new bus and a new scanner object with the library's module state of a fresh load,
  // for the next case of a loop.
  void FreshBus() {
    device.reset();
    DeleteTransport();
    bus.reset();
    Zt71Test::SetUp();
    StageCalls().clear();
  }

  // The inquiry command that follows every open: it sets the per-model values.
  void Inquire() {
    InquiryBlock block;
    std::memset(&block, 0, sizeof block);
    block.length = kInquiryBlockLength;
    ASSERT_EQ(device->GetInquiryData(&block), 1);
  }

  // Opens the profile, asks its inquiry and hands the object the recording stage
  // callbacks.
  std::shared_ptr<sim::OlderLineScanner> OpenScanner(const std::string &profile,
                                                     std::map<std::string, std::string> values = {}) {
    auto scanner = OpenModel(profile, std::move(values));
    Inquire();
    HostCallbackBlock block{[](int k) {
                              StageCalls().push_back({'b', k});
                            },
                            [](int k) {
                              StageCalls().push_back({'e', k});
                            },
                            [](int k, int, int) {
                              StageCalls().push_back({'p', k});
                            }};
    device->SetHostData(&block);
    return scanner;
  }

  // Every begun stage ended, in order, and nothing left open.
  static void ExpectStagesPaired() {
    int open[4] = {0, 0, 0, 0};
    for (const StageCall &c : StageCalls()) {
      if (c.what == 'b') {
        EXPECT_EQ(open[c.stage]++, 0) << "stage " << c.stage << " begun twice";
      } else if (c.what == 'e') {
        EXPECT_EQ(open[c.stage]--, 1) << "stage " << c.stage << " ended unopened";
      } else {
        EXPECT_EQ(open[c.stage], 1) << "progress outside stage " << c.stage;
      }
    }
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(open[k], 0) << "stage " << k << " left open";
  }
  static size_t CountCalls(char what, int stage) {
    size_t n = 0;
    for (const StageCall &c : StageCalls()) n += c.what == what && c.stage == stage;
    return n;
  }

  // A colour pass of the single-pass form over an area in inches.
  static ScanBlock PassBlock(int dpi, float left, float top, float right, float bottom) {
    ScanBlock b{};
    b.dpi = dpi;
    b.left = left;
    b.top = top;
    b.right = right;
    b.bottom = bottom;
    b.colorMode = 3;
    for (int c = 0; c < 3; ++c) b.colorBalance[c] = b.highlight[c] = 100;
    b.mediaType = 16;
    b.threshold = 0x80;
    return b;
  }

  // The calibration lines' READs (one line group, byte 4 = 4) of a pass from `from` on.
  static size_t GroupReads(const sim::OlderLineScanner &s, size_t from) {
    size_t n = 0;
    for (const sim::Cdb &c : CommandsOf(s, 0x08, from)) n += c[4] == 4;
    return n;
  }

  fs::path logFolder;
};

}  // namespace zt71_test
