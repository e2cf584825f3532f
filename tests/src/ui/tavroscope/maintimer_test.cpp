/*
 * Drives MainTimer one Tick at a time against a host that answers from plain fields and records
 * the actions as lines, so that the tests can compare what ran and in which order. The first Tick
 * does the start-up; tests of later behaviour therefore tick once, often clear the log, change a
 * field or a global flag and tick again. Those flags are shared by the whole program and are set
 * back before each test of the fixture. The last group needs no timer: it selects models in turn
 * and checks which colour balance reaches the scan defaults.
 */
#include "maintimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <vector>

#include "ipcore.h"
#include "scannerio.h"
#include "tavroglobals.h"
#include "tavroscan.h"
#include "tavrofilmterm.h"
#include "tavroscan.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

namespace {

// A scripted host: the scanner view's fields, statuses answered from a queue, and every
// action recorded as a line.
class FakeHost : public MainTimerHost {
 public:
  // The defaults describe a start that succeeds with the holder in place, so a test sets only what
  // it is about.
  bool loaded = true, bound = true, initOk = true, present = true, calibration = false, frameVisible = false;
  bool languageTexts = true, exitFile = false, modalOpen = false;
  int model = 65, holderType = 0, buttonRequest = 0, optionWord = 0;
  bool optionWordOk = true;
  uint8_t bytes[19] = {};
  uint32_t status = 0, lastError = 0;
  std::string openFailure;
  StartOutcome startFailure;
  std::deque<uint32_t> statusQueue;  // answers of StatusWord before the standing one
  uint32_t tick = 0;
  std::vector<std::string> log;
  std::vector<std::string> messages;
  // Commands go to this list and not to the log, so their order among themselves can be checked
  // but not their place between the logged actions.
  std::vector<int> sentLocked;
  std::string workFolderSent;

