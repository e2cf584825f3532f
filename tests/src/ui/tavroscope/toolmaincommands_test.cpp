// The main tool panel's commands: the common start and end, the popup commands, and the
// film transport commands against the scriptable driver, loaded through the scanner
// wrapper's own loading path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "fakedriver.h"
#include "tavroglobals.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "testhome.h"
#include "toolmaincommands.h"

namespace fs = std::filesystem;

namespace {

// What the window was asked to do, with the run counts at that moment.
class FakeWindow : public ToolMainWindow {
 public:
  // Any default other than 93 keeps the poll untouched; a test of the slow poll sets the model
  // itself.
  int model = 65;
  std::vector<std::string> calls;
  std::vector<int> polls;
  std::vector<int> frames;
  std::vector<int> multiPrescanFrames;
  // Stay at -1 until the first recorded call, so a command that reaches no window method cannot
  // pass for one that reset the counts to 1.
  int indexSeen = -1, countSeen = -1;
  // May stay null: ClearImageStrip then records its call without reading a frame index.
  TavroScanner *scanner = nullptr;
  int frameAtClear = -1;

  int ModelCode() override { return model; }
  void SetPollState(int state) override { polls.push_back(state); }
  void PrescanCurrentFrame() override { Record("PrescanCurrentFrame"); }
  void PrescanAllFrames() override { Record("PrescanAllFrames"); }
  void PrescanToFrame(int last) override { Record("PrescanToFrame " + std::to_string(last)); }
  // Copies the list, so a test can compare it after the command and its own vector are gone.
  void PrescanFrameList(const std::vector<int> &f) override {
    frames = f;
    Record("PrescanFrameList");
  }
  void ScanCurrentFrame() override { Record("ScanCurrentFrame"); }
  void FilmScanSelected() override { Record("FilmScanSelected"); }
  void ScanFrameList() override { Record("ScanFrameList"); }
  void ScanAllFrames() override { Record("ScanAllFrames"); }
  void ScanListedFrames(const std::vector<int> &f) override {
    frames = f;
    Record("ScanListedFrames");
  }
  void OpenImageAdjustment(int page) override { Record("OpenImageAdjustment " + std::to_string(page)); }
  void HideCompanionWindows() override { Record("Hide"); }
  void RestoreCompanionWindows() override { Record("Restore"); }
  // The default empty list stands for a cancelled setup; a test that wants the prescan to go ahead
  // fills multiPrescanFrames first.
  std::vector<int> RunMultiPrescanSetup() override {
    Record("MultiPrescanSetup");
    return multiPrescanFrames;
  }
  // Takes the scanner's frame index at the moment of clearing, which shows whether the strip was
  // cleared before or after the counter reached 0.
  void ClearImageStrip(bool all) override {
    if (scanner) frameAtClear = scanner->m_nFrameIndex;
    Record(all ? "ClearImageStrip all" : "ClearImageStrip");
  }
  // The wait on a thread of its own, as the panel runs it; whether this thread (the
  // window's) waited meanwhile only for it.
  std::thread::id busyWaitThread;
  // Joins before it returns. The lambda captures by reference, so the worker must not outlive this
  // call, and the join also lets the test read busyWaitThread afterwards without a race.
  void WaitBusy(const std::function<void()> &wait) override {
    Record("Busy");
    std::thread worker([&] {
      busyWaitThread = std::this_thread::get_id();
      wait();
    });
    worker.join();
  }

