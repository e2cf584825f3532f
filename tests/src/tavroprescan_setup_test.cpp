// The prescan's set-up (film terms, holder kinds, the model-64 film-term name) and its
// clean-up (the temporary raw files, the result for the image document).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ipcore.h"
#include "msgbox.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "maintimer.h"
#include "tavroprescan.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace {

// Each test sets global settings, calls one of the prescan's set-up or clean-up functions and
// checks the globals, the recorded message boxes and the files left behind. The fixture points the
// global WorkFolder and the program folder into a temporary folder. SetUp saves both old values
// before it replaces them, because TearDown can only restore what was saved.
class PrescanSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the path, so leftovers are removed first.
    m_dir = std::filesystem::temp_directory_path() / ("tavro_prescan_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "work");
    m_savedWork = WorkFolder;
    WorkFolder = m_dir / "work";
    m_savedProgram = IPCore().programFolder;
    // This folder is not created here, so a test finds no film term unless it makes the folder and
    // its files itself.
    IPCore().programFolder = (m_dir / "program").string();
    ResetSettings();
    DebugFlag = 0;
    ScanCancel = 0;
    ModelCode = 65;
    ClearFilmTermLists();
  }
  void TearDown() override {
    ClearFilmTermLists();
    WorkFolder = m_savedWork;
    IPCore().programFolder = m_savedProgram;
    ScanCancel = 0;
    std::filesystem::remove_all(m_dir);
  }
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the tested call runs.
  void Touch(const std::string &name) { std::ofstream(WorkFolder / name) << "x"; }
  std::set<std::string> WorkFiles() const {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(WorkFolder)) names.insert(e.path().filename());
    return names;
  }
  // Gives an empty string when no log was written.
  std::string SaveLog() const {
    std::ifstream in(WorkFolder / "SaveLog.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path m_dir, m_savedWork;
  std::string m_savedProgram;
};

// The holder kind comes from the scanner's holder state, the film terms' holder state from
// the main window's copy of it (the two differ until the main timer's next tick).
TEST_F(PrescanSetupTest, HolderKindFromTheScannerTermsFromTheMainWindowsCopy) {
  TavroScanner scanner;
  scanner.m_Inquiry.modelCode = 65;
  scanner.m_nHolderState = 2;
  TheScanner = &scanner;
  const int savedCopy = HolderType;
  HolderType = 1;
  FilmIndex = 3;
  // No film term exists here, so the set-up raises message boxes; the recorder collects them.
  tavro::msgbox::Recorder recorder;
  PrescanPrepareFilmTerms();
  EXPECT_EQ(HolderKind, 1);
  EXPECT_EQ(HolderFilmIndex, 3);
  EXPECT_EQ(HolderStateForTerms, 1);
  HolderType = savedCopy;
  // The scanner is a local object, so the global pointer must be cleared before it goes out of
  // scope.
  TheScanner = nullptr;
}

TEST_F(PrescanSetupTest, DeleteKeepsOnlyFrame0NegativeFilesOfTheOwner) {
  for (const char *name : {"preview_sdkRGB.raw", "preview_final.raw", "0_preview_crop0_invertcolor.raw",
                           "0_preview_crop0_cropimage.raw", "0_preview_crop1_invertcolor.raw",
                           "1_preview_crop0_invertcolor.raw", "autocolor_0_0.tab", "preview_info.txt"})
    Touch(name);
  // A folder whose name ends like a raw file must survive, since only files are deleted.
  std::filesystem::create_directories(WorkFolder / "sub.raw");
  DeletePreviewTempFiles();
  EXPECT_EQ(WorkFiles(),
            (std::set<std::string>{"0_preview_crop0_invertcolor.raw", "0_preview_crop0_cropimage.raw",
                                   "autocolor_0_0.tab", "preview_info.txt", "sub.raw"}));
}

TEST_F(PrescanSetupTest, DeleteDoesNothingWithTheDebugFlag) {
  Touch("preview_sdkRGB.raw");
  DebugFlag = 1;
  DeletePreviewTempFiles();
  DebugFlag = 0;
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"preview_sdkRGB.raw"}));
}

TEST_F(PrescanSetupTest, NoFilmTermIsReportedAndTheSetUpGoesOn) {
  tavro::msgbox::Recorder recorder;
  PrescanPrepareFilmTerms();
  // A fatal check, because the next lines index both requests.
  ASSERT_EQ(recorder.Count(), 2u);
  EXPECT_EQ(recorder.Requests()[0].text, "No find any Film Term File Path !");
  EXPECT_EQ(recorder.Requests()[1].text, "No any film term!");
  EXPECT_EQ(recorder.Requests()[1].caption, "Message");
  EXPECT_EQ(SaveLog(), std::string("\n*.ft path : ") + FilmTermPattern.c_str() +
                           "\r\nNo find any Film Term File Path !\r\n\n");
}

