// The film move dialog under Xvfb against the fake driver. The test plays the holder: on
// each of the dialog's ticks it sets the film index from the frame-move commands (9) the
// driver received so far, as the status poll would. MoveTo from 0 to 3 sends three steps
// onward and the spin control follows; OK, Cancel and a failing command end the dialog
// with their codes; a dialog closed while its thread waits is destroyed with the thread
// joined; and the main window's all-frames prescan runs the real dialog over a fake of
// its other blocks.
#include "tavrodialogfilmmove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controlsizes_fixture.h"
#include "msgbox.h"
#include "scannerio.h"
#include "servicedialog_fixture.h"
#include "tavromain_func.h"
#include "tavromainstate.h"

using namespace servicetest;

namespace {

class FilmMoveGuiTest : public ServiceDialogTest {
 protected:
  void SetUp() override {
    ServiceDialogTest::SetUp();
    TheScanner->m_pDevice = &m_device;
    TheScanner->m_nFrameIndex = 0;
    FilmMoveFromPanel = 0;
    m_fake.SetAnswer(ID_FilmMoveFrame, 1);
  }
  void TearDown() override {
    TheScanner->m_pDevice = nullptr;
    ServiceDialogTest::TearDown();
  }
  // The dialog on no parent; the holder follows the commands at each tick, and the spin
  // control's value is recorded before the dialog's own tick handler runs.
  TavroDialogFilmMove *Build(bool holderMoves = true) {
    auto *d = new TavroDialogFilmMove(nullptr);
    m_start = TheScanner->m_nFrameIndex;
    d->Bind(wxEVT_TIMER, [this, d, holderMoves](wxTimerEvent &event) {
      m_spin.push_back(d->m_pSpinFrame->GetValue());
      if (holderMoves) TheScanner->m_nFrameIndex = m_start + Moved();
      event.Skip();
    });
    return d;
  }
  // Steps onward less steps back received so far.
  int Moved() {
    int moved = 0;
    for (const FakeControl::Call &c : m_fake.CallsOf(ID_FilmMoveFrame))
      moved += (c.value & 0xFFFF) == 2 ? 1 : -1;
    return moved;
  }
  std::string Log() { return TestHome::ReadFile(m_work / "Debug.log"); }
  static void Click(wxWindow *owner, wxButton *button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    owner->GetEventHandler()->ProcessEvent(click);
  }

