// A person on the scanner of model 65 (or 44, or the ZT71 scanner of model 58 with slides)
// prescans a strip, scans once, then raises the red
// exposure in the exposure dialog (Window menu) and closes it: the preview's red changes at
// once and stays so when zoomed in and out, the status strip shows the new exposure, and
// the next scan's file follows without a new preview pass: on a slide both are redder than
// before, on a negative both less red. An exposure chosen before the prescan shows in the
// preview once; closing the dialog unchanged changes neither the preview nor the file.
#include <gtest/gtest.h>

#include "journey_fixture.h"
#include "screengrab.h"
#include "tavrodialogexposure.h"
#include "tavrotoolstatus.h"

namespace journey {
namespace {

constexpr int kMenuExposure = 1801;
constexpr int kMenuZoomIn = 1401;
constexpr int kMenuZoomOut = 1402;

// How much redder than grey a picture is: red over the mean of green and blue.
double RedCast(const Picture &p) {
  return p.Mean(0) - (p.Mean(1) + p.Mean(2)) / 2;
}

// zk58-65 with the synthetic slide strip under the holder window of Zk5865(), positive
// film, TIFF files at 600 dpi.
StartOptions Zk5865Slide() {
  StartOptions o = Zk5865();
  o.profile =
      "profile = zk58-65\nscene = slide-135\nplacement = 13.95, 5\ninquiry_42 = 128\ninquiry_43 = 22\n";
  o.settings = {{"FilmType", 0}, {"FileType", 1}, {"DPI", 600}};
  return o;
}

class ExposureJourney : public Journey {
 protected:
  // The inner part of the current frame as the viewer shows it on the screen (the frame's
  // outline and the edges left out).
  static Picture FrameOnScreen() {
    MainWindow->Raise();
    MainWindow->m_pViewer->Refresh(false);
    MainWindow->m_pViewer->Update();
    Pump(1000);
    const TavroImageFrame *f = CurrentDocument()->GetCurrentFrame();
    const int w = f->m_nRight - f->m_nLeft, h = f->m_nBottom - f->m_nTop;
    // The viewer shows the display image from the scroll bars' position on; at a larger
    // zoom only the part of the frame inside the viewer is read.
    const wxPoint scroll(MainWindow->m_pScrollH->GetThumbPosition(),
                         MainWindow->m_pScrollV->GetThumbPosition());
    wxRect inner(f->m_nLeft + w / 6 - scroll.x, f->m_nTop + h / 6 - scroll.y, w * 2 / 3, h * 2 / 3);
    inner.Intersect(wxRect(MainWindow->m_pViewer->GetClientSize()));
    if (inner.width < 20 || inner.height < 20) return Picture();
    const wxImage shot =
        GrabScreen(wxRect(MainWindow->m_pViewer->ClientToScreen(inner.GetTopLeft()), inner.GetSize()));
    if (!shot.IsOk()) return Picture();
    return FromImage(shot, wxRect(0, 0, shot.GetWidth(), shot.GetHeight()));
  }

  // The exposure dialog from the menu: the red slider's knob dragged from 100 % to about
  // 150 %, then Close. Returns the value the slider showed before Close.
  int RaiseRedExposure() {
    TavroDialogExposureSetting *dialog = nullptr;
    int value = 0;
    const auto find = [&dialog]() -> wxSlider * {
      dialog = dynamic_cast<TavroDialogExposureSetting *>(ModalDialog());
      return dialog ? dialog->m_pSliderR : nullptr;
    };
    const auto along = [](const wxRect &r, int percent) {
      return wxPoint(r.x + r.width * (percent - 50) / 150, r.y + r.height / 2);
    };
    MenuWithDialog(kMenuExposure, Then({SliderDragSteps(find, along, 150),
                                        {[&] {
                                          value = dialog->m_pSliderR->GetValue();
                                          return value >= 130;
                                        }},
                                        ClickToCloseSteps([&dialog]() -> wxWindow * {
                                          return dialog ? dialog->m_pButtonClose : nullptr;
                                        })}));
    return value;
  }

