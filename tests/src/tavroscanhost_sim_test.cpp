// What a scan run gives the program around it: on an HX model it asks its host to keep the
// system awake while the frame is scanned, to let it sleep again when the run ends, and for
// the diagnostic snapshot after the scan, in that order; and a settings save of the run that
// failed (the old file kept) is told to the person once the run has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scanthreadsim.h"
#include "tavroscanhost.h"

namespace {

class RecordingHost : public ScanSideHost {
 public:
  void SetKeepAwake(bool on) override { calls.push_back(on ? "awake" : "sleep"); }
  void SaveDiagnosticSnapshot(bool afterScan) override {
    calls.push_back(afterScan ? "snapshot after scan" : "snapshot after prescan");
  }
  std::vector<std::string> calls;
};

class ScanRunTest : public ScanThreadSimTest {
 protected:
  void SetUp() override {
    ScanThreadSimTest::SetUp();
    FilmTypeIndex = 1;
    ScanMode = 1;
    IR[1] = false;
    AutoExposure[1] = false;
    MultipleExposure[1] = MultipleSampling[1] = false;
    ROC[1] = GEM[1] = false;
    DNR[1] = false;
    ImageName = "scan";
    FileType = 3;
    ColorDepth = 1;
    DPI = OutputDPI = 300;
    AutoCrop[1] = true;
    AutoCrop_X[1] = 0.25f, AutoCrop_Y[1] = 0.3f, AutoCrop_Width[1] = 0.4f, AutoCrop_Height[1] = 0.5f;
    OpenScanner(kHxLibrary, "HXZM41QK", "hx-93");
  }
  void TearDown() override {
    SetScanSideHost(nullptr);
    ScanThreadSimTest::TearDown();
  }
  // The run as RunScan starts it, while the caller's recorder takes the message boxes it shows.
  static void RunRecorded(ScanStatus &status) {
    {
      tavro::msgbox::Recorder preparing;
      ScanPrepareFilmTerms();
    }
    TavroScan scan(&status);
    tavrotest::RunPolledByDialog(scan);
  }
};

TEST_F(ScanRunTest, AnHxScanAsksItsHostToKeepAwakeThenForTheSnapshot) {
  if (HasFatalFailure()) return;
  RecordingHost host;
  SetScanSideHost(&host);
  ScanStatus status;
  RunScan(status);
  SetScanSideHost(nullptr);
  ASSERT_EQ(status.done.load(), 1);
  ASSERT_EQ(status.failed.load(), 0) << ReadFile(m_dir / "Debug.log");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"awake", "snapshot after scan", "sleep"}));
}

TEST_F(ScanRunTest, ASettingsSaveThatFailedDuringTheRunIsToldAndKeepsTheOldFile) {
  if (HasFatalFailure()) return;
  // A folder where the settings file would go: the save's rename over it fails, as on a full
  // disk, whoever runs the test.
  const std::filesystem::path settings(SettingsFilePath().utf8_string());
  std::filesystem::remove_all(settings);
  std::filesystem::create_directories(settings);
  std::ofstream(settings / "kept") << "old";
  tavro::msgbox::Recorder shown;
  ScanStatus status;
  RunRecorded(status);
  ASSERT_EQ(status.done.load(), 1);
  ASSERT_EQ(status.failed.load(), 0) << ReadFile(m_dir / "Debug.log");
  int told = 0;
  for (const auto &r : shown.Requests())
    if (r.text.find("could not be saved") != std::string::npos) ++told;
  EXPECT_EQ(told, 1) << "the failed save of the run is told once";
  EXPECT_TRUE(std::filesystem::exists(settings / "kept"));
}

}  // namespace
