// The scan strategy: the gain and time solve, the separation retries, the line period
// and the InsertState search with its adjustments, and the scan parameter records the
// scanner receives for 8-bit, 16-bit, infrared and multi-exposure passes.
#include <fstream>
#include <sstream>

#include "device_fixture.h"
#include "msgbox.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;
using Bytes = std::vector<uint8_t>;
constexpr uint8_t kOpWriteExposure = 0xDC;

uint16_t U16(const Bytes &b, size_t o) {
  return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}
uint32_t U32(const Bytes &b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
void Put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The simulated scanner's exposure record (times 5230, 4710, 6120 at gains 18, 15, 22,
// MinIT 4100) solves to times 4152, 4142, 4188 at gains 30, 22, 39 with a neutral
// balance; their line period is 12482. A 1 x 1 inch frame at 1200 dpi is 1200 lines of
// 1200 pixels; with a link of 755.127 ms per 196706 bytes the search needs 2 wait units
// (3, less one on a 135 scanner).
class StrategyTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    scanner = Open('A');
    ApplyPassSettings();
  }
  // The pass settings above (also after reopening with another model).
  void ApplyPassSettings() {
    for (int c = 0; c < 3; ++c) {
      device->m_Exposure[c] = 100;
      device->m_Balance[c] = 100;
    }
    device->m_FrameLeft = 0;
    device->m_FrameRight = 3600;
    device->m_FrameTop = 0;
    device->m_FrameBottom = 3600;
    Put16(device->m_ModeSelectPage + 2, 1200);
    device->m_ModeSelectPage[5] = 4;  // 8-bit records
    device->m_ScanDpi = 1200;
    device->m_CalScale = 755.127f;
    device->m_CalWord = 196706;
    zk58::holder120 = 0;  // as the inquiry leaves it on a 135 scanner
    before = scanner->Commands().size();
  }
  template <typename F>
  void EditRecord(F f) {
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    f(scanner->Records().exposure.data());
  }
  Bytes Run(int stage = 1) {
    EXPECT_EQ(device->__ScanStratagy(stage), 1);
    return scanner->LastDataOut(kOpWriteExposure);
  }
  // Another model in place of the first (the transport's inquiry cache goes with it).
  void Reopen(uint16_t code, uint16_t dpi = 3600) {
    m_Aspiemu.reset();
    backend->Remove(0);
    std::memset(TransportState().inquiryCache, 0, sizeof TransportState().inquiryCache);
    scanner = Open(code, dpi);
    ApplyPassSettings();
  }
  std::string ModelLog() {
    std::ifstream in(device->m_LogPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void LogOn() {
    const std::filesystem::path folder = tavro::folders::LocalAppData() / "strategylog";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
  }
  std::shared_ptr<sim::OlderLineScanner> scanner;
  size_t before = 0;
};

// The record of a pass: the solved times and gains, the scanner's converter settings,
// mode and infrared fields, the InsertState.
Bytes Record(uint8_t insertState) {
  Bytes r(29, 0);
  uint8_t *p = r.data();
  Put16(p + 0, 4152);
  Put16(p + 2, 4142);
  Put16(p + 4, 4188);
  p[6] = 0x30;
  p[7] = 0x2E;
  p[8] = 0x33;
  p[12] = 30;
  p[13] = 22;
  p[14] = 39;
  p[15] = 7;
  p[16] = insertState;
  Put16(p + 18, 7840);
  p[20] = 0x31;
  p[22] = 20;
  return r;
}

TEST_F(StrategyTest, EightBitPass) {
  EXPECT_EQ(Run(), Record(2));
  EXPECT_EQ(Since(*scanner, before), (std::vector<Cdb>{{0xD7, 0, 0, 0, 103, 0}, {0xDC, 0, 0, 0, 29, 0}}));
  EXPECT_EQ(zk58::minIntegrationTime, 4103);
  for (float f : device->m_LineFactor) EXPECT_EQ(f, 1.0f);
}

TEST_F(StrategyTest, SixteenBitPassDoublesTheLineBytes) {
  device->m_ModeSelectPage[5] = 32;  // 16-bit records
  EXPECT_EQ(Run(), Record(7));
}

TEST_F(StrategyTest, InfraredPassAddsTheInfraredTimeAndAtLeastOneUnit) {
  device->m_bIRPass = 1;
  EXPECT_EQ(Run(), Record(1));
}

TEST_F(StrategyTest, MultiExposurePassSends53Bytes) {
  device->m_bMultiExposure = 1;
  const uint16_t set[6] = {50, 50, 50, 200, 200, 200};
  std::memcpy(device->m_ExposureSet, set, sizeof set);
  const Bytes r = Run();
  ASSERT_EQ(r.size(), 53u);
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 29), Record(2));
  EXPECT_EQ(U32(r, 29), 8304u);
  EXPECT_EQ(U32(r, 33), 8284u);
  EXPECT_EQ(U32(r, 37), 8376u);
  for (size_t o : {41, 45, 49}) EXPECT_EQ(U32(r, o), 4103u);  // raised to MinIT + 3
  EXPECT_EQ(device->m_TransferMode, 3);
}

