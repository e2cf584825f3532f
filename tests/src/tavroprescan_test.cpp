// The prescan thread without windows: the test-image mode reads the preview from files
// and runs to preview_final.raw and the reports; a scan that fails ends the run failed.
#include "tavroprescan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ipcore.h"
#include "msgbox.h"
#include "rawsteptest.h"
#include "tavrofilmterm.h"
#include "tavroprescan_chain.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

namespace {

class PrescanThreadTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    m_savedWork = WorkFolder;
    WorkFolder = m_dir;
    m_savedProgram = IPCore().programFolder;
    IPCore().programFolder = m_dir.string() + "/";
    ResetSettings();
    DebugFlag = 0;
    ScanCancel = 0;
    LineCallbackFirstChunk = 0;
    m_scanner = std::make_unique<TavroScanner>();
    m_scanner->m_Inquiry.modelCode = 65;
    m_scanner->m_Inquiry.baseResolution = 1000;
    m_scanner->m_Inquiry.maxWidth = 1000;
    m_scanner->m_Inquiry.maxHeight = 1500;
    TheScanner = m_scanner.get();
  }
  void TearDown() override {
    TheScanner = nullptr;
    m_scanner.reset();
    WorkFolder = m_savedWork;
    IPCore().programFolder = m_savedProgram;
    RawStepTestBase::TearDown();
  }
  void TestImageMode(int width, int height, int bits) {
    std::ofstream(m_dir / "LOAD_IMAGE.INI")
        << "[LOAD_IMAGE]\nLOAD_IMAGE_ON=1\nPRE_IMG_WIDTH=" << width << "\nPRE_IMG_HEIGHT=" << height
        << "\nPRE_COLOR_BIT=" << bits << "\n";
  }
  // Starts the thread, waits for its done flag and lets the object join it.
  struct Flags {
    int done, failed;
  };
  Flags RunPrescan() {
    PrescanStatus status;
    {
      TavroPrescan prescan(nullptr, &status);
      prescan.SetStartFlag();
      for (int i = 0; i < 6000 && !status.done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      prescan.Join();
      EXPECT_TRUE(prescan.IsFinished());
    }
    return Flags{status.done, status.failed};
  }

  std::unique_ptr<TavroScanner> m_scanner;
  std::filesystem::path m_savedWork;
  std::string m_savedProgram;
};

TEST_F(PrescanThreadTest, TestImageModeReadsThePreviewFromFilesAndEndsDone) {
  constexpr int W = 600, H = 400;
  TestImageMode(W, H, 8);
  WriteBytes(Path("preview_sdkRGB.raw"), Pattern(W, H, 8));
  FilmTypeIndex = 1;
  ROC[1] = true;  // the film-term steps are not the point here
  AutoExposure[1] = false;
  ScanMode = 1;
  m_scanner->m_nScanOption = 257;  // left by a scan of model 81
  m_scanner->m_nScanOptionNext = 7;
  tavro::msgbox::Recorder recorder;
  const Flags status = RunPrescan();
  EXPECT_EQ(status.done, 1);
  EXPECT_EQ(status.failed, 0);
  ASSERT_GE(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Requests()[0].caption, "Message");
  EXPECT_EQ(std::filesystem::file_size(Path("preview_final.raw")), static_cast<uintmax_t>(W) * H * 3);
  // A ROC negative keeps frame 0's inverted file for the scan.
  if (!CropRecordList.empty()) {
    EXPECT_TRUE(Exists(Path("0_preview_crop0_invertcolor.raw")));
  }
  EXPECT_TRUE(Exists(Path("preview_info.txt")));
  std::ifstream info(Path("ScanProcessInfo.txt"));
  std::string first;
  std::getline(info, first);
  EXPECT_EQ(first, "------------------------- Preview Settings (52080) -------------------------");
  EXPECT_EQ(m_scanner->m_nWidth, W);
  EXPECT_EQ(m_scanner->m_nHeight, H);
  // The preview's scan parameters: both pass bytes after the preview marker 4, the
  // scan-option word 1 and the byte after it 0, and the line callback waits for its first
  // chunk (no scan took it in this mode).
  EXPECT_EQ(m_scanner->m_ScanParamReserve[1], 4);
  EXPECT_EQ(m_scanner->m_ScanParamReserve[2], 4);
  EXPECT_EQ(m_scanner->m_nScanOption, 1);
  EXPECT_EQ(m_scanner->m_nScanOptionNext, 0);
  EXPECT_EQ(LineCallbackFirstChunk, 1);
}

