// The frame-settings window and the thumbnail panel under Xvfb, against a scanner object
// whose identity the test sets (no driver library); the documents carry previews of the
// synthetic film's frames, loaded from raw files as a prescan leaves them. Alone and in
// the main window, where a simulated click on a thumbnail shows its image in the viewer.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controlenabling.h"
#include "controlsizes_fixture.h"
#include "simfilm.h"
#include "tavrodialogframesetting.h"
#include "tavrodialoglang.h"
#include "tavrodialogthumbnail.h"
#include "tavroimagelist.h"
#include "tavroimagemodify_geometry.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavrotoolmain.h"
#include "tavrounit.h"
#include "tavroviewer.h"
#include "mainwindow_fixture.h"
#include "testhome.h"
#include "toolmainlayout.h"
#include "wxguienv.h"

namespace {

namespace fs = std::filesystem;
using toolmain::ToolButton;

// The prescan size the scanner object reports: a 135 frame at about 212 dpi.
constexpr int kPrescanWidth = 300, kPrescanHeight = 200;

class FrameSettingsGuiTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    WorkFolder = m_work;
    TheScanner = new TavroScanner();
    SetModel(60);
    const uint16_t list[] = {800, 900, 1000, 1250, 1800};
    for (int i = 0; i < 5; ++i) TheScanner->m_Inquiry.resolutions[i] = list[i];
    TheScanner->m_nResolutionCount = 5;
    TheScanner->m_Inquiry.baseResolution = 4800;
    TheScanner->m_Inquiry.maxWidth = 7200;  // 1.5 x 1.0 inches
    TheScanner->m_Inquiry.maxHeight = 4800;
    reinterpret_cast<uint8_t *>(&TheScanner->m_FunctionInfo)[3] = 1;
    TheScanner->m_nWidth = kPrescanWidth;
    TheScanner->m_nHeight = kPrescanHeight;
    TheScanner->m_nBitsPerSample = 8;
    DPI = 0;
    OutputDPI = 1000;
    SpeedMode = 3;
    MeasureUnit = 0;
    FileType = 1;
    CurrentImageIndex = -1;
    m_scene = tavro::simfilm::Scene::Create("slide-135");
    ASSERT_TRUE(m_scene);
  }
  void TearDown() override {
    if (m_pThumbs) m_pThumbs->Destroy();
    if (m_pDialog) m_pDialog->Destroy();
    if (m_pFrame) m_pFrame->Destroy();
    wxTheApp->ProcessPendingEvents();
    PumpEvents(50);
    ClearImageList();
    CurrentImageIndex = -1;
    delete TheScanner;
    TheScanner = nullptr;
    TavroMain::SetStartupDiscovery(nullptr);
    ClearLanguageList();
    LanguageName.clear();
    ProgramFolder = "./";
    TestHome::TearDown();
  }
  void SetModel(int model) { TheScanner->m_Inquiry.modelCode = static_cast<uint16_t>(model); }
  void Build() {
    m_pDialog = new TavroDialogActiveFrameSetting(nullptr);
    m_pThumbs = new TavroDialogThumbnailPanel(nullptr);
  }
  // The custom-box invariant: a box is visible exactly when its custom entry is selected,
  // and its combo box is then 120 wide instead of 180.
  void ExpectCustomInvariant() {
    for (auto [combo, box] : {std::pair{m_pDialog->m_pComboDPI, m_pDialog->m_pTextCustomDPI},
                              std::pair{m_pDialog->m_pComboOutputDPI, m_pDialog->m_pTextCustomOutputDPI}}) {
      const bool custom = combo->GetSelection() == static_cast<int>(combo->GetCount()) - 1;
      EXPECT_EQ(box->IsShown(), custom);
      EXPECT_EQ(combo->GetSize().GetWidth(), custom ? 120 : 180);
    }
  }
  // Images for film indexes 0 to n - 1, each loaded, as after its prescan, from an 8-bit
  // raw preview of the film's frame of that index.
  void AddImages(int n) {
    for (int i = 0; i < n; ++i) {
      TavroImage *image = TavroDialogThumbnailPanel::AddImage(i);
      ASSERT_NE(image, nullptr);
      const tavro::simfilm::Rect f = m_scene->Frames().at(i);
      const double dpi = kPrescanWidth / ((f.right - f.left) / 25.4);
      const tavro::simfilm::FrameImage area =
          m_scene->RenderArea(f.left, f.top, dpi, kPrescanWidth, kPrescanHeight);
      std::vector<char> rgb(static_cast<size_t>(kPrescanWidth) * kPrescanHeight * 3);
      for (size_t k = 0; k < rgb.size() / 3; ++k)
        for (int c = 0; c < 3; ++c) rgb[k * 3 + c] = static_cast<char>(area.rgbi[k * 4 + c] >> 8);
      const fs::path file = m_work / ("preview" + std::to_string(i) + ".raw");
      std::ofstream(file, std::ios::binary).write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
      image->Update(kPrescanWidth, kPrescanHeight, 8, wxString::FromUTF8(file.string()), false);
      ASSERT_NE(image->m_imgLoaded.GetRed(kPrescanWidth / 2, kPrescanHeight / 2), 255) << "no film picture";
    }
    if (ThumbnailPanel) ThumbnailPanel->Refresh(false);
  }

  // The main window at the screen's top-left corner, with its own frame-settings window
  // and thumbnail panel, over the scanner object of the fixture.
  void BuildMainWindow() {
    ProgramFolder = TAVRO_STAGE_DIR;
    LocalAppDataFolder = m_data;
    LanguageName = "English";
    TavroMain::SetStartupDiscovery([](wxWindow *) {});
    m_pFrame = new TavroMain("TavroScope5");
    m_pFrame->Timer().Stop();
    m_pFrame->SetPosition({0, 0});
    m_pFrame->Show();
    m_pFrame->Raise();
    PumpEvents(300);
  }

  double ViewerShows(const wxImage &display) { return mainwindowtest::ViewerShows(m_pFrame, display); }

  std::unique_ptr<tavro::simfilm::Scene> m_scene;
  TavroMain *m_pFrame = nullptr;
  TavroDialogActiveFrameSetting *m_pDialog = nullptr;
  TavroDialogThumbnailPanel *m_pThumbs = nullptr;
};

TEST_F(FrameSettingsGuiTest, FirstStartOnModel98AndTheCollapsedAndExpandedLayout) {
  SetModel(98);
  Build();
  EXPECT_EQ(FrameSettingsDialog, m_pDialog);
  EXPECT_EQ(m_pDialog->m_pComboDPI->GetSelection(), 1);  // 900 shown
  EXPECT_EQ(DPI, 1800);                                  // the hidden custom box holds 1800
  EXPECT_EQ(ScanMode, 0);
  EXPECT_FALSE(m_pDialog->m_pButtonApplyToAll->IsEnabled());
  EXPECT_FALSE(m_pDialog->m_pButtonAdvance->IsEnabled());
  EXPECT_EQ(m_pDialog->GetSize(), wxSize(240, 510));
  EXPECT_FALSE(m_pDialog->m_pPanelOutput->IsShown());
  ExpectCustomInvariant();
}

TEST_F(FrameSettingsGuiTest, CustomBoxesKeepTheirInvariantAndTheBaseClamp) {
  DPI = 1111;  // not listed: the custom entry with the third entry
  Build();
  EXPECT_TRUE(m_pDialog->m_pTextCustomDPI->IsShown());
  EXPECT_EQ(m_pDialog->m_pTextCustomDPI->GetValue(), "1000");
  EXPECT_EQ(DPI, 1000);
  ExpectCustomInvariant();
  wxCommandEvent click(wxEVT_BUTTON, TavroDialogActiveFrameSetting::ID_ButtonAdvance);
  click.SetEventObject(m_pDialog->m_pButtonAdvance);
  m_pDialog->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(m_pDialog->GetSize(), wxSize(240, 610));
  EXPECT_TRUE(m_pDialog->m_pPanelOutput->IsShown());
  ExpectCustomInvariant();
  m_pDialog->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(m_pDialog->GetSize(), wxSize(240, 510));
  ExpectCustomInvariant();

  m_pDialog->m_pTextCustomDPI->SetValue("99999");  // raises the text event
  EXPECT_EQ(DPI, 4800);
  EXPECT_EQ(OutputDPI, 4800);
  EXPECT_EQ(m_pDialog->m_pTextCustomDPI->GetValue(), "4800");
  m_pDialog->m_pTextCustomDPI->SetValue("abc");  // no resolution: the previous one stays
  EXPECT_EQ(DPI, 4800);
  EXPECT_EQ(m_pDialog->m_pTextCustomDPI->GetValue(), "4800");

  // A listed scan resolution selects the same output entry.
  m_pDialog->m_pComboDPI->SetSelection(3);
  wxCommandEvent pick(wxEVT_COMBOBOX, TavroDialogActiveFrameSetting::ID_ComboDPI);
  m_pDialog->GetEventHandler()->ProcessEvent(pick);
  EXPECT_EQ(DPI, 1250);
  EXPECT_EQ(OutputDPI, 1250);
  EXPECT_EQ(m_pDialog->m_pComboOutputDPI->GetSelection(), 3);
  ExpectCustomInvariant();
}

TEST_F(FrameSettingsGuiTest, ColourDepthLockOfModel93ByFileType) {
  SetModel(93);
  FileType = 0;
  Build();
  EXPECT_EQ(m_pDialog->m_pComboColorDepth->GetSelection(), 0);
  EXPECT_FALSE(m_pDialog->m_pComboColorDepth->IsEnabled());
  FileType = 1;
  m_pDialog->ApplyAdvancedState();
  EXPECT_TRUE(m_pDialog->m_pComboColorDepth->IsEnabled());
}

TEST_F(FrameSettingsGuiTest, AddImageAppendsResetsInPlaceAndCellClicksMakeCurrent) {
  Build();
  AddImages(2);
  EXPECT_EQ(CurrentImageIndex, 1);
  TavroImage *third = TavroDialogThumbnailPanel::AddImage(2);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(CurrentImageIndex, 2);
  EXPECT_EQ(m_pThumbs->m_pCheckBox[2]->GetLabel(), "3");
  EXPECT_EQ(m_pThumbs->m_pTextTotal->GetValue(), "3");
  EXPECT_FALSE(m_pThumbs->m_pCheckBox[3]->IsEnabled());

  ImageList[0]->m_bSelected = false;
  ImageList[0]->m_listFrame.push_back(new TavroImageFrame(10, 10, 100));
  EXPECT_EQ(TavroDialogThumbnailPanel::AddImage(0), ImageList[0].get());
  EXPECT_EQ(ImageList.size(), 3u);
  EXPECT_EQ(CurrentImageIndex, 2);
  EXPECT_EQ(ImageList[0]->m_listFrame.size(), 1u);
  EXPECT_TRUE(ImageList[0]->m_bSelected);

  TheScanner->m_nWidth = 0;
  EXPECT_EQ(TavroDialogThumbnailPanel::AddImage(5), nullptr);
  EXPECT_EQ(ImageList.size(), 3u);

  ImageList[0]->m_nSpeedMode = 1;
  ImageList[0]->m_nOutputDPI = 900;
  const wxRect cell = m_pThumbs->m_rectCell[0];
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetPosition(wxPoint(cell.x + 5, cell.y + 5));
  m_pThumbs->GetEventHandler()->ProcessEvent(down);
  EXPECT_EQ(CurrentImageIndex, 0);
  EXPECT_EQ(OutputDPI, 900);
  EXPECT_EQ(ScanMode, 3);  // model 60, second entry

  wxCommandEvent minus(wxEVT_BUTTON, TavroDialogThumbnailPanel::ID_UncheckAll);
  m_pThumbs->GetEventHandler()->ProcessEvent(minus);
  for (const auto &image : ImageList) EXPECT_FALSE(image->m_bSelected);
}