  // The exposure dialog from the menu, closed at once with Close: nothing changed.
  void CloseExposureUnchanged() {
    MenuWithDialog(kMenuExposure, ClickToCloseSteps([]() -> wxWindow * {
                     auto *dialog = dynamic_cast<TavroDialogExposureSetting *>(ModalDialog());
                     return dialog ? dialog->m_pButtonClose : nullptr;
                   }));
  }

  // Prescan, a scan, the red exposure raised through the dialog, a scan again: the screen's
  // frame and the files before and after.
  void RunExposureJourney(const StartOptions &options) {
    ASSERT_NO_FATAL_FAILURE(Start(options));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Prescan());
    ASSERT_TRUE(CurrentDocument() && CurrentDocument()->GetCurrentFrame());
    m_fileBefore = ReadPicture(Scan());
    ASSERT_TRUE(m_fileBefore.Ok());
    m_shownBefore = FrameOnScreen();
    ASSERT_TRUE(m_shownBefore.Ok()) << "the viewer could not be read";

    const int red = m_red = RaiseRedExposure();
    ASSERT_FALSE(HasFailure());
    // The status strip tells the exposure now in force.
    const wxString status = g_pToolStatus->Field(StatusField::Exposure)->GetValue();
    EXPECT_NE(status.Find(wxString::Format("R:%d%%", red)), wxNOT_FOUND) << status;
    EXPECT_NE(status.Find("G:100%"), wxNOT_FOUND) << status;

    m_shownAfter = FrameOnScreen();
    ASSERT_TRUE(m_shownAfter.Ok());
    ASSERT_EQ(m_shownAfter.width, m_shownBefore.width);
    // Zoomed in from the Preview menu and out again: the preview is drawn anew and keeps
    // the exposure.
    ASSERT_NO_FATAL_FAILURE(Menu(kMenuZoomIn));
    m_shownZoomed = FrameOnScreen();
    ASSERT_TRUE(m_shownZoomed.Ok()) << "the zoomed viewer could not be read";
    ASSERT_NO_FATAL_FAILURE(Menu(kMenuZoomOut));
    m_shownZoomedOut = FrameOnScreen();
    ASSERT_TRUE(m_shownZoomedOut.Ok());
    m_fileAfter = ReadPicture(Scan());
    ASSERT_TRUE(m_fileAfter.Ok());
    ASSERT_EQ(m_fileAfter.width, m_fileBefore.width);
    ASSERT_EQ(m_fileAfter.height, m_fileBefore.height);
    std::printf(
        "screen %.1f %.1f %.1f -> %.1f %.1f %.1f (zoomed %.1f %.1f %.1f, back %.1f %.1f %.1f), "
        "file %.1f %.1f %.1f -> %.1f %.1f %.1f\n",
        m_shownBefore.Mean(0), m_shownBefore.Mean(1), m_shownBefore.Mean(2), m_shownAfter.Mean(0),
        m_shownAfter.Mean(1), m_shownAfter.Mean(2), m_shownZoomed.Mean(0), m_shownZoomed.Mean(1),
        m_shownZoomed.Mean(2), m_shownZoomedOut.Mean(0), m_shownZoomedOut.Mean(1), m_shownZoomedOut.Mean(2),
        m_fileBefore.Mean(0), m_fileBefore.Mean(1), m_fileBefore.Mean(2), m_fileAfter.Mean(0),
        m_fileAfter.Mean(1), m_fileAfter.Mean(2));
    EXPECT_EQ(Written(m_stageBefore, Listing(".")), std::vector<std::string>())
        << "the program wrote into the folder it was started from";
  }

  // The screen's red cast moved by the exposure, up (sign 1) or down (sign -1) by more
  // than 8 levels: after the dialog, zoomed in and back.
  void ExpectRedCastOnTheScreen(int sign) const {
    const double before = RedCast(m_shownBefore);
    EXPECT_GT(sign * (RedCast(m_shownAfter) - before), 8) << "red on the screen";
    EXPECT_GT(sign * (RedCast(m_shownZoomed) - before), 8) << "red on the screen, zoomed in";
    EXPECT_GT(sign * (RedCast(m_shownZoomedOut) - before), 8) << "red on the screen, zoomed out";
  }

  Picture m_shownBefore, m_shownAfter, m_shownZoomed, m_shownZoomedOut, m_fileBefore, m_fileAfter;
  int m_red = 0;  // the red exposure the slider showed before Close
};

// An exposure chosen before the prescan is in the prescan already (the scanner took it):
// opening the exposure dialog and closing it without a change leaves the preview's red as
// the prescan showed it, instead of raising it a second time.
TEST_F(ExposureJourney, AnExposureChosenBeforeThePrescanIsShownOnce) {
  StartOptions options = Zk5865Slide();
  options.profile += "exposure_gain = 1\n";
  options.settings.push_back({"ExposureR", 150});
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_TRUE(CurrentDocument() && CurrentDocument()->GetCurrentFrame());
  m_shownBefore = FrameOnScreen();
  ASSERT_TRUE(m_shownBefore.Ok()) << "the viewer could not be read";
  ASSERT_NO_FATAL_FAILURE(CloseExposureUnchanged());
  m_shownAfter = FrameOnScreen();
  ASSERT_TRUE(m_shownAfter.Ok());
  std::printf("screen %.1f %.1f %.1f -> %.1f %.1f %.1f\n", m_shownBefore.Mean(0), m_shownBefore.Mean(1),
              m_shownBefore.Mean(2), m_shownAfter.Mean(0), m_shownAfter.Mean(1), m_shownAfter.Mean(2));
  EXPECT_NEAR(RedCast(m_shownAfter), RedCast(m_shownBefore), 6) << "red on the screen";
}

// The exposure journeys that run on more than one scanner, a row per scanner: any film, a
// negative, a slide.
class ExposureRow : public ExposureJourney, public ::testing::WithParamInterface<ScannerRow> {};
class NegativeExposureRow : public ExposureRow {};
class SlideExposureRow : public ExposureRow {};

// The preview is the prescan's processed picture: opening the exposure dialog from the
// menu and closing it without a change leaves the preview as the prescan showed it, at
// zoom 1, 2 and 3 alike, and the next scan's file as the one before (the same film, the
// same settings: within a level of mean in every channel).
TEST_P(ExposureRow, ClosingTheExposureDialogUnchangedLeavesThePreviewAndTheFile) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().options()));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_TRUE(CurrentDocument() && CurrentDocument()->GetCurrentFrame());
  // The frame on the screen at zoom 1, 2 and 3, zoomed in from the menu and out again.
  const auto atEveryZoom = [this](const char *when) {
    std::vector<Picture> shown;
    for (int zoom = 1; zoom <= 3; ++zoom) {
      if (zoom > 1) Menu(kMenuZoomIn);
      shown.push_back(FrameOnScreen());
      EXPECT_TRUE(shown.back().Ok()) << when << ": the viewer could not be read at zoom " << zoom;
    }
    Menu(kMenuZoomOut);
    Menu(kMenuZoomOut);
    return shown;
  };
  const std::vector<Picture> before = atEveryZoom("before");
  const Picture fileBefore = ReadPicture(Scan());
  ASSERT_TRUE(fileBefore.Ok());
  ASSERT_NO_FATAL_FAILURE(CloseExposureUnchanged());
  const std::vector<Picture> after = atEveryZoom("after");
  const Picture fileAfter = ReadPicture(Scan());
  ASSERT_TRUE(fileAfter.Ok());
  ASSERT_FALSE(HasFailure());
  for (size_t z = 0; z < before.size(); ++z) {
    SCOPED_TRACE("zoom " + std::to_string(z + 1));
    ASSERT_EQ(after[z].width, before[z].width);
    ASSERT_EQ(after[z].height, before[z].height);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(after[z].Mean(c), before[z].Mean(c), 1.0) << "channel " << c << " on the screen";
    EXPECT_LE(MeanDifference(after[z], before[z]), 1.0) << "the preview changed on the screen";
  }
  ASSERT_EQ(fileAfter.width, fileBefore.width);
  ASSERT_EQ(fileAfter.height, fileBefore.height);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(fileAfter.Mean(c), fileBefore.Mean(c), 1.0) << "channel " << c << " of the file";
}

