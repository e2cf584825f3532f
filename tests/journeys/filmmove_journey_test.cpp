// A batch scan ("scan selected" after "prescan all frames") on a scanner whose holder with
// transport cannot bring the next frame: on zt71-58 the strip is taken out after the first
// frame (at the move to the second, or once the first frame's scan has been read, so that
// the driver finds no holder and reports the move done), on zm41qk-44 the holder's motor
// sticks at the move to the fourth frame or the scanner refuses the move to the third.
// Each batch ends by itself within its bound with one message that names the frame it
// could not reach and why; the frames scanned before stay written, and no dialog is left
// open. Both clocks run at a hundredth, so that the driver's and the program's waits take
// their share of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "clock.h"
#include "journey_fixture.h"
#include "tavrodialogfilmmove.h"

namespace journey {
namespace {

struct BatchStopRow {
  const char *name;
  const char *profile;  // run-stage's profile
  int dpi;
  bool toStripEnd;         // Prescan Frames 1-36, else Prescan All Frames
  const char *fault;       // the profile's fault line
  int unreachedFrame;      // the 1-based frame the batch cannot reach
  const char *causeStart;  // how the message's cause begins
};

class BatchStopJourney : public Journey, public ::testing::WithParamInterface<BatchStopRow> {};

TEST_P(BatchStopJourney, AMoveThatCannotCompleteEndsTheBatchWithOneMessage) {
  const BatchStopRow &row = GetParam();
  constexpr double kScale = 0.01;
  setenv("TAVRO_TIME_SCALE", "0.01", 1);
  StartOptions options = Staged(row.profile, row.dpi);
  options.profile += row.fault;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_EQ(tavro::clock::TimeScale(), kScale);
  ASSERT_NO_FATAL_FAILURE(PrescanAllFrames(row.toStripEnd ? kMenuPrescan1To36 : kMenuPrescanAll));
  Pump(500);
  ASSERT_EQ(ImageList.size(), 6u) << "images after prescanning the strip";
  for (const auto &told : TakeMessages()) ADD_FAILURE() << "the prescan of the strip said: " << told.text;

  // From the moment the batch's move to the frame it cannot reach begins (its dialog shows
  // that frame) until the batch has ended. A dialog still open past the watch's deadline is
  // cancelled, as a person would at last.
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> moveShown;
  Steps watch({[&] {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<TavroDialogFilmMove *>(w);
          d && d->IsShown() && d->m_pSpinFrame->GetValue() == row.unreachedFrame && !moveShown)
        moveShown = Clock::now();
    return false;
  }});
  watch.Run(240000);
  // The menu's batch runs its dialogs inside the menu's handler: the handler has returned
  // when the batch has ended.
  const std::map<fs::path, fs::file_time_type> before = Pictures();
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuScanSelected));
  const Clock::time_point ended = Clock::now();
  watch.Stop();
  Pump(500);
  std::vector<fs::path> written;
  for (const auto &[file, time] : Pictures())
    if (!before.count(file)) written.push_back(file);
  ASSERT_TRUE(moveShown) << "the batch never moved towards frame " << row.unreachedFrame;
  const double seconds = std::chrono::duration<double>(ended - *moveShown).count();
  // The driver's longest wait for the holder, the program's for the frame to arrive, the
  // dialog's closing wait, all at the scale, and the program's own work.
  EXPECT_LT(seconds, 30) << "the batch took this long to end after its move began";
  EXPECT_FALSE(ModalDialog()) << "a dialog was left open";
  EXPECT_EQ(written.size(), size_t(row.unreachedFrame - 1)) << "files written before the move";
  for (const fs::path &file : written) EXPECT_TRUE(ReadPicture(file).Ok()) << file;

  const std::vector<tavro::msgbox::Request> told = TakeMessages();
  ASSERT_EQ(told.size(), 1u) << "messages of the batch";
  const std::string expected =
      "The film could not be moved to frame " + std::to_string(row.unreachedFrame) + ": " + row.causeStart;
  EXPECT_EQ(told[0].text.substr(0, expected.size()), expected) << told[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Scanners, BatchStopJourney,
    ::testing::Values(
        // Prescan Frames 1-36 moves the holder five frames on and the batch five back to the
        // first frame; the strip is taken out after it, at the move to the second.
        BatchStopRow{"Zt71_58StripTakenOut", "zt71-58", 250, true, "fault = strip-out after=10\n", 2,
                     "no film holder is in the scanner"},
        // The strip is taken out once the first frame's scan has been read, before the move
        // to the second looks for it: the driver finds no holder and reports that move done
        // without making it, so no frame comes.
        BatchStopRow{"Zt71_58StripTakenOutAfterFirstFrame", "zt71-58", 250, true,
                     "fault = strip-out-after-scan after=12\n", 2, "no film holder is in the scanner"},
        // Prescan All Frames moves the holder five frames on and five back; its motor sticks
        // at the batch's third move, from the third frame to the fourth.
        BatchStopRow{"Zm41qk_44HolderStuck", "zm41qk-44", 300, false, "fault = stuck-holder after=12\n", 4,
                     "the film holder did not move"},
        // The scanner refuses the batch's second move, from the second frame to the third
        // (a mechanical positioning error).
        BatchStopRow{"Zm41qk_44MoveRefused", "zm41qk-44", 300, false,
                     "fault = refused-move after=11 sense=04/15/01\n", 3,
                     "the scanner refused the move (0x41501)"}),
    [](const ::testing::TestParamInfo<BatchStopRow> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey
