// The main window under Xvfb. Discovery opens the staged ZK58 directly against the
// simulated scanner zk58-65 (the libraries before it in the table are not all staged
// yet); the start-up with a scripted answering scanner also runs against the fake driver.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <stdlib.h>

#include <filesystem>

#include "msgbox.h"
#include "scannerio.h"
#include "tavrolang.h"
#include "tavrodialogthumbnail.h"
#include "tavrodialogfilmmove.h"
#include "tavrodialogmultiprescan.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavromain.h"
#include "tavrometerx.h"
#include "tavrometery.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavrotoolfunc.h"
#include "tavrotoolmain.h"
#include "tavrotoolstatus.h"
#include "tavrounit.h"
#include "tavroviewer.h"
#include "mainwindow_fixture.h"
#include "controlenabling.h"
#include "controlsizes_fixture.h"
#include "tavromainstate.h"
#include "toolmainlayout.h"
#include "toolpictures.h"
#include <wx/menu.h>
#include "wxguienv.h"

namespace fs = std::filesystem;

// The simulated scanner the staged ZK58 finds (zk58-65) and the GUI framework come with the
// main window's fixture (servicedialog_fixture.h).

namespace {

using mainwindowtest::FakeScanner;

class MainWindowGuiTest : public mainwindowtest::MainWindowTest {
 protected:
  virtual void Discover(wxWindow *parent) { mainwindowtest::OpenStagedZk58(parent); }
  void SetUp() override {
    MainWindowTest::SetUp();
    OpenMainWindow([this](wxWindow *parent) { Discover(parent); });
  }
};

TEST_F(MainWindowGuiTest, ConstructionTitleAndChildrenAtTheirRectangles) {
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_EQ(TheScanner->GetModelCode(), 65);
  EXPECT_EQ(MainWindow, m_pFrame);
  EXPECT_EQ(m_pFrame->GetTitle(), "TavroScope-EEPROM 27");  // the ZK58 reports inquiry byte 6 = 27
  EXPECT_EQ(m_pFrame->GetName(), "frame");
  EXPECT_TRUE(m_pFrame->GetIcon().IsOk());
  EXPECT_TRUE(m_bTimerStarted);
  EXPECT_EQ(m_nTimerPeriod, 1000);
  EXPECT_EQ(TestHome::ReadFile(m_work / "ScanProcessInfo.txt"), "TarvoScope5 Start :\r\n");
  EXPECT_TRUE(fs::exists(m_work / "image_shift_info.txt"));
  EXPECT_EQ(g_pToolMain, m_pFrame->m_pToolMain);
  EXPECT_EQ(g_pToolStatus, m_pFrame->m_pToolStatus);
  EXPECT_EQ(g_pMeterX, m_pFrame->m_pMeterX);
  EXPECT_EQ(g_pMeterY, m_pFrame->m_pMeterY);

  for (wxScrollBar *bar : {m_pFrame->m_pScrollH, m_pFrame->m_pScrollV}) {
    EXPECT_FALSE(bar->IsEnabled());
    EXPECT_EQ(bar->GetThumbPosition(), 0);
    EXPECT_LE(bar->GetRange(), 1);  // the toolkit keeps a range of at least 1
    EXPECT_EQ(bar->GetName(), "scrollBar");
  }
  EXPECT_EQ(m_pFrame->m_pUnit->GetName(), "panel");
  EXPECT_EQ(m_pFrame->m_pCorner->GetName(), "button");

  m_pFrame->SetClientSize(800, 600);
  PumpEvents(200);
  const wxSize client = m_pFrame->GetClientSize();
  const int v = m_pFrame->m_pScrollV->GetSize().GetWidth();
  const int s = m_pFrame->m_pScrollH->GetSize().GetHeight();
  EXPECT_GT(v, 0);
  EXPECT_GT(s, 0);
  const MainLayout l = ComputeMainLayout(client.GetWidth(), client.GetHeight(), v, s);
  EXPECT_EQ(m_pFrame->m_pToolMain->GetRect(), l.toolMain);
  EXPECT_EQ(m_pFrame->m_pToolFunc->GetRect(), l.toolFunc);
  EXPECT_EQ(m_pFrame->m_pUnit->GetRect(), l.unit);
  EXPECT_EQ(m_pFrame->m_pMeterX->GetRect(), l.meterX);
  EXPECT_EQ(m_pFrame->m_pMeterY->GetRect(), l.meterY);
  EXPECT_EQ(m_pFrame->m_pViewer->GetRect(), l.viewer);
  EXPECT_EQ(m_pFrame->m_pScrollH->GetRect(), l.scrollH);
  EXPECT_EQ(m_pFrame->m_pScrollV->GetRect(), l.scrollV);
  EXPECT_EQ(m_pFrame->m_pCorner->GetRect(), l.corner);
  EXPECT_EQ(m_pFrame->m_pToolStatus->GetRect(), l.toolStatus);

  EXPECT_TRUE(SaveWindowScreenshot(m_pFrame, TAVRO_BINARY_DIR "/mainwindow.png"));
}

TEST_F(MainWindowGuiTest, EveryShownControlHoldsItsContentInEveryLanguage) {
  for (const char *language : LanguageNames) {
    SCOPED_TRACE(language);
    m_pFrame->Destroy();
    PumpEvents(50);
    ClearLanguageList();
    LanguageName = language;
    OpenMainWindow([this](wxWindow *parent) { Discover(parent); });
    m_pFrame->m_pFrameSetting->Show();
    m_pFrame->m_pThumbnails->Show();
    PumpEvents(200);
    for (wxTopLevelWindow *window : {static_cast<wxTopLevelWindow *>(m_pFrame),
                                     static_cast<wxTopLevelWindow *>(m_pFrame->m_pFrameSetting),
                                     static_cast<wxTopLevelWindow *>(m_pFrame->m_pThumbnails)})
      for (const std::string &control : UndersizedControls(window))
        ADD_FAILURE() << window->GetTitle().utf8_string() << ": " << control;
  }
}

TEST_F(MainWindowGuiTest, TooSmallSnapsTo640x480) {
  m_pFrame->SetSize(500, 400);
  PumpEvents(200);
  EXPECT_EQ(m_pFrame->GetSize(), wxSize(640, 480));
}

TEST_F(MainWindowGuiTest, ScrollEventRepaintsRulersAndViewer) {
  PumpEvents(200);
  const int x = m_pFrame->m_pMeterX->PaintCount(), y = m_pFrame->m_pMeterY->PaintCount();
  const int viewer = m_pFrame->m_pViewer->PaintCount();
  wxScrollEvent scroll(wxEVT_SCROLL_THUMBTRACK, m_pFrame->m_pScrollH->GetId(), 0, wxHORIZONTAL);
  scroll.SetEventObject(m_pFrame->m_pScrollH);
  m_pFrame->m_pScrollH->GetEventHandler()->ProcessEvent(scroll);  // travels up to the window
  for (int i = 0; i < 50 && m_pFrame->m_pViewer->PaintCount() == viewer; ++i) PumpEvents(20);
  EXPECT_GT(m_pFrame->m_pMeterX->PaintCount(), x);
  EXPECT_GT(m_pFrame->m_pMeterY->PaintCount(), y);
  EXPECT_GT(m_pFrame->m_pViewer->PaintCount(), viewer);
}

TEST_F(MainWindowGuiTest, CharacterOnTheViewerReachesTheKeyHandler) {
  const int before = m_pFrame->SpaceKeys().Count();
  wxKeyEvent other(wxEVT_CHAR);
  other.m_keyCode = 'a';
  m_pFrame->m_pViewer->GetEventHandler()->ProcessEvent(other);
  EXPECT_EQ(m_pFrame->SpaceKeys().Count(), before);
  // The first space runs the repeat scan, which asks for its frames in the modal
  // multi-prescan setup: cancelled as soon as it shows.
  int setups = 0;
  wxTheApp->CallAfter([&setups] {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<TavroDialogMultiPrescanSetup *>(w); d && d->IsModal()) {
        ++setups;
        wxCommandEvent click(wxEVT_BUTTON, d->m_pButtonCancel->GetId());
        click.SetEventObject(d->m_pButtonCancel);
        d->GetEventHandler()->ProcessEvent(click);
      }
  });
  wxKeyEvent space(wxEVT_CHAR);
  space.m_keyCode = 32;
  m_pFrame->m_pViewer->GetEventHandler()->ProcessEvent(space);
  EXPECT_EQ(m_pFrame->SpaceKeys().Count(), before + 1);
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(setups, before % 3 == 0 ? 1 : 0);
}

