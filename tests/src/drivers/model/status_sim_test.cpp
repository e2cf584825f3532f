// The status command (21) with its holder rules and retries, the counters of 1010 to
// 1016 and 1030 by vendor request and, on model '0', in the bridge's serial memory, the
// register access of 1031, the counting after a scan and the D-min frame test.
#include <fstream>
#include <map>
#include <sstream>

#include "device_fixture.h"
#include "lineutil.h"
#include "scsirequest.h"
#include "statusretry.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;
using sim::FilmHolder;
constexpr uint8_t kOpStatus = 0xDD;

// A file that cannot be opened gives an empty string, so a search for a log line in it ends in
// npos and fails the test instead of throwing.
std::string ReadText(const std::filesystem::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StatusTest : public DeviceTest {
 protected:
  // The status field starts as 0xDEADBEEF, so a call that returns without writing it cannot pass
  // for one that answered 0.
  uint32_t Status(uint32_t request, int expectedResult = 1) {
    ScannerStatusBlock block{request, 0xDEADBEEF};
    EXPECT_EQ(device->GetScannerStatus(&block), expectedResult);
    return block.status;
  }
  // Counts the status commands sent since index from, which the caller takes as Commands().size()
  // just before its request. What opening the scanner sent is left out that way.
  size_t StatusReads(const sim::OlderLineScanner &s, size_t from) {
    size_t n = 0;
    for (const Cdb &c : Since(s, from)) n += c[0] == kOpStatus;
    return n;
  }
};

// One row: the record bytes and the two globals that go in, the request bits, then the status and
// the holder state expected afterwards. Bytes not named in the map keep the simulator's defaults.
struct StatusCase {
  const char *name;
  uint16_t model;
  std::map<int, uint8_t> bytes;  // status bytes over the simulator's default record
  uint32_t cacheCapable;
  uint32_t calibrationDue;
  uint32_t request;
  uint32_t status;  // expected
  uint32_t largeArea, smallArea, mirror, holder120;
};

// googletest prints a parameter through this operator when a case fails; without it the struct
// would come out as raw bytes.
std::ostream &operator<<(std::ostream &os, const StatusCase &c) {
  return os << c.name;
}

class StatusCases : public StatusTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusCases, BitsAndHolderState) {
  const StatusCase &c = GetParam();
  auto scanner = Open(c.model);
  for (const auto &[offset, value] : c.bytes) scanner->SetStatusByte(offset, value);
  zk58::cacheCapable = c.cacheCapable;
  zk58::calibrationDue = c.calibrationDue;
  // These two and the mirror flag start at 1, so an expected 0 proves that the request cleared the
  // value, while an expected 1 also covers a request that left it alone.
  zk58::holder120 = 1;
  zk58::holder120Saved = 1;
  device->m_bMirrorFrame = 1;  // as the inquiry leaves it on the 135 scanners
  EXPECT_EQ(Status(c.request), c.status);
  EXPECT_EQ(device->m_bLargeArea, c.largeArea);
  EXPECT_EQ(device->m_bSmallArea, c.smallArea);
  EXPECT_EQ(device->m_bMirrorFrame, c.mirror);
  EXPECT_EQ(zk58::holder120, c.holder120);
}

