// The status poller, one loop pass at a time, against the scriptable fake driver: a table
// of status words and what each makes of the scanner's state.
#include <memory>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "driverlibrary.h"
#include "fakedriver.h"
#include "scannerio.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "tavroscannerupdate.h"
#include "maintimer.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace fs = std::filesystem;

namespace {

struct Fake {
  decltype(&FakeDriver_Reset) Reset;
  decltype(&FakeDriver_SetAnswer) SetAnswer;
  decltype(&FakeDriver_QueueAnswer) QueueAnswer;
  decltype(&FakeDriver_AddScanner) AddScanner;
  decltype(&FakeDriver_CallCount) CallCount;
  decltype(&FakeDriver_Call) Call;
  decltype(&FakeDriver_Hold) Hold;
  decltype(&FakeDriver_Release) Release;
  decltype(&FakeDriver_Waiting) Waiting;
};

struct PollCase {
  const char *name;
  int model;
  uint8_t functionByte16;
  uint8_t readyBefore;
  bool statusOk;
  uint32_t word;  // the status word, or the error code when the request fails
  // expected
  uint8_t ready;
  int holder;
  uint8_t answered;
  int stateCode;
  uint8_t needCalibration;
  bool pollAllowed;
  bool paused;                // false: the pass ended early (scanner becoming ready)
  std::vector<int> commands;  // commands after the status request, 18 left out
};

std::ostream &operator<<(std::ostream &os, const PollCase &c) {
  return os << c.name;
}

class PollerFixture : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    std::copy(std::begin(ExposureDefaults), std::end(ExposureDefaults), std::begin(m_savedDefaults));
    WorkFolder = m_work;
    fs::create_directories(m_work);
    m_control = std::make_unique<DriverLibrary>(FAKE_DRIVER_PATH);
    ASSERT_TRUE(m_control->Loaded()) << m_control->Error();
#define BIND(n) f.n = reinterpret_cast<decltype(f.n)>(m_control->Symbol("FakeDriver_" #n))
    BIND(Reset);
    BIND(SetAnswer);
    BIND(QueueAnswer);
    BIND(AddScanner);
    BIND(CallCount);
    BIND(Call);
    BIND(Hold);
    BIND(Release);
    BIND(Waiting);
#undef BIND
    f.Reset();
    f.AddScanner('A', "ZEL", "Fake");
    // Bound and listed but not opened: no poller of SetScanner runs beside the tested one.
    ASSERT_TRUE(m_scanner.Init(FAKE_DRIVER_PATH, "Fake"));
    ASSERT_TRUE(m_scanner.FindScanner());
    LampOffDue = 0;
    LampOffSent = 0;
    FilmTypeIndex = 0;
    LastFilmTypeSent = 0;
  }
  void TearDown() override {
    m_scanner.Close();
    // The program-wide exposure defaults, which cases here set, go back to the program's own
    // for the tests that run after them in the same process.
    std::copy(std::begin(m_savedDefaults), std::end(m_savedDefaults), std::begin(ExposureDefaults));
    if (m_control) {
      f.Reset();
      m_control.reset();
    }
    TestHome::TearDown();
  }
  std::vector<int> Commands(size_t from) {
    std::vector<int> out;
    for (size_t i = from; i < f.CallCount(); ++i) {
      const int c = f.Call(i, nullptr, 0, nullptr);
      if (c != ID_GetLastError) out.push_back(c);
    }
    return out;
  }
  // Starts the poller with its status request answering `ready` but held at the driver, and
  // returns once the poller is in that request.
  void StartPollerHeldInItsStatusRequest(const ScannerStatusBlock &ready) {
    f.SetAnswer(ID_GetScannerStatus, 1, &ready, sizeof ready);
    f.Hold(ID_GetScannerStatus);
    m_scanner.StartPoller();
    for (int i = 0; i < 5000 && !f.Waiting(ID_GetScannerStatus); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(f.Waiting(ID_GetScannerStatus)) << "the poller never asked";
  }
  void AnswerStatus(bool ok, uint32_t word) {
    if (ok) {
      ScannerStatusBlock st{0x2F, word};
      f.QueueAnswer(ID_GetScannerStatus, 1, &st, sizeof st);
    } else {
      f.QueueAnswer(ID_GetScannerStatus, 0, nullptr, 0);
      f.SetAnswer(ID_GetLastError, 1, &word, sizeof word);
    }
  }

  Fake f{};
  std::unique_ptr<DriverLibrary> m_control;
  TavroScanner m_scanner;
  uint16_t m_savedDefaults[std::size(ExposureDefaults)] = {};
};

