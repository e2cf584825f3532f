// The resources the setup programs carry from the standard Windows program template:
// the string table (program title 103, window class name 109), the icons, the menu
// (File with Exit, Help with About), the accelerators and the About box. The programs
// show no window: they read the two strings at start and never reach the rest, which is
// kept so the programs carry what the template gives them.
#pragma once

#include <cstddef>
#include <cstring>

namespace setup_template {

constexpr int IDS_APP_TITLE = 103;
constexpr int IDD_ABOUTBOX = 103;
constexpr int IDM_ABOUT = 104;
constexpr int IDM_EXIT = 105;
constexpr int IDI_PROGRAM = 107;
constexpr int IDI_SMALL = 108;
constexpr int IDC_PROGRAM = 109;  // the window class name and the menu

// The template's string buffers hold 100 characters.
constexpr int kMaxLoadString = 100;

struct StringResource {
  int id;
  const char *text;
};

struct MenuItem {
  const char *popup;
  const char *item;
  int command;
};

constexpr MenuItem kMenu[] = {{"&File", "E&xit", IDM_EXIT}, {"&Help", "&About ...", IDM_ABOUT}};
constexpr const char *kAboutVersion = "Version 1.0";

// Copies string id of table into buffer (size characters with the terminator), cut
// to fit; returns the characters copied, 0 when the table has no such string.
template <size_t N>
int LoadStringResource(const StringResource (&table)[N], int id, char *buffer, int size) {
  if (size <= 0) return 0;
  buffer[0] = '\0';
  for (const StringResource &s : table) {
    if (s.id != id) continue;
    size_t n = std::strlen(s.text);
    if (n > size_t(size - 1)) n = size_t(size - 1);
    std::memcpy(buffer, s.text, n);
    buffer[n] = '\0';
    return int(n);
  }
  return 0;
}

}  // namespace setup_template
