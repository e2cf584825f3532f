/*
 * Decodes a three-wire serial memory from successive values of a GPIO register. PinsWritten
 * compares each value with the one before it to find edges, and BitIn moves the command on by one
 * bit per rising clock edge while select is high. A read latches its word once the address is
 * complete, whereas a write gathers its word in m_word and stores it only when select falls.
 */
#include "olderlineserialmemory.h"

namespace tavro::usbscan::sim {
namespace {
constexpr uint8_t kSelect = 0x01;
constexpr uint8_t kClock = 0x02;
constexpr uint8_t kDataIn = 0x04;
constexpr uint8_t kOpRead = 2;
constexpr uint8_t kOpWrite = 1;
constexpr uint8_t kOpSpecial = 0;
}  // namespace

void OlderLineSerialMemory::Reset() {
  m_stage = Stage::Start;
  m_shift = 0;
  m_bits = 0;
  m_dataOut = true;
  m_writePending = false;
}

void OlderLineSerialMemory::PinsWritten(uint8_t gpio) {
  const uint8_t before = m_pins;
  m_pins = gpio;
  if (!(gpio & kSelect)) {
    if (before & kSelect) {
      // This must precede Reset, which clears m_writePending. The flag is set by the sixteenth
      // data bit, so a write cut short changes nothing.
      if (m_writePending && writeEnabled) words[m_address] = m_word;
      Reset();
    }
    return;
  }
  if (!(before & kClock) && (gpio & kClock)) BitIn((gpio & kDataIn) != 0);
}

void OlderLineSerialMemory::BitIn(bool bit) {
  switch (m_stage) {
    case Stage::Start:
      if (bit) m_stage = Stage::Opcode;  // leading zeros are ignored
      m_shift = 0;
      m_bits = 0;
      return;
    case Stage::Opcode:
      m_shift = m_shift << 1 | bit;
      if (++m_bits == 2) {
        m_opcode = static_cast<uint8_t>(m_shift);
        m_stage = Stage::Address;
        m_shift = 0;
        m_bits = 0;
      }
      return;
    case Stage::Address:
      m_shift = m_shift << 1 | bit;
      if (++m_bits < 6) return;
      m_address = static_cast<uint8_t>(m_shift & 0x3F);
      m_shift = 0;
      m_bits = 0;
      if (m_opcode == kOpRead) {
        m_word = words[m_address];
        m_stage = Stage::ReadOut;
      } else if (m_opcode == kOpWrite) {
        m_stage = Stage::WriteData;
      } else {
        if (m_opcode == kOpSpecial) {
          // Address 0x30 gives 3 and 0x0F gives 0; a top of 1 or 2 leaves writeEnabled as it was.
          const uint8_t top = m_address >> 4;
          if (top == 3) writeEnabled = true;
          if (top == 0) writeEnabled = false;
        }
        m_stage = Stage::Done;
      }
      return;
    case Stage::ReadOut:
      // One data bit per rising edge, most significant first; then the line idles high.
      if (m_bits < 16) {
        m_dataOut = (m_word >> (15 - m_bits)) & 1;
        ++m_bits;
      } else {
        m_dataOut = true;
      }
      return;
    case Stage::WriteData:
      if (m_bits < 16) {
        // m_word needs no clearing first, because sixteen shifts push out every old bit.
        m_word = static_cast<uint16_t>(m_word << 1 | bit);
        if (++m_bits == 16) m_writePending = true;
      }
      return;
    case Stage::Done: return;
  }
}

}  // namespace tavro::usbscan::sim
