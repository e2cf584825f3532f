// A person whose German language file was cut in half (a copy that stopped midway) starts
// the program: it tells once, naming the file, that the file lacks texts, and the menus the
// lost half held show the English texts instead of blank titles. A German language file that
// is a named pipe, which something holds open, does not hold the start: it is not read, and
// the program starts in English. The journey runs in a stage of its own
// (journey_fixture.h) with a language folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "journey_fixture.h"
#include "tavrodialogframesetting.h"

namespace journey {
namespace {

// The first half of a UTF-16 language file, cut at the end of the line that reaches past
// its middle.
std::string FirstHalf(const std::string &utf16) {
  const std::string lineEnd("\r\0\n\0", 4);
  for (size_t at = utf16.find(lineEnd, utf16.size() / 2); at != std::string::npos;
       at = utf16.find(lineEnd, at + 1))
    if (at % 2 == 0) return utf16.substr(0, at + lineEnd.size());
  return utf16;
}

// A stage of its own whose language folder holds the stage's files but for `cutFile`,
// which is its first half, or, with `pipe`, a named pipe.
fs::path OwnStageCutting(const fs::path &folder, const std::string &cutFile, bool pipe) {
  return OwnStage(folder, {{"lang", [cutFile, pipe](const fs::path &shipped, const fs::path &own) {
                              fs::create_directories(own);
                              LinkFolderReplacing(
                                  shipped / "TavroScope", own / "TavroScope",
                                  [cutFile, pipe](const fs::path &file) -> std::optional<std::string> {
                                    if (pipe || file.filename() != cutFile) return std::nullopt;
                                    std::ifstream in(file, std::ios::binary);
                                    return FirstHalf(std::string((std::istreambuf_iterator<char>(in)),
                                                                 std::istreambuf_iterator<char>()));
                                  });
                              if (!pipe) return;
                              const fs::path file = own / "TavroScope" / cutFile;
                              fs::remove(file);
                              ::mkfifo(file.c_str(), 0600);
                            }}});
}

// Something that writes into a named pipe and never ends its text (for a while): a reader
// that opens the pipe is held until the writer lets go. Polls for a reader until stopped.
class EndlessWriter {
 public:
  explicit EndlessWriter(const fs::path &pipe)
      : m_thread([this, pipe] {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          int fd = -1;
          while (!m_stop && std::chrono::steady_clock::now() < until) {
            if (fd < 0) fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          if (fd >= 0) ::close(fd);
        }) {}
  ~EndlessWriter() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A language file cut in half, the stored language, the titles it keeps and those the
// English texts stand in for. Where the English file itself is cut, the English texts the
// program was built with stand in for its lost half, so that Exit is still reached.
struct CutRow {
  const char *name;
  const char *language;
  std::vector<std::string> kept, english;
  bool pipe = false;  // the file is a named pipe that a writer holds open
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
    const fs::path program = OwnStageCutting(m_home->Root() / "stage", cutFile, row.pipe);
    EXPECT_EQ(RunInOwnStage(program), 0) << "the journey in its own stage failed (its output is above)";
    return;
  }
  // The copy: the program reads its languages from this stage.
  const fs::path cut = fs::path(ownStage) / "lang" / "TavroScope" / cutFile;
  StartOptions options = Staged("zk58-65", 600);
  options.language = row.language;
  // A pipe's writer holds the pipe open from the start on.
  std::optional<EndlessWriter> writer;
  if (row.pipe) writer.emplace(cut);
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  // A few timer ticks more: the message is not repeated.
  Pump(2000);

  const auto boxes = TakeMessages();
  if (row.pipe) {
    // The file is not read: the language gives way to the first of the list, English, whose
    // texts the menus show; nothing is missing, so nothing is told.
    for (const auto &box : boxes) ADD_FAILURE() << "message shown: " << box.text;
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The language file " + cut.string() +
                                 " lacks some of the program's texts; the English texts stand in for them.");
  }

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
                                                  {"Scan", "Preview", "Window", "Help"}},
                                           CutRow{"GermanNamedPipe",
                                                  "German",
                                                  {"Image Adjustment", "Scan Settings"},
                                                  {"Scan", "Preview", "Window", "Help"},
                                                  true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey
