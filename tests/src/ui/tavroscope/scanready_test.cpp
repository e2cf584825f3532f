// The scan readiness check over fake disk-space queries and message boxes, with real
// files for the output test and SaveLog.txt in a private folder.
#include "scanready.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "smalldisk.h"
#include "tavrolang.h"
#include "testhome.h"

namespace fs = std::filesystem;

namespace {

// Drives CheckScanReady, ScanReadyEstimate and ScanReadyOutputPath with settings from BaseInput
// that each case adjusts. FakeHost answers the questions about free space and records the boxes,
// so a test can compare the return value, the texts and the files left on disk. The estimate and
// path tests need only made-up paths; the others build on ScanReadyTest, which gives them real
// work and output folders. The cases also fix the order of the check: the work folder comes first,
// and the output folder matters for a scan but not for the prescan.
constexpr unsigned long long kMb = 1048576ull;

// Free space per folder (missing: the query fails) and the boxes shown.
class FakeHost : public ScanReadyHost {
 public:
  // The lookup compares whole paths, so a query for a parent or a subfolder of an entry fails too.
  std::map<fs::path, unsigned long long> free;
  std::vector<std::string> messages;  // "message:<text>" or "ask:<text>"
  // The answer AskOkCancel gives; a test sets it before it calls the check.
  bool answerOk = true;

  // A failed query leaves *bytes unwritten, so the caller must bring its own value; the disk cases
  // expect it to count as 0.
  bool FreeBytes(const fs::path &folder, unsigned long long *bytes) override {
    const auto it = free.find(folder);
    if (it == free.end()) return false;
    *bytes = it->second;
    return true;
  }
  // The prefix keeps the two kinds of box apart, so one list shows their order, kind and text. The
  // flag is not recorded.
  void Message(const wxString &text, bool) override { messages.push_back("message:" + text.utf8_string()); }
  bool AskOkCancel(const wxString &text) override {
    messages.push_back("ask:" + text.utf8_string());
    return answerOk;
  }
};

// B 1000, a 1500 x 1000 area, resolutions 300 to 3600, prescan and scan at 1000 dpi.
ScanReadyInput BaseInput(const fs::path &work, const fs::path &out) {
  ScanReadyInput in;
  // Width and height are pixels at this resolution, so the area measures 1.5 by 1.0 and has 1.5r
  // by 1.0r pixels at r dpi.
  in.baseResolution = 1000;
  in.maxWidth = 1500;
  in.maxHeight = 1000;
  in.resolutions = {300, 1000, 2400, 3600};
  in.prescanDpi = 1000;
  in.dpi = 1000;
  // Differs from dpi, so a case that enables the default can tell which of the two was taken.
  in.defaultDpi = 2400;
  in.fileType = 1;
  in.directory = out;
  in.imageName = "scan";
  in.workFolder = work;
  in.checkDisk = true;
  return in;
}

// Holds the input, the host and the output folder, which the disk and file tests change before
// they call the check.
class ScanReadyTest : public TestHome {
 protected:
  void SetUp() override {
    // m_home and m_work come from the base class, so its SetUp runs before they are used.
    TestHome::SetUp();
    m_out = m_home / "out";
    fs::create_directories(m_work);
    fs::create_directories(m_out);
    in = BaseInput(m_work, m_out);
    // 1000 MB is well above what the base input needs, and above the 3 * 210 = 630 MB of the
    // largest DNG case, so a test that leaves these entries alone does not stop for space.
    host.free[m_work] = 1000 * kMb;
    host.free[m_out] = 1000 * kMb;
  }
  std::string SaveLog() const { return ReadFile(m_work / "SaveLog.txt"); }
  // Gives names without their folder and does not descend into subfolders. A missing folder makes
  // the iterator throw.
  std::vector<std::string> Files(const fs::path &folder) const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
  }
  fs::path m_out;
  ScanReadyInput in;
  FakeHost host;
};

// ---- The estimate ----

struct EstimateCase {
  const char *name;
  // Applied to a fresh BaseInput, so a case states just what it changes.
  std::function<void(ScanReadyInput &)> change;
  // True asks for the size of the prescan, false for that of the scan.
  bool wholeArea;
  float expectedMb;
};
void PrintTo(const EstimateCase &c, std::ostream *os) {
  *os << c.name;
}

constexpr float kFullAt(float r) {
  return 1.5f * r * (1.0f * r) * 6.0f / 1048576.0f;
}

class ScanReadyEstimateTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(ScanReadyEstimateTest, SizeInMegabytes) {
  const EstimateCase &c = GetParam();
  // The estimate takes no host, and these folders are not created here: the size follows from the
  // input alone.
  ScanReadyInput in = BaseInput("/work", "/out");
  c.change(in);
  EXPECT_NEAR(ScanReadyEstimate(in, c.wholeArea), c.expectedMb, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanReadyEstimateTest,
    ::testing::Values(
        EstimateCase{"WholeAreaAtThePrescanResolution", [](ScanReadyInput &) {}, true, 8.5831f},
        EstimateCase{"WholeAreaIgnoresTheImage",
                     [](ScanReadyInput &in) {
                       // An image at 300 dpi with a small frame would give far less, so a result
                       // at 2000 shows that neither was used.
                       in.prescanDpi = 2000;
                       in.hasImage = true;
                       in.imageScanDpi = 300;
                       in.frames = {{0, 0, 10, 10, 100, 100}};
                     },
                     true, kFullAt(2000)},
        EstimateCase{"TwoHalfFramesMakeOneFullFrame",
                     [](ScanReadyInput &in) {
                       in.hasImage = true;
                       in.imageScanDpi = 1000;
                       // A frame is left, top, right, bottom and then its reference width and
                       // height. Each of these covers 500 / 1000 across and 800 / 800 along, and
                       // the two halves add up to one full area.
                       in.frames = {{0, 0, 500, 800, 1000, 800}, {500, 0, 1000, 800, 1000, 800}};
                     },
                     false, kFullAt(1000)},
        EstimateCase{"FramesScaleByTheirReferenceSize",
                     [](ScanReadyInput &in) {
                       in.hasImage = true;
                       in.imageScanDpi = 1000;
                       // (60 - 10) / 100 and (45 - 20) / 50 are both 0.5, which leaves a quarter
                       // of 8.5831, about 2.146.
                       in.frames = {{10, 20, 60, 45, 100, 50}};  // half across, half along
                     },
                     false, kFullAt(1000) / 4},
        EstimateCase{"ImageResolutionAboveTheListIsTheLastEntry",
                     [](ScanReadyInput &in) {
                       in.hasImage = true;
                       // 5000 is beyond the highest entry, so the size is that of 3600 dpi and
                       // does not grow further.
                       in.imageScanDpi = 5000;
                       in.frames = {{0, 0, 100, 100, 100, 100}};
                     },
                     false, kFullAt(3600)},
        EstimateCase{"ResolutionBelowTheListIsTheFirstEntry", [](ScanReadyInput &in) { in.dpi = 100; }, false,
                     kFullAt(300)},
        EstimateCase{"WithoutImageTheFilmTypesDefaultWhenEnabled",
                     [](ScanReadyInput &in) { in.enableDefaultDpi = true; }, false, kFullAt(2400)},
        EstimateCase{"WithoutImageAndDefaultOffTheDpiSetting", [](ScanReadyInput &in) { in.dpi = 2400; },
                     false, kFullAt(2400)},
        EstimateCase{"AnImageWithoutFramesNeedsNothing",
                     [](ScanReadyInput &in) {
                       // Once there is an image the frames alone count, so an empty list sums to 0
                       // and does not fall back to the full area.
                       in.hasImage = true;
                       in.imageScanDpi = 1000;
                     },
                     false, 0.0f}),
    [](const ::testing::TestParamInfo<EstimateCase> &info) { return std::string(info.param.name); });

// ---- The disks ----

struct DiskCase {
  const char *name;
  bool wholeArea;
  long workFreeMb;  // -1: the query fails
  // Entered without a test for -1, unlike the work folder's value, so it must not be negative: the
  // unsigned product would become a huge amount of free space.
  long outFreeMb;
  bool checkDisk;
  bool expected;
  // The box shown (empty: none), its folder, and SaveLog.txt afterwards.
  std::string box;
  // Line ends are part of the comparison: the line about a failed query ends in \r\n, the others
  // in \n.
  std::string logText;
};
void PrintTo(const DiskCase &c, std::ostream *os) {
  *os << c.name;
}

// ScanReadyTest is not a parameterised fixture, so the case comes in through WithParamInterface.
class ScanReadyDiskTest : public ScanReadyTest, public ::testing::WithParamInterface<DiskCase> {};

// 8.58 MB: the work folder needs 25 MB (the integer part of 25.75), the output folder 8.
TEST_P(ScanReadyDiskTest, FreeSpaceOfBothFolders) {
  const DiskCase &c = GetParam();
  in.checkDisk = c.checkDisk;
  // SetUp has entered 1000 MB for the work folder; left in place, it would answer the query that
  // the -1 case wants to fail.
  host.free.clear();
  // The extra half megabyte shows where fractions are dropped: 25.5 MB passes although the box
  // would ask for 25.75, and 24.5 MB is logged as 24 but shown as 24.50.
  if (c.workFreeMb >= 0) host.free[m_work] = c.workFreeMb * kMb + kMb / 2;
  host.free[m_out] = c.outFreeMb * kMb;
  EXPECT_EQ(CheckScanReady(in, c.wholeArea, host), c.expected);
  // The box names the space the scan needs and the space the disk has.
  std::vector<std::string> boxes;
  // With no box named the list stays empty, so an unexpected message fails the comparison too.
  if (c.box == "work")
    boxes.push_back("message:" +
                    (LangText("Disk_Full") + wxString::Format("(25.75MB needed, %0.2fMB free\nPath: %s)",
                                                              c.workFreeMb < 0 ? 0.0 : c.workFreeMb + 0.5,
                                                              m_work.string()))
                        .utf8_string());
  if (c.box == "out")
    boxes.push_back("message:" +
                    (LangText("Disk_Full") + wxString::Format("(8.58MB needed, %0.2fMB free\nPath: %s)",
                                                              double(c.outFreeMb), m_out.string()))
                        .utf8_string());
  EXPECT_EQ(host.messages, boxes);
  EXPECT_EQ(SaveLog(), c.logText);
  EXPECT_EQ(Files(m_out), std::vector<std::string>{}) << "the test file is removed again";
}

// The edges are 25 against 24 MB for the work folder and 8 against 7 MB for the output folder.
// With checkDisk off a shortage is still logged but does not stop the check, so BothFull reaches
// the second folder and logs it as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanReadyDiskTest,
    ::testing::Values(
        DiskCase{"WorkFolderWith25MbIsEnough", true, 25, 0, true, true, "", ""},
        DiskCase{"WorkFolderWith24MbStops", true, 24, 1000, true, false, "work",
                 "freeSize:24\niFreeSize:(rMiniSize*3.0f) =>  24\n"},
        DiskCase{"FailedQueryCountsAsNothingFree", true, -1, 1000, true, false, "work",
                 "wxGetDiskSpace : false\r\nfreeSize:0\niFreeSize:(rMiniSize*3.0f) =>  0\n"},
        DiskCase{"CheckDiskOffOnlyLogs", true, 24, 1000, false, true, "",
                 "freeSize:24\niFreeSize:(rMiniSize*3.0f) =>  24\n"},
        DiskCase{"ThePrescanDoesNotAskTheOutputFolder", true, 1000, 0, true, true, "", ""},
        DiskCase{"OutputFolderWith8MbIsEnough", false, 1000, 8, true, true, "", ""},
        DiskCase{"OutputFolderWith7MbStops", false, 1000, 7, true, false, "out",
                 "freeSize:7\niFreeSize:(rMiniSize*3.0f) =>  7\n"},
        DiskCase{"OutputFolderFullWithCheckDiskOffGoesOn", false, 1000, 7, false, true, "",
                 "freeSize:7\niFreeSize:(rMiniSize*3.0f) =>  7\n"},
        DiskCase{
            "BothFullWithCheckDiskOffLogsTwice", false, 3, 3, false, true, "",
            "freeSize:3\niFreeSize:(rMiniSize*3.0f) =>  3\nfreeSize:3\niFreeSize:(rMiniSize*3.0f) =>  3\n"}),
    [](const ::testing::TestParamInfo<DiskCase> &info) { return std::string(info.param.name); });

