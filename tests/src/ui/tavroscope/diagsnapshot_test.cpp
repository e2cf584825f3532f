// The diagnostic snapshot in a private work and backup folder: its names, its copy lists,
// the archiver's one argument vector, the retention of the newest archives, the runs
// without an archiver and with an undeletable file, and the real 7-Zip's archive when the
// tool is installed.
#include "diagsnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launch.h"

namespace fs = std::filesystem;

namespace {

// Records the runs; "packs" by writing a file that lists the folder's files.
class RecordingArchiver : public Archiver {
 public:
  // An empty string here stands for a machine without an archiver, which the failure test sets up
  // by clearing it.
  std::string tool = "/usr/bin/7z";
  bool succeed = true;
  std::function<void(const fs::path &folder)> during;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::set<std::string>> packed;

  std::string Tool() override { return tool; }
  // Takes the argument vector as verb, archive path, folder. The folder's names are gathered now
  // because Save deletes the folder after a successful run, so a test could not list them later.
  // The archive file is written even when succeed is false, which gives the failure test its
  // partial archive.
  bool Run(const std::string &t, const std::vector<std::string> &args) override {
    EXPECT_EQ(t, tool);
    runs.push_back(args);
    std::set<std::string> names;
    if (args.size() == 3) {
      for (const auto &e : fs::directory_iterator(args[2])) names.insert(e.path().filename().string());
      std::ofstream(args[1]) << "zip";
      if (during) during(args[2]);
    }
    // Pushed for each run, with an empty set if the argument count was not three, so packed[i]
    // belongs to runs[i].
    packed.push_back(names);
    return succeed;
  }
};

// Year and month are fixed, so expected names start with 2026-12 and differ only in day, hour and
// minute. The braces zero the fields that are not set.
tavro::clock::LocalTime At(int day, int hour, int minute) {
  tavro::clock::LocalTime t{};
  t.year = 2026;
  t.month = 12;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  return t;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side out of each other's folders. The
    // removal below clears what an earlier process with the same id may have left.
    m_root = fs::temp_directory_path() / ("snapshot_" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    fs::create_directories(m_root / "work");
    fs::create_directories(m_root / "backup");
    // The copy list test relies on these values: 93 matches setup_5.20_93.xml, 7200 matches
    // white_x7200_y20.raw and 3600 matches RawImageRGB_3600.raw.
    m_settings.modelCode = 93;
    m_settings.maxWidth = 7200;
    m_settings.dpi = 3600;
    m_settings.scanName = "Scan_0001";
  }
  void TearDown() override { fs::remove_all(m_root); }
  fs::path Work() const { return m_root / "work"; }
  fs::path Backup() const { return m_root / "backup"; }
  // The file's content is its own name. The temporary stream closes at the end of the statement,
  // so the file is complete before Save copies it.
  void Touch(const std::string &name) { std::ofstream(Work() / name) << name; }
  // Lists folders as well as files, so a work folder left behind by Save fails the comparison too.
  // Sorted because directory iteration has no defined order.
  std::vector<std::string> Archives() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(Backup())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Replaces the clock with a fixed time, captured by value so the snapshot does not depend on the
  // caller's temporary. The marker lives in the fixture, so snapshots made in one test share its
  // state.
  DiagnosticSnapshot Make(Archiver &archiver, const tavro::clock::LocalTime &t) {
    DiagnosticSnapshot s(Work(), Backup(), archiver, m_marker);
    s.now = [t] { return t; };
    return s;
  }

  fs::path m_root;
  std::atomic<uint8_t> m_marker{0};
  SnapshotSettings m_settings;
};

TEST_F(SnapshotTest, FirstPrescanOfTheRunIsMarked) {
  RecordingArchiver archiver;
  DiagnosticSnapshot s = Make(archiver, At(15, 9, 5));
  // All three saves fall in the same minute, so only the ending tells them apart: the first
  // prescan gets _UIStart, the second does not, and a save after a scan takes the scan name.
  EXPECT_EQ(s.Save(false, m_settings).filename(), "2026-12-15_09_05_PreScan_UIStart.zip");
  EXPECT_EQ(s.Save(false, m_settings).filename(), "2026-12-15_09_05_PreScan.zip");
  EXPECT_EQ(s.Save(true, m_settings).filename(), "2026-12-15_09_05_Scan_0001.zip");
  // The folders are gone; the log names each and its creation.
  EXPECT_EQ(Archives(),
            (std::vector<std::string>{"2026-12-15_09_05_PreScan.zip", "2026-12-15_09_05_PreScan_UIStart.zip",
                                      "2026-12-15_09_05_Scan_0001.zip"}));
  std::ifstream log(Work() / "CompressBackup.txt");
  std::stringstream text;
  text << log.rdbuf();
  const std::string expected = "\nBackup Date Folder Index (" +
                               (Backup() / "2026-12-15_09_05_PreScan_UIStart").string() +
                               ")!\r\nwxMkDir = 0\r\nCreate Backup Date Folder Index Successed !";
  // Only the beginning is compared, because the two later saves add to the same log.
  EXPECT_EQ(text.str().substr(0, expected.size()), expected);
}

TEST_F(SnapshotTest, NamesStayInsideTheBackupFolder) {
  // Each slash, backslash and pair of dots becomes one underscore. "../../etc/x" gives four
  // underscores before "etc", plus the one that follows the time. In "..." the first two dots
  // become an underscore and the third stays. Spaces and semicolons are kept.
  struct Case {
    const char *scanName, *folder;
  } cases[] = {
      {"My scan; rm -rf", "2026-12-01_00_07_My scan; rm -rf"},
      {"../../etc/x", "2026-12-01_00_07_____etc_x"},
      {"a\\b/c", "2026-12-01_00_07_a_b_c"},
      {"...", "2026-12-01_00_07__."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scanName);
    EXPECT_EQ(DiagnosticSnapshot::FolderName(At(1, 0, 7), true, c.scanName, false), c.folder);
  }
}

TEST_F(SnapshotTest, TheArchiverGetsOneVectorOfAbsolutePaths) {
  RecordingArchiver archiver;
  m_settings.scanName = "My scan; echo x";
  DiagnosticSnapshot s = Make(archiver, At(2, 10, 30));
  s.Save(true, m_settings);
  ASSERT_EQ(archiver.runs.size(), 1u);
  const fs::path folder = Backup() / "2026-12-02_10_30_My scan; echo x_UIStart";
  // The space and the semicolon stay inside single elements, with no quoting. The archive path is
  // the folder path with ".zip" appended.
  EXPECT_EQ(archiver.runs[0], (std::vector<std::string>{"a", folder.string() + ".zip", folder.string()}));
  EXPECT_TRUE(fs::path(archiver.runs[0][1]).is_absolute());
}

TEST_F(SnapshotTest, CopyListsBySettingsAndModel) {
  // white_x5000_y20.raw and HXZMQE.TXT are decoys: they belong to another width and another model,
  // and no case below expects them.
  for (const char *f :
       {"setup_5.20_93.xml", "CalibrationData.raw", "Alignment_432_167.Raw", "dmin1_1440_557.raw",
        "ScanProcessInfo.txt", "white_x7200_y20.raw", "white_x5000_y20.raw", "HXZMQA.TXT", "HXZMQE.TXT",
        "scan_crop00_sdkRGB.raw", "scan_crop00_sdkIR.raw", "RawImageRGB_3600.raw", "Scan_0001scan_info.txt",
        "preview_final.raw", "preview_AutoExposure_crop0_RGB.raw"})
    Touch(f);
  // The third case has autoExposure on and still expects no preview_AutoExposure file, because it
  // is saved after a scan.
  struct Case {
    const char *name;
    bool afterScan;
    int filmType, scanMode;
    bool infrared, autoExposure;
    std::set<std::string> copied;
  } cases[] = {
      {"positive film on 93: no D-min files",
       false,
       0,
       1,
       false,
       false,
       {"setup_5.20_93.xml", "CalibrationData.raw", "ScanProcessInfo.txt", "white_x7200_y20.raw",
        "HXZMQA.TXT", "preview_final.raw"}},
      {"negative film in scan mode 1 on 93, names without regard to case",
       false,
       1,
       1,
       false,
       true,
       {"setup_5.20_93.xml", "CalibrationData.raw", "Alignment_432_167.Raw", "dmin1_1440_557.raw",
        "ScanProcessInfo.txt", "white_x7200_y20.raw", "HXZMQA.TXT", "preview_final.raw",
        "preview_AutoExposure_crop0_RGB.raw"}},
      {"scan with infrared",
       true,
       0,
       0,
       true,
       true,
       {"setup_5.20_93.xml", "CalibrationData.raw", "ScanProcessInfo.txt", "white_x7200_y20.raw",
        "HXZMQA.TXT", "scan_crop00_sdkRGB.raw", "scan_crop00_sdkIR.raw", "RawImageRGB_3600.raw",
        "Scan_0001scan_info.txt", "preview_final.raw"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the marker back to its SetUp value, so each case starts as the first snapshot of a run.
    m_marker = 0;
    RecordingArchiver archiver;
    m_settings.filmType = c.filmType;
    m_settings.scanMode = c.scanMode;
    m_settings.infrared = c.infrared;
    m_settings.autoExposure = c.autoExposure;
    Make(archiver, At(3, 11, 0)).Save(c.afterScan, m_settings);
    ASSERT_EQ(archiver.packed.size(), 1u);
    // Comparing whole sets catches an extra file as well as a missing one.
    EXPECT_EQ(archiver.packed[0], c.copied);
  }
  m_settings.modelCode = 94;
  // The last entry depends on the model: HXZMQE.TXT for 94 and HXZT93.TXT for 99, where the cases
  // above found HXZMQA.TXT for 93.
  EXPECT_EQ(DiagnosticSnapshot::CopyList(false, m_settings).back(), "HXZMQE.TXT");
  m_settings.modelCode = 99;
  EXPECT_EQ(DiagnosticSnapshot::CopyList(false, m_settings).back(), "HXZT93.TXT");
}

TEST_F(SnapshotTest, TheTwentyNewestArchivesStay) {
  std::vector<std::string> old;
  for (int i = 0; i < 25; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "2026-11-%02d_08_00_PreScan.zip", i + 1);
    // The next loop writes these in steps of 7 modulo 25. As 7 and 25 share no factor, each name
    // is written once, beginning with days 01, 08, 15, 22 and 04, so age must be judged by name.
    old.push_back(name);
  }
  // Created in an order unlike name order, with a file of another kind beside them.
  for (size_t i = 0; i < old.size(); ++i) std::ofstream(Backup() / old[(i * 7) % old.size()]) << "zip";
  std::ofstream(Backup() / "notes.txt") << "kept";
  RecordingArchiver archiver;
  Make(archiver, At(15, 12, 0)).Save(false, m_settings);
  // 25 old archives and the new one make 26, so the six oldest go: days 01 to 06. Days 07 to 25
  // are 19 archives, and the new one is the twentieth; notes.txt is not counted.
  std::vector<std::string> expected(old.begin() + 6, old.end());
  expected.push_back("2026-12-15_12_00_PreScan_UIStart.zip");
  expected.push_back("notes.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Archives(), expected);
}

TEST_F(SnapshotTest, FailuresLeaveNoFolderAndNoPartialArchive) {
  Touch("CalibrationData.raw");
  {
    SCOPED_TRACE("no archiver");
    RecordingArchiver archiver;
    archiver.tool.clear();
    EXPECT_TRUE(Make(archiver, At(4, 1, 0)).Save(false, m_settings).empty());
    EXPECT_TRUE(archiver.runs.empty());
    EXPECT_TRUE(Archives().empty());
    EXPECT_EQ(m_marker, 0);  // the next snapshot is still the first of the run
  }
  {
    SCOPED_TRACE("the archiver fails after writing part of the archive");
    RecordingArchiver archiver;
    // The fake still writes its zip before reporting failure, so the empty backup folder below
    // shows that Save removed both that file and the work folder.
    archiver.succeed = false;
    EXPECT_TRUE(Make(archiver, At(4, 1, 0)).Save(false, m_settings).empty());
    EXPECT_EQ(archiver.runs.size(), 1u);
    EXPECT_TRUE(Archives().empty());
  }
}

TEST_F(SnapshotTest, AnUndeletableFileEndsTheCall) {
  Touch("CalibrationData.raw");
  Touch("SaveLog.txt");
  RecordingArchiver archiver;
  DiagnosticSnapshot s = Make(archiver, At(5, 2, 0));
  int attempts = 0;
  s.remove = [&](const fs::path &p) {
    ++attempts;
    std::error_code ec;
    // The error_code overload returns false instead of throwing when the folder is not empty,
    // which is what happens here while SaveLog.txt remains.
    return p.filename() != "SaveLog.txt" && fs::remove(p, ec);
  };
  // The archive was already packed when the deletion failed, so Save still returns its path.
  EXPECT_FALSE(s.Save(false, m_settings).empty());
  // One pass: each of the two copies once, then the folder, which stays with the file.
  EXPECT_EQ(attempts, 3);
  const fs::path folder = Backup() / "2026-12-05_02_00_PreScan_UIStart";
  EXPECT_TRUE(fs::exists(folder / "SaveLog.txt"));
  EXPECT_FALSE(fs::exists(folder / "CalibrationData.raw"));
}

TEST_F(SnapshotTest, TheSystemToolsArchiveHoldsTheFolder) {
  SevenZipArchiver archiver;
  const std::string tool = archiver.Tool();
  if (tool.empty()) GTEST_SKIP() << "no 7z or 7zz on the PATH";
  Touch("CalibrationData.raw");
  Touch("SaveLog.txt");
  m_settings.scanName = "Film; roll 2";
  const fs::path archive = Make(archiver, At(6, 3, 0)).Save(true, m_settings);
  ASSERT_FALSE(archive.empty());
  const fs::path listing = m_root / "listing.txt";
  ASSERT_EQ(tavro::launch::RunToFile(tool, {"l", archive.string()}, listing), 0);
  std::ifstream in(listing);
  std::stringstream text;
  text << in.rdbuf();
  // The entries carry the folder's name in front, so unpacking the archive recreates that folder.
  EXPECT_NE(text.str().find("2026-12-06_03_00_Film; roll 2_UIStart/SaveLog.txt"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("2026-12-06_03_00_Film; roll 2_UIStart/CalibrationData.raw"), std::string::npos);
  EXPECT_FALSE(fs::exists(Backup() / "2026-12-06_03_00_Film; roll 2_UIStart"));
}

}  // namespace
