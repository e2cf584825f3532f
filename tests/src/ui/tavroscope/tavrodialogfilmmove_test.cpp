// The film move loop over a fake holder (no display; the loop runs on the test thread,
// and once on its worker thread, clock scale 0), its end code and the flag byte of a step
// onward.
#include "tavrodialogfilmmove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tavrolog.h"
#include "testhome.h"

namespace {

// A holder that takes a frame-move command and reports the new index during wait lag + 1
// (at once when lag is 0, never when it is negative). The record names each command with the index it found,
// each wait and each index the holder reached.
class FakeHolder : public FilmMoveScanner {
 public:
  int index = 0;
  int model = 65;
  int filmType = 0;
  bool fromPanel = false;
  int lag = 0;
  int failNextAt = -1;     // the FilmNext that fails (0 the first)
  uint32_t lastError = 0;  // the driver's word after a failed command
  bool holderIn = true;    // the status shows the holder in place
  int rounds = 0;          // the status poll's rounds: one every sleepsPerRound sleeps
  int sleepsPerRound = 1;
  std::function<void(int sleeps)> onSleep;
  std::vector<std::string> record;
  std::vector<int> flags;
  int sleeps = 0;

  int FilmIndex() override { return index; }
  bool FilmNext(uint8_t flag) override {
    flags.push_back(flag);
    record.push_back("Next@" + std::to_string(index));
    if (m_nexts++ == failNextAt) return false;
    Step(+1);
    return true;
  }
  bool FilmPrev() override {
    record.push_back("Prev@" + std::to_string(index));
    Step(-1);
    return true;
  }
  int ModelCode() override { return model; }
  uint32_t LastError() override { return lastError; }
  bool HolderInPlace() override { return holderIn; }
  int PollRounds() override { return rounds; }
  int FilmType() override { return filmType; }
  bool FromToolPanel() override { return fromPanel; }
  void SleepMs(int ms) override {
    record.push_back("Sleep(" + std::to_string(ms) + ")");
    ++sleeps;
    if (sleeps % sleepsPerRound == 0) ++rounds;
    if (m_pending && m_wait >= 0 && m_wait-- == 0) Arrive();
    if (onSleep) onSleep(sleeps);
  }

 private:
  void Step(int by) {
    m_pending = true;
    m_target = index + by;
    m_wait = lag;
    if (lag == 0) Arrive();
  }
  void Arrive() {
    m_pending = false;
    index = m_target;
    record.push_back("At " + std::to_string(index));
  }
  bool m_pending = false;
  int m_target = 0;
  int m_wait = 0;
  int m_nexts = 0;
};

using Record = std::vector<std::string>;

class FilmMoveLoopTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    std::filesystem::create_directories(m_work);
    WorkFolder = m_work;
  }
  void Run(int target) {
    m_shared.m_nTarget = target;
    FilmMoveLoop(m_holder, m_shared).Run();
    EXPECT_TRUE(m_shared.m_bDone);
  }
  std::string Log() { return ReadFile(m_work / "Debug.log"); }
  // The log lines of the loop, without their source line numbers.
  std::vector<std::string> LoopLines() {
    std::vector<std::string> lines;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) {
      if (line.find("tavrodialogfilmmove.cpp(") == std::string::npos) continue;
      lines.push_back(line.substr(line.find("): ") + 3));
    }
    return lines;
  }

  FakeHolder m_holder;
  FilmMoveShared m_shared;
};

TEST_F(FilmMoveLoopTest, TargetAtTheHolderSendsNothing) {
  m_holder.index = 4;
  Run(4);
  EXPECT_EQ(m_holder.record, (Record{"Sleep(500)"}));
  EXPECT_EQ(LoopLines(), (std::vector<std::string>{"message :End_index=4 Target_index=4"}));
}

TEST_F(FilmMoveLoopTest, StepsBackThreeFrames) {
  m_holder.index = 5;
  Run(2);
  EXPECT_EQ(m_holder.record, (Record{"Prev@5", "At 4", "Sleep(100)", "Prev@4", "At 3", "Sleep(100)", "Prev@3",
                                     "At 2", "Sleep(100)", "Sleep(500)"}));
  EXPECT_EQ(LoopLines(), (std::vector<std::string>{"message :Start FilmPrev", "message :End FilmPrev",
                                                   "message :Start FilmPrev", "message :End FilmPrev",
                                                   "message :Start FilmPrev", "message :End FilmPrev",
                                                   "message :End_index=2 Target_index=2"}));
  EXPECT_FALSE(m_shared.m_bGaveUp);
  EXPECT_FALSE(m_shared.m_bMoveFailed);
}

TEST_F(FilmMoveLoopTest, WaitsInTenthsForTheExpectedIndex) {
  m_holder.lag = 2;
  Run(2);
  EXPECT_EQ(m_holder.record,
            (Record{"Next@0", "Sleep(100)", "Sleep(100)", "Sleep(100)", "At 1", "Sleep(100)", "Next@1",
                    "Sleep(100)", "Sleep(100)", "Sleep(100)", "At 2", "Sleep(100)", "Sleep(500)"}));
}

TEST_F(FilmMoveLoopTest, FailingStepEndsTheLoop) {
  m_holder.failNextAt = 1;
  Run(3);
  EXPECT_EQ(m_holder.record, (Record{"Next@0", "At 1", "Sleep(100)", "Next@1", "Sleep(500)"}));
  EXPECT_TRUE(m_shared.m_bMoveFailed);
  const std::vector<std::string> lines = LoopLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "message :Start FilmNext");
}

TEST_F(FilmMoveLoopTest, CancelDuringAWaitFinishesTheStepOnly) {
  m_holder.lag = -1;  // the holder never reports
  m_holder.onSleep = [this](int sleeps) {
    if (sleeps == 3) m_shared.m_bRunning = false;
  };
  Run(5);
  EXPECT_EQ(m_holder.record,
            (Record{"Next@0", "Sleep(100)", "Sleep(100)", "Sleep(100)", "Sleep(100)", "Sleep(500)"}));
  EXPECT_FALSE(m_shared.m_bGaveUp);
}

TEST_F(FilmMoveLoopTest, Model93OnBlackAndWhiteFilmGivesUpStepByStep) {
  m_holder.model = 93;
  m_holder.filmType = 2;
  m_holder.lag = -1;
  m_holder.index = 1;
  Run(3);
  // Two steps onward, each given up after 16 waits with the target one frame lower.
  int nexts = 0, waits = 0;
  for (const std::string &r : m_holder.record) {
    nexts += r.rfind("Next@1", 0) == 0;
    waits += r == "Sleep(100)";
  }
  EXPECT_EQ(nexts, 2);
  EXPECT_EQ(waits, 2 * (FilmMoveLoop::kGiveUpWaits + 1));
  EXPECT_EQ(m_shared.m_nTarget, 1);
  EXPECT_TRUE(m_shared.m_bGaveUp);
  EXPECT_EQ(FilmMoveEndOf(m_holder.index, m_shared.m_nTarget, false, true, false, 93).code, 5101);
}

TEST_F(FilmMoveLoopTest, GivingUpOnTheWayBackTakesTheTargetTowardTheHolder) {
  m_holder.model = 93;
  m_holder.filmType = 2;
  m_holder.lag = -1;
  m_holder.index = 4;
  Run(2);
  EXPECT_EQ(m_shared.m_nTarget, 4);
  EXPECT_TRUE(m_shared.m_bGaveUp);
}

TEST_F(FilmMoveLoopTest, OtherFilmOnModel93WaitsUntilCancel) {
  m_holder.model = 93;
  m_holder.filmType = 1;
  m_holder.lag = -1;
  m_holder.onSleep = [this](int sleeps) {
    if (sleeps == 40) m_shared.m_bRunning = false;
  };
  Run(1);
  EXPECT_FALSE(m_shared.m_bGaveUp);
  EXPECT_EQ(m_shared.m_nTarget, 1);
}

TEST_F(FilmMoveLoopTest, FlagByteOnlyOnModels95And99OutsideTheToolPanel) {
  struct Case {
    int model;
    bool fromPanel;
    uint8_t flag;
  } cases[] = {{95, false, 1}, {99, false, 1}, {95, true, 0}, {99, true, 0}, {93, false, 0}, {65, false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + (c.fromPanel ? " from the tool panel" : ""));
    FakeHolder holder;
    holder.model = c.model;
    holder.fromPanel = c.fromPanel;
    FilmMoveShared shared;
    shared.m_nTarget = 2;
    FilmMoveLoop(holder, shared).Run();
    EXPECT_EQ(holder.flags, (std::vector<int>{c.flag, c.flag}));
    EXPECT_EQ(FilmNextFlag(c.model, c.fromPanel), c.flag);
  }
}

struct EndCase {
  const char *name;
  int index, target;
  bool cancel, gaveUp, failed;
  int model;
  int code;
  bool logMismatch, errorMessage;
};

// A holder that takes the step and never reports the frame (a strip taken out, a holder
// that stuck, on a model that waits for it): the loop gives the step up after its bound,
// sends nothing more and says why, instead of waiting until the user cancels.
TEST_F(FilmMoveLoopTest, AFrameThatNeverArrivesEndsTheLoopAfterItsBound) {
  struct Case {
    const char *name;
    bool holderIn;
    int sleepsPerRound;
    int waits;  // before the loop gives up
  } cases[] = {
      {"holder in place", true, 1, FilmMoveLoop::kArriveWaits},
      {"holder taken out", false, 1, FilmMoveLoop::kArriveWaits},
      // Waits that take no time (time scale 0) still leave the poll its rounds to report.
      {"a slow status poll", true, 100, 100 * FilmMoveLoop::kArriveRounds},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeHolder holder;
    holder.lag = -1;
    holder.holderIn = c.holderIn;
    holder.sleepsPerRound = c.sleepsPerRound;
    // A loop that still waits far past its bound is stopped as Cancel would.
    FilmMoveShared shared;
    holder.onSleep = [&shared](int sleeps) {
      if (sleeps > 10 * FilmMoveLoop::kArriveWaits) shared.m_bRunning = false;
    };
    shared.m_nTarget = 3;
    FilmMoveLoop(holder, shared).Run();
    EXPECT_TRUE(shared.m_bDone);
    EXPECT_TRUE(shared.m_bRunning) << "the loop waited until it was stopped";
    EXPECT_TRUE(shared.m_bNotArrived);
    EXPECT_FALSE(shared.m_bMoveFailed);
    EXPECT_EQ(shared.m_bHolderOut, !c.holderIn);
    EXPECT_EQ(std::count(holder.record.begin(), holder.record.end(), "Next@0"), 1) << "steps sent";
    EXPECT_EQ(holder.sleeps, c.waits + 1);  // the waits and the closing wait
  }
}

