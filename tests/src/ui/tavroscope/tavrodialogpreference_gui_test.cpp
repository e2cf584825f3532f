// The Preference dialog under Xvfb against the fake driver: the tabs of the page matrix
// for a ROC/GEM model, model 64 and model 93, OK and Default on the settings of the
// edited film type, model 88's Cancel, the mirroring between the restoration and
// dust-removal pages, and the default area's copy of the current frame.
#include "tavrodialogpreference.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include "controlsizes_fixture.h"
#include "preferencemodel.h"
#include "setupdialog_fixture.h"
#include "tavrodialogpreference_defaultscanningarea.h"
#include "tavrodialogpreference_flk.h"
#include "tavrodialogpreference_igr.h"
#include "tavrodialogpreference_scansetting.h"
#include "tavroimagelist.h"
#include "tavroscan.h"

using namespace setuptest;

namespace {

// Checks the Preference dialog against the global settings it edits, most of them arrays indexed
// by film type. SetUp gives those globals known values; a test then changes a few, builds the
// dialog, works its controls and compares the globals after OK, Default or Cancel. Model,
// RocGemAvailable, EditedFilmType and the current image must be set before Build, because the
// constructor reads them to choose title, pages and buttons. Pages are reached through the global
// Pref...Page pointers, which are null once the dialog is gone, so they must be read again after
// each Build.
class PreferenceGuiTest : public SetupDialogTest {
 protected:
  void SetUp() override {
    SetupDialogTest::SetUp();
    TheScanner->m_Inquiry.baseResolution = 3600;
    TheScanner->m_Inquiry.maxWidth = 3600;  // 2.54 x 1.27 cm
    TheScanner->m_Inquiry.maxHeight = 1800;
    RocGemAvailable = 0;
    ScanMode = 1;
    EditedFilmType = 0;
    for (int ft = 0; ft < kFilmTypes; ++ft) {
      IR[ft] = AutoColor[ft] = GEM[ft] = ROC[ft] = AutoCrop[ft] = false;
      GEMLevel[ft] = ROCLevel[ft] = 40;
      // Starts as true for each film type so that the model 88 test can see Cancel turn it off.
      AutoExposure[ft] = true;
      AutoCrop_X[ft] = AutoCrop_Y[ft] = 0;
      // The crop is kept as fractions of the full scanning area: offset 0 and size 1 mean the
      // whole area.
      AutoCrop_Width[ft] = AutoCrop_Height[ft] = 1;
    }
    FleckAwayDegree = 2;
  }
  // The dialog goes before the image list it may have read from. The globals outlive the test, so
  // the ones changed here are put back for the next one.
  void TearDown() override {
    Drop();
    ClearImageList();
    CurrentImageIndex = -1;
    RocGemAvailable = 0;
    SetupDialogTest::TearDown();
  }
  TavroDialogPreference *Build() {
    Drop();
    m_pDialog = new TavroDialogPreference(nullptr);
    m_pDialog->Show();
    return m_pDialog;
  }
  // Destroy on a top-level window only queues the deletion. Pumping events lets it happen before
  // the function returns, so the pages are gone and the next Build starts with no old dialog
  // alive.
  void Drop() {
    if (m_pDialog) m_pDialog->Destroy();
    m_pDialog = nullptr;
    PumpEvents(20);
  }
  std::vector<wxString> Tabs() const {
    std::vector<wxString> tabs;
    for (size_t i = 0; i < m_pDialog->m_pNotebook->GetPageCount(); ++i)
      tabs.push_back(m_pDialog->m_pNotebook->GetPageText(i));
    return tabs;
  }
  TavroDialogPreference *m_pDialog = nullptr;
};

TEST_F(PreferenceGuiTest, TabsFollowTheMatrix) {
  const wxString scan = "    <Scan setting>    ", area = "    <Default area>    ",
                 igr = "    <ICE ROC GEM>    ", flk = "    <Dust removal>    ";
  // A page can exist without having a tab. With ROC/GEM the dust-removal page is built but hidden,
  // on model 64 it is the restoration page that hides, and model 93 has neither. The exists and
  // shown columns keep these two facts apart.
  struct Case {
    const char *name;
    int model;
    bool rocGem;
    std::vector<wxString> tabs;
    bool igrExists, igrShown, flkExists, flkShown;
  } cases[] = {
      {"a ROC/GEM model", 65, true, {scan, area, igr}, true, true, true, false},
      {"model 64", 64, false, {scan, area, flk}, true, false, true, true},
      {"model 93", 93, false, {scan, area}, false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetModel(c.model);
    RocGemAvailable = c.rocGem;
    TavroDialogPreference *d = Build();
    EXPECT_EQ(d->GetSize(), wxSize(900, 400));
    EXPECT_EQ(d->GetTitle(), "Positive Preference");
    EXPECT_EQ(Tabs(), c.tabs);
    EXPECT_EQ(PrefIGRPage != nullptr, c.igrExists);
    EXPECT_EQ(PrefFLKPage != nullptr, c.flkExists);
    // A page not added lies hidden on the notebook.
    for (auto [page, shown] :
         {std::pair<wxWindow *, bool>{PrefIGRPage, c.igrShown}, {PrefFLKPage, c.flkShown}}) {
      if (!page) continue;
      EXPECT_EQ(d->m_pNotebook->FindPage(page) != wxNOT_FOUND, shown);
      // Being a child of the notebook, a page without a tab is still destroyed together with the
      // dialog.
      EXPECT_EQ(page->GetParent(), d->m_pNotebook);
      if (!shown) {
        EXPECT_FALSE(page->IsShown());
      }
    }
    EXPECT_EQ(PrefScanSettingPage, d->m_pScanSetting);
    EXPECT_EQ(d->m_pNotebook->GetSelection(), 0);
    EXPECT_TRUE(d->m_pNotebook->GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
    // GetRight names the last pixel inside the rectangle, so one is added to get the edge; the
    // button then ends 10 pixels before the client border.
    EXPECT_EQ(d->m_pButtonCancel->GetRect().GetRight() + 1, d->GetClientSize().GetWidth() - 10);
    if (c.model == 64) {
      ASSERT_NE(PrefFLKPage->m_pComboDegree, nullptr);
    }
    Drop();
    // The pointers must be cleared with the dialog, or code that tests them for null would use a
    // deleted page.
    EXPECT_EQ(PrefScanSettingPage, nullptr);
    EXPECT_EQ(PrefIGRPage, nullptr);
    EXPECT_EQ(PrefFLKPage, nullptr);
  }
}

// An error the toolkit logs reaches the test's error output at once. The GUI program's own
// target would keep it for a modal message box at the next idle time that nobody answers:
// once under a loaded full run this test waited on such a box until it was stopped.
TEST(GuiLogTest, AToolkitErrorGoesToTheErrorOutputNotToAMessageBox) {
  ::testing::internal::CaptureStderr();
  wxLogError("a toolkit error in a gui test");
  wxLog::FlushActive();  // what the event loop does when it idles
  PumpEvents(50);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("a toolkit error in a gui test"), std::string::npos) << err;
}

TEST_F(PreferenceGuiTest, EveryPageShowsItsWholeTextsInEveryLanguage) {
  for (const char *language : LanguageNames) {
    SCOPED_TRACE(language);
    // The language has to be in place before Build, since the controls take their texts when they
    // are created.
    ASSERT_TRUE(UseShippedLanguage(language));
    Build();
    for (size_t i = 0; i < m_pDialog->m_pNotebook->GetPageCount(); ++i) {
      // Each page is brought to the front and given time to lay itself out before its controls are
      // measured.
      m_pDialog->m_pNotebook->SetSelection(i);
      PumpEvents(50);
      SCOPED_TRACE(m_pDialog->m_pNotebook->GetPageText(i).utf8_string());
      for (const std::string &control : UndersizedControls(m_pDialog)) ADD_FAILURE() << control;
    }
    ASSERT_NE(PrefScanSettingPage, nullptr);
    // The label must end in exactly three dots; a fourth one fails the check.
    const wxString browse = PrefScanSettingPage->m_pButtonBrowse->GetLabel();
    EXPECT_TRUE(browse.EndsWith("...") && !browse.EndsWith("....")) << browse.utf8_string();
  }
}

TEST_F(PreferenceGuiTest, OkStoresTheEditedFilmType) {
  SetModel(65);
  RocGemAvailable = 1;
  EditedFilmType = 1;
  TavroDialogPreference *d = Build();
  EXPECT_EQ(d->GetTitle(), "Negative Preference");
  Tick(PrefIGRPage->m_pCheckICE, true);
  EXPECT_TRUE(PrefFLKPage->m_pCheckFleckAway->GetValue());  // mirrored
  // SetValue sends no event, so the mirroring does not run and the two pages now disagree. That
  // IR[1] is true after OK shows that the visible restoration page decides.
  PrefFLKPage->m_pCheckFleckAway->SetValue(false);          // the hidden page differs
  Tick(PrefIGRPage->m_pCheckGEM, true);
  // A ticked box with level 0 is stored as off: GEMLevel[1] becomes 0 and GEM[1] false.
  PrefIGRPage->m_pTextGEMLevel->SetValue("0");
  Tick(PrefIGRPage->m_pCheckROC, true);
  // Out of range on purpose: OK stores 250 as 100 and leaves ROC on.
  PrefIGRPage->m_pTextROCLevel->SetValue("250");
  Click(d->m_pButtonOK);
  EXPECT_EQ(d->GetReturnCode(), TavroDialogPreference::kEndOk);
  EXPECT_TRUE(IR[1]);  // from the IGR page
  EXPECT_EQ(GEMLevel[1], 0);
  EXPECT_FALSE(GEM[1]);
  EXPECT_EQ(ROCLevel[1], 100);
  EXPECT_TRUE(ROC[1]);
  EXPECT_FALSE(IR[0] || GEM[0] || ROC[0]);
  EXPECT_EQ(ActiveFleckAwayDegree, 2);
}

// Default on this page writes to the settings at once, and Cancel does not bring the old values
// back. Both levels become 75 and GEM turns on for both film types, while ROC turns on for film
// type 1 but not for 0.
TEST_F(PreferenceGuiTest, DefaultThenCancelKeepsTheWrittenDefaults) {
  SetModel(65);
  RocGemAvailable = 1;
  for (int ft : {0, 1}) {
    SCOPED_TRACE(ft);
    EditedFilmType = ft;
    // Set so that the reset to false by Default can be seen.
    IR[ft] = true;
    TavroDialogPreference *d = Build();
    Click(d->m_pButtonDefault);
    EXPECT_TRUE(d->IsShown());
    EXPECT_EQ(PrefIGRPage->m_pTextGEMLevel->GetValue(), "75");
    EXPECT_EQ(PrefIGRPage->m_pCheckROC->GetValue(), ft != 0);
    Click(d->m_pButtonCancel);
    EXPECT_EQ(d->GetReturnCode(), TavroDialogPreference::kEndCancel);
    EXPECT_EQ(GEMLevel[ft], 75);
    EXPECT_EQ(ROCLevel[ft], 75);
    EXPECT_TRUE(GEM[ft]);
    EXPECT_EQ(ROC[ft], ft != 0);
    EXPECT_FALSE(IR[ft]);
  }
}

// On this model Cancel is not neutral: in scan mode 0 it switches automatic exposure off for all
// three film types checked, not just the edited one.
TEST_F(PreferenceGuiTest, Model88CancelInScanModeZeroClearsAutoExposure) {
  SetModel(88);
  ScanMode = 0;
  TavroDialogPreference *d = Build();
  Click(d->m_pButtonCancel);
  EXPECT_FALSE(AutoExposure[0] || AutoExposure[1] || AutoExposure[2]);
}

TEST_F(PreferenceGuiTest, Model64Degree) {
  SetModel(64);
  FleckAwayDegree = 2;
  IR[0] = false;
  TavroDialogPreference *d = Build();
  wxComboBox *degree = PrefFLKPage->m_pComboDegree;
  EXPECT_EQ(degree->GetSelection(), 2);
  EXPECT_FALSE(degree->IsEnabled());
  Tick(PrefFLKPage->m_pCheckFleckAway, true);
  EXPECT_TRUE(degree->IsEnabled());
  EXPECT_TRUE(PrefIGRPage->m_pCheckICE->GetValue());  // mirrored into the hidden page
  Click(d->m_pButtonDefault);
  EXPECT_EQ(degree->GetSelection(), 1);
  EXPECT_FALSE(degree->IsEnabled());
  EXPECT_EQ(FleckAwayDegree, 1);  // the scan-setting page's Default
  // The selection changes without an event while the box is disabled; OK still stores it, in
  // FleckAwayDegree as well as in ActiveFleckAwayDegree.
  degree->SetSelection(0);
  Click(d->m_pButtonOK);
  EXPECT_EQ(FleckAwayDegree, 0);
  EXPECT_EQ(ActiveFleckAwayDegree, 0);
}

// The two options sit on different pages, and the auto-colour box is on the hidden one here, yet
// ticking either clears the other. Unticking ROC is not symmetrical: it ticks auto colour for film
// type 1 and leaves it off for film type 0.
TEST_F(PreferenceGuiTest, RocAndAutoColourExcludeEachOther) {
  SetModel(65);
  RocGemAvailable = 1;
  for (int ft : {0, 1}) {
    SCOPED_TRACE(ft);
    EditedFilmType = ft;
    ROC[ft] = true;
    Build();
    Tick(PrefIGRPage->m_pCheckROC, false);
    EXPECT_FALSE(PrefIGRPage->m_pTextROCLevel->IsEnabled());
    EXPECT_EQ(PrefFLKPage->m_pCheckAutoColor->GetValue(), ft != 0);
    Tick(PrefIGRPage->m_pCheckROC, true);
    EXPECT_FALSE(PrefFLKPage->m_pCheckAutoColor->GetValue());
    Tick(PrefFLKPage->m_pCheckAutoColor, true);
    EXPECT_FALSE(PrefIGRPage->m_pCheckROC->GetValue());
    EXPECT_FALSE(PrefIGRPage->m_pTextROCLevel->IsEnabled());
  }
}

TEST_F(PreferenceGuiTest, DefaultAreaPage) {
  SetModel(65);
  EditedFilmType = 1;
  AutoCrop[1] = true;
  auto image = std::make_unique<TavroImage>();
  image->AddFrame(1000, 500, 300);
  TavroImageFrame *frame = image->GetCurrentFrame();
  ASSERT_NE(frame, nullptr);
  // The crop covers 100 to 600 of 1000 pixels across and 50 to 300 of 500 down, so both offsets
  // are 0.1 and both sizes 0.5 of the image.
  frame->m_nLeft = 100;
  frame->m_nTop = 50;
  frame->m_nRight = 600;
  frame->m_nBottom = 300;
  ImageList.push_back(std::move(image));
  // Must be set before Build: the copy button is created only when there is a current image.
  CurrentImageIndex = 0;
  TavroDialogPreference *d = Build();
  TavroDialogPreference_DefaultScanningArea *page = d->m_pDefaultArea;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->m_pTextWidth->GetValue(), "2.540000");
  EXPECT_EQ(page->m_pTextHeight->GetValue(), "1.270000");
  ASSERT_NE(page->m_pButtonGetCurrentCrop, nullptr);
  Click(page->m_pButtonGetCurrentCrop);
  // The fractions are applied to the scanning area in centimetres: 0.1 x 2.54 = 0.254 and 0.1 x
  // 1.27 = 0.127, then 0.5 x 2.54 = 1.27 and 0.5 x 1.27 = 0.635.
  EXPECT_EQ(page->m_pTextOffsetX->GetValue(), "0.254000");
  EXPECT_EQ(page->m_pTextOffsetY->GetValue(), "0.127000");
  EXPECT_EQ(page->m_pTextWidth->GetValue(), "1.270000");
  EXPECT_EQ(page->m_pTextHeight->GetValue(), "0.635000");
  d->m_pNotebook->SetSelection(1);
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/preferencedialog_area.png"));
  Click(d->m_pButtonOK);
  // OK turns the centimetres back into fractions, 0.254 / 2.54 = 0.1. The tolerance allows for the
  // six-decimal text and the float arithmetic.
  EXPECT_NEAR(AutoCrop_X[1], 0.1f, 1e-6);
  EXPECT_NEAR(AutoCrop_Y[1], 0.1f, 1e-6);
  EXPECT_NEAR(AutoCrop_Width[1], 0.5f, 1e-6);
  EXPECT_NEAR(AutoCrop_Height[1], 0.5f, 1e-6);
  EXPECT_TRUE(AutoCrop[1]);

  // Default changes the controls only; without a document the copy button is absent.
  ClearImageList();
  CurrentImageIndex = -1;
  d = Build();
  // Build has destroyed the former dialog, so the page pointer has to be fetched again.
  page = d->m_pDefaultArea;
  EXPECT_EQ(page->m_pButtonGetCurrentCrop, nullptr);
  Click(d->m_pButtonDefault);
  EXPECT_FALSE(page->m_pCheckAutoCrop->GetValue());
  EXPECT_FALSE(page->m_pTextWidth->IsEnabled());
  EXPECT_EQ(page->m_pTextOffsetX->GetValue(), "0.000000");
  EXPECT_EQ(page->m_pTextWidth->GetValue(), "2.540000");
  Click(d->m_pButtonCancel);
  // Unlike Default on the restoration page, this page's Default leaves the settings alone until
  // OK, so Cancel keeps the crop stored earlier.
  EXPECT_TRUE(AutoCrop[1]);
  EXPECT_NEAR(AutoCrop_X[1], 0.1f, 1e-6);
}

TEST_F(PreferenceGuiTest, ScreenshotOfTheRestorationPage) {
  SetModel(65);
  RocGemAvailable = 1;
  TavroDialogPreference *d = Build();
  // Index 2 is the restoration tab, which has a tab here because RocGemAvailable is set.
  d->m_pNotebook->SetSelection(2);
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/preferencedialog_igr.png"));
}

}  // namespace
