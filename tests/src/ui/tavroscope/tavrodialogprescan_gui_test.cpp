// The prescan progress dialog under Xvfb, with a test worker in place of the prescan
// thread: its ticks, its end and what its destruction makes of the prescan.
#include "tavrodialogprescan.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "progressdialog_fixture.h"
#include "controlsizes_fixture.h"
#include "progressmodel.h"
#include "tavroimage.h"

namespace fs = std::filesystem;
using namespace progresstest;

namespace {

class PrescanDialogTest : public ProgressDialogTest {
 protected:
  void SetUp() override {
    ProgressDialogTest::SetUp();
    DebugFlag = 0;
    AutoCrop[1] = false;
  }
  void TearDown() override {
    Script().release = true;
    delete m_pDialog;
    TavroDialogPrescan::SetStripActions(nullptr, nullptr);
    ProgressDialogTest::TearDown();
  }
  TavroDialogPrescan *Build() {
    m_pDialog = new TavroDialogPrescan(nullptr);
    m_pDialog->m_timer.Stop();  // the test ticks by hand
    m_pDialog->Show();
    return m_pDialog;
  }
  // Destroys the dialog now (the completion or the clean-up runs).
  void Destroy() {
    delete m_pDialog;
    m_pDialog = nullptr;
  }
  void WriteRaw(const std::string &name) { WriteFile(WorkFolder / name, std::string(120 * 80 * 3, '\x60')); }
  void AddOldImage(int holderKey) {
    auto image = std::make_unique<TavroImage>();
    image->m_nHolderKey = holderKey;
    ImageList.push_back(std::move(image));
    CurrentImageIndex = static_cast<int>(ImageList.size()) - 1;
  }

