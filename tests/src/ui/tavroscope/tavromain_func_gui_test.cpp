// Milestone: the main window under Xvfb against the staged ZK58 and the simulated
// scanner of model 65 looking at the synthetic negative strip. A simulated click on the
// main tool panel's prescan button runs the prescan action, the prescan dialog and the
// pipeline's prescan; the strip then holds one image whose crop frames are the film's
// frames, drawn by the viewer and the thumbnail panel. The scan button then scans the
// current frame into a TIFF in the output folder. On the 120-film scanner of model 60
// with the roll's two frames in its window, a simulated click inside the second frame
// makes it current, and the scan button scans that one.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/uiaction.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "controlenabling.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "msgbox.h"
#include "simfilm.h"
#include "tavroapp.h"
#include "tavrodialogframesetting.h"
#include "tavrodialogthumbnail.h"
#include "tavrofilmterm.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavromain_func.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavrotoolmain.h"
#include "tavroviewer.h"
#include "mainwindow_fixture.h"
#include "testhome.h"
#include "toolmainlayout.h"
#include "wxguienv.h"

namespace fs = std::filesystem;
namespace film = tavro::simfilm;

// The GUI framework comes with the main window's fixture (mainwindow_fixture.h).

namespace {

using toolmain::ToolButton;

// A film in a holder window of the simulated scanner: the profile, the scene, the window
// (inches across and along the scan, set by inquiry bytes 42 and 43 in units of the base
// resolution), where the film lies in it (mm from the window's left and top edges to the
// first frame's), and the 120 picture size.
struct Holder {
  const char *profile;
  const char *scene;
  bool filmAlongScan;
  double width, height;
  int baseDpi;
  double frameLeft, frameTop;
  int filmIndex;

  // The profile lines of the window and the film's place in it.
  std::string ProfileLines(const film::Scene &scene, double *x, double *y) const {
    const film::Rect f = scene.Frames().at(0);
    *x = f.left - frameLeft;
    *y = f.top - frameTop;
    const long across = std::lround(width * baseDpi), along = std::lround(height * baseDpi);
    return std::string("profile = ") + profile + "\nscene = " + scene.Name() +
           "\nplacement = " + std::to_string(*x) + ", " + std::to_string(*y) +
           (filmAlongScan ? "\nfilm_length = y" : "") + "\ninquiry_40 = " + std::to_string(across & 0xFF) +
           "\ninquiry_41 = " + std::to_string(across >> 8) +
           "\ninquiry_42 = " + std::to_string(along & 0xFF) + "\ninquiry_43 = " + std::to_string(along >> 8) +
           "\n";
  }
};

// Model 65 with its 135 strip holder: a window of 1.5 x 1.6 inch over the strip's first
// frame, the film 3 mm below the window's top.
const Holder kStrip135 = {"zk58-65", "negative-135", false, 1.5, 1.6, 3600, 1.05, 8.5, 0};
// Model 60 with its 120 holder: the roll along the scan, a window of 2.5 inches across and
// 124 mm along over its first two 6 x 6 frames, the 120 picture size of two frames. The
// scanner has no calibration cache yet: the start-up asks for its first calibration, which
// wants the holder out, and the prescan calibrates with the holder in.
const Holder kRoll120 = {"zk58-60", "negative-120", true, 2.5, 124 / 25.4, 3200, 3.75, 3.0, 2};
constexpr int kFilmType = 1;  // negative
constexpr int kScanDpi = 600;

// Intersection over union of a frame (right and bottom exclusive) and a rectangle.
double IoU(const TavroImageFrame &f, const std::array<double, 4> &t) {
  const double ix = std::min<double>(f.m_nRight, t[2]) - std::max<double>(f.m_nLeft, t[0]);
  const double iy = std::min<double>(f.m_nBottom, t[3]) - std::max<double>(f.m_nTop, t[1]);
  if (ix <= 0 || iy <= 0) return 0;
  const double a = double(f.m_nRight - f.m_nLeft) * (f.m_nBottom - f.m_nTop);
  const double b = (t[2] - t[0]) * (t[3] - t[1]);
  return ix * iy / (a + b - ix * iy);
}

// Pumps events until done() or about ms milliseconds have passed.
bool PumpUntil(const std::function<bool()> &done, int ms) {
  for (int i = 0; i < ms / 20 && !done(); ++i) PumpEvents(20);
  return done();
}

// Width and height of a TIFF as tiffinfo reads them.
bool TiffSize(const fs::path &file, int *width, int *height) {
  const std::string command = "tiffinfo '" + file.string() + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return false;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()))
    if (std::sscanf(line, " Image Width: %d Image Length: %d", width, height) == 2) return true;
  return false;
}

