// The first start of the HX scanner of model 93 with an empty parameter memory, so that the
// start-up searches the film holder while the status poller asks the scanner back to back:
// the main window opens and is ready for the prescan, every time. The program's and the
// driver's clocks run at a twentieth, so that the poller's pauses inside its rounds and the
// start-up's waits take their share of real time as on the scanner. Five runs, each a start
// of its own (CTest starts each case as a process).
#include <gtest/gtest.h>

#include "journey_fixture.h"

namespace journey {
namespace {

class FirstStartJourney : public Journey, public ::testing::WithParamInterface<int> {};

TEST_P(FirstStartJourney, Hx93MainWindowOpensReadyForThePrescan) {
  setenv("TAVRO_TIME_SCALE", "0.05", 1);
  ASSERT_NO_FATAL_FAILURE(Start(Hx93()));
  if (IsSkipped()) return;
  ASSERT_TRUE(MainWindow);
  EXPECT_TRUE(MainWindow->IsShown());
  EXPECT_TRUE(TakeMessages().empty()) << "the start said something";
}

INSTANTIATE_TEST_SUITE_P(Runs, FirstStartJourney, ::testing::Range(1, 6),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return "Run" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace journey
