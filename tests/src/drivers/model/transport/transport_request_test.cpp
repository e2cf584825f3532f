// The transport's request cycle against the simulated older-line scanner: the exact
// bridge cycles of a request, the data phases by size, the busy and data-phase waits on
// the clock, CHECK CONDITION with its sense, phase and status errors, the second request
// form and the step log.
#include <fstream>
#include <sstream>

#include "firmwareimage.h"
#include "folders.h"
#include "transport_fixture.h"

namespace transport_test {
namespace {

using Kind = sim::ScsiFault::Kind;

// A fault for one opcode, so that other commands in the same test, such as a sense request, are
// not hit by it. `bytes` is the count a short read delivers.
sim::ScsiFault Fault(Kind kind, int opcode, uint8_t value = 0, uint32_t bytes = 0) {
  sim::ScsiFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.value = value;
  f.bytes = bytes;
  return f;
}

// The entries after the command block of the last request: what follows the sixth EPP
// data write after the last port-data write.
std::vector<sim::TraceEntry> AfterCommandBlock(const std::vector<sim::TraceEntry> &trace) {
  // Each select writes port data, so the last such write marks the start of the last request.
  // Without any, the search starts at the beginning of the trace.
  size_t lastSelect = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].op == Op::RegisterWrite && trace[i].request == kBridgePortData) lastSelect = i;
  }
  size_t writes = 0, i = lastSelect;
  // Six data writes are the six bytes of the command block. The loop ends one past the sixth; with
  // fewer than six it runs to the end and the result is empty.
  for (; i < trace.size() && writes < 6; ++i) {
    writes += trace[i].op == Op::RegisterWrite && trace[i].request == kBridgeEppDataWrite;
  }
  return {trace.begin() + i, trace.end()};
}

// The announced bulk transfers as pairs of direction and byte count, in order. Direction is 1 for
// data to the scanner and 0 for data from it.
std::vector<std::pair<uint32_t, uint32_t>> BulkSetups(const std::vector<sim::TraceEntry> &t) {
  std::vector<std::pair<uint32_t, uint32_t>> setups;
  for (const auto &e : t) {
    // The set-up data is eight bytes, two 32-bit numbers; writes of another length are passed
    // over. They are copied out because the byte buffer need not be aligned for them.
    if (e.op == Op::RegisterWrite && e.request == kBridgeBulkSetup && e.data.size() == 8) {
      uint32_t dir, count;
      std::memcpy(&dir, e.data.data(), 4);
      std::memcpy(&count, e.data.data() + 4, 4);
      setups.emplace_back(dir, count);
    }
  }
  return setups;
}

using RequestTest = TransportTest;

TEST_F(RequestTest, StatusPhaseAtOnceReadsExactlyPhaseAndStatus) {
  auto scanner = Plug(0);
  auto t = Open(0);
  // Leaves the open's own cycles out, so the trace holds this request alone.
  scanner->ClearTrace();
  SrbRequest r = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  uint64_t before = tavro::clock::TickCountUs();
  EXPECT_EQ(t->fnSendASPI32Command(&r), 1);
  // Each of the two reads is followed by the 0.05 ms busy wait.
  EXPECT_GE(tavro::clock::TickCountUs() - before, 100u);
  auto after = AfterCommandBlock(scanner->Trace());
  // With no data phase, what follows the command block is two reads: the phase and then the
  // status. A third entry would be an extra bridge cycle.
  ASSERT_EQ(after.size(), 2u);
  for (const auto &e : after) {
    EXPECT_EQ(e.op, Op::RegisterRead);
    EXPECT_EQ(e.request, kBridgeEppDataRead);
  }
  EXPECT_EQ(scanner->SequenceCount(0xE0), 1);
  EXPECT_EQ(r.requestStatus, kSrbComplete);
  EXPECT_EQ(r.targetStatus, kScsiGood);
}

// A data length and the way its bytes should travel: single register writes, bulk set-ups, or
// both.
struct DataOutCase {
  const char *name;
  uint32_t length;
  size_t eppWrites;  // command block included
  std::vector<std::pair<uint32_t, uint32_t>> setups;
};
void PrintTo(const DataOutCase &c, std::ostream *os) {
  *os << c.name;
}

