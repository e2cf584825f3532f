/*
 * Checks how the start-up language is picked and how the dialog that asks for it looks and ends. A
 * fixture builds a program folder with three of the four language files, and the dialog tests run
 * TavroDialogLang or ChooseLanguage against it. LanguageName, LanguageList, CurrentLanguage and
 * ProgramFolder are globals shared with the code under test, so an emptied name and list stand for
 * a first run.
 */
#include "tavrodialoglang.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/stattext.h>

#include "tavroglobals.h"
#include "ui/tavroscope/controlsizes_fixture.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace fs = std::filesystem;

// The indexes are positions in the language list: 0 English, 1 German, 2 Japanese, 3 Simplified
// Chinese. The match is on the exact wxWidgets id, so Austrian German and Taiwan Chinese fall back
// to 0 just as French does.
TEST(LanguagePreselectionTest, SystemLanguageTable) {
  const struct {
    int language;
    int index;
  } cases[] = {
      {wxLANGUAGE_GERMAN, 1},          {wxLANGUAGE_JAPANESE, 2},       {wxLANGUAGE_CHINESE_CHINA, 3},
      {wxLANGUAGE_GERMAN_AUSTRIAN, 0}, {wxLANGUAGE_CHINESE_TAIWAN, 0}, {wxLANGUAGE_ENGLISH_US, 0},
      {wxLANGUAGE_FRENCH, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(LanguageIndexForSystem(c.language), c.index);
  }
}

class LanguageDialogTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    ClearLanguageList();
    LanguageName.clear();
    // A program folder with the shipped language files, Japanese.inf left out.
    fs::path lang = m_home / "prog" / "lang" / "TavroScope";
    fs::create_directories(lang);
    for (const char *name : {"English", "German", "Simplified Chinese"})
      fs::copy_file(fs::path(TAVRO_SOURCE_DIR) / "assets/lang/TavroScope" / (std::string(name) + ".inf"),
                    lang / (std::string(name) + ".inf"));
    ProgramFolder = m_home / "prog";
  }
  // The globals outlive the test object, so they are put back here; otherwise a later test in the
  // same process would start with this test's name, list and folder.
  void TearDown() override {
    ClearLanguageList();
    LanguageName.clear();
    ProgramFolder = "./";
    TestHome::TearDown();
  }
};

TEST_F(LanguageDialogTest, BuildingLoadsEveryLanguageAndPreselects) {
  LanguageName = "German";
  {
    // A Japanese system alone would preselect index 2, so the 1 expected below can come only from
    // the stored name.
    TavroDialogLang dialog(nullptr, wxLANGUAGE_JAPANESE);
    EXPECT_EQ(dialog.GetTitle(), "TavroScope5");
    EXPECT_EQ(dialog.m_pComboBox->GetCount(), 4u);
    EXPECT_EQ(dialog.m_pComboBox->GetString(3), "Simplified Chinese");
    EXPECT_EQ(dialog.GetSelectedIndex(), 1);  // the stored name wins over the system
  }
  // Checked after the dialog is destroyed: the loaded list is global and must not go with it.
  ASSERT_EQ(LanguageList.size(), 4u);
  EXPECT_EQ(LanguageList[0]->GetFileName(), "English.inf");
  EXPECT_GT(LanguageList[1]->Count(), 0u);
  EXPECT_EQ(LanguageList[2]->Count(), 0u);  // Japanese.inf missing: empty, still offered
  EXPECT_EQ(LanguageList[2]->GetFileName(), "");
}

TEST_F(LanguageDialogTest, FirstRunDialogShowsItsTitleAndTheChoiceInEnglish) {
  // Nothing is stored and no language is current yet: every text the dialog shows is its own.
  ASSERT_TRUE(LanguageName.empty());
  ASSERT_EQ(CurrentLanguage, nullptr);
  TavroDialogLang dialog(nullptr, wxLANGUAGE_ENGLISH_US);
  dialog.Show();
  // Handles the pending events first, so that sizes are read after the layout has settled.
  wxYield();
  EXPECT_EQ(dialog.GetTitle(), "TavroScope5");
  EXPECT_EQ(dialog.m_pComboBox->GetValue(), "English");
  EXPECT_EQ(dialog.m_pButtonOK->GetLabel(), "OK");
  // Both controls lie inside the client area, so neither is cut off.
  const wxRect client(wxPoint(0, 0), dialog.GetClientSize());
  for (wxWindow *control :
       {static_cast<wxWindow *>(dialog.m_pComboBox), static_cast<wxWindow *>(dialog.m_pButtonOK)})
    EXPECT_TRUE(client.Contains(control->GetRect())) << control->GetName();
}

