// The colour-balance page's decisions, without windows: its six adjustments (brightness,
// contrast, saturation and the three colour balances) with their keys, the program-wide
// live operations the sliders write, the after image they give and the operations OK hands
// over.
#pragma once

#include <wx/image.h>

#include <array>

#include "iapagemodel.h"
#include "tavroimagemodify_colour.h"
#include "tavroimagemodify_tone.h"

namespace iacolorbalance {

// The adjustments in the order they are applied and handed over.
enum Adjustment { Brightness, Saturation, Contrast, CyanRed, MagentaGreen, YellowBlue, kAdjustments };

constexpr int kMinValue = -100, kMaxValue = 100;

// One slider group in the page's member order. A left group has a name label between
// the literal "-" and "+"; a right group a colour label at each end.
struct Group {
  Adjustment adjustment;
  bool left;
  int row;               // 0, 1, 2 from the top; a left and a right group a row
  const char *nameKey;   // left groups
  const char *leftKey;   // right groups: the colour at the slider's left end
  const char *rightKey;  // right groups: the colour at its right end
};
const std::array<Group, kAdjustments> &Groups();

// The six live operations, one of each class for the whole program, values 0 at start.
struct LiveOperations {
  TavroImageModify_Brightness brightness;
  TavroImageModify_Saturation saturation;
  TavroImageModify_Contrast contrast;
  TavroImageModify_CyanRed cyanRed;
  TavroImageModify_MagentaGreen magentaGreen;
  TavroImageModify_YellowBlue yellowBlue;

  int &Value(Adjustment a);
  TavroImageModify &Operation(Adjustment a);
  // All six values 0.
  void Reset();
};
LiveOperations &Live();

// A deep copy of before with the live operations' previews applied in order.
wxImage AfterImage(const wxImage &before);

// A new operation per non-zero live value, in order.
iapage::Operations TakeOperations();

}  // namespace iacolorbalance
