// Milestone: the main window under Xvfb against the staged ZK58 and the simulated
// scanner of model 65 looking at the synthetic negative strip. A simulated click on the
// main tool panel's prescan button runs the prescan action, the prescan dialog and the
// pipeline's prescan; the strip then holds one image whose crop frames are the film's
// frames, drawn by the viewer and the thumbnail panel. The scan button then scans the
// current frame into a TIFF in the output folder.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/uiaction.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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
#include "testhome.h"
#include "toolmainlayout.h"
#include "wxguienv.h"

namespace fs = std::filesystem;
namespace film = tavro::simfilm;

static ::testing::Environment *const kGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

namespace {

using toolmain::ToolButton;

// The holder window: 1.5 inch across, 1.6 inch along the scan, with the strip's first
// frame 1.05 mm from its left edge and the film 3 mm below its top.
const char kWindow[] = "inquiry_42 = 128\ninquiry_43 = 22\n";
constexpr double kFrameLeft = 1.05;
constexpr double kFilmTop = 3.0;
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

    m_scene = film::Scene::Create("negative-135");
    ASSERT_TRUE(m_scene);
    const film::Rect f = m_scene->Frames().at(0);
    m_x = f.left - kFrameLeft;
    m_y = m_scene->Film().top - kFilmTop;
    const fs::path profile = m_home / "film.profile";
    WriteFile(profile, "profile = zk58-65\nscene = negative-135\nplacement = " + std::to_string(m_x) + ", " +
                           std::to_string(m_y) + "\n" + kWindow);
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
  // seen it: the gui tests share one display without a window manager, so another test's
  // window may lie over this one. The button's action runs inside the click (its modal
  // dialog keeps the event loop turning), so this returns after it.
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

  // The film's frame k in preview pixels at dpi (right and bottom exclusive).
  std::array<double, 4> Truth(size_t k, int dpi) const {
    const film::Rect f = m_scene->Frames().at(k);
    const double s = dpi / 25.4;
    return {(f.left - m_x) * s, (f.top - m_y) * s, (f.right - m_x) * s, (f.bottom - m_y) * s};
  }
  // The frames of the strip that lie wholly inside the window (1.5 x 1.6 inch).
  std::vector<size_t> FramesInWindow() const {
    std::vector<size_t> inside;
    for (size_t k = 0; k < m_scene->Frames().size(); ++k) {
      const film::Rect f = m_scene->Frames()[k];
      if (f.left >= m_x && f.top >= m_y && f.right <= m_x + 1.5 * 25.4 && f.bottom <= m_y + 1.6 * 25.4)
        inside.push_back(k);
    }
    return inside;
  }

  // The share of the display image's pixels that the viewer shows on the screen at its
  // top-left corner (each channel within 12); the frame outlines differ.
  double ViewerShows(const wxImage &display) {
    TavroViewer *viewer = m_pFrame->m_pViewer;
    m_pFrame->Raise();
    viewer->Refresh(false);
    viewer->Update();
    PumpEvents(300);
    const wxRect screen = viewer->GetScreenRect();
    const int w = std::min(screen.GetWidth(), display.GetWidth());
    const int h = std::min(screen.GetHeight(), display.GetHeight());
    if (w <= 0 || h <= 0) return 0;
    wxBitmap shot(w, h);
    {
      wxScreenDC dc;
      wxMemoryDC memory(shot);
      memory.Blit(0, 0, w, h, &dc, screen.GetX(), screen.GetY());
    }
    const wxImage seen = shot.ConvertToImage();
    // The companion windows float above the viewer: what they cover is not compared.
    std::vector<wxRect> covered;
    for (wxWindow *w :
         {static_cast<wxWindow *>(m_pFrame->m_pFrameSetting), static_cast<wxWindow *>(ThumbnailPanel)})
      if (w && w->IsShown()) covered.push_back(w->GetScreenRect());
    long same = 0, compared = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const wxPoint at(screen.GetX() + x, screen.GetY() + y);
        if (std::any_of(covered.begin(), covered.end(), [&](const wxRect &r) { return r.Contains(at); }))
          continue;
        ++compared;
        same += std::abs(seen.GetRed(x, y) - display.GetRed(x, y)) <= 12 &&
                std::abs(seen.GetGreen(x, y) - display.GetGreen(x, y)) <= 12 &&
                std::abs(seen.GetBlue(x, y) - display.GetBlue(x, y)) <= 12;
      }
    return compared > w * h / 4 ? double(same) / compared : 0;
  }

  TavroMain *m_pFrame = nullptr;
  fs::path m_pictures;
  std::unique_ptr<film::Scene> m_scene;
  double m_x = 0, m_y = 0;
};

TEST_F(MainWindowPrescanGuiTest, PrescanButtonShowsTheFramesAndScanButtonSavesTheTiff) {
  tavro::msgbox::Recorder boxes;
  wxBitmapButton *prescan = m_pFrame->m_pToolMain->Button(ToolButton::Prescan);
  ASSERT_TRUE(prescan && prescan->IsEnabled());

  ClickOn(prescan);
  ASSERT_TRUE(PumpUntil([] { return !ImageList.empty(); }, 5000)) << "no image after the prescan";
  PumpEvents(300);
  for (const auto &r : boxes.Requests()) ADD_FAILURE() << "message: " << r.text;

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
  // Another test's window may cover the viewer for a moment: the best of a few looks.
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

}  // namespace
