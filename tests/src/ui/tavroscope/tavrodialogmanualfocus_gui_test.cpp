// The manual focus dialog under Xvfb against the fake driver: command 15 at opening,
// the range by holder state, the slider and the text following each other, and what OK
// and Cancel send.
#include "tavrodialogmanualfocus.h"

#include <gtest/gtest.h>
#include <wx/stattext.h>

#include "maintimer.h"
#include "scannerio.h"
#include "servicedialog_fixture.h"

using namespace servicetest;

namespace {

// Keeps one dialog at a time against the fake driver. Holder 1 is the default, which gives the
// slider the range 1 to 25 unless a test changes it before building.
class ManualFocusGuiTest : public ServiceDialogTest {
 protected:
  void SetUp() override {
    ServiceDialogTest::SetUp();
    ManualFocusPosition = 0;
    HolderType = 1;
  }
  void TearDown() override {
    // The dialog goes before the base class tears down what it was built on. Deleting a null
    // pointer is harmless if a test built none.
    delete m_pDialog;
    HolderType = 0;
    ServiceDialogTest::TearDown();
  }
  // The answers are set before the constructor runs, because the dialog asks for the position
  // while opening. The pointer is overwritten, so a caller building again deletes the old dialog
  // first.
  TavroDialogManualFocus *Build(int driverPosition) {
    m_fake.SetAnswer(ID_GetFocusPosition, 1, &driverPosition, sizeof driverPosition);
    m_fake.SetAnswer(ID_SetFocusPosition, 1);
    m_pDialog = new TavroDialogManualFocus(nullptr);
    m_pDialog->Show();
    return m_pDialog;
  }
  // The event is processed at once, without the event loop, so its effects can be checked on the
  // next line.
  static void Click(wxWindow *owner, wxButton *button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    owner->GetEventHandler()->ProcessEvent(click);
  }
  // SetValue moves the slider without raising a scroll event, so the event a user's drag would
  // cause is sent by hand, after the value is in place.
  static void Drag(TavroDialogManualFocus *d, int value) {
    d->m_pSlider->SetValue(value);
    wxScrollEvent scroll(wxEVT_SCROLL_THUMBTRACK, d->m_pSlider->GetId(), value);
    scroll.SetEventObject(d->m_pSlider);
    d->GetEventHandler()->ProcessEvent(scroll);
  }
  wxString LabelAt(const wxPoint &at) {
    for (wxWindow *child : m_pDialog->GetChildren())
      if (auto *label = dynamic_cast<wxStaticText *>(child); label && label->GetPosition() == at)
        return label->GetLabel();
    return "(none)";
  }
  // The values of the set command in call order; an empty result means that nothing was sent.
  std::vector<int> Sent() {
    std::vector<int> values;
    for (const FakeControl::Call &c : m_fake.CallsOf(ID_SetFocusPosition)) values.push_back(c.value);
    return values;
  }

  TavroDialogManualFocus *m_pDialog = nullptr;
};

TEST_F(ManualFocusGuiTest, OpensAtTheDriversPositionInTheHoldersRange) {
  struct Case {
    const char *name;
    int holder;
    int max;
    const char *right;
  } cases[] = {{"holder 1", 1, 25, "25"}, {"holder 2", 2, 80, "80"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorded calls, so the count of one below holds for each round; Build then sets
    // the answers again.
    m_fake.Reset();
    HolderType = c.holder;
    delete m_pDialog;
    TavroDialogManualFocus *d = Build(12);
    EXPECT_EQ(m_fake.CallsOf(ID_GetFocusPosition).size(), 1u);
    EXPECT_EQ(ManualFocusPosition, 12);
    EXPECT_EQ(d->GetSize(), wxSize(330, 230));
    EXPECT_EQ(d->m_pSlider->GetMin(), 1);
    EXPECT_EQ(d->m_pSlider->GetMax(), c.max);
    EXPECT_EQ(d->m_pSlider->GetValue(), 12);
    EXPECT_EQ(d->m_pTextPosition->GetValue(), "12");
    // Under the slider's ends: at y 40, or just below the slider where it reaches further.
    const int y = std::max(40, d->m_pSlider->GetRect().GetBottom() + 1);
    EXPECT_EQ(LabelAt(wxPoint(30, y)), "1");
    EXPECT_EQ(LabelAt(wxPoint(210, y)), c.right);
  }
  // Taken after the loop, so the picture shows the dialog for holder 2.
  EXPECT_TRUE(SaveWindowScreenshot(m_pDialog, TAVRO_BINARY_DIR "/manualfocusdialog.png"));
}

TEST_F(ManualFocusGuiTest, OkSendsThePositionInTheSlidersRange) {
  // With the range 1 to 25, a typed 40 puts the slider at 25 and 25 is sent, while letters give
  // the lower end, 1. The text field is not corrected in either case.
  struct Case {
    const char *name;
    const char *typed;  // null: the slider is dragged to 7
    int slider, sent;
    const char *text;
  } cases[] = {
      {"40 on 1..25", "40", 25, 25, "40"},
      {"letters", "abc", 1, 1, "abc"},
      {"the slider at 7", nullptr, 7, 7, "7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_fake.Reset();
    delete m_pDialog;
    TavroDialogManualFocus *d = Build(12);
    if (c.typed)
      d->m_pTextPosition->SetValue(c.typed);
    else
      Drag(d, 7);
    EXPECT_EQ(d->m_pSlider->GetValue(), c.slider);
    EXPECT_EQ(d->m_pTextPosition->GetValue(), c.text);
    Click(d, d->m_pButtonOK);
    EXPECT_EQ(Sent(), std::vector<int>{c.sent});
    EXPECT_EQ(d->GetReturnCode(), TavroDialogManualFocus::kEndOk);
    EXPECT_EQ(d->m_pTextPosition->GetValue(), c.text);  // the typed text stays
  }
}

TEST_F(ManualFocusGuiTest, CancelSendsNothingAndKeepsTheValue) {
  TavroDialogManualFocus *d = Build(12);
  d->m_pTextPosition->SetValue("40");
  Click(d, d->m_pButtonCancel);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(d->GetReturnCode(), TavroDialogManualFocus::kEndCancel);
  // The typed 40 reaches the global unclamped, and Cancel does not bring back the 12 read at
  // opening.
  EXPECT_EQ(ManualFocusPosition, 40);
}

TEST_F(ManualFocusGuiTest, WithoutABoundEntryNothingIsSent) {
  // Unbinding comes before Build, so that the request at opening already finds no entry.
  Unbind();
  // 9 differs both from the 0 of the set-up and from the 12 the fake would answer, so finding it
  // again shows that opening left the value alone.
  ManualFocusPosition = 9;
  TavroDialogManualFocus *d = Build(12);
  EXPECT_EQ(ManualFocusPosition, 9);
  Click(d, d->m_pButtonOK);
  EXPECT_TRUE(m_fake.CallsOf(ID_GetFocusPosition).empty());
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
