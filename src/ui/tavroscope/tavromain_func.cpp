// The main window's prescan and scan actions (see tavromain_func.h) and the scan
// readiness check as the main window runs it.
#include "tavromain_func.h"

#include <wx/utils.h>

#include <memory>

#include "clock.h"
#include "msgbox.h"
#include "scanready.h"
#include "tavrodialogfilmmove.h"
#include "tavrodialogmultiprescan.h"
#include "tavrodialogprescan.h"
#include "tavrodialogscan.h"
#include "tavrodialogscansetup.h"
#include "tavrodialogthumbnail.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavroscanner.h"

// Runs the prescan and scan actions as sequences of readiness checks, film moves and modal
// dialogs. Each TavroMain method goes through RunAction, which builds a TavroMainActionHost and a
// ScanActions for that one call; the action then reaches windows, scanner and image strip only
// through the host. WalkFrames steps the film on from frame 0 and RunListed follows a list, and in
// both kDialogCancel ends the run. Companion windows are hidden before the prescan or scan runs
// and restored on the way out, so an early return after hiding them must restore them too.
std::atomic<bool> SingleFrameScanFlag{false};

// ---- The flows ----

bool ScanActions::RewindToStart() {
  if (m_host.FilmIndex() == 0) return true;
  const int code = m_host.ShowFilmMove(0);
  m_host.DestroyFilmMove();
  // The end code alone does not prove the move: the film index must read 0 as well. On failure the
  // companion windows are restored here, so the callers simply return.
  if (code != kDialogCancel && m_host.FilmIndex() == 0) return true;
  m_host.RestoreCompanionWindows();
  return false;
}

bool ScanActions::MoveToListed(int k) {
  const int code = m_host.ShowFilmMove(k);
  m_host.DestroyFilmMove();
  // Same double test as in RewindToStart, but the companion windows stay hidden: the callers of
  // RunListed restore them once the list has ended.
  return code != kDialogCancel && m_host.FilmIndex() == k;
}

bool ScanActions::ScanSetupAccepted() {
  return !m_showScanSetup || m_host.RunScanSetup() != kDialogCancel;
}

int ScanActions::RunOne(Kind kind) {
  return kind == Kind::Prescan ? m_host.ShowPrescan() : m_host.ShowScan();
}

void ScanActions::Destroy(Kind kind) {
  if (kind == Kind::Prescan)
    m_host.DestroyPrescan();
  else
    m_host.DestroyScan();
}

void ScanActions::WalkFrames(Kind kind, const std::function<bool()> &through,
                             const std::function<void()> &afterEach) {
  // The first frame runs where the film stands, without a move. If it is cancelled, afterEach is
  // not called.
  if (RunOne(kind) == kDialogCancel) {
    Destroy(kind);
    return;
  }
  // The counter starts at 0 and is never read from the scanner, so the film must stand at frame 0
  // on entry; the callers rewind first. The first move then asks for frame 1.
  for (int i = 0;;) {
    afterEach();
    Destroy(kind);
    if (through()) break;
    ++i;
    const int moved = m_host.ShowFilmMove(i);
    m_host.DestroyFilmMove();
    if (moved == kDialogCancel) break;
    if (RunOne(kind) == kDialogCancel) {
      Destroy(kind);
      break;
    }
  }
}

void ScanActions::RunListed(Kind kind, const std::vector<int> &frames) {
  const bool wholeArea = kind == Kind::Prescan;
  for (const int k : frames) {
    // Checked anew for each entry, because the frames already run may have changed the answer; one
    // refusal ends the whole list.
    if (!m_host.CheckScanReady(wholeArea)) break;
    // Skips just this entry and goes on: the list {3, 100, 5} runs frames 3 and 5.
    if (k >= kFirstSkippedFrame) continue;
    if (m_host.FilmIndex() != k && !MoveToListed(k)) break;
    const int code = RunOne(kind);
    Destroy(kind);
    if (code == kDialogCancel) break;
  }
}

void ScanActions::PrescanCurrentFrame() {
  if (!m_host.CheckScanReady(true)) return;
  m_host.HideCompanionWindows();
  m_host.UpdateExposure();
  // The end code is dropped: with a single frame there is no further step for a cancel to stop.
  m_host.ShowPrescan();
  m_host.UpdateScrollBars(true);
  m_host.RestoreCompanionWindows();
  // Destroyed last, because the host's contract puts the result on screen at destruction; by then
  // the scroll bars are reset and the companion windows are back.
  m_host.DestroyPrescan();
}

void ScanActions::PrescanAllFrames() {
  if (!m_host.CheckScanReady(true)) return;
  m_host.HideCompanionWindows();
  m_host.UpdateExposure();
  if (!RewindToStart()) return;
  WalkFrames(
      Kind::Prescan, [this] { return m_host.LastFrame(); },
      [this] {
        m_host.UpdateScrollBars(true);
        m_host.WaitMs(100);
      });
  // The film goes back to the start whatever the prescans gave; a film already there
  // needs no move dialog (it would only hold the user for its closing wait).
  if (m_host.FilmIndex() != 0) {
    m_host.ShowFilmMove(0);
    m_host.DestroyFilmMove();
  }
  m_host.RestoreCompanionWindows();
  // On an empty strip index 0 would name no image, so neither call is made.
  if (m_host.ImageCount() > 0) {
    m_host.SetCurrentImage(0);
    m_host.ApplyCurrentImageSettings();
  }
}

// `last` is 0-based and included, since the walk tests it after each frame has run. With last = 2,
// frames 0 and 1 leave the test false, the film moves on to 2, that frame is prescanned and the
// walk ends: three prescans.
void ScanActions::PrescanToFrame(int last) {
  if (!m_host.CheckScanReady(true)) return;
  m_host.HideCompanionWindows();
  m_host.UpdateExposure();
  if (!RewindToStart()) return;
  // A roll's count is the most a strip holds: the walk ends at the strip's last frame too,
  // which a move past it would only answer with a failed move.
  WalkFrames(
      Kind::Prescan, [this, last] { return m_host.FilmIndex() == last || m_host.LastFrame(); }, [] {});
  // One reset serves the whole walk, as afterEach is empty here; a cancelled walk reaches it too.
  m_host.UpdateScrollBars(true);
  m_host.RestoreCompanionWindows();
}

void ScanActions::PrescanFrameList(std::vector<int> frames) {
  if (!m_host.CheckScanReady(true)) return;
  m_host.HideCompanionWindows();
  m_host.UpdateExposure();
  RunListed(Kind::Prescan, frames);
  m_host.UpdateScrollBars(true);
  m_host.RestoreCompanionWindows();
}

void ScanActions::ScanCurrentFrame() {
  // Raised before the setup dialog, so every way out has to lower it again. The companion windows
  // are still visible at the early return and need no restoring there.
  SingleFrameScanFlag = true;
  if (!ScanSetupAccepted()) {
    SingleFrameScanFlag = false;
    return;
  }
  m_host.HideCompanionWindows();
  if (m_host.CheckScanReady(false)) {
    m_host.ShowScan();
    m_host.DestroyScan();
  }
  SingleFrameScanFlag = false;
  m_host.RestoreCompanionWindows();
}

void ScanActions::ScanAllFrames() {
  if (!ScanSetupAccepted()) return;
  if (!m_host.CheckScanReady(true)) return;
  m_host.HideCompanionWindows();
  if (!RewindToStart()) return;
  WalkFrames(
      Kind::Scan, [this] { return m_host.LastFrame(); }, [] {});
  m_host.RestoreCompanionWindows();
}

void ScanActions::FilmScanSelected() {
  TAVRO_LOG(2, "FilmScanSelected");
  if (!ScanSetupAccepted()) return;
  m_host.HideCompanionWindows();
  // Taken once: the loop bound and the end test below both rely on this value.
  const int count = m_host.ImageCount();
  ScanRunFrameCount = count;
  if (m_host.CheckScanReady(false)) {
    TAVRO_LOGF(2, "FilmScanSelected Image Count=%d", count);
    m_host.SetCurrentImage(0);
    for (int image = 0; image < count; ++image) {
      // An image's place in the strip and its frame on the film are separate numbers: image 2 may
      // lie on frame 5, and then the film must move to 5.
      const int target = m_host.ImageFilmIndex(image);
      TAVRO_LOGF(2, "FilmScanSelected FileIndex=%d", target);
      if (!m_host.CheckScanReady(false)) {
        TAVRO_LOG(2, "CheckDiskFull");
        break;
      }
      if (m_host.ImageSelected(image)) {
        if (m_host.FilmIndex() != target) {
          if (m_host.ShowFilmMove(target) == kDialogCancel) {
            TAVRO_LOG(2, "TavroDialogFilmMove return cancel");
            m_host.DestroyFilmMove();
            break;
          }
          // The film index comes from the last status poll and can lag behind the move. After
          // these 500 ms the loop below grants up to 20 steps of 100 ms, so a frame counts as
          // missed after about 2.5 seconds.
          m_host.WaitMs(500);
          if (m_host.FilmIndex() != target) {
            TAVRO_LOG(2, "don't go to target");
            int steps = 0;
            while (m_host.FilmIndex() != target && steps < 20) {
              m_host.WaitMs(100);
              ++steps;
            }
            if (m_host.FilmIndex() != target) {
              // A scan here would save another frame under this image's name: the batch
              // ends as a film move that misses its frame ends the other runs.
              TAVRO_LOG(2, "don't go to target-2");
              tavro::msgbox::Show(kFilmMoveErrorText, "Message", tavro::msgbox::kOk);
              m_host.DestroyFilmMove();
              break;
            }
          }
          m_host.DestroyFilmMove();
        }
        const int code = m_host.ShowScan();
        m_host.DestroyScan();
        if (code == kDialogCancel) {
          TAVRO_LOG(2, "Scan return Cancel");
          break;
        }
      }
      // Stops before stepping past the strip: with count 3, the pass for image 2 finds 3 >= 3 and
      // image 2 stays current.
      if (m_host.CurrentImage() + 1 >= count) break;
      // Keeps the current image in step with `image`, also past unselected ones. The readiness
      // check estimates the current image's frames, so a skipped step would make it judge the
      // wrong image.
      m_host.SetCurrentImage(m_host.CurrentImage() + 1);
      m_host.RefreshThumbnailPage();
    }
  }
  m_host.RestoreCompanionWindows();
  TAVRO_LOG(2, "Scan OK");
}

void ScanActions::ScanFrameList() {
  m_host.HideCompanionWindows();
  std::vector<int> frames = m_host.RunMultiPrescanSetup();
  // Set before the empty test, so an empty list leaves 0 here.
  ScanRunFrameCount = static_cast<int>(frames.size());
  if (!frames.empty()) ScanListedFrames(frames);
  // Needed although ScanListedFrames restores the windows itself: when its scan setup is cancelled
  // it returns before doing so. After a normal run the restore happens twice, so it must tolerate
  // being repeated.
  m_host.RestoreCompanionWindows();
}

void ScanActions::ScanListedFrames(std::vector<int> frames) {
  if (!ScanSetupAccepted()) return;
  m_host.HideCompanionWindows();
  if (m_host.CheckScanReady(false) && !frames.empty()) {
    RunListed(Kind::Scan, frames);
  }
  m_host.RestoreCompanionWindows();
}

void ScanActions::RepeatScanFromList() {
  m_host.HideCompanionWindows();
  std::vector<int> frames = m_host.RunMultiPrescanSetup();
  if (!frames.empty()) RepeatScan(frames);
  m_host.RestoreCompanionWindows();
}

// Only the length of the list counts: its values are not read and the film is not moved. The list
// {4, 4, 9} gives three scans of the frame the film stands on.
void ScanActions::RepeatScan(std::vector<int> frames) {
  if (!ScanSetupAccepted()) return;
  m_host.HideCompanionWindows();
  if (m_host.CheckScanReady(false) && !frames.empty()) {
    for (size_t n = 0; n < frames.size(); ++n) {
      if (!m_host.CheckScanReady(false)) break;
      const int code = m_host.ShowScan();
      m_host.DestroyScan();
      if (code == kDialogCancel) break;
    }
  }
  m_host.RestoreCompanionWindows();
}

// ---- The main window's building blocks ----

namespace {

class TavroMainActionHost : public ScanActionHost {
 public:
  explicit TavroMainActionHost(TavroMain &w) : m_w(w) {}

  bool CheckScanReady(bool wholeArea) override { return m_w.CheckScanReady(wholeArea); }
  void HideCompanionWindows() override { m_w.HideCompanionWindows(); }
  void RestoreCompanionWindows() override { m_w.RestoreCompanionWindows(); }
  void UpdateExposure() override {
    if (TheScanner) TheScanner->UpdateExposure();
  }
  void UpdateScrollBars(bool reset) override { m_w.UpdateScrollBars(reset); }
  int ShowPrescan() override {
    // The new dialog is built before the assignment deletes an old one, so the previous dialog
    // must be destroyed first or two would briefly exist. The same holds for the scan and
    // film-move dialogs.
    m_pPrescan = std::make_unique<TavroDialogPrescan>(&m_w);
    return m_pPrescan->ShowModal();
  }
  void DestroyPrescan() override { m_pPrescan.reset(); }
  int ShowScan() override {
    m_pScan = std::make_unique<TavroDialogScan>(&m_w);
    return m_pScan->ShowModal();
  }
  void DestroyScan() override { m_pScan.reset(); }
  int ShowFilmMove(int frame) override {
    m_pFilmMove = std::make_unique<TavroDialogFilmMove>(&m_w);
    return m_pFilmMove->MoveTo(frame);
  }
  void DestroyFilmMove() override { m_pFilmMove.reset(); }
  int RunScanSetup() override {
    TavroDialogScanSetup dialog(&m_w);
    return dialog.ShowModal();
  }
  // The leading :: selects the free function; without it the name would find this member, which
  // takes no argument.
  std::vector<int> RunMultiPrescanSetup() override { return ::RunMultiPrescanSetup(&m_w); }
  // Without a scanner the film reads as standing at frame 0, so the tests for the start frame
  // pass.
  int FilmIndex() override { return TheScanner ? TheScanner->GetFilmIndex() : 0; }
  bool LastFrame() override { return TheScanner && TheScanner->GetStatusLastFrame(); }
  void WaitMs(int ms) override { tavro::clock::SleepMs(static_cast<uint32_t>(ms)); }
  int ImageCount() override { return static_cast<int>(ImageList.size()); }
  int ImageFilmIndex(int image) override { return ImageList.at(image)->m_nHolderKey; }
  bool ImageSelected(int image) override { return ImageList.at(image)->m_bSelected; }
  int CurrentImage() override { return CurrentImageIndex; }
  // Sets the index alone; putting that image's settings into effect is a separate call.
  void SetCurrentImage(int image) override { CurrentImageIndex = image; }
  void ApplyCurrentImageSettings() override { ::ApplyCurrentImageSettings(); }
  void RefreshThumbnailPage() override {
    if (ThumbnailPanel) ThumbnailPanel->RefreshPage();
  }