// Bits 0 to 3 and 5. Bit 4, the last frame, is not asked, and bit 5 appears in none of the answers
// expected below.
constexpr uint32_t kPoll = 0x2F;  // what the main program's poller asks
// The columns follow the field order of StatusCase. Bit 0x80 appears only with cacheCapable set,
// byte 5 at 0, and either byte 12 at 0 or calibrationDue set. Bit 0x40 comes unasked too: request
// 0x02 with the new 120 holder gives 0x02 + 0x40 = 0x42. Without the cache the status is the same,
// but largeArea stays 0. The last row asks bit 2 alone and gets 0, although the full poll reports
// the same byte 10 = 2 as in place.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusCases,
    ::testing::Values(
        // Request 0 yields only the two bits that are set whether asked or not.
        StatusCase{"Request0On135", 'A', {}, 0, 0, 0, 0, 0, 0, 1, 1},
        StatusCase{"Request0New120Holder", '<', {{10, 1}, {11, 1}}, 1, 0, 0, 0x40, 1, 0, 1, 1},
        StatusCase{"Request0NeedsCalibration", 'A', {{12, 0}}, 1, 0, 0, 0x80, 0, 0, 1, 1},
        StatusCase{"Request0CalibrationDue", 'A', {}, 1, 1, 0, 0x80, 0, 0, 1, 1},
        StatusCase{"WarmingUpAsksNoCalibration", 'A', {{5, 1}, {12, 0}}, 1, 0, 0, 0, 0, 0, 1, 1},
        StatusCase{"NoCacheNoCalibrationBit", 'A', {{12, 0}}, 0, 1, 0, 0, 0, 0, 1, 1},
        // The poll of a 135 scanner with its holder in: ready, present, in place, answered.
        StatusCase{"PollOn135", 'A', {}, 0, 0, kPoll, 0x0F, 0, 0, 1, 1},
        StatusCase{"PollOn135HolderOut", 'A', {{0, 0}, {6, 0}}, 0, 0, kPoll, 0x08, 0, 0, 1, 1},
        StatusCase{"InPlaceOnlyByByte6Bit2", 'A', {{6, 0x04}}, 0, 0, 0x04, 0x04, 0, 0, 1, 1},
        StatusCase{"LastFrame", 'A', {{6, 0x20}}, 0, 0, 0x10, 0x10, 0, 0, 1, 1},
        StatusCase{"LastFrameNotAsked", 'A', {{6, 0x20}}, 0, 0, 0x08, 0x08, 0, 0, 1, 1},
        // A 120-film scanner: the new 120 holder (byte 10 bit 0 with byte 11 = 1).
        StatusCase{"New120HolderAsked", '<', {{10, 1}, {11, 1}}, 1, 0, 0x02, 0x42, 1, 0, 1, 1},
        StatusCase{"New120HolderWithoutCache", '<', {{10, 1}, {11, 1}}, 0, 0, 0x02, 0x42, 0, 0, 1, 1},
        StatusCase{"Old120Holder", '<', {{10, 1}, {11, 0}}, 1, 0, kPoll, 0x0B, 0, 1, 0, 1},
        StatusCase{"Strip135On120Scanner", '<', {{10, 2}}, 1, 0, kPoll, 0x0F, 0, 0, 0, 0},
        StatusCase{"NoHolderOn120Scanner", '<', {{0, 0}, {10, 0}}, 1, 0, kPoll, 0x08, 0, 0, 0, 1},
        StatusCase{"InPlaceOn120NeedsPresentAsked", '<', {{10, 2}}, 1, 0, 0x04, 0, 0, 0, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatusTest, CalibrationBitIsLoggedAndByte17Kept) {
  auto scanner = Open('A');
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "statuslog";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
  // Byte 12 at 0 together with cacheCapable raises bit 0x80, which is the condition that writes
  // the log line checked below.
  scanner->SetStatusByte(12, 0);
  scanner->SetStatusByte(17, 3);
  zk58::cacheCapable = 1;
  EXPECT_EQ(Status(0), 0x80u);
  EXPECT_EQ(device->m_StatusByte17, 3);
  EXPECT_NE(ReadText(device->m_LogPath).find(" FW need to do initial by calibrating .\n"), std::string::npos);
  device->SetLogFolder(nullptr);
}

// 135 holder, then a 120 holder between two polls: the holder type changed, so the next
// scan calibrates afresh; the same holder again changes nothing.
TEST_F(StatusTest, HolderTypeSwitchAsksForRecalibration) {
  auto scanner = Open('<');
  zk58::cacheCapable = 1;
  scanner->SetHolder(FilmHolder::Strip135);
  Status(kPoll);
  EXPECT_EQ(zk58::holder120, 0u);
  EXPECT_EQ(zk58::holderPresent, 1u);
  // Cleared after the first poll, which may itself count as a change from whatever holder state
  // was there before. Only the second poll, with the same holder, is judged.
  zk58::recalibrationNeeded = 0;
  Status(kPoll);
  EXPECT_EQ(zk58::recalibrationNeeded, 0u);

  scanner->SetHolder(FilmHolder::Old120);
  // 0x0F without bit 2: the old 120 holder is present and the scanner answers, but it is not
  // reported as in place.
  EXPECT_EQ(Status(kPoll), 0x0Bu);
  EXPECT_EQ(zk58::holder120, 1u);
  // The saved type has to follow the current one; if it stayed behind, later polls would go on
  // seeing a change.
  EXPECT_EQ(zk58::holder120Saved, 1u);
  EXPECT_EQ(zk58::recalibrationNeeded, 1u);

  // Taking the holder out is no change of type.
  zk58::recalibrationNeeded = 0;
  scanner->SetHolder(FilmHolder::None);
  EXPECT_EQ(Status(kPoll), 0x08u);
  EXPECT_EQ(zk58::holderPresent, 0u);
  EXPECT_EQ(zk58::recalibrationNeeded, 0u);
}

// The cases come from the table in statusretry.h. Each supplies a fault, the result the call must
// return and the number of status commands it may take to get there.
class StatusRetry : public StatusTest, public ::testing::WithParamInterface<tavrotest::StatusRetryCase> {};

TEST_P(StatusRetry, RetriesByTheErrorWord) {
  const tavrotest::StatusRetryCase &c = GetParam();
  auto scanner = Open('A');
  scanner->InjectFault(c.Fault());
  // Taken after the scanner is open and before the request, so that c.reads covers this one call
  // with its retries.
  const size_t before = scanner->Commands().size();
  Status(kPoll, c.result);
  EXPECT_EQ(StatusReads(*scanner, before), c.reads);
}

INSTANTIATE_TEST_SUITE_P(Status, StatusRetry, ::testing::ValuesIn(tavrotest::kStatusRetryCases),
                         [](const auto &info) { return std::string(info.param.name); });

// "Becoming ready" resets the count of 0 words: 0, 0x20401, 0 still answers.
TEST_F(StatusTest, BecomingReadyResetsTheZeroWordCount) {
  auto scanner = Open('A');
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, kOpStatus, 1});
  // Sense key 2, code 4 and qualifier 1 make up the word 0x20401. The faults before and after it
  // carry no sense values and give the word 0.
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, kOpStatus, 1, 2, 4, 1});
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, kOpStatus, 1});
  const size_t before = scanner->Commands().size();
  EXPECT_EQ(Status(kPoll), 0x0Fu);
  // Each of the three faults spoils one read and the fourth read answers. If the two 0 words were
  // added up across the 0x20401 between them, the call could give up before that.
  EXPECT_EQ(StatusReads(*scanner, before), 4u);
}

