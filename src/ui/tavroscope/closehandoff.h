// What the main window does when it closes, as a plain decision over a host: the timer
// stops, the settings are saved whenever the open loaded them (not while a scanner
// operation or a firmware update runs), a running update download is stopped and waited for, and
// what a download of this run left in the work folder is passed on: a firmware image
// written to the scanner, a software package handed to the updater program. Only files
// this run downloaded and verified are used, and each is hashed again first; a firmware
// image goes to the scanner as exactly the bytes that were hashed.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <filesystem>
#include <vector>

class CloseHost {
 public:
  virtual ~CloseHost() = default;
  virtual void StopTimer() = 0;
  virtual bool ScannerBusy() = 0;
  virtual bool FirmwareUpdating() = 0;
  virtual bool HandOverMode() = 0;
  virtual bool InitOk() = 0;
  // The open read the model's settings, so this run's values belong to a model file.
  virtual bool SettingsLoaded() = 0;
  virtual bool LanguageLoaded() = 0;
  virtual int ModelCode() = 0;
  virtual std::filesystem::path WorkFolder() = 0;
  virtual std::filesystem::path ProgramFolder() = 0;
  // A message box with the caption "Message", OK, centred, no parent.
  virtual void Message(const wxString &text) = 0;
  // Hides the frame-settings and thumbnail windows and saves the scan and language settings.
  virtual void HideCompanionsAndSave() = 0;
  // Saves the language chosen in this run alone (a start that failed loaded no settings).
  virtual void SaveLanguageChoice() = 0;
  // The update window's download runs (or was asked to stop and has not ended yet).
  virtual bool UpdateDownloadRunning() = 0;
  // Asks it to stop and runs the window modally until it has.
  virtual void WaitForUpdateDownload() = 0;
  // Reads and clears the connection-error flag.
  virtual bool TakeConnectionError() = 0;
  // The firmware dialog over an image already read and verified.
  virtual void WriteFirmware(const std::filesystem::path &path, const std::vector<uint8_t> &image) = 0;
  // Starts program with no arguments in folder, without waiting.
  virtual bool StartUpdater(const std::filesystem::path &program, const std::filesystem::path &folder) = 0;
};

// The updater's file name in the program folder.
constexpr const char *kUpdaterProgram = "TavroUpdate";

void RunCloseHandoff(CloseHost &host);
