// Engineer mode, the program's debug mode, and its switches in the About dialog: the
// rules of the titles, of the double-click areas and of the toggle itself, as plain
// functions over an EngineerModeHost (the windows' titles, the version label, the
// scanner), so tests drive them without a display.
//
// The toggle inverts DebugFlag and gives DebugDumpFlag the new value; the About dialog's
// own area adds the scanner suffixes ("-EEPROM 27", "-HW 1"), the group box's top strip
// uses the plain titles. Both then tell the driver the log folder.
#pragma once

#include <wx/string.h>

#include <functional>

// The program's version, its build number and both joined ("5.20.80").
extern const char kSoftwareVersion[];
extern const char kSoftwareBuild[];
wxString FullSoftwareVersion();

class EngineerModeHost {
 public:
  virtual ~EngineerModeHost() = default;
  virtual wxString Text(const char *key) = 0;
  virtual void SetMainTitle(const wxString &title) = 0;
  virtual void SetAboutTitle(const wxString &title) = 0;
  virtual void SetVersionText(const wxString &text) = 0;
  virtual void SetLogFolder() = 0;
  virtual int ModelCode() = 0;
  // Inquiry data byte 5 (block byte 6) is 27.
  virtual bool Eeprom27() = 0;
  // Command 52 under the scanner lock; a failure counts as 0.
  virtual bool HardwareFlag() = 0;
};

// The About title's suffix when engineer mode is switched on in the dialog's area;
// hardwareFlag is asked only for the models that report one.
wxString EngineerSuffix(bool eeprom27, bool hardwareFlagModel, const std::function<bool()> &hardwareFlag);
// The main title when engineer mode is switched off in the dialog's area.
wxString EngineerOffTitle(const wxString &appName, int modelCode, bool eeprom27);
// The operating-system line: from build 22000 on, the first 10 characters become
// "Windows 11".
wxString AboutOsDescription(const wxString &description, int build);

// What a double click at (x, y) of the About dialog's client area does; boxWidth is the
// width of the System Information box.
enum class AboutClick { None, EngineerMode, ClearCounter };
AboutClick ClassifyAboutDoubleClick(int x, int y, int boxWidth);
// The group box's switch: only its top 31 pixel rows respond.
bool StaticBoxToggles(int y);

// The toggle of the About dialog's area (with the scanner suffixes).
void ToggleEngineerModeAbout(EngineerModeHost &host);
// The toggle of the group box's top strip (plain titles).
void ToggleEngineerModePlain(EngineerModeHost &host);
