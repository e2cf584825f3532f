// A start on a ZT71 or ZM41QK scanner that stays "becoming ready" (sense 02/04/01 on every
// status read) for ever: the driver's status request then waits for the scanner without
// end, holding the scanner in the status poller. The main window does not wait for it: the
// start ends within its bound with the start-up error, which says that the scanner could
// not be started, and the program closes. Both clocks run at a hundredth, so that the
// driver's and the start-up's waits take their share of real time.
#include <gtest/gtest.h>

#include <chrono>

#include "clock.h"
#include "journey_fixture.h"

namespace journey {
namespace {

// A journey whose start ends by itself: how long it took, and what the program said.
class ClosingStartJourney : public Journey {
 protected:
  // Real seconds from the start until the program closed by itself, or -1 when the case is
  // skipped; a start that fails or does not close within closeMs fails the case.
  double SecondsUntilClosed(const StartOptions &options, int closeMs) {
    const auto start = std::chrono::steady_clock::now();
    Start(options);
    if (HasFatalFailure() || IsSkipped()) return -1;
    EXPECT_TRUE(PumpUntil([] { return !MainWindow; }, closeMs)) << "the program did not close";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The texts of the boxes the program showed, in their order.
  std::vector<std::string> ShownTexts() {
    std::vector<std::string> texts;
    for (const auto &box : TakeMessages()) texts.push_back(box.text);
    return texts;
  }
};

class StuckReadyJourney : public ClosingStartJourney, public ::testing::WithParamInterface<ScannerRow> {};

TEST_P(StuckReadyJourney, StartEndsWithTheStartupErrorWithinItsBound) {
  constexpr double kScale = 0.01;
  setenv("TAVRO_TIME_SCALE", "0.01", 1);
  const double seconds = SecondsUntilClosed(NeverReady(GetParam().options()), 60000);
  if (HasFailure() || IsSkipped()) return;
  ASSERT_EQ(tavro::clock::TimeScale(), kScale);
  // The start-up's two minutes of clock for the scanner's first answer, its wait for the
  // poller's last request, and the window's wait for the scanner.
  EXPECT_LT(seconds, 200 * kScale + 10) << "the start took longer than its bound";
  const std::vector<std::string> texts = ShownTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("could not be started"), std::string::npos) << texts[0];
}

INSTANTIATE_TEST_SUITE_P(Scanners, StuckReadyJourney, ::testing::Values(kZt7158SlideRow, kZm41qk44Row),
                         RowName);

}  // namespace
}  // namespace journey

