// The status command of the HX driver against the simulated HX controller: the flags that
// a request mask asks for, and the front-panel buttons whose presses count as long after
// five polls; the frame move of command 9 with a strip in the film loader; the calibration
// of command 51 and what it reports when the scanner does not answer.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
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

// A next-frame button pressed for two polls and released: with a strip in the loader but
// not loaded, the release poll loads it (and the two polls before it did not); with the
// film loaded, the release poll steps it forward by a single step of the drive.
TEST_F(HxStatusSimTest, ShortNextPressLoadsTheFilmOrStepsIt) {
  const double length = dev_->SceneModel()->Film().Width();
  struct Case {
    const char *name;
    bool loadFirst;
  };
  for (const Case &c : {Case{"noFilmLoaded", false}, Case{"filmLoaded", true}}) {
    dev_->RemoveFilm();
    AsicState.holderState = 0;
    AsicState.filmReversed = 0;
    dev_->InsertFilm(tavro::simhx::kFilmWindowMm - 10.0 - length, length);
    g_FwFunction.m_bKeepReference = 0;
    g_FwFunction.m_HolePositions.clear();
    if (c.loadFirst) {
      ASSERT_EQ(g_FwFunction.LoadFirstFrame(), 1) << c.name;
    }
    g_iNextButtonHold = 0;
    const double shift = dev_->FilmShiftMm();
    dev_->PressButton(kGpioNext, true);
    Poll(0);
    Poll(0);
    EXPECT_EQ(AsicState.holderState & 0x05, c.loadFirst ? 0x05 : 0x00)
        << c.name << ": nothing before the release";
    EXPECT_EQ(dev_->FilmShiftMm(), shift) << c.name << ": nothing moves while the button is held";
    dev_->PressButton(kGpioNext, false);
    EXPECT_EQ(Poll(0) & kStatusNextButton, 0u) << c.name;
    EXPECT_EQ(AsicState.holderState & 0x07, 0x05) << c.name << ": loaded and ready";
    EXPECT_EQ(AsicState.frameIndex, 0) << c.name;
    if (c.loadFirst) {
      const double steps = (dev_->FilmShiftMm() - shift) / tavro::simhx::kFilmMmPerStep;
      EXPECT_GE(steps, 0.5) << c.name << ": one step forward";
      EXPECT_LE(steps, 12.0) << c.name << ": a single step and its ramp, not a frame";
    }
  }
}

// A strip inserted once the scanner is open (insert_strip): the open saw no strip, the
// first poll brings it to the entry and moves nothing; the next poll sees the entry sensor
// change and the loader takes the strip in (fed to the mid sensor and 525 steps on) with
// the scene's last frame (frame index 0) under the window, reports no button and makes the
// first-ready step back.
class HxInsertedStripSimTest : public HxStatusSimTest {
 protected:
  std::map<std::string, std::string> Settings() const override { return {{"insert_strip", "1"}}; }
};

TEST_F(HxInsertedStripSimTest, NextPollTakesTheStripIn) {
  using tavro::simhx::Sensor;
  EXPECT_TRUE(dev_->SensorValue(Sensor::AflIn)) << "the entry sensor's light passes through the open";
  EXPECT_EQ(AsicState.holderState & 0x01, 0);
  EXPECT_EQ(Poll(0x2F) & (kStatusNextButton | kStatusHolderInPlace), 0u);
  EXPECT_FALSE(dev_->SensorValue(Sensor::AflIn)) << "the strip at the entry covers its sensor";
  EXPECT_TRUE(dev_->SensorValue(Sensor::AflMid));
  EXPECT_EQ(AsicState.holderState & 0x01, 0) << "not taken in yet";
  const double atEntry = dev_->FilmShiftMm();

  const uint32_t flags = Poll(0x2F);
  EXPECT_EQ(flags & kStatusNextButton, 0u);
  EXPECT_EQ(flags & (kStatusHolderPresent | kStatusHolderInPlace),
            kStatusHolderPresent | kStatusHolderInPlace)
      << "film loaded and ready at its first frame";
  EXPECT_EQ(AsicState.holderState & 0x07, kFilmLoadedAndReady);
  EXPECT_EQ(AsicState.frameIndex, 0);
  EXPECT_FALSE(dev_->SensorValue(Sensor::AflMid)) << "fed past the mid sensor";
  EXPECT_TRUE(dev_->SensorValue(Sensor::AflOut)) << "short of the exit sensor: no back-off";
  // The intake feeds the head from the entry to the mid sensor and 525 steps of 0.104 mm
  // on; the first-ready step back is a step or a few of play.
  const double fed = tavro::simhx::kAflMidMm - tavro::simhx::kStripEntryMm + 525 * 0.104;
  EXPECT_NEAR(dev_->FilmShiftMm() - atEntry, fed, 2.0);
  const tavro::simfilm::Scene &scene = *dev_->SceneModel();
  const auto &last = scene.Frames().back();
  const double view = (g_FwFunction.m_iMachineEdge + 3600) * 25.4 / 5000;
  EXPECT_LT(std::fabs((last.left + last.right) / 2 + dev_->FilmShiftMm() - view), 4.0)
      << "the scene's last frame under the window";
  EXPECT_EQ(Poll(0x2F) & kStatusNextButton, 0u);
  EXPECT_EQ(AsicState.holderState & 0x07, kFilmLoadedAndReady) << "later polls leave the strip";
}

