// What the main window reaches but is not built yet.
//
// The dialogs of the setup, preference and service windows and the image-adjustment
// dialog are listed in one table: a call site of a listed dialog does nothing (it logs
// "not built"), and the controls that open one stay disabled. Members of the main
// window's later parts live in tavromain_pending.cpp and log "not built" too. Building a
// dialog or a member removes its entry.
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
