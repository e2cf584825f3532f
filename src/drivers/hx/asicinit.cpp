// Controller initialisation and default tables of the HX chip layer.
#include "asicinit.h"

#include <algorithm>
#include <vector>

#include "asicreg.h"

// The controller's initial register set. Register 0x0B appears twice; the second value
// is the one that stays.
const AsicRegisterPair kAsicInitRegisters[kAsicInitRegisterCount] = {
    {0x01, 0x00}, {0x02, 0x78}, {0x03, 0x1F}, {0x04, 0x02}, {0x05, 0x00}, {0x06, 0xD0}, {0x08, 0x00},
    {0x09, 0x00}, {0x0A, 0x40}, {0x0B, 0x01}, {0x0B, 0x69}, {0x0C, 0x00}, {0x11, 0x00}, {0x12, 0x00},
    {0x13, 0x1F}, {0x14, 0x30}, {0x16, 0x3B}, {0x17, 0x00}, {0x18, 0x10}, {0x19, 0x00}, {0x1A, 0x30},
    {0x1B, 0x00}, {0x1C, 0x00}, {0x1D, 0x00}, {0x1E, 0x10}, {0x1F, 0x00}, {0x20, 0x0C}, {0x21, 0x00},
    {0x22, 0x1A}, {0x25, 0x00}, {0x26, 0x00}, {0x27, 0x00}, {0x28, 0x00}, {0x29, 0x40}, {0x2A, 0x00},
    {0x2B, 0xF0}, {0x2C, 0x02}, {0x2D, 0x58}, {0x30, 0x02}, {0x3D, 0x00}, {0x3E, 0x00}, {0x3F, 0x01},
    {0x52, 0x01}, {0x53, 0x04}, {0x54, 0x07}, {0x55, 0x0A}, {0x56, 0x0D}, {0x57, 0x10}, {0x5A, 0x1B},
    {0x5B, 0x00}, {0x5C, 0x40}, {0x7D, 0x00}, {0x7E, 0x55}, {0x7F, 0xF0}, {0x80, 0x00}, {0x81, 0x3C},
    {0x82, 0x00}, {0x83, 0x00}, {0x84, 0x14}, {0x85, 0x00}, {0x86, 0x27}, {0x87, 0xEC}, {0x88, 0x00},
    {0x89, 0x2A}, {0x8A, 0x00}, {0x8B, 0x00}, {0x8C, 0x00}, {0x8D, 0x00}, {0x8E, 0x00}, {0x8F, 0x00},
    {0x90, 0x00}, {0x91, 0x00}, {0x92, 0x00}, {0x93, 0x00}, {0x94, 0x00}, {0x95, 0x00}, {0x96, 0x00},
    {0x97, 0x00}, {0x98, 0x00}, {0x9B, 0x7F}, {0x9C, 0x7F}, {0x9F, 0x00}, {0xA1, 0x70}, {0xA2, 0x00},
    {0xA3, 0x01}, {0xA4, 0x00}, {0xA5, 0x04}, {0xA6, 0x00}, {0xA7, 0x50}, {0xA8, 0x00}, {0xA9, 0x50},
    {0xAA, 0x00}, {0xAB, 0x04}, {0xAC, 0x00}, {0xAD, 0x01}, {0xAE, 0x00}, {0xAF, 0x04}, {0xB0, 0x00},
    {0xB1, 0x01}, {0xB8, 0x00}, {0xB9, 0x00}, {0xBD, 0x00}, {0xBE, 0x00},
};

namespace {

constexpr uint16_t kRegMode = 0x01;       // bit 1 cleared after the default shading
constexpr uint16_t kRegPixelMode = 0x06;  // bits 5-7 pixel-depth code
constexpr uint16_t kRegRamMode = 0x08;    // bits 7 and 1 RAM mode, bit 6 set at the end
constexpr uint16_t kRegClock = 0x0B;      // bits 0-2 RAM size, bits 5-7 clock code
constexpr uint16_t kRegCommand = 0x0D;
constexpr uint16_t kRegDepth = 0x14;  // bit 0: 16-bit samples
constexpr uint16_t kRegGammaLength[3] = {197, 199, 201};
constexpr uint16_t kRegGammaMode = 189;
constexpr uint16_t kRegGammaSelect = 190;

constexpr uint32_t kGammaAddress[3] = {kMemGammaRed, kMemGammaGreen, kMemGammaBlue};
constexpr int kGammaEntries = 256;

// Clock code to its register 11 value (bits 5-7) and control byte.
struct ClockCode {
  int code;
  uint8_t k;
  uint8_t control;
};
// In each row the control byte is k + 10. A new row needs k below 8, because it goes into three
// register bits.
constexpr ClockCode kClockCodes[] = {{24, 0, 10}, {30, 1, 11}, {40, 2, 12},
                                     {48, 3, 13}, {60, 4, 14}, {80, 5, 15}};

const ClockCode *FindClock(int code) {
  for (const ClockCode &c : kClockCodes)
    if (c.code == code) return &c;
  return nullptr;
}

void PutLe16(std::vector<uint8_t> &b, size_t entry, uint16_t v) {
  b[2 * entry] = static_cast<uint8_t>(v);
  b[2 * entry + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// A size above 7 loses its upper bits. A mode other than 1 to 3 still returns 1 and leaves
// register 8 as it was.
int AsicSetRamConfig(int ramSize, int mode) {
  if (!AsicSetRegisterBits(kRegClock, 0, 3, static_cast<uint8_t>(ramSize & 7))) return 0;
  uint8_t bits = 0;  // register 8 bit 7 and bit 1
  switch (mode) {
    case 1: bits = 0x00; break;
    case 2: bits = 0x80; break;
    case 3: bits = 0x02; break;
    default: return 1;
  }
  const uint8_t current = AsicState.registerMirror[kRegRamMode].value;
  // Clearing 0x82 drops the previous mode and keeps the other bits: with 0x42 in the mirror, mode
  // 2 gives 0x40 | 0x80 = 0xC0.
  return AsicWriteRegister(kRegRamMode, static_cast<uint8_t>((current & ~0x82) | bits));
}

// The pixel time stored here is what the motor slopes divide by, so the clock has to be set before
// a slope is built. 16 pixel clocks at code 40 give 0.4.
int AsicSetSensorClock(int clockCode) {
  AsicState.pixelTime = static_cast<float>(AsicConfig.pixelClocks) / static_cast<float>(clockCode);
  const ClockCode *c = FindClock(clockCode);
  const uint8_t k = c ? c->k : 1;
  // The low five bits stay because they include the RAM size from AsicSetRamConfig: 0x6B with code
  // 40 (k = 2) becomes 0x0B | 0x40 = 0x4B. An unlisted code uses k = 1.
  const uint8_t value = static_cast<uint8_t>((AsicState.registerMirror[kRegClock].value & 0x1F) | (k << 5));
  if (!AsicWriteRegister(kRegClock, value)) return 0;
  return AsicWriteControl(kControlSystemClock, c ? c->control : static_cast<uint8_t>(value | 0x0B));
}

int AsicSetMemoryClock(int clockCode) {
  const ClockCode *c = FindClock(clockCode);
  return AsicWriteControl(kControlMemoryClock, c ? c->control : 0xCF);
}

// Two registers have to agree on the depth: 16 sets the sample bit and takes depth code 7, while 8
// and 12 clear the bit and take 2 and 1.
int AsicSetPixelDepth(int code) {
  if (!AsicSetRegisterBits(kRegDepth, 0, 1, code == 16 ? 1 : 0)) return 0;
  uint8_t depth = 6;
  switch (code) {
    case 8: depth = 2; break;
    case 12: depth = 1; break;
    case 16: depth = 7; break;
    default: depth = 6; break;
  }
  return AsicSetRegisterBits(kRegPixelMode, 5, 3, depth);
}

int AsicFinishInit() {
  if (!AsicWriteRegister(kRegCommand, 2)) return 0;
  return AsicSetRegisterBits(kRegRamMode, 6, 1, 1);
}

// Layout 1 uses one area for three channels, other layouts three areas of one channel each. The
// sizes come from AsicState.opticalDpi, which must be set beforehand.
int AsicSetShadingBanks() {
  const int channels = AsicConfig.sensorLayout == 1 ? 3 : 1;
  int areas = AsicConfig.sensorLayout == 1 ? 1 : 3;
  if (AsicConfig.dualShading) areas *= 2;
  const float pixels = static_cast<float>(AsicState.opticalDpi) * 8.75f;
  // Counts 16-bit entries, two per pixel and channel plus padding, in units of 1024; four units
  // fill one 8192-byte bank. At 600 dpi with one channel, 5250 pixels give 10.4, cut to 10, and 10
  // / 4 + 1 = 3 banks.
  const int blocks = static_cast<int>(pixels * 2.0f * channels * 256.0f / 252.0f / 1024.0f) / 4 + 1;
  AsicState.shadingSize = blocks * areas * 4;

  uint8_t bank[kAsicShadingAreas];
  bank[0] = kFirstShadingBank;
  // With 3 banks per area the areas start at banks 10, 13, 16 and so on. Bank 10 lies at
  // 0x10000000 + 10 * 8192 = 0x10014000.
  for (int i = 1; i < kAsicShadingAreas; ++i) bank[i] = static_cast<uint8_t>(bank[i - 1] + blocks);
  auto place = [&](uint16_t reg, int area) {
    AsicWriteRegister(reg, bank[area]);
    AsicState.shadingAddress[area] = bank[area] * kShadingBankBytes + kShadingMemoryBase;
  };
  for (int i = 0; i < areas && i < kAsicShadingAreas; ++i)
    place(static_cast<uint16_t>(kRegShadingBank0 + i), i);
  // The second write of the dual layout covers six areas; a layout with fewer areas has
  // already placed all of its own, so nothing is written for areas it does not have.
  if (AsicConfig.dualShading && areas == kAsicShadingAreas) {
    // This pass has to follow the loop above, which left area 5 in register 213. Here 213 receives
    // area 3, and 214 and 215 receive areas 4 and 5.
    for (int i = 0; i < 3; ++i) place(static_cast<uint16_t>(kRegShadingBank0 + i), i);
    for (int i = 0; i < 3; ++i) place(static_cast<uint16_t>(kRegShadingBank3 + i), 3 + i);
  }
  return 1;
}

// The tables are always ascending: the initialisation is the only caller and passes 1.
int AsicLoadLinearGamma(int direction) {
  std::vector<uint8_t> table(kGammaEntries * 2);
  for (int i = 0; i < kGammaEntries; ++i) {
    // Entry 0 is 256 and entry 254 is 65280. The last would be 65536, which does not fit 16 bits,
    // so it becomes 0xFFFF.
    PutLe16(table, i, static_cast<uint16_t>(i < kGammaEntries - 1 ? (i + 1) * 256 : 0xFFFF));
  }
  for (uint16_t reg : kRegGammaLength)
    if (!AsicWriteRegister16(reg, 0)) return 0;
  if (!AsicWriteRegister(kRegGammaMode, 0)) return 0;
  if (!AsicWriteRegister(kRegGammaSelect, 7)) return 0;
  int result = 0;
  for (uint32_t address : kGammaAddress) {
    result = AsicWriteBuffer(address, table.data(), static_cast<uint32_t>(table.size()));
    if (!result) return 0;
  }
  return result;
}

// Writes one table per colour to the addresses stored by AsicSetShadingBanks, which therefore has
// to run first. Each pixel takes two entries, dark and then gain.
int AsicLoadDefaultShading() {
  const int pixels = static_cast<int>(static_cast<float>(AsicState.opticalDpi) * 8.75f);
  const uint32_t white = 0xF000, dark = 0, target = 0xF000;
  const uint32_t range = white > dark ? white - dark : 1;
  // With dark at 0 and white equal to the target, the gain is the scale itself, such as 0x4000.
  const uint32_t gain =
      std::min<uint32_t>(static_cast<uint32_t>(AsicState.shadingGainScale) * target / range, 0xFFFF);
  const size_t capacity = static_cast<size_t>(pixels) * 2 * 3 * 256 / 252 + 256;  // + 512 bytes
  const int zeroFrom[3] = {240, 260, 280};  // pixels without gain in the R, G and B tables

  for (int colour = 0; colour < 3; ++colour) {
    std::vector<uint8_t> table(capacity * 2, 0);
    size_t k = 4;  // entries 0 to 3 are not used
    auto put = [&](uint16_t v) {
      if (k >= capacity) return;
      PutLe16(table, k, v);
      // From 251 the index jumps to 256, so entries 252 to 255 keep the zeros the vector started
      // with. With 8 pixel clocks the values run on without gaps.
      if (AsicConfig.pixelClocks != 8 && (k + 1) % 256 == 252)
        k += 5;  // each run of 256 entries ends in 4 padding entries
      else
        k += 1;
    };
    for (int p = 0; p < pixels; ++p) {
      put(static_cast<uint16_t>(dark));
      const bool noGain = p >= zeroFrom[colour] && p < zeroFrom[colour] + 8;
      put(static_cast<uint16_t>(noGain ? 0 : gain));
    }
    // The length includes the unused first entries and the padding. At 600 dpi with padding, k
    // ends at 10668, so 21336 bytes go out, which fits the three banks (24576 bytes) of an area.
    const uint32_t bytes = static_cast<uint32_t>(k * 2);
    if (!AsicWriteBuffer(AsicState.shadingAddress[colour], table.data(), bytes)) return 0;
    if (AsicConfig.dualShading && !AsicWriteBuffer(AsicState.shadingAddress[colour + 3], table.data(), bytes))
      return 0;
  }
  return AsicSetRegisterBits(kRegMode, 1, 1, 0);
}

// The register table goes first because later steps change single bits in registers it sets, such
// as 0x06, 0x08 and 0x0B; written afterwards, it would undo them.
int AsicInitChip() {
  if (!AsicWriteRegisterList(kAsicInitRegisters, sizeof(kAsicInitRegisters))) return 0;
  for (uint8_t i = 0; i < 8; ++i)
    if (!AsicWriteAfe(i, kAfeDefaults[i])) return 0;
  if (!AsicSetRamConfig(AsicConfig.ramSize, AsicConfig.ramMode)) return 0;
  if (!AsicSetSensorClock(AsicConfig.systemClock)) return 0;
  if (!AsicSetMemoryClock(AsicConfig.memoryClock)) return 0;
  if (!AsicSetPixelDepth(AsicConfig.pixelClocks)) return 0;
  if (!AsicFinishInit()) return 0;
  // The steps below read both values: the dpi sizes the banks and the default tables, and the
  // scale sets their gain.
  AsicState.opticalDpi = AsicConfig.opticalDpi;
  AsicState.shadingGainScale = AsicConfig.gainMode == 8 ? 0x2000 : 0x4000;
  AsicSetShadingBanks();
  if (!AsicLoadLinearGamma(1)) return 0;
  if (AsicConfig.sensorLayout == 0) AsicLoadDefaultShading();
  return 1;
}
