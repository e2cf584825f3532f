// Where the main window's companion windows (the frame-settings window and the thumbnail
// panel) open. Each has its own place; where that place would lie over the main window,
// and so over the preview a person drags frames in, the companion opens beside the main
// window instead: to its right, else below it, else to its left, else above it, on the
// screen and clear of the other companion.
#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;

// The place for a companion of the given rectangle (its own position and size, outer frame
// included). other is the other companion's rectangle, empty when it is not shown.
wxRect CompanionPlace(const wxRect &own, const wxRect &main, const wxRect &other, const wxRect &screen);

// Moves the hidden companion to its place beside the main window (MainWindow); other is the
// other companion, or null. False, and nothing moved, while the main window is not shown:
// the companions call it when they are about to be shown, until it has placed them once.
bool PlaceCompanionBesideMain(wxTopLevelWindow *companion, wxTopLevelWindow *other);
