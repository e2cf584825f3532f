// The tone operations and the eye-droppers: their mappings and pixel kernels (the file
// handling is the base's).
#include "tavroimagemodify_tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "processorclones.h"

namespace {

// One range of the mapping, with its slope (single) and intercept (double) worked out
// once before the pixels.
struct RangeMap {
  float inLow, inHigh, outLow, outHigh;
  float slope = 0;
  double intercept = 0;
  RangeMap(float il, float ih, float ol, float oh) : inLow(il), inHigh(ih), outLow(ol), outHigh(oh) {
    if (inHigh != inLow) {
      slope = (outHigh - outLow) / (inHigh - inLow);
      intercept = static_cast<double>(outLow) - static_cast<double>(inLow) * static_cast<double>(slope);
    }
  }
  float operator()(float x) const {
    if (x >= inHigh) return outHigh;
    if (x <= inLow) return outLow;
    return static_cast<float>(static_cast<double>(x) * slope + intercept);
  }
  // 0 .. 1 onto 0 .. 1, as every tone member leaves one of its two ranges: it gives back
  // every x from 0 to 1 itself (x times 1 plus 0 is exact), and the blocked form's lightness
  // and saturation lie there, never -0, so it need not compute it.
  bool IsIdentity() const { return inLow == 0 && inHigh == 1 && outLow == 0 && outHigh == 1; }
};

template <typename T>
void RgbToHsl(const T *rgb, float divisor, float &h, float &s, float &l) {
  const float r = rgb[0] / divisor, g = rgb[1] / divisor, b = rgb[2] / divisor;
  const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  l = (mn + mx) * 0.5f;
  const float d = mx - mn;
  if (d == 0) {
    h = 0;
    s = 0;
    return;
  }
  s = l <= 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
  float f;
  if (r == mx)
    f = (g - b) / 6 / d;
  else if (g == mx)
    f = (b - r) / 6 / d + 1.0f / 3.0f;
  else
    f = (r - g) / 6 / d + 2.0f / 3.0f;
  if (f < 0) f += 1;
  if (f > 1) f -= 1;
  h = f * 360;
}

float Channel(float t, float t1, float t2) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return t1 + (t2 - t1) * 6 * t;
  if (2 * t < 1) return t2;
  if (3 * t < 2) return t1 + (t2 - t1) * (2.0f / 3.0f - t) * 6;
  return t1;
}

// Truncation toward zero, kept to the sample's width as the conversion always was.
template <typename T>
void HslToRgb(float h, float s, float l, float scale, T *rgb) {
  if (s == 0) {
    rgb[0] = rgb[1] = rgb[2] = static_cast<T>(static_cast<int>(l * scale));
    return;
  }
  const float t2 = l < 0.5f ? l * (1 + s) : l + s - l * s;
  const float t1 = 2 * l - t2;
  const float hue = h / 360;
  rgb[0] = static_cast<T>(static_cast<int>(Channel(hue + 1.0f / 3.0f, t1, t2) * scale));
  rgb[1] = static_cast<T>(static_cast<int>(Channel(hue, t1, t2) * scale));
  rgb[2] = static_cast<T>(static_cast<int>(Channel(hue - 1.0f / 3.0f, t1, t2) * scale));
}

// The same round trip on kLanes pixels at once. Every lane computes all branches of the
// scalar code with the same single- and double-precision operations in the same order and
// then selects, so each pixel comes out bit for bit as from the scalar functions above
// (the file is built without contraction into fused multiply-adds, which would round
// differently); where it computes otherwise (the samples' division, the selects it leaves
// out), the comment there says why the value is the same. The scalar code handles the
// pixels left over at the end. Eight lanes of
// floats fill one AVX2 register: a wider vector than the processor's is split by the
// compiler for arithmetic, but its selects and its minima and maxima go lane by lane
// through memory.
constexpr int kLanes = 8;
typedef float LaneF __attribute__((vector_size(kLanes * 4)));
typedef int32_t LaneI __attribute__((vector_size(kLanes * 4)));
typedef double LaneD __attribute__((vector_size(kLanes * 8)));

// kLanes samples as they lie in the picture, moved in and out as whole vectors.
template <typename T>
struct SampleRun {
  typedef T Type __attribute__((vector_size(kLanes * sizeof(T))));
};

