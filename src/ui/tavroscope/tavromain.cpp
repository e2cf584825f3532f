// The main window: construction, layout, its own event handlers and the adapter that
// lets the main timer's decisions act on the scanner object and the windows.
#include "tavromain.h"

#include <wx/dcclient.h>
#include <wx/icon.h>
#include <wx/log.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "anyid.h"
#include "clock.h"
#include "msgbox.h"
#include "power.h"
#include "scannerio.h"
#include "tavrodialogframesetting.h"
#include "tavrodialoginit.h"
#include "tavrodialoglang.h"
#include "tavrodialogthumbnail.h"
#include "tavrodialogupdatechecking.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavrometerx.h"
#include "tavrometery.h"
#include "scannertimerview.h"
#include "tavroscanner.h"
#include "modaltooltips.h"
#include "updatecheck.h"
#include "tavrosettings.h"
#include "tavrotoolfunc.h"
#include "tavrotoolmain.h"
#include "tavrotoolstatus.h"
#include "tavrounit.h"
#include "tavroviewer.h"
#include "tavrofilmterm.h"
#include "ipcore.h"
#include "tavroscanhost.h"
#include "tavroscanshared.h"

namespace fs = std::filesystem;

// Builds the main window and turns its events into calls on other objects. The constructor runs
// the start-up in a fixed order: host registration, language, driver discovery, corrected
// settings, child windows, menu bar and timer. From then on a timer event runs one MainTimer tick,
// whose decisions come back through TavroMainTimerHost and act on this window, the scanner object
// and the work folder. The free functions at the end prepare or clear files in WorkFolder and do
// nothing while that path is empty.
TavroMain *MainWindow = nullptr;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroMain, wxFrame)
  EVT_SIZE(TavroMain::OnSize)
  EVT_PAINT(TavroMain::OnPaint)
  TAVRO_EVT_SCROLL_ALL(TavroMain::OnScroll)
  EVT_CLOSE(TavroMain::OnClose)
  EVT_MENU(wxID_ANY, TavroMain::OnMenuCommand)
  EVT_TIMER(wxID_ANY, TavroMain::OnTimer)
  EVT_MENU_OPEN(TavroMain::OnMenuOpenClose)
  EVT_MENU_CLOSE(TavroMain::OnMenuOpenClose)
  EVT_ACTIVATE(TavroMain::OnActivate)
  EVT_LEFT_DOWN(TavroMain::OnLeftDown)
  EVT_CHAR(TavroMain::OnKey)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  constexpr int kSpaceKey = 32;
  constexpr int kModelCalibrationFile = 88;

  // The program-wide space-key counter.
  SpaceKeyCounter SpacePresses;

  // The function sits in a local static built at first use, so SetStartupDiscovery can run before
  // any window exists. An empty function selects RunDefaultDiscovery.
  std::function<void(wxWindow *)> &Discovery() {
    static std::function<void(wxWindow *)> discovery;
    return discovery;
  }

  // ShowModal blocks, so the constructor goes on only after the dialog has closed; TheScanner may
  // still be null then.
  void RunDefaultDiscovery(wxWindow * parent) {
    TavroDialogInit init(parent);
    init.ShowModal();
  }

  // Reads byte n from a local copy of the inquiry block and gives 0 without a scanner. The caller
  // must keep n below sizeof(InquiryBlock).
  uint8_t InquiryByteOf(const TavroScanner *s, int n) {
    if (!s) return 0;
    const InquiryBlock inquiry = s->Inquiry();
    return reinterpret_cast<const uint8_t *>(&inquiry)[n];
  }

  // The timer's view of the scanner object and its actions on this window.
  class TavroMainTimerHost : public ScannerTimerView {
   public:
    explicit TavroMainTimerHost(TavroMain &w) : m_w(w) {}

    // The leading :: reaches the global function of the same name; without it the method would
    // call itself without end. The scanner's exposure is updated last, after TakeModelExposure has
    // run for the newly selected model.
    void SelectModelData(int modelCode) override {
      ::SelectModelData(modelCode);
      TakeModelExposure(IPCore().currentExposure, ExposureDefaults);
      if (TheScanner) TheScanner->UpdateExposure();
    }
    bool LanguageHasTexts() override { return CurrentLanguage && CurrentLanguage->Count() > 0; }
    wxString Text(const char *key) override { return LangText(key); }
    uint32_t TickMs() override { return tavro::clock::TickCount(); }
    void Message(const wxString &text, const wxString &caption, MessageParent) override {
      tavro::msgbox::Show(text.utf8_string(), caption.utf8_string(), tavro::msgbox::kOk);
    }
    // Walks wx's list of top-level windows, so a modal dialog opened anywhere in the program
    // counts. One shown modelessly fails IsModal and does not.
    bool ModalDialogOpen() override {
      for (wxWindowList::compatibility_iterator node = wxTopLevelWindows.GetFirst(); node;
           node = node->GetNext()) {
        const auto *dialog = wxDynamicCast(node->GetData(), wxDialog);
        if (dialog && dialog->IsModal()) return true;
      }
      return false;
    }
    void Close(bool force) override { m_w.Close(force); }
    void StopTimer() override { m_w.Timer().Stop(); }
    void StartTimer(int periodMs) override { m_w.Timer().Start(periodMs); }
    void KeepStartupLog() override { ::KeepStartupLog(); }
    void DeleteWorkImages() override { ::DeleteWorkImages(); }
    // An empty WorkFolder is answered first, since the bare name would otherwise be looked up in
    // the current directory. With the error code a failed lookup gives false instead of an
    // exception.
    bool WorkFileExists(const char *name) override {
      std::error_code ec;
      return !WorkFolder.empty() && fs::exists(WorkFolder / name, ec);
    }
    void ShowThumbnails(bool show) override {
      if (m_w.m_pThumbnails) m_w.m_pThumbnails->Show(show);
    }
    void ShowFrameSetting(bool show) override {
      if (m_w.m_pFrameSetting) m_w.m_pFrameSetting->Show(show);
    }
    // CreateChildren does not build this dialog, so the pointer stays null until something opens
    // the update window, and the call then does nothing.
    void ShowUpdateDialog(bool show) override {
      if (m_w.m_pUpdateDialog) m_w.m_pUpdateDialog->Show(show);
    }
    void FocusMainWindow() override { m_w.SetFocus(); }
    void CheckForUpdates() override { m_w.CheckForUpdates(); }
    void EnableControls(bool on) override { m_w.EnableControls(on); }
    // The flag is ignored: the rows are worked out afresh from the window's inputs as they stand
    // at this moment.
    void ApplyHolderControls(bool) override {
      m_w.ApplyEnabling(ControlEnabling(m_w.CurrentEnablingInput()).TimerRows());
    }
    void ClearImageStrip(bool all) override { m_w.ClearImageStrip(all); }
    void Calibrate() override { m_w.Calibrate(); }
    void ScanCurrentFrame() override { m_w.ScanCurrentFrame(); }
    void ScanFrameList() override { m_w.ScanFrameList(); }
    void ShowLocation() override { TavroToolStatus::ShowLocation(); }
    void ShowSelection() override { TavroToolStatus::ShowSelection(); }
    void UpdateFrameInformation() override {
      if (m_w.m_pFrameSetting) m_w.m_pFrameSetting->UpdateInformation();
    }
    void UpdateFilmLabels() override {
      if (g_pToolMain) g_pToolMain->UpdateFilmLabels();
    }

   private:
    TavroMain &m_w;
  };

}  // namespace

