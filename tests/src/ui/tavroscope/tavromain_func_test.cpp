// The main window's prescan and scan actions over a fake of their building blocks: a
// film that moves when the film-move dialog ends with OK (unless stuck), prescans that
// add an image to the strip when their dialog is destroyed, and scripted end codes.
#include "tavromain_func.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "msgbox.h"
#include "tavromainstate.h"
#include "testhome.h"

namespace {

// Runs the prescan and scan actions of ScanActions against a host that opens no dialogs, and
// compares the exact sequence of host calls with a written one. A test sets the fake's film,
// images and answer queues, then lets ScanActions drive it; the steps append their name to calls,
// while plain queries such as FilmIndex leave no trace. The parameterised cases share one test
// body and differ in their arrangement, action and expectations. The batch scan tests add a
// fixture with a ready strip and also read Debug.log from the work folder. The scan flag and the
// run count are program-wide, so the fixture sets them back before each test.
constexpr int kOk = 5100;

// filmIndex is the frame on the film, not the place in the strip: prescanning the list 2, 150, 5
// leaves images 0 and 1 with film indexes 2 and 5.
struct FakeImage {
  int filmIndex;
  bool selected;
};

// Answers come from the queues below and state changes happen only where a dialog would cause
// them, so a case can tell a dialog's end code apart from what the film really did.
class FakeActionHost : public ScanActionHost {
 public:
  std::vector<std::string> calls;
  int film = 0;        // the film index
  int lastFrame = 35;  // the film index that reports the last frame
  bool stuck = false;  // the film does not move
  bool readyAnswer = true;
  int readyFailsAfter = -1;  // checks let through before every later one fails
  // One queue per dialog, taken from the front at each showing; an exhausted queue answers OK, so
  // a case scripts only up to the answer it cares about.
  std::deque<int> prescanAnswers, scanAnswers, moveAnswers, setupAnswers;
  std::vector<int> multiList;
  std::vector<FakeImage> images;
  // The strip's current image, -1 while there is none; a finished prescan makes its new image
  // current.
  int current = -1;
  std::vector<int> prescannedFrames, scannedImages;
  // Runs parallel to scannedImages: entry n is the program-wide flag as it stood when scan n was
  // shown.
  std::vector<bool> singleFlagAtScan;

