// The request layer: command blocks, the request record, the busy loop of writes, the
// inquiry from the cache and the per-channel records.
#include <deque>
#include <limits>

#include "device_fixture.h"
#include "scsirequest.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;

TEST(CommandBlock, LengthIs24BitBigEndianInBytes2To4) {
  // The marker bytes 0xAA, 0xBB and 0xCC show that the length writer touches bytes 2 to 4 and
  // leaves their neighbours as they were.
  uint8_t cdb[6] = {0xAA, 0xBB, 0, 0, 0, 0xCC};
  PutCDBLength24(cdb, 0x012345);
  EXPECT_EQ(cdb[0], 0xAA);
  EXPECT_EQ(cdb[1], 0xBB);
  EXPECT_EQ(cdb[2], 0x01);
  EXPECT_EQ(cdb[3], 0x23);
  EXPECT_EQ(cdb[4], 0x45);
  EXPECT_EQ(cdb[5], 0xCC);
  // The array still holds 01 23 45 and the markers from the step above, so the zeros expected next
  // prove that MakeCDB sets all six bytes and does not rely on a cleared block.
  MakeCDB(cdb, 0xE9, 2, 2);
  const uint8_t expected[6] = {0xE9, 2, 0, 0, 2, 0};
  EXPECT_EQ(0, std::memcmp(cdb, expected, 6));
}

// A transport that answers from a script and keeps every request record it was given.
class ScriptedTransport : public CUSBInterface {
 public:
  // One reply: result is what the send call returns, targetStatus is the SCSI status stored in the
  // request record. The pair {0, 8} is a failed request with BUSY, {0, 2} one with CHECK
  // CONDITION, {1, 0} a success.
  struct Answer {
    int result;
    uint8_t targetStatus;
  };
  std::deque<Answer> script;
  std::vector<SrbRequest> seen;
  // Answers every request once the script is empty. The default is success, so a request that is
  // wrongly repeated gets a good result and changes the outcome a test expects.
  Answer afterScript{1, 0};
  int fnSendASPI32Command(SrbRequest *request) override {
    // The copy is taken before the status is written, so it shows the record as the caller filled
    // it. Only the data pointer is copied, not the bytes behind it.
    seen.push_back(*request);
    Answer a = script.empty() ? afterScript : script.front();
    if (!script.empty()) script.pop_front();
    request->targetStatus = a.targetStatus;
    return a.result;
  }
};

class RequestLayerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    transport = new ScriptedTransport;
    // m_Aspiemu takes ownership here; the raw pointer is kept only to reach the script and the
    // records, and is valid until m_Aspiemu is reset again.
    m_Aspiemu.reset(transport);
    device->m_HostAdapter = 0;
    device->m_Target = 7;
  }
  ScriptedTransport *transport = nullptr;
};

TEST_F(RequestLayerTest, WriteRetriesBusyEverySecondUntilGood) {
  // Three BUSY answers mean three pauses of one second before the fourth write succeeds, hence
  // four records and an elapsed time from 3000 up to, but not including, 3500 ms.
  transport->script = {{0, 8}, {0, 8}, {0, 8}, {1, 0}};
  const uint8_t cdb[6] = {0xF5, 0, 0, 0, 2, 0};
  uint8_t data[2] = {0x34, 0x12};
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_EQ(device->__WriteSCSICommand(cdb, data, 2), 1);
  const uint32_t elapsed = tavro::clock::TickCount() - start;
  EXPECT_GE(elapsed, 3000u);
  EXPECT_LT(elapsed, 3500u);
  ASSERT_EQ(transport->seen.size(), 4u);
  for (const SrbRequest &r : transport->seen) {
    EXPECT_EQ(r.command, kSrbExecScsiCommand);
    EXPECT_EQ(r.flags, kSrbDataOut);
    EXPECT_EQ(r.target, 7);
    EXPECT_EQ(r.lun, 0);
    EXPECT_EQ(r.senseLength, 14);
    EXPECT_EQ(r.cdbLength, 6);
    EXPECT_EQ(r.dataLength, 2u);
    EXPECT_EQ(static_cast<uint8_t *>(r.data), data);  // the packed field by value
    EXPECT_EQ(0, std::memcmp(r.cdb, cdb, 6));
  }
}

