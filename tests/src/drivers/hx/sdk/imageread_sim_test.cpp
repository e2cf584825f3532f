// The threaded image read of the HX device interface against the simulated HX
// controller: a 16-bit colour-and-infrared scan arrives block by block with the bytes of
// a direct read of the same window, and every way a read can end early (close or abort
// mid-scan, a failed line read, a device that vanishes, an unknown colour mode) ends
// without a hang, with the reader joined, no spool file left and the next scan working.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hxchipif.h"
#include "hxsimfixture.h"
#include "chipdiag.h"
#include "folders.h"
#include "msgbox.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 200;
constexpr int kLines = 400;
constexpr int kColourAndInfrared16 = 12;

struct Collected {
  std::vector<uint8_t> bytes;
  std::vector<int> blocks;  // line counts in arrival order
  int emptyPolls = 0;       // answers of 0: nothing ready yet
  bool ended = false;       // kImageReadEnded before all lines
};

class HxImageReadTest : public HxSimTest {
 protected:
  // The threaded read is compared byte for byte with a direct read of the same window,
  // so both scans draw the same sensor noise: the noise that varies from sample to sample
  // and line to line makes every line its own, and any byte the reader loses, repeats or
  // moves shows.
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    p.noisePerScan = false;
    return p;
  }
  void SetUp() override {
    HxSimTest::SetUp();
    dir_ = fs::temp_directory_path() / ("hximageread_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    DriverCommand().InitDefaults();
    DriverCommand().SetDataFolder(dir_.c_str());
    DriverCommand().cancel = 0;
    lastChipStatus = 1;
    g_bChipDiagnostics = false;
  }
  void TearDown() override {
    g_bChipDiagnostics = true;
    fs::remove_all(dir_);
    HxSimTest::TearDown();
  }
  // A 16-bit colour window with its infrared half inside the first frame.
  static void Window(int lines) {
    AsicState.scanX = 400;
    AsicState.scanY = 1500;
    AsicState.scanPixels = kWidth;
    AsicState.scanLines = lines;
    AsicState.windowXDpi = 2400;
    AsicState.windowYDpi = 2400;
    AsicState.bitsPerSample = 16;
    AsicState.scanChannels = 1;
    AsicState.carriagePosition = 0;
    DriverCommand().colorMode = 4;
  }
  // The same window read on this thread, without the reader.
  std::vector<uint8_t> DirectRead(int lines) {
    Window(lines);
    dev_->ClearTrace();
    EXPECT_TRUE(DriverCommand().PrepareScanPosition());
    EXPECT_TRUE(DriverCommand().SetScanParameter());
    std::vector<uint8_t> out(static_cast<size_t>(lines) * AsicState.readLineBytes);
    EXPECT_EQ(DriverCommand().ReadScanLines(out.data(), lines), 1);
    EXPECT_EQ(lastChipStatus.load(), 1);
    readCalls_ = dev_->Trace().size();
    EXPECT_EQ(DriverCommand().FinishScanReturn(), 1);
    return out;
  }
  // Collects blocks until all lines are there, the read ends, or `stopAfter` blocks.
  Collected Collect(CUSBInterface &ui, int lines, int stopAfter = -1) {
    Collected c;
    int got = 0;
    while (got < lines && static_cast<int>(c.blocks.size()) != stopAfter) {
      uint8_t *data = nullptr;
      int n = -7;
      const int r = ui.Get1BlockImage(&data, &n);
      if (r == kImageReadEnded) {
        EXPECT_EQ(n, 0);
        c.ended = true;
        break;
      }
      if (r == 0) {
        EXPECT_EQ(n, 0);
        ++c.emptyPolls;
        continue;
      }
      EXPECT_GT(n, 0);
      c.blocks.push_back(n);
      c.bytes.insert(c.bytes.end(), data, data + static_cast<size_t>(n) * CUSBInterface::BytesPerLine());
      got += n;
    }
    return c;
  }
  static std::vector<std::string> SpoolFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(CUSBInterface::SpoolFolder(), ec))
      if (e.path().filename() != "TempScanFile.txt") names.push_back(e.path().filename().string());
    return names;
  }
  // A whole threaded read of the window, closed; checks it against a direct read.
  void ExpectFullReadMatches(int lines) {
    const std::vector<uint8_t> direct = DirectRead(lines);
    Window(lines);
    CUSBInterface ui;
    EXPECT_EQ(ui.SetTransferParams(16, 1, 1), 1);
    ui.OpenReadImageRoutine(kColourAndInfrared16, kWidth, lines);
    const Collected c = Collect(ui, lines);
    EXPECT_EQ(ui.CloseReadImageRoutine(), 1);
    EXPECT_FALSE(c.ended);
    EXPECT_FALSE(CUSBInterface::ReadFailed());
    ASSERT_EQ(c.bytes.size(), direct.size());
    EXPECT_TRUE(c.bytes == direct) << "the threaded read delivers the direct read's bytes";
    EXPECT_TRUE(SpoolFiles().empty());
  }

  fs::path dir_;
  size_t readCalls_ = 0;  // device calls of the last direct read up to its last line
};

