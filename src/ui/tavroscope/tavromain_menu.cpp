// The main window's menu bar, its command handler and the enabling of the scanning
// controls. The bar is built from a data table whose conditions are the enabling rules;
// the commands go to MenuCommands, which this file adapts to the window.
#include <wx/menu.h>

#include <cstring>

#include "controlenabling.h"
#include "desktopopen.h"
#include "menucommands.h"
#include "tavrodialogabout.h"
#include "tavrodialogexposure.h"
#include "tavrodialogpreference.h"
#include "tavrodialogmanualfocus.h"
#include "tavrodialogthumbnail.h"
#include "tavrodialogmultiprescan.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavrodialogupdatechecking.h"
#include "tavromain.h"
#include "tavroimagelist.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavrotoolmain.h"
#include "tellpath.h"

namespace {

// The modal dialogs of the menu that are built: each is created, shown and destroyed.
template <class Dialog>
void RunModal(wxWindow *parent) {
  // Lives on the stack, so it is gone when the call returns. The end code is dropped: callers
  // learn that the dialog ran, not how the user closed it.
  Dialog dialog(parent);
  dialog.ShowModal();
}
bool RunBuiltDialog(wxWindow *parent, const char *name) {
  // Each entry pairs a name with its own RunModal instantiation, which gives unrelated dialog
  // classes one common function type. A dialog that a menu command opens by name needs a row here.
  static const struct {
    const char *name;
    void (*run)(wxWindow *);
  } kBuilt[] = {
      {"TavroDialogAbout", RunModal<TavroDialogAbout>},
      {"TavroDialogManualFocus", RunModal<TavroDialogManualFocus>},
      {"TavroDialogExposureSetting", RunModal<TavroDialogExposureSetting>},
      {"TavroDialogPreference", RunModal<TavroDialogPreference>},
  };
  for (const auto &d : kBuilt)
    if (std::strcmp(d.name, name) == 0) {
      d.run(parent);
      // True means that the name was found, whatever the user did in the dialog; false leaves the
      // reporting to the caller.
      return true;
    }
  return false;
}

// The values index the submenus array in BuildMenuBar, so a new submenu also needs a larger array
// there. Slot kNoSubmenu stays null.
enum Submenu { kNoSubmenu, kPrescanSubmenu, kScanSubmenu, kFocusSubmenu, kPreferenceSubmenu };

// One row of the menu bar: the menu, the submenu it lies in, its id (or the submenu
// target for a submenu item), its label key, the separators around it and the member
// that keeps it.
struct MenuRow {
  // Rows of one menu must stand together: BuildMenuBar starts a new menu whenever this key
  // changes, so a stray row would open a second menu with the same label.
  const char *menuKey;
  Submenu submenu;
  // For a command item this is the id that OnMenuCommand receives. The preference submenu's own
  // row has 0, which exempts it from the existence rule.
  int id;
  const char *labelKey;
  bool separatorBefore;
  bool separatorAfter;
  // Null when nothing needs the item later. The submenu rows for prescan, scan and focus must set
  // it, since ApplyEnabling finds those items through their members.
  wxMenuItem *TavroMain::*reference;
};

// Submenu items have the submenu's own row (submenu kNoSubmenu, id the target) before
// their items.
const MenuRow kMenuRows[] = {
    {"Menu_Scan", kNoSubmenu, kTargetMenuPrescan, "Menu_Scan_Prescan", false, false,
     &TavroMain::m_pMenuPrescan},
    {"Menu_Scan", kPrescanSubmenu, 1101, "Menu_Scan_Prescan_PrescanCurrentFrame", false, false, nullptr},
    {"Menu_Scan", kPrescanSubmenu, 1102, "Menu_Scan_Prescan_All", false, false,
     &TavroMain::m_pMenuPrescanAll},
    {"Menu_Scan", kPrescanSubmenu, 1103, "Menu_Scan_Prescan_1_36", false, false, nullptr},
    {"Menu_Scan", kPrescanSubmenu, 1104, "Menu_Scan_Prescan_1_50", false, false, nullptr},
    {"Menu_Scan", kPrescanSubmenu, 1105, "Menu_Scan_Prescan_1_80", false, false, nullptr},
    {"Menu_Scan", kPrescanSubmenu, 1106, "Menu_Scan_Prescan_1_100", false, false, nullptr},
    {"Menu_Scan", kPrescanSubmenu, 1107, "Menu_Scan_Prescan_Custom", false, false, nullptr},
    {"Menu_Scan", kNoSubmenu, kTargetMenuScan, "Base_Scan", false, false, &TavroMain::m_pMenuScan},
    {"Menu_Scan", kScanSubmenu, 1201, "Menu_Scan_Scan_ScanCurrentFrame", false, false, nullptr},
    {"Menu_Scan", kScanSubmenu, 1202, "Menu_Scan_Scan_ScanSelectedToFile", false, false, nullptr},
    {"Menu_Scan", kScanSubmenu, 1203, "Menu_Scan_Scan_MultiScanToFile", false, false, nullptr},
    {"Menu_Scan", kScanSubmenu, 1204, "Menu_Scan_Scan_All", false, false, &TavroMain::m_pMenuScanAll},
    {"Menu_Scan", kNoSubmenu, kTargetMenuFocus, "Menu_Scan_Focus", true, false, &TavroMain::m_pMenuFocus},
    {"Menu_Scan", kFocusSubmenu, 1301, "Dialog_Focus_Auto", false, false, nullptr},
    {"Menu_Scan", kFocusSubmenu, 1302, "Dialog_Focus_Manual", false, false, nullptr},
    {"Menu_Scan", kNoSubmenu, 1303, "Base_Revert", true, true, &TavroMain::m_pMenuRevert},
    {"Menu_Scan", kNoSubmenu, 0, "Menu_Scan_Preference", false, false, nullptr},
    {"Menu_Scan", kPreferenceSubmenu, 1304, "Base_Positive", false, false, nullptr},
    {"Menu_Scan", kPreferenceSubmenu, 1305, "Base_Negative", false, false, nullptr},
    {"Menu_Scan", kPreferenceSubmenu, 1306, "Base_BW", false, false, nullptr},
    {"Menu_Scan", kNoSubmenu, 1307, "Menu_Scan_Exit", true, false, nullptr},
    {"Menu_Preview", kNoSubmenu, 1401, "Base_ZoomIn", false, false, nullptr},
    {"Menu_Preview", kNoSubmenu, 1402, "Base_ZoomOut", false, true, nullptr},
    {"Menu_Preview", kNoSubmenu, 1403, "Menu_Preview_Rotate90Left", false, false, nullptr},
    {"Menu_Preview", kNoSubmenu, 1404, "Menu_Preview_Rotate90Right", false, false, nullptr},
    {"Menu_Preview", kNoSubmenu, 1405, "Menu_Preview_FlipHorizontal", false, false, nullptr},
    {"Menu_Preview", kNoSubmenu, 1406, "Menu_Preview_FlipVertical", false, false, nullptr},
    {"Menu_ImageAdjustment", kNoSubmenu, 1500, "Menu_ImageAdjustment_Variations", false, false,
     &TavroMain::m_pMenuVariations},
    {"Menu_ImageAdjustment", kNoSubmenu, 1501, "Menu_ImageAdjustment_ColorBalance", false, false,
     &TavroMain::m_pMenuColorBalance},
    {"Menu_ImageAdjustment", kNoSubmenu, 1502, "Menu_ImageAdjustment_CurveandLevels", false, false,
     &TavroMain::m_pMenuCurveLevel},
    {"Menu_Window", kNoSubmenu, 1801, "Menu_Window_ExposureSetting", false, false,
     &TavroMain::m_pMenuExposure},
    {"Menu_Help", kNoSubmenu, 1901, "Menu_Help_UpdateFirmware", false, false, nullptr},
    {"Menu_Help", kNoSubmenu, 1903, "Menu_Help_UserManual", false, false, nullptr},
    {"Menu_Help", kNoSubmenu, 1902, "Menu_Help_About", false, false, nullptr},
};

// The submenu that a submenu item's row opens.
Submenu SubmenuOf(int target, const char *labelKey) {
  switch (target) {
    case kTargetMenuPrescan: return kPrescanSubmenu;
    case kTargetMenuScan: return kScanSubmenu;
    case kTargetMenuFocus: return kFocusSubmenu;
    // The preference submenu has no target number, so its label key identifies it. The std::string
    // makes this a comparison of text; two const char pointers would be compared by address.
    default: return std::string(labelKey) == "Menu_Scan_Preference" ? kPreferenceSubmenu : kNoSubmenu;
  }
}

// A menu label from the language. A missing text (no language file) leaves a blank
// label, since the toolkit takes no empty label for a command item; the first tick then
// reports the missing language file.
wxString MenuLabel(const char *key) {
  const wxString text = LangText(key);
  return text.empty() ? wxString(" ") : text;
}

// The menu window over the main window, for MenuCommands.
class TavroMainMenuWindow : public MenuCommandWindow {
 public:
  // Holds no state beyond the window reference, so OnMenuCommand can build a fresh one for every
  // command.
  explicit TavroMainMenuWindow(TavroMain &w) : m_w(w) {}
  int ModelCode() override { return TheScanner ? TheScanner->GetModelCode() : 0; }
  void SetPollState(int state) override {
    if (TheScanner) TheScanner->m_nPollState = state;
  }
  int ScannerHolderType() override { return TheScanner ? TheScanner->m_nHolderState.load() : 0; }
  void AutoFocus() override {
    if (TheScanner) TheScanner->AutoFocus();
  }
  void PrescanCurrentFrame() override { m_w.PrescanCurrentFrame(); }
  void PrescanAllFrames() override { m_w.PrescanAllFrames(); }
  void PrescanToFrame(int last) override { m_w.PrescanToFrame(last); }
  void PrescanFrameList(const std::vector<int> &frames) override { m_w.PrescanFrameList(frames); }
  void ScanCurrentFrame() override { m_w.ScanCurrentFrame(); }
  void FilmScanSelected() override { m_w.FilmScanSelected(); }
  void ScanFrameList() override { m_w.ScanFrameList(); }
  void ScanAllFrames() override { m_w.ScanAllFrames(); }
  void RevertImage() override { m_w.RevertImage(); }
  // The false means the close is not forced, so a close handler may veto it and keep the window
  // open.
  void CloseWindow() override { m_w.Close(false); }
  void ZoomIn() override { m_w.ZoomIn(); }
  void ZoomOut() override { m_w.ZoomOut(); }
  void RotateLeft() override { m_w.RotateLeft(); }
  void RotateRight() override { m_w.RotateRight(); }
  void FlipHorizontal() override { m_w.FlipHorizontal(); }
  void FlipVertical() override { m_w.FlipVertical(); }
  void OpenImageAdjustment(int page) override { m_w.OpenImageAdjustment(page); }
  void UpdateFirmware() override { m_w.UpdateFirmware(); }
  void ApplyExposureToPreview() override { m_w.ApplyExposureToPreview(); }
  void HideCompanions() override { m_w.HideCompanionWindows(); }
  void RestoreCompanions() override { m_w.RestoreCompanionWindows(); }
  void HideUpdateDialog() override {
    // Hides the dialog without destroying it, so m_pUpdateDialog stays valid.
    if (m_w.m_pUpdateDialog) m_w.m_pUpdateDialog->Hide();
  }
  void RunDialog(const char *name) override {
    // An unknown name is logged and nothing is shown; the command simply ends.
    if (!RunBuiltDialog(&m_w, name)) TAVRO_LOGF(0, "%s: no such dialog", name);
  }
  std::vector<int> RunMultiPrescanSetup() override { return ::RunMultiPrescanSetup(&m_w); }
  void OpenDocument(const std::filesystem::path &path) override {
    OpenOnDesktop(path, DesktopTarget::Document);
  }
  void TellManualMissing(const std::filesystem::path &path) override {
    TellPath("Menu_Help_UserManual_Missing", path);
  }
  wxString LanguageName() override { return ::LanguageName; }
  wxString Customer() override { return LangText("Customer"); }

