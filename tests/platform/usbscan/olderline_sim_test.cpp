// The simulated older-line scanner, driven cycle by cycle through the layer: one request
// per case (select, command block, phase, data, phase, status) with and without faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "firmwareimage.h"
#include "olderline.h"
#include "simbackend.h"
#include "simfilm.h"
#include "usbscan.h"

namespace us = tavro::usbscan;
namespace sim = tavro::usbscan::sim;
using sim::ScsiFault;
using Kind = sim::ScsiFault::Kind;

namespace {

// A host that speaks the bridge protocol directly.
class Host {
 public:
  explicit Host(std::unique_ptr<us::Device> dev) : m_dev(std::move(dev)) {}
  bool Write(uint32_t code, uint8_t v) { return m_dev->WriteRegisters(us::IoBlock{code, 1, &v, 0}); }
  int Read(uint32_t code) {
    uint8_t v = 0;
    return m_dev->ReadRegisters(us::IoBlock{code, 1, &v, 0}) ? v : -1;
  }
  void Sequence(uint8_t code) {
    for (uint8_t b : {0xFF, 0xAA, 0x55, 0x00, 0xFF, 0x87, 0x78}) Write(0x88, b);
    Write(0x88, code);
    Write(0x87, 0x05);
    Write(0x87, 0x04);
    Write(0x88, 0xFF);
  }
  void Setup(uint32_t dir, uint32_t count) {
    uint8_t rec[8] = {uint8_t(dir), 0, 0, 0, uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), 0};
    m_dev->WriteRegisters(us::IoBlock{0x82, 8, rec, 0});
  }
  uint32_t BulkIn(std::vector<uint8_t> *out, uint32_t n) {
    out->assign(n, 0xEE);
    Setup(0, n);
    uint32_t got = 0;
    m_dev->BulkRead(out->data(), n, &got);
    out->resize(got);
    return got;
  }
  void BulkOut(const std::vector<uint8_t> &bytes) {
    Setup(1, static_cast<uint32_t>(bytes.size()));
    uint32_t got = 0;
    m_dev->BulkWrite(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  }

  struct Result {
    int firstPhase = -1;
    std::vector<uint8_t> dataIn;
    int lastPhase = -1;
    int status = -1;
  };
  // One request as the driver sends it: select, CDB, phase, data, phase, status.
  Result Request(const sim::Cdb &cdb, uint32_t inLength, const std::vector<uint8_t> &out, bool outByBulk) {
    Result r;
    Sequence(0xE0);
    for (uint8_t b : cdb) Write(0x85, b);
    r.firstPhase = Read(0x84);
    if (r.firstPhase == 1) {
      BulkIn(&r.dataIn, inLength);
      r.lastPhase = Read(0x84);
    } else if (r.firstPhase == 0) {
      if (outByBulk) {
        BulkOut(out);
      } else {
        for (uint8_t b : out) Write(0x85, b);
      }
      r.lastPhase = Read(0x84);
    }
    r.status = Read(0x84);
    return r;
  }

 private:
  std::unique_ptr<us::Device> m_dev;
};

struct ExchangeCase {
  const char *name;
  std::vector<ScsiFault> faults;
  sim::Cdb cdb;
  uint32_t inLength;
  uint32_t outLength;
  bool outByBulk;
  int firstPhase;
  uint32_t bytesIn;
  int lastPhase;  // -1: no data phase
  int status;
  int senseWord;  // error word from the REQUEST SENSE that follows; -1: none sent
};
void PrintTo(const ExchangeCase &c, std::ostream *os) {
  *os << c.name;
}

class OlderLineExchangeTest : public ::testing::TestWithParam<ExchangeCase> {
 protected:
  void SetUp() override {
    backend = std::make_shared<sim::SimulatedBackend>();
    scanner = std::make_shared<sim::OlderLineScanner>();
    backend->Plug(0, scanner);
    us::SetBackend(backend);
  }
  void TearDown() override { us::SetBackend(nullptr); }
  std::shared_ptr<sim::SimulatedBackend> backend;
  std::shared_ptr<sim::OlderLineScanner> scanner;
};

TEST_P(OlderLineExchangeTest, RequestCycle) {
  const ExchangeCase &c = GetParam();
  for (const ScsiFault &f : c.faults) scanner->InjectFault(f);
  Host host(us::Device::Open(0));
  std::vector<uint8_t> out(c.outLength);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  // A firmware download is taken only as a whole image with its checksum.
  if (c.cdb[0] == 0xE5 && c.outLength == tavrotest::kFirmwareImageBytes)
    out = tavrotest::ValidFirmwareImage();

  Host::Result r = host.Request(c.cdb, c.inLength, out, c.outByBulk);
  EXPECT_EQ(r.firstPhase, c.firstPhase);
  EXPECT_EQ(r.dataIn.size(), c.bytesIn);
  EXPECT_EQ(r.lastPhase, c.lastPhase);
  EXPECT_EQ(r.status, c.status);
  if (c.outLength && c.status == 0) {
    EXPECT_EQ(scanner->LastDataOut(c.cdb[0]), out);
  }
  if (c.senseWord >= 0) {
    Host::Result s = host.Request({0x03, 0, 0, 0, 14, 0}, 14, {}, false);
    ASSERT_EQ(s.dataIn.size(), 14u);
    EXPECT_EQ(s.dataIn[2] << 16 | s.dataIn[12] << 8 | s.dataIn[13], c.senseWord);
    EXPECT_EQ(s.status, 0);
    // Sense data are handed out once.
    Host::Result again = host.Request({0x03, 0, 0, 0, 14, 0}, 14, {}, false);
    EXPECT_EQ(again.dataIn[2] << 16 | again.dataIn[12] << 8 | again.dataIn[13], 0);
  }
  // The scanner is ready for the next request whatever happened.
  Host::Result next = host.Request({0x00, 0, 0, 0, 0, 0}, 0, {}, false);
  EXPECT_EQ(next.firstPhase, 3);
  EXPECT_EQ(next.status, 0);
}

ScsiFault Fault(Kind kind, int opcode = -1, int count = 1) {
  ScsiFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.count = count;
  return f;
}
ScsiFault Check(uint8_t key, uint8_t asc, uint8_t ascq) {
  ScsiFault f = Fault(Kind::CheckCondition);
  f.senseKey = key;
  f.asc = asc;
  f.ascq = ascq;
  return f;
}
ScsiFault WithValue(ScsiFault f, uint8_t value, uint32_t bytes = 0) {
  f.value = value;
  f.bytes = bytes;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OlderLineExchangeTest,
    ::testing::Values(
        ExchangeCase{"testUnitReady", {}, {0, 0, 0, 0, 0, 0}, 0, 0, false, 3, 0, -1, 0, -1},
        ExchangeCase{"inquiry", {}, {0x12, 0, 0, 0, 164, 0}, 164, 0, false, 1, 164, 3, 0, -1},
        ExchangeCase{"statusRecord", {}, {0xDD, 0, 0, 0, 18, 0}, 18, 0, false, 1, 18, 3, 0, -1},
        ExchangeCase{"readLargerThanData", {}, {0x12, 0, 0, 0, 164, 0}, 200, 0, false, 1, 164, 3, 0, -1},
        ExchangeCase{"dataOutByBytes", {}, {0x0A, 0, 0, 0, 8, 0}, 0, 8, false, 0, 0, 3, 0, -1},
        ExchangeCase{"dataOutByBulk", {}, {0xE5, 0, 0, 0xFE, 0, 0}, 0, 0xFE00, true, 0, 0, 3, 0, -1},
        ExchangeCase{"unknownOpcode", {}, {0x77, 0, 0, 0, 0, 0}, 0, 0, false, 3, 0, -1, 2, 0x52000},
        ExchangeCase{"busy", {Fault(Kind::Busy)}, {0x12, 0, 0, 0, 164, 0}, 164, 0, false, 3, 0, -1, 8, -1},
        ExchangeCase{"busyOnOtherOpcodeOnly",
                     {Fault(Kind::Busy, 0xDD)},
                     {0x12, 0, 0, 0, 164, 0},
                     164,
                     0,
                     false,
                     1,
                     164,
                     3,
                     0,
                     -1},
        ExchangeCase{
            "checkCondition", {Check(2, 4, 1)}, {0x1B, 0, 0, 0, 1, 0}, 0, 0, false, 3, 0, -1, 2, 0x20401},
        ExchangeCase{"errorStatus",
                     {WithValue(Fault(Kind::ErrorStatus), 0x18)},
                     {0, 0, 0, 0, 0, 0},
                     0,
                     0,
                     false,
                     3,
                     0,
                     -1,
                     0x18,
                     0},
        ExchangeCase{"wrongPhase",
                     {WithValue(Fault(Kind::WrongPhase), 5)},
                     {0x12, 0, 0, 0, 164, 0},
                     164,
                     0,
                     false,
                     5,
                     0,
                     -1,
                     0,
                     -1},
        ExchangeCase{"shortRead",
                     {WithValue(Fault(Kind::ShortRead), 0, 100)},
                     {0x12, 0, 0, 0, 164, 0},
                     164,
                     0,
                     false,
                     1,
                     100,
                     3,
                     0,
                     -1},
        ExchangeCase{"stuckPhase",
                     {WithValue(Fault(Kind::StuckPhase), 0, 2)},
                     {0xDD, 0, 0, 0, 18, 0},
                     18,
                     0,
                     false,
                     1,
                     18,
                     1,
                     1,
                     -1}),
    [](const auto &info) { return std::string(info.param.name); });

class OlderLineScannerTest : public OlderLineExchangeTest {};

TEST_F(OlderLineScannerTest, InquiryCarriesTheModelOfTheProfile) {
  sim::SimProfile profile;
  ASSERT_TRUE(sim::LoadProfile("zk58-65", &profile));
  sim::OlderLineModel model = sim::OlderLineModel::FromProfile(profile);
  EXPECT_EQ(model.descriptor.product, 0x0146);
  auto inq = sim::OlderLineScanner(model).Inquiry();
  EXPECT_EQ(inq[116] | inq[117] << 8, 'A');
  EXPECT_EQ(inq[36] | inq[37] << 8, 3600);
  EXPECT_EQ(inq[50] & 0x04, 0x04);
  EXPECT_EQ(std::string(inq.begin() + 120, inq.begin() + 123), "ZEL");
  EXPECT_EQ(std::string(inq.begin() + 96, inq.begin() + 100), "1.10");

  profile.values["inquiry_144"] = "'F'";
  profile.values["mode_bits"] = "0x28";
  inq = sim::OlderLineScanner(sim::OlderLineModel::FromProfile(profile)).Inquiry();
  EXPECT_EQ(inq[144], 'F');
  EXPECT_EQ(inq[100], 0x28);

  profile.values["model"] = "'G'";
  profile.values["inquiry53"] = "1";
  profile.values["infrared"] = "0";
  inq = sim::OlderLineScanner(sim::OlderLineModel::FromProfile(profile)).Inquiry();
  EXPECT_EQ(inq[116], 'G');
  EXPECT_EQ(inq[53], 1);
  EXPECT_EQ(inq[50] & 0x04, 0);
}

TEST_F(OlderLineScannerTest, SequencesAreCountedAndSelectAbandonsARequest) {
  Host host(us::Device::Open(0));
  host.Sequence(0x30);
  host.Sequence(0x30);
  host.Sequence(0x00);
  EXPECT_EQ(scanner->SequenceCount(0x30), 2);
  EXPECT_EQ(scanner->SequenceCount(0x00), 1);
  // Three bytes of a command block, then a select: the next block starts afresh.
  for (uint8_t b : {0x12, 0x00, 0x00}) host.Write(0x85, b);
  Host::Result r = host.Request({0xDD, 0, 0, 0, 18, 0}, 18, {}, false);
  EXPECT_EQ(r.firstPhase, 1);
  EXPECT_EQ(r.dataIn.size(), 18u);
  EXPECT_EQ(scanner->SequenceCount(0xE0), 1);
  ASSERT_EQ(scanner->Commands().size(), 1u);
  EXPECT_EQ(scanner->Commands()[0][0], 0xDD);
}

// The firmware store takes an E5 or DB download only as a whole image whose checksum
// word holds the sum of the bytes before it; anything else ends in CHECK CONDITION
// (invalid field in the parameter list) and the scanner keeps the image it had.
TEST_F(OlderLineScannerTest, FirmwareStoreTakesOnlyWholeImagesWithTheirChecksum) {
  struct Case {
    const char *name;
    uint8_t opcode;
    std::vector<uint8_t> image;
    bool taken;
  };
  std::vector<uint8_t> badSum = tavrotest::ValidFirmwareImage(3);
  badSum[tavrotest::kFirmwareImageChecksumAt] ^= 1;
  std::vector<uint8_t> changedByte = tavrotest::ValidFirmwareImage(4);
  changedByte[100] ^= 0x10;
  std::vector<uint8_t> tooShort = tavrotest::ValidFirmwareImage(5);
  tooShort.resize(0x1000);
  const Case cases[] = {
      {"goodE5", 0xE5, tavrotest::ValidFirmwareImage(1), true},
      {"goodDB", 0xDB, tavrotest::ValidFirmwareImage(2), true},
      {"checksumWordWrong", 0xE5, badSum, false},
      {"oneByteChanged", 0xDB, changedByte, false},
      {"notTheWholeImage", 0xE5, tooShort, false},
  };
  Host host(us::Device::Open(0));
  std::vector<uint8_t> held;
  int stores = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t n = static_cast<uint32_t>(c.image.size());
    Host::Result r =
        host.Request({c.opcode, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, 0, c.image, true);
    EXPECT_EQ(r.firstPhase, 0);
    EXPECT_EQ(r.status, c.taken ? 0 : 2);
    if (c.taken) {
      held = c.image;
      ++stores;
    } else {
      Host::Result s = host.Request({0x03, 0, 0, 0, 14, 0}, 14, {}, false);
      ASSERT_EQ(s.dataIn.size(), 14u);
      EXPECT_EQ(s.dataIn[2] << 16 | s.dataIn[12] << 8 | s.dataIn[13], 0x52600);
    }
    EXPECT_EQ(scanner->FirmwareImage(), held);
    EXPECT_EQ(scanner->FirmwareStores(), stores);
  }
}

TEST_F(OlderLineScannerTest, BusyCountsDownAndDisappearUnplugs) {
  scanner->InjectFault(Fault(Kind::Busy, 0x12, 2));
  Host host(us::Device::Open(0));
  EXPECT_EQ(host.Request({0x12, 0, 0, 0, 164, 0}, 164, {}, false).status, 8);
  EXPECT_EQ(host.Request({0x12, 0, 0, 0, 164, 0}, 164, {}, false).status, 8);
  EXPECT_EQ(host.Request({0x12, 0, 0, 0, 164, 0}, 164, {}, false).status, 0);

  scanner->InjectFault(Fault(Kind::Disappear, 0xDD));
  Host::Result r = host.Request({0xDD, 0, 0, 0, 18, 0}, 18, {}, false);
  EXPECT_EQ(r.firstPhase, -1);
  EXPECT_FALSE(scanner->Present());
  EXPECT_EQ(us::Device::Open(0), nullptr);
}

// Status byte 5 reads busy while the carriage goes home (request 0xD2) and while the
// scanner stores the calibration of a pass stopped after its calibration lines; a scan
// stopped before any calibration line leaves it idle. The periods run on simulated time.
TEST_F(OlderLineScannerTest, CarriageMoveAndCalibrationStoreKeepTheScannerBusy) {
  const double scale = tavro::clock::TimeScale();
  tavro::clock::SetTimeScale(0);
  sim::OlderLineModel model;
  model.carriageHomeMs = 5000;
  model.calibrationStoreMs = 9000;
  scanner = std::make_shared<sim::OlderLineScanner>(model);
  backend->Plug(0, scanner);
  Host host(us::Device::Open(0));
  auto busy = [&] {
    Host::Result r = host.Request({0xDD, 0, 0, 0, 18, 0}, 18, {}, false);
    return r.dataIn.size() == 18 ? r.dataIn[5] : -1;
  };
  const sim::Cdb start = {0x1B, 0, 0, 0, 1, 0}, stop = {0x1B, 0, 0, 0, 0, 0};
  struct Step {
    const char *name;
    std::function<void()> action;
    uint32_t busyMs;  // 0: idle at once
  };
  const Step steps[] = {
      {"carriageHome",
       [&] {
         host.Request({0xD2, 0, 0, 0, 4, 0}, 0, {2, 0, 0, 0}, false);
       },
       5000},
      {"calibrateOnly",
       [&] {
         host.Request(start, 0, {}, false);
         host.Request({0x08, 0, 0, 0, 4, 0}, 4 * (2 + 2 * 5400), {}, false);
         host.Request(stop, 0, {}, false);
       },
       9000},
      {"stoppedBeforeCalibrating",
       [&] {
         host.Request(start, 0, {}, false);
         host.Request(stop, 0, {}, false);
       },
       0},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(busy(), 0);
    step.action();
    if (step.busyMs) {
      EXPECT_EQ(busy(), 1);
      tavro::clock::SleepMs(step.busyMs - 100);
      EXPECT_EQ(busy(), 1);
      tavro::clock::SleepMs(200);
    }
    EXPECT_EQ(busy(), 0);
  }
  tavro::clock::SetTimeScale(scale);
}

// Fault lines of a profile file reach the scanner: SCSI faults counted by command, the
// stuck motor and the dark lamp.
TEST(OlderLineProfileFaultTest, FaultLinesStrikeTheirCommands) {
  auto file = std::filesystem::temp_directory_path() / "olderline_fault_lines.txt";
  // A carriage that arrives at once, so that only the stuck motor keeps byte 5 busy.
  std::ofstream(file) << "profile = zk58-65\n"
                         "carriage_home_ms = 0\n"
                         "fault = busy on=0x12 after=1 times=2\n"
                         "fault = check-condition on=0xDD sense=02/04/01 every=2 times=forever\n"
                         "fault = stuck-motor after=1\n"
                         "fault = short-bulk-read bytes=3 after=1\n";
  auto backend = sim::CreateBackend(file.string());
  std::filesystem::remove(file);
  ASSERT_NE(backend, nullptr);
  us::SetBackend(backend);
  Host host(us::Device::Open(0));
  std::vector<int> inquiry;
  std::vector<size_t> inquiryBytes;
  for (int i = 0; i < 4; ++i) {
    Host::Result r = host.Request({0x12, 0, 0, 0, 164, 0}, 164, {}, false);
    inquiry.push_back(r.status);
    inquiryBytes.push_back(r.dataIn.size());
  }
  // The second bulk read (the last inquiry) moves 3 bytes less, so the scanner still shows
  // its data phase where the status should come.
  EXPECT_EQ(inquiry, (std::vector<int>{0, 8, 8, 1}));
  EXPECT_EQ(inquiryBytes, (std::vector<size_t>{164, 0, 0, 161}));
  std::vector<int> status;
  std::vector<int> busyByte;
  auto readStatus = [&] {
    Host::Result r = host.Request({0xDD, 0, 0, 0, 18, 0}, 18, {}, false);
    status.push_back(r.status);
    if (r.status == 0 && r.dataIn.size() == 18) busyByte.push_back(r.dataIn[5]);
  };
  for (int i = 0; i < 4; ++i) readStatus();
  EXPECT_EQ(status, (std::vector<int>{0, 2, 0, 2}));
  // The first motor command passes; after the second the motor never arrives.
  host.Request({0xD2, 0, 0, 0, 4, 0}, 0, {2, 0, 0, 0}, false);
  readStatus();
  host.Request({0xD2, 0, 0, 0, 4, 0}, 0, {2, 0, 0, 0}, false);
  readStatus();
  readStatus();
  readStatus();
  readStatus();
  EXPECT_EQ(busyByte, (std::vector<int>{0, 0, 0, 1, 1}));
  us::SetBackend(nullptr);
}

// The faults of the holder's frame moves count those moves alone (a focus move through the
// same holder command is not one) and strike the second: the strip taken out (no holder in
// status byte 6), the holder's motor stuck (status byte 5 busy from then on) or the move
// refused with its sense; in each the film stays at the frame the first move reached.
TEST(OlderLineProfileFaultTest, FrameMoveFaultsStrikeTheHoldersFrameMoves) {
  struct Case {
    const char *name;
    const char *fault;
    int moveStatus;  // of the struck move
    int holderType;  // status byte 6, low three bits, after it
    int busy;        // status byte 5 after it
    int senseKey;    // of the REQUEST SENSE after it
  } cases[] = {
      {"strip-out", "fault = strip-out after=1\n", 0, 0, 0, 0},
      {"stuck-holder", "fault = stuck-holder after=1\n", 0, 5, 1, 0},
      {"refused-move", "fault = refused-move after=1 sense=04/15/01\n", 2, 5, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto file = std::filesystem::temp_directory_path() / "olderline_frame_move_fault.txt";
    std::ofstream(file) << "profile = zm41qk-44\n" << c.fault;
    auto backend = sim::CreateBackend(file.string());
    std::filesystem::remove(file);
    ASSERT_NE(backend, nullptr);
    us::SetBackend(backend);
    {
      Host host(us::Device::Open(0));
      const sim::Cdb holder{0xD1, 0, 0, 0, 4, 0};
      auto status = [&host] { return host.Request({0xDD, 0, 0, 0, 13, 0}, 13, {}, false).dataIn; };
      EXPECT_EQ(host.Request(holder, 0, {4, 1, 0, 0}, false).status, 0);
      EXPECT_EQ(host.Request(holder, 0, {16, 50, 0, 0}, false).status, 0);  // focus: not counted
      ASSERT_EQ(status().size(), 13u);
      EXPECT_EQ(status()[2], 1) << "the first move";
      EXPECT_EQ(host.Request(holder, 0, {4, 1, 0, 0}, false).status, c.moveStatus);
      const std::vector<uint8_t> sense = host.Request({0x03, 0, 0, 0, 18, 0}, 18, {}, false).dataIn;
      ASSERT_GE(sense.size(), 14u);
      EXPECT_EQ(sense[2], c.senseKey);
      if (c.senseKey) EXPECT_EQ((std::vector<int>{sense[12], sense[13]}), (std::vector<int>{0x15, 0x01}));
      const std::vector<uint8_t> after = status();
      ASSERT_EQ(after.size(), 13u);
      EXPECT_EQ(after[2], 1) << "the film moved at the struck move";
      EXPECT_EQ(after[6] & 7, c.holderType);
      EXPECT_EQ(after[5], c.busy);
    }
    us::SetBackend(nullptr);
  }
}

// The strip taken out after an image scan: counted over the image scans, the struck one
// still sends its whole image with the holder in place, and only after its last record
// does status byte 6 show no holder (as the film sensor would before the next frame move).
TEST(OlderLineProfileFaultTest, StripOutAfterScanTakesTheStripOutOnceTheStruckImageIsSent) {
  auto file = std::filesystem::temp_directory_path() / "olderline_strip_out_after_scan.txt";
  std::ofstream(file) << "profile = zm41qk-44\nfault = strip-out-after-scan after=1\n";
  auto backend = sim::CreateBackend(file.string());
  std::filesystem::remove(file);
  ASSERT_NE(backend, nullptr);
  us::SetBackend(backend);
  {
    Host host(us::Device::Open(0));
    auto holder = [&host] {
      const std::vector<uint8_t> status = host.Request({0xDD, 0, 0, 0, 13, 0}, 13, {}, false).dataIn;
      return status.size() == 13u ? status[6] & 7 : -1;
    };
    // 360 dpi, 8-bit records without infrared; a frame of 0.1 x 0.01 inch.
    const std::vector<uint8_t> page = {0x00, 0x0F, 0x68, 0x01, 0x80, 4, 4, 0, 1, 0, 0, 0, 2, 0x80, 0x20, 0};
    ASSERT_EQ(host.Request({0x15, 0, 0, 0, 16, 0}, 0, page, false).status, 0);
    const std::vector<uint8_t> frame = {0x12, 0, 0x0A, 0, 0x80, 0, 0, 0, 0, 0, 0x68, 0x01, 36, 0};
    ASSERT_EQ(host.Request({0x0A, 0, 0, 0, 14, 0}, 0, frame, false).status, 0);
    ASSERT_EQ(holder(), 5) << "before any scan";
    for (int scan = 1; scan <= 2; ++scan) {
      SCOPED_TRACE("image scan " + std::to_string(scan));
      const Host::Result info = host.Request({0x0F, 0, 0, 0, 18, 0}, 18, {}, false);
      ASSERT_GE(info.dataIn.size(), 2u);
      const uint32_t recordBytes = 2 + uint32_t(info.dataIn[0] | info.dataIn[1] << 8);
      const Host::Result first = host.Request({0x08, 0, 0, 0, 2, 0}, 2 * recordBytes, {}, false);
      ASSERT_EQ(first.dataIn.size(), 2 * recordBytes);
      EXPECT_EQ(holder(), 5) << "while the image is read";
      // The rest of the image in one read.
      const Host::Result rest = host.Request({0x08, 0, 0, 0, 0xFF, 0}, 0xFF * recordBytes, {}, false);
      ASSERT_EQ(rest.status, 0);
      ASSERT_GT(rest.dataIn.size(), 0u);
      ASSERT_LT(rest.dataIn.size(), 0xFF * recordBytes) << "the image did not end";
      EXPECT_EQ(holder(), scan == 2 ? 0 : 5) << "after the image";
    }
  }
  us::SetBackend(nullptr);
}

TEST(OlderLineProfileFaultTest, DarkLampNeverWarmsUpAndReadsBlack) {
  sim::SimProfile profile;
  auto file = std::filesystem::temp_directory_path() / "olderline_dark_lamp.txt";
  std::ofstream(file) << "profile = zk58-65\nfault = dark-lamp\n";
  ASSERT_TRUE(sim::LoadProfile(file.string(), &profile));
  std::filesystem::remove(file);
  sim::OlderLineScanner scanner(sim::OlderLineModel::FromProfile(profile));
  EXPECT_TRUE(scanner.Model().darkLamp);
  scanner.StartImage(16, 4, true, true);
  for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(scanner.ImageValue(channel, 2, 8), 0) << channel;
}

// A dark lamp on the scanners whose hosts wait for it through TEST UNIT READY (ZM41QK,
// ZT71): TEST UNIT READY and the scan start answer "becoming ready" for the scanner's
// warm-up time from its first command and "lamp failure" from then on, for good, while the
// status record and the scan's stop answer as ever. The reference scanner shows the lamp
// in status byte 5 alone.
TEST(OlderLineProfileFaultTest, DarkLampIsToldInTheSenseDataOfTheVariants) {
  const double scale = tavro::clock::TimeScale();
  tavro::clock::SetTimeScale(0);
  struct Row {
    const char *profile;
    bool inSense;
  };
  for (const Row &row : {Row{"zm41qk-44", true}, Row{"zt71-58", true}, Row{"zk58-65", false}}) {
    SCOPED_TRACE(row.profile);
    auto file = std::filesystem::temp_directory_path() / "olderline_dark_lamp_sense.txt";
    std::ofstream(file) << "profile = " << row.profile << "\nlamp_warm_up_ms = 5000\nfault = dark-lamp\n";
    auto backend = sim::CreateBackend(file.string());
    std::filesystem::remove(file);
    ASSERT_NE(backend, nullptr);
    us::SetBackend(backend);
    Host host(us::Device::Open(0));
    // The answer to a command: "good", the sense of a CHECK CONDITION, or another status.
    auto answer = [&](const sim::Cdb &cdb) -> std::string {
      const Host::Result r = host.Request(cdb, 0, {}, false);
      if (r.status != 2) return r.status == 0 ? "good" : "status " + std::to_string(r.status);
      const Host::Result sense = host.Request({0x03, 0, 0, 0, 18, 0}, 18, {}, false);
      if (sense.dataIn.size() < 14) return "short sense";
      char text[16];
      std::snprintf(text, sizeof text, "%02X/%02X/%02X", sense.dataIn[2], sense.dataIn[12], sense.dataIn[13]);
      return text;
    };
    auto lampByte = [&] {
      const Host::Result r = host.Request({0xDD, 0, 0, 0, 18, 0}, 18, {}, false);
      return r.status == 0 && r.dataIn.size() == 18 ? r.dataIn[5] : -1;
    };
    const sim::Cdb ready{0, 0, 0, 0, 0, 0}, start{0x1B, 0, 0, 0, 1, 0}, stop{0x1B, 0, 0, 0, 0, 0};
    const std::string warming = row.inSense ? "02/04/01" : "good";
    const std::string failed = row.inSense ? "04/60/00" : "good";
    EXPECT_EQ(answer(ready), warming);
    EXPECT_EQ(answer(start), warming);
    EXPECT_EQ(answer(stop), "good");
    EXPECT_EQ(lampByte(), row.inSense ? 0 : 1);
    tavro::clock::SleepMs(4900);
    EXPECT_EQ(answer(ready), warming);
    tavro::clock::SleepMs(200);
    EXPECT_EQ(answer(ready), failed);
    EXPECT_EQ(answer(start), failed);
    EXPECT_EQ(answer(stop), "good");
    tavro::clock::SleepMs(600000);
    EXPECT_EQ(answer(ready), failed);
    EXPECT_EQ(lampByte(), row.inSense ? 0 : 1);
    us::SetBackend(nullptr);
  }
  tavro::clock::SetTimeScale(scale);
}

TEST_F(OlderLineScannerTest, SpeedProbeAndGpio) {
  Host host(us::Device::Open(0));
  EXPECT_EQ(host.Read(0x8E) & 0x08, 0);  // high speed
  EXPECT_TRUE(host.Write(0x89, 7));
  EXPECT_TRUE(host.Write(0x8B, 3));
  EXPECT_EQ(scanner->GpioDirection(), 7);
  EXPECT_EQ(scanner->GpioOutput(), 3);
  EXPECT_EQ(host.Read(0x8A) & 0x08, 0x08);

  sim::OlderLineModel full;
  full.highSpeed = false;
  backend->Plug(1, std::make_shared<sim::OlderLineScanner>(full));
  Host slow(us::Device::Open(1));
  EXPECT_EQ(slow.Read(0x8E) & 0x08, 0x08);
}

TEST_F(OlderLineScannerTest, CommandHandlerReplacesTheAnswer) {
  scanner->SetCommandHandler(0xE7, [](const sim::Cdb &cdb) {
    sim::ScsiAnswer a;
    a.direction = sim::ScsiAnswer::Direction::In;
    a.dataIn = {cdb[1], 0, 0, 0};
    return a;
  });
  Host host(us::Device::Open(0));
  Host::Result r = host.Request({0xE7, 3, 0, 0, 4, 0}, 4, {}, false);
  EXPECT_EQ(r.dataIn, (std::vector<uint8_t>{3, 0, 0, 0}));
}

class FlatScene : public sim::SimScene {
 public:
  uint16_t Sample(int channel, double, double) const override {
    return static_cast<uint16_t>(0x1000 * (channel + 1) + 0x34);
  }
};

TEST_F(OlderLineScannerTest, ReadsServeTableCalibrationLinesAndSceneRecordsByContext) {
  Host host(us::Device::Open(0));
  const uint32_t pixels = 3600 * 3 / 2;

  EXPECT_EQ(host.Request({0x0A, 0, 0, 0, 6, 0}, 0, {0x95, 0, 0, 0, 0, 0}, false).status, 0);
  Host::Result table = host.Request({0x08, 0, 0, 0, 0x80, 0}, 128, {}, false);
  ASSERT_EQ(table.dataIn.size(), 128u);
  EXPECT_EQ(table.dataIn[8 + 1], 16);  // info byte
  EXPECT_EQ(table.dataIn[8 + 3], 20);  // calibration lines
  EXPECT_EQ(table.dataIn[8 + 4] | table.dataIn[8 + 5] << 8, static_cast<int>(pixels));

  // Mode page: 360 dpi, infrared pass, 16-bit records; frame 0.1 x 0.01 inch.
  std::vector<uint8_t> page = {0x00, 0x0F, 0x68, 0x01, 0x90, 32, 4, 0, 1, 0, 0, 0, 2, 0x80, 0x20, 0};
  EXPECT_EQ(host.Request({0x15, 0, 0, 0, 16, 0}, 0, page, false).status, 0);
  std::vector<uint8_t> frame = {0x12, 0, 0x0A, 0, 0x80, 0, 0, 0, 0, 0, 0x68, 0x01, 36, 0};
  EXPECT_EQ(host.Request({0x0A, 0, 0, 0, 14, 0}, 0, frame, false).status, 0);

  EXPECT_EQ(host.Request({0x1B, 0, 0, 0, 1, 0}, 0, {}, false).status, 0);
  const uint32_t lineBytes = (pixels + 1) * 2;
  Host::Result cal = host.Request({0x08, 0, 0, 0, 4, 0}, 4 * lineBytes, {}, false);
  ASSERT_EQ(cal.dataIn.size(), 4 * lineBytes);
  EXPECT_EQ(cal.dataIn[0], 'R');
  EXPECT_EQ(cal.dataIn[3 * lineBytes], 'I');

  Host::Result info = host.Request({0x0F, 0, 0, 0, 18, 0}, 18, {}, false);
  ASSERT_EQ(info.dataIn.size(), 18u);
  const int width = info.dataIn[0] | info.dataIn[1] << 8;
  EXPECT_EQ(width, 36);
  EXPECT_EQ(info.dataIn[2] | info.dataIn[3] << 8, 3);

  const uint32_t recordBytes = 2 + 2 * width;
  Host::Result image = host.Request({0x08, 0, 0, 0, 8, 0}, 8 * recordBytes, {}, false);
  ASSERT_EQ(image.dataIn.size(), 8 * recordBytes);
  const char tags[] = "RGBIRGBI";
  sim::PatternScene pattern;
  for (int r = 0; r < 8; ++r) {
    const uint8_t *rec = image.dataIn.data() + r * recordBytes;
    EXPECT_EQ(rec[0], tags[r]);
    EXPECT_EQ(rec[1], tags[r]);
    int line = r / 4;
    for (int i : {0, 17, 35}) {
      // The scene through the sensor's response at the image pixel's sensor pixel.
      const double shaded = pattern.Sample(r % 4, (i + 0.5) / 360, (line + 0.5) / 360) *
                            scanner->SensorResponse(r % 4, scanner->Model().unusedPixels + i);
      const uint16_t want = static_cast<uint16_t>(std::min(65535.0, std::round(shaded)));
      EXPECT_EQ(rec[2 + 2 * i] | rec[3 + 2 * i] << 8, want) << "record " << r << " pixel " << i;
    }
  }

  // Another scene replaces the pattern; 8-bit records carry the high byte.
  scanner->SetScene(std::make_shared<FlatScene>());
  page[4] = 0x80;
  page[5] = 4;
  EXPECT_EQ(host.Request({0x15, 0, 0, 0, 16, 0}, 0, page, false).status, 0);
  host.Request({0x0F, 0, 0, 0, 18, 0}, 18, {}, false);
  Host::Result narrow = host.Request({0x08, 0, 0, 0, 3, 0}, 3 * (2 + width), {}, false);
  ASSERT_EQ(narrow.dataIn.size(), 3u * (2 + width));
  EXPECT_EQ(narrow.dataIn[0], 'R');
  const auto narrowWant = [&](int channel) {
    return static_cast<uint8_t>(
        std::lround((0x1000 * (channel + 1) + 0x34) *
                    scanner->SensorResponse(channel, scanner->Model().unusedPixels)) >>
        8);
  };
  EXPECT_EQ(narrow.dataIn[2], narrowWant(0));
  EXPECT_EQ(narrow.dataIn[2 + width + 2], narrowWant(1));
  EXPECT_EQ(narrow.dataIn[2 * (2 + width)], 'B');
}

}  // namespace

namespace {

// Drives the serial memory's pins directly: one command of start bit, opcode, address
// (and data), chip select dropped at the end.
void Command(tavro::usbscan::sim::OlderLineSerialMemory &m, uint32_t bits, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const uint8_t d = static_cast<uint8_t>(((bits >> i) & 1) << 2 | 1);
    m.PinsWritten(d);
    m.PinsWritten(d | 2);
    m.PinsWritten(d);
  }
  m.PinsWritten(0);
}

// The status record over time: a lamp warm-up that clears after its reads, changes
// scheduled by read count, holders taken out and put back, and reads a fault answered in
// place of the record that do not count.
class OlderLineStatusTest : public OlderLineScannerTest {
 protected:
  std::vector<uint8_t> ReadStatus(Host &host) {
    Host::Result r = host.Request({0xDD, 0, 0, 0, 18, 0}, 18, {}, false);
    return r.status == 0 ? r.dataIn : std::vector<uint8_t>{};
  }
};

TEST_F(OlderLineStatusTest, WarmUpClearsAfterItsReads) {
  Host host(us::Device::Open(0));
  scanner->WarmUp(2);
  EXPECT_EQ(ReadStatus(host)[5], 1);
  EXPECT_EQ(ReadStatus(host)[5], 1);
  EXPECT_EQ(ReadStatus(host)[5], 0);
  EXPECT_EQ(ReadStatus(host)[5], 0);
  scanner->WarmUp(-1);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ReadStatus(host)[5], 1);
  EXPECT_EQ(scanner->StatusReads(), 24);
}