 private:
  // Only the first call of a command takes the counts, so they show what the common start left
  // behind. For 1107 that moment is "Hide", before the setup has returned its frames.
  void Record(const std::string &call) {
    if (calls.empty()) {
      indexSeen = ScanRunFrameIndex;
      countSeen = ScanRunFrameCount;
    }
    calls.push_back(call);
  }
};

// ---- Popup commands and the common start ----

struct MenuCase {
  const char *name;
  int id;
  // The exact calls in order; an extra, missing or swapped call fails the comparison.
  std::vector<std::string> calls;
  bool newStrip;
  int count;      // ScanRunFrameCount when the window acts
  size_t listed;  // entries of the listed-frames run
};
void PrintTo(const MenuCase &c, std::ostream *os) {
  *os << c.name;
}
class ToolMainMenuTest : public ::testing::TestWithParam<MenuCase> {
 protected:
  // Starts from 7 and 9, values no entry expects, so reading 1 in the window proves that the
  // command reset them. The strip flag starts at 0 for the same reason.
  void SetUp() override {
    ScanRunFrameIndex = 7;
    ScanRunFrameCount = 9;
    NewStripPending = 0;
  }
};

TEST_P(ToolMainMenuTest, EntryResetsTheRunCountsThenActs) {
  const MenuCase &c = GetParam();
  FakeWindow w;
  // Must not be empty, or 1107 would take the cancelled path and skip PrescanFrameList.
  w.multiPrescanFrames = {2, 4};
  {
    ToolMainCommands::Scope scope(w);
    // The null scanner shows that the popup entries act through the window alone. The scope around
    // it closes before the checks, so a poll change made at its end would be seen too.
    ToolMainCommands(w, nullptr).Menu(c.id);
  }
  EXPECT_EQ(w.calls, c.calls);
  EXPECT_EQ(NewStripPending != 0, c.newStrip);
  EXPECT_EQ(w.indexSeen, 1);
  EXPECT_EQ(w.countSeen, c.count);
  // Only the listed runs hand over a vector from the command and leave the count raised
  // afterwards; the other entries have 0 here and skip both checks.
  if (c.listed) {
    // With parentheses this is the count-and-value constructor: for 1205 it is 36 entries that are
    // all 0, not a list of the two numbers.
    EXPECT_EQ(w.frames, std::vector<int>(c.listed, 0));
    EXPECT_EQ(ScanRunFrameCount, c.count);
  }
  EXPECT_TRUE(w.polls.empty()) << "the poll stays as it is outside model 93";
}

// For 1103 to 1106 the window gets one less than the count in the case name, so 1 to 36 gives 35.
// The listed runs 1205 to 1208 set the run count to the full number instead, 36 for Run36. Just
// the prescan entries, 1101 to 1107, mark a new strip.
INSTANTIATE_TEST_SUITE_P(
    ToolMain, ToolMainMenuTest,
    ::testing::Values(MenuCase{"Prescan1101", 1101, {"PrescanCurrentFrame"}, true, 1, 0},
                      MenuCase{"PrescanAll1102", 1102, {"PrescanAllFrames"}, true, 1, 0},
                      MenuCase{"Prescan1To36", 1103, {"PrescanToFrame 35"}, true, 1, 0},
                      MenuCase{"Prescan1To50", 1104, {"PrescanToFrame 49"}, true, 1, 0},
                      MenuCase{"Prescan1To80", 1105, {"PrescanToFrame 79"}, true, 1, 0},
                      MenuCase{"Prescan1To100", 1106, {"PrescanToFrame 99"}, true, 1, 0},
                      MenuCase{"MultiPrescan1107",
                               1107,
                               {"Hide", "MultiPrescanSetup", "PrescanFrameList", "Restore"},
                               true,
                               1,
                               0},
                      MenuCase{"Scan1201", 1201, {"ScanCurrentFrame"}, false, 1, 0},
                      MenuCase{"Selected1202", 1202, {"FilmScanSelected"}, false, 1, 0},
                      MenuCase{"FrameList1203", 1203, {"ScanFrameList"}, false, 1, 0},
                      MenuCase{"ScanAll1204", 1204, {"ScanAllFrames"}, false, 1, 0},
                      MenuCase{"Run36", 1205, {"ScanListedFrames"}, false, 36, 36},
                      MenuCase{"Run50", 1206, {"ScanListedFrames"}, false, 50, 50},
                      MenuCase{"Run80", 1207, {"ScanListedFrames"}, false, 80, 80},
                      MenuCase{"Run100", 1208, {"ScanListedFrames"}, false, 100, 100},
                      MenuCase{"FrameList1209", 1209, {"ScanFrameList"}, false, 1, 0},
                      MenuCase{"Variations", 1500, {"OpenImageAdjustment 0"}, false, 1, 0},
                      MenuCase{"ColourBalance", 1501, {"OpenImageAdjustment 1"}, false, 1, 0},
                      MenuCase{"CurvesLevels", 1502, {"OpenImageAdjustment 2"}, false, 1, 0}),
    [](const auto &i) { return std::string(i.param.name); });

// The default empty frame list plays the cancel. The companion windows that were hidden must still
// come back, and the strip flag must stay 0, since no prescan follows.
TEST(ToolMainCommandsTest, CancelledMultiPrescanStartsNothing) {
  FakeWindow w;
  NewStripPending = 0;
  ToolMainCommands(w, nullptr).Menu(1107);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"Hide", "MultiPrescanSetup", "Restore"}));
  EXPECT_EQ(NewStripPending, 0);
}

// Mostly the neighbours of the handled ranges: 1100 and 1108 around the prescan entries, 1210
// after 1209, 1503 after 1502. A range test that is off by one shows up here.
TEST(ToolMainCommandsTest, UnknownIdsDoNothing) {
  FakeWindow w;
  for (int id : {1100, 1108, 1210, 1301, 1503, 1002}) ToolMainCommands(w, nullptr).Menu(id);
  EXPECT_TRUE(w.calls.empty());
}

// For model 93 the outermost scope sets poll state 4 when it opens and 1 when it closes; other
// models get no call.
TEST(ToolMainCommandsTest, Model93SlowsThePollForTheCommandOnly) {
  const struct {
    int model;
    std::vector<int> polls;
  } cases[] = {{93, {4, 1}}, {94, {}}, {65, {}}};
  for (const auto &c : cases) {
    FakeWindow w;
    w.model = c.model;
    std::vector<int> during;
    {
      ToolMainCommands::Scope outer(w);
      // Taken while only the outer scope is open, {4} for model 93. The comparison after the inner
      // scope has ended proves that neither its start nor its end touched the poll; a premature 1
      // would speed it up during the button's command.
      during = w.polls;
      {
        // A popup's command inside the button's command: the poll stays slow.
        ToolMainCommands::Scope inner(w);
      }
      EXPECT_EQ(w.polls, during) << c.model;
    }
    EXPECT_EQ(w.polls, c.polls) << c.model;
  }
}

// The button goes through Prescan() rather than a menu id, yet has to give the same window call
// and strip flag as entry 1101.
TEST(ToolMainCommandsTest, PrescanButtonStartsANewStrip) {
  FakeWindow w;
  NewStripPending = 0;
  ToolMainCommands(w, nullptr).Prescan();
  EXPECT_EQ(w.calls, (std::vector<std::string>{"PrescanCurrentFrame"}));
  EXPECT_EQ(NewStripPending, 1);
}

// ---- The film commands through the scriptable driver ----

struct FakeControl {
  // The pointer types come from the declarations in the header, so a changed signature there
  // changes these as well and a call that no longer fits fails to compile.
  decltype(&FakeDriver_Reset) Reset = nullptr;
  decltype(&FakeDriver_SetAnswer) SetAnswer = nullptr;
  decltype(&FakeDriver_AddScanner) AddScanner = nullptr;
  decltype(&FakeDriver_CallCount) CallCount = nullptr;
  decltype(&FakeDriver_Call) Call = nullptr;
  decltype(&FakeDriver_CallThread) CallThread = nullptr;
  decltype(&FakeDriver_ThreadTag) ThreadTag = nullptr;
  // Looks up each entry point in the opened library. dlsym gives null for a missing name, so one
  // absent function makes the whole result false and SetUp stops there.
  bool Bind(void *h) {
// The argument serves as both the member and the end of the symbol name: Reset is filled from
// "FakeDriver_Reset". A new member therefore has to match its function's name and needs its own
// line below and a place in the return test.
#define TAVRO_BIND(name) name = reinterpret_cast<decltype(name)>(dlsym(h, "FakeDriver_" #name))
    TAVRO_BIND(Reset);
    TAVRO_BIND(SetAnswer);
    TAVRO_BIND(AddScanner);
    TAVRO_BIND(CallCount);
    TAVRO_BIND(Call);
    TAVRO_BIND(CallThread);
    TAVRO_BIND(ThreadTag);
#undef TAVRO_BIND
    return Reset && SetAnswer && AddScanner && CallCount && Call && CallThread && ThreadTag;
  }
};
// Bound again in every SetUp. The pointers lead into the library and may be used only while the
// fixture holds it open.
FakeControl fake;

class ToolMainFilmTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    fs::create_directories(m_work);
    DebugFlag = 0;
    // Waits on this clock then cost no real time; tests that measure real time switch to 1
    // themselves, and TearDown puts 0 back.
    tavro::clock::SetTimeScale(0);
    // The same path goes to the scanner's Init. The loader keeps one image per library in a
    // process, so answers set through this handle are the ones the scanner meets. RTLD_LOCAL keeps
    // the symbols out of the global lookup, hence the binding by dlsym.
    m_control = dlopen(FAKE_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_control, nullptr) << dlerror();
    ASSERT_TRUE(fake.Bind(m_control));
    fake.Reset();
    m_w.scanner = &m_scanner;
  }
  // The scanner closes first, while the driver is still loaded and scripted. Then the fake is
  // reset through its bound pointers, which needs the handle still open, and only then is the
  // handle dropped. A failed dlopen leaves m_control null, and gtest runs TearDown even so.
  void TearDown() override {
    m_scanner.Close();
    tavro::clock::SetTimeScale(0);
    if (m_control) {
      fake.Reset();
      dlclose(m_control);
    }
    TestHome::TearDown();
  }
  // Opens one scanner.
  void Open() {
    // The scanner and its inquiry answer have to be in place before Init, FindScanner and
    // SetScanner, which run against them.
    fake.AddScanner('A', "ZEL", "Fake");
    InquiryBlock inquiry{};
    inquiry.length = kInquiryBlockLength;
    inquiry.modelCode = 65;
    fake.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
    ASSERT_TRUE(m_scanner.Init(FAKE_DRIVER_PATH, "Fake"));
    ASSERT_TRUE(m_scanner.FindScanner());
    ASSERT_TRUE(m_scanner.SetScanner());
    // The status poll stays out of these tests: the counter and the clock are theirs.
    m_scanner.StopPoller();
    // Drops what opening the scanner logged, so Logged() finds only lines of the command under
    // test.
    fs::remove(m_work / "Debug.log");
  }
  // A failure takes two answers: the command itself returns 0, and the following query for the
  // last error succeeds and delivers the code.
  void FailWith(int command, uint32_t code) {
    fake.SetAnswer(command, 0, nullptr, 0);
    fake.SetAnswer(ID_GetLastError, 1, &code, sizeof code);
  }
  // The commands this thread sent (the poller sends its own).
  std::vector<std::pair<int, std::vector<uint8_t>>> Calls() {
    std::vector<std::pair<int, std::vector<uint8_t>>> calls;
    for (size_t i = 0; i < fake.CallCount(); ++i) {
      // Calls from other threads are skipped, so a command issued inside WaitBusy's worker would
      // not appear here either.
      if (fake.CallThread(i) != fake.ThreadTag()) continue;
      std::vector<uint8_t> block(64);
      size_t size = 0;
      const int command = fake.Call(i, block.data(), block.size(), &size);
      // Cuts the 64-byte buffer to the size the fake reported, so whole blocks can be compared
      // with ==.
      block.resize(size);
      calls.emplace_back(command, block);
    }
    return calls;
  }
  int CountOf(int command) {
    int n = 0;
    for (const auto &c : Calls()) n += c.first == command;
    return n;
  }
  std::string Log() { return ReadFile(m_work / "Debug.log"); }
  bool Logged(const std::string &text) { return Log().find(text) != std::string::npos; }

  void *m_control = nullptr;
  TavroScanner m_scanner;
  FakeWindow m_w;
};

struct EjectCase {
  const char *name;
  int side;
  int result;
  // Null in the failing cases; it is read only when result is not 0.
  const char *okLine;
};
void PrintTo(const EjectCase &c, std::ostream *os) {
  *os << c.name;
}
class ToolMainEjectTest : public ToolMainFilmTest, public ::testing::WithParamInterface<EjectCase> {};

TEST_P(ToolMainEjectTest, SendsTheSideAndLogsTheOutcome) {
  const EjectCase &c = GetParam();
  Open();
  if (c.result)
    fake.SetAnswer(ID_FilmEject, 1, nullptr, 0);
  else
    FailWith(ID_FilmEject, 0x020401);
  EXPECT_EQ(ToolMainCommands(m_w, &m_scanner).Eject(c.side), c.result != 0);
  std::vector<uint8_t> block;
  // Keeps the block of the last eject sent. With none it stays empty, and the size assertion below
  // stops the test before the bytes are indexed.
  for (const auto &call : Calls())
    if (call.first == ID_FilmEject) block = call.second;
  ASSERT_GE(block.size(), 2u);
  // The side travels as 16 bits with the low byte first: side 2 is the bytes 2, 0.
  EXPECT_EQ(block[0] | block[1] << 8, c.side);
  if (c.result) {
    EXPECT_TRUE(Logged(std::string("message :") + c.okLine)) << Log();
    EXPECT_FALSE(Logged("Error Code ="));
  } else {
    // The log shows the code in decimal: 0x020401 is 2 * 65536 + 4 * 256 + 1 = 132097.
    EXPECT_TRUE(Logged("error :Error Code = 132097")) << Log();
    EXPECT_FALSE(Logged("FilmEjectLeft-ok"));
    EXPECT_FALSE(Logged("FilmEjectRight-ok"));
  }
  EXPECT_TRUE(m_scanner.Mutex().TryLock()) << "the mutex is released";
  m_scanner.Mutex().Unlock();
}

INSTANTIATE_TEST_SUITE_P(ToolMain, ToolMainEjectTest,
                         ::testing::Values(EjectCase{"LeftOk", 1, 1, "FilmEjectLeft-ok"},
                                           EjectCase{"RightOk", 2, 1, "FilmEjectRight-ok"},
                                           EjectCase{"LeftFails", 1, 0, nullptr},
                                           EjectCase{"RightFails", 2, 0, nullptr}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(ToolMainFilmTest, GuardsStopTheCommandsBeforeTheDriver) {
  // A library without an open device, then no scanner at all.
  ASSERT_TRUE(m_scanner.Init(FAKE_DRIVER_PATH, "Fake"));
  EXPECT_FALSE(ToolMainCommands(m_w, &m_scanner).Eject(1));
  EXPECT_FALSE(ToolMainCommands(m_w, &m_scanner).Reset());
  EXPECT_TRUE(Logged("tavroscanner.cpp(")) << Log();
  EXPECT_TRUE(Logged("error :!m_pDevice"));
  // The false results alone could also come from a failed command; the zero counts prove that
  // nothing was sent.
  EXPECT_EQ(CountOf(ID_FilmEject), 0);
  EXPECT_EQ(CountOf(ID_Reset), 0);
  EXPECT_EQ(m_w.calls, (std::vector<std::string>{"ClearImageStrip all"}));  // the reset still clears

  // A fresh window, because m_w already holds the strip clearing from the first half. Of the four
  // commands without a scanner, only Reset may touch the window.
  FakeWindow w;
  EXPECT_FALSE(ToolMainCommands(w, nullptr).Eject(2));
  EXPECT_FALSE(ToolMainCommands(w, nullptr).Reset());
  EXPECT_FALSE(ToolMainCommands(w, nullptr).Backward());
  EXPECT_FALSE(ToolMainCommands(w, nullptr).Forward());
  EXPECT_TRUE(Logged("error :Don't Load DLL Library"));
  EXPECT_EQ(w.calls, (std::vector<std::string>{"ClearImageStrip all"}));
}

TEST_F(ToolMainFilmTest, FailedResetIsLoggedAndDoesNotWait) {
  Open();
  FailWith(ID_Reset, 0x020401);
  // Not 0, so a wait started by mistake could not end at once and go unnoticed.
  m_scanner.m_nFrameIndex = 4;
  tavro::clock::SetTimeScale(1);  // a wait would take its 30 s here
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ToolMainCommands(m_w, &m_scanner).Reset());
  // Far below the 30 s of a full wait but generous for a slow machine. The missing "Busy" in the
  // calls below says the same without a clock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Logged("error :Error Code = 132097")) << Log();
  EXPECT_FALSE(Logged("Reset-ok"));
  EXPECT_FALSE(Logged("frame counter"));
  EXPECT_EQ(m_w.calls, (std::vector<std::string>{"ClearImageStrip all"}));
}

TEST_F(ToolMainFilmTest, ResetWaitsForFrameZeroThenClearsTheStrip) {
  Open();
  fake.SetAnswer(ID_Reset, 1, nullptr, 0);
  m_scanner.m_nFrameIndex = 6;
  tavro::clock::SetTimeScale(1);
  // The status poll's part: the counter reaches 0 a little later. The wait is timed from
  // before the poll's pause begins, so a late start of the reset cannot shorten it.
  const auto start = std::chrono::steady_clock::now();
  // Stands in for the stopped poller. The 300 ms pause lies wholly inside the measured time; the
  // lower limit of 250 ms leaves some slack for the timers.
  std::thread poll([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_scanner.m_nFrameIndex = 0;
  });
  EXPECT_TRUE(ToolMainCommands(m_w, &m_scanner).Reset());
  const auto waited = std::chrono::steady_clock::now() - start;
  poll.join();
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  // Well under the 30 s bound, so the wait ended because the counter reached 0 and not because it
  // ran out.
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(CountOf(ID_Reset), 1);
  EXPECT_TRUE(Logged("message :Reset-ok")) << Log();
  // The wait ran off the window thread, and the strip was cleared after it.
  EXPECT_EQ(m_w.calls, (std::vector<std::string>{"Busy", "ClearImageStrip all"}));
  // A default id would mean that the wait was never run; the next check tells the worker from this
  // thread.
  EXPECT_NE(m_w.busyWaitThread, std::thread::id());
  EXPECT_NE(m_w.busyWaitThread, std::this_thread::get_id());
  EXPECT_EQ(m_w.frameAtClear, 0);
}

// Runs at time scale 0, so the full 30 s pass on the tick count and not in real time. Running out
// is only a warning: the reset still returns true, and the strip is cleared with the counter at 3.
TEST_F(ToolMainFilmTest, ResetWhoseCounterNeverReachesZeroEndsAtTheBound) {
  Open();
  fake.SetAnswer(ID_Reset, 1, nullptr, 0);
  m_scanner.m_nFrameIndex = 3;
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_TRUE(ToolMainCommands(m_w, &m_scanner).Reset());
  const uint32_t waited = tavro::clock::TickCount() - start;
  EXPECT_GE(waited, ToolMainCommands::kResetWaitMs);
  // The wait may overshoot its bound by less than one second.
  EXPECT_LT(waited, ToolMainCommands::kResetWaitMs + 1000);
  EXPECT_TRUE(Logged("message :Reset-ok"));
  EXPECT_TRUE(Logged("warning :Reset: the frame counter is 3, not 0, after 30000 ms")) << Log();
  EXPECT_EQ(m_w.calls, (std::vector<std::string>{"Busy", "ClearImageStrip all"}));
  EXPECT_EQ(m_w.frameAtClear, 3);
}

TEST_F(ToolMainFilmTest, FrameButtonsMoveOneFrameEachWay) {
  Open();
  fake.SetAnswer(ID_FilmMoveFrame, 1, nullptr, 0);
  EXPECT_TRUE(ToolMainCommands(m_w, &m_scanner).Backward());
  EXPECT_TRUE(ToolMainCommands(m_w, &m_scanner).Forward());
  // Each block has five bytes: two for the direction, two for the number of frames, both low byte
  // first, and one for the flag. Forward by one frame is 2, 0, then 1, 0, then 0.
  std::vector<std::vector<uint8_t>> moves;
  for (const auto &call : Calls())
    if (call.first == ID_FilmMoveFrame) moves.push_back(call.second);
  ASSERT_EQ(moves.size(), 2u);
  // direction (1 back, 2 forward), one frame, the move flag false.
  EXPECT_EQ(moves[0], (std::vector<uint8_t>{1, 0, 1, 0, 0}));
  EXPECT_EQ(moves[1], (std::vector<uint8_t>{2, 0, 1, 0, 0}));
}

}  // namespace