// A failed step keeps the driver's word and whether a holder is in place, for the message.
TEST_F(FilmMoveLoopTest, AFailedStepKeepsItsWordAndTheHolder) {
  m_holder.failNextAt = 1;
  m_holder.lastError = 0x41501;
  Run(3);
  EXPECT_TRUE(m_shared.m_bMoveFailed);
  EXPECT_FALSE(m_shared.m_bNotArrived);
  EXPECT_EQ(m_shared.m_nMoveError, 0x41501u);
  EXPECT_FALSE(m_shared.m_bHolderOut);
}

// The message of a move that could not complete names the frame and why, in the program's
// own texts (the English ones stand in while no language is loaded).
TEST(FilmMoveFailure, TextNamesTheFrameAndTheCause) {
  struct Case {
    const char *name;
    int frame;
    bool holderOut;
    uint32_t word;
    const char *text;
  } cases[] = {
      {"strip taken out", 2, true, 0,
       "The film could not be moved to frame 2: no film holder is in the scanner; please insert the film "
       "holder."},
      {"holder out whatever the word", 3, true, 0x41501,
       "The film could not be moved to frame 3: no film holder is in the scanner; please insert the film "
       "holder."},
      {"holder did not move", 4, false, 0,
       "The film could not be moved to frame 4: the film holder did not move; please switch the scanner off "
       "and on again."},
      {"refused move", 4, false, 0x41501,
       "The film could not be moved to frame 4: the scanner refused the move (0x41501)."},
      {"lost connection", 5, false, 0x40800,
       "The film could not be moved to frame 5: the connection to the scanner failed; please check that it "
       "is "
       "connected and switched on (0x40800)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FilmMoveFailureText(c.frame, c.holderOut, c.word), c.text);
  }
}

TEST(FilmMoveEnd, CodeOfTheLoopsEnd) {
  const EndCase cases[] = {
      {"reached", 3, 3, false, false, false, 65, 5100, false, false},
      {"cancel after the holder arrived", 3, 3, true, false, false, 65, 5101, false, false},
      {"cancel on the way", 2, 3, true, false, false, 65, 5101, true, false},
      {"short of the target tells the user and stops the flow", 2, 3, false, false, false, 65, 5101, true,
       true},
      {"failed step", 1, 3, false, false, true, 65, 5101, true, true},
      {"failed step then a cancel", 1, 3, true, false, true, 65, 5101, true, false},
      {"model 88 counts as reached", 0, 7, false, false, false, 88, 5100, false, false},
      {"model 88 cancelled", 0, 7, true, false, false, 88, 5101, false, false},
      {"model 88 with a failed step", 0, 7, false, false, true, 88, 5101, true, true},
      {"gave up at the lowered target", 1, 1, false, true, false, 93, 5101, false, false},
  };
  for (const EndCase &c : cases) {
    SCOPED_TRACE(c.name);
    const FilmMoveEnd end = FilmMoveEndOf(c.index, c.target, c.cancel, c.gaveUp, c.failed, c.model);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.logMismatch, c.logMismatch);
    EXPECT_EQ(end.errorMessage, c.errorMessage);
  }
}

}  // namespace

namespace {

// The worker thread of the dialog: the loop runs on it while this thread reads the shared
// state as the dialog's timer does and presses Cancel once the holder has kept the loop
// waiting; the loop ends after its step and the worker is joined.
TEST_F(FilmMoveLoopTest, WorkerThreadStopsOnTheDialogsCancel) {
  m_holder.lag = -1;  // the holder never reports
  std::atomic<int> waits{0};
  m_holder.onSleep = [&waits](int sleeps) { waits = sleeps; };
  m_shared.m_nTarget = 3;
  {
    ThreadMove worker(m_holder, m_shared);
    worker.SetStartFlag();
    while (!m_shared.m_bDone) {
      (void)m_shared.m_nTarget.load();
      (void)m_shared.m_bGaveUp.load();
      (void)m_shared.m_bMoveFailed.load();
      if (waits >= 3) m_shared.m_bRunning = false;
      std::this_thread::yield();
    }
  }
  EXPECT_FALSE(m_shared.m_bMoveFailed);
  ASSERT_FALSE(m_holder.record.empty());
  EXPECT_EQ(m_holder.record.front(), "Next@0");
  EXPECT_EQ(m_holder.record.back(), "Sleep(500)");
}

}  // namespace