class MainWindowPrescanGuiTest : public TestHome {
 public:
  static void SetUpTestSuite() { ASSERT_EQ(ReserveWorkBuffers(), 0); }

 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    m_pictures = m_home / "pictures";
    fs::create_directories(m_pictures);
    WorkFolder = m_work;
    LocalAppDataFolder = m_data;
    PicturesFolder = m_pictures;
    ProgramFolder = TAVRO_STAGE_DIR;
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
    g_ImageProcess.m_strLogFolder = (m_work.string() + "/").c_str();
    ResetSettings();
    LanguageName = "English";
    FilmTypeIndex = kFilmType;
    AutoExposure[kFilmType] = false;
    GEM[kFilmType] = false;
    ROC[kFilmType] = false;
    DPI = kScanDpi;
    OutputDPI = kScanDpi;
    FileType = 1;  // TIFF
    TrailingIndex = false;
    ImageName = "milestone";
    DebugFlag = 0;
    ScanCancel = 0;
    ClearFilmTermLists();
  }

  // Puts the film into the simulated scanner and opens the main window, which finds the
  // scanner and enables the scanning controls.
  void Open(const Holder &holder) {
    m_holder = holder;
    FilmIndex = holder.filmIndex;
    film::SceneOptions options;
    if (holder.filmAlongScan) options.filmLength = film::Axis::Y;
    m_scene = film::Scene::Create(holder.scene, options);
    ASSERT_TRUE(m_scene);
    const fs::path profile = m_home / "film.profile";
    WriteFile(profile, holder.ProfileLines(*m_scene, &m_x, &m_y));
    setenv("TAVRO_SIMULATED_SCANNER", profile.c_str(), 1);

    TavroMain::SetStartupDiscovery([](wxWindow *) {
      TheScanner = new TavroScanner();
      const wxString path = wxString::FromUTF8((ProgramFolder / "plugins" / "libZK58.so").string());
      if (TheScanner->Init(path, "ZK58") && TheScanner->FindScanner()) TheScanner->SetScanner();
    });
    m_pFrame = new TavroMain("TavroScope5");
    m_pFrame->Timer().Stop();
    m_pFrame->SetPosition({0, 0});
    m_pFrame->Show();
    m_pFrame->Raise();
    PumpEvents(300);
    ASSERT_TRUE(TheScanner);
    ASSERT_TRUE(PumpUntil([] { return TheScanner->m_bDeviceAnswered != 0; }, 5000));
    // The first tick finishes the start-up and enables the scanning controls.
    wxTimerEvent tick(m_pFrame->Timer());
    m_pFrame->OnTimer(tick);
    m_pFrame->Timer().Stop();  // a tick that asked for a calibration starts it again
    m_pFrame->ApplyEnabling({{kTargetToolPrescan, true}, {kTargetToolScan, true}});
  }
  void TearDown() override {
    if (m_pFrame) m_pFrame->Destroy();
    wxTheApp->ProcessPendingEvents();
    PumpEvents(50);
    TavroMain::SetStartupDiscovery(nullptr);
    ClearFilmTermLists();
    ClearLanguageList();
    LanguageName.clear();
    ProgramFolder = "./";
    unsetenv("TAVRO_SIMULATED_SCANNER");
    TestHome::TearDown();
  }

  // A simulated left click in the middle of a button, repeated while the button has not
  // seen it: a moment after it is shown or raised a window may not yet be where the
  // pointer goes, or another window may still lie over it. The button's action runs inside
  // the click (its modal dialog keeps the event loop turning), so this returns after it.
  void ClickOn(wxWindow *w) {
    int clicks = 0;
    auto count = [&clicks](wxCommandEvent &event) {
      ++clicks;
      event.Skip();
    };
    w->Bind(wxEVT_BUTTON, count);
    for (int attempt = 0; attempt < 20 && clicks == 0; ++attempt) {
      m_pFrame->Raise();
      PumpEvents(100);
      wxUIActionSimulator sim;
      const wxRect r = w->GetScreenRect();
      sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
      PumpEvents(50);
      sim.MouseClick();
      PumpUntil([&clicks] { return clicks > 0; }, 1000);
    }
    w->Unbind(wxEVT_BUTTON, count);
    EXPECT_GT(clicks, 0) << "the simulated click did not reach the button";
  }

  // A click on the tool panel's prescan button; the prescan has run when it returns. No
  // message may have been shown.
  void PrescanFromThePanel(const tavro::msgbox::Recorder &boxes) {
    ClickOn(m_pFrame->m_pToolMain->Button(ToolButton::Prescan));
    ASSERT_TRUE(PumpUntil([] { return !ImageList.empty(); }, 5000)) << "no image after the prescan";
    PumpEvents(300);
    for (const auto &r : boxes.Requests()) ADD_FAILURE() << "message: " << r.text;
  }

  // A simulated left click at (x, y) of the viewer's client area, repeated until the
  // viewer has seen a press (see ClickOn).
  void ClickInViewer(int x, int y) {
    TavroViewer *viewer = m_pFrame->m_pViewer;
    int presses = 0;
    auto count = [&presses](wxMouseEvent &event) {
      ++presses;
      event.Skip();
    };
    viewer->Bind(wxEVT_LEFT_DOWN, count);
    for (int attempt = 0; attempt < 20 && presses == 0; ++attempt) {
      m_pFrame->Raise();
      PumpEvents(100);
      wxUIActionSimulator sim;
      const wxPoint at = viewer->ClientToScreen(wxPoint(x, y));
      sim.MouseMove(at.x, at.y);
      PumpEvents(50);
      sim.MouseClick();
      PumpUntil([&presses] { return presses > 0; }, 1000);
    }
    PumpEvents(200);  // the release and the viewer's timer after it
    viewer->Unbind(wxEVT_LEFT_DOWN, count);
    EXPECT_GT(presses, 0) << "the simulated click did not reach the viewer";
  }

  // The film's frame k in preview pixels at dpi (right and bottom exclusive).
  std::array<double, 4> Truth(size_t k, double dpi) const {
    const film::Rect f = m_scene->Frames().at(k);
    const double s = dpi / 25.4;
    return {(f.left - m_x) * s, (f.top - m_y) * s, (f.right - m_x) * s, (f.bottom - m_y) * s};
  }
  // The frames of the film that lie wholly inside the window.
  std::vector<size_t> FramesInWindow() const {
    std::vector<size_t> inside;
    for (size_t k = 0; k < m_scene->Frames().size(); ++k) {
      const film::Rect f = m_scene->Frames()[k];
      if (f.left >= m_x && f.top >= m_y && f.right <= m_x + m_holder.width * 25.4 &&
          f.bottom <= m_y + m_holder.height * 25.4)
        inside.push_back(k);
    }
    return inside;
  }

  double ViewerShows(const wxImage &display) { return mainwindowtest::ViewerShows(m_pFrame, display); }

  TavroMain *m_pFrame = nullptr;
  fs::path m_pictures;
  Holder m_holder = kStrip135;
  std::unique_ptr<film::Scene> m_scene;
  double m_x = 0, m_y = 0;
};

