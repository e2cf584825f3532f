// The frame-settings window and the thumbnail panel under Xvfb, against a scanner object
// whose identity the test sets (no driver library).
#include <gtest/gtest.h>

#include "tavrodialogframesetting.h"
#include "tavrodialogthumbnail.h"
#include "tavroimagelist.h"
#include "tavroimagemodify_geometry.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "wxguienv.h"

namespace {

::testing::Environment *const kGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

class FrameSettingsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheScanner = new TavroScanner();
    SetModel(60);
    const uint16_t list[] = {800, 900, 1000, 1250, 1800};
    for (int i = 0; i < 5; ++i) TheScanner->m_Inquiry.resolutions[i] = list[i];
    TheScanner->m_nResolutionCount = 5;
    TheScanner->m_Inquiry.baseResolution = 4800;
    TheScanner->m_Inquiry.maxWidth = 7200;  // 1.5 x 1.0 inches
    TheScanner->m_Inquiry.maxHeight = 4800;
    reinterpret_cast<uint8_t *>(&TheScanner->m_FunctionInfo)[3] = 1;
    TheScanner->m_nWidth = 300;
    TheScanner->m_nHeight = 200;
    TheScanner->m_nBitsPerSample = 8;
    DPI = 0;
    OutputDPI = 1000;
    SpeedMode = 3;
    MeasureUnit = 0;
    FileType = 1;
    CurrentImageIndex = -1;
  }
  void TearDown() override {
    if (m_pThumbs) m_pThumbs->Destroy();
    if (m_pDialog) m_pDialog->Destroy();
    PumpEvents(50);
    ClearImageList();
    CurrentImageIndex = -1;
    delete TheScanner;
    TheScanner = nullptr;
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
  void AddImages(int n) {
    for (int i = 0; i < n; ++i) ASSERT_NE(TavroDialogThumbnailPanel::AddImage(i), nullptr);
  }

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

TEST_F(FrameSettingsGuiTest, ScreenshotExpandedBesideThreeThumbnails) {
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