// Works only for a window constructed afterwards, because the constructor is the one reader of
// this function.
void TavroMain::SetStartupDiscovery(std::function<void(wxWindow *)> discovery) {
  Discovery() = std::move(discovery);
}

const SpaceKeyCounter &TavroMain::SpaceKeys() const {
  return SpacePresses;
}

namespace {
// The prescan and scan threads' host: the main window's program-wide services, which touch
// no window.
class MainScanSideHost : public ScanSideHost {
 public:
  void SetKeepAwake(bool on) override { TavroMain::SetKeepAwake(on); }
  void SaveDiagnosticSnapshot(bool afterScan) override { TavroMain::SaveDiagnosticSnapshot(afterScan); }
};
// Static storage keeps the address valid from the constructor's SetScanSideHost call until the
// destructor passes null.
MainScanSideHost g_scanSideHost;
}  // namespace

TavroMain::TavroMain(const wxString &title)
    : wxFrame(nullptr, wxID_ANY, title, wxPoint(10, 30), wxSize(960, 720), wxDEFAULT_FRAME_STYLE, "frame"),
      m_timer(this) {
  // Set before the other steps so that code run by them can already find the window. The child
  // pointers stay null until CreateChildren, so such code must test them.
  MainWindow = this;
  SetScanSideHost(&g_scanSideHost);
  // MainTimer works on a reference to the host, so the host is made first. The header declares it
  // before m_pTimerLogic, and as members are destroyed in reverse order, the logic goes before its
  // host.
  m_pTimerHost = std::make_unique<TavroMainTimerHost>(*this);
  m_pTimerLogic = std::make_unique<MainTimer>(*m_pTimerHost);
  m_pModalTooltips = std::make_unique<TooltipsHiddenWhileModal>();

  StartScanProcessLog();

  {
    wxLogNull quiet;  // a missing icon leaves the default one
    wxIcon icon;
    const wxString path = wxString::FromUTF8((ProgramFolder / "res" / "ViviRere.ico").string());
    if (icon.LoadFile(path, wxBITMAP_TYPE_ICO)) SetIcon(icon);
  }

  // The language comes before the first LangText call below, and discovery before the steps that
  // read TheScanner.
  ChooseLanguage(this);
  if (Discovery())
    Discovery()(this);
  else
    RunDefaultDiscovery(this);

  // Without a scanner an empty block stands in; its first resolution is 0, so the stored prescan
  // resolutions are left alone.
  const InquiryBlock inquiry = TheScanner ? TheScanner->Inquiry() : InquiryBlock{};
  if (inquiry.resolutions[0] != 0) {
    // The first two entries copied out of the packed block, where they may sit at odd addresses.
    const uint16_t first[2] = {inquiry.resolutions[0], inquiry.resolutions[1]};
    for (int &dpi : PrescanDPI) dpi = FixPrescanResolution(dpi, first);
  }
  constexpr int kByteAutoExposure = 8;
  // A start number of -1 cannot stay when the film transport byte is 0 and becomes 1; another
  // stored number, such as 5, is kept.
  if (ScannerFunctionByte(TheScanner, kByteFilmTransport) == 0 && StartNumber == -1) StartNumber = 1;
  if (ScannerFunctionByte(TheScanner, kByteAutoExposure) == 0)
    for (bool &on : AutoExposure) on = false;

  // Comes after the corrections above, so a panel that reads those settings while it is built gets
  // the corrected values.
  CreateChildren();

  DebugDumpFlag = DebugFlag.load();
  const int model = TheScanner ? TheScanner->GetModelCode() : 0;
  SetTitle(MainWindowTitle(LangText("Base_AppName"), model, InquiryByteOf(TheScanner, 6), DebugFlag != 0));

  if (TheScanner) TheScanner->SetLogFolder();
  BuildMenuBar();
  DeleteStaleWorkFiles();

  // A missing table, or a failed lookup, only brings up a notice; start-up then goes on
  // uncalibrated.
  if (model == kModelCalibrationFile) {
    std::error_code ec;
    if (!fs::exists(LocalAppDataFolder / "CaliTable_R.CAL", ec)) {
      tavro::msgbox::Show("No calibration data are found, please do a calibration before scanning!",
                          LangText("Base_AppName").utf8_string(), tavro::msgbox::kOk);
    }
  }
  // The diagnostic snapshot uses the system's archiver: nothing is copied beside the data.
  CreateImageShiftInfo();
  // Started last, so that the first tick finds the children, the menu bar and the work files in
  // place.
  m_timer.Start(MainTimer::kFirstPeriodMs);
}

