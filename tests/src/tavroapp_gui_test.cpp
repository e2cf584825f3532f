#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/snglinst.h>

#include <unistd.h>

#include "launch.h"
#include "tavromain.h"
#include "testhome.h"
#include "wxguienv.h"

namespace fs = std::filesystem;

static ::testing::Environment* const kGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

class SecondInstanceTest : public TestHome {};

// The real program, started while this process holds the single-instance check.
TEST_F(SecondInstanceTest, HandOverSecondInstanceLeavesMarkerAndEnds) {
  wxSingleInstanceChecker first;
  ASSERT_TRUE(first.Create("TavroScope5"));
  ASSERT_FALSE(first.IsAnotherRunning());
  fs::path program = fs::path(TAVRO_STAGE_DIR) / "TavroScope";
  int normal = tavro::launch::Run(program.string(), {});
  EXPECT_NE(normal, 0);
  EXPECT_FALSE(fs::exists(m_work / "image_ok.tmp"));
  int handOver = tavro::launch::Run(program.string(), {"twain"});
  EXPECT_NE(handOver, 0);
  EXPECT_TRUE(fs::exists(m_work / "image_ok.tmp"));
}

class MainWindowTest : public TestHome {};

TEST_F(MainWindowTest, TitleAndFirstTickKeepsTheStartupLog) {
  fs::create_directories(m_work);
  WorkFolder = m_work;
  WriteFile(m_work / "Debug.log", "start-up lines\n");
  WriteFile(m_work / "Debug-Init.log", "previous run\n");
  WriteFile(m_work / "old.jpg", "j");
  WriteFile(m_work / "old.TIF", "t");
  WriteFile(m_work / "keep.raw", "r");
  auto* frame = new TavroMain(nullptr, "TavroScope5");
  EXPECT_EQ(frame->GetTitle(), "TavroScope5");
  EXPECT_TRUE(frame->MainTimer().IsRunning());
  EXPECT_EQ(frame->MainTimer().GetInterval(), 1000);
  wxTimerEvent tick(frame->MainTimer());
  frame->OnMainTimer(tick);
  EXPECT_TRUE(frame->FirstTickDone());
  EXPECT_EQ(ReadFile(m_work / "Debug-Init.log"), "start-up lines\n");
  EXPECT_FALSE(fs::exists(m_work / "Debug.log"));
  EXPECT_FALSE(fs::exists(m_work / "old.jpg"));
  EXPECT_FALSE(fs::exists(m_work / "old.TIF"));
  EXPECT_TRUE(fs::exists(m_work / "keep.raw"));
  // Later ticks leave a new Debug.log alone.
  WriteFile(m_work / "Debug.log", "run\n");
  frame->OnMainTimer(tick);
  EXPECT_TRUE(fs::exists(m_work / "Debug.log"));
  frame->Destroy();
  wxTheApp->ProcessPendingEvents();
}