TEST_F(PrescanSetupTest, FilmTermFilesOfTheModelFolderAreListedOnce) {
  // Two files that are no film terms: both are found (files only), none loads.
  const std::filesystem::path folder = m_dir / "program" / "data" / ModelDataFor(65).folder;
  // This folder matches the film-term extension but must not be listed.
  std::filesystem::create_directories(folder / "dir.ft");
  std::ofstream(folder / "a.ft") << "no film term";
  std::ofstream(folder / "b.ft") << "no film term";
  std::ofstream(folder / "c.txt") << "other";
  tavro::msgbox::Recorder recorder;
  PrescanPrepareFilmTerms();
  // Files were found, so the box about the missing path stays away and only the one about the
  // empty term list remains.
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Requests()[0].text, "No any film term!");
  // The retry searches again, so each file is listed once per search.
  std::multiset<std::string> names;
  // A multiset keeps duplicates: two files in two searches give four names, which a set would
  // reduce to two.
  for (const IPString &path : FilmTermPathList) names.insert(std::filesystem::path(path.c_str()).filename());
  EXPECT_EQ(names, (std::multiset<std::string>{"a.ft", "a.ft", "b.ft", "b.ft"}));
  EXPECT_EQ(SaveLog(), std::string("\n*.ft path : ") + FilmTermPattern.c_str() + "\r\n\n");
}

// The generic names need brand 0 and term 0 with film type 0 or 1. For example, film type 0 with
// brand 1 takes the chosen name instead.
TEST_F(PrescanSetupTest, Model64FilmTermNames) {
  struct Case {
    int filmType, brand, term;
    const char *name;
  } cases[] = {{0, 0, 0, "Generic Positive"},
               {1, 0, 0, "Generic Negative"},
               {2, 0, 0, "Chosen"},
               {0, 1, 0, "Chosen"},
               {1, 0, 2, "Chosen"}};
  ModelCode = 64;
  ChosenFilmTermName = "Chosen";
  for (const Case &c : cases) {
    tavro::msgbox::Recorder recorder;
    FilmTypeIndex = c.filmType, BrandType = c.brand, FilmTermType = c.term;
    // The last three cases expect the same name, so one left from the case before would pass
    // unnoticed.
    SelectedFilmTermName.clear();
    PrescanPrepareFilmTerms();
    EXPECT_EQ(SelectedFilmTermName, c.name) << c.filmType << " " << c.brand << " " << c.term;
    EXPECT_EQ(BrandTypeForTerms, c.brand);
    EXPECT_EQ(FilmTermTypeForTerms, c.term);
    EXPECT_EQ(FilmTypeForTerms, c.filmType);
  }
}

TEST_F(PrescanSetupTest, ResultCarriesTheSettingsAndRecords) {
  // Film type 1 picks the entries at index 1 of the per-type switches set below.
  FilmTypeIndex = 1;
  ROC[1] = true;
  AutoColor[1] = true;
  AutoBalance[1] = true;
  AutoExposure[1] = true;
  AutoCrop[1] = true;
  ColorRestore = true;
  GemLevel = 75;
  CropRecordList.assign(3, CropRecord{});
  // Marking the last record shows that the contents are carried over, not just the count.
  CropRecordList[2].x0 = 17;
  const PrescanResult r = CollectPrescanResult();
  // Colour and balance come back as 0 although their switches are on, while auto exposure keeps
  // its 1.
  EXPECT_EQ(r.autoColor, 0);
  EXPECT_EQ(r.autoBalance, 0);
  EXPECT_EQ(r.autoExposure, 1);
  EXPECT_EQ(r.gemLevel, 75);
  EXPECT_EQ(r.filmType, 1);
  EXPECT_EQ(r.fadingFilm, 1);
  EXPECT_TRUE(r.manualCropArea);
  EXPECT_FALSE(r.grey);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[2].x0, 17);
  EXPECT_EQ(r.previewFile, (WorkFolder / "preview_final.raw").string());
  // TearDown does not empty this global list, so the test does.
  CropRecordList.clear();
}

TEST_F(PrescanSetupTest, FinishAppliesASuccessOrDeletesAFailureOrCancel) {
  struct Case {
    bool failed, cancelled, applied;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const Case &c : cases) {
    Touch("preview_sdkRGB.raw");
    PrescanStatus status;
    status.done = 1;
    status.failed = c.failed;
    ScanCancel = c.cancelled;
    int calls = 0;
    EXPECT_EQ(FinishPrescan(status, [&](const PrescanResult &) { ++calls; }), c.applied);
    EXPECT_EQ(calls, c.applied ? 1 : 0);
    // The raw file stays after a success and is gone after a failure or a cancel, so each round
    // creates it anew.
    EXPECT_EQ(std::filesystem::exists(WorkFolder / "preview_sdkRGB.raw"), c.applied);
    ScanCancel = 0;
  }
}

}  // namespace