// A scanner that answers BUSY for ever: the write ends once BUSY has lasted longer than
// any step waits for the scanner, instead of holding the caller (and the driver's lock).
TEST_F(RequestLayerTest, EndlessBusyWriteEndsAfterTheLongestWait) {
  // The script stays empty, so this answer is given to every request.
  transport->afterScript = {0, 8};
  const uint8_t cdb[6] = {0xF5, 0, 0, 0, 2, 0};
  uint8_t data[2] = {};
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_EQ(device->__WriteSCSICommand(cdb, data, 2), 0);
  const uint32_t elapsed = tavro::clock::TickCount() - start;
  EXPECT_GT(elapsed, kScannerLongestWaitMs);
  // The last one-second pause can begin just before the bound and end after it; the remaining 100
  // ms are slack.
  EXPECT_LE(elapsed, kScannerLongestWaitMs + 1100);
  // One write per second, plus the first one and one past the bound: a longest wait of 60000 ms,
  // for instance, would allow 62.
  EXPECT_LE(transport->seen.size(), kScannerLongestWaitMs / 1000 + 2);
}

TEST_F(RequestLayerTest, WriteFailureOtherThanBusyEndsAtOnce) {
  // With only one scripted answer, a retry would meet the default success, and the call would
  // return 1 instead of 0.
  transport->script = {{0, 2}};
  const uint8_t cdb[6] = {0xF6, 0, 0, 0, 2, 0};
  uint8_t data[2] = {};
  EXPECT_EQ(device->__WriteSCSICommand(cdb, data, 2), 0);
  EXPECT_EQ(transport->seen.size(), 1u);
}

TEST_F(RequestLayerTest, ReadsAndNoDataRequestsAreSentOnceWithTheirFlags) {
  // One BUSY for each of the two requests. If the read were retried it would use up the second
  // answer, and the request without data would then succeed.
  transport->script = {{0, 8}, {0, 8}};
  const uint8_t read[6] = {0xDD, 0, 0, 0, 18, 0};
  uint8_t buffer[18];
  EXPECT_EQ(device->__ReadSCSICommand(read, buffer, 18), 0);
  const uint8_t none[6] = {0xE8, 4, 0, 0, 0, 0};
  EXPECT_EQ(device->SendSCSICommandNoData(none), 0);
  ASSERT_EQ(transport->seen.size(), 2u);
  EXPECT_EQ(transport->seen[0].flags, kSrbDataIn);
  EXPECT_EQ(transport->seen[0].dataLength, 18u);
  EXPECT_EQ(transport->seen[1].flags, 0);
  EXPECT_EQ(static_cast<uint8_t *>(transport->seen[1].data), nullptr);
  EXPECT_EQ(transport->seen[1].dataLength, 0u);
}

TEST_F(RequestLayerTest, InquiryFromASignedCacheSendsNothing) {
  for (int i = 0; i < 164; ++i) device->m_InquiryData[i] = static_cast<uint8_t>(i);
  // The signature has to go in after the loop, which would otherwise overwrite it. The other bytes
  // hold their own index, so a shifted or shortened copy shows up in the comparison.
  std::memcpy(device->m_InquiryData + 120, "ZEL", 3);
  uint8_t out[164] = {};
  EXPECT_NE(device->InquiryScanner(out), 0);
  EXPECT_EQ(0, std::memcmp(out, device->m_InquiryData, 164));
  EXPECT_TRUE(transport->seen.empty());
}

