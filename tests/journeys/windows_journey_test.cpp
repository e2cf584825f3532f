// A person's whole run of the staged program in English and in Japanese: start, prescan,
// scan and exit from the menu. What the toolkit prints on the standard error output while
// the program runs is captured: a control given less room than its parts makes GTK print
// a warning or a critical, and none may appear. After the prescan the screen with the main
// window and its panels is written to build/screenshots/ (what a person sees).
#include <gtest/gtest.h>

#include "journey_fixture.h"
#include "screengrab.h"

namespace journey {
namespace {

constexpr int kMenuExit = 1307;

// The toolkit's warnings and criticals of a captured error output, one a line.
std::string ToolkitComplaints(const std::string &err) {
  std::string found;
  size_t at = 0;
  while (at < err.size()) {
    const size_t end = std::min(err.find('\n', at), err.size());
    const std::string line = err.substr(at, end - at);
    if (line.find("-CRITICAL") != std::string::npos || line.find("-WARNING") != std::string::npos)
      found += line + "\n";
    at = end + 1;
  }
  return found;
}

class WholeRunJourney : public Journey, public ::testing::WithParamInterface<const char *> {};

TEST_P(WholeRunJourney, PrintsNoToolkitWarningFromStartToExit) {
  ::testing::internal::CaptureStderr();
  StartOptions options = Zk5865();
  options.language = GetParam();
  Start(options);
  if (IsSkipped() || HasFatalFailure()) {
    ::testing::internal::GetCapturedStderr();
    return;
  }
  Prescan();
  Pump(1000);
  const fs::path shots = fs::path(TAVRO_SCREENSHOT_DIR);
  fs::create_directories(shots);
  const fs::path shot = shots / ("mainwindow-prescan-" + std::string(GetParam()) + ".png");
  const wxImage screen = GrabScreen(wxRect(0, 0, 1280, 1024));
  EXPECT_TRUE(screen.IsOk() && screen.SaveFile(wxString::FromUTF8(shot.string()), wxBITMAP_TYPE_PNG)) << shot;
  const fs::path file = HasFatalFailure() ? fs::path() : Scan();
  EXPECT_TRUE(ReadPicture(file).Ok()) << "the scan wrote no readable picture";
  Menu(kMenuExit);
  EXPECT_TRUE(PumpUntil([] { return MainWindow == nullptr; }, 10000)) << "the program did not end";
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ToolkitComplaints(err), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, WholeRunJourney, ::testing::Values("English", "Japanese"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace journey
