// What the close keeps of a person's session: a start on a scanner that never becomes
// ready ends in the start-up error within its bound and writes no settings; a close on a
// full disk says in the person's language that the settings could not be saved because the
// disk is full, and leaves the files as they were; a file in the work folder's place, and a
// first start's data folder on a read-only disk, are told as such at the prescan and at the
// close, which claims no file that keeps anything.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>

#include "clock.h"
#include "journey_fixture.h"
#include "smalldisk.h"
#include "tavrodialoglang.h"
#include "tavrodialogprogressbase.h"

namespace journey {
namespace {

// The first-run language dialog's OK button clicked with the language it offers; the
// start goes on once the dialog is gone.
std::vector<std::function<bool()>> LanguageDialogOkSteps() {
  const auto dialog = []() -> TavroDialogLang * {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<TavroDialogLang *>(w); d && d->IsModal() && d->IsShown()) return d;
    return nullptr;
  };
  auto clicks =
      ClickToCloseSteps([dialog]() -> wxWindow * { return dialog() ? dialog()->m_pButtonOK : nullptr; });
  clicks.back() = [dialog] { return dialog() == nullptr; };
  return clicks;
}

class CloseSaveJourney : public Journey {
 protected:
  fs::path SettingsFile(int model) const { return m_work / ("setup_5.20_" + std::to_string(model) + ".xml"); }
};

// The scanner opens and stays "becoming ready" (sense 02/04/01) for ever. Both the program's
// and the driver's clocks run at a hundredth (the library reads the scale when it loads), so
// that the driver's waits take their share of real time as on a real scanner: the start-up
// waits its two minutes of clock, then the program says that the scanner could not be
// started because it was still getting ready after that long, with its status word, and closes within the
// bound, and the settings file is the one it found.
TEST_F(CloseSaveJourney, AScannerThatNeverBecomesReadyEndsTheStartAndWritesNoSettings) {
  constexpr double kScale = 0.01;
  setenv("TAVRO_TIME_SCALE", "0.01", 1);
  StartOptions options = NeverReady(Zk5865());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_EQ(tavro::clock::TimeScale(), kScale);
  const std::string stored = ReadText(SettingsFile(65));
  ASSERT_FALSE(stored.empty());
  ASSERT_TRUE(PumpUntil([] { return !MainWindow; }, 60000)) << "the program did not close";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 150 * kScale + 5) << "the start took longer than its bound";
  std::vector<std::string> texts;
  for (const auto &box : TakeMessages()) texts.push_back(box.text);
  EXPECT_EQ(texts, std::vector<std::string>{"The scanner could not be started. (132097) Cause: the scanner "
                                            "was still getting ready after 120 s; "
                                            "please start the program again when it is ready (0x20401)"});
  EXPECT_EQ(ReadText(SettingsFile(65)), stored) << "the settings were written after a failed start";
}

