// The ZM41QK scanner object against the simulated scanners: find over the interface
// kinds with no transport left behind, open (firmware version, model flags, new DRAM,
// the factory tool), the inquiry block with the per-model resolution lists, the status
// command with its flags and retries, and the wait until the scanner accepts commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "device_fixture.h"
#include "folders.h"
#include "packedfield.h"
#include "scsirequest.h"
#include "statusretry.h"
#include "usbinterface.h"

namespace zm41qk_test {
namespace {

using zm41qk::State;

// Sense key 2 with ASC 4 and ASCQ 1 is the SCSI answer for a unit in the process of becoming
// ready; GetLastError packs the three as 0x20401. The fault meets the next count commands with
// this opcode, after which the scanner answers again.
sim::ScsiFault BecomingReady(int opcode, int count) {
  sim::ScsiFault f = Fault(Kind::CheckCondition, opcode, 0, count);
  f.senseKey = 2;
  f.asc = 4;
  f.ascq = 1;
  return f;
}

// The 0xA5 fill shows that noDevice is written by the search and not left over. It has to come
// before the model filter is set, which it would wipe.
TEST_F(Zm41qkDeviceTest, FindWithoutAScannerEndsAtKind2) {
  std::memset(&desc, 0xA5, sizeof desc);
  desc.acceptedModels = "[H1,";
  EXPECT_EQ(device->FindFirstScanner(&desc), 0);
  EXPECT_EQ(desc.noDevice, 2);
  EXPECT_EQ(zm41qk::m_Aspiemu, nullptr);
}

// Slots 0, 1 and 3 are empty and get skipped. deviceIndex is the slot, while m_FindIndex counts
// the scanners found from 0, so the second one gives 4 and 1. The third search fails and must
// leave the count at 1.
TEST_F(Zm41qkDeviceTest, FindFirstAndNextWalkTheScanners) {
  Plug(2, ProfileModel("zm41qk-91"));
  Plug(4, ProfileModel("zm41qk-91"));
  std::memset(&desc, 0, sizeof desc);
  desc.acceptedModels = "[H1,";
  ASSERT_EQ(device->FindFirstScanner(&desc), 1);
  EXPECT_EQ(desc.noDevice, 0);
  EXPECT_EQ(desc.deviceIndex, 2);
  EXPECT_EQ(zm41qk::m_Aspiemu, nullptr);
  ASSERT_EQ(device->FindNextScanner(&desc), 1);
  EXPECT_EQ(desc.deviceIndex, 4);
  EXPECT_EQ(device->m_FindIndex, 1u);
  EXPECT_EQ(device->FindNextScanner(&desc), 0);
  EXPECT_EQ(desc.noDevice, 2);
  EXPECT_EQ(device->m_FindIndex, 1u);  // taken back
  EXPECT_EQ(zm41qk::m_Aspiemu, nullptr);
}

TEST_F(Zm41qkDeviceTest, OpenOfAnotherKindOpensNothing) {
  Plug(0, ProfileModel("zm41qk-91"));
  for (uint8_t kind : {1, 2, 7}) {
    SCOPED_TRACE(kind);
    std::memset(&desc, 0, sizeof desc);
    desc.acceptedModels = "[H1,";
    ASSERT_EQ(device->FindFirstScanner(&desc), 1);
    // The find has just filled the descriptor for a scanner that is there, so the changed kind
    // alone makes the open fail.
    desc.noDevice = kind;
    EXPECT_EQ(device->OpenScanner(&desc), 0);
    EXPECT_EQ(zm41qk::m_Aspiemu, nullptr);
  }
}

TEST_F(Zm41qkDeviceTest, OpenSetsVersionFlagsAndIdentity) {
  struct Case {
    const char *name;
    const char *profile;
    std::map<std::string, std::string> values;
    float version;
    uint32_t singleResolution, modeBit;
    uint8_t newDram;
  };
  // The same mode bits act by model: 0x22 sets inquiryModeBit on the zm41qk-49 and
  // singleResolution on the zm41qk-91. On the latter, either a stored model of 5 or mode bits of 0
  // makes newDram 0.
  const Case cases[] = {
      {"revision103", "zm41qk-49", {{"revision", "1.03"}}, 1.031f, 0, 0, 1},
      {"revision210", "zm41qk-49", {{"revision", "2.10"}}, 2.101f, 0, 0, 1},
      {"modeBitOn49", "zm41qk-49", {{"mode_bits", "0x22"}}, 1.001f, 0, 1, 1},
      {"modeBitOn91", "zm41qk-91", {{"mode_bits", "0x22"}}, 1.001f, 1, 0, 1},
      {"oldDramModelCode", "zm41qk-91", {{"stored_model", "5"}}, 1.001f, 0, 0, 0},
      {"oldDramModeBits", "zm41qk-91", {{"mode_bits", "0"}}, 1.001f, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh fixture. The framework also runs SetUp before the body and TearDown
    // after it, so both run twice in a row here and have to bear that.
    SetUp();
    OpenModel(c.profile, c.values);
    ASSERT_NE(zm41qk::m_Aspiemu, nullptr);
    EXPECT_EQ(std::string(desc.vendor, 3), "ZEL");
    // The digits plus a thousandth: "1.03" is 1.031, "1.00" 1.001.
    EXPECT_FLOAT_EQ(State().firmwareVersion, c.version);
    EXPECT_EQ(State().singleResolution, c.singleResolution);
    EXPECT_EQ(State().inquiryModeBit, c.modeBit);
    EXPECT_EQ(State().newDram, c.newDram);
    EXPECT_STREQ(State().caption, "TavroScope");
    EXPECT_EQ(device->ModelCode(), ProfileModel(c.profile).modelCode);
    TearDown();
  }
}

TEST_F(Zm41qkDeviceTest, FactoryToolInTheCurrentFolderSetsTheFlag) {
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "tool";
  std::filesystem::create_directories(folder);
  // The current folder belongs to the whole process, so it is put back at the end; otherwise later
  // tests would run inside the tool folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  OpenModel("zm41qk-91");
  EXPECT_EQ(State().factoryTest, 0u);
  // The temporary stream closes at the end of this statement, so the file exists when the second
  // open looks for it. The first open, in the same folder without the file, leaves the flag at 0.
  std::ofstream(folder / "pavlek.exe") << "tool";
  EXPECT_EQ(device->OpenScanner(&desc), 1);
  EXPECT_EQ(State().factoryTest, 1u);
  std::filesystem::current_path(before);
}

struct InquiryCase {
  const char *name;
  const char *profile;
  uint16_t forceModel;   // the model code the object's inquiry is given (0: the scanner's)
  uint8_t statusSensor;  // status byte 12 before the status command
  uint16_t maxResolution;
  std::vector<uint16_t> resolutions;
  uint32_t singleResolution, reversed, limit3600;
};
void PrintTo(const InquiryCase &c, std::ostream *os) {
  *os << c.name;
}

// Zm41qkDeviceTest already is a gtest fixture, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class InquiryTest : public Zm41qkDeviceTest, public ::testing::WithParamInterface<InquiryCase> {};

TEST_P(InquiryTest, PerModelRowIsApplied) {
  const InquiryCase &c = GetParam();
  auto scanner = OpenModel(c.profile);
  if (c.forceModel) {
    // The model code is changed in the object's copy after the open, so that a row can be reached
    // without a scanner of that model: the row follows this copy, not the plugged scanner.
    device->m_InquiryData[116] = static_cast<uint8_t>(c.forceModel);
    device->m_InquiryData[117] = 0;
  }
  // Has to be set before the status command, which in turn runs before the inquiry: on the
  // zm41qk-49 this byte decides between a maximum of 3600 and one of 7200.
  scanner->SetStatusByte(12, c.statusSensor);
  ScannerStatusBlock status{0, 0};
  ASSERT_EQ(device->GetScannerStatus(&status), 1);
  InquiryBlock block;
  std::memset(&block, 0xEE, sizeof block);
  block.length = kInquiryBlockLength;
  ASSERT_EQ(device->GetInquiryData(&block), 1);
  EXPECT_EQ(block.length, kInquiryBlockLength);
  EXPECT_EQ(std::string(block.vendor, 3), "ZEL");
  std::vector<uint16_t> want = c.resolutions;
  // The list is compared over its full 20 entries, so the command has to write zeros behind the
  // last resolution; the 0xEE fill would show entries it left alone.
  want.resize(20, 0);
  EXPECT_EQ(std::vector<uint16_t>(block.resolutions, block.resolutions + 20), want);
  EXPECT_EQ(State().maxResolution, c.maxResolution);
  EXPECT_EQ(State().singleResolution, c.singleResolution);
  EXPECT_EQ(State().reversedTransport, c.reversed);
  EXPECT_EQ(State().limit3600, c.limit3600);
}

const std::vector<uint16_t> k3600List = {300, 600, 900, 1200, 1800, 2400, 3600};
const std::vector<uint16_t> k7200List = {300, 600, 900, 1200, 1800, 2400, 3600, 4800, 6000, 7200};
const std::vector<uint16_t> k5000List = {250, 500, 1000, 2500, 5000, 7500, 10000};

// maxResolution is not simply the end of the list: the zm41qk-49 with sensor flag 1 lists up to
// 7200 with a maximum of 3600, the zm41qk-91 lists 10000 with 5000, and the code 'A' gets the 3600
// list with 7200. limit3600 is 0 in one row alone, the zm41qk-49 with flag 0.
INSTANTIATE_TEST_SUITE_P(
    Models, InquiryTest,
    ::testing::Values(InquiryCase{"model44", "zm41qk-44", 0, 0, 3600, k3600List, 0, 0, 1},
                      InquiryCase{"model49SensorFlag1", "zm41qk-49", 0, 1, 3600, k7200List, 0, 0, 1},
                      InquiryCase{"model49SensorFlag0", "zm41qk-49", 0, 0, 7200, k7200List, 0, 0, 0},
                      InquiryCase{"model72", "zm41qk-72", 0, 1, 5000, k5000List, 1, 1, 1},
                      InquiryCase{"model91", "zm41qk-91", 0, 0, 5000, k5000List, 1, 1, 1},
                      InquiryCase{"model58", "zm41qk-91", 58, 0, 5000, {250, 500, 1000, 2500, 5000}, 0, 0, 1},
                      InquiryCase{"otherModel", "zm41qk-91", 'A', 0, 7200, k3600List, 0, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// A scanner that stays becoming ready: the status command gives up after its bound with
// the scanner's word, so that the library's other commands and the poller's next round are
// not held for good.
TEST_F(Zm41qkDeviceTest, StatusOfAScannerStuckBecomingReadyFailsAfterTheBound) {
  auto scanner = OpenModel("zm41qk-44");
  // A count this high does not run out within the test, so the time bound is what ends the
  // command.
  scanner->InjectFault(BecomingReady(0xDD, 1 << 30));
  const uint32_t start = tavro::clock::TickCount();
  ScannerStatusBlock status{0, 0};
  EXPECT_EQ(device->GetScannerStatus(&status), 0);
  const uint32_t waited = tavro::clock::TickCount() - start;
  EXPECT_GT(waited, scsi::kStatusBecomingReadyLongestMs);
  // A round of read and wait takes 3100 ms (see StatusRetries), so the command may end up to one
  // round after the bound; 3500 leaves a little room.
  EXPECT_LE(waited, scsi::kStatusBecomingReadyLongestMs + 3500);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
  scanner->ClearFaults();
}

TEST_F(Zm41qkDeviceTest, InquiryOtherLengthHasNoListAndTheLetterFlagSetsByte6) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> values;
    uint8_t length;
    bool list;
    uint8_t byte6;
  };
  const Case cases[] = {
      {"plain173", {}, 173, true, 27},
      {"letterF", {{"inquiry_144", "0x46"}}, 173, true, 29},
      {"length172", {}, 172, false, 27},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    OpenModel("zm41qk-91", c.values);
    InquiryBlock block;
    std::memset(&block, 0xEE, sizeof block);
    block.length = c.length;
    ASSERT_EQ(device->GetInquiryData(&block), 1);
    EXPECT_EQ(block.inquiryFlags, c.byte6);
    // Inquiry bytes 132 to 163 come with the data; the list covers them and beyond.
    EXPECT_EQ(block.resolutions[0] == 250, c.list);
    // Both checks compare a condition with c.list, so length 172 demands the opposite: entry 0 is
    // not 250 and entry 19 is not 0. The 0xEE fill keeps entry 19 from being 0 by chance.
    EXPECT_EQ(block.resolutions[19] == 0, c.list);
    TearDown();
  }
}

TEST_F(Zm41qkDeviceTest, InquiryWithoutACacheReadsBehindTheLengthByte) {
  auto scanner = OpenModel("zm41qk-49");
  // Zeroed inquiry data means that nothing is cached and makes the command send a new INQUIRY
  // (0x12). The commands are counted from after the open, so the open's own inquiries do not
  // matter.
  std::memset(device->m_InquiryData, 0, sizeof device->m_InquiryData);
  const size_t before = CommandsOf(*scanner, 0x12).size();
  InquiryBlock block;
  std::memset(&block, 0, sizeof block);
  block.length = kInquiryBlockLength;
  ASSERT_EQ(device->GetInquiryData(&block), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0x12).size(), before + 1);
  EXPECT_EQ(block.length, kInquiryBlockLength);
  EXPECT_EQ(std::string(block.vendor, 3), "ZEL");
  // The firmware revision replaced the standard one, and the model row applied.
  EXPECT_EQ(std::string(block.revision, 4), scanner->Model().firmware);
  EXPECT_EQ(Packed(block.resolutions[9]), 7200);
}

// A failed INQUIRY fails the open (deleting its transport) and the inquiry command, with
// the sense left for command 18: no open with an empty vendor, product and revision, and no inquiry block
// left as the caller filled it reported as answered.
TEST_F(Zm41qkDeviceTest, OpenFailsWhenItsOwnInquiryFails) {
  auto scanner =
      Plug(0, ProfileModel("zm41qk-49", {{"inquiry_120", "0"}, {"inquiry_121", "0"}, {"inquiry_122", "0"}}));
  std::memset(&desc, 0, sizeof desc);
  desc.acceptedModels = "[H1,";
  ASSERT_EQ(device->FindFirstScanner(&desc), 1);
  // Injected after the find and for a single command, so that the INQUIRY of the open is the one
  // that fails.
  scanner->InjectFault(BecomingReady(0x12, 1));
  EXPECT_EQ(device->OpenScanner(&desc), 0);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
  EXPECT_EQ(device->ModelCode(), 0);
  // The open left no transport: the status command finds no scanner, and the error word
  // still says why the open failed.
  ScannerStatusBlock status{0x2F, 0};
  EXPECT_EQ(device->GetScannerStatus(&status), 0);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
}

TEST_F(Zm41qkDeviceTest, InquiryCommandFailsWhenTheInquiryFails) {
  auto scanner = OpenModel("zm41qk-49");
  // With the cached data in place no INQUIRY would be sent and the fault would not be met. Its
  // count of 1 lets the second call succeed.
  std::memset(device->m_InquiryData, 0, sizeof device->m_InquiryData);
  scanner->InjectFault(BecomingReady(0x12, 1));
  InquiryBlock block;
  std::memset(&block, 0xA5, sizeof block);
  block.length = kInquiryBlockLength;
  EXPECT_EQ(device->GetInquiryData(&block), 0);
  EXPECT_EQ(device->GetLastError(), 0x20401u);
  // The next inquiry that succeeds answers again.
  ASSERT_EQ(device->GetInquiryData(&block), 1);
  EXPECT_EQ(std::string(block.vendor, 3), "ZEL");
}

struct StatusCase {
  const char *name;
  std::map<int, uint8_t> bytes;
  uint32_t asked, found;
  uint32_t holderPresent, holderVariant;
};
void PrintTo(const StatusCase &c, std::ostream *os) {
  *os << c.name;
}

class StatusTest : public Zm41qkDeviceTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, FlagsFollowTheStatusBytes) {
  const StatusCase &c = GetParam();
  auto scanner = OpenModel("zm41qk-49");
  for (const auto &[at, value] : c.bytes) scanner->SetStatusByte(at, value);
  // Marks the one-time film step as done, so that the transport holder does not set off a film
  // movement in these cases. The 0xFFFF below shows that the result is written even when it is 0.
  State().firstVariantStepDone = 1;
  ScannerStatusBlock status{c.asked, 0xFFFF};
  ASSERT_EQ(device->GetScannerStatus(&status), 1);
  EXPECT_EQ(status.status, c.found);
  EXPECT_EQ(State().holderPresent, c.holderPresent);
  EXPECT_EQ(State().holderVariant, c.holderVariant);
}

// With the default bytes 0x0F of 0x1F comes back. Status byte 6 decides the holder bits: 0x01
// loses 0x04 (0x0B), 0x00 loses 0x02 as well (0x09), and 0x25 sets 0x10. holderPresent does not
// follow bit 0x02: it is 0 for the plain holder, which still reports that bit. holderVariant is 1
// in the first row alone, where 0x04 is both asked for and found.
INSTANTIATE_TEST_SUITE_P(Flags, StatusTest,
                         ::testing::Values(StatusCase{"transportHolder", {}, 0x1F, 0x0F, 1, 1},
                                           StatusCase{"maskZero", {}, 0, 0, 1, 0},
                                           StatusCase{"notReady", {{0, 2}}, 0x01, 0, 1, 0},
                                           StatusCase{"plainHolder", {{6, 0x01}}, 0x1F, 0x0B, 0, 0},
                                           StatusCase{"noHolder", {{6, 0x00}}, 0x1F, 0x09, 0, 0},
                                           StatusCase{"endOfFilm", {{6, 0x25}}, 0x10, 0x10, 1, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// firstVariantStepDone is not set here, so the first status that asks for 0x04 sends one 0xD1
// command and takes focus 321 from storedFocus[1]. Commands are counted from a recorded place in
// the log, which shows that the second status sends none.
TEST_F(Zm41qkDeviceTest, StatusStepsTheFilmOnceOnTheFirstVariantHolder) {
  auto scanner = OpenModel("zm41qk-49");
  State().storedFocus[1] = 321;
  ScannerStatusBlock status{0x04, 0};
  const size_t before = scanner->Commands().size();
  ASSERT_EQ(device->GetScannerStatus(&status), 1);
  EXPECT_EQ(status.status, 0x04u);
  EXPECT_EQ(CommandsOf(*scanner, 0xD1, before).size(), 1u);
  EXPECT_EQ(scanner->FilmSteps(), 1);  // direction 1 on a forward transport: function 0
  EXPECT_EQ(device->m_FocusPosition, 321);
  const size_t again = scanner->Commands().size();
  ASSERT_EQ(device->GetScannerStatus(&status), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xD1, again).size(), 0u);
}

TEST_F(Zm41qkDeviceTest, StatusEndOfFilmEndsTheSingleFrameHolderMode) {
  auto scanner = OpenModel("zm41qk-91");
  State().singleFrameHolderMode = 1;
  // The same value gives bit 0x10 in StatusTest; here the status command also has to clear the
  // mode set above.
  scanner->SetStatusByte(6, 0x25);
  ScannerStatusBlock status{0x10, 0};
  ASSERT_EQ(device->GetScannerStatus(&status), 1);
  EXPECT_EQ(State().singleFrameHolderMode, 0u);
}

TEST_F(Zm41qkDeviceTest, StatusRetries) {
  struct Case {
    const char *name;
    std::vector<sim::ScsiFault> faults;
    int result;
    uint32_t waitedMs;
  };
  sim::ScsiFault other = Fault(Kind::CheckCondition, 0xDD);
  other.senseKey = 4;
  other.asc = 0x44;
  // A read costs 100 ms and each failed one a further 3000 ms: three failures and a success make 4
  // x 100 + 3 x 3000 = 9400 ms, while a failure with another sense ends after 3100 ms without a
  // retry.
  const Case cases[] = {
      // Polled every 3.1 s until the scanner is ready.
      {"becomingReadyThreeTimes", {BecomingReady(0xDD, 3)}, 1, 4 * 100 + 3 * 3000},
      {"otherError", {other}, 0, 100 + 3000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto scanner = OpenModel("zm41qk-91");
    for (const auto &f : c.faults) scanner->InjectFault(f);
    ScannerStatusBlock status{0x08, 0};
    const uint32_t start = tavro::clock::TickCount();
    EXPECT_EQ(device->GetScannerStatus(&status), c.result);
    const uint32_t elapsed = tavro::clock::TickCount() - start;
    EXPECT_GE(elapsed, c.waitedMs);
    // The slack of 1000 ms is less than a round of 3100, so one retry too many would show.
    EXPECT_LT(elapsed, c.waitedMs + 1000);
    EXPECT_EQ(status.status, c.result ? 0x08u : 0u);
    TearDown();
  }
  // Without a transport the status fails after the one wait that follows the failed read:
  // no further read is tried.
  SetUp();
  ScannerStatusBlock status{0x08, 0};
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_EQ(device->GetScannerStatus(&status), 0);
  const uint32_t elapsed = tavro::clock::TickCount() - start;
  EXPECT_GE(elapsed, 100u + 3000u);
  EXPECT_LT(elapsed, 100u + 3000u + 1000u);
  EXPECT_EQ(status.status, 0u);
}

class Zm41qkStatusRetry : public Zm41qkDeviceTest,
                          public ::testing::WithParamInterface<tavrotest::StatusRetryCase> {};

TEST_P(Zm41qkStatusRetry, RetriesByTheErrorWord) {
  const tavrotest::StatusRetryCase &c = GetParam();
  auto scanner = OpenModel("zm41qk-91");
  scanner->InjectFault(c.Fault());
  const size_t before = scanner->Commands().size();
  ScannerStatusBlock status{0x08, 0};
  EXPECT_EQ(device->GetScannerStatus(&status), c.result);
  // Counts the status reads sent since the recorded place, so those of the open are left out;
  // c.reads includes the first try as well as the retries.
  EXPECT_EQ(CommandsOf(*scanner, 0xDD, before).size(), c.reads);
  EXPECT_EQ(status.status, c.result ? 0x08u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Status, Zm41qkStatusRetry, ::testing::ValuesIn(tavrotest::kStatusRetryCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Two not-ready answers mean three commands, the last of which succeeds, and at least 2000 ms of
// waiting in total.
TEST_F(Zm41qkDeviceTest, TestUnitReadyWaitsWhileBecomingReady) {
  auto scanner = OpenModel("zm41qk-91");
  scanner->InjectFault(BecomingReady(0x00, 2));
  const size_t before = CommandsOf(*scanner, 0x00).size();
  const uint32_t start = tavro::clock::TickCount();
  zm41qk::TestUnitReady(*device);
  EXPECT_GE(tavro::clock::TickCount() - start, 2000u);
  EXPECT_EQ(CommandsOf(*scanner, 0x00).size(), before + 3);
  // Another error ends the wait at once.
  sim::ScsiFault other = Fault(Kind::CheckCondition, 0x00);
  other.senseKey = 5;
  other.asc = 0x24;
  scanner->InjectFault(other);
  const size_t next = CommandsOf(*scanner, 0x00).size();
  zm41qk::TestUnitReady(*device);
  EXPECT_EQ(CommandsOf(*scanner, 0x00).size(), next + 1);
}

}  // namespace
}  // namespace zm41qk_test
