// The exposure steps every older-line library shares: the gain table with its
// conversions, the per-channel time solve and line period of the scan strategies, and the
// parameter record read of command 1021.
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

namespace {

constexpr int kSeparationRetries = 6;
constexpr uint32_t kSixteenBits = 65536;

// Whether channel a lies within w above channel b (0 <= a - b < w), or strictly above
// (0 < a - b < w).
bool Within(uint32_t a, uint32_t b, uint32_t w, bool strict) {
  const int64_t d = int64_t(a) - int64_t(b);
  return (strict ? d > 0 : d >= 0) && d < int64_t(w);
}

}  // namespace

void SolveChannelTimes(const uint16_t time[3], const uint8_t gain[3], const uint32_t percent[3], int start[3],
                       uint32_t minimum, uint32_t out[3], uint8_t outGain[3]) {
  auto solve = [&](int c) {
    uint16_t low = time[c], high = 0;
    uint8_t index = gain[c];
    RescaleToGainIndex(minimum, &low, &high, &index, start[c], percent[c]);
    outGain[c] = index;
    out[c] = uint32_t(high) << 16 | low;
  };
  for (int c = 0; c < 3; ++c) solve(c);
  // Channels closer than the minimum together but not equal: their times would not
  // separate in the line; lower one start index at a time while a time needs more than
  // 16 bits.
  for (int retry = 0; retry < kSeparationRetries; ++retry) {
    if (std::max({out[0], out[1], out[2]}) < kSixteenBits) break;
    int lower = -1;
    if (Within(out[0], out[1], minimum, false) || Within(out[0], out[2], minimum, false))
      lower = 0;
    else if (Within(out[1], out[0], minimum, true) || Within(out[1], out[2], minimum, false))
      lower = 1;
    else if (Within(out[2], out[0], minimum, true) || Within(out[2], out[1], minimum, true))
      lower = 2;
    if (lower < 0) break;
    start[lower] = std::max(0, start[lower] - 1);
    solve(lower);
  }
}

uint32_t LinePeriod(const uint32_t it[3], uint32_t w) {
  uint32_t s[3] = {it[0], it[1], it[2]};
  std::sort(s, s + 3);
  const uint32_t lo = s[0], mid = s[1], hi = s[2];
  if (hi - mid < w) return hi + mid + (hi - lo < w ? lo : 0);
  return hi + (mid - lo < w ? lo : 0);
}

int CScannerDevice::GetParamBlock(ParamBlock *block) {
  uint8_t reply[scsi::kParamRecordLength];
  if (!VendorRead(scsi::kParamRecord, 0, reply, sizeof reply)) return 0;
  uint8_t *b = reinterpret_cast<uint8_t *>(block);
  std::memcpy(b, reply, kParamColourBytes);
  std::memcpy(b + kParamInfraredOffset, reply + kParamColourBytes, sizeof reply - kParamColourBytes);
  return 1;
}
