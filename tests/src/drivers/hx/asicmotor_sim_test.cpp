// Motor control of the HX chip layer against the simulated HX controller: speed curves,
// slope building and upload, feed distance, scan window, motor current, step factor and
// types, carriage moves with the home stop and the move counter, the stuck motor, and
// the phase tables.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include <string>
#include <vector>

#include "asicmotor.h"
#include "clock.h"
#include "hxsimfixture.h"

using tavro::simhx::Motor;

namespace {

// These tests run the motor functions against a simulated controller and check registers, uploaded
// tables, carriage position and the device's clock. A move depends on a slope table built from a
// speed curve, on step types and on a feed count, so the tests cover those parts first and whole
// moves after them. Several functions also take input from the shared AsicState or from registers
// written earlier, which is why many tests set these up before the call. The move tests start a
// move, wait for it, and then compare the position, the counter or the time spent.
class MotorTest : public HxSimTest {
 protected:
  // Uploads of a trace to one address.
  int UploadsTo(uint32_t address) const {
    int n = 0;
    for (const auto &u : dev_->BulkUploads()) n += u.address == address;
    return n;
  }
};

TEST(SpeedCurves, StrictlyIncreasingWithinTheirBounds) {
  for (int curve : {0, 1}) {
    const float *v = AsicSpeedCurve(curve);
    const int n = AsicSpeedCurveEntries(curve);
    EXPECT_EQ(n, curve == 0 ? 996 : 506);
    EXPECT_NEAR(v[0], 80.0f, 5.0f) << "curve " << curve;
    EXPECT_FLOAT_EQ(v[n - 1], curve == 0 ? 9019.0f : 2096.0f);
    for (int i = 1; i < n; ++i) ASSERT_GT(v[i], v[i - 1]) << "curve " << curve << " entry " << i;
  }
  // The slower curve ends at 2096, so a speed just below it still uses curve 1 and 2096 itself
  // goes to curve 0.
  EXPECT_EQ(AsicSpeedCurveFor(2095.0f), 1);
  EXPECT_EQ(AsicSpeedCurveFor(2096.0f), 0);
}

TEST_F(MotorTest, FastSlopeFor800StepsEndsIn1562OnBothAreas) {
  ASSERT_EQ(AsicSetStepFactor(1), 1);
  const int curve = AsicSpeedCurveFor(800.0f);
  ASSERT_EQ(curve, 1);
  int n = 0;
  ASSERT_GT(AsicBuildFastSlope(AsicSpeedCurve(curve), AsicSpeedCurveEntries(curve), 800.0f, 2, &n), 0);
  EXPECT_EQ(n % 4, 0);
  EXPECT_EQ(AsicState.fastStepType, 2u);
  // The shift binds tighter than the mask, so this reads bits 3 to 5 of the register.
  EXPECT_EQ(dev_->Register(0xA0) >> 3 & 7, 1) << "fast step type 2 has code 1";
  for (uint32_t address : {0x1000C000u, 0x10010000u}) {
    const std::vector<uint16_t> t = Slope(address, n);
    // At 800 steps/s with step type 2 an entry is 1000000 / 800 / 0.4 / 2 = 1562.5, cut to 1562.
    EXPECT_EQ(t.back(), 1562) << std::hex << address;
    EXPECT_EQ(t[0], static_cast<uint16_t>(1000000.0 / AsicSpeedCurve(1)[0] / 0.4 / 2)) << std::hex << address;
  }
  EXPECT_EQ(Reg16(174), static_cast<uint32_t>(n));
  EXPECT_EQ(Reg16(176), static_cast<uint32_t>(n));
  EXPECT_EQ(UploadsTo(0x10000000), 0) << "a fast slope leaves the scan areas alone";
}

// Small hand-made curves that show the table rules.
TEST_F(MotorTest, SlopeTableRules) {
  ASSERT_EQ(AsicSetStepFactor(1), 1);
  {
    SCOPED_TRACE("five entries are padded to eight with the fifth");
    // The last point lies above the target of 500, so the fifth entry belongs to the target speed:
    // 1000000 / 500 / 0.4 = 5000.
    const float curve[] = {100, 200, 300, 400, 10000};
    int n = 0;
    ASSERT_EQ(AsicBuildScanSlope(curve, 5, 500.0f, 1, &n), 8);
    const std::vector<uint16_t> t = Slope(0x10000000, 8);
    const std::vector<uint16_t> want = {25000, 12500, 8333, 6250, 5000, 5000, 5000, 5000};
    EXPECT_EQ(t, want);
    for (uint16_t reg : {164, 170, 172}) EXPECT_EQ(Reg16(reg), 8u) << reg;
    EXPECT_EQ(Slope(0x10004000, 8), want);
    EXPECT_EQ(Slope(0x10008000, 8), want);
    EXPECT_EQ(AsicState.lastStepValue, 5000);
    // The padding counts in the sum: the first four entries give 52083 and four times 5000 brings
    // it to 72083.
    EXPECT_EQ(AsicState.slopeSum, 25000u + 12500 + 8333 + 6250 + 4 * 5000);
    EXPECT_EQ(AsicState.lastStep, 5000u);
  }
  {
    SCOPED_TRACE("slow entries are capped at 0xFFFF");
    // Speeds 10 and 20 would need 250000 and 125000, which do not fit in 16 bits. The target of
    // 100 gives 25000, and three entries are padded to four.
    const float curve[] = {10, 20, 10000};
    int n = 0;
    ASSERT_EQ(AsicBuildFastSlope(curve, 3, 100.0f, 1, &n), 4);
    const std::vector<uint16_t> want = {0xFFFF, 0xFFFF, 25000, 25000};
    EXPECT_EQ(Slope(0x1000C000, 4), want);
  }
  {
    SCOPED_TRACE("a table holds at most 8192 entries");
    // The 9000 points run from 100 to 9099, all below the target of 9500, so the size limit is
    // what ends the table.
    std::vector<float> curve(9000);
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = 100.0f + static_cast<float>(i);
    int n = 0;
    EXPECT_EQ(AsicBuildFastSlope(curve.data(), 9000, 9500.0f, 1, &n), 8192);
    EXPECT_EQ(Reg16(174), 8192u);
  }
}

TEST_F(MotorTest, ScanSlopeAboveTheCurveUploadsNothing) {
  ASSERT_EQ(AsicSetStepFactor(1), 1);
  // Setting the step factor writes registers itself, so the trace is cleared to leave just what
  // the refused build does.
  dev_->ClearTrace();
  // The -1 shows whether a refused build touches the caller's count.
  int n = -1;
  EXPECT_EQ(AsicBuildScanSlope(AsicSpeedCurve(1), AsicSpeedCurveEntries(1), 2100.0f, 1, &n), 0);
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(dev_->BulkUploads().empty());
  EXPECT_TRUE(dev_->RegisterWrites().empty()) << "not even the step type";
}

TEST_F(MotorTest, ScanSlopeAlignsAndRewritesTheLinePeriod) {
  ASSERT_EQ(AsicSetStepFactor(1), 1);
  // The second point is far above both targets, so each table ends in the entry for its own target
  // speed.
  const float curve[] = {100, 10000};
  AsicState.linePeriod = 7750;
  AsicState.alignLinePeriod = 1;
  // Target 1000 steps/s: entry 2500; 7750 / 2500 = 3.1 -> 310 hundredths -> 7750.
  ASSERT_GT(AsicBuildScanSlope(curve, 2, 1000.0f, 1, nullptr), 0);
  EXPECT_EQ(AsicState.linePeriod, 7750u);
  EXPECT_NE(Reg24(125), 7750u) << "no image read runs: the register stays";
  // Target 3000 steps/s: entry 833; 7750 / 833 = 9.3037 -> 930 hundredths -> 7746.
  AsicState.imageReadRunning = 1;
  // The ratio is cut to hundredths before it is multiplied back: 930 * 833 / 100 = 7746.9, stored
  // as 7746. With an image read running the register follows the state.
  ASSERT_GT(AsicBuildScanSlope(curve, 2, 3000.0f, 1, nullptr), 0);
  EXPECT_EQ(AsicState.linePeriod, 7746u);
  EXPECT_EQ(Reg24(125), 7746u);
}

TEST_F(MotorTest, FeedDistance) {
  // Ramp lengths are divided by their step type. In the first case the scan ramp is 40 / 2 = 20
  // and twice the fast ramp is 2 * 80 / 2 = 80, which leaves 899 steps, or 1798 after scaling by
  // the step type. In the second case 100 steps cannot hold both, so just the scan ramp is taken
  // off and the fast feed stays off.
  const struct {
    const char *name;
    uint32_t scanType, fastType, s164, f174, d;
    uint32_t feed;
    int fast;
  } cases[] = {
      {"long feed on the fast slope", 2, 2, 40, 80, 1000, (1000 - 80 - 20 - 1) * 2, 1},
      {"shorter than both ramps: scan speed", 2, 2, 40, 80, 100, (100 - 20) * 2, 0},
      {"shorter than the scan ramp: no feed", 2, 2, 40, 80, 10, 0, 0},
      {"step types 1 and 4", 1, 4, 40, 80, 500, (500 - 40 - 40 - 1) * 4, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(AsicSetScanStepType(c.scanType), 1);
    ASSERT_EQ(AsicSetFastStepType(c.fastType), 1);
    // The feed is worked out from the ramp lengths in registers 164 and 174, so both must be
    // written before the distance is set.
    ASSERT_EQ(AsicWriteRegister16(164, static_cast<uint16_t>(c.s164)), 1);
    ASSERT_EQ(AsicWriteRegister16(174, static_cast<uint16_t>(c.f174)), 1);
    ASSERT_EQ(AsicSetFeedDistance(c.d), 1);
    EXPECT_EQ(Reg16(162), c.scanType);
    EXPECT_EQ(Reg24(61), c.feed);
    EXPECT_EQ(dev_->Register(2) >> 3 & 1, c.fast);
  }
}

TEST_F(MotorTest, ScanWindowFromSlopeAndFeed) {
  AsicState.tgLinePeriod = 7750;
  AsicState.lastStep = 1000;
  AsicState.slopeSum = 50000;
  ASSERT_EQ(AsicSetRegisterBits(12, 0, 4, 1), 1);  // k = 2
  ASSERT_EQ(AsicWriteRegister16(166, 0x50), 1);
  ASSERT_EQ(AsicSetFeedSteps(300), 1);
  ASSERT_EQ(AsicWriteRegister16(162, 2), 1);
  ASSERT_EQ(AsicSetFeedMode(0), 1);
  ASSERT_EQ(AsicSetScanWindow(), 1);
  // The phase is taken modulo two line periods, 2 * 7750 = 15500. Register 166 holds 80, one less
  // is 79, and 129000 % 15500 = 5000.
  EXPECT_EQ(Reg24(178), (79u * 1000 + 50000) % 15500);
  EXPECT_EQ(Reg24(181), (299u * 1000 + 50000) % 15500) << "the feed of 61-63 without the fast feed";
  ASSERT_EQ(AsicSetFeedMode(1), 1);
  ASSERT_EQ(AsicSetScanWindow(), 1);
  // With the fast feed on, the value 2 of register 162 replaces the feed of 300: (2 - 1) * 1000 +
  // 50000 = 51000, which leaves 4500.
  EXPECT_EQ(Reg24(181), (1u * 1000 + 50000) % 15500) << "register 162 with the fast feed";
}

TEST_F(MotorTest, MotorCurrentCodes) {
  const struct {
    uint8_t c[4];
    uint8_t x, y;
  } cases[] = {{{6, 6, 14, 14}, 0xFF, 0x05}, {{0, 0, 0, 0}, 0, 0}, {{0, 0, 0, 9}, 0x00, 0x03}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.c[0]) + "," + std::to_string(c.c[1]) + "," + std::to_string(c.c[2]) + "," +
                 std::to_string(c.c[3]));
    ASSERT_EQ(AsicSetMotorCurrent(c.c[0], c.c[1], c.c[2], c.c[3]), 1);
    EXPECT_EQ(dev_->Register(59), c.x);
    EXPECT_EQ(dev_->Register(60), c.y);
    EXPECT_EQ(dev_->Register(48) >> 5, 1);
    EXPECT_EQ(dev_->Register(53) & 0x1C, 0x1C);
    // For the code 9 this gives 9 >> 1 = 4, and for 14 it gives 7.
    EXPECT_EQ((dev_->Register(50) >> 2) & 7, (c.c[3] >> 1) & 7) << "register 50 bits 2-4 carry c4 bits 1-3";
  }
}

