// The image-adjustment dialog under Xvfb, opened from the main window's menu after a
// prescan of the synthetic negative strip on the staged ZK58 and the simulated scanner of
// model 65: page selection and the 300 ms load, slider and number box, read-outs, OK and
// Cancel against the image's undo list, the viewer's frame and the apply-to-all setting.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/uiaction.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "controlenabling.h"
#include "controlsizes_fixture.h"
#include "iacurvelevel.h"
#include "iacurveview.h"
#include "iahistogramview.h"
#include "iacolorbalancemodel.h"
#include "iaimageview.h"
#include "iavariationsmodel.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "msgbox.h"
#include "simfilm.h"
#include "tavroapp.h"
#include "tavrodialogia_colorbalance.h"
#include "tavrodialogia_variations.h"
#include "tavrodialogimageadjust.h"
#include "tavrofilmterm.h"
#include "tavroimage.h"
#include "tavroimagelist.h"
#include "tavroimagemodify_colour.h"
#include "tavroimagemodify_tone.h"
#include "tavrolang.h"
#include "tavromain.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "tavrotoolmain.h"
#include "testhome.h"
#include "toolmainlayout.h"
#include "wxguienv.h"
#include "toolkitcomplaints.h"

namespace fs = std::filesystem;
namespace film = tavro::simfilm;

static ::testing::Environment *const kGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

namespace {

using toolmain::ToolButton;

const char kWindow[] = "inquiry_42 = 128\ninquiry_43 = 22\n";
constexpr int kFilmType = 1;  // negative

bool PumpUntil(const std::function<bool()> &done, int ms) {
  for (int i = 0; i < ms / 20 && !done(); ++i) PumpEvents(20);
  return done();
}

bool SamePixels(const wxImage &a, const wxImage &b) {
  if (!a.IsOk() || !b.IsOk()) return a.IsOk() == b.IsOk();
  if (a.GetSize() != b.GetSize()) return false;
  const size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3;
  return std::equal(a.GetData(), a.GetData() + n, b.GetData());
}

// The resident size of this process.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

class ImageAdjustmentGuiTest : public TestHome {
 public:
  static void SetUpTestSuite() { ASSERT_EQ(ReserveWorkBuffers(), 0); }

 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    WorkFolder = m_work;
    LocalAppDataFolder = m_data;
    PicturesFolder = m_home / "pictures";
    ProgramFolder = TAVRO_STAGE_DIR;
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
    g_ImageProcess.m_strLogFolder = (m_work.string() + "/").c_str();
    ResetSettings();
    LanguageName = "English";
    FilmTypeIndex = kFilmType;
    AutoExposure[kFilmType] = false;
    GEM[kFilmType] = false;
    ROC[kFilmType] = false;
    DebugFlag = 0;
    ScanCancel = 0;
    ClearFilmTermLists();

    auto scene = film::Scene::Create("negative-135");
    ASSERT_TRUE(scene);
    const double x = scene->Frames().at(0).left - 1.05, y = scene->Film().top - 3.0;
    const fs::path profile = m_home / "film.profile";
    WriteFile(profile, "profile = zk58-65\nscene = negative-135\nplacement = " + std::to_string(x) + ", " +
                           std::to_string(y) + "\n" + kWindow);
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
    PumpEvents(300);
    ASSERT_TRUE(TheScanner);
    ASSERT_TRUE(PumpUntil([] { return TheScanner->m_bDeviceAnswered != 0; }, 5000));
    wxTimerEvent tick(m_pFrame->Timer());
    m_pFrame->OnTimer(tick);
    m_pFrame->ApplyEnabling({{kTargetToolPrescan, true}, {kTargetToolScan, true}});

    // The prescan, run by the tool panel's button as a user would.
    wxBitmapButton *prescan = m_pFrame->m_pToolMain->Button(ToolButton::Prescan);
    ASSERT_TRUE(prescan && prescan->IsEnabled());
    wxCommandEvent click(wxEVT_BUTTON, prescan->GetId());
    click.SetEventObject(prescan);
    prescan->ProcessWindowEvent(click);
    ASSERT_TRUE(PumpUntil([] { return !ImageList.empty(); }, 5000)) << "no image after the prescan";
    PumpEvents(200);
    ASSERT_EQ(CurrentImageIndex, 0);
    ASSERT_TRUE(Image().GetCurrentFrame());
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