TEST_F(MainWindowGuiTest, FirstTickWithTheZk58FinishesTheStartup) {
  // The staged ZK58 answers the status poll: once the poller has seen the scanner answer,
  // the first tick finishes the start-up without a message.
  ASSERT_TRUE(TheScanner);
  for (int i = 0; i < 500 && !TheScanner->m_bDeviceAnswered; ++i) PumpEvents(10);
  ASSERT_TRUE(TheScanner->m_bDeviceAnswered);
  tavro::msgbox::Recorder boxes;
  wxTimerEvent tick(m_pFrame->Timer());
  m_pFrame->OnTimer(tick);
  EXPECT_TRUE(m_pFrame->TimerLogic().FirstTickDone());
  for (const auto &r : boxes.Requests()) ADD_FAILURE() << r.text;
  EXPECT_TRUE(m_pFrame->Timer().IsRunning());
  EXPECT_FALSE(wxPendingDelete.Member(m_pFrame));
}

class AnsweringScannerGuiTest : public MainWindowGuiTest {
 protected:
  void SetUp() override {
    m_fake = std::make_unique<FakeScanner>('A');
    MainWindowGuiTest::SetUp();
  }
  void TearDown() override {
    MainWindowGuiTest::TearDown();
    m_fake.reset();
  }
  void Discover(wxWindow *parent) override { FakeScanner::Open(parent); }
  std::unique_ptr<FakeScanner> m_fake;
};

