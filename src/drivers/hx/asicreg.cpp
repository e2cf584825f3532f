// Register access, register mirror and chip API of the HX controller.
#include "asicreg.h"

#include "asicinit.h"
#include "asicusb.h"

namespace {

// The request code carries the bank and the index carries only the low byte of the register.
// Register 0x101 is thus read with the high-bank request and index 0x0122.
uint16_t ReadRequestFor(uint16_t reg) {
  return reg >= kRegHighBankStart ? kReqReadRegisters + kReqHighBank : kReqReadRegisters;
}
uint16_t WriteRequestFor(uint16_t reg) {
  return reg >= kRegHighBankStart ? kReqWriteRegisters + kReqHighBank : kReqWriteRegisters;
}

// Reads count consecutive registers from reg, most significant first, into a value.
int ReadRegisters(uint16_t reg, int count, uint32_t *value) {
  // Room for four register bytes and the tail byte, so count can be 4 at most.
  uint8_t reply[5] = {};
  const uint16_t index = static_cast<uint16_t>(((reg & 0xFF) << 8) | kRegReadIndexTag);
  if (!UsbReadRequest(ReadRequestFor(reg), index, static_cast<uint16_t>(count + 1), reply)) return 0;
  // A reply whose last byte is not the tail is rejected before *value is written, so callers keep
  // their old value.
  if (reply[count] != kReplyTail) return 0;
  uint32_t v = 0;
  // The first register is the high byte: replies 0x12, 0x34 give 0x1234.
  for (int i = 0; i < count; ++i) v = (v << 8) | reply[i];
  *value = v;
  return 1;
}

// Records the last value meant for a register. Bit-field updates and the scan set-up read it
// instead of the device, so each register write in this layer has to pass through here.
void Mirror(uint16_t reg, uint8_t value) {
  AsicRegisterPair &entry = AsicState.registerMirror[reg % kAsicRegisterCount];
  entry.reg = reg;
  entry.value = value;
}

}  // namespace

int AsicReadRegister(uint16_t reg, uint8_t *value) {
  uint32_t v = 0;
  if (!ReadRegisters(reg, 1, &v)) return 0;
  *value = static_cast<uint8_t>(v);
  return 1;
}

int AsicReadRegister16(uint16_t reg, uint16_t *value) {
  uint32_t v = 0;
  if (!ReadRegisters(reg, 2, &v)) return 0;
  *value = static_cast<uint16_t>(v);
  return 1;
}

int AsicReadRegister24(uint16_t reg, uint32_t *value) {
  return ReadRegisters(reg, 3, value);
}
int AsicReadRegister32(uint16_t reg, uint32_t *value) {
  return ReadRegisters(reg, 4, value);
}

int AsicWriteRegister(uint16_t reg, uint8_t value) {
  Mirror(reg, value);
  const uint8_t pair[2] = {static_cast<uint8_t>(reg & 0xFF), value};
  return UsbWriteRequest(WriteRequestFor(reg), 0, 2, pair);
}

// Merges the field into the mirrored value without reading the device, so the mirror must already
// hold the other bits. With 0x1F mirrored, shift 5, width 3 and value 2, the mask is 0xE0 and 0x5F
// is written. value is not cut to width, so it must fit the field or it changes the bits above.
int AsicSetRegisterBits(uint16_t reg, uint8_t shift, uint8_t width, uint8_t value) {
  const unsigned mask = ((1u << width) - 1u) << shift;
  const unsigned current = AsicState.registerMirror[reg % kAsicRegisterCount].value;
  const uint8_t next = static_cast<uint8_t>((current & ~mask) | (static_cast<unsigned>(value) << shift));
  return AsicWriteRegister(reg, next);
}