TEST_F(StatusTest, BecomingReadyRetriesEvery2100Ms) {
  auto scanner = Open('A');
  // Two spoiled reads and a good one make three reads, which leaves two intervals to measure.
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, kOpStatus, 2, 2, 4, 1});
  const size_t before = scanner->Commands().size();
  Status(kPoll);
  // The two lists run in parallel: entry i is the time of command i. Both are copied after the
  // request has returned, so the indices match.
  const std::vector<uint64_t> times = scanner->CommandTimesUs();
  std::vector<uint64_t> reads;
  const std::vector<Cdb> all = scanner->Commands();
  for (size_t i = before; i < all.size(); ++i)
    if (all[i][0] == kOpStatus) reads.push_back(times[i]);
  // An assertion that stops the test, since the lines below index reads[1] and reads[2].
  ASSERT_EQ(reads.size(), 3u);
  // 2.1 s of waits; the bridge cycles of a request add their short settling waits.
  EXPECT_NEAR(double(reads[1] - reads[0]), 2100000.0, 20000.0);
  EXPECT_NEAR(double(reads[2] - reads[1]), 2100000.0, 20000.0);
}

// A scanner that keeps answering "becoming ready" is given up after the bound, with the
// reason in the model log.
TEST_F(StatusTest, StuckBecomingReadyFailsAfterTheBound) {
  auto scanner = Open('A');
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "statuslog";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
  // A count this high does not run out during the test, so the time bound alone can end the
  // retries.
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, kOpStatus, 1 << 30, 2, 4, 1});
  const uint32_t start = tavro::clock::TickCount();
  Status(kPoll, 0);
  // Unsigned subtraction gives the right span even if the tick count wraps to 0 in between.
  const uint32_t waited = tavro::clock::TickCount() - start;
  EXPECT_GT(waited, scsi::kStatusBecomingReadyLongestMs);
  // The bound is checked between waits of 2100 ms, so the call may overrun it by one wait; the
  // other 100 ms are slack.
  EXPECT_LE(waited, scsi::kStatusBecomingReadyLongestMs + 2200);
  // The scanner's word stays for the caller: the poller tells a scanner still becoming
  // ready from a lost one by it.
  EXPECT_EQ(device->GetLastError(), scsi::kErrorBecomingReady);
  EXPECT_NE(ReadText(device->m_LogPath).find("GetScannerStatus : scanner still becoming ready"),
            std::string::npos);
  device->SetLogFolder(nullptr);
}