TEST_F(OlderLineStatusTest, FaultedReadsDoNotCount) {
  Host host(us::Device::Open(0));
  scanner->WarmUp(1);
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xDD, 2, 2, 4, 1});
  EXPECT_TRUE(ReadStatus(host).empty());
  EXPECT_TRUE(ReadStatus(host).empty());
  EXPECT_EQ(scanner->StatusReads(), 0);
  EXPECT_EQ(ReadStatus(host)[5], 1);
  EXPECT_EQ(ReadStatus(host)[5], 0);
}

TEST_F(OlderLineStatusTest, ScheduledChangesAndHolders) {
  Host host(us::Device::Open(0));
  scanner->ScheduleStatus(1, [](sim::StatusRecord &r) { r[17] = 3; });
  scanner->ScheduleStatus(
      2, [](sim::StatusRecord &r) { sim::OlderLineScanner::PutHolder('A', sim::FilmHolder::None, r); });
  std::vector<uint8_t> first = ReadStatus(host);
  EXPECT_EQ(first[0], 1);     // ready
  EXPECT_EQ(first[6], 0x01);  // the 135 holder in
  EXPECT_EQ(first[17], 0);
  EXPECT_EQ(ReadStatus(host)[17], 3);
  std::vector<uint8_t> third = ReadStatus(host);
  EXPECT_EQ(third[0], 0);
  EXPECT_EQ(third[6] & 0x07, 0);
  EXPECT_EQ(third[9] & 0x01, 0);
  scanner->SetHolder(sim::FilmHolder::Strip135);
  EXPECT_EQ(ReadStatus(host)[6] & 0x07, 0x05);

  sim::StatusRecord r{};
  sim::OlderLineScanner::PutHolder('<', sim::FilmHolder::New120, r);
  EXPECT_EQ(r[10], 0x01);
  EXPECT_EQ(r[11], 1);
  sim::OlderLineScanner::PutHolder('<', sim::FilmHolder::Strip135, r);
  EXPECT_EQ(r[10], 0x02);
  EXPECT_EQ(r[11], 0);
}

