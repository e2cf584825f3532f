// The serial memory some older-line bridges carry on their general-purpose pins: a
// three-wire EEPROM of 64 16-bit words. The host drives the pins through the bridge's
// GPIO output register (bit 0 chip select, bit 1 clock, bit 2 data in) and reads the
// memory's data out on bit 3 of the GPIO input register.
//
// While chip select is high, each rising clock edge shifts in one bit: a start bit 1,
// a 2-bit opcode and a 6-bit address, most significant bit first. Read (10) then shifts
// the word out, one bit per rising edge from bit 15 down; write (01) takes 16 data bits
// and stores them when chip select falls, but only while writes are enabled; 00 with
// the address starting 11 enables writes, 00 with 00 disables them. Chip select low ends
// every command. An erased word reads 0xFFFF.
#pragma once

#include <array>
#include <cstdint>

namespace tavro::usbscan::sim {

class OlderLineSerialMemory {
 public:
  static constexpr int kWords = 64;

  OlderLineSerialMemory() { words.fill(0xFFFF); }

  // A value written to the GPIO output register.
  void PinsWritten(uint8_t gpio);
  // Bit 3 of the GPIO input register.
  bool DataOut() const { return m_dataOut; }

  std::array<uint16_t, kWords> words;
  bool writeEnabled = false;

 private:
  enum class Stage { Start, Opcode, Address, ReadOut, WriteData, Done };
  void Reset();
  void BitIn(bool bit);

  uint8_t m_pins = 0;
  Stage m_stage = Stage::Start;
  uint32_t m_shift = 0;
  int m_bits = 0;
  uint8_t m_opcode = 0;
  uint8_t m_address = 0;
  uint16_t m_word = 0;
  bool m_dataOut = true;
  bool m_writePending = false;
};

}  // namespace tavro::usbscan::sim
