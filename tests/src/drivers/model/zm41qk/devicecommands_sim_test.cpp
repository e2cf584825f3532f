// The ZM41QK device commands against the simulated scanners, with the command blocks and
// data the scanner saw: counters, the vendor byte, motor moves by kind and direction,
// the exposure-limit blocks and their limits, focus, holder and film-index control, the
// holder byte's wait protocol, the model codes and function information, and the
// firmware block write.
#include <gtest/gtest.h>

#include <functional>

#include "device_fixture.h"
#include "usbinterface.h"

namespace zm41qk_test {
namespace {

using zm41qk::State;

// One row of the request table. run makes a single call on an opened scanner, and cdb is the whole
// command block that call must send. A row that leaves data empty passes whatever payload goes
// out, so a row whose payload matters must spell it out.
struct RequestCase {
  const char *name;
  std::function<int(CScannerDevice &)> run;
  sim::Cdb cdb;
  std::vector<uint8_t> data;  // data out (empty: none checked)
};
// googletest finds this by argument-dependent lookup, so a failing row is reported by its name and
// not as a dump of the struct's bytes.
void PrintTo(const RequestCase &c, std::ostream *os) {
  *os << c.name;
}

class RequestTest : public Zm41qkDeviceTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, SendsItsCommandBlock) {
  const RequestCase &c = GetParam();
  auto scanner = OpenModel("zm41qk-91");
  // The focusGoto row expects this position low byte first, as 0x23 then 0x01, so the value here
  // and that row change together.
  device->m_FocusPosition = 0x0123;
  // Counted after opening, so the commands that find and open the scanner stay out of the
  // comparison.
  const size_t before = scanner->Commands().size();
  EXPECT_EQ(c.run(*device), 1);
  const auto all = scanner->Commands();
  std::vector<sim::Cdb> sent(all.begin() + before, all.end());
  std::vector<sim::Cdb> mine;
  for (const auto &cdb : sent)
    if (cdb[0] != 0x00) mine.push_back(cdb);  // TEST UNIT READY around the request
  // This has to be an ASSERT, because the next line indexes the first element. It also fails a
  // method that repeats its request or adds another one.
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0], c.cdb);
  if (!c.data.empty()) {
    EXPECT_EQ(scanner->LastDataOut(c.cdb[0]), c.data);
  }
}