  // Counts whole lines, so the argument must match the recorded text exactly, its brackets
  // included.
  int Count(const std::string &line) const {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  // A line that was not recorded yields the log's size, which is greater than the index of any
  // recorded line.
  size_t Index(const std::string &line) const {
    return static_cast<size_t>(std::find(log.begin(), log.end(), line) - log.begin());
  }

  bool LibraryLoaded() override { return loaded; }
  bool EntryBound() override { return bound; }
  // Takes one scripted answer per call and falls back to the standing status when the queue is
  // empty. A test can thus let the word change between two questions of the same tick.
  uint32_t StatusWord() override {
    if (statusQueue.empty()) return status;
    const uint32_t s = statusQueue.front();
    statusQueue.pop_front();
    return s;
  }
  uint32_t LastError() override { return lastError; }
  wxString OpenFailure() override { return openFailure; }
  StartOutcome StartFailure() override { return startFailure; }
  bool InitOk() override { return initOk; }
  bool ModalDialogOpen() override { return modalOpen; }
  bool HolderPresent() override { return present; }
  int ScannerHolderType() override { return holderType; }
  // Reading takes the request away, so a second call returns 0 and one press cannot start two
  // scans.
  int TakeButtonRequest() override {
    const int r = buttonRequest;
    buttonRequest = 0;
    return r;
  }
  bool CalibrationNeeded() override { return calibration; }
  void ClearCalibrationNeeded() override { calibration = false; }
  bool FrameSettingsVisible() override { return frameVisible; }
  void SetPollState(int state) override { log.push_back("Poll(" + std::to_string(state) + ")"); }
  int ModelCode() override { return model; }
  uint8_t FunctionByte(int n) override { return bytes[n]; }
  bool SendLocked(int command, void *data) override {
    sentLocked.push_back(command);
    // The meaning of data depends on the command: here it is a C string, copied because the
    // caller's buffer need not outlive the call.
    if (command == ID_SetWorkFolder) workFolderSent = static_cast<const char *>(data);
    // Here data points to an int that receives the answer. It is written even when the call
    // reports failure, so that a test can show the result is what counts.
    if (command == ID_GetOptionWord) {
      *static_cast<int *>(data) = optionWord;
      return optionWordOk;
    }
    return true;
  }
  void SelectModelData(int m) override { log.push_back("SelectModelData(" + std::to_string(m) + ")"); }
  bool LanguageHasTexts() override { return languageTexts; }
  // Gives the key back as its text, which is why expected messages contain keys such as
  // Dialog_Init_ErrorMsg.
  wxString Text(const char *key) override { return key; }
  uint32_t TickMs() override { return tick; }
  // The log gets only the fixed word, enough to place the message among the other actions; the
  // text itself goes to messages.
  void Message(const wxString &text, const wxString &caption, MessageParent parent) override {
    messages.push_back(text.utf8_string());
    log.push_back("Message");
    lastParent = parent;
    lastCaption = caption.utf8_string();
  }
  void Close(bool force) override { log.push_back(force ? "Close(force)" : "Close"); }
  void StopTimer() override { log.push_back("StopTimer"); }
  void StartTimer(int ms) override { log.push_back("StartTimer(" + std::to_string(ms) + ")"); }
  void KeepStartupLog() override { log.push_back("KeepStartupLog"); }
  void DeleteWorkImages() override { log.push_back("DeleteWorkImages"); }
  // Only this one name can ever exist, so asking for another file answers false.
  bool WorkFileExists(const char *name) override { return exitFile && std::string(name) == "image_exit.tmp"; }
  void ShowThumbnails(bool show) override { log.push_back(show ? "Thumbnails(show)" : "Thumbnails(hide)"); }
  void ShowFrameSetting(bool show) override {
    log.push_back(show ? "FrameSetting(show)" : "FrameSetting(hide)");
  }
  void ShowUpdateDialog(bool show) override { log.push_back(show ? "Update(show)" : "Update(hide)"); }
  void FocusMainWindow() override { log.push_back("Focus"); }
  void CheckForUpdates() override { log.push_back("CheckForUpdates"); }
  void EnableControls(bool on) override { log.push_back(on ? "EnableControls(1)" : "EnableControls(0)"); }
  void ApplyHolderControls(bool p) override { log.push_back(p ? "Holder(1)" : "Holder(0)"); }
  void ClearImageStrip(bool) override { log.push_back("ClearImageStrip"); }
  void Calibrate() override { log.push_back("Calibrate"); }
  void ScanCurrentFrame() override { log.push_back("ScanCurrentFrame"); }
  void ScanFrameList() override { log.push_back("ScanFrameList"); }
  void ShowLocation() override { log.push_back("ShowLocation"); }
  void ShowSelection() override { log.push_back("ShowSelection"); }
  void UpdateFrameInformation() override { log.push_back("UpdateFrameInformation"); }
  void UpdateFilmLabels() override { log.push_back("UpdateFilmLabels"); }

  MessageParent lastParent = MessageParent::MainWindow;
  std::string lastCaption;
};

class MainTimerTest : public ::testing::Test {
 protected:
  // These globals outlive a single test; a flag left over from one would be acted on in the first
  // tick of the next. WorkFolder has no slash at its end, so that the start-up test can see one
  // being added.
  void SetUp() override {
    ActivityMark = 0;
    LampOffDue = 0;
    PrescanDminDone = kDminNotDone;
    DownloadFinished = 0;
    ConnectionError = 0;
    SoftwareUpdateAvailable = 0;
    HandOverMode = 0;
    HolderType = 0;
    WorkFolder = "/tmp/tavro-work";
  }
  // Hand-over mode and the work folder are read outside these tests too, so they are put back to
  // their empty state.
  void TearDown() override {
    HandOverMode = 0;
    WorkFolder.clear();
  }
  FakeHost host;
};

// The first tick when the start-up failed: one message, a forced close, the timer left
// stopped, nothing of the model's start-up.
struct FailedStartCase {
  const char *name;
  bool initOk, bound, languageTexts;
  // Each question for the word uses up one entry; the test makes the last entry the standing
  // answer.
  std::vector<uint32_t> statuses;  // command 18, in the order asked
  uint32_t lastError;
  const char *message;
  const char *openFailure = "";  // the scanner named by a failed open
  StartOutcome start = {};       // what discovery met
};

class FailedStartTest : public MainTimerTest, public ::testing::WithParamInterface<FailedStartCase> {};

// Each case runs a single tick and expects exactly one message. The text is built from the status
// words, the last error and what discovery met, and it must be the same path to the forced close
// in each case.
TEST_P(FailedStartTest, ShowsItsTextAndCloses) {
  const FailedStartCase &c = GetParam();
  host.initOk = c.initOk;
  host.bound = c.bound;
  host.languageTexts = c.languageTexts;
  host.statusQueue.assign(c.statuses.begin(), c.statuses.end());
  // Keeps the last word standing, so a further question after the queue has run out gets the same
  // answer and not 0.
  if (!c.statuses.empty()) host.status = c.statuses.back();
  host.lastError = c.lastError;
  host.openFailure = c.openFailure;
  host.startFailure = c.start;
  MainTimer timer(host);
  timer.Tick();
  ASSERT_EQ(host.messages, std::vector<std::string>{c.message});
  EXPECT_EQ(host.Count("Close(force)"), 1);
  EXPECT_EQ(host.Count("StartTimer(500)"), 0);
  // The index is zero-based: KeepStartupLog is 0 and DeleteWorkImages is 1.
  EXPECT_EQ(host.Index("StopTimer"), 2u);  // after the log and the work images
  // No command may go out after a failed start, not even the work folder.
  EXPECT_TRUE(host.sentLocked.empty());
  EXPECT_EQ(host.Count("SelectModelData(65)"), 0);
  // The timer stays stopped: a stray later tick does not run the first tick again.
  EXPECT_TRUE(timer.FirstTickDone());
}

// The number in brackets is the status word in decimal and the cause repeats it in hexadecimal:
// 0x20401 is 132097 and 0x92001 is 598017. Without an entry point no word can be asked, so the
// brackets are missing. The start outcome holds a word and the milliseconds waited: 120500 names
// the 120 s in the text, 3 does not. Its third value set to true turns "did not answer" into a
// start-up that did not complete. The last case closes although the scanner itself started.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartTest,
    ::testing::Values(
        // The start's text, then its cause: the scanner's word, no scanner, no answer.
        FailedStartCase{"ScannerWord",
                        false,
                        true,
                        true,
                        {7},
                        0,
                        "Dialog_Init_ErrorMsg(7) Cause: the scanner reported error 0x7"},
        FailedStartCase{
            "NoEntryPoint", false, false, true, {}, 0, "Dialog_Init_ErrorMsg Cause: no scanner was found"},
        // The causes of the drivers' words: a scanner busy for the start's wait, or busy
        // when a find met it, a connection that failed in a find, a model no library serves.
        FailedStartCase{
            "BusyForTheWait",
            false,
            true,
            true,
            {0x20401},
            0x20401,
            "Dialog_Init_ErrorMsg(132097) Cause: the scanner was still getting ready after 120 s; "
            "please start the program again when it is ready (0x20401)",
            "",
            {0x20401, 120500}},
        FailedStartCase{
            "BusyInTheFind",
            false,
            false,
            true,
            {},
            0,
            "Dialog_Init_ErrorMsg Cause: the scanner was still getting ready; please start the program "
            "again when it is ready (0x20401)",
            "",
            {0x20401, 3}},
        FailedStartCase{
            "ConnectionFailedInTheFind",
            false,
            false,
            true,
            {},
            0,
            "Dialog_Init_ErrorMsg Cause: the connection to the scanner failed; please check that it is "
            "connected and switched on (0xFFFFFFFF)",
            "",
            {0xFFFFFFFF, 2}},
        FailedStartCase{"ModelNotServed",
                        false,
                        false,
                        true,
                        {},
                        0,
                        "Dialog_Init_ErrorMsg Cause: this scanner model is not supported (0x52500)",
                        "",
                        {0x52500, 1}},
        FailedStartCase{"NoAnswer",
                        false,
                        true,
                        true,
                        {0},
                        0,
                        "Dialog_Init_ErrorMsg(0) Cause: the scanner did not answer"},
        // A scanner BUSY for the start's wait stayed busy.
        FailedStartCase{"BusyStatusForTheWait",
                        false,
                        true,
                        true,
                        {0x20400},
                        0x20400,
                        "Dialog_Init_ErrorMsg(132096) Cause: the scanner stayed busy for 120 s (0x20400)",
                        "",
                        {0x20400, 120500}},
        // Found, so it answered, and its open failed without a word: its start-up did not
        // complete.
        FailedStartCase{
            "OpenFailedWithoutWord",
            false,
            true,
            true,
            {0},
            0,
            "Dialog_Init_ErrorMsg(0) Cause: the scanner answered, but it did not complete its "
            "start-up (a motor or the image sensor did not respond); please switch the scanner off "
            "and on again",
            "",
            {0, 0, true}},
        FailedStartCase{
            "NoIdentity",
            false,
            true,
            true,
            {598017},
            0,
            "Dialog_Init_ErrorMsg(598017) Cause: the scanner reported error 0x92001\nZEL Fake (598017)",
            "ZEL Fake (598017)"},
        FailedStartCase{"TooDark",
                        false,
                        true,
                        true,
                        {0x100002},
                        0,
                        "The light is too dark, please restart the application."},
        FailedStartCase{"TooBright",
                        false,
                        true,
                        true,
                        {0x100001},
                        0,
                        "The light is too bright, please check the light."},
        FailedStartCase{"DramTest", false, true, true, {0}, 0x100007, "DRAM test failed."},
        FailedStartCase{
            "ChangedBetweenTests", false, true, true, {0x100001, 0x100001, 0}, 0, "Unknown error."},
        FailedStartCase{
            "LanguageFileMissing",
            true,
            true,
            false,
            {},
            0,
            "No language file was loaded: the program's lang/TavroScope folder holds none it could "
            "read."}),
    [](const ::testing::TestParamInfo<FailedStartCase> &info) { return std::string(info.param.name); });

// Follows a successful start of model 65 from the log to the first location read-out.
TEST_F(MainTimerTest, FirstTickFinishesTheStartupInOrder) {
  host.model = 65;
  // Function byte 3 is the one the button cases below call transport.
  host.bytes[3] = 1;
  host.frameVisible = true;
  // Set beforehand, so that the check further down proves the tick cleared them and did not just
  // find them clear.
  ROC[0] = ROC[1] = ROC[2] = true;
  MainTimer timer(host);
  timer.Tick();
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.sentLocked, std::vector<int>{ID_SetWorkFolder});
  // The folder goes out with the slash that the global does not have.
  EXPECT_EQ(host.workFolderSent, "/tmp/tavro-work/");
  EXPECT_FALSE(ROC[0] || ROC[1] || ROC[2]);  // model 65 has no Digital ROC
  EXPECT_EQ(RocGemAvailable.load(), 0);      // what the scan and the dialogs read
  const std::vector<std::string> order = {
      "KeepStartupLog",   "DeleteWorkImages",   "StopTimer", "SelectModelData(65)",
      "Thumbnails(show)", "FrameSetting(show)", "Focus",     "CheckForUpdates",
      "StartTimer(500)",  "ShowLocation"};
  // Compares neighbours only, so other actions may lie between two of these lines without failing
  // the test.
  for (size_t i = 1; i < order.size(); ++i)
    EXPECT_LT(host.Index(order[i - 1]), host.Index(order[i])) << order[i - 1] << " before " << order[i];
  EXPECT_EQ(std::count(host.sentLocked.begin(), host.sentLocked.end(), ID_GetOptionWord), 0)
      << "command 1026 only for 70, 71 and 90";
}

