// The curve and levels operations: their tables and pixel kernels.
#include "tavroimagemodify_curve.h"

#include <algorithm>

#include "tavrolog.h"

// ---- Curves ----

namespace {

// Only a curve beyond its two end points changes anything.
bool TakesPart(const IP_Curve &curve) {
  return curve.Points().size() >= 3;
}

// Hands the points over in their stored order and clears nothing in the target first, so Clone
// calls it on a newly made operation.
void CopyPoints(const IP_Curve &from, IP_Curve &to) {
  for (const IP_CurvePos &p : from.Points()) to.AddPoint(p);
}

}  // namespace

template <typename F>
void TavroImageModify_Curve::ForEachTakingPart(F f) const {
  // The order matters because each curve works in place on the result of the one before it: the
  // colour curves see samples the master has already changed. The number beside each curve is the
  // channel argument its pass receives.
  const std::pair<const IP_Curve *, int> curves[4] = {
      {&m_curveMaster, 3}, {&m_curveRed, 0}, {&m_curveGreen, 1}, {&m_curveBlue, 2}};
  for (const auto &[curve, channel] : curves)
    if (TakesPart(*curve)) f(*curve, channel);
}

void TavroImageModify_Curve::ApplyToFile8(int *width, int *height, const wxString &path, int *) {
  if (!width || !height) return;
  // Converted once, outside the lambda, so that the narrow string outlives every curve's pass.
  // Each curve taking part makes its own pass over the file, up to four in all, and progress is
  // not reported.
  const std::string narrow = ToNarrowPath(path);
  ForEachTakingPart([&](const IP_Curve &curve, int channel) {
    curve.ApplyToRawFile8(*width, *height, narrow.c_str(), channel);
  });
}

void TavroImageModify_Curve::ApplyToFile16(int *width, int *height, const wxString &path, int *) {
  if (!width || !height) return;
  const std::string narrow = ToNarrowPath(path);
  ForEachTakingPart([&](const IP_Curve &curve, int channel) {
    curve.ApplyToRawFile16(*width, *height, narrow.c_str(), channel);
  });
}

void TavroImageModify_Curve::ApplyPreview(wxImage &image) {
  if (!image.IsOk() || !image.GetData()) return;
  ForEachTakingPart([&](const IP_Curve &curve, int channel) {
    curve.ApplyToBuffer8(image.GetWidth(), image.GetHeight(), image.GetData(), channel);
  });
}

TavroImageModify *TavroImageModify_Curve::Clone() const {
  auto *copy = new TavroImageModify_Curve;
  CopyPoints(m_curveMaster, copy->m_curveMaster);
  CopyPoints(m_curveRed, copy->m_curveRed);
  CopyPoints(m_curveGreen, copy->m_curveGreen);
  CopyPoints(m_curveBlue, copy->m_curveBlue);
  return copy;
}

// ---- Levels ----

void TavroImageModify_Histogram::Reset() {
  // With these values m is 0 and t equals v, so a stage adds no shift and keeps the full output
  // range.
  for (int k = 0; k < 4; ++k) {
    m_fOutLow[k] = 0;
    m_fOutHigh[k] = 1;
    m_fInLow[k] = 0;
    m_fMid[k] = 0.5f;
    m_fInHigh[k] = 1;
  }
}

TavroImageModify *TavroImageModify_Histogram::Clone() const {
  // Only the parameters are copied; the tables are left out because every Apply call builds them
  // again.
  auto *copy = new TavroImageModify_Histogram;
  std::copy(m_fOutLow, m_fOutLow + 4, copy->m_fOutLow);
  std::copy(m_fOutHigh, m_fOutHigh + 4, copy->m_fOutHigh);
  std::copy(m_fInLow, m_fInLow + 4, copy->m_fInLow);
  std::copy(m_fMid, m_fMid + 4, copy->m_fMid);
  std::copy(m_fInHigh, m_fInHigh + 4, copy->m_fInHigh);
  return copy;
}

int TavroImageModify_Histogram::Stage(int k, int sample, int top) const {
  const float d = static_cast<float>(top);
  const float black = m_fInLow[k], white = m_fInHigh[k];
  // A black point on the white point leaves the midpoint without meaning: a pure shift.
  const float m = white != black ? ((white - m_fMid[k]) / (white - black) - 0.5f) * 2 : 0.0f;
  const float v = sample / d;
  // A midpoint below the centre brightens. With black 0, white 1 and mid 0.45, m is 0.1, so an
  // 8-bit sample of 100 moves up by 25.5 to 125.5 and is returned as 125.
  const float t = (v - black) + (1 - white) + m;
  // The output limits scale the shifted value: with outLow 0 and outHigh 0.5, that 125.5 becomes
  // 62.75 and is returned as 62. The negated test that follows also turns a NaN into 0.
  const float out = (t * (m_fOutHigh[k] - m_fOutLow[k]) + m_fOutLow[k]) * d;
  // Truncated toward zero, then limited (the limits first keep the conversion defined).
  if (!(out > 0)) return 0;
  if (out >= d) return top;
  return static_cast<int>(out);
}

void TavroImageModify_Histogram::BuildTables(int bits) {
  const int top = bits == 8 ? 255 : 65535;
  for (int c = 0; c < 3; ++c) {
    m_table[c].resize(top + 1);
    // The master stage returns a truncated, limited integer, and the channel stage starts from
    // that, so whatever the master clips stays clipped. Table c belongs to parameter index c + 1,
    // because index 0 is the master. A master that lifts 100 to 125, followed by a red outHigh of
    // 0.5, stores 62 at entry 100 of the red table.
    for (int v = 0; v <= top; ++v) m_table[c][v] = static_cast<uint16_t>(Stage(c + 1, Stage(0, v, top), top));
  }
}

void TavroImageModify_Histogram::ApplyToFile8(int *width, int *height, const wxString &path, int *progress) {
  // Built before the pass because the kernels may only read. The 8-bit and 16-bit entries and the
  // preview share m_table, so each call must rebuild it for its own depth.
  BuildTables(8);
  ApplyFileForm(8, width, height, path, progress);
}

void TavroImageModify_Histogram::ApplyToFile16(int *width, int *height, const wxString &path, int *progress) {
  BuildTables(16);
  ApplyFileForm(16, width, height, path, progress);
}

void TavroImageModify_Histogram::ApplyPreview(wxImage &image) {
  BuildTables(8);
  ApplyKernelToPicture(image);
}

const TavroImageModify::FileForm *TavroImageModify_Histogram::GetFileForm() const {
  static const FileForm form{41, 42, true};
  return &form;
}

void TavroImageModify_Histogram::Kernel8(uint8_t *rgb, size_t count) const {
  const uint16_t *r = m_table[0].data(), *g = m_table[1].data(), *b = m_table[2].data();
  for (size_t i = 0; i < count; ++i, rgb += 3) {
    // Stage never returns more than top, so entries built for 8 bits fit the narrower type.
    rgb[0] = static_cast<uint8_t>(r[rgb[0]]);
    rgb[1] = static_cast<uint8_t>(g[rgb[1]]);
    rgb[2] = static_cast<uint8_t>(b[rgb[2]]);
  }
}

void TavroImageModify_Histogram::Kernel16(uint16_t *rgb, size_t count) const {
  const uint16_t *r = m_table[0].data(), *g = m_table[1].data(), *b = m_table[2].data();
  for (size_t i = 0; i < count; ++i, rgb += 3) {
    rgb[0] = r[rgb[0]];
    rgb[1] = g[rgb[1]];
    rgb[2] = b[rgb[2]];
  }
}
