// The exposure steps every older-line library shares: the gain table with its
// conversions and the parameter record read of command 1021.
#include <algorithm>
#include <array>
#include <cstring>

#include "gaintable.h"
#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

constexpr uint16_t kGainTop = 600;
constexpr uint16_t kNeutralPercent = 100;

constexpr std::array<uint16_t, kGainSteps> BuildGainTable() {
  std::array<uint16_t, kGainSteps> t{};
  for (int i = 0; i < kGainSteps; ++i) {
    t[i] = static_cast<uint16_t>(600.0 / ((63 - i) / 63.0 * 5 + 1));
  }
  return t;
}
constexpr std::array<uint16_t, kGainSteps> kGainTable = BuildGainTable();

// Parameter record (0xEC, 21 bytes) against the block: bytes 0 to 15 in place, 16 to 20
// to block bytes 18 to 22.
constexpr uint32_t kParamColourBytes = 16;
constexpr uint32_t kParamInfraredOffset = 18;

}  // namespace

uint16_t GainTableValue(int index) {
  return kGainTable[std::clamp(index, 0, kGainIndexLast)];
}

void GainIndexForPercent(uint8_t *index, uint16_t percent) {
  if (percent == 0) percent = kNeutralPercent;
  const uint32_t target = uint32_t(GainTableValue(*index)) * percent / 100;
  if (target >= kGainTop) {
    *index = kGainIndexLast;
    return;
  }
  int i = 0;
  while (i < kGainIndexLast && kGainTable[i] < target) ++i;
  *index = static_cast<uint8_t>(i);
}

void RescaleToGainIndex(uint32_t minimum, uint16_t *time, uint16_t *high, uint8_t *index, int start,
                        uint32_t percent) {
  const float scaledF = static_cast<float>(*time) * static_cast<float>(GainTableValue(*index)) *
                        (static_cast<float>(percent) / 100.0f);
  const uint32_t scaled = static_cast<uint32_t>(scaledF);
  int s = std::clamp(start, 0, kGainIndexLast);
  uint32_t rescaled = scaled / kGainTable[s];
  while (rescaled < minimum && s > 1) {
    --s;
    rescaled = scaled / kGainTable[s];
  }
  *time = static_cast<uint16_t>(rescaled);
  *high = static_cast<uint16_t>(rescaled >> 16);
  *index = static_cast<uint8_t>(s);
}

int CScannerDevice::GetParamBlock(ParamBlock *block) {
  uint8_t reply[scsi::kParamRecordLength];
  if (!VendorRead(scsi::kParamRecord, 0, reply, sizeof reply)) return 0;
  uint8_t *b = reinterpret_cast<uint8_t *>(block);
  std::memcpy(b, reply, kParamColourBytes);
  std::memcpy(b + kParamInfraredOffset, reply + kParamColourBytes, sizeof reply - kParamColourBytes);
  return 1;
}
