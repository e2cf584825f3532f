// Find (commands 3 and 4), model codes (24), function information (35), version (6),
// multi-sample (25), the error word (18) and the commands that read or write values
// stored in the scanner.
#include <functional>

#include "device_fixture.h"

namespace device_test {
namespace {

TEST_F(DeviceTest, FindFirstNextNextWithTwoScanners) {
  Plug(2);
  Plug(5);
  Descriptor d;
  EXPECT_EQ(device->FindFirstScanner(d.get()), 1);
  EXPECT_EQ(d.bytes[36], 0);
  EXPECT_EQ(d.bytes[38], 2);
  // The find leaves no transport behind; opening is a separate step.
  EXPECT_EQ(m_Aspiemu, nullptr);

  EXPECT_EQ(device->FindNextScanner(d.get()), 1);
  EXPECT_EQ(d.bytes[36], 0);
  EXPECT_EQ(d.bytes[38], 5);
  char16_t path[15] = {};
  // The path starts at the odd offset 39, so it is copied out rather than read in place as 16-bit
  // characters. The text takes 12 characters and its terminator, which fits in the 15 copied.
  std::memcpy(path, d.bytes + 39, sizeof path);
  EXPECT_EQ(std::u16string(path), u"\\\\.\\Usbscan5");

  EXPECT_EQ(device->FindNextScanner(d.get()), 0);
  // Running out of scanners changes the flag alone, and this is the value the open refuses.
  EXPECT_EQ(d.bytes[36], 1);
  EXPECT_EQ(d.bytes[38], 5);  // the rest of the entry is left as it was

  // Exhausted: later finds fail without touching the entry.
  d.bytes[36] = 0x55;
  EXPECT_EQ(device->FindNextScanner(d.get()), 0);
  // The marker survives, so a find after the end does not even rewrite the flag.
  EXPECT_EQ(d.bytes[36], 0x55);

  // A new first find starts over.
  EXPECT_EQ(device->FindFirstScanner(d.get()), 1);
  EXPECT_EQ(d.bytes[38], 2);
}

TEST_F(DeviceTest, FindFirstWithoutScannerFails) {
  Descriptor d;
  // The marker is neither 0 nor 1, so a flag byte that was written can be told from one left
  // alone.
  d.bytes[36] = 0x55;
  EXPECT_EQ(device->FindFirstScanner(d.get()), 0);
  EXPECT_EQ(d.bytes[36], 0);  // the flag is written before the failure is known
  EXPECT_EQ(device->FindNextScanner(d.get()), 0);
}

TEST_F(DeviceTest, FindDropsTheTransportOfAnOpenScanner) {
  Plug(0);
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  ASSERT_NE(m_Aspiemu, nullptr);
  EXPECT_EQ(device->FindFirstScanner(d.get()), 1);
  EXPECT_EQ(m_Aspiemu, nullptr);
  // With the transport gone there is no error word to report, and the answer is 0.
  EXPECT_EQ(device->GetLastError(), 0u);
}

TEST_F(DeviceTest, FindSkipsModelsTheCallerDoesNotAccept) {
  Plug(0, Model('V', 3200));  // served by the driver, not accepted by the main program
  Descriptor d;
  EXPECT_EQ(device->FindFirstScanner(d.get()), 0);
}

// Command 24.
struct ModelListCase {
  const char *name;
  int attached;  // model code of the attached scanner; 0 = none
  uint8_t length;
  std::string expected;  // the buffer's bytes, up to length
};
void PrintTo(const ModelListCase &c, std::ostream *os) {
  *os << c.name;
}

class ModelCodesTest : public DeviceTest, public ::testing::WithParamInterface<ModelListCase> {};

TEST_P(ModelCodesTest, ServedListWithTheAttachedCode) {
  const ModelListCase &c = GetParam();
  if (c.attached) Plug(1, Model(static_cast<uint16_t>(c.attached)));
  // The longest length in the table is 25, which leaves room for the byte checked behind the list.
  char buffer[32];
  std::memset(buffer, 0x55, sizeof buffer);
  ModelCodeListRequest req{buffer, c.length};
  EXPECT_EQ(device->GetModelCodes(&req), 1);
  EXPECT_EQ(std::string(buffer, c.length), c.expected);
  // The byte right behind the declared length keeps its marker, so the driver writes no terminator
  // past it. With length 0 this is the first byte, and nothing at all is written.
  EXPECT_EQ(buffer[c.length], 0x55);
  // A lookup of the attached model must not leave its transport in place.
  EXPECT_EQ(m_Aspiemu, nullptr);
}

// The length is given because the text holds a zero as its 19th byte, and a string built from the
// literal alone would stop before it.
const std::string kList("\\ZVTSRMGFCBA@=<60.\0", 19);

// A code the list does not show within the length goes to the second last byte, with a zero behind
// it. For length 10 that is eight codes, then 'P', then zero. 'Z' is already among the first ten,
// so the list is cut at ten bytes without a terminator. 'A' stands twelfth, so at length 10 it is
// placed like 'P'. A length beyond the list is filled with zeros.
INSTANTIATE_TEST_SUITE_P(
    Lists, ModelCodesTest,
    ::testing::Values(ModelListCase{"UnservedModelLength19", 80, 19, kList.substr(0, 17) + "P" + '\0'},
                      ModelListCase{"UnservedModelLength10", 80, 10, kList.substr(0, 8) + "P" + '\0'},
                      ModelListCase{"ServedModelLength19", 65, 19, kList},
                      ModelListCase{"ServedModelLength10", 'Z', 10, kList.substr(0, 10)},
                      // A served code beyond the first length codes is put in like an unserved one.
                      ModelListCase{"ServedModelBeyondLength10", 65, 10, kList.substr(0, 8) + "A" + '\0'},
                      ModelListCase{"NoneLength19", 0, 19, kList},
                      ModelListCase{"NoneLength25", 0, 25, kList + std::string(6, '\0')},
                      ModelListCase{"NoneLength0", 0, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Command 35.
TEST_F(DeviceTest, FunctionInfoOfAn120ModelWithInfrared) {
  sim::OlderLineModel m = Model('V', 3200);
  // Bit 6 of the mode is the bit that sets the holder option on the 120 models.
  m.modeBits = 0x40;
  m.inquiryBytes[44] = 0x10;
  auto scanner = Plug(0, m);
  Descriptor d;
  // The find skips this model unless the caller names it, so the descriptor gets its own accepted
  // list.
  const char accepted[] = "V";
  d.accepted = accepted;
  std::memcpy(d.bytes + 28, &d.accepted, sizeof d.accepted);
  ASSERT_TRUE(FindAndOpen(&d));
  Inquiry q;
  device->GetInquiryData(q.get());

  FunctionInfoBlock full;
  std::memset(&full, 0xEE, sizeof full);
  // The length counts its own byte too, so 19 asks for all 18 flags.
  full.length = 19;
  EXPECT_EQ(device->GetFunctionInfo(&full), 1);
  const uint8_t expected[18] = {16, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1};
  EXPECT_EQ(0, std::memcmp(full.flags, expected, 18));

  FunctionInfoBlock part;
  std::memset(&part, 0xEE, sizeof part);
  // A length of 10 covers the length byte and nine flags. The flags from index 9 on must keep the
  // fill.
  part.length = 10;
  EXPECT_EQ(device->GetFunctionInfo(&part), 1);
  EXPECT_EQ(0, std::memcmp(part.flags, expected, 9));
  for (int i = 9; i < 18; ++i) EXPECT_EQ(part.flags[i], 0xEE) << i;
}

TEST_F(DeviceTest, FunctionInfoOfModel65) {
  Plug(0);
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  Inquiry q;
  device->GetInquiryData(q.get());
  FunctionInfoBlock block{};
  block.length = 19;
  EXPECT_EQ(device->GetFunctionInfo(&block), 1);
  // Indexes 3 and 7 are set here as on the 120 model with infrared above. The two lists differ at
  // 0, 5, 11, 14, 16 and 17.
  const uint8_t expected[18] = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(block.flags, expected, 18));
}

// Command 25.
TEST(MultiSample, RoundsDownToAPowerOfTwoUpTo16) {
  // The setting is kept in the object, so the test needs neither a scanner nor the fixture.
  CScannerDevice device;
  // The cases sit on both sides of the steps: 7 still gives 4 and 8 gives 8. Zero is raised to 1,
  // and 16 is the ceiling, so 200 and 255 both give 16.
  const std::pair<uint8_t, uint32_t> cases[] = {{0, 1}, {1, 1},  {2, 2},  {3, 2},   {4, 4},    {7, 4},
                                                {8, 8}, {12, 8}, {15, 8}, {16, 16}, {200, 16}, {255, 16}};
  for (auto [in, out] : cases) {
    EXPECT_EQ(device.SetMultiSample(in), 1);
    EXPECT_EQ(device.m_MultiSample, out) << int(in);
  }
}

// Command 6.
TEST_F(DeviceTest, DriverVersionAndFirmwareRevision) {
  sim::OlderLineModel m = Model('A');
  // This revision differs from the driver's own 2.00, so the two selectors cannot be mistaken for
  // each other.
  m.firmware = "2.31";
  Plug(0, m);
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  // {int which; 4 characters; int 0}: the int behind the text becomes 0 as a whole.
  uint8_t block[12];
  auto *req = reinterpret_cast<DriverVersionRequest *>(block);
  // The block is refilled before each request, so text from the call before cannot pass for a new
  // answer.
  auto fill = [&](int32_t which) {
    std::memset(block, 0x55, sizeof block);
    std::memcpy(block, &which, sizeof which);
  };
  fill(1);
  EXPECT_EQ(device->GetDriverVersion(req), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block + 4), 4), "2.31");
  EXPECT_EQ(std::vector<uint8_t>(block + 8, block + 12), std::vector<uint8_t>(4, 0));
  fill(2);
  EXPECT_EQ(device->GetDriverVersion(req), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block + 4), 4), "2.00");
  EXPECT_EQ(std::vector<uint8_t>(block + 8, block + 12), std::vector<uint8_t>(4, 0));
  // A selector that is neither 1 nor 2 fails and leaves everything behind it as it was.
  fill(3);
  EXPECT_EQ(device->GetDriverVersion(req), 0);
  EXPECT_EQ(std::vector<uint8_t>(block + 4, block + 12), std::vector<uint8_t>(8, 0x55)) << "untouched";
}

