// What the progress dialogs' window tests share: a language with the dialogs' texts, a
// scanner object without a driver, a message-box recorder, and a test worker in place of
// the prescan or scan thread. The worker waits until the test releases it, then ends as
// the shared flags say: cancelled when ScanCancel is set, failed when the test asks, else
// completed. The tests tick the dialogs' timers by hand, so each tick is one step.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "msgbox.h"
#include "tavrodialogprescanstop.h"
#include "tavrodialogprogressbase.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavromainstate.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "testhome.h"
#include "wxguienv.h"

namespace progresstest {

// The toolkit, started once for the whole test program (both test files include this).
inline ::testing::Environment *const kGui = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

// What the test tells its worker, and what the worker did.
struct WorkerScript {
  std::atomic<bool> release{false};
  std::atomic<bool> fail{false};
  std::atomic<bool> diskFull{false};
  std::atomic<int> started{0};
  std::atomic<bool> ended{false};
  // A message the worker shows after it set done (as a run tells a failed settings save).
  std::atomic<const char *> messageAfterDone{nullptr};
  // The worker ends without setting done or why, as a run whose end was never told.
  std::atomic<bool> untold{false};
};
inline WorkerScript &Script() {
  static WorkerScript script;
  return script;
}

// Sets done last, after why; the status object is the dialog's.
template <class Status>
class TestWorker : public TavroThread {
 public:
  explicit TestWorker(Status *status) : m_pStatus(status) {}
  ~TestWorker() override {
    if (StartFlag()) Join();
  }
  void Entry() override {
    ++Script().started;
    while (!Script().release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (Script().diskFull) {
      ScanFailedFlag = 1;
      ScanCancel = 1;
    }
    if (Script().untold) {
      Script().ended = true;
      return;
    }
    if (ScanCancel || Script().fail) Abort();
    Script().ended = true;
    m_pStatus->done = 1;
    if (const char *text = Script().messageAfterDone) tavro::msgbox::Show(text, "TavroScope5");
  }

 private:
  void Abort();
  Status *m_pStatus;
};
template <>
inline void TestWorker<ScanStatus>::Abort() {
  (ScanCancel ? m_pStatus->cancelled : m_pStatus->failed) = 1;
}
template <>
inline void TestWorker<PrescanStatus>::Abort() {
  m_pStatus->failed = 1;
}

// The texts the dialogs show, as a language file of the current language.
inline void InstallLanguage(const std::filesystem::path &folder) {
  static const char *const kLines[] = {
      "Base_AppName=\"TavroScope5\"",
      "Base_Cancel=\"Cancel\"",
      "Base_Yes=\"Yes\"",
      "Base_No=\"No\"",
      "Base_Positive=\"Positive\"",
      "Base_Negative=\"Negative\"",
      "Base_BW=\"B/W\"",
      "Base_Resolution=\"Resolution\"",
      "Tool_Main_FilmType=\"Film Type\"",
      "Dialog_Prescan=\"Prescan\"",
      "Dialog_PrescanStop_Msg=\"Do you want to stop scanning?\"",
      "Dialog_Cancel_Scan_Msg=\"Cancelling the scan\"",
      "Dialog_Calibrating=\"Calibrating\"",
      "Dialog_DminAlignment=\"Aligning on the film base\"",
      "Dialog_Scan_Msg=\"Scanning frame %d\"",
      "Dialog_ScanSetup_FileExist=\"Files%s exist. Replace them?\"",
      "Dialog_ScanSetup_PathNotExit=\"Cannot write %s\"",
      "Disk_Full=\"The disk is full\"",
  };
  std::u16string text = u"\xFEFF";
  for (const char *line : kLines) {
    for (const char *c = line; *c; ++c) text += static_cast<char16_t>(*c);
    text += u"\r\n";
  }
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "English.inf";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char *>(text.data()), static_cast<std::streamsize>(text.size() * 2));
  static TavroLang language;
  ASSERT_TRUE(language.Load(file.string()));
  CurrentLanguage = &language;
  LanguageName = "English";
}

class ProgressDialogTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    InstallLanguage(m_home / "lang");
    Script().release = false;
    Script().fail = false;
    Script().diskFull = false;
    Script().started = 0;
    Script().ended = false;
    Script().messageAfterDone = nullptr;
    Script().untold = false;
    TavroDialogScanBase::SetWorkerFactory(
        [](ScanStatus *s) { return std::make_unique<TestWorker<ScanStatus>>(s); });
    TavroDialogPrescanBase::SetWorkerFactory(
        [](PrescanStatus *s) { return std::make_unique<TestWorker<PrescanStatus>>(s); });
    TheScanner = new TavroScanner();
    TheScanner->m_Inquiry.modelCode = 70;
    TheScanner->m_nWidth = 120;
    TheScanner->m_nHeight = 80;
    TheScanner->m_nBitsPerSample = 8;
    WorkFolder = m_work;
    LocalAppDataFolder = m_data;
    PicturesFolder = m_home / "pictures";
    std::filesystem::create_directories(WorkFolder);
    std::filesystem::create_directories(PicturesFolder);
    ScanProgress = 0;
    ScanCancel = 0;
    StepCancel = 0;
    CancelConfirmed = 0;
    ScanFailedFlag = 0;
    HandOverMode = 0;
    NewStripPending = 0;
    ScanRunFrameIndex = 1;
    ScanMode = 1;
    FilmTypeIndex = 1;
    ImageName = "image";
    TrailingIndex = true;
    Digits = 0;
    StartNumber = 1;
    FileType = 1;
    SetStatusText(wxString());
    m_recorder = std::make_unique<tavro::msgbox::Recorder>();
  }
  void TearDown() override {
    Script().release = true;
    m_recorder.reset();
    ClearImageList();
    CurrentImageIndex = -1;
    delete TheScanner;
    TheScanner = nullptr;
    TavroDialogScanBase::SetWorkerFactory(nullptr);
    TavroDialogPrescanBase::SetWorkerFactory(nullptr);
    TestHome::TearDown();
  }

  // The number of workers started, once the one just created had the time to start.
  static int StartedWorkers() {
    for (int i = 0; i < 400 && Script().started == 0; ++i) wxMilliSleep(5);
    return Script().started;
  }
  // One timer tick of the dialog.
  static void Tick(TavroDialogProgressBase *dialog) {
    wxTimerEvent tick(dialog->m_timer);
    dialog->GetEventHandler()->ProcessEvent(tick);
  }
  // Ticks until the worker has ended and the dialog has ended (at most about two seconds).
  static void TickUntilEnded(TavroDialogProgressBase *dialog) {
    for (int i = 0; i < 400 && dialog->IsShown(); ++i) {
      Tick(dialog);
      wxMilliSleep(5);
    }
  }
  // Ticks until the dialog has ended, once the worker has ended (the bound only ends a test
  // whose dialog would wait for good).
  static void TickUntilEndedAfterTheWorker(TavroDialogProgressBase *dialog) {
    for (int i = 0; i < 60000 && !Script().ended; ++i) wxMilliSleep(1);
    for (int i = 0; i < 30000 && dialog->IsShown(); ++i) {
      Tick(dialog);
      wxMilliSleep(1);
    }
  }
  // A click on one of the dialog's buttons, as the toolkit sends it.
  static void Click(wxWindow *owner, wxButton *button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    owner->GetEventHandler()->ProcessEvent(click);
  }
  // Presses Cancel; while the confirmation is up, during runs (the confirmation and its
  // owner as arguments) and then answers with yes or no.
  static void CancelAndAnswer(TavroDialogProgressBase *dialog, bool yes,
                              std::function<void(TavroDialogProgressBase *)> during = nullptr) {
    bool ran = false;
    // A timer of the test's own: the answer comes from the confirmation's running modal
    // loop, once the window is shown and painted.
    wxTimer answer;
    answer.Bind(wxEVT_TIMER, [dialog, yes, during, &ran](wxTimerEvent &) {
      ASSERT_NE(dialog->m_pStopDialog, nullptr);
      if (during) during(dialog);
      Click(dialog->m_pStopDialog,
            yes ? dialog->m_pStopDialog->m_pButtonYes : dialog->m_pStopDialog->m_pButtonNo);
      ran = true;
    });
    answer.StartOnce(during ? 200 : 20);
    Click(dialog, dialog->m_pButtonCancel);
    EXPECT_TRUE(ran);
    EXPECT_EQ(dialog->m_pStopDialog, nullptr);
  }
  // A fresh recorder (the previous one goes first: it restores the presenter it found).
  void NewRecorder(std::vector<int> answers = {}) {
    m_recorder.reset();
    m_recorder = std::make_unique<tavro::msgbox::Recorder>(std::move(answers));
  }
  bool Requested(const std::string &text) const {
    for (const tavro::msgbox::Request &r : m_recorder->Requests())
      if (r.text == text) return true;
    return false;
  }

  std::unique_ptr<tavro::msgbox::Recorder> m_recorder;
};

}  // namespace progresstest
