// The main timer's view of the program's scanner object (TheScanner): the library and its
// entry, the status words, the initialisation flag, the holder, the button requests, the
// model and its function bytes, and the sends under the scanner lock. The main window's timer
// host adds its actions on the window to it; so does any other host that runs the main timer
// over the real scanner object.
#pragma once

#include <cstdint>

#include "maintimer.h"
#include "tavroscanner.h"

// Byte n of the scanner's function record, 0 without a scanner or outside the record.
inline uint8_t ScannerFunctionByte(const TavroScanner *s, int n) {
  if (!s || n < 0 || n >= static_cast<int>(sizeof(FunctionInfoBlock))) return 0;
  return reinterpret_cast<const uint8_t *>(&s->m_FunctionInfo)[n];
}

class ScannerTimerView : public MainTimerHost {
 public:
  bool LibraryLoaded() override { return TheScanner && TheScanner->IsLoaded(); }
  bool EntryBound() override { return TheScanner && TheScanner->m_pFunc; }
  uint32_t StatusWord() override { return TheScanner ? TheScanner->GetLastError() : 0; }
  uint32_t LastError() override { return TheScanner ? TheScanner->GetLastError() : 0; }
  bool InitOk() override { return TheScanner && TheScanner->m_bDeviceAnswered; }
  wxString OpenFailure() override { return TheScanner ? TheScanner->m_strOpenFailure : wxString(); }
  StartOutcome StartFailure() override { return LastStartOutcome; }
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
  uint8_t FunctionByte(int n) override { return ScannerFunctionByte(TheScanner, n); }
  bool SendLocked(int command, void *data) override {
    if (!EntryBound()) return false;
    TavroScannerAutoLock lock(TheScanner);
    return TheScanner->Send(command, data);
  }
};
