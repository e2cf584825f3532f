// Correction tables of the transport: loads, compactions, the sample limit and the tone
// tables, and their packed-mode application.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cusbinterface.h"
#include "transporttables.h"

namespace {

// Gate for all the table calls below: with host processing off they return at once and leave the
// existing tables as they are.
bool HostProcessing() {
  return TransportTransferParams().hostProcessing != 0;
}

// How many channels a load or compaction carries: infrared only when it is on and the
// packed mode is off.
size_t LoadedChannels() {
  const TransferParams &p = TransportTransferParams();
  return p.infraredOn && !p.packedPixels ? 4 : 3;
}

// Every channel is cleared before it is filled, so a null or unused channel cannot keep entries
// from an earlier load.
void LoadSet(int set, const uint16_t *red, const uint16_t *green, const uint16_t *blue,
             const uint16_t *infrared, uint16_t count) {
  if (!HostProcessing()) return;
  CorrectionTables::Channels &tables = TransportTables().loaded[set];
  const uint16_t *from[4] = {red, green, blue, infrared};
  for (size_t c = 0; c < 4; ++c) {
    tables[c].clear();
    if (c < LoadedChannels() && from[c]) tables[c] = CopyDisplaced(from[c], count, 0);
  }
}

// Valid for sets 1 and 2 only: set 0 is compacted into the gains by CompactChannelTables1, hence
// the index set - 1. The loaded table is emptied afterwards, so each compaction needs a fresh
// load.
void CompactSet(int set, const uint8_t *mask, uint16_t maskLength, uint16_t count) {
  if (!HostProcessing() || !mask) return;
  CorrectionTables &t = TransportTables();
  for (size_t c = 0; c < 4; ++c) {
    t.compacted[set - 1][c] = c < LoadedChannels() ? CompactByMask(t.loaded[set][c], mask, maskLength, count)
                                                   : std::vector<uint16_t>{};
    t.loaded[set][c].clear();
    t.loaded[set][c].shrink_to_fit();
  }
}

uint16_t Factored(uint16_t entry, float factor) {
  // Truncated toward zero and kept to its low 16 bits.
  const double v = std::trunc(static_cast<double>(entry) * factor);
  // Written as a negated test so that NaN ends up here too, along with zero and negative products.
  if (!(v > 0)) return 0;
  // The upper limit keeps the conversion to an integer defined. Larger products wrap rather than
  // saturate: 40000 times 2.0 is 80000 and gives 14464.
  return static_cast<uint16_t>(static_cast<uint64_t>(std::min(v, 4294967295.0)));
}

// Entry i moves to i + s and the length stays n. Entries pushed past either end are dropped and
// vacated places hold 0: with s = 1, {5, 6, 7} becomes {0, 5, 6}. The index is signed so that a
// negative s works.
template <typename T>
std::vector<T> Displaced(const T *from, size_t n, int s) {
  std::vector<T> out(n, T{});
  for (size_t i = 0; i < n; ++i) {
    const long long to = static_cast<long long>(i) + s;
    if (to >= 0 && to < static_cast<long long>(n)) out[to] = from[i];
  }
  return out;
}

}  // namespace

// One instance for the whole process, created on first use; all transport objects share these
// settings, and likewise the tables below.
TransferParams &TransportTransferParams() {
  static TransferParams params;
  return params;
}

CorrectionTables &TransportTables() {
  static CorrectionTables tables;
  return tables;
}

// Swapping with an empty vector gives the memory back, which clear() alone would not do.
// largestSample keeps its value.
void CorrectionTables::Free() {
  for (auto &set : loaded)
    for (auto &t : set) std::vector<uint16_t>().swap(t);
  for (auto &t : gains) std::vector<uint16_t>().swap(t);
  std::vector<std::array<uint16_t, 3>>().swap(packedGains);
  for (auto &set : compacted)
    for (auto &t : set) std::vector<uint16_t>().swap(t);
  for (auto &t : loadedOffsets) std::vector<uint32_t>().swap(t);
  for (auto &t : offsets) std::vector<uint32_t>().swap(t);
  for (auto &t : tone) std::vector<uint16_t>().swap(t);
  toneBits = 0;
}

std::vector<uint16_t> CopyDisplaced(const uint16_t *from, size_t n, int s) {
  return Displaced(from, n, s);
}

std::vector<uint32_t> CopyDisplaced(const uint32_t *from, size_t n, int s) {
  return Displaced(from, n, s);
}

// The three loads fill sets 0, 1 and 2. Set 0 ends up as gains; the other two go to compacted[0]
// and compacted[1].
void CUSBInterface::LoadChannelTables1(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                       const uint16_t *infrared, uint16_t count) {
  LoadSet(0, red, green, blue, infrared, count);
}

