// The main tool panel under Xvfb: on its own in a frame, over a scanner object whose
// identity the test sets (model code and capability bytes), and inside the main window
// with the staged ZK58 and the simulated scanner zk58-65. Popups are recorded through the
// panel's popup hook instead of being shown (a shown popup holds the event loop), and
// clicks and popup commands are sent to the controls as events.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filmselection.h"
#include "tavrodialogadvancedsetting.h"
#include "tavrodialogfilmindex.h"
#include "tavrodialogfilmmanual.h"
#include "tavrodialogfilmmove.h"
#include "maintimer.h"
#include "scannerio.h"
#include "tavrolang.h"
#include "tavroscanshared.h"
#include "tavromain.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavrotoolmain.h"
#include "mainwindow_fixture.h"
#include "testhome.h"
#include "toolmainlayout.h"
#include "toolpictures.h"
#include "wxguienv.h"

namespace fs = std::filesystem;
using toolmain::ToolButton;

// The simulated scanner the staged ZK58 finds (zk58-65) and the GUI framework come with the
// main window's fixture (mainwindow_fixture.h).

namespace {

struct Popup {
  wxMenu *menu = nullptr;
  wxPoint at;
  int shown = 0;
};

// Records the popups and, when choose is set, delivers that entry's command as the
// toolkit does when the user picks it.
struct PopupRecorder {
  Popup last;
  int choose = 0;
  PopupRecorder() {
    TavroToolMain::SetPopupShower([this](wxWindow *panel, wxMenu *menu, const wxPoint &at) {
      last.menu = menu;
      last.at = at;
      ++last.shown;
      if (choose) {
        wxCommandEvent pick(wxEVT_MENU, choose);
        pick.SetEventObject(menu);
        panel->GetEventHandler()->ProcessEvent(pick);
      }
    });
  }
  ~PopupRecorder() { TavroToolMain::SetPopupShower(nullptr); }
};

void Click(wxWindow *button) {
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// A click whose modal dialog, if it opens one, is ended at once as its Cancel would.
void ClickThroughModal(wxWindow *button) {
  wxTheApp->CallAfter([] {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal()) d->EndModal(wxID_CANCEL);
  });
  Click(button);
  wxTheApp->ProcessPendingEvents();
}

// The next modal dialog of type D is looked at and closed with one of its buttons at the
// first idle moment of its modal loop; the count of dialogs closed so (0 when none showed).
template <class D>
std::shared_ptr<int> CloseWhenShown(wxButton *D::*button, std::function<void(D *)> look = {}) {
  auto seen = std::make_shared<int>(0);
  wxTheApp->CallAfter([seen, button, look] {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<D *>(w); d && d->IsModal()) {
        ++*seen;
        if (look) look(d);
        Click(d->*button);
      }
  });
  return seen;
}

void Choose(TavroToolMain *panel, int id) {
  wxCommandEvent pick(wxEVT_MENU, id);
  panel->GetEventHandler()->ProcessEvent(pick);
}

