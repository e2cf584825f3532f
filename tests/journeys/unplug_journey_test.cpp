// A person's scanner is unplugged while it delivers a scan: the scan dialog says that the
// scan failed because the connection to the scanner failed, with the driver's error word of
// the lost device, and the main window, whose status poll then finds no scanner, says that
// the scanner stopped answering, not that it could not be started, with the same cause, and
// closes. Neither message is the disk-full text, and no picture is written.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "journey_fixture.h"
#include "tavrolang.h"

namespace journey {
namespace {

class UnplugJourney : public Journey {};

TEST_F(UnplugJourney, AScannerUnpluggedMidScanSaysTheLostScanner) {
  StartOptions options = Zk5865();
  // The prescan of this profile reads 22 image blocks and the scan after it 11: the 27th
  // image read lies in the middle of the scan's, and the device goes with it.
  options.profile += "fault = disappear on=0x08 after=27\n";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const auto before = Pictures();
  Click(ToolButton(toolmain::ToolButton::Scan));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 2 && !MainWindow; }, 120000))
      << m_boxes->Count() << " messages, the main window " << (MainWindow ? "open" : "closed");
  const std::string diskFull = LangText("Disk_Full").utf8_string();
  // The scan dialog says its end when its thread has ended, the main window the lost
  // scanner at its next tick after that thread let the status poll in: either may come
  // first.
  std::set<std::string> texts;
  for (const auto &box : TakeMessages()) {
    EXPECT_NE(box.text, diskFull);
    texts.insert(box.text);
  }
  const std::string cause =
      "the connection to the scanner failed; please check that it is connected and switched on (0x40800)";
  EXPECT_EQ(texts, (std::set<std::string>{
                       "The scan failed: " + cause + ".",
                       "The scanner stopped answering. Cause: " + cause,
                   }));
  EXPECT_EQ(Pictures(), before) << "a picture was written";
}

}  // namespace
}  // namespace journey
