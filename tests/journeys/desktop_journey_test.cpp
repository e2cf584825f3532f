// A person's look at the windows beside the main window on the scanners that move film: the
// thumbnail panel and the frame settings open beside the main window and leave its status
// strip (colour, position and exposure read-outs) in view; on the ZT71 scanner, whose
// pictures the program turns a quarter, the frame settings show the width and height the
// scanned file then has.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "journey_fixture.h"
#include "tavroscanner.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogthumbnail.h"
#include "tavrotoolstatus.h"

namespace journey {
namespace {

// The status strip's rectangle on the screen is covered by no companion window shown.
void ExpectStatusStripUncovered() {
  ASSERT_TRUE(MainWindow && MainWindow->m_pToolStatus);
  const wxRect strip = MainWindow->m_pToolStatus->GetScreenRect();
  for (wxTopLevelWindow *companion : {static_cast<wxTopLevelWindow *>(MainWindow->m_pThumbnails),
                                      static_cast<wxTopLevelWindow *>(MainWindow->m_pFrameSetting)}) {
    if (!companion || !companion->IsShown()) continue;
    // Its frame, and at least its client area where the screen shows it.
    wxRect outer = companion->GetRect();
    outer.Union(wxRect(companion->ClientToScreen(wxPoint(0, 0)), companion->GetClientSize()));
    const wxRect over = strip.Intersect(outer);
    EXPECT_TRUE(over.IsEmpty()) << companion->GetTitle().utf8_string() << " covers " << over.width << " x "
                                << over.height << " of the status strip";
  }
}

extern "C" char **environ;

// A window manager on the journey's own display, as a person's desktop has one: it gives
// every window a title bar, which the toolkit learns of only once the window is mapped.
// Stopped with the journey (it is this process's child).
class WindowManager {
 public:
  explicit WindowManager(const fs::path &folder) {
    const fs::path rc = folder / "twmrc";
    std::ofstream(rc) << "RandomPlacement\nUsePPosition \"on\"\nTitleFont \"fixed\"\nMenuFont \"fixed\"\n"
                         "IconFont \"fixed\"\nResizeFont \"fixed\"\nIconManagerFont \"fixed\"\n";
    const std::string rcPath = rc.string();
    char *argv[] = {const_cast<char *>("twm"), const_cast<char *>("-f"), const_cast<char *>(rcPath.c_str()),
                    nullptr};
    posix_spawn_file_actions_t quiet;  // its complaints about fonts go nowhere
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&m_pid, "twm", &quiet, nullptr, argv, environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&quiet);
    usleep(500 * 1000);
  }
  ~WindowManager() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  bool Running() const { return m_pid > 0; }

 private:
  pid_t m_pid = 0;
};

// A journey on a display with a window manager.
class DesktopJourney : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    m_wm = std::make_unique<WindowManager>(m_home->Root());
    ASSERT_TRUE(m_wm->Running()) << "twm did not start";
  }
  void TearDown() override {
    Journey::TearDown();
    m_wm.reset();
  }
  std::unique_ptr<WindowManager> m_wm;
};

class CompanionRow : public DesktopJourney, public ::testing::WithParamInterface<ScannerRow> {};

// After the prescan the thumbnail panel shows; neither companion covers the status strip.
TEST_P(CompanionRow, CompanionsLeaveTheStatusStripInView) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().options()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_TRUE(
      PumpUntil([] { return MainWindow->m_pThumbnails && MainWindow->m_pThumbnails->IsShown(); }, 5000));
  Pump(300);
  ExpectStatusStripUncovered();
}

INSTANTIATE_TEST_SUITE_P(Transports, CompanionRow, ::testing::Values(kHx93Row, kZm41qk44Row), RowName);

// The ZT71 scanner on its slide: the frame settings' width and height boxes read the size
// of the file the scan then writes, width as width and height as height (a landscape slide
// frame gives a landscape file); the output boxes read the whole scan area.
TEST_F(DesktopJourney, ZtFrameSettingsReadTheScannedFilesWidthAndHeight) {
  ASSERT_NO_FATAL_FAILURE(Start(Zt7158Slide()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  TavroDialogActiveFrameSetting *panel = MainWindow->m_pFrameSetting;
  ASSERT_TRUE(panel);
  double width = 0, height = 0;
  ASSERT_TRUE(panel->m_pTextWidth->GetValue().ToCDouble(&width)) << panel->m_pTextWidth->GetValue();
  ASSERT_TRUE(panel->m_pTextHeight->GetValue().ToCDouble(&height)) << panel->m_pTextHeight->GetValue();
  const fs::path file = Scan();
  ASSERT_FALSE(file.empty());
  const Picture scan = ReadPicture(file);
  ASSERT_GT(scan.width, 0);
  // The driver rounds the window it scans to its own steps: a pixel or two either way.
  EXPECT_NEAR(width, scan.width, 3) << "panel " << width << " x " << height << ", file " << scan.width
                                    << " x " << scan.height;
  EXPECT_NEAR(height, scan.height, 3);
  // The output boxes: the whole maximum scan area at the output resolution, turned like
  // the picture (its longer side along the file's longer side).
  ASSERT_TRUE(TheScanner);
  double wi = TheScanner->GetMaxAreaWidth(), hi = TheScanner->GetMaxAreaHeight();
  ASSERT_GT(wi, 0);
  if (wi != hi && (scan.width > scan.height) != (wi > hi)) std::swap(wi, hi);
  EXPECT_NEAR(wxAtoi(panel->m_pTextOutputWidth->GetValue()), OutputDPI * wi, 1.5);
  EXPECT_NEAR(wxAtoi(panel->m_pTextOutputHeight->GetValue()), OutputDPI * hi, 1.5);
  // The ZT71 scanner moves film too: its companions leave the status strip in view.
  ExpectStatusStripUncovered();
}

}  // namespace
}  // namespace journey
