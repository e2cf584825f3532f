// The start-up dialog: it ends on its flag, and destroying it waits for discovery.
#include <gtest/gtest.h>
#include <wx/app.h>

#include "tavrodialoginit.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "testhome.h"
#include "wxguienv.h"  // the environment is added by tavromain_gui_test.cpp

namespace {

TEST(DialogInitGuiTest, EndsTheModalLoopOnItsFlag) {
  TavroDialogInit dialog(nullptr, false);
  EXPECT_TRUE(dialog.Timer().IsRunning());
  dialog.Tick();
  EXPECT_TRUE(dialog.Timer().IsRunning());  // no flag: the dots advance
  wxTheApp->CallAfter([&] { dialog.m_bEndDialog = 1; });
  dialog.ShowModal();  // ended by the timer's next tick
  EXPECT_FALSE(dialog.Timer().IsRunning());
  EXPECT_EQ(dialog.m_bEndDialog.load(), 0);
}

class DialogInitDiscoveryTest : public TestHome {};

TEST_F(DialogInitDiscoveryTest, DestroyedDuringDiscoveryWaitsForTheThread) {
  std::filesystem::create_directories(m_work);
  WorkFolder = m_work;
  ProgramFolder = TAVRO_STAGE_DIR;
  { TavroDialogInit dialog(nullptr, true); }  // gone at once: its destructor waits until discovery has ended
  ASSERT_NE(TheScanner, nullptr);
  // Discovery ran to its end before the dialog was gone: its last log line is written.
  const std::string log = ReadFile(m_work / "Debug.log");
  EXPECT_NE(log.find("TavroDialogInit::g_pMain->m_bEndDialog"), std::string::npos) << log;
  delete TheScanner;
  TheScanner = nullptr;
  ProgramFolder = "./";
}

}  // namespace