// A slide holder brought once the scanner is open (insert_slide): the open went through
// with the slot empty; the first poll's front-panel read brings the holder, the next poll
// finds it (the focus referenced) and reports the holder present with no
// film ready, and later polls leave it as it is.
class HxInsertedSlideSimTest : public HxStatusSimTest {
 protected:
  std::map<std::string, std::string> Settings() const override {
    return {{"insert_slide", "1"}, {"scene", "slide-mounted"}};
  }
};

TEST_F(HxInsertedSlideSimTest, NextPollFindsTheSlideHolder) {
  using tavro::simhx::Sensor;
  EXPECT_FALSE(dev_->SensorValue(Sensor::SlideIn)) << "the slot empty through the open";
  EXPECT_EQ(Poll(0x2F) & (kStatusHolderPresent | kStatusHolderInPlace), 0u);
  EXPECT_TRUE(dev_->SensorValue(Sensor::SlideIn)) << "the holder in its slot";
  EXPECT_EQ(AsicState.holderState & 0x01, 0) << "not found yet";

  const uint32_t moves = dev_->MoveCount();
  EXPECT_EQ(Poll(0x2F) & (kStatusHolderPresent | kStatusHolderInPlace), kStatusHolderPresent);
  EXPECT_EQ(AsicState.holderState & 0x07, 0x01) << "a slide holder, no film ready";
  EXPECT_GT(dev_->MoveCount(), moves) << "the focus referenced";
  EXPECT_EQ(AsicState.focusPosition, 0);

  const uint32_t found = dev_->MoveCount();
  EXPECT_EQ(Poll(0x2F) & (kStatusHolderPresent | kStatusHolderInPlace), kStatusHolderPresent);
  EXPECT_EQ(dev_->MoveCount(), found) << "later polls move nothing";
}

// A strip in the loader that lies elsewhere on its path (at the entry, or carried back out
// of it by the open's loader run) leaves the holder as the sensor sees it without a strip,
// whether the next-frame button is held or not: the position search of an open finds the
// start line, machine edge and calibration position that it finds without a strip, and
// the open succeeds (it failed "too dark" when the empty loader path showed open light
// over the holder's alignment target and the machine around it, so that the search found
// neither).
TEST_F(HxStatusSimTest, StripAtTheEntryLeavesThePositionSearchAlone) {
  struct Case {
    const char *name;
    bool strip, button;
  };
  const double length = dev_->SceneModel()->Film().Width();
  int edge = -1, start = -1, calibration = -1;
  for (const Case &c :
       {Case{"noStrip", false, false}, Case{"strip", true, false}, Case{"stripButtonHeld", true, true}}) {
    dev_->RemoveFilm();
    ASSERT_EQ(driver_->Dispatch(ID_VendorE804, nullptr), 1) << "the next open searches afresh";
    g_FwFunction.m_iMachineEdge = 0;
    m_ScanInfo.iStartScanPosition = m_ScanInfo.iCalibrationPosition = 0;
    if (c.strip) dev_->InsertFilm(tavro::simhx::kStripEntryMm - length, length);
    dev_->PressButton(kGpioNext, c.button);
    ScannerDescriptor o{};
    EXPECT_EQ(driver_->Dispatch(ID_OpenScanner, &o), 1) << c.name;
    EXPECT_EQ(driver_->GetLastError(), 0u) << c.name;
    dev_->PressButton(kGpioNext, false);
    if (!c.strip) {
      edge = g_FwFunction.m_iMachineEdge, start = m_ScanInfo.iStartScanPosition;
      calibration = m_ScanInfo.iCalibrationPosition;
      continue;
    }
    EXPECT_EQ(g_FwFunction.m_iMachineEdge, edge) << c.name;
    EXPECT_EQ(m_ScanInfo.iStartScanPosition, start) << c.name;
    EXPECT_EQ(m_ScanInfo.iCalibrationPosition, calibration) << c.name;
  }
}