// A profile scripts the status for a scanner that only the driver library sees.
TEST_F(OlderLineStatusTest, ProfileScriptsTheStatus) {
  sim::SimProfile profile;
  ASSERT_TRUE(sim::LoadProfile("zk58-60", &profile));
  profile.values["status_17"] = "3";
  profile.values["warmup_reads"] = "1";
  profile.values["holder_out_after"] = "2";
  profile.values["holder_in_after"] = "3";
  auto scripted = std::make_shared<sim::OlderLineScanner>(sim::OlderLineModel::FromProfile(profile));
  backend->Plug(1, scripted);
  Host host(us::Device::Open(1));
  std::vector<uint8_t> r = ReadStatus(host);
  EXPECT_EQ(r[5], 1);
  EXPECT_EQ(r[17], 3);
  EXPECT_EQ(r[10], 0x01);  // the 120 holder
  r = ReadStatus(host);
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(r[10], 0x01);
  r = ReadStatus(host);
  EXPECT_EQ(r[10], 0x00);
  EXPECT_EQ(r[0], 0);
  r = ReadStatus(host);
  EXPECT_EQ(r[10], 0x01);
  EXPECT_EQ(r[0], 1);
}

TEST_F(OlderLineStatusTest, DataOutIsKeptInOrderWithCommandTimes) {
  Host host(us::Device::Open(0));
  host.Request({0xD1, 0, 0, 0, 4, 0}, 0, {16, 1, 0, 0}, false);
  host.Request({0xD1, 0, 0, 0, 4, 0}, 0, {5, 1, 0, 0}, false);
  Host::Result r = host.Request({0xE2, 0, 0, 0, 1, 0}, 1, {}, false);
  EXPECT_EQ(r.dataIn, (std::vector<uint8_t>{1}));
  EXPECT_EQ(scanner->DataOutHistory(0xD1), (std::vector<std::vector<uint8_t>>{{16, 1, 0, 0}, {5, 1, 0, 0}}));
  EXPECT_EQ(scanner->CommandTimesUs().size(), scanner->Commands().size());
}