TEST_F(PrescanThreadTest, FailedFirstScanEndsFailedWithoutFinalPreview) {
  // No driver is loaded: the scan request fails.
  FilmTypeIndex = 0;
  const Flags status = RunPrescan();
  EXPECT_EQ(status.done, 1);
  EXPECT_EQ(status.failed, 1);
  EXPECT_FALSE(Exists(Path("preview_final.raw")));
  EXPECT_EQ(GetStatusText(), "");
  DeletePreviewTempFiles();
  for (const auto &e : std::filesystem::directory_iterator(m_dir)) EXPECT_NE(e.path().extension(), ".raw");
}

// The debug images of the auto-exposure path's first scan on holder state 3: the colour
// image, then both images once more as the placement writes them (the film is not turned
// on that holder).
TEST_F(PrescanThreadTest, AutoExposureFirstScanOnHolder3WritesBothDebugImagesAgain) {
  constexpr int W = 600, H = 400;
  TestImageMode(W, H, 8);
  WriteBytes(Path("preview_sdkRGB.raw"), Pattern(W, H, 8));
  WriteBytes(Path("preview_sdkIR.raw"), std::vector<uint8_t>(static_cast<size_t>(W) * H, 200));
  FilmTypeIndex = 0;  // model 65 scans a slide with the infrared channel
  AutoExposure[0] = true;
  ScanMode = 1;
  DebugFlag = 1;
  m_scanner->m_nHolderState = 3;
  tavro::msgbox::Recorder recorder;
  const Flags status = RunPrescan();
  DebugFlag = 0;
  EXPECT_EQ(status.done, 1);
  std::vector<std::string> steps;
  for (int n = 0; n < 3; ++n) {
    const std::string prefix = "preview_00_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "_";
    for (const auto &e : std::filesystem::directory_iterator(m_dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0) steps.push_back(name.substr(prefix.size()));
    }
  }
  EXPECT_EQ(steps,
            (std::vector<std::string>{"preview_sdkRGB.tif", "preview_sdkRGB.tif", "preview_sdkIR.tif"}));
  DeletePreviewTempFiles();
}

// A prescan after the infrared pass of a negative scan (which leaves pass 4, the one that
// clears the scan's option flags and so the D-min scan's) scans with no exposure pass.
TEST_F(PrescanThreadTest, StartsWithNoExposurePassWhateverTheLastScanLeft) {
  FilmTypeIndex = 0;
  ExposurePass = 4;
  RunPrescan();
  EXPECT_EQ(ExposurePass.load(), 5);
  DeletePreviewTempFiles();
}

// A prescan is activity: the lamp's idle period starts again, and a lamp-off that the idle
// time raised (and sent) is taken back, so that the poller sends none during the preview.
TEST_F(PrescanThreadTest, StartMarksActivityAndTakesBackTheLampOff) {
  FilmTypeIndex = 0;
  ActivityMark = 0;
  LampOffDue = 1;
  LampOffSent = 1;
  RunPrescan();
  EXPECT_EQ(ActivityMark.load(), 1);
  EXPECT_EQ(LampOffDue.load(), 0);
  EXPECT_EQ(LampOffSent.load(), 0);
  DeletePreviewTempFiles();
}

// The D-min scan switch of a preview: a negative on a scanner that aligned its D-min once
// scans the film base again (and takes back the exposures the alignment found) when its
// normal exposure is still the model's default, which every prescan starts from. The
// scanner object's own default exposure (the driver's answer to command 63) plays no part.
struct DminSwitchCase {
  const char *name;
  int filmType, scanMode;
  bool modelDefault;  // the scanner's normal exposure is the model's default triple
  bool dminSetting;
  int model;
  bool dminScan;
};
void PrintTo(const DminSwitchCase &c, std::ostream *os) {
  *os << c.name;
}
class DminSwitchTest : public ::testing::TestWithParam<DminSwitchCase> {
 protected:
  void SetUp() override {
    ResetSettings();
    for (int c = 0; c < 9; ++c) m_saved[c] = ExposureDefaults[c];
  }
  void TearDown() override {
    for (int c = 0; c < 9; ++c) ExposureDefaults[c] = m_saved[c];
    ResetSettings();
  }
  uint16_t m_saved[9] = {};
};

