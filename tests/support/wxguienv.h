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
#include <wx/window.h>

#include <string>

class WxGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    wxApp::SetInstance(new wxApp());
    static char name[] = "gui_tests";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    ASSERT_TRUE(wxEntryStart(argc, argv));
    ASSERT_TRUE(wxTheApp->CallOnInit());
    wxInitAllImageHandlers();
    // A failed toolkit assertion fails the test instead of waiting on its dialog.
    wxSetAssertHandler(
        [](const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg) {
          ADD_FAILURE() << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << " ("
                        << file.utf8_string() << ":" << line << "): " << msg.utf8_string();
        });
  }
  void TearDown() override {
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
};

// Runs the event loop for about ms milliseconds so that windows map, lay out and paint.
inline void PumpEvents(int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
}

// Copies the window's screen area (frame decorations included when a window manager
// draws them) into a PNG file. True when the file was written.
inline bool SaveWindowScreenshot(wxWindow *window, const std::string &path) {
  window->Raise();
  window->Update();
  PumpEvents(1000);  // the server applies a resize and the repaints after a while
  const wxRect rect = window->GetScreenRect();
  if (rect.IsEmpty()) return false;
  wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
  {
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
  }
  return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}
