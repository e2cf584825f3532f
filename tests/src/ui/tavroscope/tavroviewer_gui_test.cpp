// The viewer in the main window under Xvfb: a document made from a preview raw file of
// the synthetic film with three frames, edited with simulated mouse and keys.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "simfilm.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavroimagemodify_geometry.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavrometerx.h"
#include "tavrometery.h"
#include "tavrosettings.h"
#include "tavrounit.h"
#include "tavroviewer.h"
#include "testhome.h"
#include "wxguienv.h"

namespace fs = std::filesystem;

static ::testing::Environment *const kGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

namespace {

using cropdrag::Rect;

class ViewerGuiTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    WorkFolder = m_work;
    LocalAppDataFolder = m_data;
    ProgramFolder = TAVRO_STAGE_DIR;
    LanguageName = "English";
    TavroMain::SetStartupDiscovery([](wxWindow *) {});
    m_pFrame = new TavroMain("TavroScope5");
    m_pFrame->Timer().Stop();
    m_pFrame->Show();
    m_pFrame->SetClientSize(1000, 760);
    PumpEvents(300);
    m_pViewer = m_pFrame->m_pViewer;
    MakeDocument();
    CropEditMode = true;
    ZoomLevel = 1;
  }
  void TearDown() override {
    CropEditMode = false;
    ClearImageList();
    if (m_pFrame) m_pFrame->Destroy();
    wxTheApp->ProcessPendingEvents();
    PumpEvents(50);
    TavroMain::SetStartupDiscovery(nullptr);
    ClearLanguageList();
    LanguageName.clear();
    ProgramFolder = "./";
    MeasureUnit = 0;
    TestHome::TearDown();
  }

  // A preview of the colour negative strip, at the resolution that fits it into the
  // viewer, as an 8-bit raw file loaded into a document with three frames.
  void MakeDocument() {
    auto scene = tavro::simfilm::Scene::Create("negative-135");
    const double dpi = std::min((ViewerClientWidth - 20) / (scene->HolderWidth() / 25.4),
                                (ViewerClientHeight - 20) / (scene->HolderHeight() / 25.4));
    const int w = static_cast<int>(scene->HolderWidth() / 25.4 * dpi);
    const int h = static_cast<int>(scene->HolderHeight() / 25.4 * dpi);
    const tavro::simfilm::FrameImage area = scene->RenderArea(0, 0, dpi, w, h);
    std::vector<char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
      for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<char>(area.rgbi[i * 4 + c] >> 8);
    const fs::path file = m_work / "preview.raw";
    std::ofstream(file, std::ios::binary).write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
    auto image = std::make_unique<TavroImage>();
    m_pImage = image.get();
    ImageList.push_back(std::move(image));
    CurrentImageIndex = 0;
    m_pImage->Update(w, h, 8, wxString(file.string()), false);
    const int W = m_pImage->m_imgDisplay.GetWidth(), H = m_pImage->m_imgDisplay.GetHeight();
    ASSERT_GT(W, 320);
    ASSERT_GT(H, 140);
    const Rect rects[3] = {{10, 10, 90, 70}, {120, 10, 200, 70}, {230, 10, 310, 70}};
    for (const Rect &r : rects) {
      auto *f = new TavroImageFrame(W, H, 300);
      f->m_nLeft = r.left, f->m_nTop = r.top, f->m_nRight = r.right, f->m_nBottom = r.bottom;
      m_pImage->m_listFrame.push_back(f);
    }
    m_pImage->Render(1);
    m_pViewer->Refresh(false);
    PumpEvents(100);
  }

  // Mouse events delivered to a window as the toolkit delivers them (the X test
  // extension of the display server does not reach the windows here).
  static void Mouse(wxWindow *w, wxEventType type, wxPoint p, bool left) {
    wxMouseEvent e(type);
    e.SetEventObject(w);
    e.SetPosition(p);
    e.SetLeftDown(left);
    w->GetEventHandler()->ProcessEvent(e);
  }
  wxPoint Screen(int x, int y) { return {x, y}; }
  void Drag(wxPoint from, wxPoint to) {
    Mouse(m_pViewer, wxEVT_MOTION, from, false);
    Mouse(m_pViewer, wxEVT_LEFT_DOWN, from, true);
    for (int i = 1; i <= 5; ++i) Mouse(m_pViewer, wxEVT_MOTION, from + (to - from) * i / 5, true);
    Mouse(m_pViewer, wxEVT_LEFT_UP, to, false);
    PumpEvents(50);
  }
  std::vector<Rect> Rects() const {
    std::vector<Rect> out;
    for (const TavroImageFrame *f : m_pImage->m_listFrame) out.push_back(cropdrag::RectOf(*f));
    return out;
  }
  template <class T>
  bool NewestIs() const {
    return !m_pImage->m_listModify.empty() && dynamic_cast<T *>(m_pImage->m_listModify.front());
  }

  TavroMain *m_pFrame = nullptr;
  TavroViewer *m_pViewer = nullptr;
  TavroImage *m_pImage = nullptr;
};

