// The HX command object against the simulated HX controller: construction and
// defaults (with and without the factory tool in the current folder), the device check,
// the lamp and output switches, the data folder and the diagnostics switch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chipdiag.h"
#include "hxcommand.h"
#include "hxsimfixture.h"

namespace fs = std::filesystem;

namespace {

// Runs an HXCommand against the simulated device that HxSimTest supplies as dev_, plugged into
// bus_. Results are read back from three places: the device's registers, its trace of register
// writes, and the global AsicState that the command fills beside its own fields. Every test works
// in a scratch folder made the current folder, because InitDefaults acts differently when
// Norvane.exe lies there. Printed messages count as results too, so g_bChipDiagnostics must be on
// when a test expects text.
class CommandTest : public HxSimTest {
 protected:
  void SetUp() override {
    HxSimTest::SetUp();
    // The process id keeps test processes that run side by side out of each other's folder. Tests
    // within one process share the path, so TearDown has to empty it.
    dir_ = fs::temp_directory_path() / ("hxcommand_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The old folder comes back before the removal; otherwise the process would stand in a deleted
    // folder and the next SetUp could not read its current path.
    fs::current_path(old_);
    fs::remove_all(dir_);
    HxSimTest::TearDown();
  }
  fs::path dir_, old_;
};

TEST_F(CommandTest, ConstructionSetsTheChipDefaults) {
  HXCommand cmd;
  EXPECT_EQ(cmd.resolutionClass, 7200);
  EXPECT_EQ(cmd.lampSelect, 1);
  // Comparing addresses shows that the two names share one storage, so a write through either is
  // seen through the other.
  EXPECT_EQ(&cmd.m_bLampSelect, &cmd.lampSelect);
  EXPECT_EQ(&cmd.m_bLineOutput, &cmd.saveDumps);
  EXPECT_EQ(&cmd.exposureG, &cmd.m_iBalance[1]);
  EXPECT_EQ(cmd.dumpIndex, 1);
  EXPECT_EQ(cmd.saveDumps, 1);
  EXPECT_EQ(AsicState.scanY, 2100);
  EXPECT_EQ(AsicState.scanLines, 4786);
  EXPECT_EQ(AsicState.autoReturn, 1);
  EXPECT_EQ(AsicState.plannedStepType, 2);
  EXPECT_FLOAT_EQ(AsicState.lampTiming[0], 3.1f);
  EXPECT_FLOAT_EQ(AsicState.channelExposure[2], 3.1f);
  EXPECT_EQ(AsicState.focusBottomSteps, 80);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(AsicState.rgbGain[c] | AsicState.refIrOffset[c], 0) << "zero until InitDefaults";
  EXPECT_TRUE(dev_->RegisterWrites().empty()) << "construction touches no register";
}

TEST_F(CommandTest, InitDefaultsWithAndWithoutTheFactoryTool) {
  // The order matters: the file made in the true round stays until TearDown, so the round without
  // it has to run first.
  for (bool tool : {false, true}) {
    SCOPED_TRACE(tool ? "with Norvane.exe" : "without");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // InitDefaults runs.
    if (tool) std::ofstream(dir_ / "Norvane.exe") << "x";
    dev_->ClearTrace();
    HXCommand cmd;
    // Values that differ from the defaults make a reset visible: 77 must return to 0 and scanY
    // from 1 to 2100, while dumpIndex must keep its 9.
    cmd.position = 77;
    cmd.cancel = 1;
    cmd.dumpIndex = 9;
    AsicState.carriagePosition = 500;
    AsicState.scanY = 1;
    cmd.InitDefaults();
    const auto writes = dev_->RegisterWrites();
    if (!tool) {
      EXPECT_TRUE(writes.empty());
    } else {
      // The assertion guards the indexing below. More writes may follow, but the table has to come
      // first and in its own order.
      ASSERT_GE(writes.size(), static_cast<size_t>(kAsicInitRegisterCount));
      for (int i = 0; i < kAsicInitRegisterCount; ++i) {
        EXPECT_EQ(writes[i].reg, kAsicInitRegisters[i].reg) << i;
        EXPECT_EQ(writes[i].value, kAsicInitRegisters[i].value) << i;
      }
    }
    const int gains[3] = {39, 21, 34}, offsets[3] = {4, 36, 11};
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(AsicState.rgbGain[c], gains[c]);
      EXPECT_EQ(AsicState.refIrGain[c], gains[c]);
      EXPECT_EQ(AsicState.irOffset[c], offsets[c]);
      EXPECT_EQ(AsicState.scanGain[c], 0);
    }
    EXPECT_EQ(cmd.position, 0);
    EXPECT_EQ(cmd.cancel, 0);
    EXPECT_EQ(cmd.dumpIndex, 9) << "InitDefaults leaves the dump index";
    EXPECT_EQ(AsicState.carriagePosition, 0);
    EXPECT_EQ(AsicState.scanY, 2100);
  }
}

TEST_F(CommandTest, LampOnAndOffDifferOnlyInTheLampBit) {
  HXCommand cmd;
  ASSERT_EQ(cmd.SetLampPower(true), 1);
  uint8_t on[512], off[512];
  for (int r = 0; r < 512; ++r) on[r] = dev_->Register(static_cast<uint16_t>(r));
  ASSERT_EQ(cmd.SetLampPower(false), 1);
  for (int r = 0; r < 512; ++r) off[r] = dev_->Register(static_cast<uint16_t>(r));
  for (int r = 0; r < 512; ++r) {
    // Register 3 holds the lamp bit and is checked on its own below; 0x101 is the status register
    // that the motor tests poll, so it is left out of the comparison.
    if (r == 3 || r == 0x101) continue;
    EXPECT_EQ(on[r], off[r]) << "register " << r;
  }
  // The exclusive or proves that this one bit differs and no other: 0x1A against 0x0A would pass,
  // 0x1B against 0x0A would not.
  EXPECT_EQ(on[3] ^ off[3], 0x10);
  // The shift keeps the top three bits, which must read 001 here and 111 in register 51; the lower
  // five are not checked.
  EXPECT_EQ(dev_->Register(54) >> 5, 1);
  EXPECT_EQ(dev_->Register(51) >> 5, 7);
  EXPECT_EQ(dev_->Register(25) & 3, 0);
  // With the write request failing the result is still 1, so a caller cannot take it as proof that
  // the lamp switched.
  dev_->FailRequest(0x83);
  EXPECT_EQ(cmd.SetLampPower(true), 1) << "the switch never fails towards the caller";
}

TEST_F(CommandTest, OutputSwitches) {
  HXCommand cmd;
  ASSERT_EQ(cmd.SetIRLamp(1), 1);
  // Switching on raises bit 3 in both registers. After switching off only register 49 is examined.
  EXPECT_EQ(dev_->Register(52) & 0x08, 0x08);
  EXPECT_EQ(dev_->Register(49) & 0x08, 0x08);
  ASSERT_EQ(cmd.SetIRLamp(0), 1);
  EXPECT_EQ(dev_->Register(49) & 0x08, 0);
  ASSERT_EQ(cmd.SetLampAux(1), 1);
  EXPECT_EQ(dev_->Register(53) & 0x20, 0x20);
  EXPECT_EQ(dev_->Register(50) & 0x20, 0x20);
}

TEST_F(CommandTest, CheckDevice) {
  HXCommand cmd;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(cmd.CheckDevice());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(dev_->Register(0x0B), 0x2A) << "initialised";

  // The handle is closed before the device leaves the bus, so CheckDevice has to look for it
  // afresh.
  UsbCloseDevice();
  bus_->Remove(3);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(cmd.CheckDevice());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "......Device not found !\n");