// The rows with opcode 0xD1 share one command block, so the first data byte tells them apart: 64
// for reset, 128 for the film index, 16 for the focus. Values travel low byte first, as 0x01020304
// becoming 4, 3, 2, 1. The film index keeps its low 16 bits: 0x10003 goes out as 3, 0, and the
// last byte stays 0. Row names become part of the test names, so they must be unique and hold
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    ::testing::Values(
        RequestCase{"clearScanCounter",
                    [](CScannerDevice &s) { return s.ClearScanCounter(); },
                    {0xE8, 1, 0, 0, 0, 0},
                    {}},
        RequestCase{
            "clearCounter2", [](CScannerDevice &s) { return s.ClearCounter2(); }, {0xE8, 2, 0, 0, 0, 0}, {}},
        RequestCase{
            "clearCounter3", [](CScannerDevice &s) { return s.ClearCounter3(); }, {0xE8, 3, 0, 0, 0, 0}, {}},
        RequestCase{
            "clearCounter0", [](CScannerDevice &s) { return s.ClearCounter0(); }, {0xE8, 0, 0, 0, 0, 0}, {}},
        RequestCase{"setScanCounter",
                    [](CScannerDevice &s) { return s.SetScanCounter(0x01020304); },
                    {0xE3, 2, 0, 0, 4, 0},
                    {4, 3, 2, 1}},
        RequestCase{
            "vendorEE", [](CScannerDevice &s) { return s.SetVendorEE(5); }, {0xEE, 0, 0, 0, 0, 5}, {5}},
        RequestCase{"wordF5Alt",
                    [](CScannerDevice &s) { return s.SetWordF5Alt(0x1234); },
                    {0xF5, 0, 0, 0, 2, 0},
                    {0x34, 0x12}},
        RequestCase{
            "reset", [](CScannerDevice &s) { return s.Reset(); }, {0xD1, 0, 0, 0, 4, 0}, {64, 0, 0, 0}},
        RequestCase{"setFilmIndex",
                    [](CScannerDevice &s) { return s.SetFilmIndex(0x10003); },
                    {0xD1, 0, 0, 0, 4, 0},
                    {128, 3, 0, 0}},
        RequestCase{"focusHome",
                    [](CScannerDevice &s) { return s.FocusHome(); },
                    {0xD1, 0, 0, 0, 4, 0},
                    {16, 0, 0, 0}},
        RequestCase{"focusGoto",
                    [](CScannerDevice &s) { return s.FocusGoto(); },
                    {0xD1, 0, 0, 0, 4, 0},
                    {16, 0x23, 0x01, 0}},
        RequestCase{"moveFocusZeroIsOne",
                    [](CScannerDevice &s) { return zm41qk::MoveFocus(s, 0); },
                    {0xD1, 0, 0, 0, 4, 0},
                    {16, 1, 0, 0}},
        RequestCase{"holderBack",
                    [](CScannerDevice &s) { return s.MoveHolderBack(); },
                    {0xD2, 0, 0, 0, 4, 0},
                    {2, 0, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// The three counters get different values, so a method that asks for the wrong counter number
// cannot pass by chance.
TEST_F(Zm41qkDeviceTest, CountersReadTheirNumber) {
  auto scanner = OpenModel("zm41qk-49");
  {
    // The records are changed under the scanner's own lock, and the inner scope gives it back
    // before the device calls begin.
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    scanner->Records().counters[1] = 1234;
    scanner->Records().counters[2] = 56;
    scanner->Records().counters[3] = 7;
  }
  uint32_t v = 0;
  ASSERT_EQ(device->GetScanCounter(&v), 1);
  EXPECT_EQ(v, 1234u);
  ASSERT_EQ(device->GetCounter2(&v), 1);
  EXPECT_EQ(v, 56u);
  ASSERT_EQ(device->GetCounter3(&v), 1);
  EXPECT_EQ(v, 7u);
  // Byte 1 of the block is the counter number and byte 4 the four bytes asked for.
  EXPECT_EQ(CommandsOf(*scanner, 0xE7).back(), (sim::Cdb{0xE7, 3, 0, 0, 4, 0}));
  // The round trip shows that the write reaches the counter GetScanCounter reads. That is worth
  // checking because the write's block carries 2 in byte 1, while clearing the same counter
  // carries 1.
  ASSERT_EQ(device->SetScanCounter(99), 1);
  ASSERT_EQ(device->GetScanCounter(&v), 1);
  EXPECT_EQ(v, 99u);
}

// The mode byte is 4 plus the kind, with 0x40 added for direction 2 and 0x80 for direction 3;
// directions 0 and 1 add nothing. Direction 3 with kind 1 therefore gives 0x80 + 5 = 0x85. Kind 2
// sends the first value after the mode byte as 0, and kind 3 sends both values as 0.
TEST_F(Zm41qkDeviceTest, MotorMoveModeBytesByKindAndDirection) {
  auto scanner = OpenModel("zm41qk-91");
  struct Case {
    uint16_t direction;
    uint8_t kind;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {1, 0, {0x04, 0x22, 0x00, 0x11, 0x00}}, {2, 0, {0x44, 0x22, 0x00, 0x11, 0x00}},
      {3, 1, {0x85, 0x22, 0x00, 0x11, 0x00}}, {1, 2, {0x06, 0x00, 0x00, 0x11, 0x00}},
      {2, 3, {0x47, 0x00, 0x00, 0x00, 0x00}}, {0, 1, {0x05, 0x22, 0x00, 0x11, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << " kind " << int(c.kind));
    // The direction is at byte 0, one value at byte 2, another at byte 4 and the kind at byte 8.
    // The values 0x11 and 0x22 differ so that their swapped order in the sent data shows: the one
    // from byte 4 goes first.
    uint8_t block[10] = {static_cast<uint8_t>(c.direction), 0, 0x11, 0, 0x22, 0, 0, 0, c.kind, 0};
    ASSERT_EQ(device->MotorMoveEx(block), 1);
    EXPECT_EQ(CommandsOf(*scanner, 0xDF).back(), (sim::Cdb{0xDF, 0, 0, 0, 5, 0}));
    EXPECT_EQ(scanner->LastDataOut(0xDF), c.data);
  }
  // A kind above 3 names no mode: nothing is sent.
  const size_t before = scanner->Commands().size();
  uint8_t block[10] = {1, 0, 0, 0, 0, 0, 0, 0, 4, 0};
  EXPECT_EQ(device->MotorMoveEx(block), 0);
  EXPECT_EQ(scanner->Commands().size(), before);
  // A refused move gives 0.
  scanner->InjectFault(Fault(Kind::CheckCondition, 0xDF));
  // Kind 0 is valid again, so the 0 returned below comes from the scanner's refusal and not from
  // the check on the kind.
  block[8] = 0;
  EXPECT_EQ(device->MotorMoveEx(block), 0);
}

// Reading and sending both raise integration times below 4100 to 4100, but they treat a gain index
// of 64 differently: the read turns it into 10 and the send keeps it.
TEST_F(Zm41qkDeviceTest, ExposureLimitsOfBothCommands) {
  auto scanner = OpenModel("zm41qk-91");
  {
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    auto &e = scanner->Records().exposure;
    const std::pair<int, uint8_t> bytes[] = {{60, 0x03}, {61, 0x10},              // R 4099
                                             {62, 0x10}, {63, 0x27},              // G 10000
                                             {64, 10},   {65, 0},                 // B 10
                                             {72, 64},   {73, 63},   {74, 70},    // gains
                                             {75, 7},    {98, 0x20}, {99, 0x03},  // lamp, IR 800
                                             {102, 64}};
    for (const auto &[at, v] : bytes) e[at] = v;
  }
  ExposureLimitsBlock block;
  // The fill pattern makes a field the read does not write recognisable afterwards, as 0xABAB in a
  // 16-bit one.
  std::memset(&block, 0xAB, sizeof block);
  ASSERT_EQ(device->GetExposureLimits(&block), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xD7).back(), (sim::Cdb{0xD7, 0, 0, 0, 0x7B, 0}));
  // The record bytes 0x03, 0x10 make 0x1003 = 4099, one below the limit, and come back as 4100.
  // Green's 10000 passes unchanged and blue's 10 is raised. The unary plus hands the macro a copy,
  // so no reference is bound to the block's own field.
  EXPECT_EQ(+block.integrationTimeLow[0], 4100);
  EXPECT_EQ(+block.integrationTimeLow[1], 10000);
  EXPECT_EQ(+block.integrationTimeLow[2], 4100);
  EXPECT_EQ(block.gainIndex[0], 10);  // 64 is replaced
  EXPECT_EQ(block.gainIndex[1], 63);
  EXPECT_EQ(block.gainIndex[2], 10);
  EXPECT_EQ(block.mode, 7);
  EXPECT_EQ(+block.minIntegrationTime, 0xABAB);  // not written
  // The infrared time has the same lower limit, so 800 becomes 4100, but its gain index of 64
  // stays, unlike red's.
  EXPECT_EQ(+block.irIntegrationTime, 4100);
  EXPECT_EQ(block.irGainIndex, 64);
  // A failed read leaves the block alone.
  ExposureLimitsBlock untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  scanner->InjectFault(Fault(Kind::CheckCondition, 0xD7));
  EXPECT_EQ(device->GetExposureLimits(&untouched), 0);
  EXPECT_EQ(untouched.gainIndex[0], 0x5A);

  // 1009: 64 stays, above 64 becomes 10; 29 bytes, the bracket part zeroed.
  ExposureLimitsBlock out;
  std::memset(&out, 0x33, sizeof out);
  out.integrationTimeLow[0] = 4099;
  out.gainIndex[0] = 64;
  out.gainIndex[1] = 65;
  out.irIntegrationTime = 12;
  ASSERT_EQ(device->DumpExposureLimits(&out), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xDC).back(), (sim::Cdb{0xDC, 0, 0, 0, 29, 0}));
  const auto sent = scanner->LastDataOut(0xDC);
  ASSERT_EQ(sent.size(), 29u);
  // Offsets in the sent block: red's time at 0, the three colour gains from 12, the infrared time
  // at 18. Gain 65 becomes 10, while the third gain keeps its fill value 0x33, which is 51 and
  // within the range.
  EXPECT_EQ(sent[0] | sent[1] << 8, 4100);
  EXPECT_EQ(sent[12], 64);
  EXPECT_EQ(sent[13], 10);
  EXPECT_EQ(sent[14], 0x33);
  EXPECT_EQ(sent[18] | sent[19] << 8, 4100);
}

// The same call that sends 29 bytes to model 91 must announce and transfer 23 here; the content is
// not compared.
TEST_F(Zm41qkDeviceTest, ScanParameterBlockOfModel44Is23Bytes) {
  auto scanner = OpenModel("zm41qk-44");
  ExposureLimitsBlock out;
  std::memset(&out, 0x44, sizeof out);
  ASSERT_EQ(device->DumpExposureLimits(&out), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xDC).back(), (sim::Cdb{0xDC, 0, 0, 0, 23, 0}));
  EXPECT_EQ(scanner->LastDataOut(0xDC).size(), 23u);
}

TEST_F(Zm41qkDeviceTest, FocusPositionAndHolderBackSkip) {
  auto scanner = OpenModel("zm41qk-91");
  int32_t position = 0;
  device->m_FocusPosition = 0;
  ASSERT_EQ(device->GetFocusPosition(&position), 1);
  // A stored position of 0 is reported as 1, in line with MoveFocus, which sends 1 when asked for
  // 0.
  EXPECT_EQ(position, 1);
  ASSERT_EQ(device->SetFocusPosition(250), 1);
  ASSERT_EQ(device->GetFocusPosition(&position), 1);
  EXPECT_EQ(position, 250);
  // Right after a D-min alignment, command 26 sends nothing; the next one does.
  State().skipHolderBack = 1;
  const size_t before = scanner->Commands().size();
  EXPECT_EQ(device->MoveHolderBack(), 1);
  // The total number of commands is compared, so not even a TEST UNIT READY may go out on the
  // skipped call.
  EXPECT_EQ(scanner->Commands().size(), before);
  EXPECT_EQ(device->MoveHolderBack(), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xD2, before).size(), 1u);
  // The focus moves reach the scanner.
  ASSERT_EQ(zm41qk::MoveFocus(*device, 640), 1);
  EXPECT_EQ(scanner->FocusPosition(), 640);
  // MoveFocus must also keep the device's own copy up to date, since FocusGoto sends the position
  // from there.
  EXPECT_EQ(device->m_FocusPosition, 640);
}

