// The main window's close steps (see closehandoff.h).
#include "closehandoff.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "tavrofetch.h"
#include "tavrolog.h"
#include "updatecheck.h"
#include "updatedownload.h"

namespace fs = std::filesystem;

namespace {

// Every existence test opens the file: a file that cannot be read counts as absent.
bool Exists(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return static_cast<bool>(in);
}

// The file's bytes, when it was verified in this run and still has the size and digest
// it had then.
bool ReadVerified(const fs::path &p, std::vector<uint8_t> &bytes) {
  DownloadCheck check;
  if (!VerifiedDownload(p, check)) {
    TAVRO_LOGF(1, "%s was not downloaded in this run: not used", p.filename().string().c_str());
    return false;
  }
  std::ifstream in(p, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (static_cast<int64_t>(bytes.size()) != check.size ||
      Sha256Hex(bytes.data(), bytes.size()) != check.sha256) {
    TAVRO_LOGF(1, "%s changed after its download: not used", p.filename().string().c_str());
    return false;
  }
  return true;
}

}  // namespace

void RunCloseHandoff(CloseHost &host) {
  host.StopTimer();
  const fs::path work = host.WorkFolder();
  if (!host.ScannerBusy() && !host.FirmwareUpdating()) {
    if (host.HandOverMode() && Exists(work / "image_exit.tmp")) {
      host.Message("Import TavroScope fail , Please import again .");
      return;
    }
    // A scanner lost during the run still had its settings loaded: this run's changes are
    // saved; the rest of the close needs the scanner.
    if (host.SettingsLoaded() && host.LanguageLoaded())
      host.HideCompanionsAndSave();
    else if (host.LanguageLoaded())
      host.SaveLanguageChoice();  // the person's choice of language outlasts a failed start
    if (!host.InitOk() || !host.LanguageLoaded()) return;
  }

  if (host.UpdateDownloadRunning()) {
    host.WaitForUpdateDownload();
    if (host.TakeConnectionError()) host.Message("Error connect to server");
  }

  std::error_code ec;
  if (host.InitOk()) {
    const int model = host.ModelCode();
    const fs::path marker = work / FirmwareMarkerName(model);
    const fs::path image = work / FirmwareImageName(model);
    if (Exists(marker)) {
      fs::remove(marker, ec);
      if (Exists(image)) {
        std::vector<uint8_t> bytes;
        if (ReadVerified(image, bytes)) host.WriteFirmware(image, bytes);
        fs::remove(image, ec);
      }
    }
  }

  const fs::path marker = work / kSoftwareMarkerName;
  const fs::path package = work / kSoftwarePackageName;
  if (Exists(marker)) {
    fs::remove(marker, ec);
    std::vector<uint8_t> bytes;
    if (Exists(package) && ReadVerified(package, bytes)) {
      if (!host.StartUpdater(host.ProgramFolder() / kUpdaterProgram, work))
        TAVRO_LOG(1, "The updater could not be started");
    }
  }
}
