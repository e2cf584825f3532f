// The threaded scan's chip steps on the HX command object against the simulated HX
// controller: where the scan starts, the lamp settle, the carriage before the read, the
// line reads and their cancel, the finish with its bounded motor wait, and the step log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asicread.h"
#include "clock.h"
#include "hxcommand.h"
#include "hxsimfixture.h"

namespace fs = std::filesystem;
using tavro::simhx::Motor;

namespace {

class ScanReadTest : public HxSimTest {
 protected:
  void SetUp() override {
    HxSimTest::SetUp();
    folder_ = fs::temp_directory_path() / ("hxscanread_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    DriverCommand().InitDefaults();
    DriverCommand().SetDataFolder(folder_.c_str());
    DriverCommand().colorMode = 2;
    DriverCommand().shiftStartLine = 0;
    DriverCommand().dummyLines = 0;
    lastChipStatus = 1;
  }
  void TearDown() override {
    fs::remove_all(folder_);
    HxSimTest::TearDown();
  }
  // A small colour window inside the first frame.
  static void SmallWindow(int lines) {
    AsicState.scanX = 400;
    AsicState.scanY = 1500;
    AsicState.scanPixels = 200;
    AsicState.scanLines = lines;
    AsicState.windowXDpi = 2400;
    AsicState.windowYDpi = 2400;
    AsicState.bitsPerSample = 8;
  }
  // Programs and starts the scan, with the chip's diagnostics kept off the test output.
  bool Start() {
    testing::internal::CaptureStdout();
    const bool ok = DriverCommand().SetScanParameter();
    testing::internal::GetCapturedStdout();
    return ok;
  }
  static void End() {
    testing::internal::CaptureStdout();
    AsicEndScan();
    testing::internal::GetCapturedStdout();
  }
  int Finish() {
    testing::internal::CaptureStdout();
    const int ok = DriverCommand().FinishScanReturn();
    finishOutput_ = testing::internal::GetCapturedStdout();
    return ok;
  }
  fs::path folder_;
  std::string finishOutput_;
};

TEST_F(ScanReadTest, StartLineBeforeTheWindow) {
  const struct {
    const char *name;
    int colorMode;
    uint8_t shift;
    uint8_t backward;
    int scanY;
    uint32_t startY;
  } cases[] = {
      {"colour", 2, 0, 0, 2100, 2090},         {"colour48", 4, 0, 0, 2100, 2090},
      {"shifted", 2, 1, 0, 2100, 1830},        {"sixteenBit", 1, 0, 0, 2100, 2100},
      {"sixteenShifted", 1, 1, 0, 2100, 1840}, {"backward", 2, 0, 1, 2100, 2100},
      {"nearHome", 2, 1, 0, 100, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SmallWindow(20);
    AsicState.scanY = c.scanY;
    AsicState.backwardScan = c.backward;
    DriverCommand().colorMode = c.colorMode;
    DriverCommand().shiftStartLine = c.shift;
    Start();
    EXPECT_EQ(AsicState.scanParams.startY, c.startY);
    EXPECT_EQ(AsicState.scanParams.pixelMode, 4);
    EXPECT_EQ(AsicState.scanParams.startX, 1600u) << "400 at 600 dpi on the 2400-dpi sensor";
    End();
  }
}

TEST_F(ScanReadTest, LampSettleIsCapped) {
  const struct {
    int lines;
    int channels;
    uint8_t settle;  // register 30 bits 4-7: value / 30
  } cases[] = {{4786, 0, 15}, {100, 0, 10}, {1000, 0, 13}, {1000, 1, 15}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, channels " + std::to_string(c.channels));
    SmallWindow(c.lines);
    AsicState.scanChannels = c.channels;
    ASSERT_TRUE(Start());
    EXPECT_EQ(dev_->Register(30) >> 4, c.settle);
    EXPECT_TRUE(dev_->Scanning());
    End();
  }
}

TEST_F(ScanReadTest, InfraredPassUsesTheInfraredFrontEnd) {
  SmallWindow(10);
  for (int c = 0; c < 3; ++c) {
    AsicState.irGain[c] = 50 + c;
    AsicState.scanGain[c] = 20 + c;
  }
  AsicState.scanChannels = 2;
  ASSERT_TRUE(Start());
  EXPECT_EQ(dev_->Afe(2), 50);
  EXPECT_EQ(dev_->Afe(4), 52);
  EXPECT_EQ(AsicState.scanParams.infraredPass, 1);
  End();
  AsicState.scanChannels = 0;
  ASSERT_TRUE(Start());
  EXPECT_EQ(dev_->Afe(3), 21);
  End();
}

TEST_F(ScanReadTest, ReadsLinesOfTheWindow) {
  SmallWindow(30);
  AsicState.scanChannels = 1;
  AsicState.bitsPerSample = 16;
  DriverCommand().colorMode = 4;
  ASSERT_TRUE(DriverCommand().PrepareScanPosition());
  ASSERT_TRUE(Start());
  EXPECT_EQ(AsicState.readLineBytes, 200u * 12);
  EXPECT_EQ(AsicState.carriagePosition, -30) << "decreased by the lines";
  std::vector<uint8_t> lines(30 * AsicState.readLineBytes, 0);
  EXPECT_EQ(DriverCommand().ReadScanLines(lines.data(), 30), 1);
  EXPECT_EQ(lastChipStatus.load(), 1);
  EXPECT_EQ(AsicState.linesLeft, 0);
  EXPECT_FALSE(AsicState.lineBuffer) << "freed after the read";
  EXPECT_NE(std::vector<uint8_t>(lines.begin(), lines.begin() + 2400), std::vector<uint8_t>(2400, 0));
  EXPECT_EQ(Finish(), 1);
  EXPECT_EQ(AsicState.carriagePosition, 0) << "the carriage came home by itself";
  EXPECT_EQ(DriverCommand().position, 0);
  EXPECT_EQ(dev_->Position(Motor::Carriage), 0.0);
  EXPECT_EQ(dev_->Register(188), 5);
  EXPECT_EQ(dev_->Register(158) & 3, 3);

  std::ifstream log(folder_ / "InitialStep.txt");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line.rfind("SetScanParameter time : ", 0), 0u) << line;
  EXPECT_NE(line.find(" ms"), std::string::npos);
}

TEST_F(ScanReadTest, CancelledReadCopiesNothing) {
  SmallWindow(10);
  ASSERT_TRUE(Start());
  DriverCommand().cancel = 1;
  std::vector<uint8_t> lines(10 * AsicState.readLineBytes, 0xAB);
  const uint64_t before = dev_->ScanBytesDelivered();
  EXPECT_EQ(DriverCommand().ReadScanLines(lines.data(), 10), 1);
  EXPECT_EQ(lastChipStatus.load(), 0);
  EXPECT_EQ(lines, std::vector<uint8_t>(lines.size(), 0xAB));
  EXPECT_EQ(dev_->ScanBytesDelivered(), before);
  EXPECT_EQ(Finish(), 0) << "a failed scan only ends";
  EXPECT_EQ(dev_->Register(1) & 1, 0);
  DriverCommand().cancel = 0;
}

TEST_F(ScanReadTest, FailedLineReadKeepsWhatWasRead) {
  SmallWindow(10);
  ASSERT_TRUE(Start());
  dev_->FailBulkReadsAfter(4);
  std::vector<uint8_t> lines(10 * AsicState.readLineBytes, 0);
  EXPECT_EQ(DriverCommand().ReadScanLines(lines.data(), 10), 1) << "only a missing buffer gives 0";
  EXPECT_EQ(lastChipStatus.load(), 0);
  EXPECT_EQ(AsicState.linesLeft, 10 - 4);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(ScanReadTest, CarriageBeforeTheRead) {
  const struct {
    const char *name;
    uint8_t backward;
    double carriage;
    int recorded;  // the carriage position the command object holds
    bool moves;
  } cases[] = {
      {"backward", 1, 3000, 1, false}, {"away from home", 0, 3000, 1, true}, {"at home", 0, 0, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SmallWindow(10);
    AsicState.backwardScan = c.backward;
    AsicState.carriagePosition = c.recorded;
    dev_->SetPosition(Motor::Carriage, c.carriage);
    const uint32_t moves = dev_->MoveCount();
    EXPECT_TRUE(DriverCommand().PrepareScanPosition());
    EXPECT_EQ(dev_->MoveCount() > moves, c.moves);
    EXPECT_EQ(dev_->Position(Motor::Carriage) == 0.0, c.carriage == 0 || c.moves);
    EXPECT_EQ(dev_->Register(3) & 0x10, 0x10) << "lamp on";
  }
}

// Standing at the holder sensor, the begin line (lines of the optical resolution, 2400 an
// inch) is taken to motor base steps (5000 an inch) and the sensor's position (base
// steps) comes off; a positive distance becomes the begin line again in optical lines,
// none leaves 0, and a begin line short of the sensor is left alone while the sensor reads
// set. With the sensor at 1200: 2655 / 2400 x 5000 - 1200 = 4331 steps, 4331 / 5000 x 2400
// = 2078.9, so 2078; 576 lines are exactly the sensor's 1200 steps.
TEST_F(ScanReadTest, BeginLineAtTheSensorCountsPastIt) {
  const tavro::simhx::HxProfile profile;
  const struct {
    const char *name;
    int scanY, expected;
  } cases[] = {{"past the sensor", 2655, 2078}, {"on the sensor", 576, 0}, {"short of the sensor", 500, 500}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SmallWindow(10);
    AsicState.scanY = c.scanY;
    AsicState.carriagePosition = AsicState.home2Position = 1200;
    dev_->SetPosition(Motor::Carriage, profile.home2Position + profile.home2Width / 2);
    const uint32_t moves = dev_->MoveCount();
    EXPECT_TRUE(DriverCommand().PrepareScanPosition());
    EXPECT_EQ(AsicState.scanY, c.expected);
    EXPECT_EQ(dev_->MoveCount(), moves) << "the carriage stays at the sensor";
  }
}

// A carriage that does not come to rest within the controller's limit does not within a
// second one: the finish waits once, and the command's later moves are not started.
TEST_F(ScanReadTest, StuckMotorEndsTheFinishAfterOneWait) {
  SmallWindow(10);
  dev_->SetStuckMotor(true);  // the carriage's way home after the scan never ends
  ASSERT_TRUE(Start());
  std::vector<uint8_t> lines(10 * AsicState.readLineBytes, 0);
  ASSERT_EQ(DriverCommand().ReadScanLines(lines.data(), 10), 1);
  const uint64_t before = tavro::clock::SimulatedTimeUs() / 1000;  // the clock of the limits
  EXPECT_EQ(Finish(), 0);
  const uint64_t waited = tavro::clock::SimulatedTimeUs() / 1000 - before;
  EXPECT_GE(waited, kChipPollLimitMs);
  EXPECT_LT(waited, 2 * kChipPollLimitMs);
  EXPECT_NE(finishOutput_.find("......Test Error !!\n"), std::string::npos);
  EXPECT_TRUE(MotorMoveIncomplete());
}

TEST_F(ScanReadTest, StepLogAppendsAndOverwrites) {
  DriverCommand().AppendInitialStepLog("first", true);
  DriverCommand().AppendInitialStepLog("second", false);
  std::ifstream in(folder_ / "InitialStep.txt");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "first\nsecond\n");
  DriverCommand().AppendInitialStepLog("again", true);
  std::ifstream again(folder_ / "InitialStep.txt");
  std::string rest((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "again\n");
  DriverCommand().SetDataFolder((folder_ / "missing").c_str());
  DriverCommand().AppendInitialStepLog("lost", false);  // skipped silently
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

}  // namespace
