// The scan progress dialog and the cancel confirmation under Xvfb, with a test worker in
// place of the scan thread.
#include "tavrodialogscan.h"

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <filesystem>

#include "progressdialog_fixture.h"
#include "maintimer.h"
#include "progressmodel.h"
#include "tavroapp.h"

namespace fs = std::filesystem;
using namespace progresstest;

namespace {

class ScanDialogTest : public ProgressDialogTest {
 protected:
  void TearDown() override {
    if (m_pDialog) {
      Script().release = true;
      m_pDialog->Destroy();
      PumpEvents(30);
    }
    ProgressDialogTest::TearDown();
  }
  TavroDialogScan *Build() {
    m_pDialog = new TavroDialogScan(nullptr);
    m_pDialog->m_timer.Stop();  // the test ticks by hand
    m_pDialog->Show();
    return m_pDialog;
  }
  // An image at the holder's frame 0 with frames crop frames, made current.
  void AddCurrentImage(int frames) {
    auto image = std::make_unique<TavroImage>();
    image->m_nHolderKey = 0;
    image->m_nScanDPI = 2400;
    for (int i = 0; i < frames; ++i) image->AddFrame(120, 80, 300);
    ImageList.push_back(std::move(image));
    CurrentImageIndex = 0;
  }

  TavroDialogScan *m_pDialog = nullptr;
};

TEST_F(ScanDialogTest, ProgressCancelNoThenYesEndsCancelled) {
  FilmTypeIndex = 1;
  HolderType = 2;
  FilmIndex = 3;
  IR[1] = true;
  ScanRunFrameIndex = 4;
  DPI = 2400;
  FirmwareVersionNumber = 1.05f;
  TavroDialogScan *d = Build();
  EXPECT_EQ(d->GetSize(), wxSize(500, 200));
  EXPECT_EQ(d->GetName(), "dialog");
  EXPECT_EQ(d->m_pStaticScanNumber->GetLabel(), "4");
  EXPECT_EQ(d->m_pStaticSummary->GetLabel(),
            "Film Type: Negative 120 6 x 6\nResolution: 2400 dpi\nFleckAway: On\n5.20.80  1.05  70");
  EXPECT_FALSE(d->m_pButtonCancel->IsEnabled());
  // Gauge and button centred across the client area.
  const int cw = d->GetClientSize().GetWidth();
  EXPECT_NEAR(d->m_pGauge->GetPosition().x, (cw - d->m_pGauge->GetSize().GetWidth()) / 2, 1);
  EXPECT_NEAR(d->m_pButtonCancel->GetPosition().x, (cw - d->m_pButtonCancel->GetSize().GetWidth()) / 2, 1);
  ASSERT_EQ(StartedWorkers(), 1);

  ScanProgress = 40;
  SetStatusText("Scanning to image1.tif");
  Tick(d);
  EXPECT_EQ(d->m_pGauge->GetValue(), 40);
  EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Scanning to image1.tif");
  EXPECT_TRUE(d->m_pButtonCancel->IsEnabled());
  EXPECT_FALSE(d->m_bWaiting);
  EXPECT_TRUE(SaveWindowScreenshot(d, TAVRO_BINARY_DIR "/scan-dialog-40.png"));

  // No changes nothing; the timer keeps mirroring meanwhile.
  CancelAndAnswer(d, false, [](TavroDialogProgressBase *owner) {
    ScanProgress = 41;
    Tick(owner);
    EXPECT_EQ(owner->m_pGauge->GetValue(), 41);
  });
  EXPECT_EQ(ScanCancel, 0);
  EXPECT_EQ(StepCancel, 0);
  EXPECT_EQ(TheScanner->m_bCancel, 0);
  EXPECT_EQ(CancelConfirmed, 0);
  EXPECT_TRUE(d->m_pButtonCancel->IsEnabled());
  Tick(d);
  EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Scanning to image1.tif");

  // Yes raises the cancel flags.
  CancelAndAnswer(d, true, [](TavroDialogProgressBase *owner) {
    EXPECT_EQ(owner->m_pStopDialog->GetSize(), wxSize(400, 140));
  });
  EXPECT_EQ(CancelConfirmed, 1);
  EXPECT_EQ(ScanCancel, 1);
  EXPECT_EQ(StepCancel, 1);
  EXPECT_EQ(TheScanner->m_bCancel, 1);
  EXPECT_FALSE(d->m_pButtonCancel->IsEnabled());
  Tick(d);  // the worker has not stopped yet
  EXPECT_TRUE(d->IsShown());
  EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Cancelling the scan");
  EXPECT_FALSE(d->m_pButtonCancel->IsEnabled());

  Script().release = true;
  NewRecorder();
  TickUntilEnded(d);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(d->GetReturnCode(), progress::kCancelled);
  EXPECT_FALSE(d->Done());  // cleared by the end
  EXPECT_EQ(m_recorder->Count(), 0u) << "a cancel the person asked for is no failure";
}

TEST_F(ScanDialogTest, RunFinishedWhileTheConfirmationIsOpenEndsAtTheNextTick) {
  TavroDialogScan *d = Build();
  ScanProgress = 10;
  Tick(d);
  CancelAndAnswer(d, false, [](TavroDialogProgressBase *owner) {
    Script().release = true;
    for (int i = 0; i < 200 && !owner->Done(); ++i) wxMilliSleep(5);
    ASSERT_TRUE(owner->Done());
    Tick(owner);
    Tick(owner);
    EXPECT_TRUE(owner->IsShown());  // not while the question is open
  });
  Tick(d);
  EXPECT_FALSE(d->IsShown());
  EXPECT_EQ(d->GetReturnCode(), progress::kCompleted);
}

// The run tells a failed settings save after its done flag: the dialog, which ends at the
// tick that sees done and then joins the run, shows the message while it waits, whatever
// comes first, the tick or the message. The message goes through the program's own
// marshalling of worker messages to the window thread.
TEST_F(ScanDialogTest, MessageOfTheRunAfterItsEndIsShownWhileTheDialogJoins) {
  m_recorder.reset();
  std::vector<std::string> shown;
  const std::thread::id window = std::this_thread::get_id();
  bool onWindowThread = true;
  InstallGuiMessageBoxes([&](const tavro::msgbox::Request &r) {
    shown.push_back(r.text);
    onWindowThread = onWindowThread && std::this_thread::get_id() == window;
    return tavro::msgbox::kIdOk;
  });
  struct Presenter {
    ~Presenter() { tavro::msgbox::SetPresenter(nullptr); }
  } presenter;
  Script().messageAfterDone = "The settings could not be saved.";
  TavroDialogScan *d = Build();
  ASSERT_EQ(StartedWorkers(), 1);
  Script().release = true;
  for (int i = 0; i < 400 && !d->Done(); ++i) wxMilliSleep(5);
  ASSERT_TRUE(d->Done());
  Tick(d);
  EXPECT_FALSE(d->IsShown());
  m_pDialog = nullptr;
  delete d;  // joins the run
  EXPECT_EQ(shown, std::vector<std::string>{"The settings could not be saved."});
  EXPECT_TRUE(onWindowThread);
}

// The end code and the one message that says why a run stopped by itself.
TEST_F(ScanDialogTest, EndCodesAndTheFailureMessage) {
  struct Case {
    const char *name;
    bool fail, diskFull, cancelByte, processingCancel;
    int code;
    const char *noted;    // the cause the run noted
    const char *message;  // the one message the end shows, if any
  } cases[] = {
      {"completed", false, false, false, false, progress::kCompleted, nullptr, nullptr},
      {"scanner error", true, false, false, false, progress::kCancelled, nullptr, "The scan failed."},
      {"output failure", true, false, false, false, progress::kCancelled, "unknown file type 9",
       "The scan failed: unknown file type 9."},
      // A step that showed its own message: nothing more.
      {"said by its step", true, false, false, false, progress::kCancelled, "", nullptr},
      {"disk full", false, true, false, false, progress::kCancelled, nullptr, "The disk is full"},
      {"cancel byte left set", false, false, true, false, progress::kCancelled, nullptr, nullptr},
      {"processing cancelled", false, false, false, true, progress::kCancelled, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanCancel = 0;
    ScanFailedFlag = 0;
    NewRecorder();
    Script().release = false;
    Script().fail = c.fail;
    Script().diskFull = c.diskFull;
    TavroDialogScan *d = Build();
    TheScanner->m_bCancel = c.cancelByte;
    StepCancel = c.processingCancel;
    if (c.noted) NoteRunFailure(c.noted);
    Script().release = true;
    TickUntilEnded(d);
    EXPECT_EQ(d->GetReturnCode(), c.code);
    EXPECT_EQ(m_recorder->Count(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_TRUE(Requested(c.message));
    }
    EXPECT_EQ(ScanFailedFlag, 0);
    d->Destroy();
    m_pDialog = nullptr;
    PumpEvents(20);
  }
}

// The run met a full disk (the flag raised, the cancel byte set) and its thread ended
// without telling its end: the dialog follows the thread's end, ends as cancelled and says
// the disk is full, instead of showing the last progress for good.
TEST_F(ScanDialogTest, ARunWhoseThreadEndedWithoutTellingEndsTheDialog) {
  Script().diskFull = true;
  Script().untold = true;
  TavroDialogScan *d = Build();
  ASSERT_EQ(StartedWorkers(), 1);
  ScanProgress = 100;
  Tick(d);
  EXPECT_TRUE(d->IsShown());
  Script().release = true;
  TickUntilEndedAfterTheWorker(d);
  EXPECT_FALSE(d->IsShown()) << "the dialog outwaits a thread that has ended";
  EXPECT_EQ(d->GetReturnCode(), progress::kCancelled);
  EXPECT_EQ(m_recorder->Count(), 1u);
  EXPECT_TRUE(Requested("The disk is full"));
  EXPECT_EQ(ScanFailedFlag, 0);
}

TEST_F(ScanDialogTest, WaitingTicksCountTheDotsAndStoreTheText) {
  TavroDialogScan *d = Build();
  for (int tick = 1; tick <= 21; ++tick) {
    Tick(d);
    const int dots = tick % 20;
    EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Calibrating" + wxString('.', dots)) << tick;
    EXPECT_EQ(GetStatusText(), d->m_pStaticStatus->GetLabel());
    // The driver may wait long before the first line: Cancel is there meanwhile.
    EXPECT_TRUE(d->m_pButtonCancel->IsEnabled());
  }
  TheScanner->m_bDminBusy = 1;
  Tick(d);
  EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Aligning on the film base..");
  TheScanner->m_bDminBusy = 0;
  // Once lines arrive the waiting text stays as it is.
  TheScanner->m_nLinesReceived = 10;
  Tick(d);
  EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Aligning on the film base..");
}

TEST_F(ScanDialogTest, Model81FollowsItsStatusFile) {
  TheScanner->m_Inquiry.modelCode = 81;
  TheScanner->m_nFrameIndex = 2;
  ScanMode = 1;
  const fs::path file = m_data / "TRS5_INFO.log";
  WriteFile(file, std::string("\0\0\x02\0\0\0", 6));
  ScanSimulatedPercent = 100;
  TavroDialogScan *d = Build();
  TheScanner->m_nLinesReceived = 5;  // lines arrive: the waiting text does not cover the file's
  Tick(d);
  EXPECT_EQ(d->m_pGauge->GetValue(), 100);
  EXPECT_EQ(ScanSimulatedPercent, 101);
  EXPECT_EQ(d->m_pStaticStatus->GetLabel(), "Scanning frame 3");
  EXPECT_TRUE(d->m_pButtonCancel->IsEnabled());
  Tick(d);  // past 100: starts again
  EXPECT_EQ(d->m_pGauge->GetValue(), 0);
  EXPECT_EQ(ScanSimulatedPercent, 1);

  // Yes also asks the driver to stop through the file.
  CancelAndAnswer(d, true);
  ScanCancel = 0;  // the thread still reports no progress
  Tick(d);
  EXPECT_EQ(ReadFile(file), std::string("\0\0\x02\0\x01\0", 6));

  // A state other than 2 leaves the bar and disables Cancel while waiting.
  WriteFile(file, std::string("\0\0\x01\0\0\0", 6));
  TheScanner->m_nLinesReceived = 0;
  Tick(d);
  EXPECT_FALSE(d->m_pButtonCancel->IsEnabled());
  EXPECT_TRUE(d->m_pStaticStatus->GetLabel().StartsWith("Calibrating"));
}

// The output-name check of the constructor, before the thread starts.
TEST_F(ScanDialogTest, OutputNameCheckDecidesTheStart) {
  struct Case {
    const char *name;
    bool handOver;
    bool folder;                     // the output folder exists
    int frames;                      // crop frames of the current image (0: none)
    std::vector<const char *> disk;  // files already there
    int answer;                      // to the replace question
    bool started;
    const char *message;  // the one message expected, "" for none
    const char *storedMain;
  } cases[] = {
      {"free name", false, true, 0, {}, 0, true, "", ""},
      {"taken name: _1 stored", false, true, 1, {"image1.tif"}, 0, true, "", "image1_1.tif"},
      {"frames 1 and 3 on disk, Yes",
       false,
       true,
       3,
       {"image1_1.tif", "image1_3.tif"},
       tavro::msgbox::kIdYes,
       true,
       "Files,{1},{3} exist. Replace them?",
       ""},
      {"frames 1 and 3 on disk, No",
       false,
       true,
       3,
       {"image1_1.tif", "image1_3.tif"},
       tavro::msgbox::kIdNo,
       false,
       "Files,{1},{3} exist. Replace them?",
       ""},
      {"missing folder",
       false,
       false,
       0,
       {},
       0,
       false,
       "The folder {folder} cannot be written to: the folder does not exist (ENOENT). Please choose another "
       "folder.",
       ""},
      {"hand-over mode checks nothing", true, false, 3, {}, 0, true, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(PicturesFolder);
    PicturesFolder = m_home / (c.folder ? "pictures" : "missing");
    if (c.folder) fs::create_directories(PicturesFolder);
    for (const char *f : c.disk) WriteFile(PicturesFolder / f, std::string("kept ") + f);
    ClearImageList();
    CurrentImageIndex = -1;
    if (c.frames > 0) AddCurrentImage(c.frames);
    for (wxString &n : TheScanner->m_strAlternativeName) n = "stale name of an earlier scan";
    HandOverMode = c.handOver;
    NewRecorder({c.answer});
    Script().started = 0;
    Script().release = true;

    TavroDialogScan *d = Build();
    TickUntilEnded(d);
    const wxString folder = wxString::FromUTF8(PicturesFolder.string()) + "/";
    wxString message = c.message;
    message.Replace("{folder}", wxString::FromUTF8(PicturesFolder.string()));
    message.Replace("{1}", folder + "image1_1.tif");
    message.Replace("{3}", folder + "image1_3.tif");
    ASSERT_EQ(m_recorder->Count(), message.empty() ? 0u : 1u);
    if (!message.empty()) {
      EXPECT_EQ(m_recorder->Requests()[0].text, message.utf8_string());
    }
    EXPECT_EQ(Script().started, c.started ? 1 : 0);
    // A run that was not started ends as cancelled, so a multi-frame flow stops.
    EXPECT_EQ(d->GetReturnCode(), c.started ? progress::kCompleted : progress::kCancelled);
    EXPECT_EQ(TheScanner->m_strAlternativeName[0], *c.storedMain ? folder + c.storedMain : wxString());
    for (const char *f : c.disk) EXPECT_EQ(ReadFile(PicturesFolder / f), std::string("kept ") + f);
    EXPECT_FALSE(fs::exists(PicturesFolder / "image1.tif") && c.disk.empty());
    d->Destroy();
    m_pDialog = nullptr;
    PumpEvents(20);
  }
  HandOverMode = 0;
}

TEST_F(ScanDialogTest, ConfirmationYesLogsAndRaisesTheRequestForAnyOwner) {
  wxDialog owner(nullptr, wxID_ANY, "owner");
  TavroDialogPrescanStop stop(&owner);
  EXPECT_EQ(stop.GetSize(), wxSize(400, 140));
  stop.Show();
  EXPECT_TRUE(SaveWindowScreenshot(&stop, TAVRO_BINARY_DIR "/scan-dialog-confirmation.png"));
  stop.Hide();
  wxTheApp->CallAfter([&stop] { Click(&stop, stop.m_pButtonYes); });
  EXPECT_EQ(stop.ShowModal(), progress::kConfirmYes);
  EXPECT_EQ(CancelConfirmed, 1);
  EXPECT_NE(ReadFile(WorkFolder / "Debug.log").find("Cancel Scan : Yes Button .................."),
            std::string::npos);
  CancelConfirmed = 0;
  wxTheApp->CallAfter([&stop] { Click(&stop, stop.m_pButtonNo); });
  EXPECT_EQ(stop.ShowModal(), progress::kConfirmNo);
  EXPECT_EQ(CancelConfirmed, 0);
}

// A Return that reaches the question (a key meant for the window under it, or the Return
// that pressed Cancel, repeated) answers No: the scan goes on. The key is the toolkit's,
// sent to the question as it shows; a question that never saw it ends with 0.
TEST_F(ScanDialogTest, AReturnAtTheConfirmationAnswersNo) {
  wxDialog owner(nullptr, wxID_ANY, "owner");
  owner.Show();
  TavroDialogPrescanStop stop(&owner);
  EXPECT_EQ(stop.GetDefaultItem(), stop.m_pButtonNo);
  // The display has no window manager: the keys go to the window under the pointer.
  wxTimer point, key, giveUp;
  point.Bind(wxEVT_TIMER, [&stop](wxTimerEvent &) {
    const wxRect r = stop.GetScreenRect();
    wxUIActionSimulator().MouseMove(r.x + 20, r.y + 20);
  });
  key.Bind(wxEVT_TIMER, [&stop](wxTimerEvent &) {
    EXPECT_EQ(wxWindow::FindFocus(), stop.m_pButtonNo) << "the question's focus is not on No";
    wxUIActionSimulator().Char(WXK_RETURN);
  });
  giveUp.Bind(wxEVT_TIMER, [&stop](wxTimerEvent &) { stop.EndModal(0); });
  point.StartOnce(200);
  key.StartOnce(600);
  giveUp.StartOnce(5000);
  const int answer = stop.ShowModal();
  ASSERT_NE(answer, 0) << "the Return did not reach the question";
  EXPECT_EQ(answer, progress::kConfirmNo);
  EXPECT_EQ(CancelConfirmed, 0);
}

}  // namespace