TEST_F(Zm41qkDeviceTest, HolderByteWaitsWhileBecomingReady) {
  auto scanner = OpenModel("zm41qk-91");
  SetCallbacks();
  {
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    scanner->Records().holderByte = 0xC3;
  }
  sim::ScsiFault f = Fault(Kind::CheckCondition, 0xE2, 0, 3);
  // Sense key 2 with 4 and 1 is the SCSI report of a unit that is becoming ready, the condition on
  // which GetHolderByte keeps trying.
  f.senseKey = 2;
  f.asc = 4;
  f.ascq = 1;
  scanner->InjectFault(f);
  int value = 0;
  ASSERT_EQ(device->GetHolderByte(&value), 1);
  EXPECT_EQ(value, 0xC3);
  EXPECT_EQ(HostCalls::Count('b'), 1u);
  // One progress call is expected for each of the three refusals, all between a single begin and a
  // single end, both of kind 1.
  EXPECT_EQ(HostCalls::Count('p'), 3u);
  EXPECT_EQ(HostCalls::Count('e'), 1u);
  EXPECT_EQ(HostCalls::Calls().front(), std::make_pair('b', 1));
  EXPECT_EQ(HostCalls::Calls().back(), std::make_pair('e', 1));
  // Another error gives 0 with no callback.
  HostCalls::Calls().clear();
  scanner->InjectFault(Fault(Kind::CheckCondition, 0xE2));
  EXPECT_EQ(device->GetHolderByte(&value), 0);
  EXPECT_TRUE(HostCalls::Calls().empty());
}

// The length is the size of the caller's buffer and includes the terminating zero: 3 leaves room
// for two characters, 1 for the terminator alone, and 5 is just enough for the full text.
TEST_F(Zm41qkDeviceTest, ModelCodesByLength) {
  struct Case {
    uint8_t length;
    std::string text;
  };
  const Case cases[] = {{0, ""}, {1, ""}, {3, "[H"}, {5, "[H1,"}, {9, "[H1,"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.length));
    char buffer[12];
    std::memset(buffer, 'x', sizeof buffer);
    ModelCodeListRequest req{buffer, c.length};
    EXPECT_EQ(device->GetModelCodes(&req), 1);
    if (c.length == 0) {
      EXPECT_EQ(buffer[0], 'x');  // nothing written
    } else {
      EXPECT_EQ(std::string(buffer), c.text);
      // Checking starts at the given length, not at the end of the text, so with length 9 the
      // bytes between the terminator and byte 9 are left open.
      for (size_t i = c.length; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'x') << i;
    }
  }
}

// Byte 0 holds the block's length and counts itself, so length 5 allows four flags and length 19
// all eighteen. Length 30 still gives eighteen. On model 91 the two inquiry values of the second
// case turn on bytes 6, 12 and 15; model 49 with inquiry_50 at 4 keeps these at 0.
TEST_F(Zm41qkDeviceTest, FunctionInformationTouchesOnlyItsBlock) {
  struct Case {
    const char *name;
    const char *profile;
    std::map<std::string, std::string> values;
    uint8_t length;
    std::vector<uint8_t> flags;  // bytes 1 on, as far as written
  };
  const Case cases[] = {
      {"model91",
       "zm41qk-91",
       {{"inquiry_50", "0"}},
       19,
       {16, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
      {"model91Brackets",
       "zm41qk-91",
       {{"inquiry_50", "4"}, {"inquiry_44", "0x10"}},
       19,
       {16, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1}},
      {"model49",
       "zm41qk-49",
       {{"inquiry_50", "4"}},
       19,
       {1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"length5", "zm41qk-91", {{"inquiry_50", "0"}}, 5, {16, 1, 1, 1}},
      {"length30",
       "zm41qk-91",
       {{"inquiry_50", "0"}},
       30,
       {16, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh device and scanner. googletest's own SetUp and TearDown also run
    // around the loop, so both fixture methods must bear being run twice in a row.
    SetUp();
    OpenModel(c.profile, c.values);
    // Larger than the greatest length tested, 30, so writes past the flags can be seen.
    uint8_t raw[32];
    std::memset(raw, 0xEE, sizeof raw);
    raw[0] = c.length;
    ASSERT_EQ(device->GetFunctionInfo(reinterpret_cast<FunctionInfoBlock *>(raw)), 1);
    EXPECT_EQ(std::vector<uint8_t>(raw + 1, raw + 1 + c.flags.size()), c.flags);
    for (size_t i = 1 + c.flags.size(); i < sizeof raw; ++i) EXPECT_EQ(raw[i], 0xEE) << i;
    TearDown();
  }
}

TEST_F(Zm41qkDeviceTest, FirmwareBlockWrite) {
  struct Case {
    const char *name;
    std::vector<sim::ScsiFault> faults;
    int result;
    std::vector<uint8_t> opcodes;  // E5 and DB requests in order
  };
  const Case cases[] = {
      {"accepted", {}, 1, {0xE5}},
      {"fallbackAccepted", {Fault(Kind::CheckCondition, 0xE5)}, 1, {0xE5, 0xDB}},
      {"bothRefused",
       {Fault(Kind::CheckCondition, 0xE5), Fault(Kind::CheckCondition, 0xDB)},
       0,
       {0xE5, 0xDB}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto scanner = OpenModel("zm41qk-91");
    // Taken by value because the table is const and the sense fields are filled in here.
    for (auto f : c.faults) {
      f.senseKey = 4;
      f.asc = 0x3E;
      scanner->InjectFault(f);
    }
    auto req = std::make_unique<FirmwareRequest>();
    for (size_t i = 0; i < sizeof req->image; ++i) req->image[i] = static_cast<uint8_t>(i * 7);
    uint32_t sum = 0;
    // The sum covers the bytes ahead of the checksum field and is taken before the call, which
    // writes into the image. At most it is 65008 * 255 = 16577040, so 32 bits cannot overflow.
    for (size_t i = 0; i < 65008; ++i) sum += req->image[i];
    const size_t before = scanner->Commands().size();
    EXPECT_EQ(device->UpdateFirmware(req.get()), c.result);
    std::vector<uint8_t> ops;
    const auto all = scanner->Commands();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i][0] == 0xE5 || all[i][0] == 0xDB) {
        ops.push_back(all[i][0]);
        // The length is high byte first in bytes 2 to 4: 0xFE00 is 65024 bytes, the checksum and
        // the 12 bytes after it included.
        EXPECT_EQ(all[i], (sim::Cdb{all[i][0], 0, 0, 0xFE, 0, 0}));
      }
    }
    EXPECT_EQ(ops, c.opcodes);
    // The checksum is in the block's bytes 65008 to 65011, and went out with it.
    const uint32_t stored = uint32_t(req->image[65008]) | uint32_t(req->image[65009]) << 8 |
                            uint32_t(req->image[65010]) << 16 | uint32_t(req->image[65011]) << 24;
    // The checksum is stored low byte first in the caller's own image, and this holds after a
    // refusal too.
    EXPECT_EQ(stored, sum);
    // The last opcode tried is the one whose data counts, which is 0xDB once the first request has
    // been refused.
    const auto sent = scanner->LastDataOut(c.opcodes.back());
    if (c.result == 1) {
      ASSERT_EQ(sent.size(), 0xFE00u);
      EXPECT_EQ(std::memcmp(sent.data(), req->image, 0xFE00), 0);
    }
    // The device is closed in every case; a refusal leaves its error word for command 18.
    ASSERT_NE(zm41qk::m_Aspiemu, nullptr);
    EXPECT_FALSE(zm41qk::m_Aspiemu->IsOpen());
    if (c.result == 0) {
      // The error word packs the sense data set above: key 4, then 0x3E, then 0 in the low byte.
      // It must outlive the closing of the device.
      EXPECT_EQ(device->GetLastError(), 0x43E00u);
    }
    TearDown();
  }
  // The last case's TearDown released the device, so a new one is needed before it can be called
  // again.
  SetUp();
  EXPECT_EQ(device->UpdateFirmware(nullptr), 0);
}

}  // namespace
}  // namespace zm41qk_test