// ---- The output file ----

struct PathCase {
  const char *name;
  int fileType;
  bool trailingIndex;
  // A startNumber of -1 continues from filmIndex, with filmIndex + 1 as the number.
  int digits, startNumber, filmIndex;
  const char *expected;
};
void PrintTo(const PathCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanReadyPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ScanReadyPathTest, NameInTheOutputFolder) {
  const PathCase &c = GetParam();
  ScanReadyInput in = BaseInput("/work", "/home/u/Pictures");  // no trailing separator
  in.fileType = c.fileType;
  in.trailingIndex = c.trailingIndex;
  in.digits = c.digits;
  in.startNumber = c.startNumber;
  in.filmIndex = c.filmIndex;
  EXPECT_EQ(ScanReadyOutputPath(in), fs::path(c.expected));
}

// The number is padded to digits + 1 places: 3 turns 7 into 0007, while 0 leaves 12 whole, as the
// width is a minimum. The cases with trailingIndex off still set the number 7, which must not show
// up in the name. The raw suffix follows the number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanReadyPathTest,
    ::testing::Values(
        PathCase{"TiffWithoutNumber", 1, false, 3, 7, 0, "/home/u/Pictures/scan.tif"},
        PathCase{"JpegIsJpg", 0, false, 3, 7, 0, "/home/u/Pictures/scan.jpg"},
        PathCase{"DngIsTheDngFile", 2, false, 3, 7, 0, "/home/u/Pictures/scan.dng"},
        PathCase{"RawSetIsItsMainFile", 3, true, 3, 7, 0, "/home/u/Pictures/scan0007_raw.tif"},
        PathCase{"StartNumberWithDigitsPlusOne", 1, true, 3, 7, 0, "/home/u/Pictures/scan0007.tif"},
        PathCase{"ContinueFromFrameFourIsFive", 1, true, 3, -1, 4, "/home/u/Pictures/scan0005.tif"},
        PathCase{"NoDigitsIsOneDigit", 0, true, 0, 12, 0, "/home/u/Pictures/scan12.jpg"}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

TEST_F(ScanReadyTest, UnwritableFolderStopsWithItsPathAndLeavesNoFile) {
  // The parent exists but this folder does not; the check has to report it and must not create it.
  in.directory = m_out / "missing";
  EXPECT_FALSE(CheckScanReady(in, false, host));
  const wxString folder = wxString::FromUTF8((m_out / "missing").string());
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0],
            "message:The folder " + folder.utf8_string() +
                " cannot be written to: the folder does not exist (ENOENT). Please choose another "
                "folder.");
  EXPECT_FALSE(fs::exists(m_out / "missing"));
  EXPECT_EQ(Files(m_out), std::vector<std::string>{});
  // The prescan does not look at the output folder.
  host.messages.clear();
  // The input still names the missing folder, so success here can only come from leaving it out.
  EXPECT_TRUE(CheckScanReady(in, true, host));
  EXPECT_TRUE(host.messages.empty());
}

