// The HX driver object against the simulated HX controller: find, open with its scripted
// warm-up and calibration steps, the alignment record in the parameter memory, the
// identification commands, the stored model code, the load-image switch and the
// counter write-back at unload.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "chipdiag.h"
#include "clock.h"
#include "cusbinterface.h"
#include "folders.h"
#include "hxchipif.h"
#include "hxscanblock.h"
#include "hxsimfixture.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the scripted open steps answer, and what they saw.
struct Script {
  int warmUp = 0;
  int calibrate[3] = {0, 0, 0};  // white, infrared, white once more
  std::vector<std::string> steps;
  int startLineSeen = -1;  // the record's start line as the warm-up found it
};

class HxDriverTest : public HxSimTest {
 protected:
  void SetUp() override {
    HxSimTest::SetUp();
    g_bChipDiagnostics = false;
    g_bDeviceFound = 0;
    g_bLoadImage = 0;
    g_bFirstOpenPending = 1;
    g_FwFunction.m_bStepLog = 1;
    g_FwFunction.m_bCalibrated = 0;
    g_bStepLogWritten = 0;
    m_ScanInfo = HXScanInfo{};
    dataFolder_ = tavro::folders::LocalAppData() / "TavroScope5";
    fs::remove_all(dataFolder_);
    driver_ = std::make_unique<ScannerDriver>();
    g_bLoadImage = 0;
    Script &s = script_;
    driver_->m_OpenSteps.warmUp = [&s] {
      s.steps.push_back("warmUp");
      s.startLineSeen = m_ScanInfo.iStartScanPosition;
      // What a warm-up finds: the positions the record keeps.
      m_ScanInfo.iStartScanPosition = 2190;
      m_ScanInfo.iSensorStartPosition = 2110;
      g_FwFunction.m_iMachineEdge = 171;
      m_ScanInfo.iCalibrationPosition = 840;
      AsicState.home2Position = 1240;
      return s.warmUp;
    };
    driver_->m_OpenSteps.calibrate = [&s](int mode) {
      const int n = static_cast<int>(std::count(s.steps.begin(), s.steps.end(), "calibrate1") +
                                     std::count(s.steps.begin(), s.steps.end(), "calibrate2"));
      s.steps.push_back("calibrate" + std::to_string(mode));
      return n < 3 ? s.calibrate[n] : 0;
    };
    driver_->m_OpenSteps.shading = [&s](int pixels, int lines, int passes) {
      s.steps.push_back("shading " + std::to_string(pixels) + " " + std::to_string(lines) + " " +
                        std::to_string(passes));
      return 0;
    };
  }
  void TearDown() override {
    g_pScannerInterface.reset();
    driver_.reset();
    g_bLoadImage = 0;
    g_bDeviceFound = 0;
    g_bChipDiagnostics = true;
    fs::remove_all(dataFolder_);
    HxSimTest::TearDown();
  }
  int Find(ScannerDescriptor &d) { return driver_->Dispatch(ID_FindFirstScanner, &d); }
  int Open(uint8_t action) {
    ScannerDescriptor d{};
    d.noDevice = action;
    return driver_->Dispatch(ID_OpenScanner, &d);
  }
  uint32_t Status() {
    LastErrorCode code = 0xDEAD;
    EXPECT_EQ(driver_->Dispatch(ID_GetLastError, &code), 1);
    return code;
  }
  uint16_t Word(uint32_t address) const {
    return static_cast<uint16_t>(dev_->ParameterMemory(address) | dev_->ParameterMemory(address + 1) << 8);
  }
  bool ParameterWritesAt(uint32_t address) const {
    for (const auto &r : dev_->Requests())
      if (r.write && r.index == 0xE100 + address) return true;
    return false;
  }

  std::unique_ptr<ScannerDriver> driver_;
  Script script_;
  fs::path dataFolder_;
};

// ---------------------------------------------------------------------------------------
// Find.

struct FindCase {
  const char *name;
  const char *profile;
  int result;
  uint32_t status = 0;  // command 18 after the find
};

class HxFindTest : public HxDriverTest, public testing::WithParamInterface<FindCase> {
 protected:
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    EXPECT_TRUE(tavro::simhx::FindProfile(GetParam().profile, &p));
    return p;
  }
};

// Each find tries device 0 afresh with the same answer; byte 36 stays 0 either way, and
// no chip interface is left. The status tells why a find failed: a scanner of a model the
// library does not open.
TEST_P(HxFindTest, FindTriesTheDeviceAfreshEachTime) {
  for (int round = 0; round < 2; ++round) {
    ScannerDescriptor d{};
    d.noDevice = 7;
    EXPECT_EQ(Find(d), GetParam().result) << "round " << round;
    EXPECT_EQ(d.noDevice, 0);
    EXPECT_EQ(g_bDeviceFound, GetParam().result);
    EXPECT_EQ(g_pScannerInterface, nullptr);
    EXPECT_EQ(Status(), GetParam().status);
  }
  EXPECT_TRUE(fs::is_directory(dataFolder_));
  EXPECT_EQ(fs::path(AsicState.dataFolder), dataFolder_);
  char16_t wide[260];
  driver_->GetDataFolder(wide);
  EXPECT_EQ(fs::path(std::u16string(wide)), dataFolder_);
}

