// The scan-setting page in a notebook host under Xvfb against the fake driver: the
// prescan resolution and its normalisation, the model-81 lock, the update box by model,
// the stored -1, the digit limit of the number field, the trailing index written at
// once, Default, the store, and the page registry.
#include "tavrodialogpreference_scansetting.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/valtext.h>

#include "folders.h"
#include "namingmodel.h"
#include "setupdialog_fixture.h"

using namespace setuptest;

namespace {

// Tests the scan-setting page alone, in a notebook on a plain dialog instead of the Preference
// dialog. A test sets the global settings, builds the page, which reads them, works the controls
// and calls StoreToSettings where OK would. Much of the checking concerns when a value reaches the
// settings: at construction, at a click, on Default or not until the store. Build creates the host
// on first use and adds further pages to the same notebook, so several can coexist; m_pBook is
// valid only while m_pHost is set.
class ScanSettingPageGuiTest : public SetupDialogTest {
 protected:
  TavroDialogPreference_ScanSetting *Build(int filmType = 0) {
    if (!m_pHost) {
      m_pHost = new wxDialog(nullptr, wxID_ANY, "host", wxDefaultPosition, wxSize(900, 400));
      m_pBook = new wxNotebook(m_pHost, wxID_ANY, wxPoint(0, 0), wxSize(880, 340));
      m_pHost->Show();
    }
    // The notebook is the page's parent and deletes it, so tests do not free pages themselves.
    auto *page = new TavroDialogPreference_ScanSetting(m_pBook, filmType);
    m_pBook->AddPage(page, "Scan");
    return page;
  }
  // Safe to call with no host. The pumped events carry out the queued deletion, so the page is
  // gone before the next one is built.
  void Drop() {
    if (m_pHost) m_pHost->Destroy();
    m_pHost = nullptr;
    PumpEvents(20);
  }
  void TearDown() override {
    Drop();
    SetupDialogTest::TearDown();
  }
  wxDialog *m_pHost = nullptr;
  wxNotebook *m_pBook = nullptr;
};

TEST_F(ScanSettingPageGuiTest, PrescanResolution) {
  // "stored" is the setting before the page opens and "after" the one right after construction,
  // before any store. They differ for 1800, which is neither 600 nor 900 and is replaced by 600 as
  // the page opens.
  struct Case {
    const char *name;
    int model, speedMode, stored;
    bool second, enabled;
    int after;
  } cases[] = {
      {"the second listed resolution", 65, 0, 900, true, true, 900},
      {"the first listed resolution", 65, 0, 600, false, true, 600},
      {"an unlisted resolution becomes the first at once", 65, 1, 1800, false, true, 600},
      {"model 81 in normal mode locks both", 81, 0, 900, true, false, 900},
      {"model 81 in quality mode", 81, 1, 900, true, true, 900},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetModel(c.model);
    SpeedMode = c.speedMode;
    PrescanDPI[1] = c.stored;
    // A value that is not on offer, for another film type: it would be changed if the page
    // normalised more than its own entry.
    PrescanDPI[0] = 3600;
    TavroDialogPreference_ScanSetting *page = Build(1);
    EXPECT_EQ(page->m_pRadioPrescanDPI1->GetLabel(), "600 dpi");
    EXPECT_EQ(page->m_pRadioPrescanDPI2->GetLabel(), "900 dpi");
    EXPECT_EQ(page->m_pRadioPrescanDPI2->GetValue(), c.second);
    EXPECT_EQ(page->m_pRadioPrescanDPI1->GetValue(), !c.second);
    EXPECT_EQ(page->m_pRadioPrescanDPI1->IsEnabled(), c.enabled);
    EXPECT_EQ(page->m_pRadioPrescanDPI2->IsEnabled(), c.enabled);
    EXPECT_EQ(PrescanDPI[1], c.after);
    EXPECT_EQ(PrescanDPI[0], 3600);  // only the page's film type
    page->StoreToSettings();
    // The locked radio buttons of model 81 are stored as well, so its 900 survives.
    EXPECT_EQ(PrescanDPI[1], c.second ? 900 : 600);
    Drop();
  }
}

TEST_F(ScanSettingPageGuiTest, UpdateBoxByModel) {
  struct Case {
    const char *name;
    int model;
    bool offered;
  } cases[] = {{"93 offers it", 93, true},
               {"100 offers it", 100, true},
               {"65 does not", 65, false},
               {"96 does not", 96, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetModel(c.model);
    AutoUpdateCheck = true;
    TavroDialogPreference_ScanSetting *page = Build();
    ASSERT_EQ(page->m_pCheckAutoUpdate != nullptr, c.offered);
    ASSERT_EQ(page->m_pButtonInfo != nullptr, c.offered);
    if (c.offered) {
      EXPECT_TRUE(page->m_pCheckAutoUpdate->GetValue());
      EXPECT_EQ(page->m_pButtonInfo->GetLabel(), "i");
      // GetRight is the last pixel inside the box, so the button overlaps it by two pixels: a box
      // at x 30 that is 100 wide has its right at 129, and the button starts at 128, one pixel
      // lower than the box.
      EXPECT_EQ(page->m_pButtonInfo->GetPosition(),
                wxPoint(page->m_pCheckAutoUpdate->GetRect().GetRight() - 1,
                        page->m_pCheckAutoUpdate->GetPosition().y + 1));
      Tick(page->m_pCheckAutoUpdate, false);
      EXPECT_TRUE(AutoUpdateCheck);  // only on OK
    }
    page->StoreToSettings();
    // Where the box is offered it was unticked, so the store writes false; where it is absent the
    // store must leave the setting true.
    EXPECT_EQ(AutoUpdateCheck, !c.offered);
    Drop();
  }
}

TEST_F(ScanSettingPageGuiTest, StoredFilmIndexShowsAsStartNumberOne) {
  // Minus one stands for numbering by film index. The page no longer offers that choice, hides its
  // radio button and shows start number 1, and the store then replaces the -1 for good.
  StartNumber = -1;
  TheScanner->m_nFrameIndex = 6;
  TavroDialogPreference_ScanSetting *page = Build();
  EXPECT_FALSE(page->m_pRadioUseFilmIndex->IsShown());
  EXPECT_FALSE(page->m_pRadioUseFilmIndex->GetValue());
  EXPECT_TRUE(page->m_pRadioUserStartNumber->GetValue());
  EXPECT_EQ(page->m_pTextStartNumber->GetValue(), "1");
  EXPECT_TRUE(page->m_pTextStartNumber->IsEnabled());
  EXPECT_EQ(page->m_pStaticExample->GetLabel(), "image001.tif");
  page->StoreToSettings();
  EXPECT_EQ(StartNumber, 1);
}

TEST_F(ScanSettingPageGuiTest, ExampleAndNumberField) {
  // The digits setting is an index one below the number of digits: 5 means six, so 42 is shown as
  // 000042, and entry 3 chosen below means four.
  Digits = 5;
  StartNumber = 42;
  TavroDialogPreference_ScanSetting *page = Build();
  EXPECT_EQ(page->m_pStaticExample->GetLabel(), "image000042.tif");
  page->m_pTextStartNumber->SetValue("");
  EXPECT_EQ(page->m_pStaticExample->GetLabel(), "image.tif");  // an empty field writes no number
  // Choosing "4" limits the field to four characters.
  Select(page->m_pComboDigits, 3);
  // WriteText inserts at the cursor as typing does, so the length limit applies to it. The field
  // was emptied above, and the four characters fill it exactly.
  page->m_pTextStartNumber->WriteText("1234");
  page->m_pTextStartNumber->WriteText("5");  // a fifth character is refused
  EXPECT_EQ(page->m_pTextStartNumber->GetValue(), "1234");
  EXPECT_EQ(page->m_pStaticExample->GetLabel(), "image1234.tif");
  // The field filters what is typed to the characters of numbers.
  const auto *filter = dynamic_cast<wxTextValidator *>(page->m_pTextStartNumber->GetValidator());
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->HasFlag(wxFILTER_NUMERIC));
  // Entry 0 is JPEG: the example changes its extension and the quality box becomes available.
  Select(page->m_pComboFileType, 0);
  EXPECT_EQ(page->m_pStaticExample->GetLabel(), "image1234.jpg");
  EXPECT_TRUE(page->m_pComboJPEGQuality->IsEnabled());
}

TEST_F(ScanSettingPageGuiTest, TrailingIndexIsWrittenAtOnce) {
  TavroDialogPreference_ScanSetting *page = Build();
  Tick(page->m_pCheckTrailingIndex, false);
  EXPECT_FALSE(TrailingIndex);  // before any OK
  EXPECT_EQ(page->m_pStaticExample->GetLabel(), "image.tif");
  // Without a trailing index the digits and the start number have no effect, so their controls are
  // disabled.
  for (wxWindow *w : std::initializer_list<wxWindow *>{page->m_pComboDigits, page->m_pRadioUserStartNumber,
                                                       page->m_pTextStartNumber})
    EXPECT_FALSE(w->IsEnabled());
  Drop();  // the host cancelled: nothing stored, the box's state stays
  EXPECT_FALSE(TrailingIndex);
  // The new page reads the global the first page wrote, which shows that the change outlived a
  // dialog closed without a store.
  page = Build();
  EXPECT_FALSE(page->m_pCheckTrailingIndex->GetValue());
  EXPECT_FALSE(page->m_pComboDigits->IsEnabled());
}

TEST_F(ScanSettingPageGuiTest, DefaultSetsTheListedValuesAndKeepsStartNumber) {
  // The settings start away from their defaults, so each check after ResetToDefault proves a real
  // change.
  Digits = 5;
  FileType = 1;
  JPEGQuality = 40;
  TrailingIndex = false;
  ImageName = "roll";
  StartNumber = 7;
  PrescanDPI[0] = 900;
  TavroDialogPreference_ScanSetting *page = Build();
  EXPECT_TRUE(page->m_pRadioPrescanDPI2->GetValue());
  page->ResetToDefault();
  // This page has no control for the degree, but its Default writes it too; the Preference
  // dialog's Default on model 64 relies on that.
  EXPECT_EQ(FleckAwayDegree, 1);
  EXPECT_EQ(Digits, 2);
  EXPECT_EQ(FileType, 0);
  EXPECT_EQ(JPEGQuality, 100);
  EXPECT_TRUE(TrailingIndex);
  EXPECT_EQ(ImageName, "image");
  // Appending an empty path adds a final separator, the form in which the folder is kept.
  EXPECT_EQ(PicturesFolder, tavro::folders::Pictures() / "");
  EXPECT_EQ(StartNumber, 7);
  EXPECT_EQ(PrescanDPI[0], 900);  // the prescan setting waits for OK
  EXPECT_TRUE(page->m_pRadioPrescanDPI1->GetValue());
  EXPECT_EQ(page->m_pComboDigits->GetSelection(), 2);
  EXPECT_EQ(page->m_pComboFileType->GetSelection(), 0);
  // The quality box has one entry per value from 0, so the entry number is the quality itself.
  EXPECT_EQ(page->m_pComboJPEGQuality->GetSelection(), 100);
  EXPECT_TRUE(page->m_pCheckTrailingIndex->GetValue());
  EXPECT_TRUE(page->m_pTextStartNumber->IsEnabled());
  EXPECT_EQ(page->m_pTextStartNumber->GetValue(), "7");
  EXPECT_EQ(page->m_pTextBaseFileName->GetValue(), "image");
  // Digits 2 means three digits, so the kept start number 7 is written as 007.
  EXPECT_EQ(page->m_pStaticExample->GetLabel(), "image007.jpg");
  page->StoreToSettings();
  EXPECT_EQ(PrescanDPI[0], 600);
}

TEST_F(ScanSettingPageGuiTest, StoreWritesTheControls) {
  struct Case {
    const char *name;
    std::string folder, stored;
  } cases[] = {{"a separator is appended", "/data/scans", "/data/scans/"},
               {"a final separator stays", "/data/scans/", "/data/scans/"},
               {"an empty folder stays empty", "", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The folder goes in through the setting, and the page writes it back when storing, adding a
    // final separator if a non-empty path lacks one.
    PicturesFolder = c.folder;
    TavroDialogPreference_ScanSetting *page = Build();
    page->m_pTextBaseFileName->SetValue("slide");
    Select(page->m_pComboDigits, 0);
    Select(page->m_pComboFileType, 0);
    Select(page->m_pComboJPEGQuality, 70);
    page->m_pTextStartNumber->SetValue("3");
    // The static call stores whichever page PrefScanSettingPage names, so this covers the route
    // through the registry and not just the method on the page.
    TavroDialogPreference_ScanSetting::StoreRegistered();
    EXPECT_EQ(PicturesFolder.string(), c.stored);
    EXPECT_EQ(ImageName, "slide");
    EXPECT_EQ(Digits, 0);
    EXPECT_EQ(FileType, 0);
    EXPECT_EQ(JPEGQuality, 70);
    EXPECT_EQ(StartNumber, 3);
    Drop();
  }
}

TEST_F(ScanSettingPageGuiTest, TrailingIndexBoxWidthFollowsTheLanguage) {
  for (const char *language : {"Japanese", "german"}) {
    SCOPED_TRACE(language);
    LanguageName = language;
    TavroDialogPreference_ScanSetting *page = Build();
    // The expected width comes from the same naming function for the same language name, so a
    // change to its table needs no change here.
    EXPECT_EQ(page->m_pCheckTrailingIndex->GetSize().GetWidth(), naming::TrailingIndexBoxWidth(language));
    Drop();
  }
}

TEST_F(ScanSettingPageGuiTest, RegistryNamesTheNewestPageUntilItGoes) {
  TavroDialogPreference_ScanSetting *older = Build();
  EXPECT_EQ(PrefScanSettingPage, older);
  TavroDialogPreference_ScanSetting *newer = Build(2);
  EXPECT_EQ(PrefScanSettingPage, newer);
  EXPECT_EQ(newer->FilmType(), 2);
  // A page that goes must clear the pointer only if it still names that page; clearing it
  // regardless would lose the newer page while it is in use.
  m_pBook->DeletePage(0);  // the older page goes: the pointer still names the newer
  EXPECT_EQ(PrefScanSettingPage, newer);
  // After the first deletion the newer page has moved to index 0.
  m_pBook->DeletePage(0);
  EXPECT_EQ(PrefScanSettingPage, nullptr);
  TavroDialogPreference_ScanSetting::StoreRegistered();  // no page: nothing happens
  TavroDialogPreference_ScanSetting::ResetRegistered();
}

TEST_F(ScanSettingPageGuiTest, Screenshot) {
  // Model 93 offers the update box and its info button, so the picture includes them.
  SetModel(93);
  Build();
  EXPECT_TRUE(SaveWindowScreenshot(m_pHost, TAVRO_BINARY_DIR "/scansettingpage.png"));
}

}  // namespace