class DataOutTest : public TransportTest, public ::testing::WithParamInterface<DataOutCase> {};

TEST_P(DataOutTest, BytesGoByRegisterOrBulkBySize) {
  const DataOutCase &c = GetParam();
  auto scanner = Plug(0);
  auto t = Open(0);
  scanner->ClearTrace();
  std::vector<uint8_t> data(c.length);
  // Neighbouring bytes differ by 13, so a byte lost or sent twice at the step from register to
  // bulk shifts the rest and shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  // The length goes into command bytes 2 to 4, high byte first: 0xFE02 becomes 0x00, 0xFE, 0x02.
  SrbRequest r = MakeRequest({0x0A, 0, uint8_t(c.length >> 16), uint8_t(c.length >> 8), uint8_t(c.length), 0},
                             kSrbDataOut, data.data(), c.length);
  EXPECT_EQ(t->fnSendASPI32Command(&r), 1);
  auto trace = scanner->Trace();
  EXPECT_EQ(CountOps(trace, Op::RegisterWrite, kBridgeEppDataWrite), c.eppWrites);
  EXPECT_EQ(BulkSetups(trace), c.setups);
  EXPECT_EQ(scanner->LastDataOut(0x0A), data);
}

// Up to 255 bytes all go by register, giving 6 + 255 writes. From 256 on, the first byte goes by
// register and the rest by bulk in pieces of at most 0xFE00: 0xFE02 bytes are 1 + 0xFE00 + 1.
INSTANTIATE_TEST_SUITE_P(Sizes, DataOutTest,
                         ::testing::Values(DataOutCase{"bytes255", 255, 6 + 255, {}},
                                           DataOutCase{"bytes256", 256, 6 + 1, {{1, 255}}},
                                           DataOutCase{
                                               "onePieceAfterFirstByte", 0xFE01, 6 + 1, {{1, 0xFE00}}},
                                           DataOutCase{"twoPieces", 0xFE02, 6 + 1, {{1, 0xFE00}, {1, 1}}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct DataInCase {
  const char *name;
  uint32_t length;
  std::vector<std::pair<uint32_t, uint32_t>> setups;
};
void PrintTo(const DataInCase &c, std::ostream *os) {
  *os << c.name;
}

class DataInTest : public TransportTest, public ::testing::WithParamInterface<DataInCase> {};

TEST_P(DataInTest, BulkReadsGoInPiecesOf0xFE00) {
  const DataInCase &c = GetParam();
  auto scanner = Plug(0);
  // The simulated scanner answers this opcode with as many bytes as command bytes 2 to 4 ask for,
  // so any length can be tried.
  scanner->SetCommandHandler(0xE0, [](const sim::Cdb &cdb) {
    sim::ScsiAnswer a;
    a.direction = sim::ScsiAnswer::Direction::In;
    uint32_t n = uint32_t(cdb[2]) << 16 | cdb[3] << 8 | cdb[4];
    // The pattern repeats every 251 bytes, which does not divide the piece size. The second piece
    // therefore starts with 65024 % 251 = 15, and a piece stored at the wrong offset cannot match.
    for (uint32_t i = 0; i < n; ++i) a.dataIn.push_back(static_cast<uint8_t>(i % 251));
    return a;
  });
  auto t = Open(0);
  scanner->ClearTrace();
  // One byte more than asked for: it must keep its filler, or the read ran past the caller's
  // length.
  std::vector<uint8_t> data(c.length + 1, 0xEE);
  SrbRequest r = MakeRequest({0xE0, 0, uint8_t(c.length >> 16), uint8_t(c.length >> 8), uint8_t(c.length), 0},
                             kSrbDataIn, data.data(), c.length);
  EXPECT_EQ(t->fnSendASPI32Command(&r), 1);
  auto trace = scanner->Trace();
  EXPECT_EQ(BulkSetups(trace), c.setups);
  EXPECT_EQ(CountOps(trace, Op::BulkRead, 0), c.setups.size());
  for (uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(data[i], i % 251) << i;
  EXPECT_EQ(data[c.length], 0xEE);
}

// A length of 0 still makes one bulk set-up and one bulk read of zero bytes. Pieces are full up to
// 0xFE00, and a single byte more needs a second piece. Unlike data out, no first byte goes by
// register.
INSTANTIATE_TEST_SUITE_P(Sizes, DataInTest,
                         ::testing::Values(DataInCase{"empty", 0, {{0, 0}}},
                                           DataInCase{"onePiece", 0xFE00, {{0, 0xFE00}}},
                                           DataInCase{"twoPieces", 0xFE01, {{0, 0xFE00}, {0, 1}}}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the length of a BUSY sleep depends on: the model, a running reader thread, and which of the
// two request forms is used.
struct BusyCase {
  const char *name;
  uint16_t model;
  bool reader;
  bool executeForm;
  uint32_t sleepMs;
};
void PrintTo(const BusyCase &c, std::ostream *os) {
  *os << c.name;
}

class BusyTest : public TransportTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyTest, BusySleepsByModelAndReaderAndRetries) {
  const BusyCase &c = GetParam();
  auto scanner = Plug(0);
  auto t = Open(0);
  // Both values are read from the module state, so they are simply set there; the simulated
  // scanner need not be of that model.
  TransportState().SetCacheModelCode(c.model);
  TransportState().readerThreadExists = c.reader;
  sim::ScsiFault busy = Fault(Kind::Busy, 0x00);
  // Two BUSY answers and then a good one, which makes three commands and two sleeps.
  busy.count = 2;
  scanner->InjectFault(busy);
  const uint64_t before = tavro::clock::SimulatedTimeUs();
  int result;
  if (c.executeForm) {
    result = t->TestUnitReady();
  } else {
    SrbRequest r = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
    result = t->fnSendASPI32Command(&r);
  }
  const uint64_t elapsed = WaitedMsSince(before);
  EXPECT_EQ(result, 1);
  // The time must cover two sleeps. For the 1 ms cases the upper bound is too wide to rule out a
  // third, and there the count of three commands does it.
  EXPECT_GE(elapsed, 2 * c.sleepMs);
  EXPECT_LT(elapsed, 2 * c.sleepMs + 90);  // less than a third sleep
  EXPECT_EQ(scanner->Commands().size(), 3u);
  // The select opens every round of the first form and none of the second.
  EXPECT_EQ(scanner->SequenceCount(0xE0), c.executeForm ? 0 : 3);
}

// A running reader shortens the sleep to 1 ms on both kinds of model. The execute form ignores
// model and reader alike: '<' with a reader still sleeps 1500 ms.
INSTANTIATE_TEST_SUITE_P(Models, BusyTest,
                         ::testing::Values(BusyCase{"plainModel", 'A', false, false, 1500},
                                           BusyCase{"film120Model", '<', false, false, 100},
                                           BusyCase{"film120ModelV", 'V', false, false, 100},
                                           BusyCase{"readerRunning", 'A', true, false, 1},
                                           BusyCase{"readerRunning120", '<', true, false, 1},
                                           BusyCase{"executeFormAlways1500", '<', true, true, 1500}),
                         [](const auto &info) { return std::string(info.param.name); });

// A status phase that comes late by a number of phase reads. Each wait is 500 ms and a call has
// six in total, also across BUSY rounds: four waits, the BUSY sleep and the last two make 2000 +
// 1500 + 1000 = 4500 ms.
struct PhaseWaitCase {
  const char *name;
  std::vector<sim::ScsiFault> faults;
  int result;
  uint32_t waitedMs;
};
void PrintTo(const PhaseWaitCase &c, std::ostream *os) {
  *os << c.name;
}

class PhaseWaitTest : public TransportTest, public ::testing::WithParamInterface<PhaseWaitCase> {};

TEST_P(PhaseWaitTest, DataInWaitsForTheStatusPhaseAtMostSixTimesPerCall) {
  const PhaseWaitCase &c = GetParam();
  auto scanner = Plug(0);
  auto t = Open(0);
  for (const auto &f : c.faults) scanner->InjectFault(f);
  uint8_t record[18];
  SrbRequest r = MakeRequest({0xDD, 0, 0, 0, 18, 0}, kSrbDataIn, record, sizeof record);
  const uint64_t before = tavro::clock::SimulatedTimeUs();
  EXPECT_EQ(t->fnSendASPI32Command(&r), c.result);
  const uint64_t elapsed = WaitedMsSince(before);
  EXPECT_GE(elapsed, c.waitedMs);
  EXPECT_LT(elapsed, c.waitedMs + 400);  // never a whole further 500 ms wait
}

// Three late reads are waited out and the request succeeds. With 1000 of them the waiting stops
// after 6 * 500 = 3000 ms and the request fails.
INSTANTIATE_TEST_SUITE_P(
    Waits, PhaseWaitTest,
    ::testing::Values(
        PhaseWaitCase{"reachedAfterThreeWaits", {Fault(Kind::StuckPhase, 0xDD, 0, 3)}, 1, 1500},
        PhaseWaitCase{"neverReachedStatusReadAnyway", {Fault(Kind::StuckPhase, 0xDD, 0, 1000)}, 0, 3000},
        // Four waits, then BUSY (1500 ms); the second round has only two waits left and
        // then reads the status while the scanner still shows data.
        PhaseWaitCase{"waitsNotGrantedAgainAfterBusy",
                      {Fault(Kind::StuckPhase, 0xDD, kScsiBusy, 4), Fault(Kind::StuckPhase, 0xDD, 0, 4)},
                      0,
                      6 * 500 + 1500}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RequestTest, FirmwareBlockSleepsOneSecondBeforeThePhase) {
  auto scanner = Plug(0);
  auto t = Open(0);
  // The scanner takes the E5 block only as a whole firmware image with its checksum.
  std::vector<uint8_t> block = tavrotest::ValidFirmwareImage(0x5A);
  // The same block goes out under both opcodes. The 0x0A run is the comparison: it shows that the
  // second of waiting belongs to E5 and not to the size of the transfer.
  for (uint8_t op : {uint8_t(0x0A), uint8_t(0xE5)}) {
    // The 0xFE in command byte 3 is the middle byte of the length, 0xFE00.
    SrbRequest r = MakeRequest({op, 0, 0, 0xFE, 0, 0}, kSrbDataOut, block.data(), 0xFE00);
    uint32_t before = tavro::clock::TickCount();
    EXPECT_EQ(t->fnSendASPI32Command(&r), 1);
    uint32_t elapsed = tavro::clock::TickCount() - before;
    if (op == 0xE5) {
      EXPECT_GE(elapsed, 1000u);
      EXPECT_LT(elapsed, 1400u);
    } else {
      EXPECT_LT(elapsed, 400u);
    }
    EXPECT_EQ(scanner->LastDataOut(op), block);
  }
}

TEST_F(RequestTest, CheckConditionFetchesSenseAndSetsTheErrorWord) {
  auto scanner = Plug(0);
  auto t = Open(0);
  // Tied to opcode 0x1B, so the sense request that the transport sends next gets through.
  sim::ScsiFault f = Fault(Kind::CheckCondition, 0x1B);
  f.senseKey = 0x02;
  f.asc = 0x04;
  f.ascq = 0x01;
  scanner->InjectFault(f);
  SrbRequest r = MakeRequest({0x1B, 0, 0, 0, 1, 0}, 0, nullptr, 0);
  EXPECT_EQ(t->fnSendASPI32Command(&r), 0);
  // The error word packs sense key, code and qualifier into one number: 02, 04, 01 give 0x020401.
  EXPECT_EQ(t->GetLastErrorCode(), 0x20401u);
  // The record reads as complete because the sense was fetched, so a caller has to go by the
  // return value and the error word to see this failure.
  EXPECT_EQ(r.requestStatus, kSrbComplete);
  EXPECT_EQ(r.targetStatus, kSrbTargetStatusStart);
  EXPECT_EQ(r.sense[0], 0x70);
  EXPECT_EQ(r.sense[2], 0x02);
  auto cmds = scanner->Commands();
  ASSERT_EQ(cmds.size(), 2u);
  // Fourteen bytes of sense are just enough to include the code and qualifier at offsets 12 and
  // 13.
  EXPECT_EQ(cmds[1], (sim::Cdb{0x03, 0, 0, 0, 14, 0}));

  // A successful request leaves the word; a stored word replaces it.
  SrbRequest ok = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(t->fnSendASPI32Command(&ok), 1);
  EXPECT_EQ(t->GetLastErrorCode(), 0x20401u);
  t->SetLastErrorCode(0);
  EXPECT_EQ(t->GetLastErrorCode(), 0u);
}

// A fault, the sense bytes already in the record, and the error word and status fields expected
// after the failure.
struct FailureCase {
  const char *name;
  sim::ScsiFault fault;
  uint8_t flags;
  uint8_t senseKey;  // prefilled sense area (bytes 2, 12, 13 = key, 0x80, 0x83)
  uint32_t errorWord;
  uint8_t requestStatus;
  uint8_t targetStatus;
};
void PrintTo(const FailureCase &c, std::ostream *os) {
  *os << c.name;
}

class FailureTest : public TransportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, FailedRequestsTakeTheErrorWordFromTheSenseArea) {
  const FailureCase &c = GetParam();
  auto scanner = Plug(0);
  auto t = Open(0);
  scanner->InjectFault(c.fault);
  // A word that no case expects, so a failure that left the old word in place would be noticed.
  t->SetLastErrorCode(0x12345);
  uint8_t data[8] = {};
  // The opcode follows the direction and has to match the one in the case's fault, or the fault
  // would never strike.
  uint8_t op = c.flags == kSrbDataOut ? 0x0A : 0xE7;
  SrbRequest r = MakeRequest({op, 0, 0, 0, 8, 0}, c.flags, data, 8);
  if (c.senseKey) {
    // Sense left in the record from before. A failure that brings no sense of its own still builds
    // its word from these bytes: 09, 80, 83 give 0x98083.
    r.sense[2] = c.senseKey;
    r.sense[12] = 0x80;
    r.sense[13] = 0x83;
  }
  EXPECT_EQ(t->fnSendASPI32Command(&r), 0);
  EXPECT_EQ(t->GetLastErrorCode(), c.errorWord);
  EXPECT_EQ(r.requestStatus, c.requestStatus);
  EXPECT_EQ(r.targetStatus, c.targetStatus);
}

// Non-zero sense in the record takes precedence over the general word for the kind of failure. The
// request status stays pending when the request breaks off before a status is read, and becomes an
// error, with the scanner's value as target status, once 0x18 has been read.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(FailureCase{"wrongPhaseForDataIn", Fault(Kind::WrongPhase, 0xE7, 0), kSrbDataIn, 0,
                                  kErrWordWrongPhase, kSrbPending, kSrbTargetStatusStart},
                      FailureCase{"wrongPhaseForDataOut", Fault(Kind::WrongPhase, 0x0A, 1), kSrbDataOut, 0,
                                  kErrWordWrongPhase, kSrbPending, kSrbTargetStatusStart},
                      FailureCase{"wrongPhaseKeepsStaleSense", Fault(Kind::WrongPhase, 0xE7, 0), kSrbDataIn,
                                  0x09, 0x98083, kSrbPending, kSrbTargetStatusStart},
                      FailureCase{"errorStatus", Fault(Kind::ErrorStatus, 0xE7, 0x18), kSrbDataIn, 0,
                                  kErrWordErrorStatus, kSrbError, 0x18},
                      FailureCase{"errorStatusKeepsStaleSense", Fault(Kind::ErrorStatus, 0xE7, 0x18),
                                  kSrbDataIn, 0x09, 0x98083, kSrbError, 0x18},
                      FailureCase{"deviceDisappears", Fault(Kind::Disappear, 0xE7), kSrbDataIn, 0,
                                  kErrWordDeviceFailed, kSrbPending, kSrbTargetStatusStart}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RequestTest, RequestToAVanishedDeviceFailsEvenWithoutData) {
  auto scanner = Plug(0);
  auto t = Open(0);
  // The earlier word has to be replaced: a caller must learn that the device is gone and not read
  // the old sense again.
  t->SetLastErrorCode(0x20401);
  scanner->Unplug();
  SrbRequest r = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(t->fnSendASPI32Command(&r), 0);
  EXPECT_EQ(r.requestStatus, kSrbError);
  EXPECT_EQ(t->GetLastErrorCode(), kErrWordDeviceFailed);
}

// A bulk read that brings fewer bytes than asked fails the request: the caller must not
// take the rest of its buffer for data. The scanner still answers, so the word is the
// data phase error of a request that brought no sense, not a failed device; the next
// request works.
TEST_F(RequestTest, ShortReadFailsTheRequest) {
  auto scanner = Plug(0);
  auto t = Open(0);
  // Delivers 100 of the 164 bytes, so byte 100 is the first that must keep its filler.
  scanner->InjectFault(Fault(Kind::ShortRead, 0x12, 0, 100));
  std::vector<uint8_t> inq(164, 0xEE);
  SrbRequest r = MakeRequest({0x12, 0, 0, 0, 164, 0}, kSrbDataIn, inq.data(), 164);
  EXPECT_EQ(t->fnSendASPI32Command(&r), 0);
  EXPECT_EQ(t->GetLastErrorCode(), kErrWordWrongPhase);
  EXPECT_TRUE(t->LastFailureWithoutSense());
  // What did arrive is left in the buffer although the request failed; 0x06 is the SCSI device
  // type of a scanner.
  EXPECT_EQ(inq[0], 0x06);
  EXPECT_EQ(inq[100], 0xEE);
  // Filled again so that byte 100 proves the second read went past the point where the first one
  // stopped.
  std::fill(inq.begin(), inq.end(), 0xEE);
  SrbRequest again = MakeRequest({0x12, 0, 0, 0, 164, 0}, kSrbDataIn, inq.data(), 164);
  EXPECT_EQ(t->fnSendASPI32Command(&again), 1);
  EXPECT_NE(inq[100], 0xEE);
}

// A scanner that never stops answering BUSY: the request ends, with its error word, once
// BUSY has lasted longer than any step waits for the scanner.
TEST_F(RequestTest, EndlessBusyEndsAfterTheLongestWait) {
  auto scanner = Plug(0);
  auto t = Open(0);
  // Selects the 1500 ms BUSY sleep, on which the upper time limit below depends.
  TransportState().SetCacheModelCode('A');
  sim::ScsiFault busy = Fault(Kind::Busy, 0x00);
  // More BUSY answers than the request can use up, so the time limit has to end it.
  busy.count = 1000000;
  scanner->InjectFault(busy);
  const uint32_t before = tavro::clock::TickCount();
  SrbRequest r = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(t->fnSendASPI32Command(&r), 0);
  const uint32_t waited = tavro::clock::TickCount() - before;
  EXPECT_GT(waited, kScannerLongestWaitMs);
  // The limit is checked between sleeps, so the request may overrun it by one sleep of 1500 ms;
  // 100 ms are left for the commands themselves.
  EXPECT_LE(waited, kScannerLongestWaitMs + 1500 + 100);
  EXPECT_EQ(r.requestStatus, kSrbError);
  // The record keeps the scanner's last status, so BUSY can be told from other errors there too.
  EXPECT_EQ(r.targetStatus, kScsiBusy);
  EXPECT_EQ(t->GetLastErrorCode(), kErrWordBusyTooLong);
}

TEST_F(RequestTest, NoOpenDeviceTouchesNothing) {
  CUSBInterface t;
  SrbRequest r = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  // Marker values: without a device the call fails before it writes either status field, and the
  // error word is the sole sign of the reason.
  r.requestStatus = 0x55;
  r.targetStatus = 0x55;
  EXPECT_EQ(t.fnSendASPI32Command(&r), 0);
  EXPECT_EQ(r.requestStatus, 0x55);
  EXPECT_EQ(r.targetStatus, 0x55);
  EXPECT_EQ(t.GetLastErrorCode(), kErrWordDeviceFailed);
}

TEST_F(RequestTest, ExecuteFormFailsAtOnceWhenTheStatusPhaseIsLate) {
  auto scanner = Plug(0);
  auto t = Open(0);
  // One late phase read is enough here. fnSendASPI32Command would wait 500 ms and go on;
  // ExecuteSRB has no such wait and fails within the 50 ms checked below.
  scanner->InjectFault(Fault(Kind::StuckPhase, 0xDD, 0, 1));
  uint8_t record[18];
  SrbRequest r = MakeRequest({0xDD, 0, 0, 0, 18, 0}, kSrbDataIn, record, sizeof record);
  uint32_t before = tavro::clock::TickCount();
  EXPECT_EQ(t->ExecuteSRB(&r), 0);
  EXPECT_LT(tavro::clock::TickCount() - before, 50u);
}

TEST_F(RequestTest, PresenceProbeRunsTestUnitReady) {
  auto scanner = Plug(0);
  auto t = Open(0);
  EXPECT_EQ(t->ProbeScanner(), 1);
  auto cmds = scanner->Commands();
  // The probe costs the scanner a single all-zero command block, which is TEST UNIT READY.
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], (sim::Cdb{0, 0, 0, 0, 0, 0}));
}

// Points the application data folder at a private temp folder, so the step log can be read back
// and starts out absent in each test.
class StepLogTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    home = std::filesystem::temp_directory_path() / ("zk58_steplog_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    // The program's subfolder is made here beforehand, so the log file can be opened in it.
    std::filesystem::create_directories(home / "TavroScope5");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(home);
    // The folder goes first; the base class then takes down the bus and checks the real time
    // spent.
    TransportTest::TearDown();
  }
  // The whole log as text. A file that does not exist also gives an empty string, so a test that
  // needs to know the file was never made has to ask the file system.
  std::string Log() {
    std::ifstream in(home / "TavroScope5" / "120Cali.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path home;
};

TEST_F(StepLogTest, StepsOfA120FilmCalibrationAreLoggedExceptTheStatusRequest) {
  Plug(0);
  auto t = Open(0);
  // Logging needs both this model code and the flag below. They are set after the open, so the log
  // can hold nothing but the requests that follow.
  TransportState().SetCacheModelCode('<');
  TransportState().calibrationLogFlag = true;
  uint8_t record[18];
  SrbRequest dd = MakeRequest({0xDD, 0, 0, 0, 18, 0}, kSrbDataIn, record, 18);
  EXPECT_EQ(t->fnSendASPI32Command(&dd), 1);
  // The DD request leaves no line, although it passes through the same steps; the text compared
  // further down is therefore the second request's alone.
  EXPECT_EQ(Log(), "");
  SrbRequest tur = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(t->fnSendASPI32Command(&tur), 1);
  // The numbers name the steps and are not a running count: a request without data goes from the
  // phase read, 3, straight to the status read, 8.
  EXPECT_EQ(Log(),
            "---------------- fnSendASPI32Command -- EPPInitSelect --------------- 1\n"
            "---------------- fnSendASPI32Command -- WriteDataBlockToUSB --------------- 2\n"
            "---------------- fnSendASPI32Command -- ReadEPPDataPort --------------- 3\n"
            "---------------- fnSendASPI32Command -- ReadEPPDataPort --------------- 8\n");
}

TEST_F(StepLogTest, NothingIsLoggedOutsideA120FilmCalibration) {
  Plug(0);
  auto t = Open(0);
  // The two conditions are each left out once: first the flag without the model, then the model
  // without the flag.
  TransportState().SetCacheModelCode('A');
  TransportState().calibrationLogFlag = true;
  SrbRequest tur = MakeRequest({0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(t->fnSendASPI32Command(&tur), 1);
  TransportState().SetCacheModelCode('<');
  TransportState().calibrationLogFlag = false;
  EXPECT_EQ(t->fnSendASPI32Command(&tur), 1);
  // Asks for the file itself, since an empty log would read the same as none.
  EXPECT_FALSE(std::filesystem::exists(home / "TavroScope5" / "120Cali.log"));
}

}  // namespace
}  // namespace transport_test