// The commands that read or write a value in the scanner.
struct VendorCase {
  const char *name;
  // Commands that take their value as an argument, or carry none, ignore the block.
  std::function<int(CScannerDevice &, uint8_t *)> run;  // the block is 16 bytes
  Cdb cdb;
  std::vector<uint8_t> dataOut;  // expected data out; empty for reads and no-data
  // May be null, in which case the test stops at the command block and the data.
  std::function<void(sim::OlderLineScanner &, const uint8_t *)> check;
};
void PrintTo(const VendorCase &c, std::ostream *os) {
  *os << c.name;
}

class VendorCommandTest : public DeviceTest, public ::testing::WithParamInterface<VendorCase> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    scanner = Plug(0);
    // A fatal failure in SetUp makes Google Test skip the test body, so no command runs on an
    // unopened device.
    ASSERT_TRUE(FindAndOpen(&desc));
  }
  std::shared_ptr<sim::OlderLineScanner> scanner;
  Descriptor desc;
};

TEST_P(VendorCommandTest, SendsItsCommandBlockAndData) {
  const VendorCase &c = GetParam();
  std::vector<uint8_t> written;
  // Tells a command that sent no data at all from one that sent an empty block.
  bool wrote = false;
  scanner->SetDataOutHandler([&](const Cdb &, const std::vector<uint8_t> &data) {
    written = data;
    wrote = true;
  });
  uint8_t block[16];
  // The pattern 0xA0 to 0xAF serves as data for the writing commands and as a marker for the
  // reading ones: a byte behind the answer must still hold its own value.
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
  const size_t before = scanner->Commands().size();
  EXPECT_EQ(c.run(*device, block), 1);
  std::vector<Cdb> sent = Since(*scanner, before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], c.cdb);
  EXPECT_EQ(wrote, !c.dataOut.empty());
  EXPECT_EQ(written, c.dataOut);
  // The check runs before the refused repeat below, so it sees the result of the one good command.
  if (c.check) c.check(*scanner, block);

  // A refused request fails the command and leaves its word for command 18.
  ScsiFault check;
  check.kind = ScsiFault::Kind::CheckCondition;
  // The fault is tied to the opcode of this case, so it is the repeated command itself that is
  // refused.
  check.opcode = c.cdb[0];
  check.senseKey = 9;
  check.asc = 0x80;
  check.ascq = 0x85;
  scanner->InjectFault(check);
  EXPECT_EQ(c.run(*device, block), 0);
  // Key 9, code 0x80 and qualifier 0x85 are packed as 9 << 16, 0x80 << 8 and 0x85.
  EXPECT_EQ(device->GetLastError(), 0x98085u);
}

