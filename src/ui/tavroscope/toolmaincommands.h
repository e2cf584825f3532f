// The main tool panel's commands as a plain class: the common start and end of every
// command (the run counts set to 1, the status poll slowed on model 93 while the command
// runs), the popup commands of the prescan, scan and image adjustment arrows, and the
// film transport buttons: backward and forward one frame, eject to either side and the
// reset of the magazine with its bounded wait for frame 0. TavroToolMain only adapts its
// events to it; tests drive it through a fake window and the scriptable driver.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TavroScanner;

class ToolMainWindow {
 public:
  virtual ~ToolMainWindow() = default;
  virtual int ModelCode() = 0;
  virtual void SetPollState(int state) = 0;
  virtual void PrescanCurrentFrame() = 0;
  virtual void PrescanAllFrames() = 0;
  virtual void PrescanToFrame(int lastFrameIndex) = 0;
  virtual void PrescanFrameList(const std::vector<int> &frames) = 0;
  virtual void ScanCurrentFrame() = 0;
  virtual void FilmScanSelected() = 0;
  virtual void ScanFrameList() = 0;
  virtual void ScanAllFrames() = 0;
  virtual void ScanListedFrames(const std::vector<int> &frames) = 0;
  virtual void OpenImageAdjustment(int page) = 0;
  virtual void HideCompanionWindows() = 0;
  virtual void RestoreCompanionWindows() = 0;
  // The multi-prescan setup, shown modally; its frame list (empty when cancelled).
  virtual std::vector<int> RunMultiPrescanSetup() = 0;
  virtual void ClearImageStrip(bool all) = 0;
  // Runs wait off the window thread and returns when it has; meanwhile the windows repaint
  // and show that the program is busy, and take no input.
  virtual void WaitBusy(const std::function<void()> &wait) = 0;
};

class ToolMainCommands {
 public:
  // The reset waits this long for the frame counter to reach 0.
  static constexpr uint32_t kResetWaitMs = 30000;
  static constexpr uint32_t kResetPollMs = 100;

  // scanner may be null (no scanner found): the film commands then log and do nothing.
  ToolMainCommands(ToolMainWindow &w, TavroScanner *scanner) : m_w(w), m_pScanner(scanner) {}

  // Holds the common start for its lifetime: construct it first in every command.
  class Scope {
   public:
    explicit Scope(ToolMainWindow &w);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

   private:
    ToolMainWindow &m_w;
    bool m_bSlow;
  };

  // A command of the prescan, scan and image adjustment popups (any other id does
  // nothing); the caller holds the Scope.
  void Menu(int id);
  // The prescan button: a new strip, then the current frame.
  void Prescan();
  // The film transport buttons.
  bool Backward();
  bool Forward();
  // Ejects the holder to side 1 (left) or 2 (right).
  bool Eject(int side);
  // Resets the magazine (command 36), waits for frame 0 at most kResetWaitMs (off the
  // window thread, through WaitBusy), and clears the image strip in every case.
  bool Reset();

 private:
  void PrescanIds(int id);
  void MultiPrescan(int id);
  void ScanIds(int id);
  void ScanRun(int id);
  void ImageAdjustment(int id);
  // The request checks of the film commands (lines logged by the scanner wrapper).
  bool ScannerReady();
  // Command 36 under the scanner mutex.
  bool SendReset();
  void WaitForFrameZero();

  ToolMainWindow &m_w;
  TavroScanner *m_pScanner;
};