INSTANTIATE_TEST_SUITE_P(Profiles, HxFindTest,
                         testing::Values(FindCase{"hx93", "hx-93", 1}, FindCase{"blank", "hx-blank", 1},
                                         FindCase{"model95", "hx-95", 0, kErrModelNotServed}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HxDriverTest, FindNextCountsOnAndFindsNothing) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  EXPECT_EQ(driver_->Dispatch(ID_FindNextScanner, &d), 0);
  EXPECT_EQ(d.noDevice, 1);
  EXPECT_EQ(driver_->Dispatch(ID_FindNextScanner, &d), 0);
  EXPECT_EQ(d.noDevice, 2);
}

// ---------------------------------------------------------------------------------------
// Open.

// Byte 36 = 1 fails without touching the device and ends the start-up switches; another
// value fails at once and leaves them.
TEST_F(HxDriverTest, OpenActionByteSelectsIdentification) {
  struct Case {
    uint8_t action;
    uint8_t switchesAfter;
  } cases[] = {{1, 0}, {2, 1}};
  for (const Case &c : cases) {
    g_bFirstOpenPending = 1;
    g_FwFunction.m_bStepLog = 1;
    dev_->ClearTrace();
    EXPECT_EQ(Open(c.action), 0) << int(c.action);
    EXPECT_TRUE(dev_->Requests().empty()) << int(c.action);
    EXPECT_EQ(g_pScannerInterface, nullptr);
    EXPECT_EQ(g_bFirstOpenPending, c.switchesAfter) << int(c.action);
    EXPECT_EQ(g_FwFunction.m_bStepLog, c.switchesAfter) << int(c.action);
    EXPECT_TRUE(script_.steps.empty());
  }
}

struct OpenCase {
  const char *name;
  int warmUp;
  int calibrate[3];
  int result;
  uint32_t status;
  std::vector<std::string> steps;
};

class HxOpenTest : public HxDriverTest, public testing::WithParamInterface<OpenCase> {};

// Each warm-up and calibration answer gives its open result and status code; only the
// normal end clears the start-up switches.
TEST_P(HxOpenTest, StepResultsGiveTheOpenResult) {
  const OpenCase &c = GetParam();
  script_.warmUp = c.warmUp;
  std::copy(std::begin(c.calibrate), std::end(c.calibrate), script_.calibrate);
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  ScannerDescriptor o{};
  EXPECT_EQ(driver_->Dispatch(ID_OpenScanner, &o), c.result);
  EXPECT_EQ(script_.steps, c.steps);
  EXPECT_EQ(Status(), c.status);
  EXPECT_NE(g_pScannerInterface, nullptr) << "the interface stays for the status";
  EXPECT_EQ(std::string(o.vendor, 8), "ZEL     ");
  EXPECT_EQ(std::string(o.product, 10), "ZK Scanner");
  const uint8_t switches = c.result ? 0 : 1;
  EXPECT_EQ(g_bFirstOpenPending, switches);
  EXPECT_EQ(g_FwFunction.m_bStepLog, switches);
  const bool calibrated = c.steps.size() >= 4;
  EXPECT_EQ(g_FwFunction.m_bCalibrated, calibrated ? 1 : 0);
  EXPECT_EQ(ReadText(dataFolder_ / "InitialStep.txt").find("__DoCalibration()") != std::string::npos,
            calibrated);
}

const std::vector<std::string> kAllSteps = {"warmUp", "calibrate1", "calibrate2", "calibrate1",
                                            "shading 7200 20 4"};

INSTANTIATE_TEST_SUITE_P(
    Results, HxOpenTest,
    testing::Values(
        OpenCase{"allPass", 0, {0, 0, 0}, 1, 0, kAllSteps},
        OpenCase{"warmUpNoAnswer", kFwNotYet, {0, 0, 0}, 1, 0, kAllSteps},
        OpenCase{"lampTooDark", kFwLampTooDark, {0, 0, 0}, 0, kStatusLightTooDark, {"warmUp"}},
        OpenCase{"whiteTooBright",
                 0,
                 {kFwCalibTooBright, 0, 0},
                 0,
                 kStatusLightTooBright,
                 {"warmUp", "calibrate1"}},
        OpenCase{
            "whiteTooDark", 0, {kFwCalibTooDark, 0, 0}, 0, kStatusLightTooDark, {"warmUp", "calibrate1"}},
        OpenCase{"infraredTooBright",
                 0,
                 {0, kFwCalibTooBright, 0},
                 0,
                 kStatusLightTooBright,
                 {"warmUp", "calibrate1", "calibrate2"}},
        OpenCase{"infraredTooDark",
                 0,
                 {0, kFwCalibTooDark, 0},
                 0,
                 kStatusLightTooDark,
                 {"warmUp", "calibrate1", "calibrate2"}},
        OpenCase{"secondWhiteTooBright",
                 0,
                 {0, 0, kFwCalibTooBright},
                 0,
                 kStatusLightTooBright,
                 {"warmUp", "calibrate1", "calibrate2", "calibrate1"}},
        OpenCase{"secondWhiteTooDarkGoesOn", 0, {0, 0, kFwCalibTooDark}, 1, 0, kAllSteps}),
    [](const auto &info) { return std::string(info.param.name); });

