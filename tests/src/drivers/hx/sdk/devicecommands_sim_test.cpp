// The status command of the HX driver against the simulated HX controller: the flags that
// a request mask asks for, and the front-panel buttons whose presses count as long after
// five polls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hxdriverfixture.h"

namespace {

constexpr int kGpioPrevious = 15;
constexpr int kGpioNext = 17;
constexpr uint8_t kFilmLoadedAndReady = 0x05;
constexpr uint8_t kAtLastFrame = 0x20;

class HxStatusSimTest : public HxDriverSimTest {
 protected:
  uint32_t Poll(uint32_t mask) {
    ScannerStatusBlock block{mask, 0xFFFFFFFFu};
    EXPECT_EQ(driver_->Dispatch(ID_GetScannerStatus, &block), 1);
    return block.status;
  }
  void SetUp() override {
    HxDriverSimTest::SetUp();
    g_iNextButtonHold = g_iPreviousButtonHold = 0;
    g_bMoveInProgress = 0;
  }
};

// A button held with film loaded is reported on its 5th and 10th poll only: the hold
// counter restarts after each report. Both frame buttons count the same way.
TEST_F(HxStatusSimTest, HeldButtonsAreReportedEveryFifthPoll) {
  struct Case {
    const char *name;
    int gpio;
    uint32_t flag;
  };
  for (const Case &c :
       {Case{"next", kGpioNext, kStatusNextButton}, Case{"previous", kGpioPrevious, kStatusPreviousButton}}) {
    AsicState.holderState = kFilmLoadedAndReady;
    g_iNextButtonHold = g_iPreviousButtonHold = 0;
    dev_->PressButton(c.gpio, true);
    std::vector<int> reported;
    for (int poll = 1; poll <= 12; ++poll)
      if (Poll(0) & c.flag) reported.push_back(poll);
    dev_->PressButton(c.gpio, false);
    EXPECT_EQ(reported, (std::vector<int>{5, 10})) << c.name;
    // Released after the two polls since the last report: a short press, no report.
    EXPECT_EQ(Poll(0) & (kStatusNextButton | kStatusPreviousButton), 0u) << c.name;
  }
}

// Mask 16 asks for none of 0x1 to 0x8: the status reports only the last-frame flag (given
// whether asked or not) and the buttons, though the holder is there and the film ready.
TEST_F(HxStatusSimTest, MaskSixteenReportsOnlyTheLastFrameAndTheButtons) {
  struct Case {
    const char *name;
    uint8_t holder;
    bool pressed;
    uint32_t expected;
  };
  for (const Case &c :
       {Case{"atLastFrame", kFilmLoadedAndReady | kAtLastFrame, false, kStatusLastFrame},
        Case{"notAtLastFrame", kFilmLoadedAndReady, false, 0u},
        Case{"buttonHeld", kFilmLoadedAndReady | kAtLastFrame, true, kStatusLastFrame | kStatusNextButton}}) {
    AsicState.holderState = c.holder;
    g_iNextButtonHold = g_iPreviousButtonHold = 0;
    dev_->PressButton(kGpioNext, c.pressed);
    uint32_t flags = 0;
    for (int poll = 0; poll < 5; ++poll) flags = Poll(16);
    dev_->PressButton(kGpioNext, false);
    EXPECT_EQ(flags, c.expected) << c.name;
    EXPECT_EQ(flags & 0x0Fu, 0u) << c.name;
  }
  // The same holder with every bit asked shows what mask 16 left out.
  AsicState.holderState = kFilmLoadedAndReady;
  EXPECT_EQ(Poll(0x0F) & 0x0Cu, 0x0Cu);
}

}  // namespace