  TavroDialogPrescan *m_pDialog = nullptr;
};

TEST_F(PrescanDialogTest, LayoutAndTheStartIndex) {
  TheScanner->m_nFrameIndex = 2;
  TavroDialogPrescan *d = Build();
  EXPECT_EQ(d->GetSize(), wxSize(500, 140));
  EXPECT_EQ(d->GetTitle(), "Prescan");
  EXPECT_EQ(d->m_nStartFrameIndex, 2);
  EXPECT_FALSE(d->m_pButtonCancel->IsEnabled());
  // The gauge ends up centred both ways, whatever its first position.
  const wxSize client = d->GetClientSize(), gauge = d->m_pGauge->GetSize();
  EXPECT_NEAR(d->m_pGauge->GetPosition().x, (client.GetWidth() - gauge.GetWidth()) / 2, 1);
  EXPECT_NEAR(d->m_pGauge->GetPosition().y, (client.GetHeight() - gauge.GetHeight()) / 2, 1);
  EXPECT_EQ(StartedWorkers(), 1);
}

// How a prescan ends: its code, and what the destructor makes of it.
TEST_F(PrescanDialogTest, EndsAndCompletesOrCleansUp) {
  struct Case {
    const char *name;
    bool cancel, fail, processingCancel;
    int code;
    bool image;
    const char *noted;    // the cause the run noted
    const char *message;  // the message the end shows, if any
  } cases[] = {
      {"cancelled with Yes", true, false, false, progress::kCancelled, false, nullptr, nullptr},
      // Stopped with no cause noted and no message of its own: the driver's word and the step.
      {"stopped by a scanner error", false, true, false, progress::kCancelled, false, nullptr,
       "The prescan failed."},
      {"stopped with its cause noted", false, true, false, progress::kCancelled, false,
       "the scanner reported error 0xB0006", "The prescan failed: the scanner reported error 0xB0006."},
      {"ProcessingCancel plays no part", false, false, true, progress::kCompleted, true, nullptr, nullptr},
      {"completed", false, false, false, progress::kCompleted, true, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearImageList();
    CurrentImageIndex = -1;
    ScanCancel = 0;
    TheScanner->m_bCancel = 0;
    Script().release = false;
    Script().fail = c.fail;
    WriteRaw("preview_final.raw");
    WriteRaw("temp.raw");
    TavroDialogPrescan *d = Build();
    StepCancel = c.processingCancel;  // after the set-up, which clears it
    ScanProgress = 30;
    SetStatusText("Prescanning");
    Tick(d);
    EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Prescanning");
    if (c.cancel) {
      CancelAndAnswer(d, true);
      EXPECT_EQ(TheScanner->m_bCancel, 1);
      EXPECT_EQ(ScanCancel, 1);
      EXPECT_EQ(StepCancel, 0);  // the prescan's cancel leaves it alone
      EXPECT_FALSE(d->m_pButtonCancel->IsEnabled());
    }
    if (c.noted) NoteRunFailure(c.noted);
    NewRecorder();
    Script().release = true;
    TickUntilEnded(d);
    EXPECT_FALSE(d->IsShown());
    EXPECT_EQ(d->GetReturnCode(), c.code);
    EXPECT_EQ(m_recorder->Count(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_TRUE(Requested(c.message));
    }
    Destroy();
    EXPECT_EQ(ImageList.size(), c.image ? 1u : 0u);
    EXPECT_EQ(fs::exists(WorkFolder / "temp.raw"), c.image);
    EXPECT_EQ(fs::exists(WorkFolder / "preview_final.raw"), c.image);
    if (c.image) {
      EXPECT_EQ(ImageList[0]->m_imgLoaded.GetWidth(), 120);
      EXPECT_EQ(ImageList[0]->m_imgLoaded.GetHeight(), 80);
    }
  }
}

// A completed prescan empties the strip first when a new strip is due, and adds its
// image at the holder position read when the dialog opened.
TEST_F(PrescanDialogTest, CompletionClearsTheStripFirstAndAddsAtTheStartIndex) {
  for (bool newStrip : {true, false}) {
    SCOPED_TRACE(newStrip ? "new strip" : "same strip");
    ClearImageList();
    AddOldImage(0);
    AddOldImage(1);
    NewStripPending = newStrip;
    std::vector<std::string> calls;
    TavroDialogPrescan::SetStripActions(
        [&calls] {
          calls.push_back("clear with " + std::to_string(ImageList.size()));
          CurrentImageIndex = -1;
          ClearImageList();
        },
        [&calls] { calls.push_back("refresh with " + std::to_string(ImageList.size())); });
    WriteRaw("preview_final.raw");
    TheScanner->m_nFrameIndex = 3;
    Script().release = false;
    TavroDialogPrescan *d = Build();
    TheScanner->m_nFrameIndex = 5;  // the holder moves meanwhile
    Script().release = true;
    TickUntilEnded(d);
    EXPECT_EQ(d->GetReturnCode(), progress::kCompleted);
    Destroy();
    const std::vector<std::string> expected = newStrip
                                                  ? std::vector<std::string>{"clear with 2", "refresh with 1"}
                                                  : std::vector<std::string>{"refresh with 3"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(NewStripPending, 0);
    ASSERT_FALSE(ImageList.empty());
    EXPECT_EQ(ImageList.back()->m_nHolderKey, 3);
    EXPECT_EQ(CurrentImageIndex, static_cast<int>(ImageList.size()) - 1);
  }
}

TEST_F(PrescanDialogTest, PrescanFinishedWhileTheConfirmationIsOpenEndsAtTheNextTick) {
  TavroDialogPrescan *d = Build();
  ScanProgress = 10;
  Tick(d);
  CancelAndAnswer(d, false, [](TavroDialogProgressBase *owner) {
    Script().release = true;
    for (int i = 0; i < 200 && !owner->Done(); ++i) wxMilliSleep(5);
    ASSERT_TRUE(owner->Done());
    Tick(owner);
    EXPECT_TRUE(owner->IsShown());
  });
  EXPECT_EQ(ScanCancel, 0);
  Tick(d);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(d->GetReturnCode(), progress::kCompleted);
}

// The waiting text goes into StatusText only when its mutex is free at once; the line
// shows it in any case.
TEST_F(PrescanDialogTest, WaitingTextSkipsABusyStatusMutex) {
  TavroDialogPrescan *d = Build();
  SetStatusText("held");
  std::mutex m;
  std::condition_variable cv;
  bool locked = false, release = false;
  std::thread holder([&] {
    StatusTextMutex.Lock();
    {
      std::unique_lock<std::mutex> lock(m);
      locked = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    StatusTextMutex.Unlock();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return locked; });
  }
  Tick(d);
  EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Calibrating.");
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_EQ(GetStatusText(), "held");
  Tick(d);
  EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Calibrating..");
  EXPECT_EQ(GetStatusText(), "Calibrating..");
}

// Built in each of the four languages, every control of the prescan progress dialog is at
// least its best size: no text cut.
TEST_F(PrescanDialogTest, EveryControlShowsItsWholeTextInEveryLanguage) {
  for (const char *language : LanguageNames) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(UseShippedLanguage(language));
    Build();
    PumpEvents(100);
    for (const std::string &control : UndersizedControls(m_pDialog)) ADD_FAILURE() << control;
    Script().release = true;
    Destroy();
  }
}

}  // namespace
