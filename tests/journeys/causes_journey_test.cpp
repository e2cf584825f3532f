// Faults a person's own disk holds, met through the staged program: a settings file that
// is a folder or holds nested entities is told and the program goes on with the default
// settings, keeping what was there and writing its settings at Exit; a scan to an output
// folder that is gone, has a file in its place or whose path is too long is refused with a
// message that names the folder and why, not a full disk nor the base name; a JPEG or TIFF, or a work file of
// the prescan, that the disk fails to take, and a scan beyond a file-size limit, are told with the file and
// the cause; a model's frame-search file damaged on the disk is told once, naming it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "failwrite.h"
#include "journey_fixture.h"
#include "tavrolang.h"
#include "toolkitboxes.h"

namespace journey {
namespace {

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

// The model's settings file cannot be read as one: a folder in its place (a person's copy,
// a restore gone wrong), or a file with a document type declaration of nested entities,
// which the program does not expand. The start says the file could not be read, naming it,
// and goes on with the default settings; what was there is kept aside as it was, and Exit
// writes the settings file.
struct UnreadableSettingsRow {
  const char *name;
  bool folder;  // a folder in the file's place, else the entities
};
void PrintTo(const UnreadableSettingsRow &row, std::ostream *os) {
  *os << row.name;
}
class UnreadableSettingsJourney : public Journey,
                                  public ::testing::WithParamInterface<UnreadableSettingsRow> {};

TEST_P(UnreadableSettingsJourney, AnUnreadableSettingsFileIsToldAndTheProgramGoesOn) {
  StartOptions options = Zk5865();
  const fs::path settings = m_work / "setup_5.20_65.xml";
  const bool folder = GetParam().folder;
  auto written = std::make_shared<std::string>();
  options.prepare = [settings, folder, written](const fs::path &) {
    if (folder) {
      fs::remove(settings);
      fs::create_directories(settings / "kept");
      std::ofstream(settings / "kept" / "note.txt") << "a person's note";
      return;
    }
    const std::string text = ReadText(settings);
    const size_t root = text.find("<root>");
    *written = text.substr(0, root) +
               "<!DOCTYPE root [\n <!ENTITY a \"lol\">\n <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
               " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n" +
               text.substr(root);
    std::ofstream(settings, std::ios::binary) << *written;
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
  if (folder)
    EXPECT_EQ(ReadText(aside / "kept" / "note.txt"), "a person's note");
  else
    EXPECT_EQ(ReadText(aside), *written);
  EXPECT_EQ(FilmTypeIndex, 0) << "the default settings are not in use";
  ASSERT_NO_FATAL_FAILURE(Prescan());
  Menu(kMenuExit);
  ASSERT_TRUE(PumpUntil([] { return !MainWindow; }, 20000)) << "the program did not close";
  EXPECT_TRUE(fs::is_regular_file(settings)) << "Exit wrote no settings file";
  if (!folder) EXPECT_EQ(ReadText(aside), *written) << "Exit wrote over the file kept aside";
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableSettingsJourney,
                         ::testing::Values(UnreadableSettingsRow{"AFolderInItsPlace", true},
                                           UnreadableSettingsRow{"NestedEntities", false}),
                         [](const ::testing::TestParamInfo<UnreadableSettingsRow> &info) {
                           return std::string(info.param.name);
                         });

// The output folder the settings name is gone, a file stands where it should be, or its path
// is longer than the system takes (a folder that is there, 21 names of 200 characters deep
// in the person's pictures): the scan is refused with one message that names the folder and
// its cause, and nothing is written.
enum class OutputPlace { Gone, AFile, TooDeep };
struct OutputFolderRow {
  const char *name;
  OutputPlace place;
  const char *cause;
};
void PrintTo(const OutputFolderRow &row, std::ostream *os) {
  *os << row.name;
}
class OutputFolderJourney : public Journey, public ::testing::WithParamInterface<OutputFolderRow> {
 protected:
  static constexpr int kDeepNames = 21;
  // Makes (or, with `make` false, removes) the folders below `base` one name at a time: the
  // whole path is too long for a call that takes it at once.
  static fs::path DeepFolder(const fs::path &base, bool make) {
    const std::string name(200, 'd');
    std::vector<int> folders{::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC)};
    fs::path path = base;
    for (int i = 0; i < kDeepNames && folders.back() >= 0; ++i) {
      if (make) ::mkdirat(folders.back(), name.c_str(), 0755);
      folders.push_back(::openat(folders.back(), name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
      path /= name;
    }
    for (size_t i = folders.size() - 1; i > 0; --i) {
      if (folders[i] >= 0) ::close(folders[i]);
      if (!make) ::unlinkat(folders[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    if (folders[0] >= 0) ::close(folders[0]);
    return path;
  }
  void TearDown() override {
    if (GetParam().place == OutputPlace::TooDeep) DeepFolder(m_pictures, false);
    Journey::TearDown();
  }
};

TEST_P(OutputFolderJourney, AScanToAFolderThatCannotTakeItNamesTheFolderAndTheCause) {
  StartOptions options = Zk5865();
  const OutputPlace place = GetParam().place;
  if (place == OutputPlace::TooDeep) fs::create_directories(m_pictures);
  const fs::path folder = place == OutputPlace::TooDeep ? DeepFolder(m_pictures, true) : m_pictures / "afile";
  if (place == OutputPlace::TooDeep) ASSERT_GT(folder.string().size(), size_t{PATH_MAX});
  options.texts = {{"Directory", folder.string()}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  if (place == OutputPlace::AFile) WriteText(folder, "a person's file");
  ASSERT_NO_FATAL_FAILURE(Prescan());
  Click(ToolButton(toolmain::ToolButton::Scan));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 30000)) << "the scan said nothing";
  Pump(300);
  const auto boxes = TakeMessages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The folder " + folder.string() + " cannot be written to: " + GetParam().cause +
                               ". Please choose another folder.");
  if (place == OutputPlace::AFile)
    EXPECT_EQ(ReadText(folder), "a person's file");
  else if (place == OutputPlace::Gone)
    EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(ToolButton(toolmain::ToolButton::Scan)->IsEnabled()) << "the program was not ready again";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OutputFolderJourney,
    ::testing::Values(
        OutputFolderRow{"Gone", OutputPlace::Gone, "the folder does not exist (ENOENT)"},
        OutputFolderRow{"AFileInItsPlace", OutputPlace::AFile, "a file is in the folder's place (ENOTDIR)"},
        OutputFolderRow{"PathTooLong", OutputPlace::TooDeep, "its path is too long (ENAMETOOLONG)"}),
    [](const ::testing::TestParamInfo<OutputFolderRow> &info) { return std::string(info.param.name); });

// The scan's picture meets a disk that reports an input/output error on every write to it
// (the write-failing interposer stands for the failing disk), as a JPEG, a TIFF and a DNG: the
// one message names the file and the disk's cause, no part of the file is left, and the
// program is ready again.
struct FailedPictureRow {
  const char *name;
  int fileType;
  const char *file;
};
void PrintTo(const FailedPictureRow &row, std::ostream *os) {
  *os << row.name;
}
class FailedPictureJourney : public Journey, public ::testing::WithParamInterface<FailedPictureRow> {};

TEST_P(FailedPictureJourney, APictureThatTheDiskFailsToTakeNamesTheFileAndTheCause) {
  StartOptions options = Zk5865();
  options.settings = {{"FilmType", 1}, {"FileType", GetParam().fileType}, {"DPI", 600}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const fs::path picture = m_pictures / GetParam().file;
  {
    tavrotest::FailingWrites failing(EIO, picture.filename().string());
    ClickUntilTold(toolmain::ToolButton::Scan);
  }
  const auto boxes = TakeWhenReady(toolmain::ToolButton::Scan);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The scan failed: writing " + picture.string() +
                               " failed because the disk reports an input/output error (EIO).");
  EXPECT_TRUE(Pictures().empty()) << "a part of the picture was left";
}

INSTANTIATE_TEST_SUITE_P(Pictures, FailedPictureJourney,
                         ::testing::Values(FailedPictureRow{"Jpeg", 0, "image0001.jpg"},
                                           FailedPictureRow{"Tiff", 1, "image0001.tif"},
                                           FailedPictureRow{"Dng", 2, "image0001.DNG"}),
                         [](const ::testing::TestParamInfo<FailedPictureRow> &info) {
                           return std::string(info.param.name);
                         });

// A work file of the prescan's chain meets a used-up quota (the write-failing interposer
// stands for it): the prescan ends with the one message that names the file and the cause,
// no preview comes, and the program is ready again.
TEST_F(Journey, APrescanWorkFileThatTheDiskFailsToTakeNamesTheFileAndTheCause) {
  StartOptions options = Zk5865();
  options.settings = {{"FilmType", 1}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  const fs::path file = m_work / "preview_crop0_gammacurve.raw";
  {
    tavrotest::FailingWrites failing(EDQUOT, file.filename().string());
    ClickUntilTold(toolmain::ToolButton::Prescan);
  }
  const auto boxes = TakeWhenReady(toolmain::ToolButton::Prescan);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The prescan failed: writing " + file.string() +
                               " failed because your disk quota is used up (EDQUOT).");
  EXPECT_TRUE(ImageList.empty()) << "a preview came from the files cut short";
  EXPECT_FALSE(fs::exists(m_work / "preview_final.raw"));
}

// A person whose shell limits the size of the files it writes (ulimit -f) scans: the
// scan's first write beyond the limit fails and is told, naming the file and the limit as
// its cause; the program is not ended by the system's signal for it, leaves no picture and
// is ready again. The limit binds the process it is set in: the session runs in a process
// of its own.
TEST_F(Journey, AScanBeyondAFileSizeLimitIsToldAndTheProgramGoesOn) {
  constexpr const char *kLimitedVariable = "TAVRO_JOURNEY_FILE_SIZE_LIMIT";
  if (!std::getenv(kLimitedVariable)) {
    EXPECT_EQ(RunThisTestInChild("/proc/self/exe", kLimitedVariable, "1"), 0)
        << "the session under the limit failed or was ended by a signal (its output is above)";
    return;
  }
  StartOptions options = Zk5865();
  options.settings = {{"FilmType", 1}, {"FileType", 0}, {"DPI", 600}};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  // The scan's raw file at 600 dpi is larger than this; the program's small files are not.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = 1u << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  Click(ToolButton(toolmain::ToolButton::Scan));
  const bool said = PumpUntil([&] { return m_boxes->Count() >= 1; }, 120000);
  const bool ready = PumpUntil([] { return ToolButton(toolmain::ToolButton::Scan)->IsEnabled(); }, 60000);
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(said) << "the scan said nothing";
  ASSERT_TRUE(ready) << "the program was not ready again";
  Pump(300);
  const auto boxes = TakeMessages();
  ASSERT_EQ(boxes.size(), 1u);
  const std::string start = "The scan failed: writing " + m_work.string() + "/",
                    end = " failed because the file would grow larger than the system allows (EFBIG).";
  EXPECT_EQ(boxes[0].text.rfind(start, 0), 0u) << boxes[0].text;
  EXPECT_TRUE(boxes[0].text.size() > end.size() &&
              boxes[0].text.compare(boxes[0].text.size() - end.size(), end.size(), end) == 0)
      << boxes[0].text;
  EXPECT_TRUE(Pictures().empty()) << "a part of the picture was left";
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
