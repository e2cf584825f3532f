// The main timer's decisions (see maintimer.h).
#include "maintimer.h"

#include "scannerio.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

std::atomic<uint8_t> DownloadFinished{0};
std::atomic<uint8_t> ConnectionError{0};
std::atomic<uint8_t> SoftwareUpdateAvailable{0};

namespace {

// The poll states the timer sets around a scan started by a scanner button (model 93).
constexpr int kPollRunning = 1;
constexpr int kPollSlow = 4;
constexpr int kModelSlowPoll = 93;
constexpr int kModelSpeedSwitch = 81;

// Function-information bytes.

// The statuses with a text of their own, in the order they are asked again.
struct InitText {
  uint32_t status;
  bool fromLastError;  // asked through GetLastError, else through command 18
  const char *text;
};
constexpr InitText kInitTexts[] = {
    {0x100002, false, "The light is too dark, please restart the application."},
    {0x100001, false, "The light is too bright, please check the light."},
    {0x100003, true, "Dump register failed."},
    {0x100004, true, "Read and write register failed."},
    {0x100005, true, "Read and write CCD EEPROM failed."},
    {0x100006, true, "Read and write AFE register failed."},
    {0x100007, true, "DRAM test failed."},
};
constexpr const char *kUnknownError = "Unknown error.";

// The start's own text followed by what ended the start or the scanner's run: the cause of
// the driver's word (a scanner busy for as long as the start waited for it, a failed
// connection, a model no library serves, another word), no answer from a scanner that
// was opened, or no scanner where no library met one.
wxString WithStartFailureCause(wxString text, MainTimerHost &host) {
  const bool bound = host.EntryBound();
  const StartOutcome start = host.StartFailure();
  const uint32_t word = !bound ? start.word : host.LastError() != 0 ? host.LastError() : host.StatusWord();
  const uint32_t waited = word == start.word ? start.waitedMs : 0;
  // A scanner that the library found (so it answered) and whose open failed without a word
  // did not complete its start-up; one that was opened and then gave no answer did not
  // answer.
  // A status request of the start that met a motor or the image sensor that did not
  // respond did not complete the start-up either, whatever word the driver kept.
  const wxString cause = start.statusFault  ? OwnText("Own_StartNotReadied")
                         : word != 0        ? wxString::FromUTF8(ScannerWordCause(word, waited))
                         : !bound           ? OwnText("Own_StartNoScanner")
                         : start.openFailed ? OwnText("Own_StartNotReadied")
                                            : OwnText("Own_StartNoAnswer");
  return text.Trim() + " " + LangFormatText(OwnText("Own_StartCause"), cause);
}

bool HasHardwareOptionWord(int model) {
  return model == 70 || model == 71 || model == 90;
}

}  // namespace

void TakeModelExposure(const int *exposure, std::atomic<uint16_t> *defaults) {
  if (!exposure || !defaults || (exposure[0] == 0 && exposure[1] == 0 && exposure[2] == 0)) return;
  for (int c = 0; c < 3; ++c) defaults[c] = static_cast<uint16_t>(exposure[c]);
}

bool ModelWithoutRoc(int m) {
  static constexpr int kModels[] = {48, 58, 60, 61, 64, 65, 66, 67, 70, 71, 72, 77, 81, 85,
                                    86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 97, 98, 99};
  for (int code : kModels)
    if (code == m) return true;
  return false;
}

wxString MainTimer::InitialisationText(uint32_t status) {
  for (const InitText &t : kInitTexts)
    if (t.status == status) return t.text;
  return wxString();
}

MainTimer::MainTimer(MainTimerHost &host) : m_host(host) {
  m_nLampStartMs = m_host.TickMs();
}

void MainTimer::Tick() {
  const int model = m_host.ModelCode();
  // A prescan or scan marks its activity (at its start and at each cancel check): the idle
  // period of the lamp starts again from now.
  if (IsPlusModel(model) && ActivityMark) {
    m_nLampStartMs = m_host.TickMs();
    ActivityMark = 0;
  }
  if (!m_bFirstTickDone && !FirstTick()) return;
  LaterTick();
}