TEST_F(ViewerGuiTest, DrawMoveAndDeleteFrames) {
  // A new frame drawn in an empty part of the picture.
  Drag(Screen(20, 90), Screen(80, 130));
  ASSERT_EQ(m_pImage->m_listFrame.size(), 4u);
  EXPECT_EQ(Rects().back(), (Rect{20, 90, 80, 130}));
  EXPECT_EQ(m_pImage->m_nCurrentFrame, 3);
  EXPECT_TRUE(NewestIs<TavroImageModify_CropAdd>());

  // Frame 1 moved by its inside.
  Drag(Screen(160, 40), Screen(180, 50));
  EXPECT_EQ(m_pImage->m_nCurrentFrame, 1);
  EXPECT_EQ(Rects()[1], (Rect{140, 20, 220, 80}));
  EXPECT_TRUE(NewestIs<TavroImageModify_CropRect>());
  EXPECT_EQ(m_pImage->m_listModify.size(), 2u);

  // Delete removes the current frame through an undoable delete.
  wxKeyEvent del(wxEVT_KEY_DOWN);
  del.m_keyCode = WXK_DELETE;
  m_pViewer->GetEventHandler()->ProcessEvent(del);
  EXPECT_EQ(m_pImage->m_listFrame.size(), 3u);
  EXPECT_TRUE(NewestIs<TavroImageModify_CropDel>());
  EXPECT_EQ(m_pImage->m_listModify.size(), 3u);
  EXPECT_EQ(Rects(), (std::vector<Rect>{{10, 10, 90, 70}, {230, 10, 310, 70}, {20, 90, 80, 130}}));
}

TEST_F(ViewerGuiTest, ReleaseOutsideEndsTheDragWithinATick) {
  Mouse(m_pViewer, wxEVT_LEFT_DOWN, {50, 40}, true);
  Mouse(m_pViewer, wxEVT_MOTION, {60, 40}, true);
  ASSERT_TRUE(m_pViewer->Drag().Dragging());
  // Left the window to the left and released there: the viewer sees no release.
  Mouse(m_pViewer, wxEVT_MOTION, {-30, 40}, true);
  PumpEvents(150);
  EXPECT_FALSE(m_pViewer->Drag().Dragging());
  EXPECT_EQ(Rects()[0], (Rect{20, 10, 100, 70}));  // the last position seen inside
}

TEST_F(ViewerGuiTest, ThreeClicksOnTheUnitReturnToPixels) {
  MeasureUnit = 0;
  for (int i = 1; i <= 3; ++i) {
    Mouse(m_pFrame->m_pUnit, wxEVT_LEFT_DOWN, {12, 12}, true);
    PumpEvents(30);
    EXPECT_EQ(MeasureUnit, i % 3) << i;
  }
}

TEST_F(ViewerGuiTest, ScreenshotWithOutlinesAndCentimetreRulers) {
  MeasureUnit = 1;
  m_pImage->m_nCurrentFrame = 1;
  m_pFrame->m_pMeterX->Refresh(false);
  m_pFrame->m_pMeterY->Refresh(false);
  m_pViewer->Refresh(false);
  PumpEvents(200);
  EXPECT_TRUE(SaveWindowScreenshot(m_pFrame, TAVRO_BINARY_DIR "/viewer.png"));
}

}  // namespace
