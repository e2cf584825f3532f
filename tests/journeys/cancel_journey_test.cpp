// A person cancels a prescan that waits for the scanner: the older-line scanner's lamp
// never lights, so the driver waits for it to warm up (up to ten minutes) under the
// "Calibrating..." line. The dialog's Cancel button is available during the wait, and Yes
// in the confirmation ends the prescan at the wait's next poll: the dialog closes, no
// preview is made, nothing is said, and the prescan button is available again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clock.h"
#include "journey_fixture.h"
#include "tavrodialogprescan.h"
#include "tavrodialogprescanstop.h"

namespace journey {
namespace {

// The waits run at a tenth of real time: the lamp's ten-minute wait takes a minute, the
// driver's status polls a third of a second, so a person's clicks land inside the wait.
constexpr double kTimeScale = 0.1;

class CancelJourney : public Journey {};

TEST_F(CancelJourney, CancelEndsAPrescanWaitingForADarkLamp) {
  setenv("TAVRO_TIME_SCALE", "0.1", 1);
  StartOptions options = Zk5865();
  options.profile += "fault = dark-lamp\n";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_EQ(tavro::clock::TimeScale(), kTimeScale);

  bool sawWaiting = false;
  uint32_t confirmedAt = 0, closedAt = 0;
  Steps script(Then({
      // The prescan waits under "Calibrating..." with Cancel available.
      {[&] {
        auto *d = Shown<TavroDialogPrescan>();
        if (!d || !d->m_pStaticStatus->GetLabel().StartsWith("Calibrating")) return false;
        sawWaiting = true;
        return true;
      }},
      ClickSteps([]() -> wxWindow * {
        return Shown<TavroDialogPrescan>() ? Shown<TavroDialogPrescan>()->m_pButtonCancel : nullptr;
      }),
      ClickSteps([]() -> wxWindow * {
        return Shown<TavroDialogPrescanStop>() ? Shown<TavroDialogPrescanStop>()->m_pButtonYes : nullptr;
      }),
      {[&] {
         if (Shown<TavroDialogPrescanStop>()) return false;
         confirmedAt = tavro::clock::TickCount();
         return true;
       },
       [&] {
         if (Shown<TavroDialogPrescan>()) return false;
         closedAt = tavro::clock::TickCount();
         return true;
       }},
  }));
  script.Run(150000);
  Click(ToolButton(toolmain::ToolButton::Prescan));
  PumpUntil([&script] { return script.Done(); }, 150000);
  script.Stop();
  ASSERT_TRUE(script.Done()) << script.Left() << " steps of the prescan were not done";
  EXPECT_TRUE(sawWaiting);
  // The wait's poll comes every few seconds; the lamp's own limit is ten minutes away.
  EXPECT_LT(closedAt - confirmedAt, 30000u) << "ms of the waits after the cancel";

  ASSERT_TRUE(PumpUntil(
      [] { return ToolButton(toolmain::ToolButton::Prescan)->IsEnabled() && !Shown<TavroDialogPrescan>(); },
      30000))
      << "the program was not ready again";
  EXPECT_TRUE(ImageList.empty());
  for (const char *name : {"preview_final.raw", "preview_sdkRGB.raw", "preview_sdkIR.raw", "scan.raw"})
    EXPECT_FALSE(fs::exists(m_work / name)) << name;
  // Nothing is said of a cancel the person confirmed (the fixture reports any message box).
}

}  // namespace
}  // namespace journey