// Model 81 with SpeedMode 0 has its controls disabled, and neither thumbnail line is recorded.
TEST_F(MainTimerTest, FirstTickOfAModelWithRocAndTheSpeedSwitch) {
  host.model = 81;
  SpeedMode = 0;
  MainTimer timer(host);
  timer.Tick();
  EXPECT_EQ(host.Count("EnableControls(0)"), 1);
  EXPECT_EQ(host.Count("Thumbnails(show)") + host.Count("Thumbnails(hide)"), 0);
  host.model = 50;
  // The start-up belongs to a timer's first tick, so another model needs a timer and a host of its
  // own.
  FakeHost other;
  other.model = 50;
  MainTimer second(other);
  second.Tick();
  // The counterpart of model 65 above, for which this flag ends up 0.
  EXPECT_EQ(RocGemAvailable.load(), 1);
}

TEST_F(MainTimerTest, HardwareOptionWordOfModel70) {
  host.model = 70;
  host.optionWord = 2;
  MainTimer timer(host);
  timer.Tick();
  // Under the scanner mutex, as every command beside the status poller.
  EXPECT_EQ(std::count(host.sentLocked.begin(), host.sentLocked.end(), ID_GetOptionWord), 1);
  // The text joins the model code and the option word. The fault is only reported: the timer is
  // started and the window stays open.
  EXPECT_EQ(host.messages, std::vector<std::string>{"Hardware Error : 70-2"});
  EXPECT_EQ(host.Count("StartTimer(500)"), 1);
  EXPECT_EQ(host.Count("Close(force)"), 0);
  // A failing command or another value shows nothing.
  FakeHost failing;
  failing.model = 90;
  failing.optionWord = 2;
  // The word is still 2 here, so only the failed call can keep the message away.
  failing.optionWordOk = false;
  MainTimer second(failing);
  second.Tick();
  EXPECT_TRUE(failing.messages.empty());
}