// The calibration geometry and control bits of a profile, and the image information
// bounded by the kept pixels with the stream's line distance.
TEST_F(OlderLineScannerTest, GeometryControlBitsAndImageInformation) {
  sim::SimProfile profile;
  ASSERT_TRUE(sim::LoadProfile("zk58-65", &profile));
  profile.values["calibration_pixels"] = "1000";
  profile.values["calibration_lines"] = "80";  // above 65: clamped
  profile.values["calibration_info"] = "14";
  profile.values["unused_pixels"] = "30";
  auto s = std::make_shared<sim::OlderLineScanner>(sim::OlderLineModel::FromProfile(profile));
  backend->Plug(1, s);
  EXPECT_EQ(s->CalibrationPixels(), 1000u);
  EXPECT_EQ(s->KeptPixels(), 940u);
  Host host(us::Device::Open(1));
  host.Request({0x0A, 0, 0, 0, 6, 0}, 0, {0x95, 0, 0, 0, 0, 0}, false);
  Host::Result table = host.Request({0x08, 0, 0, 0, 128, 0}, 128, {}, false);
  ASSERT_EQ(table.dataIn.size(), 128u);
  EXPECT_EQ(table.dataIn[9], 14);
  EXPECT_EQ(table.dataIn[11], 65);
  EXPECT_EQ(table.dataIn[12] | table.dataIn[13] << 8, 1000);

  Host::Result bits = host.Request({0x18, 0, 0, 0x03, 0xE8, 0}, 1000, {}, false);
  ASSERT_EQ(bits.dataIn.size(), 1000u);
  EXPECT_EQ(std::count(bits.dataIn.begin(), bits.dataIn.end(), 0), 940);
  EXPECT_EQ(bits.dataIn[29], 1);
  EXPECT_EQ(bits.dataIn[30], 0);
  EXPECT_EQ(bits.dataIn[969], 0);
  EXPECT_EQ(bits.dataIn[970], 1);

  // A frame 2 inches across at 600 dpi: 1200 pixels, bounded by the 940 kept.
  sim::ImageStreamSpec spec;
  spec.lineDistance = 3;
  s->SetImageStream(spec);
  std::vector<uint8_t> page(16, 0);
  page[2] = 600 & 0xFF;
  page[3] = 600 >> 8;
  page[5] = 4;
  host.Request({0x15, 0, 0, 0, 16, 0}, 0, page, false);
  std::vector<uint8_t> frame = {0x12, 0, 10, 0, 0x80, 0, 0, 0, 0, 0, 0x20, 0x1C, 0x10, 0x0E};  // 7200 x 3600
  host.Request({0x0A, 0, 0, 0, 14, 0}, 0, frame, false);
  Host::Result info = host.Request({0x0F, 0, 0, 0, 18, 0}, 18, {}, false);
  ASSERT_EQ(info.dataIn.size(), 18u);
  EXPECT_EQ(info.dataIn[0] | info.dataIn[1] << 8, 940);
  EXPECT_EQ(info.dataIn[2] | info.dataIn[3] << 8, 600);
  EXPECT_EQ(info.dataIn[6], 3);
  EXPECT_EQ(info.dataIn[7], 3);
}

