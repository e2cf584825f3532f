// The scan thread reaches the program around it only through its host: a run on an HX
// model asks it to keep the system awake while the frame is scanned, to let it sleep
// again when the run ends, and for the diagnostic snapshot after the scan, in that order.
#include <gtest/gtest.h>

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

class ScanSideHostTest : public ScanThreadSimTest {
 protected:
  void TearDown() override {
    SetScanSideHost(nullptr);
    ScanThreadSimTest::TearDown();
  }
};

TEST_F(ScanSideHostTest, AnHxScanAsksItsHostToKeepAwakeThenForTheSnapshot) {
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

}  // namespace
