// The main tool panel's layout (see toolmainlayout.h).
#include "toolmainlayout.h"

#include <initializer_list>

namespace toolmain {

namespace {

bool In(int m, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == m) return true;
  return false;
}

// Decides whether the calibrate button exists. Model 97 is in this list and in DialogModel's, so
// it gets both sets of buttons.
bool CalibrationModel(int m) {
  return In(m, {60, 61, 64, 66, 67, 86, 88, 97});
}

bool DialogModel(int m) {
  return In(m, {93, 94, 95, 97, 98, 99, 100});
}

// When a button exists.
enum class When { Always, Transport, AllFrames, TransportNoAllFrames, CalibrationModels, DialogModels };

// One button of the panel: what it is, when it exists and how it starts.
struct Row {
  ToolButton button;
  bool arrow;
  const char *tooltipKey;
  When when;
  bool startsEnabled;
  bool gapAfter;  // x advances by the group gap after this row, whether or not it exists
};

// The order of the rows is the order on the panel from left to right, since LayOutButtons walks
// them once and only moves x forward. A new button needs its row at the right place and a matching
// kToolButtonCount.
const Row kRows[kToolButtonCount] = {
    {ToolButton::Prescan, false, "Menu_Scan_Prescan", When::Always, false, false},
    {ToolButton::PrescanArrow, true, nullptr, When::Transport, false, false},
    {ToolButton::Scan, false, "Base_Scan", When::Always, false, false},
    {ToolButton::ScanArrow, true, nullptr, When::Transport, false, false},
    {ToolButton::ImageAdjust, false, "Menu_ImageAdjustment", When::Always, false, false},
    {ToolButton::ImageAdjustArrow, true, nullptr, When::Always, false, false},
    {ToolButton::Calibrate, false, "Tool_Main_AutoCalibrate", When::CalibrationModels, true, false},
    {ToolButton::EjectLeft, false, nullptr, When::AllFrames, true, false},
    {ToolButton::Backward, false, "Tool_Main_BackwardOneFrame", When::Transport, true, false},
    {ToolButton::Forward, false, "Tool_Main_ForwardOneFrame", When::Transport, true, false},
    {ToolButton::EjectRight, false, nullptr, When::AllFrames, true, true},
    {ToolButton::Reload, false, "Tool_Main_ReloadMagazine", When::TransportNoAllFrames, true, false},
    {ToolButton::SetPosition, false, "Tool_Main_SetCurrentPosition", When::TransportNoAllFrames, true, true},
    {ToolButton::GoTo, false, "Tool_Main_GoTo", When::Transport, true, false},
    {ToolButton::Preference, false, "Menu_Scan_Preference", When::Always, true, false},
    {ToolButton::AdvancedSetting, false, "Dialog_Preference_AdvancedSetting", When::DialogModels, true,
     false},
    {ToolButton::UpdateChecking, false, "Menu_Scan_UpdateChecking", When::DialogModels, true, false},
};

bool Exists(When when, const LayoutInput &in) {
  switch (when) {
    case When::Always: return true;
    case When::Transport: return in.filmTransport;
    case When::AllFrames: return in.allFrames;
    case When::TransportNoAllFrames: return in.filmTransport && !in.allFrames;
    case When::CalibrationModels: return CalibrationModel(in.modelCode);
    case When::DialogModels: return DialogModel(in.modelCode);
  }
  // Reached only for a value outside the enumerators; a new When value needs its own case above,
  // or its buttons never appear.
  return false;
}

struct EntryKey {
  int id;
  const char *key;
};
const EntryKey kEntryKeys[] = {
    {1101, "Menu_Scan_Prescan_PrescanCurrentFrame"},
    {1102, "Menu_Scan_Prescan_All"},
    {1103, "Menu_Scan_Prescan_1_36"},
    {1104, "Menu_Scan_Prescan_1_50"},
    {1105, "Menu_Scan_Prescan_1_80"},
    {1106, "Menu_Scan_Prescan_1_100"},
    {1107, "Menu_Scan_Prescan_Custom"},
    {1201, "Menu_Scan_Scan_ScanCurrentFrame"},
    {1202, "Menu_Scan_Scan_ScanSelectedToFile"},
    {1203, "Menu_Scan_Scan_MultiScanToFile"},
    {1204, "Menu_Scan_Scan_All"},
    {1500, "Menu_ImageAdjustment_Variations"},
    {1501, "Menu_ImageAdjustment_ColorBalance"},
    {1502, "Menu_ImageAdjustment_CurveandLevels"},
};

}  // namespace

// Missing buttons take no room, but their group gaps remain. Without film transport or all-frames
// support, on a model in neither list, Preference lands at kFirstButtonX + 3 * kMainButtonSize +
// kArrowStep + 2 * kGroupGap.
std::vector<ButtonPlace> LayOutButtons(const LayoutInput &in) {
  std::vector<ButtonPlace> places;
  int x = kFirstButtonX;
  for (const Row &row : kRows) {
    if (Exists(row.when, in)) {
      const int width = row.arrow ? kArrowWidth : kMainButtonSize;
      places.push_back({row.button, x, width, row.tooltipKey, row.startsEnabled});
      // An arrow advances x by its own step, which is separate from the width it is given.
      x += row.arrow ? kArrowStep : kMainButtonSize;
    }
    if (row.gapAfter) x += kGroupGap;
  }
  return places;
}

// Without film transport the list is empty, matching the arrow button, which doesn't exist then
// either. With all-frames support, the single entry 1102 replaces the fixed ranges and the custom
// choice.
std::vector<int> PrescanPopupIds(const LayoutInput &in) {
  if (!in.filmTransport) return {};
  if (in.allFrames) return {1101, 1102};
  return {1101, 1103, 1104, 1105, 1106, 1107};
}

std::vector<int> ScanPopupIds(const LayoutInput &in) {
  if (!in.filmTransport) return {};
  // The third entry depends on the holder support: 1204 with all frames, otherwise 1203.
  return {1201, 1202, in.allFrames ? 1204 : 1203};
}

std::vector<int> ImageAdjustPopupIds() {
  return {1500, 1501, 1502};
}

// Returns a string literal the caller must not free, or null for an id without a text, such as
// 1205.
const char *PopupEntryKey(int id) {
  for (const EntryKey &e : kEntryKeys)
    if (e.id == id) return e.key;
  return nullptr;
}

int FilmLabelX(int width) {
  // Centres the label in its area, rounding down: in an area 100 wide, a label of 61 starts 19
  // from the left. A label wider than the area starts left of it, by 10 for a width of 120.
  return kLabelAreaLeft + (kLabelAreaWidth - width) / 2;
}

}  // namespace toolmain
