// Motor moves of the HX command objects. The controller's one motor channel drives the
// carriage, the focus motor, the film loader and the slide feeder; the outputs each move
// sets up first choose the mechanism. Every move runs one sequence (RunMove): outputs,
// phase table, ramp from a shared speed table, direction and feed, start, a poll with
// the move's stop condition, the wait for the motor, then the caller's post steps.
//
// The shared tables are rewritten by short moves and keep the rewritten entries. A
// rewrite stops at its table's end. Every wait (the poll, the HOME2 and slide-sensor
// waits) gives up after the chip layer's 60000 ms with feed 0 and "......Test Error !!";
// a move's poll and its wait for the motor share that one limit, so a stuck motor costs a
// move 60000 ms, and a move that did not complete reports false. Such a move marks the
// driver command: its later moves are not started, so a stuck motor costs a command one
// limit, not one for every move the command has still to make.
#include <algorithm>
#include <functional>

#include "asicmotor.h"
#include "clock.h"
#include "asicreg.h"
#include "asicusb.h"
#include "chipdiag.h"
#include "hxcommand.h"

namespace {

// Acceleration tables, steps per second; the carriage and slide tables end in a 0 slot.
float g_slideTable[188] = {
    103,  123,  144,  164,  185,  206,  226,  247,  266,  287,  307,  328,  348,  368,  389,  409,
    428,  448,  468,  488,  508,  528,  547,  567,  587,  607,  627,  646,  666,  685,  704,  723,
    743,  762,  782,  801,  820,  839,  858,  877,  897,  916,  935,  954,  973,  992,  1010, 1029,
    1048, 1067, 1085, 1104, 1123, 1142, 1161, 1179, 1198, 1216, 1235, 1253, 1271, 1289, 1307, 1326,
    1344, 1362, 1380, 1399, 1417, 1435, 1452, 1470, 1488, 1506, 1524, 1542, 1560, 1577, 1595, 1612,
    1630, 1647, 1666, 1683, 1700, 1718, 1735, 1752, 1771, 1788, 1805, 1821, 1839, 1857, 1873, 1890,
    1907, 1924, 1942, 1959, 1975, 1992, 2009, 2026, 2043, 2059, 2076, 2093, 2110, 2126, 2142, 2160,
    2176, 2192, 2209, 2226, 2242, 2258, 2275, 2291, 2307, 2323, 2340, 2355, 2371, 2388, 2404, 2420,
    2436, 2452, 2468, 2484, 2500, 2515, 2532, 2547, 2563, 2579, 2594, 2610, 2626, 2641, 2657, 2672,
    2687, 2704, 2719, 2734, 2750, 2765, 2780, 2796, 2811, 2827, 2841, 2857, 2871, 2886, 2902, 2917,
    2932, 2947, 2961, 2977, 2991, 3007, 3021, 3036, 3051, 3066, 3080, 3095, 3110, 3124, 3139, 3153,
    3168, 3182, 3197, 3211, 3226, 3240, 3255, 3269, 3284, 3297, 3312, 0};
float g_carriageTable[92];  // the first 91 slide values, then 0
float g_focusTable[22] = {206, 226, 247, 266, 287, 307, 328, 368, 409, 448, 488,
                          528, 567, 607, 646, 685, 723, 762, 801, 839, 877, 916};
float g_filmTable[4] = {266, 287, 307, 328};

struct CarriageTableInit {
  CarriageTableInit() {
    std::copy(g_slideTable, g_slideTable + 91, g_carriageTable);
    g_carriageTable[91] = 0;
  }
} g_carriageTableInit;

enum class Setup { None, Carriage, Focus, Film };
enum class Phase { None, B, C };
enum class After { None, DelayWhenWaited, SecondWait, DelayUnlessStopped };

struct Table {
  float *values;
  int count;  // entries without the 0 slot
  int rewriteStep;
};
const Table kCarriage = {g_carriageTable, 91, 50};
const Table kSlide = {g_slideTable, 187, 50};
const Table kFocus = {g_focusTable, 22, 20};
const Table kFilm = {g_filmTable, 4, 20};

struct MoveSpec {
  Table table;
  bool rewrite = false;
  int n = 0, m = 1;
  float target = 0;
  Setup setup = Setup::None;
  int select = 1;
  Phase phase = Phase::None;
  bool scanRampToo = false;
  bool carriageCurrent = false;  // K = 0 at 1000 steps/s or more, else 14; else K = 0
  int enable = -1;               // register 10 bit 5, -1: not written
  bool reverse = false;
  int feedMode = 0;
  std::function<uint32_t(int r)> feed;
  bool logBackward = false;
  // Checked at every poll of a running motor; true ends the poll with feed 0.
  std::function<bool()> stop;
  bool pollSensorOnFailedRead = false;
  std::function<void()> beforePoll;
  bool feedZeroAfterPoll = false;
  After after = After::None;
  std::function<bool()> preCheck;  // after the output set-up; true ends the move at once
};

struct MoveResult {
  bool prepared = false;  // false: a fatal preparation step failed (device closed)
  bool moved = false;     // false: a step from the direction onwards failed
  bool waited = false;
  bool stoppedBySensor = false;
  bool endedEarly = false;  // the pre-check ended the move before it started
};

uint32_t FeedOrOne(int value) {
  return value > 0 ? static_cast<uint32_t>(value) : 1u;
}

void Fatal() {
  ChipClose();
  ChipPrintf("......Test Error !!\n");
}

// Rewrites the first entries of a shared table for a short move and bounds the count.
int PrepareTable(const MoveSpec &s) {
  int c = s.table.count;
  const int nm = s.n * s.m;
  if (s.rewrite && nm <= c) {
    const int last = std::min(nm + 4, s.table.count - 1);
    for (int i = 0; i <= last; ++i) s.table.values[i] = 220.0f + static_cast<float>(s.table.rewriteStep * i);
    for (int i : {nm - 1, nm})
      if (i >= 0 && i < s.table.count) s.table.values[i] = s.target;
    c = nm;
  }
  return c;
}

void SetupOutputs(Setup setup, int select) {
  AsicSetRegisterBits(54, 3, 2, 3);
  AsicSetRegisterBits(51, 3, 2, 0);
  if (setup == Setup::Focus) AsicSetRegisterBits(51, 4, 1, 1);
  if (setup == Setup::Film) AsicSetRegisterBits(51, 3, 1, 1);
  AsicSetRegisterBits(48, 4, 1, 0);
  AsicSetRegisterBits(53, 0, 1, 1);
  AsicSetRegisterBits(50, 0, 1, 0);
  uint8_t discarded = 0;
  AsicReadRegister(270, &discarded);
  AsicSetRegisterBits(56, 0, 1, 1);
  AsicSetRegisterBits(kRegInputSelect, 0, 1, static_cast<uint8_t>(select));
  if (setup == Setup::Carriage) {
    AsicSetRegisterBits(54, 2, 1, 1);
    AsicSetRegisterBits(51, 2, 1, 0);
  }
}

}  // namespace