TEST_F(MainWindowPrescanGuiTest, PrescanButtonShowsTheFramesAndScanButtonSavesTheTiff) {
  ASSERT_NO_FATAL_FAILURE(Open(kStrip135));
  tavro::msgbox::Recorder boxes;
  wxBitmapButton *prescan = m_pFrame->m_pToolMain->Button(ToolButton::Prescan);
  ASSERT_TRUE(prescan && prescan->IsEnabled());

  ASSERT_NO_FATAL_FAILURE(PrescanFromThePanel(boxes));

  // One image, current, whose frames are the film's frames in the window.
  ASSERT_EQ(ImageList.size(), 1u);
  EXPECT_EQ(CurrentImageIndex, 0);
  TavroImage *image = ImageList[0].get();
  const int dpi = PrescanDPI[kFilmType];
  const std::vector<size_t> truth = FramesInWindow();
  ASSERT_FALSE(truth.empty());
  ASSERT_EQ(image->m_listFrame.size(), truth.size());
  size_t n = 0;
  for (const TavroImageFrame *f : image->m_listFrame) {
    EXPECT_EQ(f->m_nRefWidth, TheScanner->m_nWidth);
    EXPECT_EQ(f->m_nRefHeight, TheScanner->m_nHeight);
    EXPECT_GE(IoU(*f, Truth(truth[n], dpi)), 0.8) << "frame " << n;
    ++n;
  }
  // Drawn: the display bitmap in the viewer, the thumbnail in the panel, whose first check
  // box carries the 1-based film index; the companion windows are back.
  ASSERT_TRUE(image->m_bmpDisplay.IsOk());
  // The first look may come before the viewer's repaint or while another window lies over
  // it for a moment: the best of a few looks.
  double shown = 0;
  for (int look = 0; look < 5 && shown < 0.95; ++look)
    shown = std::max(shown, ViewerShows(image->m_imgDisplay));
  EXPECT_GE(shown, 0.95);
  EXPECT_TRUE(image->m_bmpThumbnail.IsOk());
  ASSERT_TRUE(ThumbnailPanel && ThumbnailPanel->m_pCheckBox[0]);
  EXPECT_EQ(ThumbnailPanel->m_pCheckBox[0]->GetLabel(), "1");
  EXPECT_TRUE(ThumbnailPanel->m_pCheckBox[0]->IsEnabled());
  EXPECT_TRUE(m_pFrame->m_pFrameSetting && m_pFrame->m_pFrameSetting->IsShown());
  EXPECT_TRUE(SaveWindowScreenshot(m_pFrame, TAVRO_BINARY_DIR "/mainwindow-after-prescan.png"));

  // The scan button scans the current frame into the output folder.
  image->m_nScanDPI = kScanDpi;
  wxBitmapButton *scan = m_pFrame->m_pToolMain->Button(ToolButton::Scan);
  ASSERT_TRUE(scan && scan->IsEnabled());
  const fs::path tiff = m_pictures / "milestone.tif";
  ClickOn(scan);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(tiff) && !SingleFrameScanFlag; }, 5000)) << "no TIFF";
  PumpEvents(300);
  for (const auto &r : boxes.Requests()) ADD_FAILURE() << "message: " << r.text;
  int width = 0, height = 0;
  ASSERT_TRUE(TiffSize(tiff, &width, &height));
  const TavroImageFrame *f = image->m_listFrame.front();
  const double k = double(kScanDpi) / dpi;
  EXPECT_NEAR(width, (f->m_nRight - f->m_nLeft) * k, 2.0);
  EXPECT_NEAR(height, (f->m_nBottom - f->m_nTop) * k, 2.0);
}

