// The main window's service actions against a fake host: the calibration's holder
// warnings, the firmware update's warning and close, the preference dialog's flags, and
// the start-up clean-up in a temporary work folder.
#include "tavromain_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "msgbox.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavrosettings.h"

namespace fs = std::filesystem;
namespace mb = tavro::msgbox;

namespace {

// Records every box and dialog; the holder flag can be made to drop during a given box.
class FakeHost : public ServiceHost {
 public:
  int model = 0;
  bool holder = false;
  bool needsCalibration = false;
  int holderOutAtBox = 0;  // the holder is taken out while this box (1-based) is open
  // Replies by box order: the first entry answers the first box. A box past the end of the list
  // gets OK, so an empty list accepts everything.
  std::vector<int> answers;
  struct Box {
    std::string text;
    int style;
    bool parented;
  };
  std::vector<Box> boxes;
  // Calls other than boxes, in the order they arrive. Boxes go to their own list, so the order
  // between a box and an event is not recorded.
  std::vector<std::string> events;
  int firmwareCode = 0;
  bool preferenceFlagDuringDialog = false;
  // Starts at a value no test puts in FilmTypeIndex, so a dialog that never ran cannot pass for
  // one that saw the right film type.
  int editedFilmTypeDuringDialog = -1;

  int ModelCode() override { return model; }
  bool HolderInserted() override { return holder; }
  void ClearHolderInserted() override {
    holder = false;
    events.push_back("clear holder");
  }
  bool NeedsCalibration() override { return needsCalibration; }
  // Hands the key back as the text, so the tests compare keys such as "Error" and do not depend on
  // any translation.
  wxString Text(const char *key) override { return key; }
  int Message(const wxString &text, const wxString &caption, int style, bool parented) override {
    EXPECT_EQ(caption, "Base_AppName");
    boxes.push_back({text.utf8_string(), style, parented});
    // The box is already in the list here, so its size is the 1-based number of the open box. With
    // holderOutAtBox at 3, the flag drops during the third box and the caller sees it on its next
    // read. Zero never matches, because the size is at least 1.
    if (static_cast<int>(boxes.size()) == holderOutAtBox) holder = false;
    const size_t i = boxes.size() - 1;
    return i < answers.size() ? answers[i] : mb::kIdOk;
  }
  void RunCalibrationDialog() override { events.push_back("calibration dialog"); }
  int RunFirmwareDialog(const wxString &path) override {
    events.push_back("firmware dialog " + path.utf8_string());
    return firmwareCode;
  }
  void RunPreferenceDialog() override {
    // Both globals are copied while the dialog is running, because the flag is down again by the
    // time RunOpenPreferences returns and could not be checked afterwards.
    preferenceFlagDuringDialog = PreferenceFromToolPanel;
    editedFilmTypeDuringDialog = EditedFilmType;
    events.push_back("preference dialog");
  }
  void HideCompanions() override { events.push_back("hide"); }
  void RestoreCompanions() override { events.push_back("restore"); }
  void CloseWindow() override { events.push_back("close"); }

  int Count(const std::string &text) const {
    int n = 0;
    for (const Box &b : boxes) n += b.text == text;
    return n;
  }
  bool DialogShown() const {
    for (const std::string &e : events)
      if (e == "calibration dialog") return true;
    return false;
  }
};

// Each row gives the host's starting state and the expected outcome. For other models the warning
// repeats while the holder stays in, up to six times, and then one "Error" box replaces the
// dialog. Removal during the sixth box still counts as in time. Model 88 asks once: OK clears the
// flag and goes on, Cancel ends the action.
TEST(ServiceCalibrateTest, WarningsAndTheDialog) {
  struct Case {
    const char *name;
    int model;
    bool holder, needsCalibration;
    int holderOutAtBox;
    std::vector<int> answers;
    int warnings;
    bool error, dialog;
  } cases[] = {
      {"holder out: dialog at once", 65, false, false, 0, {}, 0, false, true},
      {"model 88 answered Cancel: nothing else", 88, true, false, 0, {mb::kIdCancel}, 1, false, false},
      {"model 88 answered OK clears the holder flag", 88, true, false, 0, {mb::kIdOk}, 1, false, true},
      {"holder never removed: six warnings, then Error", 65, true, false, 0, {}, 6, true, false},
      {"holder removed during the third warning", 65, true, false, 3, {}, 3, false, true},
      {"holder removed during the sixth warning", 65, true, true, 6, {}, 6, false, true},
      {"calibration asked with the holder in", 65, true, true, 0, {}, 6, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.model = c.model;
    host.holder = c.holder;
    host.needsCalibration = c.needsCalibration;
    host.holderOutAtBox = c.holderOutAtBox;
    host.answers = c.answers;
    RunCalibrate(host);
    EXPECT_EQ(host.Count("Dialog_Calibrate_WarningMsg"), c.warnings);
    EXPECT_EQ(host.Count("Error"), c.error ? 1 : 0);
    EXPECT_EQ(host.DialogShown(), c.dialog);
    // Covers the "Error" box as well as the warnings.
    for (const FakeHost::Box &b : host.boxes) EXPECT_TRUE(b.parented);
    if (c.model == 88) {
      EXPECT_EQ(host.boxes.front().style, mb::kOkCancel);
    }
  }
}

// With calibration asked for, the loop also ends when the scanner stops asking.
TEST(ServiceCalibrateTest, FlagsAreReadAfreshAfterEachBox) {
  // The answer depends on the number of boxes shown so far: true before the first and second box,
  // false after the second. The holder stays in throughout, so only a fresh read of this flag can
  // stop the loop at two warnings.
  struct DroppingHost : FakeHost {
    bool NeedsCalibration() override { return boxes.size() < 2; }
  } host;
  host.model = 65;
  host.holder = true;
  RunCalibrate(host);
  EXPECT_EQ(host.Count("Dialog_Calibrate_WarningMsg"), 2);
  EXPECT_TRUE(host.DialogShown());
}

TEST(ServiceFirmwareTest, HolderWarningAndClose) {
  struct Case {
    const char *name;
    int model;
    bool holder;
    int code;
    bool warning, close;
  } cases[] = {
      {"model 70 never warns", 70, true, 0, false, false},
      {"model 61 with the holder in warns", 61, true, 0, true, false},
      {"model 61 with the holder out", 61, false, 0, false, false},
      {"OK closes the window", 67, false, kFirmwareDialogOk, false, true},
      {"Cancel does not close", 70, false, 5101, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.model = c.model;
    host.holder = c.holder;
    host.firmwareCode = c.code;
    RunUpdateFirmware(host, "fw_70.bin");
    EXPECT_EQ(host.Count("Dialog_RemoveHolder_WarningMsg"), c.warning ? 1 : 0);
    if (c.warning) {
      // Unlike the calibration boxes, this warning is shown without a parent.
      EXPECT_FALSE(host.boxes.front().parented);
    }
    // Comparing the whole list checks the order and also fails on any extra call. The companions
    // come back even when the window is about to close, and the close is last.
    std::vector<std::string> expected = {"hide", "firmware dialog fw_70.bin", "restore"};
    if (c.close) expected.push_back("close");
    EXPECT_EQ(host.events, expected);
  }
}

TEST(ServicePreferencesTest, FlagsAroundTheDialog) {
  FakeHost host;
  // The two values differ on purpose: seeing 2 inside the dialog proves that the film type was
  // copied over before the dialog opened.
  FilmTypeIndex = 2;
  EditedFilmType = 0;
  RunOpenPreferences(host);
  EXPECT_TRUE(host.preferenceFlagDuringDialog);
  EXPECT_EQ(host.editedFilmTypeDuringDialog, 2);
  EXPECT_FALSE(PreferenceFromToolPanel);
  EXPECT_EQ(host.events, (std::vector<std::string>{"hide", "preference dialog", "restore"}));
  // The global outlives this test, so it is put back to 0 for the tests that follow.
  FilmTypeIndex = 0;
}

class StaleFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    // SetUp still empties it first, in case an earlier process with the same id left files behind.
    m_work = fs::temp_directory_path() / ("stale_" + std::to_string(::getpid()));
    fs::remove_all(m_work);
    fs::create_directories(m_work);
  }
  void TearDown() override { fs::remove_all(m_work); }
  void Touch(const std::string &name) { std::ofstream(m_work / name) << "x"; }
  // A sorted set, because directory iteration has no fixed order.
  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(m_work)) names.insert(e.path().filename().string());
    return names;
  }
  // fs::remove is overloaded, so this wrapper gives the clean-up one plain function to take.
  static bool Remove(const fs::path &p) { return fs::remove(p); }
  fs::path m_work;
};

