// The enabling rules (see controlenabling.h).
#include "controlenabling.h"

#include "tavroscanner.h"

namespace {

// Answers questions about controls from one snapshot of the scanner and its settings, without
// touching a window. The methods read only that snapshot and their arguments, so they can be
// called in any order, and a changed holder or setting needs a new object. The row methods list
// just the controls they decide on: a control without a row is left alone, which is not the same
// as a row with false. Model 81 is the recurring exception, where speedMode or scanMode can
// override the usual rule.
constexpr int kModelSpeedSwitch = 81;
// The image adjustment controls: the tool panel's button and its arrow, the menu's items.
constexpr int kImageAdjustmentTargets[] = {kTargetToolImageAdjust, kTargetToolImageAdjustArrow, 1500, 1501,
                                           1502};

}  // namespace

bool ModelWithCalibrationButton(int m) {
  return m == 60 || m == 61 || m == 64 || m == 66 || m == 67 || m == 86 || m == 97;
}

// The all-frames items (1102, 1204) and the items from 1103 to 1107 with 1203 exclude each other,
// and both groups need film transport. With filmTransport 1 and allFrames 0 the bar gets 1103 to
// 1107, 1202 and 1203. An id not named here counts as existing.
bool ControlEnabling::MenuItemExists(int id) const {
  const bool transport = m_in.filmTransport != 0, all = m_in.allFrames != 0;
  switch (id) {
    case 1102: return transport && all;
    case 1103:
    case 1104:
    case 1105:
    case 1106:
    case 1107:
    case 1203: return transport && !all;
    case 1202: return transport;
    case 1204: return transport && all;
    case kTargetMenuFocus:
    case 1301:
    case 1302: return m_in.focus != 0;
    case 1901: return !IsPlusModel(m_in.modelCode);
    case 1903: return m_in.modelCode != 44;  // offered wherever a manual is chosen
    default: return true;
  }
}

// Items 1500 to 1502 start disabled and wait for a row from ImageAdjustmentRows or
// EnableControlsRows to turn them on.
bool ControlEnabling::MenuItemEnabledAtBuild(int id) const {
  switch (id) {
    case 1303:
    case 1801: return m_in.modelCode != kModelSpeedSwitch || m_in.speedMode != 0;
    case 1500:
    case 1501:
    case 1502: return false;
    default: return true;
  }
}

std::vector<EnablingRow> ControlEnabling::TimerRows() const {
  const bool p = m_in.holderPresent;
  const bool speed = m_in.speedMode != 0;
  const bool model81 = m_in.modelCode == kModelSpeedSwitch;
  std::vector<EnablingRow> rows;
  // Menu items.
  const bool scanItems = p && !(model81 && m_in.scanMode == 0);
  // On model 81 scan mode 0 keeps both submenus off even with a holder present, while the panel's
  // prescan and scan buttons below follow the holder alone.
  rows.push_back({kTargetMenuPrescan, scanItems});
  rows.push_back({kTargetMenuScan, scanItems});
  if (m_in.focus) rows.push_back({kTargetMenuFocus, p});
  // The main tool panel's scan buttons.
  rows.push_back({kTargetToolPrescan, p});
  // On model 81 this arrow follows the speed mode instead of the holder, so it can be enabled with
  // no holder present.
  rows.push_back({kTargetToolPrescanArrow, model81 ? speed : p});
  rows.push_back({kTargetToolScan, p});
  rows.push_back({kTargetToolScanArrow, p});
  if (ModelWithCalibrationButton(m_in.modelCode)) rows.push_back({kTargetToolCalibrate, true});
  // Its film transport buttons.
  static constexpr int kTransport[] = {kTargetToolBackward,   kTargetToolForward, kTargetToolEjectLeft,
                                       kTargetToolEjectRight, kTargetToolGoTo,    kTargetToolReload};
  // This case comes first, so holder type 0 on an all-frames scanner disables the transport
  // buttons even when filmTransport is set. Other holder types fall through to the next branch,
  // and a scanner with neither capability gets no transport rows.
  if (m_in.allFrames && m_in.holderType == 0) {
    for (int t : kTransport) rows.push_back({t, false});
  } else if (m_in.filmTransport) {
    for (int t : kTransport) rows.push_back({t, (t == kTargetToolGoTo && model81) ? speed : p});
  }
  // The all-frames commands work on holder type 1 only.
  if (m_in.allFrames) {
    const bool type1 = m_in.holderType == 1;
    // The casts give the braced list a single element type; int literals mixed with enumerators
    // would not deduce one.
    for (int t :
         {1102, 1204, static_cast<int>(kTargetPopupPrescanAll), static_cast<int>(kTargetPopupScanAll)})
      rows.push_back({t, type1});
  }
  return rows;
}

std::vector<EnablingRow> ControlEnabling::EnableControlsRows(bool on, int currentImageIndex) const {
  std::vector<EnablingRow> rows = {{1801, on},
                                   {1303, on},
                                   {kTargetMenuPrescan, on && m_in.filmTransport},
                                   {kTargetMenuScan, on && m_in.filmTransport},
                                   {kTargetToolPrescanArrow, on},
                                   {kTargetToolSetPosition, on},
                                   {kTargetToolGoTo, on}};
  // For a later image the adjustment controls get no row and keep the state they have.
  if (currentImageIndex == 0) {
    for (int t : kImageAdjustmentTargets) rows.push_back({t, on});
  }
  return rows;
}

std::vector<EnablingRow> ControlEnabling::ImageAdjustmentRows(bool imageCurrent) const {
  const bool on = imageCurrent && (m_in.modelCode != kModelSpeedSwitch || m_in.speedMode != 0);
  std::vector<EnablingRow> rows;
  for (int t : kImageAdjustmentTargets) rows.push_back({t, on});
  return rows;
}

// Each entry fills exactly one of the two label fields. Scan mode 0 offers fixed ranges; other
// modes offer the selected frames plus either all frames or several, by allFrames.
std::vector<PopupEntry> ControlEnabling::ScanPopup() const {
  std::vector<PopupEntry> entries = {{1201, "Menu_Scan_Scan_ScanCurrentFrame", nullptr}};
  if (m_in.scanMode == 0) {
    entries.push_back({1205, nullptr, "Scan 1 - 36"});
    entries.push_back({1206, nullptr, "Scan 1 - 50"});
    entries.push_back({1207, nullptr, "Scan 1 - 80"});
    entries.push_back({1208, nullptr, "Scan 1 - 100"});
    entries.push_back({1209, nullptr, "Scan ...."});
  } else {
    entries.push_back({1202, "Menu_Scan_Scan_ScanSelectedToFile", nullptr});
    if (m_in.allFrames)
      entries.push_back({1204, "Menu_Scan_Scan_All", nullptr});
    else
      entries.push_back({1203, "Menu_Scan_Scan_MultiScanToFile", nullptr});
  }
  return entries;
}

int ControlEnabling::Find(const std::vector<EnablingRow> &rows, int target) {
  int state = -1;
  // The loop does not stop at the first match, so rows {1303, true} and {1303, false} give 0.
  for (const EnablingRow &r : rows)
    if (r.target == target) state = r.enabled ? 1 : 0;
  return state;
}
