// The viewer in the main window under Xvfb: a document made from a preview raw file of
// the synthetic film with three frames, edited with simulated mouse and keys.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/uiaction.h>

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
#include "rulerticks.h"
#include "tavrometerx.h"
#include "tavrometery.h"
#include "tavroscanner.h"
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
    m_pFrame->SetPosition({0, 0});
    m_pFrame->Show();
    m_pFrame->Raise();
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
    delete TheScanner;
    TheScanner = nullptr;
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
  // viewer, as an 8-bit raw file loaded into a document whose three frames are the
  // strip's first three.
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
    const double s = dpi / 25.4 * W / w;
    for (int k = 0; k < 3; ++k) {
      const tavro::simfilm::Rect t = scene->Frames().at(k);
      m_rects[k] = Rect{static_cast<int>(t.left * s), static_cast<int>(t.top * s),
                        static_cast<int>(t.right * s), static_cast<int>(t.bottom * s)};
    }
    ASSERT_LT(m_rects[0].bottom, H - 25);  // room for a new frame below the strip's frames
    for (const Rect &r : m_rects) {
      auto *f = new TavroImageFrame(W, H, static_cast<int>(dpi));
      f->m_nLeft = r.left, f->m_nTop = r.top, f->m_nRight = r.right, f->m_nBottom = r.bottom;
      m_pImage->m_listFrame.push_back(f);
    }
    m_pImage->Render(1);
    m_pViewer->Refresh(false);
    PumpEvents(100);
  }

  // Pointer and key input through the display server, as a user gives it. The main
  // window lies at the screen's top-left corner, where no other window of this program
  // covers the viewer's upper part; every step lets the events arrive.
  void PointAt(wxWindow *w, wxPoint p) {
    const wxPoint at = w->ClientToScreen(p);
    m_sim.MouseMove(at.x, at.y);
    PumpEvents(30);
  }
  void Drag(wxPoint from, wxPoint to) {
    PointAt(m_pViewer, from);
    m_sim.MouseDown();
    PumpEvents(30);
    for (int i = 1; i <= 5; ++i) PointAt(m_pViewer, from + (to - from) * i / 5);
    m_sim.MouseUp();
    PumpEvents(50);
  }
  void Click(wxWindow *w, wxPoint p) {
    PointAt(w, p);
    m_sim.MouseClick();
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

  static wxPoint Centre(const Rect &r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  static Rect Shifted(const Rect &r, int dx, int dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  }

  Rect m_rects[3];  // the frames of the document as made
  wxUIActionSimulator m_sim;
  TavroMain *m_pFrame = nullptr;
  TavroViewer *m_pViewer = nullptr;
  TavroImage *m_pImage = nullptr;
};

TEST_F(ViewerGuiTest, DrawMoveAndDeleteFrames) {
  // A new frame drawn in the margin below the strip, wider than the minimum of a
  // twentieth of the picture.
  const int W = m_pImage->m_imgDisplay.GetWidth(), H = m_pImage->m_imgDisplay.GetHeight();
  const Rect drawn{10, H - 20, 10 + W / 20 + 15, H - 4};
  Drag({drawn.left, drawn.top}, {drawn.right, drawn.bottom});
  ASSERT_EQ(m_pImage->m_listFrame.size(), 4u);
  EXPECT_EQ(Rects().back(), drawn);
  EXPECT_EQ(m_pImage->m_nCurrentFrame, 3);
  EXPECT_TRUE(NewestIs<TavroImageModify_CropAdd>());

  // Frame 1 moved by its inside.
  const wxPoint c = Centre(m_rects[1]);
  Drag(c, c + wxPoint(20, 10));
  EXPECT_EQ(m_pImage->m_nCurrentFrame, 1);
  EXPECT_EQ(Rects()[1], Shifted(m_rects[1], 20, 10));
  EXPECT_TRUE(NewestIs<TavroImageModify_CropRect>());
  EXPECT_EQ(m_pImage->m_listModify.size(), 2u);

  // The Delete key removes the current frame through an undoable delete.
  m_sim.Char(WXK_DELETE);
  PumpEvents(50);
  EXPECT_EQ(m_pImage->m_listFrame.size(), 3u);
  EXPECT_TRUE(NewestIs<TavroImageModify_CropDel>());
  EXPECT_EQ(m_pImage->m_listModify.size(), 3u);
  EXPECT_EQ(Rects(), (std::vector<Rect>{m_rects[0], m_rects[2], drawn}));
}

TEST_F(ViewerGuiTest, ReleaseOutsideEndsTheDragWithinATick) {
  const wxPoint c = Centre(m_rects[0]);
  PointAt(m_pViewer, c);
  m_sim.MouseDown();
  PumpEvents(30);
  PointAt(m_pViewer, c + wxPoint(10, 0));
  ASSERT_TRUE(m_pViewer->Drag().Dragging());
  // Left the window to the left and released there: the release lies at a negative
  // position, which the viewer ignores; its timer ends the drag.
  PointAt(m_pViewer, {-20, c.y});
  m_sim.MouseUp();
  PumpEvents(150);
  EXPECT_FALSE(m_pViewer->Drag().Dragging());
  EXPECT_EQ(Rects()[0], Shifted(m_rects[0], 10, 0));  // the last position seen inside
}

TEST_F(ViewerGuiTest, ThreeClicksOnTheUnitReturnToPixels) {
  MeasureUnit = 0;
  for (int i = 1; i <= 3; ++i) {
    // Apart by more than the double-click time: the unit's table has the press only, and
    // a quick second click arrives as a double click.
    PumpEvents(500);
    Click(m_pFrame->m_pUnit, {12, 12});
    EXPECT_EQ(MeasureUnit, i % 3) << i;
  }
}

TEST_F(ViewerGuiTest, ScreenshotWithOutlinesAndCentimetreRulers) {
  // The rulers' centimetres come from the scanner's area: a 3600-dpi scanner whose area is
  // the film holder the preview shows.
  auto scene = tavro::simfilm::Scene::Create("negative-135");
  TheScanner = new TavroScanner();
  TheScanner->m_Inquiry.baseResolution = 3600;
  TheScanner->m_Inquiry.maxWidth = static_cast<uint16_t>(scene->HolderWidth() / 25.4 * 3600);
  TheScanner->m_Inquiry.maxHeight = static_cast<uint16_t>(scene->HolderHeight() / 25.4 * 3600);
  MeasureUnit = 1;
  m_pImage->m_nCurrentFrame = 1;
  m_pFrame->m_pMeterX->Refresh(false);
  m_pFrame->m_pMeterY->Refresh(false);
  m_pFrame->m_pUnit->Refresh(false);
  m_pViewer->Refresh(false);
  PumpEvents(200);
  // Both rulers have ticks labelled in whole centimetres.
  for (const bool horizontal : {true, false}) {
    const wxWindow *ruler = horizontal ? static_cast<wxWindow *>(m_pFrame->m_pMeterX) : m_pFrame->m_pMeterY;
    const wxSize client = ruler->GetClientSize();
    const std::vector<rulerticks::Tick> ticks = rulerticks::Ticks(
        MeasureUnit, RulerAxis(horizontal, horizontal ? client.GetWidth() : client.GetHeight()));
    EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [](const rulerticks::Tick &t) {
      return t.label == "1.0";
    })) << (horizontal ? "horizontal" : "vertical");
  }
  EXPECT_TRUE(SaveWindowScreenshot(m_pFrame, TAVRO_BINARY_DIR "/viewer.png"));
}

}  // namespace