  ScannerDescriptor m_device{};
  int m_start = 0;
  std::vector<int> m_spin;
};

TEST_F(FilmMoveGuiTest, Layout) {
  TheScanner->m_nFrameIndex = 6;
  TavroDialogFilmMove *d = Build();
  d->Show();
  PumpEvents(100);
  // At least 250 x 110, as large as the spin control and the buttons beside it need.
  EXPECT_GE(d->GetSize().GetWidth(), 250);
  EXPECT_GE(d->GetSize().GetHeight(), 110);
  EXPECT_EQ(d->GetTitle(), "TavroScope5");
  EXPECT_EQ(d->m_pSpinFrame->GetPosition(), wxPoint(80, 35));
  EXPECT_GE(d->m_pSpinFrame->GetSize().GetWidth(), 60);
  EXPECT_EQ(d->m_pSpinFrame->GetMin(), 0);
  EXPECT_EQ(d->m_pSpinFrame->GetMax(), 100);
  EXPECT_EQ(d->m_pSpinFrame->GetValue(), 7);
  // OK and Cancel one over the other (Cancel at 40, or below OK where OK is taller), at
  // 155 or further right, clear of the spin control.
  const int x = d->m_pButtonOK->GetPosition().x;
  EXPECT_GE(x, 155);
  EXPECT_GT(x, d->m_pSpinFrame->GetRect().GetRight());
  EXPECT_EQ(d->m_pButtonOK->GetPosition(), wxPoint(x, 10));
  EXPECT_EQ(d->m_pButtonCancel->GetPosition(),
            wxPoint(x, std::max(40, d->m_pButtonOK->GetRect().GetBottom() + 1)));
  const wxRect client(wxPoint(0, 0), d->GetClientSize());
  for (wxWindow *control : {static_cast<wxWindow *>(d->m_pSpinFrame), static_cast<wxWindow *>(d->m_pButtonOK),
                            static_cast<wxWindow *>(d->m_pButtonCancel)})
    EXPECT_TRUE(client.Contains(control->GetRect())) << control->GetName();
  for (const std::string &control : UndersizedControls(d)) ADD_FAILURE() << control;
  EXPECT_TRUE(d->m_timer.IsRunning());
  delete d;
}

TEST_F(FilmMoveGuiTest, MoveToSendsOneStepPerFrameAndTheSpinFollows) {
  tavro::msgbox::Recorder boxes;
  TavroDialogFilmMove *d = Build();
  wxWindow *shot = nullptr;
  d->Bind(wxEVT_TIMER, [&](wxTimerEvent &event) {
    // One look at the dialog while it moves.
    if (!shot && TheScanner->m_nFrameIndex == 1) {
      shot = d;
      EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/filmmovedialog.png"));
    }
    event.Skip();
  });
  EXPECT_EQ(d->MoveTo(3), TavroDialogFilmMove::kEndReached);
  EXPECT_EQ(TheScanner->m_nFrameIndex, 3);
  const auto moves = m_fake.CallsOf(ID_FilmMoveFrame);
  ASSERT_EQ(moves.size(), 3u);
  for (const FakeControl::Call &c : moves) {
    EXPECT_EQ(c.value & 0xFFFF, 2) << "onward";
    EXPECT_EQ(c.value >> 16, 1) << "one frame";
    EXPECT_NE(c.thread, m_fake.ThreadTag()) << "sent by the worker";
  }
  // The spin control showed the target, then each frame on the way.
  ASSERT_FALSE(m_spin.empty());
  EXPECT_EQ(m_spin.front(), 4);
  EXPECT_TRUE(std::is_sorted(m_spin.begin() + 1, m_spin.end()));
  for (int frame : {2, 3}) EXPECT_NE(std::find(m_spin.begin(), m_spin.end(), frame), m_spin.end()) << frame;
  EXPECT_FALSE(d->m_pButtonOK->IsEnabled());
  EXPECT_FALSE(d->m_pSpinFrame->IsEnabled());
  EXPECT_FALSE(d->m_pThread) << "joined before the modal loop ended";
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_NE(Log().find("message :End_index=3 Target_index=3"), std::string::npos);
  EXPECT_TRUE(shot);
  delete d;
}

TEST_F(FilmMoveGuiTest, OkTakesTheSpinValueAndZeroCountsAsOne) {
  struct Case {
    const char *name;
    int start;
    int spin;
    int at;
    size_t moves;
  } cases[] = {
      {"frame 3 from frame 5", 4, 3, 2, 2},
      {"spin 0 moves to the first frame", 2, 0, 0, 2},
      {"spin 1 moves to the first frame", 2, 1, 0, 2},
      {"the frame the holder is at", 1, 2, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_fake.Reset();
    m_fake.SetAnswer(ID_FilmMoveFrame, 1);
    TheScanner->m_nFrameIndex = c.start;
    TavroDialogFilmMove *d = Build();
    d->m_pSpinFrame->SetValue(c.spin);
    d->CallAfter([d] { Click(d, d->m_pButtonOK); });
    EXPECT_EQ(d->ShowModal(), TavroDialogFilmMove::kEndReached);
    EXPECT_EQ(TheScanner->m_nFrameIndex, c.at);
    EXPECT_EQ(m_fake.CallsOf(ID_FilmMoveFrame).size(), c.moves);
    delete d;
  }
}

TEST_F(FilmMoveGuiTest, CancelBeforeOkEndsAtOnce) {
  TavroDialogFilmMove *d = Build();
  d->CallAfter([d] { Click(d, d->m_pButtonCancel); });
  EXPECT_EQ(d->ShowModal(), TavroDialogFilmMove::kEndCancel);
  EXPECT_TRUE(m_fake.CallsOf(ID_FilmMoveFrame).empty());
  EXPECT_FALSE(d->m_pThread) << "no move started";
  delete d;
}

TEST_F(FilmMoveGuiTest, CancelDuringAMoveEndsCancelledAfterTheStep) {
  // The holder never reports: the thread waits until Cancel.
  TavroDialogFilmMove *d = Build(false);
  d->Bind(wxEVT_TIMER, [d](wxTimerEvent &event) {
    if (d->m_pButtonCancel->IsEnabled()) Click(d, d->m_pButtonCancel);
    event.Skip();
  });
  EXPECT_EQ(d->MoveTo(2), TavroDialogFilmMove::kEndCancel);
  EXPECT_EQ(m_fake.CallsOf(ID_FilmMoveFrame).size(), 1u);
  EXPECT_NE(Log().find("message :End_index=0 Target_index=2"), std::string::npos);
  delete d;
}

TEST_F(FilmMoveGuiTest, FailingStepTellsTheUserAndEndsCancelled) {
  tavro::msgbox::Recorder boxes;
  m_fake.SetAnswer(ID_FilmMoveFrame, 0);
  const uint32_t code = 0x20501;
  m_fake.SetAnswer(ID_GetLastError, 1, &code, sizeof code);
  const ScannerStatusBlock inPlace{kStatusHolderInPlace, kStatusHolderInPlace};
  m_fake.SetAnswer(ID_GetScannerStatus, 1, &inPlace, sizeof inPlace);
  TavroDialogFilmMove *d = Build(false);  // a refused command moves nothing
  EXPECT_EQ(d->MoveTo(4), TavroDialogFilmMove::kEndCancel);
  const auto requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The frame it could not reach and why, not a bare "Error Moving.".
  EXPECT_EQ(requests[0].text,
            "The film could not be moved to frame 5: the scanner refused the move (0x20501).");
  EXPECT_EQ(requests[0].caption, "Message");
  EXPECT_NE(Log().find("error :Error Code = 132353"), std::string::npos);
  EXPECT_NE(Log().find("message :End_index=0 Target_index=4"), std::string::npos);
  delete d;
}

// A step the driver took but whose frame never comes (the strip was taken out with its
// holder): the dialog does not wait until a person cancels; it ends cancelled with the
// frame it could not reach and the holder's absence, and sends no further step.
TEST_F(FilmMoveGuiTest, AFrameThatNeverComesEndsTheDialogWithItsCause) {
  tavro::msgbox::Recorder boxes;
  const ScannerStatusBlock noHolder{kStatusHolderInPlace, 0};
  m_fake.SetAnswer(ID_GetScannerStatus, 1, &noHolder, sizeof noHolder);
  TavroDialogFilmMove *d = Build(false);  // the holder never reports the new frame
  // The test plays the status poll: a round at each tick.
  d->Bind(wxEVT_TIMER, [](wxTimerEvent &event) {
    ++TheScanner->m_nPollRounds;
    event.Skip();
  });
  EXPECT_EQ(d->MoveTo(1), TavroDialogFilmMove::kEndCancel);
  EXPECT_TRUE(d->m_pButtonCancel->IsEnabled()) << "the dialog was cancelled";
  const auto requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      requests[0].text,
      "The film could not be moved to frame 2: no film holder is in the scanner; please insert the film "
      "holder.");
  EXPECT_EQ(m_fake.CallsOf(ID_FilmMoveFrame).size(), 1u);
  delete d;
}

TEST_F(FilmMoveGuiTest, Model88EndsReachedWhereverTheHolderIs) {
  TheScanner->m_Inquiry.modelCode = 88;
  TavroDialogFilmMove *d = Build(false);
  // The holder reports nothing; a cancel-free end needs the thread to stop: the test
  // stops it after the first step, as the cancel would, without pressing the button.
  d->Bind(wxEVT_TIMER, [d](wxTimerEvent &event) {
    d->m_move.m_bRunning = false;
    event.Skip();
  });
  EXPECT_EQ(d->MoveTo(5), TavroDialogFilmMove::kEndReached);
  EXPECT_EQ(TheScanner->m_nFrameIndex, 0);
  delete d;
}

TEST_F(FilmMoveGuiTest, DialogClosedWhileItsThreadWaitsJoinsIt) {
  auto *d = new TavroDialogFilmMove(nullptr);
  d->m_timer.Stop();
  d->Show();
  d->m_pSpinFrame->SetValue(3);
  Click(d, d->m_pButtonOK);
  ASSERT_TRUE(WaitFor([this] { return !m_fake.CallsOf(ID_FilmMoveFrame).empty(); }));
  Click(d, d->m_pButtonCancel);
  EXPECT_FALSE(d->m_pButtonCancel->IsEnabled());
  // The thread may still wait for the holder or may just have seen the cancel: either
  // way the dialog's destructor joins it before it frees what the thread uses.
  ASSERT_TRUE(d->m_pThread);
  delete d;  // returns only after the thread ended
  EXPECT_EQ(m_fake.CallsOf(ID_FilmMoveFrame).size(), 1u);
}

TEST_F(FilmMoveGuiTest, FlagByteOfTheMainWindowsFlowsAndTheToolPanel) {
  struct Case {
    const char *name;
    int model;
    uint8_t fromPanel;
    int flag;
  } cases[] = {
      {"model 99 in a flow", 99, 0, 1}, {"model 99 from the tool panel", 99, 1, 0}, {"model 65", 65, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_fake.Reset();
    m_fake.SetAnswer(ID_FilmMoveFrame, 1);
    TheScanner->m_Inquiry.modelCode = static_cast<uint16_t>(c.model);
    TheScanner->m_nFrameIndex = 0;
    FilmMoveFromPanel = c.fromPanel;
    TavroDialogFilmMove *d = Build();
    EXPECT_EQ(d->MoveTo(1), TavroDialogFilmMove::kEndReached);
    const auto call = m_fake.Bind<decltype(&FakeDriver_Call)>("FakeDriver_Call");
    const size_t count = m_fake.Calls().size();
    uint8_t block[sizeof(FilmMoveFrameBlock)] = {};
    size_t size = 0;
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i)
      found = call(i, block, sizeof block, &size) == ID_FilmMoveFrame;
    ASSERT_TRUE(found);
    EXPECT_EQ(block[offsetof(FilmMoveFrameBlock, flag)], c.flag);
    delete d;
  }
  FilmMoveFromPanel = 0;
}

// The main window's all-frames prescan over fakes of its prescans, with the real film
// move dialog: the film goes to 0 first, and the closing rewind shows no dialog when the
// film already stands at 0.
class AllFramesHost : public ScanActionHost {
 public:
  explicit AllFramesHost(int lastFrame) : m_last(lastFrame) {}
  bool CheckScanReady(bool) override { return true; }
  void HideCompanionWindows() override {}
  void RestoreCompanionWindows() override {}
  void UpdateExposure() override {}
  void UpdateScrollBars(bool) override {}
  int ShowPrescan() override {
    prescanned.push_back(FilmIndex());
    return 5100;
  }
  void DestroyPrescan() override {}
  int ShowScan() override { return 5100; }
  void DestroyScan() override {}
  int ShowFilmMove(int frame) override {
    ++dialogs;
    m_pDialog = std::make_unique<TavroDialogFilmMove>(nullptr);
    return m_pDialog->MoveTo(frame);
  }
  void DestroyFilmMove() override { m_pDialog.reset(); }
  int RunScanSetup() override { return 5100; }
  std::vector<int> RunMultiPrescanSetup() override { return {}; }
  int FilmIndex() override { return TheScanner->GetFilmIndex(); }
  bool LastFrame() override { return FilmIndex() == m_last; }
  void WaitMs(int) override {}
  int ImageCount() override { return 0; }
  int ImageFilmIndex(int) override { return 0; }
  bool ImageSelected(int) override { return false; }
  int CurrentImage() override { return -1; }
  void SetCurrentImage(int) override {}
  void ApplyCurrentImageSettings() override {}
  void RefreshThumbnailPage() override {}