// Each refusal names its cause, through the real file-system call, never a full disk that
// is not: a work folder deleted, without write access or with a file in its place, an
// output folder without write access, on a read-only disk or named by a file, an output
// disk without a file entry left, a base name too long for the disk's names. Nothing is
// left behind.
TEST_F(ScanReadyTest, EachRefusalNamesItsCause) {
  // The first three faults hit the work folder. The others raise its free space to 1000 MB,
  // because the check would otherwise stop there before it reached the fault under test.
  enum Fault {
    kWorkDeleted,
    kWorkReadOnly,
    kWorkIsAFile,
    kOutReadOnly,
    kOutReadOnlyDisk,
    kOutIsAFile,
    kOutNoFileEntries,
    kNameTooLong,
    kEmptyFrame
  };
  // The sentences are spelt out in full, so a change of wording in the program's texts has to be
  // made here too.
  const auto folder = [](const fs::path &f, const std::string &cause) {
    return "The folder " + f.string() + " cannot be written to: " + cause + ". Please choose another folder.";
  };
  // The work folder is the program's, not the person's to choose.
  const auto work = [](const fs::path &f, const std::string &cause) {
    return "The work folder " + f.string() + " cannot be written to: " + cause +
           ". Please start the program again once it can write there.";
  };
  // For the case where the folder accepts writing but the file itself cannot be made.
  const auto file = [](const fs::path &f, const std::string &cause) {
    return "The file " + f.string() + " cannot be created: " + cause + ". Please choose another folder.";
  };
  const struct {
    const char *name;
    Fault fault;
    // Builds the expected text from the paths of the run. It is called after the check with the
    // output path of the final input, so it sees the overlong name.
    std::function<std::string(const fs::path &work, const fs::path &out, const fs::path &output)> told;
  } cases[] = {{"work folder deleted", kWorkDeleted,
                [&](const fs::path &w, const fs::path &, const fs::path &) {
                  return work(w, "the folder does not exist (ENOENT)");
                }},
               {"work folder read-only", kWorkReadOnly,
                [&](const fs::path &w, const fs::path &, const fs::path &) {
                  return work(w, "permission to write there is denied (EACCES)");
                }},
               {"work folder's place taken by a file", kWorkIsAFile,
                [&](const fs::path &w, const fs::path &, const fs::path &) {
                  return work(w, "a file is in the folder's place (ENOTDIR)");
                }},
               {"output folder read-only", kOutReadOnly,
                [&](const fs::path &, const fs::path &o, const fs::path &) {
                  return folder(o, "permission to write there is denied (EACCES)");
                }},
               {"output folder on a read-only disk", kOutReadOnlyDisk,
                [&](const fs::path &, const fs::path &o, const fs::path &) {
                  return folder(o, "the disk is read-only (EROFS)");
                }},
               {"output folder named by a file", kOutIsAFile,
                [&](const fs::path &, const fs::path &o, const fs::path &) {
                  // The input points at afile inside the output folder, so the box names that path
                  // and not the folder around it.
                  return folder(o / "afile", "a file is in the folder's place (ENOTDIR)");
                }},
               {"no file entry left on the output disk", kOutNoFileEntries,
                [&](const fs::path &, const fs::path &, const fs::path &output) {
                  return file(output, "the disk can hold no more files (ENOSPC)");
                }},
               {"name too long", kNameTooLong,
                [&](const fs::path &, const fs::path &, const fs::path &output) {
                  return LangFormatText(OwnText("Own_NameTooLong"),
                                        wxString::FromUTF8(output.filename().string()))
                      .utf8_string();
                }},
               {"a frame without width or height (a search that found none)", kEmptyFrame,
                [&](const fs::path &, const fs::path &, const fs::path &) {
                  return OwnText("Own_ScanEmptyFrame").utf8_string();
                }}};
  // Read and execute stay on, so Files can still list the folder; creating an entry in it is what
  // gets denied.
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Permission bits do not hold root back, so these two faults would not occur. A read-only disk
    // refuses root as well and needs no exception.
    if ((c.fault == kWorkReadOnly || c.fault == kOutReadOnly) && ::geteuid() == 0)
      continue;  // root writes anywhere
    // The case before may have deleted the folder or put a file in its place; remove_all handles
    // either, and a missing path is no error.
    fs::remove_all(m_work);
    fs::create_directories(m_work);
    in = BaseInput(m_work, m_out);
    host.messages.clear();
    host.free[m_work] = 20 * kMb;  // less than the 25.75 MB the work folder needs: not the cause
    // Declared inside the loop, so a case left through continue gives up its disk too.
    std::optional<tavrotest::SmallDisk> disk;
    if (c.fault == kOutReadOnlyDisk || c.fault == kOutNoFileEntries) {
      disk.emplace(m_out, 4, 16);
      if (!disk->Mounted()) {
        // Counts as a failure and not as a skip, yet the remaining cases still run.
        ADD_FAILURE() << "no small disk can be mounted here";
        continue;
      }
    }
    switch (c.fault) {
      case kWorkDeleted: fs::remove_all(m_work); break;
      case kWorkReadOnly: fs::permissions(m_work, readOnly); break;
      case kWorkIsAFile:
        fs::remove_all(m_work);
        WriteFile(m_work, "a file");
        break;
      case kOutReadOnly:
        host.free[m_work] = 1000 * kMb;
        fs::permissions(m_out, readOnly);
        break;
      case kOutReadOnlyDisk:
        host.free[m_work] = 1000 * kMb;
        ASSERT_TRUE(disk->MakeReadOnly());
        break;
      case kOutIsAFile:
        host.free[m_work] = 1000 * kMb;
        WriteFile(m_out / "afile", "a file");
        in.directory = m_out / "afile";
        break;
      case kOutNoFileEntries:
        host.free[m_work] = 1000 * kMb;
        // Empty files use up entries, and the loop ends when one can no longer be opened. The fake
        // host still reports 1000 MB free, so the space test passes and creating the output file
        // is what fails.
        for (int i = 0; std::ofstream(m_out / ("taken" + std::to_string(i))); ++i) {
        }
        break;
      case kNameTooLong:
        host.free[m_work] = 1000 * kMb;
        // With the extension the name has 264 bytes, above the 255 that common Linux file systems
        // allow.
        in.imageName = std::string(260, 'n');
        break;
      case kEmptyFrame:
        host.free[m_work] = 1000 * kMb;
        in.hasImage = true;
        // Left equals right and top equals bottom, so the size comes to 0 MB. No lack of space
        // could stop that, so the frame itself has to be refused.
        in.frames = {{224, 0, 224, 0, 450, 480}};
        break;
    }
    // Taken once the fault is in place, so that afile or the filler files count as already there.
    const std::vector<std::string> before = Files(m_out);
    EXPECT_FALSE(CheckScanReady(in, false, host));
    std::error_code ec;
    // Access comes back before the ASSERT, which can leave the test, and before remove_all needs
    // it. The error code keeps a deleted work folder or a read-only disk from throwing.
    fs::permissions(m_out, fs::perms::owner_all, ec);
    fs::permissions(m_work, fs::perms::owner_all, ec);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "message:" + c.told(m_work, m_out, ScanReadyOutputPath(in)));
    EXPECT_EQ(Files(m_out), before);
    // The disk object goes first, since it was set up on m_out; the folder is then removed and
    // made anew for the next case.
    disk.reset();
    fs::remove_all(m_out);
    fs::create_directories(m_out);
  }
}

