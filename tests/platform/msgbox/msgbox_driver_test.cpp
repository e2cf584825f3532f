// A driver library's message boxes reach the presenter of the program that loaded it: the
// library is linked as the staged drivers are, with its own copy of the static layers.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "driverlibrary.h"
#include "msgbox.h"

using namespace tavro::msgbox;

namespace {

constexpr int kShowBox = 1;
constexpr int kShownCount = 2;
constexpr int kNothing = 3;

const char kOldFirmware[] = "Your firmware is old , please download new firmware and update it .";

}  // namespace

TEST(MsgBoxDriverTest, DriverBoxReachesTheProgramsPresenter) {
  DriverLibrary driver(BOX_DRIVER_PATH);
  ASSERT_TRUE(driver.Loaded()) << driver.Error();
  Recorder recorder({kIdCancel});
  const uint64_t ownBefore = ShownCount();
  EXPECT_EQ(driver.Io(kShowBox, const_cast<char *>(kOldFirmware)), kIdCancel);
  const auto requests = recorder.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, kOldFirmware);
  EXPECT_EQ(requests[0].caption, "TavroScope5");
  EXPECT_EQ(requests[0].style, kOk | kTopmost);
  // Each program and library counts its own boxes: the driver's is not the program's.
  EXPECT_EQ(driver.Io(kShownCount, nullptr), 1);
  EXPECT_EQ(ShownCount(), ownBefore);
}

// A driver's thread asks for a box while the window thread calls the driver and so waits at
// its gate: the wait shows the box, the driver's command ends with the answer, and the window
// thread's command runs after it.
TEST(MsgBoxDriverTest, WindowThreadWaitingAtTheGateShowsTheDriversBox) {
  DriverLibrary driver(BOX_DRIVER_PATH);
  ASSERT_TRUE(driver.Loaded()) << driver.Error();
  std::vector<Request> shown;
  std::promise<void> queued;
  SetWindowPresenter(
      [&](const Request &r) {
        shown.push_back(r);
        return kIdCancel;
      },
      [&] {
        queued.set_value();
        return true;
      });
  int answer = 0;
  std::thread worker([&] { answer = driver.Io(kShowBox, const_cast<char *>(kOldFirmware)); });
  // The worker holds the gate until its box is answered.
  queued.get_future().wait();
  EXPECT_EQ(driver.Io(kNothing, nullptr), 1);
  worker.join();
  SetWindowPresenter(nullptr, nullptr);
  EXPECT_EQ(answer, kIdCancel);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, kOldFirmware);
}
