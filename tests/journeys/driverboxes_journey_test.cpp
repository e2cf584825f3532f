// The message boxes a scanner's driver shows, met through the staged program: each reaches
// the person once, on the screen, in the driver's words; the person reads it and clicks its
// OK with the mouse, and the run then goes on or ends as the driver's step gives it (where
// it ends and the program tells its own cause, that box follows). Scan > Exit then ends the
// program. The scanner's faults are profile lines of the simulated scanner; a file that the
// disk refuses to open (a bad sector, a program holding it) is the failing-disk interposer.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "boxesonthescreen.h"
#include "failwrite.h"
#include "journey_fixture.h"

namespace journey {
namespace {

enum class Run { Prescan, Scan };

struct DriverBoxRow {
  const char *name;
  StartOptions (*start)();
  const char *fault;               // profile lines added to the line's own
  const char *refusedFile;         // a part of the path of files the disk refuses to open, or null
  bool refusedForReading;          // the opens for reading are refused, else those for writing
  bool multipleExposure;           // multiple exposure is on (stored for the film type)
  Run run;                         // the run that meets the box (a scan after a plain prescan)
  std::vector<std::string> boxes;  // what the boxes say, in order
  bool goesOn;                     // the run ends with its preview or picture
};
void PrintTo(const DriverBoxRow &row, std::ostream *os) {
  *os << row.name;
}

constexpr const char *kOldFirmware = "Your firmware is old , please download new firmware and update it .";
// The program's own cause after it: command 18's word of the refused command.
constexpr const char *kRefusedCause = "The prescan failed: the scanner reported error 0x52400.";
// The scanner refuses the exposure record (vendor command 0xDC) with ILLEGAL REQUEST, invalid
// field in the parameter list, as a scanner whose firmware does not know the record does.
constexpr const char *kRecordRefused = "fault = check-condition on=0xDC sense=05/24/00 times=forever\n";
// The low exposure's file of the scan's first block, as the transport hands it over.
constexpr const char *kFirstLowFile = "~LowMultiExpoImage_*_0.tmp";
// Every calibration line set carries a second red line where the infrared one belongs.
constexpr const char *kNoInfraredCalibrationLines = "calibration_order = RGBR\n";

StartOptions Zk58() {
  return Zk5865();
}
StartOptions Zm41qk() {
  StartOptions o = Zm41qk44();
  o.settings = {{"FilmType", 1}, {"FileType", 1}, {"DPI", 300}};
  return o;
}
// A 5000-dpi ZM41QK scanner, whose scans take exposure brackets, as `make run` stages it.
StartOptions Zm41qk5000() {
  return Staged("zm41qk-72", 300);
}
StartOptions Zt71() {
  StartOptions o = Zt7158Slide();
  o.settings = {{"FilmType", 0}, {"FileType", 1}, {"DPI", 300}};
  return o;
}
StartOptions Hx() {
  StartOptions o = Hx93();
  o.settings = {{"FilmType", 1}, {"FileType", 1}, {"DPI", 300}, {"OutputDPI", 300}};
  return o;
}

class DriverBoxesJourney : public Journey, public ::testing::WithParamInterface<DriverBoxRow> {};

TEST_P(DriverBoxesJourney, TheDriversBoxReachesThePersonAndTheRunEndsAsItsStepGives) {
  const DriverBoxRow &row = GetParam();
  StartOptions options = row.start();
  options.profile += row.fault;
  options.boxesOnTheWindow = true;
  if (row.multipleExposure)
    options.textSettings.push_back(
        {"MultipleExposure_" + std::to_string(options.settings.front().second), "True"});
  // A prescan meets the file from the program's start (the driver reads it as it
  // calibrates); a scan, once it starts.
  std::unique_ptr<tavrotest::FailingOpens> disk;
  const auto refuse = [&] {
    if (row.refusedFile)
      disk = std::make_unique<tavrotest::FailingOpens>(EIO, row.refusedFile, row.refusedForReading);
  };
  if (row.run == Run::Prescan) refuse();
  // The person reads and answers the boxes from the start (a driver may tell one as the
  // program opens it).
  std::unique_ptr<BoxesOnTheScreen> person;
  options.toolkitStarted = [&person] { person = std::make_unique<BoxesOnTheScreen>(); };
  ASSERT_NO_FATAL_FAILURE(Start(options));
  if (IsSkipped()) return;
  const auto button = row.run == Run::Prescan ? toolmain::ToolButton::Prescan : toolmain::ToolButton::Scan;
  if (row.run == Run::Scan) {
    ASSERT_NO_FATAL_FAILURE(Prescan());
    refuse();
  }
  const std::map<fs::path, fs::file_time_type> before = Pictures();
  Click(ToolButton(button));
  EXPECT_TRUE(PumpUntil([&] { return person->Texts().size() >= row.boxes.size(); }, 120000))
      << "the boxes did not all reach the screen";
  EXPECT_TRUE(PumpUntil([&] { return ToolButton(button)->IsEnabled() && !ModalDialog(); }, 120000))
      << "the program was not ready again";
  Pump(1000);  // a box told twice would show now
  disk.reset();
  EXPECT_EQ(person->Texts(), row.boxes);
  EXPECT_FALSE(person->Forced()) << "a box that clicks on its OK did not close";
  if (row.run == Run::Scan)
    EXPECT_EQ(Pictures().size() > before.size(), row.goesOn) << "the scan's picture";
  else
    EXPECT_EQ(!ImageList.empty(), row.goesOn) << "the prescan's preview";
  Menu(kMenuExit);
  EXPECT_TRUE(PumpUntil([] { return !MainWindow; }, 20000)) << "the program did not close";
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, DriverBoxesJourney,
    // Among the ZM41QK scanners only the 5000-dpi ones take their scans in exposure
    // brackets, with the bracket files.
    // On zm41qk-44 the prescan's auto focus and D-min alignment each set up a scan of their
    // own before the prescan's: each is refused and told.
    ::testing::Values(DriverBoxRow{"Zk58OldFirmware",
                                   Zk58,
                                   kRecordRefused,
                                   nullptr,
                                   true,
                                   false,
                                   Run::Prescan,
                                   {kOldFirmware, kRefusedCause},
                                   false},
                      DriverBoxRow{"Zm41qkOldFirmware",
                                   Zm41qk,
                                   kRecordRefused,
                                   nullptr,
                                   true,
                                   false,
                                   Run::Prescan,
                                   {kOldFirmware, kOldFirmware, kOldFirmware, kRefusedCause},
                                   false},
                      DriverBoxRow{"Zt71OldFirmware",
                                   Zt71,
                                   kRecordRefused,
                                   nullptr,
                                   true,
                                   false,
                                   Run::Prescan,
                                   {kOldFirmware, kRefusedCause},
                                   false},
                      DriverBoxRow{"Zt71CalibrationDataError",
                                   Zt71,
                                   kNoInfraredCalibrationLines,
                                   nullptr,
                                   true,
                                   false,
                                   Run::Prescan,
                                   {"Calibration Data Error !"},
                                   true},
                      DriverBoxRow{"Zm41qkCalibrationDataIndex",
                                   Zm41qk,
                                   kNoInfraredCalibrationLines,
                                   nullptr,
                                   true,
                                   false,
                                   Run::Prescan,
                                   {"Calibration Data Index Incorrect!"},
                                   true},
                      DriverBoxRow{"HxShadingFile",
                                   Hx,
                                   "",
                                   "white_x14400_y20.raw",
                                   true,
                                   false,
                                   Run::Prescan,
                                   {"Open shading file failed."},
                                   true},
                      DriverBoxRow{"Zk58BracketFile",
                                   Zk58,
                                   "",
                                   kFirstLowFile,
                                   true,
                                   true,
                                   Run::Scan,
                                   {"Open ~LowMultiExpoImage file failed (Get1BlockImage) ."},
                                   true},
                      DriverBoxRow{"Zm41qkBracketFile",
                                   Zm41qk5000,
                                   "",
                                   kFirstLowFile,
                                   true,
                                   true,
                                   Run::Scan,
                                   {"Open ~LowMultiExpoImage file failed (Get1BlockImage) ."},
                                   true},
                      DriverBoxRow{"Zt71BracketFile",
                                   Zt71,
                                   "",
                                   kFirstLowFile,
                                   true,
                                   true,
                                   Run::Scan,
                                   {"Open ~LowMultiExpoImage file failed (Get1BlockImage) ."},
                                   true},
                      DriverBoxRow{"Zt71BracketFileWrite",
                                   Zt71,
                                   "",
                                   "HighMultiExpoImage_*_0.tmp",
                                   false,
                                   true,
                                   Run::Scan,
                                   {"Open HighMultiExpoImage file failed (Read) .",
                                    "Open ~HighMultiExpoImage file failed (Get1BlockImage) ."},
                                   true}),
    [](const ::testing::TestParamInfo<DriverBoxRow> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journey
