// Register access to the HX controller: register reads with the reply check, writes
// mirrored in AsicState.registerMirror, bit-field updates made against the mirror,
// batched register lists, bulk set-up and transfers, control bytes and words, the
// analogue front end, status inputs and lamps, and the chip API that the HX command
// object and the driver core call. Every operation returns 1 for success, 0 for failure.
#pragma once

#include <cstdint>

#include "asicstate.h"

// Registers 0x100 and above use the request codes plus 0x100.
inline constexpr uint16_t kRegHighBankStart = 0x100;
inline constexpr uint8_t kReplyTail = 0x55;  // last byte of every valid register reply
inline constexpr uint8_t kRegReadIndexTag = 0x22;
inline constexpr int kRegisterBatchBytes = 64;  // 32 registers per write request

// Controller registers named by this layer.
inline constexpr uint16_t kRegLamp = 0x03;         // bit 4 lamp power, bit 5 lamp select
inline constexpr uint16_t kRegInputSelect = 0x37;  // bit 0 selects the second home sensor
inline constexpr uint16_t kRegInputEnable = 0x38;  // bit 0 enables the select line
inline constexpr uint16_t kRegAfeReadAddress = 0x50;
inline constexpr uint16_t kRegAfeWriteAddress = 0x51;
inline constexpr uint16_t kRegAfeValueHigh = 0x5D;
inline constexpr uint16_t kRegAfeValueLow = 0x5E;
inline constexpr uint16_t kRegStatus = 0x101;  // bit 2 lamp on, bit 3 home input
inline constexpr uint16_t kRegAfeReadHigh = 0x106;
inline constexpr uint16_t kRegAfeReadLow = 0x107;

// Controller memory addresses of bulk transfers.
inline constexpr uint32_t kMemImage = 0x10000000;
inline constexpr uint32_t kMemGammaRed = 0x1000000;
inline constexpr uint32_t kMemGammaGreen = 0x1000200;
inline constexpr uint32_t kMemGammaBlue = 0x1000400;
inline constexpr uint32_t kMemMotorPhase = 0x1000A00;

inline constexpr uint8_t kBulkRead = 0;
inline constexpr uint8_t kBulkWrite = 1;

// Register reads (the value is left untouched on failure).
int AsicReadRegister(uint16_t reg, uint8_t *value);
int AsicReadRegister16(uint16_t reg, uint16_t *value);
int AsicReadRegister24(uint16_t reg, uint32_t *value);
int AsicReadRegister32(uint16_t reg, uint32_t *value);

// Register writes (the mirror takes the value before the request is sent).
int AsicWriteRegister(uint16_t reg, uint8_t value);
int AsicSetRegisterBits(uint16_t reg, uint8_t shift, uint8_t width, uint8_t value);
int AsicWriteRegisterList(const AsicRegisterPair *list, uint32_t lengthBytes);
int AsicWriteRegister16(uint16_t reg, uint16_t value);
int AsicWriteRegister24(uint16_t reg, uint32_t value);

// Bulk and memory access.
int AsicSetupBulk(uint32_t address, uint32_t length, uint8_t direction);
int AsicWriteBuffer(uint32_t address, const uint8_t *data, uint32_t length);
int AsicReadImage(uint8_t *buffer, uint32_t length);
int AsicWriteControl(uint8_t selector, uint8_t value);
int AsicWriteWord6(uint32_t value);
int AsicReadWord5(uint32_t *value);

// Analogue front end: eight 16-bit registers behind three controller registers.
int AsicWriteAfe(uint8_t afeRegister, uint16_t value);
int AsicReadAfe(uint8_t afeRegister, uint16_t *value);
int AfeWriteGains(uint16_t r, uint16_t g, uint16_t b);
int AfeWriteOffsets(uint16_t r, uint16_t g, uint16_t b);

// Status inputs.
int AsicReadInput3(int *out);
int AsicReadInput3Select1(int *out);
int AsicReadLampStatus(int *out);

// Lamps.
int AsicSetLampPower(int on);
int AsicSetLampSelect(int lamp);
int AsicSelectLamp(int lamp, int on);
int AsicReadLampOn(int lamp, int *out);

// Chip API.
int ChipOpen();
int ChipClose();
// 1 while the device is open: the chip layer closes it after a step the controller did not
// complete, and every later request fails unsent.
int ChipIsOpen();
int AsicClose();
int AsicWriteInitRegisters();
int AsicNoOperation();
int AsicSetAfeGain(uint16_t r, uint16_t g, uint16_t b);
int AsicSetAfeOffset(uint16_t r, uint16_t g, uint16_t b);
