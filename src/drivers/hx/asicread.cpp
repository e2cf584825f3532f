// Scan start, line reading and scan end of the HX controller.
#include "asicread.h"

#include "chipdiag.h"
#include <algorithm>
#include <cstring>
#include <vector>

#include "asicmotor.h"
#include "asicreg.h"
#include "asicscan.h"
#include "asicusb.h"

namespace {

// The ring slots that give channels 0, 1 and 2 of the next output line.
void ShiftSlots(int slots[3]) {
  // ringPosition p marks the oldest line held. With ringLines = 2 * shiftLines + 1, the slot s
  // further on is the middle line and the one 2s further on is the newest. For s = 2, L = 5, p = 3
  // and shiftOrder 1, the slots are 2, 0 and 3; any other order swaps the first and last.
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

// Called once per output line, after the slot at ringPosition has been refilled, so the next slot
// becomes the oldest. It wraps to 0 at ringLines.
void AdvanceRing() {
  if (++AsicState.ringPosition >= AsicState.ringLines) AsicState.ringPosition = 0;
}

// The channel masks of a run of whole pixels: mask c keeps the samples of channel c.
template <typename T, int Samples>
struct ChannelMasks {
  T keep[3][Samples];
  constexpr ChannelMasks() : keep{} {
    for (int j = 0; j < Samples; ++j)
      for (int c = 0; c < 3; ++c) keep[c][j] = j % 3 == c ? static_cast<T>(~T(0)) : T(0);
  }
};

// Pixel k of the destination takes its channel c from line c. Runs of 96 bytes (a whole
// number of pixels of either size) are put together by masking, which the compiler does
// in vector registers; the pixels left over one by one.
template <typename T>
void GatherChannels(T *__restrict destination, const T *a, const T *b, const T *c, size_t pixels) {
  // A run is 96 samples of 8 bits or 48 of 16 bits. Both divide by 3, so every run starts on
  // channel 0 and the same masks fit all of them.
  constexpr int kRun = 96 / sizeof(T);
  static constexpr ChannelMasks<T, kRun> kMasks;
  const size_t samples = pixels * 3;
  size_t i = 0;
  for (; i + kRun <= samples; i += kRun)
    for (int j = 0; j < kRun; ++j)
      destination[i + j] = static_cast<T>((a[i + j] & kMasks.keep[0][j]) | (b[i + j] & kMasks.keep[1][j]) |
                                          (c[i + j] & kMasks.keep[2][j]));
  // Picks up where the last full run stopped. With 100 pixels of 8 bits, three runs cover 288
  // samples and this loop does the last 4 pixels.
  for (; i < samples; i += 3) {
    destination[i] = a[i];
    destination[i + 1] = b[i + 1];
    destination[i + 2] = c[i + 2];
  }
}

// Builds one output line from three ring slots, then refills the oldest slot from the block. The
// output must come first, because the slot being refilled still supplies one of its channels.
// samples counts values while takeBytes counts bytes, so the 16-bit caller passes two different
// numbers.
template <typename T>
void ShiftLine(T *destination, size_t samples, T *const *ring, void (*take)(T *, size_t), size_t takeBytes) {
  int slots[3];
  ShiftSlots(slots);
  GatherChannels(destination, ring[slots[0]], ring[slots[1]], ring[slots[2]], samples / 3);
  // The incoming line takes the slot whose oldest plane has just been used.
  take(ring[AsicState.ringPosition], takeBytes);
  AdvanceRing();
}

}  // namespace

// Needs bytesPerLine, ringLines and is16Bit from AsicProgramScan. It frees any earlier ring first,
// since the slot lists are filled with push_back and would otherwise keep old pointers. Without
// ring lines it fails.
int AsicAllocLineRing() {
  AsicFreeLineRing();
  const int lines = AsicState.ringLines;
  if (lines <= 0) return 0;
  const size_t step8 = AsicState.bytesPerLine;
  const size_t step16 = AsicState.bytesPerLine & ~static_cast<size_t>(1);
  AsicState.ringBuffer.assign(step8 * lines + kBlockSlack, 0);
  // The slot pointers point into ringBuffer, so the buffer must keep its size for as long as the
  // lists are in use. Only the list for the current sample size is filled.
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

// The pointer lists go together with the memory they point into. Swapping with an empty vector
// gives the memory back, which clear() would not do.
void AsicFreeLineRing() {
  AsicState.ring8.clear();
  AsicState.ring16.clear();
  std::vector<uint8_t>().swap(AsicState.ringBuffer);
}

// Reads the next bytes of the scan into blockBuffer, from which the take functions then copy line
// by line. On failure the block is released and bytesRemaining stays as it was.
int AsicReadBlockAligned(uint32_t bytes) {
  // The buffer stays from one block of a scan to the next (a scan reads its lines one
  // block each): the read overwrites the block, and the slack after it is cleared.
  std::vector<uint8_t> &block = AsicState.blockBuffer;
  block.resize(static_cast<size_t>(bytes) + kBlockSlack);
  std::fill(block.begin() + bytes, block.end(), 0);
  // Both cursors return to the start of the block, so lines taken after this read begin with its
  // first byte.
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

// Copies from the cursor onwards and moves it. The total taken from one block must stay within the
// bytes read into it; AsicReadLines keeps to this by reading lines * bytesPerLine and taking
// bytesPerLine per line.
void AsicTakeBytes8(uint8_t *destination, size_t bytes) {
  std::memcpy(destination, AsicState.blockBuffer.data() + AsicState.ring8Cursor, bytes);
  AsicState.ring8Cursor += bytes;
}

void AsicTakeBytes16(uint16_t *destination, size_t bytes) {
  // Only whole 16-bit samples are moved: a request for 7 bytes copies 6 and moves the cursor by 6.
  const size_t even = bytes & ~static_cast<size_t>(1);
  std::memcpy(destination, AsicState.blockBuffer.data() + AsicState.ring16Cursor, even);
  AsicState.ring16Cursor += even;
}

// Without a line shift the block already holds the output line, so it is copied straight through
// and the ring is not touched.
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

// Reorders one line in place from plane after plane to sample by sample. With parts = 2 and 6
// bytes, a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2. The copy is needed because writing would
// overwrite samples not yet read. A single part needs no work.
int AsicDeinterleave(uint8_t *line, size_t bytes, int parts, int eightBit) {
  if (parts <= 1) return 1;
  std::vector<uint8_t> copy(line, line + bytes);
  if (eightBit) {
    const size_t plane = bytes / parts;
    for (size_t j = 0; j < plane; ++j)
      for (int i = 0; i < parts; ++i) line[j * parts + i] = copy[i * plane + j];
  } else {
    // Here plane counts 16-bit samples, hence the extra division by 2.
    const size_t plane = bytes / parts / 2;
    const uint16_t *in = reinterpret_cast<const uint16_t *>(copy.data());
    uint16_t *out = reinterpret_cast<uint16_t *>(line);
    for (size_t j = 0; j < plane; ++j)
      for (int i = 0; i < parts; ++i) out[j * parts + i] = in[i * plane + j];
  }
  return 1;
}

// Polls in two stages. While the status shows data pending it keeps reading; a ready bit ends the
// wait at once. When neither bit is set, it goes on to wait for a non-zero data count. Each stage
// has its own limit, so the whole wait can take about twice kChipPollLimitMs.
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

// Runs after AsicProgramScan, which sets the ring size, line length and byte count used here. The
// ring is allocated before the motor starts, so a failed allocation moves nothing.
int AsicBeginScan() {
  if (AsicState.useRing && !AsicAllocLineRing()) return 0;
  if (!AsicSetScanEnable(1) || !AsicStartMotor() || !AsicWaitScanData()) return 0;
  if (!AsicState.useRing) return 1;
  const uint32_t fill = AsicState.bytesPerLine * static_cast<uint32_t>(AsicState.ringLines);
  if (!AsicReadImage(AsicState.ringBuffer.data(), fill)) return 0;
  AsicState.bytesRemaining -= fill;
  return 1;
}

// buffer must hold lines * bytesPerLine bytes. With the ring, data passes through blockBuffer and
// is shifted line by line; otherwise it is read directly into buffer.
int AsicReadLines(uint8_t *buffer, uint32_t lines) {
  const uint32_t bpl = AsicState.bytesPerLine;
  if (AsicState.useRing) {
    // A failed read also drops the ring, as its contents no longer follow on from the image.
    if (!AsicReadBlockAligned(lines * bpl)) {
      AsicFreeLineRing();
      return 0;
    }
    for (uint32_t i = 0; i < lines; ++i) AsicShiftLine(buffer + static_cast<size_t>(i) * bpl, bpl);
    return 1;
  }
  if (!AsicReadImage(buffer, lines * bpl)) return 0;
  AsicState.bytesRemaining -= lines * bpl;
  // Only layout 0 colour lines with a single read arrive as separate planes here: lineMode is then
  // 2, which gives 3 parts. Mono has lineMode 0 and is left as read.
  if (AsicConfig.sensorLayout == 0 && !AsicState.doubleRead && AsicState.lineMode != 0)
    for (uint32_t i = 0; i < lines; ++i)
      if (!AsicDeinterleave(buffer + static_cast<size_t>(i) * bpl, bpl, AsicState.lineMode + 1,
                            !AsicState.is16Bit))
        return 0;
  return 1;
}

// The AFE values are only printed. Their read results are ignored, so a failed read shows as 0 and
// does not stop the clean-up. The return value depends only on switching the scan off.
int AsicFinishScan() {
  for (uint8_t r = 0; r < 8; ++r) {
    uint16_t value = 0;
    AsicReadAfe(r, &value);
    ChipPrintf("AFE read 0x%04x ..\n", value);
  }
  if (AsicState.useRing) AsicFreeLineRing();
  AsicFreeBlock();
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
