// Milestone: the main program's scanner wrapper loads the staged reference driver and,
// in front of the simulated scanner of model 65, finds it, opens it, reads its inquiry
// block and function information, and closes it; without a simulated scanner it finds
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tavroglobals.h"
#include "simdevice.h"
#include "tavroscanner.h"
#include "tavroscannerupdate.h"
#include "testhome.h"

namespace {

const char *kLibrary = TAVRO_STAGE_DIR "/plugins/libZK58.so";

class TavroScannerZk58 : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    std::filesystem::create_directories(m_work);
    DebugFlag = 0;
  }
};

TEST_F(TavroScannerZk58, FindsOpensIdentifiesAndClosesModel65) {
  tavrotest::SimulatedScannerProfile profile("zk58-65");
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZK58"));
  ASSERT_TRUE(scanner.FindScanner());
  ASSERT_EQ(scanner.m_DeviceList.size(), 1u);
  EXPECT_EQ(scanner.m_DeviceList[0].noDevice, 0);
  EXPECT_EQ(std::string(scanner.m_DeviceList[0].vendor, 3), "ZEL");

  ASSERT_TRUE(scanner.SetScanner());
  EXPECT_EQ(scanner.GetModelCode(), 65);
  EXPECT_EQ(ModelCode, 65);
  EXPECT_EQ(+scanner.m_Inquiry.baseResolution, 3600);  // + reads the packed field by value
  EXPECT_EQ(std::string(scanner.m_Inquiry.revision, 4), "1.10");
  EXPECT_EQ(scanner.GetFirmwareVersion(), "1.10");
  EXPECT_EQ(scanner.GetDriverVersion(), "2.00");
  ASSERT_EQ(scanner.m_nResolutionCount, 7);
  const std::vector<uint16_t> list(scanner.m_Inquiry.resolutions, scanner.m_Inquiry.resolutions + 7);
  EXPECT_EQ(list, (std::vector<uint16_t>{300, 600, 900, 1200, 1800, 2400, 3600}));
  EXPECT_GT(scanner.GetMaxAreaWidth(), 0.0f);

  // Function information of a 3600-dpi 135 scanner.
  const uint8_t expected[18] = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(scanner.m_FunctionInfo.flags, expected, 18));
  EXPECT_EQ(scanner.GetLastError(), 0u);

  EXPECT_TRUE(scanner.Close());
  EXPECT_FALSE(scanner.IsLoaded());
}

// The status poller in front of a simulated scanner whose holder is taken out after 100
// status reads and put back after 200: the ready state and the holder bits follow,
// through the driver's status command.
struct HolderCase {
  const char *name;
  const char *profile;
  int model;
  uint32_t statusIn;  // the status word with the holder in; 0x08 (answered) with it out
};
void PrintTo(const HolderCase &c, std::ostream *os) {
  *os << c.name;
}

class TavroScannerZk58Holder : public TavroScannerZk58, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(TavroScannerZk58Holder, PollerSeesTheHolderTakenOutAndPutBack) {
  const HolderCase &c = GetParam();
  const std::filesystem::path file = m_home / "holder.profile";
  WriteFile(file,
            std::string("profile = ") + c.profile + "\nholder_out_after = 100\nholder_in_after = 200\n");
  tavrotest::SimulatedScannerProfile profile(file.c_str());
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZK58"));
  ASSERT_TRUE(scanner.FindScanner());
  ASSERT_TRUE(scanner.SetScanner());
  // The poller of the open is stopped; this one is driven pass by pass.
  scanner.StopPoller();
  ASSERT_EQ(scanner.GetModelCode(), c.model);
  TavroScannerUpdate poller(&scanner, false);
  // Ready and the ready, holder and answered bits of the status word, at each change (the
  // 120-film scanner also asks for its first calibration, 0x80).
  std::vector<std::pair<int, uint32_t>> states;
  for (int pass = 0; pass < 400; ++pass) {
    poller.Iterate();
    const std::pair<int, uint32_t> now{scanner.m_bReady.load(), poller.StatusWord() & 0x0F};
    if (states.empty() || states.back() != now) states.push_back(now);
  }
  EXPECT_EQ(states, (std::vector<std::pair<int, uint32_t>>{{1, c.statusIn}, {0, 0x08}, {1, c.statusIn}}));
  EXPECT_TRUE(scanner.Close());
}

INSTANTIATE_TEST_SUITE_P(Poller, TavroScannerZk58Holder,
                         ::testing::Values(HolderCase{"Model60", "zk58-60", 60, 0x0B},
                                           HolderCase{"Model65", "zk58-65", 65, 0x0F}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TavroScannerZk58, WithoutASimulatedScannerFindsNothing) {
  tavrotest::SimulatedScannerProfile profile(nullptr);
  TavroScanner scanner;
  ASSERT_TRUE(scanner.Init(kLibrary, "ZK58"));
  EXPECT_FALSE(scanner.FindScanner());
  EXPECT_TRUE(scanner.m_DeviceList.empty());
  EXPECT_FALSE(scanner.SetScanner());
  EXPECT_TRUE(scanner.Close());
}

}  // namespace