  static TavroImage &Image() { return *ImageList[0]; }
  static std::vector<TavroImageModify *> Undo() {
    return {Image().m_listModify.begin(), Image().m_listModify.end()};
  }

  // Sends the menu command and runs body inside the dialog's modal loop; a dialog body
  // that leaves it open is cancelled. False when no dialog came up.
  bool RunDialog(int command, const std::function<void(TavroDialogImageAdjustment &)> &body) {
    bool ran = false;
    // The call is dropped when it only runs after the command returned (no dialog came up).
    auto pending = std::make_shared<bool>(true);
    wxTheApp->CallAfter([&, pending] {
      if (!*pending || !ImageAdjustmentDialog) return;
      ran = true;
      TavroDialogImageAdjustment &dialog = *ImageAdjustmentDialog;
      body(dialog);
      if (ImageAdjustmentDialog == &dialog && dialog.IsModal()) Press(dialog.m_pButtonCancel);
    });
    wxCommandEvent menu(wxEVT_MENU, command);
    m_pFrame->ProcessWindowEvent(menu);
    *pending = false;
    EXPECT_EQ(ImageAdjustmentDialog, nullptr) << "the dialog is destroyed when it closes";
    return ran;
  }
  // Waits for the load tick: every page enabled.
  static bool Loaded(TavroDialogImageAdjustment &d) {
    return PumpUntil(
        [&] { return d.Page(0)->IsEnabled() && d.Page(1)->IsEnabled() && d.Page(2)->IsEnabled(); }, 3000);
  }
  static void Press(wxWindow *button) {
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->ProcessWindowEvent(e);
  }
  static void Slide(wxSlider *slider, int value) {
    slider->SetValue(value);
    wxScrollEvent e(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), value, wxHORIZONTAL);
    e.SetEventObject(slider);
    slider->ProcessWindowEvent(e);
  }
  static void Mouse(wxWindow *view, wxEventType type, int x, int y, bool held = false) {
    wxMouseEvent e(type);
    e.SetPosition({x, y});
    e.m_leftDown = held;
    e.SetEventObject(view);
    view->ProcessWindowEvent(e);
  }
  static void Move(wxWindow *view, int x, int y) { Mouse(view, wxEVT_MOTION, x, y); }

  TavroMain *m_pFrame = nullptr;
};

TEST_F(ImageAdjustmentGuiTest, PagesAreInertUntilTheLoadTick) {
  for (int page : {0, 1, 2}) {
    SCOPED_TRACE(page);
    auto *d = new TavroDialogImageAdjustment(m_pFrame, page);
    EXPECT_EQ(ImageAdjustmentDialog, d);
    EXPECT_EQ(d->m_pNotebook->GetSelection(), page);
    for (int p = 0; p < 3; ++p) EXPECT_FALSE(d->Page(p)->IsEnabled()) << "page " << p << " before the tick";
    EXPECT_TRUE(d->m_timer.IsRunning());
    EXPECT_TRUE(Loaded(*d));
    EXPECT_FALSE(d->m_timer.IsRunning()) << "one tick only";
    delete d;
    EXPECT_EQ(ImageAdjustmentDialog, nullptr);
  }
}