// The open's chip defaults: the gains, offsets and exposures the calibration starts from.
TEST_F(HxDriverTest, OpenStartsCalibrationFromItsDefaults) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  driver_->m_OpenSteps.warmUp = [] {
    EXPECT_EQ(m_ScanInfo.iGain[0], 39);
    EXPECT_EQ(m_ScanInfo.iGainIR[2], 34);
    EXPECT_EQ(m_ScanInfo.iOffset[1], 36);
    EXPECT_EQ(m_ScanInfo.iScanXPos, 200);
    EXPECT_FLOAT_EQ(AsicState.channelExposure[1], 3.1f);
    return 0;
  };
  driver_->m_OpenSteps.calibrate = [](int) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(m_ScanInfo.iGain[c], 15);
      EXPECT_EQ(m_ScanInfo.iOffsetIR[c], 256);
      EXPECT_FLOAT_EQ(m_ScanInfo.fExposureIR[c], 3.1f);
    }
    return 0;
  };
  ScannerDescriptor o{};
  EXPECT_EQ(driver_->Dispatch(ID_OpenScanner, &o), 1);
}

// ---------------------------------------------------------------------------------------
// The alignment record.

class HxStoredRecordTest : public HxDriverTest {
 protected:
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    tavro::simhx::FindProfile("hx-stored", &p);
    return p;
  }
};

// Without a record, a successful warm-up writes the positions it found.
TEST_F(HxDriverTest, RecordIsWrittenAfterTheWarmUpWhenMissing) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  EXPECT_EQ(Open(0), 1);
  EXPECT_EQ(dev_->ParameterMemory(10), 0x33);
  EXPECT_EQ(Word(11), 2190);
  EXPECT_EQ(Word(13), 2110);
  EXPECT_EQ(Word(15), 171);
  EXPECT_EQ(Word(17), 840);
  EXPECT_EQ(Word(19), 1240);
  EXPECT_EQ(Word(25), 1);
  EXPECT_EQ(script_.startLineSeen, 0);
  EXPECT_EQ(g_FwFunction.m_bStoredPositions, 0);
}

// A warm-up without a final answer writes no record.
TEST_F(HxDriverTest, RecordIsNotWrittenWithoutAWarmUpAnswer) {
  script_.warmUp = kFwNotYet;
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  EXPECT_EQ(Open(0), 1);
  EXPECT_FALSE(ParameterWritesAt(10));
  EXPECT_EQ(dev_->ParameterMemory(10), 0xFF);
}

// A valid record is loaded before the warm-up and not written again.
TEST_F(HxStoredRecordTest, RecordIsLoadedAndKept) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  driver_->m_OpenSteps.warmUp = [this] {
    script_.steps.push_back("warmUp");
    EXPECT_EQ(m_ScanInfo.iStartScanPosition, 2142);
    EXPECT_EQ(m_ScanInfo.iSensorStartPosition, 232);
    EXPECT_EQ(g_FwFunction.m_iMachineEdge, 159);
    EXPECT_EQ(m_ScanInfo.iEdgeOffset, 159);
    EXPECT_EQ(m_ScanInfo.iScanXPos, 159);
    EXPECT_EQ(m_ScanInfo.iCalibrationPosition, 291);
    EXPECT_EQ(AsicState.home2Position, 3981);
    EXPECT_EQ(g_FwFunction.m_bStoredPositions, 1);
    m_ScanInfo.iStartScanPosition = 1;  // the record must not take this
    return 0;
  };
  dev_->ClearTrace();
  EXPECT_EQ(Open(0), 1);
  EXPECT_EQ(script_.steps.front(), "warmUp");
  for (uint32_t a : {10u, 11u, 13u, 15u, 17u, 19u, 25u}) EXPECT_FALSE(ParameterWritesAt(a)) << a;
  EXPECT_EQ(Word(11), 2142);
}

// The machine edge is a signed word: an edge left of the sensor's first pixel comes back
// as the negative value that was stored, not as a position 65,000 pixels away.
TEST_F(HxStoredRecordTest, NegativeMachineEdgeIsLoadedSigned) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  ASSERT_EQ(driver_->WriteDeviceWord(15, static_cast<uint16_t>(-40)), 1);
  ASSERT_EQ(driver_->LoadAlignment(), 1);
  EXPECT_EQ(g_FwFunction.m_iMachineEdge, -40);
  EXPECT_EQ(m_ScanInfo.iEdgeOffset, -40);
  EXPECT_EQ(m_ScanInfo.iScanXPos, -40);
  EXPECT_EQ(m_ScanInfo.iStartScanPosition, 2142) << "the positions stay unsigned";
}