// Negatives: more red light through the negative's red-absorbing dye is less density in
// that layer, which the inversion turns into less red in the picture: the preview loses red
// at once, as the next file does. The bounds come from the light: with the red exposure
// raised to k, the file's red falls below red x (1 - (1 - 1/k) / 3) (the inverted density,
// through curves no flatter than a gamma of 3) and stays above red / k^2 - 2 (the
// exposure taken once); green and blue stay within a level, as in a scan with nothing
// changed; no new preview pass.
TEST_P(NegativeExposureRow, RaisedRedExposureTakesRedFromThePreviewAndTheFileOfANegative) {
  StartOptions options = GetParam().options();
  options.profile += "exposure_gain = 1\n";
  // Digital ROC (on for negatives where the scanner offers it) measures every scan anew
  // and takes most of the exposure's cast out of the file again, so the bounds from the
  // light hold without it: the rows scan without it (PreviewAsFileRow keeps it on).
  options.settings.push_back({"ROC_1", 0});
  ASSERT_NO_FATAL_FAILURE(RunExposureJourney(options));
  if (IsSkipped()) return;
  ExpectRedCastOnTheScreen(-1);
  const double k = m_red / 100.0, red = m_fileBefore.Mean(0);
  EXPECT_LT(m_fileAfter.Mean(0), red * (1 - (1 - 1 / k) / 3)) << "red in the file at " << m_red << " %";
  EXPECT_GT(m_fileAfter.Mean(0), red / (k * k) - 2) << "red in the file at " << m_red << " %";
  for (int c : {1, 2}) EXPECT_NEAR(m_fileAfter.Mean(c), m_fileBefore.Mean(c), 1.0) << "channel " << c;
  EXPECT_EQ(ScanReport().find("Preview Total Time"), std::string::npos) << "the scan previewed again";
}

// Slides, in the strip holder of model 65 and in the ZT71 scanner's own window: more red
// light through the film is more red in the picture, on the screen and in the file alike. The scanner takes
// the exposure with every scan (the scan block's exposure percentages multiply the frame's exposure times),
// so the scan after the unchanged prescan needs no new preview pass; this simulated scanner takes the
// exposure times the driver sets into the picture (exposure_gain), as a real one does. The bounds come from
// the light: the red exposure raised to k = value / 100 lets k times the red light through the film's red
// dye, green and blue light stay as they were. The chain after the scan is the same for both scans (the
// document's tables), a monotone curve no steeper than linear and no flatter than a gamma of 3 here, so the
// file's red mean rises by at least a third of (k - 1) of its old mean and by at most k times it (the
// exposure taken once, not again on the scanned frame); green and blue stay within a level, as in a scan with
// nothing changed. A slide's file holds its light encoded for display (a gamma of 2.2): the
// red is compared in linear light, the files' samples decoded first.
TEST_P(SlideExposureRow, RaisedRedExposureReddensThePreviewAndTheFileOfASlide) {
  StartOptions options = GetParam().options();
  options.profile += "exposure_gain = 1\n";
  ASSERT_NO_FATAL_FAILURE(RunExposureJourney(options));
  if (IsSkipped()) return;
  ExpectRedCastOnTheScreen(1);
  const auto linear = [](Picture p) {
    for (float &v : p.samples) v = 255 * std::pow(v / 255, 2.2f);
    return p;
  };
  const Picture before = linear(m_fileBefore), after = linear(m_fileAfter);
  const double k = m_red / 100.0, red = before.Mean(0);
  EXPECT_GT(after.Mean(0), red * (1 + (k - 1) / 3)) << "red in the file at " << m_red << " %";
  EXPECT_LT(after.Mean(0), red * k + 2) << "red in the file at " << m_red << " %";
  EXPECT_GT(RedCast(after), RedCast(before) + red * (k - 1) / 4) << "the file's red cast";
  for (int c : {1, 2}) EXPECT_NEAR(m_fileAfter.Mean(c), m_fileBefore.Mean(c), 1.0) << "channel " << c;
  EXPECT_EQ(ScanReport().find("Preview Total Time"), std::string::npos) << "the scan previewed again";
}

// zk58-46 with the synthetic slide strip under the same holder window as Zk5865Slide().
StartOptions Zk5846Slide() {
  StartOptions o = Zk5865Slide();
  o.profile =
      "profile = zk58-46\nscene = slide-135\nplacement = 13.95, 5\ninquiry_42 = 128\ninquiry_43 = 22\n";
  o.model = 46;
  return o;
}

