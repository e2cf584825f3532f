// The new-version window (see tavrodialogupdatechecking.h).
#include "tavrodialogupdatechecking.h"

#include <wx/settings.h>

#include "controlfit.h"
#include "anyid.h"
#include "maintimer.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "updatecheck.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogUpdateChecking, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogUpdateChecking::OnButton)
  EVT_SIZE(TavroDialogUpdateChecking::OnSize)
  EVT_TIMER(wxID_ANY, TavroDialogUpdateChecking::OnTimer)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  // Skip and Quit share the spot at x = 500 and Update sits 100 pixels to its left. The gauge runs
  // from x = 20 for 500 - 100 - 40 = 360 pixels, so it ends at 380, 20 short of Update.
  const wxSize kButtonSize(90, 30);
  constexpr int kButtonRow = 360;
  constexpr int kSkipX = 500;
  constexpr int kNoteStep = 18;
}  // namespace

// Keeps the order of the items and drops those past kMaxNotes: twelve items give ten lines, an
// empty list gives none.
std::vector<wxString> ReleaseNoteLines(const std::vector<wxString> &items) {
  std::vector<wxString> lines;
  for (size_t i = 0; i < items.size() && i < TavroDialogUpdateChecking::kMaxNotes; ++i)
    lines.push_back(wxString(wxUniChar(0x25CF)) + " " + items[i]);
  return lines;
}

// The sequence is built on *m_pFetcher, so a null fetcher has to be replaced before the body runs.
// Members are destroyed in reverse order of declaration, which lets the fetcher outlive the
// sequence that uses it.
TavroDialogUpdateChecking::TavroDialogUpdateChecking(wxWindow *parent, std::unique_ptr<UpdateFetcher> fetcher)
    : wxDialog(parent, wxID_ANY, LangText("Base_AppName"), wxDefaultPosition, wxSize(640, 450), wxCAPTION,
               "dialog"),
      m_timer(this),
      m_pFetcher(fetcher ? std::move(fetcher) : std::make_unique<CurlFetcher>()) {
  // A connected scanner decides the model; the stored ModelCode stands in when there is none.
  const int model = TheScanner ? TheScanner->GetModelCode() : ModelCode;
  m_pSequence = std::make_unique<UpdateDownloadSequence>(*m_pFetcher, WorkFolder, model);

  m_pButtonHide = new wxButton(this, wxID_ANY, "Hide", wxPoint(30, 120));
  m_pButtonHide->Disable();
  m_pButtonHide->Hide();

  wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  bold.MakeBold();
  bold.SetPointSize(bold.GetPointSize() + 4);
  auto *heading = new wxStaticText(this, wxID_ANY, LangText("Dialog_UploadChecking_Title"), wxPoint(20, 15));
  heading->SetFont(bold);
  // Each text is placed from the bottom edge of the one above, so a taller font or translation
  // pushes the following ones down instead of being covered.
  int bottom = heading->GetRect().GetBottom();
  auto *newVersion = new wxStaticText(this, wxID_ANY,
                                      LangText("Dialog_UploadChecking_NewVersion") + " " +
                                          LangText("Dialog_UploadChecking_TRS") + NewVersionText,
                                      wxPoint(25, bottom + 21));
  bottom = newVersion->GetRect().GetBottom();
  auto *installed = new wxStaticText(
      this, wxID_ANY,
      LangText("Dialog_UploadChecking_YousVersion") + " " + LangText("Dialog_UploadChecking_TRS") + "5.20.80",
      wxPoint(20, bottom + 5));
  bottom = installed->GetRect().GetBottom();

  // One of the two updates is enough to offer Update; the notes and the choice of buttons below
  // both hang on this flag.
  const bool offered = SoftwareUpdateAvailable || FirmwareUpdateAvailable;
  if (offered) {
    m_pTextNotesHeading = new wxStaticText(this, wxID_ANY, LangText("Dialog_UploadChecking_VersionInfo"),
                                           wxPoint(20, bottom + 43));
    int y = m_pTextNotesHeading->GetRect().GetBottom() + 4;
    // The note rows have a fixed pitch, so ten notes put the last one 9 * 18 = 162 pixels below
    // the first.
    for (const wxString &line : ReleaseNoteLines(ReleaseNoteList)) {
      m_noteTexts.push_back(new wxStaticText(this, wxID_ANY, line, wxPoint(20, y)));
      y += kNoteStep;
    }
  }

  m_pButtonSkip = new wxButton(this, wxID_ANY, "Skip", wxPoint(kSkipX, kButtonRow), kButtonSize);
  m_pButtonQuit = new wxButton(this, wxID_ANY, "Quit", wxPoint(kSkipX, kButtonRow), kButtonSize);
  m_pButtonUpdate = new wxButton(this, wxID_ANY, "Update", wxPoint(kSkipX - 100, kButtonRow), kButtonSize);
  m_pButtonCancel =
      new wxButton(this, wxID_ANY, "Remind me later",
                   wxPoint(m_pButtonUpdate->GetRect().GetRight() + 99, kButtonRow), kButtonSize);
  // All start hidden because Skip and Quit lie on the same spot; the branch below shows the set
  // that fits, never both of them.
  for (wxButton *b : {m_pButtonSkip, m_pButtonQuit, m_pButtonUpdate, m_pButtonCancel}) b->Hide();

  m_pGauge =
      new wxGauge(this, wxID_ANY, 100, wxPoint(20, 370), wxSize(kSkipX - 100 - 40, -1), wxGA_HORIZONTAL);
  m_pGauge->Hide();

  if (offered) {
    m_pButtonSkip->Show();
    m_pButtonUpdate->Show();
  } else {
    m_pButtonQuit->Show();
    m_pTextPass = new wxStaticText(this, wxID_ANY, LangText("Dialog_UploadChecking_Pass"),
                                   wxPoint(20, kButtonRow - 22));
    m_pTextPass->SetForegroundColour(wxColour(0, 128, 0));
  }
  CentreOnScreen(wxBOTH);
  KeepControlsToBestSize(this);  // every text whole in every language
}

