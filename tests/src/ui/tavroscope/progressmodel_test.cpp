// The progress dialogs' decisions: end codes, waiting dots, the progress bar and status
// line rules, the scan summary and the output-name check.
#include "progressmodel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tavrolang.h"
#include "testhome.h"

namespace fs = std::filesystem;
using namespace progress;

namespace {

// An abort ends as cancelled with a known status word, with another word or with none, so the word
// alone never turns an aborted run into a success. ProcessingCancel is the one input whose effect
// depends on the kind of run: a scan ends cancelled, a prescan completes.
TEST(ProgressEndCode, AbortedRunsEndCancelledWhateverTheStatusWord) {
  struct Case {
    const char *name;
    // The rows fill this by position: scan or prescan, aborted, start stopped, status word, cancel
    // byte, ProcessingCancel. Reordering the fields of EndInput would silently change what the
    // rows mean.
    EndInput in;
    int code;
  } cases[] = {
      {"completed", {true, false, false, 0, false, false}, kCompleted},
      {"scan aborted with 0x92001", {true, true, false, kStatusScanAborted, false, false}, kCancelled},
      {"scan aborted with 0x93001", {true, true, false, kStatusScanStopped, false, false}, kCancelled},
      // A scanner error with another word is no success: the multi-frame flow must stop.
      {"scan aborted with another word", {true, true, false, 0x20401, false, false}, kCancelled},
      {"prescan aborted with another word", {false, true, false, 0x20401, false, false}, kCancelled},
      {"prescan aborted without a word", {false, true, false, 0, false, false}, kCancelled},
      {"cancel byte, scan", {true, false, false, 0, true, false}, kCancelled},
      {"cancel byte, prescan", {false, false, false, 0, true, false}, kCancelled},
      {"ProcessingCancel, scan", {true, false, false, 0, false, true}, kCancelled},
      {"ProcessingCancel ignored by the prescan", {false, false, false, 0, false, true}, kCompleted},
      // An unwritable folder or No to replacing files: no scan happened.
      {"start stopped", {true, false, true, 0, false, false}, kCancelled},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EndCode(c.in), c.code);
  }
}

TEST(ProgressWaiting, DotsCountOneToNineteenThenNone) {
  int dots = 0;
  std::string seen;
  // One cycle takes 20 ticks, 1 to 19 and then 0. 41 ticks cover two full cycles and the first
  // step of a third, so the wrap is seen twice.
  for (int tick = 0; tick < 41; ++tick) {
    dots = NextDots(dots);
    seen += std::to_string(dots) + " ";
  }
  EXPECT_EQ(seen,
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 0 "
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 0 1 ");
  // The count is the number of dots added to the text, and 0 leaves the text bare.
  EXPECT_EQ(WaitingText("Calibrating", 3), "Calibrating...");
  EXPECT_EQ(WaitingText("Calibrating", 0), "Calibrating");
}

// Only 81 ever leaves the real progress. In scan mode 0 it is simulated even with progress at 40;
// in the other modes listed, progress above 0 wins and only 0 falls back to the simulated step.
TEST(ProgressBar, Model81FollowsTheStatusFileOnlyWithoutProgress) {
  struct Case {
    const char *name;
    int model, scanMode, progress;
    BarSource source;
  } cases[] = {
      {"other model", 70, 0, 0, BarSource::Progress},
      {"other model with progress", 93, 1, 40, BarSource::Progress},
      {"81 in scan mode 0", 81, 0, 40, BarSource::Simulated},
      {"81 with progress", 81, 1, 40, BarSource::Progress},
      {"81 without progress", 81, 2, 0, BarSource::SimulatedStep},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideBar(c.model, c.scanMode, c.progress), c.source);
  }
  // The simulated bar climbs one step a tick and starts again after 100.
  EXPECT_EQ(StepSimulated(0).shown, 0);
  // The caller keeps next and passes it in on the following tick. 100 is still shown, and 101 is
  // the value that wraps: it shows 0 and continues with 1, just as a fresh start does.
  EXPECT_EQ(StepSimulated(0).next, 1);
  EXPECT_EQ(StepSimulated(100).shown, 100);
  EXPECT_EQ(StepSimulated(101).shown, 0);
  EXPECT_EQ(StepSimulated(101).next, 1);
}

