// The variations page's model (see iavariationsmodel.h).
#include "iavariationsmodel.h"

#include <algorithm>

namespace iavariations {

namespace {
// Builds colour presets from a fixed grid and applies them to small images, so that a page can
// show variations and collect picks cheaply. Load prepares the small images, Thumbnail tries a
// preset on a copy of the current pick, and Pick changes that pick and records the step. Result
// replays the recorded steps on a larger preview, and TakePicks gives them away for the hand-over.
// ComputeLayout is separate arithmetic that uses none of the model's state.
template <class Preset>
TavroImageModify_Color *Make(int step) {
  return new Preset(step);
}

// The caller owns the returned preset and must test it, since the centre cell gives null; cell is
// not range-checked and must be 0 to 8.
std::unique_ptr<TavroImageModify_Color> Preset(int cell, int step, int toneRange) {
  const Cell &c = Grid()[cell];
  if (!c.make) return nullptr;
  std::unique_ptr<TavroImageModify_Color> op(c.make(step));
  op->m_nToneRange = toneRange;
  return op;
}
}  // namespace

const std::array<Cell, kCells> &Grid() {
  static const std::array<Cell, kCells> grid = {{
      {"Dialog_ImageAdjustment_Variations_MoreGreen", &Make<TavroImageModify_MoreGreen>},
      {"Dialog_ImageAdjustment_Variations_Lighter", &Make<TavroImageModify_MoreLighter>},
      {"Dialog_ImageAdjustment_Variations_MoreYellow", &Make<TavroImageModify_MoreYellow>},
      {"Dialog_ImageAdjustment_Variations_MoreCyan", &Make<TavroImageModify_MoreCyan>},
      {"Dialog_ImageAdjustment_Variations_CurrentPick", nullptr},
      {"Dialog_ImageAdjustment_Variations_MoreRed", &Make<TavroImageModify_MoreRed>},
      {"Dialog_ImageAdjustment_Variations_MoreBlue", &Make<TavroImageModify_MoreBlue>},
      {"Dialog_ImageAdjustment_Variations_Darker", &Make<TavroImageModify_MoreDarker>},
      {"Dialog_ImageAdjustment_Variations_MoreMagenta", &Make<TavroImageModify_MoreMagenta>},
  }};
  return grid;
}

wxImage ShrinkToFit(const wxImage &image, int maxWidth, int maxHeight) {
  if (!image.IsOk()) return wxImage();
  const int mw = std::max(maxWidth, 1), mh = std::max(maxHeight, 1);
  wxImage out = image.Copy();
  // Both sides shrink together until both limits hold, so the result can end below them: 100 x 50
  // into 80 x 80 goes 90 x 45, 81 x 40, 72 x 36. Truncation takes at least 1 off a side above 1,
  // which guarantees an end.
  while ((out.GetWidth() > mw || out.GetHeight() > mh) && (out.GetWidth() > 1 || out.GetHeight() > 1)) {
    const int w = std::max(static_cast<int>(out.GetWidth() * 0.9), 1);
    const int h = std::max(static_cast<int>(out.GetHeight() * 0.9), 1);
    out = out.Scale(w, h, wxIMAGE_QUALITY_NORMAL);
  }
  return out;
}

void Model::Load(const wxImage &preview, int buttonWidth, int buttonHeight, int tw, int th) {
  if (!preview.IsOk()) {
    m_imgUnadjusted = m_imgThumbnail = m_imgPick = wxImage();
    return;
  }
  m_imgUnadjusted = ShrinkToFit(preview, buttonWidth, buttonHeight);
  m_imgThumbnail = ShrinkToFit(preview, tw, th);
  m_imgPick = preview.Scale(m_imgThumbnail.GetWidth(), m_imgThumbnail.GetHeight(), wxIMAGE_QUALITY_NORMAL);
}

wxImage Model::Thumbnail(int cell, int slider, int toneRange) const {
  if (!m_imgPick.IsOk()) return wxImage();
  wxImage copy = m_imgPick.Copy();
  // Slider positions 0 to 6 become steps 1 to 7, so even the lowest position previews a change.
  if (std::unique_ptr<TavroImageModify_Color> op = Preset(cell, slider + 1, toneRange))
    op->ApplyPreview(copy);
  return copy;
}

void Model::Pick(int cell, int toneRange) {
  std::unique_ptr<TavroImageModify_Color> step = Preset(cell, 1, toneRange);
  if (!step) return;
  // The change stays in m_imgPick, so later thumbnails build on it and picks accumulate.
  step->ApplyPreview(m_imgPick);
  m_picks.push_back(Preset(cell, 1, toneRange));
}

wxImage Model::Result(const wxImage &preview) const {
  if (!preview.IsOk()) return wxImage();
  wxImage result = preview.Copy();
  // Oldest first, the order in which the clicks changed the current pick.
  for (const std::unique_ptr<TavroImageModify_Color> &op : m_picks) op->ApplyPreview(result);
  return result;
}

void Model::Reset() {
  m_imgPick = m_imgThumbnail.IsOk() ? m_imgThumbnail.Copy() : wxImage();
  m_picks.clear();
}

iapage::Operations Model::TakePicks() {
  iapage::Operations ops;
  // Ownership moves to base-class pointers; the clear below then only drops null entries.
  for (std::unique_ptr<TavroImageModify_Color> &op : m_picks) ops.emplace_back(op.release());
  m_picks.clear();
  return ops;
}

PageLayout ComputeLayout(const LayoutInput &in) {
  const int W = in.W, H = in.H;
  PageLayout out;
  // The 40 is the margins of 10 at both sides plus the gap of 20 between the views: W = 640 gives
  // b = 300, with views at 10 to 310 and 330 to 630.
  out.b = (W - 40) / 2;
  out.l = static_cast<int>(0.25f * W);
  out.tw = out.l - 10;
  // With H = 520 the row pitch m is 80 and a thumbnail is 55 high, which leaves 25 under each for
  // its label.
  const int m = static_cast<int>(H / 6.5);
  out.th = m - 25;
  const int r0 = H / 2 + 25;
  const int b = out.b, l = out.l, tw = out.tw;
  // The zoom buttons end 20 below the views' half of the page; taller ones push the views'
  // lower edge up.
  const int zoomHeight = std::max(20, in.zoomHeight), top = H / 2 + 20 - zoomHeight;
  out.original = {10, 0, b, top};
  out.result = {b + 30, 0, b, top};
  out.originalLabel = {b / 2 - in.originalLabel / 2 + 10, top};
  out.zoomIn = {b + 30, top, b / 2, zoomHeight};
  out.zoomOut = {b + 30 + b / 2, top, b / 2, zoomHeight};
  out.tone = {3 * l, r0, std::max(tw, in.toneWidth), -1};
  out.slider = {3 * l, r0 + 30, tw, -1};
  out.fine = {3 * l, r0 + 75};
  out.coarse = {3 * l + tw - in.coarseLabel, r0 + 75};
  out.revert = {3 * l, r0 + 90, tw, -1};
  for (int k = 0; k < kCells; ++k) {
    // Cell 5 is column 2 of row 1: with W = 640 and H = 520 it lies at x = 320, y = 285 + 80 =
    // 365.
    const int c = k % 3, y = r0 + (k / 3) * m;
    out.cells[k] = {c * l, y, tw, out.th};
    out.cellLabels[k] = {c * l + (tw - in.cellLabels[k]) / 2, y + out.th};
  }
  return out;
}

}  // namespace iavariations