void CUSBInterface::LoadChannelTables2(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                       const uint16_t *infrared, uint16_t count) {
  LoadSet(1, red, green, blue, infrared, count);
}

void CUSBInterface::LoadChannelTables3(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                       const uint16_t *infrared, uint16_t count) {
  LoadSet(2, red, green, blue, infrared, count);
}

void CUSBInterface::CompactChannelTables1(const uint8_t *mask, uint16_t maskLength, uint16_t count,
                                          float redFactor, float greenFactor, float blueFactor) {
  if (!HostProcessing() || !mask) return;
  CorrectionTables &t = TransportTables();
  CorrectionTables::Channels &set = t.loaded[0];
  // Packed mode stores the three gains of a pixel together, as ApplyPackedGains reads them, and
  // ignores the factors. The loop relies on CompactByMask returning count entries per channel.
  if (TransportTransferParams().packedPixels) {
    std::array<std::vector<uint16_t>, 3> c;
    for (size_t k = 0; k < 3; ++k) c[k] = CompactByMask(set[k], mask, maskLength, count);
    t.packedGains.assign(count, {});
    for (size_t i = 0; i < count; ++i) t.packedGains[i] = {c[0][i], c[1][i], c[2][i]};
  } else {
    const float factors[3] = {redFactor, greenFactor, blueFactor};
    for (size_t k = 0; k < 4; ++k) {
      if (k >= LoadedChannels()) {
        t.gains[k].clear();
        continue;
      }
      t.gains[k] = CompactByMask(set[k], mask, maskLength, count);
      // Infrared, channel 3, keeps its compacted entries unscaled.
      if (k < 3)
        for (uint16_t &g : t.gains[k]) g = Factored(g, factors[k]);
    }
  }
  for (auto &table : set) std::vector<uint16_t>().swap(table);
}

void CUSBInterface::CompactChannelTables2(const uint8_t *mask, uint16_t maskLength, uint16_t count) {
  CompactSet(1, mask, maskLength, count);
}

void CUSBInterface::CompactChannelTables3(const uint8_t *mask, uint16_t maskLength, uint16_t count) {
  CompactSet(2, mask, maskLength, count);
}

void CUSBInterface::LoadOffsetTables(const uint32_t *red, const uint32_t *green, const uint32_t *blue,
                                     uint16_t count) {
  if (!HostProcessing()) return;
  const uint32_t *from[3] = {red, green, blue};
  for (size_t c = 0; c < 3; ++c)
    TransportTables().loadedOffsets[c] = from[c] ? CopyDisplaced(from[c], count, 0) : std::vector<uint32_t>{};
}

// Takes its input from LoadOffsetTables and releases it channel by channel, so a second call needs
// a new load.
void CUSBInterface::CompactOffsetTables(const uint8_t *mask, uint16_t maskLength, uint16_t count) {
  if (!HostProcessing() || !mask) return;
  CorrectionTables &t = TransportTables();
  for (size_t c = 0; c < 3; ++c) {
    t.offsets[c] = CompactByMask(t.loadedOffsets[c], mask, maskLength, count);
    std::vector<uint32_t>().swap(t.loadedOffsets[c]);
  }
}

// 8 bits give a limit of 255 and 16 bits give 65535. LoadGammaTables sets the same limit from
// outBits, so whichever call comes last decides.
void CUSBInterface::SetSampleMask(int bits, int, int) {
  if (!HostProcessing() || bits < 1 || bits > 16) return;
  TransportTables().largestSample = (1u << bits) - 1;
}

void CUSBInterface::LoadGammaTables(const uint16_t *red, const uint16_t *green, const uint16_t *blue,
                                    int outBits, int valueBits, int inBits) {
  if (!HostProcessing() || outBits < 1 || outBits > 16 || valueBits < 1 || valueBits > 16 || inBits < 1 ||
      inBits > 16) {
    return;
  }
  const bool bytes = outBits <= 8 && valueBits <= 8;
  const bool words = outBits > 8 && valueBits > 8;
  // One at most 8 bits and the other above: no settled form; the tables stay.
  if (!bytes && !words) return;
  // Byte tables are only ever thinned out, never interpolated, so the curve must be at least as
  // fine as the output.
  if (bytes && inBits < outBits) return;
  CorrectionTables &t = TransportTables();
  // Ties the gain limit to the table size: a sample held to this value is also the last valid
  // index of a tone table.
  t.largestSample = (1u << outBits) - 1;
  const size_t outSize = size_t(1) << outBits;
  const size_t inSize = size_t(1) << inBits;
  const uint16_t *from[3] = {red, green, blue};
  for (size_t c = 0; c < 3; ++c) {
    std::vector<uint16_t> table(outSize, 0);
    const uint16_t *in = from[c];
    if (in && bytes) {
      const int d = inBits - outBits;
      // Takes every 2^d-th entry and scales it down by the same amount. With inBits 10 and outBits
      // 8, d is 2 and table[100] is in[400] >> 2.
      for (size_t k = 0; k < outSize; ++k) table[k] = static_cast<uint8_t>(in[k << d] >> d);
    } else if (in && inBits >= outBits) {
      const int d = inBits - outBits;
      for (size_t k = 0; k < outSize; ++k) table[k] = static_cast<uint16_t>(in[k << d] >> d);
    } else if (in) {
      // Linear steps between neighbouring entries; the last interval is written twice.
      const int d = outBits - inBits;
      // Each input entry spreads over this many outputs. For d = 2 and neighbours 5 and 7, a is
      // 20, b is 28 and step is 2, giving 20, 22, 24, 26.
      const size_t steps = size_t(1) << d;
      for (size_t j = 0; j < inSize; ++j) {
        // The last entry has no right-hand neighbour, so it reuses the pair before it; this also
        // keeps in[from_j + 1] inside the curve.
        const size_t from_j = j + 1 < inSize ? j : (inSize >= 2 ? inSize - 2 : 0);
        const int32_t a = int32_t(in[from_j]) << d;
        const int32_t b = inSize >= 2 ? int32_t(in[from_j + 1]) << d : a;
        const int32_t step = (b - a) / static_cast<int32_t>(steps);
        for (size_t s = 0; s < steps; ++s)
          table[j * steps + s] = static_cast<uint16_t>(a + int32_t(s) * step);
      }
    }
    if (words) {
      // Up to here the values are on the outBits scale. Going from 16 to 12 bits shifts right by
      // 4, from 12 to 16 shifts left by 4.
      const int shift = outBits - valueBits;
      for (uint16_t &v : table) v = static_cast<uint16_t>(shift > 0 ? v >> shift : v << -shift);
    }
    t.tone[c] = std::move(table);
  }
  t.toneBits = outBits;
}

// ---------------------------------------------------------------------------------------
// Packed-mode application.

namespace {

// Wide samples are copied in the host's byte order with memcpy, because the line buffer need not
// be aligned for 16-bit access.
uint32_t GetSample(const uint8_t *p, size_t i, bool wide) {
  if (!wide) return p[i];
  uint16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v;
}

// Keeps only the low 8 or 16 bits, so callers must limit the value first.
void PutSample(uint8_t *p, size_t i, bool wide, uint32_t v) {
  if (!wide) {
    p[i] = static_cast<uint8_t>(v);
    return;
  }
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p + 2 * i, &w, 2);
}

// An empty table passes the sample through; a sample beyond the table takes its last entry.
uint32_t Tone(const std::vector<uint16_t> &table, uint32_t v) {
  if (table.empty()) return v;
  return table[std::min<size_t>(v, table.size() - 1)];
}

}  // namespace

// Works in place on width pixels of three interleaved samples. Gain comes before tone, because the
// tone table is indexed by the limited result. Pixels beyond the gain table get unity gain.
void ApplyPackedGains(uint8_t *line, uint32_t width, bool wide) {
  const CorrectionTables &t = TransportTables();
  for (uint32_t x = 0; x < width; ++x) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t i = size_t(x) * 3 + c;
      const uint32_t gain = x < t.packedGains.size() ? t.packedGains[x][c] : kUnityGain;
      const uint32_t v = GainSample(GetSample(line, i, wide), gain, t.largestSample, wide);
      PutSample(line, i, wide, Tone(t.tone[c], v));
    }
  }
}

void ApplyPackedGains256(uint8_t *line, uint32_t width, bool wide, uint32_t maximum) {
  const CorrectionTables &t = TransportTables();
  for (uint32_t x = 0; x < width; ++x) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t i = size_t(x) * 3 + c;
      const uint32_t gain = x < t.packedGains.size() ? t.packedGains[x][c] : 256;
      // Here a gain of 256 means 1.0: a sample of 100 with gain 384 becomes 150. The limit is the
      // caller's maximum, not largestSample, and no tone table is applied.
      const uint64_t v = (uint64_t(GetSample(line, i, wide)) * gain) >> 8;
      PutSample(line, i, wide, static_cast<uint32_t>(std::min<uint64_t>(v, maximum)));
    }
  }
}

// count is in samples, not pixels, and one table serves them all.
void LookupSamples(uint8_t *samples, uint32_t count, bool wide, const std::vector<uint16_t> &table) {
  for (uint32_t i = 0; i < count; ++i) PutSample(samples, i, wide, Tone(table, GetSample(samples, i, wide)));
}