// The rules are tried in order: a cancel hides the progress text, progress hides the waiting text,
// and waiting is written only while no line has arrived. With progress back at 0 and no waiting,
// the last text stays.
TEST(ProgressStatusLine, CancelFirstThenThreadTextThenWaiting) {
  struct Case {
    const char *name;
    bool cancel;
    int progress;
    bool waiting;
    int lines;
    StatusLine line;
    // Rows that leave this out get false. While the question is open, a set cancel flag must not
    // announce a cancellation, so the line stays as it is, but ordinary progress is still shown.
    bool asking = false;
  } cases[] = {
      {"cancel wins over progress", true, 50, false, 10, StatusLine::CancelText},
      {"progress", false, 50, true, 10, StatusLine::ThreadText},
      {"waiting, no line yet", false, 0, true, 0, StatusLine::Waiting},
      {"waiting, lines arrived", false, 0, true, 5, StatusLine::Unchanged},
      {"progress back to 0 after it ran", false, 0, false, 0, StatusLine::Unchanged},
      // The run stopped by itself while the person is asked: nothing is being cancelled.
      {"the run's own stop while asked", true, 50, false, 10, StatusLine::Unchanged, true},
      {"progress while asked", false, 50, false, 10, StatusLine::ThreadText, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideStatus(c.cancel, c.asking, c.progress, c.waiting, c.lines), c.line);
  }
}

class StatusFileTest : public TestHome {};

TEST_F(StatusFileTest, ReadsTheStateWritesTheCancelRequestAndNeverCreatesTheFile) {
  const fs::path file = m_home / "TRS5_INFO.log";
  // Even a cancel request must not create a missing file: opened is false and the path still does
  // not exist.
  EXPECT_FALSE(ReadStatusFile(file, true).opened);
  EXPECT_FALSE(fs::exists(file));

  // The explicit length of 7 is needed because the content holds zero bytes; a string built from
  // the literal alone would end at the first one.
  WriteFile(file, std::string("\x07\x07\x02\x00\x00\x00\x09", 7));
  StatusFileRead r = ReadStatusFile(file, false);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.state, kStatusFileScanRunning);
  // Reading without a cancel request must leave all seven bytes as they were.
  EXPECT_EQ(ReadFile(file), std::string("\x07\x07\x02\x00\x00\x00\x09", 7));
  r = ReadStatusFile(file, true);
  // The request changes only the fifth byte, from 0 to 1. The bytes around it are compared too, so
  // a write that is too wide or that truncates the file would fail here.
  EXPECT_EQ(ReadFile(file), std::string("\x07\x07\x02\x00\x01\x00\x09", 7));
}

// Holds the labels and numbers that all summary cases share. Film type, holder, format indexes,
// model and FleckAway are filled in by each case.
SummaryInput BaseSummary() {
  SummaryInput in;
  in.filmTypeLabel = "Film Type";
  in.positive = "Positive";
  in.negative = "Negative";
  in.bw = "B/W";
  in.resolutionLabel = "Resolution";
  in.resolution = 3600;
  in.firmwareVersion = 1.25f;
  return in;
}

