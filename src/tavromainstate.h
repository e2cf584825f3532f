// Program-wide values of the main window that the viewer, the tool panels, the dialogs
// and the prescan and scan threads share. The threads only set the once-flags and count
// the run; everything else belongs to the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/string.h>

#include "tavroglobals.h"  // ZoomLevel and the viewer's client size

// The viewer creates and edits crop frames only while this is set.
extern bool CropEditMode;
// The 1-based frame being scanned in a run and the frames of the run.
extern std::atomic<int> ScanRunFrameIndex;
extern std::atomic<int> ScanRunFrameCount;
// Set before a prescan that starts a new strip: the prescan clears the strip first.
extern std::atomic<uint8_t> NewStripPending;
// Once-flags of the prescan and scan threads: focused on a type-1 holder, focused on the
// other holders. The main window clears them.
extern std::atomic<uint8_t> PrescanFocusDone;
extern std::atomic<uint8_t> PrescanFocusDoneOther;
// The once-flag of the alignment on a type-1 holder: the film type (0 positive, 1 negative,
// 2 black and white) the alignment ran for, kDminNotDone before it ran on this holder. Every
// alignment aligns the frames; only that of negative and black-and-white film measures the
// film base, so a negative after a positive's alignment runs its own where its D-min scan
// measured none (PreviewFilmBaseAfterPositive). The main timer clears the flag when the
// holder changes.
constexpr int kDminNotDone = -1;
extern std::atomic<int> PrescanDminDone;
// The film type whose settings the preference dialog edits (0 positive, 1 negative,
// 2 black and white).
extern int EditedFilmType;
// Set while the preference dialog runs from the tool panel's sharing or cloud-storage
// button.
extern bool PreferenceFromToolPanel;
// Set while the film-move dialog runs from the main tool panel's go-to button (the
// film-move thread reads it).
extern std::atomic<uint8_t> FilmMoveFromPanel;
// Sets FilmMoveFromPanel while it lives: a film move the person asks for (the go-to
// button, a click on another frame's thumbnail), not one of the scan flows' moves.
struct FilmMoveFromPanelScope {
  FilmMoveFromPanelScope() { FilmMoveFromPanel = 1; }
  ~FilmMoveFromPanelScope() { FilmMoveFromPanel = 0; }
  FilmMoveFromPanelScope(const FilmMoveFromPanelScope &) = delete;
  FilmMoveFromPanelScope &operator=(const FilmMoveFromPanelScope &) = delete;
};
// The name of the current film profile on model 64, published by the main tool panel's
// film labels: the film term that the prescan and scan set-up choose (the same string
// as ChosenFilmTermName).
extern wxString &FilmProfileName;