TEST_F(StaleFilesTest, KeepsTheCalibrationFilesOfTheScannerWidth) {
  const char *files[] = {"white_x7200_y20.raw",
                         "white_x5000_y20.raw",
                         "dark_x7200_y20.raw",
                         "out_x7200_y400_b24_FindEdge.raw",
                         "OUT_X7200_Y1000_B24.RAW",
                         "scan.RAW",
                         "old.tif",
                         "old.TIF",
                         "table.tab",
                         "ShadingTxtData.txt",
                         "shadingtxtdata.txt",
                         "notes.txt",
                         "ScanProcessInfo.txt",
                         "Debug.log",
                         "setup_5.20_65.xml",
                         "preview.jpg"};
  for (const char *f : files) Touch(f);
  // The output folder is not the work folder here, so the .tif files go too. The result counts
  // files that could not be deleted, hence 0.
  EXPECT_EQ(CleanStaleWorkFiles(m_work, 7200, "/nonexistent-output", Remove), 0);
  // Kept paths are compared exactly: the upper-case copy and the 5000 one go.
  EXPECT_EQ(Left(),
            (std::set<std::string>{"white_x7200_y20.raw", "dark_x7200_y20.raw",
                                   "out_x7200_y400_b24_FindEdge.raw", "ShadingTxtData.txt",
                                   "ScanProcessInfo.txt", "Debug.log", "setup_5.20_65.xml", "preview.jpg"}));
}

// Only the scan is spared: the .raw file goes even though both folders are the same.
TEST_F(StaleFilesTest, ScansStayWhenTheOutputFolderIsTheWorkFolder) {
  Touch("scan_0001.tif");
  Touch("temp.raw");
  CleanStaleWorkFiles(m_work, 7200, m_work, Remove);
  EXPECT_EQ(Left(), std::set<std::string>{"scan_0001.tif"});
}

// The first tick's removal of old images keeps the person's scans when they are saved
// into the work folder, and clears the images of an elsewhere saved run.
TEST_F(StaleFilesTest, StartupImageRemovalKeepsScansSavedInTheWorkFolder) {
  const fs::path savedWork = WorkFolder, savedPictures = PicturesFolder;
  WorkFolder = m_work;
  struct Case {
    const char *name;
    fs::path output;
    std::set<std::string> left;
  } cases[] = {
      {"OutputElsewhere", m_work / "missing-pictures", {"notes.txt"}},
      // The log says why the images stayed.
      {"OutputIsTheWorkFolder",
       m_work,
       {"scan001.tif", "scan002.jpg", "SCAN003.TIF", "notes.txt", "Debug.log"}},
  };
  for (const Case &c : cases) {
    // Creates again what the previous row deleted. The folder is not emptied between rows, so the
    // row that leaves Debug.log behind comes last.
    for (const char *f : {"scan001.tif", "scan002.jpg", "SCAN003.TIF", "notes.txt"}) Touch(f);
    PicturesFolder = c.output;
    DeleteWorkImages();
    EXPECT_EQ(Left(), c.left) << c.name;
  }
  WorkFolder = savedWork;
  PicturesFolder = savedPictures;
}

TEST_F(StaleFilesTest, UndeletableFilesStayAndAreCounted) {
  Touch("locked.raw");
  Touch("free.raw");
  // Reports failure for locked.raw without touching it, which imitates a file in use on any
  // platform. The other file must still go, whichever comes first.
  auto remove = [](const fs::path &p) { return p.filename() != "locked.raw" && fs::remove(p); };
  EXPECT_EQ(CleanStaleWorkFiles(m_work, 7200, {}, remove), 1);
  EXPECT_EQ(Left(), std::set<std::string>{"locked.raw"});
}

}  // namespace