// Command 46 invalidates the record, so the next open measures and stores afresh.
TEST_F(HxStoredRecordTest, VendorE804InvalidatesTheRecord) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  EXPECT_EQ(driver_->Dispatch(ID_VendorE804, nullptr), 1);
  EXPECT_EQ(dev_->ParameterMemory(10), 0xFF);
  EXPECT_EQ(Open(0), 1);
  EXPECT_EQ(script_.startLineSeen, 0) << "nothing loaded";
  EXPECT_EQ(dev_->ParameterMemory(10), 0x33);
  EXPECT_EQ(Word(11), 2190);
}

// ---------------------------------------------------------------------------------------
// Identification.

TEST_F(HxDriverTest, InquiryCopiesTheRecordAndListsResolutionsForTheFullBlock) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  ASSERT_EQ(Open(0), 1);
  struct Case {
    uint8_t length;
    bool listed;
  } cases[] = {{173, true}, {36, false}};
  for (const Case &c : cases) {
    driver_->m_bHostReady = driver_->m_bMirrorX = 0;
    uint8_t block[173];
    std::memset(block, 0xEE, sizeof block);
    block[0] = c.length;
    EXPECT_EQ(driver_->Dispatch(ID_GetInquiryData, block), 1);
    EXPECT_EQ(block[6], 29);
    EXPECT_EQ(std::memcmp(block + 9, "ZEL     ", 8), 0);
    EXPECT_EQ(block[117] | block[118] << 8, 93);
    EXPECT_EQ(driver_->m_bHostReady, c.listed ? 1 : 0);
    EXPECT_EQ(driver_->m_bMirrorX, c.listed ? 1 : 0);
    const uint16_t expected[20] = {250, 500, 1250, 2500, 5000, 7500, 10000};
    if (c.listed) {
      for (int i = 0; i < 20; ++i) EXPECT_EQ(block[133 + 2 * i] | block[134 + 2 * i] << 8, expected[i]) << i;
    } else {
      EXPECT_EQ(std::memcmp(block + 133, CUSBInterface::InquiryRecord() + 132, 32), 0);
      for (int i = 165; i < 173; ++i) EXPECT_EQ(block[i], 0xEE) << i;
    }
  }
}

TEST_F(HxDriverTest, VersionModelCodesAndFunctionInformation) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  ASSERT_EQ(Open(0), 1);
  struct VersionCase {
    int32_t which;
    int result;
    const char *text;
  } versions[] = {{1, 1,
                   "1.\0"
                   "3"},
                  {2, 1, "3.00"},
                  {3, 0, "\xEE\xEE\xEE\xEE\xEE"}};
  for (const VersionCase &c : versions) {
    uint8_t block[12];
    std::memset(block, 0xEE, sizeof block);
    std::memcpy(block, &c.which, 4);
    EXPECT_EQ(driver_->Dispatch(ID_GetDriverVersion, block), c.result) << c.which;
    if (c.result) {
      EXPECT_EQ(std::memcmp(block + 4, c.text, 4), 0) << c.which;
      for (int i = 8; i < 12; ++i) EXPECT_EQ(block[i], 0) << c.which << ": the whole int behind the text";
    } else {
      EXPECT_EQ(std::memcmp(block + 4, c.text, 5), 0) << "untouched";
      for (int i = 9; i < 12; ++i) EXPECT_EQ(block[i], 0xEE) << "untouched";
    }
  }

  struct ListCase {
    uint8_t size;
    std::vector<uint8_t> bytes;
  } lists[] = {{1, {0, 0xEE}}, {2, {93, 0, 0xEE}}, {4, {93, 0, 0, 0, 0xEE}}};
  for (const ListCase &c : lists) {
    char buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    ModelCodeListRequest req{buffer, c.size};
    EXPECT_EQ(driver_->Dispatch(ID_GetModelCodes, &req), 1);
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(static_cast<uint8_t>(buffer[i]), c.bytes[i]) << int(c.size) << " at " << i;
  }

  struct InfoCase {
    uint8_t length;
    std::vector<uint8_t> bytes;  // from byte 1
  } infos[] = {{5, {1, 1, 1, 0, 0xEE}},
               {19, {1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0}},
               {24, {1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0xEE}}};
  for (const InfoCase &c : infos) {
    uint8_t block[32];
    std::memset(block, 0xEE, sizeof block);
    block[0] = c.length;
    EXPECT_EQ(driver_->Dispatch(ID_GetFunctionInfo, block), 1);
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(block[1 + i], c.bytes[i]) << int(c.length) << " at " << i;
  }
}

