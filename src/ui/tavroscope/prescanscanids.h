// The one reading of the prescan and scan command ids that the menu bar and the main
// tool panel's popup arrows share, over either window interface (each offers the same
// prescan and scan actions).
#pragma once

#include "tavromainstate.h"

// Prescan ids 1101 to 1106: the current frame, all frames, or the frames up to 35, 49, 79
// or 99; the prescan starts a new image strip.
template <class Window>
void RunPrescanId(Window &w, int id) {
  NewStripPending = 1;
  switch (id) {
    case 1101: w.PrescanCurrentFrame(); break;
    case 1102: w.PrescanAllFrames(); break;
    case 1103: w.PrescanToFrame(35); break;
    case 1104: w.PrescanToFrame(49); break;
    case 1105: w.PrescanToFrame(79); break;
    case 1106: w.PrescanToFrame(99); break;
  }
}

// Scan ids 1201 to 1204 and 1209: the current frame, the selected film frames, the frame
// list (1203 and 1209) or all frames.
template <class Window>
void RunScanId(Window &w, int id) {
  switch (id) {
    case 1201: w.ScanCurrentFrame(); break;
    case 1202: w.FilmScanSelected(); break;
    case 1203:
    case 1209: w.ScanFrameList(); break;
    case 1204: w.ScanAllFrames(); break;
  }
}