  bus_->Plug(3, dev_);
  // Now the device is found but its initialisation fails, which gives a different message from a
  // missing device and must leave no open handle behind.
  dev_->FailRequest(0x83);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(cmd.CheckDevice());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "......Test Error !!\n");
  EXPECT_FALSE(AsicState.deviceHandle) << "closed after the failed initialisation";
}

TEST_F(CommandTest, CloseAndNoOperation) {
  HXCommand cmd;
  EXPECT_EQ(cmd.CallNoOperation(), 1);
  EXPECT_TRUE(cmd.CloseDevice());
  EXPECT_FALSE(AsicState.deviceHandle);
  EXPECT_TRUE(cmd.CloseDevice()) << "whatever the close gave";
  EXPECT_EQ(HXCommand::AbsValue(-5), 5);
  EXPECT_EQ(HXCommand::AbsValue(5), 5);
}

TEST_F(CommandTest, DataFolderCopiesUpToTheTerminator) {
  HXCommand cmd;
  // The bytes after the terminator would show up in dataFolder if the copy took a fixed length; X
  // would land at index 5.
  char shortPath[8] = {'/', 't', 'm', 'p', '\0', 'X', 'Y', 'Z'};
  ASSERT_EQ(cmd.SetDataFolder(shortPath), 1);
  EXPECT_STREQ(AsicState.dataFolder, "/tmp");
  EXPECT_EQ(AsicState.dataFolder[5], '\0');
  // Of 300 characters 259 are kept, which with the terminator makes 260 bytes. The call still
  // returns 1, so the cut is not reported.
  const std::string longPath(300, 'a');
  ASSERT_EQ(cmd.SetDataFolder(longPath.c_str()), 1);
  EXPECT_EQ(std::string(AsicState.dataFolder), std::string(259, 'a'));
}

TEST_F(CommandTest, DiagnosticsSwitch) {
  HXCommand cmd;
  UsbCloseDevice();
  bus_->Remove(3);
  g_bChipDiagnostics = false;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(cmd.CheckDevice());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The flag is global: left off, it would silence the messages that CheckDevice tests later in
  // the same process compare.
  g_bChipDiagnostics = true;
}

}  // namespace