// The frame is the parent of these windows and wx destroys them with it, so the members are plain
// pointers that must not be deleted here.
void TavroMain::CreateChildren() {
  m_pToolFunc = new TavroToolFunc(this);
  m_pToolMain = new TavroToolMain(this);
  m_pToolStatus = new TavroToolStatus(this);
  m_pFrameSetting = new TavroDialogActiveFrameSetting(this);
  m_pThumbnails = new TavroDialogThumbnailPanel(this);
  m_pUnit = new TavroUnit(this);
  m_pCorner = new wxButton(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, "button");
  // The toolkit cannot draw a button as small as the scroll bars are thick (it asks for
  // more and warns on every allocation); the corner keeps its button, laid out but not
  // shown, and the frame's own background fills it.
  m_pCorner->Hide();
  m_pViewer = new TavroViewer(this);
  m_pScrollH = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL,
                               wxDefaultValidator, "scrollBar");
  m_pScrollV = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL,
                               wxDefaultValidator, "scrollBar");
  for (wxScrollBar *bar : {m_pScrollH, m_pScrollV}) {
    // Range 0 and disabled is the resting state until UpdateScrollBars sets real values; the thumb
    // keeps the size the toolkit gave it.
    bar->Disable();
    bar->SetScrollbar(0, bar->GetThumbSize(), 0, 1);
  }
  m_pMeterX = new TavroMeterX(this);
  m_pMeterY = new TavroMeterY(this);
  g_pMeterX = m_pMeterX;
  g_pMeterY = m_pMeterY;
}

