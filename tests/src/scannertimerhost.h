// A main-timer host over the program's scanner object without the main window: it reads
// the scanner through the main window's own view of it (ScannerTimerView) and records the window's actions
// and the messages instead of showing them. The start-up tests run the main timer with it after driver
// discovery.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrolang.h"
#include "tavroscanner.h"
#include "ui/tavroscope/scannertimerview.h"

namespace tavrotest {

class ScannerTimerHost : public ScannerTimerView {
 public:
  void SelectModelData(int) override {
    if (TheScanner) TheScanner->UpdateExposure();
  }
  bool LanguageHasTexts() override { return true; }
  wxString Text(const char *key) override {
    const wxString text = LangText(key);
    return text.empty() ? wxString(key) : text;
  }
  uint32_t TickMs() override { return 0; }
  void Message(const wxString &text, const wxString &, MessageParent) override {
    messages.push_back(text.utf8_string());
  }
  bool ModalDialogOpen() override { return false; }
  void Close(bool) override { closed = true; }
  void StopTimer() override {}
  void StartTimer(int) override {}
  void KeepStartupLog() override {}
  void DeleteWorkImages() override {}
  bool WorkFileExists(const char *) override { return false; }
  void ShowThumbnails(bool) override {}
  void ShowFrameSetting(bool) override {}
  void ShowUpdateDialog(bool) override {}
  void FocusMainWindow() override {}
  void CheckForUpdates() override {}
  void EnableControls(bool) override {}
  void ApplyHolderControls(bool) override {}
  void ClearImageStrip(bool) override {}
  void Calibrate() override {}
  void ScanCurrentFrame() override {}
  void ScanFrameList() override {}
  void ShowLocation() override {}
  void ShowSelection() override {}
  void UpdateFrameInformation() override {}
  void UpdateFilmLabels() override {}

  std::vector<std::string> messages;
  bool closed = false;
};

}  // namespace tavrotest
