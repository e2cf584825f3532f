// The program's one main window: the tool panels, the rulers, the preview viewer with
// its scroll bars and the status strip, the menu bar and the main timer.
//
// Its constructor runs most of the start-up: the scan-process log is started, the user
// picks a language when none is stored, driver discovery runs behind the modal start-up
// dialog, settings the scanner cannot honour are corrected, the children are built, the
// title is chosen and the menu bar built, and the timer starts at 1000 ms. What needs the
// scanner's answers waits for the first tick (MainTimer). Each child is its own class
// with its own event table; this window's table holds only its own entries, and its
// members forward to the panels.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/scrolbar.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <vector>

#include "controlenabling.h"
#include "maintimer.h"
#include "mainwindowrules.h"

class TavroToolFunc;
class TavroToolMain;
class TavroToolStatus;
class TavroUnit;
class TavroViewer;
class TavroMeterX;
class TavroMeterY;
class TavroDialogActiveFrameSetting;
class TavroDialogThumbnailPanel;
class TavroDialogUpdateChecking;
class UpdateChecker;
class TooltipsHiddenWhileModal;
class wxMenuItem;
class TavroMain;

// The one main window, from the start of its construction on.
extern TavroMain *MainWindow;

class TavroMain : public wxFrame {
 public:
  explicit TavroMain(const wxString &title);
  ~TavroMain() override;

  // Driver discovery as the constructor runs it: by default the modal start-up dialog.
  // Tests replace it (an empty function restores the default).
  static void SetStartupDiscovery(std::function<void(wxWindow *parent)> discovery);

  void OnSize(wxSizeEvent &event);
  void OnPaint(wxPaintEvent &event);
  void OnScroll(wxScrollEvent &event);
  void OnClose(wxCloseEvent &event);
  void OnMenuCommand(wxCommandEvent &event);
  void OnTimer(wxTimerEvent &event);
  void OnMenuOpenClose(wxMenuEvent &event);
  void OnActivate(wxActivateEvent &event);
  void OnLeftDown(wxMouseEvent &event);
  void OnKey(wxKeyEvent &event);

  // Keeps the display and the system awake (on) or lets them sleep again; called by the
  // scan thread when a scan starts.
  static void SetKeepAwake(bool on);

  // The menu bar, its commands and the enabling of the scanning controls
  // (tavromain_menu.cpp).
  void BuildMenuBar();
  void EnableControls(bool on);
  // Applies enabling rows to the menu bar and the main tool panel.
  void ApplyEnabling(const std::vector<EnablingRow> &rows);
  // The enabling rules' inputs as they stand.
  EnablingInput CurrentEnablingInput() const;

  // The scan readiness check and the prescan and scan actions (tavromain_func.cpp).
  bool CheckScanReady(bool wholeArea);
  void PrescanCurrentFrame();
  void PrescanAllFrames();
  void PrescanToFrame(int lastFrameIndex);
  void PrescanFrameList(const std::vector<int> &frames);
  void ScanCurrentFrame();
  void ScanFrameList();
  void FilmScanSelected();
  void ScanAllFrames();
  void ScanListedFrames(const std::vector<int> &frames);
  void RepeatScan(const std::vector<int> &frames);
  void RepeatScanFromList();
  // The image display actions (tavromain_display.cpp).
  void ClearImageStrip(bool moveFilm);
  void RefreshCurrentImage(bool reset);
  void UpdateScrollBars(bool reset);
  void HideCompanionWindows();
  void RestoreCompanionWindows();
  void HideForSettingsDialog();
  void RestoreAfterSettingsDialog();
  void ZoomIn();
  void ZoomOut();
  void RotateLeft();
  void RotateRight();
  void FlipHorizontal();
  void FlipVertical();
  void RevertImage();
  void OpenImageAdjustment(int page);
  // After the exposure dialog: the current document's exposure tables follow ExposureR,
  // ExposureG and ExposureB and its display is rebuilt with them.
  void ApplyExposureToPreview();
  // The service actions (tavromain_service.cpp).
  void Calibrate();
  void DeleteStaleWorkFiles();
  // Menu 1901 with no path; the close handler with a downloaded firmware file.
  void UpdateFirmware(const wxString &path = wxString());
  // The close handler with an image it has read and verified: exactly these bytes go in.
  void UpdateFirmware(const wxString &path, const std::vector<uint8_t> &verifiedImage);
  void OpenPreferences();
  // The diagnostic snapshot the prescan and scan threads take at the end of a run on the
  // Plus models (diagsnapshot.cpp): program-wide state only, no window touched.
  static void SaveDiagnosticSnapshot(bool afterScan);
  // The start-up update check (tavromain_update.cpp): its network part on an owned
  // worker, the rest on the GUI thread once the worker has ended.
  void CheckForUpdates();
  void FinishUpdateCheck();
  // Shows the update window, creating it when there is none (the check, the tool panel).
  void OpenUpdateDialog();

  wxTimer &Timer() { return m_timer; }
  MainTimer &TimerLogic() { return *m_pTimerLogic; }
  const SpaceKeyCounter &SpaceKeys() const;

  TavroToolFunc *m_pToolFunc = nullptr;
  TavroToolMain *m_pToolMain = nullptr;
  TavroToolStatus *m_pToolStatus = nullptr;
  TavroDialogActiveFrameSetting *m_pFrameSetting = nullptr;
  TavroDialogThumbnailPanel *m_pThumbnails = nullptr;
  TavroDialogUpdateChecking *m_pUpdateDialog = nullptr;
  uint8_t m_bShowScanSetup = 0;
  wxMenuItem *m_pMenuRevert = nullptr;
  wxMenuItem *m_pMenuExposure = nullptr;
  wxMenuItem *m_pMenuVariations = nullptr;
  wxMenuItem *m_pMenuColorBalance = nullptr;
  wxMenuItem *m_pMenuCurveLevel = nullptr;
  wxMenuItem *m_pMenuScan = nullptr;
  wxMenuItem *m_pMenuPrescan = nullptr;
  wxMenuItem *m_pMenuFocus = nullptr;
  wxMenuItem *m_pMenuPrescanAll = nullptr;
  wxMenuItem *m_pMenuScanAll = nullptr;
  wxTimer m_timer;
  TavroUnit *m_pUnit = nullptr;
  wxButton *m_pCorner = nullptr;
  TavroViewer *m_pViewer = nullptr;
  wxScrollBar *m_pScrollH = nullptr;
  wxScrollBar *m_pScrollV = nullptr;
  TavroMeterX *m_pMeterX = nullptr;
  TavroMeterY *m_pMeterY = nullptr;

 private:
  void CreateChildren();
  void LayoutChildren();

  std::unique_ptr<MainTimerHost> m_pTimerHost;
  std::unique_ptr<UpdateChecker> m_pUpdateChecker;
  std::unique_ptr<TooltipsHiddenWhileModal> m_pModalTooltips;
  // Set while OnClose runs: a close asked for inside it (after a firmware update) does
  // nothing more.
  bool m_bClosing = false;
  std::unique_ptr<MainTimer> m_pTimerLogic;

  wxDECLARE_EVENT_TABLE();
};

// The start-up steps on the work folder: ScanProcessInfo.txt and image_shift_info.txt
// created anew, and on the first tick Debug.log kept as Debug-Init.log and the old
// *.jpg and *.tif files removed (kept when the scans are saved into the work folder).
void StartScanProcessLog();
void CreateImageShiftInfo();
void KeepStartupLog();
void DeleteWorkImages();
