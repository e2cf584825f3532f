/*
 * Maps menu and popup command ids to calls on PrescanScanActions, whose implementer does the work;
 * an id that matches no case calls nothing.
 */
#include "prescanscanactions.h"

#include "tavromainstate.h"

void RunPrescanId(PrescanScanActions &w, int id) {
  // Raised before the switch, so the action already finds it set.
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

void RunScanId(PrescanScanActions &w, int id) {
  switch (id) {
    case 1201: w.ScanCurrentFrame(); break;
    case 1202: w.FilmScanSelected(); break;
    case 1203:
    case 1209: w.ScanFrameList(); break;
    case 1204: w.ScanAllFrames(); break;
  }
}
