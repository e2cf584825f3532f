// The main window's service actions as plain functions: the calibration with its
// film-holder warnings, the start-up clean-up of stale work files, the firmware update
// and the preference dialog of the tool panel's upload buttons. They act through a
// ServiceHost (the scanner's status flags, the message boxes, the dialogs and the
// window), so tests drive them with a fake; TavroMain's members only adapt.
#pragma once

#include <wx/string.h>

#include <filesystem>
#include <functional>

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  virtual int ModelCode() = 0;
  // The scanner's holder-inserted flag (status bit 0x02) and needs-calibration flag
  // (status bit 0x80), read afresh at every call.
  virtual bool HolderInserted() = 0;
  virtual void ClearHolderInserted() = 0;
  virtual bool NeedsCalibration() = 0;
  virtual wxString Text(const char *key) = 0;
  // A message box with a style of tavro::msgbox; parented tells whether the main window
  // is its parent. Returns the answer (tavro::msgbox::kId...).
  virtual int Message(const wxString &text, const wxString &caption, int style, bool parented) = 0;
  // The modal dialogs: each is created, shown and destroyed by the call.
  virtual void RunCalibrationDialog() = 0;
  virtual int RunFirmwareDialog(const wxString &path) = 0;  // its end code
  virtual void RunPreferenceDialog() = 0;
  virtual void HideCompanions() = 0;
  virtual void RestoreCompanions() = 0;
  // Asks the main window to close without forcing it.
  virtual void CloseWindow() = 0;
};

// The warnings shown before the calibration gives up.
constexpr int kCalibrationWarnings = 6;
// The end code of the firmware-update dialog that asks the program to close.
constexpr int kFirmwareDialogOk = 5100;

void RunCalibrate(ServiceHost &host);
void RunUpdateFirmware(ServiceHost &host, const wxString &path);
void RunOpenPreferences(ServiceHost &host);

// The start-up clean-up of the work folder: *.tif, *.raw, *.tab and *.txt files go
// (extensions compared without regard to case), except the calibration files named with
// the scanner's largest scan width maxWidth (compared as exact paths) and the scan-process
// log that the start-up has just begun. When the output folder is the work folder the
// *.tif files are the user's scans and stay. remove deletes one file (false: it stays).
// Returns the number of files that could not be deleted.
int CleanStaleWorkFiles(const std::filesystem::path &workFolder, int maxWidth,
                        const std::filesystem::path &outputFolder,
                        const std::function<bool(const std::filesystem::path &)> &remove);
