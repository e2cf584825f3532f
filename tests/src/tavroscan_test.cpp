// The scan thread object's cancel check: what it tears down and in which order, on the
// caller's thread and on the scan's own thread with the owner joining and freeing it.
#include "tavroscan.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fakedriver.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "msgbox.h"
#include "scanfilmfake.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavroprescan.h"
#include "tavrorg.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "scannerio.h"
#include "tavrosettings.h"
#include "tavromainstate.h"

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

// Without a scanner the run ends as a failed scan through the one clean-up, with the tone
// tables at the identity, and the object outlives the run.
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

// ---- The run's decisions ----

struct BaseNameCase {
  const char *name;
  bool trailing;
  int digits, startNumber, filmIndex;
  const char *expected;
};
TEST(ScanRunDecisions, BaseName) {
  const BaseNameCase cases[] = {
      {"NoIndex", false, 3, 7, 0, "scan_"},
      {"ThreeDigits", true, 2, 7, 0, "scan007_"},
      {"OneDigit", true, 0, 4, 0, "scan4_"},
      {"FilmIndexWhenMinusOne", true, 1, -1, 4, "scan05_"},
      {"WiderThanDigits", true, 1, 123, 0, "scan123_"},
  };
  for (const BaseNameCase &c : cases)
    EXPECT_EQ(FormatScanBaseName("scan", c.trailing, c.digits, c.startNumber, c.filmIndex), c.expected)
        << c.name;
}

struct StartNumberCase {
  const char *name;
  int startNumber, digits, expected;
};
TEST(ScanRunDecisions, StartNumberAfterARun) {
  const StartNumberCase cases[] = {
      {"Advances", 7, 2, 8},
      {"NinetyNineOfTwoDigitsWraps", 99, 1, 1},
      {"NineOfOneDigitWraps", 9, 0, 1},
      {"BelowTheLargest", 98, 1, 99},
      {"AboveTheLargest", 150, 1, 1},
      {"SixDigits", 999999, 5, 1},
      {"MinusOneStays", -1, 2, -1},
      {"ZeroAdvances", 0, 0, 1},
  };
  for (const StartNumberCase &c : cases)
    EXPECT_EQ(AdvanceStartNumber(c.startNumber, c.digits), c.expected) << c.name;
}

struct PreviewCase {
  const char *name;
  bool document;
  std::function<void(PreviewKey &)> change;  // on the current values
  bool invertedFile;
  int model;
  bool testMode;
  bool expected;
};
TEST(ScanRunDecisions, NewPreview) {
  const auto same = [](PreviewKey &) {};
  const PreviewCase cases[] = {
      {"NoDocument", false, same, true, 65, false, true},
      {"Unchanged", true, same, true, 65, false, false},
      {"ScanModeDiffers", true, [](PreviewKey &k) { k.scanMode = 2; }, true, 65, false, true},
      {"AutoExposureDiffers", true, [](PreviewKey &k) { k.autoExposure = 0; }, true, 65, false, true},
      {"MultipleExposureDiffers", true, [](PreviewKey &k) { k.multipleExposure = 1; }, true, 65, false, true},
      {"BalanceDiffers", true, [](PreviewKey &k) { k.autoBalance = 0; }, true, 65, false, true},
      {"ColorDiffers", true, [](PreviewKey &k) { k.autoColor = 1; }, true, 65, false, true},
      {"GemDiffers", true, [](PreviewKey &k) { k.gemLevel = 55; }, true, 65, false, true},
      {"RocDiffers", true, [](PreviewKey &k) { k.rocLevel = 10; }, true, 65, false, true},
      {"FilmTypeDiffers", true, [](PreviewKey &k) { k.filmType = 2; }, true, 65, false, true},
      {"FilmIndexDiffers", true, [](PreviewKey &k) { k.filmIndex = 3; }, true, 65, false, true},
      {"FilmIndex135Differs", true, [](PreviewKey &k) { k.filmIndex135 = 1; }, true, 65, false, true},
      {"FastNegativeWithoutInvertedFile", true, [](PreviewKey &k) { k.scanMode = 0, k.filmType = 1; }, false,
       65, false, true},
      {"FastNegativeWithInvertedFile", true, [](PreviewKey &k) { k.scanMode = 0, k.filmType = 1; }, true, 65,
       false, false},
      {"FastPositiveWithoutInvertedFile", true, [](PreviewKey &k) { k.scanMode = 0; }, false, 65, false,
       false},
      {"Model94Quality", true, [](PreviewKey &k) { k.scanMode = 3; }, true, 94, false, true},
      {"Model94QualityTestImage", true, [](PreviewKey &k) { k.scanMode = 3; }, true, 94, true, false},
      {"Model93Quality", true, [](PreviewKey &k) { k.scanMode = 3; }, true, 93, false, false},
  };
  for (const PreviewCase &c : cases) {
    PreviewKey base;
    base.scanMode = 1, base.autoExposure = 1, base.autoBalance = 1, base.gemLevel = 75, base.filmIndex = 1;
    PreviewKey now = base;
    PreviewKey stored = base;
    c.change(now);
    // The document made its preview with the same change where only the current state
    // (the kept file, the model) decides.
    if (std::string(c.name).rfind("Fast", 0) == 0 || std::string(c.name).rfind("Model9", 0) == 0)
      stored = now;
    EXPECT_EQ(NeedsNewPreview(c.document ? &stored : nullptr, now, c.invertedFile, c.model, c.testMode),
              c.expected)
        << c.name;
  }
}

struct BlockDpiCase {
  const char *name;
  int model, dpi, expected;
};
TEST(ScanRunDecisions, BlockResolution) {
  const BlockDpiCase cases[] = {
      {"Model65Keeps", 65, 3600, 3600},    {"Model93Over5000", 93, 10000, 5000},
      {"Model77Over5000", 77, 7200, 5000}, {"Model98Over3600", 98, 4800, 3600},
      {"Model97Over3200", 97, 4000, 3200}, {"Model97At3200", 97, 3200, 3200},
      {"Model65Over5000", 65, 7200, 7200}, {"Model100At5000", 100, 5000, 5000},
  };
  for (const BlockDpiCase &c : cases)
    EXPECT_EQ(ScanBlockResolution(c.model, c.dpi, c.dpi), c.expected) << c.name;
  // 35 mm at 4000 dpi is 5511 x 3700 pixels, 122 MB of 16-bit RGB; 1.5 inch square at 5000
  // dpi is 337 MB, over the DNG work buffer.
  EXPECT_FALSE(ExceedsDngLimit(0, 1.378f, 0, 0.925f, 4000));
  EXPECT_TRUE(ExceedsDngLimit(0, 1.5f, 0, 1.5f, 5000));
}

// ---- The run over a document's frames, with the film's renders for scans ----

namespace film = tavro::simfilm;

class ScanRunTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    m_savedWork = WorkFolder;
    WorkFolder = m_dir;
    ResetSettings();
    DebugFlag = 0;
    ScanCancel = 0;
    ScanCount = 0;
    RocGemProgressPtr = &ScanProgress;
    scene = film::Scene::Create("slide-135");
    m_scanner = scantest::MakeScanner(65, {300, 600, 1200, 2400, 3600});
    TheScanner = m_scanner.get();
    // The settings of the document's preview, unchanged since.
    FilmTypeIndex = 0;
    ScanMode = 1;
    ImageName = "scan";
    TrailingIndex = true;
    Digits = 2;
    StartNumber = 7;
    FileType = 1;
    IR[0] = false;
    DPI = OutputDPI = 600;
  }
  void TearDown() override {
    document.reset();
    RGEnd();
    TheScanner = nullptr;
    m_scanner.reset();
    WorkFolder = m_savedWork;
    ScanCancel = 0;
    CropRecordList.clear();
    RawStepTestBase::TearDown();
  }
  // A document of the slide strip's preview at 300 dpi with frames 0 and 1.
  void MakeDocument(int frames) {
    document = std::make_unique<TavroImage>();
    TavroImage &d = *document;
    d.m_nScanMode = ScanMode;
    d.m_bPrescanAutoExposure = AutoExposure[0];
    d.m_bPrescanMultiExposure = MultipleExposure[0];
    d.m_bPrescanAutoBalance = AutoBalance[0] && !ROC[0];
    d.m_bPrescanAutoColor = AutoColor[0] && !ROC[0];
    d.m_nPrescanGemLevel = 75;
    d.m_nPrescanRocLevel = 0;
    d.m_nFilmType = 0;
    d.m_nFilmIndex = FilmIndex;
    d.m_nFilmIndex135 = FilmIndex135;
    d.m_nScanDPI = d.m_nOutputDPI = 600;
    d.m_nPreviewDPI = 300;
    d.m_nColorDepth = 1;
    for (int f = 0; f < frames; ++f) {
      const film::Rect r = scene->Frames()[f];
      auto px = [](double mm) { return static_cast<int>(mm / 25.4 * 300); };
      auto *frame = new TavroImageFrame(2000, 600, 300);
      frame->m_nLeft = px(r.left), frame->m_nTop = px(r.top), frame->m_nRight = px(r.right);
      frame->m_nBottom = px(r.bottom);
      d.m_listFrame.push_back(frame);
      CropRecord rec;
      rec.x0 = frame->m_nLeft, rec.y0 = frame->m_nTop, rec.x1 = frame->m_nRight, rec.y1 = frame->m_nBottom;
      rec.referenceWidth = 2000;
      rec.exposure[0] = 150 + f, rec.exposure[1] = 160 + f, rec.exposure[2] = 170 + f;
      d.m_PrescanRecords.push_back(rec);
    }
  }
  std::unique_ptr<scantest::FilmScan> NewScan() {
    auto scan = std::make_unique<scantest::FilmScan>(*scene);
    scan->document = document.get();
    return scan;
  }
  // Runs the scan on its own thread and waits for it (the owner's join).
  static void Run(TavroScan &scan) {
    scan.SetStartFlag();
    scan.Join();
  }
  std::string Report() const { return ReadFile(m_dir / "scan007_scan_info.txt"); }
  static std::string ReadFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<film::Scene> scene;
  std::unique_ptr<TavroScanner> m_scanner;
  std::unique_ptr<TavroImage> document;
  std::filesystem::path m_savedWork;
};

// A second scan with unchanged settings scans the document's frames without a preview:
// each frame at its matched record's exposure, the stages in order, the report closed,
// StartNumber advanced, and done set only after the settings report.
TEST_F(ScanRunTest, ScansTheDocumentsFramesInOrder) {
  MakeDocument(2);
  auto scan = NewScan();
  Run(*scan);
  EXPECT_EQ(scan->status.cancelled.load(), 0);
  EXPECT_EQ(scan->status.failed.load(), 0);
  EXPECT_EQ(scan->status.done.load(), 1);
  EXPECT_EQ(scan->doneAtProcessInfo, 0);
  ASSERT_EQ(scan->calls.size(), 2u);
  for (int f = 0; f < 2; ++f) {
    const scantest::FrameScanCall &c = scan->calls[f];
    EXPECT_EQ(c.rgb, "scan_crop0" + std::to_string(f) + "_sdkRGB.raw");
    EXPECT_EQ(c.dpi, 600);
    EXPECT_EQ(c.colorMode, 7);
    EXPECT_EQ(c.pass, 5);
    EXPECT_EQ(c.exposure[0], 150 + f);
    EXPECT_EQ(c.exposure[2], 170 + f);
    const film::Rect r = scene->Frames()[f];
    EXPECT_NEAR(c.left * 25.4, r.left, 0.2);
    EXPECT_NEAR(c.right * 25.4, r.right, 0.2);
    EXPECT_EQ(scan->jobs[f].recordIndex, f);
  }
  EXPECT_EQ(scan->stages,
            (std::vector<std::string>{"names 0", "chain 0", "outputs 0", "uploads 0", "names 1", "chain 1",
                                      "outputs 1", "uploads 1 last", "process info"}));
  // The exposures of the frames' start are back.
  EXPECT_EQ(m_scanner->m_Exposure[0], 200);
  EXPECT_EQ(StartNumber, 8);
  EXPECT_EQ(ScanCount, 1);
  EXPECT_EQ(ScanReportFile, nullptr);
  EXPECT_EQ(g_ImageProcess.m_fpSaveLog, nullptr);
  const std::string report = Report();
  EXPECT_NE(report.find("****** 1. dpi = 600\r\n"), std::string::npos);
  EXPECT_NE(report.find("Scan Crop 1 Time: "), std::string::npos);
  EXPECT_NE(report.find("Scan Total Time: "), std::string::npos);
  EXPECT_EQ(report.find("Preview Total Time"), std::string::npos);
  // The frame's raw file is the render of its area.
  EXPECT_EQ(RawStepTestBase::ReadBytes(scan->jobs[1].rgbFile).size(),
            size_t(m_scanner->m_nWidth) * m_scanner->m_nHeight * 6);
}