TEST_F(AnsweringScannerGuiTest, FirstTickFinishesTheStartupAndGoesOnAt500) {
  ASSERT_TRUE(TheScanner && TheScanner->m_bDeviceAnswered);
  EXPECT_EQ(m_pFrame->GetTitle(), "TavroScope");  // inquiry byte 6 = 29
  tavro::msgbox::Recorder boxes;
  wxTimerEvent tick(m_pFrame->Timer());
  m_pFrame->OnTimer(tick);
  EXPECT_TRUE(m_pFrame->TimerLogic().FirstTickDone());
  for (const auto &r : boxes.Requests()) ADD_FAILURE() << r.text;
  EXPECT_TRUE(m_pFrame->Timer().IsRunning());
  EXPECT_EQ(m_pFrame->Timer().GetInterval(), 500);
  EXPECT_TRUE(m_pFrame->TimerLogic().HolderPresentCopy());
}

TEST_F(AnsweringScannerGuiTest, EnableControlsShowsTheThumbnailsOnlyWithFilmTransport) {
  ASSERT_TRUE(TheScanner && m_pFrame->m_pThumbnails);
  auto *bytes = reinterpret_cast<uint8_t *>(&TheScanner->m_FunctionInfo);
  const struct {
    const char *name;
    uint8_t filmTransport;
    bool on;
    bool shown;
  } cases[] = {
      {"enabled with film transport", 1, true, true},
      {"disabled with film transport", 1, false, false},
      {"enabled without film transport", 0, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes[3] = c.filmTransport;
    m_pFrame->m_pThumbnails->Show(!c.shown);  // start from the other state
    m_pFrame->EnableControls(c.on);
    EXPECT_EQ(m_pFrame->m_pThumbnails->IsShown(), c.shown);
    if (!c.on) {
      EXPECT_EQ(StartNumber, 1);
    }
  }
}

// A click on a thumbnail of another frame than the holder's moves the film there: a move the
// person asks for, whose forward steps carry the tool panel's flag byte (0), not the scan
// flows' (1 on models 95 and 99). The holder never arrives here; once the first step was
// sent the move is cancelled.
class TransportScannerGuiTest : public MainWindowGuiTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    m_fake = std::make_unique<FakeScanner>(GetParam());
    const int32_t frame = 0;
    m_fake->SetAnswer(ID_GetFilmIndex, 1, &frame, sizeof frame);
    m_fake->SetAnswer(ID_FilmMoveFrame, 1);
    MainWindowGuiTest::SetUp();
  }
  void TearDown() override {
    ImageList.clear();
    CurrentImageIndex = -1;
    MainWindowGuiTest::TearDown();
    m_fake.reset();
  }
  void Discover(wxWindow *parent) override {
    FakeScanner::Open(parent);
    if (TheScanner) reinterpret_cast<uint8_t *>(&TheScanner->m_FunctionInfo)[3] = 1;  // film transport
  }
  std::unique_ptr<FakeScanner> m_fake;
};

TEST_P(TransportScannerGuiTest, AThumbnailClickMovesTheFilmAsThePersonsOwnMove) {
  ASSERT_TRUE(TheScanner && ThumbnailPanel);
  for (int key : {0, 1}) {
    auto image = std::make_unique<TavroImage>();
    image->m_nHolderKey = key;
    image->AddFrame(200, 300, 200);
    image->m_imgLoaded = wxImage(200, 300, true);
    image->RefreshFromOriginal();
    ImageList.push_back(std::move(image));
  }
  CurrentImageIndex = 0;
  ThumbnailPanel->RefreshPage();
  ThumbnailPanel->Show();
  PumpEvents(200);
  // While the move dialog runs: once a step was sent, Cancel.
  wxTimer watch;
  int ticks = 0;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<TavroDialogFilmMove *>(w);
          d && d->IsModal() && d->m_pButtonCancel->IsEnabled())
        if (!m_fake->CallsOf(ID_FilmMoveFrame).empty() || ++ticks > 200) {
          wxCommandEvent cancel(wxEVT_BUTTON, d->m_pButtonCancel->GetId());
          cancel.SetEventObject(d->m_pButtonCancel);
          d->GetEventHandler()->ProcessEvent(cancel);
        }
  });
  watch.Start(50);
  const wxRect &cell = ThumbnailPanel->m_rectCell[1];
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  click.SetPosition(cell.GetPosition() + cell.GetSize() / 2);
  click.SetEventObject(ThumbnailPanel);
  ThumbnailPanel->GetEventHandler()->ProcessEvent(click);
  watch.Stop();
  EXPECT_EQ(FilmMoveFromPanel, 0);
  const auto call = m_fake->Bind<decltype(&FakeDriver_Call)>("FakeDriver_Call");
  const size_t count = m_fake->Calls().size();
  uint8_t block[sizeof(FilmMoveFrameBlock)] = {};
  size_t size = 0;
  bool found = false;
  for (size_t i = 0; i < count && !found; ++i)
    found = call(i, block, sizeof block, &size) == ID_FilmMoveFrame;
  ASSERT_TRUE(found) << "the click moved no film";
  EXPECT_EQ(block[offsetof(FilmMoveFrameBlock, direction)], 2) << "onward";
  EXPECT_EQ(block[offsetof(FilmMoveFrameBlock, flag)], 0);
}

// The image adjustment controls (button, arrow, menu items 1500 to 1502).
std::vector<bool> ImageAdjustmentEnabled(TavroMain *frame) {
  std::vector<bool> enabled;
  for (toolmain::ToolButton b : {toolmain::ToolButton::ImageAdjust, toolmain::ToolButton::ImageAdjustArrow})
    enabled.push_back(frame->m_pToolMain->Button(b)->IsEnabled());
  for (int id : {1500, 1501, 1502}) enabled.push_back(frame->GetMenuBar()->FindItem(id)->IsEnabled());
  return enabled;
}