TEST(OlderLineSerialMemoryTest, WritesOnlyWhileEnabledAndReadsMsbFirst) {
  tavro::usbscan::sim::OlderLineSerialMemory m;
  EXPECT_EQ(m.words[5], 0xFFFF);  // erased
  const uint32_t write = 0b101u << 22 | 5u << 16 | 0xA5C3u;
  Command(m, write, 25);
  EXPECT_EQ(m.words[5], 0xFFFF);  // not enabled
  Command(m, 0b10011u << 4, 9);   // enable
  Command(m, write, 25);
  EXPECT_EQ(m.words[5], 0xA5C3);
  Command(m, 0b10000u << 4, 9);  // disable
  Command(m, 0b101u << 22 | 5u << 16 | 0x1111u, 25);
  EXPECT_EQ(m.words[5], 0xA5C3);
  // Read: the word comes out one bit per rising edge.
  for (int i = 8; i >= 0; --i) {
    const uint8_t d = static_cast<uint8_t>((((0b110u << 6 | 5u) >> i) & 1) << 2 | 1);
    m.PinsWritten(d);
    m.PinsWritten(d | 2);
    m.PinsWritten(d);
  }
  uint32_t word = 0;
  for (int i = 0; i < 16; ++i) {
    m.PinsWritten(3);
    word = word << 1 | m.DataOut();
    m.PinsWritten(1);
  }
  EXPECT_EQ(word, 0xA5C3u);
}

}  // namespace

