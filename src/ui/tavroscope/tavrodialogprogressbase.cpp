// The progress dialogs' bases (see tavrodialogprogressbase.h).
#include "tavrodialogprogressbase.h"

#include <algorithm>

#include "clock.h"
#include "msgbox.h"
#include "progressmodel.h"
#include "tavroapp.h"
#include "tavrodialogprescanstop.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

using namespace progress;

namespace {

TavroDialogScanBase::WorkerFactory &ScanFactory() {
  static TavroDialogScanBase::WorkerFactory factory;
  return factory;
}

TavroDialogPrescanBase::WorkerFactory &PrescanFactory() {
  static TavroDialogPrescanBase::WorkerFactory factory;
  return factory;
}

int ModelNow() {
  return TheScanner ? TheScanner->GetModelCode() : ModelCode;
}

int Percent(int value) {
  return std::clamp(value, 0, 100);
}

}  // namespace

TavroDialogProgressBase::TavroDialogProgressBase(wxWindow *parent, const wxString &title, const wxSize &size,
                                                 const Kind &kind)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size, wxCAPTION, "dialog"), m_kind(kind) {
  m_timer.SetOwner(this);
}

TavroDialogProgressBase::~TavroDialogProgressBase() {
  m_timer.Stop();
  JoinWorker();
}

void TavroDialogProgressBase::StartWorker(std::unique_ptr<TavroThread> worker) {
  JoinWorker();
  m_pWorker = std::move(worker);
  m_bEndedUntold = false;
  // The run starts: a failure noted before is not its own.
  ClearRunFailure();
  if (m_pWorker) m_pWorker->SetStartFlag();
}

void TavroDialogProgressBase::JoinWorker() {
  if (!m_pWorker) return;
  if (!m_pWorker->IsFinished()) {
    // The threads stop at their next cancel check, the driver at its next line chunk.
    ScanCancel = 1;
    StepCancel = 1;
    if (TheScanner) TheScanner->m_bCancel = 1;
  }
  // A run may tell something after its end (a failed settings save): the join shows it.
  m_pWorker->Join();
  m_pWorker.reset();
}

bool TavroDialogProgressBase::WorkerEndedUntold() const {
  // The end is read before done: the thread sets done before it ends, so one seen ended has
  // shown its done by now.
  return m_pWorker && m_pWorker->IsFinished() && !Done();
}

void TavroDialogProgressBase::ProgressTick() {
  if (!m_bEndedUntold && WorkerEndedUntold()) {
    TAVRO_LOG(1, "The run's thread has ended without telling its end");
    MarkFailed();
    m_bEndedUntold = true;
  }
  if ((Done() || m_bEndedUntold) && !m_pStopDialog) {
    EndOfDialog();
    return;
  }
  switch (DecideBar(ModelNow(), ScanMode, ScanProgress)) {
    case BarSource::Progress:
      *m_kind.simulatedPercent = 0;
      m_pGauge->SetValue(Percent(ScanProgress));
      break;
    case BarSource::Simulated: m_pGauge->SetValue(Percent(*m_kind.simulatedPercent)); break;
    case BarSource::SimulatedStep: SimulatedProgressStep(); break;
  }
  TAVRO_LOGF(2, "Scan Percent = %d", ScanProgress.load());

  const int lines = TheScanner ? TheScanner->m_nLinesReceived.load() : 0;
  switch (DecideStatus(ScanCancel != 0, m_pStopDialog != nullptr, ScanProgress, m_bWaiting, lines)) {
    case StatusLine::CancelText:
      *m_kind.simulatedPercent = 0;
      m_pStaticStatus->SetLabel(LangText("Dialog_Cancel_Scan_Msg"));
      break;
    case StatusLine::ThreadText:
      m_bWaiting = false;
      m_pButtonCancel->Enable();
      m_pStaticStatus->SetLabel(GetStatusText());
      break;
    case StatusLine::Waiting: {
      // The driver's waits (calibration, a lamp warming up, a busy scanner) can be long:
      // a cancel is taken at its next return, so the button stays available meanwhile.
      m_pButtonCancel->Enable(!m_bCancelConfirmed);
      m_nDots = NextDots(m_nDots);
      const bool dmin = TheScanner && TheScanner->m_bDminBusy;
      const wxString text =
          WaitingText(LangText(dmin ? "Dialog_DminAlignment" : "Dialog_Calibrating"), m_nDots);
      if (!m_kind.storeWaitingTextOnFreeLock) {
        SetStatusText(text);
      } else if (StatusTextMutex.TryLock()) {
        StatusText = text;
        StatusTextMutex.Unlock();
      }
      m_pStaticStatus->SetLabel(text);
      break;
    }
    case StatusLine::Unchanged: break;
  }
}

bool TavroDialogProgressBase::SimulatedProgressStep() {
  const StatusFileRead file = ReadStatusFile(LocalAppDataFolder / "TRS5_INFO.log", CancelConfirmed != 0);
  if (file.opened && CancelConfirmed)
    TAVRO_LOGF(2, "%s%d", m_kind.simulatedCancelLog, m_kind.simulatedPercent->load());
  if (!file.opened || file.state != kStatusFileScanRunning) return false;
  const int frame = TheScanner ? TheScanner->GetFilmIndex() : 0;
  const wxString text = LangFormat(LangText("Dialog_Scan_Msg"), {frame + 1});
  SetStatusText(text);
  m_pStaticStatus->SetLabel(text);
  const SimulatedStep step = StepSimulated(*m_kind.simulatedPercent);
  m_pGauge->SetValue(Percent(step.shown));
  tavro::clock::SleepMs(500);
  *m_kind.simulatedPercent = step.next;
  m_pButtonCancel->Enable();
  return true;
}

void TavroDialogProgressBase::EndOfDialog() {
  *m_kind.simulatedPercent = 0;
  m_timer.Stop();
  const bool aborted = Aborted();
  ClearDone();
  m_bEndedUntold = false;
  EndInput in;
  in.scan = m_kind.scan;
  in.aborted = aborted;
  in.startStopped = StartStopped();
  if (aborted && TheScanner) {
    // The thread has ended; command 18 goes without the scanner mutex. Whatever the word,
    // an aborted run ends as cancelled: it is logged for the diagnosis.
    in.statusWord = TheScanner->GetLastError();
    TAVRO_LOGF(2, "Scan end : stopped, status word 0x%x", in.statusWord);
  }
  in.cancelByte = TheScanner && TheScanner->m_bCancel;
  in.processingCancel = StepCancel != 0;
  const int code = EndCode(in);
  std::string failure;
  const bool said = TakeRunFailure(&failure);
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
  const std::string caption = LangText("Base_AppName").utf8_string();
  if (ScanFailedFlag) {
    ScanFailedFlag = 0;
    tavro::msgbox::Show(LangText("Disk_Full").utf8_string(), caption, tavro::msgbox::kOk);
  } else if (aborted && !m_bCancelConfirmed) {
    // A run that stopped by itself says why: the cause its step noted, else the driver's
    // error word; nothing more when the step showed its own message.
    if (!said) failure = ScannerErrorCause(TheScanner ? TheScanner->GetLastError() : 0);
    if (!said || !failure.empty())
      tavro::msgbox::Show(RunFailureText(m_kind.scan ? "scan" : "prescan", failure), caption,
                          tavro::msgbox::kOk);
  }
}

void TavroDialogProgressBase::AskCancel() {
  TavroDialogPrescanStop stop(this);
  m_pStopDialog = &stop;
  const int answer = stop.ShowModal();
  if (answer == kConfirmYes) {
    m_bCancelConfirmed = true;
    ConfirmedCancel();
  }
  m_pStopDialog = nullptr;
}

void TavroDialogScanBase::SetWorkerFactory(WorkerFactory factory) {
  ScanFactory() = std::move(factory);
}

void TavroDialogScanBase::StartScanThread() {
  if (ScanFactory())
    StartWorker(ScanFactory()(&m_Status));
  else
    StartWorker(std::make_unique<TavroScan>(&m_Status));
}

void TavroDialogPrescanBase::SetWorkerFactory(WorkerFactory factory) {
  PrescanFactory() = std::move(factory);
}

void TavroDialogPrescanBase::StartPrescanThread(TavroDialogPrescan *owner) {
  if (PrescanFactory())
    StartWorker(PrescanFactory()(&m_Status));
  else
    StartWorker(std::make_unique<TavroPrescan>(owner, &m_Status));
}