// Builds the part of the 0xA0 pattern that a writing command should send, so Bytes(0xA0, 14) is
// 0xA0 to 0xAD.
std::vector<uint8_t> Bytes(int first, int count) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(first + i));
  return v;
}

// In the pairs that share an opcode, byte 1 is 1 for the read and 2 for the write, and byte 4 is
// the data length. Words travel low byte first: 0x0147 goes out as 0x47, 0x01. The number at the
// end of a name is the command number.
INSTANTIATE_TEST_SUITE_P(
    Commands, VendorCommandTest,
    ::testing::Values(VendorCase{"GetStoredModelCode1017",
                                 [](CScannerDevice &d, uint8_t *b) { return d.GetStoredModelCode(b); },
                                 {0xE9, 1, 0, 0, 2, 0},
                                 {},
                                 [](sim::OlderLineScanner &, const uint8_t *b) {
                                   EXPECT_EQ(b[0], 'A');
                                   EXPECT_EQ(b[1], 0);
                                   // The answer is two bytes long, so the third still holds the
                                   // pattern.
                                   EXPECT_EQ(b[2], 0xA2);
                                 }},
                      VendorCase{"SetStoredModelCode1018",
                                 [](CScannerDevice &d, uint8_t *) { return d.SetStoredModelCode(0x0147); },
                                 {0xE9, 2, 0, 0, 2, 0},
                                 {0x47, 0x01},
                                 [](sim::OlderLineScanner &s, const uint8_t *) {
                                   EXPECT_EQ(s.Records().storedModelCode, 0x0147);
                                 }},
                      VendorCase{"GetInfoBlock50",
                                 [](CScannerDevice &d, uint8_t *b) { return d.GetInfoBlock(b); },
                                 {0xEA, 1, 0, 0, 14, 0},
                                 {},
                                 [](sim::OlderLineScanner &s, const uint8_t *b) {
                                   const auto &info = s.Records().infoBlock;
                                   EXPECT_EQ(0, std::memcmp(b, info.data(), 14));
                                   // Byte 14 lies just behind the 14-byte answer and must be
                                   // untouched.
                                   EXPECT_EQ(b[14], 0xAE);
                                 }},
                      VendorCase{"SetInfoBlock49",
                                 [](CScannerDevice &d, uint8_t *b) { return d.SetInfoBlock(b); },
                                 {0xEA, 2, 0, 0, 14, 0},
                                 Bytes(0xA0, 14),
                                 nullptr},
                      VendorCase{"GetParamBlock1023",
                                 [](CScannerDevice &d, uint8_t *b) { return d.GetParamBlock10(b); },
                                 {0xED, 1, 0, 0, 10, 0},
                                 {},
                                 [](sim::OlderLineScanner &, const uint8_t *b) {
                                   EXPECT_EQ(b[0], 100);
                                   EXPECT_EQ(b[10], 0xAA);
                                 }},
                      VendorCase{"SetParamBlock1022",
                                 [](CScannerDevice &d, uint8_t *b) { return d.SetParamBlock10(b); },
                                 {0xED, 2, 0, 0, 10, 0},
                                 Bytes(0xA0, 10),
                                 nullptr},
                      VendorCase{"GetOptionWord1026",
                                 [](CScannerDevice &d, uint8_t *b) { return d.GetOptionWord(b); },
                                 {0xEF, 1, 0, 0, 2, 0},
                                 {},
                                 [](sim::OlderLineScanner &, const uint8_t *b) {
                                   EXPECT_EQ(b[0], 1);
                                   EXPECT_EQ(b[1], 0);
                                 }},
                      VendorCase{"SetOptionWord1027",
                                 [](CScannerDevice &d, uint8_t *) { return d.SetOptionWord(0xBEEF); },
                                 {0xEF, 2, 0, 0, 2, 0},
                                 {0xEF, 0xBE},
                                 nullptr},
                      VendorCase{"WordF5_1035",
                                 [](CScannerDevice &d, uint8_t *) { return d.SetWordF5(0x0102); },
                                 {0xF5, 0, 0, 0, 2, 0},
                                 {0x02, 0x01},
                                 nullptr},
                      VendorCase{"VendorF6_1034",
                                 [](CScannerDevice &d, uint8_t *) { return d.VendorF6(); },
                                 {0xF6, 0, 0, 0, 2, 0},
                                 {0, 0},
                                 nullptr},
                      VendorCase{"VendorE804_46",
                                 [](CScannerDevice &d, uint8_t *) { return d.VendorE804(); },
                                 {0xE8, 4, 0, 0, 0, 0},
                                 {},
                                 [](sim::OlderLineScanner &s, const uint8_t *) {
                                   // This command has no data phase to inspect, so the simulator's
                                   // own record is the evidence that it arrived.
                                   EXPECT_EQ(s.Records().clearE804, 1);
                                 }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceTest, StoredValuesReadBackWhatWasWritten) {
  Plug(0);
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  uint8_t info[14];
  // The values run from 0 to 39 in steps of 3, all different, so swapped or shifted bytes would
  // show in the comparison.
  for (int i = 0; i < 14; ++i) info[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(device->SetInfoBlock(info), 1);
  uint8_t back[14] = {};
  ASSERT_EQ(device->GetInfoBlock(back), 1);
  EXPECT_EQ(0, std::memcmp(info, back, 14));
  // The code differs from the 'A' of the attached model, so reading it back proves that the write
  // took effect.
  ASSERT_EQ(device->SetStoredModelCode('0'), 1);
  uint8_t code[2] = {};
  ASSERT_EQ(device->GetStoredModelCode(code), 1);
  EXPECT_EQ(code[0], '0');
}

TEST(LastError, NoTransportGivesZero) {
  // The transport is a global shared by the tests in this process, and without the fixture nothing
  // else here clears it.
  m_Aspiemu.reset();
  CScannerDevice device;
  EXPECT_EQ(device.GetLastError(), 0u);
}

}  // namespace
}  // namespace device_test