void MainTimer::ShowInitialisationError() {
  const bool bound = m_host.EntryBound();
  const wxString detail =
      bound ? wxString::Format("(%d)", static_cast<int>(m_host.StatusWord())) : wxString();
  const uint32_t status = bound ? m_host.StatusWord() : 0;
  bool specific = status == 0x100001 || status == 0x100002;
  if (!specific) {
    const uint32_t last = m_host.LastError();
    specific = last >= 0x100003 && last <= 0x100007;
  }
  wxString text;
  if (specific) {
    // Each row asks again; a status that changed since the first test finds no row.
    text = kUnknownError;
    for (const InitText &t : kInitTexts) {
      const uint32_t now = t.fromLastError ? m_host.LastError() : m_host.StatusWord();
      if (now == t.status) {
        text = t.text;
        break;
      }
    }
  } else {
    text = WithStartFailureCause(m_host.Text("Dialog_Init_ErrorMsg") + detail, m_host);
  }
  // A scanner that gave no identity is named.
  const wxString failedScanner = m_host.OpenFailure();
  if (!failedScanner.empty()) text += "\n" + failedScanner;
  m_host.Message(text, m_host.Text("Base_AppName"), MessageParent::MainWindow);
}

bool MainTimer::FirstTick() {
  m_bFirstTickDone = true;
  m_host.KeepStartupLog();
  m_host.DeleteWorkImages();
  m_host.StopTimer();

  if (!m_host.InitOk()) {
    ShowInitialisationError();
    m_host.Close(true);
    return false;
  }
  if (!m_host.LanguageHasTexts()) {
    // The language file is missing or holds nothing: the message says which and why.
    m_host.Message(LanguageFileFailureText(CurrentLanguage), "Message", MessageParent::NoneCentred);
    m_host.Close(true);
    return false;
  }
  // A language file that lacks some texts is told once; the English texts stand in.
  if (const wxString lacking = LanguageLacksTextsText(CurrentLanguage); !lacking.empty())
    m_host.Message(lacking, "Message", MessageParent::NoneCentred);

  const int model = m_host.ModelCode();
  if (ModelWithoutRoc(model)) {
    RocGemAvailable = 0;
    for (bool &roc : ROC) roc = false;
  } else {
    RocGemAvailable = 1;
  }

  if (!m_host.LibraryLoaded()) {
    TAVRO_LOG(1, "Don't Load DLL Library");
  } else if (!m_host.EntryBound()) {
    TAVRO_LOG(1, "!m_pFunc");
  } else {
    std::string folder = ToNarrowPath(WorkFolder);
    if (folder.empty() || folder.back() != '/') folder += '/';
    m_host.SendLocked(ID_SetWorkFolder, folder.data());
  }

  m_host.SelectModelData(model);

  if (model == kModelSpeedSwitch)
    m_host.EnableControls(SpeedMode != 0);
  else
    m_host.ShowThumbnails(m_host.FunctionByte(kByteFilmTransport) != 0);
  m_host.ShowFrameSetting(m_host.FrameSettingsVisible());
  m_host.FocusMainWindow();
  m_host.CheckForUpdates();

  if (HasHardwareOptionWord(model)) {
    int value = 0;
    if (m_host.SendLocked(ID_GetOptionWord, &value) && value == 2) {
      m_host.Message("Hardware Error : " + wxString::Format("%d-%d", model, value),
                     m_host.Text("Base_AppName"), MessageParent::MainWindow);
    }
  }
  m_host.StartTimer(kPeriodMs);
  return true;
}

void MainTimer::RestoreCompanions() {
  if (m_host.ModelCode() != kModelSpeedSwitch)
    m_host.ShowThumbnails(m_host.FunctionByte(kByteFilmTransport) != 0);
  m_host.ShowFrameSetting(m_host.FrameSettingsVisible());
}

