// The film index dialog and the manual film mode notice under Xvfb against the fake
// driver: the index command 38 sent for each typed number under the scanner lock, the
// request checks and a refused command ending cancelled, Cancel sending nothing; the
// notice's layout and its check box writing DontRemindMeFilmMsg at once.
#include "tavrodialogfilmindex.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/stattext.h>

#include <functional>
#include <string>

#include "scannerio.h"
#include "servicedialog_fixture.h"
#include "tavrodialogfilmmanual.h"

using namespace servicetest;

namespace {

// Fixture for the film index dialog. It holds one dialog at a time in m_pDialog and gives the
// global TheScanner a device descriptor of its own, so a test can reach the fake driver or break
// one link of that path first.
class FilmIndexGuiTest : public ServiceDialogTest {
 protected:
  void SetUp() override {
    ServiceDialogTest::SetUp();
    TheScanner->m_pDevice = &m_device;
    m_fake.SetAnswer(ID_SetFilmIndex, 1);
  }
  // Also called by hand between cases, so it has to leave a state that SetUp can start from. The
  // pointer is cleared after the delete because the next Build or TearDown deletes it again.
  void TearDown() override {
    delete m_pDialog;
    m_pDialog = nullptr;
    // The global scanner outlives the fixture, so it must not keep the address of m_device.
    TheScanner->m_pDevice = nullptr;
    ServiceDialogTest::TearDown();
  }
  // Deletes the dialog of the previous call, so a pointer returned earlier is dead afterwards. Set
  // the scanner's frame index before calling: the dialog fills its box from it.
  TavroDialogFilmIndex *Build() {
    delete m_pDialog;
    m_pDialog = new TavroDialogFilmIndex(nullptr);
    m_pDialog->Show();
    return m_pDialog;
  }
  // Runs the handler synchronously, so the expectations can follow directly. Needs a dialog from
  // Build.
  void Click(wxButton *button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    m_pDialog->GetEventHandler()->ProcessEvent(click);
  }
  std::string Log() { return TestHome::ReadFile(m_work / "Debug.log"); }

  ScannerDescriptor m_device{};
  TavroDialogFilmIndex *m_pDialog = nullptr;
};

TEST_F(FilmIndexGuiTest, LayoutAndTheHoldersFrame) {
  // The index counts from zero and the box from one, so 5 is shown as "6".
  TheScanner->m_nFrameIndex = 5;
  TavroDialogFilmIndex *d = Build();
  // The box at (200, 30), or right after the message where that reaches further; the
  // dialog as wide as it then needs.
  int end = 0;
  // The message has no member to reach it by, so it is found by its position. GetRight is the last
  // pixel inside the rectangle, hence the + 1 for the first free one.
  for (wxWindow *w : d->GetChildren())
    if (auto *t = dynamic_cast<wxStaticText *>(w); t && t->GetPosition() == wxPoint(10, 30))
      end = t->GetRect().GetRight() + 1;
  // A message ending at pixel 229 gives end = 230 and puts the box there, with a client width of
  // at least 270; one ending at 150 leaves the box at 200.
  const int boxX = std::max(200, end);
  EXPECT_GE(d->GetClientSize().GetWidth(), boxX + 40);
  EXPECT_GE(d->GetSize().GetWidth(), 300);
  EXPECT_EQ(d->GetSize().GetHeight(), 130);
  EXPECT_EQ(d->GetTitle(), "TavroScope5");
  EXPECT_EQ(d->m_pTextFrame->GetValue(), "6");
  EXPECT_EQ(d->m_pTextFrame->GetPosition(), wxPoint(boxX, 30));
  EXPECT_EQ(d->m_pTextFrame->GetSize().GetWidth(), 40);
  EXPECT_EQ(d->m_pButtonOK->GetPosition(), wxPoint(100, 70));
  EXPECT_EQ(d->m_pButtonCancel->GetPosition(), wxPoint(200, 70));
}

TEST_F(FilmIndexGuiTest, OkSendsTheZeroBasedIndex) {
  // The index is the typed number less one and never below 0: "12" gives 11, while "0", "-5",
  // "abc" and an empty box give 0. A number too large for an int counts as 2147483647, which gives
  // 2147483646.
  struct Case {
    const char *text;
    int index;
  } cases[] = {{"1", 0}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"12", 11}, {"", 0}, {"99999999999", 2147483646}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Each case counts its own commands from zero; the accepting answer is set again after the
    // reset.
    m_fake.Reset();
    m_fake.SetAnswer(ID_SetFilmIndex, 1);
    TavroDialogFilmIndex *d = Build();
    d->m_pTextFrame->SetValue(c.text);
    Click(d->m_pButtonOK);
    EXPECT_FALSE(d->IsShown());
    EXPECT_EQ(d->GetReturnCode(), TavroDialogFilmIndex::kEndOk);
    const auto calls = m_fake.CallsOf(ID_SetFilmIndex);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, c.index);
    EXPECT_NE(Log().find("message :SetFilmIndex-ok"), std::string::npos);
  }
  EXPECT_TRUE(TheScanner->Mutex().TryLock()) << "the lock is released";
  // Gives back the lock that the successful TryLock above has just taken.
  TheScanner->Mutex().Unlock();
}

