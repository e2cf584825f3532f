#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/app.h>
#include <wx/snglinst.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "launch.h"
#include "msgbox.h"
#include "tavroapp.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "toolkitboxes.h"
#include "tavrosettings.h"
#include "testhome.h"
#include "wxguienv.h"

namespace fs = std::filesystem;

static ::testing::Environment *const kGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

class SecondInstanceTest : public TestHome {};

// The real program, started while this process holds the single-instance check.
TEST_F(SecondInstanceTest, HandOverSecondInstanceLeavesMarkerAndEnds) {
  wxSingleInstanceChecker first;
  ASSERT_TRUE(first.Create("TavroScope5"));
  ASSERT_FALSE(first.IsAnotherRunning());
  // A program that wrongly starts a second time is ended by timeout (exit code 124).
  const std::string program = (fs::path(TAVRO_STAGE_DIR) / "TavroScope").string();
  int normal = tavro::launch::Run("timeout", {"30", program});
  EXPECT_NE(normal, 0);
  EXPECT_NE(normal, 124);
  EXPECT_FALSE(fs::exists(m_work / "image_ok.tmp"));
  int handOver = tavro::launch::Run("timeout", {"30", program, "twain"});
  EXPECT_NE(handOver, 0);
  EXPECT_NE(handOver, 124);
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
  WriteFile(m_work / "keep.csv", "c");
  WriteFile(m_work / "stale.raw", "r");  // the constructor's clean-up of stale work files
  LanguageName = "English";              // stored: the language dialog is not shown
  auto *frame = new TavroMain("TavroScope5");
  EXPECT_TRUE(frame->Timer().IsRunning());
  EXPECT_EQ(frame->Timer().GetInterval(), 1000);
  tavro::msgbox::Recorder boxes;  // no scanner: the first tick reports it
  wxTimerEvent tick(frame->Timer());
  frame->OnTimer(tick);
  EXPECT_TRUE(frame->TimerLogic().FirstTickDone());
  // The start-up log (the run's earlier lines and driver discovery's, which ran behind
  // the modal start-up dialog in the constructor) is kept; the previous run's is replaced.
  std::string kept = ReadFile(m_work / "Debug-Init.log");
  EXPECT_EQ(kept.rfind("start-up lines\n", 0), 0u) << kept;
  EXPECT_NE(kept.find("TavroDialogInit::Init & FindScanner"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("previous run"), std::string::npos) << kept;
  EXPECT_FALSE(fs::exists(m_work / "Debug.log"));
  EXPECT_FALSE(fs::exists(m_work / "old.jpg"));
  EXPECT_FALSE(fs::exists(m_work / "old.TIF"));
  EXPECT_TRUE(fs::exists(m_work / "keep.csv"));
  EXPECT_FALSE(fs::exists(m_work / "stale.raw"));
  // Later ticks leave a new Debug.log alone.
  WriteFile(m_work / "Debug.log", "run\n");
  frame->OnTimer(tick);
  EXPECT_TRUE(fs::exists(m_work / "Debug.log"));
  frame->Destroy();
  wxTheApp->ProcessPendingEvents();
  ClearLanguageList();
  LanguageName.clear();
}

TEST(GuiMessageBoxTest, RequestsFromWorkersAreShownOnTheGuiThread) {
  const std::thread::id gui = std::this_thread::get_id();
  std::vector<std::thread::id> shownOn;
  InstallGuiMessageBoxes([&](const tavro::msgbox::Request &r) {
    shownOn.push_back(std::this_thread::get_id());
    return r.text == "stop?" ? tavro::msgbox::kIdNo : tavro::msgbox::kIdOk;
  });
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    answer = tavro::msgbox::Show("stop?", "TavroScope", tavro::msgbox::kYesNo);
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) {
    wxTheApp->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  EXPECT_EQ(answer.load(), tavro::msgbox::kIdNo);
  EXPECT_EQ(tavro::msgbox::Show("direct", "TavroScope"), tavro::msgbox::kIdOk);  // on the GUI thread itself
  ASSERT_EQ(shownOn.size(), 2u);
  EXPECT_EQ(shownOn[0], gui);
  EXPECT_EQ(shownOn[1], gui);
  tavro::msgbox::SetPresenter(nullptr);
}

// A message that names a long path (a 250-character image name) comes up in a box no wider
// than the screen, and the lines of its text join to the whole message.
TEST(GuiMessageBoxTest, ABoxWithALongPathIsNoWiderThanTheScreen) {
  const std::string path = "/home/person/Pictures/" + std::string(250, 'n') + ".tif";
  const std::string text = "The file " + path + " cannot be created. Please choose another folder.";
  wxString joined = FitMessageText(wxString::FromUTF8(text));
  joined.Replace("\n", "");
  EXPECT_EQ(joined.utf8_string(), text);

  // The toolkit's own box, found and measured through the toolkit the program runs on.
  const tavrotest::ToolkitBoxes boxes;
  ASSERT_TRUE(boxes.Bound());
  InstallGuiMessageBoxes();
  int width = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    boxes.ForEachShown([&](void *box) {
      width = boxes.Width(box);
      if (width > 1) boxes.PressOk(box);
      return true;
    });
  });
  timer.Start(100);
  tavro::msgbox::Show(text, "TavroScope", tavro::msgbox::kOk);
  timer.Stop();
  tavro::msgbox::SetPresenter(nullptr);
  EXPECT_GT(width, 1) << "the box was not found";
  EXPECT_LE(width, wxGetDisplaySize().GetWidth());
}