// Inquiry data before any open are zero, and the descriptor of a later open is filled
// from the record.
TEST_F(HxDriverTest, InquiryBeforeAnOpenIsZero) {
  uint8_t block[173] = {};
  block[0] = 173;
  EXPECT_EQ(driver_->Dispatch(ID_GetInquiryData, block), 1);
  for (int i = 1; i < 133; ++i)
    if (i != 6) {
      EXPECT_EQ(block[i], 0) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Stored model code.

TEST_F(HxDriverTest, StoredModelCodeReadAndWriteWithReadBack) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  uint8_t code = 0;
  EXPECT_EQ(driver_->Dispatch(ID_GetStoredModelCode, &code), 1);
  EXPECT_EQ(code, 93);
  uint16_t value = 0x1F5F;  // the low byte goes to the scanner
  EXPECT_EQ(driver_->Dispatch(ID_SetStoredModelCode, &value), 1);
  EXPECT_EQ(dev_->ParameterMemory(5), 0x5F);

  dev_->SetParameterMemoryReadOnly(true);
  value = 94;
  EXPECT_EQ(driver_->Dispatch(ID_SetStoredModelCode, &value), 0) << "read-back mismatch";
  EXPECT_EQ(dev_->ParameterMemory(5), 0x5F);
}

// ---------------------------------------------------------------------------------------
// The load-image switch.

TEST(HxLoadImageSwitch, ReadFromTheInstallFolderAbovePlugins) {
  const fs::path stage = fs::temp_directory_path() / ("hxloadimage_" + std::to_string(getpid()));
  fs::remove_all(stage);
  fs::create_directories(stage / "plugins");
  const fs::path file = LoadImageSwitchFile(stage / "plugins" / "");
  EXPECT_EQ(file, stage / "LOAD_IMAGE.INI");
  EXPECT_EQ(LoadImageSwitchFile(stage / "plugins"), file);
  struct Case {
    const char *content;
    int on;
  } cases[] = {{nullptr, 0},
               {"[LOAD_IMAGE]\nLOAD_IMAGE_ON=0\n", 0},
               {"[LOAD_IMAGE]\nLOAD_IMAGE_ON=1\n", 1},
               {"[LOAD_IMAGE]\nLOAD_IMAGE_ON=7\n", 1},
               {"[OTHER]\nLOAD_IMAGE_ON=1\n", 0}};
  for (const Case &c : cases) {
    fs::remove(file);
    if (c.content) std::ofstream(file) << c.content;
    EXPECT_EQ(ReadLoadImageSwitch(file), c.on) << (c.content ? c.content : "no file");
  }
  fs::remove_all(stage);
}

// With the switch on, find and open answer at once, and unloading writes nothing.
TEST_F(HxDriverTest, LoadImageSwitchSkipsTheDevice) {
  g_bLoadImage = 1;
  dev_->ClearTrace();
  ScannerDescriptor d{};
  d.noDevice = 5;
  EXPECT_EQ(Find(d), 1);
  EXPECT_EQ(d.noDevice, 0);
  EXPECT_EQ(Open(0), 1);
  EXPECT_TRUE(script_.steps.empty()) << "no warm-up";
  EXPECT_EQ(g_bFirstOpenPending, 1);
  driver_->m_iSessionScans = 4;
  dev_->ClearTrace();
  driver_.reset();
  for (const auto &r : dev_->Requests()) EXPECT_FALSE(r.write) << std::hex << r.request << " " << r.index;
}

// ---------------------------------------------------------------------------------------
// A controller closed by a failed step.

// A chip step that fails fatally closes the controller while the scanner stays open. The
// error word then reports the failed transfer without touching the device; the next
// command that reaches the device opens the controller again and works. A device that is
// gone does not open again: the command fails with the same word.
TEST_F(HxDriverTest, ControllerClosedByAFailedStepOpensAgainAtTheNextCommand) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  ASSERT_EQ(Open(0), 1);
  ASSERT_EQ(Status(), 0u);
  std::vector<uint8_t> line(21600 + 512);
  const auto failLineRead = [&] {
    dev_->FailBulkReadsAfter(0);
    EXPECT_EQ(DriverCommand().ScanLines(line.data(), 0), 0);
    dev_->FailBulkReadsAfter(-1);
    ASSERT_FALSE(AsicState.deviceHandle) << "the failed step closed the controller";
  };
  ASSERT_NO_FATAL_FAILURE(failLineRead());
  EXPECT_EQ(Status(), kHxTransportErrorWord);
  EXPECT_FALSE(AsicState.deviceHandle) << "the error word does not open the controller";

  ScannerStatusBlock status{0x10, 0};
  EXPECT_EQ(driver_->Dispatch(ID_GetScannerStatus, &status), 1);
  EXPECT_TRUE(AsicState.deviceHandle);
  EXPECT_EQ(DriverCommand().ScanLines(line.data(), 0), 1) << "the controller works again";

  ASSERT_NO_FATAL_FAILURE(failLineRead());
  bus_->Remove(3);
  EXPECT_EQ(driver_->Dispatch(ID_GetScannerStatus, &status), 0);
  EXPECT_FALSE(AsicState.deviceHandle);
  EXPECT_EQ(Status(), kHxTransportErrorWord);
}

// ---------------------------------------------------------------------------------------
// A motor that never moves.

// A motor stuck at start: the film unload's first move never ends, and the open gives up
// there, within that move's one limit for its poll and its wait, with the failed transfer in the error
// word (the main window's "could not be started" message), instead of warming up and
// calibrating on a carriage that does not move.
class HxStuckMotorTest : public HxDriverTest {
 protected:
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    EXPECT_TRUE(tavro::simhx::FindProfile("hx-93", &p));
    return p;
  }
};

