// A person's scanner is unplugged while it delivers a scan: the scan dialog says that the
// scan failed with the driver's error word of the lost device, and the main window, whose
// status poll then finds no scanner, says that the connection was lost before it closes.
// Neither message is the start-up failure nor the disk-full text, and no picture is
// written.
#include <gtest/gtest.h>

#include "journey_fixture.h"
#include "tavrolang.h"

namespace journey {
namespace {

class UnplugJourney : public Journey {};

TEST_F(UnplugJourney, AScannerUnpluggedMidScanSaysTheLostScanner) {
  StartOptions options = Zk5865();
  // The prescan of this profile reads 21 to 25 image blocks and the scan after it more
  // than five: the 27th image read is one of the scan's, and the device goes with it.
  options.profile += "fault = disappear on=0x08 after=27\n";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const auto before = Pictures();
  Click(ToolButton(toolmain::ToolButton::Scan));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 2 && !MainWindow; }, 120000))
      << m_boxes->Count() << " messages, the main window " << (MainWindow ? "open" : "closed");
  const std::string startFailed = LangText("Dialog_Init_ErrorMsg").utf8_string();
  const std::string diskFull = LangText("Disk_Full").utf8_string();
  const std::vector<tavro::msgbox::Request> shown = TakeMessages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "The scan failed: the scanner reported error 0x40800.");
  EXPECT_EQ(shown[1].text, "The connection to the scanner was lost: the scanner reported error 0x40800.");
  for (const auto &box : shown) {
    EXPECT_EQ(box.text.find(startFailed), std::string::npos) << box.text;
    EXPECT_NE(box.text, diskFull);
  }
  EXPECT_EQ(Pictures(), before) << "a picture was written";
}

}  // namespace
}  // namespace journey