void FocusMotorOutputs() {
  SetupOutputs(Setup::Focus, 1);
}

bool MotorMoveIncomplete() {
  return AsicState.moveIncomplete != 0;
}

void MarkMotorMoveIncomplete() {
  AsicState.moveIncomplete = 1;
}

void ClearMotorMoveIncomplete() {
  AsicState.moveIncomplete = 0;
}

namespace {

// The poll of a running move: ends when the motor stops, a status read fails (for a
// sensor stop the condition is still checked), or the stop condition is met. Gives up
// once the poll limit has passed since the move's start.
bool Poll(const MoveSpec &s, MoveResult &result, uint32_t start) {
  for (;;) {
    if (s.beforePoll) s.beforePoll();
    uint8_t status = 0;
    const bool read = AsicReadRegister(kRegStatus, &status);
    if (read && !(status & kStatusMotorBusy)) return true;
    if (!read && !(s.stop && s.pollSensorOnFailedRead)) return false;
    if (read) ChipPrintf(".");
    if (s.stop && s.stop()) {
      AsicSetFeedSteps(0);
      result.stoppedBySensor = true;
      return true;
    }
    // No pause between reads: the poll's pace is that of its requests, and a stop that
    // counts polls (the film feed to the out sensor) stops where that pace puts it.
    if (NowMs() - start >= kChipPollLimitMs) {
      AsicSetFeedSteps(0);
      ChipPrintf("......Test Error !!\n");
      return false;
    }
  }
}

MoveResult RunMove(const MoveSpec &s) {
  MoveResult result;
  // A motor that did not come to rest at an earlier move of the command: nothing is
  // written, and the move fails before its preparation.
  if (AsicState.moveIncomplete) return result;
  const int c = PrepareTable(s);
  if (s.setup != Setup::None) SetupOutputs(s.setup, s.select);
  if (s.preCheck && s.preCheck()) {
    result.prepared = result.moved = result.waited = result.endedEarly = true;
    return result;
  }
  if (s.phase == Phase::B) {
    if (!AsicWriteMotorTableB()) return Fatal(), result;
  } else if (s.phase == Phase::C) {
    if (!AsicWriteMotorTableC()) return Fatal(), result;
  }
  if (!AsicSetStepFactor(1)) return Fatal(), result;
  int r = 0;
  if (!AsicBuildFastSlope(s.table.values, c, s.target, static_cast<uint32_t>(s.m), &r))
    return Fatal(), result;
  if (s.scanRampToo && !AsicBuildScanSlope(s.table.values, c, s.target, static_cast<uint32_t>(s.m), nullptr))
    return Fatal(), result;
  result.prepared = true;
  const uint8_t k = s.carriageCurrent && s.target < 1000.0f ? 14 : 0;
  if (!AsicSetMotorCurrent(k, k, k, k)) return result;  // fails silently
  bool ok = true;
  if (s.enable >= 0) AsicSetMotorEnable(s.enable);
  ok = AsicSetMotorDirection(s.reverse ? 0 : 1) && AsicSetFeedMode(s.feedMode) &&
       AsicSetFeedSteps(s.feed(r)) && AsicSetMotorPower(1);
  // The poll and the wait for the motor share one limit from the move's start: a motor that
  // never stops costs the move that limit once, not a poll's and then a wait's.
  const uint32_t start = NowMs();
  if (ok) {
    ChipPrintf(s.logBackward ? "......Motor move backward \n" : "......Motor move forward \n");
    ok = AsicStartMotor() && Poll(s, result, start);
  }
  if (s.feedZeroAfterPoll) AsicSetFeedSteps(0);
  result.waited = AsicWaitMotorIdleSince(start) != 0;
  result.moved = ok && result.waited;
  switch (s.after) {
    case After::DelayWhenWaited:
      if (result.waited) DelayMs(500);
      break;
    case After::SecondWait:
      // A motor that did not come to rest within the limit does not within a second one.
      result.waited = result.waited && AsicWaitMotorIdle() != 0;
      break;
    case After::DelayUnlessStopped:
      if (!result.stoppedBySensor) DelayMs(100);
      break;
    case After::None: break;
  }
  if (!result.waited) AsicState.moveIncomplete = 1;
  return result;
}

void CarriagePost() {
  AsicSetRegisterBits(54, 2, 1, 1);
  AsicSetRegisterBits(51, 2, 1, 1);
  AsicWriteRegister(kRegPhaseSelect, 0);
  AsicWriteRegister(kRegPhaseTable, 5);
  AsicSetRegisterBits(158, 0, 1, 1);
  AsicSetRegisterBits(158, 1, 1, 1);
}

// The position counter: four times the steps of the last move. Registers 266, 265 and
// 264 are read in that order.
int ReadBack() {
  uint8_t r266 = 0, r265 = 0, r264 = 0;
  AsicReadRegister(266, &r266);
  AsicReadRegister(265, &r265);
  AsicReadRegister(264, &r264);
  return (r265 * 256 + r264) / 4;
}

MoveSpec Carriage(float x) {
  MoveSpec s;
  s.table = kCarriage;
  s.target = 1000.0f / x;
  s.setup = Setup::Carriage;
  s.phase = Phase::B;
  s.scanRampToo = true;
  s.carriageCurrent = true;
  return s;
}

MoveSpec Focus() {
  MoveSpec s;
  s.table = kFocus;
  s.target = 100.0f;
  s.setup = Setup::Focus;
  s.phase = Phase::C;
  s.feedMode = 1;
  return s;
}

MoveSpec Film(float target) {
  MoveSpec s;
  s.table = kFilm;
  s.target = target;
  s.m = 2;
  s.setup = Setup::Film;
  s.feedMode = 1;
  return s;
}

constexpr float kFilmSpeed = 1000.0f / 3.0f;

}  // namespace

bool HXCommand::MotorMoveForward(int n, float x) {
  uint8_t unused = 0;
  for (uint16_t reg : {266, 265, 264}) AsicReadRegister(reg, &unused);
  MoveSpec s = Carriage(x);
  s.rewrite = true;
  s.n = n;
  s.select = 1;
  s.feedMode = 1;
  s.feed = [n](int r) { return FeedOrOne(n - 2 * r); };
  s.after = After::DelayWhenWaited;
  const MoveResult m = RunMove(s);
  if (!m.prepared) return false;
  CarriagePost();
  if (!m.moved) return false;
  position += ReadBack();
  AsicState.carriagePosition += n;
  return true;
}

bool HXCommand::MotorMoveBackward(int n, float x) {
  MoveSpec s = Carriage(x);
  s.rewrite = true;
  s.n = n;
  s.select = 1;
  s.enable = 1;
  s.reverse = true;
  s.feed = [n](int r) { return FeedOrOne(n - 2 * r); };
  s.logBackward = true;
  const MoveResult m = RunMove(s);
  if (!m.prepared) return false;
  CarriagePost();
  if (!m.moved) return false;
  position -= ReadBack();
  AsicState.carriagePosition -= n;
  return true;
}

bool HXCommand::MotorMoveForwardEx(int, float, int) {
  return true;
}