bool MainTimer::LaterTick() {
  const int model = m_host.ModelCode();

  // A forced close waits while a dialog runs its modal loop (the scan dialog of a running
  // scan, a message): closing the window would destroy the dialog under that loop. The
  // close comes at the first tick after the dialog has ended.
  if (DownloadFinished) {
    if (m_host.ModalDialogOpen()) return false;
    m_host.ShowThumbnails(false);
    m_host.ShowFrameSetting(false);
    m_host.ShowUpdateDialog(false);
    DownloadFinished = 0;
    const wxString text =
        SoftwareUpdateAvailable
            ? m_host.Text("Dialog_UploadChecking_Success")
            : wxString(
                  "Download firmware successfully. Please close TavroScope5 and new version "
                  "will be installed automatically.");
    m_host.Message(text, "TavroScope5", MessageParent::MainWindow);
    RestoreCompanions();
    m_host.Close(true);
    return false;
  }

  if (ConnectionError) {
    m_host.ShowThumbnails(false);
    m_host.ShowFrameSetting(false);
    m_host.ShowUpdateDialog(false);
    ConnectionError = 0;
    m_host.Message("Error connect to server", m_host.Text("Base_AppName"), MessageParent::MainWindow);
    m_host.ShowUpdateDialog(true);
    RestoreCompanions();
  }

  if (HandOverMode && m_host.WorkFileExists("image_exit.tmp")) {
    if (m_host.ModalDialogOpen()) return false;
    m_host.Close(true);
    return false;
  }

  if (!m_host.InitOk()) {
    // The lost scanner waits for an open dialog as the closes above do.
    if (m_host.ModalDialogOpen()) return false;
    m_host.StopTimer();
    m_host.ShowThumbnails(false);
    m_host.ShowFrameSetting(false);
    // The scanner stopped answering (unplugged, switched off): that it stopped, not that it
    // could not be started, with the cause of the driver's last error word.
    m_host.Message(WithStartFailureCause(OwnText("Own_ScannerLost"), m_host), m_host.Text("Base_AppName"),
                   MessageParent::MainWindow);
    m_host.Close(true);
    return false;
  }

  if (m_host.CalibrationNeeded()) {
    m_host.StopTimer();
    m_host.Calibrate();
    m_host.ClearCalibrationNeeded();
    m_host.StartTimer(kPeriodMs);
  }

  const bool present = m_host.HolderPresent();
  m_host.ShowLocation();
  m_host.ShowSelection();

  if (present != m_bHolderPresent) {
    PrescanDminDone = kDminNotDone;
    m_host.ClearImageStrip(false);
  }
  m_bHolderPresent = present;

  m_host.ApplyHolderControls(m_bHolderPresent);

  if (m_bHolderPresent) {
    const int type = m_host.ScannerHolderType();
    if (type != HolderType) {
      HolderType = type;
      m_host.UpdateFrameInformation();
      m_host.UpdateFilmLabels();
    }
    const int request = m_host.TakeButtonRequest();
    const bool transport = m_host.FunctionByte(kByteFilmTransport) != 0;
    if (request == 1 || (request == 2 && transport)) {
      m_host.StopTimer();
      if (model == kModelSlowPoll) m_host.SetPollState(kPollSlow);
      if (request == 1)
        m_host.ScanCurrentFrame();
      else
        m_host.ScanFrameList();
      if (model == kModelSlowPoll) m_host.SetPollState(kPollRunning);
      m_host.StartTimer(kPeriodMs);
    }
  }

  if (IsPlusModel(model) && !LampOffDue) {
    const uint32_t idleMinutes = (m_host.TickMs() - m_nLampStartMs) / 60000u;
    if (idleMinutes > kLampIdleMinutes) LampOffDue = 1;
  }
  return true;
}