template <typename T>
[[gnu::always_inline]] inline LaneI LoadRun(const T *p) {
  typename SampleRun<T>::Type v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, LaneI);
}
template <typename T>
[[gnu::always_inline]] inline void StoreRun(LaneI v, T *p) {
  const typename SampleRun<T>::Type n = __builtin_convertvector(v, typename SampleRun<T>::Type);
  std::memcpy(p, &n, sizeof n);
}

// kLanes interleaved 8-bit pixels to three channel vectors and back: three whole loads or
// stores and two shuffles per channel (filling the lanes one sample at a time goes through
// memory and stalls every block on its loads). Lane j of channel c is sample 3 j + c of the
// three vectors in turn: the first shuffle takes what lies in the first two, the second the
// rest from the third.
constexpr int GatherFirst(int j, int c) {
  return 3 * j + c < 2 * kLanes ? 3 * j + c : 0;
}
constexpr int GatherSecond(int j, int c) {
  return 3 * j + c < 2 * kLanes ? j : 3 * j + c - kLanes;
}
// Sample j of store vector k is channel (k kLanes + j) % 3 of pixel (k kLanes + j) / 3: the
// first shuffle places red and green, the second blue.
constexpr int ScatterFirst(int k, int j) {
  const int s = k * kLanes + j;
  return s % 3 == 0 ? s / 3 : s % 3 == 1 ? kLanes + s / 3 : 0;
}
constexpr int ScatterSecond(int k, int j) {
  const int s = k * kLanes + j;
  return s % 3 == 2 ? kLanes + s / 3 : j;
}

template <int c, int... j>
[[gnu::always_inline]] inline LaneI GatherChannel(LaneI a, LaneI m, LaneI z,
                                                  std::integer_sequence<int, j...>) {
  return __builtin_shufflevector(__builtin_shufflevector(a, m, GatherFirst(j, c)...), z,
                                 GatherSecond(j, c)...);
}
template <int k, int... j>
[[gnu::always_inline]] inline LaneI ScatterRun(LaneI r, LaneI g, LaneI b, std::integer_sequence<int, j...>) {
  return __builtin_shufflevector(__builtin_shufflevector(r, g, ScatterFirst(k, j)...), b,
                                 ScatterSecond(k, j)...);
}

template <typename T>
[[gnu::always_inline]] inline void Deinterleave(const T *rgb, LaneI &r, LaneI &g, LaneI &b) {
  const LaneI a = LoadRun(rgb), m = LoadRun(rgb + kLanes), z = LoadRun(rgb + 2 * kLanes);
  constexpr auto lanes = std::make_integer_sequence<int, kLanes>{};
  r = GatherChannel<0>(a, m, z, lanes);
  g = GatherChannel<1>(a, m, z, lanes);
  b = GatherChannel<2>(a, m, z, lanes);
}
template <typename T>
[[gnu::always_inline]] inline void Interleave(LaneI r, LaneI g, LaneI b, T *rgb) {
  constexpr auto lanes = std::make_integer_sequence<int, kLanes>{};
  StoreRun(ScatterRun<0>(r, g, b, lanes), rgb);
  StoreRun(ScatterRun<1>(r, g, b, lanes), rgb + kLanes);
  StoreRun(ScatterRun<2>(r, g, b, lanes), rgb + 2 * kLanes);
}

// 16-bit samples go by bytes instead: each half of a 32-byte vector holds four pixels
// (24 bytes) as two overlapping 16-byte windows, at 0 and 8 of the four. A byte shuffle within
// the halves of each window and a select between the two take the samples of a channel to
// 32-bit lanes (the upper halves masked off); three shuffles and two selects put a window
// together again. The stores of the two windows overlap by 8 bytes of the same values.
typedef uint8_t LaneBytes __attribute__((vector_size(32)));
typedef uint8_t HalfBytes __attribute__((vector_size(16)));

// Where byte i of channel c's lanes lies within the four pixels of its half (0 .. 23); the
// upper half of a lane takes the lower's.
constexpr int ChannelAt(int i, int c) {
  const int k = i % 16;
  return 6 * (k / 4) + 2 * c + k % 2;
}
// Byte i of channel c's lanes from window w (0 or 8); a byte the other window holds takes any
// byte of the half.
constexpr int ChannelByte(int i, int c, int w) {
  const int at = ChannelAt(i, c) - w;
  return 16 * (i / 16) + (at >= 0 && at < 16 ? at : 0);
}
// Channel c of window w (0 or 8) at byte i, and that byte from its channel's lanes.
constexpr int WindowChannel(int i, int w) {
  return (i % 16 + w) % 6 / 2;
}
constexpr int WindowByte(int i, int w) {
  const int at = i % 16 + w;
  return 16 * (i / 16) + 4 * (at / 6) + at % 2;
}