  bool CheckScanReady(bool wholeArea) override {
    calls.push_back(wholeArea ? "Check(prescan)" : "Check(scan)");
    // With readyFailsAfter at 2, the first two checks count it down to 0 and pass, and the third
    // and all later ones fail here. At the default -1 neither line applies and readyAnswer alone
    // decides.
    if (readyFailsAfter == 0) return false;
    if (readyFailsAfter > 0) --readyFailsAfter;
    return readyAnswer;
  }
  void HideCompanionWindows() override { calls.push_back("Hide"); }
  void RestoreCompanionWindows() override { calls.push_back("Restore"); }
  void UpdateExposure() override { calls.push_back("Exposure"); }
  void UpdateScrollBars(bool reset) override { calls.push_back(reset ? "Bars" : "Bars(keep)"); }
  // The end code and the film index are kept from the moment of showing, because the image is only
  // added later, when the dialog is destroyed.
  int ShowPrescan() override {
    calls.push_back("Prescan");
    m_prescanCode = Next(prescanAnswers);
    m_prescanFrame = film;
    return m_prescanCode;
  }
  void DestroyPrescan() override {
    calls.push_back("~Prescan");
    // A cancelled prescan leaves no image and no entry in prescannedFrames, though its calls are
    // recorded like those of a finished one.
    if (m_prescanCode == kOk) {
      prescannedFrames.push_back(m_prescanFrame);
      images.push_back({m_prescanFrame, true});
      current = static_cast<int>(images.size()) - 1;
    }
    // Cleared so that destroying again without a new showing cannot add the same image twice.
    m_prescanCode = 0;
  }
  int ShowScan() override {
    calls.push_back("Scan");
    // Recorded before the answer is taken, so a scan that ends with Cancel is listed too.
    scannedImages.push_back(current);
    singleFlagAtScan.push_back(SingleFrameScanFlag);
    return Next(scanAnswers);
  }
  void DestroyScan() override { calls.push_back("~Scan"); }
  int ShowFilmMove(int frame) override {
    calls.push_back("Move(" + std::to_string(frame) + ")");
    const int code = Next(moveAnswers);
    // An OK from a stuck film still returns OK but leaves the index as it was; the action can
    // notice this only by asking for the film index afterwards.
    if (code == kOk && !stuck) film = frame;
    return code;
  }
  void DestroyFilmMove() override { calls.push_back("~Move"); }
  int RunScanSetup() override {
    calls.push_back("Setup");
    return Next(setupAnswers);
  }
  // The list is handed over unfiltered, so an entry such as 120 reaches the action. An empty list,
  // the default, stands for a setup that yields no frames.
  std::vector<int> RunMultiPrescanSetup() override {
    calls.push_back("MultiSetup");
    return multiList;
  }
  int FilmIndex() override { return film; }
  // An exact match, not a limit: a film that starts at 3 with lastFrame 2 is not on its last
  // frame.
  bool LastFrame() override { return film == lastFrame; }
  void WaitMs(int ms) override { calls.push_back("Wait(" + std::to_string(ms) + ")"); }
  int ImageCount() override { return static_cast<int>(images.size()); }
  // at() throws on an index outside the strip, -1 included, so an action that asks for a missing
  // image fails its test instead of reading stray memory.
  int ImageFilmIndex(int image) override { return images.at(image).filmIndex; }
  bool ImageSelected(int image) override { return images.at(image).selected; }
  int CurrentImage() override { return current; }
  void SetCurrentImage(int image) override {
    current = image;
    calls.push_back("Current(" + std::to_string(image) + ")");
  }
  void ApplyCurrentImageSettings() override { calls.push_back("Apply"); }
  void RefreshThumbnailPage() override { calls.push_back("Thumbs"); }