TEST(RequestLayerWithoutTransport, EveryRequestFails) {
  // The transport is shared beyond a single test, so one left by an earlier test is removed first.
  // Without it every call returns 0 and the error word stays 0.
  m_Aspiemu.reset();
  CScannerDevice device;
  const uint8_t cdb[6] = {0xDD, 0, 0, 0, 18, 0};
  uint8_t buffer[164] = {};
  EXPECT_EQ(device.__ReadSCSICommand(cdb, buffer, 18), 0);
  EXPECT_EQ(device.__WriteSCSICommand(cdb, buffer, 18), 0);
  EXPECT_EQ(device.SendSCSICommandNoData(cdb), 0);
  EXPECT_EQ(device.InquiryScanner(buffer), 0);
  EXPECT_EQ(static_cast<uint32_t>(device.GetLastError()), 0u);
}

// Against the simulated scanner, through the real transport.
class SimRequestTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    scanner = Plug(0);
    ASSERT_TRUE(FindAndOpen(&desc));
    // Taken after opening, so that Since returns only the commands the test itself causes. If the
    // open fails, the fatal assertion ends SetUp and the test body is not run.
    before = scanner->Commands().size();
  }
  std::shared_ptr<sim::OlderLineScanner> scanner;
  Descriptor desc;
  size_t before = 0;
};

TEST_F(SimRequestTest, InquiryWithoutSignatureAsksTheScannerAndTakesTheFirmwareRevision) {
  // Clearing the three signature bytes makes the cached inquiry unusable and forces a real
  // INQUIRY, whose length byte 0xA4 is the 164 bytes of the buffer.
  std::memset(device->m_InquiryData + 120, 0, 3);
  uint8_t out[164] = {};
  EXPECT_EQ(device->InquiryScanner(out), 1);
  std::vector<Cdb> sent = Since(*scanner, before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Cdb{0x12, 0, 0, 0, 0xA4, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 32), 4), "1.10");
  // Bytes 32 to 35 are the revision field of standard inquiry data; the same text must also stand
  // at offset 96.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 96), 4), "1.10");
}

TEST_F(SimRequestTest, StatusWaits100msThenReadsTheRecord) {
  uint8_t status[18] = {};
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_EQ(device->__GetScannerStatus(status), 1);
  EXPECT_GE(tavro::clock::TickCount() - start, 100u);
  std::vector<Cdb> sent = Since(*scanner, before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Cdb{0xDD, 0, 0, 0, 0x12, 0}));
  EXPECT_EQ(status[0], 1);
  EXPECT_EQ(status[6] & 3, 1);  // the holder is in
}

TEST_F(SimRequestTest, BusyWriteThreeTimesStillSucceeds) {
  ScsiFault busy;
  busy.kind = Kind::Busy;
  busy.opcode = 0xF5;
  // The first three F5 commands are refused and the fourth goes through, so the scanner sees four
  // identical blocks and stores the word once.
  busy.count = 3;
  scanner->InjectFault(busy);
  EXPECT_EQ(device->SetWordF5(0x1234), 1);
  std::vector<Cdb> sent = Since(*scanner, before);
  ASSERT_EQ(sent.size(), 4u);
  for (const Cdb &c : sent) EXPECT_EQ(c, (Cdb{0xF5, 0, 0, 0, 2, 0}));
  EXPECT_EQ(scanner->Records().wordF5, 0x1234);
}

// BUSY for ever through the real transport: the transport gives up once BUSY has lasted
// the longest wait, and the request layer's own retry counts from the same start, so the
// write ends within that one wait (not one wait of each layer) with the busy word.
TEST_F(SimRequestTest, EndlessBusyWriteEndsWithinOneLongestWait) {
  ScsiFault busy;
  busy.kind = Kind::Busy;
  busy.opcode = 0xF5;
  // A count this large does not run out during the test, so BUSY never clears.
  busy.count = std::numeric_limits<int>::max();
  scanner->InjectFault(busy);
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_EQ(device->SetWordF5(0x1234), 0);
  const uint32_t elapsed = tavro::clock::TickCount() - start;
  EXPECT_GT(elapsed, kScannerLongestWaitMs);
  EXPECT_LE(elapsed, kScannerLongestWaitMs + 2000) << "one retry past the bound at most";
  EXPECT_EQ(static_cast<uint32_t>(device->GetLastError()), kErrWordBusyTooLong);
}