namespace {

// The whole image stream a scanner of a profile sends for a frame at a resolution: every
// READ record after the image information request, as the bulk pipe carries them.
struct StreamCase {
  const char *name;
  const char *profile;
  std::map<std::string, std::string> values;
  int dpi;
  float left, top, right, bottom;  // inches
  bool infrared, wide;
  sim::ImageStreamSpec spec;
};

class OlderLineStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<sim::SimulatedBackend>();
    us::SetBackend(backend);
  }
  void TearDown() override { us::SetBackend(nullptr); }
  std::shared_ptr<sim::OlderLineScanner> Plug(const StreamCase &c) {
    sim::SimProfile profile;
    EXPECT_TRUE(sim::LoadProfile(c.profile, &profile));
    for (const auto &[k, v] : c.values) profile.values[k] = v;
    auto s = std::make_shared<sim::OlderLineScanner>(sim::OlderLineModel::FromProfile(profile));
    backend->Plug(0, s);
    return s;
  }
  // Mode page, frame, image information, then READs of 64 records until the stream ends.
  std::vector<uint8_t> Stream(const StreamCase &c, sim::OlderLineScanner &s, uint32_t *width) {
    Host host(us::Device::Open(0));
    std::vector<uint8_t> page = {0x00,
                                 0x0F,
                                 uint8_t(c.dpi),
                                 uint8_t(c.dpi >> 8),
                                 uint8_t(c.infrared ? 0x90 : 0x80),
                                 uint8_t(c.wide ? 32 : 4),
                                 4,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 2,
                                 0x80,
                                 0x20,
                                 0};
    EXPECT_EQ(host.Request({0x15, 0, 0, 0, 16, 0}, 0, page, false).status, 0);
    const float unit = s.Model().baseResolution;
    auto u = [unit](float inches) { return static_cast<uint16_t>(inches * unit); };
    const uint16_t l = u(c.left), t = u(c.top), r = u(c.right), b = u(c.bottom);
    std::vector<uint8_t> frame = {0x12,       0,
                                  0x0A,       0,
                                  0x80,       0,
                                  uint8_t(l), uint8_t(l >> 8),
                                  uint8_t(t), uint8_t(t >> 8),
                                  uint8_t(r), uint8_t(r >> 8),
                                  uint8_t(b), uint8_t(b >> 8)};
    EXPECT_EQ(host.Request({0x0A, 0, 0, 0, 14, 0}, 0, frame, false).status, 0);
    s.SetImageStream(c.spec);
    Host::Result info = host.Request({0x0F, 0, 0, 0, 18, 0}, 18, {}, false);
    *width = info.dataIn.size() >= 2 ? uint32_t(info.dataIn[0] | info.dataIn[1] << 8) : 0;
    const uint32_t recordBytes = 2 + *width * (c.wide ? 2 : 1);
    std::vector<uint8_t> all;
    for (;;) {
      Host::Result part = host.Request({0x08, 0, 0, 0, 64, 0}, 64 * recordBytes, {}, false);
      all.insert(all.end(), part.dataIn.begin(), part.dataIn.end());
      if (part.dataIn.size() < 64 * recordBytes || part.status != 0) break;
    }
    return all;
  }
  std::shared_ptr<sim::SimulatedBackend> backend;
};