 private:
  TavroMain &m_w;
};

}  // namespace

EnablingInput TavroMain::CurrentEnablingInput() const {
  // Without a scanner the model code and the three function bytes keep the defaults of
  // EnablingInput, while the mode and holder fields are filled in either way.
  EnablingInput in;
  if (TheScanner) {
    // Reads the function info by byte offset, which ties the lines below to the layout of
    // m_FunctionInfo: it must span at least 17 bytes, and moving a member would silently change
    // which control is enabled.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&TheScanner->m_FunctionInfo);
    in.modelCode = TheScanner->GetModelCode();
    in.focus = bytes[2];
    in.filmTransport = bytes[3];
    in.allFrames = bytes[16];
  }
  in.speedMode = SpeedMode;
  in.scanMode = ScanMode;
  // The pointer is tested first, so before the timer logic exists the holder counts as absent.
  in.holderPresent = m_pTimerLogic && m_pTimerLogic->HolderPresentCopy();
  in.holderType = HolderType;
  return in;
}

void TavroMain::BuildMenuBar() {
  // A snapshot taken once. Enabling can be changed later through ApplyEnabling, but which items
  // exist is settled here, until the bar is built again.
  const ControlEnabling rules(CurrentEnablingInput());
  auto *bar = new wxMenuBar();
  wxMenu *menu = nullptr;
  const char *menuKey = nullptr;
  // Five slots for the values of Submenu: four real submenus and the unused kNoSubmenu.
  wxMenu *submenus[5] = {};
  for (const MenuRow &row : kMenuRows) {
    // A new key closes the menu in progress and opens the next. For example, the row of 1401
    // appends the finished Menu_Scan and starts Menu_Preview; the last menu has no successor and
    // is appended after the loop.
    if (!menuKey || std::string(menuKey) != row.menuKey) {
      if (menu) bar->Append(menu, MenuLabel(menuKey));
      menu = new wxMenu();
      menuKey = row.menuKey;
    }
    const int existenceId = row.id != 0 ? row.id : 0;
    // An item that does not exist for this scanner drops out before its separators are added, so
    // no stray lines remain in the menu.
    if (existenceId != 0 && !rules.MenuItemExists(existenceId)) continue;
    wxMenu *into = row.submenu == kNoSubmenu ? menu : submenus[row.submenu];
    // The slot is still null when the submenu's own row was left out, and its items go with it:
    // without the focus row, 1301 and 1302 are skipped. This is also why a submenu's own row must
    // come before its items.
    if (!into) continue;
    if (row.separatorBefore) into->AppendSeparator();
    wxMenuItem *item = nullptr;
    const Submenu opens = row.submenu == kNoSubmenu ? SubmenuOf(row.id, row.labelKey) : kNoSubmenu;
    if (opens != kNoSubmenu) {
      submenus[opens] = new wxMenu();
      // Appended while still empty; the following rows fill it through the slot. The toolkit picks
      // the id of such an item, so the target number is not in the bar and a search by id could
      // not find it.
      item = into->AppendSubMenu(submenus[opens], MenuLabel(row.labelKey), wxString());
    } else {
      item = into->Append(row.id, MenuLabel(row.labelKey), wxString());
      // Submenu rows do not come here and start out enabled; their state is set later through
      // ApplyEnabling.
      item->Enable(rules.MenuItemEnabledAtBuild(row.id));
    }
    if (row.separatorAfter) into->AppendSeparator();
    if (row.reference) this->*row.reference = item;
  }
  if (menu) bar->Append(menu, MenuLabel(menuKey));
  // The frame takes ownership of the bar, and the bar of its menus and submenus, so nothing here
  // is deleted by hand.
  SetMenuBar(bar);
}