// Texts too long for a box on the screen, each told in a box that lies on the screen with
// its OK button, its start and its end kept, and whose whole text the log keeps: a folder
// whose path is too long for the system (about 5,000 characters of 200-character names),
// cut in the path's middle with its start, its last name and the cause whole; and a text of
// words alone (a list of 2,000 files), whose lines from the middle give way.
struct LongBoxRow {
  const char *name;
  std::string text;
  std::string start;  // what the box's text (its line breaks left out) starts with
  std::string end;    // and ends with
};
void PrintTo(const LongBoxRow &row, std::ostream *os) {
  *os << row.name;
}

LongBoxRow LongPathRow() {
  std::string path = "/home/person/Pictures";
  for (int i = 0; path.size() < 4800; ++i) path += "/" + std::string(200, static_cast<char>('a' + i % 26));
  path += "/last-name-of-the-path";
  const std::string cause =
      " cannot be written to: its path is too long (ENAMETOOLONG). Please choose another folder.";
  return {"FiveThousandCharacterPath", "The folder " + path + cause, "The folder /home/person/Pictures/aaaa",
          "/last-name-of-the-path" + cause};
}
LongBoxRow ManyWordsRow() {
  std::string text = "These files could not be written:";
  for (int i = 1; i <= 2000; ++i) text += " image" + std::to_string(i) + ".tif";
  return {"TwoThousandFiles", text + ". Please choose another folder.",
          "These files could not be written: image1.tif", "image2000.tif. Please choose another folder."};
}

class GuiLongBoxTest : public TestHome, public ::testing::WithParamInterface<LongBoxRow> {};

TEST_P(GuiLongBoxTest, ABoxTooLongForTheScreenLiesOnItWithItsOkButton) {
  const LongBoxRow &row = GetParam();
  WorkFolder = m_work;
  fs::create_directories(m_work);
  const tavrotest::ToolkitBoxes boxes;
  ASSERT_TRUE(boxes.Bound());
  InstallGuiMessageBoxes();
  std::string shown;
  int top = 0, bottom = 0, okX = -1, okY = -1;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    boxes.ForEachShown([&](void *box) {
      if (boxes.Width(box) <= 1 || !boxes.OkCentre(box, &okX, &okY)) return true;
      shown = boxes.Text(box);
      boxes.TopAndBottom(box, &top, &bottom);
      boxes.PressOk(box);
      return true;
    });
  });
  timer.Start(100);
  tavro::msgbox::Show(row.text, "TavroScope", tavro::msgbox::kOk | tavro::msgbox::kIconError);
  timer.Stop();
  tavro::msgbox::SetPresenter(nullptr);
  ASSERT_FALSE(shown.empty()) << "the box was not found";

  const wxSize screen = wxGetDisplaySize();
  EXPECT_GE(top, 0);
  EXPECT_LE(bottom, screen.GetHeight()) << "the box is taller than the screen";
  EXPECT_GT(okY, top);
  EXPECT_LT(okY, screen.GetHeight()) << "the OK button is off the screen";
  EXPECT_GE(okX, 0);
  EXPECT_LT(okX, screen.GetWidth());
  std::string joined = shown;
  joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
  EXPECT_EQ(joined.rfind(row.start, 0), 0u) << joined;
  ASSERT_GE(joined.size(), row.end.size());
  EXPECT_EQ(joined.substr(joined.size() - row.end.size()), row.end);
  EXPECT_NE(joined.find("..."), std::string::npos) << "the text was not cut in its middle";
  EXPECT_LT(joined.size(), row.text.size());
  EXPECT_NE(ReadFile(m_work / "Debug.log").find(row.text), std::string::npos)
      << "the log lost the whole text";
}

INSTANTIATE_TEST_SUITE_P(Texts, GuiLongBoxTest, ::testing::Values(LongPathRow(), ManyWordsRow()),
                         [](const ::testing::TestParamInfo<LongBoxRow> &info) {
                           return std::string(info.param.name);
                         });