namespace journey {
namespace {

// A start that fails, on a fault of each kind a person's scanner may have: the one message
// names the cause in words a person can act on, with the scanner's error word after it in
// brackets where there is one.
struct StartCauseRow {
  const char *name;
  StartOptions (*scanner)();
  const char *fault;  // the profile's fault lines
  const char *message;
};
void PrintTo(const StartCauseRow &row, std::ostream *os) {
  *os << row.name;
}

class StartCauseJourney : public ClosingStartJourney, public ::testing::WithParamInterface<StartCauseRow> {};

TEST_P(StartCauseJourney, TheStartFailureNamesItsCause) {
  const StartCauseRow &row = GetParam();
  StartOptions options = row.scanner();
  options.profile += row.fault;
  options.scannerAnswers = false;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_TRUE(PumpUntil([] { return !MainWindow; }, 60000)) << "the program did not close";

  EXPECT_EQ(ShownTexts(), std::vector<std::string>{row.message});
}

constexpr const char *kHxNotReadied =
    "The scanner could not be started. (0) Cause: the scanner answered, but it did not complete its start-up "
    "(a motor or the image sensor did not respond); please switch the scanner off and on again";
// The same cause after a status request of the start whose film step did not complete: the
// scanner's word is the driver's internal fault.
constexpr const char *kHxStatusNotReadied =
    "The scanner could not be started. (279552) Cause: the scanner answered, but it did not complete its "
    "start-up (a motor or the image sensor did not respond); please switch the scanner off and on again";

StartOptions Hx95() {
  StartOptions o = Hx93();
  o.profile = "profile = hx-95\nscene = negative-135\ninsert_strip = 1\n";
  o.model = 95;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StartCauseJourney,
    ::testing::Values(
        // Opened, then "becoming ready" to every status request for the start's two minutes.
        StartCauseRow{
            "Zk58BusyOnStatus", Zk5865, "fault = check-condition sense=02/04/01 on=0xdd times=forever\n",
            "The scanner could not be started. (132097) Cause: the scanner was still getting ready after "
            "120 s; please start the program again when it is ready (0x20401)"},
        StartCauseRow{
            "Zt71BusyOnStatus", Zt7158Slide, "fault = check-condition sense=02/04/01 on=0xdd times=forever\n",
            "The scanner could not be started. (132097) Cause: the scanner was still getting ready after "
            "120 s; please start the program again when it is ready (0x20401)"},
        // "Becoming ready" to every command: the find meets it at once.
        StartCauseRow{"Zk58BusyOnEveryCommand", Zk5865,
                      "fault = check-condition sense=02/04/01 times=forever\n",
                      "The scanner could not be started. Cause: the scanner was still getting ready; please "
                      "start the program again when it is ready (0x20401)"},
        StartCauseRow{"Hx93FailsAfterThreeAnswers", Hx93, "fault = request-fails after=3 times=forever\n",
                      "The scanner could not be started. Cause: the connection to the scanner failed; please "
                      "check that it is connected and switched on (0xFFFFFFFF)"},
        StartCauseRow{
            "Hx95", Hx95, "",
            "The scanner could not be started. Cause: this scanner model is not supported (0x52500)"},
        // The scanner answers all the while, but its open cannot complete: a motor that
        // never comes to rest, at the first move or after two, or image data that never
        // comes. The connection is not the cause.
        StartCauseRow{"Hx93StuckMotor", Hx93, "fault = stuck-motor\n", kHxNotReadied},
        StartCauseRow{"Hx93MotorSticksAfterTwoMoves", Hx93, "fault = stuck-motor after=2\n", kHxNotReadied},
        StartCauseRow{"Hx93DataNeverReady", Hx93, "fault = data-never-ready\n", kHxNotReadied},
        StartCauseRow{"NoScanner", Zk5865, "devices = 0\n",
                      "The scanner could not be started. Cause: no scanner was found"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey

namespace journey {
namespace {

// The staged hx-93 whose motor sticks after a number of moves that end as they should: at
// the first focus move, the second, or the carriage's last move before the lamp's warm-up,
// or a move of a first open's search of the holder's positions. On the staged scanner that
// was opened before (hx-stored) the open takes those positions from its memory and makes
// fewer moves: the tenth is then the first film step, in a status request after the open,
// which fails with the driver's internal fault while the next request answers. The start
// ends with the one message that the scanner did not complete its start-up, and
// within one of the motor's limits after the stuck move, not that limit for every move
// the open has still to make. The clocks run at a twentieth, so that the driver's limits
// take their share of real time: the stuck move comes within the open's first seconds,
// and the start may take its 90 s after it plus the program's own start in real time.
struct StuckMotorRow {
  const char *name;
  int movesBefore;
  const char *profile = "hx-93";
  const char *message = kHxNotReadied;
};
void PrintTo(const StuckMotorRow &row, std::ostream *os) {
  *os << row.name;
}

class StuckMotorJourney : public ClosingStartJourney, public ::testing::WithParamInterface<StuckMotorRow> {};

TEST_P(StuckMotorJourney, StartEndsWithinOneMotorLimitOfTheStuckMove) {
  constexpr double kScale = 0.05;
  constexpr double kClockSeconds = 10 + 90;  // the moves before the stuck one, and its bound
  constexpr double kProgramSeconds = 12;     // the program's own start, in real time
  setenv("TAVRO_TIME_SCALE", "0.05", 1);
  StartOptions options = Staged(GetParam().profile, 500);
  ASSERT_FALSE(options.profile.empty());
  options.profile += "fault = stuck-motor after=" + std::to_string(GetParam().movesBefore) + "\n";
  options.scannerAnswers = false;
  const double seconds = SecondsUntilClosed(options, 120000);
  if (HasFailure() || IsSkipped()) return;
  ASSERT_EQ(tavro::clock::TimeScale(), kScale);
  EXPECT_LT(seconds, kClockSeconds * kScale + kProgramSeconds) << "the start took longer than its bound";
  EXPECT_EQ(ShownTexts(), std::vector<std::string>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(
    Moves, StuckMotorJourney,
    ::testing::Values(StuckMotorRow{"AfterOneMove", 1}, StuckMotorRow{"AfterTwoMoves", 2},
                      StuckMotorRow{"AfterFiveMoves", 5}, StuckMotorRow{"AfterTenMoves", 10},
                      StuckMotorRow{"StoredAfterTenMoves", 10, "hx-stored", kHxStatusNotReadied}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey
