// The main window's service actions (see tavromain_service.h) and TavroMain's members
// that run them on the program's scanner, message boxes and dialogs.
#include "tavromain_service.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <system_error>

#include "msgbox.h"
#include "tavrodialogcalibration.h"
#include "tavrodialogpreference.h"
#include "tavrodialogupdatefw.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace fs = std::filesystem;

namespace {

// Runs the calibration, the firmware update, the preference dialog and the start-up clean-up as
// free functions that reach windows and scanner through a ServiceHost, or delete files through a
// callback. For the dialog actions a TavroMain member wraps itself in a short-lived
// MainServiceHost and hands it over, so the order of warnings, hiding and dialogs is decided in
// the functions while the host forwards. The holder and calibration flags are read from the
// scanner at each call, so their answer can change while a message box is open. The preference
// action also talks to its dialog through globals.
constexpr int kModelHolderConfirm = 88;
const int kHolderWarningModels[] = {60, 61, 64, 66, 67};

}  // namespace

void RunCalibrate(ServiceHost &host) {
  const wxString caption = host.Text("Base_AppName");
  const wxString warning = host.Text("Dialog_Calibrate_WarningMsg");
  if (host.ModelCode() == kModelHolderConfirm) {
    if (host.Message(warning, caption, tavro::msgbox::kOkCancel, true) == tavro::msgbox::kIdCancel) return;
    host.ClearHolderInserted();  // the user confirmed that the holder is out
  }
  // With calibration asked for, a holder warning is needed only while it is still asked.
  const bool asked = host.NeedsCalibration();
  // asked is fixed at entry while both flags are read anew on each pass. If calibration was not
  // asked for at entry, the holder flag alone decides.
  auto holderIn = [&] { return host.HolderInserted() && (!asked || host.NeedsCalibration()); };
  // With a holder that stays in, shown runs from 0 to 5 for six warnings; at 6 the error box
  // appears and the calibration dialog is never opened.
  for (int shown = 0; holderIn(); ++shown) {
    if (shown == kCalibrationWarnings) {
      host.Message("Error", caption, tavro::msgbox::kOk, true);
      return;
    }
    host.Message(warning, caption, tavro::msgbox::kOk, true);
  }
  host.RunCalibrationDialog();
}

void RunUpdateFirmware(ServiceHost &host, const wxString &path) {
  host.HideCompanions();
  const int model = host.ModelCode();
  // The warning does not block: the firmware dialog opens after it, whether or not the holder was
  // taken out.
  if (std::find(std::begin(kHolderWarningModels), std::end(kHolderWarningModels), model) !=
          std::end(kHolderWarningModels) &&
      host.HolderInserted()) {
    host.Message(host.Text("Dialog_RemoveHolder_WarningMsg"), host.Text("Base_AppName"), tavro::msgbox::kOk,
                 false);
  }
  const int code = host.RunFirmwareDialog(path);
  host.RestoreCompanions();
  // Closing comes last, after the companions are restored; with another end code the main window
  // stays open.
  if (code == kFirmwareDialogOk) host.CloseWindow();
}

void RunOpenPreferences(ServiceHost &host) {
  PreferenceFromToolPanel = true;
  host.HideCompanions();
  // Both globals are set before the dialog is created. The flag is dropped only after the modal
  // call has returned.
  EditedFilmType = FilmTypeIndex;
  host.RunPreferenceDialog();
  host.RestoreCompanions();
  PreferenceFromToolPanel = false;
}

