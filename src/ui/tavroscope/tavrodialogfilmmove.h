// The film move dialog: steps the film holder one frame at a time until its film index
// is the target frame. The user types a frame number and presses OK (the tool panel's
// go-to button), or a prescan or scan flow calls MoveTo with a 0-based frame. A worker
// thread, ThreadMove, runs the move loop (FilmMoveLoop) over the scanner; the dialog owns
// it, polls it every 100 ms, follows the film index in its spin control and ends with
// 5100 when the holder arrived, 5101 when the user cancelled, the move failed or the
// holder gave up. The thread and the dialog share only the atomics of FilmMoveShared, and
// the dialog joins the thread before it ends its modal loop and before it goes.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tavrothread.h"

// What the move loop needs of the scanner and the program.
class FilmMoveScanner {
 public:
  virtual ~FilmMoveScanner() = default;
  // The holder's 0-based film index as the status poll last read it.
  virtual int FilmIndex() = 0;
  // One frame onward (with the flag byte) or back; false when the command failed.
  virtual bool FilmNext(uint8_t flag) = 0;
  virtual bool FilmPrev() = 0;
  virtual int ModelCode() = 0;
  // The driver's last error word (command 18) when the last FilmNext or FilmPrev failed.
  virtual uint32_t LastError() = 0;
  // Whether the scanner's status shows a film holder in place.
  virtual bool HolderInPlace() = 0;
  // The rounds the status poll has made (it refreshes the film index once a round).
  virtual int PollRounds() = 0;
  // FilmType: 0 positive, 1 negative, 2 black and white.
  virtual int FilmType() = 0;
  // True while the tool panel's go-to button runs the dialog.
  virtual bool FromToolPanel() = 0;
  virtual void SleepMs(int ms) = 0;
};

// The state the move loop and the dialog share.
struct FilmMoveShared {
  // The 0-based index to reach; the loop lowers it when a step gives up.
  std::atomic<int> m_nTarget{0};
  // Cleared by the dialog's Cancel: the loop stops after its current step.
  std::atomic<bool> m_bRunning{true};
  // A step gave up waiting for the holder (model 93, black and white film).
  std::atomic<bool> m_bGaveUp{false};
  // A frame-move command failed, with the driver's word then (0: none).
  std::atomic<bool> m_bMoveFailed{false};
  std::atomic<uint32_t> m_nMoveError{0};
  // A step's frame never arrived (kArriveWaits, kArriveRounds).
  std::atomic<bool> m_bNotArrived{false};
  // After a failed or unfinished step the status showed no film holder.
  std::atomic<bool> m_bHolderOut{false};
  // Set by the loop as its last step.
  std::atomic<bool> m_bDone{false};
};

// The flag byte of a step onward: 1 for models 95 and 99 outside the tool panel's go-to.
uint8_t FilmNextFlag(int modelCode, bool fromToolPanel);

// The move loop: one step toward the target at a time, each followed by a wait in 100 ms
// steps until the holder reports the expected index (or the user cancels); model 93 on
// black and white film gives a step up after 16 waits and takes the target one frame
// toward the holder, every other holder's step ends the loop once kArriveWaits have passed
// and the status poll has had kArriveRounds rounds to report the frame (a strip taken out
// or a holder that stuck never brings it; a person could only cancel).
// The loop ends when the index is the target, on Cancel, on a failed command or a frame
// that did not arrive, waits 500 ms and sets m_bDone.
class FilmMoveLoop {
 public:
  static constexpr int kWaitMs = 100;
  static constexpr int kEndWaitMs = 500;
  static constexpr int kGiveUpWaits = 16;
  static constexpr int kModelGivesUp = 93;
  static constexpr int kFilmTypeGivesUp = 2;
  // 30 s, and rounds enough for the poll, which reports a frame that arrived within one or
  // two of its rounds (each of which takes a moment for real at any time scale).
  static constexpr int kArriveWaits = 300;
  static constexpr int kArriveRounds = 5;

  FilmMoveLoop(FilmMoveScanner &scanner, FilmMoveShared &shared) : m_scanner(scanner), m_shared(shared) {}
  void Run();

 private:
  // A step that failed or whose frame did not arrive: why, for the dialog's message.
  void NoteStepFailed(bool commandFailed);

  FilmMoveScanner &m_scanner;
  FilmMoveShared &m_shared;
};

// How the dialog ends once the loop is done.
struct FilmMoveEnd {
  int code;
  // Log "End_index=%d Target_index=%d" with the index and the target.
  bool logMismatch;
  // Tell the user "Error Moving." before the end.
  bool errorMessage;
};
// What a move that ended away from its target tells the user.
constexpr const char *kFilmMoveErrorText = "Error Moving.";
// Model 88 does not report where the holder stands: its move counts as reached.
constexpr int kFilmMoveModelUnindexed = 88;
FilmMoveEnd FilmMoveEndOf(int index, int target, bool cancelPressed, bool gaveUp, bool moveFailed,
                          int modelCode);
// What a move that failed or never brought its frame tells the user: the 1-based frame it
// could not reach and why (no holder in place, the driver's word of a refused move, else
// a holder that did not move).
std::string FilmMoveFailureText(int frame, bool holderOut, uint32_t moveError);

// The worker: runs the move loop once.
class ThreadMove : public TavroThread {
 public:
  ThreadMove(FilmMoveScanner &scanner, FilmMoveShared &shared) : m_loop(scanner, shared) {}
  ~ThreadMove() override { Join(); }
  void Entry() override { m_loop.Run(); }

 private:
  FilmMoveLoop m_loop;
};

class TavroDialogFilmMove : public wxDialog {
 public:
  static constexpr int kEndReached = 5100;
  static constexpr int kEndCancel = 5101;
  static constexpr int kTickMs = 100;

  explicit TavroDialogFilmMove(wxWindow *parent);
  // Stops the timer; a thread still running is stopped after its step and joined.
  ~TavroDialogFilmMove() override;

  // Moves to the 0-based target and runs the modal loop: its end code.
  int MoveTo(int target);

  void OnButton(wxCommandEvent &event);
  void OnTimer(wxTimerEvent &event);

  enum {
    ID_ButtonOK = 100,
    ID_ButtonCancel,
  };

  wxSpinCtrl *m_pSpinFrame = nullptr;
  wxButton *m_pButtonOK = nullptr;
  wxButton *m_pButtonCancel = nullptr;
  wxTimer m_timer;
  FilmMoveShared m_move;
  std::unique_ptr<ThreadMove> m_pThread;

 private:
  // Sizes the spin control for its field and its two buttons, with OK and Cancel to its
  // right, and the dialog for all of them; again when shown, as the toolkit measures the
  // spin control fully only then.
  void FitSpinAndButtons();
  void StartThread();
  void End(int code);
  void OnButtonOK(wxCommandEvent &event);
  void OnButtonCancel(wxCommandEvent &event);

  std::unique_ptr<FilmMoveScanner> m_pScanner;

  wxDECLARE_EVENT_TABLE();
};
