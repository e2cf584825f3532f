/*
 * Runs menu ids through MenuCommands against a window that only records, then compares the calls,
 * their order and the global scan state with what each command must leave. The later tests follow
 * the manual: its path by model, language and customer, its presence in the stage, and whether it
 * is opened or named as missing. The run counts, NewStripPending, EditedFilmType, the two focus
 * flags and ProgramFolder are globals that outlive a test, so the tests give them known values
 * before the commands that depend on them.
 */
#include "menucommands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tavroglobals.h"
#include "tavromainstate.h"

namespace {

// Records every call; at each call it notes the run counts and the poll state.
class FakeMenuWindow : public MenuCommandWindow {
 public:
  // The defaults stay clear of the special cases, model 93 and holder type 1, so a test sets only
  // the value it is about.
  int model = 65, holderType = 2, poll = 1;
  wxString language = "English", customer;
  std::vector<std::string> calls;
  std::vector<int> multiList;
  std::filesystem::path opened, missing;
  int countsAtCall = 0;  // ScanRunFrameIndex * 10 + ScanRunFrameCount at the last action
  // Holds the state during the command's last noted action, not the one restored after it.
  int pollAtCall = 0;
  // Stays -1 until a dialog runs, a value that none of the ids 1304 to 1306 expects.
  int editedAtDialog = -1;

  void Note(const std::string &what) {
    calls.push_back(what);
    countsAtCall = ScanRunFrameIndex * 10 + ScanRunFrameCount;
    pollAtCall = poll;
  }
  int ModelCode() override { return model; }
  // Recorded without Note, because on model 93 the closing Poll(1) would otherwise overwrite the 4
  // that pollAtCall took during the action.
  void SetPollState(int s) override {
    poll = s;
    calls.push_back("Poll(" + std::to_string(s) + ")");
  }
  int ScannerHolderType() override { return holderType; }
  void AutoFocus() override { Note("AutoFocus"); }
  void PrescanCurrentFrame() override { Note("PrescanCurrentFrame"); }
  void PrescanAllFrames() override { Note("PrescanAllFrames"); }
  void PrescanToFrame(int last) override {
    // The ",new" mark appears only if NewStripPending was already set at the call, so the text
    // also proves that the flag comes before the prescan.
    Note("PrescanToFrame(" + std::to_string(last) + (NewStripPending ? ",new)" : ")"));
  }
  void PrescanFrameList(const std::vector<int> &f) override {
    Note("PrescanFrameList(" + std::to_string(f.size()) + ")");
  }
  void ScanCurrentFrame() override { Note("ScanCurrentFrame"); }
  void FilmScanSelected() override { Note("FilmScanSelected"); }
  void ScanFrameList() override { Note("ScanFrameList"); }
  void ScanAllFrames() override { Note("ScanAllFrames"); }
  void RevertImage() override { Note("RevertImage"); }
  void CloseWindow() override { Note("Close"); }
  void ZoomIn() override { Note("ZoomIn"); }
  void ZoomOut() override { Note("ZoomOut"); }
  void RotateLeft() override { Note("RotateLeft"); }
  void RotateRight() override { Note("RotateRight"); }
  void FlipHorizontal() override { Note("FlipHorizontal"); }
  void FlipVertical() override { Note("FlipVertical"); }
  void OpenImageAdjustment(int page) override { Note("ImageAdjustment(" + std::to_string(page) + ")"); }
  void UpdateFirmware() override { Note("UpdateFirmware"); }
  void ApplyExposureToPreview() override { Note("ApplyExposure"); }
  // This call and the next two only surround a command's work. They are listed for their order but
  // leave the snapshots to the action or dialog itself.
  void HideCompanions() override { calls.push_back("Hide"); }
  void RestoreCompanions() override { calls.push_back("Restore"); }
  void HideUpdateDialog() override { calls.push_back("HideUpdate"); }
  void RunDialog(const char *name) override {
    // Read while the dialog is open, so a film type set only after the dialog would not pass.
    editedAtDialog = EditedFilmType;
    Note(name);
  }
  std::vector<int> RunMultiPrescanSetup() override {
    Note("MultiPrescanSetup");
    // The list is empty unless a test fills it, and then no prescan follows, as the 1107 row of
    // the dispatch table shows.
    return multiList;
  }
  void OpenDocument(const std::filesystem::path &p) override {
    opened = p;
    Note("Open");
  }
  void TellManualMissing(const std::filesystem::path &p) override {
    missing = p;
    Note("Missing");
  }
  wxString LanguageName() override { return language; }
  wxString Customer() override { return customer; }
};

// Ids that must each make at least one call. An unknown id such as 4242 makes none and is checked
// in the dispatch table instead.
const int kAllIds[] = {1101, 1102, 1103, 1104, 1105, 1106, 1107, 1201, 1202, 1203, 1204,
                       1301, 1302, 1303, 1304, 1305, 1306, 1307, 1401, 1402, 1403, 1404,
                       1405, 1406, 1500, 1501, 1502, 1801, 1901, 1902, 1903};

TEST(MenuCommandsTest, EveryCommandStartsWithCountsOfOneAndSlowPollOn93) {
  for (int model : {65, 93}) {
    for (int id : kAllIds) {
      SCOPED_TRACE("model " + std::to_string(model) + " id " + std::to_string(id));
      FakeMenuWindow w;
      w.model = model;
      // Left alone, these would be noted as 7 * 10 + 9 = 79. The expected 11 shows that both were
      // set to 1 before the action.
      ScanRunFrameIndex = 7;
      ScanRunFrameCount = 9;
      MenuCommands(w).Run(id);
      // Must stop the test on failure: front() and back() below are undefined on an empty list.
      ASSERT_FALSE(w.calls.empty());
      EXPECT_EQ(w.countsAtCall, 11);
      EXPECT_EQ(w.pollAtCall, model == 93 ? 4 : 1);
      EXPECT_EQ(w.poll, 1);  // back to running afterwards
      // The slow poll has to enclose the whole command, so it must be the first call and its end
      // the last, outside any hiding and restoring.
      if (model == 93) {
        EXPECT_EQ(w.calls.front(), "Poll(4)");
        EXPECT_EQ(w.calls.back(), "Poll(1)");
      }
    }
  }
}

struct DispatchCase {
  int id;
  std::vector<std::string> calls;
};

// Lists are compared whole, so an extra call or a changed order fails too. The window keeps its
// default model 65, which is why no row has a Poll entry.
TEST(MenuCommandsTest, DispatchTable) {
  const DispatchCase cases[] = {
      {1101, {"PrescanCurrentFrame"}},
      {1103, {"PrescanToFrame(35,new)"}},
      {1106, {"PrescanToFrame(99,new)"}},
      {1202, {"FilmScanSelected"}},
      {1203, {"ScanFrameList"}},
      {1302, {"Hide", "TavroDialogManualFocus", "Restore"}},
      {1305, {"Hide", "TavroDialogPreference", "Restore"}},
      {1307, {"Close"}},
      {1406, {"FlipVertical"}},
      {1501, {"ImageAdjustment(1)"}},
      {1801, {"Hide", "TavroDialogExposureSetting", "Restore", "ApplyExposure"}},
      {1107, {"Hide", "HideUpdate", "MultiPrescanSetup", "Restore"}},
      {4242, {}},
  };
  for (const DispatchCase &c : cases) {
    SCOPED_TRACE(c.id);
    FakeMenuWindow w;
    // Cleared for each row: left set by 1103, the flag would let 1106 pass without setting it
    // itself.
    NewStripPending = 0;
    MenuCommands(w).Run(c.id);
    EXPECT_EQ(w.calls, c.calls);
  }
}

TEST(MenuCommandsTest, PreferenceSetsTheEditedFilmTypeBeforeItsDialog) {
  for (int id : {1304, 1305, 1306}) {
    FakeMenuWindow w;
    // A value no command sets, so a stale one is noticed. Id 1304 must give 0, 1305 gives 1 and
    // 1306 gives 2.
    EditedFilmType = 9;
    MenuCommands(w).Run(id);
    EXPECT_EQ(w.editedAtDialog, id - 1304);
  }
}

TEST(MenuCommandsTest, MultiPrescanRunsTheChosenFramesOnANewStrip) {
  FakeMenuWindow w;
  w.multiList = {3, 1, 2};
  NewStripPending = 0;
  MenuCommands(w).Run(1107);
  // The prescan starts before the companion windows come back. The record keeps only the number of
  // frames, 3, not their order.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"Hide", "HideUpdate", "MultiPrescanSetup",
                                               "PrescanFrameList(3)", "Restore"}));
  EXPECT_EQ(NewStripPending.load(), 1);
}

TEST(MenuCommandsTest, AutoFocusSetsTheFlagOfTheHolderType) {
  FakeMenuWindow type1;
  type1.holderType = 1;
  // Both flags start at 0 so that each half can show that one was set and the other left alone.
  PrescanFocusDone = PrescanFocusDoneOther = 0;
  MenuCommands(type1).Run(1301);
  EXPECT_EQ(PrescanFocusDone.load(), 1);
  EXPECT_EQ(PrescanFocusDoneOther.load(), 0);
  FakeMenuWindow type2;
  // Only this flag needs clearing, as the other was just found to be 0.
  PrescanFocusDone = 0;
  MenuCommands(type2).Run(1301);
  EXPECT_EQ(PrescanFocusDone.load(), 0);
  EXPECT_EQ(PrescanFocusDoneOther.load(), 1);
}

struct ManualCase {
  int model;
  const char *language, *customer, *file;
};

// The model picks the folder, then language and customer the file. On 65, German wins over
// customer QORV, whose own manual needs English, and Japanese falls back to the EN file. On 77,
// German gets the EN file as well.
TEST(ManualFileTest, ByModelLanguageAndCustomer) {
  const ManualCase cases[] = {
      {61, "English", "KYT", "120/TavroScope-KYT.pdf"}, {61, "English", "", "120/TavroScope-66.pdf"},
      {65, "German", "QORV", "ZJ/TavroScope-GER.pdf"},  {65, "English", "QORV", "ZJ/TavroScope-QORV.pdf"},
      {65, "Japanese", "", "ZJ/TavroScope-EN.pdf"},     {85, "German", "", "MS/TavroScope-GER.pdf"},
      {49, "English", "", "ZK/TavroScope-EN.pdf"},      {86, "English", "", "120/TavroScope-67.pdf"},
      {77, "German", "", "ARCH/ArchLens-EN.pdf"},       {93, "English", "", "ZMQA/TavroScope.pdf"},
  };
  for (const ManualCase &c : cases)
    EXPECT_EQ(ManualFile(c.model, c.language, c.customer).generic_string(), c.file)
        << c.model << " " << c.language;
}

// Every scanner the stage runs (the models tools/run-stage knows) finds its manual in the
// stage, in English and in German, with the customer the language files name.
TEST(ManualFileTest, EveryStagedModelFindsItsManualInTheStage) {
  namespace fs = std::filesystem;
  // The models are read from the script instead of being listed here, so one added there is
  // covered without a change to this test.
  std::ifstream in(fs::path(TAVRO_SOURCE_DIR) / "tools" / "run-stage");
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<int> models;
  // The word boundary keeps out longer names that merely end in "model", and the digits leave out
  // values that are not literal numbers.
  const std::regex model("\\bmodel=([0-9]+)");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), model); it != std::sregex_iterator();
       ++it)
    models.insert(std::stoi((*it)[1]));
  // Without this floor, an unreadable script or a changed notation would leave the set empty and
  // the loop below would pass without checking anything.
  ASSERT_GE(models.size(), 10u) << "the stage's models were not found in tools/run-stage";
  for (int m : models)
    for (const char *language : {"English", "German"}) {
      const fs::path manual = fs::path(TAVRO_STAGE_DIR) / "pdf" / ManualFile(m, language, "TavroScope");
      EXPECT_TRUE(fs::is_regular_file(manual)) << "model " << m << ", " << language << ": " << manual;
    }
}

// The manual under the program folder opens when it is there; when it is not, the person
// is told which file is missing and nothing is opened.
TEST(ManualFileTest, ManualOpensUnderTheProgramFolderOrIsNamedMissing) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path program = fs::temp_directory_path() / ("menucommands_test_" + std::to_string(::getpid()));
  const fs::path manual = program / "pdf" / "120" / "TavroScope-KYT.pdf";
  fs::remove_all(program);
  ProgramFolder = program;
  // The missing case has to come first, because the file written for the second pass stays until
  // the end.
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "present" : "missing");
    if (present) {
      fs::create_directories(manual.parent_path());
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before the command looks for it.
      std::ofstream(manual) << "%PDF-1.4\n";
    }
    FakeMenuWindow w;
    w.model = 61;
    w.customer = "KYT";
    MenuCommands(w).Run(1903);
    EXPECT_EQ(w.calls, std::vector<std::string>{present ? "Open" : "Missing"});
    EXPECT_EQ(present ? w.opened : w.missing, manual);
  }
  fs::remove_all(program);
  // ProgramFolder is global, so later tests in this process would otherwise point into the removed
  // folder.
  ProgramFolder = "./";
}

}  // namespace