// The scan's settings save fails (the settings file's place is taken by a folder): the
// scan thread tells it after the run's end, through the program's own marshalling of a
// worker's message to the window thread, while the scan dialog, having seen the end, goes
// and joins the thread. The message is shown and the scan's TIFF written; nothing waits
// for good.
TEST_F(MainWindowPrescanGuiTest, FailedSettingsSaveOfAScanIsToldWithoutAHang) {
  ASSERT_NO_FATAL_FAILURE(Open(kStrip135));
  std::vector<std::string> shown;
  InstallGuiMessageBoxes([&](const tavro::msgbox::Request &r) {
    shown.push_back(r.text);
    return tavro::msgbox::kIdOk;
  });
  struct Presenter {
    ~Presenter() { tavro::msgbox::SetPresenter(nullptr); }
  } presenter;
  ClickOn(m_pFrame->m_pToolMain->Button(ToolButton::Prescan));
  ASSERT_TRUE(PumpUntil([] { return !ImageList.empty(); }, 5000)) << "no image after the prescan";
  PumpEvents(300);
  ASSERT_TRUE(shown.empty()) << shown.front();
  const fs::path settings = SettingsFilePath().utf8_string();
  std::error_code ec;
  fs::remove(settings, ec);
  fs::create_directories(settings / "taken");
  ImageList[0]->m_nScanDPI = kScanDpi;
  const fs::path tiff = m_pictures / "milestone.tif";
  ClickOn(m_pFrame->m_pToolMain->Button(ToolButton::Scan));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(tiff) && !SingleFrameScanFlag && !shown.empty(); }, 20000))
      << "no TIFF or no message";
  PumpEvents(300);
  fs::remove_all(settings, ec);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("settings could not be saved"), std::string::npos) << shown[0];
}