// The ids of a menu's entries, submenus walked in order.
void CollectIds(wxMenu *menu, std::vector<int> &ids) {
  for (wxMenuItem *item : menu->GetMenuItems()) {
    if (item->IsSubMenu())
      CollectIds(item->GetSubMenu(), ids);
    else if (!item->IsSeparator())
      ids.push_back(item->GetId());
  }
}
std::vector<int> Ids(wxMenu *menu) {
  std::vector<int> ids;
  if (menu) CollectIds(menu, ids);
  return ids;
}
std::vector<int> Range(int first, int last) {
  std::vector<int> ids;
  for (int id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}
std::vector<int> Checked(wxMenu *menu) {
  std::vector<int> checked;
  for (int id : Ids(menu))
    if (menu->FindItem(id)->IsCheckable() && menu->IsChecked(id)) checked.push_back(id);
  return checked;
}

// Whether the bitmap shows the picture: the same size and the same colours wherever the
// picture is not transparent (the toolkit may keep the masked pixels in another colour).
bool SamePixels(const wxBitmap &bitmap, const wxImage &expected) {
  const wxImage got = bitmap.ConvertToImage();
  if (got.GetSize() != expected.GetSize()) return false;
  for (int y = 0; y < got.GetHeight(); ++y)
    for (int x = 0; x < got.GetWidth(); ++x)
      if (expected.GetRed(x, y) == kToolMaskGrey && expected.GetGreen(x, y) == kToolMaskGrey &&
          expected.GetBlue(x, y) == kToolMaskGrey)
        continue;
      else if (got.GetRed(x, y) != expected.GetRed(x, y) || got.GetGreen(x, y) != expected.GetGreen(x, y) ||
               got.GetBlue(x, y) != expected.GetBlue(x, y))
        return false;
  return true;
}

// The panel alone in a frame, over a scanner object with the given identity.
class ToolMainPanelTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    WorkFolder = m_work;
    ProgramFolder = TAVRO_STAGE_DIR;
    LanguageList.push_back(std::make_unique<TavroLang>());
    ASSERT_TRUE(LanguageList.back()->Load((ProgramFolder / "lang" / "TavroScope" / "English.inf").string()));
    CurrentLanguage = LanguageList.back().get();
    FilmTypeIndex = 0;
    BrandType = FilmTermType = FilmIndex = FilmIndex135 = 0;
    DontRemindMeFilmMsg = false;
    HolderType = 0;
    FilmProfileName.clear();
  }
  void TearDown() override {
    if (m_pFrame) m_pFrame->Destroy();
    wxTheApp->ProcessPendingEvents();
    PumpEvents(30);
    delete TheScanner;
    TheScanner = nullptr;
    ClearLanguageList();
    ProgramFolder = "./";
    TestHome::TearDown();
  }
  // bytes: the function-information bytes that are set (counted from 0, 0 the length).
  TavroToolMain *Make(int model, const std::vector<int> &bytes) {
    TheScanner = new TavroScanner();
    TheScanner->m_Inquiry.modelCode = static_cast<uint16_t>(model);
    TheScanner->m_FunctionInfo.length = kFunctionInfoLength;
    for (int b : bytes) TheScanner->m_FunctionInfo.flags[b - 1] = 1;
    m_pFrame = new wxFrame(nullptr, wxID_ANY, "panel", wxPoint(20, 20), wxSize(760, 90));
    m_pPanel = new TavroToolMain(m_pFrame, wxPoint(0, 0), wxSize(760, 42));
    m_pFrame->Show();
    PumpEvents(100);
    return m_pPanel;
  }
  std::string Log() { return ReadFile(m_work / "Debug.log"); }

  wxFrame *m_pFrame = nullptr;
  TavroToolMain *m_pPanel = nullptr;
};

// ---- Buttons ----

struct PanelCase {
  const char *name;
  int model;
  std::vector<int> bytes;
};
void PrintTo(const PanelCase &c, std::ostream *os) {
  *os << c.name;
}
class ToolMainButtonsTest : public ToolMainPanelTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(ToolMainButtonsTest, ButtonsAreTheLayoutsAndStartAsTheLayoutSays) {
  const PanelCase &c = GetParam();
  TavroToolMain *panel = Make(c.model, c.bytes);
  EXPECT_EQ(g_pToolMain, panel);
  EXPECT_EQ(panel->GetName(), "panel");
  toolmain::LayoutInput in{c.model, false, false};
  for (int b : c.bytes) {
    if (b == 3) in.filmTransport = true;
    if (b == 16) in.allFrames = true;
  }
  std::map<ToolButton, toolmain::ButtonPlace> expected;
  for (const toolmain::ButtonPlace &p : toolmain::LayOutButtons(in)) expected.emplace(p.button, p);
  for (int i = 0; i < toolmain::kToolButtonCount; ++i) {
    const auto b = static_cast<ToolButton>(i);
    wxBitmapButton *button = panel->Button(b);
    const auto it = expected.find(b);
    SCOPED_TRACE(i);
    if (it == expected.end()) {
      EXPECT_EQ(button, nullptr);
      continue;
    }
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetPosition(), wxPoint(it->second.x, 0));
    EXPECT_EQ(button->GetSize(), wxSize(it->second.width, 42));
    const wxString tip = button->GetToolTipText();
    EXPECT_EQ(tip, it->second.tooltipKey ? LangText(it->second.tooltipKey) : wxString());
    EXPECT_EQ(button->IsEnabled(), it->second.startsEnabled);
  }
  EXPECT_EQ(panel->FilmTypeButton()->GetRect(), wxRect(0, 0, 42, 42));
  EXPECT_EQ(panel->FilmTypeArrow()->GetRect(), wxRect(42, 0, 14, 42));
  EXPECT_EQ(panel->FilmTypeButton()->GetToolTipText(), "Film Type");
  EXPECT_EQ(panel->FilmTypeArrow()->GetToolTip(), nullptr);
  EXPECT_TRUE(
      SamePixels(panel->FilmTypeButton()->GetBitmapLabel(), ToolPictureImage(ToolPicture::FilmPositive)));
  EXPECT_FALSE(
      SamePixels(panel->FilmTypeButton()->GetBitmapLabel(), ToolPictureImage(ToolPicture::FilmNegative)));
}