// The preview shows what the file gets: the red exposure raised on the preview changes
// every channel of the next file, against the file before it, by the ratio it changed the
// frame on the screen, within a tenth of it; the screen takes the change from the scan's
// chain run over the prescan's own scan with the changed light. On the negative Digital ROC stays on, as it
// is for negatives where the scanner offers it: it restores the file as measured on the preview the frame was
// chosen on, and the preview has to show the change as the file gets it.
class PreviewAsFileRow : public ExposureRow {
 protected:
  // The screen's change against the file's, channel by channel and in red itself.
  void ExpectTheFileChangedAsTheScreen() const {
    for (int c = 0; c < 3; ++c) {
      const double shown = m_shownAfter.Mean(c) / m_shownBefore.Mean(c),
                   file = m_fileAfter.Mean(c) / m_fileBefore.Mean(c);
      EXPECT_NEAR(file, shown, 0.1 * shown)
          << "channel " << c << ": the screen changed by " << shown << ", the file by " << file;
    }
    // The red change itself, which on the negative is a few hundredths: the screen shows it
    // the same way round and between half and one and a half times its size.
    const double shownRed = m_shownAfter.Mean(0) / m_shownBefore.Mean(0) - 1,
                 fileRed = m_fileAfter.Mean(0) / m_fileBefore.Mean(0) - 1;
    EXPECT_GE(shownRed / fileRed, 0.5)
        << "red: the screen changed by " << shownRed << ", the file by " << fileRed;
    EXPECT_LE(shownRed / fileRed, 1.5)
        << "red: the screen changed by " << shownRed << ", the file by " << fileRed;
  }
};
TEST_P(PreviewAsFileRow, AnExposureChangeOnThePreviewReachesTheFileAsShown) {
  StartOptions options = GetParam().options();
  options.profile += "exposure_gain = 1\n";
  ASSERT_NO_FATAL_FAILURE(RunExposureJourney(options));
  if (IsSkipped()) return;
  ExpectTheFileChangedAsTheScreen();
  EXPECT_EQ(ScanReport().find("Preview Total Time"), std::string::npos) << "the scan previewed again";
}

// The same on the scanners `make run` starts, with their profiles as tools/run-stage gives
// them: each takes the exposure into its picture as a person's scanner does.
class StagedPreviewAsFileRow : public PreviewAsFileRow {};
TEST_P(StagedPreviewAsFileRow, AnExposureChangeOnThePreviewReachesTheFileAsShown) {
  const StartOptions options = GetParam().options();
  ASSERT_FALSE(options.profile.empty()) << "tools/run-stage gave no profile";
  ASSERT_NO_FATAL_FAILURE(RunExposureJourney(options));
  if (IsSkipped()) return;
  ExpectTheFileChangedAsTheScreen();
}

INSTANTIATE_TEST_SUITE_P(Scanners, ExposureRow, ::testing::Values(kZk5865Row, kZm41qk44Row, kZt7158SlideRow),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Scanners, NegativeExposureRow, StripHolderRows(), RowName);
INSTANTIATE_TEST_SUITE_P(Scanners, SlideExposureRow,
                         ::testing::Values(ScannerRow{"Zk58_65Slide", Zk5865Slide}, kZt7158SlideRow),
                         RowName);
INSTANTIATE_TEST_SUITE_P(MakeRun, StagedPreviewAsFileRow,
                         ::testing::Values(ScannerRow{"Zk58_65", [] { return Staged("zk58-65", 600); }},
                                           ScannerRow{"Zk58_46", [] { return Staged("zk58-46", 600); }},
                                           ScannerRow{"Zt71_58", [] { return Staged("zt71-58", 500); }},
                                           ScannerRow{"Zm41qk_44", [] { return Staged("zm41qk-44", 600); }},
                                           ScannerRow{"Hx93", [] { return Staged("hx-93", 500); }}),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Lines, PreviewAsFileRow,
                         ::testing::Values(ScannerRow{"Zk58_46Slide", Zk5846Slide}, kZm41qk44Row), RowName);

}  // namespace
}  // namespace journey
