// The counters in the bridge's serial memory, checked in the simulated memory itself.
#include "transport_fixture.h"

namespace transport_test {
namespace {

// Runs RegisterOp on an opened transport and compares the result with the words of the simulated
// scanner's serial memory, which the tests also preset directly. Each test starts with a newly
// plugged scanner and a transport opened after it. Return values, pin direction, trace and elapsed
// time are checked as well as the stored words.
class RegisterOpTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    scanner = Plug(0);
    t = Open(0);
  }
  // The lock covers the access only and the word is returned by value, so no test holds the mutex
  // while RegisterOp runs.
  uint16_t Word(int address) {
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    return scanner->SerialMemory().words[address];
  }
  void SetWord(int address, uint16_t v) {
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    scanner->SerialMemory().words[address] = v;
  }
  std::shared_ptr<sim::OlderLineScanner> scanner;
  // Declared after scanner, so it is destroyed first, while the fixture still holds its reference
  // to the scanner.
  std::unique_ptr<CUSBInterface> t;
};

TEST_F(RegisterOpTest, CounterAWriteAndRead) {
  uint32_t v = 0x12345678;
  EXPECT_EQ(t->RegisterOp(0xE3, 0, &v), 1);
  // The counter keeps 24 bits, high word first: 0x12345678 loses its top byte and is stored as
  // 0x0034, 0x5678.
  EXPECT_EQ(Word(0x38), 0x0034);
  EXPECT_EQ(Word(0x39), 0x5678);
  EXPECT_EQ(scanner->GpioDirection(), 0);  // released after a write
  {
    // Writes are disabled again after the sequence.
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    EXPECT_FALSE(scanner->SerialMemory().writeEnabled);
  }
  uint32_t read = 0;
  EXPECT_EQ(t->RegisterOp(0xE7, 1, &read), 1);
  EXPECT_EQ(read, 0x345678u);
  EXPECT_EQ(scanner->GpioDirection(), 7);  // a read keeps the pins
  EXPECT_EQ(TransportState().gpioDirectionShadow, 7);
}

TEST_F(RegisterOpTest, CodesAndSubCodes) {
  struct Case {
    int code, sub;
    uint32_t value;
    std::vector<std::pair<int, uint16_t>> words;  // after the operation
  };
  // The 0x1111 entries are words the operation must leave alone: sub 2 clears 0x3C but not 0x38,
  // sub 3 the reverse pair 0x3A and 0x3B but not 0x3C. Code 0xE9 keeps all 32 bits, where 0xEC
  // masks to 24.
  const Case cases[] = {
      {0xEC, 9, 0xABCDEF12, {{0x3A, 0x00CD}, {0x3B, 0xEF12}}},
      {0xE8, 7, 0x00010002, {{0x38, 0x0001}, {0x39, 0x0002}}},
      {0xE9, 1, 0xDEADBEEF, {{0x20, 0xDEAD}, {0x21, 0xBEEF}}},
      {0xE8, 0, 0, {{0x38, 0}, {0x39, 0}, {0x3A, 0}, {0x3B, 0}, {0x3C, 0}}},
      {0xE8, 2, 0, {{0x3C, 0}, {0x38, 0x1111}}},
      {0xE8, 3, 0, {{0x3A, 0}, {0x3B, 0}, {0x3C, 0x1111}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " sub " << c.sub);
    // Refilled for each case, so that a zero can't be left over from the case before.
    for (int a = 0x20; a < 0x40; ++a) SetWord(a, 0x1111);
    uint32_t v = c.value;
    EXPECT_EQ(t->RegisterOp(c.code, c.sub, &v), 1);
    for (auto [address, word] : c.words) EXPECT_EQ(Word(address), word) << address;
  }
  // Reads of C, B and the pair (this one relies on the pins kept by a counter read).
  SetWord(0x3C, 0x0042);
  SetWord(0x3A, 0x0007);
  SetWord(0x3B, 0x8001);
  uint32_t v = 0;
  EXPECT_EQ(t->RegisterOp(0xE7, 2, &v), 1);
  EXPECT_EQ(v, 0x42u);
  EXPECT_EQ(t->RegisterOp(0xE7, 3, &v), 1);
  // High word first: 0x0007 << 16 | 0x8001.
  EXPECT_EQ(v, 0x78001u);
  SetWord(0x20, 0xCAFE);
  SetWord(0x21, 0xF00D);
  EXPECT_EQ(t->RegisterOp(0xE9, 0, &v), 1);
  EXPECT_EQ(v, 0xCAFEF00Du);
}

// A word of 0xFFFF counts as 0 and so becomes 1, while 41 becomes 42. The same operation also
// clears the pair at 0x38 and 0x39.
TEST_F(RegisterOpTest, IncrementCountsAnErasedCounterAsZero) {
  for (auto [before, after] : {std::pair<uint16_t, uint16_t>{0xFFFF, 1}, {41, 42}}) {
    SetWord(0x3C, before);
    SetWord(0x38, 0x0012);
    SetWord(0x39, 0x3456);
    uint32_t v = 0;
    EXPECT_EQ(t->RegisterOp(0xE8, 1, &v), 1);
    EXPECT_EQ(Word(0x3C), after);
    EXPECT_EQ(Word(0x38), 0);
    EXPECT_EQ(Word(0x39), 0);
  }
}

TEST_F(RegisterOpTest, UnknownCodeTouchesNothing) {
  scanner->ClearTrace();
  uint32_t v = 5;
  EXPECT_EQ(t->RegisterOp(0xE4, 0, &v), 0);
  EXPECT_EQ(v, 5u);
  EXPECT_TRUE(scanner->Trace().empty());
}

// An increment has to read before it writes, so a failed read must leave both the count and the
// pair it would clear. Failed reads also leave the caller's value at 77.
TEST_F(RegisterOpTest, UnreadableMemoryFailsAndWritesNothingBack) {
  SetWord(0x3C, 41);
  SetWord(0x39, 0x0101);
  scanner->FailGpioReads(true);
  uint32_t v = 77;
  EXPECT_EQ(t->RegisterOp(0xE8, 1, &v), 0);
  EXPECT_EQ(Word(0x3C), 41);
  EXPECT_EQ(Word(0x39), 0x0101);
  EXPECT_EQ(t->RegisterOp(0xE7, 1, &v), 0);
  EXPECT_EQ(v, 77u);
  EXPECT_EQ(t->RegisterOp(0xE9, 0, &v), 0);
  EXPECT_EQ(v, 77u);
}

TEST_F(RegisterOpTest, WordWriteTakesItsWriteTime) {
  const uint64_t before = tavro::clock::TickCountUs();
  uint32_t v = 1;
  EXPECT_EQ(t->RegisterOp(0xE3, 0, &v), 1);
  // A lower bound only, in microseconds: the two-word write must take at least 200 ms.
  EXPECT_GE(tavro::clock::TickCountUs() - before, 200000u);
}

}  // namespace
}  // namespace transport_test