TEST_F(HxStuckMotorTest, OpenEndsAtTheUnloadWithinOneMove) {
  driver_->m_OpenSteps = DefaultOpenSteps(driver_.get());
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  dev_->SetStuckMotor(true);
  const uint64_t before = tavro::clock::SimulatedTimeUs() / 1000;  // the clock of the limits
  const uint32_t moves = dev_->MoveCount();
  EXPECT_EQ(Open(0), 0);
  const uint64_t took = tavro::clock::SimulatedTimeUs() / 1000 - before;
  EXPECT_EQ(Status(), 0u) << "the controller answered all the while: no transport word";
  EXPECT_EQ(dev_->MoveCount() - moves, 1u) << "nothing moves after the stuck film move";
  EXPECT_LT(took, kChipPollLimitMs + 5000) << "simulated ms: one limit for the poll and the wait";
  EXPECT_EQ(g_bFirstOpenPending, 1) << "a failed open leaves the start-up switches";
  EXPECT_NE(g_pScannerInterface, nullptr) << "the interface stays for the status";

  // Once the motor moves again, the next open works.
  dev_->SetStuckMotor(false);
  EXPECT_EQ(Open(0), 1);
  EXPECT_EQ(Status(), 0u);
}

// A motor that sticks at any move of a first open (the film unload, the focus moves, the
// carriage's park, the position search's moves and test scans, the calibration's move to
// its area): the open gives up at the first step that did not complete, within one move's
// limit of the motor, not that limit for every move after it, and says nothing of its own
// (the main window's "did not complete its start-up"). Measured on the clock the limits
// run on, against the first open of the same scanner whose motor moves.
struct StuckAtCase {
  const char *name;
  int movesBefore;  // moves of the open that end as they should before the motor sticks
};
void PrintTo(const StuckAtCase &c, std::ostream *os) {
  *os << c.name;
}

class HxStuckAtTest : public HxStuckMotorTest, public testing::WithParamInterface<StuckAtCase> {
 protected:
  // The simulated ms of a first open, and the moves it made.
  uint64_t FirstOpen(int expected, uint32_t *moves) {
    driver_->m_OpenSteps = DefaultOpenSteps(driver_.get());
    ScannerDescriptor d{};
    EXPECT_EQ(Find(d), 1);
    const uint64_t before = tavro::clock::SimulatedTimeUs() / 1000;
    const uint32_t movesBefore = dev_->MoveCount();
    EXPECT_EQ(Open(0), expected);
    *moves = dev_->MoveCount() - movesBefore;
    return tavro::clock::SimulatedTimeUs() / 1000 - before;
  }
};

TEST_P(HxStuckAtTest, OpenEndsWithinOneMoveLimit) {
  const uint32_t movesBefore = static_cast<uint32_t>(GetParam().movesBefore);
  uint32_t moves = 0;
  const uint64_t open = FirstOpen(1, &moves);
  ASSERT_GT(moves, movesBefore) << "an open makes fewer moves than the case's";

  TearDown();
  SetUp();
  dev_->SetStuckMotor(true, GetParam().movesBefore);
  const uint64_t stuckOpen = FirstOpen(0, &moves);
  EXPECT_EQ(Status(), 0u) << "the controller answered all the while: no word";
  EXPECT_LE(moves, movesBefore + 1) << "a move after the stuck one";
  EXPECT_LT(stuckOpen, open + kChipPollLimitMs + 5000) << "simulated ms: more than one limit";
}

INSTANTIATE_TEST_SUITE_P(Moves, HxStuckAtTest,
                         testing::Values(StuckAtCase{"FirstFocusMove", 1}, StuckAtCase{"SecondFocusMove", 2},
                                         StuckAtCase{"CarriagePark", 3}, StuckAtCase{"CarriageAfterPark", 5},
                                         StuckAtCase{"PositionSearch", 6}, StuckAtCase{"TestScanReturn", 8},
                                         StuckAtCase{"HolderSensor", 9}, StuckAtCase{"CalibrationArea", 11}),
                         [](const auto &info) { return std::string(info.param.name); });

// A motor that sticks at any move of an open with a strip in the loader, on a first start
// (hx-93) and on a scanner opened before (hx-stored), or of the prescan after it (the
// status request, the auto focus with its focus image, the film-base alignment with its
// film moves, the preview scan): the command it belongs to ends at the first move that did
// not complete, within one of the motor's limits, and no later move is made. The open fails
// without a word of its own (the main window's "did not complete its start-up"); a command
// of the prescan fails with the scanner's internal fault as its word, and the main program
// sends nothing after it. Measured on the clock the limits run on, against the same run
// whose motor moves; each case is one count of moves before the motor sticks.
struct RunStep {
  const char *name;
  int result;      // what the command answered
  uint32_t moves;  // the moves it made
  uint64_t ms;     // the simulated ms it took
};

extern "C" void IgnoreLines(ScanLineInfo *) {}