// The timer compares the holder with its own copy and acts on a difference. The copy starts as
// absent, so a holder already in place counts as one change at the first tick.
TEST_F(MainTimerTest, HolderOutAndBackClearsTheStripOncePerChange) {
  MainTimer timer(host);
  host.present = true;
  timer.Tick();  // the copy starts clear: putting in counts as a change
  EXPECT_EQ(host.Count("ClearImageStrip"), 1);
  // A mark that must survive a tick without a change and be set back by the tick that finds the
  // holder gone.
  PrescanDminDone = 1;
  timer.Tick();
  EXPECT_EQ(host.Count("ClearImageStrip"), 1);
  EXPECT_EQ(PrescanDminDone.load(), 1);
  host.present = false;
  // Two ticks with the holder out may add only one clearing, from 1 to 2, because the first of
  // them updates the copy.
  timer.Tick();
  timer.Tick();
  EXPECT_EQ(host.Count("ClearImageStrip"), 2);
  EXPECT_EQ(PrescanDminDone.load(), kDminNotDone);
  EXPECT_FALSE(timer.HolderPresentCopy());
  // The holder controls are the last action of such a tick, so the end of the log shows which
  // state was applied.
  EXPECT_EQ(host.log.back(), "Holder(0)");
  host.present = true;
  timer.Tick();
  EXPECT_EQ(host.Count("ClearImageStrip"), 3);
  EXPECT_EQ(host.log.back(), "Holder(1)");
}

// The location read-out shows the frame position at every tick, with film and without.
TEST_F(MainTimerTest, TheLocationShowsTheFramePositionWithAndWithoutFilm) {
  MainTimer timer(host);
  host.present = false;
  timer.Tick();
  EXPECT_EQ(host.Count("ShowLocation"), 1);
  host.present = true;
  timer.Tick();
  EXPECT_EQ(host.Count("ShowLocation"), 2);
}

// The type reported by the scanner is compared with the global HolderType, 0 from SetUp. A
// difference is stored and refreshes the labels once; the next tick finds them equal.
TEST_F(MainTimerTest, HolderTypeChangeRefreshesTheFilmLabels) {
  MainTimer timer(host);
  host.holderType = 2;
  timer.Tick();
  EXPECT_EQ(HolderType.load(), 2);
  EXPECT_EQ(host.Count("UpdateFilmLabels"), 1);
  timer.Tick();
  EXPECT_EQ(host.Count("UpdateFilmLabels"), 1);
  host.present = false;
  // A type that differs while the holder is out is not taken over, so the global stays at 2.
  host.holderType = 3;
  timer.Tick();  // only while present
  EXPECT_EQ(HolderType.load(), 2);
}

// A press of the scanner's button: the model, function byte 3, the request, and the lines that
// should follow.
struct ButtonCase {
  const char *name;
  int model;
  uint8_t transport;
  int request;
  std::vector<std::string> expected;  // what follows the request, in order
};

class ScannerButtonTest : public MainTimerTest, public ::testing::WithParamInterface<ButtonCase> {};

// A scan may last far longer than the timer's period, so the timer is stopped around it and
// started again with 500 ms. The request is read during the tick and is gone afterwards, whether
// or not a scan followed.
TEST_P(ScannerButtonTest, RunsTheScanOnceWithTheTimerStopped) {
  const ButtonCase &c = GetParam();
  host.model = c.model;
  host.bytes[3] = c.transport;
  MainTimer timer(host);
  // Gets the start-up over first; its own StopTimer and StartTimer lines would otherwise mix with
  // those of the scan.
  timer.Tick();
  host.log.clear();
  host.buttonRequest = c.request;
  timer.Tick();
  // Keeps only the lines of the scan, the poll state and the timer, in their order, since a tick
  // also records others such as ShowLocation.
  std::vector<std::string> seen;
  for (const std::string &line : host.log)
    if (line.rfind("Scan", 0) == 0 || line.rfind("Poll", 0) == 0 || line.rfind("StopTimer", 0) == 0 ||
        line.rfind("StartTimer", 0) == 0)
      seen.push_back(line);
  EXPECT_EQ(seen, c.expected);
  EXPECT_EQ(host.buttonRequest, 0);  // read and reset
  host.log.clear();
  timer.Tick();  // each request acts once
  EXPECT_EQ(host.Count("ScanCurrentFrame") + host.Count("ScanFrameList"), 0);
}