TEST_F(MotorTest, StepFactorAndStepTypes) {
  // The factor is the upper half of the value plus one: 0x030000 gives 3 + 1 = 4. The code is the
  // power of two, so 32 has code 5, while 33 is not a power of two and gets code 0.
  const struct {
    uint32_t k, factor;
    int code;
  } factors[] = {{0x000000, 1, 0},  {0x010000, 2, 1},  {0x030000, 4, 2}, {0x070000, 8, 3},
                 {0x0F0000, 16, 4}, {0x1F0000, 32, 5}, {0x200000, 33, 0}};
  for (const auto &f : factors) {
    SCOPED_TRACE(f.k);
    ASSERT_EQ(AsicSetStepFactorFromDpi(f.k), 1);
    EXPECT_EQ(AsicState.stepFactor, f.factor);
    EXPECT_EQ(dev_->Register(28) & 7, f.code);
  }
  const struct {
    uint32_t type;
    int code;
  } types[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {3, 1}};
  // Type 3 gets the same register code as type 2, but the state keeps the 3 it was given.
  for (const auto &t : types) {
    ASSERT_EQ(AsicSetScanStepType(t.type), 1);
    ASSERT_EQ(AsicSetFastStepType(t.type), 1);
    EXPECT_EQ(dev_->Register(0xA0) & 7, t.code) << t.type;
    EXPECT_EQ(dev_->Register(0xA0) >> 3 & 7, t.code) << t.type;
    EXPECT_EQ(AsicState.scanStepType, t.type);
  }
}

