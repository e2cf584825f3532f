// The lamp warm-up and position search against the simulated HX controller: the
// positions the simulated holder implies, the stored record that makes the test scans
// unnecessary, the lamp faults, a slide in the slide path, and the open's status codes
// with every procedure of the library running.
#include <algorithm>
#include <cmath>

#include "folders.h"
#include "hxprocfixture.h"
#include "msgbox.h"

namespace fs = std::filesystem;
using tavro::simhx::HxProfile;

namespace {

HxProfile Named(const char *name) {
  HxProfile p;
  EXPECT_TRUE(tavro::simhx::FindProfile(name, &p));
  return p;
}

class HxWarmUpTest : public HxProcedureTest {
 protected:
  HxProfile Profile() const override { return profile_; }
  uint16_t Word(uint32_t address) const {
    return static_cast<uint16_t>(dev_->ParameterMemory(address) | dev_->ParameterMemory(address + 1) << 8);
  }
  bool TestScanTaken() const { return fs::exists(dir_ / "out_x7200_y5000_b24.raw"); }

  static HxProfile WithHolder(int start, int centre) {
    HxProfile p = Named("hx-blank");
    p.holderStartLine = start;
    p.holderCentre = centre;
    return p;
  }
  HxProfile profile_ = Named("hx-blank");
};

struct HolderCase {
  const char *name;
  int start, centre, home2;
};

class HxPositionSearchTest : public HxWarmUpTest, public testing::WithParamInterface<HolderCase> {
 protected:
  void SetUp() override {
    profile_ = WithHolder(GetParam().start, GetParam().centre);
    profile_.home2Position = GetParam().home2;
    HxWarmUpTest::SetUp();
  }
};

// The start line lies about 9 lines (the scan's feed) before the holder's edge; a search
// that kept the run's end, or the first row, would be 10 lines off.
TEST_P(HxPositionSearchTest, RecordHoldsThePositionsTheHolderImplies) {
  const HolderCase &c = GetParam();
  ASSERT_EQ(g_FwFunction.iCCDWarmUpCheck(), 0) << StepLogText();
  const int s = m_ScanInfo.iOrgStartLine;
  EXPECT_GE(s, c.start - 12);
  EXPECT_LE(s, c.start - 6);
  EXPECT_EQ(m_ScanInfo.iStartScanPosition, static_cast<int>(s / 5000.0f * 2400.0f + 35.0f));
  EXPECT_EQ(m_ScanInfo.iCalibrationPosition, s - 4100);
  EXPECT_NEAR(g_FwFunction.m_iMachineEdge, c.centre - 3600, 3);
  EXPECT_EQ(m_ScanInfo.iMotorGap, 38);
  EXPECT_EQ(g_FwFunction.m_bWarmUpDone, 1);
  // The brightest windows lie at the lamps' profile peaks (white 2900, infrared 4200).
  EXPECT_NEAR(g_FwFunction.m_iCCDMaxPixelLocWhite + 25, 2900, 150);
  EXPECT_NEAR(g_FwFunction.m_iCCDMaxPixelLocIR + 25, 4200, 250);

  // The holder sensor's scan (the last one) sees the holder's first bright rows, where the
  // alignment target's whole slot opens past the holder's edge, only when the sensor lies
  // close before them; otherwise the row is not found (1000, position 484).
  const auto w = dev_->LastScanWindow();
  const double lines =
      ((c.start + tavro::simhx::kTargetSlotOpenSteps) / 5000.0 * 25.4 - w.y0) / (25.4 / w.yDpi) - 0.5;
  if (lines > 20 && lines < 950) {
    EXPECT_NEAR(g_FwFunction.m_iStartLine, lines - 1, 4);
  } else {
    EXPECT_EQ(g_FwFunction.m_iStartLine, 1000);
  }
  EXPECT_EQ(m_ScanInfo.iSensorStartPosition,
            static_cast<int>((g_FwFunction.m_iStartLine + 10) / 5000.0f * 2400.0f));

  EXPECT_EQ(dev_->ParameterMemory(10), 0x33);
  EXPECT_EQ(Word(11), m_ScanInfo.iStartScanPosition);
  EXPECT_EQ(Word(13), m_ScanInfo.iSensorStartPosition);
  EXPECT_EQ(Word(15), g_FwFunction.m_iMachineEdge);
  EXPECT_EQ(Word(17), m_ScanInfo.iCalibrationPosition);
  EXPECT_EQ(Word(19), AsicState.home2Position);
  EXPECT_EQ(Word(25), 1);

  const std::string log = StepLogText();
  for (const char *line : {"Start Warmming Up !", "CCD Warmming Up Successed !",
                           "Find edge & start scan position !", "Org Start scan position : "})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_TRUE(fs::exists(dir_ / "ScanLineData_FindMax_White.csv"));
  EXPECT_TRUE(fs::exists(dir_ / "ScanLineData_FindMax_IR.csv"));
}

INSTANTIATE_TEST_SUITE_P(Holders, HxPositionSearchTest,
                         testing::Values(HolderCase{"nearTheStrip", 4150, 3700, 2500},
                                         HolderCase{"middle", 4400, 3760, 2500},
                                         HolderCase{"farWithTheSensorBeforeIt", 4700, 3900, 4250}),
                         [](const testing::TestParamInfo<HolderCase> &i) { return i.param.name; });

// A holder edge at line 3900 would put the calibration area about 210 steps below home:
// the start line found and the machine edge stay, and only the calibration position,
// which the carriage cannot reach, is home.
class HxLowHolderTest : public HxWarmUpTest {
 protected:
  HxLowHolderTest() { profile_ = WithHolder(3900, 3760); }
};

TEST_F(HxLowHolderTest, StartLineBelowTheCalibrationOriginIsKept) {
  ASSERT_EQ(g_FwFunction.iCCDWarmUpCheck(), 0);
  // The start line lies 9 lines (the scan's feed) before the holder's edge: 3891, and
  // int(3891 / 5000 x 2400 + 35) = int(1902.68) = 1902.
  EXPECT_EQ(m_ScanInfo.iOrgStartLine, 3891);
  EXPECT_EQ(m_ScanInfo.iStartScanPosition, 1902);
  EXPECT_NEAR(g_FwFunction.m_iMachineEdge, 3760 - 3600, 3);
  EXPECT_EQ(m_ScanInfo.iCalibrationPosition, 0);
  EXPECT_EQ(Word(11), m_ScanInfo.iStartScanPosition);
  EXPECT_EQ(Word(17), 0);
}

class HxStoredWarmUpTest : public HxWarmUpTest {
 protected:
  HxStoredWarmUpTest() { profile_ = Named("hx-stored"); }
};

TEST_F(HxStoredWarmUpTest, StoredRecordTakesNoTestScan) {
  ASSERT_EQ(g_FwFunction.iCCDWarmUpCheck(), 0);
  EXPECT_FALSE(TestScanTaken());
  for (const auto &r : dev_->Requests()) EXPECT_FALSE(r.write && r.index >= 0xE100 && r.index < 0xE180);
  EXPECT_NEAR(g_FwFunction.m_iCCDMaxPixelLocWhite + 25, 2900, 150);
  EXPECT_EQ(m_ScanInfo.iMotorGap, 38);
}

// The scanner that was opened before holds the record that the first open of the same
// machine (hx-93's, whose memory holds none) measures and stores: with positions of
// another machine its open would calibrate where the machine shows no light.
class HxFirstStartRecordTest : public HxWarmUpTest {
 protected:
  HxFirstStartRecordTest() { profile_ = Named("hx-93"); }
};

TEST_F(HxFirstStartRecordTest, IsTheRecordTheStoredProfileHolds) {
  ASSERT_EQ(g_FwFunction.iCCDWarmUpCheck(), 0) << StepLogText();
  const HxProfile stored = Named("hx-stored");
  ASSERT_TRUE(stored.storedRecord);
  EXPECT_EQ(dev_->ParameterMemory(10), stored.recordMark);
  for (uint32_t w = 0; w < 5; ++w)
    EXPECT_EQ(Word(11 + 2 * w), stored.recordWords[w]) << "word " << 11 + 2 * w;
  EXPECT_EQ(Word(25), stored.recordFlag);
}

struct LampCase {
  const char *name;
  int whiteLamp, darkChannel;
  bool darkLamp, unsteady;
  int result;
  const char *logLine;
};

class HxLampFaultTest : public HxWarmUpTest, public testing::WithParamInterface<LampCase> {
 protected:
  void SetUp() override {
    const LampCase &c = GetParam();
    profile_ = Named("hx-stored");  // no position search: the lamp alone decides
    profile_.whiteLamp = c.whiteLamp;
    profile_.darkChannel = c.darkChannel;
    profile_.unsteadyLamp = c.unsteady;
    HxWarmUpTest::SetUp();
    dev_->SetDarkLamp(c.darkLamp);
  }
};

TEST_P(HxLampFaultTest, LampDecidesTheResult) {
  const LampCase &c = GetParam();
  EXPECT_EQ(g_FwFunction.iCCDWarmUpCheck(), c.result);
  const std::string log = StepLogText();
  EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
  // A lamp too dark ends the procedure before the brightest-window search.
  EXPECT_EQ(log.find("Find RGB max pixel !") == std::string::npos, c.result != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lamps, HxLampFaultTest,
    testing::Values(LampCase{"darkLamp", 100, -1, true, false, 2006, "Error - CCD Warmming Up Fail - RANG !"},
                    LampCase{"oneDarkChannel", 100, 1, false, false, 2006, "RGB Lightness R G B : "},
                    LampCase{"weakLamp", 25, -1, false, false, 2006, "Error - CCD Warmming Up Fail - RANG !"},
                    LampCase{"neverSettles", 100, -1, false, true, 0,
                             "Error - CCD Warmming Up Check Countl > 20 !"},
                    LampCase{"settles", 100, -1, false, false, 0, "CCD Warmming Up Successed !"}),
    [](const testing::TestParamInfo<LampCase> &i) { return i.param.name; });

TEST_F(HxWarmUpTest, SettleTestWaitsForTheEighthReading) {
  // A steady line from the first reading on: the test still answers "not yet" seven times.
  TestLine line(200);
  g_FwFunction.m_iCCDMaxPixelLocWhite = 3575;
  g_FwFunction.m_bWarmUpStarted = 0;
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(g_FwFunction.CheckLampSettle(&line.image), 2002) << i;
  EXPECT_EQ(g_FwFunction.CheckLampSettle(&line.image), 0);
  TestLine bright(250);
  EXPECT_EQ(g_FwFunction.CheckLampSettle(&bright.image), 2001);
}

// A slide in the slide path holds the search; the main program hears of it every 100 ms.
tavro::simhx::SimHxController *g_slideDevice = nullptr;
int g_notifications = 0;

TEST_F(HxWarmUpTest, SlideInThePathWaitsWithNotifications) {
  dev_->SetSlideHolder(true);
  g_slideDevice = dev_.get();
  g_notifications = 0;
  g_ScannerDriver.m_pfnNotify = [](int *code) {
    EXPECT_EQ(*code, 1);
    if (++g_notifications == 3) g_slideDevice->SetSlideHolder(false);
  };
  ASSERT_EQ(g_FwFunction.iCCDWarmUpCheck(), 0);
  EXPECT_EQ(g_notifications, 3);
  EXPECT_TRUE(TestScanTaken());
}

// ---------------------------------------------------------------------------------------
// The open with the library's own steps.

struct OpenCase {
  const char *name;
  int whiteLamp, infraredLamp;
  bool darkLamp;
  int result;
  uint32_t status;
};

class HxOpenProcedureTest : public HxWarmUpTest, public testing::WithParamInterface<OpenCase> {
 protected:
  void SetUp() override {
    const OpenCase &c = GetParam();
    profile_ = Named("hx-blank");
    profile_.whiteLamp = c.whiteLamp;
    profile_.infraredLamp = c.infraredLamp;
    HxWarmUpTest::SetUp();
    dev_->SetDarkLamp(c.darkLamp);
    g_bDeviceFound = 0;
    g_bLoadImage = 0;
    g_bFirstOpenPending = 1;
    g_FwFunction.m_bStepLog = 1;
    fs::remove_all(tavro::folders::LocalAppData() / "TavroScope5");
    driver_ = std::make_unique<ScannerDriver>();
  }
  void TearDown() override {
    g_pScannerInterface.reset();
    driver_.reset();
    g_bDeviceFound = 0;
    HxWarmUpTest::TearDown();
  }
  std::unique_ptr<ScannerDriver> driver_;
};

TEST_P(HxOpenProcedureTest, OpenEndsWithTheProceduresStatus) {
  const OpenCase &c = GetParam();
  tavro::msgbox::Recorder boxes;
  ScannerDescriptor d{};
  ASSERT_EQ(driver_->Dispatch(ID_FindFirstScanner, &d), 1);
  ScannerDescriptor o{};
  EXPECT_EQ(driver_->Dispatch(ID_OpenScanner, &o), c.result);
  LastErrorCode code = 0xDEAD;
  EXPECT_EQ(driver_->Dispatch(ID_GetLastError, &code), 1);
  EXPECT_EQ(code, c.status);
  if (c.result == 1) {
    EXPECT_EQ(g_FwFunction.m_bCalibrated, 1);
    ASSERT_NE(driver_->m_pShadingGain, nullptr);
    EXPECT_EQ(dev_->ParameterMemory(10), 0x33);
    const fs::path data = tavro::folders::LocalAppData() / "TavroScope5";
    EXPECT_EQ(fs::file_size(data / "CalibrationData.raw"), 864000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Lamps, HxOpenProcedureTest,
                         testing::Values(OpenCase{"calibrated", 100, 100, false, 1, 0},
                                         OpenCase{"darkLamp", 100, 100, true, 0, kStatusLightTooDark},
                                         OpenCase{"infraredTooDark", 100, 3, false, 0, kStatusLightTooDark}),
                         [](const testing::TestParamInfo<OpenCase> &i) { return i.param.name; });

}  // namespace