// An empty folder (as stored when the folder field was cleared) is no place to write:
// the check stops instead of writing into the working folder.
TEST_F(ScanReadyTest, EmptyFolderStopsAndWritesNothingInTheWorkingFolder) {
  const fs::path before = fs::current_path();
  // A file written under a bare relative name would land in m_out, where the last check of this
  // test would find it.
  fs::current_path(m_out);
  in.directory.clear();
  EXPECT_FALSE(CheckScanReady(in, false, host));
  // Restored before the ASSERT, because a return from there would leave later tests running in
  // this folder.
  fs::current_path(before);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0],
            "message:" + LangFormatText(LangText("Dialog_ScanSetup_PathNotExit"), "scan.tif").utf8_string());
  EXPECT_EQ(Files(m_out), std::vector<std::string>{});
}

TEST_F(ScanReadyTest, ExistingOutputFileIsLeftUntouched) {
  // The check probes the output folder with a test file that it removes again; an earlier scan of
  // the same name must be neither emptied nor deleted by that.
  WriteFile(m_out / "scan.tif", "earlier scan");
  EXPECT_TRUE(CheckScanReady(in, false, host));
  EXPECT_EQ(ReadFile(m_out / "scan.tif"), "earlier scan");
  EXPECT_TRUE(host.messages.empty());
}

