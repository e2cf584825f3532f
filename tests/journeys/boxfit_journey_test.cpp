// Message boxes that would be taller than the screen, met through the staged program: a
// scan to a picture folder whose path is about 5,000 characters long is refused with a box
// that lies on the 1,024-pixel-high screen; the person reads it, clicks its OK with the
// mouse and the box closes; the path in the box is cut in its middle, its start and its
// last name kept with the cause, and the program's log keeps the whole path. And the cause a
// box tells of a scan whose read the scanner answered short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "boxesonthescreen.h"
#include "journey_fixture.h"

namespace journey {
namespace {

class LongPathBoxJourney : public Journey {
 protected:
  static constexpr int kDeepNames = 25;
  // Makes (or, with `make` false, removes) the folders below `base` one name at a time, as
  // a person's file manager does: the whole path is too long for a call that takes it.
  static fs::path DeepFolder(const fs::path &base, bool make) {
    std::vector<int> folders{::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC)};
    fs::path path = base;
    for (int i = 0; i < kDeepNames && folders.back() >= 0; ++i) {
      const std::string name = Name(i);
      if (make) ::mkdirat(folders.back(), name.c_str(), 0755);
      folders.push_back(::openat(folders.back(), name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
      path /= name;
    }
    for (size_t i = folders.size() - 1; i > 0; --i) {
      if (folders[i] >= 0) ::close(folders[i]);
      if (!make) ::unlinkat(folders[i - 1], Name(static_cast<int>(i - 1)).c_str(), AT_REMOVEDIR);
    }
    if (folders[0] >= 0) ::close(folders[0]);
    return path;
  }
  // The folder names: 200 characters each, the last one a name of its own to look for.
  static std::string Name(int i) {
    if (i == kDeepNames - 1) return "last-folder-" + std::string(188, 'z');
    return std::string(200, static_cast<char>('a' + i % 25));
  }
  void TearDown() override {
    DeepFolder(m_pictures, false);
    Journey::TearDown();
  }
};

TEST_F(LongPathBoxJourney, TheBoxOfAFiveThousandCharacterPathLiesOnTheScreenAndItsOkClosesIt) {
  StartOptions options = Zk5865();
  fs::create_directories(m_pictures);
  const fs::path folder = DeepFolder(m_pictures, true);
  ASSERT_GE(folder.string().size(), size_t{5000});
  ASSERT_GT(folder.string().size(), size_t{PATH_MAX});
  options.texts = {{"Directory", folder.string()}};
  options.boxesOnTheWindow = true;
  std::unique_ptr<BoxesOnTheScreen> person;
  options.toolkitStarted = [&person] { person = std::make_unique<BoxesOnTheScreen>(); };
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  Click(ToolButton(toolmain::ToolButton::Scan));
  ASSERT_TRUE(PumpUntil([&] { return !person->Seen().empty(); }, 60000)) << "the scan said nothing";
  EXPECT_TRUE(PumpUntil([&] { return !person->BoxOpen(); }, 30000)) << "the box stayed";
  EXPECT_FALSE(person->Forced()) << "the clicks on OK did not close the box";
  EXPECT_TRUE(
      PumpUntil([&] { return ToolButton(toolmain::ToolButton::Scan)->IsEnabled() && !ModalDialog(); }, 60000))
      << "the program was not ready again";
  Pump(500);  // a box told twice would show now

  ASSERT_EQ(person->Seen().size(), 1u);
  const SeenBox &box = person->Seen()[0];
  const int screen = wxGetDisplaySize().GetHeight();
  ASSERT_EQ(screen, 1024);
  EXPECT_LE(box.bottom, screen) << "the box is taller than the screen";
  EXPECT_GT(box.okY, 0);
  EXPECT_LT(box.okY, screen) << "the OK button is off the screen";
  std::string text = box.text;
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  const std::string start = "The folder " + (m_pictures / Name(0)).string();
  EXPECT_EQ(text.rfind(start, 0), 0u) << text;
  const std::string end = "/" + Name(kDeepNames - 1) +
                          " cannot be written to: its path is too long (ENAMETOOLONG). Please choose another "
                          "folder.";
  ASSERT_GE(text.size(), end.size()) << text;
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_NE(text.find("..."), std::string::npos) << "the path was not cut in its middle";
  // The log keeps the whole path (it writes every character outside ASCII as "_"; the path
  // has none).
  EXPECT_NE(ReadText(m_work / "Debug.log").find(folder.string()), std::string::npos)
      << "the log lost the whole path";

  Menu(kMenuExit);
  EXPECT_TRUE(PumpUntil([] { return !MainWindow; }, 20000)) << "the program did not close";
}

// The scanner answers the scan's first read after its start (the calibration lines, the
// 25th read of the program's start, prescan and scan on zk58-65) with fewer bytes than
// asked and goes on answering: the scan ends with the one message that the exchange broke
// off, not that the connection failed; no picture is written and the program is ready
// again.
TEST_F(Journey, AShortAnswerAtTheScansFirstReadIsToldAsTheExchangeBrokenOff) {
  StartOptions options = Zk5865();
  // The start and the prescan read 23 times (the prescan's three passes: a geometry read
  // before each start and the calibration and image reads after it); the 24th is the
  // geometry read of the scan.
  options.profile += "fault = short-read on=0x08 after=24 bytes=100\n";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const auto before = Pictures();
  const auto boxes = RunUntilTold(toolmain::ToolButton::Scan);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(
      boxes[0].text,
      "The scan failed: the exchange with the scanner broke off: it answered out of step; please switch the "
      "scanner off and on again (0xB4B00).");
  EXPECT_EQ(Pictures(), before) << "a picture was written";
}

}  // namespace
}  // namespace journey