// The InsertState: the search, its cap, and the adjustments in their order. The base is
// the 8-bit pass above (2 wait units).
struct InsertCase {
  const char *name;
  std::function<void(CScannerDevice &)> set;
  uint8_t expected;
};

std::ostream &operator<<(std::ostream &os, const InsertCase &c) {
  return os << c.name;
}

class InsertState : public StrategyTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertState, WaitUnits) {
  GetParam().set(*device);
  EXPECT_EQ(Run()[16], GetParam().expected);
}

void NoTiming(CScannerDevice &d) {
  d.m_CalScale = 0;
}
void BigFrame(CScannerDevice &d) {
  // 1.5 x 9 inches at 3600 dpi: 5400 x 32400 pixels, beyond 141557759 bytes.
  d.m_FrameRight = 5400;
  d.m_FrameBottom = 32400;
  Put16(d.m_ModeSelectPage + 2, 3600);
  d.m_ScanDpi = 3600;
  d.m_CalScale = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Strategy, InsertState,
    ::testing::Values(
        InsertCase{"NoTimingNoSearch", NoTiming, 0},
        InsertCase{"OptionByte8TurnsTheSearchOff", [](CScannerDevice &d) { d.m_ModeSelectPage[10] = 8; }, 0},
        // Clock byte 3: no 1.5 divisor, one unit is enough.
        InsertCase{"Clock24MHz", [](CScannerDevice &d) { d.m_StatusByte17 = 3; }, 1},
        // A link far too slow: the search stops at 56 and takes 15 (less one here).
        InsertCase{"CappedAt56", [](CScannerDevice &d) { d.m_CalWord = 1; }, 14},
        InsertCase{"With120HolderNoDecrement", [](CScannerDevice &) { zk58::holder120 = 1; }, 3},
        InsertCase{"LargeImage", BigFrame, 1},
        InsertCase{"LargeImageMultiExposure",
                   [](CScannerDevice &d) {
                     BigFrame(d);
                     d.m_bMultiExposure = 1;
                     d.m_ExposureSet[3] = 200;
                   },
                   0},
        InsertCase{"AboveOpticalResolution",
                   [](CScannerDevice &d) {
                     NoTiming(d);
                     d.m_ScanDpi = 7200;
                     d.m_bResample = 0;
                   },
                   1},
        InsertCase{"AboveOpticalTwiceThenLessOne",
                   [](CScannerDevice &d) {
                     BigFrame(d);
                     d.m_ScanDpi = 7200;
                   },
                   1},
        InsertCase{"AboveOpticalWith120Holder",
                   [](CScannerDevice &d) {
                     BigFrame(d);
                     d.m_ScanDpi = 7200;
                     zk58::holder120 = 1;
                   },
                   2},
        InsertCase{"DoubleSampledAt5000",
                   [](CScannerDevice &d) {
                     BigFrame(d);
                     Put16(d.m_ModeSelectPage + 2, 5000);
                     d.m_MultiSample = 2;
                   },
                   2},
        InsertCase{"FourSampledAt5000",
                   [](CScannerDevice &d) {
                     BigFrame(d);
                     Put16(d.m_ModeSelectPage + 2, 5000);
                     d.m_MultiSample = 4;
                   },
                   3},
        InsertCase{"FourSampledInfraredAt5000",
                   [](CScannerDevice &d) {
                     NoTiming(d);
                     Put16(d.m_ModeSelectPage + 2, 5000);
                     d.m_MultiSample = 4;
                     d.m_bIRPass = 1;
                   },
                   3},
        InsertCase{"ResampledAtLeastOne",
                   [](CScannerDevice &d) {
                     NoTiming(d);
                     d.m_ScanDpi = 7200;
                     d.m_bIRPass = 1;
                   },
                   1}),
    [](const auto &info) { return std::string(info.param.name); });

