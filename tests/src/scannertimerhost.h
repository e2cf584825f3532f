// A main-timer host over the program's scanner object without the main window: it reads
// the scanner the way the main window's host does (the initialisation flag, the model, the
// holder, the function bytes, the locked sends) and records the window's actions and the
// messages instead of showing them. The start-up tests run the main timer with it after
// driver discovery.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrolang.h"
#include "tavroscanner.h"
#include "ui/tavroscope/maintimer.h"

namespace tavrotest {

class ScannerTimerHost : public MainTimerHost {
 public:
  bool LibraryLoaded() override { return TheScanner && TheScanner->IsLoaded(); }
  bool EntryBound() override { return TheScanner && TheScanner->m_pFunc; }
  uint32_t StatusWord() override { return TheScanner ? TheScanner->GetLastError() : 0; }
  uint32_t LastError() override { return TheScanner ? TheScanner->GetLastError() : 0; }
  bool InitOk() override { return TheScanner && TheScanner->m_bDeviceAnswered; }
  bool HolderPresent() override { return TheScanner && TheScanner->m_bReady; }
  int ScannerHolderType() override { return TheScanner ? TheScanner->m_nHolderState.load() : 0; }
  int TakeButtonRequest() override { return TheScanner ? TheScanner->m_nButtonRequest.exchange(0) : 0; }
  bool CalibrationNeeded() override { return TheScanner && TheScanner->m_bNeedCalibration; }
  void ClearCalibrationNeeded() override {
    if (TheScanner) TheScanner->m_bNeedCalibration = 0;
  }
  bool FrameSettingsVisible() override { return TheScanner && TheScanner->m_bFilmControls; }
  void SetPollState(int state) override {
    if (TheScanner) TheScanner->m_nPollState = state;
  }
  int ModelCode() override { return TheScanner ? TheScanner->GetModelCode() : 0; }
  uint8_t FunctionByte(int n) override {
    if (!TheScanner || n < 0 || n >= static_cast<int>(sizeof(FunctionInfoBlock))) return 0;
    return reinterpret_cast<const uint8_t *>(&TheScanner->m_FunctionInfo)[n];
  }
  bool SendLocked(int command, void *data) override {
    if (!EntryBound()) return false;
    TavroScannerAutoLock lock(TheScanner);
    return TheScanner->Send(command, data);
  }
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
  void ShowNoFilm() override {}
  void ShowSelection() override {}
  void UpdateFrameInformation() override {}
  void UpdateFilmLabels() override {}

  std::vector<std::string> messages;
  bool closed = false;
};

}  // namespace tavrotest
