// The staged ZT71 library through the main program: discovery over the whole driver
// table in front of a ZT71 scanner passes the HX libraries and binds this one; the
// scanner wrapper opens and identifies the scanner (model code, firmware, resolution
// list, function information). The library claims no ZK58 scanner and finds no '+'
// scanner.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "scannerio.h"
#include "simdevice.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "testhome.h"
#include "threadinit.h"

namespace {

const char *kLibrary = TAVRO_STAGE_DIR "/plugins/libZT71.so";

class StagedZt71 : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    std::filesystem::create_directories(m_work);
    DebugFlag = 0;
    m_savedProgram = ProgramFolder;
    ProgramFolder = TAVRO_STAGE_DIR;
  }
  void TearDown() override {
    delete TheScanner;
    TheScanner = nullptr;
    ProgramFolder = m_savedProgram;
    TestHome::TearDown();
  }
  std::filesystem::path m_savedProgram;
};

struct DiscoveryCase {
  const char *profile;
  int model;
};
void PrintTo(const DiscoveryCase &c, std::ostream *os) {
  *os << c.profile;
}

class StagedDiscoveryTest : public StagedZt71, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(StagedDiscoveryTest, BindsTheScannersLibrary) {
  const DiscoveryCase &c = GetParam();
  tavrotest::SimulatedScannerProfile profile(c.profile);
  auto done = std::async(std::launch::async, [] { ThreadInit::Discover(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_TRUE(TheScanner->IsLoaded());
  // Only this library serves these models on USB product 0x0142.
  EXPECT_EQ(TheScanner->GetModelCode(), c.model);
  EXPECT_EQ(std::string(TheScanner->m_DeviceList.at(0).vendor, 3), "ZEL");
}

INSTANTIATE_TEST_SUITE_P(Models, StagedDiscoveryTest,
                         ::testing::Values(DiscoveryCase{"zt71-58", 58}, DiscoveryCase{"zt71-47", 47}),
                         [](const auto &info) {
                           std::string name = info.param.profile;
                           for (char &ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST_F(StagedZt71, OpensAndIdentifiesTheScanner) {
  tavrotest::SimulatedScannerProfile profile("zt71-58");
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZT71"));
  ASSERT_TRUE(scanner.FindScanner());
  ASSERT_EQ(scanner.m_DeviceList.size(), 1u);
  ASSERT_TRUE(scanner.SetScanner());
  scanner.StopPoller();
  EXPECT_EQ(scanner.GetModelCode(), ':');
  EXPECT_EQ(scanner.GetFirmwareVersion(), "1.10");
  ASSERT_EQ(scanner.m_nResolutionCount, 7);
  const std::vector<uint16_t> list(scanner.m_Inquiry.resolutions, scanner.m_Inquiry.resolutions + 7);
  EXPECT_EQ(list, (std::vector<uint16_t>{250, 500, 1000, 2500, 5000, 7500, 10000}));
  // Function information of the ':' scanner.
  const uint8_t expected[18] = {16, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(scanner.m_FunctionInfo.flags, expected, 18));
  EXPECT_TRUE(scanner.Close());
}

struct NotFoundCase {
  const char *name;
  std::string profile;
};

TEST_F(StagedZt71, FindsNoScannerOfAnotherLibrary) {
  // A ZT71 scanner of the '+' model, which this library does not serve.
  const std::filesystem::path plus = m_home / "plus.profile";
  std::ofstream(plus) << "profile = zt71-58\nmodel = 43\n";
  for (const NotFoundCase &c :
       {NotFoundCase{"ZK58Scanner", "zk58-65"}, NotFoundCase{"ZM41QKScanner", "zm41qk-91"},
        NotFoundCase{"PlusModel", plus.string()}}) {
    SCOPED_TRACE(c.name);
    tavrotest::SimulatedScannerProfile profile(c.profile.c_str());
    TavroScanner scanner;
    ASSERT_TRUE(scanner.Init(kLibrary, "ZT71"));
    EXPECT_FALSE(scanner.FindScanner());
    EXPECT_TRUE(scanner.m_DeviceList.empty());
  }
}

}  // namespace