// Request 1 scans the current frame and request 2 the frame list, which needs the transport byte.
// Model 93 also changes the poll state around the scan, to 4 before it and to 1 after it; model 65
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerButtonTest,
    ::testing::Values(
        ButtonCase{"CurrentFrame", 65, 0, 1, {"StopTimer", "ScanCurrentFrame", "StartTimer(500)"}},
        ButtonCase{"CurrentFrameSlowPoll93",
                   93,
                   0,
                   1,
                   {"StopTimer", "Poll(4)", "ScanCurrentFrame", "Poll(1)", "StartTimer(500)"}},
        ButtonCase{"FrameListWithTransport", 65, 1, 2, {"StopTimer", "ScanFrameList", "StartTimer(500)"}},
        ButtonCase{"FrameListWithoutTransportDropped", 65, 0, 2, {}}),
    [](const ::testing::TestParamInfo<ButtonCase> &info) { return std::string(info.param.name); });

// A start tick, the minutes that pass without activity, and whether the lamp-off is due then.
struct LampCase {
  const char *name;
  uint32_t start;    // tick of the restart request
  uint32_t minutes;  // later, when the next tick runs
  uint8_t due;
};

class LampTimerTest : public MainTimerTest, public ::testing::WithParamInterface<LampCase> {};

// A set ActivityMark makes the tick take the current time as the start of the idle period and
// clear the mark. The next tick measures from there: 20 minutes, 1,200,000 ms, is not yet enough,
// while 21 minutes is.
TEST_P(LampTimerTest, LampOffDueAfterMoreThanTwentyMinutes) {
  const LampCase &c = GetParam();
  host.model = 93;
  MainTimer timer(host);
  host.tick = c.start;
  ActivityMark = 1;  // a prescan, a scan or its cancel check
  timer.Tick();
  EXPECT_EQ(ActivityMark.load(), 0);
  EXPECT_EQ(LampOffDue.load(), 0);
  // The sum is unsigned on purpose, so that it wraps round just as the tick counter does.
  host.tick = c.start + c.minutes * 60000u;
  timer.Tick();
  EXPECT_EQ(LampOffDue.load(), c.due);
}

// A scan 19 minutes after the start marks its activity at every check: the idle period
// starts again, and the lamp-off comes 21 minutes after the scan's last mark.
TEST_F(MainTimerTest, ActivityMarkOfAScanStartsTheIdlePeriodAgain) {
  host.model = 93;
  MainTimer timer(host);
  timer.Tick();
  // Each mark comes before the limit counted from the one before it: 19 minutes from the start,
  // then 6, then 5. The tick at 25 minutes would be late counted from the start, but only the last
  // mark matters.
  for (const uint32_t minute : {19u, 25u, 30u}) {
    host.tick = minute * 60000u;
    ActivityMark = 1;
    timer.Tick();
    EXPECT_EQ(LampOffDue.load(), 0) << "minute " << minute;
  }
  // 50 minutes after the start but exactly 20 after the mark at minute 30, so the lamp stays on.
  host.tick = 50u * 60000u;
  timer.Tick();
  EXPECT_EQ(LampOffDue.load(), 0);
  host.tick = 51u * 60000u + 1u;
  timer.Tick();
  EXPECT_EQ(LampOffDue.load(), 1);
}

// In the wrapping case the start lies 300,000 ms before the counter's end and 21 minutes add
// 1,260,000, so the second tick reads 959,999. Unsigned subtraction still gives 1,260,000, whereas
// comparing the two readings directly would see time running backwards.
INSTANTIATE_TEST_SUITE_P(Cases, LampTimerTest,
                         ::testing::Values(LampCase{"Twenty", 1000, 20, 0},
                                           LampCase{"TwentyOne", 1000, 21, 1},
                                           // 23:50 to 00:11 the next day, and the tick counter wrapping round
                                           LampCase{"AcrossMidnight", 85800000u, 21, 1},
                                           LampCase{"AcrossMidnightTwenty", 85800000u, 20, 0},
                                           LampCase{"AcrossCounterWrap", 0xFFFFFFFFu - 5u * 60000u, 21, 1}),
                         [](const ::testing::TestParamInfo<LampCase> &info) {
                           return std::string(info.param.name);
                         });

// An hour without activity, far over the limit, leaves the flag at 0 for model 65, while model 93
// sets it in the tests above.
TEST_F(MainTimerTest, LampTimerOnlyForPlusModels) {
  host.model = 65;
  MainTimer timer(host);
  host.tick = 60u * 60000u;
  timer.Tick();
  EXPECT_EQ(LampOffDue.load(), 0);
}

