// The HX driver's command 1, linked directly with the recording chip.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_hxchip.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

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
  DriverCommand().m_iBalance[0] = 120;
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
