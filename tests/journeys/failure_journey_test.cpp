// Device faults met by a person: a prescan the scanner cannot make (a dark lamp, on each
// older-line library) ends with one message that names the fault, read from the program's
// message box, and the program is ready again; a zk58-65 that keeps answering BUSY during a
// scan is ridden out and the picture is written; a frame the prescan cannot find is told, as
// is the Scan of it that writes nothing, and the window keeps answering.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clock.h"
#include "journey_fixture.h"

namespace journey {
namespace {

class FailureJourney : public Journey {};

// A lamp that never lights, on a scanner of each older-line library, and the one message
// that names it; and faults of the exchange with the scanner during the prescan's image
// read, named in words a person can act on.
struct DarkLampRow {
  ScannerRow scanner;
  const char *message;
  const char *name = nullptr;  // the row's own name, where it is not the scanner's
  const char *fault = "fault = dark-lamp\n";
};
const char *DarkLampRowName(const DarkLampRow &row) {
  return row.name ? row.name : row.scanner.name;
}
void PrintTo(const DarkLampRow &row, std::ostream *os) {
  *os << DarkLampRowName(row);
}

constexpr const char *kImageReadBrokeOff =
    "The prescan failed: the exchange with the scanner broke off during the image transfer; please switch "
    "the "
    "scanner off and on again (0xB0006).";

class DarkLampJourney : public Journey, public ::testing::WithParamInterface<DarkLampRow> {};

// The lamp never lights: zk58-65's warm-up wait gives up with the word of a scanner still
// becoming ready (at once at this time scale, after up to ten minutes on a real scanner,
// counted on the tick counter); the ZM41QK and ZT71 scanners, which the drivers wait for
// through TEST UNIT READY, give up on the lamp themselves with its failure. The prescan
// ends within that one wait with the one message that names the lamp, and the program is
// ready again.
TEST_P(DarkLampJourney, ADarkLampEndsThePrescanWithinOneWaitNamingTheLamp) {
  StartOptions options = GetParam().scanner.options();
  options.profile += GetParam().fault;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  const uint32_t begun = tavro::clock::TickCount();
  const auto boxes = RunUntilTold(toolmain::ToolButton::Prescan);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, GetParam().message);
  // One wait of ten minutes and the real time of the journey, not two waits.
  EXPECT_LT(tavro::clock::TickCount() - begun, 600000u + 180000u);
  EXPECT_TRUE(ImageList.empty());
  EXPECT_FALSE(fs::exists(m_work / "preview_final.raw"));
}

INSTANTIATE_TEST_SUITE_P(
    OlderLine, DarkLampJourney,
    ::testing::Values(
        DarkLampRow{
            kZk5865Row,
            "The prescan failed: the scanner's lamp did not light: the scanner reported error 0x20401."},
        DarkLampRow{
            kZm41qk44Row,
            "The prescan failed: the scanner's lamp did not light: the scanner reported error 0x46000."},
        DarkLampRow{
            kZt7158SlideRow,
            "The prescan failed: the scanner's lamp did not light: the scanner reported error 0x46000."},
        // The image read answered with a phase it did not expect, or held in its data phase
        // past the request's wait and then with a status byte of no meaning.
        DarkLampRow{kZk5865Row,
                    "The prescan failed: the exchange with the scanner broke off: it answered out of step; "
                    "please switch the scanner off and on again (0xB4B00).",
                    "Zk58_65WrongPhase", "fault = wrong-phase on=0x08 phase=0x33\n"},
        DarkLampRow{kZk5865Row,
                    "The prescan failed: the scanner reported an internal fault; please switch the scanner "
                    "off and on again (0x44400).",
                    "Zk58_65StuckPhase", "fault = stuck-phase on=0x08 reads=100000\n"},
        // The same faults on the image reads past the calibration's, and a data phase that
        // ends early: the driver stops the scanner, whose stop takes the read's word, and
        // the exchange broke off.
        DarkLampRow{kZk5865Row, kImageReadBrokeOff, "Zk58_65ImageReadShortRead",
                    "fault = short-read on=0x08 after=20 bytes=100\n"},
        DarkLampRow{kZk5865Row, kImageReadBrokeOff, "Zk58_65ImageReadStuckPhase",
                    "fault = stuck-phase on=0x08 after=20 reads=100000\n"},
        DarkLampRow{kZk5865Row, kImageReadBrokeOff, "Zk58_65ImageReadWrongPhase",
                    "fault = wrong-phase on=0x08 after=20 phase=7\n"}),
    [](const auto &info) { return std::string(DarkLampRowName(info.param)); });

// A BUSY answer at every tenth command, for ever: the driver waits each one out within its
// bound, and the scan writes its picture without a message.
TEST_F(FailureJourney, ABusyStormIsRiddenOutAndTheScanWritesItsPicture) {
  StartOptions options = Zk5865();
  options.profile += "fault = busy every=10 times=forever\n";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  const fs::path picture = Scan();
  EXPECT_FALSE(picture.empty());
  // The fixture reports any message box at the end.
}

// A frame of the strip left unexposed, on zk58-65 as `make run` stages it: the prescan's
// search finds no frame on it (it leaves one without width or height) and says so; Scan
// then asks nothing of the scanner, writes no file and says why; the window keeps answering
// and Scan > Exit ends the program.
TEST_F(FailureJourney, AFrameSearchThatFindsNoFrameIsToldAndTheWindowKeepsAnswering) {
  StartOptions options = Staged("zk58-65", 600);
  ASSERT_FALSE(options.profile.empty());
  options.profile += "blank_frames = 1\n";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(Prescan());
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 10000)) << "the prescan said nothing";
  std::vector<tavro::msgbox::Request> told = TakeMessages();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text,
            "The prescan found no frame on the film. Please check the film type, or draw the frame on the "
            "preview before you scan.");
  const auto before = Pictures();
  Click(ToolButton(toolmain::ToolButton::Scan));
  ASSERT_TRUE(PumpUntil([&] { return m_boxes->Count() >= 1; }, 60000)) << "the scan said nothing";
  ASSERT_TRUE(
      PumpUntil([] { return ToolButton(toolmain::ToolButton::Scan)->IsEnabled() && !ModalDialog(); }, 60000))
      << "the scanning controls did not come back";
  told = TakeMessages();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text,
            "The frame has no width or height, so there is nothing to scan. Please draw the frame on the "
            "preview, or prescan again.");
  EXPECT_EQ(Pictures(), before) << "a file was written";
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuExit));
  EXPECT_TRUE(PumpUntil([] { return MainWindow == nullptr; }, 20000)) << "Exit did not end the program";
}