[[gnu::always_inline]] inline LaneBytes LoadWindows(const uint16_t *rgb, int w) {
  HalfBytes low, high;
  std::memcpy(&low, reinterpret_cast<const uint8_t *>(rgb) + w, 16);
  std::memcpy(&high, reinterpret_cast<const uint8_t *>(rgb) + 24 + w, 16);
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
}
[[gnu::always_inline]] inline void StoreWindows(LaneBytes v, uint16_t *rgb, int w) {
  const HalfBytes low = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const HalfBytes high =
      __builtin_shufflevector(v, v, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  std::memcpy(reinterpret_cast<uint8_t *>(rgb) + w, &low, 16);
  std::memcpy(reinterpret_cast<uint8_t *>(rgb) + 24 + w, &high, 16);
}

template <int c, int... i>
[[gnu::always_inline]] inline LaneI ChannelOfWindows(LaneBytes a, LaneBytes b,
                                                     std::integer_sequence<int, i...>) {
  constexpr LaneBytes fromFirst = {(ChannelAt(i, c) < 16 ? 0xff : 0)...};
  const LaneBytes v = fromFirst ? __builtin_shufflevector(a, a, ChannelByte(i, c, 0)...)
                                : __builtin_shufflevector(b, b, ChannelByte(i, c, 8)...);
  LaneI lanes;
  std::memcpy(&lanes, &v, sizeof lanes);
  return lanes & 0xffff;
}
template <int w, int... i>
[[gnu::always_inline]] inline LaneBytes WindowOfChannels(LaneBytes r, LaneBytes g, LaneBytes b,
                                                         std::integer_sequence<int, i...>) {
  constexpr LaneBytes red = {(WindowChannel(i, w) == 0 ? 0xff : 0)...};
  constexpr LaneBytes green = {(WindowChannel(i, w) == 1 ? 0xff : 0)...};
  return red ? __builtin_shufflevector(r, r, WindowByte(i, w)...)
             : (green ? __builtin_shufflevector(g, g, WindowByte(i, w)...)
                      : __builtin_shufflevector(b, b, WindowByte(i, w)...));
}

[[gnu::always_inline]] inline void Deinterleave(const uint16_t *rgb, LaneI &r, LaneI &g, LaneI &b) {
  const LaneBytes a = LoadWindows(rgb, 0), m = LoadWindows(rgb, 8);
  constexpr auto bytes = std::make_integer_sequence<int, 32>{};
  r = ChannelOfWindows<0>(a, m, bytes);
  g = ChannelOfWindows<1>(a, m, bytes);
  b = ChannelOfWindows<2>(a, m, bytes);
}
[[gnu::always_inline]] inline void Interleave(LaneI r, LaneI g, LaneI b, uint16_t *rgb) {
  LaneBytes rb, gb, bb;
  std::memcpy(&rb, &r, sizeof rb), std::memcpy(&gb, &g, sizeof gb), std::memcpy(&bb, &b, sizeof bb);
  constexpr auto bytes = std::make_integer_sequence<int, 32>{};
  StoreWindows(WindowOfChannels<0>(rb, gb, bb, bytes), rgb, 0);
  StoreWindows(WindowOfChannels<8>(rb, gb, bb, bytes), rgb, 8);
}

[[gnu::always_inline]] inline LaneF Splat(float v) {
  return LaneF{} + v;
}

// kMapped false: the range is the identity (RangeMap::IsIdentity).
template <bool kMapped>
[[gnu::always_inline]] inline LaneF MapLanes(const RangeMap &m, LaneF x) {
  if constexpr (!kMapped) return x;
  const LaneD mid = __builtin_convertvector(x, LaneD) * static_cast<double>(m.slope) + m.intercept;
  return x >= m.inHigh ? Splat(m.outHigh)
                       : (x <= m.inLow ? Splat(m.outLow) : __builtin_convertvector(mid, LaneF));
}

// Samples over their full scale (65535, or 255 for 8 bits) without a division. 65535 is
// 2^16 - 1, so v / 65535 is v 2^-16 (1 + 2^-16 + 2^-32 + ...), and v 2^-16 + v (2^-32 + 2^-48)
// rounds to the quotient for every 16-bit sample (the round trip's test runs them all): the
// first product is exact, and the second rounds the sum of the next two terms; v / 255 is
// 257 v / 65535.
template <typename T>
[[gnu::always_inline]] inline LaneF UnitLanes(LaneI v) {
  LaneF x = __builtin_convertvector(v, LaneF);
  if constexpr (sizeof(T) == 1) x *= 257.0f;
  return x * (1.0f / 65536.0f) + x * (1.0f / 4294967296.0f + 1.0f / 281474976710656.0f);
}

// The smallest float t for which k x t, rounded, is at least v. Rounding is monotonic, so the
// scalar comparison k x t < v holds exactly for the t below it: the lanes compare t alone.
float ProductThreshold(float k, float v) {
  float t = v / k;
  while (k * t >= v) t = std::nextafter(t, 0.0f);
  while (k * t < v) t = std::nextafter(t, 1.0f);
  return t;
}

struct ChannelThresholds {
  float sixth = ProductThreshold(6, 1), twoThirds = ProductThreshold(3, 2);
};

// Channel on a hue in 0 .. 1 (kShift 0), raised by a third (kShift 1: it can pass 1, never
// fall below 0) or lowered by a third (kShift -1: it can fall below 0, never pass 1); the wrap
// that cannot happen is left out. 2 x t < 1 is t < 0.5 exactly.
template <int kShift>
[[gnu::always_inline]] inline LaneF ChannelLanes(LaneF t, LaneF t1, LaneF t2, const ChannelThresholds &c) {
  if constexpr (kShift < 0) t = t < 0 ? t + 1.0f : t;
  if constexpr (kShift > 0) t = t > 1 ? t - 1.0f : t;
  const LaneF rising = t1 + (t2 - t1) * 6.0f * t;
  const LaneF falling = t1 + (t2 - t1) * (2.0f / 3.0f - t) * 6.0f;
  return t < c.sixth ? rising : (t < 0.5f ? t2 : (t < c.twoThirds ? falling : t1));
}

// Hue, saturation and lightness of kLanes pixels.
struct HslLanes {
  LaneF h, s, l;
};

template <typename T>
[[gnu::always_inline]] inline HslLanes ToHslLanes(const T *rgb) {
  LaneI ri, gi, bi;
  Deinterleave(rgb, ri, gi, bi);
  const LaneF r = UnitLanes<T>(ri), g = UnitLanes<T>(gi), b = UnitLanes<T>(bi);
  // std::max and std::min as the scalar code calls them.
  const LaneF gbMax = g < b ? b : g, mx = r < gbMax ? gbMax : r;
  const LaneF gbMin = b < g ? b : g, mn = gbMin < r ? gbMin : r;
  const LaneF l = (mn + mx) * 0.5f;
  const LaneF d = mx - mn;
  const LaneI grey = d == 0;
  // The branches' operands are selected first, so each division is done once.
  const LaneF s = d / (l <= 0.5f ? mx + mn : 2.0f - mx - mn);
  const LaneI redMax = r == mx, greenMax = g == mx;
  const LaneF q = (redMax ? g - b : (greenMax ? b - r : r - g)) / 6.0f / d;
  // The difference divided is at most d either way, so q lies within -1/6 .. 1/6: f never passes 1.
  LaneF f = redMax ? q : q + (greenMax ? Splat(1.0f / 3.0f) : Splat(2.0f / 3.0f));
  f = f < 0 ? f + 1.0f : f;
  return {grey ? LaneF{} : f * 360.0f, grey ? LaneF{} : s, l};
}

template <bool kLight, bool kSat, typename T>
[[gnu::always_inline]] inline void FromHslLanes(const HslLanes &p, const RangeMap &light, const RangeMap &sat,
                                                const ChannelThresholds &thresholds, float scale, T *rgb) {
  const LaneF ms = MapLanes<kSat>(sat, p.s), ml = MapLanes<kLight>(light, p.l);
  const LaneF t2 = ml < 0.5f ? ml * (1.0f + ms) : ml + ms - ml * ms;
  const LaneF t1 = 2.0f * ml - t2;
  const LaneF hue = p.h / 360.0f;
  // Saturation 0 needs no lane of its own: t1 and t2 are then the lightness exactly, and so is
  // every branch of the channel, as the scalar grey form gives.
  const LaneI ro =
      __builtin_convertvector(ChannelLanes<1>(hue + 1.0f / 3.0f, t1, t2, thresholds) * scale, LaneI);
  const LaneI go = __builtin_convertvector(ChannelLanes<0>(hue, t1, t2, thresholds) * scale, LaneI);
  const LaneI bo =
      __builtin_convertvector(ChannelLanes<-1>(hue - 1.0f / 3.0f, t1, t2, thresholds) * scale, LaneI);
  Interleave(ro, go, bo, rgb);
}

// The blocks go through in a pipeline: the next block's way to HSL, whose divisions wait
// longest, comes before the current block's way back, so that the processor overlaps the
// two instead of waiting on each block's chain of divisions in turn. kLight and kSat say
// whether the ranges map the middle (MapLanes).
template <typename T, bool kLight, bool kSat>
TAVRO_PROCESSOR_CLONES size_t MapLaneBlocks(const RangeMap &lightMap, const RangeMap &satMap, T *rgb,
                                            size_t count, float scale) {
  if (count < kLanes) return 0;
  // Local copies, so that the compiler need not reload them after each pixel store.
  const RangeMap light = lightMap, sat = satMap;
  const ChannelThresholds thresholds;
  const size_t blocks = count / kLanes;
  HslLanes current = ToHslLanes(rgb);
  for (size_t k = 1; k < blocks; ++k, rgb += 3 * kLanes) {
    const HslLanes next = ToHslLanes(rgb + 3 * kLanes);
    FromHslLanes<kLight, kSat>(current, light, sat, thresholds, scale, rgb);
    current = next;
  }
  FromHslLanes<kLight, kSat>(current, light, sat, thresholds, scale, rgb);
  return blocks * kLanes;
}

template <typename T>
size_t MapBlocks(const RangeMap &light, const RangeMap &sat, T *rgb, size_t count, float scale) {
  const bool lightMapped = !light.IsIdentity(), satMapped = !sat.IsIdentity();
  if (lightMapped && satMapped) return MapLaneBlocks<T, true, true>(light, sat, rgb, count, scale);
  if (lightMapped) return MapLaneBlocks<T, true, false>(light, sat, rgb, count, scale);
  if (satMapped) return MapLaneBlocks<T, false, true>(light, sat, rgb, count, scale);
  return MapLaneBlocks<T, false, false>(light, sat, rgb, count, scale);
}

template <typename T>
void MapPixels(const TavroImageModify_HSLLinear &op, T *rgb, size_t count, float scale) {
  const RangeMap light(op.m_fLightInLow, op.m_fLightInHigh, op.m_fLightOutLow, op.m_fLightOutHigh);
  const RangeMap sat(op.m_fSatInLow, op.m_fSatInHigh, op.m_fSatOutLow, op.m_fSatOutHigh);
  const size_t done = MapBlocks(light, sat, rgb, count, scale);
  rgb += 3 * done;
  for (size_t i = done; i < count; ++i, rgb += 3) {
    float h, s, l;
    RgbToHsl(rgb, scale, h, s, l);
    HslToRgb(h, sat(s), light(l), scale, rgb);
  }
}

// The brightness formula, on the lightness or the saturation range.
void ShiftRange(int value, float &inLow, float &inHigh, float &outLow, float &outHigh) {
  const float b = std::clamp(value / 200.0f, -1.0f, 1.0f);
  if (b > 0) {
    inLow = 0;
    inHigh = static_cast<float>(1.0 - b);
    outLow = b;
    outHigh = 1;
  } else {
    inLow = -b;
    inHigh = 1;
    outLow = 0;
    outHigh = static_cast<float>(1.0 + b);
  }
}

}  // namespace

// ---- HSL ----

void TavroImageModify_HSLLinear::RgbToHsl8(const uint8_t *rgb, float &h, float &s, float &l) {
  RgbToHsl(rgb, 255.0f, h, s, l);
}
void TavroImageModify_HSLLinear::RgbToHsl16(const uint16_t *rgb, float &h, float &s, float &l) {
  RgbToHsl(rgb, 65535.0f, h, s, l);
}
void TavroImageModify_HSLLinear::HslToRgb8(float h, float s, float l, uint8_t *rgb) {
  HslToRgb(h, s, l, 255.0f, rgb);
}
void TavroImageModify_HSLLinear::HslToRgb16(float h, float s, float l, uint16_t *rgb) {
  HslToRgb(h, s, l, 65535.0f, rgb);
}

void TavroImageModify_HSLLinear::MapPixels8(uint8_t *rgb, size_t count) const {
  MapPixels(*this, rgb, count, 255.0f);
}
void TavroImageModify_HSLLinear::MapPixels16(uint16_t *rgb, size_t count) const {
  MapPixels(*this, rgb, count, 65535.0f);
}

void TavroImageModify_HSLLinear::ApplyPreview(wxImage &image) {
  if (m_nValue == 0) return;
  ComputeMapping();
  ApplyKernelToPicture(image);
}

