// The colour operations: their tables and pixel kernels (the file handling is the base's).
#include "tavroimagemodify_colour.h"

#include <algorithm>

// ---- Colour balance ----

void TavroImageModifyBalance::BuildTables(int bits) {
  const int top = bits == 8 ? 255 : 65535;
  // With m_nValue 100, x is 0.5 and the factors are 1.5 and 0.5; a negative value swaps the roles,
  // so the raised channel falls while the other two rise.
  const float x = m_nValue * 0.005f;
  const float up = 1 + x, down = 1 - x;
  // One entry for every value a sample of this depth can hold, so the kernels index with the raw
  // sample and need no bounds check.
  m_up.resize(top + 1);
  m_down.resize(top + 1);
  // No factor is negative, so only the top limit applies.
  for (int v = 0; v <= top; ++v) {
    // With factors 1.5 and 0.5 at 8 bits, a sample of 200 gives 300 and is limited to 255, while
    // 101 lowered gives 50.5 and is truncated to 50.
    m_up[v] = static_cast<uint16_t>(std::min<int64_t>(top, static_cast<int64_t>(static_cast<float>(v) * up)));
    m_down[v] =
        static_cast<uint16_t>(std::min<int64_t>(top, static_cast<int64_t>(static_cast<float>(v) * down)));
  }
}

void TavroImageModifyBalance::ApplyToFile8(int *width, int *height, const wxString &path, int *progress) {
  // The tables must be complete before the file pass starts, because the kernels are const and
  // several bands read them at once. All three entry points refill the same two tables for their
  // own depth, so calls on one object must not overlap.
  BuildTables(8);
  ApplyFileForm(8, width, height, path, progress);
}

void TavroImageModifyBalance::ApplyToFile16(int *width, int *height, const wxString &path, int *progress) {
  BuildTables(16);
  ApplyFileForm(16, width, height, path, progress);
}

void TavroImageModifyBalance::ApplyPreview(wxImage &image) {
  BuildTables(8);
  ApplyKernelToPicture(image);
}

void TavroImageModifyBalance::Kernel8(uint8_t *rgb, size_t count) const {
  const uint16_t *up = m_up.data(), *down = m_down.data();
  const int c = m_nRaised;
  // The entries were limited to 255 when the tables were built for 8 bits, so the narrowing cast
  // loses nothing.
  for (size_t i = 0; i < count; ++i, rgb += 3)
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>(k == c ? up[rgb[k]] : down[rgb[k]]);
}

void TavroImageModifyBalance::Kernel16(uint16_t *rgb, size_t count) const {
  const uint16_t *up = m_up.data(), *down = m_down.data();
  const int c = m_nRaised;
  for (size_t i = 0; i < count; ++i, rgb += 3)
    for (int k = 0; k < 3; ++k) rgb[k] = k == c ? up[rgb[k]] : down[rgb[k]];
}

const TavroImageModify::FileForm *TavroImageModify_CyanRed::GetFileForm() const {
  static const FileForm form{33, 34, true};
  return &form;
}
const TavroImageModify::FileForm *TavroImageModify_MagentaGreen::GetFileForm() const {
  static const FileForm form{37, 38, true};
  return &form;
}
const TavroImageModify::FileForm *TavroImageModify_YellowBlue::GetFileForm() const {
  static const FileForm form{39, 40, true};
  return &form;
}

// ---- Colour blend ----

void TavroImageModify_Color::Do(TavroImage *image) {
  TavroImageModify::Do(image);
}

void TavroImageModify_Color::Undo(TavroImage *image) {
  TavroImageModify::Undo(image);
}

TavroImageModify *TavroImageModify_Color::Clone() const {
  return new TavroImageModify_Color(m_fTargetR, m_fTargetG, m_fTargetB, m_fAmount, m_nToneRange);
}

const TavroImageModify::FileForm *TavroImageModify_Color::GetFileForm() const {
  static const FileForm form{31, 32, true};
  return &form;
}

namespace {

// The ranges overlap: a luma of 0.4 lies in all three, while exactly 0.25 lies in the shadows
// only. An unknown tone range selects no pixel, so the operation then changes nothing.
bool InRange(int toneRange, float luma) {
  switch (toneRange) {
    case ToneShadows: return luma < 0.5f;
    case ToneMidtones: return luma > 0.25f && luma < 0.75f;
    case ToneHighlights: return luma > 0.25f;
    default: return false;
  }
}

// d is the full scale of T. Dividing by it brings both depths to 0 .. 1, so the same targets and
// tone limits serve 8 and 16 bits.
template <typename T>
void Blend(const TavroImageModify_Color &op, T *rgb, size_t count, float d) {
  const float target[3] = {op.m_fTargetR, op.m_fTargetG, op.m_fTargetB};
  const float a = op.m_fAmount, keep = 1 - a;
  for (size_t i = 0; i < count; ++i, rgb += 3) {
    // Luma is taken before any channel is rewritten, so the whole pixel is either blended or left
    // alone.
    const float luma = (rgb[0] * 0.2989f + rgb[1] * 0.587f + rgb[2] * 0.114f) / d;
    if (!InRange(op.m_nToneRange, luma)) continue;
    for (int k = 0; k < 3; ++k) {
      float v = rgb[k] / d;
      // Toward red (1, 0, 0) by 0.1, an 8-bit grey of 128 becomes 140 in red (115.2 + 25.5,
      // truncated) and 115 in green and blue.
      v = v * keep + target[k] * a;
      // An amount or target outside 0 .. 1 can push the blend past full scale; without the limit
      // the cast to T would wrap.
      v = std::max(std::min(v, 1.0f), 0.0f);
      rgb[k] = static_cast<T>(static_cast<int>(v * d));
    }
  }
}

}  // namespace

void TavroImageModify_Color::Kernel8(uint8_t *rgb, size_t count) const {
  Blend(*this, rgb, count, 255.0f);
}

void TavroImageModify_Color::Kernel16(uint16_t *rgb, size_t count) const {
  Blend(*this, rgb, count, 65535.0f);
}
