// What the display server shows, read back for the gui tests. Built into every test program
// of the gui label, with the X client library (cmake/Tavro.cmake).
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>

// The pixels of rect (screen coordinates) as the display server holds them at this
// moment, read from the server over a connection of this helper's own; what lies off the
// screen is black. An invalid image when there is no display or nothing of the rectangle
// is on the screen.
//
// The toolkit's screen context is not used: it reads the root window through a drawing
// surface that keeps the first picture read and hands it back on every later read, so a
// window that changed after the first read would still look as it did then.
wxImage GrabScreen(const wxRect &rect);