TEST_F(MotorTest, CarriageForwardThenHomeMoveWithTheCounter) {
  ASSERT_EQ(AsicMoveMotor(1666.67f, 2400, 1), 1);
  EXPECT_TRUE(dev_->MotorBusy());
  // The mask takes bits 2 to 4. Bit 2 is clear for the forward direction, bits 3 and 4 are the
  // fast feed and the power.
  EXPECT_EQ(dev_->Register(2) & 0x1C, 0x18) << "forward, fast feed, power on";
  ASSERT_EQ(AsicWaitMotorStop(), 1);
  EXPECT_NEAR(dev_->Position(Motor::Carriage), 2400.0, 0.5);
  EXPECT_EQ(dev_->LastMotor(), Motor::Carriage);

  // The device's own time: the waits of the driver alone, however slow the machine.
  const uint64_t before = tavro::clock::SimulatedTimeUs();
  // The request is far longer than the 2400 steps back to home, so the sensor has to end the move
  // and not the feed count.
  ASSERT_EQ(AsicMoveMotor(1666.67f, 40000, 0), 1);
  ASSERT_EQ(AsicWaitMotorStop(), 1);
  const uint64_t took = (tavro::clock::SimulatedTimeUs() - before) / 1000;
  EXPECT_NEAR(dev_->Position(Motor::Carriage), 0.0, 0.01) << "the home sensor stopped it";
  EXPECT_LT(took, 3000u) << "2400 steps at about 1667 steps/s, not the 24 s of 40000";
  EXPECT_GT(took, 1000u);
  uint8_t low = 0, high = 0;
  ASSERT_EQ(AsicReadRegister(264, &low), 1);
  ASSERT_EQ(AsicReadRegister(265, &high), 1);
  // The counter runs in quarter steps with its low byte in register 264: 2400 steps read as 9600,
  // which is 0x80 in 264 and 0x25 in 265.
  EXPECT_EQ((high * 256 + low) / 4, 2400);
  int home = 0;
  ASSERT_EQ(AsicReadInput3(&home), 1);
  EXPECT_EQ(home, 1);
}

