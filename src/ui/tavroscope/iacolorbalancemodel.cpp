// The colour-balance page's model (see iacolorbalancemodel.h).
#include "iacolorbalancemodel.h"

namespace iacolorbalance {

// Keeps one program-wide set of six adjustment values and turns it into either a preview image or
// a list of new operations. Live holds the set, Value and Operation reach into it by Adjustment,
// and AfterImage and TakeOperations both walk the enum in order, so the preview and the
// handed-over list agree in sequence. The groups here follow another order: index 1 is CyanRed,
// while Adjustment 1 is Saturation, so look at the adjustment field and not at the index.
const std::array<Group, kAdjustments> &Groups() {
  static const std::array<Group, kAdjustments> groups = {{
      {Brightness, true, 0, "Dialog_ImageAdjustment_ColorBalance_Brightness", nullptr, nullptr},
      {CyanRed, false, 0, nullptr, "Dialog_ImageAdjustment_ColorBalance_Cyan",
       "Dialog_ImageAdjustment_ColorBalance_Red"},
      {Contrast, true, 1, "Dialog_ImageAdjustment_ColorBalance_Contrast", nullptr, nullptr},
      {MagentaGreen, false, 1, nullptr, "Dialog_ImageAdjustment_ColorBalance_Magenta",
       "Dialog_ImageAdjustment_ColorBalance_Green"},
      {Saturation, true, 2, "Dialog_ImageAdjustment_ColorBalance_Saturation", nullptr, nullptr},
      {YellowBlue, false, 2, nullptr, "Dialog_ImageAdjustment_ColorBalance_Yellow",
       "Dialog_ImageAdjustment_ColorBalance_Blue"},
  }};
  return groups;
}

// Returns a reference into the live operation, so a write through it changes the next preview. The
// cases must pair with those of Operation.
int &LiveOperations::Value(Adjustment a) {
  switch (a) {
    case Brightness: return brightness.m_nValue;
    case Saturation: return saturation.m_nValue;
    case Contrast: return contrast.m_nValue;
    case CyanRed: return cyanRed.m_nValue;
    case MagentaGreen: return magentaGreen.m_nValue;
    default: return yellowBlue.m_nValue;
  }
}

TavroImageModify &LiveOperations::Operation(Adjustment a) {
  switch (a) {
    case Brightness: return brightness;
    case Saturation: return saturation;
    case Contrast: return contrast;
    case CyanRed: return cyanRed;
    case MagentaGreen: return magentaGreen;
    default: return yellowBlue;
  }
}

void LiveOperations::Reset() {
  for (int a = 0; a < kAdjustments; ++a) Value(static_cast<Adjustment>(a)) = 0;
}

LiveOperations &Live() {
  static LiveOperations live;
  return live;
}

wxImage AfterImage(const wxImage &before) {
  if (!before.IsOk()) return wxImage();
  // wxImage copies share their pixels by reference count; without Copy the previews would alter
  // before as well.
  wxImage after = before.Copy();
  for (int a = 0; a < kAdjustments; ++a) Live().Operation(static_cast<Adjustment>(a)).ApplyPreview(after);
  return after;
}

// Leaves the live values as they are, so a second call without Reset builds the same list again.
// Brightness 20 and CyanRed -15, the rest 0, give two operations in that order.
iapage::Operations TakeOperations() {
  LiveOperations &live = Live();
  iapage::Operations ops;
  for (int a = 0; a < kAdjustments; ++a) {
    const int v = live.Value(static_cast<Adjustment>(a));
    if (v == 0) continue;
    switch (a) {
      case Brightness: {
        auto *op = new TavroImageModify_Brightness;
        op->m_nValue = v;
        ops.emplace_back(op);
        break;
      }
      case Saturation: {
        auto *op = new TavroImageModify_Saturation;
        op->m_nValue = v;
        ops.emplace_back(op);
        break;
      }
      case Contrast: {
        auto *op = new TavroImageModify_Contrast;
        op->m_nValue = v;
        ops.emplace_back(op);
        break;
      }
      case CyanRed: ops.emplace_back(new TavroImageModify_CyanRed(v)); break;
      case MagentaGreen: ops.emplace_back(new TavroImageModify_MagentaGreen(v)); break;
      default: ops.emplace_back(new TavroImageModify_YellowBlue(v)); break;
    }
  }
  return ops;
}

}  // namespace iacolorbalance
