// The About dialog (see tavrodialogabout.h).
#include "tavrodialogabout.h"

#include <wx/statbox.h>
#include <wx/utils.h>

#include "controlfit.h"
#include "anyid.h"
#include "launch.h"
#include "msgbox.h"
#include "mystatic.h"
#include "scannerio.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavromain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "desktopopen.h"

// Fills the About dialog from the operating system, the settings and the scanner, and gives
// engineer mode its way back into the running windows. The constructor publishes the dialog in
// AboutDialog, and ProgramEngineerHost uses that pointer to change the title and version label of
// the open dialog. Driver commands pass through SendLocked, which needs a bound scanner and takes
// its lock. Clicks arrive at two catch-all handlers: OnButton picks a method by control id, and
// OnLeftDClick picks an action by position.
TavroDialogAbout *AboutDialog = nullptr;
uint32_t ScanCounter = 0;

// clang-format off
wxBEGIN_EVENT_TABLE(TavroDialogAbout, wxDialog)
  EVT_BUTTON(wxID_ANY, TavroDialogAbout::OnButton)
  EVT_LEFT_DCLICK(TavroDialogAbout::OnLeftDClick)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
  constexpr uint8_t kEepromRevision = 27;
  constexpr int kInquiryByteEeprom = 6;  // inquiry data byte 5, after the block's length byte

  bool Bound() {
    return TheScanner && TheScanner->m_pFunc;
  }

  // A driver command under the scanner lock; false without a bound entry.
  bool SendLocked(int command, void *data) {
    // Tested before the lock is built, because the lock is given TheScanner and Send needs the
    // bound entry.
    if (!Bound()) return false;
    // Held until the return, so the whole driver call runs under it.
    TavroScannerAutoLock lock(TheScanner);
    return TheScanner->Send(command, data);
  }

  // Copies the product field up to its first NUL or its end, so a name that fills the field needs
  // no terminator. Without a scanner the result is empty.
  wxString ProductIdentification() {
    if (!TheScanner) return {};
    wxString id;
    const InquiryBlock inquiry = TheScanner->Inquiry();
    for (char c : inquiry.product) {
      if (c == '\0') break;
      id += wxUniChar(static_cast<unsigned char>(c));
    }
    return id;
  }

  void OpenFolder(const std::filesystem::path &folder) {
    OpenOnDesktop(folder, DesktopTarget::Folder);
  }

}  // namespace

wxString ProgramEngineerHost::Text(const char *key) {
  return LangText(key);
}
void ProgramEngineerHost::SetMainTitle(const wxString &title) {
  if (MainWindow) MainWindow->SetTitle(title);
}
void ProgramEngineerHost::SetAboutTitle(const wxString &title) {
  if (AboutDialog) AboutDialog->SetTitle(title);
}
// The label is tested as well as the dialog: AboutDialog is set at the top of the constructor,
// well before the label is made.
void ProgramEngineerHost::SetVersionText(const wxString &text) {
  if (AboutDialog && AboutDialog->m_pTextSoftwareVersion) AboutDialog->m_pTextSoftwareVersion->SetLabel(text);
}
void ProgramEngineerHost::SetLogFolder() {
  if (TheScanner) TheScanner->SetLogFolder();
}
int ProgramEngineerHost::ModelCode() {
  return TheScanner ? TheScanner->GetModelCode() : 0;
}
// Reads one byte of the inquiry block by its raw offset, so the result depends on InquiryBlock
// keeping its byte layout. No scanner counts as no match.
bool ProgramEngineerHost::Eeprom27() {
  if (!TheScanner) return false;
  const InquiryBlock inquiry = TheScanner->Inquiry();
  return reinterpret_cast<const uint8_t *>(&inquiry)[kInquiryByteEeprom] == kEepromRevision;
}
// The command takes no data buffer; the answer is the return value of Send. False therefore means
// either a clear flag or no bound scanner.
bool ProgramEngineerHost::HardwareFlag() {
  return SendLocked(ID_GetHardwareFlag, nullptr);
}

// Places everything by hand in client coordinates: captions at x 30, values at x 300, rows 30
// pixels apart. A new row has to fit inside the fixed height of its box.
TavroDialogAbout::TavroDialogAbout(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, LangText("Dialog_About"), wxDefaultPosition, wxSize(600, 510), wxCAPTION,
               "dialog") {
  AboutDialog = this;
  const int cw = GetClientSize().GetWidth();
  const int ch = GetClientSize().GetHeight();
  const int model = TheScanner ? TheScanner->GetModelCode() : 0;
  const bool plus = IsPlusModel(model);

  m_pButtonOK = new wxButton(this, ID_ButtonOK, LangText("Base_OK"), wxPoint(500, 430));
  const wxSize ok = m_pButtonOK->GetSize();
  // Moved only after creation, because the width follows the translated caption. The right margin
  // is 20 and the bottom margin 10; okY then puts the two folder buttons on the same line.
  m_pButtonOK->Move(cw - ok.GetWidth() - 20, ch - ok.GetHeight() - 10);
  const int okY = m_pButtonOK->GetPosition().y;

  auto label = [this](const wxString &text, int x, int y) {
    return new wxStaticText(this, wxID_ANY, text, wxPoint(x, y));
  };
  m_pBoxSystemInfo = new MyStaticBox(this, wxID_ANY, LangText("Dialog_About_SystemInformation"),
                                     wxPoint(20, 20), wxSize(cw - 40, 110));
  label(LangText("Dialog_About_OS"), 30, 40);
  int major = 0, minor = 0, micro = 0;
  wxGetOsVersion(&major, &minor, &micro);
  label(AboutOsDescription(wxGetOsDescription(), micro), 300, 40);
  label(LangText("Dialog_About_Host"), 30, 70);
  label(wxGetHostName(), 300, 70);

  new wxStaticBox(this, wxID_ANY, LangText("Dialog_About_ProductInformation"), wxPoint(20, 140),
                  wxSize(cw - 40, 170));
  label(LangText("Dialog_About_ProductName"), 30, 160);
  label(wxString::Format("%s v%s", "TavroScope", kSoftwareVersion), 300, 160);
  label(LangText("Dialog_About_ModelName"), 30, 190);
  label(ProductIdentification() + (plus ? " Plus" : ""), 300, 190);
  label(LangText("Dialog_About_HardwareVersion"), 30, 220);
  label(wxString::Format("%d", model), 300, 220);
  // Plus models get no firmware row. The rows below keep their fixed positions, so the line at y
  // 250 stays empty for them.
  if (!plus) {
    label(LangText("Dialog_About_FirmwareVersion"), 30, 250);
    label(TheScanner ? TheScanner->GetFirmwareVersion() : wxString(), 300, 250);
  }
  m_pLabelSoftwareVersion =
      new MyStaticText(this, wxID_ANY, LangText("Dialog_About_SoftwareVersion"), wxPoint(30, 280));
  m_pTextSoftwareVersion = label(FullSoftwareVersion(), 300, 280);
  // The release note button follows the real width of the version text. GetRight is the last pixel
  // inside the rectangle, so with the text at x 300 and 80 wide it gives 379, and the button
  // starts at 399, leaving a gap of 19 pixels.
  const wxRect version = m_pTextSoftwareVersion->GetRect();
  m_pButtonReleaseNote = new wxButton(this, ID_ButtonReleaseNote, LangText("Dialog_About_ReleaseNote"),
                                      wxPoint(version.GetRight() + 1 + 19, version.GetTop() - 5));

  new wxStaticBox(this, wxID_ANY, LangText("Dialog_About_DeviceInformation"), wxPoint(20, 320),
                  wxSize(cw - 40, 110));
  label(LangText("Dialog_About_DeviceType"), 30, 340);
  label("USB", 300, 340);
  label(LangText("Dialog_About_DeviceOptical"), 30, 370);
  label(wxString::Format("%d", TheScanner ? TheScanner->Inquiry().baseResolution : 0), 300, 370);
  label(LangText("Dialog_About_DeviceScanCount"), 30, 400);
  uint32_t counter = 0;
  // The driver writes the count through the pointer, and the value is used only when the command
  // succeeded; otherwise both ScanCounter and the label get 0.
  ScanCounter = SendLocked(ID_GetScanCounter, &counter) ? counter : 0;
  m_pTextScanCount = label(wxString::Format("%d", static_cast<int>(ScanCounter)), 300, 400);

  m_pButtonOpenBackup = new wxButton(this, ID_ButtonOpenBackup, "Open backup Folder", wxPoint(50, okY));
  m_pButtonOpenTemp = new wxButton(this, ID_ButtonOpenTemp, "Open Temp Folder", wxPoint(200, okY));

  // The mode can already be on when the dialog opens, so the title is set here as well as through
  // the host on a switch.
  if (DebugFlag) {
    SetTitle(LangText("Dialog_About") + "-Engineer Mode");
    m_pTextSoftwareVersion->SetLabel(FullSoftwareVersion());
  }
  Centre(wxBOTH);
  KeepControlsToBestSize(this);  // every text whole in every language
}

