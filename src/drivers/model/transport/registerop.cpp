// The counters of the model whose bridge keeps them in a serial EEPROM on its GPIO pins:
// the memory's three-wire protocol driven through the bridge's GPIO registers.
#include "clock.h"
#include "cusbinterface.h"

namespace {

// GPIO output bits.
constexpr uint8_t kPinSelect = 0x01;
constexpr uint8_t kPinClock = 0x02;
constexpr uint8_t kPinIdle = 0x00;
constexpr uint8_t kDirectionMemory = 0x07;
constexpr uint8_t kDirectionRelease = 0x00;
constexpr uint8_t kInputDataBit = 0x08;

// Command heads: start bit and opcode in the top bits.
constexpr uint8_t kHeadWriteEnable = 0x98;   // start, 00, 11: top 5 bits
constexpr uint8_t kHeadWriteDisable = 0x80;  // start, 00, 00: top 5 bits
constexpr uint8_t kHeadWrite = 0xA0;         // start, 01: top 3 bits
constexpr uint8_t kHeadRead = 0xC0;          // start, 10: top 3 bits
constexpr int kTrailingPulses = 10;
constexpr uint32_t kStepSleepMs = 1;
constexpr uint32_t kWriteTimeMs = 100;

// Counter words.
constexpr uint8_t kCounterAHigh = 0x38;
constexpr uint8_t kCounterALow = 0x39;
constexpr uint8_t kCounterBHigh = 0x3A;
constexpr uint8_t kCounterBLow = 0x3B;
constexpr uint8_t kCounterC = 0x3C;
constexpr uint8_t kValueHigh = 0x20;
constexpr uint8_t kValueLow = 0x21;

constexpr int kOpSetCounterA = 0xE3;
constexpr int kOpReadCounter = 0xE7;
constexpr int kOpClearCounter = 0xE8;
constexpr int kOpValue = 0xE9;
constexpr int kOpSetCounterB = 0xEC;

// The memory's serial protocol over one transport.
class SerialMemory {
 public:
  explicit SerialMemory(CUSBInterface &t) : m_t(t) {}

  // False once any GPIO input read has failed.
  bool ok() const { return m_ok; }

  void Pins(uint8_t v) { m_t.WriteGpioOutput(v); }

  void BitsOut(uint8_t byte, int n) {
    for (int i = 0; i < n; ++i) {
      const uint8_t data = static_cast<uint8_t>(((byte >> (7 - i)) & 1) << 2 | kPinSelect);
      Pins(data);
      Pins(data | kPinClock);
      Pins(data);
    }
  }

  uint8_t BitsIn() {
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
      Pins(kPinSelect | kPinClock);
      const uint32_t input = m_t.ReadGpioInput();
      Pins(kPinSelect);
      if (input == 0xFFFFFFFFu) m_ok = false;
      const bool bit = input == 0xFFFFFFFFu || (input & kInputDataBit) != 0;
      value = static_cast<uint8_t>(value << 1 | bit);
    }
    return value;
  }

  void Pulses(int n) {
    for (int i = 0; i < n; ++i) {
      Pins(kPinSelect | kPinClock);
      Pins(kPinSelect);
    }
  }

  void OpenForWriting() {
    m_t.WriteGpioDirection(kDirectionMemory);
    Pins(kPinIdle);
    tavro::clock::SleepMs(kStepSleepMs);
    Pins(kPinSelect);
    BitsOut(kHeadWriteEnable, 5);
    Pulses(kTrailingPulses);
    Pins(kPinIdle);
    tavro::clock::SleepMs(kStepSleepMs);
  }

  void WriteDisable() {
    Pins(kPinSelect);
    BitsOut(kHeadWriteDisable, 5);
    Pulses(kTrailingPulses);
    Pins(kPinIdle);
    tavro::clock::SleepMs(kStepSleepMs);
  }

  void Close() {
    WriteDisable();
    m_t.WriteGpioDirection(kDirectionRelease);
  }

  void WriteWord(uint8_t address, uint16_t value) {
    Pins(kPinSelect);
    BitsOut(kHeadWrite, 3);
    BitsOut(static_cast<uint8_t>(address << 2), 6);
    BitsOut(static_cast<uint8_t>(value >> 8), 8);
    BitsOut(static_cast<uint8_t>(value), 8);
    Pins(kPinIdle);
    tavro::clock::SleepMs(kStepSleepMs);
    Pins(kPinSelect);
    tavro::clock::SleepMs(kWriteTimeMs);
    Pins(kPinIdle);
  }

