// The prescan progress dialog (see tavrodialogprescan.h).
#include "tavrodialogprescan.h"

#include "clock.h"
#include "msgbox.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogthumbnail.h"
#include "tavroimage.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "threads.h"

std::atomic<int> PrescanSimulatedPercent{0};

namespace {

constexpr TavroDialogProgressBase::Kind kPrescanKind = {
    false, &PrescanSimulatedPercent, "Prescan : Cancel Prescan : Simulate Prescan Percent = ", true};

struct StripActions {
  std::function<void()> clearStrip, refreshCurrentImage;
};

StripActions &Actions() {
  static StripActions actions;
  return actions;
}

void ClearStrip() {
  if (Actions().clearStrip)
    Actions().clearStrip();
  else if (MainWindow)
    MainWindow->ClearImageStrip(false);
}

void RefreshCurrent() {
  if (Actions().refreshCurrentImage)
    Actions().refreshCurrentImage();
  else if (MainWindow)
    MainWindow->RefreshCurrentImage(true);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogPrescan, TavroDialogPrescanBase)
  EVT_BUTTON(wxID_ANY, TavroDialogPrescan::OnButton)
  EVT_TIMER(wxID_ANY, TavroDialogPrescan::OnTimer)
wxEND_EVENT_TABLE();
// clang-format on

void TavroDialogPrescan::SetStripActions(std::function<void()> clearStrip,
                                         std::function<void()> refreshCurrentImage) {
  Actions() = {std::move(clearStrip), std::move(refreshCurrentImage)};
}

TavroDialogPrescan::TavroDialogPrescan(wxWindow *parent)
    : TavroDialogPrescanBase(parent, LangText("Dialog_Prescan"), wxSize(500, 140), kPrescanKind) {
  PrescanPrepareFilmTerms();
  m_nStartFrameIndex = TheScanner ? TheScanner->GetFilmIndex() : 0;
  // The prescan's kept files and tone tables are named for the holder position, whose
  // document it makes: another position's prescan leaves them alone.
  if (TheScanner) TheScanner->m_nImageOwnerKey = m_nStartFrameIndex;
  m_pStaticStatus =
      new wxStaticText(this, wxID_ANY, wxString(), wxPoint(10, 10), wxDefaultSize, 0, "staticText");
  m_pGauge = new wxGauge(this, wxID_ANY, 100, wxPoint(10, 30), wxSize(480, -1), wxGA_HORIZONTAL,
                         wxDefaultValidator, "gauge");
  m_pGauge->Centre(wxBOTH);
  m_pButtonCancel = new wxButton(this, wxID_ANY, LangText("Base_Cancel"), wxPoint(210, 70), wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
  m_pButtonCancel->Disable();
  Centre(wxBOTH);
  m_timer.Start(100);
  StartPrescanThread(this);
}

TavroDialogPrescan::~TavroDialogPrescan() {
  m_timer.Stop();
  // The thread has reported its end before the dialog ended; it is joined before its
  // files are used.
  JoinWorker();
  // Ends ROC/GEM, then completes (neither ScanCancel nor the failed flag set) or deletes
  // the temporary preview files.
  FinishPrescan(m_Status, [this](const PrescanResult &result) { CompletePrescan(result); });
}

void TavroDialogPrescan::CompletePrescan(const PrescanResult &result) {
  tavro::clock::SleepMs(1000);
  if (NewStripPending) {
    NewStripPending = 0;
    ClearStrip();
  }
  // The frame the preview shows: the prescan's alignment may have moved the strip on.
  const int frame = TheScanner ? TheScanner->m_nImageOwnerKey : m_nStartFrameIndex;
  TavroImage *image = TavroDialogThumbnailPanel::AddImage(frame);
  if (image) image->LoadPrescanResult(result);
  RefreshCurrent();
  LoadCurrentImageSettings();
  if (FrameSettingsDialog) {
    FrameSettingsDialog->UpdateInformation();
    FrameSettingsDialog->UpdateOutputSize();
  }
  // A search that found no frame leaves one without width or height: the person is told,
  // with the preview shown, instead of meeting a Scan that writes nothing.
  const TavroImageFrame *found = image ? image->GetCurrentFrame() : nullptr;
  if (found && (found->m_nRight <= found->m_nLeft || found->m_nBottom <= found->m_nTop))
    tavro::msgbox::Show(OwnText("Own_PrescanNoFrame").utf8_string(), LangText("Base_AppName").utf8_string(),
                        tavro::msgbox::kOk);
}

void TavroDialogPrescan::OnButton(wxCommandEvent &event) {
  if (event.GetEventObject() == m_pButtonCancel) AskCancel();
}

void TavroDialogPrescan::OnTimer(wxTimerEvent &) {
  ProgressTick();
}

void TavroDialogPrescan::ConfirmedCancel() {
  if (TheScanner) TheScanner->m_bCancel = 1;
  m_pButtonCancel->Disable();
  ScanCancel = 1;
}