void TavroMain::OnMenuCommand(wxCommandEvent &event) {
  // Lives until Run returns, which covers the modal dialogs that a command opens in the meantime.
  TavroMainMenuWindow window(*this);
  MenuCommands(window).Run(event.GetId());
}

void TavroMain::ApplyEnabling(const std::vector<EnablingRow> &rows) {
  wxMenuBar *bar = GetMenuBar();
  for (const EnablingRow &row : rows) {
    wxMenuItem *item = nullptr;
    switch (row.target) {
      // These three submenu items are reached through the members that BuildMenuBar filled,
      // because their target numbers are not menu ids.
      case kTargetMenuPrescan: item = m_pMenuPrescan; break;
      case kTargetMenuScan: item = m_pMenuScan; break;
      case kTargetMenuFocus: item = m_pMenuFocus; break;
      default:
        // A positive target is a menu command id and is looked up in the bar, provided one has
        // been set.
        if (row.target > 0 && bar) item = bar->FindItem(row.target);
        break;
    }
    if (item) {
      item->Enable(row.enabled);
    } else if (row.target < 0 && g_pToolMain) {
      // Negative targets without a menu item belong to the tool panel. A positive target missing
      // from the bar, such as 1204 when it was left out at build time, falls through both branches
      // and is ignored.
      g_pToolMain->EnableTarget(row.target, row.enabled);
    }
  }
}

void TavroMain::EnableControls(bool on) {
  // Only disabling resets the number; enabling leaves it as it stands.
  if (!on) StartNumber = 1;
  // One snapshot feeds the menu and tool-panel rows, the thumbnail window and the scan popup, so
  // they cannot disagree if the scanner state changes in between.
  const EnablingInput in = CurrentEnablingInput();
  const ControlEnabling rules(in);
  ApplyEnabling(rules.EnableControlsRows(on, CurrentImageIndex));
  // The thumbnail window belongs to scanners that move film: shown only while enabled.
  if (m_pThumbnails) m_pThumbnails->Show(on && in.filmTransport != 0);
  // Rebuilt on enabling and disabling alike, since ScanPopup does not take `on`.
  if (g_pToolMain) g_pToolMain->RebuildScanPopup(rules.ScanPopup());
}
