// The menu commands (see menucommands.h).
#include "menucommands.h"
#include "prescanscanids.h"

#include "anyid.h"
#include "tavroglobals.h"
#include "tavromainstate.h"

namespace {

// Routes a menu command id through a table to a handler, which acts on the window through the
// MenuCommandWindow interface. Around the dispatch, Run resets the shared run counters and, on one
// model, changes the poll state. Handlers that open dialogs hide the companion windows first and
// restore them afterwards. The manual's path is chosen by model, then in some cases by language or
// customer.
constexpr int kMenuModelSlowPoll = 93;
constexpr int kMenuPollRunning = 1;
constexpr int kMenuPollSlow = 4;

bool In(int m, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == m) return true;
  return false;
}

}  // namespace

void MenuCommands::Run(int id) {
  static const IdRow<MenuCommands> kRows[] = {
      {1101, &MenuCommands::Prescan},
      {1102, &MenuCommands::Prescan},
      {1103, &MenuCommands::Prescan},
      {1104, &MenuCommands::Prescan},
      {1105, &MenuCommands::Prescan},
      {1106, &MenuCommands::Prescan},
      {1107, &MenuCommands::MultiPrescan},
      {1201, &MenuCommands::Scan},
      {1202, &MenuCommands::Scan},
      {1203, &MenuCommands::Scan},
      {1204, &MenuCommands::Scan},
      {1301, &MenuCommands::Focus},
      {1302, &MenuCommands::ManualFocus},
      {1303, &MenuCommands::Revert},
      {1304, &MenuCommands::Preference},
      {1305, &MenuCommands::Preference},
      {1306, &MenuCommands::Preference},
      {1307, &MenuCommands::Exit},
      {1401, &MenuCommands::View},
      {1402, &MenuCommands::View},
      {1403, &MenuCommands::View},
      {1404, &MenuCommands::View},
      {1405, &MenuCommands::View},
      {1406, &MenuCommands::View},
      {1500, &MenuCommands::ImageAdjustment},
      {1501, &MenuCommands::ImageAdjustment},
      {1502, &MenuCommands::ImageAdjustment},
      {1801, &MenuCommands::Exposure},
      {1901, &MenuCommands::Firmware},
      {1902, &MenuCommands::About},
      {1903, &MenuCommands::Manual},
  };
  // Reset before the dispatch, so each command starts as frame 1 of 1 and no counts from an
  // earlier run carry over.
  ScanRunFrameIndex = 1;
  ScanRunFrameCount = 1;
  // Read once, so the poll state is put back after the command whenever it was slowed before it,
  // even if the model code changes in between.
  const bool slow = m_w.ModelCode() == kMenuModelSlowPoll;
  if (slow) m_w.SetPollState(kMenuPollSlow);
  DispatchId(*this, kRows, id);
  if (slow) m_w.SetPollState(kMenuPollRunning);
}

void MenuCommands::Prescan(int id) {
  RunPrescanId(m_w, id);
}

void MenuCommands::MultiPrescan(int) {
  m_w.HideCompanions();
  m_w.HideUpdateDialog();  // and it stays hidden
  const std::vector<int> frames = m_w.RunMultiPrescanSetup();
  // An empty list starts no prescan and leaves NewStripPending as it was, but the companions still
  // come back. The flag is set before the prescan starts, so it already holds while the frames
  // run.
  if (!frames.empty()) {
    NewStripPending = 1;
    m_w.PrescanFrameList(frames);
  }
  m_w.RestoreCompanions();
}

void MenuCommands::Scan(int id) {
  RunScanId(m_w, id);
}

void MenuCommands::Focus(int) {
  m_w.AutoFocus();
  // Holder type 1 keeps its own focus flag and the other types share the second one. The type is
  // read after the focus run has returned.
  if (m_w.ScannerHolderType() == 1)
    PrescanFocusDone = 1;
  else
    PrescanFocusDoneOther = 1;
}

void MenuCommands::ManualFocus(int) {
  ModalDialog("TavroDialogManualFocus");
}

void MenuCommands::Revert(int) {
  m_w.RevertImage();
}

void MenuCommands::Preference(int id) {
  m_w.HideCompanions();
  // Ids 1304 to 1306 become film types 0 to 2, so the three must stay consecutive. The value is
  // set before the dialog runs.
  EditedFilmType = id - 1304;
  m_w.RunDialog("TavroDialogPreference");
  m_w.RestoreCompanions();
}

void MenuCommands::Exit(int) {
  m_w.CloseWindow();
}

void MenuCommands::View(int id) {
  switch (id) {
    case 1401: m_w.ZoomIn(); break;
    case 1402: m_w.ZoomOut(); break;
    case 1403: m_w.RotateLeft(); break;
    case 1404: m_w.RotateRight(); break;
    case 1405: m_w.FlipHorizontal(); break;
    case 1406: m_w.FlipVertical(); break;
  }
}

void MenuCommands::ImageAdjustment(int id) {
  // Ids 1500 to 1502 become pages 0 to 2.
  m_w.OpenImageAdjustment(id - 1500);
}

void MenuCommands::Exposure(int) {
  ModalDialog("TavroDialogExposureSetting");
  // Runs however the dialog ended, since RunDialog reports no result, and only after the
  // companions are back.
  m_w.ApplyExposureToPreview();
}

void MenuCommands::Firmware(int) {
  m_w.UpdateFirmware();
}

void MenuCommands::About(int) {
  ModalDialog("TavroDialogAbout");
}

void MenuCommands::ModalDialog(const char *name) {
  m_w.HideCompanions();
  m_w.RunDialog(name);
  m_w.RestoreCompanions();
}

void MenuCommands::Manual(int) {
  const std::filesystem::path path =
      ManualFolder() / ManualFile(m_w.ModelCode(), m_w.LanguageName(), m_w.Customer());
  std::error_code ec;
  // The error code overload does not throw: a path that cannot be examined counts as missing, as
  // does a folder of that name.
  if (std::filesystem::is_regular_file(path, ec))
    m_w.OpenDocument(path);
  else
    m_w.TellManualMissing(path);
}

std::filesystem::path ManualFolder() {
  return ProgramFolder / "pdf";
}

std::filesystem::path ManualFile(int m, const wxString &language, const wxString &customer) {
  namespace fs = std::filesystem;
  // German is tested before the customer, so a German QORV installation gets TavroScope-GER.pdf;
  // languages other than German get the English file unless the customer is QORV.
  auto byLanguage = [&](const char *folder) {
    const char *file = language == "German" ? "TavroScope-GER.pdf"
                       : customer == "QORV" ? "TavroScope-QORV.pdf"
                                            : "TavroScope-EN.pdf";
    return fs::path(folder) / file;
  };
  if (In(m, {46, 48, 54, 65, 70, 71, 90})) return byLanguage("ZJ");
  if (In(m, {47, 58, 81, 85, 89})) return byLanguage("MS");
  if (m == 49) return byLanguage("ZK");
  if (m == 60) return fs::path("120") / "TavroScope-60.pdf";
  if (m == 64) return fs::path("120") / "TavroScope-64.pdf";
  if (In(m, {67, 86})) return fs::path("120") / "TavroScope-67.pdf";
  if (In(m, {61, 66}))
    return fs::path("120") / (customer == "KYT" ? "TavroScope-KYT.pdf" : "TavroScope-66.pdf");
  if (m == 77) return fs::path("ARCH") / "ArchLens-EN.pdf";
  // Models not listed above, 93 for example, share this manual whatever the language or customer.
  return fs::path("ZMQA") / "TavroScope.pdf";
}