 private:
  // Takes the next scripted code off its queue, hence the non-const reference; OK once the queue
  // is empty.
  static int Next(std::deque<int> &answers) {
    if (answers.empty()) return kOk;
    const int code = answers.front();
    answers.pop_front();
    return code;
  }
  int m_prescanCode = 0;
  int m_prescanFrame = 0;
};

using Calls = std::vector<std::string>;

// One action with its expected trace. arrange may be null when the fake's defaults suit; it gets
// showScanSetup by reference because that byte belongs to the test body, not to the host.
struct ActionCase {
  const char *name;
  std::function<void(FakeActionHost &, uint8_t &showScanSetup)> arrange;
  std::function<void(ScanActions &)> act;
  Calls calls;
  int filmAfter;
  std::vector<int> prescanned;  // the film index of each finished prescan
};
// GoogleTest finds this overload by argument lookup and prints the case name in failures, instead
// of dumping the bytes of the struct.
void PrintTo(const ActionCase &c, std::ostream *os) {
  *os << c.name;
}

// A private work folder for the log; the program-wide flags reset.
class ActionFixture : public TestHome {
 protected:
  // The base runs first, as m_work is inherited from it. The flag and the count are globals that
  // an earlier test in the same process may have changed.
  void SetUp() override {
    TestHome::SetUp();
    std::filesystem::create_directories(m_work);
    WorkFolder = m_work;
    SingleFrameScanFlag = false;
    ScanRunFrameCount = 1;
  }
};

// Only the parameter interface is added here, since the fixture is already a GoogleTest test
// class; deriving from TestWithParam would bring in that base a second time.
class ScanActionsTest : public ActionFixture, public ::testing::WithParamInterface<ActionCase> {};

// The whole call list is compared, so a step that is extra, missing or out of order fails the
// case. The last check holds for every action: none may leave the single-frame flag set, whether
// it finished, was cancelled or was turned away by the readiness check.
TEST_P(ScanActionsTest, StepsInOrder) {
  const ActionCase &c = GetParam();
  FakeActionHost host;
  uint8_t showScanSetup = 0;
  // Runs before ScanActions is constructed, so the action object sees the arranged host and setup
  // byte from the start.
  if (c.arrange) c.arrange(host, showScanSetup);
  ScanActions actions(host, showScanSetup);
  c.act(actions);
  EXPECT_EQ(host.calls, c.calls);
  EXPECT_EQ(host.film, c.filmAfter);
  EXPECT_EQ(host.prescannedFrames, c.prescanned);
  EXPECT_FALSE(SingleFrameScanFlag);
}

const int kCancel = kDialogCancel;

// Prescans check readiness before hiding the companion windows, so a failed opening check has
// nothing to restore; any later end goes through Restore. PrescanAllFrames updates the scroll bars
// and waits after each finished frame, while PrescanToFrame and PrescanFrameList update the bars
// once at the end and never rewind after the walk. A list repeats the check for each entry, even
// one it skips: for 2, 150, 5 the check of 150 is followed directly by that of 5.
INSTANTIATE_TEST_SUITE_P(
    Prescan, ScanActionsTest,
    ::testing::Values(
        ActionCase{"CurrentFrame",
                   nullptr,
                   [](ScanActions &a) { a.PrescanCurrentFrame(); },
                   {"Check(prescan)", "Hide", "Exposure", "Prescan", "Bars", "Restore", "~Prescan"},
                   0,
                   {0}},
        ActionCase{"CurrentFrameCancelledStillRestores",
                   [](FakeActionHost &h, uint8_t &) { h.prescanAnswers = {kCancel}; },
                   [](ScanActions &a) { a.PrescanCurrentFrame(); },
                   {"Check(prescan)", "Hide", "Exposure", "Prescan", "Bars", "Restore", "~Prescan"},
                   0,
                   {}},
        ActionCase{"CurrentFrameDiskFull",
                   [](FakeActionHost &h, uint8_t &) { h.readyAnswer = false; },
                   [](ScanActions &a) { a.PrescanCurrentFrame(); },
                   {"Check(prescan)"},
                   0,
                   {}},
        ActionCase{
            "AllFramesFromFrame3",
            [](FakeActionHost &h, uint8_t &) {
              // The film starts beyond the last frame, yet the opening rewind to 0 comes before
              // any prescan; the walk then takes 0, 1 and 2, where LastFrame answers true, and
              // rewinds again. Image 0 is made current only after Restore.
              h.film = 3;
              h.lastFrame = 2;
            },
            [](ScanActions &a) { a.PrescanAllFrames(); },
            {"Check(prescan)", "Hide",     "Exposure", "Move(0)",    "~Move",   "Prescan",   "Bars",
             "Wait(100)",      "~Prescan", "Move(1)",  "~Move",      "Prescan", "Bars",      "Wait(100)",
             "~Prescan",       "Move(2)",  "~Move",    "Prescan",    "Bars",    "Wait(100)", "~Prescan",
             "Move(0)",        "~Move",    "Restore",  "Current(0)", "Apply"},
            0,
            {0, 1, 2}},
        // The film stands at 0 after the opening rewind: the closing one has nothing to
        // move, so it shows no film-move dialog.
        ActionCase{
            "AllFramesFirstCancelledAfterTheRewind",
            [](FakeActionHost &h, uint8_t &) {
              // Starting at 3 makes the opening rewind visible in the trace. With the first
              // prescan cancelled no image exists, so the closing Current(0) and Apply do not
              // appear, nor do Bars and Wait.
              h.film = 3;
              h.prescanAnswers = {kCancel};
            },
            [](ScanActions &a) { a.PrescanAllFrames(); },
            {"Check(prescan)", "Hide", "Exposure", "Move(0)", "~Move", "Prescan", "~Prescan", "Restore"},
            0,
            {}},
        ActionCase{
            "AllFramesCancelledOnTheSecondFrameStillRewinds",
            [](FakeActionHost &h, uint8_t &) {
              // The film already stands at 0, so no opening move is shown. The cancel comes at
              // frame 1, which leaves a closing rewind to do, and the one finished image is made
              // current.
              h.prescanAnswers = {kOk, kCancel};
            },
            [](ScanActions &a) { a.PrescanAllFrames(); },
            {"Check(prescan)", "Hide", "Exposure", "Prescan", "Bars", "Wait(100)", "~Prescan", "Move(1)",
             "~Move", "Prescan", "~Prescan", "Move(0)", "~Move", "Restore", "Current(0)", "Apply"},
            0,
            {0}},
        // A cancelled move ends the loop after the first frame; the film never left 0.
        ActionCase{"AllFramesWithCancellingFilmMoveStopAfterTheFirst",
                   [](FakeActionHost &h, uint8_t &) {
                     // Move(1) takes the first cancel; the second stays queued, so a further move
                     // dialog would be cancelled as well rather than fall back to OK.
                     h.moveAnswers = {kCancel, kCancel};
                   },
                   [](ScanActions &a) { a.PrescanAllFrames(); },
                   {"Check(prescan)", "Hide", "Exposure", "Prescan", "Bars", "Wait(100)", "~Prescan",
                    "Move(1)", "~Move", "Restore", "Current(0)", "Apply"},
                   0,
                   {0}},
        ActionCase{"AllFramesRewindCancelled",
                   [](FakeActionHost &h, uint8_t &) {
                     // The rewind itself is cancelled, so no frame is prescanned from the wrong
                     // place and the film stays at 3; the companion windows still come back.
                     h.film = 3;
                     h.moveAnswers = {kCancel};
                   },
                   [](ScanActions &a) { a.PrescanAllFrames(); },
                   {"Check(prescan)", "Hide", "Exposure", "Move(0)", "~Move", "Restore"},
                   3,
                   {}},
        ActionCase{"AllFramesRewindEndsElsewhere",
                   [](FakeActionHost &h, uint8_t &) {
                     // The move dialog ends with OK here but the film stays at 3. The trace equals
                     // that of a cancelled rewind, which shows that the action goes by the film
                     // index and not by the end code alone.
                     h.film = 3;
                     h.stuck = true;
                   },
                   [](ScanActions &a) { a.PrescanAllFrames(); },
                   {"Check(prescan)", "Hide", "Exposure", "Move(0)", "~Move", "Restore"},
                   3,
                   {}},
        ActionCase{"ToFrameStopsAtTheLastIndexWithoutRewind",
                   [](FakeActionHost &h, uint8_t &) { h.film = 2; },
                   [](ScanActions &a) { a.PrescanToFrame(1); },
                   {"Check(prescan)", "Hide", "Exposure", "Move(0)", "~Move", "Prescan", "~Prescan",
                    "Move(1)", "~Move", "Prescan", "~Prescan", "Bars", "Restore"},
                   1,
                   {0, 1}},
        // A strip shorter than the roll: the walk ends where the scanner reports the
        // strip's last frame, without a move past it.
        ActionCase{"ToFrameEndsAtTheStripsLastFrame",
                   [](FakeActionHost &h, uint8_t &) { h.lastFrame = 2; },
                   [](ScanActions &a) { a.PrescanToFrame(35); },
                   {"Check(prescan)", "Hide", "Exposure", "Prescan", "~Prescan", "Move(1)", "~Move",
                    "Prescan", "~Prescan", "Move(2)", "~Move", "Prescan", "~Prescan", "Bars", "Restore"},
                   2,
                   {0, 1, 2}},
        ActionCase{"ToFrameSecondCancelled",
                   [](FakeActionHost &h, uint8_t &) {
                     // Frame 0 is finished and frame 1 cancelled, so only 0 is listed. The film is
                     // left at 1, and the scroll bars are still updated once.
                     h.prescanAnswers = {kOk, kCancel};
                   },
                   [](ScanActions &a) { a.PrescanToFrame(35); },
                   {"Check(prescan)", "Hide", "Exposure", "Prescan", "~Prescan", "Move(1)", "~Move",
                    "Prescan", "~Prescan", "Bars", "Restore"},
                   1,
                   {0}},
        ActionCase{"ListSkipsEntriesFrom100",
                   nullptr,
                   [](ScanActions &a) { a.PrescanFrameList({2, 150, 5}); },
                   {"Check(prescan)", "Hide", "Exposure", "Check(prescan)", "Move(2)", "~Move", "Prescan",
                    "~Prescan", "Check(prescan)", "Check(prescan)", "Move(5)", "~Move", "Prescan", "~Prescan",
                    "Bars", "Restore"},
                   5,
                   {2, 5}},
        ActionCase{"ListEndsWhenTheFilmStandsElsewhere",
                   [](FakeActionHost &h, uint8_t &) { h.stuck = true; },
                   [](ScanActions &a) {
                     // Entry 0 needs no move, as the film is there already. For entry 4 the dialog
                     // ends with OK while the film stays at 0, so the list ends there: no prescan
                     // for 4, and not even a check for 6.
                     a.PrescanFrameList({0, 4, 6});
                   },
                   {"Check(prescan)", "Hide", "Exposure", "Check(prescan)", "Prescan", "~Prescan",
                    "Check(prescan)", "Move(4)", "~Move", "Bars", "Restore"},
                   0,
                   {0}},
        ActionCase{"ListEndsOnAFailedCheckInside",
                   [](FakeActionHost &h, uint8_t &) { h.readyFailsAfter = 2; },
                   [](ScanActions &a) {
                     // The opening check and the one for entry 0 use up the two that pass; the one
                     // for entry 1 fails before its film move. Unlike a failed opening check, this
                     // end still runs Bars and Restore.
                     a.PrescanFrameList({0, 1});
                   },
                   {"Check(prescan)", "Hide", "Exposure", "Check(prescan)", "Prescan", "~Prescan",
                    "Check(prescan)", "Bars", "Restore"},
                   0,
                   {0}}),
    [](const ::testing::TestParamInfo<ActionCase> &info) { return std::string(info.param.name); });

// Scans hide the companion windows before the readiness check, so even a failed first check must
// be followed by Restore. ScanAllFrames asks with the whole-area check, the others with the scan
// one. ScanFrameList and RepeatScanFromList hide the windows around their list dialog and then run
// a scan with its own Hide and Restore, which is why both calls appear twice when there is
// something to scan.
INSTANTIATE_TEST_SUITE_P(
    Scan, ScanActionsTest,
    ::testing::Values(ActionCase{"CurrentFrameWithoutSetup",
                                 nullptr,
                                 [](ScanActions &a) { a.ScanCurrentFrame(); },
                                 {"Hide", "Check(scan)", "Scan", "~Scan", "Restore"},
                                 0,
                                 {}},
                      ActionCase{"CurrentFrameSetupCancelled",
                                 [](FakeActionHost &h, uint8_t &show) {
                                   // A nonzero byte brings up the scan setup ahead of everything
                                   // else. Cancelling it ends the action before Hide, so no
                                   // Restore may follow.
                                   show = 1;
                                   h.setupAnswers = {kCancel};
                                 },
                                 [](ScanActions &a) { a.ScanCurrentFrame(); },
                                 {"Setup"},
                                 0,
                                 {}},
                      ActionCase{"CurrentFrameSetupAccepted",
                                 [](FakeActionHost &, uint8_t &show) { show = 1; },
                                 [](ScanActions &a) { a.ScanCurrentFrame(); },
                                 {"Setup", "Hide", "Check(scan)", "Scan", "~Scan", "Restore"},
                                 0,
                                 {}},
                      ActionCase{"CurrentFrameDiskFull",
                                 [](FakeActionHost &h, uint8_t &) { h.readyAnswer = false; },
                                 [](ScanActions &a) { a.ScanCurrentFrame(); },
                                 {"Hide", "Check(scan)", "Restore"},
                                 0,
                                 {}},
                      ActionCase{"AllFramesChecksTheWholeArea",
                                 [](FakeActionHost &h, uint8_t &) {
                                   // Rewinds from 1 to 0, scans 0, moves to 1 and scans it as the
                                   // last frame. In contrast to PrescanAllFrames there is no
                                   // closing rewind, so the film ends at 1.
                                   h.film = 1;
                                   h.lastFrame = 1;
                                 },
                                 [](ScanActions &a) { a.ScanAllFrames(); },
                                 {"Check(prescan)", "Hide", "Move(0)", "~Move", "Scan", "~Scan", "Move(1)",
                                  "~Move", "Scan", "~Scan", "Restore"},
                                 1,
                                 {}},
                      ActionCase{"AllFramesSecondCancelled",
                                 [](FakeActionHost &h, uint8_t &) {
                                   // The first scan finishes at 0 and the second is cancelled at
                                   // 1; the film stays there.
                                   h.scanAnswers = {kOk, kCancel};
                                 },
                                 [](ScanActions &a) { a.ScanAllFrames(); },
                                 {"Check(prescan)", "Hide", "Scan", "~Scan", "Move(1)", "~Move", "Scan",
                                  "~Scan", "Restore"},
                                 1,
                                 {}},
                      ActionCase{"FrameListSetsTheRunCountAndScansEach",
                                 [](FakeActionHost &h, uint8_t &) {
                                   // The list is worked in its given order, so the film goes to 3
                                   // and then back to 1. Entry 120 gets its check but neither a
                                   // move nor a scan, which gives two checks in a row before
                                   // Move(1).
                                   h.multiList = {3, 120, 1};
                                 },
                                 [](ScanActions &a) { a.ScanFrameList(); },
                                 {"Hide", "MultiSetup", "Hide", "Check(scan)", "Check(scan)", "Move(3)",
                                  "~Move", "Scan", "~Scan", "Check(scan)", "Check(scan)", "Move(1)", "~Move",
                                  "Scan", "~Scan", "Restore", "Restore"},
                                 1,
                                 {}},
                      ActionCase{"FrameListEmptyScansNothing",
                                 nullptr,
                                 [](ScanActions &a) { a.ScanFrameList(); },
                                 {"Hide", "MultiSetup", "Restore"},
                                 0,
                                 {}},
                      ActionCase{"ListedFramesSetupCancelled",
                                 [](FakeActionHost &h, uint8_t &show) {
                                   // The setup is cancelled before the list is looked at: no
                                   // check, no move, and the film stays at 0.
                                   show = 1;
                                   h.setupAnswers = {kCancel};
                                 },
                                 [](ScanActions &a) {
                                   a.ScanListedFrames({1, 2});
                                 },
                                 {"Setup"},
                                 0,
                                 {}},
                      ActionCase{"ListedFramesMoveCancelled",
                                 [](FakeActionHost &h, uint8_t &) { h.moveAnswers = {kCancel}; },
                                 [](ScanActions &a) {
                                   // Entry 0 is scanned without a move since the film is there;
                                   // the move to 2 is cancelled, which ends the list, so 4 is not
                                   // even checked.
                                   a.ScanListedFrames({0, 2, 4});
                                 },
                                 {"Hide", "Check(scan)", "Check(scan)", "Scan", "~Scan", "Check(scan)",
                                  "Move(2)", "~Move", "Restore"},
                                 0,
                                 {}},
                      ActionCase{"RepeatScansOncePerEntryWithoutMoving",
                                 [](FakeActionHost &h, uint8_t &show) {
                                   // With the byte set, the scan setup appears after the list
                                   // dialog and before the second Hide.
                                   show = 1;
                                   // Only the number of entries counts for a repeat scan: three
                                   // entries give three scans at frame 0, and no move to 7, 9 or
                                   // 11 is shown.
                                   h.multiList = {7, 9, 11};
                                   h.scanAnswers = {kOk, kOk, kOk};
                                 },
                                 [](ScanActions &a) { a.RepeatScanFromList(); },
                                 {"Hide", "MultiSetup", "Setup", "Hide", "Check(scan)", "Check(scan)", "Scan",
                                  "~Scan", "Check(scan)", "Scan", "~Scan", "Check(scan)", "Scan", "~Scan",
                                  "Restore", "Restore"},
                                 0,
                                 {}},
                      ActionCase{"RepeatEndsOnCancel",
                                 [](FakeActionHost &h, uint8_t &) {
                                   // The cancel at the second of three scans ends the run, so the
                                   // last OK is not taken.
                                   h.scanAnswers = {kOk, kCancel, kOk};
                                 },
                                 [](ScanActions &a) {
                                   a.RepeatScan({0, 0, 0});
                                 },
                                 {"Hide", "Check(scan)", "Check(scan)", "Scan", "~Scan", "Check(scan)",
                                  "Scan", "~Scan", "Restore"},
                                 0,
                                 {}}),
    [](const ::testing::TestParamInfo<ActionCase> &info) { return std::string(info.param.name); });

// Both scans happen at frame 0, so the flag depends on which action runs and not on how many
// frames it covers: true for ScanCurrentFrame, false for a list holding just that frame.
TEST_F(ActionFixture, SingleFrameFlagHoldsOnlyWhileTheCurrentFrameScans) {
  FakeActionHost host;
  uint8_t showScanSetup = 0;
  ScanActions actions(host, showScanSetup);
  actions.ScanCurrentFrame();
  actions.ScanListedFrames({0});
  EXPECT_EQ(host.singleFlagAtScan, (std::vector<bool>{true, false}));
  EXPECT_FALSE(SingleFrameScanFlag);
  // Repeated with a cancelled scan, because the flag has to be taken down on that way out too;
  // left set, it would mark the next list scan as a single-frame one.
  host.scanAnswers = {kDialogCancel};
  actions.ScanCurrentFrame();
  EXPECT_FALSE(SingleFrameScanFlag);
}

// The batch scan: three images of which the second is not chosen, the film at frame 0.
class FilmScanSelectedTest : public ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    // The chosen images lie on film frames 0 and 2, so the first needs no move and the third does.
    host.images = {{0, true}, {1, false}, {2, true}};
    // Starts on the image that is not chosen: scannedImages can begin with 0 only if the action
    // makes image 0 current itself.
    host.current = 1;
  }
  // The lines of the batch scan in Debug.log, without their source prefix.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string text = ReadFile(m_work / "Debug.log");
    size_t at = 0;
    while (at < text.size()) {
      // When the last line has no newline, end is npos; substr then stops at the end of the text,
      // and the position is set to the text's size so the loop ends.
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
      // returns a value.
      EXPECT_NE(line.find("tavromain_func.cpp("), std::string::npos) << line;
      const size_t word = line.find(": message :");
      // 11 is the length of ": message :", so a line ending in ": message :Scan OK" yields "Scan
      // OK". Lines without this marker are left out.
      if (word != std::string::npos) lines.push_back(line.substr(word + 11));
    }
    return lines;
  }
  FakeActionHost host;
  uint8_t showScanSetup = 0;
};

