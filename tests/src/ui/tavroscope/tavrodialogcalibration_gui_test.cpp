// The calibration dialog under Xvfb against the fake driver: the waiting label while
// command 51 is held, the end codes of a calibration that succeeds or fails, the worker's
// own thread and its join when the dialog goes.
#include "tavrodialogcalibration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scannerio.h"
#include "servicedialog_fixture.h"

using namespace servicetest;

namespace {

class CalibrationDialogGuiTest : public ServiceDialogTest {
 protected:
  TavroDialogCalibration *Build() {
    auto *d = new TavroDialogCalibration(nullptr);
    d->m_timer.Stop();  // the test ticks by hand
    d->Show();
    return d;
  }
};

TEST_F(CalibrationDialogGuiTest, HeldCalibrationShowsTheDotsAndEndsDone) {
  m_fake.SetAnswer(ID_DoCalibration, 1);
  m_fake.Hold(ID_DoCalibration);
  TavroDialogCalibration *d = Build();
  EXPECT_EQ(CalibrationDialog, d);
  EXPECT_EQ(d->GetSize(), wxSize(400, 100));
  EXPECT_EQ(d->GetTitle(), "TavroScope5");
  EXPECT_EQ(d->m_pTextWait->GetPosition(), wxPoint(10, 20));
  EXPECT_EQ(d->m_pTextWait->GetLabel(), "Please wait");
  ASSERT_TRUE(WaitFor([&] { return m_fake.Waiting(ID_DoCalibration) == 1; }));
  Tick(d, d->m_timer);
  EXPECT_EQ(d->m_pTextWait->GetLabel(), "Calibrating.");
  Tick(d, d->m_timer);
  EXPECT_EQ(d->m_pTextWait->GetLabel(), "Calibrating...");
  EXPECT_TRUE(d->IsShown());
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/calibrationdialog.png"));

  m_fake.Release(ID_DoCalibration);
  ASSERT_TRUE(WaitFor([&] { return d->m_bEnd.load(); }));
  Tick(d, d->m_timer);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(d->GetReturnCode(), TavroDialogCalibration::kEndDone);
  // Command 51 came from the worker, not from the GUI thread.
  const auto calls = m_fake.CallsOf(ID_DoCalibration);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].thread, m_fake.ThreadTag());
  delete d;
  EXPECT_EQ(CalibrationDialog, nullptr);
}

TEST_F(CalibrationDialogGuiTest, EndCodes) {
  struct Case {
    const char *name;
    int result;
    int code;
  } cases[] = {
      {"a calibration before the first tick ends done at that tick", 1, TavroDialogCalibration::kEndDone},
      {"a failing command 51 ends failed", 0, TavroDialogCalibration::kEndFailed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_fake.SetAnswer(ID_DoCalibration, c.result);
    TavroDialogCalibration *d = Build();
    ASSERT_TRUE(WaitFor([&] { return d->m_bEnd.load(); }));
    EXPECT_EQ(d->m_pTextWait->GetLabel(), "Please wait");
    Tick(d, d->m_timer);
    EXPECT_EQ(d->m_pTextWait->GetLabel(), "Please wait");
    EXPECT_FALSE(d->IsShown());
    EXPECT_EQ(d->GetReturnCode(), c.code);
    delete d;
  }
}

TEST_F(CalibrationDialogGuiTest, TheDminFlagChangesTheText) {
  m_fake.SetAnswer(ID_DoCalibration, 1);
  m_fake.Hold(ID_DoCalibration);
  TavroDialogCalibration *d = Build();
  TheScanner->m_bDminBusy = 1;
  Tick(d, d->m_timer);
  EXPECT_EQ(d->m_pTextWait->GetLabel(), "Aligning on the film base.");
  TheScanner->m_bDminBusy = 0;
  Tick(d, d->m_timer);
  EXPECT_EQ(d->m_pTextWait->GetLabel(), "Calibrating...");
  m_fake.Release(ID_DoCalibration);
  delete d;
}

// Destroying the dialog waits for the worker: the destructor returns only after the held
// command was let go.
TEST_F(CalibrationDialogGuiTest, TheWorkerIsJoinedWhenTheDialogGoes) {
  m_fake.SetAnswer(ID_DoCalibration, 1);
  m_fake.Hold(ID_DoCalibration);
  TavroDialogCalibration *d = Build();
  ASSERT_TRUE(WaitFor([&] { return m_fake.Waiting(ID_DoCalibration) == 1; }));
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    wxMilliSleep(300);
    released = true;
    m_fake.Release(ID_DoCalibration);
  });
  delete d;
  EXPECT_TRUE(released);
  EXPECT_EQ(m_fake.Waiting(ID_DoCalibration), 0);
  EXPECT_EQ(CalibrationDialog, nullptr);
  releaser.join();
}

}  // namespace