// No scanner is opened here. The status starts as 0xFF and must come back as 0, so a caller that
// ignores the result sees no bits set.
TEST_F(StatusTest, NoTransportFails) {
  ScannerStatusBlock block{kPoll, 0xFF};
  EXPECT_EQ(device->GetScannerStatus(&block), 0);
  EXPECT_EQ(block.status, 0u);
}

// ---------------------------------------------------------------------------------------
// Counters by vendor request.

TEST_F(StatusTest, CountersByVendorRequest) {
  auto scanner = Open('A');
  {
    // The records are shared with the simulator, so they are changed under its lock. The inner
    // block releases it before the device sends its first command.
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    scanner->Records().counters[1] = 1834;
    scanner->Records().counters[2] = 0xFFFF;
    scanner->Records().counters[3] = 0xFFFFFFFF;
  }
  size_t before = scanner->Commands().size();
  uint32_t v = 0;
  EXPECT_EQ(device->GetScanCounter(&v), 1);
  EXPECT_EQ(v, 1834u);
  EXPECT_EQ(device->GetCounter2(&v), 1);
  EXPECT_EQ(v, 0xFFFFu);  // reported as read: only model '0' maps erased words
  EXPECT_EQ(device->GetCounter3(&v), 1);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(device->SetScanCounter(77), 1);
  EXPECT_EQ(device->ClearScanCounter(), 1);
  EXPECT_EQ(device->ClearCounter2(), 1);
  EXPECT_EQ(device->ClearCounter3(), 1);
  EXPECT_EQ(device->ClearCounter0(), 1);
  // One command for each call above, in call order. In the reads (0xE7) and the clears (0xE8) the
  // second byte is the counter's number; the fifth byte is the data length, 4 or 0.
  const std::vector<Cdb> expected = {{0xE7, 1, 0, 0, 4, 0}, {0xE7, 2, 0, 0, 4, 0}, {0xE7, 3, 0, 0, 4, 0},
                                     {0xE3, 2, 0, 0, 4, 0}, {0xE8, 1, 0, 0, 0, 0}, {0xE8, 2, 0, 0, 0, 0},
                                     {0xE8, 3, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0, 0}};
  EXPECT_EQ(Since(*scanner, before), expected);
  // The value travels as four bytes with the lowest first, so 77 is followed by three zeros.
  EXPECT_EQ(scanner->LastDataOut(0xE3), (std::vector<uint8_t>{77, 0, 0, 0}));
  uint32_t word = 5;
  EXPECT_EQ(device->RegisterAccess(&word), 0);  // only model '0'
  device->CountScan();                          // only model '0'
  // The size is unchanged: on this model neither RegisterAccess nor CountScan may send a command.
  EXPECT_EQ(Since(*scanner, before).size(), expected.size());
}

// ---------------------------------------------------------------------------------------
// Model '0': the counters in the bridge's serial memory.