TavroImageModify *TavroImageModify_HSLLinear::Clone() const {
  TavroImageModify_HSLLinear *copy = NewInstance();
  copy->m_fLightInLow = m_fLightInLow;
  copy->m_fLightInHigh = m_fLightInHigh;
  copy->m_fSatInLow = m_fSatInLow;
  copy->m_fSatInHigh = m_fSatInHigh;
  copy->m_fLightOutLow = m_fLightOutLow;
  copy->m_fLightOutHigh = m_fLightOutHigh;
  copy->m_fSatOutLow = m_fSatOutLow;
  copy->m_fSatOutHigh = m_fSatOutHigh;
  copy->m_nValue = m_nValue;
  return copy;
}

const TavroImageModify::FileForm *TavroImageModify_HSLLinear::GetFileForm() const {
  static const FileForm form{35, 36, false};
  return &form;
}

void TavroImageModify_Brightness::ComputeMapping() {
  ShiftRange(m_nValue, m_fLightInLow, m_fLightInHigh, m_fLightOutLow, m_fLightOutHigh);
}

void TavroImageModify_Saturation::ComputeMapping() {
  ShiftRange(m_nValue, m_fSatInLow, m_fSatInHigh, m_fSatOutLow, m_fSatOutHigh);
}

// The lightness scaled by k about 0.5 and limited to 0 .. 1.
void TavroImageModify_Contrast::ComputeMapping() {
  m_fLightInLow = 0, m_fLightInHigh = 1, m_fLightOutLow = 0, m_fLightOutHigh = 1;
  const float k = std::max(m_nValue / 100.0f + 1, 0.000001f);
  if (k > 1) {
    m_fLightInLow = 0.5f - 0.5f / k;
    m_fLightInHigh = 0.5f / k + 0.5f;
  } else {
    m_fLightOutLow = 0.5f - 0.5f * k;
    m_fLightOutHigh = 0.5f * k + 0.5f;
  }
}

