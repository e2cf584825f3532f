// The exposure records: commands 1008 and 1009 on the scanner's record, the parameter
// block of 1021, the table read of 1025, and the record writer with the high and low
// exposure times of a multi-exposure scan; checked against the bytes the scanner got.
#include <fstream>
#include <sstream>

#include "device_fixture.h"
#include "msgbox.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;
using Bytes = std::vector<uint8_t>;
// Drives the driver's exposure methods against a simulated scanner and compares three things: the
// block the caller gets, the state the device keeps, and the command and data bytes that reached
// the scanner. Set-up opens the scanner and notes how many commands that took, so each test sees
// just its own. Reads start from the scanner's stored record, which a test may edit first; writes
// go out with 0xDC, as 29 bytes for a single exposure or 53 with the high and low times behind
// them.
constexpr uint8_t kOpWriteExposure = 0xDC;

// Assembles the value byte by byte, low byte first, so neither the alignment of the buffer nor the
// byte order of the host matters.
uint16_t U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened before the shift; as an int, a top byte of 0x80 or more would be shifted
// into the sign bit.
uint32_t U32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Gives each test an opened scanner of model 'A' and a mark in its command history.
class ExposureTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    scanner = Open('A');
    // Must follow the open, whose own commands would otherwise appear in what Since returns.
    before = scanner->Commands().size();
  }
  // Runs a change on the scanner's stored exposure record.
  template <typename F>
  void EditRecord(F f) {
    // Held until f returns, so an edit of several bytes is a single step for anyone who takes the
    // same lock.
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    f(scanner->Records().exposure.data());
  }
  std::shared_ptr<sim::OlderLineScanner> scanner;
  // Number of commands seen before the test's own began.
  size_t before = 0;
};

// Record modes 5, 6 and 7 read as 1, 2 and 3, which is the mode less 4; the last case shows that 0
// reads as 3.
struct ModeCase {
  uint8_t recordMode, blockMode;
};

// Bytes 60 to 75 of the record land at 0 to 15 of the block, and the word at 98 lands at 18. Times
// below 4100 are raised to it, and a gain index above 64 becomes 10 instead of being clamped.
TEST_F(ExposureTest, GetLimitsMapsTheRecordAndBoundsItsValues) {
  EditRecord([](uint8_t *e) {
    Put16(e + 60, 3000);  // below 4100: raised
    Put16(e + 62, 4100);
    Put16(e + 64, 9000);
    e[72] = 70;  // above 64: replaced by 10
    e[73] = 64;
    e[74] = 5;
    Put16(e + 76, 4321);
    Put16(e + 98, 2000);
    e[101] = 0x5A;
  });
  for (const ModeCase c : {ModeCase{5, 1}, ModeCase{6, 2}, ModeCase{7, 3}, ModeCase{0, 3}}) {
    EditRecord([&](uint8_t *e) { e[75] = c.recordMode; });
    uint8_t block[53];
    // A non-zero fill makes the zeros expected below proof that the method wrote them.
    std::memset(block, 0xEE, sizeof block);
    ASSERT_EQ(device->GetExposureLimits(reinterpret_cast<ExposureLimitsBlock *>(block)), 1);
    EXPECT_EQ(U16(block + 0), 4100);
    EXPECT_EQ(U16(block + 2), 4100);
    EXPECT_EQ(U16(block + 4), 9000);
    EXPECT_EQ(block[6], 0x30);  // converter settings as the scanner holds them
    EXPECT_EQ(block[12], 10);
    EXPECT_EQ(block[13], 64);
    EXPECT_EQ(block[14], 5);
    EXPECT_EQ(block[15], c.blockMode) << int(c.recordMode);
    // Stays 0 although 4321 was planted at byte 76 of the record, the matching place.
    EXPECT_EQ(U16(block + 16), 0);
    EXPECT_EQ(U16(block + 18), 4100);
    EXPECT_EQ(block[20], 15);
    EXPECT_EQ(block[21], 0);
    EXPECT_EQ(block[22], 15);
    EXPECT_EQ(Bytes(block + 23, block + 53), Bytes(30, 0));
  }
  // The fifth byte is the length asked for: 103 bytes, enough to reach the last field edited
  // above.
  EXPECT_EQ(Since(*scanner, before).front(), (Cdb{0xD7, 0, 0, 0, 103, 0}));
}

TEST_F(ExposureTest, GetLimitsFailsWithTheRead) {
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xD7, 1, 5, 0x20, 0});
  ExposureLimitsBlock block{};
  EXPECT_EQ(device->GetExposureLimits(&block), 0);
}