class SerialCounterTest : public StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    scanner = Open('0');
  }
  // The words belong to the simulator and are read and written under its lock, here and in
  // SetWord.
  uint16_t Word(int a) {
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    return scanner->SerialMemory().words[a];
  }
  void SetWord(int a, uint16_t v) {
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    scanner->SerialMemory().words[a] = v;
  }
  // A 32-bit value takes two words, the high half at the lower address: 20240131 at 0x20 is stored
  // as 0x0134 in 0x20 and 0xD703 in 0x21.
  void SetPair(int high, uint32_t v) {
    SetWord(high, static_cast<uint16_t>(v >> 16));
    SetWord(high + 1, static_cast<uint16_t>(v));
  }
  // The cast comes before the shift because a uint16_t is promoted to int, and a high word of
  // 0x8000 or more would overflow it. The halves are read under separate locks, so use this only
  // between device calls.
  uint32_t Pair(int high) { return uint32_t(Word(high)) << 16 | Word(high + 1); }
  std::shared_ptr<sim::OlderLineScanner> scanner;
};

// Nothing is written first, so the counter at 0x38 and the date at 0x20 both read as erased, all
// bits set. The count restarts at 1 in the memory as well as in the result.
TEST_F(SerialCounterTest, ErasedCounterIsWrittenBackAsOneAndArmsTheDate) {
  uint32_t v = 0;
  EXPECT_EQ(device->GetScanCounter(&v), 1);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(Pair(0x38), 1u);
  EXPECT_EQ(zk58::dateStampPending, 1u);
  EXPECT_EQ(zk58::bridgeDateWord, 0xFFFFFFFFu);
}

// A valid count is not enough: with the date pair still erased, the stored 500 is given up and the
// count restarts at 1.
TEST_F(SerialCounterTest, ErasedDateResetsTheCounter) {
  SetPair(0x38, 500);
  uint32_t v = 0;
  EXPECT_EQ(device->GetScanCounter(&v), 1);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(zk58::dateStampPending, 1u);
}

TEST_F(SerialCounterTest, WrittenCounterAndDateAreReadAsTheyAre) {
  SetPair(0x38, 500);
  SetPair(0x20, 20240131);
  uint32_t v = 0;
  EXPECT_EQ(device->GetScanCounter(&v), 1);
  EXPECT_EQ(v, 500u);
  EXPECT_EQ(Pair(0x38), 500u);
  EXPECT_EQ(zk58::bridgeDateWord, 20240131u);
  EXPECT_EQ(zk58::dateStampPending, 0u);
  // A count of 0 arms the date stamp even though the date itself is valid.
  SetPair(0x38, 0);
  EXPECT_EQ(device->GetScanCounter(&v), 1);
  EXPECT_EQ(zk58::dateStampPending, 1u);
}

TEST_F(SerialCounterTest, ErasedWordsOfCounters2And3ReadAsZero) {
  // Starts at 9 so that a 0 afterwards must have been written by the call.
  uint32_t v = 9;
  EXPECT_EQ(device->GetCounter2(&v), 1);
  EXPECT_EQ(v, 0u);
  v = 9;
  EXPECT_EQ(device->GetCounter3(&v), 1);
  EXPECT_EQ(v, 0u);
  // Counter 2 is the single word at 0x3C. Counter 3 is the pair at 0x3A and 0x3B, where 0x10203 is
  // stored as 0x0001 and 0x0203.
  SetWord(0x3C, 42);
  SetPair(0x3A, 0x10203);
  EXPECT_EQ(device->GetCounter2(&v), 1);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(device->GetCounter3(&v), 1);
  EXPECT_EQ(v, 0x10203u);
}

TEST_F(SerialCounterTest, UnreadableMemoryReportsZero) {
  scanner->FailGpioReads(true);
  // The three readers share a signature, so pointers to members run them through the same check.
  for (auto read :
       {&CScannerDevice::GetScanCounter, &CScannerDevice::GetCounter2, &CScannerDevice::GetCounter3}) {
    uint32_t v = 9;
    EXPECT_EQ(((*device).*read)(&v), 0);
    EXPECT_EQ(v, 0u);
  }
  // A failed read must not be taken for an erased counter, or the next counted scan would
  // overwrite a good date.
  EXPECT_EQ(zk58::dateStampPending, 0u);
}