TEST_F(ImageAdjustmentGuiTest, WithoutACurrentImageTheViewsStayWhiteAndOkAttachesNothing) {
  const size_t undoBefore = Undo().size();
  CurrentImageIndex = -1;
  auto *d = new TavroDialogImageAdjustment(m_pFrame, 1);
  ASSERT_TRUE(Loaded(*d));
  PumpEvents(200);
  for (TavroIAImageView *view : {g_pIAColorBalanceBeforeView, g_pIAColorBalanceAfterView, g_pIAVariationsView,
                                 g_pIACurveLevelBeforeView, g_pIACurveLevelAfterView}) {
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->HasImage());
    d->m_pTextPosition->ChangeValue("none");
    d->m_pTextColor->ChangeValue("none");
    Move(view, 10, 10);
    EXPECT_EQ(d->m_pTextPosition->GetValue(), "X:0 Y:0");
    EXPECT_EQ(d->m_pTextColor->GetValue(), "R:0 G:0 B:0");
  }
  const auto &luminance = g_pIACurveLevelHistogramView->m_histograms[0];
  EXPECT_EQ(*std::max_element(luminance.begin(), luminance.end()), 0) << "an empty histogram";
  Slide(g_pIAColorBalance->m_groups[0].slider, 30);
  for (int page : {0, 1, 2}) d->Page(page)->ApplyToImages();
  EXPECT_EQ(Undo().size(), undoBefore);
  delete d;
  CurrentImageIndex = 0;
}

TEST_F(ImageAdjustmentGuiTest, ColourBalanceOkPutsItsOperationFirstAndChangesTheFrame) {
  tavro::msgbox::Recorder boxes;
  EXPECT_TRUE(m_pFrame->GetMenuBar()->FindItem(1501)->IsEnabled()) << "enabled with a current image";
  const size_t undoBefore = Undo().size();
  const wxImage frameBefore = Image().GetCurrentFrame()->m_imgPreview.Copy();
  ASSERT_TRUE(RunDialog(1501, [&](TavroDialogImageAdjustment &d) {
    EXPECT_EQ(d.m_pNotebook->GetSelection(), 1);
    ASSERT_TRUE(Loaded(d));
    PumpEvents(200);
    TavroDialogIA_ColorBalance *page = g_pIAColorBalance;
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->m_pViewAfter->HasImage());
    EXPECT_TRUE(SamePixels(page->m_pViewAfter->m_img, page->m_pViewBefore->m_img));

    // A slider step moves its box and the after view.
    Slide(page->m_groups[0].slider, 40);
    EXPECT_EQ(page->m_groups[0].box->GetValue(), 40);
    EXPECT_EQ(iacolorbalance::Live().Value(iacolorbalance::Brightness), 40);
    EXPECT_FALSE(SamePixels(page->m_pViewAfter->m_img, page->m_pViewBefore->m_img));
    EXPECT_TRUE(SamePixels(page->m_pViewAfter->m_img, iacolorbalance::AfterImage(page->m_imgBefore)));

    // A number box at -100 moves its slider to the left end and the live value follows.
    wxSpinCtrl *box = page->m_groups[5].box;
    box->SetValue(-100);
    wxSpinEvent spin(wxEVT_SPINCTRL, box->GetId());
    spin.SetEventObject(box);
    box->ProcessWindowEvent(spin);
    EXPECT_EQ(page->m_groups[5].slider->GetValue(), -100);
    EXPECT_EQ(iacolorbalance::Live().Value(iacolorbalance::YellowBlue), -100);
    box->SetValue(0);
    box->ProcessWindowEvent(spin);
    EXPECT_EQ(iacolorbalance::Live().Value(iacolorbalance::YellowBlue), 0);

    // Motion over the after view fills both read-outs.
    const wxSize area = page->m_pViewAfter->DrawingArea();
    Move(page->m_pViewAfter, area.GetWidth() / 2, area.GetHeight() / 2);
    EXPECT_NE(d.m_pTextPosition->GetValue(), "X:0 Y:0");
    EXPECT_TRUE(d.m_pTextPosition->GetValue().StartsWith("X:"));
    EXPECT_TRUE(d.m_pTextColor->GetValue().StartsWith("R:"));
    const wxString held = d.m_pTextPosition->GetValue();
    Move(page->m_pViewAfter, -3, 10);
    EXPECT_EQ(d.m_pTextPosition->GetValue(), held) << "a negative position leaves the read-outs";

    EXPECT_TRUE(SaveWindowScreenshot(&d, TAVRO_BINARY_DIR "/imageadjust-colorbalance.png"));
    Press(d.m_pButtonOK);
  }));
  const std::vector<TavroImageModify *> undo = Undo();
  ASSERT_EQ(undo.size(), undoBefore + 1);
  ASSERT_EQ(typeid(*undo.front()), typeid(TavroImageModify_Brightness));
  EXPECT_EQ(static_cast<TavroImageModify_Brightness *>(undo.front())->m_nValue, 40);
  EXPECT_FALSE(SamePixels(Image().GetCurrentFrame()->m_imgPreview, frameBefore))
      << "the viewer's frame changed";
  EXPECT_FALSE(AdjImgApplyToAllFrame);
  for (const auto &r : boxes.Requests()) ADD_FAILURE() << "message: " << r.text;
}