// On the synthetic film the scanner renders the sensor's samples of an image once and
// hands them out on every READ of that image after: each stream is still every sample as
// ImageValue computes it (the film, the sensor's response, the noise) for the image of its
// own request, again and again, after another frame, another resolution, another film.
TEST_F(OlderLineStreamTest, FilmStreamIsTheSensorsSamplesOfItsOwnImage) {
  // An area across a frame of the strip.
  const StreamCase first{
      "first", "zk58-65", {{"scene", "slide-135"}, {"noise", "64"}}, 600, 0.5f, 0.5f, 0.8f, 0.55f, true,
      true,    {}};
  auto s = Plug(first);
  StreamCase wider = first, finer = first;
  wider.right = 0.85f;
  finer.dpi = 1200;
  struct Step {
    const char *name;
    const StreamCase &image;
    const char *film;  // a film put in before the image, or none
  };
  const Step steps[] = {{"first", first, nullptr},
                        {"again", first, nullptr},
                        {"anotherFrame", wider, nullptr},
                        {"anotherResolution", finer, nullptr},
                        {"anotherFilm", finer, "negative-135"}};
  std::vector<uint8_t> last;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    if (step.film) s->SetFilm(tavro::simfilm::Scene::Create(step.film));
    uint32_t width = 0;
    const std::vector<uint8_t> stream = Stream(step.image, *s, &width);
    ASSERT_GT(width, 0u);
    const size_t recordBytes = 2 + 2 * size_t(width);
    ASSERT_EQ(stream.size() % (4 * recordBytes), 0u);
    const uint32_t records = static_cast<uint32_t>(stream.size() / recordBytes);
    ASSERT_GT(records, 4u);
    size_t wrong = 0;
    for (uint32_t r = 0; r < records; ++r) {
      const uint8_t *rec = stream.data() + r * recordBytes;
      ASSERT_EQ(rec[0], "RGBI"[r % 4]) << r;
      for (uint32_t i = 0; i < width; ++i)
        wrong += (rec[2 + 2 * i] | rec[3 + 2 * i] << 8) != s->ImageValue(int(r % 4), r / 4, i);
    }
    EXPECT_EQ(wrong, 0u);
    if (std::string(step.name) == "again") {
      EXPECT_TRUE(stream == last);
    }
    if (std::string(step.name) == "anotherFilm") {
      EXPECT_FALSE(stream == last);
    }
    last = stream;
  }
}

