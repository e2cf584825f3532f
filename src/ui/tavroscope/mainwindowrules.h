// The main window's plain rules, kept apart from the window so that tests drive them
// without a display: the child layout, the window title, the prescan resolution fix-up
// of the start-up, and the space-key counter.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <cstdint>

// Where the main window puts its children, from the client width w and height h, the
// vertical scroll bar's width v and the horizontal one's height s.
struct MainLayout {
  wxRect toolMain, toolFunc, unit, meterX, meterY, viewer, scrollH, scrollV, corner, toolStatus;
};
MainLayout ComputeMainLayout(int w, int h, int v, int s);

// The smallest frame size the size handler allows.
constexpr int kMainMinWidth = 640;
constexpr int kMainMinHeight = 480;

// The engineer-mode title: pattern (the callers pass "%s v%s.%s") filled with the
// engineer-mode name, the version and the build number.
wxString FormatEngineerTitle(const wxString &pattern);
// The models whose driver reports a hardware flag (command 52).
bool IsHardwareFlagModel(int modelCode);

// The window title: the engineer-mode title (with "-EEPROM 27" when inquiry byte 6 is 27)
// while debug is set, else appName with "-Plus" for the Plus models, else "-EEPROM 27"
// for byte 6 = 27, else "-Super Edition" for 90, 91 and 92.
wxString MainWindowTitle(const wxString &appName, int modelCode, uint8_t inquiryByte6, bool debug);

// A prescan resolution the scanner cannot take (neither of the first two entries of its
// resolution list) becomes the first entry.
int FixPrescanResolution(int dpi, const uint16_t *resolutions);

// The space-key shortcut: of the presses 1, 2, 3, 4, ... the first, fourth, seventh and
// so on act. Press counts one press and tells whether it acts.
class SpaceKeyCounter {
 public:
  bool Press() {
    const bool acts = m_nCount % 3 == 0;
    ++m_nCount;
    return acts;
  }
  int Count() const { return m_nCount; }

 private:
  int m_nCount = 0;
};
