// The transport's ASPI-style request entry and its retry wrapper against the simulated
// scanner: record checks, data moved by phase, bridge reset on a bad phase, and the
// retry rules for BUSY and sense.
#include <fstream>

#include "transport_fixture.h"

namespace transport_test {
namespace {

using Kind = sim::ScsiFault::Kind;

// One request record, or one scanner fault, and what the entry makes of it. `result` is expected
// both as the return value and as the record's requestStatus.
struct EntryCase {
  const char *name;
  uint8_t command;
  uint8_t cdbLength;
  uint8_t target;
  std::vector<sim::ScsiFault> faults;
  uint8_t result;
  int targetStatus;  // -1: not checked
  bool stillOpen;
};
void PrintTo(const EntryCase &c, std::ostream *os) {
  *os << c.name;
}

class AspiEntryTest : public TransportTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(AspiEntryTest, EntryChecksTheRecordAndFollowsThePhase) {
  const EntryCase &c = GetParam();
  auto scanner = Plug(0);
  for (const auto &f : c.faults) scanner->InjectFault(f);
  auto t = Open(0);
  // The filler shows whether data arrived: "ZEL" at offset 120 can only come from the scanner's
  // answer.
  std::vector<uint8_t> inq(164, 0xEE);
  // No direction flag: the entry moves data the way the phase byte asks.
  SrbRequest r = MakeRequest({0x12, 0, 0, 0, 164, 0}, 0, inq.data(), 164);
  // MakeRequest has filled in a valid record; these three fields are then overwritten so that a
  // case can spoil exactly one of them.
  r.command = c.command;
  r.cdbLength = c.cdbLength;
  r.target = c.target;
  EXPECT_EQ(t->SendASPI32Request(&r), c.result);
  EXPECT_EQ(r.requestStatus, c.result);
  if (c.targetStatus >= 0) {
    EXPECT_EQ(r.targetStatus, c.targetStatus);
  }
  EXPECT_EQ(t->IsOpen(), c.stillOpen);
  // A completed request with target status 8 (BUSY) brought no inquiry data, so completion alone
  // is not enough to look into the buffer.
  if (c.result == kSrbComplete && c.targetStatus == 0) {
    EXPECT_EQ(std::string(inq.begin() + 120, inq.begin() + 123), "ZEL");
  }
}

sim::ScsiFault Fault(Kind kind, uint8_t value = 0, int count = 1) {
  sim::ScsiFault f;
  f.kind = kind;
  f.value = value;
  f.count = count;
  return f;
}

// Record errors are refused with the device left open. BUSY counts as complete here with target
// status 8, which leaves repeating to the retry wrapper. A bad phase and status 0xFF both end in
// an error with the device closed, while status 0x18 is an error that keeps it open.
INSTANTIATE_TEST_SUITE_P(
    Records, AspiEntryTest,
    ::testing::Values(EntryCase{"good", 2, 6, 0, {}, 1, 0, true},
                      EntryCase{"badCommand", 3, 6, 0, {}, 0x80, -1, true},
                      EntryCase{"badCdbLength", 2, 10, 0, {}, 0xE0, -1, true},
                      EntryCase{"badTarget", 2, 6, 1, {}, 0x81, -1, true},
                      EntryCase{"busyIsDone", 2, 6, 0, {Fault(Kind::Busy)}, 1, 8, true},
                      EntryCase{"errorStatus", 2, 6, 0, {Fault(Kind::ErrorStatus, 0x18)}, 4, 0x18, true},
                      EntryCase{
                          "badPhaseResetsAndCloses", 2, 6, 0, {Fault(Kind::WrongPhase, 5)}, 4, -1, false},
                      EntryCase{"statusFFCloses", 2, 6, 0, {Fault(Kind::ErrorStatus, 0xFF)}, 4, -1, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransportTest, BadPhaseResetsTheBridgeBeforeClosing) {
  auto scanner = Plug(0);
  scanner->InjectFault(Fault(Kind::WrongPhase, 5));
  auto t = Open(0);
  // Drops the port writes of the open, so portData holds those of this request and its reset. The
  // sequence counter is not affected by this: the count of 2 below still includes the open's run.
  scanner->ClearTrace();
  SrbRequest r = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(t->SendASPI32Request(&r), kSrbError);
  std::vector<uint8_t> portData;
  for (const auto &e : scanner->Trace()) {
    if (e.op == Op::RegisterWrite && e.request == kBridgePortData) portData.push_back(e.data[0]);
  }
  // The select run, then 0, 1, 2 and a wake-up run ending in 0x30.
  std::vector<uint8_t> tail(portData.end() - 13, portData.end());
  // Of the last 13 port values, entry 0 is still the one before the reset, entries 1 to 3 are its
  // 0, 1, 2, and the remaining nine belong to the wake-up run.
  EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 1, tail.begin() + 4), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(tail[11], 0x30);
  EXPECT_EQ(scanner->SequenceCount(0x30), 2);  // the open's and the reset's
}

// A series of faults and what the retry wrapper should do about it, measured by the time waited
// and by the commands sent.
struct RetryCase {
  const char *name;
  std::vector<sim::ScsiFault> faults;
  uint8_t result;
  uint32_t waitedMs;
  size_t commands;  // command blocks the scanner saw
};
void PrintTo(const RetryCase &c, std::ostream *os) {
  *os << c.name;
}

class AspiRetryTest : public TransportTest, public ::testing::WithParamInterface<RetryCase> {};

// The result alone cannot tell a retry from a first success, so the simulated waiting time and the
// number of commands are checked as well.
TEST_P(AspiRetryTest, RetriesBusyAndIllegalRequestOnly) {
  const RetryCase &c = GetParam();
  auto scanner = Plug(0);
  for (const auto &f : c.faults) scanner->InjectFault(f);
  auto t = Open(0);
  uint8_t inq[164] = {};
  const uint64_t before = tavro::clock::SimulatedTimeUs();
  EXPECT_EQ(t->InquiryRetry(inq), c.result);
  const uint64_t elapsed = WaitedMsSince(before);
  EXPECT_GE(elapsed, c.waitedMs);
  EXPECT_LT(elapsed, c.waitedMs + 150);  // less than one more wait
  EXPECT_EQ(scanner->Commands().size(), c.commands);
}

// A CHECK CONDITION tied to opcode 0x12, so the fault meets the inquiry and not the sense request
// that follows it.
sim::ScsiFault Check(uint8_t key, uint8_t asc, int count) {
  sim::ScsiFault f = Fault(Kind::CheckCondition, 0, count);
  f.opcode = 0x12;
  f.senseKey = key;
  f.asc = asc;
  return f;
}

// Each retry waits 200 ms: three BUSY answers make 600 ms and 4 commands. A failed inquiry is
// followed by a sense request, so two illegal requests and a success make 2 * 2 + 1 = 5 commands.
// Not ready is not retried, hence 2 commands and no wait. Endless BUSY stops after 50 tries with
// 49 waits between them.
INSTANTIATE_TEST_SUITE_P(Rules, AspiRetryTest,
                         ::testing::Values(RetryCase{"goodAtOnce", {}, 1, 0, 1},
                                           RetryCase{"busyThreeTimes", {Fault(Kind::Busy, 0, 3)}, 1, 600, 4},
                                           RetryCase{"illegalRequestRetried", {Check(5, 5, 2)}, 1, 400, 5},
                                           RetryCase{"notReadyGivesUp", {Check(2, 4, 1)}, 4, 0, 2},
                                           RetryCase{
                                               "busyForever", {Fault(Kind::Busy, 0, 100)}, 4, 49 * 200, 50}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransportTest, DiagnosticFileIsCreatedInTheAppDataFolder) {
  // The process id keeps test processes running side by side out of each other's folder.
  auto home = std::filesystem::temp_directory_path() / ("zk58_diag_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  {
    // The transport lives in its own block so that it is destroyed before the file is read back.
    CUSBInterface t;
    EXPECT_TRUE(t.CreateDiagnosticFile("diag.txt", true));
  }
  std::ifstream in(home / "diag.txt");
  std::string line;
  std::getline(in, line);
  // The text is compared letter for letter, in the spelling the transport writes.
  EXPECT_EQ(line, "Create File Successed !");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace transport_test
