// Open (command 5), inquiry (22) and the log folder (47): the transport object, the
// cached inquiry data, the per-model settings and the model log.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "device_fixture.h"

namespace device_test {
namespace {

namespace fs = std::filesystem;

// A missing file makes the stream insertion fail and the result an empty string, so a test that
// expects log text fails on its comparison instead of on an exception.
std::string ReadFile(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(DeviceTest, OpenWithNoDeviceSetFailsWithoutATransport) {
  auto scanner = Plug(0);
  Descriptor d;
  ASSERT_EQ(device->FindFirstScanner(d.get()), 1);
  // The trace is cleared after the find, so the empty trace below speaks for the open alone.
  scanner->ClearTrace();
  // Byte 36 is the flag a find sets to 1 when it runs out of scanners. Setting it by hand puts the
  // descriptor in that state while the scanner is still attached.
  d.bytes[36] = 1;
  EXPECT_EQ(device->OpenScanner(d.get()), 0);
  EXPECT_EQ(m_Aspiemu, nullptr);
  EXPECT_TRUE(scanner->Trace().empty());
}

TEST_F(DeviceTest, OpenOfAVanishedDeviceFailsAndDropsTheTransport) {
  auto scanner = Plug(0);
  Descriptor d;
  ASSERT_EQ(device->FindFirstScanner(d.get()), 1);
  // The descriptor still names target 0, so the open has an id to try but nothing answers behind
  // it.
  backend->Remove(0);
  EXPECT_EQ(device->OpenScanner(d.get()), 0);
  EXPECT_EQ(m_Aspiemu, nullptr);
  uint8_t code[2];
  EXPECT_EQ(device->GetStoredModelCode(code), 0);
}

// The transport an open creates is owned: the free command before the unload ends it
// and its USB connection.
TEST_F(DeviceTest, FreeLibraryEndsTheTransportAndItsConnection) {
  auto scanner = Plug(0);
  Descriptor d;
  ASSERT_EQ(device->FindFirstScanner(d.get()), 1);
  // The count is taken after the find and before the open, so a rise above it is the reference
  // held by the open connection.
  const long unconnected = scanner.use_count();
  ASSERT_EQ(device->OpenScanner(d.get()), 1);
  ASSERT_NE(m_Aspiemu, nullptr);
  EXPECT_GT(scanner.use_count(), unconnected);
  EXPECT_EQ(device->OnFreeLibrary(), 1);
  EXPECT_EQ(m_Aspiemu, nullptr);
  // A null transport pointer alone would not show that the connection ended. The count back at its
  // earlier value does.
  EXPECT_EQ(scanner.use_count(), unconnected);
}

TEST_F(DeviceTest, OpenTakesTheSignedInquiryFromTheTransportWithoutAsking) {
  auto scanner = Plug(0);
  Descriptor d;
  ASSERT_EQ(device->FindFirstScanner(d.get()), 1);
  d.bytes[38] = 0;
  const size_t before = scanner->Commands().size();
  ASSERT_EQ(device->OpenScanner(d.get()), 1);
  EXPECT_NE(m_Aspiemu, nullptr);
  // The inquiry was already read during the find and carries its signature in bytes 120 to 122, so
  // the open can use that copy and sends no command.
  EXPECT_TRUE(Since(*scanner, before).empty());
  EXPECT_EQ(device->ModelCode(), 'A');
  EXPECT_EQ(d.Text(0, 8), "ZEL     ");
  EXPECT_EQ(d.Text(8, 16), "FilmScan 3600   ");
  EXPECT_EQ(d.Text(24, 4), "1.10");  // the firmware revision in the revision field
  EXPECT_EQ(device->m_Target, 0);
  EXPECT_EQ(device->m_DeviceType, 0);
}

TEST_F(DeviceTest, OpenCopiesTheDescriptorIdsIntoEveryRequest) {
  Plug(0);
  auto second = Plug(3);
  Descriptor d;
  ASSERT_EQ(device->FindFirstScanner(d.get()), 1);
  ASSERT_EQ(device->FindNextScanner(d.get()), 1);
  // The second find moves the descriptor on from target 0 to target 3, and the open below must
  // follow it.
  EXPECT_EQ(d.bytes[38], 3);
  ASSERT_EQ(device->OpenScanner(d.get()), 1);
  EXPECT_EQ(device->m_Target, 3);
  const size_t before = second->Commands().size();
  uint8_t code[2] = {};
  EXPECT_EQ(device->GetStoredModelCode(code), 1);
  // The request is counted on the second scanner. If the open kept target 0, the command would go
  // to the first one and this count would stay 0.
  EXPECT_EQ(Since(*second, before).size(), 1u);
}

TEST_F(DeviceTest, UnsignedInquiryIsAskedAgainAfter300ms) {
  sim::OlderLineModel m = Model('A');
  // Zeros in bytes 120 to 122 remove the signature, which forces the open to send its own INQUIRY.
  m.inquiryBytes = {{120, 0}, {121, 0}, {122, 0}};
  // The revision differs from the firmware's 1.10, so the checks below can tell that the firmware
  // text replaced it in both the descriptor and the cached data.
  m.revision = "0.99";
  auto scanner = Plug(0, m);
  Descriptor d;
  ASSERT_EQ(device->FindFirstScanner(d.get()), 1);
  const size_t before = scanner->Commands().size();
  const uint32_t start = tavro::clock::TickCount();
  ASSERT_EQ(device->OpenScanner(d.get()), 1);
  // The unsigned difference stays right even if the tick counter wraps between the two readings.
  EXPECT_GE(tavro::clock::TickCount() - start, 300u);
  std::vector<Cdb> sent = Since(*scanner, before);
  ASSERT_EQ(sent.size(), 1u);
  // This is the SCSI INQUIRY command, opcode 0x12, with 0xA4 as the allocation length, that is 164
  // bytes.
  EXPECT_EQ(sent[0], (Cdb{0x12, 0, 0, 0, 0xA4, 0}));
  EXPECT_EQ(d.Text(24, 4), "1.10");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(device->m_InquiryData + 32), 4), "1.10");

