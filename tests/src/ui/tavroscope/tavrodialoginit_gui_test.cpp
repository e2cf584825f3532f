// The start-up dialog: it ends on its flag, and destroying it waits for discovery.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "clock.h"
#include "controlsizes_fixture.h"
#include "scannertimerhost.h"
#include "simdevice.h"
#include "tavrodialoginit.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "testhome.h"
#include "wxguienv.h"  // the environment is added by tavromain_gui_test.cpp

namespace {

TEST(DialogInitGuiTest, EndsTheModalLoopOnItsFlag) {
  TavroDialogInit dialog(nullptr, false);
  EXPECT_TRUE(dialog.Timer().IsRunning());
  dialog.Tick();
  EXPECT_TRUE(dialog.Timer().IsRunning());  // no flag: the dots advance
  wxTheApp->CallAfter([&] { dialog.m_bEndDialog = 1; });
  dialog.ShowModal();  // ended by the timer's next tick
  EXPECT_FALSE(dialog.Timer().IsRunning());
  EXPECT_EQ(dialog.m_bEndDialog.load(), 0);
}

class DialogInitDiscoveryTest : public TestHome {};

TEST_F(DialogInitDiscoveryTest, DestroyedDuringDiscoveryWaitsForTheThread) {
  std::filesystem::create_directories(m_work);
  WorkFolder = m_work;
  ProgramFolder = TAVRO_STAGE_DIR;
  { TavroDialogInit dialog(nullptr, true); }  // gone at once: its destructor waits until discovery has ended
  ASSERT_NE(TheScanner, nullptr);
  // Discovery ran to its end before the dialog was gone: its last log line is written.
  const std::string log = ReadFile(m_work / "Debug.log");
  EXPECT_NE(log.find("TavroDialogInit::g_pMain->m_bEndDialog"), std::string::npos) << log;
  delete TheScanner;
  TheScanner = nullptr;
  ProgramFolder = "./";
}

// A scanner that opens but never answers: the simulated model 65 whose status record reads
// "becoming ready" for ever. The driver's status command waits for such a scanner and the
// poller asks it again after each pause; discovery still waits its two minutes of clock for
// it, and while it waits the dialog's ticks say that the program waits for the scanner; then
// discovery gives up, the dialog ends, the main timer's first tick shows the initialisation
// error with the driver's status word and closes the program, and the close ends the poller.
// The driver's clock runs as slowly as the program's (the library reads the scale when it
// loads): its waits take their share of real time, as on a real scanner.
TEST_F(DialogInitDiscoveryTest, ScannerThatNeverAnswersIsWaitedForThenEndsInTheInitialisationError) {
  ASSERT_TRUE(UseShippedLanguage("English"));
  std::filesystem::create_directories(m_work);
  WorkFolder = m_work;
  ProgramFolder = TAVRO_STAGE_DIR;
  const std::filesystem::path file = m_home / "silent.profile";
  std::ofstream(file) << "profile = zk58-65\nfault = check-condition sense=02/04/01 on=0xdd times=forever\n";
  tavrotest::SimulatedScannerProfile profile(file.c_str());
  std::set<std::string> texts;
  // A small scale keeps the two minutes at more than a second of real time: the ticks of the
  // dialog, a few milliseconds apart, see the wait whatever the machine's speed.
  constexpr double kScale = 0.01;
  tavro::clock::SetTimeScale(kScale);
  setenv("TAVRO_TIME_SCALE", "0.01", 1);
  const uint32_t start = tavro::clock::TickCount();
  const auto realStart = std::chrono::steady_clock::now();
  auto realSeconds = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  {
    TavroDialogInit dialog(nullptr, true);
    // The ticks of the dialog's timer, on this thread, until a tick ends the dialog: two
    // minutes of clock and a close take well under 150 s of it, 1.5 s of real time.
    while (dialog.Timer().IsRunning() && realSeconds(realStart) < 30) {
      dialog.Tick();
      texts.insert(dialog.WaitText().utf8_string());
      wxMilliSleep(1);
    }
    EXPECT_FALSE(dialog.Timer().IsRunning()) << "discovery did not end";
  }
  EXPECT_GE(tavro::clock::TickCount() - start, 120000u) << "discovery waited less than two minutes";
  EXPECT_LT(realSeconds(realStart), 150 * kScale * 4) << "discovery took far longer than two minutes";
  // The wait text with its dots all the while, also while the opened scanner gives no answer.
  for (const std::string &t : texts)
    EXPECT_EQ(t.rfind("Looking for the scanner, please wait...", 0), 0u) << t;
  EXPECT_TRUE(texts.count("Looking for the scanner, please wait...."))
      << "the first ticks look for the scanner";
  ASSERT_NE(TheScanner, nullptr);
  EXPECT_TRUE(TheScanner->IsLoaded());
  EXPECT_EQ(TheScanner->m_bDeviceAnswered.load(), 0);

  tavrotest::ScannerTimerHost host;
  MainTimer timer(host);
  // The window's tick reads the scanner's word without waiting for a request.
  const auto tickStart = std::chrono::steady_clock::now();
  timer.Tick();
  EXPECT_LT(realSeconds(tickStart), 0.2) << "the window waited for the scanner";
  EXPECT_EQ(host.messages,
            std::vector<std::string>{"The scanner could not be started. (132097) Cause: the scanner was "
                                     "still getting ready after 120 s; "
                                     "please start the program again when it is ready (0x20401)"});
  EXPECT_TRUE(host.closed);
  // The close ends the poller within one status wait of the driver and a pause.
  const auto closeStart = std::chrono::steady_clock::now();
  delete TheScanner;
  TheScanner = nullptr;
  EXPECT_LT(realSeconds(closeStart), 15 * kScale * 4) << "the close waited long for the poller";
  tavro::clock::SetTimeScale(0);
  setenv("TAVRO_TIME_SCALE", "0", 1);
  ProgramFolder = "./";
}

}  // namespace