class PollerTest : public PollerFixture, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollerTest, StatusWordSetsTheScannerState) {
  const PollCase c = GetParam();
  m_scanner.m_Inquiry.modelCode = static_cast<uint16_t>(c.model);
  reinterpret_cast<uint8_t *>(&m_scanner.m_FunctionInfo)[16] = c.functionByte16;
  m_scanner.m_bReady = c.readyBefore;
  m_scanner.m_nHolderState = 5;
  InquiryBlock inquiry{};
  inquiry.length = kInquiryBlockLength;
  inquiry.modelCode = static_cast<uint16_t>(c.model);
  f.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
  AnswerStatus(c.statusOk, c.word);
  std::fill(std::begin(ExposureDefaults), std::end(ExposureDefaults), 123);
  std::fill(std::begin(m_scanner.m_Exposure), std::end(m_scanner.m_Exposure), 7);
  const size_t before = f.CallCount();

  TavroScannerUpdate poller(&m_scanner, false);
  EXPECT_EQ(poller.Iterate(), c.paused);

  const std::vector<int> commands = Commands(before);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), ID_GetScannerStatus);
  EXPECT_EQ(std::vector<int>(commands.begin() + 1, commands.end()), c.commands);
  EXPECT_EQ(m_scanner.m_bReady, c.ready);
  EXPECT_EQ(m_scanner.m_nHolderState, c.holder);
  EXPECT_EQ(m_scanner.m_bDeviceAnswered, c.answered);
  EXPECT_EQ(m_scanner.m_nStateCode, c.stateCode);
  EXPECT_EQ(m_scanner.m_bNeedCalibration, c.needCalibration);
  EXPECT_EQ(poller.PollAllowed(), c.pollAllowed);
  const bool lostReady = c.readyBefore && !c.ready && c.paused;
  EXPECT_EQ(m_scanner.m_Exposure[0], lostReady ? 123 : 7);
}

INSTANTIATE_TEST_SUITE_P(
    Words, PollerTest,
    ::testing::Values(
        // name, model, fi16, readyBefore, ok, word | ready, holder, answered, state, cal, allowed, paused,
        // commands
        PollCase{"ReadyHolderAnswered", 45, 1, 0, true, 0x0E, 1, 1, 1, 0, 0, true, true, {ID_GetInquiryData}},
        PollCase{"ReadyWithoutHolder", 45, 0, 0, true, 0x02, 1, 2, 0, 0, 0, true, true, {ID_GetInquiryData}},
        PollCase{"ReadyNew120Holder", 45, 0, 0, true, 0x42, 1, 3, 0, 0, 0, true, true, {ID_GetInquiryData}},
        PollCase{"ReadyHolderInPlace", 45, 0, 0, true, 0x06, 1, 0, 0, 0, 0, true, true, {ID_GetInquiryData}},
        PollCase{"NotReadyNotAnswered", 45, 0, 0, true, 0x01, 0, 0, 0, 1, 0, false, true, {}},
        PollCase{"StateBit", 45, 0, 0, true, 0x20, 0, 0, 0, 2, 0, false, true, {}},
        PollCase{"FirstBitWinsOverState", 45, 0, 0, true, 0x21, 0, 0, 0, 1, 0, false, true, {}},
        PollCase{"NeedsCalibration", 45, 0, 1, true, 0x8E, 1, 1, 1, 0, 1, true, true, {}},
        PollCase{"HolderKeptForModel97", 97, 0, 1, true, 0x0E, 1, 5, 1, 0, 0, true, true, {}},
        PollCase{"FailureDropsReady", 45, 0, 1, false, 0x92001, 0, 5, 0, 0, 0, false, true, {}},
        PollCase{"BecomingReadyEndsThePassEarly", 45, 0, 0, false, 0x20401, 0, 5, 0, 0, 0, true, false, {}},
        PollCase{"EjectButton", 45, 0, 1, true, 0x40A, 1, 0, 1, 0, 0, true, true, {ID_FilmEject}},
        PollCase{"FrameButtonsBackFirst",
                 45,
                 0,
                 1,
                 true,
                 0x180A,
                 1,
                 0,
                 1,
                 0,
                 0,
                 true,
                 true,
                 {ID_FilmMoveFrame, ID_FilmMoveFrame}}),
    [](const ::testing::TestParamInfo<PollCase> &info) { return std::string(info.param.name); });