  // The inquiry command then asks the scanner once more.
  Inquiry q;
  const size_t beforeInquiry = scanner->Commands().size();
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  sent = Since(*scanner, beforeInquiry);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Cdb{0x12, 0, 0, 0, 0xA4, 0}));
  // The caller's block starts with a length byte, so inquiry byte n lands at n + 1. The revision
  // at offset 32 of the cached data is therefore read at 33 here.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(q.bytes + 33), 4), "1.10");
}

// The per-model results of the inquiry.
struct ModelCase {
  const char *name;
  uint16_t code;
  // The resolution the simulated scanner reports. It comes back unchanged at offset 37 of the
  // caller's block.
  uint16_t baseDpi;
  // The value the driver settles on for the model, which can differ from the reported one: model
  // 60 reports 6400 and gets 3200.
  uint16_t opticalDpi;
  uint32_t mirror;
  std::vector<uint16_t> resolutions;
};
// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModelCase. Failures then print the case name instead of raw bytes.
void PrintTo(const ModelCase &c, std::ostream *os) {
  *os << c.name;
}

class InquiryModelTest : public DeviceTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(InquiryModelTest, OpticalResolutionMirrorAndResolutionList) {
  const ModelCase &c = GetParam();
  auto scanner = Plug(0, Model(c.code, c.baseDpi));
  Descriptor d;
  // The model code doubles as a character, so a one-letter string is the whole list of accepted
  // models. It must outlive the find, because the descriptor holds a pointer to it.
  const char accepted[] = {static_cast<char>(c.code), 0};
  d.accepted = accepted;
  // The pointer itself is stored in the descriptor's bytes. On a 64-bit build it fills bytes 28 to
  // 35 and ends right before the flag at 36.
  std::memcpy(d.bytes + 28, &d.accepted, sizeof d.accepted);
  ASSERT_TRUE(FindAndOpen(&d));
  Inquiry q;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  EXPECT_EQ(q.U16(117), c.code);
  EXPECT_EQ(q.U16(37), c.baseDpi);
  EXPECT_EQ(device->m_OpticalDpi, c.opticalDpi);
  EXPECT_EQ(device->m_bMirrorFrame, c.mirror);
  EXPECT_EQ(q.Resolutions(), c.resolutions);
  EXPECT_EQ(q.bytes[6], 27);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(q.bytes + 33), 4), "1.10");
}