INSTANTIATE_TEST_SUITE_P(Gui, ToolMainButtonsTest,
                         ::testing::Values(PanelCase{"NoBytes", 65, {}},
                                           PanelCase{"Model61Transport", 61, {3}},
                                           PanelCase{"Model93Loader", 93, {3, 16}},
                                           PanelCase{"Model64Transport", 64, {3, 17}}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(ToolMainPanelTest, ArrowsOpenTheirPopupsBelowTheMainButton) {
  TavroToolMain *panel = Make(61, {3});
  PopupRecorder popups;
  const struct {
    ToolButton arrow, main;
    wxMenu *menu;
    std::vector<int> ids;
  } cases[] = {
      {ToolButton::PrescanArrow,
       ToolButton::Prescan,
       panel->PrescanPopup(),
       {1101, 1103, 1104, 1105, 1106, 1107}},
      {ToolButton::ScanArrow, ToolButton::Scan, panel->ScanPopup(), {1201, 1202, 1203}},
      {ToolButton::ImageAdjustArrow, ToolButton::ImageAdjust, panel->ImageAdjustPopup(), {1500, 1501, 1502}},
  };
  for (const auto &c : cases) {
    popups.last = Popup();
    Click(panel->Button(c.arrow));
    EXPECT_EQ(popups.last.shown, 1);
    EXPECT_EQ(popups.last.menu, c.menu);
    EXPECT_EQ(popups.last.at, wxPoint(panel->Button(c.main)->GetPosition().x, 42)) << "below the main button";
    EXPECT_EQ(Ids(c.menu), c.ids);
  }
  // The entries of the multi-prescan setup and the image adjustment are enabled.
  EXPECT_TRUE(panel->PrescanPopup()->IsEnabled(1107));
  EXPECT_TRUE(panel->PrescanPopup()->IsEnabled(1101));
  EXPECT_TRUE(panel->ImageAdjustPopup()->IsEnabled(1500));
  EXPECT_EQ(panel->PrescanPopup()->GetLabelText(1101), "Prescan Current Frame");
}

TEST_F(ToolMainPanelTest, EnablingRowsReachTheButtonsThePanelHas) {
  TavroToolMain *panel = Make(93, {3, 16});
  EXPECT_TRUE(panel->EnableTarget(kTargetToolScan, true));
  EXPECT_TRUE(panel->Button(ToolButton::Scan)->IsEnabled());
  EXPECT_TRUE(panel->EnableTarget(kTargetToolEjectLeft, false));
  EXPECT_FALSE(panel->Button(ToolButton::EjectLeft)->IsEnabled());
  EXPECT_TRUE(panel->EnableTarget(kTargetToolGoTo, true));
  EXPECT_TRUE(panel->Button(ToolButton::GoTo)->IsEnabled());
  EXPECT_FALSE(panel->EnableTarget(kTargetToolReload, true)) << "model 93 with the loader has none";
  EXPECT_FALSE(panel->EnableTarget(kTargetToolCalibrate, true));
  EXPECT_TRUE(panel->EnableTarget(kTargetPopupPrescanAll, false));
  EXPECT_FALSE(panel->PrescanPopup()->IsEnabled(1102));
  EXPECT_TRUE(panel->EnableTarget(kTargetPopupScanAll, true));
  EXPECT_TRUE(panel->ScanPopup()->IsEnabled(1204));
}

TEST_F(ToolMainPanelTest, FilmButtonsOpenTheirDialogs) {
  TavroToolMain *panel = Make(97, {3});
  FilmMoveFromPanel = 0;
  TheScanner->m_nFrameIndex = 4;
  auto moves =
      CloseWhenShown<TavroDialogFilmMove>(&TavroDialogFilmMove::m_pButtonCancel, [](TavroDialogFilmMove *d) {
        EXPECT_EQ(FilmMoveFromPanel, 1) << "set while it shows";
        EXPECT_EQ(d->m_pSpinFrame->GetValue(), 5);
      });
  Click(panel->Button(ToolButton::GoTo));
  EXPECT_EQ(*moves, 1);
  EXPECT_EQ(FilmMoveFromPanel, 0);
  auto indexes = CloseWhenShown<TavroDialogFilmIndex>(
      &TavroDialogFilmIndex::m_pButtonCancel,
      [](TavroDialogFilmIndex *d) { EXPECT_EQ(d->m_pTextFrame->GetValue(), "5"); });
  Click(panel->Button(ToolButton::SetPosition));
  EXPECT_EQ(*indexes, 1);
  for (wxWindow *w : wxTopLevelWindows) {
    EXPECT_EQ(dynamic_cast<TavroDialogFilmMove *>(w), nullptr) << "destroyed after the modal loop";
    EXPECT_EQ(dynamic_cast<TavroDialogFilmIndex *>(w), nullptr);
  }
}

TEST_F(ToolMainPanelTest, EveryButtonResetsTheRunCounts) {
  TavroToolMain *panel = Make(93, {3, 16});
  PopupRecorder popups;
  for (int i = 0; i < toolmain::kToolButtonCount; ++i) {
    wxBitmapButton *button = panel->Button(static_cast<ToolButton>(i));
    if (!button) continue;
    ScanRunFrameIndex = 5;
    ScanRunFrameCount = 6;
    // The film dialogs are cancelled with their own button as soon as they show (their
    // move thread sees the cancel); any other modal dialog is ended at once.
    if (i == static_cast<int>(ToolButton::GoTo)) {
      CloseWhenShown<TavroDialogFilmMove>(&TavroDialogFilmMove::m_pButtonCancel);
      Click(button);
    } else if (i == static_cast<int>(ToolButton::SetPosition)) {
      CloseWhenShown<TavroDialogFilmIndex>(&TavroDialogFilmIndex::m_pButtonCancel);
      Click(button);
    } else {
      ClickThroughModal(button);
    }
    EXPECT_EQ(ScanRunFrameIndex, 1) << i;
    EXPECT_EQ(ScanRunFrameCount, 1) << i;
    EXPECT_EQ(TheScanner->m_nPollState, 1) << "back to running after the command";
  }
  // The rebuilt scan popup's runs set their count.
  ScanRunFrameIndex = 5;
  Choose(panel, 1206);
  EXPECT_EQ(ScanRunFrameIndex, 1);
  EXPECT_EQ(ScanRunFrameCount, 50);
}

// The Advanced button shows one dialog however often it is pressed: it is reused with the
// settings as they are at the click, and built anew only for another film type.
TEST_F(ToolMainPanelTest, AdvancedSettingIsOneDialogReused) {
  TavroToolMain *panel = Make(93, {3, 16});
  // The dialogs of this panel: the ones earlier panels left (they live without a main window
  // until the end) are not counted.
  std::vector<wxWindow *> earlier(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  const auto dialogs = [&earlier] {
    std::vector<TavroDialogAdvancedSetting *> found;
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<TavroDialogAdvancedSetting *>(w);
          d && !wxPendingDelete.Member(d) && std::find(earlier.begin(), earlier.end(), w) == earlier.end())
        found.push_back(d);
    return found;
  };
  const int savedType = FilmTypeIndex;
  const bool savedAuto = AutoExposure[0];
  FilmTypeIndex = 0;
  for (int click = 0; click < 3; ++click) {
    AutoExposure[0] = click % 2 == 0;
    Click(panel->Button(ToolButton::AdvancedSetting));
    const std::vector<TavroDialogAdvancedSetting *> open = dialogs();
    ASSERT_EQ(open.size(), 1u) << "click " << click;
    EXPECT_TRUE(open[0]->IsShown());
    EXPECT_EQ(PrefAdvancedSettingPage, open[0]->m_pPage);
    EXPECT_EQ(open[0]->m_pPage->m_pCheckAutoExposure->GetValue(), AutoExposure[0]) << "click " << click;
    open[0]->Hide();  // as its OK or Cancel leaves it
  }
  FilmTypeIndex = 1;
  Click(panel->Button(ToolButton::AdvancedSetting));
  const std::vector<TavroDialogAdvancedSetting *> open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->m_pPage->FilmType(), 1);
  open[0]->Destroy();
  PumpEvents(50);
  FilmTypeIndex = savedType;
  AutoExposure[0] = savedAuto;
}

// The reused dialog applies the rules of the file type at each click: auto colour, auto
// contrast and colour restoration are off limits while DNG files are chosen, and come back
// with TIFF, as a fresh dialog has them.
TEST_F(ToolMainPanelTest, AdvancedSettingFollowsTheFileTypeAtEachClick) {
  TavroToolMain *panel = Make(93, {3, 16});
  const int savedType = FilmTypeIndex, savedFile = FileType;
  FilmTypeIndex = 1;
  TavroDialogAdvancedSetting *dialog = nullptr;
  for (const int fileType : {1, 2, 1}) {
    FileType = fileType;
    Click(panel->Button(ToolButton::AdvancedSetting));
    dialog = nullptr;
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<TavroDialogAdvancedSetting *>(w); d && d->IsShown()) dialog = d;
    ASSERT_TRUE(dialog) << "no dialog shown";
    const TavroDialogPreference_AdvancedSetting *page = dialog->m_pPage;
    ASSERT_TRUE(page->m_pCheckAutoColor && page->m_pCheckColorRestore);
    const bool open = fileType != 2;
    EXPECT_EQ(page->m_pCheckAutoColor->IsEnabled(), open) << "file type " << fileType;
    EXPECT_EQ(page->m_pCheckAutoContrast->IsEnabled(), open) << "file type " << fileType;
    EXPECT_EQ(page->m_pCheckColorRestore->IsEnabled(), open) << "file type " << fileType;
    dialog->Hide();  // as its OK or Cancel leaves it
  }
  dialog->Destroy();
  PumpEvents(50);
  FilmTypeIndex = savedType;
  FileType = savedFile;
}