TEST_F(PollerFixture, FrameButtonsSendBackThenForward) {
  m_scanner.m_Inquiry.modelCode = 45;
  m_scanner.m_bReady = 1;
  AnswerStatus(true, 0x180A);
  const size_t before = f.CallCount();
  TavroScannerUpdate poller(&m_scanner, false);
  poller.Iterate();
  std::vector<uint16_t> directions;
  for (size_t i = before; i < f.CallCount(); ++i) {
    FilmMoveFrameBlock move{};
    if (f.Call(i, &move, sizeof move, nullptr) == ID_FilmMoveFrame) directions.push_back(move.direction);
  }
  EXPECT_EQ(directions, (std::vector<uint16_t>{1, 2}));
}

TEST_F(PollerFixture, MutexHeldSkipsThePollAndUnansweredScannerIsNotAskedAgain) {
  m_scanner.m_Inquiry.modelCode = 45;
  TavroScannerUpdate poller(&m_scanner, false);
  size_t before = f.CallCount();
  {
    // Another thread holds the scanner: the pass sends nothing.
    std::thread holder;
    tavro::threads::Event locked, release;
    holder = std::thread([&] {
      TavroScannerAutoLock lock(&m_scanner);
      locked.Set();
      release.WaitForever();
    });
    locked.WaitForever();
    poller.Iterate();
    release.Set();
    holder.join();
  }
  EXPECT_EQ(f.CallCount(), before);
  // An answer without the answered and ready bits stops further status requests.
  AnswerStatus(true, 0x00);
  poller.Iterate();
  before = f.CallCount();
  poller.Iterate();
  EXPECT_EQ(f.CallCount(), before);
}

// The status requests one pass sent.
int StatusRequests(Fake &f, size_t from) {
  int n = 0;
  for (size_t i = from; i < f.CallCount(); ++i) n += f.Call(i, nullptr, 0, nullptr) == ID_GetScannerStatus;
  return n;
}

// A failed status request is asked again after a back-off of 1, 2, 4 and then 8 rounds;
// the scanner counts as lost from the fourth failure in a row, and an answer brings the
// scanner back and polling to every round again.
TEST_F(PollerFixture, FailedPollIsRetriedWithBackOffAndAnAnswerRestoresPolling) {
  tavro::clock::SetTimeScale(0);
  m_scanner.m_Inquiry.modelCode = 45;
  m_scanner.m_bDeviceAnswered = 1;
  m_scanner.m_bReady = 1;
  const uint32_t fault = 0x92001;
  f.SetAnswer(ID_GetScannerStatus, 0, nullptr, 0);
  f.SetAnswer(ID_GetLastError, 1, &fault, sizeof fault);
  TavroScannerUpdate poller(&m_scanner, false);
  std::string asked;  // one mark a round: x asked (and failed), . not asked
  std::vector<uint8_t> answered;
  for (int round = 0; round < 24; ++round) {
    const size_t before = f.CallCount();
    poller.Iterate();
    asked += StatusRequests(f, before) ? 'x' : '.';
    answered.push_back(m_scanner.m_bDeviceAnswered);
  }
  EXPECT_EQ(asked, "xx.x...x.......x.......x");
  EXPECT_EQ(m_scanner.m_bReady, 0);
  EXPECT_EQ(answered[2], 1) << "one glitch does not lose the scanner";
  EXPECT_EQ(answered[6], 1);
  EXPECT_EQ(answered[7], 0) << "the fourth failure in a row loses it";

  // The scanner answers again: the next retry finds it, and every round polls.
  InquiryBlock inquiry{};
  inquiry.length = kInquiryBlockLength;
  inquiry.modelCode = 45;
  f.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
  ScannerStatusBlock st{0x2F, 0x0A};
  f.SetAnswer(ID_GetScannerStatus, 1, &st, sizeof st);
  asked.clear();
  for (int round = 0; round < 12; ++round) {
    const size_t before = f.CallCount();
    poller.Iterate();
    asked += StatusRequests(f, before) ? 'o' : '.';
  }
  EXPECT_EQ(asked, ".......ooooo");
  EXPECT_EQ(m_scanner.m_bDeviceAnswered, 1);
  EXPECT_EQ(m_scanner.m_bReady, 1);
  EXPECT_TRUE(poller.PollAllowed());
}