TEST_F(HxImageReadTest, ThreadedReadEqualsTheDirectRead) {
  const std::vector<uint8_t> direct = DirectRead(kLines);
  ASSERT_EQ(direct.size(), static_cast<size_t>(kLines) * kWidth * 12);
  // Every line is its own.
  const size_t lineBytes = static_cast<size_t>(kWidth) * 12;
  int repeated = 0;
  for (int y = 1; y < kLines; ++y)
    repeated += std::equal(direct.begin() + (y - 1) * lineBytes, direct.begin() + y * lineBytes,
                           direct.begin() + y * lineBytes);
  EXPECT_EQ(repeated, 0);

  Window(kLines);
  CUSBInterface ui;
  ASSERT_EQ(ui.SetTransferParams(16, 1, 1), 1);
  ui.OpenReadImageRoutine(kColourAndInfrared16, kWidth, kLines);
  EXPECT_EQ(AsicState.imageReadRunning, 1);
  EXPECT_EQ(CUSBInterface::BytesPerLine(), static_cast<uint32_t>(kWidth) * 12);
  int perBlock = 0, last = 0;
  ui.GetBlockLines(&perBlock, &last);
  EXPECT_EQ(perBlock, 148) << "the cap of 150, lowered to a multiple of 4";
  EXPECT_EQ(last, kLines % 148);
  EXPECT_EQ(CUSBInterface::SpoolFolder(), tavro::folders::LocalAppData() / "TempScanFile");

  const Collected c = Collect(ui, kLines);
  EXPECT_EQ(c.blocks, (std::vector<int>{148, 148, 104}));
  EXPECT_GT(CUSBInterface::EmptyPolls() + c.emptyPolls, 0) << "the collector waited for the sensor";
  // The tests run at time scale 0, where a sleep does not wait: the collector still waits
  // for each block once instead of polling the spool folder for it all the while.
  EXPECT_LE(c.emptyPolls, static_cast<int>(c.blocks.size())) << "the collector waits for each block once";
  EXPECT_EQ(ui.CloseReadImageRoutine(), 1);
  EXPECT_EQ(AsicState.imageReadRunning, 0);
  ASSERT_EQ(c.bytes.size(), direct.size());
  EXPECT_TRUE(c.bytes == direct);
  EXPECT_TRUE(SpoolFiles().empty());
  EXPECT_EQ(dev_->Register(49) & 0x08, 0x08) << "the infrared output is on again after the read";

  uint8_t *data = nullptr;
  int n = 3;
  EXPECT_EQ(ui.Get1BlockImage(&data, &n), kImageReadEnded) << "a closed read gives nothing";
  EXPECT_EQ(n, 0);
}

TEST_F(HxImageReadTest, EightBitColourWithoutDice) {
  const int lines = 300;
  Window(lines);
  AsicState.bitsPerSample = 8;
  AsicState.scanChannels = 0;
  DriverCommand().colorMode = 2;
  CUSBInterface ui;
  ui.SetTransferParams(8, 0, 1);
  ui.OpenReadImageRoutine(3, kWidth, lines);
  EXPECT_EQ(CUSBInterface::LinesPerBlock(), 150);
  const Collected c = Collect(ui, lines);
  EXPECT_EQ(c.blocks, (std::vector<int>{150, 150}));
  EXPECT_EQ(ui.CloseReadImageRoutine(), 1);
  EXPECT_TRUE(SpoolFiles().empty());
}

enum class Fault { CloseMidScan, AbortMidScan, FailedLineRead, VanishedDevice };

struct FaultCase {
  const char *name;
  Fault fault;
};

class HxImageReadFaultTest : public HxImageReadTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(HxImageReadFaultTest, EndsCleanlyAndTheNextScanWorks) {
  const Fault fault = GetParam().fault;
  const int lines = 1200;
  const std::vector<uint8_t> direct = DirectRead(lines);
  tavro::msgbox::Recorder boxes;