// A first start, where the person picks the language in the first-run dialog, on a scanner
// that never answers (its status request fails for good): the program says that the
// scanner could not be started and why, closes, and keeps the language chosen, so that the
// next start does not ask again; the model's settings file is not written.
TEST_F(CloseSaveJourney, AFailedStartSaysWhyAndKeepsTheChosenLanguage) {
  setenv("TAVRO_TIME_SCALE", "0.01", 1);
  StartOptions options = NeverReady(Zk5865());
  options.language = "";  // the first run: the language dialog asks
  options.startSteps = LanguageDialogOkSteps();
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  const std::string stored = ReadText(SettingsFile(65));
  ASSERT_TRUE(PumpUntil([] { return !MainWindow; }, 60000)) << "the program did not close";
  std::vector<std::string> texts;
  for (const auto &box : TakeMessages()) texts.push_back(box.text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("The scanner could not be started. ", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find("Cause: "), std::string::npos) << texts[0];
  EXPECT_NE(ReadText(m_work / "setup_5.20.xml").find(EncodeDecimalBytes("English")), std::string::npos)
      << "the language chosen was not kept: " << ReadText(m_work / "setup_5.20.xml");
  EXPECT_EQ(ReadText(SettingsFile(65)), stored) << "the model's settings were written after a failed start";
}

// Exit from the menu while the disk of the work folder is full to its last byte (a small
// memory disk over the data folder), in English and in German: the program says, in the
// person's language, that each settings file could not be saved because the disk is full,
// and that the file keeps the settings saved before, which it does.
struct FullDiskRow {
  const char *language;
  // The box's text for a file: the path and then the rest.
  std::string (*told)(const std::string &path);
};
void PrintTo(const FullDiskRow &row, std::ostream *os) {
  *os << row.language;
}

class FullDiskAtExitJourney : public CloseSaveJourney, public ::testing::WithParamInterface<FullDiskRow> {
 protected:
  void TearDown() override {
    CloseSaveJourney::TearDown();
    m_disk.reset();
  }
  std::optional<tavrotest::SmallDisk> m_disk;
};

TEST_P(FullDiskAtExitJourney, AFullWorkDiskAtExitIsToldAsAFullDiskAndKeepsTheSettingsFiles) {
  m_disk.emplace(m_data, 64);
  if (!m_disk->Mounted()) GTEST_SKIP() << "no small disk can be mounted here";
  StartOptions options = Zk5865();
  options.language = GetParam().language;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  const fs::path model = SettingsFile(65), language = m_work / "setup_5.20.xml";
  const std::string storedModel = ReadText(model), storedLanguage = ReadText(language);
  ASSERT_FALSE(storedModel.empty());
  m_disk->Fill();
  Menu(kMenuExit);
  PumpUntil([] { return !MainWindow; }, 20000);
  EXPECT_FALSE(MainWindow) << "the program did not close";
  std::vector<std::string> texts;
  for (const auto &box : TakeMessages()) texts.push_back(box.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{GetParam().told(model.string()), GetParam().told(language.string())}));
  EXPECT_EQ(ReadText(model), storedModel) << "the old settings file was not kept";
  EXPECT_EQ(ReadText(language), storedLanguage) << "the old language file was not kept";
}

INSTANTIATE_TEST_SUITE_P(
    Languages, FullDiskAtExitJourney,
    ::testing::Values(
        FullDiskRow{"English",
                    [](const std::string &path) {
                      return "The settings could not be saved to " + path +
                             ": the disk is full (ENOSPC). The file keeps the settings saved before.";
                    }},
        FullDiskRow{"German",
                    [](const std::string &path) {
                      return "Die Einstellungen konnten nicht in " + path +
                             " gespeichert werden: der Datenträger ist voll (ENOSPC). Die Datei behält "
                             "die zuvor gespeicherten Einstellungen.";
                    }}),
    [](const ::testing::TestParamInfo<FullDiskRow> &info) { return std::string(info.param.language); });

// A file has taken the work folder's place (a person's copy gone wrong): the start finds no
// stored language and asks for one; the prescan is refused with one message that names the
// work folder and the file in its place; Exit says for each settings file that it could not
// be saved for that cause, and does not claim that a file keeps the settings saved before,
// since there is none. The file is left as it was.
TEST_F(CloseSaveJourney, AFileInTheWorkFoldersPlaceIsToldAndNoSettingsFileIsClaimed) {
  StartOptions options = Zk5865();
  options.prepare = [](const fs::path &work) {
    fs::remove_all(work);
    std::ofstream(work, std::ios::binary) << "a person's file";
  };
  options.startSteps = LanguageDialogOkSteps();
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  Click(ToolButton(toolmain::ToolButton::Prescan));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 30000)) << "the prescan said nothing";
  Pump(300);
  std::vector<std::string> texts;
  for (const auto &box : TakeMessages()) texts.push_back(box.text);
  EXPECT_EQ(texts,
            std::vector<std::string>{"The work folder " + m_work.string() +
                                     " cannot be written to: a file is in the folder's place (ENOTDIR). "
                                     "Please start the program again once it can write there."});
  EXPECT_TRUE(ImageList.empty()) << "a prescan ran";
  Menu(kMenuExit);
  PumpUntil([] { return !MainWindow; }, 20000);
  EXPECT_FALSE(MainWindow) << "the program did not close";
  texts.clear();
  for (const auto &box : TakeMessages()) texts.push_back(box.text);
  const auto told = [](const fs::path &file) {
    return "The settings could not be saved to " + file.string() +
           ": a file is in the folder's place (ENOTDIR).";
  };
  EXPECT_EQ(texts, (std::vector<std::string>{told(SettingsFile(65)), told(m_work / "setup_5.20.xml")}));
  EXPECT_EQ(ReadText(m_work), "a person's file");
}