// Model 93 polls back to back, but a round that cannot poll (a scan holds the scanner, or
// polling is held back after a failure) waits its polling step instead of spinning. Under
// time scale 0 a round that waits for the scanner's holder sleeps for real and leaves the
// tick counter to the holder's own waits: counted by both, a scan's transfer would see its
// time-outs run out within real milliseconds while the poller waits beside it.
// A scanner that stays "becoming ready": each round asks once and then waits the model's
// pause, as a round without an answer does, instead of asking again at once.
TEST_F(PollerFixture, BecomingReadyRoundWaitsTheModelsPause) {
  tavro::clock::SetTimeScale(0);
  const uint32_t word = 0x20401;
  for (const auto &[model, pause] : {std::pair{45, 900u}, std::pair{94, 400u}, std::pair{93, 100u}}) {
    m_scanner.m_Inquiry.modelCode = static_cast<uint16_t>(model);
    f.SetAnswer(ID_GetScannerStatus, 0, nullptr, 0);
    f.SetAnswer(ID_GetLastError, 1, &word, sizeof word);
    TavroScannerUpdate poller(&m_scanner, false);
    const size_t before = f.CallCount();
    const uint32_t start = tavro::clock::TickCount();
    for (int round = 0; round < 5; ++round) EXPECT_FALSE(poller.Iterate());
    EXPECT_GE(tavro::clock::TickCount() - start, 5 * pause) << "model " << model;
    size_t requests = 0;
    for (const int c : Commands(before)) requests += c == ID_GetScannerStatus;
    EXPECT_EQ(requests, 5u) << "model " << model;
    EXPECT_TRUE(m_scanner.Mutex().TryLock()) << "the round let go of the scanner";
    m_scanner.Mutex().Unlock();
  }
}

TEST_F(PollerFixture, Model93WaitsItsStepInRoundsThatDoNotPoll) {
  tavro::clock::SetTimeScale(0);
  m_scanner.m_Inquiry.modelCode = 93;
  m_scanner.m_bReady = 1;
  TavroScannerUpdate poller(&m_scanner, false);
  {
    std::thread holder;
    tavro::threads::Event locked, release;
    holder = std::thread([&] {
      TavroScannerAutoLock lock(&m_scanner);
      locked.Set();
      release.WaitForever();
    });
    locked.WaitForever();
    const auto realStart = std::chrono::steady_clock::now();
    const uint32_t start = tavro::clock::TickCount();
    for (int round = 0; round < 10; ++round) poller.Iterate();
    const auto real =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart);
    EXPECT_GE(real.count(), 10 * int(tavro::clock::kPollPauseRealMs)) << "rounds under a held mutex sleep";
    EXPECT_LE(tavro::clock::TickCount() - start, uint32_t(real.count()) + 2u)
        << "rounds under a held mutex leave the tick counter to the holder";
    release.Set();
    holder.join();
  }
  // Not answered and not ready: polling is held back, the rounds still wait.
  AnswerStatus(true, 0x00);
  poller.Iterate();
  ASSERT_FALSE(poller.PollAllowed());
  const uint32_t start = tavro::clock::TickCount();
  for (int round = 0; round < 10; ++round) poller.Iterate();
  EXPECT_GE(tavro::clock::TickCount() - start, 10u * 100u) << "rounds without polling";
}

TEST_F(PollerFixture, Model93SendsTheFilmColourModeOnceAndTheLampOff) {
  m_scanner.m_Inquiry.modelCode = 93;
  m_scanner.m_bReady = 1;
  FilmTypeIndex = 2;
  LampOffDue = 1;
  ScannerStatusBlock st{0x2F, 0x0E};
  f.SetAnswer(ID_GetScannerStatus, 1, &st, sizeof st);
  const size_t before = f.CallCount();
  TavroScannerUpdate poller(&m_scanner, false);
  poller.Iterate();
  poller.Iterate();
  std::vector<int> mono, lamp;
  for (size_t i = before; i < f.CallCount(); ++i) {
    uint8_t byte = 9;
    const int c = f.Call(i, &byte, 1, nullptr);
    if (c == ID_SetFilmMono) mono.push_back(byte);
    if (c == ID_LampOff) lamp.push_back(c);
  }
  EXPECT_EQ(mono, (std::vector<int>{1}));
  EXPECT_EQ(lamp.size(), 1u);
  EXPECT_EQ(LampOffSent.load(), 1);
}

// The idle lamp-off waits while a prescan, scan or calibration holds the scanner: sent
// during a scan it would switch the lamp off under the scan's lines.
TEST_F(PollerFixture, LampOffWaitsUntilNoRequestHoldsTheScanner) {
  tavro::clock::SetTimeScale(0);
  m_scanner.m_Inquiry.modelCode = 94;
  m_scanner.m_bReady = 1;
  LampOffDue = 1;
  TavroScannerUpdate poller(&m_scanner, false);
  auto lampOffs = [&](size_t from) {
    size_t n = 0;
    for (const int c : Commands(from)) n += c == ID_LampOff;
    return n;
  };
  const size_t before = f.CallCount();
  {
    tavro::threads::Event locked, release;
    std::thread scan([&] {
      TavroScannerAutoLock lock(&m_scanner);
      locked.Set();
      release.WaitForever();
    });
    locked.WaitForever();
    for (int round = 0; round < 3; ++round) poller.Iterate();
    EXPECT_EQ(lampOffs(before), 0u) << "lamp-off sent while the scanner was held";
    EXPECT_EQ(LampOffSent.load(), 0);
    release.Set();
    scan.join();
  }
  poller.Iterate();
  poller.Iterate();
  EXPECT_EQ(lampOffs(before), 1u);
  EXPECT_EQ(LampOffSent.load(), 1);
}

// A caller that waits for the scanner (the window opening sends the log folder) while the
// model-93 poller polls back to back gets it at the end of the poller's round: the poller
// sends no further request before the caller's.
TEST_F(PollerFixture, WaitingCallerGetsTheScannerBeforeThePollersNextRequest) {
  tavro::clock::SetTimeScale(0);
  m_scanner.m_Inquiry.modelCode = 93;
  ScannerStatusBlock ready{0x2F, 0x0E};
  ASSERT_NO_FATAL_FAILURE(StartPollerHeldInItsStatusRequest(ready));
  std::atomic<bool> done{false};
  std::thread caller([&] {
    m_scanner.SetLogFolder();
    done = true;
  });
  for (int i = 0; i < 5000 && m_scanner.LockWaiters() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(m_scanner.LockWaiters(), 1) << "the caller never waited";
  const size_t held = f.CallCount();
  const int rounds = m_scanner.m_nPollRounds;
  f.Release(ID_GetScannerStatus);
  // Until the caller is through, or the poller has had many rounds of its own.
  while (!done && m_scanner.m_nPollRounds - rounds < 500)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_scanner.StopPoller();
  caller.join();
  size_t statusBefore = 0;
  bool sent = false;
  for (size_t i = held; i < f.CallCount() && !sent; ++i) {
    const int c = f.Call(i, nullptr, 0, nullptr);
    sent = c == ID_SetLogFolder;
    statusBefore += c == ID_GetScannerStatus;
  }
  EXPECT_TRUE(sent);
  EXPECT_EQ(statusBefore, 0u) << "status requests the poller sent before the waiting caller's";
}

// The running poller and the window thread share the exposure defaults and the scanner's
// exposure: the poller copies them whenever the scanner stops being ready, the window
// writes the model's defaults and copies them before a prescan. Run together for the
// thread sanitizer, which reports any access that is not ordered.
TEST_F(PollerFixture, PollerThreadAndWindowShareTheExposure) {
  tavro::clock::SetTimeScale(0);
  m_scanner.m_Inquiry.modelCode = 45;
  InquiryBlock inquiry{};
  inquiry.length = kInquiryBlockLength;
  inquiry.modelCode = 45;
  f.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
  ScannerStatusBlock ready{0x2F, 0x0A}, notReady{0x2F, 0x08};
  f.SetAnswer(ID_GetScannerStatus, 1, &ready, sizeof ready);
  m_scanner.StartPoller();
  int exposure[3] = {150, 160, 170};
  // Until the poller has made its rounds beside the window's writes.
  for (int round = 0; m_scanner.m_nPollRounds < 40; ++round) {
    // The scanner's ready state flips, so the poller copies the defaults now and then.
    f.SetAnswer(ID_GetScannerStatus, 1, round % 2 ? &ready : &notReady, sizeof ready);
    exposure[0] = 150 + round % 7;
    TakeModelExposure(exposure, ExposureDefaults);
    m_scanner.UpdateExposure();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_scanner.StopPoller();
  m_scanner.UpdateExposure();
  EXPECT_EQ(m_scanner.m_Exposure[0], exposure[0]);
}

// The window's resets of the exposure (a film-type change, a prescan or scan start) while
// the poller holds the scanner in a status request that does not answer: none waits for
// the request. The longest of them is the window's stall.
TEST_F(PollerFixture, WindowDoesNotWaitForAStatusRequestThatHoldsTheScanner) {
  m_scanner.m_Inquiry.modelCode = 45;
  ScannerStatusBlock ready{0x2F, 0x0A};
  ASSERT_NO_FATAL_FAILURE(StartPollerHeldInItsStatusRequest(ready));
  // Should the window wait after all, the request answers after a second.
  std::thread answer([this] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    f.Release(ID_GetScannerStatus);
  });
  std::fill(std::begin(ExposureDefaults), std::end(ExposureDefaults), 321);
  double longest = 0;
  for (int action = 0; action < 20; ++action) {
    const auto start = std::chrono::steady_clock::now();
    m_scanner.UpdateExposure();
    longest =
        std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const bool stillHeld = f.Waiting(ID_GetScannerStatus) != 0;
  answer.join();
  m_scanner.StopPoller();
  std::printf("longest window stall with the scanner held: %.1f us\n", longest * 1e6);
  EXPECT_TRUE(stillHeld) << "the request ended before the window's actions";
  EXPECT_LT(longest, 0.2);
  EXPECT_EQ(m_scanner.m_Exposure[0], 321);
}

TEST_F(PollerFixture, StopRequestEndsTheThreadAndSecondOpenReplacesThePoller) {
  m_scanner.m_Inquiry.modelCode = 45;
  m_scanner.StartPoller();
  // The second start stops and frees the first poller before it creates a new one.
  m_scanner.StartPoller();
  ASSERT_NE(m_scanner.m_pUpdateThread, nullptr);
  EXPECT_EQ(m_scanner.m_nPollState, 1);
  m_scanner.StopPoller();
  EXPECT_EQ(m_scanner.m_pUpdateThread, nullptr);
  EXPECT_EQ(m_scanner.m_nPollState, 2);
}

}  // namespace