TEST_F(MotorTest, MissingHomeSensorRunsTheWholeFeed) {
  // The carriage starts 100 steps from its stop, but without the sensor the motor goes on until
  // the 3000 steps are used up.
  dev_->SetPosition(Motor::Carriage, 100);
  dev_->SetMissingHome(true);
  ASSERT_EQ(AsicMoveMotor(2000.0f, 3000, 0), 1);
  ASSERT_EQ(AsicWaitMotorStop(), 1);
  EXPECT_EQ(dev_->Position(Motor::Carriage), 0.0) << "the carriage rests at its stop";
  uint32_t counter = 0;
  ASSERT_EQ(AsicReadRegister24(264, &counter), 1);  // 264, 265, 266: low byte first
  // The 24-bit read puts the first register in the top byte, while this counter has its low byte
  // there, so the outer bytes are swapped. 3000 steps are 12000 quarter steps, 0x002EE0, and
  // arrive as 0xE02E00.
  const uint32_t steps = ((counter & 0xFF) << 16 | (counter & 0xFF00) | counter >> 16) / 4;
  EXPECT_EQ(steps, 3000u);
  int home = 1;
  ASSERT_EQ(AsicReadInput3(&home), 1);
  EXPECT_EQ(home, 0);
}

TEST_F(MotorTest, FeedZeroStopsAMove) {
  ASSERT_EQ(AsicMoveMotor(1000.0f, 20000, 1), 1);
  // At 1000 steps/s 100 ms cover about 100 steps at most, fewer while the motor speeds up, so the
  // bounds below are wide.
  DelayMs(100);
  EXPECT_TRUE(dev_->MotorBusy());
  ASSERT_EQ(AsicSetFeedSteps(0), 1);
  // This is checked before any wait, because a feed of zero has to stop the motor at once.
  EXPECT_FALSE(dev_->MotorBusy());
  const double at = dev_->Position(Motor::Carriage);
  EXPECT_GT(at, 10.0);
  EXPECT_LT(at, 200.0);
  ASSERT_EQ(AsicWaitMotorIdle(), 1);
}