// In most rows the list ends at the reported base: model 92 at 1800 stops at 1800, model 48 at
// 7200 runs on to 7200. Model 77 is the exception, with the same list up to 10000 although it
// reports 3600. The optical value does not follow the base either, since model 92 keeps 3600 with
// a base of 1800.
INSTANTIATE_TEST_SUITE_P(
    Models, InquiryModelTest,
    ::testing::Values(
        ModelCase{"Model65", 65, 3600, 3600, 1, {300, 600, 900, 1200, 1800, 2400, 3600}},
        ModelCase{"Model46", 46, 3600, 3600, 1, {300, 600, 900, 1200, 1800, 2400, 3600}},
        ModelCase{"Model86", 86, 3200, 3200, 0, {320, 400, 800, 1600, 3200}},
        ModelCase{"Model60", 60, 6400, 3200, 0, {320, 400, 800, 1600, 3200, 6400}},
        ModelCase{"Model70", 70, 5000, 5000, 1, {250, 500, 1000, 2500, 5000}},
        ModelCase{"Model90Base10000", 90, 10000, 5000, 1, {250, 500, 1000, 2500, 5000, 7500, 10000}},
        ModelCase{"Model77AnyBase", 77, 3600, 5000, 1, {500, 1000, 2500, 5000, 7500, 10000}},
        ModelCase{
            "Model48Base7200", 48, 7200, 3600, 1, {300, 600, 900, 1200, 1800, 2400, 3600, 4800, 6000, 7200}},
        ModelCase{"Model92Base1800", 92, 1800, 3600, 1, {300, 600, 900, 1200, 1800}}),
    [](const auto &info) { return std::string(info.param.name); });

class OpenedTest : public DeviceTest {
 protected:
  // Find and open both run in here because the descriptor and the accepted string end with the
  // helper. It returns void since ASSERT_TRUE needs a void function.
  void Open(sim::OlderLineModel m) {
    scanner = Plug(0, std::move(m));
    Descriptor d;
    const char accepted[] = {static_cast<char>(scanner->Model().modelCode), 0};
    d.accepted = accepted;
    std::memcpy(d.bytes + 28, &d.accepted, sizeof d.accepted);
    ASSERT_TRUE(FindAndOpen(&d));
  }
  std::shared_ptr<sim::OlderLineScanner> scanner;
};

TEST_F(OpenedTest, ShortBlockGetsNoResolutionList) {
  Open(Model('A'));
  Inquiry q;
  // Byte 0 is the block length the caller declares. At 172 the block is too short for the
  // resolution list, and the driver leaves the list out.
  q.bytes[0] = 172;
  // The fill covers bytes 133 to 172, so a byte the driver did not write can be told from one it
  // set to zero.
  for (int i = 133; i < 173; ++i) q.bytes[i] = 0xEE;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  // Bytes 133 to 164 hold the inquiry data; the list's tail beyond them stays untouched.
  for (int i = 133; i <= 164; ++i) EXPECT_EQ(q.bytes[i], device->m_InquiryData[i - 1]) << i;
  // The 164 inquiry bytes start at offset 1 and so end at 164, which leaves these eight bytes with
  // the fill.
  for (int i = 165; i < 173; ++i) EXPECT_EQ(q.bytes[i], 0xEE) << i;
}

TEST_F(OpenedTest, ShortBlockOfModel77StillGetsItsList) {
  Open(Model(77, 3600));
  Inquiry q;
  // Even a declared length of 0 does not hold the list back for this model, unlike the short block
  // of model 65 above.
  q.bytes[0] = 0;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  EXPECT_EQ(q.Resolutions(), (std::vector<uint16_t>{500, 1000, 2500, 5000, 7500, 10000}));
}

