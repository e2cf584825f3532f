// The multi-prescan setup dialog under Xvfb: its layout from the client size, OK with the
// current frame and with typed entries, a rejected entry (field emptied, the message box,
// nothing kept) followed by a corrected one or by Cancel.
#include "tavrodialogmultiprescan.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "framelistparse.h"
#include "msgbox.h"
#include "servicedialog_fixture.h"

using namespace servicetest;

namespace {

// Drives the multi-prescan setup dialog without a user: each test builds it, fills its controls,
// sends button clicks straight to its event handler, and then reads the window state, the return
// code and m_FrameList. Entries are typed as 1-based frame numbers and come back as 0-based
// indices. The fixture holds one dialog at a time in m_pDialog. Build overwrites that pointer
// without freeing the old dialog, so a test that builds again must delete m_pDialog first;
// TearDown deletes the last one before the base fixture is taken down.
class MultiPrescanGuiTest : public ServiceDialogTest {
 protected:
  void TearDown() override {
    delete m_pDialog;
    ServiceDialogTest::TearDown();
  }
  TavroDialogMultiPrescanSetup *Build() {
    m_pDialog = new TavroDialogMultiPrescanSetup(nullptr);
    m_pDialog->Show();
    return m_pDialog;
  }
  // Sends the button event to the dialog synchronously, so its handler has finished when Click
  // returns and the caller can check the result at once, with no event loop running.
  void Click(wxButton *button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    m_pDialog->GetEventHandler()->ProcessEvent(click);
  }
  // Types an entry and presses OK.
  void Enter(const std::string &text) {
    m_pDialog->m_pTextRange->SetValue(wxString::FromUTF8(text));
    Click(m_pDialog->m_pButtonOK);
  }

