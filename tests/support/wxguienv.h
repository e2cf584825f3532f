// Starts the GUI framework once for a gui test program (under Xvfb) and ends it after
// the last test; SaveWindowScreenshot writes what a window shows on the screen to a PNG.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/debug.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "screengrab.h"

#include <string>

class WxGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static char name[] = "gui_tests";
    static char *argv[] = {name, nullptr};
    // Toolkit messages go to the test's error output. The default target of a GUI program
    // keeps errors and shows them in a modal message box at the next idle time, which nobody
    // answers in a test: a toolkit error logged on a loaded machine (a display connection
    // refused at the first try below, a file it could not open) held the next test that let
    // the event loop idle for good.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Under a heavily loaded test run the display server now and then refuses a new
    // connection for a moment; a few tries with a pause get through where one does not.
    for (int attempt = 0; attempt < 5 && !m_started; ++attempt) {
      if (attempt > 0) wxMilliSleep(500);
      wxApp::SetInstance(new wxApp());  // a failed start deletes the instance it was given
      int argc = 1;
      m_started = wxEntryStart(argc, argv);
    }
    ASSERT_TRUE(m_started) << "no connection to the display";
    ASSERT_TRUE(wxTheApp->CallOnInit());
    // A successful start drops the target in force for one of the program's own kind.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    // A failed toolkit assertion fails the test instead of waiting on its dialog.
    wxSetAssertHandler(
        [](const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg) {
          ADD_FAILURE() << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << " ("
                        << file.utf8_string() << ":" << line << "): " << msg.utf8_string();
        });
  }
  void TearDown() override {
    if (!m_started) return;
    wxTheApp->OnExit();
    wxEntryCleanup();
  }

 private:
  bool m_started = false;
};

// Runs the event loop for about ms milliseconds so that windows map, lay out and paint.
inline void PumpEvents(int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
}

// Copies the window's screen area (frame decorations included when a window manager
// draws them) into a PNG file; a relative path is taken from the build folder, as the
// programs' TAVRO_BINARY_DIR is (tests/src/ui/tavroscope/CMakeLists.txt). True when the file
// was written.
inline bool SaveWindowScreenshot(wxWindow *window, const std::string &path) {
  window->Raise();
  window->Update();
  PumpEvents(1000);  // the server applies a resize and the repaints after a while
  const wxImage shot = GrabScreen(window->GetScreenRect());
  const std::string file = !path.empty() && path[0] == '/' ? path : TAVRO_BUILD_FILE(path.c_str());
  return shot.IsOk() && shot.SaveFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
}
