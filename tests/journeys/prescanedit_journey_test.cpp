// A person's first session on a scanner with its strip: a prescan, then edits on the preview,
// each followed by a scan, on the strip-holder scanners of models 65 and 44 with the negative
// strip, on the ZT71 scanner of model 58 with the slide strip and on the HX scanner of model
// 93 with the negative strip in its film loader. What was done on the preview must reach the
// written file: an unchanged prescan is scanned as previewed, with no second preview pass; a
// dragged crop edge sets the file's height; a colour balance towards red raises the file's
// red; revert gives the unedited file back; a quarter turn turns it. The scan dialog numbers
// each scan's one frame 1.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "journey_fixture.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogscan.h"
#include "tavrotoolstatus.h"
#include "toolreport.h"

namespace journey {
namespace {

// The menu commands a person chooses.
constexpr int kMenuRevert = 1303;

// A row: the program started on the row's scanner, prescanned, its preview's frame chosen.
class PrescanEditRow : public Journey, public ::testing::WithParamInterface<ScannerRow> {
 protected:
  void SetUp() override {
    Journey::SetUp();
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().options()));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Prescan());
    ASSERT_TRUE(CurrentDocument());
    ASSERT_TRUE(CurrentDocument()->GetCurrentFrame());
  }

  // The text of a read-out of the status strip.
  static wxString StatusText(StatusField field) {
    return g_pToolStatus ? g_pToolStatus->Field(field)->GetValue() : wxString();
  }
  // The first number in a text (0 when there is none).
  static double FirstNumber(const wxString &text) {
    const std::string t = text.utf8_string();
    const size_t at = t.find_first_of("0123456789");
    return at == std::string::npos ? 0 : std::atof(t.c_str() + at);
  }

  // The stored scan resolution of the row's scanner over the preview's: the file's pixels
  // per display pixel.
  static double Ratio(const TavroImageFrame &f) {
    const auto &settings = GetParam().options().settings;
    const auto dpi =
        std::find_if(settings.begin(), settings.end(), [](const auto &s) { return s.first == "DPI"; });
    return dpi == settings.end() ? 0 : double(dpi->second) / f.m_nResolution;
  }

  // The scan button, as Scan(); the scan dialog shows the running number 1 for the one
  // frame of each scan command, also after a scan that counted its run's frame up.
  fs::path ScanNumberedOne() {
    std::string number;
    Steps read({[&number] {
      for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<TavroDialogScan *>(w); d && d->IsShown() && d->m_pStaticScanNumber) {
          number = d->m_pStaticScanNumber->GetLabel().utf8_string();
          return true;
        }
      return false;
    }});
    read.Run(180000);
    const fs::path file = Scan();
    read.Stop();
    EXPECT_EQ(number, "1") << "the scan dialog's running number";
    return file;
  }
};

// Prescan, then scan with nothing changed: the scan runs no preview pass of its own and
// writes the preview's current frame at the scan resolution; the folder the program was
// started from holds no file of the program afterwards.
TEST_P(PrescanEditRow, AnUnchangedPrescanIsScannedAsPreviewed) {
  const TavroImage *doc = CurrentDocument();
  const TavroImageFrame frame = *CurrentDocument()->GetCurrentFrame();
  // The status strip shows the film frame in the window and the crop frames of the
  // preview once the timer has looked again.
  const wxString frames = wxString::Format("%d", int(doc->m_listFrame.size()));
  EXPECT_TRUE(PumpUntil([&] { return StatusText(StatusField::Selection).EndsWith(frames); }, 10000))
      << "selection read-out: " << StatusText(StatusField::Selection);
  EXPECT_TRUE(StatusText(StatusField::Location).EndsWith("1"))
      << "location read-out: " << StatusText(StatusField::Location);
  const wxImage preview = doc->m_imgDisplay.Copy();
  const fs::path file = ScanNumberedOne();
  const Picture scan = ReadPicture(file);
  ASSERT_TRUE(scan.Ok()) << file;

  const std::string report = ScanReport();
  EXPECT_FALSE(report.empty()) << "no scan report";
  EXPECT_EQ(report.find("Preview Total Time"), std::string::npos) << "the scan previewed again";

  const double k = Ratio(frame);
  EXPECT_NEAR(scan.width, (frame.m_nRight - frame.m_nLeft) * k, k + 2);
  EXPECT_NEAR(scan.height, (frame.m_nBottom - frame.m_nTop) * k, k + 2);
  const wxRect shown(frame.m_nLeft, frame.m_nTop, frame.m_nRight - frame.m_nLeft,
                     frame.m_nBottom - frame.m_nTop);
  EXPECT_GE(Correlation(scan, FromImage(preview, shown)), 0.9) << "the file is not the previewed frame";

  EXPECT_EQ(Written(m_stageBefore, Listing(".")), std::vector<std::string>())
      << "the program wrote into the folder it was started from";
}

// The current frame's bottom edge dragged up by a third of its height: the file's height
// follows the frame on the screen, its width stays.
TEST_P(PrescanEditRow, ADraggedCropEdgeSetsTheFilesHeight) {
  ASSERT_TRUE(FrameSettingsDialog && FrameSettingsDialog->IsShown());
  const double height0 = FirstNumber(FrameSettingsDialog->m_pLabelHeight->GetLabel());
  const double width0 = FirstNumber(FrameSettingsDialog->m_pLabelWidth->GetLabel());
  ASSERT_GT(height0, 0) << FrameSettingsDialog->m_pLabelHeight->GetLabel();
  const TavroImageFrame before = DragBottomEdgeUpAThird();
  ASSERT_FALSE(HasFailure());
  const TavroImageFrame after = *CurrentDocument()->GetCurrentFrame();
  // The frame-settings window shows the new height at once, and the old width.
  const double shown = double(after.m_nBottom - after.m_nTop) / (before.m_nBottom - before.m_nTop);
  EXPECT_NEAR(FirstNumber(FrameSettingsDialog->m_pLabelHeight->GetLabel()) / height0, shown, 0.03)
      << FrameSettingsDialog->m_pLabelHeight->GetLabel();
  EXPECT_NEAR(FirstNumber(FrameSettingsDialog->m_pLabelWidth->GetLabel()) / width0, 1.0, 0.01)
      << FrameSettingsDialog->m_pLabelWidth->GetLabel();

  const Picture scan = ReadPicture(ScanNumberedOne());
  ASSERT_TRUE(scan.Ok());
  const double k = Ratio(after);
  const double height = (after.m_nBottom - after.m_nTop) * k, width = (after.m_nRight - after.m_nLeft) * k;
  EXPECT_NEAR(scan.height, height, 0.02 * height);
  EXPECT_NEAR(scan.width, width, 0.02 * width);
}

// A colour balance towards red, OK: the file's red mean rises against the unedited scan and
// neither green nor blue rises. Revert then gives the unedited file back.
TEST_P(PrescanEditRow, ColourBalanceTowardsRedReachesTheFileAndRevertUndoesIt) {
  const Picture plain = ReadPicture(ScanNumberedOne());
  ASSERT_TRUE(plain.Ok());
  ASSERT_NO_FATAL_FAILURE(BalanceTowardsRed());
  const Picture red = ReadPicture(ScanNumberedOne());
  ASSERT_TRUE(red.Ok());
  ASSERT_EQ(red.width, plain.width);
  ASSERT_EQ(red.height, plain.height);
  EXPECT_GT(red.Mean(0), plain.Mean(0) + 4) << "red";
  EXPECT_LE(red.Mean(1), plain.Mean(1) + 0.5) << "green";
  EXPECT_LE(red.Mean(2), plain.Mean(2) + 0.5) << "blue";

  ASSERT_NO_FATAL_FAILURE(Menu(kMenuRevert));
  const Picture reverted = ReadPicture(ScanNumberedOne());
  ASSERT_TRUE(reverted.Ok());
  ASSERT_EQ(reverted.width, plain.width);
  ASSERT_EQ(reverted.height, plain.height);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(reverted.Mean(c), plain.Mean(c), 1.0) << "channel " << c;
}

// A quarter turn to the right: the file's width and height swap and its content is the
// unedited file turned.
TEST_P(PrescanEditRow, RotateRightTurnsTheFile) {
  const Picture plain = ReadPicture(ScanNumberedOne());
  ASSERT_TRUE(plain.Ok());
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuRotateRight));
  const Picture turned = ReadPicture(ScanNumberedOne());
  ASSERT_TRUE(turned.Ok());
  ASSERT_EQ(turned.width, plain.height);
  ASSERT_EQ(turned.height, plain.width);
  const Picture expected = plain.TurnedRight();
  EXPECT_LT(MeanDifference(turned, expected), 3.0);
  EXPECT_GE(Correlation(turned, expected), 0.95);
}

// Every journey above runs on each of these scanners, a row per scanner.
INSTANTIATE_TEST_SUITE_P(Scanners, PrescanEditRow,
                         ::testing::Values(kZk5865Row, kZm41qk44Row, kZt7158SlideRow, kHx93Row), RowName);

// The edits of the preview reaching a DNG file, checked with the independent readers.
class DngEditRow : public PrescanEditRow {
 protected:
  // What a command prints on its output and error output.
  static std::string Output(const std::string &command) {
    std::string text;
    if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
      pclose(p);
    }
    return text;
  }
  // The DNG as dcraw develops it: the linear samples of the file through its table, with
  // no white balance, colour conversion or brightening, in the file's orientation.
  static Picture Developed(const fs::path &dng) {
    const fs::path tiff = dng.string() + ".developed.tif";
    Output("dcraw -c -T -4 -o 0 -W -r 1 1 1 1 '" + dng.string() + "' > '" + tiff.string() + "'");
    return ReadTiff(tiff);
  }
};

// hx-93 writing DNG files: a scan of the unedited prescan, then one after a quarter turn to
// the right and a colour balance towards red. dcraw develops the second file turned (its
// width and height swapped, its content the first file turned) and redder than the first,
// with the scan's date; tiffinfo and exiftool's validation find nothing wrong in it.
TEST_P(DngEditRow, TurnAndBalanceReachTheDng) {
  const fs::path plainFile = ScanNumberedOne();
  ASSERT_FALSE(plainFile.empty());
  const Picture plain = Developed(plainFile);
  ASSERT_TRUE(plain.Ok()) << Output("dcraw -i -v '" + plainFile.string() + "'");
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuRotateRight));
  ASSERT_NO_FATAL_FAILURE(BalanceTowardsRed());
  const std::time_t scanStart = std::time(nullptr);
  const fs::path editedFile = ScanNumberedOne();
  const std::time_t scanEnd = std::time(nullptr);
  ASSERT_FALSE(editedFile.empty());
  const Picture edited = Developed(editedFile);
  ASSERT_TRUE(edited.Ok());

  ASSERT_EQ(edited.width, plain.height);
  ASSERT_EQ(edited.height, plain.width);
  const Picture turned = plain.TurnedRight();
  EXPECT_GE(Correlation(edited, turned), 0.95) << "the DNG is not the first one turned";
  // Towards red: the red of the picture rises against its green and blue.
  const double before = turned.Mean(0) / (turned.Mean(1) + turned.Mean(2));
  const double after = edited.Mean(0) / (edited.Mean(1) + edited.Mean(2));
  EXPECT_GT(after, before * 1.05) << "red over green and blue, " << before << " unedited";
  EXPECT_LE(edited.Mean(1), turned.Mean(1) * 1.01) << "green";
  EXPECT_LE(edited.Mean(2), turned.Mean(2) * 1.01) << "blue";

  const std::string info = Output("tiffinfo '" + editedFile.string() + "'");
  EXPECT_EQ(info.find("Incorrect count"), std::string::npos) << info;
  const std::string validate = Output("exiftool -validate -warning -error -a '" + editedFile.string() + "'");
  EXPECT_EQ(tavrotest::ExiftoolMessages(validate, "Error"), std::vector<std::string>{}) << validate;
  EXPECT_EQ(tavrotest::ExiftoolMessages(validate, "Warning"), std::vector<std::string>{}) << validate;
  // The file's date is the scan's (whole seconds).
  const std::string identify = Output("dcraw -i -v '" + editedFile.string() + "'");
  const std::optional<std::time_t> date = tavrotest::DcrawTimestamp(identify);
  ASSERT_TRUE(date) << identify;
  EXPECT_GE(*date, scanStart - 1) << identify;
  EXPECT_LE(*date, scanEnd + 1) << identify;
}

// hx-93 with DNG files chosen in its settings, as in Hx93() otherwise.
StartOptions Hx93Dng() {
  StartOptions o = Hx93();
  o.settings = {{"FilmType", 1}, {"FileType", 2}, {"DPI", 500}, {"OutputDPI", 500}};
  return o;
}
INSTANTIATE_TEST_SUITE_P(Scanners, DngEditRow, ::testing::Values(ScannerRow{"Hx93Dng", Hx93Dng}), RowName);

}  // namespace
}  // namespace journey