 private:
  TavroMain &m_w;
  // Null except between a show and its destroy. A dialog still held when the action ends is
  // deleted with the host.
  std::unique_ptr<TavroDialogPrescan> m_pPrescan;
  std::unique_ptr<TavroDialogScan> m_pScan;
  std::unique_ptr<TavroDialogFilmMove> m_pFilmMove;
};

// The readiness check's disks and boxes: the toolkit's disk-space query and the
// program's message boxes, captioned with the application's name.
class TavroMainReadyHost : public ScanReadyHost {
 public:
  bool FreeBytes(const std::filesystem::path &folder, unsigned long long *bytes) override {
    wxDiskspaceSize_t free = 0;
    // On failure *bytes is left untouched, so the caller must look at the result first. The null
    // pointer declines the total size.
    if (!wxGetDiskSpace(wxString::FromUTF8(folder.string()), nullptr, &free)) return false;
    *bytes = static_cast<unsigned long long>(free.GetValue());
    return true;
  }
  void Message(const wxString &text, bool) override {
    tavro::msgbox::Show(text.utf8_string(), LangText("Base_AppName").utf8_string(), tavro::msgbox::kOk);
  }
  bool AskOkCancel(const wxString &text) override {
    return tavro::msgbox::Show(text.utf8_string(), LangText("Base_AppName").utf8_string(),
                               tavro::msgbox::kOkCancel) != tavro::msgbox::kIdCancel;
  }
};

}  // namespace

bool TavroMain::CheckScanReady(bool wholeArea) {
  TavroMainReadyHost host;
  // The input is gathered at every call, so the repeated checks inside the loops judge the present
  // state. The leading :: reaches the free function of the same name.
  return ::CheckScanReady(ScanReadyInputNow(), wholeArea, host);
}

template <typename Action>
static void RunAction(TavroMain &w, Action action) {
  // Declared before `actions`, which keeps a reference to it, and therefore destroyed after it.
  TavroMainActionHost host(w);
  ScanActions actions(host, w.m_bShowScanSetup);
  action(actions);
}

void TavroMain::PrescanCurrentFrame() {
  RunAction(*this, [](ScanActions &a) { a.PrescanCurrentFrame(); });
}
void TavroMain::PrescanAllFrames() {
  RunAction(*this, [](ScanActions &a) { a.PrescanAllFrames(); });
}
void TavroMain::PrescanToFrame(int lastFrameIndex) {
  RunAction(*this, [lastFrameIndex](ScanActions &a) { a.PrescanToFrame(lastFrameIndex); });
}
void TavroMain::PrescanFrameList(const std::vector<int> &frames) {
  // Capturing by reference is enough because RunAction finishes the action before it returns. The
  // action takes its own copy of the list, so a change to the caller's list during the dialogs
  // does not affect the run.
  RunAction(*this, [&frames](ScanActions &a) { a.PrescanFrameList(frames); });
}
void TavroMain::ScanCurrentFrame() {
  RunAction(*this, [](ScanActions &a) { a.ScanCurrentFrame(); });
}
void TavroMain::ScanFrameList() {
  RunAction(*this, [](ScanActions &a) { a.ScanFrameList(); });
}
void TavroMain::FilmScanSelected() {
  RunAction(*this, [](ScanActions &a) { a.FilmScanSelected(); });
}
void TavroMain::ScanAllFrames() {
  RunAction(*this, [](ScanActions &a) { a.ScanAllFrames(); });
}
void TavroMain::ScanListedFrames(const std::vector<int> &frames) {
  RunAction(*this, [&frames](ScanActions &a) { a.ScanListedFrames(frames); });
}
void TavroMain::RepeatScan(const std::vector<int> &frames) {
  RunAction(*this, [&frames](ScanActions &a) { a.RepeatScan(frames); });
}
void TavroMain::RepeatScanFromList() {
  RunAction(*this, [](ScanActions &a) { a.RepeatScanFromList(); });
}