// Values lie on both sides of the bounds: 1000, 4099 and 17 are below the minimum time of 4100 and
// 5000 is above it; index 61 is one past the highest gain index of 60.
ExposureLimitsBlock LimitsBlock(uint8_t mode) {
  ExposureLimitsBlock b{};
  b.integrationTimeLow[0] = 1000;
  b.integrationTimeLow[1] = 5000;
  b.integrationTimeLow[2] = 4099;
  b.gainIndex[0] = 61;
  b.gainIndex[1] = 60;
  b.gainIndex[2] = 3;
  b.mode = mode;
  b.irIntegrationTime = 17;
  return b;
}

// These modes only fill m_StoredExposure, with the mode moved up by 4, so 1 is kept as 5. That is
// the numbering GetExposureLimits translates back.
TEST_F(ExposureTest, SetLimitsInModes1To3StoresWithoutARequest) {
  for (uint8_t mode : {1, 2, 3}) {
    ExposureLimitsBlock b = LimitsBlock(mode);
    EXPECT_EQ(device->SetExposureLimits(&b), 1);
    const ExposureLimitsBlock &s = device->m_StoredExposure;
    EXPECT_EQ(s.mode, mode + 4);
    EXPECT_EQ(s.integrationTimeLow[0], 4100);
    EXPECT_EQ(s.integrationTimeLow[1], 5000);
    EXPECT_EQ(s.integrationTimeLow[2], 4100);
    EXPECT_EQ(s.irIntegrationTime, 4100);
    EXPECT_EQ(s.gainIndex[0], 60);  // clamped
    EXPECT_EQ(s.gainIndex[1], 60);
    EXPECT_EQ(s.gainIndex[2], 3);
  }
  EXPECT_TRUE(Since(*scanner, before).empty());
}

// Mode 4 goes to the scanner at once and keeps its number. The times are bounded as in the other
// modes, but a gain index of 61 turns into 10 here, where modes 1 to 3 make it 60.
TEST_F(ExposureTest, SetLimitsInMode4WritesTheRecord) {
  ExposureLimitsBlock b = LimitsBlock(4);
  EXPECT_EQ(device->SetExposureLimits(&b), 1);
  EXPECT_EQ(Since(*scanner, before), std::vector<Cdb>{(Cdb{0xDC, 0, 0, 0, 29, 0})});
  const Bytes sent = scanner->LastDataOut(kOpWriteExposure);
  ASSERT_EQ(sent.size(), 29u);
  EXPECT_EQ(U16(&sent[0]), 4100);
  EXPECT_EQ(U16(&sent[2]), 5000);
  EXPECT_EQ(U16(&sent[4]), 4100);
  EXPECT_EQ(sent[12], 10);  // above 60: the fallback
  EXPECT_EQ(sent[13], 60);
  EXPECT_EQ(sent[15], 4);
  EXPECT_EQ(U16(&sent[18]), 4100);
}

TEST_F(ExposureTest, RejectedWriteTellsTheUserAboutOldFirmware) {
  // Has to exist before the call, so that the message is recorded while the write fails.
  tavro::msgbox::Recorder recorder;
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, kOpWriteExposure, 1, 5, 0x24, 0});
  ExposureLimitsBlock b = LimitsBlock(0);
  EXPECT_EQ(device->SetExposureLimits(&b), 0);
  ASSERT_EQ(recorder.Requests().size(), 1u);
  EXPECT_EQ(recorder.Requests()[0].text,
            "Your firmware is old , please download new firmware and update it .");
}

// The writer for a multi-exposure scan: each channel's full time by its balance, the high
// and low times by their factors, the low ones bounded below.
struct WriterCase {
  const char *name;
  // Percentages by which the times are divided: a balance of 200 halves a channel's time and 50
  // doubles it.
  uint16_t balance[3];
  // Percentages of the balanced time; a 0 gives no exposure of that kind unless the minimum
  // applies.
  uint16_t low[3], high[3];
  // Bounds the low times alone; high times of 0 stay 0 even with a minimum of 4100.
  uint16_t minimum;
  uint32_t highTimes[3], lowTimes[3];
  // 3 when both the low and the high factors are set, 2 when either set is 0.
  uint8_t transferMode;
  // True in the cases whose low factors are all 0, so that the one extra exposure is the high one.
  bool secondExposureHigh;
};

std::ostream &operator<<(std::ostream &os, const WriterCase &c) {
  return os << c.name;
}

class Writer : public ExposureTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(Writer, HighAndLowTimes) {
  const WriterCase &c = GetParam();
  device->m_bMultiExposure = 1;
  std::memcpy(device->m_Balance, c.balance, sizeof c.balance);
  // The first three entries of the set are the low factors and the next three the high ones.
  std::memcpy(device->m_ExposureSet, c.low, sizeof c.low);
  std::memcpy(device->m_ExposureSet + 3, c.high, sizeof c.high);
  zk58::minIntegrationTime = c.minimum;
  ExposureLimitsBlock r{};
  r.integrationTimeLow[0] = 5000;
  r.integrationTimeLow[1] = 6000;
  r.integrationTimeLow[2] = 0x1170;  // with high word 1: 70000
  r.integrationTimeHigh[2] = 1;
  EXPECT_EQ(device->WriteExposureRecord(&r), 1);
  const Bytes sent = scanner->LastDataOut(kOpWriteExposure);
  // The 29 bytes of a single exposure are followed by three 32-bit high times and three 32-bit low
  // times: 29 + 12 + 12 = 53.
  ASSERT_EQ(sent.size(), 53u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(U32(&sent[29 + 4 * k]), c.highTimes[k]) << k;
    EXPECT_EQ(U32(&sent[41 + 4 * k]), c.lowTimes[k]) << k;
  }
  EXPECT_EQ(device->m_TransferMode, c.transferMode);
  // The transport's read side shares this flag, so the writer must set it along with the transfer
  // mode.
  EXPECT_EQ(TransportReadShared().secondExposure.load(), c.secondExposureHigh);
  EXPECT_EQ(Since(*scanner, before), std::vector<Cdb>{(Cdb{0xDC, 0, 0, 0, 53, 0})});
}

// Base times are 5000, 6000 and 70000. In the first case the third channel has balance 50, so
// 70000 x 100 / 50 = 140000; 300 percent of that is 420000 and 25 percent is 35000. In the case
// below the minimum, 10 percent of 6000 is 600, which is raised to 4000.
INSTANTIATE_TEST_SUITE_P(
    Exposure, Writer,
    ::testing::Values(
        WriterCase{"ThreeExposures",
                   {100, 200, 50},
                   {50, 50, 25},
                   {150, 200, 300},
                   0,
                   {7500, 6000, 420000},
                   {2500, 1500, 35000},
                   3,
                   false},
        // All low factors 0: two exposures, the extra one high; the low times stay 0 (at
        // the minimum the scanner would stream a third).
        WriterCase{"NoLowExposure",
                   {100, 200, 100},
                   {0, 0, 0},
                   {200, 150, 300},
                   4200,
                   {10000, 4500, 210000},
                   {0, 0, 0},
                   2,
                   true},
        // A low time below the minimum is raised to it; the exposures follow the factors.
        WriterCase{"LowBelowMinimum",
                   {100, 100, 100},
                   {50, 10, 50},
                   {200, 200, 200},
                   4000,
                   {10000, 12000, 140000},
                   {4000, 4000, 35000},
                   3,
                   false},
        // No factor at all: no high time, the low ones at the minimum.
        WriterCase{
            "NoFactors", {100, 100, 100}, {0, 0, 0}, {0, 0, 0}, 4100, {0, 0, 0}, {4100, 4100, 4100}, 2, true},
        WriterCase{"NoHighExposure",
                   {100, 100, 100},
                   {50, 50, 50},
                   {0, 0, 0},
                   0,
                   {0, 0, 0},
                   {2500, 3000, 35000},
                   2,
                   false},
        // A balance not set yet (0 before the first scan) counts as 100.
        WriterCase{"ZeroBalanceCountsAsNeutral",
                   {0, 0, 0},
                   {100, 100, 100},
                   {100, 100, 100},
                   0,
                   {5000, 6000, 70000},
                   {5000, 6000, 70000},
                   3,
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExposureTest, WriterLogsTheTimesWhileTheLogIsOn) {
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "exposurelog";
  std::filesystem::create_directories(folder);
  // The folder is passed with its closing slash, as the other callers of this method do.
  ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
  device->m_bMultiExposure = 1;
  const uint16_t set[6] = {50, 50, 50, 200, 200, 200};
  std::memcpy(device->m_ExposureSet, set, sizeof set);
  ExposureLimitsBlock r{};
  // Half and double of 1000 give the 500 and 2000 looked for in the text.
  r.integrationTimeLow[0] = r.integrationTimeLow[1] = r.integrationTimeLow[2] = 1000;
  ASSERT_EQ(device->WriteExposureRecord(&r), 1);
  // Read while the log is still on, so the writer must have put its lines on file by the time it
  // returns.
  std::ifstream in(device->m_LogPath);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("=============== High & Low Exposure Time ===============\n"
                            "High Exposure Time\t\t  = 2000 2000 2000\n"
                            "Low Exposure Time           = 500 500 500\n"
                            "========================================================\n"),
            std::string::npos);
  // Turns the log off again, so that nothing more is written to this folder.
  device->SetLogFolder(nullptr);
}

TEST_F(ExposureTest, SingleExposureWriteZeroesTheTimesAndSends29Bytes) {
  ExposureLimitsBlock r{};
  r.integrationTimeLow[0] = 5000;
  // Left-over times in the caller's record: the writer clears them in place, although the 29 bytes
  // it sends end before these fields.
  r.highExposureTime[1] = 77;
  r.lowExposureTime[2] = 88;
  ASSERT_EQ(device->WriteExposureRecord(&r), 1);
  // Copies: the record is packed, so its fields cannot be bound to references.
  const uint32_t high = r.highExposureTime[1], low = r.lowExposureTime[2];
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(scanner->LastDataOut(kOpWriteExposure).size(), 29u);
}

// The scanner answers with 21 bytes and the block has 23. The first 16 fill bytes 0 to 15, the
// caller's bytes 16 and 17 stay, and the other 5 follow from 18 to 22.
TEST_F(ExposureTest, ParamBlockTakesTheRecordAroundTheCallersBytes) {
  uint8_t block[23];
  std::memset(block, 0xAB, sizeof block);
  ASSERT_EQ(device->GetParamBlock(reinterpret_cast<ParamBlock *>(block)), 1);
  EXPECT_EQ(Since(*scanner, before), std::vector<Cdb>{(Cdb{0xEC, 0, 0, 0, 21, 0})});
  EXPECT_EQ(U16(block), 5230);  // the scanner's red integration time
  EXPECT_EQ(block[15], 7);
  EXPECT_EQ(block[16], 0xAB);
  EXPECT_EQ(block[17], 0xAB);
  EXPECT_EQ(U16(block + 18), 7840);  // infrared
  EXPECT_EQ(block[22], 20);

  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xEC, 1, 5, 0x20, 0});
  std::memset(block, 0xAB, sizeof block);
  EXPECT_EQ(device->GetParamBlock(reinterpret_cast<ParamBlock *>(block)), 0);
  // After a failed read the block is untouched, including the parts a good answer would fill.
  EXPECT_EQ(Bytes(block, block + 23), Bytes(23, 0xAB));
}