int HXCommand::MotorMoveBack(float x) {
  int home = 0;
  if (AsicReadInput3(&home) && home) return 1;
  MoveSpec s = Carriage(x);
  s.select = 0;
  s.enable = 0;
  s.reverse = true;
  s.feed = [](int r) { return FeedOrOne((4000 - 2 * r) * 10); };
  s.logBackward = true;
  const MoveResult m = RunMove(s);
  if (!m.prepared) return 0;
  CarriagePost();
  uint8_t unused = 0;
  AsicReadRegister(158, &unused);
  AsicReadRegister(158, &unused);
  AsicWriteRegister(kRegPhaseCommand, 4);
  if (!m.moved) return 0;
  AsicState.carriagePosition = 0;
  position = 0;
  AsicState.backwardScan = 0;
  AsicState.home2Mode = 0;
  return 1;
}

bool HXCommand::MotorMoveBackToSensor(float x) {
  MoveSpec s = Carriage(x);
  s.select = 1;
  s.enable = 0;
  s.reverse = true;
  s.feed = [](int r) { return FeedOrOne((4000 - 2 * r) * 10); };
  s.logBackward = true;
  const MoveResult m = RunMove(s);
  if (!m.prepared) return false;
  CarriagePost();
  if (!m.moved) return false;
  AsicState.carriagePosition = position = AsicState.home2Position;
  return true;
}

bool HXCommand::MotorMoveBackwardEx(int stopAtHome2, float x, int readBack) {
  MoveSpec s = Carriage(x);
  s.select = 1;
  s.enable = 1;
  s.reverse = stopAtHome2 == 0;
  s.feed = [](int r) { return FeedOrOne(8000 - 2 * r); };
  s.logBackward = true;
  if (stopAtHome2)
    s.preCheck = [this] {
      if (ReadHome2Sensor()) return true;
      AsicSetRegisterBits(54, 2, 1, 1);
      AsicSetRegisterBits(51, 2, 1, 0);
      return false;
    };
  // With stopAtHome2 the carriage passes the sensor: once it reads set, the stop waits
  // (within the poll's limit) until it reads clear again.
  bool seen = false;
  s.stop = [&, this] {
    if (!ReadHome2Sensor()) return seen && stopAtHome2;
    seen = true;
    return !stopAtHome2;
  };
  const MoveResult m = RunMove(s);
  if (!m.prepared) return false;
  if (m.endedEarly) return true;
  CarriagePost();
  if (!m.moved) return false;
  if (readBack)
    position = AsicState.home2Position = ReadBack();
  else
    position = AsicState.home2Position;
  AsicState.carriagePosition = AsicState.home2Position;
  return true;
}

bool HXCommand::MotorOutputsOn() {
  AsicSetFeedSteps(0);
  AsicWaitMotorIdle();
  AsicSetRegisterBits(54, 2, 1, 1);
  AsicSetRegisterBits(51, 2, 1, 1);
  return true;
}

bool HXCommand::MotorStop() {
  AsicSetMotorEnable(0);
  AsicSetMotorDirection(1);
  return true;
}

bool HXCommand::MotorRelease() {
  AsicSetRegisterBits(54, 3, 2, 3);
  AsicSetRegisterBits(51, 3, 2, 0);
  AsicSetMotorEnable(0);
  lastChipStatus = AsicSetMotorDirection(1);
  return true;
}

bool HXCommand::FocusMotorMove(int n, float) {
  if (n == 0) {
    AsicSetMotorEnable(0);
    AsicSetRegisterBits(kRegMotorControl, 2, 1, 1);
    AsicWaitMotorIdle();
    return true;
  }
  MoveSpec s = Focus();
  s.rewrite = true;
  s.n = n;
  s.enable = 1;
  s.reverse = true;
  s.feed = [n](int r) { return FeedOrOne(n - 2 * r); };
  s.feedZeroAfterPoll = true;
  s.after = After::SecondWait;
  const MoveResult m = RunMove(s);
  if (!m.prepared) return false;
  if (!m.moved) return false;
  AsicState.focusPosition += n;
  return true;
}

bool HXCommand::FocusMoveToTop(int n, float, int leave) {
  uint32_t unused = 0;
  AsicReadRegister24(266, &unused);
  MoveSpec s = Focus();
  s.m = 2;
  s.n = n;
  s.enable = 1;
  s.reverse = leave != 0;
  s.feed = [n](int r) { return FeedOrOne(2 * n - 2 * r); };
  s.stop = [this, leave] {
    int top = 0;
    if (!ReadAFTopSensor(&top)) return false;
    return leave ? top == 0 : top == 1;
  };
  s.pollSensorOnFailedRead = true;
  s.after = After::DelayUnlessStopped;
  const MoveResult m = RunMove(s);
  if (!m.prepared) return false;
  AsicReadRegister24(266, &unused);
  if (!m.moved) return false;
  AsicState.focusPosition = 0;
  return true;
}

bool HXCommand::FocusMoveTo(int n, float x) {
  // Each move starts from where the one before it ended (the top sensor, then just off
  // it): a move that did not complete (a motor that never came to rest) ends the sequence,
  // the motor released, instead of every later move waiting out the same limit.
  bool ok = FocusMoveToTop(80, x, 0);
  AsicState.focusPosition = 0;
  if (ok) {
    DelayMs(100);
    ok = FocusMoveToTop(80, x, 1);
    AsicState.focusPosition = 0;
  }
  if (ok) {
    ok = FocusMotorMove(n, x);
    if (ok) AsicWaitMotorIdle();
  }
  AsicState.focusPosition = 0;
  uint32_t unused = 0;
  AsicReadRegister24(266, &unused);
  MotorRelease();
  return ok;
}

bool HXCommand::FilmMotorPrepare() {
  SetupOutputs(Setup::Film, 1);
  if (!AsicWriteMotorTableC()) {
    Fatal();
    return false;
  }
  return true;
}

namespace {
// Before each poll: the entry sensor, 2 when it sees film.
std::function<void()> WatchEntry(HXCommand *cmd) {
  return [cmd] {
    int in = 0;
    if (cmd->ReadAFLInSensor(&in)) AsicState.aflInSeen = in == 1 ? 2 : in;
  };
}
}  // namespace

bool HXCommand::FilmMotorForward(int n, float) {
  MoveSpec s = Film(kFilmSpeed);
  s.rewrite = true;
  s.n = n;
  s.enable = 0;
  s.feed = [n](int r) { return FeedOrOne(2 * n - 2 * r); };
  s.beforePoll = WatchEntry(this);
  const MoveResult m = RunMove(s);
  return m.prepared && m.moved;
}

bool HXCommand::FilmMotorBackward(int n, float) {
  MoveSpec s = Film(kFilmSpeed);
  s.rewrite = true;
  s.n = n;
  s.phase = Phase::C;
  s.enable = 1;
  s.reverse = true;
  s.feed = [n](int r) { return FeedOrOne(2 * n - 2 * r); };
  s.beforePoll = WatchEntry(this);
  const MoveResult m = RunMove(s);
  return m.prepared && m.moved;
}

bool HXCommand::FilmMotorEject(float x) {
  MoveSpec s = Film(1000.0f / x);
  s.phase = Phase::C;
  s.enable = 0;
  s.feed = [](int r) { return FeedOrOne(4600 - 2 * r); };
  s.stop = [this] { return ReadAFLInMidSensors(); };
  s.pollSensorOnFailedRead = true;
  const MoveResult m = RunMove(s);
  if (m.stoppedBySensor) AsicState.filmCleared = 1;
  return m.prepared && m.waited;
}

bool HXCommand::FilmFeedToMidSensor(int n, float) {
  MoveSpec s = Film(kFilmSpeed);
  s.n = n;
  s.phase = Phase::C;
  s.enable = 1;
  s.feed = [n](int r) { return FeedOrOne(2 * n - 2 * r); };
  s.stop = [this] {
    int in = 0, mid = 0;
    if (!ReadAFLInSensor(&in) || in != 1) return false;
    return ReadAFLMidSensor(&mid) && mid == 1;
  };
  s.pollSensorOnFailedRead = true;
  const MoveResult m = RunMove(s);
  return m.prepared && m.moved;
}

bool HXCommand::FilmFeedToOutSensor(int n, float) {
  MoveSpec s = Film(kFilmSpeed);
  s.n = n;
  s.phase = Phase::C;
  s.enable = 1;
  s.reverse = true;
  s.feed = [n](int r) { return FeedOrOne(2 * n - 2 * r); };
  int counted = 0;
  const int needed = AsicState.filmBackedOff ? 800 : 300;
  s.stop = [&, this] {
    int out = 0, mid = 0, in = 0;
    const bool outSet = ReadAFLOutSensor(&out) && out == 1;
    const bool midSet = outSet && ReadAFLMidSensor(&mid) && mid == 1;
    ReadAFLInSensor(&in);
    if (midSet) ++counted;
    return counted >= needed;
  };
  s.pollSensorOnFailedRead = true;
  const MoveResult m = RunMove(s);
  return m.prepared && m.moved;
}

bool HXCommand::SlideFeed(int type) {
  const int n = type == 4 ? 1000 : type == 5 ? 150 : 4000;
  AsicSetRegisterBits(54, 3, 1, 1);
  AsicSetRegisterBits(51, 3, 1, 0);
  AsicSetRegisterBits(54, 2, 1, 1);
  AsicSetRegisterBits(51, 2, 1, 1);
  uint8_t unused = 0;
  AsicReadRegister(270, &unused);
  AsicSetRegisterBits(56, 0, 1, 1);
  AsicSetRegisterBits(kRegInputSelect, 0, 1, 0);
  if (type == 1) SlideMotorOn();
  if (type == 2) SlideMotorOff();
  if (!AsicWriteMotorTableB() || !AsicSetStepFactor(1)) return Fatal(), false;
  int r = 0;
  if (!AsicBuildFastSlope(kSlide.values, kSlide.count, 800.0f, 2, &r) ||
      !AsicBuildScanSlope(kSlide.values, kSlide.count, 800.0f, 2, nullptr))
    return Fatal(), false;
  AsicSetMotorCurrent(0, 0, 0, 0);
  bool ok = AsicSetMotorDirection(1) && AsicSetFeedMode(1) && AsicSetFeedSteps(FeedOrOne(2 * n - 2 * r)) &&
            AsicSetMotorPower(1);
  if (ok) {
    ChipPrintf("......Motor move forward \n");
    ok = AsicStartMotor() != 0;
  }
  if (ok && type != 5) {
    // The slide leaves the feeder sensor first; the wait is bounded like every poll.
    const uint32_t start = NowMs();
    while (ReadSlideFeedSensor()) {
      if (NowMs() - start >= kChipPollLimitMs) {
        AsicSetFeedSteps(0);
        ChipPrintf("......Test Error !!\n");
        ok = false;
        break;
      }
      DelayMs(500);
    }
  }
  const uint32_t start = NowMs();
  while (ok) {
    uint8_t status = 0;
    if (!AsicReadRegister(kRegStatus, &status) || !(status & kStatusMotorBusy)) break;
    if (type != 5 && ReadSlideFeedSensor()) {
      DelayMs(100);
      AsicSetFeedSteps(0);
      break;
    }
    if (NowMs() - start >= kChipPollLimitMs) {
      AsicSetFeedSteps(0);
      ChipPrintf("......Test Error !!\n");
      ok = false;
    }
  }
  const bool waited = AsicWaitMotorIdle() != 0;
  AsicSetRegisterBits(54, 3, 1, 1);
  AsicSetRegisterBits(51, 3, 1, 1);
  AsicSetRegisterBits(54, 2, 1, 1);
  AsicSetRegisterBits(51, 2, 1, 0);
  return ok && waited;
}