// A first start whose data folder is empty on a disk that is read-only (a person's home
// mounted so): the work folder cannot be made. The prescan is refused with the one message
// that names the work folder and the read-only disk, which is what keeps it from being made,
// without asking the person to choose it; Exit tells the same of both settings files.
TEST_F(CloseSaveJourney, AReadOnlyDataFolderAtTheFirstStartIsToldAsTheReadOnlyDisk) {
  std::optional<tavrotest::SmallDisk> disk;
  StartOptions options = Zk5865();
  bool readOnly = false;
  options.prepare = [&](const fs::path &) {
    disk.emplace(m_data, 8);
    readOnly = disk->MakeReadOnly();
  };
  options.startSteps = LanguageDialogOkSteps();  // no stored language on the empty disk
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  if (!readOnly) GTEST_SKIP() << "no read-only disk can be mounted here";
  ASSERT_FALSE(fs::exists(m_work));
  const std::string cause = "the disk is read-only (EROFS)";
  Click(ToolButton(toolmain::ToolButton::Prescan));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 30000)) << "the prescan said nothing";
  Pump(300);
  auto boxes = TakeMessages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The work folder " + m_work.string() + " cannot be written to: " + cause +
                               ". Please start the program again once it can write there.");
  EXPECT_TRUE(ToolButton(toolmain::ToolButton::Prescan)->IsEnabled()) << "the program was not ready again";
  Menu(kMenuExit);
  ASSERT_TRUE(PumpUntil([] { return !MainWindow; }, 20000)) << "the program did not close";
  std::vector<std::string> texts;
  for (const auto &box : TakeMessages()) texts.push_back(box.text);
  const auto told = [&](const fs::path &file) {
    return "The settings could not be saved to " + file.string() + ": " + cause + ".";
  };
  EXPECT_EQ(texts, (std::vector<std::string>{told(SettingsFile(65)), told(m_work / "setup_5.20.xml")}));
}

// The session ends (SIGTERM), the person presses Ctrl-C in the terminal the program was
// started from (SIGINT) or closes that terminal (SIGHUP) while a scan runs: the program
// ends as a person's Cancel and Exit end it. The scan is cancelled, the settings are saved
// at the close, and no scan report is left empty in the work folder.
struct TerminationRow {
  const char *name;
  int signal;
};
void PrintTo(const TerminationRow &row, std::ostream *os) {
  *os << row.name;
}

class TerminationJourney : public CloseSaveJourney, public ::testing::WithParamInterface<TerminationRow> {};

TEST_P(TerminationJourney, ATerminationDuringAScanEndsAsExitDoes) {
  ASSERT_NO_FATAL_FAILURE(Start(Zk5865()));
  if (IsSkipped()) return;
  const std::string stored = ReadText(SettingsFile(65));
  ASSERT_NO_FATAL_FAILURE(Prescan());
  // The signal comes with the first event the scan's dialog handles while it runs
  // modally, whatever the load: a scan at this pace can start and end between two ticks
  // of a timer that looks for its dialog.
  struct SignalDuringTheScan : wxEventFilter {
    int signal = 0;
    bool signalled = false;
    int FilterEvent(wxEvent &event) override {
      auto *d = dynamic_cast<TavroDialogScanBase *>(event.GetEventObject());
      if (!signalled && d && d->IsModal()) {
        ::raise(signal);
        signalled = true;
      }
      return Event_Skip;
    }
  } filter;
  filter.signal = GetParam().signal;
  wxEvtHandler::AddFilter(&filter);
  const bool &signalled = filter.signalled;
  Click(ToolButton(toolmain::ToolButton::Scan));
  const bool ended = PumpUntil([] { return !MainWindow; }, 60000);
  wxEvtHandler::RemoveFilter(&filter);
  ASSERT_TRUE(signalled) << "no signal was sent while the scan's dialog ran";
  ASSERT_TRUE(ended) << "the program did not end";
  const std::string saved = ReadText(SettingsFile(65));
  EXPECT_NE(saved, stored) << "the settings were not saved";
  EXPECT_NE(saved.find("<ScanCount "), std::string::npos) << saved;
  for (const auto &e : fs::directory_iterator(m_work))
    if (e.path().filename().string().find("scan_info.txt") != std::string::npos)
      EXPECT_GT(fs::file_size(e.path()), 0u) << "an empty report was left: " << e.path();
  // The fixture reports any message box: a cancelled scan says nothing.
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationJourney,
                         ::testing::Values(TerminationRow{"Term", SIGTERM},
                                           TerminationRow{"Interrupt", SIGINT},
                                           TerminationRow{"HangUp", SIGHUP}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey
