// The prescan worker thread: makes the preview of the film in the scanner in one pass
// (scan, frame detection, the preview processing chain) and reports through the shared
// progress and status fields that the prescan dialog polls.
#pragma once

#include <wx/string.h>

#include "tavrothread.h"

class TavroDialogPrescan;

class TavroPrescan : public TavroThread {
 public:
  // The dialog creates the thread with the debug step counter at 0.
  explicit TavroPrescan(TavroDialogPrescan *owner) : m_pOwner(owner) {}

  // Debug step images (written while the debug flag is set; every call advances
  // DebugStepCounter, written or not), named "preview_<owner key>_<counter>_<step>.tif"
  // in the work folder:
  // - the colour step file <work folder>/<step>.raw;
  void SaveDebugStep(const wxString &step);
  // - the one-channel (infrared) step file <work folder>/<step>.raw, skipped when the work
  //   folder's disk is short of space for the current geometry;
  void SaveDebugStepIR(const wxString &step);
  // - the colour raw file at rawFile.
  void SaveDebugStepFile(const wxString &rawFile, const wxString &step);

  TavroDialogPrescan *m_pOwner;
  int DebugStepCounter = 0;
};