// A DNG of 210 MB or more asks first; the answer decides. 8192 x 4480 pixels at the base
// resolution are exactly 210 MB.
struct DngCase {
  const char *name;
  int fileType;
  // 20999 / 21000 of 210 MB is 209.99 MB, just under the limit.
  int frameRight;  // of a reference width of 21000
  bool hasImage;
  bool answerOk;
  // Where asked is false and answerOk is false too, an expected true shows that the answer played
  // no part.
  bool asked, expected;
};
void PrintTo(const DngCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanReadyDngTest : public ScanReadyTest, public ::testing::WithParamInterface<DngCase> {};

TEST_P(ScanReadyDngTest, LargeDngAsks) {
  const DngCase &c = GetParam();
  // 8192 / 1024 = 8 and 4480 / 1024 = 4.375 have no rounding error, so 8192 * 4480 * 6 / 1048576
  // is 210 to the last bit. A slightly smaller result would miss the limit and no box would
  // appear.
  in.baseResolution = 1024;  // every factor exact in single precision
  in.resolutions = {300, 1024, 3600};
  in.dpi = 1024;
  in.maxWidth = 8192;
  in.maxHeight = 4480;
  in.fileType = c.fileType;
  in.hasImage = c.hasImage;
  in.imageScanDpi = 1024;
  if (c.hasImage) in.frames = {{0, 0, c.frameRight, 1, 21000, 1}};
  host.answerOk = c.answerOk;
  EXPECT_EQ(CheckScanReady(in, false, host), c.expected);
  std::vector<std::string> boxes;
  if (c.asked) boxes.push_back("ask:" + LangText("Dialog_Scan_DNG_Size_WarningMsg").utf8_string());
  EXPECT_EQ(host.messages, boxes);
}

// The TIFF and the case without an image also come to 210 MB, so the question depends on the file
// type and on an image being present, not on size alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanReadyDngTest,
    ::testing::Values(DngCase{"Exactly210MbAsksOk", 2, 21000, true, true, true, true},
                      DngCase{"Exactly210MbCancelled", 2, 21000, true, false, true, false},
                      DngCase{"Below210MbDoesNotAsk", 2, 20999, true, false, false, true},
                      DngCase{"TiffDoesNotAsk", 1, 21000, true, false, false, true},
                      DngCase{"WithoutImageDoesNotAsk", 2, 21000, false, false, false, true}),
    [](const ::testing::TestParamInfo<DngCase> &info) { return std::string(info.param.name); });

}  // namespace