TEST_F(MainTimerTest, HandOverExitFileCloses) {
  MainTimer timer(host);
  timer.Tick();
  host.log.clear();
  host.exitFile = true;
  timer.Tick();  // outside hand-over mode the file means nothing
  EXPECT_EQ(host.Count("Close(force)"), 0);
  // The file has been there since the tick before; only the mode makes it count.
  HandOverMode = 1;
  host.log.clear();
  timer.Tick();
  // The whole log is compared: the tick ends with the close, so no location is shown and nothing
  // else runs on a closing window.
  EXPECT_EQ(host.log, std::vector<std::string>{"Close(force)"});
}

// The first tick succeeds, so the loss is met by a later one. That is what selects the other text,
// though the cause is worded from the error word as in a failed start.
TEST_F(MainTimerTest, LostScannerStopsAndCloses) {
  MainTimer timer(host);
  timer.Tick();
  host.log.clear();
  host.initOk = false;
  host.lastError = 0x92001;
  timer.Tick();
  // That the scanner stopped answering, not that it could not be started, with the cause of
  // the driver's last error word.
  EXPECT_EQ(host.messages, std::vector<std::string>{
                               "The scanner stopped answering. Cause: the scanner reported error 0x92001"});
  // Stopping comes first because a message box runs its own event loop, in which a running timer
  // would tick again and show a second message.
  EXPECT_EQ(host.log.front(), "StopTimer");
  EXPECT_EQ(host.Count("Close(force)"), 1);
  EXPECT_EQ(host.Count("ShowLocation"), 0);
}

// A scanner lost while the scan dialog runs: the window is closed only once the dialog's
// loop has ended, at the next tick after it, with the same message; closing it under the
// dialog's loop destroyed the dialog there and crashed the program.
TEST_F(MainTimerTest, ALostScannerClosesTheWindowOnlyOnceTheOpenDialogHasEnded) {
  MainTimer timer(host);
  timer.Tick();
  host.log.clear();
  host.initOk = false;
  host.lastError = 0x40800;
  host.modalOpen = true;
  // Two ticks under the open dialog, to show that waiting does not use up the condition or leave a
  // message behind.
  timer.Tick();
  timer.Tick();
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.Count("Close(force)"), 0);
  EXPECT_EQ(host.Count("StopTimer"), 0) << "the timer goes on, so that a later tick closes the window";
  host.modalOpen = false;
  // The condition is still there, so the first tick after the dialog reports and closes without
  // any further trigger.
  timer.Tick();
  EXPECT_EQ(host.messages,
            std::vector<std::string>{"The scanner stopped answering. Cause: the connection to "
                                     "the scanner failed; please check that it is connected and "
                                     "switched on (0x40800)"});
  EXPECT_EQ(host.Count("Close(force)"), 1);
}

// The other forced closes of the timer, a finished download and the TWAIN host's exit
// request, wait in the same way for an open dialog to end its modal loop.
TEST_F(MainTimerTest, EveryForcedCloseWaitsForTheOpenDialog) {
  // One pass for each cause, with a new timer that does its own first tick. The log and messages
  // are cleared after it, because the host is shared by both passes.
  for (const bool download : {true, false}) {
    SCOPED_TRACE(download ? "download finished" : "exit request");
    MainTimer timer(host);
    timer.Tick();
    host.log.clear();
    host.messages.clear();
    const int savedHandOver = HandOverMode;
    if (download) {
      DownloadFinished = 1;
    } else {
      HandOverMode = 1;
      host.exitFile = true;
    }
    host.modalOpen = true;
    // DownloadFinished must not be cleared by these waiting ticks; otherwise the tick after the
    // dialog would find nothing to do.
    timer.Tick();
    timer.Tick();
    EXPECT_EQ(host.Count("Close(force)"), 0);
    EXPECT_TRUE(host.messages.empty());
    host.modalOpen = false;
    timer.Tick();
    EXPECT_EQ(host.Count("Close(force)"), 1);
    // Set back by hand, so that the second pass closes because of the exit request and not because
    // of a flag left from the first.
    DownloadFinished = 0;
    HandOverMode = savedHandOver;
    host.exitFile = false;
  }
}

// Calibration takes the same way as a button scan: timer stopped, work done, timer started again.
// The flag is cleared by the tick itself, so the following tick does not calibrate a second time.
TEST_F(MainTimerTest, CalibrationRequestRunsOnceWithTheTimerStopped) {
  MainTimer timer(host);
  timer.Tick();
  host.log.clear();
  host.calibration = true;
  timer.Tick();
  EXPECT_LT(host.Index("StopTimer"), host.Index("Calibrate"));
  EXPECT_LT(host.Index("Calibrate"), host.Index("StartTimer(500)"));
  EXPECT_FALSE(host.calibration);
  host.log.clear();
  timer.Tick();
  EXPECT_EQ(host.Count("Calibrate"), 0);
}