// Stops what could still call in before freeing what it might use: the timer, then the update
// check, then the scanner. Deleting a null TheScanner does nothing, so a session without a scanner
// needs no test.
TavroMain::~TavroMain() {
  m_timer.Stop();
  m_pUpdateChecker.reset();  // joins a running check
  ClearImageList();
  delete TheScanner;  // stops the poller, sends command 2 and unloads the library
  TheScanner = nullptr;
  g_pMeterX = nullptr;
  g_pMeterY = nullptr;
  // Only the window that is still registered clears the registration, so destroying an older one
  // leaves a newer one's pointers alone.
  if (MainWindow == this) {
    MainWindow = nullptr;
    SetScanSideHost(nullptr);
  }
}

// The thickness of the two scroll bars is an input to the layout, so it is read before any child
// is resized.
void TavroMain::LayoutChildren() {
  const wxSize client = GetClientSize();
  const int v = m_pScrollV->GetSize().GetWidth();
  const int s = m_pScrollH->GetSize().GetHeight();
  const MainLayout l = ComputeMainLayout(client.GetWidth(), client.GetHeight(), v, s);
  m_pToolMain->SetSize(l.toolMain);
  m_pToolFunc->SetSize(l.toolFunc);
  m_pUnit->SetSize(l.unit);
  m_pViewer->SetSize(l.viewer);
  m_pMeterX->SetSize(l.meterX);
  m_pMeterY->SetSize(l.meterY);
  m_pScrollH->SetSize(l.scrollH);
  m_pScrollV->SetSize(l.scrollV);
  m_pCorner->SetSize(l.corner);
  m_pToolStatus->SetSize(l.toolStatus);
}

void TavroMain::OnSize(wxSizeEvent &event) {
  const wxSize size = event.GetSize();
  // The limit applies to the whole frame with its borders, while LayoutChildren works from the
  // client area. If either dimension falls short, both are set to the minimum.
  if (size.GetWidth() < kMainMinWidth || size.GetHeight() < kMainMinHeight) {
    SetSize(wxSize(kMainMinWidth, kMainMinHeight));  // a new size event follows
    return;
  }
  if (!m_pToolStatus) return;  // a size event during construction
  LayoutChildren();
  // Must follow LayoutChildren, because the scroll state depends on the viewer's new client size.
  UpdateScrollBars(true);
}

