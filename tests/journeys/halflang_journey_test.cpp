// A person whose German language file was cut in half (a copy that stopped midway) starts
// the program: it tells once, naming the file, that the file lacks texts, and the menus the
// lost half held show the English texts instead of blank titles.
//
// The program reads its language files beside its executable, which every journey shares
// with the stage. This journey therefore runs in a stage of its own: a copy of this test
// program in the private home, beside links to the stage's data, plug-ins and resources and
// a language folder of its own, started again for this one case.
#include <gtest/gtest.h>

#include "journey_fixture.h"
#include "tavrodialogframesetting.h"

namespace journey {
namespace {

// Set, to the private stage's folder, in the copy that runs the journey itself.
constexpr const char *kOwnStageVariable = "TAVRO_JOURNEY_OWN_STAGE";

// The first half of a UTF-16 language file, cut at the end of the line that reaches past
// its middle.
std::string FirstHalf(const std::string &utf16) {
  const std::string lineEnd("\r\0\n\0", 4);
  for (size_t at = utf16.find(lineEnd, utf16.size() / 2); at != std::string::npos;
       at = utf16.find(lineEnd, at + 1))
    if (at % 2 == 0) return utf16.substr(0, at + lineEnd.size());
  return utf16;
}

// A stage of its own in `folder`: this program copied there, the stage's data, plug-ins and
// resources linked, and its language files linked but for `cutFile`, which is its first half.
fs::path OwnStage(const fs::path &folder, const std::string &cutFile) {
  const fs::path stage(TAVRO_STAGE_DIR);
  fs::create_directories(folder / "lang" / "TavroScope");
  for (const char *shared : {"data", "plugins", "res"})
    fs::create_directory_symlink(stage / shared, folder / shared);
  for (const auto &e : fs::directory_iterator(stage / "lang" / "TavroScope")) {
    const fs::path own = folder / "lang" / "TavroScope" / e.path().filename();
    if (e.path().filename() == cutFile) {
      std::ifstream in(e.path(), std::ios::binary);
      const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream(own, std::ios::binary) << FirstHalf(whole);
    } else {
      fs::create_symlink(e.path(), own);
    }
  }
  const fs::path program = folder / "windows_journey_tests";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  return program;
}

// Runs the current test case in the copy `program`, with its stage named in the variable;
// its exit status.
int RunInOwnStage(const fs::path &program) {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const pid_t child = fork();
  if (child == 0) {
    setenv(kOwnStageVariable, program.parent_path().c_str(), 1);
    execl(program.c_str(), program.c_str(), filter.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A language file cut in half, the stored language, the titles it keeps and those the
// English texts stand in for. Where the English file itself is cut, the English texts the
// program was built with stand in for its lost half, so that Exit is still reached.
struct CutRow {
  const char *name;
  const char *language;
  std::vector<std::string> kept, english;
};
void PrintTo(const CutRow &row, std::ostream *os) {
  *os << row.name;
}

class HalfLanguageJourney : public Journey, public ::testing::WithParamInterface<CutRow> {};

// Blank: nothing but spaces (the menu bar takes a space for a text it has not got).
bool Blank(const wxString &text) {
  return wxString(text).Trim(true).Trim(false).empty();
}

TEST_P(HalfLanguageJourney, ALanguageFileCutInHalfIsToldOnceNamingIt) {
  const CutRow &row = GetParam();
  const std::string cutFile = std::string(row.language) + ".inf";
  const char *ownStage = std::getenv(kOwnStageVariable);
  if (!ownStage) {
    const fs::path program = OwnStage(m_home->Root() / "stage", cutFile);
    EXPECT_EQ(RunInOwnStage(program), 0) << "the journey in its own stage failed (its output is above)";
    return;
  }
  // The copy: the program reads its languages from this stage.
  const fs::path cut = fs::path(ownStage) / "lang" / "TavroScope" / cutFile;
  StartOptions options = Staged("zk58-65", 600);
  options.language = row.language;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  // A few timer ticks more: the message is not repeated.
  Pump(2000);

  const auto boxes = TakeMessages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The language file " + cut.string() +
                               " lacks some of the program's texts; the English texts stand in for them.");

  // No menu title or item, and not the companion panel's "Scan Settings" title, is blank
  // where the English file stands in.
  wxMenuBar *bar = MainWindow->GetMenuBar();
  ASSERT_TRUE(bar);
  std::set<std::string> titles;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
    const wxString title = bar->GetMenuLabelText(i);
    EXPECT_FALSE(Blank(title)) << "menu " << i << " has no title";
    titles.insert(title.utf8_string());
    std::function<void(wxMenu *)> items = [&](wxMenu *menu) {
      for (wxMenuItem *item : menu->GetMenuItems()) {
        if (item->IsSeparator()) continue;
        EXPECT_FALSE(Blank(item->GetItemLabelText())) << "an item of the menu " << title << " has no text";
        if (item->GetSubMenu()) items(item->GetSubMenu());
      }
    };
    items(bar->GetMenu(i));
  }
  ASSERT_TRUE(FrameSettingsDialog);
  EXPECT_FALSE(Blank(FrameSettingsDialog->GetTitle()));
  titles.insert(FrameSettingsDialog->GetTitle().utf8_string());
  for (const std::string &title : row.kept) EXPECT_EQ(titles.count(title), 1u) << title;
  for (const std::string &title : row.english) EXPECT_EQ(titles.count(title), 1u) << title;
}

INSTANTIATE_TEST_SUITE_P(Cut, HalfLanguageJourney,
                         ::testing::Values(CutRow{"German",
                                                  "German",
                                                  {"Bildanpassung", "Scaneinstellungen"},
                                                  {"Scan", "Preview", "Window", "Help"}},
                                           CutRow{"English",
                                                  "English",
                                                  {"Image Adjustment", "Scan Settings"},
                                                  {"Scan", "Preview", "Window", "Help"}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey
