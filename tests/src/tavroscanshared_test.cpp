// A run's failure as its dialog tells it: a message box that a driver library showed during
// the run is the driver's word, not the program's, so the program's cause is still told
// after it; a box of the program's own counts as the cause said.
#include "tavroscanshared.h"

#include <gtest/gtest.h>

#include <string>

#include "driverlibrary.h"
#include "msgbox.h"

namespace {

constexpr int kShowBox = 1;  // the box driver's command that shows the text it is given

}  // namespace

TEST(RunFailureTest, ADriversBoxLeavesTheProgramsCauseToTellAndAnOwnBoxSaysIt) {
  DriverLibrary driver(BOX_DRIVER_PATH);
  ASSERT_TRUE(driver.Loaded()) << driver.Error();
  tavro::msgbox::Recorder boxes;
  std::string cause = "left over";
  ClearRunFailure();
  driver.Io(kShowBox,
            const_cast<char *>("Your firmware is old , please download new firmware and update it ."));
  EXPECT_FALSE(TakeRunFailure(&cause)) << "the driver's box hid the program's cause";
  EXPECT_EQ(cause, "");
  ClearRunFailure();
  tavro::msgbox::Show("The prescan failed.", "TavroScope", tavro::msgbox::kOk);
  EXPECT_TRUE(TakeRunFailure(&cause));
  EXPECT_EQ(boxes.Count(), 2u);
}