// The scan block's reserve as the drivers read it behind the block: the HX driver's view
// of every frame scan finds the run's pass bytes (4 and 4) and no hold marker, the
// driver-resamples byte of the 32-bit tail says who resamples (the program on model 65,
// the driver on model 46), and the writes leave the scanner's own flags behind the
// reserve alone.
TEST_F(ScanRunTest, ReserveReadsBackThroughTheHxBlockViewAndStaysInsideIt) {
  struct Case {
    int model;
    uint8_t driverResamples;
  };
  for (const Case c : {Case{65, 0}, Case{46, 1}}) {
    m_scanner = scantest::MakeScanner(c.model, {300, 600, 1200, 2400, 3600});
    TheScanner = m_scanner.get();
    MakeDocument(2);
    auto scan = NewScan();
    Run(*scan);
    EXPECT_EQ(scan->status.done.load(), 1) << c.model;
    ASSERT_EQ(scan->calls.size(), 2u) << c.model;
    for (const scantest::FrameScanCall &call : scan->calls) {
      EXPECT_EQ(call.holdMarker, 0) << c.model;
      EXPECT_EQ(call.passKind, 4) << c.model;
      EXPECT_EQ(call.exposureSet, 4) << c.model;
      EXPECT_EQ(call.driverResamples, c.driverResamples) << c.model;
      EXPECT_EQ(call.scannerCancel, 0) << c.model;
      EXPECT_EQ(call.scannerFilmStuck, 0) << c.model;
    }
    document.reset();
  }
}

// A frame whose scanned picture is constant (the scanner delivered every sample the same)
// ends the run as failed with a message, before anything is processed or saved; a
// picture that differs in its very last sample is a picture.
TEST_F(ScanRunTest, ConstantPictureEndsTheRunAsFailed) {
  MakeDocument(2);
  auto scan = NewScan();
  scan->gain["scan_crop01_sdkRGB.raw"] = 0.0;  // the second frame comes back all black
  tavro::msgbox::Recorder recorder;
  Run(*scan);
  EXPECT_EQ(scan->status.done.load(), 1);
  EXPECT_EQ(scan->status.failed.load(), 1);
  EXPECT_EQ(scan->stages,
            (std::vector<std::string>{"names 0", "chain 0", "outputs 0", "uploads 0", "names 1"}));
  const std::vector<tavro::msgbox::Request> shown = recorder.Requests();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, kEmptyScanMessage);
}

TEST(ScanRunDecisions, RawSamplesAllEqual) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavro_allequal_test";
  std::filesystem::create_directories(dir);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    int bytesPerSample;
    bool constant;
  };
  std::vector<uint8_t> words(3 * 2 * 70000);  // more than one read block
  for (size_t i = 0; i < words.size(); i += 2) words[i] = 0x34, words[i + 1] = 0x12;
  std::vector<uint8_t> lastDiffers = words;
  lastDiffers.back() = 0x13;
  const Case cases[] = {
      {"Black8Bit", std::vector<uint8_t>(1000, 0), 1, true},
      {"Grey16Bit", words, 2, true},
      {"LastSampleDiffers", lastDiffers, 2, false},
      {"BytesEqualOnlyInPairs", words, 1, false},
      {"Empty", {}, 2, false},
  };
  for (const Case &c : cases) {
    const std::string file = (dir / c.name).string();
    RawStepTestBase::WriteBytes(file, c.bytes);
    EXPECT_EQ(RawSamplesAllEqual(file, c.bytesPerSample), c.constant) << c.name;
  }
  EXPECT_FALSE(RawSamplesAllEqual((dir / "missing").string(), 2));
  std::filesystem::remove_all(dir);
}

// Hand-over mode and StartNumber -1 leave the number alone.
TEST_F(ScanRunTest, StartNumberStaysInHandOverModeAndAtMinusOne) {
  MakeDocument(1);
  struct Case {
    const char *name;
    uint8_t handOver;
    int start, expected;
  };
  for (const Case &c : {Case{"HandOver", 1, 7, 7}, Case{"MinusOne", 0, -1, -1}, Case{"Wraps", 0, 99, 1}}) {
    HandOverMode = c.handOver;
    StartNumber = c.start;
    Digits = 1;
    auto scan = NewScan();
    Run(*scan);
    EXPECT_EQ(scan->status.done.load(), 1) << c.name;
    EXPECT_EQ(StartNumber, c.expected) << c.name;
  }
  HandOverMode = 0;
}

