// The ZT71 device commands against the simulated scanners, by the request blocks they
// send: the film transport on the holder with transport (and its refusals, which fail),
// the status values, multi-sample, the capability block of each model, the reset with its
// pauses, the exposure limits, the parameter block, vendor 0xF4, the motor move and the
// firmware download with its version floor and fallback.
#include <gtest/gtest.h>

#include <cstring>

#include "firmwareimage.h"
#include "olderline_zt71.h"
#include "zt71_fixture.h"

namespace zt71_test {
namespace {

// Adds one helper to the fixture that the tests and the parameterized suites below share. A test
// notes the size of the holder history, issues a device call, then looks only at what came after,
// so commands from its own setup do not disturb the comparison.
class Zt71CommandTest : public Zt71Test {
 protected:
  // The data of the holder commands sent from `from` on.
  static std::vector<std::vector<uint8_t>> HolderData(const sim::OlderLineScanner &s, size_t from = 0) {
    const auto all = s.DataOutHistory(0xD1);
    // The start is clamped to the history's size, so a `from` past the end gives an empty list
    // instead of an iterator beyond it. The result is a copy and does not grow with later
    // commands.
    return std::vector<std::vector<uint8_t>>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
};

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------
// Film transport (8 to 13).

TEST_F(Zt71CommandTest, EjectBySide) {
  auto scanner = OpenModel("zt71-58");
  // Side 1 sends 3; side 2 and the value 0 both send 2.
  for (uint16_t side : {1, 2, 0}) {
    SCOPED_TRACE(side);
    // The eject of the previous round left the holder out, and an eject with the holder out sends
    // nothing, so without this the second round would find no command.
    scanner->SetStatusByte(6, 0x05);  // the holder back in
    const size_t before = HolderData(*scanner).size();
    EXPECT_EQ(device->FilmEject(&side), 1);
    const auto sent = HolderData(*scanner, before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{static_cast<uint8_t>(side == 1 ? 3 : 2), 0, 0, 0}));
    // The holder is out now: a second eject sends nothing and succeeds.
    EXPECT_EQ(device->FilmEject(&side), 1);
    // Still one entry, counted from before the first eject.
    EXPECT_EQ(HolderData(*scanner, before).size(), 1u);
  }
}

// A refused holder command fails the eject and the frame move; the error word says why.
TEST_F(Zt71CommandTest, RefusedHolderCommandFails) {
  auto scanner = OpenModel("zt71-58");
  const uint16_t side = 1;
  // One injected fault serves one command here, which is why it is injected again before the frame
  // move.
  scanner->InjectFault(Sense(0xD1, 0x52000));
  EXPECT_EQ(device->FilmEject(&side), 0);
  EXPECT_EQ(device->GetLastError(), 0x92001u);
  scanner->InjectFault(Sense(0xD1, 0x52000));
  const uint16_t move[2] = {2, 1};
  EXPECT_EQ(device->FilmMoveFrame(move), 0);
  EXPECT_EQ(device->GetLastError(), 0x92001u);
  // The refused move must not count as done: the simulated holder is still at its first frame.
  EXPECT_EQ(scanner->FilmFrame(), 0);
}

// The transport commands read the status (0xDD) before they send holder data, so a failed read has
// to stop them before anything moves.
TEST_F(Zt71CommandTest, FailedStatusReadFailsEveryTransportCommand) {
  auto scanner = OpenModel("zt71-58");
  const uint16_t block[2] = {2, 1};
  // A marker value: the three getters share it, and it must still be 77 after all of them have
  // failed.
  int32_t out = 77;
  // With 100 as third argument the one injection lasts for all seven calls below; what is left of
  // it is cleared at the end.
  scanner->InjectFault(Sense(0xDD, 0x30000, 100));
  EXPECT_EQ(device->FilmEject(block), 0);
  EXPECT_EQ(device->FilmMoveFrame(block), 0);
  EXPECT_EQ(device->FilmMoveStep(block), 0);
  EXPECT_EQ(device->FilmMoveCheck(block), 0);
  EXPECT_EQ(device->GetFilmIndex(&out), 0);
  EXPECT_EQ(device->GetFrameCount(&out), 0);
  EXPECT_EQ(device->GetFocusPosition(&out), 0);
  EXPECT_EQ(out, 77);
  EXPECT_TRUE(HolderData(*scanner).empty());
  scanner->ClearFaults();
}

// One frame move from a given start. `result` is 1 if the frame index changed and 0 if not; `sent`
// is the holder data, which is expected even when the index stays the same.
struct FrameMoveCase {
  const char *name;
  int startFrame;
  uint16_t direction, count;
  int result;
  Bytes sent;
  int endFrame;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const FrameMoveCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71FrameMoveTest : public Zt71CommandTest, public ::testing::WithParamInterface<FrameMoveCase> {};

TEST_P(Zt71FrameMoveTest, MovesAndTellsWhetherTheFrameChanged) {
  const FrameMoveCase &c = GetParam();
  auto scanner = OpenModel("zt71-58");
  const uint16_t to[2] = {2, static_cast<uint16_t>(c.startFrame)};
  // Start frame 0 needs no move, and a move by 0 frames answers 0, which would fail the assertion.
  if (c.startFrame) {
    ASSERT_EQ(device->FilmMoveFrame(to), 1);
  }
  // Taken after the move to the start frame, so that only the command under test is counted.
  const size_t before = HolderData(*scanner).size();
  const uint16_t move[2] = {c.direction, c.count};
  EXPECT_EQ(device->FilmMoveFrame(move), c.result);
  const auto sent = HolderData(*scanner, before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], c.sent);
  EXPECT_EQ(scanner->FilmFrame(), c.endFrame);
  // The driver's own record of the index has to agree with the simulator, also for the moves that
  // answer 0.
  EXPECT_EQ(zt71::State().lastHolderByte, c.endFrame);
}

// The first byte is 5 for direction 1 and 4 for the others, then the count follows with its low
// byte first: 300 is 0x012C and goes out as 0x2C, 0x01. The simulated strip has frames 0 to 5, so
// that move ends at 5 and still answers 1, because the index changed.
const FrameMoveCase kFrameMoves[] = {
    {"NextFrame", 0, 2, 1, 1, {4, 1, 0, 0}, 1},
    {"TwoFramesOn", 1, 2, 2, 1, {4, 2, 0, 0}, 3},
    {"PreviousFrame", 3, 1, 1, 1, {5, 1, 0, 0}, 2},
    // The index does not change: 0.
    {"CountZero", 2, 2, 0, 0, {4, 0, 0, 0}, 2},
    {"BackAtTheStart", 0, 1, 1, 0, {5, 1, 0, 0}, 0},
    {"AtTheEnd", 5, 2, 1, 0, {4, 1, 0, 0}, 5},
    // Any direction but 1 moves on.
    {"DirectionSevenMovesOn", 0, 7, 1, 1, {4, 1, 0, 0}, 1},
    {"LargeCount", 0, 2, 300, 1, {4, 0x2C, 0x01, 0}, 5},
};
// The case name becomes part of the test name, so each name must be unique within its table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71FrameMoveTest, ::testing::ValuesIn(kFrameMoves),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zt71CommandTest, WithoutHolderNothingMoves) {
  // Status byte 6 is 0x01 here, against the 0x05 that stands for a holder in place in the eject
  // test. Status byte 2 holds a frame index of 4 all the same.
  auto scanner = OpenModel("zt71-58", {{"status_6", "0x01"}, {"status_2", "4"}});
  const uint16_t move[2] = {2, 1};
  EXPECT_EQ(device->FilmMoveFrame(move), 1);
  // The frame move succeeds without sending, yet the index from the status is recorded.
  EXPECT_EQ(zt71::State().lastHolderByte, 4);
  EXPECT_EQ(device->FilmMoveStep(move), 1);
  int32_t index = 9;
  EXPECT_EQ(device->GetFilmIndex(&index), 1);
  // The getter overwrites the 9 with 0 and does not pass on the 4 from the status byte.
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(HolderData(*scanner).empty());
}

// `flag` is the first byte expected in the holder data; it depends on the model as well as on the
// direction.
struct StepCase {
  const char *name;
  const char *profile;
  uint16_t direction;
  uint8_t flag;
};
void PrintTo(const StepCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71StepTest : public Zt71CommandTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(Zt71StepTest, StepDirectionFollowsTheOrientation) {
  const StepCase &c = GetParam();
  auto scanner = OpenModel(c.profile);
  // The inquiry sets the orientation of the model.
  InquiryBlock block;
  std::memset(&block, 0, sizeof block);
  // The length is filled in before the call, on a block that is otherwise zero.
  block.length = kInquiryBlockLength;
  device->GetInquiryData(&block);
  // 260 is 0x0104, so its two bytes differ and a swapped order would show: the data holds 4, then
  // 1.
  const uint16_t step[2] = {c.direction, 260};
  EXPECT_EQ(device->FilmMoveStep(step), 1);
  const auto sent = HolderData(*scanner);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{c.flag, 4, 1, 0}));
}

// The same direction gives opposite flags on the two models: direction 1 is 0 on the 58 and 1 on
// the 47.
const StepCase kSteps[] = {
    {"Model58Direction1", "zt71-58", 1, 0},
    {"Model58Direction2", "zt71-58", 2, 1},
    {"Model47Direction1", "zt71-47", 1, 1},
    {"Model47Direction2", "zt71-47", 2, 0},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71StepTest, ::testing::ValuesIn(kSteps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zt71CommandTest, MoveCheckFindsEitherEnd) {
  auto scanner = OpenModel("zt71-58");
  // Single words, not pairs: the move check may read only the direction from its argument, and the
  // eject only the side.
  const uint16_t toEnd = 2, toStart = 1, other = 3;
  EXPECT_EQ(device->FilmMoveCheck(&toEnd), 1);
  EXPECT_EQ(scanner->FilmFrame(), 5);
  // The check asks for 100 frames, far more than the strip has, and relies on the move stopping at
  // the last one.
  EXPECT_EQ(HolderData(*scanner).back(), (Bytes{4, 100, 0, 0}));
  EXPECT_EQ(device->FilmMoveCheck(&toStart), 1);
  EXPECT_EQ(scanner->FilmFrame(), 0);
  EXPECT_EQ(HolderData(*scanner).back(), (Bytes{5, 100, 0, 0}));
  EXPECT_EQ(device->FilmMoveCheck(&other), 0);
  // Pulled out, the holder counts as back at the start.
  const uint16_t side = 1;
  ASSERT_EQ(device->FilmEject(&side), 1);
  EXPECT_EQ(device->FilmMoveCheck(&toStart), 1);
  // With the holder out the start counts as found, but the end does not.
  EXPECT_EQ(device->FilmMoveCheck(&toEnd), 0);
}

// The transport moves the strip under the holder's window: a frame move by the frame pitch
// of the strip, which lies along the scan, a step by the scanner's step, towards the
// strip's end for direction 2 (model ':'), up to the last frame, which the move check
// finds. Without film moves the strip stays where it lies.
TEST_F(Zt71CommandTest, TheTransportMovesTheStripUnderTheWindow) {
  auto scanner = OpenModel("zt71-58", {{"scene", "slide-135"}});
  ASSERT_TRUE(scanner->Film());
  const auto &frames = scanner->Film()->Frames();
  ASSERT_EQ(frames.size(), 6u);
  // The pitch is the distance between the top edges of two neighbouring frames. If the strip lay
  // across the scan it would be about 0, and the shifts below would prove nothing, hence the check
  // that follows.
  const double pitch = frames[1].top - frames[0].top, step = sim::ZT71FilmStepMm();
  ASSERT_GT(pitch, 30.0) << "the strip lies along the scan";
  // One command and the total shift expected after it. The moves run in order on one scanner, so
  // each entry builds on the position the one before it left.
  struct Move {
    const char *name;
    int command;  // 9 frame move, 10 step move, 11 move check
    uint16_t direction, count;
    double frames, steps;  // the shift after it: frame pitches and steps towards the end
  };
  // In frames the strip goes 0, 2, 2, 2, 1, 5, 5, 0. The 40 steps on are taken back by the next
  // entry, so the frame moves after them start without a remainder.
  const Move moves[] = {
      {"TwoFramesOn", 9, 2, 2, 2, 0},     {"StepsOn", 10, 2, 40, 2, 40}, {"StepsBack", 10, 1, 40, 2, 0},
      {"OneFrameBack", 9, 1, 1, 1, 0},    {"ToTheEnd", 11, 2, 0, 5, 0},  {"PastTheEnd", 9, 2, 1, 5, 0},
      {"BackToTheStart", 11, 1, 0, 0, 0},
  };
  // The step direction depends on the orientation, so the inquiry has to come before the step
  // moves.
  InquiryBlock block;
  std::memset(&block, 0, sizeof block);
  block.length = kInquiryBlockLength;
  device->GetInquiryData(&block);
  for (const Move &m : moves) {
    SCOPED_TRACE(m.name);
    const uint16_t data[2] = {m.direction, m.count};
    // The answers are not compared in this loop, since a move at the last frame rightly answers 0.
    if (m.command == 9) device->FilmMoveFrame(data);
    if (m.command == 10) device->FilmMoveStep(data);
    if (m.command == 11) device->FilmMoveCheck(data);
    // Towards the strip's end the shift is negative. After StepsOn, for example, it is -(2 * pitch
    // + 40 * step).
    EXPECT_NEAR(scanner->FilmShift(), -(m.frames * pitch + m.steps * step), 1e-9);
  }
  // From here on `device` drives this second scanner. With film moves off, the frame index still
  // advances to 2 while the strip's shift stays 0.
  auto still = OpenModel("zt71-58", {{"scene", "slide-135"}, {"film_moves", "0"}});
  const uint16_t on[2] = {2, 2};
  EXPECT_EQ(device->FilmMoveFrame(on), 1);
  EXPECT_EQ(still->FilmFrame(), 2);
  EXPECT_EQ(still->FilmShift(), 0);
}

struct StatusValueCase {
  const char *name;
  // Overrides for single status bytes, handed to OpenModel; an empty map keeps the values of the
  // profile.
  std::map<std::string, std::string> status;
  int32_t index, count, focus;
};
void PrintTo(const StatusValueCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71StatusValueTest : public Zt71CommandTest, public ::testing::WithParamInterface<StatusValueCase> {};

TEST_P(Zt71StatusValueTest, ReadTwiceAndReported) {
  const StatusValueCase &c = GetParam();
  auto scanner = OpenModel("zt71-58", c.status);
  // Opening may already have read the status, so only commands from here on are counted.
  const size_t before = scanner->Commands().size();
  int32_t index = -1, count = -1, focus = -1;
  EXPECT_EQ(device->GetFilmIndex(&index), 1);
  EXPECT_EQ(device->GetFrameCount(&count), 1);
  EXPECT_EQ(device->GetFocusPosition(&focus), 1);
  EXPECT_EQ(index, c.index);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(focus, c.focus);
  // Three getters with two status reads each make six; a getter that reused an earlier read would
  // lower the count.
  EXPECT_EQ(CommandsOf(*scanner, 0xDD, before).size(), 6u);
}

// The index comes from status byte 2, the focus from byte 3 and the frame count from byte 4. A
// focus byte of 0 is reported as 10.
const StatusValueCase kStatusValues[] = {
    {"Defaults", {}, 0, 6, 10},
    {"FrameAndFocus", {{"status_2", "3"}, {"status_3", "42"}, {"status_4", "36"}}, 3, 36, 42},
    {"FocusZeroIsTen", {{"status_3", "0"}}, 0, 6, 10},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71StatusValueTest, ::testing::ValuesIn(kStatusValues),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Multi-sample (25) and the capability block (35).

TEST_F(Zt71CommandTest, MultiSample) {
  // Values between the steps are rounded down to a power of two: 3 is stored as 2, 7 as 4 and 12
  // as 8.
  struct Case {
    uint8_t in;
    uint32_t stored;
    int result;
  };
  // 0 counts as 1 and above 16 as 16; one sample a line is stored, but the command
  // answers 0 for it (the other libraries of the line answer 1).
  for (const Case &c : {Case{0, 1, 0}, Case{1, 1, 0}, Case{2, 2, 1}, Case{3, 2, 1}, Case{7, 4, 1},
                        Case{12, 8, 1}, Case{16, 16, 1}, Case{200, 16, 1}}) {
    SCOPED_TRACE(int(c.in));
    // Reset for each case, because neighbouring cases store the same value and a call that stored
    // nothing would otherwise pass.
    device->m_MultiSample = 99;
    EXPECT_EQ(device->SetMultiSample(c.in), c.result);
    EXPECT_EQ(device->m_MultiSample, c.stored);
  }
}

struct CapabilityCase {
  const char *name;
  const char *profile;
  // Overrides for single inquiry bytes, from which part of the flags is derived.
  std::map<std::string, std::string> values;
  Bytes flags;  // bytes 1 to 18
};
void PrintTo(const CapabilityCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71CapabilityTest : public Zt71CommandTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(Zt71CapabilityTest, ByModel) {
  const CapabilityCase &c = GetParam();
  OpenModel(c.profile, c.values);
  uint8_t block[40];
  std::memset(block, 0xAA, sizeof block);
  // The length counts its own byte, so 19 asks for the 18 flags in bytes 1 to 18, and byte 19 must
  // keep its 0xAA.
  block[0] = 19;
  EXPECT_EQ(device->GetFunctionInfo(reinterpret_cast<FunctionInfoBlock *>(block)), 1);
  EXPECT_EQ(Bytes(block + 1, block + 19), c.flags);
  EXPECT_EQ(block[19], 0xAA);
}

// Bit 0x10 of inquiry byte 44 turns on block bytes 6 and 12. Byte 2 is 1 for the 85 alone; the 47
// keeps it at 0 even with 0x0C in inquiry byte 50.
const CapabilityCase kCapabilities[] = {
    {"Model58", "zt71-58", {}, {16, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Model58CleanInfrared",
     "zt71-58",
     {{"inquiry_44", "0x10"}},
     {16, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {"Model85", "zt71-85", {}, {16, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}},
    {"Model89", "zt71-89", {}, {16, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}},
    {"Model47NeverByte2",
     "zt71-47",
     {{"inquiry_50", "0x0C"}},
     {1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71CapabilityTest, ::testing::ValuesIn(kCapabilities),
                         [](const auto &info) { return std::string(info.param.name); });

// Only the block's own bytes are written, whatever its length byte says.
TEST_F(Zt71CommandTest, CapabilityBlockLength) {
  OpenModel("zt71-85");
  struct Case {
    uint8_t length;
    size_t written;
  };
  // The number of bytes written is the length less one, at most 18, and none for lengths 0 and 1:
  // 10 gives 9, and 200 gives 18. A length of 0 must not wrap round to a large count.
  for (const Case &c : {Case{10, 9}, Case{1, 0}, Case{0, 0}, Case{19, 18}, Case{200, 18}}) {
    SCOPED_TRACE(int(c.length));
    uint8_t block[256];
    std::memset(block, 0xAA, sizeof block);
    block[0] = c.length;
    EXPECT_EQ(device->GetFunctionInfo(reinterpret_cast<FunctionInfoBlock *>(block)), 1);
    EXPECT_EQ(block[0], c.length);
    const Bytes all = {16, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(Bytes(block + 1, block + 1 + c.written), Bytes(all.begin(), all.begin() + c.written));
    for (size_t i = 1 + c.written; i < sizeof block; ++i) ASSERT_EQ(block[i], 0xAA) << "byte " << i;
  }
}

// ---------------------------------------------------------------------------------------
// Reset (36).

TEST_F(Zt71CommandTest, ResetPausesAroundTheHolderCommand) {
  auto scanner = OpenModel("zt71-58");
  // Moves away from frame 0 first, so that the return to it below is the work of the reset.
  const uint16_t move[2] = {2, 3};
  ASSERT_EQ(device->FilmMoveFrame(move), 1);
  const uint32_t start = tavro::clock::TickCount();
  EXPECT_EQ(device->Reset(), 1);
  // A lower bound only: the pauses together must take at least 10000 ticks.
  EXPECT_GE(tavro::clock::TickCount() - start, 10000u);
  // The flag has to be down again once Reset returns, or later holder commands would still be
  // treated as part of the reset.
  EXPECT_FALSE(zt71::ResetInProgress.load());
  EXPECT_EQ(HolderData(*scanner).back(), (Bytes{64, 0, 0, 0}));
  EXPECT_EQ(scanner->FilmFrame(), 0);
  // Afterwards the holder command runs without the pauses.
  const uint32_t after = tavro::clock::TickCount();
  ASSERT_EQ(device->FilmMoveFrame(move), 1);
  EXPECT_LT(tavro::clock::TickCount() - after, 5000u);
}

// ---------------------------------------------------------------------------------------
// Exposure limits (1008, 1009), parameter block (1022, 1023), vendor 0xF4 (1028, 1029).

TEST_F(Zt71CommandTest, ExposureLimitsFloors) {
  auto scanner = OpenModel("zt71-58");
  {
    // The records belong to the simulator and are changed under its lock. The braces release it
    // before the device call.
    std::lock_guard<std::recursive_mutex> lock(scanner->Lock());
    auto &e = scanner->Records().exposure;
    // Each byte holds its own index, so a value in the result tells where it was read: 66 to 71 at
    // record bytes 6 to 11 show that the record starts at byte 60 here.
    for (int i = 0; i < 103; ++i) e[i] = static_cast<uint8_t>(i);
    // One value just below the floor of 4100, one on it and one above; only the first is raised.
    const uint16_t times[3] = {4099, 4100, 9000};
    std::memcpy(e.data() + 60, times, 6);
    // The gain limit from both sides: 63 is kept, while 64 and 200 are replaced by 10. The next
    // byte, 75, passes unchanged.
    e[72] = 63;
    e[73] = 64;
    e[74] = 200;
    // The infrared time follows the same floor: 100 becomes 4100 at record byte 18, which is read
    // from byte 98.
    const uint16_t ir = 100;
    std::memcpy(e.data() + 98, &ir, 2);
  }
  uint8_t record[53];
  std::memset(record, 0xEE, sizeof record);
  EXPECT_EQ(device->GetExposureLimits(reinterpret_cast<ExposureLimitsBlock *>(record)), 1);
  const uint16_t expectTimes[3] = {4100, 4100, 9000};
  EXPECT_EQ(0, std::memcmp(record, expectTimes, 6));
  EXPECT_EQ(Bytes(record + 6, record + 12), (Bytes{66, 67, 68, 69, 70, 71}));
  EXPECT_EQ(Bytes(record + 12, record + 16), (Bytes{63, 10, 10, 75}));
  // Record bytes 16 and 17 are not written, and neither is anything from byte 23 on.
  EXPECT_EQ(Bytes(record + 16, record + 18), (Bytes{0xEE, 0xEE}));
  EXPECT_EQ(record[18] | record[19] << 8, 4100);
  EXPECT_EQ(Bytes(record + 20, record + 23), (Bytes{100, 101, 102}));
  EXPECT_EQ(record[23], 0xEE);
  // A failed read leaves the record alone.
  scanner->InjectFault(Sense(0xD7, 0x30000));
  uint8_t untouched[53];
  std::memset(untouched, 0xEE, sizeof untouched);
  EXPECT_EQ(device->GetExposureLimits(reinterpret_cast<ExposureLimitsBlock *>(untouched)), 0);
  EXPECT_EQ(untouched[0], 0xEE);
}

TEST_F(Zt71CommandTest, DumpExposureLimitsWritesTheFlooredRecord) {
  auto scanner = OpenModel("zt71-58");
  ExposureLimitsBlock record;
  std::memset(&record, 0, sizeof record);
  // The same floors apply on the way out: 100 and 4099 go out as 4100, 5000 stays, gains 64 and
  // 250 become 10 and the infrared time of 1 becomes 4100.
  record.integrationTimeLow[0] = 100;
  record.integrationTimeLow[1] = 5000;
  record.integrationTimeLow[2] = 4099;
  record.gainIndex[0] = 64;
  record.gainIndex[1] = 63;
  record.gainIndex[2] = 250;
  record.irIntegrationTime = 1;
  EXPECT_EQ(device->DumpExposureLimits(&record), 1);
  const Bytes sent = scanner->LastDataOut(0xDC);
  ASSERT_EQ(sent.size(), 29u);
  // Joins two bytes with the low one first, at the offsets the read test uses too: times from 0,
  // gains from 12, infrared time at 18.
  auto u16 = [&](int at) { return sent[at] | sent[at + 1] << 8; };
  EXPECT_EQ(u16(0), 4100);
  EXPECT_EQ(u16(2), 5000);
  EXPECT_EQ(u16(4), 4100);
  EXPECT_EQ(u16(18), 4100);
  EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 15), (Bytes{10, 63, 10}));
  // Byte 4 of the command carries the data length and has to match the 29 bytes sent.
  EXPECT_EQ(CommandsOf(*scanner, 0xDC).back(), (sim::Cdb{0xDC, 0, 0, 0, 29, 0}));
}

TEST_F(Zt71CommandTest, ParameterBlockOfTwentyBytes) {
  auto scanner = OpenModel("zt71-58");
  // `in` is four bytes longer than the block, so a read of more than 20 bytes shows in byte 20.
  uint8_t out[20], in[24];
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(i * 3 + 1);
  EXPECT_EQ(device->SetParamBlock10(out), 1);
  // Writing and reading share the opcode 0xED; byte 1 tells them apart, 2 for the write and 1 for
  // the read.
  EXPECT_EQ(CommandsOf(*scanner, 0xED).back(), (sim::Cdb{0xED, 2, 0, 0, 20, 0}));
  std::memset(in, 0xEE, sizeof in);
  EXPECT_EQ(device->GetParamBlock10(in), 1);
  EXPECT_EQ(CommandsOf(*scanner, 0xED).back(), (sim::Cdb{0xED, 1, 0, 0, 20, 0}));
  EXPECT_EQ(0, std::memcmp(in, out, 20));
  EXPECT_EQ(in[20], 0xEE);
}

TEST_F(Zt71CommandTest, VendorF4OffAndOn) {
  auto scanner = OpenModel("zt71-58");
  EXPECT_EQ(device->VendorF4Off(), 1);
  EXPECT_EQ(device->VendorF4On(), 1);
  const auto sent = CommandsOf(*scanner, 0xF4);
  ASSERT_EQ(sent.size(), 2u);
  // Off and on differ only in byte 4 of the command, and neither is repeated.
  EXPECT_EQ(sent[0], (sim::Cdb{0xF4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[1], (sim::Cdb{0xF4, 0, 0, 0, 1, 0}));
}

// ---------------------------------------------------------------------------------------
// Motor move (1032).

struct MotorCase {
  const char *name;
  uint16_t direction, first, second;
  uint8_t kind;
  int result;
  Bytes sent;  // empty: nothing sent
};
void PrintTo(const MotorCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71MotorTest : public Zt71CommandTest, public ::testing::WithParamInterface<MotorCase> {};

TEST_P(Zt71MotorTest, ModeAndValues) {
  const MotorCase &c = GetParam();
  auto scanner = OpenModel("zt71-58");
  // The request holds the direction at byte 0, the two values at bytes 2 and 4 and the kind at
  // byte 8; the rest stays zero.
  uint8_t block[10] = {};
  std::memcpy(block, &c.direction, 2);
  std::memcpy(block + 2, &c.first, 2);
  std::memcpy(block + 4, &c.second, 2);
  block[8] = c.kind;
  EXPECT_EQ(device->MotorMoveEx(block), c.result);
  const auto history = scanner->DataOutHistory(0xDF);
  if (c.sent.empty()) {
    EXPECT_TRUE(history.empty());
  } else {
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], c.sent);
  }
}

// In the accepted cases the first byte is 4 plus the kind plus 0x40 for each direction above 1:
// direction 2 with kind 1 gives 0x45, direction 3 with kind 2 gives 0x86. The second value goes
// out before the first, low byte first. Kinds 2 and 3 send zeros whatever the values are, and
// kinds from 4 on are refused without a command.
const MotorCase kMotors[] = {
    {"Kind0", 1, 0x0102, 0x0304, 0, 1, {4, 0x04, 0x03, 0x02, 0x01}},
    {"Kind1Direction2", 2, 7, 9, 1, 1, {0x45, 9, 0, 7, 0}},
    {"Kind2ZeroValues", 3, 7, 9, 2, 1, {0x86, 0, 0, 0, 0}},
    {"Kind3ZeroValues", 1, 7, 9, 3, 1, {7, 0, 0, 0, 0}},
    {"Kind4Refused", 1, 7, 9, 4, 0, {}},
    {"Kind255Refused", 2, 7, 9, 255, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71MotorTest, ::testing::ValuesIn(kMotors),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Firmware (7).

struct FirmwareCase {
  const char *name;
  const char *profile;
  const char *version;             // at request bytes 96 to 99
  std::vector<uint32_t> refusals;  // CHECK CONDITION of E5, then of DB
  int result;
  std::vector<uint8_t> opcodes;  // the downloads sent
  int stores;
};
void PrintTo(const FirmwareCase &c, std::ostream *os) {
  *os << c.name;
}

class Zt71FirmwareTest : public Zt71CommandTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(Zt71FirmwareTest, DownloadsWithItsChecksum) {
  const FirmwareCase &c = GetParam();
  auto scanner = OpenModel(c.profile);
  InquiryBlock inquiry;
  std::memset(&inquiry, 0, sizeof inquiry);
  inquiry.length = kInquiryBlockLength;
  device->GetInquiryData(&inquiry);
  // The refusals go by position, the first for 0xE5 and the second for 0xDB, so a case can refuse
  // the fallback only together with the first request.
  if (c.refusals.size() > 0) scanner->InjectFault(Sense(0xE5, c.refusals[0]));
  if (c.refusals.size() > 1) scanner->InjectFault(Sense(0xDB, c.refusals[1]));
  auto request = std::make_unique<FirmwareRequest>();
  std::memset(request.get(), 0, sizeof *request);
  // Exactly four characters without a terminator, so each version in the table has to be four
  // characters long.
  std::memcpy(request->unused + 96, c.version, 4);
  const std::vector<uint8_t> image = tavrotest::ValidFirmwareImage(5);
  std::memcpy(request->image, image.data(), image.size());
  // The driver computes the checksum word itself.
  std::memset(request->image + tavrotest::kFirmwareImageChecksumAt, 0x55, 4);
  EXPECT_EQ(device->UpdateFirmware(request.get()), c.result);
  std::vector<uint8_t> opcodes;
  for (const auto &cdb : scanner->Commands())
    if (cdb[0] == 0xE5 || cdb[0] == 0xDB) {
      opcodes.push_back(cdb[0]);
      // The fallback differs from the first request in its opcode alone.
      EXPECT_EQ(cdb, (sim::Cdb{cdb[0], 0, 0, 0xFE, 0, 0}));
    }
  EXPECT_EQ(opcodes, c.opcodes);
  EXPECT_EQ(scanner->FirmwareStores(), c.stores);
  if (c.stores) {
    EXPECT_EQ(scanner->FirmwareImage(), image);
  }
  // The connection ends in every case.
  ASSERT_NE(zt71::m_Aspiemu, nullptr);
  EXPECT_FALSE(zt71::m_Aspiemu->IsOpen());
}

// 0xDB is sent only after 0xE5 was refused. An image below the floor fails before any download
// goes out, hence the empty opcode list for 1.06, while 1.07 itself is accepted.
const FirmwareCase kFirmware[] = {
    {"Stored", "zt71-58", "1.00", {}, 1, {0xE5}, 1},
    {"FallbackStored", "zt71-58", "1.00", {0x52000}, 1, {0xE5, 0xDB}, 1},
    // Refused by both requests: never a success.
    {"BothRefused", "zt71-58", "1.00", {0x52000, 0x52000}, 0, {0xE5, 0xDB}, 0},
    // The hardware variant of model ':' takes 1.07 and later only.
    {"VariantRefusesOldImage", "zt71-58hw", "1.06", {}, 0, {}, 0},
    {"VariantTakesTheFloor", "zt71-58hw", "1.07", {}, 1, {0xE5}, 1},
    {"VariantTakesNewer", "zt71-58hw", "2.00", {}, 1, {0xE5}, 1},
    {"OtherModelsHaveNoFloor", "zt71-85", "0.50", {}, 1, {0xE5}, 1},
};
INSTANTIATE_TEST_SUITE_P(Zt71, Zt71FirmwareTest, ::testing::ValuesIn(kFirmware),
                         [](const auto &info) { return std::string(info.param.name); });

// A null request has to be caught before either download is tried.
TEST_F(Zt71CommandTest, FirmwareWithoutRequestSendsNothing) {
  auto scanner = OpenModel("zt71-58");
  EXPECT_EQ(device->UpdateFirmware(nullptr), 0);
  EXPECT_TRUE(CommandsOf(*scanner, 0xE5).empty());
  EXPECT_TRUE(CommandsOf(*scanner, 0xDB).empty());
}

}  // namespace
}  // namespace zt71_test