// lengthBytes is the size of the array in bytes, not its number of entries. Entries are sorted
// into a low-bank and a high-bank batch, since one request can address only one bank. Order is
// kept within a bank but not between the two. An empty list sends nothing and succeeds.
int AsicWriteRegisterList(const AsicRegisterPair *list, uint32_t lengthBytes) {
  uint8_t low[kRegisterBatchBytes], high[kRegisterBatchBytes];
  int lowUsed = 0, highUsed = 0;
  const uint32_t entries = lengthBytes / sizeof(AsicRegisterPair);
  for (uint32_t i = 0; i < entries; ++i) {
    const AsicRegisterPair &e = list[i];
    Mirror(e.reg, e.value);
    const bool isHigh = e.reg >= kRegHighBankStart;
    uint8_t *buffer = isHigh ? high : low;
    int &used = isHigh ? highUsed : lowUsed;
    buffer[used++] = static_cast<uint8_t>(e.reg & 0xFF);
    buffer[used++] = e.value;
    // A full batch is sent at once and its buffer reused. A low-bank list of 36 entries goes out
    // as 32 and then 4.
    if (used == kRegisterBatchBytes) {
      const uint16_t request = isHigh ? kReqWriteRegisters + kReqHighBank : kReqWriteRegisters;
      if (!UsbWriteRequest(request, 0, static_cast<uint16_t>(used), buffer)) return 0;
      used = 0;
    }
  }
  // Sends what is left in the batches, the low bank before the high bank.
  if (lowUsed && !UsbWriteRequest(kReqWriteRegisters, 0, static_cast<uint16_t>(lowUsed), low)) return 0;
  if (highUsed &&
      !UsbWriteRequest(kReqWriteRegisters + kReqHighBank, 0, static_cast<uint16_t>(highUsed), high))
    return 0;
  return 1;
}

// Writes the high byte to reg and the low byte to the next register: 0x1234 at 166 puts 0x12 in
// 166 and 0x34 in 167. The address is taken modulo 256, so this is for low-bank registers.
int AsicWriteRegister16(uint16_t reg, uint16_t value) {
  const uint16_t r = reg % 256;
  const AsicRegisterPair list[2] = {{r, static_cast<uint8_t>(value >> 8)},
                                    {static_cast<uint16_t>(r + 1), static_cast<uint8_t>(value & 0xFF)}};
  return AsicWriteRegisterList(list, sizeof(list));
}

// Like the 16-bit write, high byte first over three registers. Bits above the lowest 24 of value
// are dropped.
int AsicWriteRegister24(uint16_t reg, uint32_t value) {
  const uint16_t r = reg % 256;
  const AsicRegisterPair list[3] = {{r, static_cast<uint8_t>(value >> 16)},
                                    {static_cast<uint16_t>(r + 1), static_cast<uint8_t>(value >> 8)},
                                    {static_cast<uint16_t>(r + 2), static_cast<uint8_t>(value)}};
  return AsicWriteRegisterList(list, sizeof(list));
}

namespace {
// Memory addresses, lengths and words travel low byte first, the reverse of the register values:
// 0x10000000 becomes 00 00 00 10.
void PutLe32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// Announces the address, length and direction of a bulk transfer. It has to come directly before
// the transfer itself, as AsicWriteBuffer and AsicReadImage do, and with the same length.
int AsicSetupBulk(uint32_t address, uint32_t length, uint8_t direction) {
  uint8_t data[8];
  PutLe32(data, address);
  PutLe32(data + 4, length);
  return UsbWriteRequest(kReqBulkSetup, direction, 8, data);
}

int AsicWriteBuffer(uint32_t address, const uint8_t *data, uint32_t length) {
  if (!AsicSetupBulk(address, length, kBulkWrite)) return 0;
  return UsbBulkWrite(data, length);
}

// The address is the same for every read, so successive calls with different lengths, such as the
// ring fill and the line blocks, take the image as one stream.
int AsicReadImage(uint8_t *buffer, uint32_t length) {
  if (!AsicSetupBulk(kMemImage, length, kBulkRead)) return 0;
  return UsbBulkRead(buffer, length);
}

int AsicWriteControl(uint8_t selector, uint8_t value) {
  return UsbWriteRequest(kReqWriteControl, selector, 1, &value);
}

int AsicWriteWord6(uint32_t value) {
  uint8_t data[4];
  PutLe32(data, value);
  return UsbWriteRequest(kReqWriteWord, 6, 4, data);
}

int AsicReadWord5(uint32_t *value) {
  uint8_t data[4] = {};
  if (!UsbReadRequest(kReqReadWord, 5, 4, data)) return 0;
  *value = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  return 1;
}

// The AFE is reached indirectly: the target register number goes first, then the two value bytes.
// All three are low-bank registers, so they leave in this order in a single request.
int AsicWriteAfe(uint8_t afeRegister, uint16_t value) {
  const AsicRegisterPair list[3] = {{kRegAfeWriteAddress, afeRegister},
                                    {kRegAfeValueHigh, static_cast<uint8_t>(value >> 8)},
                                    {kRegAfeValueLow, static_cast<uint8_t>(value & 0xFF)}};
  return AsicWriteRegisterList(list, sizeof(list));
}

// The AFE register number must be written before its value can be read. High and low byte come
// from two separate reads, and *value is set only when both succeed.
int AsicReadAfe(uint8_t afeRegister, uint16_t *value) {
  if (!AsicWriteRegister(kRegAfeReadAddress, afeRegister)) return 0;
  uint8_t high = 0, low = 0;
  if (!AsicReadRegister(kRegAfeReadHigh, &high)) return 0;
  if (!AsicReadRegister(kRegAfeReadLow, &low)) return 0;
  *value = static_cast<uint16_t>(high << 8 | low);
  return 1;
}

// Channels are written in turn and the first failure stops the rest, so a 0 can mean that only
// some of the gains were changed.
int AfeWriteGains(uint16_t r, uint16_t g, uint16_t b) {
  return AsicWriteAfe(2, r) && AsicWriteAfe(3, g) && AsicWriteAfe(4, b) ? 1 : 0;
}

int AfeWriteOffsets(uint16_t r, uint16_t g, uint16_t b) {
  return AsicWriteAfe(5, r) && AsicWriteAfe(6, g) && AsicWriteAfe(7, b) ? 1 : 0;
}

namespace {
// Reads the home input with the select line set to select.
int ReadHomeInput(int select, int *out) {
  // Both home sensors appear on the same status bit, so the select line is set anew before every
  // read. It stays as set afterwards.
  if (!AsicSetRegisterBits(kRegInputEnable, 0, 1, 1)) return 0;
  if (!AsicSetRegisterBits(kRegInputSelect, 0, 1, static_cast<uint8_t>(select))) return 0;
  uint8_t status = 0;
  if (!AsicReadRegister(kRegStatus, &status)) return 0;
  *out = (status >> 3) & 1;
  return 1;
}
}  // namespace

int AsicReadInput3(int *out) {
  return ReadHomeInput(0, out);
}
int AsicReadInput3Select1(int *out) {
  return ReadHomeInput(1, out);
}

int AsicReadLampStatus(int *out) {
  uint8_t status = 0;
  if (!AsicReadRegister(kRegStatus, &status)) return 0;
  *out = (status >> 2) & 1;
  return 1;
}

int AsicSetLampPower(int on) {
  return AsicSetRegisterBits(kRegLamp, 4, 1, on ? 1 : 0);
}
int AsicSetLampSelect(int lamp) {
  return AsicSetRegisterBits(kRegLamp, 5, 1, lamp ? 1 : 0);
}

// Only on == 1 lights a lamp; any other value switches the power off and leaves the selection
// alone. To light one, the lamp is selected first and the power then goes off and on, so the
// chosen lamp sees a fresh switch-on even if power was already set.
int AsicSelectLamp(int lamp, int on) {
  if (on != 1) return AsicSetLampPower(0);
  return AsicSetLampSelect(lamp) && AsicSetLampPower(0) && AsicSetLampPower(1) ? 1 : 0;
}

int AsicReadLampOn(int lamp, int *out) {
  uint8_t reg3 = 0;
  // The selection is read from the device, not from the mirror. The lamp status bit tells nothing
  // about which lamp is lit, so a lamp that is not selected is reported as off without reading the
  // status.
  if (!AsicReadRegister(kRegLamp, &reg3)) return 0;
  const bool second = (reg3 & 0x20) != 0;
  if (lamp == 0) {
    if (second) {
      *out = 0;
      return 1;
    }
    return AsicReadLampStatus(out);
  }
  if (lamp == 1) {
    if (!second) {
      *out = 0;
      return 1;
    }
    return AsicReadLampStatus(out);
  }
  *out = 0;
  // Any lamp number other than 0 or 1 counts as off, and the call still succeeds.
  return 1;
}

int ChipOpen() {
  return UsbOpenDevice();
}
int ChipClose() {
  return UsbCloseDevice();
}
int ChipIsOpen() {
  return AsicState.deviceHandle ? 1 : 0;
}
int AsicClose() {
  return ChipClose();
}
int AsicWriteInitRegisters() {
  return AsicInitChip() ? 1 : 0;
}
int AsicNoOperation() {
  return 1;
}
int AsicSetAfeGain(uint16_t r, uint16_t g, uint16_t b) {
  return AfeWriteGains(r, g, b);
}
int AsicSetAfeOffset(uint16_t r, uint16_t g, uint16_t b) {
  return AfeWriteOffsets(r, g, b);
}
