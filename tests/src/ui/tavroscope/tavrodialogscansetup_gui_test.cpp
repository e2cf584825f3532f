// The scan setup dialog under Xvfb against the fake driver: the film-index choice with
// and without frame indexes, what Cancel keeps, the number field's rules, the file-type
// list by model, the trailing-index box, the stored folder, and a scan flow that shows
// the dialog before the scan.
#include "tavrodialogscansetup.h"

#include <gtest/gtest.h>

#include <functional>

#include "controlsizes_fixture.h"
#include "setupdialog_fixture.h"
#include "tavromain_func.h"

using namespace setuptest;

namespace {

// Build keeps the open dialog in m_pDialog and TearDown destroys whatever is still there. A test
// that opens several dialogs in turn destroys each one itself and clears or overwrites the
// pointer, or TearDown would destroy a dialog that is already gone.
class ScanSetupGuiTest : public SetupDialogTest {
 protected:
  // The dialog takes its state from the program's variables while it is constructed, so a test
  // sets them before calling this. Show is modeless: the test goes on at once and reads the end
  // code after clicking a button.
  TavroDialogScanSetup *Build() {
    m_pDialog = new TavroDialogScanSetup(nullptr);
    m_pDialog->Show();
    return m_pDialog;
  }
  void TearDown() override {
    if (m_pDialog) m_pDialog->Destroy();
    // Destroy only queues a top-level window for deletion; the events run here let it go before
    // the base fixture takes down what it set up.
    PumpEvents(20);
    SetupDialogTest::TearDown();
  }
  TavroDialogScanSetup *m_pDialog = nullptr;
};

TEST_F(ScanSetupGuiTest, FilmIndexChoiceOnOpen) {
  struct Case {
    const char *name;
    bool frameIndexes;
  } cases[] = {{"a holder with frame indexes shows the choice", true},
               {"without frame indexes the choice is hidden but selected", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetFrameIndexFlag(c.frameIndexes);
    TheScanner->m_nFrameIndex = 4;
    // -1 stands for the film-index choice. The example then takes its number from the scanner's
    // frame index, counted from 0: index 4 gives image005.tif.
    StartNumber = -1;
    TavroDialogScanSetup *d = Build();
    EXPECT_EQ(d->GetSize(), wxSize(600, 310));
    EXPECT_EQ(d->GetTitle(), "TavroScope5");
    EXPECT_EQ(d->m_pRadioUseFilmIndex->IsShown(), c.frameIndexes);
    EXPECT_TRUE(d->m_pRadioUseFilmIndex->GetValue());
    // The field shows 1 although -1 is stored, and is disabled while the film index is chosen.
    EXPECT_EQ(d->m_pTextStartNumber->GetValue(), "1");
    EXPECT_FALSE(d->m_pTextStartNumber->IsEnabled());
    EXPECT_EQ(d->m_pStaticExample->GetLabel(), "image005.tif");
    // Edits of this field go straight to StartNumber, so filling it on opening must not count as
    // an edit, or the stored -1 would be lost before the user did anything.
    EXPECT_EQ(StartNumber, -1);  // filling the field wrote nothing
    // The browse button's right edge is the folder field's.
    EXPECT_EQ(d->m_pButtonBrowse->GetRect().GetRight(), d->m_pTextDirectory->GetRect().GetRight());
    EXPECT_EQ(d->m_pButtonBrowse->GetPosition().y, 40);
    EXPECT_EQ(d->m_pComboJPEGQuality->GetStringSelection(), "100");
    Click(d->m_pButtonOK);
    EXPECT_EQ(d->GetReturnCode(), TavroDialogScanSetup::kEndOk);
    // OK keeps the -1 too, instead of taking over the 1 shown in the disabled field.
    EXPECT_EQ(StartNumber, -1);
    d->Destroy();
    m_pDialog = nullptr;
  }
}

TEST_F(ScanSetupGuiTest, EveryControlShowsItsWholeTextInEveryLanguage) {
  for (const char *language : LanguageNames) {
    SCOPED_TRACE(language);
    // The language is loaded before the dialog is built, so that its labels and sizes come from
    // that language. A language that fails to load ends the whole test.
    ASSERT_TRUE(UseShippedLanguage(language));
    TavroDialogScanSetup *d = Build();
    PumpEvents(50);
    // One ellipsis after the browse text, whether the language's text carries it or not.
    const wxString browse = d->m_pButtonBrowse->GetLabel();
    EXPECT_TRUE(browse.EndsWith("...") && !browse.EndsWith("....")) << browse.utf8_string();
    // ADD_FAILURE does not stop the test, so one run names each undersized control in all the
    // languages.
    for (const std::string &control : UndersizedControls(d)) ADD_FAILURE() << control;
    d->Destroy();
    m_pDialog = nullptr;
    PumpEvents(20);
  }
}

TEST_F(ScanSetupGuiTest, WhatCancelKeeps) {
  struct Case {
    const char *name;
    int stored;
    std::function<void(TavroDialogScanSetup *)> act;
    // The value expected after Cancel, which is not always the stored one: the number is written
    // while it is edited and Cancel does not put it back. With 1 stored and 7 typed, 7 remains.
    int startNumber;
    const char *field;
  } cases[] = {
      {"opening and cancelling keeps the film-index choice", -1, [](TavroDialogScanSetup *) {}, -1, "1"},
      {"a typed number survives Cancel", 1,
       [](TavroDialogScanSetup *d) { d->m_pTextStartNumber->SetValue("7"); }, 7, "7"},
      {"a typed negative number becomes 0 at once", 3,
       [](TavroDialogScanSetup *d) { d->m_pTextStartNumber->SetValue("-5"); }, 0, "0"},
      {"choosing the film index writes 1 at once", 9,
       [](TavroDialogScanSetup *d) { Choose(d->m_pRadioUseFilmIndex); }, 1, "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartNumber = c.stored;
    // Both are read before the dialog is built, so a write by its construction, by the edit or by
    // Cancel would show.
    const int digits = Digits;
    const wxString name = ImageName;
    TavroDialogScanSetup *d = Build();
    c.act(d);
    // The field is rewritten along with the variable: typing -5 leaves 0 in both.
    EXPECT_EQ(d->m_pTextStartNumber->GetValue(), c.field);
    Click(d->m_pButtonCancel);
    EXPECT_EQ(d->GetReturnCode(), TavroDialogScanSetup::kEndCancel);
    EXPECT_EQ(StartNumber, c.startNumber);
    EXPECT_EQ(Digits, digits);
    EXPECT_EQ(ImageName, name);
    d->Destroy();
    m_pDialog = nullptr;
  }
}

TEST_F(ScanSetupGuiTest, FileTypeListByModel) {
  struct Case {
    const char *name;
    int model, stored;
    unsigned entries;
    // Serves as the expected list position and as the expected FileType, because the two share one
    // numbering: 0 is JPG, 1 TIF, 2 DNG.
    int selection;
    const char *example;
    bool jpegEnabled;
  } cases[] = {
      {"DNG on model 93", 93, 2, 3, 2, "image001.dng", false},
      {"JPG enables the quality list", 93, 0, 3, 0, "image001.jpg", true},
      {"3 stored becomes JPG", 93, 3, 3, 0, "image001.jpg", true},
      {"2 without DNG becomes JPG", 65, 2, 2, 0, "image001.jpg", true},
      {"TIF on model 65", 65, 1, 2, 1, "image001.tif", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The model decides the length of the list, so it is set before Build. Model 65 has two
    // entries, which puts a stored 2 past the end and makes it fall back to 0; on model 93 the
    // same 2 is valid and 3 falls back.
    SetModel(c.model);
    FileType = c.stored;
    TavroDialogScanSetup *d = Build();
    EXPECT_EQ(FileType, c.selection);  // normalised at construction
    EXPECT_EQ(d->m_pComboFileType->GetCount(), c.entries);
    EXPECT_EQ(d->m_pComboFileType->GetSelection(), c.selection);
    EXPECT_EQ(d->m_pStaticExample->GetLabel(), c.example);
    EXPECT_EQ(d->m_pComboJPEGQuality->IsEnabled(), c.jpegEnabled);
    d->Destroy();
    m_pDialog = nullptr;
  }
  // A selection recomposes the example and the quality list follows it.
  SetModel(93);
  // Starting from TIF makes the selection of JPG a real change, with the quality list going from
  // disabled to enabled.
  FileType = 1;
  TavroDialogScanSetup *d = Build();
  Select(d->m_pComboFileType, 0);
  EXPECT_EQ(d->m_pStaticExample->GetLabel(), "image001.jpg");
  EXPECT_TRUE(d->m_pComboJPEGQuality->IsEnabled());
  // The list position is one less than the number of digits: position 5 gives the six digits of
  // 000001.
  Select(d->m_pComboDigits, 5);
  EXPECT_EQ(d->m_pStaticExample->GetLabel(), "image000001.jpg");
  // SetValue sends a text event as typing does, and that event is what recomposes the example.
  d->m_pTextBaseFileName->SetValue("roll");
  EXPECT_EQ(d->m_pStaticExample->GetLabel(), "roll000001.jpg");
}

TEST_F(ScanSetupGuiTest, UntickingDisablesTheNumberingAndReopeningTicks) {
  TavroDialogScanSetup *d = Build();
  EXPECT_TRUE(d->m_pCheckTrailingIndex->GetValue());
  Tick(d->m_pCheckTrailingIndex, false);
  EXPECT_EQ(d->m_pStaticExample->GetLabel(), "image.tif");
  for (wxWindow *w : std::initializer_list<wxWindow *>{d->m_pComboDigits, d->m_pRadioUseFilmIndex,
                                                       d->m_pRadioUserStartNumber, d->m_pTextStartNumber})
    EXPECT_FALSE(w->IsEnabled());
  Click(d->m_pButtonOK);
  EXPECT_FALSE(TrailingIndex);
  // The pointer is not cleared here because the next Build overwrites it straight away.
  d->Destroy();

  d = Build();
  // The box opens ticked although OK has just stored false, so the stored flag does not decide how
  // it opens.
  EXPECT_TRUE(d->m_pCheckTrailingIndex->GetValue());
  EXPECT_TRUE(d->m_pComboDigits->IsEnabled());
  EXPECT_TRUE(d->m_pTextStartNumber->IsEnabled());
  EXPECT_EQ(d->m_pStaticExample->GetLabel(), "image001.tif");
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/scansetupdialog.png"));
}

TEST_F(ScanSetupGuiTest, OkStoresTheChoicesAndTheFolder) {
  struct Case {
    const char *name;
    std::string folder, stored;
  } cases[] = {
      {"a separator is appended", "/data/scans", "/data/scans/"},
      {"a final separator stays", "/data/scans/", "/data/scans/"},
      {"an empty folder stays empty", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the folder is set anew for each case; the other values the dialog opens with are those
    // the case before stored.
    PicturesFolder = c.folder;
    TavroDialogScanSetup *d = Build();
    EXPECT_EQ(d->m_pTextDirectory->GetValue(), c.folder);
    d->m_pTextBaseFileName->SetValue("roll");
    Select(d->m_pComboDigits, 4);
    // JPG is selected before the quality, since the quality list is enabled only for that type.
    Select(d->m_pComboFileType, 0);
    Select(d->m_pComboJPEGQuality, 85);
    d->m_pTextStartNumber->SetValue("12");
    Click(d->m_pButtonOK);
    // The separator is added on OK, not on opening. An empty folder gets none, because a lone
    // separator would name the root directory.
    EXPECT_EQ(PicturesFolder.string(), c.stored);
    EXPECT_EQ(ImageName, "roll");
    EXPECT_EQ(Digits, 4);
    EXPECT_EQ(FileType, 0);
    EXPECT_EQ(JPEGQuality, 85);
    EXPECT_EQ(StartNumber, 12);
    EXPECT_TRUE(TrailingIndex);
    d->Destroy();
    m_pDialog = nullptr;
  }
}

// A scan flow of the main window with the scan-setup option over fake actions: the real
// dialog is shown modally and answered as the user would.
class SetupFlowHost : public ScanActionHost {
 public:
  // The steps in the order the flow asked for them; only the setup and the scan are recorded.
  std::vector<std::string> calls;
  bool pressOk = true;
  bool CheckScanReady(bool) override { return true; }
  void HideCompanionWindows() override {}
  void RestoreCompanionWindows() override {}
  void UpdateExposure() override {}
  void UpdateScrollBars(bool) override {}
  int ShowPrescan() override { return kDialogCancel; }
  void DestroyPrescan() override {}
  int ShowScan() override {
    calls.push_back("Scan");
    return TavroDialogScanSetup::kEndOk;
  }
  void DestroyScan() override {}
  int ShowFilmMove(int) override { return kDialogCancel; }
  void DestroyFilmMove() override {}
  int RunScanSetup() override {
    calls.push_back("Setup");
    TavroDialogScanSetup dialog(nullptr);
    wxButton *button = pressOk ? dialog.m_pButtonOK : dialog.m_pButtonCancel;
    // ShowModal blocks until the dialog ends, so the click is queued beforehand and runs inside
    // the modal loop. The button belongs to the dialog, which lives until this method returns.
    dialog.CallAfter([button] { Click(button); });
    // The dialog's own end code goes back to the flow, which goes on to the scan or stops by it.
    return dialog.ShowModal();
  }
  std::vector<int> RunMultiPrescanSetup() override { return {}; }
  int FilmIndex() override { return 0; }
  bool LastFrame() override { return true; }
  void WaitMs(int) override {}
  int ImageCount() override { return 1; }
  int ImageFilmIndex(int) override { return 0; }
  bool ImageSelected(int) override { return true; }
  int CurrentImage() override { return 0; }
  void SetCurrentImage(int) override {}
  void ApplyCurrentImageSettings() override {}
  void RefreshThumbnailPage() override {}
};

TEST_F(ScanSetupGuiTest, ScanFlowAsksFirst) {
  struct Case {
    const char *name;
    bool ok;
    std::vector<std::string> calls;
  } cases[] = {{"OK goes on to the scan", true, {"Setup", "Scan"}},
               {"Cancel ends with nothing scanned", false, {"Setup"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetupFlowHost host;
    host.pressOk = c.ok;
    uint8_t showScanSetup = 1;
    ScanActions actions(host, showScanSetup);
    actions.ScanCurrentFrame();
    // Comparing the whole list checks the order as well as the absence of a scan: after Cancel it
    // must hold Setup alone.
    EXPECT_EQ(host.calls, c.calls);
  }
}

}  // namespace
