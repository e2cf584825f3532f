// The raw test scans of the HX command object against the simulated controller: the
// line with its dump files, the block scan, the white reference and the focus image,
// their file names and sizes, and the failures that end them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chipdiag.h"
#include "hxcommand.h"
#include "hxsimfixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadBytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ReadLines(const fs::path &p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class HxRawScanTest : public HxSimTest {
 protected:
  void SetUp() override {
    HxSimTest::SetUp();
    dir_ = fs::temp_directory_path() / ("hxraw_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cmd_ = std::make_unique<HXCommand>();
    cmd_->SetDataFolder(dir_.c_str());
    HXScanInfo &s = AsicState.scanInfo;
    for (int c = 0; c < 3; ++c) {
      s.iGain[c] = s.iGainIR[c] = 20;
      s.iOffset[c] = s.iOffsetIR[c] = 0;
    }
    s.iScanXPos = 200;
    s.iPixels = 7200;
    s.iLines = 40;
    s.iDepth = 8;
    s.iXRes = 600;
    s.iYRes = 5000;
    s.iScanBeginLine = 0;
    s.iColorMode = 0;
    s.iAutoReturn = 0;
    cmd_->UpdateExposureTimes();
  }
  void TearDown() override {
    cmd_.reset();
    fs::remove_all(dir_);
    HxSimTest::TearDown();
  }
  // Runs a scan with its standard output captured.
  template <typename F>
  auto Quiet(F &&f) {
    testing::internal::CaptureStdout();
    auto r = f();
    output_ = testing::internal::GetCapturedStdout();
    return r;
  }
  fs::path dir_;
  std::unique_ptr<HXCommand> cmd_;
  std::string output_;
};

struct LineCase {
  const char *name;
  int channels;
  int bits;
  const char *file;
  size_t bytes;
  size_t csvRows;
};

class HxScanLinesTest : public HxRawScanTest, public testing::WithParamInterface<LineCase> {};