TEST_F(ImageAdjustmentGuiTest, OnlyTheShowingPageIsHandedOverAndCancelKeepsEverything) {
  const size_t undoBefore = Undo().size();
  // Without a current frame nothing opens.
  const int current = Image().m_nCurrentFrame;
  Image().m_nCurrentFrame = 99;
  EXPECT_FALSE(RunDialog(1501, [](TavroDialogImageAdjustment &) {}));
  Image().m_nCurrentFrame = current;

  // Colour-balance edits, then OK on the variations page: nothing is attached.
  ASSERT_TRUE(RunDialog(1501, [&](TavroDialogImageAdjustment &d) {
    ASSERT_TRUE(Loaded(d));
    Slide(g_pIAColorBalance->m_groups[1].slider, -60);
    d.m_pNotebook->SetSelection(0);
    PumpEvents(200);
    EXPECT_TRUE(SaveWindowScreenshot(&d, TAVRO_BINARY_DIR "/imageadjust-variations.png"));
    Press(d.m_pButtonOK);
  }));
  EXPECT_EQ(Undo().size(), undoBefore);

  // Cancel after a pick and a ticked box: neither the undo list nor the setting changes.
  ASSERT_TRUE(RunDialog(1500, [&](TavroDialogImageAdjustment &d) {
    EXPECT_EQ(d.m_pNotebook->GetSelection(), 0);
    ASSERT_TRUE(Loaded(d));
    Press(g_pIAVariations->m_pThumbnails[5]);
    EXPECT_EQ(g_pIAVariations->m_model.Picks().size(), 1u);
    d.m_pCheckAll->SetValue(true);
    Press(d.m_pButtonCancel);
  }));
  EXPECT_EQ(Undo().size(), undoBefore);
  EXPECT_FALSE(AdjImgApplyToAllFrame);

  // Two MoreRed picks with the box ticked: every frame gets both, the box stays ticked.
  const int frames = static_cast<int>(Image().m_listFrame.size());
  ASSERT_TRUE(RunDialog(1500, [&](TavroDialogImageAdjustment &d) {
    EXPECT_FALSE(d.m_pCheckAll->GetValue());
    ASSERT_TRUE(Loaded(d));
    Press(g_pIAVariations->m_pThumbnails[5]);
    Press(g_pIAVariations->m_pThumbnails[5]);
    d.m_pCheckAll->SetValue(true);
    Press(d.m_pButtonOK);
  }));
  EXPECT_TRUE(AdjImgApplyToAllFrame);
  EXPECT_EQ(Undo().size(), undoBefore + 2 * frames);
  EXPECT_EQ(Image().m_nCurrentFrame, current);
  for (const TavroImageFrame *f : Image().m_listFrame) EXPECT_EQ(f->m_listModify.size(), 2u);
  ASSERT_TRUE(RunDialog(1502, [&](TavroDialogImageAdjustment &d) {
    EXPECT_EQ(d.m_pNotebook->GetSelection(), 2);
    EXPECT_TRUE(d.m_pCheckAll->GetValue()) << "ticked the next time";
  }));
}