int CleanStaleWorkFiles(const fs::path &workFolder, int maxWidth, const fs::path &outputFolder,
                        const std::function<bool(const fs::path &)> &remove) {
  const std::string w = std::to_string(maxWidth);
  const char *const keptNames[] = {
      // the eight kept .raw files
      "white_x%_y20.raw", "dark_x%_y20.raw", "out_x%_y1_d24_white_gain.raw", "out_x%_y1_d24_ir_gain.raw",
      "out_x%_y1_d24_white_dc.raw", "out_x%_y1_d24_ir_dc.raw", "out_x%_y1000_b24.raw",
      "out_x%_y400_b24_FindEdge.raw",
      // the three kept .txt files, and the scan-process log the start-up has just begun
      "DarkShadingTxtData.txt", "ShadingTxtData.txt", "InitialStep.txt", "ScanProcessInfo.txt"};
  // Full paths under workFolder, to be compared with paths iterated from the same folder, so both
  // sides carry the same prefix. With maxWidth 5000, "white_x%_y20.raw" is kept as
  // "white_x5000_y20.raw".
  std::set<std::string> kept;
  for (const char *name : keptNames) {
    std::string n = name;
    const size_t at = n.find('%');
    if (at != std::string::npos) n.replace(at, 1, w);
    kept.insert((workFolder / n).string());
  }

  std::error_code ec;
  // equivalent compares the folders themselves, so two spellings of one folder match; a comparison
  // that fails gives false.
  const bool scansHere = !outputFolder.empty() && fs::equivalent(workFolder, outputFolder, ec);
  if (scansHere) TAVRO_LOG(1, "DeleteStaleWorkFiles: the output folder is the work folder, *.tif kept");

  int failed = 0;
  // An unreadable folder ends the loop without an exception. increment resets ec, so an entry
  // whose type can't be read is skipped and does not stop the walk.
  for (fs::directory_iterator it(workFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool tif = ext == ".tif";
    const bool listed = ext == ".raw" || ext == ".tab" || ext == ".txt";
    if (!(tif && !scansHere) && !listed) continue;
    if (kept.count(it->path().string())) continue;
    if (!remove(it->path())) ++failed;
  }
  if (failed) TAVRO_LOGF(1, "DeleteStaleWorkFiles: %d files could not be deleted", failed);
  return failed;
}

namespace {

// The service actions' view of the program's scanner, message boxes and dialogs.
class MainServiceHost : public ServiceHost {
 public:
  explicit MainServiceHost(TavroMain &w, std::vector<uint8_t> verified = {})
      : m_w(w), m_verified(std::move(verified)) {}
  // Without a scanner the model is 0, which matches none of the models tested above.
  int ModelCode() override { return TheScanner ? TheScanner->GetModelCode() : 0; }
  bool HolderInserted() override { return TheScanner && TheScanner->m_bReady; }
  void ClearHolderInserted() override {
    if (TheScanner) TheScanner->m_bReady = 0;
  }
  bool NeedsCalibration() override { return TheScanner && TheScanner->m_bNeedCalibration; }
  wxString Text(const char *key) override { return LangText(key); }
  int Message(const wxString &text, const wxString &caption, int style, bool) override {
    return tavro::msgbox::Show(text.utf8_string(), caption.utf8_string(), style);
  }
  void RunCalibrationDialog() override {
    TavroDialogCalibration dialog(&m_w);
    dialog.ShowModal();
  }
  int RunFirmwareDialog(const wxString &path) override {
    TavroDialogUpdateFW dialog(&m_w);
    // An empty path opens the dialog with no image preset.
    if (!path.empty()) dialog.SetImage(path, m_verified);
    return dialog.ShowModal();
  }
  void RunPreferenceDialog() override {
    TavroDialogPreference dialog(&m_w);
    dialog.ShowModal();
  }
  void HideCompanions() override { m_w.HideCompanionWindows(); }
  void RestoreCompanions() override { m_w.RestoreCompanionWindows(); }
  void CloseWindow() override { m_w.Close(false); }

 private:
  TavroMain &m_w;
  std::vector<uint8_t> m_verified;
};

}  // namespace

void TavroMain::Calibrate() {
  MainServiceHost host(*this);
  RunCalibrate(host);
}

void TavroMain::DeleteStaleWorkFiles() {
  if (WorkFolder.empty()) return;
  const int width = TheScanner ? TheScanner->Inquiry().maxWidth : 0;
  // The error_code form turns a failed deletion into false, which CleanStaleWorkFiles counts
  // before going on with the next file.
  CleanStaleWorkFiles(WorkFolder, width, PicturesFolder, [](const fs::path &p) {
    std::error_code ec;
    return fs::remove(p, ec);
  });
}

void TavroMain::UpdateFirmware(const wxString &path) {
  MainServiceHost host(*this);
  RunUpdateFirmware(host, path);
}

void TavroMain::UpdateFirmware(const wxString &path, const std::vector<uint8_t> &verifiedImage) {
  // The host takes its own copy of the image and keeps it until the update has run.
  MainServiceHost host(*this, verifiedImage);
  RunUpdateFirmware(host, path);
}

void TavroMain::OpenPreferences() {
  MainServiceHost host(*this);
  RunOpenPreferences(host);
}