// One line into the buffer and both dump files: x doubles with the infrared half, the
// text listing takes three bytes a pixel whatever the depth.
TEST_P(HxScanLinesTest, LineGoesToBufferAndDumps) {
  const LineCase &c = GetParam();
  AsicState.bitsPerSample = c.bits;
  std::vector<uint8_t> buffer(c.bytes + 512, 0xA5);
  EXPECT_EQ(Quiet([&] { return cmd_->ScanLines(buffer.data(), c.channels); }), 1) << output_;
  EXPECT_EQ(AsicState.scanInfo.iColorMode, c.channels);
  const std::vector<uint8_t> raw = ReadBytes(dir_ / c.file);
  ASSERT_EQ(raw.size(), c.bytes);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), buffer.begin()));
  EXPECT_EQ(buffer[c.bytes], 0xA5) << "nothing past the line";
  const std::vector<std::string> csv = ReadLines(dir_ / "ScanLineData_1.csv");
  ASSERT_EQ(csv.size(), c.csvRows);
  char first[128];
  std::snprintf(first, sizeof first, "R[%05d],    %04d,    G[%05d],    %04d,    B[%05d],    %04d,    ", 0,
                raw[0], 0, raw[1], 0, raw[2]);
  EXPECT_EQ(csv.front(), first);
  EXPECT_NE(output_.find("Transfer size"), std::string::npos);
  EXPECT_EQ(output_.find("Test Error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HxScanLinesTest,
    testing::Values(LineCase{"white", 0, 8, "out_x7200_y1_d24_1.raw", 21600, 7200},
                    LineCase{"withInfrared", 1, 8, "out_x14400_y1_d24_1.raw", 43200, 14400},
                    LineCase{"infrared", 2, 8, "out_x7200_y1_d24_1.raw", 21600, 7200},
                    // A sensor line is 8-bit even right after a 16-bit scan.
                    LineCase{"afterSixteenBitScan", 0, 16, "out_x7200_y1_d24_1.raw", 21600, 7200}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HxRawScanTest, ScanLinesWithoutDumpsKeepsBufferAndWritesNothing) {
  cmd_->saveDumps = 0;
  std::vector<uint8_t> buffer(21600 + 512, 0x5A);
  EXPECT_EQ(Quiet([&] { return cmd_->ScanLines(buffer.data(), 0); }), 1);
  for (uint8_t b : buffer) ASSERT_EQ(b, 0x5A);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A failing chip step still closes the controller and prints the error, and the line
// read answers false.
TEST_F(HxRawScanTest, ScanLinesFailsWhenTheChipFails) {
  dev_->FailBulkReadsAfter(0);
  std::vector<uint8_t> buffer(21600 + 512);
  EXPECT_EQ(Quiet([&] { return cmd_->ScanLines(buffer.data(), 0); }), 0);
  EXPECT_NE(output_.find("......Test Error !!\n"), std::string::npos);
}

TEST_F(HxRawScanTest, TestScanBlackWritesTheWindow) {
  EXPECT_TRUE(Quiet([&] { return cmd_->TestScanBlack(); })) << output_;
  EXPECT_EQ(ReadBytes(dir_ / "out_x7200_y40_b24.raw").size(), 7200u * 40 * 3);
  EXPECT_EQ(dev_->Register(49) & 0x08, 0x08) << "infrared output on again";
}

// Standing at the holder sensor (1200 base steps), the test scan's begin line of 2655
// optical lines becomes 2655 / 2400 x 5000 - 1200 = 4331 steps past it, 2078 lines.
TEST_F(HxRawScanTest, TestScanBlackAtTheSensorBeginsPastIt) {
  const tavro::simhx::HxProfile profile;
  AsicState.scanInfo.iScanBeginLine = 2655;
  AsicState.carriagePosition = AsicState.home2Position = 1200;
  dev_->SetPosition(tavro::simhx::Motor::Carriage, profile.home2Position + profile.home2Width / 2);
  EXPECT_TRUE(Quiet([&] { return cmd_->TestScanBlack(); })) << output_;
  EXPECT_EQ(AsicState.scanY, 2078);
}

// A read that breaks off leaves the partial file, and the scan answers false.
TEST_F(HxRawScanTest, TestScanBlackFailsAndKeepsThePartialFile) {
  dev_->FailBulkReadsAfter(5);
  EXPECT_FALSE(Quiet([&] { return cmd_->TestScanBlack(); }));
  EXPECT_NE(output_.find("......Test Error !!\n"), std::string::npos);
  const fs::path file = dir_ / "out_x7200_y40_b24.raw";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_LT(fs::file_size(file), 7200u * 40 * 3);
  EXPECT_EQ(cmd_->cancel, 0);
}

TEST_F(HxRawScanTest, BlockScanWithCancelSetWritesAnEmptyFile) {
  UseScanInfo();
  cmd_->cancel = 1;
  EXPECT_FALSE(Quiet([&] { return cmd_->ScanBlockFile(3.1f, 3.0f); }));
  const fs::path file = dir_ / "out_x7200_y40_b24.raw";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

// The reference reads 20 16-bit lines at the calibration position; with the carriage
// already there nothing moves first.
TEST_F(HxRawScanTest, WhiteReferenceAtTheCarriagePosition) {
  struct Case {
    int type;
    const char *file;
    size_t bytes;
    uint8_t colourFlag, irFlag;
  } cases[] = {{1, "white_x14400_y20.raw", 1728000, 1, 0},
               {0, "white_x7200_y20.raw", 864000, 0, 0},
               {2, "white_x7200_y20.raw", 864000, 0, 1}};
  for (const Case &c : cases) {
    AsicState.scanInfo.iCalibrationPosition = AsicState.carriagePosition;
    const uint32_t moves = dev_->MoveCount();
    EXPECT_TRUE(Quiet([&] { return cmd_->ScanWhiteReference(c.type); })) << c.type << output_;
    EXPECT_EQ(dev_->MoveCount(), moves) << c.type;
    EXPECT_EQ(ReadBytes(dir_ / c.file).size(), c.bytes) << c.type;
    EXPECT_EQ(cmd_->refColorFlag, c.colourFlag) << c.type;
    EXPECT_EQ(cmd_->refIrFlag, c.irFlag) << c.type;
  }
}

// The raw test scans set the carriage output, register 54 bit 2 and then register 51 bit
// 2, each with one write, and write nothing more to register 51 there: the focus and
// film-loader outputs (its bits 3 and 4) stay as the scan's register set-up left them.
TEST_F(HxRawScanTest, RawScansWriteTheCarriageOutputAlone) {
  const struct {
    const char *name;
    bool (*scan)(HXCommand &);
  } cases[] = {
      {"whiteFile", [](HXCommand &c) { return c.ScanWhiteFile(); }},
      {"blockFile", [](HXCommand &c) { return c.ScanBlockFile(3.1f, 3.0f); }},
      {"testScanBlack", [](HXCommand &c) { return c.TestScanBlack(); }},
      {"whiteReference", [](HXCommand &c) { return c.ScanWhiteReference(0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AsicState.scanInfo.iLines = 40;
    const size_t before = dev_->RegisterWrites().size();
    EXPECT_TRUE(Quiet([&] { return c.scan(*cmd_); })) << output_;
    const auto writes = dev_->RegisterWrites();
    size_t carriageOutputs = 0, twice = 0;
    for (size_t i = before + 1; i < writes.size(); ++i) {
      if (writes[i].reg != 51) continue;
      if (writes[i - 1].reg == 54) ++carriageOutputs;
      if (writes[i - 1].reg == 51) ++twice;
    }
    EXPECT_GE(carriageOutputs, 1u);
    EXPECT_EQ(twice, 0u) << "register 51 written twice in a row";
  }
}

TEST_F(HxRawScanTest, WhiteReferenceMovesToTheCalibrationPosition) {
  AsicState.carriagePosition = 0;
  AsicState.scanInfo.iCalibrationPosition = 600;
  EXPECT_TRUE(Quiet([&] { return cmd_->ScanWhiteReference(0); }));
  EXPECT_EQ(AsicState.carriagePosition, 600);
  EXPECT_NEAR(dev_->Position(tavro::simhx::Motor::Carriage), 600.0, 2.0);
}

TEST_F(HxRawScanTest, FocusImageWritesTheWindow) {
  AsicState.scanInfo.iLines = 80;
  EXPECT_TRUE(Quiet([&] { return cmd_->ScanFocusImage(); })) << output_;
  EXPECT_EQ(ReadBytes(dir_ / "AutoFocusImage.raw").size(), 7200u * 80 * 3);
}

}  // namespace
