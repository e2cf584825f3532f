// Scan start, line reading and scan end of the HX controller.
#include "asicread.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "asicmotor.h"
#include "asicreg.h"
#include "asicscan.h"
#include "asicusb.h"

namespace {

// The ring slots that give channels 0, 1 and 2 of the next output line.
void ShiftSlots(int slots[3]) {
  const int s = AsicState.shiftLines, L = AsicState.ringLines, p = AsicState.ringPosition;
  if (AsicState.shiftOrder == 1) {
    slots[0] = (p + 2 * s) % L;
    slots[1] = (p + s) % L;
    slots[2] = p % L;
  } else {
    slots[0] = p % L;
    slots[1] = (p + s) % L;
    slots[2] = (p + 2 * s) % L;
  }
}

void AdvanceRing() {
  if (++AsicState.ringPosition >= AsicState.ringLines) AsicState.ringPosition = 0;
}

template <typename T>
void ShiftLine(T *destination, size_t samples, T *const *ring, void (*take)(T *, size_t), size_t takeBytes) {
  int slots[3];
  ShiftSlots(slots);
  const T *a = ring[slots[0]];
  const T *b = ring[slots[1]];
  const T *c = ring[slots[2]];
  const size_t pixels = samples / 3;
  for (size_t k = 0; k < pixels; ++k) {
    destination[3 * k] = a[3 * k];
    destination[3 * k + 1] = b[3 * k + 1];
    destination[3 * k + 2] = c[3 * k + 2];
  }
  // The incoming line takes the slot whose oldest plane has just been used.
  take(ring[AsicState.ringPosition], takeBytes);
  AdvanceRing();
}

}  // namespace

int AsicAllocLineRing() {
  AsicFreeLineRing();
  const int lines = AsicState.ringLines;
  if (lines <= 0) return 0;
  const size_t step8 = AsicState.bytesPerLine;
  const size_t step16 = AsicState.bytesPerLine & ~static_cast<size_t>(1);
  AsicState.ringBuffer.assign(step8 * lines + kBlockSlack, 0);
  uint8_t *base = AsicState.ringBuffer.data();
  if (AsicState.is16Bit) {
    for (int i = 0; i < lines; ++i)
      AsicState.ring16.push_back(reinterpret_cast<uint16_t *>(base + step16 * i));
  } else {
    for (int i = 0; i < lines; ++i) AsicState.ring8.push_back(base + step8 * i);
  }
  AsicState.ringPosition = 0;
  return 1;
}

void AsicFreeLineRing() {
  AsicState.ring8.clear();
  AsicState.ring16.clear();
  std::vector<uint8_t>().swap(AsicState.ringBuffer);
}

int AsicReadBlockAligned(uint32_t bytes) {
  AsicState.blockBuffer.assign(static_cast<size_t>(bytes) + kBlockSlack, 0);
  AsicState.ring8Cursor = 0;
  AsicState.ring16Cursor = 0;
  if (!AsicReadImage(AsicState.blockBuffer.data(), bytes)) {
    AsicFreeBlock();
    return 0;
  }
  AsicState.bytesRemaining -= bytes;
  return 1;
}

void AsicFreeBlock() {
  std::vector<uint8_t>().swap(AsicState.blockBuffer);
  AsicState.ring8Cursor = 0;
  AsicState.ring16Cursor = 0;
}

void AsicTakeBytes8(uint8_t *destination, size_t bytes) {
  std::memcpy(destination, AsicState.blockBuffer.data() + AsicState.ring8Cursor, bytes);
  AsicState.ring8Cursor += bytes;
}

void AsicTakeBytes16(uint16_t *destination, size_t bytes) {
  const size_t even = bytes & ~static_cast<size_t>(1);
  std::memcpy(destination, AsicState.blockBuffer.data() + AsicState.ring16Cursor, even);
  AsicState.ring16Cursor += even;
}

void AsicShiftLine8(uint8_t *destination, size_t bytes) {
  if (AsicState.shiftLines == 0) {
    AsicTakeBytes8(destination, bytes);
    return;
  }
  ShiftLine<uint8_t>(destination, bytes, AsicState.ring8.data(), AsicTakeBytes8, bytes);
}

void AsicShiftLine16(uint16_t *destination, size_t bytes) {
  if (AsicState.shiftLines == 0) {
    AsicTakeBytes16(destination, bytes);
    return;
  }
  ShiftLine<uint16_t>(destination, bytes / 2, AsicState.ring16.data(), AsicTakeBytes16, bytes);
}

void AsicShiftLine(uint8_t *destination, size_t bytes) {
  if (AsicState.is16Bit)
    AsicShiftLine16(reinterpret_cast<uint16_t *>(destination), bytes);
  else
    AsicShiftLine8(destination, bytes);
}

int AsicDeinterleave(uint8_t *line, size_t bytes, int parts, int eightBit) {
  if (parts <= 1) return 1;
  std::vector<uint8_t> copy(line, line + bytes);
  if (eightBit) {
    const size_t plane = bytes / parts;
    for (size_t j = 0; j < plane; ++j)
      for (int i = 0; i < parts; ++i) line[j * parts + i] = copy[i * plane + j];
  } else {
    const size_t plane = bytes / parts / 2;
    const uint16_t *in = reinterpret_cast<const uint16_t *>(copy.data());
    uint16_t *out = reinterpret_cast<uint16_t *>(line);
    for (size_t j = 0; j < plane; ++j)
      for (int i = 0; i < parts; ++i) out[j * parts + i] = in[i * plane + j];
  }
  return 1;
}

int AsicWaitScanData() {
  uint32_t start = NowMs();
  for (;;) {
    uint8_t status = 0;
    if (!AsicReadRegister(kRegStatus, &status)) return 0;
    if (status & kStatusDataReady) return 1;
    if (!(status & kStatusDataPending)) break;
    if (NowMs() - start >= kChipPollLimitMs) return 0;
  }
  start = NowMs();
  for (;;) {
    uint32_t count = 0;
    if (!AsicReadRegister32(kRegDataCount, &count)) return 0;
    if (count != 0) return 1;
    if (NowMs() - start >= kChipPollLimitMs) return 0;
  }
}

int AsicBeginScan() {
  if (AsicState.useRing && !AsicAllocLineRing()) return 0;
  if (!AsicSetScanEnable(1) || !AsicStartMotor() || !AsicWaitScanData()) return 0;
  if (!AsicState.useRing) return 1;
  const uint32_t fill = AsicState.bytesPerLine * static_cast<uint32_t>(AsicState.ringLines);
  if (!AsicReadImage(AsicState.ringBuffer.data(), fill)) return 0;
  AsicState.bytesRemaining -= fill;
  return 1;
}

int AsicReadLines(uint8_t *buffer, uint32_t lines) {
  const uint32_t bpl = AsicState.bytesPerLine;
  if (AsicState.useRing) {
    if (!AsicReadBlockAligned(lines * bpl)) {
      AsicFreeLineRing();
      return 0;
    }
    for (uint32_t i = 0; i < lines; ++i) AsicShiftLine(buffer + static_cast<size_t>(i) * bpl, bpl);
    AsicFreeBlock();
    return 1;
  }
  if (!AsicReadImage(buffer, lines * bpl)) return 0;
  AsicState.bytesRemaining -= lines * bpl;
  if (AsicConfig.sensorLayout == 0 && !AsicState.doubleRead && AsicState.lineMode != 0)
    for (uint32_t i = 0; i < lines; ++i)
      if (!AsicDeinterleave(buffer + static_cast<size_t>(i) * bpl, bpl, AsicState.lineMode + 1,
                            !AsicState.is16Bit))
        return 0;
  return 1;
}

int AsicFinishScan() {
  for (uint8_t r = 0; r < 8; ++r) {
    uint16_t value = 0;
    AsicReadAfe(r, &value);
    std::printf("AFE read 0x%04x ..\n", value);
  }
  if (AsicState.useRing) AsicFreeLineRing();
  return AsicSetScanEnable(0);
}

int AsicStartScan() {
  return AsicBeginScan();
}
int AsicReadScanLines(uint8_t *buffer, uint32_t lines) {
  return AsicReadLines(buffer, lines);
}
int AsicEndScan() {
  return AsicFinishScan();
}