// The holder moves on to a frame without an image (none is current, the controls are grey),
// and a prescan there adds the strip's second image: it is current and can be adjusted, as
// the first image could.
TEST_P(TransportScannerGuiTest, AnImageAddedAfterAFrameWithoutOneCanBeAdjusted) {
  ASSERT_TRUE(TheScanner && ThumbnailPanel);
  TheScanner->m_nWidth = 200, TheScanner->m_nHeight = 300, TheScanner->m_nBitsPerSample = 8;
  ASSERT_TRUE(TavroDialogThumbnailPanel::AddImage(0));
  ASSERT_EQ(CurrentImageIndex, 0);
  EXPECT_EQ(ImageAdjustmentEnabled(m_pFrame), std::vector<bool>(5, true)) << "the first image";
  ShowHolderFrame(1);
  ASSERT_EQ(CurrentImageIndex, -1);
  EXPECT_EQ(ImageAdjustmentEnabled(m_pFrame), std::vector<bool>(5, false)) << "a frame without image";
  ASSERT_TRUE(TavroDialogThumbnailPanel::AddImage(1));
  ASSERT_EQ(CurrentImageIndex, 1);
  EXPECT_EQ(ImageAdjustmentEnabled(m_pFrame), std::vector<bool>(5, true)) << "the second frame's image";
}

INSTANTIATE_TEST_SUITE_P(Models, TransportScannerGuiTest, ::testing::Values(95, 99, 65),
                         [](const auto &info) { return "Model" + std::to_string(info.param); });

TEST_F(MainWindowGuiTest, MenuBarHoldsExactlyTheItemsOfTheTable) {
  wxMenuBar *bar = m_pFrame->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetMenuCount(), 5u);
  EXPECT_EQ(bar->GetMenuLabelText(0), LangText("Menu_Scan"));
  EXPECT_EQ(bar->GetMenuLabelText(4), LangText("Menu_Help"));
  const ControlEnabling rules(m_pFrame->CurrentEnablingInput());
  const int ids[] = {1101, 1102, 1103, 1104, 1105, 1106, 1107, 1201, 1202, 1203, 1204,
                     1301, 1302, 1303, 1304, 1305, 1306, 1307, 1401, 1402, 1403, 1404,
                     1405, 1406, 1500, 1501, 1502, 1801, 1901, 1902, 1903};
  for (int id : ids) EXPECT_EQ(bar->FindItem(id) != nullptr, rules.MenuItemExists(id)) << id;
  // Model 65: no Plus model, so the firmware item is there; the prescan and scan items
  // of the current frame always are.
  EXPECT_NE(bar->FindItem(1101), nullptr);
  EXPECT_NE(bar->FindItem(1201), nullptr);
  EXPECT_NE(bar->FindItem(1901), nullptr);
  EXPECT_EQ(m_pFrame->m_pMenuPrescan->GetSubMenu()->FindItem(1101), m_pFrame->GetMenuBar()->FindItem(1101));
  // Items whose dialogs are not built stay disabled; the others are enabled.
  EXPECT_EQ(bar->FindItem(1801)->IsEnabled(), rules.MenuItemEnabledAtBuild(1801));  // built
  EXPECT_TRUE(bar->FindItem(1902)->IsEnabled());
  EXPECT_FALSE(bar->FindItem(1500)->IsEnabled());
  EXPECT_TRUE(bar->FindItem(1401)->IsEnabled());
  EXPECT_EQ(bar->FindItem(1401)->GetItemLabelText(), LangText("Base_ZoomIn"));
}

