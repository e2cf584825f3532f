// The holder, focus and motor requests (26, 1001, 1003, 1004, 1006, 1007, and the holder
// requests no command reaches) and the ready wait before a scan, checked in the
// scanner's command trace and the data it received.
#include <fstream>
#include <sstream>

#include "device_fixture.h"
#include "scsirequest.h"

namespace device_test {
namespace {

using Kind = ScsiFault::Kind;
using Bytes = std::vector<uint8_t>;

// What the host's notification callbacks saw.
struct HostCalls {
  // Entries in call order, such as "begin 1", "progress 1 0", "end 1", so a comparison checks the
  // order as well as the number of calls.
  std::vector<std::string> calls;
  // Grows only with progress calls, so index i is the i-th progress and not the i-th entry of
  // calls.
  std::vector<uint64_t> progressTimesUs;
};
// Global because the callbacks get no context pointer through which they could reach the fixture.
HostCalls g_host;
extern "C" void RecordBegin(int kind) {
  g_host.calls.push_back("begin " + std::to_string(kind));
}
extern "C" void RecordEnd(int kind) {
  g_host.calls.push_back("end " + std::to_string(kind));
}
// The third argument is left out of the record, so no test here checks it.
extern "C" void RecordProgress(int kind, int value, int) {
  g_host.calls.push_back("progress " + std::to_string(kind) + " " + std::to_string(value));
  g_host.progressTimesUs.push_back(tavro::clock::SimulatedTimeUs());
}

// Opens a simulated scanner with recording callbacks installed; a test then acts on device and
// compares what the scanner received and what the host was told.
class MotionTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The record outlives a single test, so entries from the previous one have to be dropped here.
    g_host = {};
    scanner = Open('A');
    const HostCallbackBlock callbacks{RecordBegin, RecordEnd, RecordProgress};
    device->SetHostData(&callbacks);
    // Taken last, so that commands sent while opening the device stay out of Sent().
    before = scanner->Commands().size();
  }
  std::vector<Cdb> Sent() { return Since(*scanner, before); }
  std::shared_ptr<sim::OlderLineScanner> scanner;
  size_t before = 0;
};

// One request per handler: the command block and the bytes that went out.
struct RequestCase {
  const char *name;
  std::function<int(CScannerDevice &)> run;
  // In these cases the fifth byte equals the number of data bytes sent: 4 for 0xD1 and 0xD2, 5 for
  // 0xDF, 0 for 0x1B.
  Cdb cdb;
  Bytes data;  // empty: no data phase
};

std::ostream &operator<<(std::ostream &os, const RequestCase &c) {
  return os << c.name;
}

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from MotionTest.
class Requests : public MotionTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, SendOneRequest) {
  const RequestCase &c = GetParam();
  EXPECT_EQ(c.run(*device), 1);
  // Compares the whole trace, so an additional request fails the test too. It is an ASSERT because
  // the data check below makes sense only once this command has gone out.
  ASSERT_EQ(Sent(), std::vector<Cdb>{c.cdb});
  if (!c.data.empty()) {
    EXPECT_EQ(scanner->LastDataOut(c.cdb[0]), c.data);
  }
}

// The two words have four different bytes, which makes swapped words or a wrong byte order
// visible: they go out as 67 05 34 12, second before first and low byte first.
MotorMoveBlock Move(uint8_t kind) {
  MotorMoveBlock b{};
  b.first = 0x1234;
  b.second = 0x0567;
  b.kind = kind;
  return b;
}

INSTANTIATE_TEST_SUITE_P(Motion, Requests,
                         ::testing::Values(RequestCase{"HolderBack",
                                                       [](CScannerDevice &d) { return d.MoveHolderBack(); },
                                                       {0xD2, 0, 0, 0, 4, 0},
                                                       {2, 0, 0, 0}},
                                           RequestCase{"MoveKind0",
                                                       [](CScannerDevice &d) {
                                                         // The first data byte is 4 plus the kind, so kinds 0
                                                         // to 3 give 4 to 7.
                                                         const MotorMoveBlock b = Move(0);
                                                         return d.MotorMove(&b);
                                                       },
                                                       {0xDF, 0, 0, 0, 5, 0},
                                                       {4, 0x67, 0x05, 0x34, 0x12}},
                                           RequestCase{"MoveKind1",
                                                       [](CScannerDevice &d) {
                                                         const MotorMoveBlock b = Move(1);
                                                         return d.MotorMove(&b);
                                                       },
                                                       {0xDF, 0, 0, 0, 5, 0},
                                                       {5, 0x67, 0x05, 0x34, 0x12}},
                                           RequestCase{"MoveKind2SendsZeros",
                                                       [](CScannerDevice &d) {
                                                         // The block still carries 0x1234 and 0x0567; for
                                                         // kinds 2 and 3 they must not reach the scanner.
                                                         const MotorMoveBlock b = Move(2);
                                                         return d.MotorMove(&b);
                                                       },
                                                       {0xDF, 0, 0, 0, 5, 0},
                                                       {6, 0, 0, 0, 0}},
                                           RequestCase{"MoveKind3SendsZeros",
                                                       [](CScannerDevice &d) {
                                                         const MotorMoveBlock b = Move(3);
                                                         return d.MotorMove(&b);
                                                       },
                                                       {0xDF, 0, 0, 0, 5, 0},
                                                       {7, 0, 0, 0, 0}},
                                           RequestCase{"FocusHome",
                                                       [](CScannerDevice &d) { return d.FocusHome(); },
                                                       {0xD1, 0, 0, 0, 4, 0},
                                                       {16, 0, 0, 0}},
                                           // The focus step starts at 1 with the object.
                                           RequestCase{"FocusGotoAfterConstruction",
                                                       [](CScannerDevice &d) { return d.FocusGoto(); },
                                                       {0xD1, 0, 0, 0, 4, 0},
                                                       {16, 1, 0, 0}},
                                           RequestCase{"FocusGotoStep",
                                                       [](CScannerDevice &d) {
                                                         // Two different bytes show the order: 0x0302 goes
                                                         // out as 2, then 3.
                                                         d.m_AutoFocusStep = 0x0302;
                                                         return d.FocusGoto();
                                                       },
                                                       {0xD1, 0, 0, 0, 4, 0},
                                                       {16, 2, 3, 0}},
                                           RequestCase{"StartScanRaw",
                                                       [](CScannerDevice &d) { return d.StartScanRaw(); },
                                                       {0x1B, 0, 0, 0, 0, 0},
                                                       {}},
                                           RequestCase{"CarriageHome",
                                                       [](CScannerDevice &d) { return d.CarriageHome(); },
                                                       {0xDF, 0, 0, 0, 5, 0},
                                                       {8, 0, 0, 0, 0}},
                                           RequestCase{"HolderReset",
                                                       [](CScannerDevice &d) { return d.ResetHolder(); },
                                                       {0xD1, 0, 0, 0, 4, 0},
                                                       {64, 0, 0, 0}},
                                           RequestCase{
                                               "FrameSelect",
                                               [](CScannerDevice &d) { return d.SelectFrame(0x0203); },
                                               {0xD1, 0, 0, 0, 4, 0},
                                               {128, 3, 2, 0}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MotionTest, MoveKindAbove3IsRefusedWithoutARequest) {
  // 4 is the first value past the accepted kinds 0 to 3. The empty trace shows that the refusal
  // comes before anything is sent.
  const MotorMoveBlock b = Move(4);
  EXPECT_EQ(device->MotorMove(&b), 0);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(MotionTest, FocusMovesSettle500Ms) {
  const uint64_t start = tavro::clock::SimulatedTimeUs();
  device->FocusHome();
  // Measured on the simulated clock in microseconds, as a lower bound: 500000 is 500 ms, and the
  // time of the request itself may come on top.
  EXPECT_GE(tavro::clock::SimulatedTimeUs() - start, 500000u);
}

TEST_F(MotionTest, FailedMoveLeavesTheCarriageWordForCommand18) {
  // Fails one 0xDF command with sense key 9 and the code pair 0x81, 1.
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xDF, 1, 9, 0x81, 1});
  const MotorMoveBlock b = Move(0);
  EXPECT_EQ(device->MotorMove(&b), 0);
  // The three sense values are packed into one word: 9 << 16 | 0x81 << 8 | 1 = 0x98101.
  EXPECT_EQ(device->GetLastError(), 0x98101u);
}

// ---------------------------------------------------------------------------------------
// The holder byte.

TEST_F(MotionTest, HolderByteWaitsWhileBecomingReady) {
  {
    // The lock covers just this write and is released at the end of the block, before the device
    // talks to the scanner.
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    scanner->Records().holderByte = 3;
  }
  // Two reads fail with key 2, code 4, 1 (becoming ready) and the third succeeds, hence three
  // reads and two progress calls below.
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xE2, 2, 2, 4, 1});
  int value = -1;
  EXPECT_EQ(device->GetHolderByte(&value), 1);
  EXPECT_EQ(value, 3);
  size_t reads = 0;
  // Counts the 0xE2 blocks alone, since the trace can also hold the sense requests that follow a
  // failed read.
  for (const Cdb &c : Sent()) reads += c == Cdb{0xE2, 0, 0, 0, 1, 0};
  EXPECT_EQ(reads, 3u);
  EXPECT_EQ(g_host.calls, (std::vector<std::string>{"begin 1", "progress 1 0", "progress 1 0", "end 1"}));
}

TEST_F(MotionTest, HolderByteFailsOnAnotherError) {
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xE2, 1, 9, 0x20, 1});
  int value = -1;
  EXPECT_EQ(device->GetHolderByte(&value), 0);
  // A failed read leaves the caller's value as it was. The host hears nothing either, because
  // "begin" is sent only once there is something to wait for.
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(g_host.calls.empty());
}

TEST_F(MotionTest, HolderByteStuckBecomingReadyEndsAfterTheBound) {
  // A repeat count of 1 << 30 outlasts the wait, so only the time bound can end it.
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xE2, 1 << 30, 2, 4, 1});
  const uint32_t start = tavro::clock::TickCount();
  int value = -1;
  EXPECT_EQ(device->GetHolderByte(&value), 0);
  // Unsigned subtraction gives the right span even if the tick counter wraps during the wait.
  const uint32_t waited = tavro::clock::TickCount() - start;
  EXPECT_GT(waited, scsi::kScannerReadyLongestMs);
  // The 1100 ms on top leave room for the last round, which may start just before the bound is
  // reached.
  EXPECT_LE(waited, scsi::kScannerReadyLongestMs + 1100);
  // A wait that gives up must still send "end", or the host would be left with an open "begin".
  EXPECT_EQ(g_host.calls.back(), "end 1");
}

// ---------------------------------------------------------------------------------------
// The ready wait.

std::vector<uint64_t> StatusTimes(const sim::OlderLineScanner &s, size_t from) {
  const std::vector<Cdb> all = s.Commands();
  const std::vector<uint64_t> times = s.CommandTimesUs();
  std::vector<uint64_t> out;
  // Commands and times run in parallel, so times[i] belongs to all[i]; starting at from skips the
  // requests sent during setup.
  for (size_t i = from; i < all.size(); ++i)
    if (all[i][0] == 0xDD) out.push_back(times[i]);
  return out;
}

TEST_F(MotionTest, ReadyWaitPollsEvery3100MsAndReturns2SecondsAfterTheLamp) {
  scanner->WarmUp(3);  // three status reads with the lamp warming up, then ready
  // This is a global, so it is cleared first; the 1 checked at the end then comes from this wait.
  zk58::recalibrationNeeded = 0;
  EXPECT_EQ(device->WaitForScannerReady(), 1);
  // Read straight after the return, so that end minus the last poll is the settling time alone.
  const uint64_t end = tavro::clock::SimulatedTimeUs();
  const std::vector<Cdb> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), (Cdb{0xF2, 0, 0, 0, 6, 0}));
  const std::vector<uint64_t> polls = StatusTimes(*scanner, before);
  // Three reads with the lamp warming up plus the one that finds it ready.
  ASSERT_EQ(polls.size(), 4u);
  // Times are in microseconds: 3100000 is 3.1 s, with 20 ms allowed either way.
  for (size_t i = 1; i < polls.size(); ++i) EXPECT_NEAR(double(polls[i] - polls[i - 1]), 3100000.0, 20000.0);
  EXPECT_NEAR(double(end - polls.back()), 2000000.0, 20000.0);
  EXPECT_EQ(g_host.calls,
            (std::vector<std::string>{"begin 1", "progress 1 0", "progress 1 0", "progress 1 0", "end 1"}));
  // One progress per poll, right after it.
  ASSERT_EQ(g_host.progressTimesUs.size(), 3u);
  // The first poll brings no progress, so progress i belongs to poll i + 1. The subtraction is
  // unsigned: a progress sent before its poll would wrap to a huge number and fail.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(double(g_host.progressTimesUs[i] - polls[i + 1]), 0.0, 20000.0);
  EXPECT_EQ(zk58::recalibrationNeeded, 1u);
  // 0xD1 is the fallback for a failed 0xF2, so it must not appear when 0xF2 succeeds.
  EXPECT_EQ(scanner->DataOutHistory(0xD1).size(), 0u);
}

