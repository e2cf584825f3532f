// The main window's prescan and scan actions as loops over their building blocks: the
// readiness check, the prescan, scan, film-move, scan-setup and multi-prescan dialogs,
// the companion windows and the scanner's film index. TavroMain runs them over its own
// windows (tavromain_func.cpp); tests run them over a fake.
//
// None of them scans by itself: each runs the modal prescan or scan dialog, which start
// and watch the worker threads, and moves the film between runs. At most one prescan or
// scan dialog exists at a time: a loop destroys one before it shows the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// True while TavroMain::ScanCurrentFrame runs (the final scan reads it).
extern std::atomic<bool> SingleFrameScanFlag;

// The standard end code of a cancelled dialog.
constexpr int kDialogCancel = 5101;

class ScanActionHost {
 public:
  virtual ~ScanActionHost() = default;
  // TavroMain::CheckScanReady: the estimate of the whole scan area (prescan) or of the
  // current image's frames; false when the user was told why not.
  virtual bool CheckScanReady(bool wholeArea) = 0;
  virtual void HideCompanionWindows() = 0;
  virtual void RestoreCompanionWindows() = 0;
  // Copies the exposure settings into the scanner before a prescan run.
  virtual void UpdateExposure() = 0;
  virtual void UpdateScrollBars(bool reset) = 0;
  // A prescan dialog built on the main window and shown modally (its end code); its
  // destruction puts the result on screen.
  virtual int ShowPrescan() = 0;
  virtual void DestroyPrescan() = 0;
  virtual int ShowScan() = 0;
  virtual void DestroyScan() = 0;
  // The film-move dialog built and moving the film to the 0-based frame (its end code).
  virtual int ShowFilmMove(int frame) = 0;
  virtual void DestroyFilmMove() = 0;
  // The scan setup dialog built, shown and destroyed (its end code).
  virtual int RunScanSetup() = 0;
  // The multi-prescan setup dialog built, shown and destroyed: its list of 0-based frames
  // in the user's order.
  virtual std::vector<int> RunMultiPrescanSetup() = 0;
  // The film index of the scanner's last status poll.
  virtual int FilmIndex() = 0;
  // TavroScanner::GetStatusLastFrame.
  virtual bool LastFrame() = 0;
  virtual void WaitMs(int ms) = 0;
  // The image strip: its size, each image's film index and scan choice.
  virtual int ImageCount() = 0;
  virtual int ImageFilmIndex(int image) = 0;
  virtual bool ImageSelected(int image) = 0;
  virtual int CurrentImage() = 0;
  virtual void SetCurrentImage(int image) = 0;
  // ApplyCurrentImageSettings and the thumbnail window's page.
  virtual void ApplyCurrentImageSettings() = 0;
  virtual void RefreshThumbnailPage() = 0;
};

// The actions of the menu, the tool panels, the ruler and the main timer. showScanSetup
// is the main window's m_bShowScanSetup.
class ScanActions {
 public:
  ScanActions(ScanActionHost &host, uint8_t &showScanSetup) : m_host(host), m_showScanSetup(showScanSetup) {}

  void PrescanCurrentFrame();
  void PrescanAllFrames();
  void PrescanToFrame(int last);
  void PrescanFrameList(std::vector<int> frames);
  void ScanCurrentFrame();
  void ScanAllFrames();
  void FilmScanSelected();
  void ScanFrameList();
  void ScanListedFrames(std::vector<int> frames);
  void RepeatScanFromList();
  void RepeatScan(std::vector<int> frames);

  // The film index that no frame list entry reaches: entries from it on are skipped.
  static constexpr int kFirstSkippedFrame = 100;

 private:
  // The opening of the all-frames actions: the film at frame 0; false (companions
  // restored) when the move was cancelled or the film stands elsewhere.
  bool RewindToStart();
  // The film at frame k for a listed frame; false when that was cancelled or failed.
  bool MoveToListed(int k);
  // The scan setup dialog when m_bShowScanSetup asks for it; false on Cancel.
  bool ScanSetupAccepted();

  enum class Kind { Prescan, Scan };
  // The prescan or scan dialog of one frame: its end code, then its destruction.
  int RunOne(Kind kind);
  void Destroy(Kind kind);
  // The current frame, then frame after frame through the film-move dialog, until
  // `through` says the walk is done or a move or a run is cancelled; `afterEach` runs
  // after each frame's dialog ended and before it is destroyed.
  void WalkFrames(Kind kind, const std::function<bool()> &through, const std::function<void()> &afterEach);
  // The listed frames in order (those from kFirstSkippedFrame on skipped), each after the
  // readiness check and a move to it, until a run is cancelled.
  void RunListed(Kind kind, const std::vector<int> &frames);

  ScanActionHost &m_host;
  uint8_t &m_showScanSetup;
};