// A second prescan from the tool panel at half the prescan resolution starts the strip over:
// one image whose frames are the film's frames at the new resolution, each previewed from
// the new picture, and the screen shows the new picture with nothing of the first left.
// The screen is read back from the display server: the toolkit's screen context kept
// handing back its first read, which made a repaint that did reach the screen look lost.
TEST_F(MainWindowPrescanGuiTest, ASecondPrescanAtHalfTheResolutionPaintsTheNewPicture) {
  ASSERT_NO_FATAL_FAILURE(Open(kStrip135));
  tavro::msgbox::Recorder boxes;
  wxBitmapButton *prescan = m_pFrame->m_pToolMain->Button(ToolButton::Prescan);
  ASSERT_TRUE(prescan && prescan->IsEnabled());
  const std::vector<size_t> truth = FramesInWindow();
  ASSERT_FALSE(truth.empty());

  struct Pass {
    const char *name;
    int dpi;
  } passes[] = {{"first prescan", PrescanDPI[kFilmType]}, {"second prescan", PrescanDPI[kFilmType] / 2}};
  wxImage before;
  for (const Pass &pass : passes) {
    SCOPED_TRACE(pass.name);
    PrescanDPI[kFilmType] = pass.dpi;
    ASSERT_NO_FATAL_FAILURE(PrescanFromThePanel(boxes));
    ASSERT_EQ(ImageList.size(), 1u);
    EXPECT_EQ(CurrentImageIndex, 0);
    TavroImage *image = ImageList[0].get();
    EXPECT_EQ(image->m_nPreviewDPI, pass.dpi);
    const wxImage &display = image->m_imgDisplay;
    ASSERT_TRUE(display.IsOk());
    ASSERT_EQ(ZoomLevel, 1);
    // The strip's window fits the viewer at both resolutions: the display is the preview.
    ASSERT_EQ(display.GetWidth(), TheScanner->m_nWidth);
    ASSERT_EQ(display.GetHeight(), TheScanner->m_nHeight);
    if (before.IsOk()) {
      EXPECT_NEAR(display.GetWidth(), before.GetWidth() / 2.0, 2.0);
      EXPECT_NEAR(display.GetHeight(), before.GetHeight() / 2.0, 2.0);
    }

    // The frames are the film's frames at this resolution, each previewed from this
    // picture (the preview pass paints them over the display bitmap).
    ASSERT_EQ(image->m_listFrame.size(), truth.size());
    size_t n = 0;
    for (const TavroImageFrame *f : image->m_listFrame) {
      EXPECT_EQ(f->m_nRefWidth, display.GetWidth()) << "frame " << n;
      EXPECT_EQ(f->m_nResolution, pass.dpi) << "frame " << n;
      EXPECT_GE(IoU(*f, Truth(truth[n], pass.dpi)), 0.8) << "frame " << n;
      ASSERT_TRUE(f->m_imgPreview.IsOk()) << "frame " << n;
      const wxRect rect(f->m_nLeft, f->m_nTop, f->m_imgPreview.GetWidth(), f->m_imgPreview.GetHeight());
      const wxImage part = display.GetSubImage(rect);
      EXPECT_EQ(part.GetSize(), f->m_imgPreview.GetSize()) << "frame " << n;
      if (part.GetSize() == f->m_imgPreview.GetSize()) {
        EXPECT_EQ(0, std::memcmp(part.GetData(), f->m_imgPreview.GetData(),
                                 static_cast<size_t>(part.GetWidth()) * part.GetHeight() * 3))
            << "the preview of frame " << n << " is not this picture's part";
      }
      ++n;
    }

    // The screen shows this picture; after the second prescan the first one is gone.
    double shown = 0;
    for (int look = 0; look < 5 && shown < 0.95; ++look) shown = std::max(shown, ViewerShows(display));
    EXPECT_GE(shown, 0.95);
    if (before.IsOk()) {
      // The first picture at the second one's size, as the screen would keep it: a stale
      // screen would show its top-left part.
      const wxImage old = before.GetSubImage(wxRect(wxPoint(0, 0), display.GetSize()));
      EXPECT_LT(ViewerShows(old), 0.5) << "the first prescan's picture is still on the screen";
    }
    before = display.Copy();
  }
}