TEST_F(MotionTest, ReadyWaitFallsBackToD1WhenF2Fails) {
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xF2, 1, 5, 0x20, 0});
  EXPECT_EQ(device->WaitForScannerReady(), 1);
  const std::vector<Cdb> sent = Sent();
  // Guards the indexing below, which reaches sent[2].
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Cdb{0xF2, 0, 0, 0, 6, 0}));
  EXPECT_EQ(sent[2], (Cdb{0xD1, 0, 0, 0, 4, 0}));  // after the sense request
  EXPECT_EQ(scanner->DataOutHistory(0xD1), (std::vector<Bytes>{{5, 1, 0, 0}}));
}

TEST_F(MotionTest, ReadyWaitToleratesBecomingReadyWhileWarmingUp) {
  scanner->WarmUp(2);
  // The second status read fails with "becoming ready"; the wait goes on.
  ScsiFault f{Kind::CheckCondition, 0xDD, 1, 2, 4, 1};
  // Lets one status read through before the fault strikes, which puts the failure inside the wait.
  f.after = 1;
  scanner->InjectFault(f);
  EXPECT_EQ(device->WaitForScannerReady(), 1);
  // Four polls: warming up, failed, warming up, ready. Each one after the first gives a progress,
  // and the failed read does not use up one of the two warm-up reads.
  EXPECT_EQ(std::count(g_host.calls.begin(), g_host.calls.end(), "progress 1 0"), 3);
}

TEST_F(MotionTest, ReadyWaitFailsOnAnotherErrorWhileWarmingUp) {
  // With -1 the lamp never gets ready, so a return before the time bound can come only from the
  // injected error.
  scanner->WarmUp(-1);
  ScsiFault f{Kind::CheckCondition, 0xDD, 1, 9, 0x20, 1};
  f.after = 1;
  scanner->InjectFault(f);
  EXPECT_EQ(device->WaitForScannerReady(), 0);
  EXPECT_EQ(g_host.calls.back(), "end 1");
}

TEST_F(MotionTest, ReadyWaitFailsWhenTheFirstStatusFails) {
  // Without a value in after, the fault hits the very first status read, before the lamp state is
  // known.
  scanner->InjectFault(ScsiFault{Kind::CheckCondition, 0xDD, 1, 9, 0x20, 1});
  EXPECT_EQ(device->WaitForScannerReady(), 0);
}

// A lamp that never warms up is given up after the bound, with the reason in the log.
TEST_F(MotionTest, LampThatNeverWarmsUpEndsAfterTheBound) {
  const std::filesystem::path folder = tavro::folders::LocalAppData() / "motionlog";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(device->SetLogFolder((folder.string() + "/").c_str()), 1);
  scanner->WarmUp(-1);
  zk58::recalibrationNeeded = 0;
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_EQ(device->WaitForScannerReady(), 0);
  const uint32_t waited = tavro::clock::TickCount() - start;
  EXPECT_GT(waited, scsi::kScannerReadyLongestMs);
  // The slack of 6100 ms covers a 2000 ms settling time, one 3100 ms poll interval and 1000 ms for
  // the requests themselves.
  EXPECT_LE(waited, scsi::kScannerReadyLongestMs + 2000 + 3100 + 1000);
  EXPECT_EQ(g_host.calls.back(), "end 1");
  // Recalibration is requested only by a wait that succeeds; giving up leaves the flag alone.
  EXPECT_EQ(zk58::recalibrationNeeded, 0u);
  std::ifstream in(device->m_LogPath);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Wait ready : lamp still warming up"), std::string::npos);
  device->SetLogFolder(nullptr);
}

// Without callbacks nothing is called, and the wait still works.
TEST_F(MotionTest, ReadyWaitWithoutCallbacks) {
  // Replaces the recording callbacks installed by SetUp with null pointers.
  const HostCallbackBlock none{nullptr, nullptr, nullptr};
  device->SetHostData(&none);
  // One warming-up read makes the wait go through the places where begin, progress and end would
  // be called, so each null pointer is put to the test.
  scanner->WarmUp(1);
  EXPECT_EQ(device->WaitForScannerReady(), 1);
  EXPECT_TRUE(g_host.calls.empty());
}

}  // namespace
}  // namespace device_test
