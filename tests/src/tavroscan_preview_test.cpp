// The scan's preview pass without a scanner: the pass's driver scans are answered with
// renders of the synthetic film, so the whole flow runs (frame detection, re-scans, the
// chain, the final frames). Checked: the frames against the film's ground truth and
// against a prescan of the same preview, the report's timing lines, cancel and failure
// ends, the scan parameters by model, the exposure write-back and the film-term reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipcore.h"
#include "msgbox.h"
#include "rawsteptest.h"
#include "simfilm.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroprescan.h"
#include "tavrorg.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "tavromainstate.h"

namespace {

using tavro::simfilm::FilmKind;
using tavro::simfilm::Rect;
using tavro::simfilm::Scene;
using tavro::simfilm::SceneOptions;

constexpr double kDpi = 300;

// A preview of the film: RGB and infrared raw files of 8 or 16 bits, and where the film's
// frames lie in its pixels.
struct FilmPreview {
  int width = 0, height = 0, bits = 8;
  std::vector<uint8_t> rgb, ir;
  std::vector<std::array<int, 4>> truth;  // left, top, right, bottom (inclusive)
  static FilmPreview Render(const std::string &sceneName, int firstFrame, int frames, int bits) {
    FilmPreview p;
    p.bits = bits;
    SceneOptions options;
    options.holderWindows = true;  // the strip holder's window around each frame
    const auto scene = Scene::Create(sceneName, options);
    const Rect film = scene->Film();
    const Rect a = scene->Frames()[firstFrame], b = scene->Frames()[firstFrame + frames - 1];
    const double x0 = a.left - 1.9, x1 = b.right + 1.9, y0 = film.top - 3, y1 = film.bottom + 3;
    const double pitch = 25.4 / kDpi;
    p.width = static_cast<int>((x1 - x0) / pitch);
    p.height = static_cast<int>((y1 - y0) / pitch);
    const auto pixels = scene->RenderArea(x0, y0, kDpi, p.width, p.height);
    const size_t n = static_cast<size_t>(p.width) * p.height, s = bits / 8;
    p.rgb.resize(n * 3 * s);
    p.ir.resize(n * s);
    auto put = [&](std::vector<uint8_t> &out, size_t at, uint16_t v) {
      if (s == 1)
        out[at] = static_cast<uint8_t>(v >> 8);
      else
        std::memcpy(&out[at * 2], &v, 2);
    };
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) put(p.rgb, i * 3 + c, pixels.rgbi[i * 4 + c]);
      put(p.ir, i, pixels.rgbi[i * 4 + 3]);
    }
    auto first = [&](double edge, double origin) {
      return static_cast<int>(std::ceil((edge - origin) / pitch - 0.5));
    };
    for (int f = firstFrame; f < firstFrame + frames; ++f) {
      const Rect r = scene->Frames()[f];
      p.truth.push_back(
          {first(r.left, x0), first(r.top, y0), first(r.right, x0) - 1, first(r.bottom, y0) - 1});
    }
    return p;
  }
};

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double IoU(const CropRecord &r, const std::array<int, 4> &t) {
  const double ix = std::min(r.x1, t[2]) - std::max(r.x0, t[0]) + 1;
  const double iy = std::min(r.y1, t[3]) - std::max(r.y0, t[1]) + 1;
  if (ix <= 0 || iy <= 0) return 0;
  const double a = double(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1),
               b = double(t[2] - t[0] + 1) * (t[3] - t[1] + 1);
  return ix * iy / (a + b - ix * iy);
}

// What one driver scan of the pass was asked for.
struct ScanCall {
  std::string rgb;
  int colorMode = 0;
  uint32_t flags = 0;
  uint16_t exposure[9] = {};
  uint16_t option = 0;
  uint8_t passByte1 = 0, passByte2 = 0, marker = 0;
};