// A failed connection is only reported and the tick carries on, whereas a finished download ends
// in a forced close. Both flags are cleared by the tick that acts on them, so a message appears
// once.
TEST_F(MainTimerTest, DownloadAndConnectionMessages) {
  MainTimer timer(host);
  timer.Tick();
  host.log.clear();
  ConnectionError = 1;
  timer.Tick();
  EXPECT_EQ(ConnectionError.load(), 0);
  EXPECT_EQ(host.messages, std::vector<std::string>{"Error connect to server"});
  // The update dialog is hidden while the message is up and shown again afterwards.
  EXPECT_LT(host.Index("Update(hide)"), host.Index("Message"));
  EXPECT_LT(host.Index("Message"), host.Index("Update(show)"));
  EXPECT_EQ(host.Count("ShowLocation"), 1);  // the tick goes on
  host.log.clear();
  host.messages.clear();
  DownloadFinished = 1;
  SoftwareUpdateAvailable = 1;
  timer.Tick();
  EXPECT_EQ(DownloadFinished.load(), 0);
  EXPECT_EQ(host.messages, std::vector<std::string>{"Dialog_UploadChecking_Success"});
  EXPECT_EQ(host.lastCaption, "TavroScope5");
  EXPECT_EQ(host.log.back(), "Close(force)");
}

// The first tick's default colour balance: the models selected in turn, from a program
// start where no model has set a balance yet, and the first three scan values after.
struct ExposureCase {
  // The models are selected from left to right, and want holds the first three defaults after the
  // last of them.
  const char *name;
  std::vector<int> models;
  std::array<uint16_t, 3> want;
};

// Derives from the plain parameter fixture, because no host or timer takes part; the test
// therefore saves and restores the globals it changes.
class ModelExposureTest : public ::testing::TestWithParam<ExposureCase> {};

TEST_P(ModelExposureTest, TheModelsBalanceOrTheValuesAsTheyAre) {
  const ExposureCase &c = GetParam();
  uint16_t saved[9];
  std::copy(std::begin(ExposureDefaults), std::end(ExposureDefaults), saved);
  int *current = IPCore().currentExposure;
  const std::array<int, 3> savedCurrent = {current[0], current[1], current[2]};
  // Zeros stand for the program start, when no model has set a balance. Without this, the result
  // would depend on which tests ran before.
  std::fill(current, current + 3, 0);
  // The first three values differ from every balance a model brings in these cases, so it shows at
  // once whether they were replaced.
  const uint16_t start[9] = {133, 140, 135, 100, 100, 100, 100, 100, 100};
  std::copy(std::begin(start), std::end(start), ExposureDefaults);
  for (int model : c.models) {
    // Selecting a model may change currentExposure, and TakeModelExposure then carries it into the
    // defaults unless it is still zero. With 65 and then 60, the first step writes 136, 143, 135;
    // the second finds the same balance and writes it again.
    SelectModelData(model);
    TakeModelExposure(IPCore().currentExposure, ExposureDefaults);
  }
  EXPECT_EQ((std::array<uint16_t, 3>{ExposureDefaults[0], ExposureDefaults[1], ExposureDefaults[2]}), c.want);
  // Only the first three of the nine values belong to the balance; the rest must keep their 100.
  for (int i = 3; i < 9; ++i) EXPECT_EQ(ExposureDefaults[i], 100) << i;
  // The checks above do not end the test when they fail, so these two restoring lines run in
  // either case.
  std::copy(std::begin(saved), std::end(saved), ExposureDefaults);
  std::copy(savedCurrent.begin(), savedCurrent.end(), current);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelExposureTest,
                         ::testing::Values(
                             // Models of the ZK58 fallback row and of the ZT71 row leave the balance
                             // unchanged: at the start there is none, and the scan values keep theirs (a zero
                             // balance would scan black).
                             ExposureCase{"Model60First", {60}, {133, 140, 135}},
                             ExposureCase{"Model58First", {58}, {133, 140, 135}},
                             ExposureCase{"Model65", {65}, {136, 143, 135}},
                             ExposureCase{"Model77", {77}, {100, 100, 100}},
                             // Unchanged after another model: that model's balance stays.
                             ExposureCase{"Model60AfterModel65", {65, 60}, {136, 143, 135}},
                             ExposureCase{"Model93AfterModel60", {60, 93}, {140, 140, 140}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