// The 120-film step: 1 from 0, else 2 more unless raw.
TEST_F(StrategyTest, Film120HolderAddsWaitUnits) {
  Reopen('<', 3200);
  zk58::holder120 = 1;
  device->m_CalScale = 0;
  EXPECT_EQ(Run()[16], 1);
  device->m_CalScale = 755.127f;
  const uint8_t searched = Run()[16];
  EXPECT_GE(searched, 3);
  device->m_bRawMode = 1;
  EXPECT_EQ(Run()[16], searched - 2);
}

// A required exposure beyond MinIT at every gain: the gain walks down to index 1 and the
// time takes its high word.
TEST_F(StrategyTest, GainSolveDownToIndex1WithTheHighWord) {
  EditRecord([](uint8_t *e) {
    for (int c = 0; c < 3; ++c) {
      Put16(e + 60 + 2 * c, 65535);
      e[72 + c] = 0;
    }
    Put16(e + 76, 65535);
  });
  for (int c = 0; c < 3; ++c) device->m_Balance[c] = 102;
  const Bytes r = Run();
  const uint32_t expected = static_cast<uint32_t>(65535.0f * 100.0f * (102 / 100.0f)) / 101;
  ASSERT_GE(expected, 65536u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(r[12 + c], 1) << c;
    EXPECT_EQ(U16(r, 2 * c), expected & 0xFFFF);
    EXPECT_EQ(U16(r, 23 + 2 * c), expected >> 16);
  }
}

// Channels closer than MinIT: one start gain lowered per retry, at most six, only while a
// time needs more than 16 bits.
struct SeparationCase {
  const char *name;
  uint16_t balance;
  uint16_t minTime;
  uint8_t gains[3];
};

std::ostream &operator<<(std::ostream &os, const SeparationCase &c) {
  return os << c.name;
}

class Separation : public StrategyTest, public ::testing::WithParamInterface<SeparationCase> {};

TEST_P(Separation, StartGains) {
  const SeparationCase &c = GetParam();
  EditRecord([&](uint8_t *e) {
    for (int k = 0; k < 3; ++k) {
      Put16(e + 60 + 2 * k, 65535);
      e[72 + k] = 63;
    }
    Put16(e + 76, c.minTime);
  });
  for (int k = 0; k < 3; ++k) device->m_Balance[k] = c.balance;
  const Bytes r = Run();
  EXPECT_EQ((std::array<uint8_t, 3>{r[12], r[13], r[14]}),
            (std::array<uint8_t, 3>{c.gains[0], c.gains[1], c.gains[2]}));
}