// ---- Film type, profiles and formats ----

TEST_F(ToolMainPanelTest, Model64ProfileChoiceSetsTypeBrandProfileAndLabels) {
  TavroToolMain *panel = Make(64, {3});
  PopupRecorder popups;
  popups.choose = 1058;
  Click(panel->FilmTypeButton());
  EXPECT_EQ(popups.last.menu, panel->FilmPopup());
  EXPECT_EQ(popups.last.at, wxPoint(0, 42));
  EXPECT_EQ(FilmTypeIndex, 1);
  EXPECT_EQ(BrandType, 3);
  EXPECT_EQ(FilmTermType, 7);
  EXPECT_EQ(panel->FilmPictureType(), 1);
  EXPECT_TRUE(
      SamePixels(panel->FilmTypeButton()->GetBitmapLabel(), ToolPictureImage(ToolPicture::FilmNegative)));
  EXPECT_EQ(panel->FilmLabel(0)->GetLabelText(), "Kodak Portra 160 NC");
  EXPECT_EQ(FilmProfileName, "Kodak Portra 160 NC");
  EXPECT_EQ(panel->FilmLabel(1)->GetLabelText(), "135 Negative");
  // The profile tree of the first popup: every profile id once, 1065 not among them.
  std::vector<int> ids = Ids(panel->FilmPopup());
  std::vector<int> profiles = Range(1040, 1064);
  for (int id : {1066, 1067, 1068}) profiles.push_back(id);
  EXPECT_EQ(ids, profiles);
  // The next opening checks the new choice.
  popups.choose = 0;
  Click(panel->FilmTypeArrow());
  EXPECT_EQ(Checked(panel->FilmPopup()), std::vector<int>{1058});

  // A 120 holder: the second popup, its tree and sizes; a size keeps the film type.
  HolderType = 2;
  panel->UpdateFilmLabels();
  EXPECT_EQ(panel->FilmLabel(1)->GetLabelText(), "120 Negative - Slide");
  popups.choose = 1072;
  Click(panel->FilmTypeButton());
  EXPECT_EQ(popups.last.menu, panel->FilmSizePopup());
  EXPECT_EQ(FilmIndex, 3);
  EXPECT_EQ(FilmTypeIndex, 1);
  EXPECT_EQ(panel->FilmLabel(1)->GetLabelText(), "120 Negative - 6 x 6");
  popups.choose = 0;
  Click(panel->FilmTypeButton());
  EXPECT_EQ(Checked(panel->FilmSizePopup()), (std::vector<int>{1058, 1072}));
  EXPECT_EQ(panel->FilmSizePopup()->GetLabelText(1068), "Ilford XP2 400");

  // Brand 1 on black-and-white film is Kodak.
  popups.choose = 1067;
  Click(panel->FilmTypeButton());
  EXPECT_EQ(FilmTypeIndex, 2);
  EXPECT_EQ(BrandType, 1);
  EXPECT_EQ(panel->FilmLabel(0)->GetLabelText(), "Kodak T400CN");
}

