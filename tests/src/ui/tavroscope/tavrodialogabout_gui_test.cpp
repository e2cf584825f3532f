// The About dialog under Xvfb, opened by menu 1902 of the main window over the staged
// ZK58 and the simulated scanner zk58-65: the scan count read with command 1010, the
// counter cleared at the hidden spot (command 1013), the engineer-mode area, the temp
// folder button reaching the desktop opener, and a screenshot.
#include "tavrodialogabout.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "msgbox.h"
#include "mystatic.h"
#include "scannerio.h"
#include "mainwindow_fixture.h"
#include "tavromain.h"

namespace fs = std::filesystem;

namespace {

class AboutDialogGuiTest : public mainwindowtest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    DebugFlag = 0;
    DebugDumpFlag = 0;
    // A desktop opener that records what it was asked to open.
    m_opened = m_home / "opened.txt";
    WriteFile(m_home / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + m_opened.string() + "'\n");
    fs::permissions(m_home / "bin" / "xdg-open", fs::perms::owner_all);
    m_savedPath = getenv("PATH");
    setenv("PATH", ((m_home / "bin").string() + ":" + m_savedPath).c_str(), 1);
    OpenMainWindow();
  }
  void TearDown() override {
    setenv("PATH", m_savedPath.c_str(), 1);
    MainWindowTest::TearDown();
    DebugFlag = 0;
    DebugDumpFlag = 0;
  }
  // Opens the dialog through menu 1902 and runs inside inside its modal loop.
  void WithAboutFromMenu(std::function<void(TavroDialogAbout *)> inside) {
    bool ran = false;
    wxTheApp->CallAfter([&] {
      ran = true;
      ASSERT_NE(AboutDialog, nullptr);
      inside(AboutDialog);
      wxCommandEvent ok(wxEVT_BUTTON, AboutDialog->m_pButtonOK->GetId());
      ok.SetEventObject(AboutDialog->m_pButtonOK);
      AboutDialog->GetEventHandler()->ProcessEvent(ok);
    });
    wxCommandEvent menu(wxEVT_MENU, 1902);
    m_pFrame->GetEventHandler()->ProcessEvent(menu);
    EXPECT_TRUE(ran);
    EXPECT_EQ(AboutDialog, nullptr);  // the dialog went and cleared its pointer
  }
  static void DoubleClick(wxWindow *w, int x, int y) {
    wxMouseEvent click(wxEVT_LEFT_DCLICK);
    click.SetPosition(wxPoint(x, y));
    click.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(click);
  }
  static uint32_t CounterNow() {
    uint32_t counter = 0;
    TavroScannerAutoLock lock(TheScanner);
    EXPECT_TRUE(TheScanner->Send(ID_GetScanCounter, &counter));
    return counter;
  }

  fs::path m_opened;
  std::string m_savedPath;
};

TEST_F(AboutDialogGuiTest, MenuShowsTheCountAndTheHiddenSpotClearsIt) {
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_EQ(TheScanner->GetModelCode(), 65);
  uint32_t set = 1234;
  {
    TavroScannerAutoLock lock(TheScanner);
    TheScanner->Send(ID_SetScanCounter, &set);
  }
  const uint32_t before = CounterNow();
  tavro::msgbox::Recorder boxes({tavro::msgbox::kIdYes});
  WithAboutFromMenu([&](TavroDialogAbout *d) {
    EXPECT_EQ(d->GetSize(), wxSize(600, 510));
    EXPECT_EQ(d->GetTitle(), LangText("Dialog_About"));
    EXPECT_EQ(ScanCounter, before);
    EXPECT_EQ(d->m_pTextScanCount->GetLabel(), wxString::Format("%d", static_cast<int>(before)));
    EXPECT_EQ(d->m_pTextSoftwareVersion->GetLabel(), "5.20.80");
    const wxSize client = d->GetClientSize(), ok = d->m_pButtonOK->GetSize();
    EXPECT_EQ(d->m_pButtonOK->GetPosition(),
              wxPoint(client.GetWidth() - ok.GetWidth() - 20, client.GetHeight() - ok.GetHeight() - 10));
    EXPECT_EQ(d->m_pButtonOpenTemp->GetPosition().y, d->m_pButtonOK->GetPosition().y);
    DoubleClick(d, 25, 410);
  });
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "Do you really want to clear scan counter to 0 ? ");
  EXPECT_EQ(boxes.Requests()[0].caption, "Warning");
  EXPECT_EQ(boxes.Requests()[0].style, tavro::msgbox::kYesNo | tavro::msgbox::kIconWarning);
  EXPECT_EQ(CounterNow(), 0u);
}

TEST_F(AboutDialogGuiTest, NoAtTheSpotKeepsTheCounter) {
  uint32_t set = 77;
  {
    TavroScannerAutoLock lock(TheScanner);
    TheScanner->Send(ID_SetScanCounter, &set);
  }
  const uint32_t before = CounterNow();
  tavro::msgbox::Recorder boxes({tavro::msgbox::kIdNo});
  WithAboutFromMenu([&](TavroDialogAbout *d) { DoubleClick(d, 25, 410); });
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(CounterNow(), before);
}

TEST_F(AboutDialogGuiTest, EngineerModeAreasAndTheTitles) {
  WithAboutFromMenu([&](TavroDialogAbout *d) {
    DoubleClick(d, 15, 30);
    EXPECT_EQ(DebugFlag, 0);
    DoubleClick(d, 25, 30);
    EXPECT_EQ(DebugFlag, 1);
    EXPECT_EQ(DebugDumpFlag, 1);
    EXPECT_EQ(m_pFrame->GetTitle(), "TavroScope-Engineer Mode v5.20.80");
    // Model 65 with inquiry byte 6 = 27 and no hardware flag.
    EXPECT_EQ(d->GetTitle(), LangText("Dialog_About") + "-Engineer Mode-EEPROM 27");
    // The group box: y 31 does nothing, y 30 switches off with the plain titles.
    DoubleClick(d->m_pBoxSystemInfo, 40, 31);
    EXPECT_EQ(DebugFlag, 1);
    DoubleClick(d->m_pBoxSystemInfo, 40, 30);
    EXPECT_EQ(DebugFlag, 0);
    EXPECT_EQ(m_pFrame->GetTitle(), LangText("Base_AppName"));
    EXPECT_EQ(d->GetTitle(), LangText("Dialog_About"));
    EXPECT_EQ(d->m_pTextSoftwareVersion->GetLabel(), "5.20");
    DoubleClick(d->m_pLabelSoftwareVersion, 5, 5);
    EXPECT_EQ(d->m_pTextSoftwareVersion->GetLabel(), "5.20.80");
  });
  // Opened in engineer mode: the plain suffix.
  DebugFlag = 1;
  WithAboutFromMenu(
      [&](TavroDialogAbout *d) { EXPECT_EQ(d->GetTitle(), LangText("Dialog_About") + "-Engineer Mode"); });
}

TEST_F(AboutDialogGuiTest, Screenshot) {
  auto *d = new TavroDialogAbout(m_pFrame);
  d->Show();
  EXPECT_EQ(AboutDialog, d);
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/aboutdialog.png"));
  d->Destroy();
  wxTheApp->ProcessPendingEvents();
  PumpEvents(50);
  EXPECT_EQ(AboutDialog, nullptr);
}

TEST_F(AboutDialogGuiTest, OpenTempFolderReachesTheDesktopOpener) {
  WithAboutFromMenu([&](TavroDialogAbout *d) {
    wxCommandEvent click(wxEVT_BUTTON, d->m_pButtonOpenTemp->GetId());
    click.SetEventObject(d->m_pButtonOpenTemp);
    d->GetEventHandler()->ProcessEvent(click);
  });
  ASSERT_TRUE(servicetest::WaitFor([&] { return fs::exists(m_opened) && !ReadFile(m_opened).empty(); }));
  EXPECT_EQ(ReadFile(m_opened), (m_data / "TavroScope5").string());
}

// The release-note button hands the support web page of the settings to the desktop; a
// stored value that is not a web address is not handed on.
TEST_F(AboutDialogGuiTest, ReleaseNoteOpensTheSupportWebPage) {
  const struct {
    wxString page;
    std::string opened;
  } cases[] = {
      {kDefaultSupportWebPage, kDefaultSupportWebPage},
      {"https://example.invalid/notes?a=1;b", "https://example.invalid/notes?a=1;b"},
      {"/usr/bin/xterm", ""},
  };
  const wxString saved = SupportWebPage;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.page.utf8_string());
    std::error_code ec;
    fs::remove(m_opened, ec);
    SupportWebPage = c.page;
    WithAboutFromMenu([&](TavroDialogAbout *d) {
      wxCommandEvent click(wxEVT_BUTTON, d->m_pButtonReleaseNote->GetId());
      click.SetEventObject(d->m_pButtonReleaseNote);
      d->GetEventHandler()->ProcessEvent(click);
    });
    const bool opened =
        servicetest::WaitFor([&] { return fs::exists(m_opened) && !ReadFile(m_opened).empty(); });
    EXPECT_EQ(opened ? ReadFile(m_opened) : std::string(), c.opened);
  }
  SupportWebPage = saved;
}

}  // namespace