TEST_F(ImageAdjustmentGuiTest, CurvesAndLevelsEditTheAfterViewAndHandOverAllFour) {
  const size_t undoBefore = Undo().size();
  ASSERT_TRUE(RunDialog(1502, [&](TavroDialogImageAdjustment &d) {
    EXPECT_EQ(d.m_pNotebook->GetSelection(), 2);
    ASSERT_TRUE(Loaded(d));
    PumpEvents(200);
    TavroDialogIA_CurveLevel *page = g_pIACurveLevel;
    ASSERT_TRUE(page && g_pIACurveLevelCurveView && g_pIACurveLevelHistogramBar &&
                g_pIACurveLevelHistogramView);
    TavroIAImageView *before = g_pIACurveLevelBeforeView, *after = g_pIACurveLevelAfterView;
    ASSERT_TRUE(after->HasImage());
    const wxImage plain = after->m_img.Copy();
    const auto &luminance = g_pIACurveLevelHistogramView->m_histograms[0];
    EXPECT_EQ(*std::max_element(luminance.begin(), luminance.end()), 83) << "counted on the first size event";

    // A click on the editor adds a point and changes the after view.
    Mouse(g_pIACurveLevelCurveView, wxEVT_LEFT_DOWN, 50, 30);
    ASSERT_EQ(page->Curve(0)->Points().size(), 3u);
    EXPECT_EQ(page->Curve(0)->Points()[1].y, 71);
    EXPECT_FALSE(SamePixels(after->m_img, plain));
    const wxImage curved = after->m_img.Copy();

    // Green and back: each channel shows its own points, the after view stays.
    for (int c : {2, 0}) {
      page->m_pComboChannel->SetSelection(c);
      wxCommandEvent e(wxEVT_COMBOBOX, page->m_pComboChannel->GetId());
      e.SetEventObject(page->m_pComboChannel);
      page->m_pComboChannel->ProcessWindowEvent(e);
      EXPECT_NEAR(g_pIACurveLevelCurveView->m_samples[50].y, c == 2 ? 50 : page->Curve(0)->GetValue(50),
                  1e-9);
      EXPECT_TRUE(SamePixels(after->m_img, curved));
    }
    EXPECT_EQ(page->Curve(2)->Points().size(), 2u);

    // Dragging a level handle changes the levels only; the release recomputes.
    TavroDialogIA_CurveLevelHistogramBar *bar = g_pIACurveLevelHistogramBar;
    Mouse(bar, wxEVT_LEFT_DOWN, 13, 10, true);
    EXPECT_EQ(bar->Grabbed(), iahist::kInBlack);
    Mouse(bar, wxEVT_MOTION, 60, 10, true);
    EXPECT_GT(bar->Levels()->m_fInLow[0], 0.2f);
    EXPECT_TRUE(SamePixels(after->m_img, curved)) << "dragging does not recompute";
    Mouse(bar, wxEVT_LEFT_UP, 60, 10);
    EXPECT_EQ(bar->Grabbed(), iahist::kNone);
    EXPECT_FALSE(SamePixels(after->m_img, curved));
    const wxImage levelled = after->m_img.Copy();

    // A release outside the bar: the next tick ends the grab and recomputes.
    TavroDialogIA_CurveLevelHistogramBar::SetLeftButtonProbe([] { return true; });
    Mouse(bar, wxEVT_LEFT_DOWN, iahist::Column(bar->Levels()->m_fOutHigh[0], 256), 40, true);
    EXPECT_EQ(bar->Grabbed(), iahist::kOutHigh);
    Mouse(bar, wxEVT_MOTION, 150, 40, true);
    PumpEvents(250);
    EXPECT_EQ(bar->Grabbed(), iahist::kOutHigh) << "held: the grab goes on";
    TavroDialogIA_CurveLevelHistogramBar::SetLeftButtonProbe([] { return false; });
    EXPECT_TRUE(PumpUntil([&] { return bar->Grabbed() == iahist::kNone; }, 1000));
    TavroDialogIA_CurveLevelHistogramBar::SetLeftButtonProbe(nullptr);
    EXPECT_FALSE(SamePixels(after->m_img, levelled));

    // Left down reads out on the after view, not on the before view.
    d.m_pTextPosition->ChangeValue("none");
    Mouse(before, wxEVT_LEFT_DOWN, 20, 20);
    EXPECT_EQ(d.m_pTextPosition->GetValue(), "none");
    Mouse(after, wxEVT_LEFT_DOWN, 20, 20);
    EXPECT_TRUE(d.m_pTextPosition->GetValue().StartsWith("X:"));
    EXPECT_TRUE(SaveWindowScreenshot(&d, TAVRO_BINARY_DIR "/imageadjust-curveslevels.png"));

    // Revert: end points, neutral levels, zoom 0, after equals before.
    Press(page->m_pButtonZoomIn);
    Press(page->m_pButtonRevert);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(page->Curve(c)->Points().size(), 2u);
    EXPECT_EQ(iahist::Get(*bar->Levels(), 0), iahist::Levels());
    EXPECT_EQ(page->m_zoom.level, 0);
    EXPECT_FALSE(page->m_pButtonZoomOut->IsEnabled());
    Press(d.m_pButtonOK);
  }));
  // OK unchanged hands over four neutral operations, the curve first in the undo list.
  const std::vector<TavroImageModify *> undo = Undo();
  ASSERT_EQ(undo.size(), undoBefore + 4);
  EXPECT_EQ(typeid(*undo[0]), typeid(TavroImageModify_Curve));
  EXPECT_EQ(typeid(*undo[1]), typeid(TavroImageModify_WhiteEyeDrop));
  EXPECT_EQ(typeid(*undo[2]), typeid(TavroImageModify_BlackEyeDrop));
  EXPECT_EQ(typeid(*undo[3]), typeid(TavroImageModify_Histogram));
}