TEST_F(ExposureTest, Table128TakesTheFirstFreeEntry) {
  uint16_t value = 0;
  ASSERT_EQ(device->ReadTable128(&value), 1);
  // The order matters: the six bytes sent with 0x0A come first, then 0x08 fetches the 128-byte
  // table.
  EXPECT_EQ(Since(*scanner, before), (std::vector<Cdb>{{0x0A, 0, 0, 0, 6, 0}, {0x08, 0, 0, 0, 128, 0}}));
  EXPECT_EQ(scanner->LastDataOut(0x0A), (Bytes{0x95, 0, 0, 0, 0, 0}));
  EXPECT_EQ(value, 5400);  // the pixels of the scanner's calibration geometry

  // Entries 0 and 1 used: entry 2 answers; all eight used: the one at byte 56.
  for (const auto &[used, expected] : {std::pair<int, uint16_t>{2, 0x0302}, {8, 0x0908}}) {
    // Takes the place of the simulated answer to 0x08. The count is captured under a new name
    // binding because a structured binding cannot be captured directly before C++20.
    scanner->SetCommandHandler(0x08, [used = used](const Cdb &) {
      sim::ScsiAnswer a;
      a.direction = sim::ScsiAnswer::Direction::In;
      a.dataIn.assign(128, 0);
      // Entries are 6 bytes long and start at byte 8: the first byte marks an entry as used, and
      // bytes 4 and 5 hold its value, low byte first. Entry 2 thus gives 0x0302. The ninth one, at
      // 8 + 6 x 8 = 56, gives 0x0908 when the eight before it are used.
      for (int e = 0; e < 9; ++e) {
        a.dataIn[8 + 6 * e] = e < used ? 1 : 0;
        a.dataIn[8 + 6 * e + 4] = static_cast<uint8_t>(e);
        a.dataIn[8 + 6 * e + 5] = static_cast<uint8_t>(e + 1);
      }
      return a;
    });
    ASSERT_EQ(device->ReadTable128(&value), 1);
    EXPECT_EQ(value, expected) << used;
  }
}

}  // namespace
}  // namespace device_test
