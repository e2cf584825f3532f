// The exposure dialog under Xvfb: the stored values shown, Reset and Close storing the
// neutral values into the settings and the status strip, and what the close box keeps.
#include "tavrodialogexposure.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "setupdialog_fixture.h"
#include "controlsizes_fixture.h"
#include "tavrotoolstatus.h"

using namespace setuptest;

namespace {

class ExposureGuiTest : public SetupDialogTest {
 protected:
  void SetUp() override {
    SetupDialogTest::SetUp();
    ExposureR = 120;
    ExposureG = 100;
    ExposureB = 80;
    m_pFrame = new wxFrame(nullptr, wxID_ANY, "main", wxDefaultPosition, wxSize(960, 60));
    m_pStatus = new TavroToolStatus(m_pFrame, wxPoint(0, 0), wxSize(960, 24));
    m_pFrame->Show();
    m_pDialog = new TavroDialogExposureSetting(m_pFrame);
    m_pDialog->Show();
  }
  void TearDown() override {
    m_pDialog->Destroy();
    m_pFrame->Destroy();
    PumpEvents(20);
    SetupDialogTest::TearDown();
  }
  void Slide(wxSlider *slider, int value) {
    slider->SetValue(value);
    wxScrollEvent event(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), value);
    event.SetEventObject(slider);
    slider->GetEventHandler()->ProcessEvent(event);
  }
  wxString StatusExposure() const { return m_pStatus->Field(StatusField::Exposure)->GetValue(); }
  wxFrame *m_pFrame = nullptr;
  TavroToolStatus *m_pStatus = nullptr;
  TavroDialogExposureSetting *m_pDialog = nullptr;
};

TEST_F(ExposureGuiTest, ShowsTheStoredValues) {
  EXPECT_EQ(m_pDialog->GetSize(), wxSize(330, 230));
  EXPECT_TRUE(m_pDialog->HasFlag(wxCLOSE_BOX));
  const struct {
    wxSlider *slider;
    wxTextCtrl *box;
    int value, y;
  } rows[] = {{m_pDialog->m_pSliderR, m_pDialog->m_pTextR, 120, 40},
              {m_pDialog->m_pSliderG, m_pDialog->m_pTextG, 100, 70},
              {m_pDialog->m_pSliderB, m_pDialog->m_pTextB, 80, 100}};
  // Each slider at (30, y), or just below the one above where that one is taller than
  // the rows' pitch.
  int below = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.y);
    EXPECT_EQ(r.slider->GetValue(), r.value);
    EXPECT_EQ(r.slider->GetMin(), 50);
    EXPECT_EQ(r.slider->GetMax(), 200);
    EXPECT_EQ(r.slider->GetPosition(), wxPoint(30, std::max(r.y, below)));
    below = r.slider->GetRect().GetBottom() + 1;
    EXPECT_EQ(r.box->GetValue(), wxString::Format("%d", r.value));
    EXPECT_FALSE(r.box->IsEditable());
  }
  EXPECT_TRUE(SaveWindowScreenshot(m_pDialog, TAVRO_BINARY_DIR "/exposuredialog.png"));
}

TEST_F(ExposureGuiTest, ResetThenCloseStoresNeutralValues) {
  Slide(m_pDialog->m_pSliderG, 150);
  EXPECT_EQ(m_pDialog->m_pTextG->GetValue(), "150");
  Click(m_pDialog->m_pButtonReset);
  for (wxTextCtrl *box : {m_pDialog->m_pTextR, m_pDialog->m_pTextG, m_pDialog->m_pTextB})
    EXPECT_EQ(box->GetValue(), "100");
  EXPECT_EQ(ExposureR, 120);  // Reset stores nothing
  Click(m_pDialog->m_pButtonClose);
  EXPECT_EQ(m_pDialog->GetReturnCode(), 0);
  EXPECT_FALSE(m_pDialog->IsShown());
  EXPECT_EQ(ExposureR, 100);
  EXPECT_EQ(ExposureG, 100);
  EXPECT_EQ(ExposureB, 100);
  EXPECT_EQ(StatusExposure(), "Exposure R:100% G:100% B:100%");
}

TEST_F(ExposureGuiTest, MovedSliderThenCloseBoxStoresNothing) {
  const wxString before = StatusExposure();
  Slide(m_pDialog->m_pSliderR, 60);
  EXPECT_EQ(m_pDialog->m_pTextR->GetValue(), "60");
  m_pDialog->Close();  // the close box
  EXPECT_EQ(ExposureR, 120);
  EXPECT_EQ(ExposureG, 100);
  EXPECT_EQ(ExposureB, 80);
  EXPECT_EQ(StatusExposure(), before);
}

// Built in each of the four languages, every control of the dialog is at least its best
// size: no text cut.
TEST_F(ExposureGuiTest, EveryControlShowsItsWholeTextInEveryLanguage) {
  for (const char *language : LanguageNames) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(UseShippedLanguage(language));
    m_pDialog->Destroy();
    PumpEvents(20);
    m_pDialog = new TavroDialogExposureSetting(m_pFrame);
    m_pDialog->Show();
    PumpEvents(100);
    for (const std::string &control : UndersizedControls(m_pDialog)) ADD_FAILURE() << control;
  }
}

}  // namespace
