// Members and dialogs of the main window that are not built yet (see tavromain_pending.h).
#include "tavromain_pending.h"

#include <cstring>

#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavrolog.h"
#include "tavromain.h"

// Every dialog of the main window is built: nothing is pending.
const std::vector<PendingDialog> &PendingDialogs() {
  static const std::vector<PendingDialog> dialogs;
  return dialogs;
}

bool DialogPending(const char *name) {
  for (const PendingDialog &d : PendingDialogs())
    if (std::strcmp(d.name, name) == 0) return true;
  return false;
}

bool CommandPending(int) {
  return false;
}

bool PendingDialogCall(const char *name) {
  if (DialogPending(name)) LogNotBuilt(name);
  return false;
}

void LogNotBuilt(const char *member) {
  TAVRO_LOGF(0, "%s: not built", member);
}

int CurrentImageFrameCount() {
  const TavroImage *image = GetCurrentImage();
  return image ? static_cast<int>(image->m_listFrame.size()) : 0;
}