INSTANTIATE_TEST_SUITE_P(Strategy, Separation,
                         ::testing::Values(
                             // 131070 each: R, G, R lowered, then they lie MinIT apart.
                             SeparationCase{"StopsWhenApart", 200, 4100, {61, 62, 63}},
                             // MinIT 65535: they never get apart; six retries.
                             SeparationCase{"AtMostSix", 800, 65535, {59, 61, 63}},
                             // 65535 each: no time above 16 bits, no retry.
                             SeparationCase{"NotBelow16Bits", 100, 4100, {63, 63, 63}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StrategyTest, MissingExposureIsNotedBeforeTheCalibrationRead) {
  EditRecord([](uint8_t *e) { Put16(e + 60, 0); });
  Run(1);
  EXPECT_EQ(zk58::exposureMissing, 0u);
  Run(2);
  EXPECT_EQ(zk58::exposureMissing, 1u);
  EditRecord([](uint8_t *e) { Put16(e + 60, 5230); });
  Run(2);
  EXPECT_EQ(zk58::exposureMissing, 0u);
}

TEST_F(StrategyTest, ModelMKeepsMinItWithoutTheMargin) {
  device->m_InquiryData[116] = 'M';  // the model code as the inquiry gives it
  Run();
  EXPECT_EQ(zk58::minIntegrationTime, 4100);
}

TEST_F(StrategyTest, LabScanKeepsTheTimesAndScalesTheGains) {
  zk58::labScanStrategy = 1;
  device->m_ChannelValue[0] = 150;  // 131 x 1.5 = 196: index 38 (201)
  device->m_ChannelValue[1] = 0;    // counts as 100
  const Bytes r = Run();
  zk58::labScanStrategy = 0;
  EXPECT_EQ(U16(r, 0), 5230);
  EXPECT_EQ(U16(r, 2), 4710);
  EXPECT_EQ(U16(r, 4), 6120);
  EXPECT_EQ(r[12], 38);
  EXPECT_EQ(r[13], 15);
  EXPECT_EQ(r[14], 22);
  EXPECT_EQ(U16(r, 23), 0);
}

TEST_F(StrategyTest, ModelLogDump) {
  LogOn();
  device->m_CalPixels = 5400;
  device->m_CalLines = 20;
  Run(2);
  const std::string log = ModelLog();
  for (const char *line :
       {"=====ScanStratagy DATA=====\n", "===== before read calibration =====\n",
        "Calibration Pixel = 5400\n", "Calibration Line = 20\n", "135 Holder\n",
        "Normal ColorBalance R G B\t  = 100 100 100\n", "FirmWare   MinIT            = 4100\n",
        "FirmWare   IT_Set[0,1,2,IR] = 5230 4710 6120 7840\n",
        "SDK        IT_Set[0,1,2,IR] = 4152 4142 4188 7840\n", "SDK      Gain_Set[0,1,2,IR] = 30 22 39 20\n",
        "             InsertState    = 2\n", "=====ScanStratagy End=====\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  device->SetLogFolder(nullptr);
}

// The 1.5 divisor of the scan time, and none with the 24 MHz clock (status byte 17 = 3).
TEST_F(StrategyTest, ClockDivisorInTheLoggedScanTime) {
  LogOn();
  Run();
  std::string log = ModelLog();
  EXPECT_NE(log.find("Scan Time = 9985.6"), std::string::npos) << log;
  device->m_StatusByte17 = 3;
  Run();
  log = ModelLog();
  EXPECT_NE(log.find("Scan Time = 14978.4"), std::string::npos) << log;
  device->SetLogFolder(nullptr);
}

TEST_F(StrategyTest, UnreadableRecordTellsTheUserUnlessTheNew120HolderIsIn) {
  for (uint32_t large : {0u, 1u}) {
    tavro::msgbox::Recorder boxes;
    device->m_bLargeArea = large;
    scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xD7, 1, 5, 0x24, 0});
    EXPECT_EQ(device->__ScanStratagy(1), 0);
    EXPECT_EQ(boxes.Requests().size(), large ? 0u : 1u);
  }
}

// A scanner reporting a base resolution of 0 gets no parameters instead of a division by
// zero; the reason is in the model log.
TEST_F(StrategyTest, BaseResolution0FailsWithoutDividing) {
  LogOn();
  device->m_InquiryData[36] = 0;
  device->m_InquiryData[37] = 0;
  EXPECT_EQ(device->__ScanStratagy(1), 0);
  for (const Cdb &c : Since(*scanner, before)) EXPECT_NE(c[0], kOpWriteExposure);
  EXPECT_NE(ModelLog().find("base resolution 0"), std::string::npos);
  device->SetLogFolder(nullptr);
}

}  // namespace
}  // namespace device_test