// A cancel during a pass or the chain and a failed scan command end the run as cancelled:
// nothing after it runs, the report is closed, the exposures are back, StartNumber stays,
// and the next scan runs to its end.
TEST_F(ScanRunTest, CancelsInEachStageAndTheNextScanWorks) {
  MakeDocument(2);
  struct Case {
    const char *name;
    int failAt, cancelAt;
    bool chainCancels;
    size_t scans;
    std::vector<std::string> stages;
  };
  const Case cases[] = {
      {"CancelInTheFirstPass", -1, 0, false, 1, {"names 0"}},
      {"CancelInTheSecondFrame",
       -1,
       1,
       false,
       2,
       {"names 0", "chain 0", "outputs 0", "uploads 0", "names 1"}},
      {"FailedScanCommand", 0, -1, false, 1, {"names 0"}},
      {"CancelInTheChain", -1, -1, true, 1, {"names 0", "chain 0"}},
  };
  for (const Case &c : cases) {
    StartNumber = 7;
    auto scan = NewScan();
    scan->failAt = c.failAt, scan->cancelAt = c.cancelAt, scan->chainCancels = c.chainCancels;
    Run(*scan);
    EXPECT_EQ(scan->status.cancelled.load(), 1) << c.name;
    EXPECT_EQ(scan->status.done.load(), 1) << c.name;
    EXPECT_EQ(scan->calls.size(), c.scans) << c.name;
    EXPECT_EQ(scan->stages, c.stages) << c.name;
    EXPECT_EQ(StartNumber, 7) << c.name;
    EXPECT_EQ(ScanReportFile, nullptr) << c.name;
    EXPECT_EQ(g_ImageProcess.m_fpSaveLog, nullptr) << c.name;
    EXPECT_EQ(m_scanner->m_Exposure[0], 200) << c.name;  // put back
    EXPECT_EQ(GetStatusText(), "") << c.name;
    // The next scan runs to its end.
    ScanCancel = 0;
    auto next = NewScan();
    Run(*next);
    EXPECT_EQ(next->status.cancelled.load(), 0) << c.name;
    EXPECT_EQ(next->status.done.load(), 1) << c.name;
    EXPECT_EQ(next->calls.size(), 2u) << c.name;
  }
}

// The run with its scanner on the scriptable driver: the frame scans are still the film's
// renders, the other commands (film moves, focus, the preview pass's scans) reach the driver.
class ScanDriverTest : public ScanRunTest {
 protected:
  void SetUp() override {
    ScanRunTest::SetUp();
    m_control = dlopen(FAKE_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_control, nullptr) << dlerror();
    Call = reinterpret_cast<decltype(Call)>(dlsym(m_control, "FakeDriver_Call"));
    CallCount = reinterpret_cast<decltype(CallCount)>(dlsym(m_control, "FakeDriver_CallCount"));
    Reset = reinterpret_cast<decltype(Reset)>(dlsym(m_control, "FakeDriver_Reset"));
    SetAnswer = reinterpret_cast<decltype(SetAnswer)>(dlsym(m_control, "FakeDriver_SetAnswer"));
    AddScanner = reinterpret_cast<decltype(AddScanner)>(dlsym(m_control, "FakeDriver_AddScanner"));
    Hold = reinterpret_cast<decltype(Hold)>(dlsym(m_control, "FakeDriver_Hold"));
    Release = reinterpret_cast<decltype(Release)>(dlsym(m_control, "FakeDriver_Release"));
    Waiting = reinterpret_cast<decltype(Waiting)>(dlsym(m_control, "FakeDriver_Waiting"));
  }
  void TearDown() override {
    if (TheScanner) TheScanner->Close();
    ScanRunTest::TearDown();
    CurrentModelCode = 0;
    if (m_control) {
      Reset();
      dlclose(m_control);
    }
  }
  // The run's scanner on the scriptable driver as the model, with the film moves answered.
  void OpenAs(int model) {
    if (TheScanner) TheScanner->Close();
    Reset();
    AddScanner(static_cast<uint16_t>(model), "ZEL", "Fake");
    InquiryBlock inquiry{};
    inquiry.length = kInquiryBlockLength;
    inquiry.modelCode = static_cast<uint16_t>(model);
    SetAnswer(ID_OpenScanner, 1, nullptr, 0);
    SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
    SetAnswer(ID_FilmMoveFrame, 1, nullptr, 0);
    m_scanner = scantest::MakeScanner(model, {300, 600, 1200, 2400, 3600});
    ASSERT_TRUE(m_scanner->Init(FAKE_DRIVER_PATH, "Fake"));
    ASSERT_TRUE(m_scanner->FindScanner());
    ASSERT_TRUE(m_scanner->SetScanner());
    m_scanner->StopPoller();
    // The inquiry the run reads, as the scanner without a library has it.
    const auto plain = scantest::MakeScanner(model, {300, 600, 1200, 2400, 3600});
    m_scanner->m_Inquiry = plain->m_Inquiry;
    m_scanner->m_nResolutionCount = plain->m_nResolutionCount.load();
    for (int c = 0; c < 3; ++c) m_scanner->m_Exposure[c] = plain->m_Exposure[c];
    TheScanner = m_scanner.get();
    CurrentModelCode = model;
  }
  // The film moves the run sent, as "next" and "prev".
  std::vector<std::string> Moves() {
    std::vector<std::string> moves;
    for (size_t i = 0; i < CallCount(); ++i) {
      FilmMoveFrameBlock move{};
      size_t size = 0;
      if (Call(i, &move, sizeof move, &size) == ID_FilmMoveFrame)
        moves.push_back(std::string(move.direction == 2 ? "next" : "prev") + std::to_string(move.flag));
    }
    return moves;
  }