TEST_F(FilmIndexGuiTest, NoCommandOrARefusedOneEndsCancelled) {
  // The first three cases stop before the driver, so nothing is sent; the refused command does
  // reach it and counts as one.
  struct Case {
    const char *name;
    std::function<void()> arrange;
    const char *line;
    size_t sent;
  } cases[] = {
      {"no library", [] { TheScanner->m_Library.Unload(); }, "error :Don't Load DLL Library", 0},
      {"no entry", [this] { Unbind(); }, "error :!m_pFunc", 0},
      {"no device", [] { TheScanner->m_pDevice = nullptr; }, "error :!m_pDevice", 0},
      {"refused",
       [this] {
         // The log prints the code in decimal: 0x20503 is 131072 + 1283 = 132355.
         const uint32_t code = 0x20503;
         m_fake.SetAnswer(ID_SetFilmIndex, 0);
         m_fake.SetAnswer(ID_GetLastError, 1, &code, sizeof code);
       },
       "error :Error Code = 132355", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each arrangement damages the fixture (library unloaded, entry unbound, device gone), so
    // every case starts from a fresh one. The pair keeps the framework's own SetUp and TearDown
    // balanced.
    TearDown();
    SetUp();
    c.arrange();
    TavroDialogFilmIndex *d = Build();
    d->m_pTextFrame->SetValue("3");
    Click(d->m_pButtonOK);
    EXPECT_FALSE(d->IsShown());
    EXPECT_EQ(d->GetReturnCode(), TavroDialogFilmIndex::kEndCancel);
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    EXPECT_EQ(Log().find("SetFilmIndex-ok"), std::string::npos);
    EXPECT_EQ(m_fake.CallsOf(ID_SetFilmIndex).size(), c.sent);
  }
}

TEST_F(FilmIndexGuiTest, CancelSendsNothing) {
  TavroDialogFilmIndex *d = Build();
  d->m_pTextFrame->SetValue("4");
  Click(d->m_pButtonCancel);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(d->GetReturnCode(), TavroDialogFilmIndex::kEndCancel);
  EXPECT_TRUE(m_fake.CallsOf(ID_SetFilmIndex).empty());
}

// Fixture for the manual film notice. The settings it touches are globals, so they are put back to
// keep one test from deciding the next.
class FilmManualModeMsgGuiTest : public ServiceDialogTest {
 protected:
  void SetUp() override {
    ServiceDialogTest::SetUp();
    DontRemindMeFilmMsg = false;
  }
  void TearDown() override {
    DontRemindMeFilmMsg = false;
    FilmTypeIndex = 0;
    ServiceDialogTest::TearDown();
  }
  // SetValue sends no event in wxWidgets, so the click is built by hand, with the new state in its
  // int as a real one would carry.
  static void Toggle(TavroDialogFilmManualModeMsg *d) {
    d->m_pCheckRemind->SetValue(!d->m_pCheckRemind->GetValue());
    wxCommandEvent click(wxEVT_CHECKBOX, d->m_pCheckRemind->GetId());
    click.SetEventObject(d->m_pCheckRemind);
    click.SetInt(d->m_pCheckRemind->GetValue());
    d->GetEventHandler()->ProcessEvent(click);
  }
  static void Ok(TavroDialogFilmManualModeMsg *d) {
    wxCommandEvent click(wxEVT_BUTTON, d->m_pButtonOK->GetId());
    click.SetEventObject(d->m_pButtonOK);
    d->GetEventHandler()->ProcessEvent(click);
  }
};

TEST_F(FilmManualModeMsgGuiTest, Layout) {
  TavroDialogFilmManualModeMsg d(nullptr);
  d.Show();
  EXPECT_EQ(d.GetSize(), wxSize(700, 220));
  EXPECT_EQ(d.GetTitle(), "TavroScope5");
  EXPECT_EQ(d.m_pButtonOK->GetPosition(), wxPoint(494, 133));
  // 155 x 33, or as tall as its text needs.
  EXPECT_EQ(d.m_pButtonOK->GetSize(), wxSize(155, std::max(33, d.m_pButtonOK->GetBestSize().GetHeight())));
  EXPECT_EQ(d.m_pCheckRemind->GetPosition(), wxPoint(30, 144));
  EXPECT_EQ(d.m_pCheckRemind->GetLabel(), "Don't remind me again");
  EXPECT_FALSE(d.m_pCheckRemind->GetValue());
  // Without this flag the checks in the loop would pass unnoticed if the notice had no text at
  // all.
  bool text = false;
  for (wxWindow *child : d.GetChildren())
    if (auto *t = dynamic_cast<wxStaticText *>(child)) {
      text = true;
      EXPECT_EQ(t->GetPosition(), wxPoint(30, 30));
      EXPECT_EQ(t->GetLabel(), "Manual film mode: move the film by hand to the frame you want to scan.");
    }
  EXPECT_TRUE(text);
  EXPECT_TRUE(SaveWindowScreenshot(&d, TAVRO_BINARY_DIR "/filmmanualmodemsg.png"));
}

TEST_F(FilmManualModeMsgGuiTest, CheckBoxWritesTheSettingAtOnce) {
  struct Case {
    const char *name;
    int toggles;
    bool after;
  } cases[] = {{"untouched", 0, false}, {"ticked", 1, true}, {"ticked and unticked", 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DontRemindMeFilmMsg = false;
    TavroDialogFilmManualModeMsg d(nullptr);
    d.Show();
    for (int i = 0; i < c.toggles; ++i) {
      Toggle(&d);
      // Checked after each toggle, so a setting stored only by OK would fail here.
      EXPECT_EQ(DontRemindMeFilmMsg, d.m_pCheckRemind->GetValue()) << "before OK";
    }
    Ok(&d);
    EXPECT_FALSE(d.IsShown());
    EXPECT_EQ(d.GetReturnCode(), TavroDialogFilmManualModeMsg::kEnd);
    EXPECT_EQ(DontRemindMeFilmMsg, c.after);
  }
}

TEST_F(FilmManualModeMsgGuiTest, ShownOnlyForManualFilmOnModel93) {
  // The first row meets all the conditions: model 93, film type 2 and no earlier tick. Each
  // further row changes just one of them, and that alone keeps the notice away.
  struct Case {
    const char *name;
    int model, filmType;
    bool dontRemind, shown;
  } cases[] = {
      {"model 93, black and white", 93, 2, false, true},
      {"not again once ticked", 93, 2, true, false},
      {"negative film", 93, 1, false, false},
      {"another model", 95, 2, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FilmTypeIndex = c.filmType;
    DontRemindMeFilmMsg = c.dontRemind;
    int seen = 0;
    // The notice shows modally: the first idle moment presses its OK.
    wxTheApp->CallAfter([&seen] {
      // The function creates the notice itself and hands out no pointer, so it is looked up among
      // the top-level windows.
      for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<TavroDialogFilmManualModeMsg *>(w)) {
          ++seen;
          Ok(d);
        }
    });
    // Blocks while the notice is up, so the press of OK has to be queued beforehand.
    EXPECT_EQ(ShowFilmManualModeMsgIfDue(nullptr, c.model), c.shown);
    // When no notice was due, no modal loop has run the queued call. It is flushed here, while the
    // seen variable it refers to still exists, and must find no notice.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(seen, c.shown ? 1 : 0);
  }
}

}  // namespace