TEST_F(ToolMainPanelTest, Model64OutOfRangeSettingsCheckTheGenericProfile) {
  FilmTypeIndex = 0;
  BrandType = 2;  // no positive brand but the generic one
  FilmTermType = 9;
  FilmIndex = 42;
  TavroToolMain *panel = Make(64, {3, 17});
  PopupRecorder popups;
  EXPECT_EQ(panel->FilmLabel(0)->GetLabelText(), "GenericPositive");
  Click(panel->FilmTypeButton());
  EXPECT_EQ(Checked(panel->FilmPopup()), std::vector<int>{1040});
  HolderType = 3;
  Click(panel->FilmTypeButton());
  EXPECT_EQ(Checked(panel->FilmSizePopup()), (std::vector<int>{1040, 1069}));
  EXPECT_TRUE(panel->FilmSizePopup()->IsEnabled(1069)) << "byte 17 set";
}

TEST_F(ToolMainPanelTest, SlideIsDisabledWithoutByte17YetCheckedAndLabelled) {
  FilmIndex = 0;
  HolderType = 2;
  TavroToolMain *panel = Make(61, {3});
  PopupRecorder popups;
  EXPECT_EQ(panel->FilmLabel(1)->GetLabelText(), "120 Film-Slide");
  Click(panel->FilmTypeButton());
  EXPECT_EQ(popups.last.menu, panel->FilmSizePopup());
  EXPECT_EQ(Ids(panel->FilmSizePopup()), Range(1004, 1030));
  for (int slide : {1004, 1013, 1022}) EXPECT_FALSE(panel->FilmSizePopup()->IsEnabled(slide)) << slide;
  EXPECT_TRUE(panel->FilmSizePopup()->IsEnabled(1005));
  EXPECT_EQ(Checked(panel->FilmSizePopup()), std::vector<int>{1004});
  // A size of the negative submenu sets the film type and the size.
  popups.choose = 1018;
  Click(panel->FilmTypeArrow());
  EXPECT_EQ(FilmTypeIndex, 1);
  EXPECT_EQ(FilmIndex, 5);
  EXPECT_EQ(panel->FilmPictureType(), 1);
  EXPECT_EQ(panel->FilmLabel(0)->GetLabelText(), "Negative");
  EXPECT_EQ(panel->FilmLabel(1)->GetLabelText(), "120 Film-6 x 7");
}