// Each image is made current and checked, but only a chosen one goes on to a move and a scan:
// image 1 ends after its check. The thumbnails are refreshed from the second image on, and after
// the move to frame 2 the dialog is destroyed only once the 500 ms wait is over.
TEST_F(FilmScanSelectedTest, ScansTheChosenImagesAndWalksOverAll) {
  ScanActions(host, showScanSetup).FilmScanSelected();
  EXPECT_EQ(host.calls, (Calls{"Hide", "Check(scan)", "Current(0)", "Check(scan)", "Scan", "~Scan",
                               "Current(1)", "Thumbs", "Check(scan)", "Current(2)", "Thumbs", "Check(scan)",
                               "Move(2)", "Wait(500)", "~Move", "Scan", "~Scan", "Restore"}));
  EXPECT_EQ(host.scannedImages, (std::vector<int>{0, 2}));
  // Counts all images of the strip, not just the two that are scanned; the fixture had set it to
  // 1.
  EXPECT_EQ(ScanRunFrameCount, 3);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"FilmScanSelected", "FilmScanSelected Image Count=3",
                                      "FilmScanSelected FileIndex=0", "FilmScanSelected FileIndex=1",
                                      "FilmScanSelected FileIndex=2", "Scan OK"}));
}

// A film that does not reach the chosen image's frame is waited for; then the batch ends
// with the move's error message, and nothing is scanned under that image's name.
TEST_F(FilmScanSelectedTest, FilmThatDoesNotArriveEndsTheBatchWithTheMoveError) {
  // Image 0 is on the film's present frame and is scanned as usual; the trouble starts at image 2,
  // whose move ends with OK while the film stays at 0.
  host.stuck = true;
  // A further chosen image after the failing one, to prove that the batch ends there instead of
  // going on to the next.
  host.images.push_back({3, true});
  tavro::msgbox::Recorder boxes;
  ScanActions(host, showScanSetup).FilmScanSelected();
  EXPECT_EQ(host.scannedImages, (std::vector<int>{0}));
  int waits = 0;
  // Each match adds 1. The expected 20 waits of 100 ms make a limit of 2000 ms, which costs no
  // time here as the fake only records them.
  for (const std::string &call : host.calls) waits += call == "Wait(100)";
  EXPECT_EQ(waits, 20);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "Move(3)"), 0) << "the batch ended";
  EXPECT_EQ(host.calls.back(), "Restore");
  // Fatal on purpose, since the next line reads element 0.
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Error Moving.");
  const std::vector<std::string> log = LogLines();
  // Whole lines are compared, so the entry ending in "-2" is not counted as one of the first kind;
  // each must appear once.
  EXPECT_EQ(std::count(log.begin(), log.end(), "don't go to target"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "don't go to target-2"), 1);
  // This line closes the log even after an error, so it marks the end of the batch and not its
  // success.
  EXPECT_EQ(log.back(), "Scan OK");
}

