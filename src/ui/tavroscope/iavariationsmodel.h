// The variations page's decisions, without windows: the 3 x 3 thumbnail grid, the shrink
// rule for its images, the thumbnails' recipes, the picked steps and the layout.
#pragma once

#include <wx/image.h>

#include <array>
#include <memory>
#include <vector>

#include "iapagemodel.h"
#include "tavroimagemodify_colour.h"

namespace iavariations {

// One thumbnail of the grid, row by row: its label key and the preset it previews and a
// click adds (null for the centre, the current pick itself).
struct Cell {
  const char *labelKey;
  TavroImageModify_Color *(*make)(int step);
};
constexpr int kCells = 9;
constexpr int kCentre = 4;
const std::array<Cell, kCells> &Grid();

// The order UpdateThumbnails rebuilds them (the grid's own order).
constexpr int kStepMin = 0, kStepMax = 6, kStepStart = 3;

// Replaces image by itself scaled to 0.9 of each side while it is wider than maxWidth or
// taller than maxHeight. It stops at 1 x 1, and a limit below 1 counts as 1.
wxImage ShrinkToFit(const wxImage &image, int maxWidth, int maxHeight);

// The page's images and picks.
class Model {
 public:
  // From the current frame's preview: the unadjusted image (shrunk to the Original
  // button), the unadjusted thumbnail (shrunk to tw x th) and the current pick (the
  // preview scaled to the thumbnail's size). The picked list is kept.
  void Load(const wxImage &preview, int buttonWidth, int buttonHeight, int tw, int th);
  // The thumbnail of a cell: the centre is the current pick; a variation is a copy of it
  // with the cell's preset of step slider + 1 in the given tone range.
  wxImage Thumbnail(int cell, int slider, int toneRange) const;
  // A click on a variation: its step-1 preset is applied to the current pick and a new
  // step-1 preset of the same class is appended to the picks. The centre: nothing.
  void Pick(int cell, int toneRange);
  // A copy of preview with every pick's preview applied in order.
  wxImage Result(const wxImage &preview) const;
  // The current pick becomes a copy of the unadjusted thumbnail; the picks are dropped.
  void Reset();
  // Hands the picks over (the list is then empty).
  iapage::Operations TakePicks();

  const wxImage &Unadjusted() const { return m_imgUnadjusted; }
  const wxImage &UnadjustedThumbnail() const { return m_imgThumbnail; }
  const wxImage &CurrentPick() const { return m_imgPick; }
  const std::vector<std::unique_ptr<TavroImageModify_Color>> &Picks() const { return m_picks; }

 private:
  wxImage m_imgUnadjusted, m_imgThumbnail, m_imgPick;
  std::vector<std::unique_ptr<TavroImageModify_Color>> m_picks;
};

// ---- Layout ----

struct Rect {
  int x = 0, y = 0;
  int width = -1, height = -1;  // -1: the control's own
};
struct LayoutInput {
  int W = 0, H = 0;
  int originalLabel = 0, fineLabel = 0, coarseLabel = 0;
  std::array<int, kCells> cellLabels{};
  // The zoom buttons' best height and the tone box's best width: a button lower than 20 or
  // a box narrower than a thumbnail gets its room from the views above it and the page's
  // free right edge.
  int zoomHeight = 0, toneWidth = 0;
};
struct PageLayout {
  int b = 0, l = 0, tw = 0, th = 0;
  Rect original, result, originalLabel, zoomIn, zoomOut, tone, slider, fine, coarse, revert;
  std::array<Rect, kCells> cells{}, cellLabels{};
};
PageLayout ComputeLayout(const LayoutInput &in);

}  // namespace iavariations
