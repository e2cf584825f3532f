// The staged ZM41QK library through the main program: discovery over the whole driver
// table in front of a ZM41QK scanner passes the HX, ZT71 and ZK58 libraries and binds
// this one; the scanner wrapper opens and identifies the scanner (model code, firmware,
// resolution list, function information), and its poller sees the frame index change
// after a frame move.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "scannerio.h"
#include "simdevice.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "tavroscannerupdate.h"
#include "testhome.h"
#include "threadinit.h"

namespace {

const char *kLibrary = TAVRO_STAGE_DIR "/plugins/libZM41QK.so";

class StagedZm41qk : public TestHome {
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

class StagedDiscoveryTest : public StagedZm41qk, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(StagedDiscoveryTest, BindsTheZM41QKLibrary) {
  const DiscoveryCase &c = GetParam();
  tavrotest::SimulatedScannerProfile profile(c.profile);
  auto done = std::async(std::launch::async, [] { ThreadInit::Discover(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_TRUE(TheScanner->IsLoaded());
  EXPECT_EQ(TheScanner->GetModelCode(), c.model);
  EXPECT_EQ(std::string(TheScanner->m_DeviceList.at(0).vendor, 3), "ZEL");
}

INSTANTIATE_TEST_SUITE_P(Models, StagedDiscoveryTest,
                         ::testing::Values(DiscoveryCase{"zm41qk-91", 91}, DiscoveryCase{"zm41qk-44", 44}),
                         [](const auto &info) { return std::string(info.param.profile + 7); });

TEST_F(StagedZm41qk, OpensIdentifiesAndFollowsTheFrame) {
  tavrotest::SimulatedScannerProfile profile("zm41qk-91");
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZM41QK"));
  ASSERT_TRUE(scanner.FindScanner());
  ASSERT_EQ(scanner.m_DeviceList.size(), 1u);
  ASSERT_TRUE(scanner.SetScanner());
  scanner.StopPoller();
  EXPECT_EQ(scanner.GetModelCode(), 91);
  EXPECT_EQ(scanner.GetFirmwareVersion(), "1.10");
  ASSERT_EQ(scanner.m_nResolutionCount, 7);
  const std::vector<uint16_t> list(scanner.m_Inquiry.resolutions, scanner.m_Inquiry.resolutions + 7);
  EXPECT_EQ(list, (std::vector<uint16_t>{250, 500, 1000, 2500, 5000, 7500, 10000}));
  // Function information of a 5000-dpi scanner with the infrared channel.
  const uint8_t expected[18] = {16, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1};
  EXPECT_EQ(0, std::memcmp(scanner.m_FunctionInfo.flags, expected, 18));

  TavroScannerUpdate poller(&scanner, false);
  poller.Iterate();
  EXPECT_EQ(scanner.GetFilmIndex(), 0);
  ASSERT_TRUE(scanner.FilmNext(0));
  poller.Iterate();
  EXPECT_EQ(scanner.GetFilmIndex(), 1);
  EXPECT_TRUE(scanner.Close());
}

}  // namespace
