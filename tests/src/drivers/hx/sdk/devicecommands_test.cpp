// The HX device commands that need no controller: the exposure, gain and offset blocks
// with their corrections, the scan exposures of command 33, the line width, the host's
// progress callbacks and the notify callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hxchipif.h"
#include "scannerdriver.h"

namespace {

class HxDeviceCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    m_ScanInfo = HXScanInfo{};
    g_bStripHolder = 0;
  }
  void TearDown() override {
    m_ScanInfo = HXScanInfo{};
    g_bStripHolder = 0;
  }
  static uint16_t Word(const uint8_t *b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b + at, 2);
    return v;
  }
  ScannerDriver driver_;
};

// Command 1009 corrects the caller's gains above 63 to 10, keeps 63, and takes the
// corrected block; command 1008 then reports the live values, a gain of 63 as 10.
TEST_F(HxDeviceCommandTest, ExposureBlockGainsAreCorrectedBothWays) {
  uint8_t block[23] = {};
  const uint16_t exposure[3] = {2500, 3100, 2};
  std::memcpy(block, exposure, sizeof exposure);
  block[6] = 0x34;
  block[9] = 0x01;  // offset R 0x134
  block[12] = 64;
  block[13] = 63;
  block[14] = 200;
  block[16] = 7;  // option byte
  const uint16_t ir = 1800;
  std::memcpy(block + 18, &ir, 2);
  block[20] = 0x22;
  block[21] = 0x01;
  block[22] = 30;
  ASSERT_EQ(driver_.Dispatch(ID_DumpExposureLimits, block), 1);
  EXPECT_EQ(block[12], 10);
  EXPECT_EQ(block[13], 63);
  EXPECT_EQ(block[14], 10);
  EXPECT_EQ(Word(block, 4), 3) << "an exposure of 3 or less becomes 3";
  EXPECT_EQ(m_ScanInfo.iGain[0], 10);
  EXPECT_EQ(m_ScanInfo.iGain[1], 63);
  EXPECT_EQ(m_ScanInfo.iGain[2], 10);
  EXPECT_EQ(m_ScanInfo.iOffset[0], 0x134);
  EXPECT_FLOAT_EQ(m_ScanInfo.fExposure[0], 2.5f);
  EXPECT_FLOAT_EQ(m_ScanInfo.fExposure[2], 0.003f);
  EXPECT_FLOAT_EQ(m_ScanInfo.fScanExpLperiod, 2.5f);
  EXPECT_FLOAT_EQ(m_ScanInfo.fScanExp[0], 2.4f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(m_ScanInfo.fExposureIR[c], 1.8f);
    EXPECT_EQ(m_ScanInfo.iGainIR[c], 30);
    EXPECT_EQ(m_ScanInfo.iOffsetIR[c], 0x122);
  }
  EXPECT_EQ(DriverCommand().driverFlag, 7);

  uint8_t out[23];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(driver_.Dispatch(ID_GetExposureLimits, out), 1);
  EXPECT_EQ(Word(out, 0), 2500);
  EXPECT_EQ(Word(out, 4), 3);
  EXPECT_EQ(out[12], 10);
  EXPECT_EQ(out[13], 10) << "a white gain of 63 reports 10";
  EXPECT_EQ(out[6], 0x34);
  EXPECT_EQ(out[9], 0x01);
  EXPECT_EQ(out[15], 0);
  EXPECT_EQ(out[16], 0xEE) << "byte 16 keeps the caller's value";
  EXPECT_EQ(out[17], 0xEE);
  EXPECT_EQ(Word(out, 18), 1800);
  EXPECT_EQ(out[22], 30);
}

// Command 1021 reports the calibrated offsets and gains beside the live exposures,
// without the corrections.
TEST_F(HxDeviceCommandTest, ParamBlockReportsTheCalibration) {
  for (int c = 0; c < 3; ++c) {
    m_ScanInfo.iGain[c] = 5;
    m_ScanInfo.m_iCalibGain[c] = 63;
    m_ScanInfo.m_iCalibDCOffset[c] = 0x105 + c;
  }
  m_ScanInfo.m_iCalibGainIR[0] = 40;
  m_ScanInfo.m_iCalibDCOffsetIR[0] = 0x1FF;
  uint8_t out[23] = {};
  ASSERT_EQ(driver_.Dispatch(ID_GetParamBlock, out), 1);
  EXPECT_EQ(Word(out, 0), 3100);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out[12 + c], 63);
    EXPECT_EQ(out[6 + c], 5 + c);
    EXPECT_EQ(out[9 + c], 1);
  }
  EXPECT_EQ(out[20], 0xFF);
  EXPECT_EQ(out[21], 0x01);
  EXPECT_EQ(out[22], 40);
}