TEST_P(DminSwitchTest, FollowsTheModelsDefaultExposure) {
  const DminSwitchCase &c = GetParam();
  ScanMode = c.scanMode;
  DMin = c.dminSetting;
  // The model's default triple as the main window takes it at start-up.
  ExposureDefaults[0] = 140, ExposureDefaults[1] = 140, ExposureDefaults[2] = 140;
  TavroScanner scanner;
  scanner.UpdateExposure();
  if (!c.modelDefault) scanner.m_Exposure[1] = 141;
  EXPECT_EQ(PreviewFocusAndDmin(&scanner, c.model, c.filmType, 1), c.dminScan);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DminSwitchTest,
    ::testing::Values(DminSwitchCase{"NegativeAtTheModelDefault", 1, 1, true, false, 93, true},
                      DminSwitchCase{"NegativeWithOtherExposure", 1, 1, false, false, 93, false},
                      DminSwitchCase{"SlideAtTheModelDefault", 0, 1, true, false, 93, false},
                      DminSwitchCase{"ScanModeZero", 1, 0, true, false, 93, false},
                      DminSwitchCase{"ListedModelWithDminOn", 1, 1, false, true, 65, true},
                      DminSwitchCase{"ListedModelWithDminOff", 1, 1, false, false, 65, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The infrared switch of a preview by model and film: the rule of models 72, 91 and 93
// reads the main window's copy of the holder state, the rule of models 60 ... 97 the
// scanner's own; the prescan with AutoExposure on scans the reseat models without it.
struct InfraredCase {
  const char *name;
  int model, filmType, scannerHolder, mainHolder;
  bool autoExposureOff;
  int scanMode, filmIndex135Copy;
  bool ir;
};
void PrintTo(const InfraredCase &c, std::ostream *os) {
  *os << c.name;
}
class PreviewInfraredTest : public ::testing::TestWithParam<InfraredCase> {
 protected:
  void TearDown() override { ResetSettings(); }
};

TEST_P(PreviewInfraredTest, FollowsTheModelsRule) {
  const InfraredCase &c = GetParam();
  ResetSettings();
  ScanMode = c.scanMode;
  FilmIndex135Copy = c.filmIndex135Copy;
  EXPECT_EQ(PreviewInfraredOn(c.model, c.filmType, c.scannerHolder, c.mainHolder, c.autoExposureOff), c.ir);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewInfraredTest,
                         ::testing::Values(
                             // Models 72, 91 and 93: the main window's copy of the holder state decides.
                             InfraredCase{"Model93MainCopyHolder1", 93, 0, 0, 1, false, 1, 0, false},
                             InfraredCase{"Model93MainCopyHolder0", 93, 0, 1, 0, false, 1, 0, true},
                             InfraredCase{"Model72MainCopyHolder1", 72, 0, 0, 1, false, 1, 0, false},
                             InfraredCase{"Model91Negative", 91, 1, 0, 0, false, 1, 0, false},
                             InfraredCase{"Model65Holder1", 65, 0, 1, 1, false, 1, 0, true},
                             InfraredCase{"Model94Index135", 94, 0, 0, 0, false, 1, 1, false},
                             // Models 60 ... 97: the scanner's holder state.
                             InfraredCase{"Model97ScannerHolder1", 97, 0, 1, 0, false, 1, 0, false},
                             InfraredCase{"Model97ScannerHolder0", 97, 0, 0, 1, false, 1, 0, true},
                             // The reseat models.
                             InfraredCase{"Model58Negative", 58, 1, 0, 0, false, 1, 0, true},
                             InfraredCase{"Model58AutoExposure", 58, 0, 0, 0, true, 1, 0, false},
                             InfraredCase{"Model58BlackAndWhite", 58, 2, 0, 0, false, 1, 0, false},
                             InfraredCase{"Model99Negative", 99, 1, 0, 0, false, 1, 0, false},
                             InfraredCase{"Model81FastMode", 81, 0, 0, 0, false, 0, 0, false},
                             InfraredCase{"OtherModel", 46, 0, 0, 0, false, 1, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