TEST_F(MainWindowGuiTest, FunctionButtonsReachTheirMembers) {
  TavroToolFunc *panel = m_pFrame->m_pToolFunc;
  for (int i = 0; i < TavroToolFunc::kButtonCount; ++i) {
    EXPECT_EQ(panel->Button(i)->GetPosition(), wxPoint(0, 32 * i));
    EXPECT_EQ(panel->Button(i)->GetSize(), wxSize(32, 32));
  }
  auto click = [&](int index) {
    wxBitmapButton *b = panel->Button(index);
    wxCommandEvent ev(wxEVT_BUTTON, b->GetId());
    ev.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(ev);
  };
  ZoomLevel = 1;
  click(1);
  click(1);
  EXPECT_EQ(ZoomLevel, 3);
  EXPECT_EQ(m_pFrame->m_pToolStatus->Field(StatusField::Zoom)->GetValue(),
            StatusFieldText(StatusField::Zoom, LangText("Tool_Status_ZoomInfo"), {300}, LanguageName));
  click(1);
  EXPECT_EQ(ZoomLevel, 3);  // stays at 3
  click(2);
  click(2);
  click(2);
  EXPECT_EQ(ZoomLevel, 1);

  // The crop picture follows CropEditMode: the padlock's gold shows only while it is off.
  auto padlockShown = [&] {
    const wxImage img = panel->Button(0)->GetBitmapLabel().ConvertToImage();
    return img.GetRed(20, 20) == 200 && img.GetGreen(20, 20) == 150;
  };
  ASSERT_TRUE(CropEditMode);
  EXPECT_FALSE(padlockShown());
  click(0);
  EXPECT_FALSE(CropEditMode);
  EXPECT_TRUE(padlockShown());
  click(0);
  EXPECT_TRUE(CropEditMode);
  EXPECT_FALSE(padlockShown());

  // Rotate, flip and revert reach the window's members: without an image each only sets
  // the scroll bars back (disabled at 0); nothing is reported as missing.
  m_pFrame->m_pScrollH->Enable();
  m_pFrame->m_pScrollH->SetScrollbar(5, m_pFrame->m_pScrollH->GetThumbSize(), 50, 1);
  for (int i = 3; i < 8; ++i) {
    click(i);
    EXPECT_FALSE(m_pFrame->m_pScrollH->IsEnabled()) << i;
    EXPECT_EQ(m_pFrame->m_pScrollH->GetThumbPosition(), 0) << i;
    m_pFrame->m_pScrollH->Enable();
  }
  const std::string log = ReadFile(m_work / "Debug.log");
  for (const char *member : {"TavroMain::RotateLeft", "TavroMain::RotateRight", "TavroMain::FlipHorizontal",
                             "TavroMain::FlipVertical", "TavroMain::RevertImage"})
    EXPECT_EQ(log.find(std::string(member) + ": not built"), std::string::npos) << member;
}

TEST_F(MainWindowGuiTest, StatusStripFieldsAndScreenshot) {
  TavroToolStatus *strip = m_pFrame->m_pToolStatus;
  for (StatusField f : {StatusField::Color, StatusField::Mouse, StatusField::Exposure, StatusField::Zoom,
                        StatusField::Location, StatusField::Selection}) {
    EXPECT_FALSE(strip->Field(f)->IsEnabled());
    EXPECT_FALSE(strip->Field(f)->IsEditable());
    EXPECT_EQ(strip->Field(f)->GetName(), "text");
  }
  m_pFrame->SetClientSize(960, 640);
  PumpEvents(300);
  ASSERT_EQ(strip->GetClientSize().GetWidth(), 960);
  // The zoom field ends where its place (556) and width put it, but starts after the
  // exposure field, whose end its place would cover: both texts show whole.
  const wxRect exposure = strip->Field(StatusField::Exposure)->GetRect(),
               zoom = strip->Field(StatusField::Zoom)->GetRect();
  EXPECT_EQ(zoom.GetRight() + 1, 556 + 200);
  EXPECT_EQ(zoom.GetLeft(), std::max(556, exposure.GetRight() + 1 + 2));
  EXPECT_EQ(zoom.GetTop(), 1);
  EXPECT_EQ(strip->Field(StatusField::Location)->GetPosition(), wxPoint(758, 1));
  EXPECT_EQ(strip->Field(StatusField::Selection)->GetPosition(), wxPoint(860, 1));
  EXPECT_EQ(strip->Field(StatusField::Exposure)->GetPosition(), wxPoint(338, 1));
  TavroToolStatus::ShowLocation();  // frame counter 0 shows 1
  EXPECT_EQ(strip->Field(StatusField::Location)->GetValue(),
            StatusFieldText(StatusField::Location, LangText("Tool_Status_LocationInfo"), {1}, LanguageName));
  TavroToolStatus::ShowSelection();  // no image
  EXPECT_EQ(
      strip->Field(StatusField::Selection)->GetValue(),
      StatusFieldText(StatusField::Selection, LangText("Tool_Status_SelectionInfo"), {0}, LanguageName));
  EXPECT_TRUE(SaveWindowScreenshot(m_pFrame, TAVRO_BINARY_DIR "/mainwindow-menu-tools-status.png"));
}

}  // namespace