// The three per-channel records of the exposure and highlight/shadow writes.
struct ChannelCase {
  // The name labels the case, exposure chooses which of the two calls is made, and records holds
  // the expected data blocks in sending order.
  const char *name;
  bool exposure;
  std::vector<std::vector<uint8_t>> records;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChannelCase; a failure then prints the name instead of raw bytes.
void PrintTo(const ChannelCase &c, std::ostream *os) {
  *os << c.name;
}

// SimRequestTest already derives from the GoogleTest base class, so only the parameter interface
// is added; TestWithParam would bring in that base a second time.
class ChannelRecordTest : public SimRequestTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelRecordTest, ThreeWritesInTheOrderRedGreenBlue) {
  const ChannelCase &c = GetParam();
  std::vector<std::vector<uint8_t>> written;
  scanner->SetDataOutHandler([&](const Cdb &cdb, const std::vector<uint8_t> &data) {
    EXPECT_EQ(cdb, (Cdb{0x0A, 0, 0, 0, 8, 0}));
    written.push_back(data);
  });
  const uint16_t values[3] = {100, 0x1234, 300};
  // The limit passed below is 0x40: 10 is under it and stays, 0x40 is equal and stays, 0xF0 is cut
  // to 0x40.
  const uint8_t shadow[3] = {10, 0x40, 0xF0};
  const int result = c.exposure ? device->__SetExpoTime(values) : device->__SetHighlightShadow(shadow, 0x40);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(written, c.records);
}

// Byte 4 selects the channel: 2 red, 4 green, 8 blue. Exposure values follow low byte first, so
// 300 (0x012C) becomes 0x2C, 0x01. The other record carries the limited shadow value in byte 6.
INSTANTIATE_TEST_SUITE_P(Records, ChannelRecordTest,
                         ::testing::Values(ChannelCase{"Exposure",
                                                       true,
                                                       {{0x13, 0, 4, 0, 2, 100, 0, 0},
                                                        {0x13, 0, 4, 0, 4, 0x34, 0x12, 0},
                                                        {0x13, 0, 4, 0, 8, 0x2C, 0x01, 0}}},
                                           ChannelCase{"HighlightShadowLimited",
                                                       false,
                                                       {{0x14, 0, 4, 0, 2, 100, 10, 0},
                                                        {0x14, 0, 4, 0, 4, 100, 0x40, 0},
                                                        {0x14, 0, 4, 0, 8, 100, 0x40, 0}}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimRequestTest, ChannelRecordsStopAtTheFirstFailure) {
  ScsiFault check;
  check.kind = Kind::CheckCondition;
  check.opcode = 0x0A;
  check.count = 1;
  check.senseKey = 5;
  check.asc = 0x24;
  const uint16_t values[3] = {100, 100, 100};
  int writes = 0;
  scanner->SetDataOutHandler([&](const Cdb &, const std::vector<uint8_t> &) {
    // Injecting from inside the handler of the first write lets red pass and makes green the
    // refused one. With a count of 1, a blue write sent by mistake would not be refused and would
    // lengthen the command list.
    if (++writes == 1) scanner->InjectFault(check);
  });
  EXPECT_EQ(device->__SetExpoTime(values), 0);
  std::vector<Cdb> sent = Since(*scanner, before);
  // Red, the refused green, and the REQUEST SENSE of the transport; blue is not sent.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (Cdb{0x03, 0, 0, 0, 14, 0}));
  // The error word holds the sense key from bit 16 and the additional sense code from bit 8: key 5
  // and code 0x24 give 0x52400.
  EXPECT_EQ(device->GetLastError(), 0x52400u);
}

}  // namespace
}  // namespace device_test
