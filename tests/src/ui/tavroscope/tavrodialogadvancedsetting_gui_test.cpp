// The advanced setting dialog under Xvfb against the fake driver: the rows of model 93
// for negative DNG output and for black-and-white film, the capability bytes, the
// intensity text, model 81's locked store, the ROC interplay, and two dialogs open at
// once each storing their own page for their own film type.
#include "tavrodialogadvancedsetting.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "preferencemodel.h"
#include "setupdialog_fixture.h"
#include "controlsizes_fixture.h"
#include "tavrodialogpreference.h"
#include "tavrodialogpreference_igr.h"
#include "tavroscan.h"

using namespace setuptest;

namespace {

class AdvancedGuiTest : public SetupDialogTest {
 protected:
  void SetUp() override {
    SetupDialogTest::SetUp();
    SetCaps(true, true, true);
    RocGemAvailable = 0;
    ScanMode = 1;
    FileType = 1;
    ColorRestore = false;
    KeepBothScan = false;
    CheckDisk = true;
    MultiSampleList = 0;
    for (int ft = 0; ft < kFilmTypes; ++ft) {
      AutoExposure[ft] = true;
      AutoBalance[ft] = AutoColor[ft] = AutoContrast[ft] = IR[ft] = false;
      MultipleExposure[ft] = MultipleSampling[ft] = DNR[ft] = false;
      DNRIntensity[ft] = 100;
    }
  }
  void TearDown() override {
    for (wxDialog *d : m_dialogs) d->Destroy();
    PumpEvents(20);
    RocGemAvailable = 0;
    SetupDialogTest::TearDown();
  }
  void SetCaps(bool exposure, bool multiExposure, bool multiSampling) {
    auto *bytes = reinterpret_cast<uint8_t *>(&TheScanner->m_FunctionInfo);
    bytes[8] = exposure;
    bytes[15] = multiExposure;
    bytes[18] = multiSampling;
  }
  TavroDialogAdvancedSetting *Open(int filmType) {
    AdvancedSettingFilmType = filmType;
    auto *d = new TavroDialogAdvancedSetting(nullptr);
    d->Show();
    m_dialogs.push_back(d);
    return d;
  }
  std::vector<wxDialog *> m_dialogs;
};

TEST_F(AdvancedGuiTest, Model93Rows) {
  SetModel(93);
  struct Case {
    const char *name;
    int filmType, fileType;
    int contrastY, dustY, multiExposureY, multiSamplingY, diskY;
    bool autoColorShown, colorRestoreShown, dngDisabled;
  } cases[] = {
      {"negative film with DNG output", 1, 2, 90, 120, 150, 180, 210, true, true, true},
      {"black-and-white film", 2, 1, 60, 90, 120, 150, 180, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FileType = c.fileType;
    TavroDialogPreference_AdvancedSetting *p = Open(c.filmType)->m_pPage;
    EXPECT_EQ(PrefAdvancedSettingPage, p);
    EXPECT_EQ(p->m_pCheckAutoExposure->GetPosition(), wxPoint(30, 30));
    EXPECT_FALSE(p->m_pCheckAutoBalance->IsShown());
    ASSERT_NE(p->m_pCheckAutoColor, nullptr);
    EXPECT_EQ(p->m_pCheckAutoColor->IsShown(), c.autoColorShown);
    EXPECT_EQ(p->m_pCheckAutoContrast->GetPosition().y, c.contrastY);
    ASSERT_NE(p->m_pCheckFleckAway, nullptr);
    EXPECT_EQ(p->m_pCheckFleckAway->GetPosition().y, c.dustY);
    // Right after the check box, which it would otherwise cover by a pixel.
    EXPECT_EQ(p->m_pButtonInfo->GetPosition(),
              wxPoint(p->m_pCheckFleckAway->GetRect().GetRight() + 1, c.dustY + 1));
    EXPECT_EQ(p->m_pCheckMultiExposure->GetPosition().y, c.multiExposureY);
    EXPECT_EQ(p->m_pCheckMultiSampling->GetPosition().y, c.multiSamplingY);
    ASSERT_NE(p->m_pCheckColorRestore, nullptr);
    EXPECT_EQ(p->m_pCheckColorRestore->GetPosition().y, c.multiSamplingY);
    EXPECT_EQ(p->m_pCheckColorRestore->IsShown(), c.colorRestoreShown);
    EXPECT_FALSE(p->m_pCheckKeepBoth->IsShown());
    EXPECT_EQ(p->m_pCheckDisk->GetPosition().y, c.diskY);
    EXPECT_EQ(p->m_pCheckAutoColor->IsEnabled(), !c.dngDisabled);
    EXPECT_EQ(p->m_pCheckAutoContrast->IsEnabled(), !c.dngDisabled);
    EXPECT_EQ(p->m_pCheckColorRestore->IsEnabled(), !c.dngDisabled);
    EXPECT_EQ(p->m_pCheckDNR->GetPosition(), wxPoint(260, 30));
  }
  EXPECT_TRUE(SaveWindowScreenshot(m_dialogs[0], TAVRO_BINARY_DIR "/advanceddialog_93.png"));
}

TEST_F(AdvancedGuiTest, CapabilitiesAndTheExclusion) {
  SetModel(65);
  SetCaps(false, true, false);
  TavroDialogPreference_AdvancedSetting *p = Open(0)->m_pPage;
  EXPECT_FALSE(p->m_pCheckAutoExposure->IsEnabled());
  EXPECT_FALSE(p->m_pCheckMultiSampling->IsShown());
  EXPECT_FALSE(p->m_pComboSamples->IsShown());
  EXPECT_TRUE(p->m_pCheckMultiExposure->IsEnabled());
  EXPECT_EQ(p->m_pCheckAutoColor, nullptr);
  EXPECT_EQ(p->m_pCheckColorRestore, nullptr);
  SetCaps(true, true, true);
  p = Open(1)->m_pPage;
  Tick(p->m_pCheckMultiSampling, true);
  EXPECT_TRUE(p->m_pComboSamples->IsEnabled());
  EXPECT_FALSE(p->m_pCheckMultiExposure->IsEnabled());
  Tick(p->m_pCheckMultiSampling, false);
  EXPECT_FALSE(p->m_pComboSamples->IsEnabled());
  Tick(p->m_pCheckMultiExposure, true);
  EXPECT_FALSE(p->m_pCheckMultiSampling->IsEnabled());
}

TEST_F(AdvancedGuiTest, IntensityText) {
  SetModel(65);
  TavroDialogAdvancedSetting *d = Open(0);
  TavroDialogPreference_AdvancedSetting *p = d->m_pPage;
  Tick(p->m_pCheckDNR, true);
  EXPECT_TRUE(p->m_pSliderIntensity->IsEnabled());
  p->m_pTextIntensity->SetValue("250");
  EXPECT_EQ(p->m_pSliderIntensity->GetValue(), 200);
  EXPECT_EQ(p->m_pTextIntensity->GetValue(), "250");
  p->m_pTextIntensity->SetValue("abc");  // not a number: the slider stays
  EXPECT_EQ(p->m_pSliderIntensity->GetValue(), 200);
  Click(d->m_pButtonOK);
  EXPECT_EQ(d->GetReturnCode(), TavroDialogAdvancedSetting::kEndOk);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(DNRIntensity[0], 200);
  EXPECT_TRUE(DNR[0]);
}

TEST_F(AdvancedGuiTest, Model81InScanModeZeroStoresOnlyTheDiskCheck) {
  SetModel(81);
  ScanMode = 0;
  TavroDialogAdvancedSetting *d = Open(1);
  TavroDialogPreference_AdvancedSetting *p = d->m_pPage;
  Tick(p->m_pCheckDNR, true);
  p->m_pCheckAutoExposure->SetValue(false);
  Click(d->m_pButtonDefault);
  EXPECT_TRUE(p->m_pCheckDNR->GetValue());  // Default changes nothing
  p->m_pCheckDisk->SetValue(false);
  p->m_pCheckAutoContrast->SetValue(true);
  Click(d->m_pButtonOK);
  EXPECT_FALSE(CheckDisk);
  EXPECT_FALSE(DNR[1]);
  EXPECT_TRUE(AutoExposure[1]);
  EXPECT_FALSE(AutoContrast[1]);
}

TEST_F(AdvancedGuiTest, AutoBalanceSwitchesRocOff) {
  SetModel(65);
  RocGemAvailable = 1;
  EditedFilmType = 1;
  ROC[1] = true;
  TavroDialogPreference preference(nullptr);
  ASSERT_NE(PrefIGRPage, nullptr);
  TavroDialogPreference_AdvancedSetting *p = Open(1)->m_pPage;
  EXPECT_FALSE(p->m_pCheckAutoBalance->IsShown());  // hidden with ROC/GEM
  Tick(p->m_pCheckAutoBalance, true);
  EXPECT_FALSE(PrefIGRPage->m_pCheckROC->GetValue());
  EXPECT_FALSE(PrefIGRPage->m_pTextROCLevel->IsEnabled());
  // The IGR page's ROC switches the advanced page's automatic options.
  Tick(PrefIGRPage->m_pCheckROC, true);
  EXPECT_FALSE(p->m_pCheckAutoBalance->GetValue());
  Tick(PrefIGRPage->m_pCheckROC, false);
  EXPECT_TRUE(p->m_pCheckAutoBalance->GetValue());
  EXPECT_FALSE(p->m_pCheckAutoContrast->GetValue());
}

// Two dialogs open at once store their own pages; one opened for negative film stores
// negative keys after a Preference dialog was opened for positive film.
TEST_F(AdvancedGuiTest, EachDialogStoresItsOwnPage) {
  SetModel(65);
  TavroDialogAdvancedSetting *negative = Open(1);
  TavroDialogAdvancedSetting *positive = Open(0);
  EXPECT_EQ(PrefAdvancedSettingPage, positive->m_pPage);
  negative->m_pPage->m_pCheckAutoContrast->SetValue(true);
  positive->m_pPage->m_pCheckAutoContrast->SetValue(false);
  positive->m_pPage->m_pCheckDNR->SetValue(true);
  EditedFilmType = 0;
  { TavroDialogPreference preference(nullptr); }
  Click(negative->m_pButtonOK);
  EXPECT_TRUE(AutoContrast[1]);
  EXPECT_FALSE(AutoContrast[0]);
  EXPECT_FALSE(DNR[1]);
  Click(positive->m_pButtonOK);
  EXPECT_TRUE(DNR[0]);
  EXPECT_TRUE(AutoContrast[1]);
  // The older page going leaves the newer one registered.
  negative->Destroy();
  m_dialogs.erase(m_dialogs.begin());
  PumpEvents(20);
  EXPECT_EQ(PrefAdvancedSettingPage, positive->m_pPage);
}

// Built in each of the four languages for each film type, every control of the dialog is
// at least its best size: no text cut.
TEST_F(AdvancedGuiTest, EveryControlShowsItsWholeTextInEveryLanguage) {
  for (const char *language : LanguageNames) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(UseShippedLanguage(language));
    for (int filmType = 0; filmType < kFilmTypes; ++filmType) {
      SCOPED_TRACE(filmType);
      TavroDialogAdvancedSetting *d = Open(filmType);
      PumpEvents(100);
      for (const std::string &control : UndersizedControls(d)) ADD_FAILURE() << control;
    }
  }
}

}  // namespace

// The pointer rests on the button that opens the dialog: while the dialog is shown that
// button has no tooltip (so none stays up over the main window); hidden by OK, the dialog
// gives the tooltip back.
TEST_F(AdvancedGuiTest, TheTooltipUnderThePointerGoesWhileTheDialogIsShown) {
  SetModel(65);
  auto *frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(300, 200));
  auto *button = new wxButton(frame, wxID_ANY, "Advanced", wxPoint(20, 20), wxSize(120, 40));
  button->SetToolTip("Advanced settings");
  frame->Show();
  PumpEvents(100);
  wxUIActionSimulator sim;
  const wxRect r = button->GetScreenRect();
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  PumpEvents(100);
  wxPoint at;
  ASSERT_EQ(wxFindWindowAtPointer(at), button);
  TavroDialogAdvancedSetting *d = Open(1);
  EXPECT_EQ(button->GetToolTip(), nullptr);
  Click(d->m_pButtonOK);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(button->GetToolTipText(), "Advanced settings");
  frame->Destroy();
}
