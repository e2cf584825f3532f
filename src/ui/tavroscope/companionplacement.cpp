// The companion windows' places (see companionplacement.h).
#include "companionplacement.h"

#include <wx/display.h>
#include <wx/toplevel.h>

#include <algorithm>

#include "tavromain.h"

namespace {

// r moved the least way to lie inside screen (its top-left corner wins when it is larger).
wxRect OnScreen(wxRect r, const wxRect &screen) {
  r.x = std::max(screen.x, std::min(r.x, screen.GetRight() + 1 - r.width));
  r.y = std::max(screen.y, std::min(r.y, screen.GetBottom() + 1 - r.height));
  return r;
}

}  // namespace

wxRect CompanionPlace(const wxRect &own, const wxRect &main, const wxRect &other, const wxRect &screen) {
  const auto free = [&](const wxRect &r) {
    return !r.Intersects(main) && (other.IsEmpty() || !r.Intersects(other)) && screen.Contains(r);
  };
  if (free(own)) return own;
  const wxRect beside[] = {
      OnScreen(wxRect(main.GetRight() + 1, own.y, own.width, own.height), screen),
      OnScreen(wxRect(own.x, main.GetBottom() + 1, own.width, own.height), screen),
      OnScreen(wxRect(main.x - own.width, own.y, own.width, own.height), screen),
      OnScreen(wxRect(own.x, main.y - own.height, own.width, own.height), screen),
  };
  for (const wxRect &r : beside)
    if (free(r)) return r;
  return OnScreen(own, screen);  // no room beside: the own place, kept on the screen
}

bool PlaceCompanionBesideMain(wxTopLevelWindow *companion, wxTopLevelWindow *other) {
  if (!MainWindow || !MainWindow->IsShown() || companion->IsShown()) return false;
  const int display = wxDisplay::GetFromWindow(MainWindow);
  const wxRect screen =
      wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  const wxRect otherRect = other && other->IsShown() ? other->GetRect() : wxRect();
  // The main window's frame as the window manager may not have reported it yet: its
  // outer rectangle, and at least its client area where the screen shows it (a title bar
  // not yet counted would otherwise leave the status strip at its bottom under the
  // companion).
  wxRect main = MainWindow->GetRect();
  main.Union(wxRect(MainWindow->ClientToScreen(wxPoint(0, 0)), MainWindow->GetClientSize()));
  companion->SetPosition(CompanionPlace(companion->GetRect(), main, otherRect, screen).GetPosition());
  return true;
}