// ---- Eye-droppers ----

// No message number: the streamed path shows none.
const TavroImageModify::FileForm *TavroImageModifyEyeDrop::GetFileForm() const {
  static const FileForm form{-1, -1, false, true};
  return &form;
}

TavroImageModify *TavroImageModify_BlackEyeDrop::Clone() const {
  auto *copy = new TavroImageModify_BlackEyeDrop;
  copy->m_nThresholdR = m_nThresholdR, copy->m_nThresholdG = m_nThresholdG,
  copy->m_nThresholdB = m_nThresholdB;
  return copy;
}

TavroImageModify *TavroImageModify_WhiteEyeDrop::Clone() const {
  auto *copy = new TavroImageModify_WhiteEyeDrop;
  copy->m_nThresholdR = m_nThresholdR, copy->m_nThresholdG = m_nThresholdG,
  copy->m_nThresholdB = m_nThresholdB;
  return copy;
}

void TavroImageModify_BlackEyeDrop::Kernel8(uint8_t *rgb, size_t count) const {
  const int t[3] = {m_nThresholdR, m_nThresholdG, m_nThresholdB};
  for (size_t i = 0; i < count * 3; ++i)
    if (rgb[i] < t[i % 3]) rgb[i] = 0;
}

void TavroImageModify_BlackEyeDrop::Kernel16(uint16_t *rgb, size_t count) const {
  const int t[3] = {m_nThresholdR * 257, m_nThresholdG * 257, m_nThresholdB * 257};
  for (size_t i = 0; i < count * 3; ++i)
    if (rgb[i] < t[i % 3]) rgb[i] = 0;
}

void TavroImageModify_WhiteEyeDrop::Kernel8(uint8_t *rgb, size_t count) const {
  const int t[3] = {m_nThresholdR, m_nThresholdG, m_nThresholdB};
  for (size_t i = 0; i < count * 3; ++i)
    if (rgb[i] > t[i % 3]) rgb[i] = 255;
}

void TavroImageModify_WhiteEyeDrop::Kernel16(uint16_t *rgb, size_t count) const {
  const int t[3] = {m_nThresholdR * 257, m_nThresholdG * 257, m_nThresholdB * 257};
  for (size_t i = 0; i < count * 3; ++i)
    if (rgb[i] > t[i % 3]) rgb[i] = 65535;
}