// The holder state picks the format list: 2 and 3 give 120 with filmIndex, 0 and 1 give 135 with
// filmIndex135. The same 135 index 1 adds "24 x 18" on 93 but nothing on 60. Model 93 also leaves
// the firmware number out of the last line.
TEST(ProgressSummary, FourLinesWithFormatAndFirmwareRules) {
  struct Case {
    const char *name;
    int filmType, holder, filmIndex, filmIndex135, model;
    bool ir;
    // When no format name is added, the space after 120 or 135 remains before the line break, so
    // the expected texts contain it on purpose.
    const char *text;
  } cases[] = {
      {"120 holder, 6 x 6, model 70 shows its firmware", 1, 2, 3, 0, 70, true,
       "Film Type: Negative 120 6 x 6\nResolution: 3600 dpi\nFleckAway: On\n5.20.80  1.25  70"},
      {"Plus model 93 shows no firmware, its 135 format", 0, 0, 0, 1, 93, false,
       "Film Type: Positive 135 24 x 18\nResolution: 3600 dpi\nFleckAway: Off\n5.20.80  93"},
      {"other model: 135 alone", 2, 1, 0, 1, 60, false,
       "Film Type: B/W 135 \nResolution: 3600 dpi\nFleckAway: Off\n5.20.80  1.25  60"},
      {"index outside the list adds no name", 1, 3, 9, 0, 81, false,
       "Film Type: Negative 120 \nResolution: 3600 dpi\nFleckAway: Off\n5.20.80  1.25  81"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SummaryInput in = BaseSummary();
    in.filmType = c.filmType;
    in.holderState = c.holder;
    in.filmIndex = c.filmIndex;
    in.filmIndex135 = c.filmIndex135;
    in.model = c.model;
    in.fleckAway = c.ir;
    EXPECT_EQ(ScanSummary(in), c.text);
  }
}

// The holder frame counts from 0, so frame 2 is the third entry, 3000. If the holder reports no
// indexes, or frame 5 lies past the three entries, the current image's own value is used. Without
// a current image the setting 720 is the result, even though the list is not empty.
TEST(ProgressSummary, ResolutionPrefersTheImageAtTheHolderFrame) {
  const std::vector<int> dpi = {1000, 2000, 3000};
  struct Case {
    const char *name;
    int current;
    bool reports;
    int frame;
    int expected;
  } cases[] = {
      {"no current image: the setting", -1, true, 1, 720},
      {"current image, holder frame listed", 0, true, 2, 3000},
      {"holder reports no indexes", 0, false, 2, 1000},
      {"holder frame past the list", 1, true, 5, 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SummaryResolution(dpi, c.current, c.reports, c.frame, 720), c.expected);
  }
}

// The common input whose base name is /pictures/image007. Only the file type and the frame count
// vary, and tests override other fields after the call.
OutputNameInput Names(int fileType, int frames) {
  OutputNameInput in;
  in.directory = "/pictures";
  in.imageName = "image";
  in.trailingIndex = true;
  in.digits = 2;
  in.startNumber = 7;
  in.fileType = fileType;
  in.frameCount = frames;
  return in;
}

// Digits 2 pads 7 to three places, 007, while Digits 0 leaves 5 as it is. A start number of -1
// means the holder index is used instead, plus 1, so 4 gives 5. Without a trailing index, digits
// and start number are both ignored.
TEST(ProgressOutputNames, BaseJoinsTheFolderAndPadsTheNumber) {
  struct Case {
    const char *name;
    bool trailing;
    int digits, start, holder;
    const char *base;
  } cases[] = {
      {"start number, Digits 2", true, 2, 7, 0, "/pictures/image007"},
      {"holder index + 1", true, 0, -1, 4, "/pictures/image5"},
      {"no trailing index", false, 3, 7, 0, "/pictures/image"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OutputNameInput in = Names(1, 0);
    in.trailingIndex = c.trailing;
    in.digits = c.digits;
    in.startNumber = c.start;
    in.holderFrameIndex = c.holder;
    EXPECT_EQ(OutputBase(in), c.base);
  }
  // A folder without its final separator is joined, not glued to the name.
  OutputNameInput in = Names(0, 0);
  in.directory = "/pictures/scans";
  in.trailingIndex = false;
  EXPECT_EQ(OutputBase(in), "/pictures/scans/image");
}

// A free name is used as it is and nothing is stored. Otherwise _1, _2 and so on are tried until
// one is free. In the raw sets the number goes before the ending, and one name decides for all
// four: the tonemapping file with multi-exposure, the _raw file without.
TEST(ProgressOutputNames, SingleFrameCountsPastTakenNamesInEveryNumberingMode) {
  struct Case {
    const char *name;
    int fileType;
    bool multi, trailing;
    std::set<std::string> taken;
    std::array<const char *, 4> names;  // all empty: nothing stored
    const char *test;
  } cases[] = {
      {"free: nothing stored", 1, false, true, {}, {"", "", "", ""}, "/pictures/image007.tif"},
      {"taken once: _1",
       0,
       false,
       true,
       {"/pictures/image007.jpg"},
       {"/pictures/image007_1.jpg", "", "", ""},
       "/pictures/image007_1.jpg"},
      {"taken twice without a number: _2",
       2,
       false,
       false,
       {"/pictures/image.dng", "/pictures/image_1.dng"},
       {"/pictures/image_2.dng", "", "", ""},
       "/pictures/image_2.dng"},
      {"raw set with multi-exposure: the four names",
       3,
       true,
       true,
       {"/pictures/image007_hdr_tonemapping.tif"},
       {"/pictures/image007_1_hdr_tonemapping.tif", "/pictures/image007_1_ir.tif",
        "/pictures/image007_1_hdr_raw.tif", "/pictures/image007_1_isdr.tif"},
       "/pictures/image007_1_hdr_tonemapping.tif"},
      {"raw set without multi-exposure",
       5,
       false,
       true,
       {"/pictures/image007_raw.tif", "/pictures/image007_1_raw.tif"},
       {"/pictures/image007_2_raw.tif", "/pictures/image007_2_ir.tif", "/pictures/image007_2_hdr_raw.tif",
        "/pictures/image007_2_isdr.tif"},
       "/pictures/image007_2_raw.tif"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OutputNameInput in = Names(c.fileType, 1);
    in.multipleExposure = c.multi;
    in.trailingIndex = c.trailing;
    // The plan asks this callback whether a name exists, so the set of taken names stands in for a
    // folder and no files are needed.
    const OutputPlan plan =
        PlanOutputNames(in, [&](const wxString &n) { return c.taken.count(n.utf8_string()) > 0; });
    EXPECT_EQ(plan.kind, OutputPlan::Kind::Single);
    EXPECT_EQ(plan.folderTestName, c.test);
    // Storing is expected exactly when the row lists a first name. In the free case all four names
    // must also come back empty.
    EXPECT_EQ(plan.storeNames, std::string(c.names[0]) != "");
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(plan.names[i], c.names[i]) << i;
  }
}

// Each of the four frames adds its own _1 to _4 to the base name. Frames 1 and 3 are taken, and
// each entry in the list begins with a comma, so the list starts with one as well.
TEST(ProgressOutputNames, MultiFrameListsTheTakenFrameNamesOnce) {
  OutputNameInput in = Names(1, 4);
  const std::set<std::string> taken = {"/pictures/image007_1.tif", "/pictures/image007_3.tif"};
  OutputPlan plan = PlanOutputNames(in, [&](const wxString &n) { return taken.count(n.utf8_string()) > 0; });
  EXPECT_EQ(plan.kind, OutputPlan::Kind::MultiAsk);
  EXPECT_EQ(plan.existingList, ",/pictures/image007_1.tif,/pictures/image007_3.tif");
  EXPECT_FALSE(plan.storeNames);

  // With no frame taken there is nothing to ask, and the folder is tested with the base name,
  // without a frame number.
  plan = PlanOutputNames(in, [](const wxString &) { return false; });
  EXPECT_EQ(plan.kind, OutputPlan::Kind::MultiFree);
  EXPECT_EQ(plan.folderTestName, "/pictures/image007.tif");
}

// Japanese and Simplified Chinese put the list before the text. Other languages insert it at a
// single %s; a text with two placeholders or a %d is kept literally and the list follows after a
// space, because formatting one string through it would read a wrong or absent argument.
TEST(ProgressOutputNames, QuestionTextByLanguage) {
  struct Case {
    const char *name;
    const char *text, *language, *question;
  } cases[] = {
      {"English: the text is the format", "Files %s exist. Replace?", "English",
       "Files ,a,b exist. Replace?"},
      {"Japanese: list first", "exist", "Japanese", ",a,b exist"},
      {"Simplified Chinese: list first", "exist", "Simplified Chinese", ",a,b exist"},
      // A text that is no one-string format never reads the list as a format.
      {"two placeholders", "%s and %s", "German", "%s and %s ,a,b"},
      {"integer placeholder", "%d files", "English", "%d files ,a,b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExistQuestion(c.text, ",a,b", c.language), c.question);
  }
}

class FolderTestTest : public TestHome {};

// The test of a folder is to create the named file and remove it again. Removal must apply only to
// a file the test itself created, otherwise checking a folder would delete an earlier scan.
TEST_F(FolderTestTest, CreatesAndRemovesAndLeavesAnExistingFileAlone) {
  const fs::path dir = m_home / "out";
  fs::create_directories(dir);
  const fs::path fresh = dir / "image001.tif";
  EXPECT_TRUE(FolderTest(wxString::FromUTF8(fresh.string())));
  EXPECT_FALSE(fs::exists(fresh));

  const fs::path existing = dir / "image002.tif";
  WriteFile(existing, "kept content");
  EXPECT_TRUE(FolderTest(wxString::FromUTF8(existing.string())));
  // Comparing the content, not just the existence, also catches an open that empties the file.
  EXPECT_EQ(ReadFile(existing), "kept content");

  // A missing parent folder is a plain failure.
  EXPECT_FALSE(FolderTest(wxString::FromUTF8((m_home / "missing" / "image.tif").string())));
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  // Permission bits do not stop a privileged user such as root, for whom the write would succeed.
  // The failure is therefore expected only when the system confirms that the folder cannot be
  // written.
  if (::access(dir.c_str(), W_OK) != 0) {
    EXPECT_FALSE(FolderTest(wxString::FromUTF8((dir / "x.tif").string())));
  }
  // Restores write permission, without which the entries of this folder could not be removed
  // afterwards.
  fs::permissions(dir, fs::perms::owner_all);
}

}  // namespace