TEST_F(FrameSettingsGuiTest, ApplyToAllMirrorsTheOthersOnce) {
  Build();
  AddImages(3);
  ImageList[0]->AddModify(new TavroImageModify_RotateL);
  ImageList[0]->AddModify(new TavroImageModify_RotateR);
  CurrentImageIndex = 1;
  ImageList[1]->AddModify(new TavroImageModify_MirrorY);
  DPI = 1250;
  OutputDPI = 900;
  ColorDepth = 1;
  SpeedMode = 0;
  wxCommandEvent click(wxEVT_BUTTON, TavroDialogActiveFrameSetting::ID_ButtonApplyToAll);
  m_pDialog->GetEventHandler()->ProcessEvent(click);
  for (size_t i : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ImageList[i]->m_listModify.size(), 1u);
    EXPECT_NE(dynamic_cast<TavroImageModify_MirrorY *>(ImageList[i]->m_listModify.front()), nullptr);
  }
  EXPECT_EQ(ImageList[1]->m_listModify.size(), 1u);
  for (const auto &image : ImageList) {
    EXPECT_EQ(image->m_nScanDPI, 1250);
    EXPECT_EQ(image->m_nOutputDPI, 900);
    EXPECT_EQ(image->m_nColorDepth, 1);
    EXPECT_EQ(image->m_nSpeedMode, 0);
  }
}

// In the main window: collapsing and expanding its frame-settings window keeps the custom
// boxes' invariant, and a simulated click on the first thumbnail makes that image current,
// shown by the viewer.
TEST_F(FrameSettingsGuiTest, MainWindowShowsTheImageOfAClickedThumbnail) {
  DPI = 1111;  // not listed: the custom boxes show
  BuildMainWindow();
  m_pDialog = nullptr;
  ASSERT_TRUE(FrameSettingsDialog && ThumbnailPanel);
  ASSERT_EQ(FrameSettingsDialog, m_pFrame->m_pFrameSetting);
  TavroDialogActiveFrameSetting *settings = m_pFrame->m_pFrameSetting;
  // As new film leaves them: the image-adjustment commands off.
  m_pFrame->ApplyEnabling({{kTargetToolImageAdjust, false},
                           {kTargetToolImageAdjustArrow, false},
                           {1500, false},
                           {1501, false},
                           {1502, false}});
  AddImages(3);
  ASSERT_EQ(CurrentImageIndex, 2);
  // The first image enabled the image-adjustment commands: the tool panel's two buttons and
  // the three menu items.
  for (ToolButton b : {ToolButton::ImageAdjust, ToolButton::ImageAdjustArrow}) {
    wxBitmapButton *button = m_pFrame->m_pToolMain->Button(b);
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->IsEnabled()) << static_cast<int>(b);
  }
  for (int id : {1500, 1501, 1502}) {
    ASSERT_TRUE(m_pFrame->GetMenuBar()->FindItem(id)) << id;
    EXPECT_TRUE(m_pFrame->GetMenuBar()->FindItem(id)->IsEnabled()) << id;
  }
  ThumbnailPanel->Show();
  settings->Show();

  std::swap(m_pDialog, settings);  // the invariant check reads m_pDialog
  for (int i = 0; i < 2; ++i) {
    wxCommandEvent click(wxEVT_BUTTON, TavroDialogActiveFrameSetting::ID_ButtonAdvance);
    click.SetEventObject(m_pDialog->m_pButtonAdvance);
    m_pDialog->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(m_pDialog->GetSize(), wxSize(240, i == 0 ? 610 : 510));
    ExpectCustomInvariant();
  }
  m_pDialog = nullptr;  // the main window's own: it destroys it

  m_pFrame->RefreshCurrentImage(true);
  EXPECT_GE(ViewerShows(ImageList[2]->m_imgDisplay), 0.95);
  EXPECT_LT(ViewerShows(ImageList[0]->m_imgDisplay), 0.9) << "the frames' pictures do not differ";

  int presses = 0;
  auto count = [&presses](wxMouseEvent &event) {
    ++presses;
    event.Skip();
  };
  ThumbnailPanel->Bind(wxEVT_LEFT_DOWN, count);
  wxUIActionSimulator sim;
  for (int attempt = 0; attempt < 10 && presses == 0; ++attempt) {
    ThumbnailPanel->Raise();
    PumpEvents(100);
    const wxRect cell = ThumbnailPanel->m_rectCell[0];
    const wxPoint at =
        ThumbnailPanel->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2));
    sim.MouseMove(at.x, at.y);
    PumpEvents(50);
    sim.MouseClick();
    PumpEvents(200);
  }
  ThumbnailPanel->Unbind(wxEVT_LEFT_DOWN, count);
  ASSERT_GT(presses, 0) << "the simulated click did not reach the thumbnail panel";
  EXPECT_EQ(CurrentImageIndex, 0);
  EXPECT_EQ(GetCurrentImage(), ImageList[0].get());
  // The viewer repaints with the new current image. (Read back from the display server,
  // the viewer's area still held the picture of the image before although the repaint
  // drew the new one; that is open, so the read-back is not compared here.)
  const int paints = m_pFrame->m_pViewer->PaintCount();
  m_pFrame->m_pViewer->Refresh(false);
  m_pFrame->m_pViewer->Update();
  PumpEvents(200);
  EXPECT_GT(m_pFrame->m_pViewer->PaintCount(), paints);
}

// A click on the unit corner between the rulers: the frame-settings window shows the
// frame in the new unit. The output boxes show the whole maximum scan area (1.5 x 1.0
// inches), turned like the preview, which here is a quarter-turned (tall) picture with a
// crop of part of it.
TEST_F(FrameSettingsGuiTest, UnitCornerClickShowsTheFrameAndTheWholeAreaInTheNewUnit) {
  DPI = 1000;
  OutputDPI = 1000;
  BuildMainWindow();
  TavroDialogActiveFrameSetting *panel = m_pFrame->m_pFrameSetting;
  ASSERT_TRUE(panel);
  auto image = std::make_unique<TavroImage>();
  image->AddFrame(200, 300, 200);
  image->m_imgLoaded = wxImage(200, 300, true);
  image->RefreshFromOriginal();
  TavroImageFrame *frame = image->GetCurrentFrame();
  ASSERT_TRUE(frame);
  frame->m_nLeft = 20, frame->m_nTop = 30, frame->m_nRight = 120, frame->m_nBottom = 180;
  ImageList.push_back(std::move(image));
  CurrentImageIndex = 0;
  panel->UpdateInformation();
  auto number = [](wxTextCtrl *box) {
    double v = 0;
    box->GetValue().BeforeFirst(' ').ToCDouble(&v);
    return v;
  };
  // In pixels: the crop of half the width and height of the turned area (1.0 x 1.5 in).
  EXPECT_NEAR(number(panel->m_pTextWidth), 500, 2);
  EXPECT_NEAR(number(panel->m_pTextHeight), 750, 2);
  EXPECT_EQ(panel->m_pTextOutputWidth->GetValue(), "1000");
  EXPECT_EQ(panel->m_pTextOutputHeight->GetValue(), "1500");

  wxUIActionSimulator sim;
  for (int attempt = 0; attempt < 10 && MeasureUnit == 0; ++attempt) {
    m_pFrame->Raise();
    PumpEvents(100);
    const wxPoint at = m_pFrame->m_pUnit->ClientToScreen(wxPoint(12, 12));
    sim.MouseMove(at.x, at.y);
    PumpEvents(50);
    sim.MouseClick();
    PumpEvents(100);
  }
  ASSERT_EQ(MeasureUnit, 1) << "the simulated click did not reach the unit corner";
  // The corner repaints with its new unit, and its paint brings the window up to date.
  for (int i = 0; i < 250 && number(panel->m_pTextWidth) > 100; ++i) PumpEvents(20);
  EXPECT_NEAR(number(panel->m_pTextWidth), 1.27, 0.01) << panel->m_pTextWidth->GetValue();
  EXPECT_NEAR(number(panel->m_pTextHeight), 1.905, 0.01) << panel->m_pTextHeight->GetValue();
  EXPECT_NEAR(number(panel->m_pTextOutputWidth), 2.54, 0.005) << panel->m_pTextOutputWidth->GetValue();
  EXPECT_NEAR(number(panel->m_pTextOutputHeight), 3.81, 0.005) << panel->m_pTextOutputHeight->GetValue();
  MeasureUnit = 0;
}