TavroDialogUpdateChecking::~TavroDialogUpdateChecking() {
  // Stopped first, so that no tick asks the sequence for its state once it is gone.
  m_timer.Stop();
  m_pSequence.reset();  // stops and joins a running download
}

void TavroDialogUpdateChecking::OnSize(wxSizeEvent &) {}

// EndModal is valid only inside a modal loop, hence the double condition. Otherwise the window is
// merely hidden and keeps its state, including a sequence that can be started again.
void TavroDialogUpdateChecking::Leave() {
  if (m_bExitMode && IsModal())
    EndModal(kExitCode);
  else
    Hide();
}

// Stores both offered versions along with the flag, so that the choice is tied to these versions
// and not to a later offer.
void TavroDialogUpdateChecking::RecordIgnored(bool ignore) {
  IgnorSWVersion = NewSoftwareVersion;
  IgnorFWVersion = NewFirmwareVersion;
  IgnorThisUpdate = ignore;
}

// The buttons are all created with wxID_ANY, so the sender is told by its pointer and not by its
// id.
void TavroDialogUpdateChecking::OnButton(wxCommandEvent &event) {
  wxObject *source = event.GetEventObject();
  if (source == m_pButtonUpdate) {
    // A second press during a download must not start another one.
    if (m_pSequence->State() == kDownloadRunning) return;
    m_pGauge->Show();
    IgnorThisUpdate = false;
    // The timer runs only when the sequence reports a start; without it nothing would move the
    // gauge or notice the end.
    if (m_pSequence->Update()) {
      m_pButtonHide->Enable();
      m_timer.Start(kTickMs);
    }
  } else if (source == m_pButtonSkip || source == m_pButtonQuit) {
    // Leave does not end this handler, even in exit mode: EndModal only asks the loop to finish,
    // so the stop and the record below still take place. Quit records the versions as Skip does.
    Leave();
    m_pSequence->Stop();
    m_pGauge->Hide();
    RecordIgnored(true);
  }
}

void TavroDialogUpdateChecking::OnTimer(wxTimerEvent &) {
  // The gauge is read before OnTick, which may move the sequence on to its next download or to its
  // end.
  m_pGauge->SetValue(m_pSequence->Gauge());
  switch (m_pSequence->OnTick()) {
    // Another download of the same sequence has begun or is still going, so the timer has to keep
    // ticking.
    case UpdateDownloadSequence::Tick::Running:
    case UpdateDownloadSequence::Tick::NextStarted: return;
    case UpdateDownloadSequence::Tick::Completed:
      m_timer.Stop();
      Leave();
      return;
    // The window may be shown again after a failure, so the gauge and the Hide button go back to
    // their starting state before it leaves.
    case UpdateDownloadSequence::Tick::Failed:
      m_timer.Stop();
      m_pGauge->SetValue(0);
      m_pButtonHide->Disable();
      Leave();
      return;
    // Nothing is running. Outside exit mode the window stays as it is, which is why Leave is not
    // called; in exit mode this tick is what releases the modal loop.
    case UpdateDownloadSequence::Tick::Idle:
      m_timer.Stop();
      if (m_bExitMode && IsModal()) EndModal(kExitCode);
      return;
  }
}