// Each page in each of the four languages: every control at least its best size (no text
// cut, no spin button or scroll bar given less room than its parts), and the toolkit says
// nothing about sizes while the dialog is built, shown and switched through its pages.
TEST_F(ImageAdjustmentGuiTest, EveryPageShowsItsWholeTextsInEveryLanguage) {
  for (const char *language : LanguageNames) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(UseShippedLanguage(language));
    ::testing::internal::CaptureStderr();
    auto *d = new TavroDialogImageAdjustment(m_pFrame, 0);
    d->Show();
    const bool loaded = Loaded(*d);
    for (int page = 0; page < 3; ++page) {
      d->m_pNotebook->SetSelection(page);
      PumpEvents(300);
      SCOPED_TRACE(d->m_pNotebook->GetPageText(page).utf8_string());
      for (const std::string &control : UndersizedControls(d)) ADD_FAILURE() << control;
      // The views keep room for their image.
      for (TavroIAImageView *view :
           {g_pIAColorBalanceBeforeView, g_pIAColorBalanceAfterView, g_pIAVariationsView,
            g_pIACurveLevelBeforeView, g_pIACurveLevelAfterView})
        if (view && view->IsShownOnScreen()) {
          EXPECT_GT(view->DrawingArea().GetWidth(), 0);
          EXPECT_GT(view->DrawingArea().GetHeight(), 0);
        }
    }
    if (std::string(language) == "Japanese") {
      d->m_pNotebook->SetSelection(1);
      EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/imageadjust-colorbalance-japanese.png"));
    }
    delete d;
    PumpEvents(50);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(ToolkitComplaints(err), "");
  }
}

// The colour-balance page open for several seconds of event loop, the time a person takes
// to move a slider: the process's resident size stays within a generous bound (a layout,
// paint or poll loop that allocates as it goes grows it by hundreds of megabytes a second).
TEST_F(ImageAdjustmentGuiTest, MemoryStaysBoundedWhileTheDialogIsOpen) {
  ASSERT_TRUE(RunDialog(1501, [&](TavroDialogImageAdjustment &d) {
    ASSERT_TRUE(Loaded(d));
    PumpEvents(500);
    const size_t before = ResidentBytes();
    Slide(g_pIAColorBalance->m_groups[1].slider, 25);
    PumpEvents(4000);
    const size_t grown = ResidentBytes() > before ? ResidentBytes() - before : 0;
    EXPECT_LT(grown, size_t(150) << 20) << "grew by " << (grown >> 20) << " MB in 4 s";
    Press(d.m_pButtonCancel);
  }));
}

}  // namespace
