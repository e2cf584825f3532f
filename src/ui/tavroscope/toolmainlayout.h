// The main tool panel's layout as data: which of its command buttons a scanner gets (by
// the model code and the film-transport and loader capability bytes), where each stands,
// its tooltip and starting state, and the entries of the prescan, scan and image
// adjustment popups. The panel builds exactly what these functions return.
#pragma once

#include <vector>

namespace toolmain {

// The command buttons, in their order from left to right.
enum class ToolButton {
  Prescan,
  PrescanArrow,
  Scan,
  ScanArrow,
  ImageAdjust,
  ImageAdjustArrow,
  Calibrate,
  EjectLeft,
  Backward,
  Forward,
  EjectRight,
  Reload,
  SetPosition,
  GoTo,
  Preference,
  AdvancedSetting,
  UpdateChecking,
};
constexpr int kToolButtonCount = 17;

// Geometry of the panel.
constexpr int kFirstButtonX = 207;
constexpr int kMainButtonSize = 42;  // width and height of a main button
constexpr int kArrowWidth = 14;
constexpr int kArrowStep = 15;  // an arrow and one pixel of space
constexpr int kGroupGap = 5;
constexpr int kFilmArrowX = 42;
constexpr int kLabelAreaLeft = 57;
constexpr int kLabelAreaWidth = 150;

// What the layout reads.
struct LayoutInput {
  int modelCode = 0;
  bool filmTransport = false;  // function-information byte 3
  bool allFrames = false;      // byte 16: loader, eject to either side, all-frames commands
};

// One created button: which, where, and what it shows first.
struct ButtonPlace {
  ToolButton button;
  int x;
  int width;               // kMainButtonSize or kArrowWidth
  const char *tooltipKey;  // null: no tooltip
  bool startsEnabled;
};

// The buttons the panel creates, left to right, with their positions.
std::vector<ButtonPlace> LayOutButtons(const LayoutInput &in);
// The prescan popup's entry ids (empty when there is no prescan arrow).
std::vector<int> PrescanPopupIds(const LayoutInput &in);
// The scan popup's entry ids as the panel first builds it (empty without a scan arrow).
std::vector<int> ScanPopupIds(const LayoutInput &in);
// The image adjustment popup's entry ids.
std::vector<int> ImageAdjustPopupIds();
// The language key of a popup entry's label (null for an unknown id).
const char *PopupEntryKey(int id);

// x of a film label of width w, centred in the label area (integer division, truncating
// toward zero: a label wider than the area starts further left).
int FilmLabelX(int width);

}  // namespace toolmain
