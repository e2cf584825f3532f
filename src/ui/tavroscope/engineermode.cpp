// Engineer mode's rules (see engineermode.h).
#include "engineermode.h"

#include "mainwindowrules.h"
#include "tavroglobals.h"
#include "tavroscanner.h"

// Builds the titles and version text for switching the debug flags on or off, and sorts double
// clicks in the About dialog by position. Both toggle functions call Flip first and branch on the
// state it returns, so the texts describe the flags as they now stand. Everything visible goes out
// through the host's setters, and SetLogFolder runs last in both directions. The click functions
// only test coordinates and change nothing.
const char kSoftwareVersion[] = "5.20";
const char kSoftwareBuild[] = "80";

wxString FullSoftwareVersion() {
  return wxString(kSoftwareVersion) + "." + kSoftwareBuild;
}

wxString EngineerSuffix(bool eeprom27, bool hardwareFlagModel, const std::function<bool()> &hardwareFlag) {
  wxString suffix = "-Engineer Mode";
  if (eeprom27) suffix += "-EEPROM 27";
  if (hardwareFlagModel) suffix += hardwareFlag() ? "-HW 1" : "-HW 0";
  return suffix;
}

wxString EngineerOffTitle(const wxString &appName, int modelCode, bool eeprom27) {
  // Only one suffix is added: the EEPROM test wins over the model name, and Plus wins over Super
  // Edition.
  if (eeprom27) return appName + "-EEPROM 27";
  if (IsPlusModel(modelCode)) return appName + "-Plus";
  if (IsSuperEditionModel(modelCode)) return appName + "-Super Edition";
  return appName;
}

wxString AboutOsDescription(const wxString &description, int build) {
  constexpr int kFirstBuildOf11 = 22000;
  if (build < kFirstBuildOf11) return description;
  // "Windows 10" is exactly 10 characters long, so "Windows 10 Pro" becomes "Windows 11 Pro".
  return "Windows 11" + description.Mid(10);
}

AboutClick ClassifyAboutDoubleClick(int x, int y, int boxWidth) {
  // This test runs first, so the counter area below is really x 21 to 28 and y 406 to 413.
  if (x <= 20) return AboutClick::None;
  if (y > 20 && y < 60 && x < boxWidth + 20) return AboutClick::EngineerMode;
  if (x < 29 && y > 405 && y < 414) return AboutClick::ClearCounter;
  return AboutClick::None;
}

bool StaticBoxToggles(int y) {
  return y <= 30;
}

namespace {

bool Flip() {
  // DebugFlag alone decides the new state; a DebugDumpFlag that differed is brought into line with
  // it.
  const uint8_t on = DebugFlag ? 0 : 1;
  DebugFlag = on;
  DebugDumpFlag = on;
  return on != 0;
}

}  // namespace

void ToggleEngineerModeAbout(EngineerModeHost &host) {
  if (Flip()) {
    host.SetMainTitle(FormatEngineerTitle("%s v%s.%s"));
    host.SetAboutTitle(host.Text("Dialog_About") + EngineerSuffix(host.Eeprom27(),
                                                                  IsHardwareFlagModel(host.ModelCode()),
                                                                  [&] { return host.HardwareFlag(); }));
    host.SetVersionText(FullSoftwareVersion());
  } else {
    host.SetMainTitle(EngineerOffTitle(host.Text("Base_AppName"), host.ModelCode(), host.Eeprom27()));
    host.SetAboutTitle(host.Text("Dialog_About"));
    host.SetVersionText(kSoftwareVersion);
  }
  host.SetLogFolder();
}

void ToggleEngineerModePlain(EngineerModeHost &host) {
  if (Flip()) {
    host.SetMainTitle(FormatEngineerTitle("%s v%s.%s"));
    host.SetAboutTitle(host.Text("Dialog_About") + "-Engineer Mode");
    host.SetVersionText(FullSoftwareVersion());
  } else {
    host.SetMainTitle(host.Text("Base_AppName"));
    host.SetAboutTitle(host.Text("Dialog_About"));
    host.SetVersionText(kSoftwareVersion);
  }
  host.SetLogFolder();
}