// Command 9 moves one frame whatever its count field holds: with count 5 the next-frame
// move brings frame 1 under the window (the film one frame pitch on along the scene's x,
// which brings the scene's frame of next lower x, within the 80 px the hole pattern
// allows) and the previous-frame move brings frame 0 back.
TEST_F(HxStatusSimTest, MoveFrameWithCountFiveMovesOneFrame) {
  constexpr double kTolerancePx = 80.0;
  constexpr double kPixelMm = 25.4 / 5000.0;
  const tavro::simfilm::Scene &scene = *dev_->SceneModel();
  const double length = scene.Film().Width();
  dev_->InsertFilm(tavro::simhx::kFilmWindowMm - 10.0 - length, length);
  g_FwFunction.m_bKeepReference = 0;
  g_FwFunction.m_HolePositions.clear();
  ASSERT_EQ(g_FwFunction.LoadFirstFrame(), 1);
  ASSERT_EQ(AsicState.frameIndex, 0);
  ASSERT_GE(scene.Frames().size(), 3u);
  const double pitch = scene.Frames()[1].left - scene.Frames()[0].left;
  struct Case {
    const char *name;
    int16_t direction;
    int index;
    double travel;  // the film's shift, in frame pitches
  };
  for (const Case &c : {Case{"next", 2, 1, 1.0}, Case{"previous", 1, 0, -1.0}}) {
    const double before = dev_->FilmShiftMm();
    int16_t block[2] = {c.direction, 5};
    ASSERT_EQ(driver_->Dispatch(ID_FilmMoveFrame, block), 1) << c.name;
    EXPECT_EQ(AsicState.frameIndex, c.index) << c.name;
    const double moved = dev_->FilmShiftMm() - before;
    EXPECT_LE(std::fabs(moved - c.travel * pitch) / kPixelMm, kTolerancePx)
        << c.name << ": moved " << moved << " mm, pitch " << pitch << " mm";
  }
}

// Command 51 runs the gain calibration on a line of its own and the shading calibration on
// the white reference of the open. A calibration that finds the lamp too bright or too dark
// is not the command's failure, but an image read that the scanner does not answer is: the
// command fails, the error word names the failed transfer and the gains stay those of the
// calibration before. The next command 51 works again.
using HxCalibrationCommandSimTest = HxDriverSimTest;

TEST_F(HxCalibrationCommandSimTest, AnUnansweredReadFailsTheCommandAndKeepsTheGains) {
  const auto gains = [] { return std::vector<int>(m_ScanInfo.iGain, m_ScanInfo.iGain + 3); };
  const auto errorWord = [&] {
    LastErrorCode code = 0xDEAD;
    EXPECT_EQ(driver_->Dispatch(ID_GetLastError, &code), 1);
    return code;
  };
  ASSERT_EQ(driver_->Dispatch(ID_DoCalibration, nullptr), 1);
  EXPECT_EQ(errorWord(), 0u);
  const std::vector<int> calibrated = gains();

  dev_->FailBulkReadsAfter(0);
  EXPECT_EQ(driver_->Dispatch(ID_DoCalibration, nullptr), 0) << "the failed read was reported as success";
  dev_->FailBulkReadsAfter(-1);
  EXPECT_EQ(errorWord(), kHxTransportErrorWord);
  EXPECT_EQ(gains(), calibrated);

  EXPECT_EQ(driver_->Dispatch(ID_DoCalibration, nullptr), 1);
  EXPECT_EQ(gains(), calibrated) << "the same lamp calibrates to the same gains";
}

}  // namespace
