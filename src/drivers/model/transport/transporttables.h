// The transport's correction tables and transfer parameters: module state, one copy per
// driver library.
//
// The scan procedure loads three sets of per-sensor-pixel channel tables and compacts
// them by the mask of sensor pixels the image does not use: set 1 becomes the per-pixel
// gains (4096 = 1.0) that the image read applies to every colour record, sets 2 and 3 and
// the offset tables are kept for the procedures but not applied. The tone tables serve
// the packed-pixel mode only. Every load and compaction does nothing unless the host
// processes the image (TransferParams::hostProcessing).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// What SetTransferParams stores before each read.
struct TransferParams {
  uint8_t exposureCount = 0;  // 3: normal, high, low; otherwise normal plus one extra
  uint16_t unused1 = 0;
  int32_t unused2 = 0;
  int32_t infraredOn = 0;
  int32_t hostProcessing = 0;
  int32_t multiExposure = 0;
  int32_t packedPixels = 0;
};

constexpr uint32_t kUnityGain = 4096;

struct CorrectionTables {
  using Channels = std::array<std::vector<uint16_t>, 4>;  // red, green, blue, infrared
  Channels loaded[3];                                     // channel table sets 1 to 3 as loaded
  Channels gains;                                         // set 1 compacted: per image pixel
  std::vector<std::array<uint16_t, 3>> packedGains;       // set 1 compacted in packed mode
  Channels compacted[2];                                  // sets 2 and 3 compacted
  std::array<std::vector<uint32_t>, 3> loadedOffsets;
  std::array<std::vector<uint32_t>, 3> offsets;
  // Tone tables of 1 << toneBits entries (bytes up to 8 bits, words above).
  std::array<std::vector<uint16_t>, 3> tone;
  int toneBits = 0;
  // The largest sample value; gains clamp to it.
  uint32_t largestSample = 0xFFFF;

  // Frees every table (the largest sample value stays).
  void Free();
};

TransferParams &TransportTransferParams();
CorrectionTables &TransportTables();

// Copy with displacement: n entries moved by s places, the places left over zeroed.
std::vector<uint16_t> CopyDisplaced(const uint16_t *from, size_t n, int s);
std::vector<uint32_t> CopyDisplaced(const uint32_t *from, size_t n, int s);

// The entries of the pixels whose mask byte is 0, in order, count of them (missing ones
// are 0; entries beyond the loaded table are 0).
template <typename T>
std::vector<T> CompactByMask(const std::vector<T> &loaded, const uint8_t *mask, uint16_t maskLength,
                             uint16_t count) {
  std::vector<T> out(count, T{});
  size_t n = 0;
  for (uint16_t i = 0; i < maskLength && n < count; ++i) {
    if (mask[i] != 0) continue;
    out[n++] = i < loaded.size() ? loaded[i] : T{};
  }
  return out;
}

// Half a level of an 8-bit sample's gain product: an 8-bit sample is gained to the nearest
// level. Truncated, a gain a hair under 4096 took every sample a level down, so a shadow of 1
// went black in that channel while a channel with a gain a hair over 4096 kept it, and the
// preview's tone steps made that one level a colour cast the film does not have. A 16-bit
// sample keeps its quotient (a level there is 1/65535).
constexpr uint32_t GainRounding(bool wide) {
  return wide ? 0 : 2048;
}

// One gained sample: min(largest, sample x gain / 4096), an 8-bit sample rounded to the
// nearest level (GainRounding); a sample or gain of 0 gives 0.
inline uint32_t GainSample(uint32_t sample, uint32_t gain, uint32_t largest, bool wide) {
  if (sample == 0 || gain == 0) return 0;
  const uint64_t v = (uint64_t(sample) * gain + GainRounding(wide)) >> 12;
  return v > largest ? largest : static_cast<uint32_t>(v);
}

// Packed-mode application to one line of width interleaved pixels (3 samples each, 8 or
// 16 bits): the gain triple of each pixel, then the colour's tone table.
void ApplyPackedGains(uint8_t *line, uint32_t width, bool wide);
// The forms the procedures do not use: the gain as a fraction of 256 with a clamp to
// maximum, and a plain lookup of every sample in one table.
void ApplyPackedGains256(uint8_t *line, uint32_t width, bool wide, uint32_t maximum);
void LookupSamples(uint8_t *samples, uint32_t count, bool wide, const std::vector<uint16_t> &table);