// The 120 roll shows two frames. The preview is larger than the viewer, so the frames are
// kept in the pixels of the display image, halved until it fits. A click inside the second
// frame makes it current, a click between the frames draws no frame, and the scan button
// then saves both frames.
TEST_F(MainWindowPrescanGuiTest, ClickInsideTheSecondFrameMakesItCurrentAndTheScanSavesBoth) {
  ASSERT_NO_FATAL_FAILURE(Open(kRoll120));
  tavro::msgbox::Recorder boxes;
  ASSERT_NO_FATAL_FAILURE(PrescanFromThePanel(boxes));
  ASSERT_EQ(ImageList.size(), 1u);
  TavroImage *image = ImageList[0].get();
  ASSERT_EQ(TheScanner->m_nHolderState.load(), 2);  // the old 120 holder

  const std::vector<size_t> truth = FramesInWindow();
  ASSERT_EQ(truth.size(), 2u);
  ASSERT_EQ(image->m_listFrame.size(), truth.size());
  const int W = image->m_imgDisplay.GetWidth(), H = image->m_imgDisplay.GetHeight();
  ASSERT_LT(W, TheScanner->m_nWidth) << "the preview was not made smaller for the viewer";
  const double dpi = PrescanDPI[kFilmType] * double(W) / TheScanner->m_nWidth;
  EXPECT_NEAR(double(H) / TheScanner->m_nHeight, double(W) / TheScanner->m_nWidth, 0.01);
  std::vector<std::array<int, 4>> records;
  size_t n = 0;
  for (const TavroImageFrame *f : image->m_listFrame) {
    EXPECT_EQ(f->m_nRefWidth, W);
    EXPECT_EQ(f->m_nRefHeight, H);
    EXPECT_NEAR(f->m_nResolution, dpi, 1) << "frame " << n;
    EXPECT_GE(IoU(*f, Truth(truth[n], dpi)), 0.8) << "frame " << n;
    records.push_back({f->m_nLeft, f->m_nTop, f->m_nRight, f->m_nBottom});
    ++n;
  }
  ASSERT_EQ(image->m_nCurrentFrame, 0);
  ASSERT_EQ(ZoomLevel, 1);  // the display image fits the viewer: no scrolling
  const TavroImageFrame *first = image->m_listFrame.front();
  const TavroImageFrame *second = *std::next(image->m_listFrame.begin());
  const auto unchanged = [&] {
    std::vector<std::array<int, 4>> now;
    for (const TavroImageFrame *f : image->m_listFrame)
      now.push_back({f->m_nLeft, f->m_nTop, f->m_nRight, f->m_nBottom});
    return now == records;
  };

  // A click without movement in the gap between the frames makes a new frame there and, at
  // the release, removes it again, as nothing was drawn: the frames are as they were and,
  // as after every removal, the first is current.
  image->m_nCurrentFrame = 1;
  ClickInViewer((first->m_nLeft + first->m_nRight) / 2, (first->m_nBottom + second->m_nTop) / 2);
  EXPECT_EQ(image->m_nCurrentFrame, 0);
  EXPECT_FALSE(m_pFrame->m_pViewer->Drag().Dragging());
  EXPECT_TRUE(unchanged());
  // A click without movement inside the second frame makes it current and moves no edge.
  ClickInViewer((second->m_nLeft + second->m_nRight) / 2, (second->m_nTop + second->m_nBottom) / 2);
  EXPECT_EQ(image->m_nCurrentFrame, 1);
  EXPECT_EQ(image->GetCurrentFrame(), second);
  EXPECT_FALSE(m_pFrame->m_pViewer->Drag().Dragging());
  EXPECT_TRUE(unchanged());

  // The scan button scans the current image: each of its frames into a file of its own,
  // numbered from 1 in the order of the frames.
  image->m_nScanDPI = kScanDpi;
  wxBitmapButton *scan = m_pFrame->m_pToolMain->Button(ToolButton::Scan);
  ASSERT_TRUE(scan && scan->IsEnabled());
  const std::vector<fs::path> tiffs = {m_pictures / "milestone_1.tif", m_pictures / "milestone_2.tif"};
  ClickOn(scan);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(tiffs[1]) && !SingleFrameScanFlag; }, 5000)) << "no TIFF";
  PumpEvents(300);
  for (const auto &r : boxes.Requests()) ADD_FAILURE() << "message: " << r.text;
  EXPECT_FALSE(fs::exists(m_pictures / "milestone.tif"));
  n = 0;
  for (const TavroImageFrame *f : image->m_listFrame) {
    int width = 0, height = 0;
    ASSERT_TRUE(TiffSize(tiffs[n], &width, &height)) << tiffs[n];
    // The scan takes the prescan's frame, of which the display frame is the whole pixels:
    // one display pixel (k scan pixels) more than the 2 px of the scan.
    const double k = double(kScanDpi) / f->m_nResolution;
    EXPECT_NEAR(width, (f->m_nRight - f->m_nLeft) * k, k + 2.0) << "frame " << n;
    EXPECT_NEAR(height, (f->m_nBottom - f->m_nTop) * k, k + 2.0) << "frame " << n;
    ++n;
  }
}

}  // namespace