TEST_F(MotorTest, IdleWaitReadsTheStatusAgainAtOnce) {
  ASSERT_EQ(AsicMoveMotor(1666.67f, 2400, 1), 1);
  dev_->ClearTrace();
  const uint64_t before = tavro::clock::SimulatedTimeUs();
  ASSERT_EQ(AsicWaitMotorIdle(), 1);
  const double waitedMs = static_cast<double>(tavro::clock::SimulatedTimeUs() - before) / 1000.0;
  ASSERT_GT(waitedMs, 500.0) << "the move runs for over a second";
  int reads = 0;
  // Adds one for each status read in the trace, which is cleared after the move starts so that its
  // own requests are left out.
  for (const auto &r : dev_->Requests()) reads += !r.write && r.request == 0x18E && r.index == 0x0122;
  // Nothing but the reads' own round trips passes between them: several reads in every
  // millisecond of the device's time, where a pause of a millisecond between them would
  // leave one at most.
  EXPECT_GT(reads / waitedMs, 4.0) << reads << " status reads in " << waitedMs << " ms";
}

TEST_F(MotorTest, StuckMotorWaitGivesUpAfterItsLimit) {
  dev_->SetStuckMotor(true);
  // The move is just 100 steps long, so a wait of a minute can come from nothing but the motor
  // staying busy.
  ASSERT_EQ(AsicMoveMotor(1666.67f, 100, 1), 1);
  // The limit runs on the device's clock: the wait ends a read after 60000 ms of it, each
  // read taking its round trip of that clock.
  const uint64_t before = tavro::clock::SimulatedTimeUs() / 1000;
  EXPECT_EQ(AsicWaitMotorIdle(), 0);
  const uint64_t waited = tavro::clock::SimulatedTimeUs() / 1000 - before;
  EXPECT_GE(waited, 60000u);
  EXPECT_LT(waited, 61000u);
  EXPECT_EQ(dev_->Position(Motor::Carriage), 0.0);
}

// In real time the reads of the wait leave the processor free: each is a round trip to the
// controller, in which the host waits in the system.
TEST_F(MotorTest, IdleWaitInRealTimeLeavesTheProcessorFree) {
  // The destructor puts the scale back even when a failed ASSERT leaves the test early, so later
  // tests do not run in real time.
  struct RealTime {
    RealTime() { tavro::clock::SetTimeScale(1); }
    ~RealTime() { tavro::clock::SetTimeScale(0); }
  } realTime;
  ASSERT_EQ(AsicMoveMotor(1666.67f, 400, 1), 1);
  const auto threadCpu = [] {
    timespec t{};
    // This clock counts the processor time of the calling thread alone, so other threads and
    // programs do not disturb the comparison with the wall clock.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  };
  const auto wallBefore = std::chrono::steady_clock::now();
  const double cpuBefore = threadCpu();
  ASSERT_EQ(AsicWaitMotorIdle(), 1);
  const double cpu = threadCpu() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  // The move should take roughly 0.24 s, so 0.1 s shows that real time passed and that the ratio
  // below means something.
  EXPECT_GT(wall, 0.1) << "400 steps at about 1667 steps/s";
  EXPECT_LT(cpu, 0.5 * wall) << "the wait kept a processor busy";
  EXPECT_NEAR(dev_->Position(Motor::Carriage), 400.0, 0.5);
}

TEST_F(MotorTest, FailedStatusReadEndsTheWait) {
  ASSERT_EQ(AsicMoveMotor(1666.67f, 2000, 1), 1);
  // This is the request the idle wait uses for its status. A failed read must give 0 and not be
  // taken as a motor that is still busy or already idle.
  dev_->FailRequest(0x18E);
  EXPECT_EQ(AsicWaitMotorIdle(), 0);
}

TEST_F(MotorTest, PhaseTables) {
  // Each table has 64 words, and a value stands at the start of each group with zeros after it: 16
  // values in groups of 4 for B, 8 values in groups of 8 for C. In B entry 4 is 37 and entries 5
  // to 7 are 0.
  const struct {
    const char *name;
    int (*write)();
    std::vector<uint16_t> values;
    int group;
    uint8_t select;
  } cases[] = {
      {"B", AsicWriteMotorTableB, {34, 37, 40, 12, 8, 5, 2, 3, 18, 21, 24, 60, 56, 53, 50, 51}, 4, 5},
      {"C", AsicWriteMotorTableC, {12, 4, 6, 2, 3, 1, 9, 8}, 8, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the trace for each case makes the single upload and the request order below belong
    // to this table.
    dev_->ClearTrace();
    ASSERT_EQ(c.write(), 1);
    const auto uploads = dev_->BulkUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].address, 0x1000A00u);
    ASSERT_EQ(uploads[0].data.size(), 128u);
    const std::vector<uint16_t> t = Slope(0x1000A00, 64);
    for (size_t i = 0; i < t.size(); ++i)
      EXPECT_EQ(t[i], i % c.group == 0 ? c.values[i / c.group] : 0) << "entry " << i;
    EXPECT_EQ(dev_->Register(187), 0);
    EXPECT_EQ(dev_->Register(188), c.select);
    EXPECT_EQ(dev_->Register(13), 128);
    EXPECT_EQ(dev_->Register(2) & 0x10, 0x10);
    EXPECT_EQ(dev_->Register(8) & 0x20, 0x20);
    // Register 188 goes before the upload, register 13 after the word exchange.
    const auto requests = dev_->Requests();
    // An index stays 0 when its request is not found. The comparisons then fail for a missing word
    // exchange, and the upload itself was already required above.
    size_t upload = 0, word6 = 0, word5 = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      if (requests[i].request == 0x82) upload = i;
      if (requests[i].request == 0x8B && requests[i].index == 6) word6 = i;
      if (requests[i].request == 0x8A && requests[i].index == 5) word5 = i;
    }
    EXPECT_LT(upload, word6);
    EXPECT_LT(word6, word5);
    EXPECT_EQ(requests.back().request, 0x83u);
    // The request carries the register number and then the value, so the last thing sent is 128 to
    // register 13.
    EXPECT_EQ(requests.back().data, (std::vector<uint8_t>{13, 128}));
  }
}

}  // namespace
