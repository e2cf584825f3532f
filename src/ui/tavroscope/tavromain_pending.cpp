// Members and dialogs of the main window that are not built yet (see tavromain_pending.h).
#include "tavromain_pending.h"

#include <cstring>

#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavrolog.h"
#include "tavromain.h"

const std::vector<PendingDialog> &PendingDialogs() {
  static const std::vector<PendingDialog> dialogs = {
      {"TavroDialogUpdateChecking", "the update and download window"},
      {"TavroDialogFilmMove", "the film move"},
      {"TavroDialogMultiPrescanSetup", "the multi-prescan setup"},
      {"TavroDialogUpdateFW", "the firmware update"},
      {"TavroDialogFilmIndex", "the film index"},
      {"TavroDialogFilmManualModeMsg", "the manual film mode message"},
      {"TavroDialogImageAdjustment", "the image adjustment"},
  };
  return dialogs;
}

bool DialogPending(const char *name) {
  for (const PendingDialog &d : PendingDialogs())
    if (std::strcmp(d.name, name) == 0) return true;
  return false;
}

bool CommandPending(int id) {
  static const struct {
    int id;
    const char *dialog;
  } kCommands[] = {
      {1107, "TavroDialogMultiPrescanSetup"},

      {1500, "TavroDialogImageAdjustment"},
      {1501, "TavroDialogImageAdjustment"},
      {1502, "TavroDialogImageAdjustment"},
  };
  for (const auto &c : kCommands)
    if (c.id == id) return DialogPending(c.dialog);
  return false;
}

bool PendingDialogCall(const char *name) {
  if (DialogPending(name)) LogNotBuilt(name);
  return false;
}

void LogNotBuilt(const char *member) {
  TAVRO_LOGF(0, "%s: not built", member);
}

// The start-up update check.
void TavroMain::CheckForUpdates() {
  LogNotBuilt("TavroMain::CheckForUpdates");
}

int CurrentImageFrameCount() {
  const TavroImage *image = GetCurrentImage();
  return image ? static_cast<int>(image->m_listFrame.size()) : 0;
}
