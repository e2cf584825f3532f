// The firmware update window (see tavrodialogupdatefw.h).
#include "tavrodialogupdatefw.h"

#include <wx/filedlg.h>

#include "clock.h"
#include "msgbox.h"
#include "tavrolang.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogUpdateFW, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogUpdateFW::OnButton)
  EVT_TIMER(wxID_ANY, TavroDialogUpdateFW::OnTimer)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  constexpr int kPollerPause = 3;
  constexpr uint32_t kPauseSettleMs = 500;
  constexpr size_t kInquiryByte5 = 5;

  // A cancelled dialog gives an empty string, which StartUp takes as giving up the update.
  wxString ChooseWithFileDialog(wxWindow * parent) {
    wxFileDialog chooser(parent, "Select a file", wxEmptyString, wxEmptyString, "*.*",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    return chooser.ShowModal() == wxID_OK ? chooser.GetPath() : wxString();
  }

}  // namespace

// A replaceable hook: StartUp calls whatever is set here, and an unset function counts as a
// cancelled choice.
std::function<wxString(wxWindow *parent)> ChooseFirmwareFile = ChooseWithFileDialog;

TavroDialogUpdateFW::TavroDialogUpdateFW(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, "Upgrading firmware", wxDefaultPosition, wxSize(500, 150), wxCAPTION,
               "dialog"),
      m_timer(this) {
  m_pText = new wxStaticText(this, wxID_ANY,
                             "Upgrading the film scanner's firmware.  This will take\n"
                             "approximately 20 seconds.  Please wait...",
                             wxPoint(10, 10));
  m_pGauge = new wxGauge(this, wxID_ANY, 100, wxPoint(10, 80), wxSize(480, -1), wxGA_HORIZONTAL);
  m_pGauge->CentreOnParent(wxBOTH);
  CentreOnScreen(wxBOTH);
  // The work starts from the first tick, not from here, because End needs to know whether the
  // window is modal, and it cannot be modal before it is constructed.
  m_timer.Start(kTickMs);
}

TavroDialogUpdateFW::~TavroDialogUpdateFW() {
  m_timer.Stop();
  // The worker uses m_job, which OnTimer reads too, so it has to finish before the members go.
  m_pThread.reset();  // joins the worker
}

// To be called before the first tick. Empty bytes mean that StartUp reads the file at path itself,
// and an empty path makes it ask for one. Bytes that Assign refuses only mark the image as short;
// StartUp decides what follows.
void TavroDialogUpdateFW::SetImage(const wxString &path, const std::vector<uint8_t> &bytes) {
  m_strImagePath = path;
  m_bHaveBytes = !bytes.empty();
  m_bShortImage = m_bHaveBytes && !m_image.Assign(bytes.data(), bytes.size());
}

void TavroDialogUpdateFW::OnButton(wxCommandEvent &) {}

// The one way out. m_bEnded makes a tick still waiting in the queue harmless, and the return code
// is set separately so that a modeless caller can read it as well.
void TavroDialogUpdateFW::End(int code) {
  m_bEnded = true;
  m_timer.Stop();
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

void TavroDialogUpdateFW::FileError(const wxString &header) {
  tavro::msgbox::Show(
      FirmwareFileErrorText(header, m_strImagePath, LanguageName, LangText("Dialog_UpdateFW_NotFile"))
          .utf8_string(),
      "Message", tavro::msgbox::kOk);
  End(kFirmwareNotWritten);
}

// Checks in order the path, the image, its size, the model and the version, then starts the
// worker. Returns true only with the worker running; every false return has already gone through
// End, so the caller must not touch the job.
bool TavroDialogUpdateFW::StartUp() {
  // The file dialog and the message boxes run event loops of their own, in which ticks would
  // otherwise reach OnTimer and move the gauge before any write.
  m_timer.Stop();
  if (m_strImagePath.empty()) {
    m_strImagePath = ChooseFirmwareFile ? ChooseFirmwareFile(this) : wxString();
    if (m_strImagePath.empty()) {
      End(kFirmwareNotWritten);
      return false;
    }
  }
  if (!m_bHaveBytes) {
    switch (ReadFirmwareImage(std::filesystem::path(m_strImagePath.utf8_string()), m_image)) {
      case FirmwareFileStatus::Ok: break;
      case FirmwareFileStatus::CannotOpen: FileError("Open File Error :\n"); return false;
      // Not yet an error: whether a short image is acceptable depends on the model, which is
      // looked up next.
      case FirmwareFileStatus::TooShort: m_bShortImage = true; break;
    }
  }
  TavroScanner *scanner = TheScanner;
  const int model = scanner ? scanner->GetModelCode() : 0;
  if (m_bShortImage && !FirmwareUpdateTakesPath(model)) {
    // Nothing goes to the scanner: a cut image would be written padded with zeros.
    tavro::msgbox::Show(FirmwareSizeErrorText(m_strImagePath).utf8_string(), "Message", tavro::msgbox::kOk);
    End(kFirmwareNotWritten);
    return false;
  }
  const InquiryBlock inquiry = scanner ? scanner->Inquiry() : InquiryBlock{};
  const int byte5 = reinterpret_cast<const uint8_t *>(&inquiry)[kInquiryByte5];
  // A missing scanner ends here with the same message as a wrong model. Past this test the scanner
  // pointer is not null.
  if (!scanner || !IsFirmwareImageCompatible(model, m_image.Model(), byte5)) {
    FileError("Model Code Error :\n");
    return false;
  }
  const std::string revision = scanner->GetFirmwareVersion().utf8_string();
  if (IsFirmwareImageOlder(m_image.Version(), revision)) {
    wxString question = LangText("Dialog_UpdateFW_OldFile");
    // With false, Replace changes only the first match, so the order of the two calls matters:
    // "%s, %s" with scanner 1.10 and file 1.05 becomes "1.10, %s" and then "1.10, 1.05".
    question.Replace("%s", scanner->GetFirmwareVersion(), false);
    question.Replace("%s", wxString::FromUTF8(m_image.Version().c_str()), false);
    // Only an explicit No stops the update; an older image may be written if the user agrees.
    if (tavro::msgbox::Show(question.utf8_string(), LangText("Base_AppName").utf8_string(),
                            tavro::msgbox::kYesNo) == tavro::msgbox::kIdNo) {
      End(kFirmwareNotWritten);
      return false;
    }
  }
  if (IsFirmwareGroupA(model)) {
    // The poll state is changed and given 500 ms to take effect before the worker starts to use
    // the scanner.
    scanner->m_nPollState = kPollerPause;
    tavro::clock::SleepMs(kPauseSettleMs);
  }
  m_pThread = std::make_unique<ThreadUpdateFW>(*scanner, m_image, m_strImagePath, m_job);
  m_pThread->SetStartFlag();
  m_timer.Start(kTickMs);
  return true;
}

void TavroDialogUpdateFW::OnTimer(wxTimerEvent &) {
  if (m_bEnded) return;
  if (!m_bStarted) {
    // Set before the call, not after, so that a tick arriving while StartUp waits for the user
    // cannot start it a second time.
    m_bStarted = true;
    if (!StartUp()) return;
  }
  if (m_job.done) {
    // Stopped before the message box, whose event loop would otherwise deliver further ticks that
    // find the job done and open the box again.
    m_timer.Stop();
    const wxString caption = LangText("Base_AppName");
    if (m_job.result) {
      tavro::msgbox::Show(LangText("Dialog_UpdateFW_Success").utf8_string(), caption.utf8_string(),
                          tavro::msgbox::kOk);
    } else {
      tavro::msgbox::Show(LangText("Dialog_UpdateFW_Fail").utf8_string(), caption.utf8_string(),
                          tavro::msgbox::kOk);
      LogFirmwareFailure(TheScanner);
    }
    // The same code is returned after a failed write: it tells that a write was tried, and only
    // the message and the log tell how it went.
    End(kFirmwareWritten);
    return;
  }
  // The gauge climbs by one each tick and is held at its range: 99 becomes 100, and 100 stays 100
  // until the job is done.
  m_job.progress = std::min(m_job.progress.load() + 1, 100);
  m_pGauge->SetValue(m_job.progress);
}