// Every sample of image pixel i is the scene through the response of the calibration
// pixel that the i-th zero of the control-bit list names (of the binned line while the
// calibration lines are binned), with the 7200-dpi sensor's dark level: what the driver's
// per-pixel gains and dark levels are indexed by. Noise off, the pattern scene.
struct PixelCase {
  const char *name;
  const char *profile;
  int dpi;
  uint32_t binning;
};
void PrintTo(const PixelCase &c, std::ostream *os) {
  *os << c.name;
}

class OlderLinePixelTest : public OlderLineStreamTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(OlderLinePixelTest, ImagePixelsFollowTheCalibrationPixelsTheControlBitsKeep) {
  const PixelCase &c = GetParam();
  StreamCase sc{c.name, c.profile, {}, c.dpi, 0.1f, 0.1f, 0.4f, 0.102f, false, true, {}};
  auto s = Plug(sc);
  uint32_t width = 0;
  const std::vector<uint8_t> stream = Stream(sc, *s, &width);
  ASSERT_EQ(s->CalibrationBinning(), c.binning);
  ASSERT_GT(width, 100u);
  // The control bits of the line the calibration sends: P / binning pixels.
  Host host(us::Device::Open(0));
  const uint32_t pixels = s->CalibrationPixels() / c.binning;
  Host::Result bits = host.Request({0x18, 0, 0, uint8_t(pixels >> 8), uint8_t(pixels), 0}, pixels, {}, false);
  ASSERT_EQ(bits.dataIn.size(), pixels);
  std::vector<uint32_t> kept;
  for (uint32_t i = 0; i < pixels; ++i)
    if (bits.dataIn[i] == 0) kept.push_back(i * c.binning);
  ASSERT_EQ(kept.size(), s->KeptPixels());
  ASSERT_LE(width, kept.size());

  const uint32_t recordBytes = 2 + 2 * width;
  ASSERT_EQ(stream.size() % recordBytes, 0u);
  const uint32_t lines = static_cast<uint32_t>(stream.size() / recordBytes / 3);
  ASSERT_GT(lines, 0u);
  sim::PatternScene pattern;
  const double unit = s->Model().baseResolution;
  const double left = static_cast<uint16_t>(0.1f * unit) / unit,
               top = static_cast<uint16_t>(0.1f * unit) / unit;
  size_t wrong = 0;
  for (uint32_t line = 0; line < lines; ++line)
    for (int ch = 0; ch < 3; ++ch) {
      const uint8_t *rec = stream.data() + (size_t(line) * 3 + ch) * recordBytes;
      ASSERT_EQ(rec[0], "RGB"[ch]);
      for (uint32_t i = 0; i < width; ++i) {
        const double v = pattern.Sample(ch, left + (i + 0.5) / c.dpi, top + (line + 0.5) / c.dpi) *
                         s->SensorResponse(ch, kept[i]);
        const uint16_t want = static_cast<uint16_t>(std::clamp(std::round(v), 0.0, 65535.0));
        wrong += (rec[2 + 2 * i] | rec[3 + 2 * i] << 8) != want;
      }
    }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sensors, OlderLinePixelTest,
                         ::testing::Values(PixelCase{"Model65At600", "zk58-65", 600, 1},
                                           PixelCase{"Model44At3600", "zm41qk-44", 3600, 1},
                                           PixelCase{"Model49BinnedAt3600", "zm41qk-49", 3600, 2},
                                           PixelCase{"Model49BinnedAt1200", "zm41qk-49", 1200, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
