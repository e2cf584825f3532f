// The main window's plain rules (see mainwindowrules.h).
#include "mainwindowrules.h"

#include "tavroscanner.h"

// Pure functions work out the main window's child layout, its title and the prescan resolution;
// none keeps state between calls. The layout stacks fixed bands: 57 across is the 32 tool column
// plus the 25 ruler, and 88 down is 42 + 25 + 21. With h = 480 and s = 16 the viewer is 376 high
// and ends at 443, where the horizontal scroll bar starts.
MainLayout ComputeMainLayout(int w, int h, int v, int s) {
  MainLayout l;
  const int right = w - v - 57;   // width of the viewer column
  const int middle = h - s - 88;  // height of the viewer row
  l.toolMain = wxRect(0, 0, w, 42);
  l.toolFunc = wxRect(0, 42, 32, h - 63);
  l.unit = wxRect(32, 42, 25, 25);
  l.meterX = wxRect(57, 42, right, 25);
  l.meterY = wxRect(32, 67, 25, middle);
  l.viewer = wxRect(57, 67, right, middle);
  l.scrollH = wxRect(57, h - s - 21, right, s);
  l.scrollV = wxRect(w - v, 67, v, middle);
  l.corner = wxRect(w - v, h - s - 21, v, s);
  l.toolStatus = wxRect(0, h - 21, w, 21);
  return l;
}

wxString FormatEngineerTitle(const wxString &pattern) {
  return wxString::Format(pattern, "TavroScope-Engineer Mode", "5.20", "80");
}

bool IsHardwareFlagModel(int modelCode) {
  switch (modelCode) {
    case 58:
    case 60:
    case 61:
    case 64:
    case 66:
    case 67: return true;
    default: return false;
  }
}

wxString MainWindowTitle(const wxString &appName, int modelCode, uint8_t inquiryByte6, bool debug) {
  constexpr uint8_t kEepromRevision = 27;
  if (debug) {
    wxString title = FormatEngineerTitle("%s v%s.%s");
    if (inquiryByte6 == kEepromRevision) title += "-EEPROM 27";
    return title;
  }
  // The first match wins, so a Plus model with inquiry byte 6 at 27 shows only "-Plus".
  if (IsPlusModel(modelCode)) return appName + "-Plus";
  if (inquiryByte6 == kEepromRevision) return appName + "-EEPROM 27";
  if (modelCode == 90 || modelCode == 91 || modelCode == 92) return appName + "-Super Edition";
  return appName;
}

int FixPrescanResolution(int dpi, const uint16_t *resolutions) {
  // Reads two entries unconditionally, so the list must hold at least two.
  if (dpi == resolutions[0] || dpi == resolutions[1]) return dpi;
  return resolutions[0];
}