// A scan object whose driver scans write the preview's files (or fail, or see a cancel).
class FilmScan : public TavroScan {
 public:
  explicit FilmScan(const FilmPreview &preview) : TavroScan(&status), m_preview(preview) {}
  void Entry() override {}
  bool PassScan(const std::string &rgbFile, const std::string &irFile) override {
    TavroScanner *sc = TheScanner;
    ScanCall call;
    call.rgb = rgbFile;
    call.colorMode = sc->m_ScanParam.colorMode;
    call.flags = sc->m_ScanParam.flags;
    std::memcpy(call.exposure, sc->m_Exposure, sizeof call.exposure);
    call.option = sc->m_nScanOption;
    call.passByte1 = sc->m_ScanParamReserve[kScanReservePassKind];
    call.passByte2 = sc->m_ScanParamReserve[kScanReserveExposureSet];
    call.marker = sc->m_ScanParamReserve[kScanReservePreviewMarker];
    calls.push_back(call);
    const int index = static_cast<int>(calls.size()) - 1;
    if (index == failAt) return false;
    // The D-min scan measures the exposure of the film base.
    if (sc->m_ScanParam.flags == 8)
      for (int c = 0; c < 3; ++c) sc->m_Exposure[c] = static_cast<uint16_t>(300 + c);
    RawStepTestBase::WriteBytes((WorkFolder / rgbFile).string(), m_preview.rgb);
    const int mode = sc->m_ScanParam.colorMode;
    if (mode == 8 || mode == 12) RawStepTestBase::WriteBytes((WorkFolder / irFile).string(), m_preview.ir);
    sc->m_nWidth = m_preview.width;
    sc->m_nHeight = m_preview.height;
    sc->m_nBitsPerSample = m_preview.bits;
    if (index == cancelAt) ScanCancel = 1;  // the user cancelled while this scan ran
    return true;
  }

  ScanStatus status;
  std::vector<ScanCall> calls;
  int failAt = -1, cancelAt = -1;

 private:
  const FilmPreview &m_preview;
};

class ScanPreviewPassTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    m_savedWork = WorkFolder;
    WorkFolder = m_dir;
    m_savedProgram = IPCore().programFolder;
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
    ResetSettings();
    DebugFlag = 0;
    ScanCancel = 0;
    ScanDebugStepCounter = 0;
    PrescanFocusDone = PrescanFocusDoneOther = PrescanDminDone = 1;
    m_scanner = std::make_unique<TavroScanner>();
    SetModel(65);
    TheScanner = m_scanner.get();
    ClearFilmTermLists();
  }
  void TearDown() override {
    CloseReport();
    RGEnd();
    ClearFilmTermLists();
    TheScanner = nullptr;
    m_scanner.reset();
    WorkFolder = m_savedWork;
    IPCore().programFolder = m_savedProgram;
    ScanCancel = 0;
    CropRecordList.clear();
    RawStepTestBase::TearDown();
  }
  void SetModel(int model) {
    m_scanner->m_Inquiry.modelCode = static_cast<uint16_t>(model);
    m_scanner->m_Inquiry.baseResolution = 3600;
    m_scanner->m_Inquiry.maxWidth = 3600;
    m_scanner->m_Inquiry.maxHeight = 5400;
    m_scanner->m_strFirmwareVersion = "1.10";
    for (int c = 0; c < 3; ++c) m_scanner->m_Exposure[c] = static_cast<uint16_t>(200 + c);
  }
  // The dialog's set-up, then scan_info.txt opened as the scan's run opens it.
  void Prepare() {
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
    OpenReport();
  }
  void OpenReport() {
    ScanReportFile = std::fopen(Path("scan_info.txt").c_str(), "w+b");
    ASSERT_NE(ScanReportFile, nullptr);
  }
  void CloseReport() {
    if (ScanReportFile) std::fclose(ScanReportFile);
    ScanReportFile = nullptr;
  }
  // The report's lines (after the pass; the file is closed).
  std::vector<std::string> ReportLines() {
    CloseReport();
    std::ifstream in(Path("scan_info.txt"), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  static std::vector<std::string> TimingLines(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
      if (l.find(" Time: ") != std::string::npos) out.push_back(l.substr(0, l.rfind(": ") + 1));
    return out;
  }

  std::unique_ptr<TavroScanner> m_scanner;
  std::filesystem::path m_savedWork;
  std::string m_savedProgram;
};

// ---- The pass against the prescan and the film ----

struct FilmCase {
  const char *name;
  const char *scene;
  int filmType;
  double minIoU;  // of the final frame against the film's frame (measured 0.98 and 0.95)
};
void PrintTo(const FilmCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanPreviewPassFilm : public ScanPreviewPassTest, public ::testing::WithParamInterface<FilmCase> {
 protected:
  // A program folder with the stage's model data and the test-image switch, so that a
  // prescan reads the same preview from files.
  void TestImageProgramFolder(const FilmPreview &p) {
    const std::filesystem::path program = m_dir / "given" / "program";
    std::filesystem::create_directories(program);
    std::filesystem::create_directory_symlink(std::filesystem::path(TAVRO_STAGE_DIR) / "data",
                                              program / "data");
    std::ofstream(program / "LOAD_IMAGE.INI")
        << "[LOAD_IMAGE]\nLOAD_IMAGE_ON=1\nPRE_IMG_WIDTH=" << p.width << "\nPRE_IMG_HEIGHT=" << p.height
        << "\nPRE_COLOR_BIT=" << p.bits << "\n";
    IPCore().programFolder = program.string() + "/";
  }
  std::map<std::string, std::vector<uint8_t>> Tables() {
    std::map<std::string, std::vector<uint8_t>> tables;
    for (const auto &e : std::filesystem::directory_iterator(m_dir))
      if (e.path().extension() == ".tab") tables[e.path().filename()] = ReadBytes(e.path().string());
    return tables;
  }
  void RemoveTables() {
    for (const auto &[name, bytes] : Tables()) std::filesystem::remove(m_dir / name);
  }
};

TEST_P(ScanPreviewPassFilm, FramesAndToneTablesEqualAPrescansOfTheSamePreview) {
  const FilmCase &c = GetParam();
  const FilmPreview p = FilmPreview::Render(c.scene, 0, 1, 8);
  FilmTypeIndex = c.filmType;
  ScanMode = 1;
  AutoExposure[c.filmType] = false;  // the prescan's test-image mode has no re-scans
  DMin = false;                      // nor a D-min scan
  ROC[c.filmType] = false;
  GEM[c.filmType] = false;

  // The prescan, its preview read from the files.
  TestImageProgramFolder(p);
  WriteBytes(Path("preview_sdkRGB.raw"), p.rgb);
  WriteBytes(Path("preview_sdkIR.raw"), p.ir);
  CropRecordVector prescanRecords;
  std::map<std::string, std::vector<uint8_t>> prescanTables;
  {
    tavro::msgbox::Recorder recorder;  // the test-image mode's message
    PrescanPrepareFilmTerms();
    PrescanStatus status;
    TavroPrescan prescan(nullptr, &status);
    prescan.SetStartFlag();
    prescan.Join();
    ASSERT_EQ(status.done.load(), 1);
    ASSERT_EQ(status.failed.load(), 0);
    RGEnd();
    prescanRecords = CropRecordList;
    prescanTables = Tables();
  }
  ASSERT_FALSE(prescanRecords.empty());
  ASSERT_FALSE(prescanTables.empty());
  RemoveTables();
  // The prescan smooths the grain at the model's level; the pass must write none.
  for (const char *name :
       {"preview_final.raw", "preview_crop0_gem.raw", "ScanProcessInfo.txt", "preview_info.txt"})
    std::filesystem::remove(Path(name));
  CropRecordList.clear();

  // The scan's pass, its preview scanned.
  std::ofstream(m_dir / "given" / "program" / "LOAD_IMAGE.INI") << "[LOAD_IMAGE]\nLOAD_IMAGE_ON=0\n";
  for (int c3 = 0; c3 < 3; ++c3) m_scanner->m_Exposure[c3] = static_cast<uint16_t>(200 + c3);
  Prepare();
  FilmScan scan(p);
  ASSERT_TRUE(scan.PreviewPass());
  ASSERT_EQ(CropRecordList.size(), prescanRecords.size());
  for (size_t j = 0; j < prescanRecords.size(); ++j) {
    const CropRecord &a = CropRecordList[j], &b = prescanRecords[j];
    EXPECT_EQ((std::array<int, 4>{a.x0, a.y0, a.x1, a.y1}), (std::array<int, 4>{b.x0, b.y0, b.x1, b.y1}))
        << j;
    EXPECT_EQ((std::array<int, 3>{a.exposure[0], a.exposure[1], a.exposure[2]}),
              (std::array<int, 3>{b.exposure[0], b.exposure[1], b.exposure[2]}))
        << j;
  }
  EXPECT_EQ(Tables(), prescanTables);
  EXPECT_GE(IoU(CropRecordList[0], p.truth[0]), c.minIoU);
  // The pass leaves the records and tables, not the prescan's final files.
  EXPECT_FALSE(Exists(Path("preview_final.raw")));
  EXPECT_FALSE(Exists(Path("ScanProcessInfo.txt")));
  EXPECT_FALSE(Exists(Path("preview_crop0_gem.raw")));
  EXPECT_EQ(scan.status.done.load(), 0);
  EXPECT_EQ(scan.status.cancelled.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanPreviewPassFilm,
                         ::testing::Values(FilmCase{"Slide", "slide-135", 0, 0.9},
                                           FilmCase{"Negative", "negative-135", 1, 0.9}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The report ----

struct TimingCase {
  const char *name;
  int filmType;
  bool autoExposure, dmin;
  std::vector<std::string> lines;  // the timing lines, in order
};
void PrintTo(const TimingCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanPreviewPassTiming : public ScanPreviewPassTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(ScanPreviewPassTiming, LinesOfThePassInOrder) {
  const TimingCase &c = GetParam();
  FilmTypeIndex = c.filmType;
  ScanMode = 1;
  AutoExposure[c.filmType] = c.autoExposure;
  DMin = c.dmin;
  ROC[c.filmType] = false;
  const FilmPreview p = FilmPreview::Render("slide-135", 0, 1, 8);
  Prepare();
  FilmScan scan(p);
  ASSERT_TRUE(scan.PreviewPass());
  EXPECT_NE(ScanReportFile, nullptr);  // still open for the scan
  const std::vector<std::string> lines = ReportLines();
  EXPECT_EQ(TimingLines(lines), c.lines);
  bool sawFreeMemory = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Dmin: ", 0) == 0) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(lines[i - 1].rfind("Preview Dmin Time: ", 0), 0u);
      EXPECT_EQ(lines[i], "Dmin: 300 301 302");
    }
    if (lines[i].rfind("Free Memory : ", 0) == 0) {
      sawFreeMemory = true;
      // Megabytes without a unit.
      const std::string value = lines[i].substr(std::strlen("Free Memory : "));
      EXPECT_FALSE(value.empty());
      EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << lines[i];
    }
  }
  EXPECT_TRUE(sawFreeMemory);
  EXPECT_FALSE(Exists(Path("preview_info.txt")));
  EXPECT_FALSE(Exists(Path("preview_final.raw")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPreviewPassTiming,
    ::testing::Values(
        TimingCase{"AutoExposurePositive",
                   0,
                   true,
                   false,
                   {"Preview Scan Time:", "Preview Auto Crop Time:", "Cal AutoExposure Crop 0 Time:",
                    "Preview Crop 0 Scan Time:", "Preview Crop 0 Rotate AutoExposure Time:",
                    "Preview Auto Crop Time:", "Preview Crop0 GammaCurve Time:",
                    "Preview Crop0 FilmTermGamma Time:", "Preview Crop0 FilmTermGamma2 Time:",
                    "Preview Crop0 Gem Time:", "Preview Final AutoCrop Time:", "Preview ClearBound Time:"}},
        TimingCase{"NormalNegativeWithDmin",
                   1,
                   false,
                   true,
                   {"Preview Dmin Time:", "Preview Scan Time:", "Preview Auto Crop Time:",
                    "Preview Crop0 AutoRGBBalance Time:", "Preview Crop0 AutoColor Time:",
                    "Preview Crop0 GammaCurve Time:", "Preview Crop0 FilmTermGamma Time:",
                    "Preview Crop0 Gem Time:", "Preview Final AutoCrop Time:", "Preview ClearBound Time:"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A negative whose normal exposure is still the model's default (every prescan starts from
// it) on a model that aligned its D-min before: the pass scans the film base first and
// scans the preview with the exposures that the driver answers for it, not at the default.
TEST_F(ScanPreviewPassTest, ANegativeAtTheModelsDefaultExposureTakesTheFilmBaseExposures) {
  SetModel(93);
  FilmTypeIndex = 1;
  ScanMode = 1;
  AutoExposure[1] = false;
  DMin = false;
  ROC[1] = false;
  uint16_t saved[9];
  for (int c = 0; c < 9; ++c) saved[c] = ExposureDefaults[c];
  for (int c = 0; c < 3; ++c) ExposureDefaults[c] = 140;
  m_scanner->UpdateExposure();
  const FilmPreview p = FilmPreview::Render("negative-135", 0, 1, 8);
  Prepare();
  FilmScan scan(p);
  const bool done = scan.PreviewPass();
  for (int c = 0; c < 9; ++c) ExposureDefaults[c] = saved[c];
  ASSERT_TRUE(done);
  ASSERT_GE(scan.calls.size(), 2u);
  EXPECT_EQ(scan.calls[0].flags, 8u) << "no D-min scan first";
  EXPECT_EQ(std::vector<uint16_t>(scan.calls[1].exposure, scan.calls[1].exposure + 3),
            (std::vector<uint16_t>{300, 301, 302}));
}

TEST_F(ScanPreviewPassTest, WithoutFilmTermsTheFilmTermStepReportsAndThePassGoesOn) {
  IPCore().programFolder = (m_dir / "given" / "empty").string() + "/";
  FilmTypeIndex = 1;
  ScanMode = 1;
  ROC[1] = false;
  const FilmPreview p = FilmPreview::Render("negative-135", 0, 1, 8);
  Prepare();
  ASSERT_TRUE(FilmTermList.empty());
  tavro::msgbox::Recorder recorder;
  FilmScan scan(p);
  EXPECT_TRUE(scan.PreviewPass());
  ASSERT_GE(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Requests()[0].text, "11. Scan FilmTermGamma : No any film term list!");
  EXPECT_NE(ReadText(Path("SaveLog.txt")).find("******11. Scan FilmTermGamma : No any film term list!\r\n"),
            std::string::npos);
  EXPECT_FALSE(CropRecordList.empty());
}

// ---- Cancel and failure ----

struct EndCase {
  const char *name;
  int filmType;
  bool autoExposure, dmin;
  int cancelAt, failAt;  // the scan (0 first) that sees the cancel or fails
  size_t scans;          // the scans made
};
void PrintTo(const EndCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanPreviewPassEnds : public ScanPreviewPassTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ScanPreviewPassEnds, RightAfterTheScanThroughTheCancelCheck) {
  const EndCase &c = GetParam();
  FilmTypeIndex = c.filmType;
  ScanMode = 1;
  AutoExposure[c.filmType] = c.autoExposure;
  DMin = c.dmin;
  const FilmPreview p = FilmPreview::Render("slide-135", 0, 1, 8);
  Prepare();
  // What the scanner's triples must hold afterwards: their values before the pass, after a
  // D-min scan its result.
  std::vector<uint16_t> before(m_scanner->m_Exposure, m_scanner->m_Exposure + 9);
  if (c.dmin && c.cancelAt != 0) before = {300, 301, 302, 100, 100, 100, 100, 100, 100};
  SetStatusText("Scanning");
  FilmScan scan(p);
  scan.cancelAt = c.cancelAt;
  scan.failAt = c.failAt;
  EXPECT_FALSE(scan.PreviewPass());
  EXPECT_EQ(scan.calls.size(), c.scans);
  EXPECT_EQ(ScanCancel.load(), 1);
  EXPECT_EQ(scan.status.cancelled.load(), 1);
  EXPECT_EQ(scan.status.done.load(), 1);
  EXPECT_EQ(ScanReportFile, nullptr);
  EXPECT_EQ(GetStatusText(), "");
  EXPECT_EQ(RocGemHandle, nullptr);
  // A re-scan at a computed exposure puts the scanner's triples back, also when it fails.
  if (c.cancelAt != 0 || !c.dmin) {
    EXPECT_EQ(std::vector<uint16_t>(m_scanner->m_Exposure, m_scanner->m_Exposure + 9), before);
  }
  EXPECT_EQ(m_scanner->m_ScanParamReserve[0], 0) << "the preview marker";
  // The object is the owner's to free, after the pass unwound through it.
  scan.m_lstNormalExposure.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPreviewPassEnds,
    ::testing::Values(EndCase{"CancelDuringTheFirstScanNormalPath", 0, false, false, 0, -1, 1},
                      EndCase{"CancelDuringTheFirstScanAutoExposurePath", 0, true, false, 0, -1, 1},
                      EndCase{"CancelDuringTheDminScan", 1, false, true, 0, -1, 1},
                      EndCase{"CancelDuringTheReScan", 0, true, false, 1, -1, 2},
                      EndCase{"FailedFirstScanNormalPath", 0, false, false, -1, 0, 1},
                      EndCase{"FailedFirstScanAutoExposurePath", 0, true, false, -1, 0, 1},
                      EndCase{"FailedReScan", 0, true, false, -1, 1, 2},
                      EndCase{"FailedScanAfterTheDminScan", 1, false, true, -1, 1, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// A second frame's re-scan that fails: half-frame film on model 97 gives a record for each
// half of a preview of two frames, so the pass re-scans twice; the failing second re-scan
// puts the scanner's triples back and ends the scan.
TEST_F(ScanPreviewPassTest, FailedSecondFramesReScanRestoresTheTriplesAndEndsTheScan) {
  SetModel(97);
  FilmTypeIndex = 0;
  ScanMode = 1;
  AutoExposure[0] = true;
  FilmIndex135 = 1;
  const FilmPreview p = FilmPreview::Render("slide-135", 0, 2, 8);
  Prepare();
  const std::vector<uint16_t> before(m_scanner->m_Exposure, m_scanner->m_Exposure + 9);
  FilmScan scan(p);
  scan.failAt = 2;
  EXPECT_FALSE(scan.PreviewPass());
  ASSERT_EQ(scan.calls.size(), 3u);
  // Both re-scans ran at computed exposures, not at the scanner's triple.
  for (size_t k : {1u, 2u})
    EXPECT_NE(std::vector<uint16_t>(scan.calls[k].exposure, scan.calls[k].exposure + 3),
              std::vector<uint16_t>(before.begin(), before.begin() + 3))
        << k;
  EXPECT_EQ(std::vector<uint16_t>(m_scanner->m_Exposure, m_scanner->m_Exposure + 9), before);
  EXPECT_EQ(ScanCancel.load(), 1);
  EXPECT_EQ(scan.status.cancelled.load(), 1);
  EXPECT_EQ(scan.status.done.load(), 1);
  EXPECT_EQ(ScanReportFile, nullptr);
  EXPECT_EQ(m_scanner->m_ScanParamReserve[0], 0) << "the preview marker";
  scan.m_lstNormalExposure.clear();
}

// ---- Scan parameters ----

struct ParameterCase {
  const char *name;
  int model, filmType, scanMode, colorDepth;
  bool autoExposure, multi;
  int colorMode;  // of the first preview scan
  uint16_t option;
};
void PrintTo(const ParameterCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanPreviewPassParameters : public ScanPreviewPassTest,
                                  public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ScanPreviewPassParameters, OfTheFirstScanByModelAndSettings) {
  const ParameterCase &c = GetParam();
  SetModel(c.model);
  FilmTypeIndex = c.filmType;
  ScanMode = c.scanMode;
  ColorDepth = c.colorDepth;
  AutoExposure[c.filmType] = c.autoExposure;
  MultipleExposure[c.filmType] = c.multi;
  DMin = false;
  m_scanner->m_ScanParamReserve[1] = 9;  // the first pass byte keeps its value
  const FilmPreview p = FilmPreview::Render("slide-135", 0, 1, c.colorMode == 7 ? 16 : 8);
  Prepare();
  FilmScan scan(p);
  scan.failAt = 0;  // only the first scan matters here
  scan.PreviewPass();
  ASSERT_EQ(scan.calls.size(), 1u);
  const ScanCall &first = scan.calls[0];
  EXPECT_EQ(first.colorMode, c.colorMode);
  EXPECT_EQ(first.option, c.option);
  EXPECT_EQ(first.passByte1, 9);
  EXPECT_EQ(first.passByte2, 4);
  EXPECT_EQ(m_scanner->m_nScanOptionNext, 0);
  EXPECT_EQ(first.marker, c.autoExposure && c.scanMode != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPreviewPassParameters,
    ::testing::Values(
        // Model 81 in scan mode 0: no infrared, the colour mode by the colour depth, the word 257.
        ParameterCase{"Model81FastDepth16", 81, 0, 0, 1, false, false, 7, 257},
        ParameterCase{"Model81FastDepth8", 81, 0, 0, 0, false, false, 3, 257},
        ParameterCase{"Model81Normal", 81, 0, 1, 1, false, false, 8, 1},
        // The reseat models keep infrared on with auto exposure (the prescan turns it off).
        ParameterCase{"Model58AutoExposure", 58, 0, 1, 0, true, false, 8, 1},
        ParameterCase{"Model58BlackAndWhite", 58, 2, 1, 0, true, false, 3, 1},
        // Without infrared and multiple exposure always 8-bit RGB (the prescan takes 7 in fast mode).
        ParameterCase{"Model65NegativeFast", 65, 1, 0, 0, false, false, 3, 1},
        ParameterCase{"Model65PositiveInfrared", 65, 0, 1, 0, false, false, 8, 1},
        ParameterCase{"Model65PositiveMultiple", 65, 0, 1, 0, false, true, 12, 1},
        ParameterCase{"Model65NegativeMultiple", 65, 1, 1, 0, false, true, 7, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The exposure write-back ----

TEST_F(ScanPreviewPassTest, AutoExposureRecordsTakeTheirFramesOwnExposures) {
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multiple exposure" : "single exposure");
    FilmTypeIndex = 0;
    ScanMode = 1;
    AutoExposure[0] = true;
    MultipleExposure[0] = multi;
    const FilmPreview p = FilmPreview::Render("slide-135", 0, 1, 8);
    Prepare();
    FilmScan scan(p);
    ASSERT_TRUE(scan.PreviewPass());
    ASSERT_EQ(scan.calls.size(), 2u);
    ASSERT_EQ(scan.m_lstNormalExposure.size(), 1u);
    EXPECT_EQ(scan.m_lstHighExposure.size(), multi ? 1u : 0u);
    ASSERT_EQ(scan.m_lstExposureBlock.size(), 1u);
    ASSERT_FALSE(CropRecordList.empty());
    const CropRecord &r = CropRecordList[0];
    const ScanCall &rescan = scan.calls[1];
    // The normal triple of the re-scan; with multiple exposure its high and low triples and
    // the exposure block taken after it.
    EXPECT_EQ((std::array<int, 3>{r.exposure[0], r.exposure[1], r.exposure[2]}),
              (std::array<int, 3>{rescan.exposure[0], rescan.exposure[1], rescan.exposure[2]}));
    if (multi) {
      EXPECT_EQ(rescan.flags & 4u, 4u);
      EXPECT_EQ((std::array<int, 3>{r.highExposure[0], r.highExposure[1], r.highExposure[2]}),
                (std::array<int, 3>{rescan.exposure[3], rescan.exposure[4], rescan.exposure[5]}));
      EXPECT_EQ((std::array<int, 3>{r.lowExposure[0], r.lowExposure[1], r.lowExposure[2]}),
                (std::array<int, 3>{rescan.exposure[6], rescan.exposure[7], rescan.exposure[8]}));
      int32_t block[9];
      std::memcpy(block, r.exposureBlock, sizeof block);
      for (int i = 0; i < 9; ++i) EXPECT_EQ(block[i], rescan.exposure[i]) << i;
    } else {
      EXPECT_EQ(r.highExposure[0], 100);  // a new record's value
    }
    // The scanner's triples are back at their values from before the computations.
    EXPECT_EQ(m_scanner->m_Exposure[0], 200);
    CloseReport();
    RGEnd();
  }
}

// ---- Debug images and holders ----

// The scan-side debug images of the pass, by number.
std::map<int, std::string> DebugImages(const std::filesystem::path &folder) {
  std::map<int, std::string> images;
  for (const auto &e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    if (name.rfind("scan_film_", 0) != 0 || e.path().extension() != ".tif") continue;
    images[std::stoi(name.substr(10, 2))] = name.substr(13, name.size() - 17);
  }
  return images;
}

TEST_F(ScanPreviewPassTest, DebugImagesAreNumberedOnIntoTheScan) {
  FilmTypeIndex = 1;
  ScanMode = 1;
  AutoExposure[1] = false;
  ROC[1] = false;
  DMin = false;
  DebugFlag = 1;
  ScanBaseName = "film_";
  ScanDebugStepCounter = 0;
  const FilmPreview p = FilmPreview::Render("negative-135", 0, 1, 8);
  Prepare();
  FilmScan scan(p);
  ASSERT_TRUE(scan.PreviewPass());
  const std::map<int, std::string> images = DebugImages(m_dir);
  ASSERT_FALSE(images.empty());
  // Every call wrote its image: the numbers run from 0 without a gap, in the pass's order.
  EXPECT_EQ(images.begin()->first, 0);
  EXPECT_EQ(images.rbegin()->first, static_cast<int>(images.size()) - 1);
  EXPECT_EQ(ScanDebugStepCounter, static_cast<int>(images.size()));
  EXPECT_EQ(images.begin()->second, "preview_sdkRGB");
  EXPECT_EQ(images.at(1), "preview_invertcolor2");
  EXPECT_EQ(images.rbegin()->second, "preview_combine");
  // The scan's own steps go on from there.
  const int next = ScanDebugStepCounter;
  WriteBytes(Path("scan_step.raw"), p.rgb);
  g_iImageWidth = p.width, g_iImageHeight = p.height, g_iImageBits = 8;
  scan.SaveDebugStep("scan_step");
  EXPECT_EQ(DebugImages(m_dir).at(next), "scan_step");
  DebugFlag = 0;
  ScanBaseName.clear();
}

TEST_F(ScanPreviewPassTest, HolderStatesAndReseatModels) {
  struct Case {
    const char *name;
    int model, holder;
    bool turned;  // the preview was turned a quarter left
  } cases[] = {
      {"Model65", 65, 0, false}, {"ReseatModel81", 81, 0, true}, {"ReseatModel81Holder3", 81, 3, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetModel(c.model);
    m_scanner->m_nHolderState = c.holder;
    FilmTypeIndex = 1;
    ScanMode = 1;
    AutoExposure[1] = false;
    ROC[1] = false;
    DMin = false;
    const FilmPreview p = FilmPreview::Render("negative-135", 0, 1, 8);
    Prepare();
    FilmScan scan(p);
    ASSERT_TRUE(scan.PreviewPass());
    const std::vector<std::string> timing = TimingLines(ReportLines());
    const bool rotateLine = std::find(timing.begin(), timing.end(), "Preview Rotate Time:") != timing.end();
    EXPECT_EQ(rotateLine, c.turned);
    EXPECT_EQ(m_scanner->m_nWidth, c.turned ? p.height : p.width);
    EXPECT_EQ(m_scanner->m_nHeight, c.turned ? p.width : p.height);
    RGEnd();
  }
}

}  // namespace