class HxStuckRunTest : public HxStuckMotorTest,
                       public testing::WithParamInterface<std::tuple<const char *, int>> {
 protected:
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    EXPECT_TRUE(tavro::simhx::FindProfile(std::get<0>(GetParam()), &p));
    tavro::simhx::ApplySetting(p, "insert_strip", "1");
    return p;
  }
  // The open and the prescan's commands as the main program sends them, up to the first
  // that fails.
  std::vector<RunStep> Run() {
    std::vector<RunStep> steps;
    driver_->m_OpenSteps = DefaultOpenSteps(driver_.get());
    g_bFirstReadyStepDone = 0;  // the library as it is loaded
    auto step = [&](const char *name, const std::function<int()> &command) {
      const uint64_t before = tavro::clock::SimulatedTimeUs() / 1000;
      const uint32_t moves = dev_->MoveCount();
      const int result = command();
      steps.push_back(
          {name, result, dev_->MoveCount() - moves, tavro::clock::SimulatedTimeUs() / 1000 - before});
      return result != 0;
    };
    ScannerDescriptor d{};
    if (!step("find", [&] { return Find(d); })) return steps;
    if (!step("open", [&] { return Open(0); })) return steps;
    InquiryBlock inquiry{};
    inquiry.length = kInquiryBlockLength;
    if (!step("inquiry", [&] { return driver_->Dispatch(ID_GetInquiryData, &inquiry); })) return steps;
    ScannerStatusBlock status{0x2F, 0};
    if (!step("status", [&] { return driver_->Dispatch(ID_GetScannerStatus, &status); })) return steps;
    AutoFocusBlock focus{0.71666664f, 0.47666666f, 32};
    if (!step("focus", [&] { return driver_->Dispatch(ID_AutoFocus, &focus); })) return steps;
    uint16_t base[3] = {100, 100, 100};
    if (!step("film base", [&] { return driver_->Dispatch(ID_DminAlignment, base); })) return steps;
    HXScanBlock b{};
    b.block.dpi = 500;
    b.block.colorMode = 3;
    b.block.right = 1.44f;
    b.block.bottom = 0.96f;
    for (int c = 0; c < 3; ++c) {
      b.block.colorBalance[c] = base[c];
      b.block.highlight[c] = 100;
    }
    b.block.mediaType = 32;
    b.block.imageQuality = 1;
    b.block.chunkLines = 255;
    b.block.singleSample = 1;
    b.block.lineCallback = &IgnoreLines;
    step("preview", [&] { return driver_->Dispatch(ID_Scan, &b); });
    return steps;
  }
  static uint32_t Moves(const std::vector<RunStep> &steps) {
    uint32_t n = 0;
    for (const RunStep &s : steps) n += s.moves;
    return n;
  }
  static uint64_t Ms(const std::vector<RunStep> &steps) {
    uint64_t n = 0;
    for (const RunStep &s : steps) n += s.ms;
    return n;
  }
};

TEST_P(HxStuckRunTest, EndsWithinOneMoveLimit) {
  const uint32_t movesBefore = static_cast<uint32_t>(std::get<1>(GetParam()));
  const std::vector<RunStep> clean = Run();
  ASSERT_EQ(clean.size(), 7u) << "the run without a fault ends at " << clean.back().name;
  if (Moves(clean) <= movesBefore) GTEST_SKIP() << "the run makes " << Moves(clean) << " moves";

  TearDown();
  SetUp();
  dev_->SetStuckMotor(true, static_cast<int>(movesBefore));
  const std::vector<RunStep> stuck = Run();
  const RunStep &last = stuck.back();
  SCOPED_TRACE(last.name);
  EXPECT_EQ(last.result, 0) << "the command whose move did not complete succeeded";
  EXPECT_EQ(Status(), std::string(last.name) == "open" ? 0u : kErrInternalFault);
  EXPECT_LE(Moves(stuck), movesBefore + 1) << "a move after the stuck one";
  EXPECT_LT(Ms(stuck), Ms(clean) + kChipPollLimitMs + 5000) << "simulated ms: more than one limit";
}

std::string StuckRunName(const testing::TestParamInfo<std::tuple<const char *, int>> &info) {
  std::string name = std::get<0>(info.param);
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name + "StuckAfter" + std::to_string(std::get<1>(info.param));
}
// Every move of the first start's open and of the prescan; the open of a scanner opened
// before (which loads its positions instead of searching for them) makes moves of its own.
INSTANTIATE_TEST_SUITE_P(Moves, HxStuckRunTest,
                         testing::Combine(testing::Values("hx-93"), testing::Range(0, 36)), StuckRunName);
INSTANTIATE_TEST_SUITE_P(OpenedBefore, HxStuckRunTest,
                         testing::Combine(testing::Values("hx-stored"), testing::Range(0, 8)), StuckRunName);

// ---------------------------------------------------------------------------------------
// Unload.

class HxUnloadTest : public HxDriverTest {
 protected:
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    tavro::simhx::FindProfile("hx-stored", &p);  // scan counter 120
    return p;
  }
  uint32_t Counter() const { return Word(6) | static_cast<uint32_t>(Word(8)) << 16; }
};

TEST_F(HxUnloadTest, UnloadAddsTheSessionScansAndTurnsTheLampOff) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  ASSERT_EQ(Open(0), 1);
  driver_->m_iSessionScans = 3;
  driver_.reset();
  EXPECT_EQ(Counter(), 123u);
  EXPECT_EQ(dev_->Register(3) & 0x10, 0) << "white lamp off";
  EXPECT_EQ(g_pScannerInterface, nullptr);
}