  void *m_control = nullptr;
  decltype(&FakeDriver_Reset) Reset = nullptr;
  decltype(&FakeDriver_Call) Call = nullptr;
  decltype(&FakeDriver_CallCount) CallCount = nullptr;
  decltype(&FakeDriver_SetAnswer) SetAnswer = nullptr;
  decltype(&FakeDriver_AddScanner) AddScanner = nullptr;
  decltype(&FakeDriver_Hold) Hold = nullptr;
  decltype(&FakeDriver_Release) Release = nullptr;
  decltype(&FakeDriver_Waiting) Waiting = nullptr;
};

// The reseat of models 89 and 99: when the frame's first scan shows the film not seated in
// the scan window (light under its lower edge, film above), the film goes one frame
// forward and one back (command 9 both ways, through the driver) and the run starts over,
// once; a seated film scans once, and so does every other model. Model 99's engine makes
// no presence check, so its film never counts as unseated.
class ScanReseatTest : public ScanDriverTest {};

TEST_F(ScanReseatTest, UnseatedFilmMovesAndTheRunStartsOverOnce) {
  struct Case {
    const char *name;
    int model;
    bool seated;  // the film fills the scan window
    size_t scans;
    std::vector<std::string> moves;
  } cases[] = {
      {"Model89NotSeated", 89, false, 2, {"next0", "prev0"}},
      {"Model89Seated", 89, true, 1, {}},
      {"Model99NotSeated", 99, false, 1, {}},
      {"Model65NotSeated", 65, false, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OpenAs(c.model);
    if (HasFatalFailure()) return;
    g_ImageProcess.m_iModelId = EngineModelIdFromModelCode(c.model);
    MakeDocument(1);
    auto scan = NewScan();
    // Each scan's RGB file becomes film density over the window, with the lowest tenth
    // of its lines at full light when the film is not seated.
    scan->afterScan = [&](int) {
      const int w = m_scanner->m_nWidth, h = m_scanner->m_nHeight;
      // The density varies a little from sample to sample, as a film's picture does.
      std::vector<uint16_t> rgb(static_cast<size_t>(w) * h * 3);
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint16_t>(20000 + i % 16);
      if (!c.seated)
        std::fill(rgb.begin() + static_cast<size_t>(w) * (h - h / 10) * 3, rgb.end(), uint16_t{65535});
      std::vector<uint8_t> bytes(rgb.size() * 2);
      std::memcpy(bytes.data(), rgb.data(), bytes.size());
      WriteBytes((m_dir / "scan_crop00_sdkRGB.raw").string(), bytes);
    };
    Run(*scan);
    EXPECT_EQ(scan->status.cancelled.load(), 0);
    EXPECT_EQ(scan->status.done.load(), 1);
    EXPECT_EQ(scan->calls.size(), c.scans);
    EXPECT_EQ(Moves(), c.moves);
    EXPECT_EQ(scan->stages.back(), "process info");
    EXPECT_EQ(StartNumber, 8);
    StartNumber = 7;
    document.reset();
  }
  g_ImageProcess.m_iModelId = 0;
}

// A cancel the person confirms while the scan's own preview pass focuses (a model with
// focus, no document to take the preview from): the run ends cancelled after the focus,
// with no scan sent; the scanner's cancel byte would be cleared by the next scan's start.
TEST_F(ScanDriverTest, ACancelDuringThePreviewPassFocusEndsTheRunBeforeItsScan) {
  OpenAs(65);
  if (HasFatalFailure()) return;
  m_scanner->m_FunctionInfo.flags[2] = 1;  // the model focuses before its preview
  SetAnswer(ID_AutoFocus, 1, nullptr, 0);
  const uint8_t focusDone = PrescanFocusDoneOther;
  PrescanFocusDoneOther = 0;
  Hold(ID_AutoFocus);
  auto scan = NewScan();
  scan->SetStartFlag();
  for (int i = 0; i < 60000 && !Waiting(ID_AutoFocus); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(Waiting(ID_AutoFocus)) << "the preview pass did not focus";
  // What the scan dialog's confirmed cancel does.
  m_scanner->m_bCancel = 1;
  ScanCancel = 1;
  Release(ID_AutoFocus);
  scan->Join();
  EXPECT_EQ(scan->status.cancelled.load(), 1);
  EXPECT_EQ(scan->status.done.load(), 1);
  EXPECT_TRUE(scan->calls.empty());
  for (size_t i = 0; i < CallCount(); ++i) {
    size_t size = 0;
    EXPECT_NE(Call(i, nullptr, 0, &size), ID_Scan) << "a scan was sent after the cancel";
  }
  EXPECT_EQ(ScanReportFile, nullptr);
  EXPECT_EQ(StartNumber, 7);
  PrescanFocusDoneOther = focusDone;
}

// The DNG size warning: Cancel ends the run before any scan; OK marks the frame.
TEST_F(ScanRunTest, DngSizeWarning) {
  MakeDocument(1);
  FileType = 2;
  document->m_nScanDPI = document->m_nOutputDPI = 3600;
  m_scanner->m_Inquiry.resolutions[4] = 7200;  // a 7200 dpi frame is over the limit
  document->m_nScanDPI = 7200;
  for (int answer : {tavro::msgbox::kIdCancel, tavro::msgbox::kIdOk}) {
    tavro::msgbox::Recorder recorder({answer});
    auto scan = NewScan();
    scan->defects = false;
    scan->failAt = 0;  // no render of 7200 dpi needed: the scan itself fails afterwards
    Run(*scan);
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Requests()[0].style, tavro::msgbox::kOkCancel);
    EXPECT_EQ(scan->calls.size(), answer == tavro::msgbox::kIdOk ? 1u : 0u);
    EXPECT_EQ(scan->status.cancelled.load(), 1);
  }
}

// The test-image mode: no frame is scanned; the tester's raw file of the size the test-image
// settings give goes on to the chain.
TEST_F(ScanRunTest, TestImageModeTakesTheTestersFile) {
  MakeDocument(1);
  const std::filesystem::path program = m_dir / "given" / "program";
  std::filesystem::create_directories(program);
  std::ofstream(program / "LOAD_IMAGE.INI")
      << "[LOAD_IMAGE]\nLOAD_IMAGE_ON=1\nSCAN_IMG_WIDTH=120\nSCAN_IMG_HEIGHT=80\nSCAN_COLOR_BIT=16\n";
  const std::string savedProgram = IPCore().programFolder;
  IPCore().programFolder = program.string() + "/";
  WriteBytes(Path("scan_crop00_sdkRGB.raw"), Pattern(120, 80, 16));
  tavro::msgbox::Recorder recorder;
  auto scan = NewScan();
  int width = 0, height = 0, bits = 0;
  scan->atChain = [&](const ScanFrameJob &) {
    width = g_iImageWidth, height = g_iImageHeight, bits = g_iImageBits;
  };
  Run(*scan);
  IPCore().programFolder = savedProgram;
  LoadImageTestMode = 0;
  EXPECT_EQ(scan->status.done.load(), 1);
  EXPECT_EQ(scan->status.cancelled.load(), 0);
  EXPECT_TRUE(scan->calls.empty());
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Requests()[0].caption, "Message");
  EXPECT_NE(recorder.Requests()[0].text.find("scan_crop00_sdkRGB.raw"), std::string::npos);
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 80);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(scan->stages.back(), "process info");
}

}  // namespace
