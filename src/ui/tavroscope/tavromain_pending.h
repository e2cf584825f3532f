// The table of main-window dialogs not built in this program (empty: every dialog is),
// with the checks the call sites and the control enabling make against it, and a few
// small shared helpers of the main window.
#pragma once

#include <wx/string.h>

#include <vector>

// One dialog that is not built yet.
struct PendingDialog {
  const char *name;
  const char *role;
};
const std::vector<PendingDialog> &PendingDialogs();
// True while the dialog is in the table.
bool DialogPending(const char *name);
// A call site of a dialog of the table: logs that it is not built; false (nothing shown).
bool PendingDialogCall(const char *name);
// The menu and tool-panel commands that open a dialog of the table: their items exist
// but stay disabled while it is pending.
bool CommandPending(int id);
// Logs that a member is not built.
void LogNotBuilt(const char *member);

// The number of crop frames of the current image: 0 without one, and 0 until the
// document keeps its frame list.
int CurrentImageFrameCount();
