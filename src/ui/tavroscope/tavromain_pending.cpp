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
      {"TavroDialogAdvancedSetting", "the advanced settings"},
      {"TavroDialogFilmMove", "the film move"},
      {"TavroDialogMultiPrescanSetup", "the multi-prescan setup"},
      {"TavroDialogScanSetup", "the scan setup"},
      {"TavroDialogUpdateFW", "the firmware update"},
      {"TavroDialogPreference", "the preferences"},
      {"TavroDialogFilmIndex", "the film index"},
      {"TavroDialogFilmManualModeMsg", "the manual film mode message"},
      {"TavroDialogExposureSetting", "the exposure settings"},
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
      {1107, "TavroDialogMultiPrescanSetup"}, {1304, "TavroDialogPreference"},
      {1305, "TavroDialogPreference"},        {1306, "TavroDialogPreference"},
      {1500, "TavroDialogImageAdjustment"},   {1501, "TavroDialogImageAdjustment"},
      {1502, "TavroDialogImageAdjustment"},   {1801, "TavroDialogExposureSetting"},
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

// Image actions of the menu and the function tool panel.
void TavroMain::ZoomIn() {
  LogNotBuilt("TavroMain::ZoomIn");
}
void TavroMain::ZoomOut() {
  LogNotBuilt("TavroMain::ZoomOut");
}
void TavroMain::RotateLeft() {
  LogNotBuilt("TavroMain::RotateLeft");
}
void TavroMain::RotateRight() {
  LogNotBuilt("TavroMain::RotateRight");
}
void TavroMain::FlipHorizontal() {
  LogNotBuilt("TavroMain::FlipHorizontal");
}
void TavroMain::FlipVertical() {
  LogNotBuilt("TavroMain::FlipVertical");
}
void TavroMain::RevertImage() {
  LogNotBuilt("TavroMain::RevertImage");
}
void TavroMain::OpenImageAdjustment(int) {
  LogNotBuilt("TavroMain::OpenImageAdjustment");
}

// Scan readiness check.
bool TavroMain::CheckScanReady() {
  LogNotBuilt("TavroMain::CheckScanReady");
  return false;
}

// Prescan and scan actions.
void TavroMain::PrescanCurrentFrame() {
  LogNotBuilt("TavroMain::PrescanCurrentFrame");
}
void TavroMain::PrescanAllFrames() {
  LogNotBuilt("TavroMain::PrescanAllFrames");
}
void TavroMain::PrescanToFrame(int) {
  LogNotBuilt("TavroMain::PrescanToFrame");
}
void TavroMain::PrescanFrameList(const std::vector<int> &) {
  LogNotBuilt("TavroMain::PrescanFrameList");
}
void TavroMain::ScanCurrentFrame() {
  LogNotBuilt("TavroMain::ScanCurrentFrame");
}
void TavroMain::ScanFrameList() {
  LogNotBuilt("TavroMain::ScanFrameList");
}
void TavroMain::FilmScanSelected() {
  LogNotBuilt("TavroMain::FilmScanSelected");
}
void TavroMain::ScanAllFrames() {
  LogNotBuilt("TavroMain::ScanAllFrames");
}
void TavroMain::ScanListedFrames(const std::vector<int> &) {
  LogNotBuilt("TavroMain::ScanListedFrames");
}
void TavroMain::RepeatScan() {
  LogNotBuilt("TavroMain::RepeatScan");
}
void TavroMain::RepeatScanFromList() {
  LogNotBuilt("TavroMain::RepeatScanFromList");
}

// Image display actions.
void TavroMain::ClearImageStrip(bool) {
  LogNotBuilt("TavroMain::ClearImageStrip");
}
void TavroMain::RefreshCurrentImage(bool) {
  LogNotBuilt("TavroMain::RefreshCurrentImage");
}
void TavroMain::UpdateScrollBars(bool) {
  // Until the image display is built there is no image: the bars stay disabled at 0.
}
void TavroMain::HideCompanionWindows() {
  LogNotBuilt("TavroMain::HideCompanionWindows");
}
void TavroMain::RestoreCompanionWindows() {
  LogNotBuilt("TavroMain::RestoreCompanionWindows");
}

// The start-up update check.
void TavroMain::CheckForUpdates() {
  LogNotBuilt("TavroMain::CheckForUpdates");
}

int CurrentImageFrameCount() {
  const TavroImage *image = GetCurrentImage();
  return image ? static_cast<int>(image->m_listFrame.size()) : 0;
}