  TavroDialogMultiPrescanSetup *m_pDialog = nullptr;
};

TEST_F(MultiPrescanGuiTest, LayoutFollowsTheClientSizeAndTheRadioWidth) {
  TavroDialogMultiPrescanSetup *d = Build();
  EXPECT_EQ(d->GetSize(), wxSize(700, 230));
  EXPECT_EQ(d->GetTitle(), "TavroScope5");
  EXPECT_FALSE(d->HasFlag(wxCLOSE_BOX));
  const wxSize client = d->GetClientSize();
  // The radio button's width depends on its label and font, so it is measured and the expected
  // positions are derived from it.
  const int rw = d->m_pRadioSetRange->GetSize().GetWidth();
  EXPECT_EQ(d->m_pRadioCurrentFrame->GetPosition(), wxPoint(30, 40));
  EXPECT_EQ(d->m_pRadioSetRange->GetPosition(), wxPoint(30, 80));
  EXPECT_TRUE(d->m_pRadioSetRange->GetValue());
  EXPECT_FALSE(d->m_pRadioCurrentFrame->GetValue());
  EXPECT_EQ(d->m_pTextRange->GetPosition(), wxPoint(rw + 40, 80));
  // The field starts 10 pixels after the radio button (30 + rw + 10 = rw + 40) and stops 20 pixels
  // before the client edge, which leaves client width - rw - 60.
  EXPECT_EQ(d->m_pTextRange->GetSize().GetWidth(), client.GetWidth() - rw - 60);
  EXPECT_TRUE(d->m_pTextRange->GetValue().empty());
  EXPECT_EQ(d->m_pButtonOK->GetPosition(), wxPoint(80, 160));
  EXPECT_EQ(d->m_pButtonCancel->GetPosition(), wxPoint(520, 160));
  // The frame box and the hint have no member here, so they are found by type among the children.
  // The two flags make the test fail if either is missing, since the checks inside the loop would
  // then not run at all.
  bool box = false, hint = false;
  for (wxWindow *child : d->GetChildren()) {
    if (auto *b = dynamic_cast<wxStaticBox *>(child)) {
      box = true;
      EXPECT_EQ(b->GetPosition(), wxPoint(1, 0));
      EXPECT_EQ(b->GetSize(), wxSize(client.GetWidth() - 2, client.GetHeight() - 40));
      EXPECT_EQ(b->GetLabel(), "Set Range");
    } else if (auto *t = dynamic_cast<wxStaticText *>(child)) {
      hint = true;
      EXPECT_EQ(t->GetPosition(), wxPoint(rw + 40, 120));
      EXPECT_EQ(t->GetLabel(), "Custom");
    }
  }
  EXPECT_TRUE(box && hint);
  EXPECT_TRUE(d->m_FrameList.empty());
  d->m_pTextRange->SetValue("1,3,5-8");
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/multiprescandialog.png"));
}

// The scanner's frame index is already 0-based and goes into the list unchanged: 4 stays 4,
// whereas a typed 4 would become 3.
TEST_F(MultiPrescanGuiTest, CurrentFrameTakesTheFilmIndex) {
  TheScanner->m_nFrameIndex = 4;
  TavroDialogMultiPrescanSetup *d = Build();
  d->m_pRadioCurrentFrame->SetValue(true);
  d->m_pTextRange->SetValue("7-9");  // not read
  Click(d->m_pButtonOK);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(d->GetReturnCode(), TavroDialogMultiPrescanSetup::kEndOk);
  EXPECT_EQ(d->m_FrameList, (std::vector<int>{4}));
}

// Entries the dialog accepts. Each token adds its frames in the order typed, less one, so "1-3,2"
// gives 0, 1, 2 and then 1 again. Tokens that hold no usable number add nothing and raise no
// message: "abc" still closes the dialog with kEndOk, with an empty list.
TEST_F(MultiPrescanGuiTest, OkWithAnEntry) {
  struct Case {
    const char *name;
    const char *text;
    std::vector<int> frames;
  } cases[] = {
      {"singles and a range", "1,3,5-7", {0, 2, 4, 5, 6}},
      {"duplicates kept", "1-3,2", {0, 1, 2, 1}},
      {"empty tokens", ",,2,", {1}},
      {"zero", "0", {}},
      {"letters", "abc", {}},
      {"a blank before the number", " 5", {}},
      {"no upper end", "3-", {}},
      {"upper end below the lower one", "8-5", {}},
      {"single frame above 100", "150", {149}},
      {"plus sign", "+4", {3}},
      {"single frame beyond the int range", "99999999999", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tavro::msgbox::Recorder boxes;
    delete m_pDialog;
    Build();
    Enter(c.text);
    EXPECT_FALSE(m_pDialog->IsShown());
    EXPECT_EQ(m_pDialog->GetReturnCode(), TavroDialogMultiPrescanSetup::kEndOk);
    EXPECT_EQ(m_pDialog->m_FrameList, c.frames);
    EXPECT_TRUE(boxes.Requests().empty());
  }
}

TEST_F(MultiPrescanGuiTest, RejectedEntryClearsTheFieldAndKeepsTheDialogOpen) {
  // The limits apply to the ends of a range: "95-101" is refused, although a single 150 is
  // accepted in the test above. One bad range discards the whole entry, so in "2,0-5" the valid 2
  // is dropped too.
  struct Case {
    const char *name;
    std::string text;
    const char *message;
  } cases[] = {
      {"no lower end", "-3", kFrameListBelowMinimum},
      {"upper end above 100", "95-101", kFrameListAboveMaximum},
      {"upper end beyond the int range", "1-99999999999", kFrameListAboveMaximum},
      {"a rejection after good tokens", "2,0-5", kFrameListBelowMinimum},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tavro::msgbox::Recorder boxes;
    delete m_pDialog;
    Build();
    Enter(c.text);
    EXPECT_TRUE(m_pDialog->IsShown());
    EXPECT_TRUE(m_pDialog->m_pTextRange->GetValue().empty());
    EXPECT_TRUE(m_pDialog->m_FrameList.empty());
    const auto requests = boxes.Requests();
    // A fatal check, because requests[0] is read next and would be out of bounds if no box had
    // been requested.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, c.message);
    EXPECT_EQ(requests[0].caption, "Message");
    EXPECT_EQ(requests[0].style, tavro::msgbox::kOk);
  }
}

TEST_F(MultiPrescanGuiTest, AfterARejection) {
  tavro::msgbox::Recorder boxes;
  {
    SCOPED_TRACE("a corrected entry keeps only its own frames");
    Build();
    Enter("2,0-5");
    ASSERT_TRUE(m_pDialog->IsShown());
    Enter("2,1-5");
    EXPECT_FALSE(m_pDialog->IsShown());
    // The 2 gives 1 and the range 1-5 gives 0 to 4. Had the 2 of the rejected entry survived, the
    // list would begin with an additional 1.
    EXPECT_EQ(m_pDialog->m_FrameList, (std::vector<int>{1, 0, 1, 2, 3, 4}));
  }
  {
    SCOPED_TRACE("Cancel leaves the list empty");
    delete m_pDialog;
    Build();
    Enter("95-101");
    Click(m_pDialog->m_pButtonCancel);
    EXPECT_FALSE(m_pDialog->IsShown());
    EXPECT_EQ(m_pDialog->GetReturnCode(), TavroDialogMultiPrescanSetup::kEndCancel);
    EXPECT_TRUE(m_pDialog->m_FrameList.empty());
  }
  {
    SCOPED_TRACE("a long entry");
    delete m_pDialog;
    Build();
    std::string text;
    while (text.size() < 100000) text += "7,";
    // The toolkit's field may hold fewer characters than were typed.
    m_pDialog->m_pTextRange->SetValue(text);
    // The expected count is worked out from what the field really holds, not from the length of
    // the text passed in.
    const size_t held = m_pDialog->m_pTextRange->GetValue().length();
    ASSERT_GT(held, 1000u);
    Click(m_pDialog->m_pButtonOK);
    EXPECT_FALSE(m_pDialog->IsShown());
    // The text alternates "7" and ",", so the number of sevens is half the length rounded up: 1001
    // characters hold 501, 1000 hold 500. Duplicates are kept, so each seven adds one entry.
    EXPECT_EQ(m_pDialog->m_FrameList.size(), (held + 1) / 2);
    EXPECT_EQ(m_pDialog->m_FrameList.front(), 6);
  }
}

TEST_F(MultiPrescanGuiTest, RunReturnsTheListOfTheModalDialog) {
  tavro::msgbox::Recorder boxes;
  // A value that differs from the typed frames: if the current frame were taken by mistake, the
  // result would be {2}.
  TheScanner->m_nFrameIndex = 2;
  // The dialog shows modally; the first idle moment presses its buttons.
  wxTheApp->CallAfter([] {
    // RunMultiPrescanSetup creates its own dialog and blocks until it closes, so the queued call
    // has to look it up among the top-level windows; m_pDialog stays null in this test.
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<TavroDialogMultiPrescanSetup *>(w)) {
        d->m_pTextRange->SetValue("4,6-7");
        wxCommandEvent click(wxEVT_BUTTON, d->m_pButtonOK->GetId());
        click.SetEventObject(d->m_pButtonOK);
        d->GetEventHandler()->ProcessEvent(click);
      }
  });
  EXPECT_EQ(RunMultiPrescanSetup(nullptr), (std::vector<int>{3, 5, 6}));
}

}  // namespace
