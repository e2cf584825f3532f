// The scan thread object's cancel check: what it tears down and in which order, on the
// caller's thread and on the scan's own thread with the owner joining and freeing it.
#include "tavroscan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tavroglobals.h"
#include "tavrorg.h"
#include "tavroscanshared.h"

namespace {

struct CheckCase {
  const char *name;
  uint8_t scanCancel;
  bool rocGemInstance;  // RGInit before the check
  bool reportOpen;      // scan_info.txt open
  bool onScanThread;    // called from the thread's own Entry, the owner joins
};

// A scan whose run is one cancel check, with what it saw right after it.
class CheckingScan : public TavroScan {
 public:
  using TavroScan::TavroScan;
  void Entry() override {
    if (!runCheck) return;
    result = CheckCancel();
    // The object must still be usable here: the caller unwinds through it.
    m_lstNormalExposure.push_back({1, 2, 3, 0});
    listSize = m_lstNormalExposure.size();
  }
  bool runCheck = true;  // false: the test calls the check on its own thread
  bool result = false;
  size_t listSize = 0;
};

class ScanCheckCancelTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override {
    m_report = std::filesystem::temp_directory_path() / ("tavro_scan_" + std::to_string(::getpid()) + ".txt");
    ScanCancel = 0;
    ActivityMark = 0;
    ScanProgress = 7;
    RocGemProgressPtr = &ScanProgress;
    SetStatusText("Scanning...");
  }
  void TearDown() override {
    RGEnd();
    if (ScanReportFile) std::fclose(ScanReportFile);
    ScanReportFile = nullptr;
    ScanCancel = 0;
    SetStatusText(wxString());
    std::filesystem::remove(m_report);
  }
  std::filesystem::path m_report;
};

TEST_P(ScanCheckCancelTest, TearsDownOnlyWhenCancelled) {
  const CheckCase &c = GetParam();
  if (c.rocGemInstance) {
    ASSERT_TRUE(RGInit());
    ASSERT_NE(RocGemHandle, nullptr);
    ScanProgress = 7;
  }
  if (c.reportOpen) {
    ScanReportFile = std::fopen(m_report.c_str(), "w");
    ASSERT_NE(ScanReportFile, nullptr);
  }
  ScanStatus status;
  auto *scan = new CheckingScan(&status);
  ScanCancel = c.scanCancel;
  bool result;
  if (c.onScanThread) {
    scan->SetStartFlag();
    scan->Join();
    EXPECT_TRUE(scan->IsFinished());
    result = scan->result;
    EXPECT_EQ(scan->listSize, 1u);
  } else {
    scan->runCheck = false;
    result = scan->CheckCancel();
    scan->SetStartFlag();
    scan->Join();
  }
  EXPECT_EQ(ActivityMark.load(), 1);
  if (c.scanCancel == 0) {
    EXPECT_FALSE(result);
    EXPECT_EQ(status.done.load(), 0);
    EXPECT_EQ(status.cancelled.load(), 0);
    EXPECT_EQ(ScanProgress.load(), 7);
    EXPECT_EQ(GetStatusText(), "Scanning...");
    EXPECT_EQ(ScanReportFile != nullptr, c.reportOpen);
    EXPECT_EQ(RocGemHandle != nullptr, c.rocGemInstance);
  } else {
    EXPECT_TRUE(result);
    EXPECT_EQ(status.cancelled.load(), 1);
    EXPECT_EQ(status.done.load(), 1);
    EXPECT_EQ(status.failed.load(), 0);
    EXPECT_EQ(ScanProgress.load(), 100);
    EXPECT_EQ(GetStatusText(), "");
    EXPECT_EQ(ScanReportFile, nullptr);
    EXPECT_EQ(RocGemHandle, nullptr);
  }
  // Only the owner frees the object, after the thread has ended.
  delete scan;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanCheckCancelTest,
                         ::testing::Values(CheckCase{"NotCancelled", 0, false, false, false},
                                           CheckCase{"NotCancelledWithEverythingOpen", 0, true, true, false},
                                           CheckCase{"CancelledBare", 1, false, false, false},
                                           CheckCase{"CancelledWithRocGemAndReport", 1, true, true, false},
                                           CheckCase{"CancelledOnScanThread", 1, true, true, true},
                                           CheckCase{"NotCancelledOnScanThread", 0, false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A reader that polls the dialog's bytes from another thread sees cancelled whenever it
// sees done.
TEST(ScanCheckCancel, CancelledIsVisibleWithDone) {
  for (int round = 0; round < 50; ++round) {
    ScanStatus status;
    ScanCancel = 1;
    auto *scan = new CheckingScan(&status);
    scan->SetStartFlag();
    while (status.done.load() == 0) {
    }
    EXPECT_EQ(status.cancelled.load(), 1);
    scan->Join();
    delete scan;
  }
  ScanCancel = 0;
  RGEnd();
  SetStatusText(wxString());
}

// The run as built so far: the tone tables hold the identity, the pending passes end the
// scan through the one clean-up as a failed scan, and the object outlives the run.
TEST(ScanEntry, EndsAsFailedScanThroughTheCleanUp) {
  ScanStatus status;
  ScanCancel = 0;
  RocGemProgressPtr = &ScanProgress;
  ScanProgress = 0;
  auto *scan = new TavroScan(&status);
  scan->SetStartFlag();
  scan->Join();
  EXPECT_EQ(status.failed.load(), 1);
  EXPECT_EQ(status.cancelled.load(), 1);
  EXPECT_EQ(status.done.load(), 1);
  EXPECT_EQ(ScanProgress.load(), 100);
  for (int i : {0, 1, 255, 65535}) {
    EXPECT_EQ(scan->m_pLutR[i], i);
    EXPECT_EQ(scan->m_pLutG[i], i);
    EXPECT_EQ(scan->m_pLutB[i], i);
  }
  delete scan;
  ScanCancel = 0;
}

}  // namespace