  Window(lines);
  if (fault == Fault::FailedLineRead) dev_->FailBulkReadsAfter(lines / 2);
  if (fault == Fault::VanishedDevice) dev_->UnplugAfterCycles(static_cast<int>(readCalls_ / 2));
  CUSBInterface ui;
  ui.SetTransferParams(16, 1, 1);
  ui.OpenReadImageRoutine(kColourAndInfrared16, kWidth, lines);
  const bool stopEarly = fault == Fault::CloseMidScan || fault == Fault::AbortMidScan;
  Collected c = Collect(ui, lines, stopEarly ? 1 : -1);
  int closed = -1;
  switch (fault) {
    case Fault::CloseMidScan:
      closed = ui.CloseReadImageRoutine();  // the driver core's cancel: close, then abort
      EXPECT_EQ(ui.AbortScan(), 1);
      break;
    case Fault::AbortMidScan: {
      EXPECT_EQ(ui.AbortScan(), 1);
      uint8_t *data = nullptr;
      int n = 0;
      EXPECT_EQ(ui.Get1BlockImage(&data, &n), kImageReadEnded);
      closed = ui.CloseReadImageRoutine();
      break;
    }
    case Fault::FailedLineRead:
    case Fault::VanishedDevice:
      EXPECT_TRUE(c.ended) << "the collector is told that nothing more comes";
      EXPECT_LT(c.bytes.size(), direct.size());
      EXPECT_TRUE(CUSBInterface::ReadFailed());
      closed = ui.CloseReadImageRoutine();
      EXPECT_EQ(closed, 0) << "the close reports the failed read";
      break;
  }
  EXPECT_NE(closed, -1);
  // What arrived is the scan's beginning, block for block.
  ASSERT_LE(c.bytes.size(), direct.size());
  EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), direct.begin()));
  EXPECT_TRUE(SpoolFiles().empty()) << "no spool file is left";
  EXPECT_EQ(boxes.Count(), 0u);
  if (stopEarly) {
    EXPECT_EQ(ui.GetLastErrorCode(), kHxAbortedErrorWord);
  }

  if (fault == Fault::VanishedDevice) {
    UsbCloseDevice();
    dev_->Replug();
    ASSERT_TRUE(DriverCommand().CheckDevice());
  }
  // A failed scan only ends: the carriage is still on its own way home.
  AsicWaitMotorStop();
  dev_->FailBulkReadsAfter(-1);
  lastChipStatus = 1;
  ExpectFullReadMatches(kLines);
}

INSTANTIATE_TEST_SUITE_P(Faults, HxImageReadFaultTest,
                         testing::Values(FaultCase{"closeMidScan", Fault::CloseMidScan},
                                         FaultCase{"abortMidScan", Fault::AbortMidScan},
                                         FaultCase{"failedLineRead", Fault::FailedLineRead},
                                         FaultCase{"vanishedDevice", Fault::VanishedDevice}),
                         [](const testing::TestParamInfo<FaultCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(HxImageReadTest, UnknownColourModeStartsNoRead) {
  Window(100);
  CUSBInterface ui;
  ui.SetTransferParams(16, 0, 1);
  const uint32_t moves = dev_->MoveCount();
  ui.OpenReadImageRoutine(5, kWidth, 100);
  uint8_t *data = nullptr;
  int n = 4;
  EXPECT_EQ(ui.Get1BlockImage(&data, &n), kImageReadEnded);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(dev_->MoveCount(), moves) << "nothing was started";
  EXPECT_FALSE(dev_->Scanning());
  EXPECT_EQ(ui.CloseReadImageRoutine(), 0);
  lastChipStatus = 1;
  ExpectFullReadMatches(100);
}

// The chip reads lines of the window it was given; when that window's line is not the
// line the read was opened for, every block would be cut at the wrong place. The read
// ends with a failure instead, spooling nothing, and the next read is whole again.
TEST_F(HxImageReadTest, ChipLineOfAnotherLengthEndsTheRead) {
  Window(300);
  AsicState.scanPixels = kWidth + 2;
  CUSBInterface ui;
  ui.SetTransferParams(16, 1, 1);
  ui.OpenReadImageRoutine(kColourAndInfrared16, kWidth, 300);
  const Collected c = Collect(ui, 300);
  EXPECT_TRUE(c.ended);
  EXPECT_TRUE(c.blocks.empty()) << "no block of misaligned lines is delivered";
  EXPECT_TRUE(CUSBInterface::ReadFailed());
  EXPECT_EQ(ui.CloseReadImageRoutine(), 0);
  EXPECT_TRUE(SpoolFiles().empty());
  lastChipStatus = 1;
  ExpectFullReadMatches(100);
}

TEST_F(HxImageReadTest, EveryReadNumbersItsFilesFromOne) {
  ExpectFullReadMatches(50);  // prepares the spool folder
  // Files of an interrupted scan under the numbers the next read uses.
  for (int n = 1; n <= 3; ++n) {
    std::FILE *f = std::fopen(SpoolFileName(n, true).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> stale(500000, 0xEE);
    std::fwrite(stale.data(), 1, stale.size(), f);
    std::fclose(f);
  }
  ExpectFullReadMatches(kLines);  // the new blocks replace them by number, from 1
}

TEST_F(HxImageReadTest, SpoolFileThatCannotBeCreatedEndsTheRead) {
  tavro::msgbox::Recorder boxes;
  ExpectFullReadMatches(50);  // prepares the spool folder
  // Something of that name that cannot be removed stands where block 2 goes.
  const fs::path obstacle = CUSBInterface::SpoolFolder() / "ReadImage_2.tmp";
  fs::create_directories(obstacle / "inside");
  Window(400);
  CUSBInterface ui;
  ui.SetTransferParams(16, 1, 1);
  ui.OpenReadImageRoutine(kColourAndInfrared16, kWidth, 400);
  const Collected c = Collect(ui, 400);
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.blocks, std::vector<int>{148}) << "block 1 came, block 2 could not be spooled";
  EXPECT_TRUE(CUSBInterface::ReadFailed());
  EXPECT_EQ(ui.CloseReadImageRoutine(), 0);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Open image file failed (Read) .");
  fs::remove_all(obstacle);
  EXPECT_TRUE(SpoolFiles().empty());
}

}  // namespace
