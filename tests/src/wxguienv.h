// Starts the GUI framework once for a gui test program (under Xvfb) and ends it after
// the last test.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

class WxGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    wxApp::SetInstance(new wxApp());
    static char name[] = "gui_tests";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    ASSERT_TRUE(wxEntryStart(argc, argv));
    ASSERT_TRUE(wxTheApp->CallOnInit());
  }
  void TearDown() override {
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
};