void TavroMain::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);  // validates the damaged area; the children draw themselves
}

// The event's position is not used; the rulers and the viewer are only marked for repainting,
// without erasing their background first.
void TavroMain::OnScroll(wxScrollEvent &) {
  m_pMeterX->Refresh(false);
  m_pMeterY->Refresh(false);
  m_pViewer->Refresh(false);
}

void TavroMain::OnTimer(wxTimerEvent &event) {
  // The event table accepts any timer id, so another timer owned by this frame would arrive here
  // too; it must not cause a tick.
  if (event.GetId() != m_timer.GetId()) return;
  m_pTimerLogic->Tick();
}

void TavroMain::OnMenuOpenClose(wxMenuEvent &) {}

void TavroMain::OnActivate(wxActivateEvent &) {}

void TavroMain::OnLeftDown(wxMouseEvent &) {
  // A press on the window's own client area (not on a child) does nothing.
}

void TavroMain::OnKey(wxKeyEvent &event) {
  if (event.GetKeyCode() != kSpaceKey) return;
  // The program-wide counter decides whether this press counts as a request to scan. The flag is
  // set first so that it is in place when RepeatScanFromList runs.
  if (SpacePresses.Press()) {
    m_bShowScanSetup = 1;
    RepeatScanFromList();
  }
}

// The atomic exchange changes the state and reports the old one in a single step, so threads
// calling together cannot both make the request. The calls on, on, off, off give one RequestAwake
// and one ReleaseAwake; an off with nothing held does nothing.
void TavroMain::SetKeepAwake(bool on) {
  static std::atomic<bool> held{false};
  if (on && !held.exchange(true)) tavro::power::RequestAwake();
  if (!on && held.exchange(false)) tavro::power::ReleaseAwake();
}

void StartScanProcessLog() {
  if (WorkFolder.empty()) return;
  // Binary mode writes the \r\n as it stands; text mode on Windows would turn it into \r\r\n.
  // Truncation drops the previous run's text.
  std::ofstream out(WorkFolder / "ScanProcessInfo.txt", std::ios::binary | std::ios::trunc);
  if (out) out << "TarvoScope5 Start :\r\n";
}

void CreateImageShiftInfo() {
  if (WorkFolder.empty()) return;
  // The unnamed stream opens and closes within this statement, leaving an empty file whether or
  // not one existed.
  std::ofstream(WorkFolder / "image_shift_info.txt", std::ios::binary | std::ios::trunc);
}

// Replaces the Debug-Init.log of an earlier run. When there is no Debug.log, that earlier copy
// stays as it is.
void KeepStartupLog() {
  if (WorkFolder.empty()) return;
  std::error_code ec;
  fs::path log = WorkFolder / "Debug.log";
  if (!fs::exists(log, ec)) return;
  fs::copy_file(log, WorkFolder / "Debug-Init.log", fs::copy_options::overwrite_existing, ec);
  fs::remove(log, ec);
}

// fs::equivalent compares the folders themselves and not their spelling, so a relative path or a
// link to the same folder is recognised as well.
void DeleteWorkImages() {
  if (WorkFolder.empty()) return;
  std::error_code ec;
  // When the scans are saved into the work folder, its images are the person's scans, not
  // the program's leftovers: they stay, as in the clean-up of the other work files.
  if (!PicturesFolder.empty() && fs::equivalent(WorkFolder, PicturesFolder, ec)) {
    TAVRO_LOG(1, "DeleteWorkImages: the output folder is the work folder, *.jpg and *.tif kept");
    return;
  }
  // Subfolders are not entered. Errors on a single file go to fileEc, so one locked file does not
  // end the loop, which stops only on an error of the directory walk in ec.
  for (fs::directory_iterator it(WorkFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    std::string ext = it->path().extension().string();
    // Lower-casing makes SCAN.JPG match ".jpg", while .jpeg and .tiff files are kept. The unsigned
    // char parameter matters because tolower is undefined for negative char values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".tif") fs::remove(it->path(), fileEc);
  }
}
