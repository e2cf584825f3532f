// The tone operations and the eye-droppers: their mappings and pixel kernels (the file
// handling is the base's).
#include "tavroimagemodify_tone.h"

#include <algorithm>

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

template <typename T>
void MapPixels(const TavroImageModify_HSLLinear &op, T *rgb, size_t count, float scale) {
  const RangeMap light(op.m_fLightInLow, op.m_fLightInHigh, op.m_fLightOutLow, op.m_fLightOutHigh);
  const RangeMap sat(op.m_fSatInLow, op.m_fSatInHigh, op.m_fSatOutLow, op.m_fSatOutHigh);
  for (size_t i = 0; i < count; ++i, rgb += 3) {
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