TEST_F(ToolMainPanelTest, Model97OpensFormatsWith35mmAndSizesWith120) {
  TavroToolMain *panel = Make(97, {3, 17});
  PopupRecorder popups;
  HolderType = 1;
  popups.choose = 1037;
  Click(panel->FilmTypeButton());
  EXPECT_EQ(popups.last.menu, panel->FilmPopup());
  EXPECT_EQ(Ids(panel->FilmPopup()), Range(1034, 1039));
  EXPECT_EQ(FilmTypeIndex, 1);
  EXPECT_EQ(FilmIndex135, 1);
  EXPECT_EQ(panel->FilmLabel(1)->GetLabelText(), "135 Film-18x24mm");
  popups.choose = 0;
  Click(panel->FilmTypeButton());
  EXPECT_EQ(Checked(panel->FilmPopup()), std::vector<int>{1037});
  HolderType = 2;
  Click(panel->FilmTypeButton());
  EXPECT_EQ(popups.last.menu, panel->FilmSizePopup());
  EXPECT_EQ(Checked(panel->FilmSizePopup()), std::vector<int>{1013});
  EXPECT_TRUE(panel->FilmSizePopup()->IsEnabled(1013)) << "byte 17 set";
}

TEST_F(ToolMainPanelTest, Model93BlackAndWhiteAsksForTheManualFilmMessage) {
  TavroToolMain *panel = Make(93, {3, 16});
  PopupRecorder popups;
  popups.choose = 1038;
  auto seen = CloseWhenShown<TavroDialogFilmManualModeMsg>(
      &TavroDialogFilmManualModeMsg::m_pButtonOK,
      [panel](TavroDialogFilmManualModeMsg *d) { EXPECT_EQ(d->GetParent(), panel); });
  Click(panel->FilmTypeButton());
  EXPECT_EQ(FilmTypeIndex, 2);
  EXPECT_EQ(*seen, 1);
  // Also a popup closed without a choice, until the user suppresses it.
  popups.choose = 0;
  seen = CloseWhenShown<TavroDialogFilmManualModeMsg>(&TavroDialogFilmManualModeMsg::m_pButtonOK);
  Click(panel->FilmTypeButton());
  EXPECT_EQ(*seen, 1);
  DontRemindMeFilmMsg = true;
  for (wxWindow *w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<TavroDialogFilmManualModeMsg *>(w), nullptr);
  Click(panel->FilmTypeButton());
  wxTheApp->ProcessPendingEvents();
  for (wxWindow *w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<TavroDialogFilmManualModeMsg *>(w), nullptr);
}

