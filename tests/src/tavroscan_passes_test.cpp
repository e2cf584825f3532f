// The exposure passes of one frame on a Plus model, against renders of the synthetic film
// with a known shift per pass: the infrared pass of an RGB+IR pair is aligned to the
// normal pass within one pixel, a shift beyond the margin stays unapplied on its axis, a
// stage that fails leaves the normal pass with its own size (file and size change
// together), and a dark frame of a multiple exposure takes copies of the normal pass
// while the frame after it scans its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "msgbox.h"
#include "tavrofilmterm.h"
#include "rawshifttest.h"
#include "rawsteptest.h"
#include "scanfilmfake.h"
#include "simfilm.h"
#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavroprescan.h"
#include "tavroprescan_chain.h"
#include "tavrorawsteps.h"
#include "tavrorg.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

namespace {

namespace film = tavro::simfilm;

constexpr int kDpi = 1200;

std::string ReadFile(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint16_t> Words(const std::string &path) {
  const std::vector<uint8_t> bytes = RawStepTestBase::ReadBytes(path);
  std::vector<uint16_t> words(bytes.size() / 2);
  std::memcpy(words.data(), bytes.data(), words.size() * 2);
  return words;
}

class ScanPassesTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    shifttest::BindLibraryBuffers();
    m_savedWork = WorkFolder;
    WorkFolder = m_dir;
    ResetSettings();
    DebugFlag = 0;
    ScanCancel = 0;
    LoadImageTestMode = 0;
    RocGemProgressPtr = &ScanProgress;
    m_scanner = scantest::MakeScanner(93, {300, 600, 1200, 2400, 3600, 5000});
    TheScanner = m_scanner.get();
    ScanMode = 1;
    DPI = OutputDPI = kDpi;
    ScanReportFile = std::fopen(Path("scan_info.txt").c_str(), "w+b");
  }
  void TearDown() override {
    if (ScanReportFile) std::fclose(ScanReportFile);
    ScanReportFile = nullptr;
    RGEnd();
    TheScanner = nullptr;
    m_scanner.reset();
    WorkFolder = m_savedWork;
    if (!m_savedProgram.empty()) IPCore().programFolder = m_savedProgram;
    ClearFilmTermLists();
    ScanCancel = 0;
    ExposurePass = 5;
    CropRecordList.clear();
    RawStepTestBase::TearDown();
  }
  // The frame f of the scene as the working frame of a new-preview run at kDpi.
  void SetFrame(scantest::FilmScan &scan, const film::Scene &scene, int f, int filmType) {
    FilmTypeIndex = filmType;
    scan.m_nFilmType = filmType;
    scan.m_bNewPreview = true;
    const film::Rect r = scene.Frames()[f];
    auto px = [](double mm) { return static_cast<int>(std::lround(mm / 25.4 * kDpi)); };
    scan.m_Frame = TavroImageFrame(px(scene.HolderWidth()), px(scene.HolderHeight()), kDpi);
    scan.m_Frame.m_nLeft = px(r.left), scan.m_Frame.m_nTop = px(r.top);
    scan.m_Frame.m_nRight = px(r.right), scan.m_Frame.m_nBottom = px(r.bottom);
    m_scanner->m_ScanParam.colorMode = IR[filmType] ? 12 : 7;
  }
  bool RunFrame(scantest::FilmScan &scan, ScanFrameJob &job) {
    job.rgbFile = Path("scan_crop00_sdkRGB.raw");
    job.irFile = Path("scan_crop00_sdkIR.raw");
    ExposurePass = 5;
    job.startedMs = previewrun::NowMs();
    return scan.SetUpFrame(job) && scan.ScanExposurePasses(job);
  }
  // A document of two slide frames scanned with multiple exposure at 300 dpi: the first
  // is dark (red exposure below 120).
  void MultiExposureDocument(TavroImage &doc, const film::Scene &scene) {
    doc.m_nScanMode = ScanMode;
    doc.m_bPrescanAutoExposure = AutoExposure[0];
    doc.m_bPrescanMultiExposure = 1;
    doc.m_bPrescanAutoBalance = AutoBalance[0];
    doc.m_bPrescanAutoColor = AutoColor[0];
    doc.m_nPrescanGemLevel = 75;
    doc.m_nFilmType = 0;
    doc.m_nFilmIndex = FilmIndex;
    doc.m_nFilmIndex135 = FilmIndex135;
    doc.m_nScanDPI = doc.m_nOutputDPI = 300;
    doc.m_nPreviewDPI = 300;
    doc.m_nColorDepth = 1;
    for (int f = 0; f < 2; ++f) {
      const film::Rect r = scene.Frames()[f];
      auto px = [](double mm) { return static_cast<int>(mm / 25.4 * 300); };
      auto *frame = new TavroImageFrame(2000, 600, 300);
      frame->m_nLeft = px(r.left), frame->m_nTop = px(r.top), frame->m_nRight = px(r.right);
      frame->m_nBottom = px(r.bottom);
      doc.m_listFrame.push_back(frame);
      CropRecord rec;
      rec.x0 = frame->m_nLeft, rec.y0 = frame->m_nTop, rec.x1 = frame->m_nRight, rec.y1 = frame->m_nBottom;
      rec.referenceWidth = 2000;
      rec.exposure[0] = f == 0 ? 100 : 150;
      doc.m_PrescanRecords.push_back(rec);
    }
  }
  // The scan dialog's set-up: the model's film terms, which the HDR preview uses.
  void PrepareFilmTerms() {
    m_savedProgram = IPCore().programFolder;
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
  }
  std::string Report() {
    std::fflush(ScanReportFile);
    std::ifstream in(Path("scan_info.txt"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<TavroScanner> m_scanner;
  std::filesystem::path m_savedWork;
  std::string m_savedProgram;
};

// The offset (dx, dy) within +-3 pixels at which a one-channel image matches the truth
// best (mean absolute difference over the inner part).
std::pair<int, int> BestOffset(const std::vector<uint16_t> &image, const std::vector<uint16_t> &truth, int w,
                               int h) {
  double best = 1e300;
  std::pair<int, int> at{99, 99};
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      double sum = 0;
      size_t n = 0;
      for (int y = 8; y < h - 8; y += 2)
        for (int x = 8; x < w - 8; x += 2) {
          sum += std::abs(int(image[size_t(y) * w + x]) - int(truth[size_t(y + dy) * w + x + dx]));
          ++n;
        }
      if (sum / n < best) best = sum / n, at = {dx, dy};
    }
  return at;
}

struct PairCase {
  const char *name;
  int shiftX, shiftY;  // of the infrared pass, in pixels
  bool xApplied;       // the x shift lies within the margin
};
void PrintTo(const PairCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanPassesPair : public ScanPassesTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(ScanPassesPair, AlignsTheInfraredPassToTheNormalPass) {
  const PairCase &c = GetParam();
  const auto scene = film::Scene::Create("negative-135");
  IR[1] = true;
  scantest::FilmScan scan(*scene);
  scan.shifts["shift_RGB_Image.raw"] = {c.shiftX, c.shiftY};
  SetFrame(scan, *scene, 0, 1);
  ScanFrameJob job;
  ASSERT_TRUE(RunFrame(scan, job));
  ASSERT_EQ(scan.calls.size(), 2u);
  EXPECT_EQ(scan.calls[0].pass, 3);  // the normal pass of the pair
  EXPECT_EQ(scan.calls[0].colorMode, 12);
  EXPECT_EQ(scan.calls[1].pass, 4);  // the infrared pass
  EXPECT_EQ(scan.calls[1].passByte1, 2);
  // The second pass asked for the requested area again, not the enlarged one.
  EXPECT_FLOAT_EQ(scan.calls[1].left, scan.calls[0].left);
  EXPECT_FLOAT_EQ(scan.calls[1].right, scan.calls[0].right);

  // The frame's files are the requested area, even sized, both of the same size.
  const int W = m_scanner->m_nWidth, H = m_scanner->m_nHeight;
  const TavroScanArea &a = m_scanner->m_pOriginalScanArea;
  int w = int(std::floor(kDpi * a.fScanAreaRight)) - int(std::floor(kDpi * a.fScanAreaLeft));
  int h = int(std::floor(kDpi * a.fScanAreaBottom)) - int(std::floor(kDpi * a.fScanAreaTop));
  w -= w % 2, h -= h % 2;
  EXPECT_EQ(W, w);
  EXPECT_EQ(H, h);
  EXPECT_EQ(g_iImageWidth, W);
  EXPECT_EQ(g_iImageHeight, H);
  ASSERT_EQ(ReadBytes(job.rgbFile).size(), size_t(W) * H * 6);
  ASSERT_EQ(ReadBytes(job.irFile).size(), size_t(W) * H * 2);

  // The infrared file against the infrared of the normal pass's area (no shift).
  const int m = m_scanner->m_nAreaMargin;
  ASSERT_GT(m, 4);
  // The normal pass's area starts at the whole pixel of the requested left and top edge.
  const double pitch = 25.4 / kDpi;
  const auto truth = scene->RenderArea(int(kDpi * scan.calls[0].left) * pitch,
                                       int(kDpi * scan.calls[0].top) * pitch, kDpi, W, H);
  std::vector<uint16_t> truthIr(size_t(W) * H);
  for (size_t p = 0; p < truthIr.size(); ++p) truthIr[p] = truth.rgbi[p * 4 + 3];
  const std::vector<uint16_t> ir = Words(job.irFile);
  const auto [dx, dy] = BestOffset(ir, truthIr, W, H);
  EXPECT_LE(std::abs(dy), 1) << "y offset " << dy;
  if (c.xApplied) {
    EXPECT_LE(std::abs(dx), 1) << "x offset " << dx;
  } else {
    EXPECT_GT(std::abs(dx), 1) << "an x shift beyond the margin is not applied";
  }

  const std::string report = Report();
  EXPECT_NE(report.find("RGB+IR Image Shift Adjust: bImgShiftAdjust=1"), std::string::npos) << report;
  if (!c.xApplied) {
    EXPECT_NE(report.find("\tiX_Shift=0\t,"), std::string::npos) << report;
  }
  EXPECT_NE(ReadBytes(Path("image_shift_info.txt")).size(), 0u);
  EXPECT_FALSE(Exists(Path("scan_ir_crop.raw")));
}

INSTANTIATE_TEST_SUITE_P(Shifts, ScanPassesPair,
                         ::testing::Values(PairCase{"NoShift", 0, 0, true},
                                           PairCase{"RightAndDown", 3, 2, true},
                                           PairCase{"LeftAndUp", -4, -3, true},
                                           PairCase{"BeyondTheMarginOnX", 15, 2, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A stage that fails on a file goes on with the normal pass and its own size: the RGB and
// infrared files and the scanner's size always describe one image.
TEST_F(ScanPassesTest, AFailedStageKeepsFileAndSizeTogether) {
  const auto scene = film::Scene::Create("negative-135");
  IR[1] = true;
  struct Case {
    const char *name;
    const char *shortened;  // a file cut short after the infrared pass
  };
  for (const Case &c : {Case{"InfraredCropFails", "scan_crop00_sdkIR.raw"},
                        Case{"NormalCropFails", "scan_crop00_sdkRGB.raw"}}) {
    scantest::FilmScan scan(*scene);
    scan.shifts["shift_RGB_Image.raw"] = {2, 1};
    scan.afterScan = [&](int index) {
      if (index == 1) std::filesystem::resize_file(Path(c.shortened), 1000);
    };
    SetFrame(scan, *scene, 0, 1);
    ScanFrameJob job;
    ASSERT_TRUE(RunFrame(scan, job)) << c.name;
    const int W = m_scanner->m_nWidth, H = m_scanner->m_nHeight;
    const int m = m_scanner->m_nAreaMargin;
    // The size is the enlarged normal pass's.
    const TavroScanArea &a = m_scanner->m_pOriginalScanArea;
    EXPECT_GT(W, int((a.fScanAreaRight - a.fScanAreaLeft) * kDpi) + m) << c.name;
    EXPECT_EQ(g_iImageWidth, W) << c.name;
    const std::string other =
        std::string(c.shortened).find("IR") != std::string::npos ? job.rgbFile : job.irFile;
    const size_t bytes = other == job.rgbFile ? 6 : 2;
    EXPECT_EQ(ReadBytes(other).size(), size_t(W) * H * bytes) << c.name;
    EXPECT_EQ(scan.status.cancelled.load(), 0) << c.name;
  }
}

// A dark positive frame of a multiple exposure merges three copies of its normal pass; the
// next frame of the same run scans its own high and low exposures.
TEST_F(ScanPassesTest, DarkFrameHoldsForItsFrameOnly) {
  const auto scene = film::Scene::Create("slide-135");
  MultipleExposure[0] = true;
  IR[0] = false;
  FilmTypeIndex = 0;
  StartNumber = 1;
  ImageName = "scan";
  TavroImage doc;
  MultiExposureDocument(doc, *scene);
  scantest::FilmScan scan(*scene);
  scan.document = &doc;
  scan.gain["scan_high_expo.raw"] = 2.0;
  scan.gain["scan_low_expo.raw"] = 0.5;
  std::vector<bool> copies;
  std::vector<bool> consistent;
  scan.atChain = [&](const ScanFrameJob &job) {
    copies.push_back(ReadBytes(Path("scan_high_expo.raw")) == ReadBytes(Path("scan_normal_expo.raw")) &&
                     ReadBytes(Path("scan_low_expo.raw")) == ReadBytes(Path("scan_normal_expo.raw")));
    consistent.push_back(ReadBytes(job.rgbFile).size() ==
                         size_t(m_scanner->m_nWidth) * m_scanner->m_nHeight * 6);
  };
  if (ScanReportFile) std::fclose(ScanReportFile);
  ScanReportFile = nullptr;
  PrepareFilmTerms();
  scan.SetStartFlag();
  scan.Join();
  EXPECT_EQ(scan.status.cancelled.load(), 0);
  EXPECT_EQ(copies, (std::vector<bool>{true, false}));
  EXPECT_EQ(consistent, (std::vector<bool>{true, true}));
  // Three passes a frame: normal, high, low.
  ASSERT_EQ(scan.calls.size(), 6u);
  EXPECT_EQ(scan.calls[1].pass, 1);
  EXPECT_EQ(scan.calls[1].passByte2, 2);
  EXPECT_EQ(scan.calls[2].pass, 2);
  EXPECT_EQ(scan.calls[2].passByte2, 3);
  EXPECT_EQ(ExposurePass.load(), 5);
  std::string report;
  for (const auto &e : std::filesystem::directory_iterator(m_dir))
    if (e.path().filename().string().find("_scan_info.txt") != std::string::npos) report = ReadFile(e.path());
  size_t merges = 0;
  for (size_t at = report.find("MultiExpoProcess : "); at != std::string::npos;
       at = report.find("MultiExpoProcess : ", at + 1))
    ++merges;
  EXPECT_EQ(merges, 2u) << report;
}

// A cancel while the exposures merge ends the run between two blocks of rows: the merged
// image never reaches the frame's file and nothing after the passes runs.
TEST_F(ScanPassesTest, CancelInTheMergeEndsBetweenBlocks) {
  const auto scene = film::Scene::Create("slide-135");
  MultipleExposure[0] = true;
  IR[0] = false;
  FilmTypeIndex = 0;
  TavroImage doc;
  MultiExposureDocument(doc, *scene);
  delete doc.m_listFrame.back();  // the list owns its frames
  doc.m_listFrame.pop_back();
  scantest::FilmScan scan(*scene);
  scan.document = &doc;
  // The HDR preview runs right before the blocks; the user cancels during it. The run's
  // work files stay for the look below as in debug mode (a cancelled run removes them).
  scan.m_HdrDebugStep = [](const wxString &, bool) { ScanCancel = 1; };
  DebugFlag = 1;
  if (ScanReportFile) std::fclose(ScanReportFile);
  ScanReportFile = nullptr;
  PrepareFilmTerms();
  scan.SetStartFlag();
  scan.Join();
  EXPECT_EQ(scan.status.cancelled.load(), 1);
  EXPECT_EQ(scan.status.done.load(), 1);
  EXPECT_EQ(scan.stages, std::vector<std::string>{"names 0"});
  EXPECT_EQ(scan.calls.size(), 3u);
  // One block merged of the frame's rows (more than 250), the frame's file untouched.
  ASSERT_GT(m_scanner->m_nHeight, 250);
  EXPECT_LT(ReadBytes(Path("scan_export_image.raw")).size(),
            ReadBytes(Path("scan_normal_expo_crop.raw")).size());
  EXPECT_FALSE(Exists(Path("Scan_HDR_ToneMapping.raw")));
  EXPECT_EQ(ScanReportFile, nullptr);
  DebugFlag = 0;
}

}  // namespace
