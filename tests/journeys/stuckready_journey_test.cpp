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

class StuckReadyJourney : public Journey, public ::testing::WithParamInterface<ScannerRow> {};

TEST_P(StuckReadyJourney, StartEndsWithTheStartupErrorWithinItsBound) {
  constexpr double kScale = 0.01;
  setenv("TAVRO_TIME_SCALE", "0.01", 1);
  StartOptions options = NeverReady(GetParam().options());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_EQ(tavro::clock::TimeScale(), kScale);
  ASSERT_TRUE(PumpUntil([] { return !MainWindow; }, 60000)) << "the program did not close";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The start-up's two minutes of clock for the scanner's first answer, its wait for the
  // poller's last request, and the window's wait for the scanner.
  EXPECT_LT(seconds, 200 * kScale + 10) << "the start took longer than its bound";
  std::vector<std::string> texts;
  for (const auto &box : TakeMessages()) texts.push_back(box.text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("could not be started"), std::string::npos) << texts[0];
}

INSTANTIATE_TEST_SUITE_P(Scanners, StuckReadyJourney, ::testing::Values(kZt7158SlideRow, kZm41qk44Row),
                         RowName);

}  // namespace
}  // namespace journey