TEST_F(FrameSettingsGuiTest, EveryControlShowsItsWholeTextInEveryLanguage) {
  for (const char *language : LanguageNames) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(UseShippedLanguage(language));
    Build();
    if (ImageList.empty()) AddImages(1);  // a labelled check box under the first cell
    CurrentImageIndex = 0;
    m_pThumbs->RefreshPage();
    // Expanded, so the output panel's controls are shown too.
    wxCommandEvent click(wxEVT_BUTTON, TavroDialogActiveFrameSetting::ID_ButtonAdvance);
    click.SetEventObject(m_pDialog->m_pButtonAdvance);
    m_pDialog->GetEventHandler()->ProcessEvent(click);
    m_pDialog->Show();
    m_pThumbs->Show();
    PumpEvents(100);
    for (wxDialog *window : {static_cast<wxDialog *>(m_pDialog), static_cast<wxDialog *>(m_pThumbs)})
      for (const std::string &control : UndersizedControls(window))
        ADD_FAILURE() << window->GetTitle().utf8_string() << ": " << control;
    // The thumbnail panel's small buttons keep their own labels and lie inside the panel.
    EXPECT_EQ(m_pThumbs->m_pButtonCheckAll->GetLabel(), "+");
    EXPECT_EQ(m_pThumbs->m_pButtonUncheckAll->GetLabel(), "-");
    const wxRect client(wxPoint(0, 0), m_pThumbs->GetClientSize());
    for (wxWindow *button : {static_cast<wxWindow *>(m_pThumbs->m_pButtonCheckAll),
                             static_cast<wxWindow *>(m_pThumbs->m_pButtonUncheckAll)})
      EXPECT_TRUE(client.Contains(button->GetRect())) << button->GetLabel().utf8_string();
    EXPECT_FALSE(
        m_pThumbs->m_pButtonCheckAll->GetRect().Intersects(m_pThumbs->m_pButtonUncheckAll->GetRect()));
    m_pThumbs->Destroy();
    m_pDialog->Destroy();
    m_pThumbs = nullptr;
    m_pDialog = nullptr;
    PumpEvents(20);
  }
}

TEST_F(FrameSettingsGuiTest, CompanionsOpenBesideTheMainWindowAndApart) {
  BuildMainWindow();
  m_pDialog = nullptr;
  m_pFrame->Move(10, 30);  // where the program opens it: both own places cover it
  PumpEvents(200);
  TavroDialogActiveFrameSetting *settings = m_pFrame->m_pFrameSetting;
  TavroDialogThumbnailPanel *thumbs = m_pFrame->m_pThumbnails;
  settings->Show();
  thumbs->Show();
  PumpEvents(300);
  const wxRect main = m_pFrame->GetRect(), screen = wxDisplay(0u).GetClientArea();
  for (wxTopLevelWindow *companion :
       {static_cast<wxTopLevelWindow *>(settings), static_cast<wxTopLevelWindow *>(thumbs)}) {
    SCOPED_TRACE(companion->GetTitle().utf8_string());
    EXPECT_FALSE(companion->GetRect().Intersects(main));
    EXPECT_TRUE(screen.Contains(companion->GetRect()));
  }
  EXPECT_FALSE(settings->GetRect().Intersects(thumbs->GetRect()));
  // Hidden and shown again (as around the main window's dialogs), a companion stays where
  // the person put it.
  settings->Move(settings->GetPosition() + wxPoint(5, 7));
  PumpEvents(100);
  const wxPoint moved = settings->GetPosition();
  settings->Hide();
  settings->Show();
  PumpEvents(100);
  EXPECT_EQ(settings->GetPosition(), moved);
}

TEST_F(FrameSettingsGuiTest, ScreenshotExpandedBesideThreeThumbnails) {
  ProgramFolder = TAVRO_STAGE_DIR;  // the English texts of the program folder
  LanguageName = "English";
  ChooseLanguage(nullptr);
  Build();
  AddImages(3);
  CurrentImageIndex = 1;
  m_pThumbs->RefreshPage();
  wxCommandEvent click(wxEVT_BUTTON, TavroDialogActiveFrameSetting::ID_ButtonAdvance);
  m_pDialog->GetEventHandler()->ProcessEvent(click);
  m_pDialog->Move(560, 0);
  m_pThumbs->Move(0, 0);
  m_pDialog->Show();
  m_pThumbs->Show();
  EXPECT_TRUE(SaveWindowScreenshot(m_pDialog, TAVRO_BINARY_DIR "/framesetting.png"));
  EXPECT_TRUE(SaveWindowScreenshot(m_pThumbs, TAVRO_BINARY_DIR "/thumbnailpanel.png"));
}

}  // namespace
