// The main window's update members: the start-up update check, the update window, and
// the close handler with its hand-off of what a download left (see updatecheck.h and
// closehandoff.h, which decide; the hosts here only adapt the program's state).
#include <wx/app.h>

#include "closehandoff.h"
#include "launch.h"
#include "msgbox.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogthumbnail.h"
#include "tavrodialogupdatechecking.h"
#include "tavrofetch.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavromain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "updatecheck.h"

namespace fs = std::filesystem;

namespace {

class MainUpdateCheckHost : public UpdateCheckHost {
 public:
  explicit MainUpdateCheckHost(TavroMain &w) : m_w(w) {}
  int ModelCode() override { return TheScanner ? TheScanner->GetModelCode() : 0; }
  fs::path WorkFolder() override { return ::WorkFolder; }
  UpdateFetcher &Fetcher() override { return m_fetcher; }
  bool CustomerIsQorv() override { return LangText("Customer") == "QORV"; }
  bool AutoUpdateCheck() override { return ::AutoUpdateCheck; }
  void HideCompanions() override { m_w.HideCompanionWindows(); }
  void RestoreCompanions() override { m_w.RestoreCompanionWindows(); }
  void LoadReleaseNotes() override { ::LoadReleaseNotes(); }
  void OpenUpdateDialog() override { m_w.OpenUpdateDialog(); }

 private:
  TavroMain &m_w;
  CurlFetcher m_fetcher;
};

// The check's host lives as long as its worker may use its fetcher: until the next check
// or the window's end, both of which join the worker first.
std::unique_ptr<MainUpdateCheckHost> g_checkHost;

class MainCloseHost : public CloseHost {
 public:
  explicit MainCloseHost(TavroMain &w) : m_w(w) {}
  void StopTimer() override { m_w.m_timer.Stop(); }
  bool ScannerBusy() override { return TheScanner && TheScanner->m_bScanning; }
  bool FirmwareUpdating() override { return TheScanner && TheScanner->m_bFwUpdating; }
  bool HandOverMode() override { return ::HandOverMode != 0; }
  bool InitOk() override { return TheScanner && TheScanner->m_bDeviceAnswered; }
  // The run's settings: loaded for a scanner that answered. A scanner that opened but never
  // answered is an initialisation failure, which writes no settings.
  bool SettingsLoaded() override {
    return TheScanner && TheScanner->m_bSettingsLoaded && TheScanner->m_bAnsweredOnce;
  }
  bool LanguageLoaded() override { return CurrentLanguage && CurrentLanguage->Count() > 0; }
  int ModelCode() override { return TheScanner ? TheScanner->GetModelCode() : 0; }
  fs::path WorkFolder() override { return ::WorkFolder; }
  fs::path ProgramFolder() override { return ::ProgramFolder; }
  void Message(const wxString &text) override {
    tavro::msgbox::Show(text.utf8_string(), "Message", tavro::msgbox::kOk);
  }
  void HideCompanionsAndSave() override {
    if (m_w.m_pFrameSetting) m_w.m_pFrameSetting->Hide();
    if (m_w.m_pThumbnails) m_w.m_pThumbnails->Hide();
    // A save that fails (a full disk) keeps the old file and says so.
    SaveSettingsOnClose(true);
  }
  void SaveLanguageChoice() override { SaveLanguageSettingOnClose(); }
  bool UpdateDownloadRunning() override {
    if (!m_w.m_pUpdateDialog) return false;
    const int state = m_w.m_pUpdateDialog->WorkerState();
    return state == kDownloadRunning || state == kDownloadStopRequested;
  }
  void WaitForUpdateDownload() override {
    TavroDialogUpdateChecking *d = m_w.m_pUpdateDialog;
    d->m_bExitMode = 1;
    d->RequestStop();
    d->m_pButtonHide->Disable();
    d->Hide();
    d->ShowModal();
  }
  bool TakeConnectionError() override { return ConnectionError.exchange(0) != 0; }
  void WriteFirmware(const fs::path &path, const std::vector<uint8_t> &image) override {
    m_w.UpdateFirmware(wxString::FromUTF8(path.string()), image);
  }
  bool StartUpdater(const fs::path &program, const fs::path &folder) override {
    tavro::launch::Process updater = tavro::launch::StartProcess(program.string(), {}, folder);
    return updater.Started();  // not waited for
  }

 private:
  TavroMain &m_w;
};

}  // namespace

void TavroMain::CheckForUpdates() {
  if (m_pUpdateChecker) m_pUpdateChecker->Join();
  m_pUpdateChecker = std::make_unique<UpdateChecker>();
  g_checkHost = std::make_unique<MainUpdateCheckHost>(*this);
  // The worker only posts the rest to the GUI thread; it touches no window.
  m_pUpdateChecker->Start(*g_checkHost, [this] { CallAfter([this] { FinishUpdateCheck(); }); });
}

void TavroMain::FinishUpdateCheck() {
  if (m_pUpdateChecker) m_pUpdateChecker->Join();
  if (g_checkHost && !m_bClosing) ::FinishUpdateCheck(*g_checkHost);
}

void TavroMain::OpenUpdateDialog() {
  if (!m_pUpdateDialog) m_pUpdateDialog = new TavroDialogUpdateChecking(this);
  m_pUpdateDialog->Show(true);
}

void TavroMain::OnClose(wxCloseEvent &) {
  if (m_bClosing) return;  // asked for by the firmware update inside this handler
  m_bClosing = true;
  MainCloseHost host(*this);
  RunCloseHandoff(host);
  m_pUpdateChecker.reset();
  g_checkHost.reset();
  Destroy();
}