  int dialogs = 0;
  std::vector<int> prescanned;

 private:
  int m_last;
  std::unique_ptr<TavroDialogFilmMove> m_pDialog;
};

TEST_F(FilmMoveGuiTest, AllFramesPrescanRewindsOnlyAFilmAwayFromTheStart) {
  struct Case {
    const char *name;
    int start;
    int lastFrame;
    int dialogs;
    std::vector<int> prescanned;
    size_t moves;
  } cases[] = {
      {"one frame at the start: no dialog at all", 0, 0, 0, {0}, 0},
      {"from frame 2: back to 0 first, no closing rewind", 2, 0, 1, {0}, 2},
      {"two frames: one step onward and one back", 0, 1, 2, {0, 1}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_fake.Reset();
    m_fake.SetAnswer(ID_FilmMoveFrame, 1);
    TheScanner->m_nFrameIndex = c.start;
    // The holder follows every command at once, as the status poll would see it.
    std::atomic<bool> stop{false};
    std::thread holder([&] {
      size_t seen = 0;
      while (!stop) {
        const auto moves = m_fake.CallsOf(ID_FilmMoveFrame);
        for (; seen < moves.size(); ++seen)
          TheScanner->m_nFrameIndex += (moves[seen].value & 0xFFFF) == 2 ? 1 : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    AllFramesHost host(c.lastFrame);
    uint8_t showScanSetup = 0;
    ScanActions(host, showScanSetup).PrescanAllFrames();
    stop = true;
    holder.join();
    EXPECT_EQ(host.dialogs, c.dialogs);
    EXPECT_EQ(host.prescanned, c.prescanned);
    EXPECT_EQ(m_fake.CallsOf(ID_FilmMoveFrame).size(), c.moves);
    EXPECT_EQ(TheScanner->m_nFrameIndex, 0);
  }
}

}  // namespace