TEST_F(SerialCounterTest, SetClearAndRegisterAccess) {
  EXPECT_EQ(device->SetScanCounter(1234), 1);
  EXPECT_EQ(Pair(0x38), 1234u);
  SetPair(0x3A, 55);
  SetWord(0x3C, 7);
  EXPECT_EQ(device->ClearCounter3(), 1);
  // Clearing writes zeros and does not restore the erased state; both halves of the pair have to
  // be 0.
  EXPECT_EQ(Pair(0x3A), 0u);
  EXPECT_EQ(device->ClearCounter2(), 1);
  EXPECT_EQ(Word(0x3C), 0u);
  SetPair(0x20, 20231224);
  uint8_t request[8] = {};
  EXPECT_EQ(device->RegisterAccess(request), 1);
  uint32_t date;
  // The answer is a plain byte buffer, so the date is copied out rather than read through a cast
  // pointer, which could break alignment and aliasing rules.
  std::memcpy(&date, request, 4);
  EXPECT_EQ(date, 20231224u);
}

TEST_F(SerialCounterTest, CountScanAddsOneStampsTheDateAndCountsTheThird) {
  SetPair(0x38, 0);  // a fresh counter arms the date stamp
  // Any date that is not erased will do: it leaves the fresh count of 0 as the one reason for the
  // stamp, and 1 cannot be mistaken for today.
  SetPair(0x20, 1);
  SetPair(0x3A, 0xFFFFFFFF);
  device->CountScan();
  EXPECT_EQ(Pair(0x38), 1u);
  const tavro::clock::LocalTime now = tavro::clock::Now();
  // The date is stored as a decimal number, year, month, day: 31 January 2024 becomes 20240000 +
  // 100 + 31 = 20240131.
  EXPECT_EQ(Pair(0x20), uint32_t(now.year * 10000 + now.month * 100 + now.day));
  EXPECT_EQ(Pair(0x3A), 1u);  // erased counts as 0

  // Without the stamp armed the date stays.
  SetPair(0x38, 41);
  SetPair(0x20, 20200101);
  // Disarmed by hand, since the flag is global and the first half of the test armed it.
  zk58::dateStampPending = 0;
  device->CountScan();
  EXPECT_EQ(Pair(0x38), 42u);
  EXPECT_EQ(Pair(0x20), 20200101u);
  // This pair was not set again, so it goes on from the 1 of the first scan.
  EXPECT_EQ(Pair(0x3A), 2u);
}

// ---------------------------------------------------------------------------------------

TEST_F(StatusTest, DminFrameCheckNeedsDarkFirstAndBrightEdgesSecond) {
  constexpr uint32_t w = 40, h = 3;
  std::vector<uint8_t> dark(w * h, 100), edges(w * h, 0);
  // Column 2 of each of the three rows is bright while the rest of the second frame stays 0, so a
  // few bright samples at one edge are enough to pass.
  for (uint32_t y = 0; y < h; ++y) edges[y * w + 2] = 200;  // one bright column at the left
  EXPECT_EQ(device->DminFrameCheck(dark.data(), edges.data(), w, h, kSample8, 200, 5, 10), 1);
  std::vector<uint8_t> notDark = dark;
  // One sample of 200 among 120 in the first frame turns the result to 0, though the second frame
  // is still the one that passed.
  notDark[17] = 200;
  EXPECT_EQ(device->DminFrameCheck(notDark.data(), edges.data(), w, h, kSample8, 200, 5, 10), 0);
  // The first frame is the passing one again; a second frame of 5 throughout has no bright edge
  // and fails by itself.
  std::vector<uint8_t> darkEdges(w * h, 5);
  EXPECT_EQ(device->DminFrameCheck(dark.data(), darkEdges.data(), w, h, kSample8, 200, 5, 10), 0);
}

// The object releases what it holds: a log file left open and the transport.
TEST_F(StatusTest, DestructorReleasesTransportAndLogs) {
  auto scanner = Plug(0);
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  // The open transport shares ownership of the simulated scanner, so the count must fall once the
  // device lets go of it.
  const long before = scanner.use_count();
  // From here both files belong to the device; the test does not close them itself.
  device->m_pLogFile = std::tmpfile();
  device->m_p120CalLog = std::tmpfile();
  device.reset();
  EXPECT_EQ(m_Aspiemu, nullptr);
  EXPECT_LT(scanner.use_count(), before);
}

}  // namespace
}  // namespace device_test