TEST_F(OpenedTest, FirmwareLetterFGivesFlags29) {
  sim::OlderLineModel m = Model('A');
  // With this letter the flags byte changes from the usual 27 (binary 11011) to 29 (binary 11101):
  // bit 1 gives way to bit 2.
  m.inquiryBytes[144] = 'F';
  Open(m);
  Inquiry q;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  EXPECT_EQ(q.bytes[6], 29);
}

TEST_F(OpenedTest, QuickStartBitOnModel65) {
  sim::OlderLineModel m = Model('A');
  // 0x28 is bit 3, the one under test, together with bit 5. The 120 holder flags must stay 0 on
  // this model.
  m.modeBits = 0x28;
  Open(m);
  Inquiry q;
  device->GetInquiryData(q.get());
  EXPECT_EQ(device->m_bModeBit3, 1u);
  EXPECT_EQ(zk58::holder120, 0u);
  EXPECT_EQ(zk58::holder120Saved, 0u);
}

TEST_F(OpenedTest, QuickStartBitIgnoredOnModel46) {
  // The character '.' is model code 46. Bit 3 is set here as well, so the 0 below comes from the
  // model and not from the mode bits.
  sim::OlderLineModel m = Model('.');
  m.modeBits = 0x08;
  Open(m);
  Inquiry q;
  device->GetInquiryData(q.get());
  EXPECT_EQ(device->m_bModeBit3, 0u);
}

// Calibration mode and hardware id of the 120-film models from inquiry byte 100.
struct ModeCase {
  const char *name;
  uint8_t mode;
  uint8_t calibrationMode;
  uint32_t hasHwId;
  uint32_t holderOption;
};
void PrintTo(const ModeCase &c, std::ostream *os) {
  *os << c.name;
}

class Film120ModeTest : public OpenedTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Film120ModeTest, CalibrationModeAndHardwareId) {
  const ModeCase &c = GetParam();
  sim::OlderLineModel m = Model('<', 3200);
  m.modeBits = c.mode;
  Open(m);
  Inquiry q;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  EXPECT_EQ(device->m_ModeSelectPage[12], c.calibrationMode);
  EXPECT_EQ(device->m_bHasHwId, c.hasHwId);
  EXPECT_EQ(device->m_bHolderOption, c.holderOption);
  EXPECT_EQ(device->GetHardwareFlag(), c.hasHwId);
}

