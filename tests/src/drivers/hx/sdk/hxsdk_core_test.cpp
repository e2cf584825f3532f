// The HX driver's command-19 block and command 1, linked directly with the recording
// chip. The entry's gate is the drivers' shared one, tested in tests/drivers/common.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_hxchip.h"
#include "hxscanblock.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

TEST(HxLegacyScanBlock, FlagsWordZeroThenTheCallersBody) {
  std::vector<uint8_t> body(kHXLegacyScanBodySize);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i + 1);
  const HXScanBlock local = AdaptLegacyScanBlock(body.data());
  EXPECT_EQ(local.block.flags, 0u);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&local);
  EXPECT_EQ(std::memcmp(bytes + 4, body.data(), body.size()), 0);
  EXPECT_EQ(sizeof(HXScanBlock), 4 + body.size());
  // The body carries the HX bytes: resolution at block offset 4, exposure set at 250.
  int32_t dpi;
  std::memcpy(&dpi, body.data(), 4);
  EXPECT_EQ(local.block.dpi, dpi);
  EXPECT_EQ(local.exposureSet, body[250 - 4]);
  EXPECT_EQ(local.holdMarker, body[248 - 4]);
}

// Command 1 closes a device that an earlier find left open, after five discarded white
// line reads; without one it touches nothing. Either way it answers 1.
class HxLoadLibrary : public ::testing::Test {
 protected:
  void SetUp() override { fakechip::Reset(); }
  void TearDown() override { g_bDeviceFound = 0; }
};

TEST_F(HxLoadLibrary, WithoutAFoundDeviceNothingIsTouched) {
  g_bDeviceFound = 0;
  EXPECT_EQ(g_ScannerDriver.Dispatch(ID_LoadLibrary, nullptr), 1);
  EXPECT_TRUE(fakechip::calls.empty());
}

TEST_F(HxLoadLibrary, FoundDeviceIsPrimedAndClosed) {
  g_bDeviceFound = 1;
  DriverCommand.m_iBalance[0] = 120;
  EXPECT_EQ(g_ScannerDriver.Dispatch(ID_LoadLibrary, nullptr), 1);
  const std::vector<std::string> expected = {"ResetRegisters", "ScanLines", "ScanLines",
                                             "ScanLines",      "ScanLines", "ScanLines",
                                             "SetLampPower",   "SetIRLamp", "CloseDevice"};
  EXPECT_EQ(fakechip::Ops(), expected);
  for (const fakechip::Call &c : fakechip::calls) {
    EXPECT_EQ(c.balance[0], 100) << c.op;
    if (c.op == "ScanLines") {
      EXPECT_EQ(c.arg, 0);
      EXPECT_EQ(c.lineOutput, 0);
    }
    if (c.op == "SetLampPower" || c.op == "SetIRLamp") {
      EXPECT_EQ(c.arg, 0) << c.op;
    }
  }
}

}  // namespace