TEST_F(LanguageDialogTest, FirstRunDialogAsksInEveryLanguageOnOneLine) {
  TavroDialogLang dialog(nullptr, wxLANGUAGE_ENGLISH_US);
  dialog.Show();
  wxYield();
  // The dialog's prompt is looked up by type among the children, and the test needs exactly one
  // static text for that to be unambiguous.
  std::vector<wxWindow *> prompts;
  for (wxWindow *child : dialog.GetChildren())
    if (dynamic_cast<wxStaticText *>(child)) prompts.push_back(child);
  ASSERT_EQ(prompts.size(), 1u);
  const wxString prompt = prompts[0]->GetLabel();
  for (const char *words : {"Choose a language", "Sprache wählen", "言語を選択", "选择语言"})
    EXPECT_NE(prompt.Find(wxString::FromUTF8(words)), wxNOT_FOUND) << words;
  EXPECT_EQ(prompt.Find('\n'), wxNOT_FOUND);
  // Prompt, list and button lie whole inside the dialog, one under the other.
  const wxRect client(wxPoint(0, 0), dialog.GetClientSize());
  const wxWindow *controls[] = {prompts[0], dialog.m_pComboBox, dialog.m_pButtonOK};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(client.Contains(controls[i]->GetRect())) << controls[i]->GetName();
    // GetBottom is the last row inside a rectangle, so a control starting on the very next row
    // passes, while one shared row fails.
    if (i > 0) {
      EXPECT_GT(controls[i]->GetRect().GetTop(), controls[i - 1]->GetRect().GetBottom());
    }
  }
  // ADD_FAILURE does not stop the test, so one run reports every undersized control.
  for (const std::string &control : UndersizedControls(&dialog)) ADD_FAILURE() << control;
}

TEST_F(LanguageDialogTest, StoredNameDecidesAndDialogStaysHidden) {
  // A stored name counts only if its file was loaded; otherwise the system language decides.
  // Japanese on a Chinese system therefore gives index 3, and the unknown Klingon on a German
  // system gives index 1.
  const struct {
    const char *stored;
    int system;
    const char *chosen;
  } cases[] = {
      {"German", wxLANGUAGE_ENGLISH, "German"},
      {"Japanese", wxLANGUAGE_ENGLISH, "English"},  // its file is missing
      {"Japanese", wxLANGUAGE_CHINESE_CHINA, "Simplified Chinese"},
      {"Klingon", wxLANGUAGE_GERMAN, "German"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    // Each round starts from an empty list, so no language loaded for the previous case can affect
    // the choice.
    ClearLanguageList();
    LanguageName = c.stored;
    ChooseLanguage(nullptr, c.system);  // not shown: the name is not empty
    EXPECT_EQ(LanguageName, c.chosen);
    ASSERT_NE(CurrentLanguage, nullptr);
    EXPECT_EQ(CurrentLanguage->GetFileName(), std::string(c.chosen) + ".inf");
  }
  // The last case ended in German, so the text functions must now answer from German.inf.
  EXPECT_EQ(LangText_Base_Scan(), "Scannen");
}

TEST_F(LanguageDialogTest, FirstRunShowsTheDialogAndOkEndsIt) {
  ASSERT_TRUE(LanguageName.empty());
  // Queued before ChooseLanguage because that call blocks in the modal loop; the loop then runs
  // this function, which ends it. Queued afterwards, it would never be reached.
  wxTheApp->CallAfter([] {
    for (wxWindow *w : wxTopLevelWindows) {
      auto *dialog = dynamic_cast<TavroDialogLang *>(w);
      if (!dialog || !dialog->IsModal()) continue;
      wxCommandEvent other(wxEVT_BUTTON, dialog->m_pComboBox->GetId());
      other.SetEventObject(dialog->m_pComboBox);
      dialog->GetEventHandler()->ProcessEvent(other);  // ignored: not the OK button
      wxCommandEvent ok(wxEVT_BUTTON, dialog->m_pButtonOK->GetId());
      ok.SetEventObject(dialog->m_pButtonOK);
      dialog->GetEventHandler()->ProcessEvent(ok);
    }
  });
  // The German system preselects index 1, and OK stores that choice as the name and makes it
  // current.
  ChooseLanguage(nullptr, wxLANGUAGE_GERMAN);
  EXPECT_EQ(LanguageName, "German");
  EXPECT_EQ(CurrentLanguage->GetText("Base_Cancel"), "Abbrechen");
}

TEST_F(LanguageDialogTest, OkOnAHiddenDialogHidesItWith5100) {
  TavroDialogLang dialog(nullptr, wxLANGUAGE_ENGLISH);
  // Shown without a modal loop, so OK has no loop to end: it has to hide the window and leave the
  // return code behind.
  dialog.Show();
  wxCommandEvent ok(wxEVT_BUTTON, dialog.m_pButtonOK->GetId());
  ok.SetEventObject(dialog.m_pButtonOK);
  dialog.GetEventHandler()->ProcessEvent(ok);
  EXPECT_FALSE(dialog.IsShown());
  EXPECT_EQ(dialog.GetReturnCode(), kLanguageDialogOk);
}