TEST_F(HxUnloadTest, UnloadWritesNoCounterWhenTheReadFails) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  ASSERT_EQ(Open(0), 1);
  driver_->m_iSessionScans = 3;
  dev_->FailRequest(0x84);  // device-memory reads
  driver_.reset();
  dev_->FailRequest(0x84, false);
  EXPECT_EQ(Counter(), 120u);
}

TEST_F(HxUnloadTest, UnloadWithoutAnOpenTouchesNothing) {
  ScannerDescriptor d{};
  ASSERT_EQ(Find(d), 1);
  driver_->m_iSessionScans = 3;
  dev_->ClearTrace();
  driver_.reset();
  EXPECT_TRUE(dev_->Requests().empty());
  EXPECT_EQ(Counter(), 120u);
}

// ---------------------------------------------------------------------------------------
// The device time of an open.

// hx-93 with an empty loader and its parameter memory kept in a file while the scanner is
// off: the first start and a start after the scanner was switched off and on, with a new
// load of the library. Each open step stays within what its procedure's own steps take.
class HxOpenTimeTest : public HxDriverTest {
 protected:
  tavro::simhx::HxProfile Profile() const override {
    tavro::simhx::HxProfile p;
    EXPECT_TRUE(tavro::simhx::FindProfile("hx-93", &p));
    p.memoryFile = MemoryFile().string();
    return p;
  }
  static fs::path MemoryFile() {
    return fs::temp_directory_path() / ("hx93_memory_" + std::to_string(getpid()));
  }
  void SetUp() override {
    fs::remove(MemoryFile());
    HxDriverTest::SetUp();
  }
  void TearDown() override {
    HxDriverTest::TearDown();
    fs::remove(MemoryFile());
  }
  // The scanner switched off and on, and the library loaded anew.
  void Restart() {
    g_pScannerInterface.reset();
    driver_.reset();
    UsbCloseDevice();
    bus_->Remove(3);
    dev_ = std::make_shared<tavro::simhx::SimHxController>(Profile());
    bus_->Plug(3, dev_);
    AsicState = AsicStateRecord();
    g_bDeviceFound = 0;
    g_bFirstOpenPending = 1;
    g_FwFunction.m_bCalibrated = 0;
    m_ScanInfo = HXScanInfo{};
    driver_ = std::make_unique<ScannerDriver>();
  }
  // Device milliseconds of the open up to its warm-up and of the warm-up, and whether the
  // warm-up took its position-search test scan.
  struct Took {
    uint64_t beforeWarmUp = 0, warmUp = 0;
    bool searched = false;
  };
  Took TimedOpen() {
    Took took;
    const HXOpenSteps real = DefaultOpenSteps(driver_.get());
    const auto now = [] { return tavro::clock::SimulatedTimeUs() / 1000; };
    const fs::path searchScan = dataFolder_ / "out_x7200_y5000_b24.raw";
    fs::remove(searchScan);
    const uint64_t start = now();
    driver_->m_OpenSteps = real;
    driver_->m_OpenSteps.warmUp = [&] {
      const uint64_t from = now();
      took.beforeWarmUp = from - start;
      const int result = real.warmUp();
      took.warmUp = now() - from;
      return result;
    };
    ScannerDescriptor d{};
    EXPECT_EQ(Find(d), 1);
    EXPECT_EQ(Open(0), 1);
    took.searched = fs::exists(searchScan);
    return took;
  }
};

// Before the warm-up the open unloads the film: on an empty loader the loader's backward
// run ends at its 300th poll that reads the exit and mid sensors set, and its polls do not
// sleep, so the step takes a second or two of control requests (it took the 60 s poll
// limit of the loader's whole 20000-step travel while the sensors read set under film).
// The warm-up of a later start finds the alignment record the first start wrote and takes
// no position search: it is the lamp's wait (1 s), at most 21 settle readings a second
// apart, the carriage's park (2200 steps at 1428.6 steps a second and two 500-ms pauses)
// and the focus motor's return home (at most 320 steps at 100 a second): under 30 s
// (the first start's search adds three test scans of 7000 lines).
TEST_F(HxOpenTimeTest, OpenStepsTakeTheTimeOfTheirProcedures) {
  constexpr uint64_t kUnloadStepMs = 5000;
  constexpr uint64_t kWarmUpWithoutSearchMs = 30000;
  const Took first = TimedOpen();
  EXPECT_LT(first.beforeWarmUp, kUnloadStepMs) << "first start";
  EXPECT_TRUE(first.searched) << "the first start searches the positions";
  ASSERT_TRUE(fs::exists(MemoryFile()));
  EXPECT_EQ(dev_->ParameterMemory(10), 0x33) << "and keeps them in the record";

  Restart();
  EXPECT_EQ(dev_->ParameterMemory(10), 0x33) << "the memory kept while the scanner was off";
  const Took later = TimedOpen();
  EXPECT_LT(later.beforeWarmUp, kUnloadStepMs) << "later start";
  EXPECT_FALSE(later.searched) << "a later start takes the stored positions";
  EXPECT_LT(later.warmUp, kWarmUpWithoutSearchMs);
}
}  // namespace