  uint16_t ReadWord(uint8_t address) {
    Pins(kPinSelect);
    BitsOut(kHeadRead, 3);
    BitsOut(static_cast<uint8_t>(address << 2), 6);
    const uint8_t high = BitsIn();
    const uint8_t low = BitsIn();
    Pins(kPinIdle);
    tavro::clock::SleepMs(kStepSleepMs);
    return static_cast<uint16_t>(high << 8 | low);
  }

  // A counter or pair: the high word (written with only its bits 16 to 23 for the
  // 24-bit counters) and the low word, then write disable; the pins stay outputs.
  void WritePair(uint8_t high, uint8_t low, uint32_t value, bool bits24) {
    WriteWord(high, static_cast<uint16_t>(bits24 ? (value >> 16) & 0xFF : value >> 16));
    WriteWord(low, static_cast<uint16_t>(value));
    WriteDisable();
  }
  void WriteSingle(uint8_t address, uint16_t value) {
    WriteWord(address, value);
    WriteDisable();
  }
  uint32_t ReadPair(uint8_t high, uint8_t low) {
    const uint32_t h = ReadWord(high);
    return h << 16 | ReadWord(low);
  }

  // Open, write, close: one counter write as its own sequence.
  void WritePairSequence(uint8_t high, uint8_t low, uint32_t value, bool bits24) {
    OpenForWriting();
    WritePair(high, low, value, bits24);
    Close();
  }
  void WriteSingleSequence(uint8_t address, uint16_t value) {
    OpenForWriting();
    WriteSingle(address, value);
    Close();
  }

 private:
  CUSBInterface &m_t;
  bool m_ok = true;
};

}  // namespace

int CUSBInterface::RegisterOp(int code, int sub, uint32_t *value) {
  SerialMemory m(*this);
  const uint32_t in = value ? *value : 0;
  switch (code) {
    case kOpSetCounterA: m.WritePairSequence(kCounterAHigh, kCounterALow, in, true); return 1;
    case kOpSetCounterB: m.WritePairSequence(kCounterBHigh, kCounterBLow, in, true); return 1;
    case kOpReadCounter: {
      m.OpenForWriting();
      uint32_t read = 0;
      if (sub == 2)
        read = m.ReadWord(kCounterC);
      else if (sub == 3)
        read = m.ReadPair(kCounterBHigh, kCounterBLow);
      else
        read = m.ReadPair(kCounterAHigh, kCounterALow);
      // A memory that cannot be read is not taken as erased.
      if (!m.ok()) return 0;
      if (value) *value = read;
      return 1;
    }
    case kOpClearCounter:
      switch (sub) {
        case 0:
          m.WritePairSequence(kCounterAHigh, kCounterALow, 0, true);
          m.WritePairSequence(kCounterBHigh, kCounterBLow, 0, true);
          m.WriteSingleSequence(kCounterC, 0);
          return 1;
        case 1: {
          m.OpenForWriting();
          uint16_t c = m.ReadWord(kCounterC);
          // Nothing is written back over a count that could not be read.
          if (!m.ok()) return 0;
          if (c == 0xFFFF) c = 0;
          m.WritePairSequence(kCounterAHigh, kCounterALow, 0, true);
          m.WriteSingleSequence(kCounterC, static_cast<uint16_t>(c + 1));
          return 1;
        }
        case 2: m.WriteSingleSequence(kCounterC, 0); return 1;
        case 3: m.WritePairSequence(kCounterBHigh, kCounterBLow, 0, true); return 1;
        default: m.WritePairSequence(kCounterAHigh, kCounterALow, in, true); return 1;
      }
    case kOpValue:
      if (sub != 0) {
        m.WritePairSequence(kValueHigh, kValueLow, in, false);
        return 1;
      } else {
        // The pins are still outputs from an earlier counter read.
        const uint32_t read = m.ReadPair(kValueHigh, kValueLow);
        if (!m.ok()) return 0;
        if (value) *value = read;
        return 1;
      }
    default: return 0;
  }
}