// One way for the batch scan to end early, starting from the fixture's three images.
struct SelectedEndCase {
  const char *name;
  std::function<void(FakeActionHost &)> arrange;
  std::vector<int> scanned;
  std::string lastLine;  // the line before "Scan OK"
};
void PrintTo(const SelectedEndCase &c, std::ostream *os) {
  *os << c.name;
}

class FilmScanSelectedEndTest : public FilmScanSelectedTest,
                                public ::testing::WithParamInterface<SelectedEndCase> {};

// Whatever ends the batch, the companion windows are restored as the last host call, and the
// reason stands in the log just before the closing line.
TEST_P(FilmScanSelectedEndTest, EndsRestoringAndLogsWhy) {
  const SelectedEndCase &c = GetParam();
  c.arrange(host);
  ScanActions(host, showScanSetup).FilmScanSelected();
  EXPECT_EQ(host.scannedImages, c.scanned);
  EXPECT_EQ(host.calls.back(), "Restore");
  const std::vector<std::string> log = LogLines();
  // Guards the index below: with fewer than two lines the unsigned size() - 2 would wrap around.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "Scan OK");
  EXPECT_EQ(log[log.size() - 2], c.lastLine);
}

// In the first two cases image 0 is at the film's frame: it is scanned without a move, and the
// scripted cancel hits either the later move to frame 2 or that first scan, which is listed
// because it was shown. In DiskFullInside the opening check and that of image 0 pass, and the
// third, made for image 1 although it is not chosen, ends the batch. In DiskFullBefore the opening
// check fails, so the log holds only the start line and the closing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilmScanSelectedEndTest,
    ::testing::Values(
        SelectedEndCase{"FilmMoveCancelled",
                        [](FakeActionHost &h) { h.moveAnswers = {kDialogCancel}; },
                        {0},
                        "TavroDialogFilmMove return cancel"},
        SelectedEndCase{"ScanCancelled",
                        [](FakeActionHost &h) { h.scanAnswers = {kDialogCancel}; },
                        {0},
                        "Scan return Cancel"},
        SelectedEndCase{
            "DiskFullInside", [](FakeActionHost &h) { h.readyFailsAfter = 2; }, {0}, "CheckDiskFull"},
        SelectedEndCase{
            "DiskFullBefore", [](FakeActionHost &h) { h.readyAnswer = false; }, {}, "FilmScanSelected"}),
    [](const ::testing::TestParamInfo<SelectedEndCase> &info) { return std::string(info.param.name); });

}  // namespace