TEST_F(ToolMainPanelTest, LabelsAreCentredInTheLabelArea) {
  TavroToolMain *panel = Make(65, {});
  for (int n = 0; n < 2; ++n) {
    wxStaticText *label = panel->FilmLabel(n);
    const wxRect r = label->GetRect();
    EXPECT_EQ(r.x, toolmain::FilmLabelX(r.width)) << n;
    EXPECT_GT(r.width, 0);
  }
  const wxRect first = panel->FilmLabel(0)->GetRect();
  EXPECT_EQ(first.y, 5);
  EXPECT_EQ(panel->FilmLabel(1)->GetRect().y, first.height + 10);
  EXPECT_EQ(panel->FilmLabel(0)->GetLabelText(), "Positive");
  EXPECT_EQ(panel->FilmLabel(1)->GetLabelText(), "135 Film");
}

// ---- Inside the main window with the staged ZK58 ----

class ToolMainInWindowTest : public mainwindowtest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    FilmTypeIndex = 0;
    HolderType = 0;
    OpenMainWindow([this](wxWindow *parent) { Discover(parent); });
  }
  // Opens the staged ZK58 against the simulated scanner.
  virtual void Discover(wxWindow *parent) { mainwindowtest::OpenStagedZk58(parent); }
};

// The same window over a scanner object of model 61 with film transport (byte 3), which
// has nearly every button.
class ToolMainModel61WindowTest : public ToolMainInWindowTest {
 protected:
  void Discover(wxWindow *) override {
    TheScanner = new TavroScanner();
    TheScanner->m_Inquiry.modelCode = 61;
    TheScanner->m_FunctionInfo.length = kFunctionInfoLength;
    TheScanner->m_FunctionInfo.flags[2] = 1;  // byte 3
  }
};

