// Faults a person's own disk holds, met through the staged program: a settings file that
// is a folder is told and the program goes on with the default settings, keeping the
// folder and writing its settings at Exit; a scan to an output folder that is gone is
// refused with a message that names the folder, not a full disk; a model's frame-search
// file damaged on the disk is told once, naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "journey_fixture.h"
#include "tavrolang.h"
#include "toolkitboxes.h"

namespace journey {
namespace {

constexpr int kMenuExit = 1307;

// A step that answers the toolkit's own message box while the start holds the event loop
// (the program's boxes are recorded only once it has started): the box's text is kept and
// OK pressed. Found through the toolkit the program runs on.
std::function<bool()> AnswerStartBox(std::shared_ptr<std::vector<std::string>> texts) {
  return [texts] {
    const tavrotest::ToolkitBoxes boxes;
    if (!boxes.Bound()) return false;
    return boxes.ForEachShown([&](void *box) {
      texts->push_back(boxes.Text(box));
      boxes.PressOk(box);
      return false;  // one box a step
    }) > 0;
  };
}

// The model's settings file is a folder (a person's copy, a restore gone wrong): the
// start says the file could not be read, naming it, and goes on with the default
// settings; the folder is kept aside with what it holds, and Exit writes the settings file.
TEST_F(Journey, ASettingsFileThatIsAFolderIsToldAndTheProgramGoesOn) {
  StartOptions options = Zk5865();
  const fs::path settings = m_work / "setup_5.20_65.xml";
  options.prepare = [settings](const fs::path &) {
    fs::remove(settings);
    fs::create_directories(settings / "kept");
    std::ofstream(settings / "kept" / "note.txt") << "a person's note";
  };
  auto texts = std::make_shared<std::vector<std::string>>();
  options.startSteps = {AnswerStartBox(texts)};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_EQ(texts->size(), 1u);
  std::string shown = (*texts)[0];  // as the box shows it, a long path broken into lines
  shown.erase(std::remove(shown.begin(), shown.end(), '\n'), shown.end());
  EXPECT_NE(shown.find("could not be read"), std::string::npos) << shown;
  EXPECT_NE(shown.find(settings.string()), std::string::npos) << shown;
  fs::path aside = settings;
  aside += ".unreadable";
  EXPECT_EQ(ReadText(aside / "kept" / "note.txt"), "a person's note");
  EXPECT_EQ(FilmTypeIndex, 0) << "the default settings are not in use";
  ASSERT_NO_FATAL_FAILURE(Prescan());
  Menu(kMenuExit);
  ASSERT_TRUE(PumpUntil([] { return !MainWindow; }, 20000)) << "the program did not close";
  EXPECT_TRUE(fs::is_regular_file(settings)) << "Exit wrote no settings file";
}

// The output folder the settings name is gone: the scan is refused with one message that
// names the folder and says it does not exist, and nothing is written.
TEST_F(Journey, AScanToAFolderThatIsGoneNamesTheFolder) {
  StartOptions options = Zk5865();
  const fs::path gone = m_pictures / "gone";
  options.texts = {{"Directory", gone.string()}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  Click(ToolButton(toolmain::ToolButton::Scan));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 30000)) << "the scan said nothing";
  Pump(300);
  const auto boxes = TakeMessages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            LangFormatText(OwnText("Own_FolderMissing"), wxString::FromUTF8(gone.string())).utf8_string());
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(ToolButton(toolmain::ToolButton::Scan)->IsEnabled()) << "the program was not ready again";
}

// The models' frame-search files damaged on a person's disk (every value turned into
// bytes that are no number), in a stage of its own: the first prescan says once that the
// model's file is damaged, naming it, and finds its frames all the same; a second prescan
// says nothing more.
TEST_F(Journey, ADamagedFrameSearchFileIsToldOnceNamingIt) {
  const char *ownStage = std::getenv(kOwnStageVariable);
  if (!ownStage) {
    const auto damage = [](const fs::path &file) -> std::optional<std::string> {
      if (file.filename().string().rfind("AUTOCROP", 0) != 0) return std::nullopt;
      std::ifstream in(file, std::ios::binary);
      std::string damaged;
      for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        damaged +=
            (equals != std::string::npos && line[0] != ';' ? line.substr(0, equals + 1) + "\xFF\xFF" : line) +
            "\n";
      }
      return damaged;
    };
    const fs::path program =
        OwnStage(m_home->Root() / "stage", {{"data", [damage](const fs::path &shipped, const fs::path &own) {
                                               fs::create_directories(own);
                                               for (const auto &model : fs::directory_iterator(shipped))
                                                 LinkFolderReplacing(model.path(),
                                                                     own / model.path().filename(), damage);
                                             }}});
    EXPECT_EQ(RunInOwnStage(program), 0) << "the journey in its own stage failed (its output is above)";
    return;
  }
  ASSERT_NO_FATAL_FAILURE(Start(Zk5865()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  auto boxes = TakeMessages();
  ASSERT_EQ(boxes.size(), 1u);
  const std::string prefix = "The parameter file " + (fs::path(ownStage) / "data").string() + "/";
  EXPECT_EQ(boxes[0].text.rfind(prefix, 0), 0u) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("AUTOCROP"), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find(" is damaged: "), std::string::npos) << boxes[0].text;
  EXPECT_FALSE(ImageList.empty());
  ASSERT_NO_FATAL_FAILURE(Prescan());
  EXPECT_TRUE(TakeMessages().empty()) << "the damaged file was told again";
}

}  // namespace
}  // namespace journey
