// Which scanning controls exist and which are enabled, as one plain table: the menu
// bar's items (by their command ids) and submenu items, and the main tool panel's
// buttons and popup entries. The menu builder asks which items exist; the main timer and
// EnableControls get rows {control, enabled} that the window applies to whatever of
// them it has. The inputs are the scanner's model code and capability bytes, the scan
// settings and the holder state.
#pragma once

#include <cstdint>
#include <vector>

// Controls without a command id of their own. Menu items are named by their ids.
enum EnablingTarget : int {
  kTargetMenuPrescan = -1,  // the "Menu_Scan_Prescan" submenu item
  kTargetMenuScan = -2,     // the "Base_Scan" submenu item
  kTargetMenuFocus = -3,    // the "Menu_Scan_Focus" submenu item
  // The main tool panel.
  kTargetToolPrescan = -10,
  kTargetToolPrescanArrow = -11,
  kTargetToolScan = -12,
  kTargetToolScanArrow = -13,
  kTargetToolCalibrate = -14,
  kTargetToolBackward = -15,
  kTargetToolForward = -16,
  kTargetToolEjectLeft = -17,
  kTargetToolEjectRight = -18,
  kTargetToolGoTo = -19,
  kTargetToolReload = -20,
  kTargetToolSetPosition = -21,
  kTargetToolImageAdjust = -22,
  kTargetToolImageAdjustArrow = -23,
  // The all-frames entries of the tool panel's prescan and scan popups.
  kTargetPopupPrescanAll = -30,
  kTargetPopupScanAll = -31,
};

struct EnablingRow {
  int target;  // a menu command id or an EnablingTarget
  bool enabled;
  bool operator==(const EnablingRow &o) const { return target == o.target && enabled == o.enabled; }
};

// What the rules read.
struct EnablingInput {
  int modelCode = 0;
  uint8_t focus = 0;          // function-information byte 2
  uint8_t filmTransport = 0;  // byte 3
  uint8_t allFrames = 0;      // byte 16
  int speedMode = 0;
  int scanMode = 0;
  bool holderPresent = false;  // the main timer's holder-present copy
  int holderType = 0;          // the main window's HolderType
};

// An entry of the tool panel's scan popup: its id and either a language key or a literal.
struct PopupEntry {
  int id;
  const char *labelKey;  // null when the label is literal
  const char *literal;
};

class ControlEnabling {
 public:
  explicit ControlEnabling(const EnablingInput &in) : m_in(in) {}

  // Whether the menu bar has the item with this command id (or submenu target).
  bool MenuItemExists(int id) const;
  // Whether a menu item starts enabled when the bar is built.
  bool MenuItemEnabledAtBuild(int id) const;
  // The main timer's rows for the holder-present copy (its steps 8 to 11).
  std::vector<EnablingRow> TimerRows() const;
  // EnableControls(on): its rows (menu, tool panel and, for the first image, the image
  // adjustment controls).
  std::vector<EnablingRow> EnableControlsRows(bool on, int currentImageIndex) const;
  // The image adjustment controls (the tool panel's button and arrow, menu items 1500 to
  // 1502) as the current image comes or goes: usable only while an image is current (on
  // model 81 only while SpeedMode is not 0, as EnableControls leaves them).
  std::vector<EnablingRow> ImageAdjustmentRows(bool imageCurrent) const;
  // The rebuilt scan popup of EnableControls.
  std::vector<PopupEntry> ScanPopup() const;

  // The enabled state of target in rows (the last row for it wins); -1 when none.
  static int Find(const std::vector<EnablingRow> &rows, int target);

 private:
  EnablingInput m_in;
};

// Models whose calibration button the timer enables.
bool ModelWithCalibrationButton(int modelCode);