// In these rows the hardware id is present when bit 1 of the mode is clear, and the calibration
// mode is then 0. With bit 1 set the mode is 2, or 6 when bit 2 is set and bit 4 is not: 0x06
// gives 6 but 0x16 gives 2. Bit 6 alone decides the holder option, as 0x46 against 0x06 shows.
INSTANTIATE_TEST_SUITE_P(
    Modes, Film120ModeTest,
    ::testing::Values(ModeCase{"Mode16", 0x16, 2, 0, 0}, ModeCase{"Mode12", 0x12, 2, 0, 0},
                      ModeCase{"Mode06", 0x06, 6, 0, 0}, ModeCase{"Mode02", 0x02, 2, 0, 0},
                      ModeCase{"Mode00", 0x00, 0, 1, 0}, ModeCase{"Mode04", 0x04, 0, 1, 0},
                      ModeCase{"Mode46", 0x46, 6, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OpenedTest, Film120AreaFollowsTheHolderInTheStatus) {
  Open(Model('<', 3200));
  const auto inq = scanner->Inquiry();
  // Words in the inquiry data are stored low byte first.
  auto u16 = [&](int o) { return static_cast<uint16_t>(inq[o] | inq[o + 1] << 8); };
  std::array<uint8_t, 18> status{};
  status[0] = 1;
  status[10] = 0x02;  // the 135 holder
  scanner->SetStatusRecord(status);
  const size_t before = scanner->Commands().size();
  Inquiry q;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  std::vector<Cdb> sent = Since(*scanner, before);
  ASSERT_EQ(sent.size(), 1u);
  // The signed inquiry is served from the cache, so the one command sent is the status read, whose
  // length 0x12 matches the 18 bytes of the record.
  EXPECT_EQ(sent[0], (Cdb{0xDD, 0, 0, 0, 0x12, 0}));
  EXPECT_EQ(q.U16(41), u16(108));
  EXPECT_EQ(q.U16(43), u16(110));

  // The status still names the 135 holder, so the switch from the words at 108 and 110 to those at
  // 112 and 114 is due to this flag alone.
  device->m_bLargeArea = 1;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  EXPECT_EQ(q.U16(41), u16(112));
  EXPECT_EQ(q.U16(43), u16(114));
}

TEST_F(OpenedTest, Film120WithoutCachedCalibrationIsDue) {
  Open(Model('<', 3200));  // mode bits 0x20: the scanner reports its calibration state
  Inquiry q;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  EXPECT_EQ(zk58::cacheCapable, 1u);
  EXPECT_EQ(zk58::calibrationDue, 1u);
  // The flag records that the stored calibration has been looked at once. The next test shows what
  // it changes.
  EXPECT_EQ(zk58::storedCalibrationChecked, 1u);
}

TEST_F(OpenedTest, Film120CachedCalibrationIsCurrentUntil110Scans) {
  Open(Model('<', 3200));
  fs::create_directories(tavro::folders::LocalAppData());
  // One byte of content is enough for the check below to call the calibration current.
  std::ofstream(tavro::folders::LocalAppData() / "120WhiteCaliData.raw") << "x";
  zk58::cacheCapable = 1;
  zk58::holderPresent = 1;  // the old 120 holder: the count is this load's own
  zk58::holder120 = 1;
  // 109 is the last count that passes and 110 the first that fails, so both sides of the limit are
  // tested.
  zk58::scansSinceCalibration = 109;
  EXPECT_EQ(device->Is120CalibrationCurrent(), 1);
  zk58::scansSinceCalibration = 110;
  EXPECT_EQ(device->Is120CalibrationCurrent(), 0);
  Inquiry q;
  // The inquiry runs the same check with the count at 110 and marks the calibration as due.
  device->GetInquiryData(q.get());
  EXPECT_EQ(zk58::calibrationDue, 1u);
  // Once the check has run, the cache is accepted whatever the count.
  EXPECT_EQ(device->Is120CalibrationCurrent(), 1);
}

// A CHECK CONDITION limited to INQUIRY commands, with the standard SCSI sense for a unit that is
// becoming ready: key 2, code 4, qualifier 1.
ScsiFault InquiryNotReady() {
  ScsiFault check;
  check.kind = ScsiFault::Kind::CheckCondition;
  check.opcode = 0x12;
  check.senseKey = 2;
  check.asc = 4;
  check.ascq = 1;
  return check;
}

// A failed INQUIRY is a failed inquiry: the caller sees 0 and reads the sense through
// command 18, and the next inquiry that succeeds answers 1 again.
TEST_F(OpenedTest, InquiryFailureFailsWithTheSenseAsErrorWord) {
  sim::OlderLineModel m = Model('A');
  // One broken signature byte is enough to make the inquiry command ask the scanner. With the
  // cached data it would never meet the fault.
  m.inquiryBytes = {{120, 0}};
  Open(m);
  scanner->InjectFault(InquiryNotReady());
  Inquiry q;
  EXPECT_EQ(device->GetInquiryData(q.get()), 0);
  // The error word packs key, code and qualifier as 2 << 16, 4 << 8 and 1, which gives 0x20401.
  EXPECT_EQ(device->GetLastError(), 0x20401u);
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  EXPECT_EQ(q.U16(117), 'A');
}

TEST_F(DeviceTest, OpenFailsWhenItsOwnInquiryFails) {
  sim::OlderLineModel m = Model('A');
  m.inquiryBytes = {{120, 0}, {121, 0}, {122, 0}};
  auto scanner = Plug(0, m);
  Descriptor d;
  ASSERT_EQ(device->FindFirstScanner(d.get()), 1);
  // The fault goes in after the find, so it meets the INQUIRY that the open sends itself.
  scanner->InjectFault(InquiryNotReady());
  EXPECT_EQ(device->OpenScanner(d.get()), 0);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
  EXPECT_EQ(device->ModelCode(), 0);
  // The open left no transport: the status command finds no scanner, and the error word
  // still says why the open failed.
  ScannerStatusBlock status{0x2F, 0};
  EXPECT_EQ(device->GetScannerStatus(&status), 0);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
}

// Log folder and model log.
class LogFolderTest : public OpenedTest {
 protected:
  void SetUp() override {
    OpenedTest::SetUp();
    // The process id keeps test processes that run side by side out of each other's folder.
    folder = fs::path(::testing::TempDir()) / ("zk58log_" + std::to_string(::getpid()));
    // A folder left by an earlier run with the same process id would otherwise add its old logs.
    fs::remove_all(folder);
    fs::create_directories(folder);
    folderText = folder.string() + "/";
  }
  void TearDown() override {
    fs::remove_all(folder);
    OpenedTest::TearDown();
  }
  fs::path folder;
  std::string folderText;
};

TEST_F(LogFolderTest, ModelLogNamedByModelStartsWithTheHardwareIdLine) {
  Open(Model('A'));
  Inquiry q;
  device->GetInquiryData(q.get());
  EXPECT_EQ(device->SetLogFolder(folderText.c_str()), 1);
  EXPECT_EQ(device->m_bLogEnabled, 1u);
  EXPECT_EQ(ReadFile(folder / "ZM38_LOG.TXT"), "Without HW ID , will do dark calibration .\n");
  // Setting the folder wrote the hardware id line. This second inquiry, now with logging on,
  // appends the firmware line.
  device->GetInquiryData(q.get());
  EXPECT_EQ(ReadFile(folder / "ZM38_LOG.TXT"),
            "Without HW ID , will do dark calibration .\nFirmware Version : 1.10\n");
}

// The clock line names byte 17 of the last status command's record: the inquiry's own
// status read does not keep it.
TEST_F(LogFolderTest, Film120LogNamesTheClockOfTheLastStatusCommand) {
  sim::OlderLineModel m = Model('<', 3200);
  m.modeBits = 0x00;  // own dark reference
  Open(m);
  scanner->SetStatusByte(17, 3);
  Inquiry q;
  device->GetInquiryData(q.get());
  device->SetLogFolder(folderText.c_str());
  // Byte 17 is already 3 in the scanner, but no status command has kept it yet, so the log names
  // the 36 clock.
  EXPECT_EQ(ReadFile(folder / "120_LOG.TXT"), "With HW ID , doesn't do dark calibration .\n36Mz clock .\n");
  ScannerStatusBlock status{0, 0};
  ASSERT_EQ(device->GetScannerStatus(&status), 1);
  device->SetLogFolder(folderText.c_str());
  // Setting the folder again starts the file over. Appending would leave four lines here instead
  // of two.
  EXPECT_EQ(ReadFile(folder / "120_LOG.TXT"), "With HW ID , doesn't do dark calibration .\n24Mz clock .\n");
}

TEST_F(LogFolderTest, NullFolderTurnsLoggingOffAndKeepsTheFolder) {
  Open(Model('A'));
  device->SetLogFolder(folderText.c_str());
  EXPECT_EQ(device->SetLogFolder(nullptr), 1);
  EXPECT_EQ(device->m_bLogEnabled, 0u);
  EXPECT_EQ(device->m_strLogFolder, fs::path(folderText));
  Inquiry q;
  device->GetInquiryData(q.get());
  // The inquiry after the null call adds no firmware line, so the file still holds just the first
  // one.
  EXPECT_EQ(ReadFile(folder / "ZM38_LOG.TXT"), "Without HW ID , will do dark calibration .\n");
}

TEST_F(LogFolderTest, UnwritableFolderLeavesLoggingOnWithoutAFile) {
  Open(Model('A'));
  const std::string missing = (folder / "missing").string() + "/";
  // The call succeeds although the folder does not exist. The last check makes sure the driver
  // does not create it either.
  EXPECT_EQ(device->SetLogFolder(missing.c_str()), 1);
  EXPECT_EQ(device->m_bLogEnabled, 1u);
  Inquiry q;
  EXPECT_EQ(device->GetInquiryData(q.get()), 1);
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

}  // namespace
}  // namespace device_test