TEST_F(ToolMainInWindowTest, PanelShowsTheLayoutOfModel65AndAFilmChoiceChangesIt) {
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_EQ(TheScanner->GetModelCode(), 65);
  TavroToolMain *panel = m_pFrame->m_pToolMain;
  ASSERT_EQ(panel, g_pToolMain);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&TheScanner->m_FunctionInfo);
  const toolmain::LayoutInput in{65, bytes[3] != 0, bytes[16] != 0};
  std::vector<int> expected, shown;
  for (const toolmain::ButtonPlace &p : toolmain::LayOutButtons(in)) expected.push_back(p.x);
  for (int i = 0; i < toolmain::kToolButtonCount; ++i)
    if (wxBitmapButton *b = panel->Button(static_cast<ToolButton>(i))) shown.push_back(b->GetPosition().x);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(panel->FilmLabel(0)->GetLabelText(), "Positive");

  // The enabling of the first tick reaches the panel's buttons.
  m_pFrame->ApplyEnabling({{kTargetToolPrescan, true}, {kTargetToolScan, true}});
  EXPECT_TRUE(panel->Button(ToolButton::Prescan)->IsEnabled());

  // Model 65: the three film types; the negative entry changes picture and labels.
  PopupRecorder popups;
  popups.choose = 1002;
  Click(panel->FilmTypeArrow());
  EXPECT_EQ(popups.last.menu, panel->FilmPopup());
  EXPECT_EQ(Ids(panel->FilmPopup()), (std::vector<int>{1001, 1002, 1003}));
  EXPECT_EQ(FilmTypeIndex, 1);
  EXPECT_TRUE(
      SamePixels(panel->FilmTypeButton()->GetBitmapLabel(), ToolPictureImage(ToolPicture::FilmNegative)));
  EXPECT_EQ(panel->FilmLabel(0)->GetLabelText(), "Negative");
  EXPECT_EQ(panel->FilmLabel(1)->GetLabelText(), "135 Film");
  EXPECT_EQ(panel->FilmLabel(0)->GetRect().x, toolmain::FilmLabelX(panel->FilmLabel(0)->GetRect().width));
  // The exposure values were copied anew from the settings.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(TheScanner->m_Exposure[c], ExposureDefaults[c]);

  // The main timer's holder change refreshes the labels through the panel.
  EXPECT_TRUE(SaveWindowScreenshot(m_pFrame, TAVRO_BINARY_DIR "/toolmain-zk58-65.png"));
}

TEST_F(ToolMainModel61WindowTest, ScanArrowOpensBelowTheScanButtonAndScreenshot) {
  TavroToolMain *panel = m_pFrame->m_pToolMain;
  m_pFrame->ApplyEnabling(
      {{kTargetToolPrescan, true}, {kTargetToolScan, true}, {kTargetToolScanArrow, true}});
  PopupRecorder popups;
  Click(panel->Button(ToolButton::ScanArrow));
  EXPECT_EQ(popups.last.menu, panel->ScanPopup());
  EXPECT_EQ(popups.last.at, wxPoint(264, 42));
  EXPECT_EQ(panel->Button(ToolButton::Preference)->GetPosition().x, 640);
  // The timer's rows enable the calibration button.
  m_pFrame->ApplyEnabling(ControlEnabling(m_pFrame->CurrentEnablingInput()).TimerRows());
  EXPECT_TRUE(panel->Button(ToolButton::Calibrate)->IsEnabled());
  // They leave the set-position button as the panel started it: enabled.
  EXPECT_TRUE(panel->Button(ToolButton::SetPosition)->IsEnabled());
  EXPECT_TRUE(SaveWindowScreenshot(m_pFrame, TAVRO_BINARY_DIR "/toolmain-model61.png"));
}

}  // namespace