// Cleared only while it still points here: a dialog built later has already put its own address
// there, and that must survive.
TavroDialogAbout::~TavroDialogAbout() {
  if (AboutDialog == this) AboutDialog = nullptr;
}

// The event table sends the click of any button here, and the row with the matching id names the
// method. A new button needs its id in the enum and a row in this table.
void TavroDialogAbout::OnButton(wxCommandEvent &event) {
  static const AnyIdRow<TavroDialogAbout, wxCommandEvent> kRows[] = {
      {ID_ButtonOK, &TavroDialogAbout::OnButtonOK},
      {ID_ButtonOpenTemp, &TavroDialogAbout::OnButtonOpenTemp},
      {ID_ButtonOpenBackup, &TavroDialogAbout::OnButtonOpenBackup},
      {ID_ButtonReleaseNote, &TavroDialogAbout::OnButtonReleaseNote},
  };
  DispatchAnyId(*this, kRows, event);
}

// EndModal may only be called on a modal dialog. A modeless one is just hidden, so it stays alive,
// AboutDialog stays set, and the return code can still be read.
void TavroDialogAbout::OnButtonOK(wxCommandEvent &) {
  SetReturnCode(kEndOk);
  if (IsModal())
    EndModal(kEndOk);
  else
    Hide();
}

void TavroDialogAbout::OnButtonOpenTemp(wxCommandEvent &) {
  OpenFolder(LocalAppDataFolder / "TavroScope5");
}

void TavroDialogAbout::OnButtonOpenBackup(wxCommandEvent &) {
  OpenFolder(LocalAppDataFolder / "TRS_BACKUP");
}

void TavroDialogAbout::OnButtonReleaseNote(wxCommandEvent &) {
  // Only a web address is handed to the desktop.
  const wxString page = SupportWebPage;
  // The comparison is case-sensitive, and a page with any other beginning goes to the log line
  // instead.
  if (page.StartsWith("https://") || page.StartsWith("http://"))
    tavro::launch::OpenWithDesktop(page.utf8_string());
  else
    TAVRO_LOG(1, "About: no support web page is set");
}

void TavroDialogAbout::OnLeftDClick(wxMouseEvent &event) {
  // The width of the top box is passed on so that the classification can depend on the actual
  // layout; it is 0 if the box does not exist.
  const int boxWidth = m_pBoxSystemInfo ? m_pBoxSystemInfo->GetSize().GetWidth() : 0;
  switch (ClassifyAboutDoubleClick(event.GetX(), event.GetY(), boxWidth)) {
    case AboutClick::EngineerMode: {
      // The host holds no data of its own, so a temporary one is enough; its calls come back to
      // this dialog through AboutDialog.
      ProgramEngineerHost host;
      ToggleEngineerModeAbout(host);
      break;
    }
    case AboutClick::ClearCounter:
      if (tavro::msgbox::Show("Do you really want to clear scan counter to 0 ? ", "Warning",
                              tavro::msgbox::kYesNo | tavro::msgbox::kIconWarning) == tavro::msgbox::kIdYes)
        SendLocked(ID_ClearScanCounter, nullptr);
      break;
    case AboutClick::None: break;
  }
}
