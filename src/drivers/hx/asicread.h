// Scan start, line reading and scan end of the HX controller: the start with its wait
// for data, block reads of image lines, the software correction of the line shift
// between the sensor's colour rows (the line ring), the reordering of plane-sequential
// lines into pixel order, and the end of the scan. Every operation returns 1 or 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asicstate.h"

inline constexpr uint16_t kRegDataCount = 0x102;     // 32-bit: non-zero when data is present
inline constexpr uint8_t kStatusDataReady = 0x10;    // status register 0x101 bit 4
inline constexpr uint8_t kStatusDataPending = 0x40;  // bit 6: clear means test 0x102
inline constexpr size_t kBlockSlack = 512;           // bytes beyond a block or the ring

int AsicBeginScan();
int AsicWaitScanData();
int AsicReadLines(uint8_t *buffer, uint32_t lines);
int AsicFinishScan();

int AsicAllocLineRing();
void AsicFreeLineRing();
int AsicReadBlockAligned(uint32_t bytes);
void AsicFreeBlock();
void AsicTakeBytes8(uint8_t *destination, size_t bytes);
void AsicTakeBytes16(uint16_t *destination, size_t bytes);
void AsicShiftLine(uint8_t *destination, size_t bytes);
void AsicShiftLine8(uint8_t *destination, size_t bytes);
void AsicShiftLine16(uint16_t *destination, size_t bytes);
int AsicDeinterleave(uint8_t *line, size_t bytes, int parts, int eightBit);

// Chip API.
int AsicStartScan();
int AsicReadScanLines(uint8_t *buffer, uint32_t lines);
int AsicEndScan();