// The staged hx-93 whose motor sticks during the prescan, after the open's moves and the
// first film step of the status requests after it (six moves, which the start itself must
// complete): at the prescan's first move, or at a later film move. The prescan ends
// at that move within one of the motor's limits, with the one message that names the
// scanner's fault and what to do, and Scan > Exit then ends the program (its close takes
// the strip out, which the stuck motor ends within one limit too). The clocks run at a
// twentieth, so that the motor's limits take their share of real time.
struct StuckMotorPrescanRow {
  const char *name;
  int movesBefore;
};
void PrintTo(const StuckMotorPrescanRow &row, std::ostream *os) {
  *os << row.name;
}

class StuckMotorPrescanJourney : public Journey,
                                 public ::testing::WithParamInterface<StuckMotorPrescanRow> {};

TEST_P(StuckMotorPrescanJourney, ThePrescanEndsWithinOneMotorLimitWithItsCause) {
  constexpr double kScale = 0.05;
  // The prescan's moves before the stuck one and its limit, in clock seconds, and the
  // program's own work on the way, in real seconds.
  constexpr double kClockSeconds = 40 + 60;
  constexpr double kProgramSeconds = 20;
  setenv("TAVRO_TIME_SCALE", "0.05", 1);
  StartOptions options = Staged("hx-93", 500);
  ASSERT_FALSE(options.profile.empty());
  options.profile += "fault = stuck-motor after=" + std::to_string(GetParam().movesBefore) + "\n";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  ASSERT_EQ(tavro::clock::TimeScale(), kScale);
  const auto begun = std::chrono::steady_clock::now();
  ClickUntilTold(toolmain::ToolButton::Prescan);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  const auto boxes = TakeWhenReady(toolmain::ToolButton::Prescan);
  EXPECT_LT(seconds, kClockSeconds * kScale + kProgramSeconds) << "the prescan took longer than its bound";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(
      boxes[0].text,
      "The prescan failed: the scanner reported an internal fault; please switch the scanner off and on "
      "again (0x44400).");
  EXPECT_TRUE(ImageList.empty());
  ASSERT_NO_FATAL_FAILURE(Menu(kMenuExit));
  EXPECT_TRUE(PumpUntil([] { return MainWindow == nullptr; }, 20000)) << "Exit did not end the program";
}

INSTANTIATE_TEST_SUITE_P(Moves, StuckMotorPrescanJourney,
                         ::testing::Values(StuckMotorPrescanRow{"AtTheFocus", 20},
                                           StuckMotorPrescanRow{"AtTheFilmBase", 25}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey
