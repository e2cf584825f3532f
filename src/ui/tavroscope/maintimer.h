// The main window's heartbeat as a plain class. TavroMain::OnTimer only hands each tick
// of its timer to MainTimer::Tick, which decides what happens from what the other
// threads and windows left behind: the scanner's status poller (through the scanner
// view), the update window's flags, the TWAIN host's exit file, the prescan and scan
// threads' lamp and D-min flags. The first tick finishes the start-up that needs the
// scanner (initialisation errors, the driver's work folder, the model data, the update
// check); later ticks turn the polled state into window changes and close the program
// when its work is over. Tests drive it through a fake host.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>

#include "tavroglobals.h"
#include "tavromainstate.h"
#include "threadinit.h"

// Program-wide state that the main timer reads and clears.
// Set by the update and download window.
extern std::atomic<uint8_t> DownloadFinished;
extern std::atomic<uint8_t> ConnectionError;
// Set by the start-up update check when a program update is offered.
extern std::atomic<uint8_t> SoftwareUpdateAvailable;

// Where a message box goes.
enum class MessageParent {
  MainWindow,   // the main window is its parent
  None,         // no parent
  NoneCentred,  // no parent, centred on the screen
};

// The function-information byte that is not 0 on a scanner with film transport.
constexpr int kByteFilmTransport = 3;

// What the timer sees and does. TavroMain implements it over the scanner object and its
// own windows; tests implement it with a script.
class MainTimerHost {
 public:
  virtual ~MainTimerHost() = default;

  // The scanner view.
  virtual bool LibraryLoaded() = 0;
  virtual bool EntryBound() = 0;
  // The driver's status through command 18, asked anew on every call.
  virtual uint32_t StatusWord() = 0;
  // TavroScanner::GetLastError, asked anew on every call.
  virtual uint32_t LastError() = 0;
  virtual bool InitOk() = 0;
  // The scanner whose open failed at its identity, named with the error word; else empty.
  virtual wxString OpenFailure() { return wxString(); }
  // What the start met where it found no answering scanner (threadinit.h).
  virtual StartOutcome StartFailure() { return StartOutcome(); }
  virtual bool HolderPresent() = 0;
  virtual int ScannerHolderType() = 0;
  // The scanner-button request (0 none, 1, 2), read and reset to 0.
  virtual int TakeButtonRequest() = 0;
  virtual bool CalibrationNeeded() = 0;
  virtual void ClearCalibrationNeeded() = 0;
  virtual bool FrameSettingsVisible() = 0;
  virtual void SetPollState(int state) = 0;
  virtual int ModelCode() = 0;
  // Byte n of the function-information block (byte 0 is its length).
  virtual uint8_t FunctionByte(int n) = 0;
  // A driver command under the scanner mutex (the status poller talks to the driver too).
  virtual bool SendLocked(int command, void *data) = 0;
  // SelectModelData for the model, then its default colour balance into the scanner.
  virtual void SelectModelData(int modelCode) = 0;
  // Whether the current language's file loaded (it holds texts).
  virtual bool LanguageHasTexts() = 0;
  virtual wxString Text(const char *key) = 0;

  // The clock: milliseconds of the clock layer's tick counter.
  virtual uint32_t TickMs() = 0;

  // The message sink (a modal OK box).
  virtual void Message(const wxString &text, const wxString &caption, MessageParent parent) = 0;

  // Whether one of the window's dialogs is in its modal loop (a prescan or scan dialog
  // while the scanner goes): closing the window then would destroy the dialog under its
  // own loop.
  virtual bool ModalDialogOpen() = 0;

  // The window's actions.
  virtual void Close(bool force) = 0;
  virtual void StopTimer() = 0;
  virtual void StartTimer(int periodMs) = 0;
  virtual void KeepStartupLog() = 0;
  virtual void DeleteWorkImages() = 0;
  virtual bool WorkFileExists(const char *name) = 0;
  virtual void ShowThumbnails(bool show) = 0;
  virtual void ShowFrameSetting(bool show) = 0;
  // The update window: hidden, or shown again (each only when there is one).
  virtual void ShowUpdateDialog(bool show) = 0;
  virtual void FocusMainWindow() = 0;
  virtual void CheckForUpdates() = 0;
  virtual void EnableControls(bool on) = 0;
  // The prescan, scan and film-transport controls of the menu and the main tool panel
  // for the holder-present copy.
  virtual void ApplyHolderControls(bool present) = 0;
  virtual void ClearImageStrip(bool all) = 0;
  virtual void Calibrate() = 0;
  virtual void ScanCurrentFrame() = 0;
  virtual void ScanFrameList() = 0;
  virtual void ShowLocation() = 0;
  virtual void ShowSelection() = 0;
  virtual void UpdateFrameInformation() = 0;
  virtual void UpdateFilmLabels() = 0;
};

class MainTimer {
 public:
  explicit MainTimer(MainTimerHost &host);

  // One tick of the main window's timer.
  void Tick();

  bool FirstTickDone() const { return m_bFirstTickDone; }
  bool HolderPresentCopy() const { return m_bHolderPresent; }

  // The specific initialisation text of a status, or an empty text.
  static wxString InitialisationText(uint32_t status);

  static constexpr int kFirstPeriodMs = 1000;
  static constexpr int kPeriodMs = 500;
  // The lamp goes off after more than this many idle minutes on a Plus model.
  static constexpr uint32_t kLampIdleMinutes = 20;

 private:
  // Each returns false when the tick ends there.
  bool FirstTick();
  bool LaterTick();
  void ShowInitialisationError();
  void RestoreCompanions();

  MainTimerHost &m_host;
  bool m_bFirstTickDone = false;
  bool m_bHolderPresent = false;
  uint32_t m_nLampStartMs = 0;
};

// The model's default colour balance, as SelectModelData left it in `exposure` (R, G, B),
// into the first three of the scan values `defaults`. A model whose table row leaves the
// balance unchanged, selected before any model set one, finds it all zero: the scan values
// then keep what they hold (a zero balance would scan black).
void TakeModelExposure(const int *exposure, std::atomic<uint16_t> *defaults);

// Models without Digital ROC: the first tick turns ROC off for them.
bool ModelWithoutRoc(int modelCode);