// Command 33: the D-min exposures with a strip holder after a negative scan, else the
// current exposures.
struct ExposureCase {
  const char *name;
  int stripHolder;
  int filmCode;
  bool dmin;
};

class HxScanExposureTest : public HxDeviceCommandTest, public testing::WithParamInterface<ExposureCase> {};

TEST_P(HxScanExposureTest, ReportsTheExposuresInUse) {
  const ExposureCase &c = GetParam();
  g_bStripHolder = c.stripHolder;
  driver_.m_iFilmCode = c.filmCode;
  driver_.m_iDminExposure[0] = 90;
  driver_.m_iDminExposure[1] = 100;
  driver_.m_iDminExposure[2] = 0x10078;  // the low 16 bits are reported
  driver_.m_wExposure[0] = 200;
  driver_.m_wExposure[1] = 210;
  driver_.m_wExposure[2] = 220;
  uint16_t out[3] = {};
  ASSERT_EQ(driver_.Dispatch(ID_GetScanExposure, out), 1);
  const std::vector<uint16_t> got(out, out + 3);
  EXPECT_EQ(got, c.dmin ? (std::vector<uint16_t>{90, 100, 120}) : (std::vector<uint16_t>{200, 210, 220}));
}

INSTANTIATE_TEST_SUITE_P(Cases, HxScanExposureTest,
                         testing::Values(ExposureCase{"NegativeOnStrip", 1, 32, true},
                                         ExposureCase{"NegativeOnSlide", 0, 32, false},
                                         ExposureCase{"PositiveOnStrip", 1, 16, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The progress notifications: a kind is begun once, progress of kind 3 only on a change,
// type 4 ends every open kind, and nothing is called without its callback.
std::vector<std::string> g_progress;
extern "C" void Begin(int kind) {
  g_progress.push_back("begin " + std::to_string(kind));
}
extern "C" void End(int kind) {
  g_progress.push_back("end " + std::to_string(kind));
}
extern "C" void Progress(int kind, int value, int) {
  g_progress.push_back("progress " + std::to_string(kind) + " " + std::to_string(value));
}
int g_notified = 0;
extern "C" void Notify(int *event) {
  g_notified = *event;
}

TEST_F(HxDeviceCommandTest, ProgressNotificationsFollowTheirKinds) {
  g_progress.clear();
  driver_.NotifyProgress(1, 3, 0);  // no callbacks yet: nothing
  const HostCallbackBlock host = {&Begin, &End, &Progress};
  ASSERT_EQ(driver_.Dispatch(ID_SetHostData, const_cast<HostCallbackBlock *>(&host)), 1);
  driver_.NotifyProgress(3, 1, 5);  // kind 1 not open
  driver_.NotifyProgress(1, 1, 0);
  driver_.NotifyProgress(1, 1, 0);  // already open
  driver_.NotifyProgress(3, 1, 5);
  driver_.NotifyProgress(3, 1, 5);  // kinds 1 and 2 report every value
  driver_.NotifyProgress(1, 3, 0);
  driver_.NotifyProgress(3, 3, 0);  // the last value of kind 3 starts at 0
  driver_.NotifyProgress(3, 3, 7);
  driver_.NotifyProgress(3, 3, 7);
  driver_.NotifyProgress(2, 2, 0);  // kind 2 not open
  driver_.NotifyProgress(4, 0, 0);
  driver_.NotifyProgress(4, 0, 0);
  EXPECT_EQ(g_progress, (std::vector<std::string>{"begin 1", "progress 1 5", "progress 1 5", "begin 3",
                                                  "progress 3 7", "end 1", "end 3"}));
}

TEST_F(HxDeviceCommandTest, NotifyCallbackIsTheBlocksFirstPointer) {
  const NotifyCallback block[2] = {&Notify, nullptr};
  ASSERT_EQ(driver_.Dispatch(ID_SetNotifyCallback, const_cast<NotifyCallback *>(block)), 1);
  EXPECT_EQ(driver_.m_pfnNotify, &Notify);
}

TEST_F(HxDeviceCommandTest, LineWidthIsTheScanWidth) {
  m_ScanInfo.iPixels = 0x12345;
  uint16_t width = 0;
  ASSERT_EQ(driver_.Dispatch(ID_ReadTable128, &width), 1);
  EXPECT_EQ(width, 0x2345);
}

TEST_F(HxDeviceCommandTest, ShadingReadWithoutABufferReadsNothing) {
  EXPECT_EQ(driver_.Dispatch(ID_ReadShadingData, nullptr), 0);
}

}  // namespace
