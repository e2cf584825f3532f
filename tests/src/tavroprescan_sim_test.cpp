// Milestone: the prescan thread without windows, through the staged reference driver in
// front of the simulated scanner of model 65, on the synthetic film. The holder position
// is a window of 1.5 x 1.6 inch over one frame of the strip and its surroundings (the
// frame gaps, the perforations, the film's edges and the holder above and below the
// strip), the strip holder's frame window around the frame unless a case opens the strip; GEM runs at 75
// through the library. Checked: the flags, preview_final.raw, the frame record against the film's frame, the
// chain's files and the exposures of the re-scan; and the failed ends (a READ that fails in the first scan or
// in the re-scan, a model folder without film terms).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogpoll.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "msgbox.h"
#include "simdevice.h"
#include "simfilm.h"
#include "tavroapp.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavrolang.h"
#include "tavroprescan.h"
#include "tavrorg.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace {

namespace film = tavro::simfilm;
namespace fs = std::filesystem;

const char *kLibrary = TAVRO_STAGE_FILE("plugins/libZK58.so");
// The holder window: 1.5 inch across (the scanner's width), 1.6 inch along the scan
// (inquiry bytes 42 and 43: 5760 units of the 3600-dpi base).
const char kOneFrameWindow[] = "inquiry_42 = 128\ninquiry_43 = 22\n";
// The strip holder covers the film but for a window over each frame (0.5 mm around it).
const char kHolderWindows[] = "holder_windows = 1\n";
// Unless a case says otherwise, the frame lies in the middle across the window (1.05 mm
// from its left edge) and the strip 3 mm below its top.
constexpr double kFrameLeft = 1.05;
constexpr double kFilmTop = 3.0;
constexpr int kTableBytes = 393216;

// The intersection over union of a record (inclusive edges) and a rectangle in pixels
// (right and bottom exclusive).
double IoU(const std::array<int, 4> &r, const std::array<double, 4> &t) {
  const double ix = std::min<double>(r[2] + 1, t[2]) - std::max<double>(r[0], t[0]);
  const double iy = std::min<double>(r[3] + 1, t[3]) - std::max<double>(r[1], t[1]);
  if (ix <= 0 || iy <= 0) return 0;
  const double a = double(r[2] - r[0] + 1) * (r[3] - r[1] + 1), b = (t[2] - t[0]) * (t[3] - t[1]);
  return ix * iy / (a + b - ix * iy);
}

class PrescanSim : public TestHome {
 public:
  static void SetUpTestSuite() { ASSERT_EQ(ReserveWorkBuffers(), 0); }

 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    WorkFolder = m_work;
    m_program = m_home / "program";
    fs::create_directories(m_program);
    fs::create_directory_symlink(fs::path(TAVRO_STAGE_DIR) / "data", m_program / "data");
    m_savedProgram = IPCore().programFolder;
    IPCore().programFolder = m_program.string() + "/";
    g_ImageProcess.m_strLogFolder = (m_home.string() + "/log/").c_str();
    ResetSettings();
    DebugFlag = 0;
    ScanCancel = 0;
    ClearFilmTermLists();
    CropRecordList.clear();
  }
  void TearDown() override {
    RGEnd();
    TheScanner = nullptr;
    if (m_scanner) m_scanner->Close();
    m_scanner.reset();
    m_profile.reset();
    ClearFilmTermLists();
    CropRecordList.clear();
    IPCore().programFolder = m_savedProgram;
    TestHome::TearDown();
  }

  // The simulated scanner with the scene under the window: the frame frameLeft mm from
  // its left edge, the film filmTop mm below its top; extra holds more profile lines.
  void Open(const std::string &sceneName, const std::string &extra = "", double frameLeft = kFrameLeft,
            double filmTop = kFilmTop) {
    m_scene = film::Scene::Create(sceneName);
    ASSERT_TRUE(m_scene);
    const film::Rect f = m_scene->Frames().at(0);
    m_x = f.left - frameLeft;
    m_y = m_scene->Film().top - filmTop;
    const fs::path file = m_home / "film.profile";
    WriteFile(file, "profile = zk58-65\nscene = " + sceneName + "\nplacement = " + std::to_string(m_x) +
                        ", " + std::to_string(m_y) + "\n" + kOneFrameWindow + extra);
    m_profile.emplace(file.c_str());
    m_scanner = std::make_unique<TavroScanner>();
    ASSERT_TRUE(m_scanner->Init(kLibrary, "ZK58"));
    ASSERT_TRUE(m_scanner->FindScanner());
    ASSERT_TRUE(m_scanner->SetScanner());
    ASSERT_EQ(m_scanner->GetModelCode(), 65);
    TheScanner = m_scanner.get();
  }
  // A program folder whose model folder of model 65 holds the given files in place of its own.
  void ProgramWithReplacedFiles(const std::vector<std::pair<std::string, std::string>> &files) {
    fs::remove(m_program / "data");
    fs::create_directories(m_program / "data");
    for (const auto &e : fs::directory_iterator(fs::path(TAVRO_STAGE_DIR) / "data"))
      if (e.path().filename() != "ZN38")
        fs::create_directory_symlink(e.path(), m_program / "data" / e.path().filename());
    const fs::path model = m_program / "data" / "ZN38";
    fs::create_directories(model);
    for (const auto &e : fs::directory_iterator(fs::path(TAVRO_STAGE_DIR) / "data" / "ZN38"))
      fs::create_symlink(e.path(), model / e.path().filename());
    for (const auto &[name, content] : files) {
      fs::remove(model / name);
      WriteFile(model / name, content);
    }
  }
  void Settings(int ft, bool autoExposure) {
    FilmTypeIndex = ft;
    ScanMode = 1;
    AutoExposure[ft] = autoExposure;
    GEM[ft] = true;
    GEMLevel[ft] = 75;
    ROC[ft] = false;
  }
  // The dialog's set-up, then the thread started, watched as the dialog does and joined.
  void Run() {
    PrescanPrepareFilmTerms();
    TavroPrescan prescan(nullptr, &m_status);
    tavrotest::RunPolledByDialog(prescan);
    EXPECT_TRUE(prescan.IsFinished());
  }
  // The frame in preview pixels (right and bottom exclusive).
  std::array<double, 4> Truth(int dpi) const {
    const film::Rect f = m_scene->Frames().at(0);
    const double k = dpi / 25.4;
    return {(f.left - m_x) * k, (f.top - m_y) * k, (f.right - m_x) * k, (f.bottom - m_y) * k};
  }
  std::string Info() const { return ReadFile(m_work / "preview_info.txt"); }
  // The four numbers after label in the information file (the first such line).
  std::optional<std::array<int, 4>> InfoRect(const std::string &label) const {
    const std::string text = Info();
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::nullopt;
    std::array<int, 4> r{};
    if (std::sscanf(text.c_str() + at + label.size(), "%d %d %d %d", &r[0], &r[1], &r[2], &r[3]) != 4)
      return std::nullopt;
    return r;
  }
  std::set<std::string> RawFiles() const {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(m_work))
      if (e.path().extension() == ".raw") names.insert(e.path().filename());
    return names;
  }

  fs::path m_program;
  std::string m_savedProgram;
  std::unique_ptr<film::Scene> m_scene;
  double m_x = 0, m_y = 0;
  std::optional<tavrotest::SimulatedScannerProfile> m_profile;
  std::unique_ptr<TavroScanner> m_scanner;
  PrescanStatus m_status;
};

// ---- The milestone ----

struct FilmCase {
  const char *name;
  const char *scene;
  int filmType;
  bool autoExposure;
  std::set<std::string> tables;  // the chain's tone tables of frame 0
  // The frame record against the film's frame: the first detection (the record the chain
  // ran with) and the final one.
  double minFirstIoU, minFinalIoU;
  double frameLeft = kFrameLeft, filmTop = kFilmTop;
  bool openStrip = false;  // a holder without frame windows
};
void PrintTo(const FilmCase &c, std::ostream *os) {
  *os << c.name;
}

class PrescanSimFilm : public PrescanSim, public ::testing::WithParamInterface<FilmCase> {};

TEST_P(PrescanSimFilm, YieldsTheFramePreview) {
  const FilmCase &c = GetParam();
  Open(c.scene, c.openStrip ? "" : kHolderWindows, c.frameLeft, c.filmTop);
  Settings(c.filmType, c.autoExposure);
  tavro::msgbox::Recorder recorder;
  Run();
  ASSERT_EQ(m_status.done.load(), 1);
  ASSERT_EQ(m_status.failed.load(), 0);
  EXPECT_EQ(recorder.Count(), 0u);

  // The preview of the window at the prescan resolution, in the scanner's size and depth.
  const int dpi = PrescanDPI[c.filmType];
  EXPECT_EQ(m_scanner->m_nWidth, dpi * 3 / 2);
  EXPECT_EQ(m_scanner->m_nHeight, dpi * 8 / 5);
  const uintmax_t bytes =
      uintmax_t(m_scanner->m_nWidth) * m_scanner->m_nHeight * 3 * (m_scanner->m_nBitsPerSample / 8);
  ASSERT_TRUE(fs::exists(m_work / "preview_final.raw"));
  EXPECT_EQ(fs::file_size(m_work / "preview_final.raw"), bytes);

  // The preview's pass bytes and scan-option word; the scan's first chunk was taken.
  EXPECT_EQ(m_scanner->m_ScanParamReserve[1], 4);
  EXPECT_EQ(m_scanner->m_ScanParamReserve[2], 4);
  EXPECT_EQ(m_scanner->m_nScanOption, 1);
  EXPECT_EQ(LineCallbackFirstChunk, 0);
  EXPECT_EQ(m_scanner->m_ScanParamReserve[0], 0) << "the preview marker";

  // One record for the one frame.
  ASSERT_EQ(CropRecordList.size(), 1u);
  const CropRecord &r = CropRecordList[0];
  const std::optional<std::array<int, 4>> first = InfoRect("preview Crop 0: ");
  ASSERT_TRUE(first);
  EXPECT_GE(IoU(*first, Truth(dpi)), c.minFirstIoU);
  EXPECT_GE(IoU({r.x0, r.y0, r.x1, r.y1}, Truth(dpi)), c.minFinalIoU);

  // The frame's processed (GEM) file and its tone tables.
  EXPECT_EQ(GemLevel, 75);
  EXPECT_TRUE(fs::exists(m_work / "preview_crop0_gem.raw"));
  std::set<std::string> tables;
  for (const auto &e : fs::directory_iterator(m_work))
    if (e.path().extension() == ".tab") {
      tables.insert(e.path().stem());
      EXPECT_EQ(fs::file_size(e.path()), uintmax_t(kTableBytes)) << e.path();
    }
  EXPECT_EQ(tables, c.tables);

  // The auto-exposure record carries its own re-scan's exposure, which is not the
  // scanner's normal triple.
  if (c.autoExposure) {
    const std::optional<std::array<int, 4>> crop = InfoRect("AutoExposure Crop 0: ");
    ASSERT_TRUE(crop);
    std::array<int, 3> own{};
    const std::string text = Info();
    const size_t at = text.find("AutoExposure crop_0: ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(text.c_str() + at + 21, "%d %d %d", &own[0], &own[1], &own[2]), 3);
    EXPECT_EQ((std::array<int, 3>{r.exposure[0], r.exposure[1], r.exposure[2]}), own);
    EXPECT_NE(
        (std::array<int, 3>{m_scanner->m_Exposure[0], m_scanner->m_Exposure[1], m_scanner->m_Exposure[2]}),
        own);
    EXPECT_TRUE(fs::exists(m_work / "preview_AutoExposure_crop0_RGB.raw"));
  }
}

// Slides: the infrared pass is on and the frames are found in the infrared file. Colour
// dyes pass infrared, the dense unexposed film between frames too, so there the frame shows
// only through the holder's window around it (measured 0.98; the film between the
// perforations of an open strip gives 0.88, a record of the whole window 0.56).
// Negatives: found on the inverted preview first, then on the processed preview (measured
// 0.98 and 0.95; on the open strip 0.95 and 0.92).
const std::set<std::string> kSlideTables = {"gammacurve_0_0"};
const std::set<std::string> kNegativeTables = {"autobalance_0_0", "autocolor_0_0", "gammacurve_0_0"};
INSTANTIATE_TEST_SUITE_P(
    Cases, PrescanSimFilm,
    ::testing::Values(FilmCase{"Slide", "slide-135", 0, false, kSlideTables, 0.9, 0.9},
                      FilmCase{"SlideAutoExposure", "slide-135", 0, true, kSlideTables, 0.9, 0.9},
                      FilmCase{"Negative", "negative-135", 1, false, kNegativeTables, 0.9, 0.9},
                      FilmCase{"NegativeAutoExposure", "negative-135", 1, true, kNegativeTables, 0.9, 0.9},
                      FilmCase{"NegativeOffCentre", "negative-135", 1, false, kNegativeTables, 0.9, 0.9, 0.5,
                               2.0},
                      FilmCase{"NegativeOpenStrip", "negative-135", 1, false, kNegativeTables, 0.9, 0.9,
                               kFrameLeft, kFilmTop, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The failed ends ----

struct FailureCase {
  const char *name;
  std::string profileLines;
  bool autoExposure;
  bool withoutFilmTerms;  // the model's data folder holds no film term
  bool firstScanDone;     // the failure comes after the first scan
  const char *message;    // the message box of the failure (null: none)
  // The start of the cause the run notes for its dialog (null: the message box said it).
  const char *noted = nullptr;
  // Files of the model's data folder replaced by these bytes (name, content).
  std::vector<std::pair<std::string, std::string>> replaced = {};
};
void PrintTo(const FailureCase &c, std::ostream *os) {
  *os << c.name;
}

class PrescanSimFailure : public PrescanSim, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // A program folder whose model folder of model 65 holds its frame-search settings but
  // no film term.
  void ProgramWithoutFilmTerms() {
    fs::remove(m_program / "data");
    fs::create_directories(m_program / "data");
    for (const auto &e : fs::directory_iterator(fs::path(TAVRO_STAGE_DIR) / "data"))
      if (e.path().filename() != "ZN38")
        fs::create_directory_symlink(e.path(), m_program / "data" / e.path().filename());
    fs::create_directories(m_program / "data" / "ZN38");
    for (const auto &e : fs::directory_iterator(fs::path(TAVRO_STAGE_DIR) / "data" / "ZN38"))
      if (e.path().extension() == ".INI")
        fs::create_symlink(e.path(), m_program / "data" / "ZN38" / e.path().filename());
  }
};

TEST_P(PrescanSimFailure, EndsDoneAndFailedWithoutFinalPreview) {
  const FailureCase &c = GetParam();
  if (c.withoutFilmTerms) ProgramWithoutFilmTerms();
  if (!c.replaced.empty()) ProgramWithReplacedFiles(c.replaced);
  Open("slide-135", c.profileLines);
  Settings(0, c.autoExposure);
  tavro::msgbox::Recorder recorder;
  ClearRunFailure();
  Run();
  EXPECT_EQ(m_status.done.load(), 1);
  EXPECT_EQ(m_status.failed.load(), 1);
  // The run leaves its dialog a cause to say, or said it itself.
  std::string told;
  EXPECT_TRUE(TakeRunFailure(&told));
  if (c.noted) {
    EXPECT_EQ(told.rfind(c.noted, 0), 0u) << told;
  }
  EXPECT_FALSE(fs::exists(m_work / "preview_final.raw"));
  EXPECT_EQ(GetStatusText(), "");
  // Where the run failed.
  EXPECT_EQ(Info().find("AutoExposure Width: 375") != std::string::npos ||
                Info().find("SDK Size: 375") != std::string::npos,
            c.firstScanDone);
  if (c.autoExposure && c.firstScanDone) {
    EXPECT_EQ(Info().find("preview Crop 0:"), std::string::npos);
  }
  bool shown = false;
  for (const tavro::msgbox::Request &q : recorder.Requests())
    if (c.message && q.text == c.message) shown = true;
  EXPECT_EQ(shown, c.message != nullptr);
  if (c.withoutFilmTerms) {
    EXPECT_NE(ReadFile(m_work / "SaveLog.txt").find("******8. FilmTermGamma : No any film term list!\r\n"),
              std::string::npos);
  }

  // The dialog's clean-up then leaves no raw file but frame 0's two kept negative files.
  DeletePreviewTempFiles();
  for (const std::string &name : RawFiles())
    EXPECT_TRUE(name == "0_preview_crop0_invertcolor.raw" || name == "0_preview_crop0_cropimage.raw") << name;
}

// The first scan uses eleven READs (calibration and image), so the twelfth is the
// re-scan's first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrescanSimFailure,
    ::testing::Values(FailureCase{"ReadFailsInTheFirstScan", "read_fail_after = 2\n", false, false, false,
                                  nullptr,
                                  "the exchange with the scanner broke off during the image transfer"},
                      FailureCase{"ReadFailsInTheReScan",
                                  "fault = check-condition sense=04/44/00 on=0x08 after=11\n", true, false,
                                  true, nullptr, "the scanner reported an internal fault"},
                      FailureCase{"DarkLamp", "fault = dark-lamp\n", false, false, false, nullptr,
                                  "the scanner's lamp did not light: the scanner reported error 0x20401"},
                      FailureCase{"FilmTermStepWithoutFilmTerms", "", false, true, true,
                                  "8. FilmTermGamma : No any film term list!"},
                      // A film-term file of garbage (text, as the reader prints what it reads) where the
                      // positive film's default lies.
                      FailureCase{"GarbageFilmTerm",
                                  "",
                                  false,
                                  false,
                                  true,
                                  "8. FilmTermGamma : Can not read the film term list(Default Positive)!",
                                  nullptr,
                                  {{"Default Positive.ft", std::string(5000, '#')}}}),
    [](const auto &info) { return std::string(info.param.name); });

// The frame search's settings file with values outside their ranges (pixel counts beyond
// any image, negative, not numbers, and a line of garbage): the prescan takes the defaults
// of those keys, says once that the file is damaged and finds the frame as without them.
TEST_F(PrescanSim, AFrameSearchFileOfValuesOutOfRangeGivesTheFrame) {
  ProgramWithReplacedFiles({{"AUTOCROP_V2.INI",
                             "[AUTOCROP_POS]\nIDC_BORDER_BOTTOM=nan\nIDC_BORDER_RIGHT=1e38\n"
                             "IDC_MIN_LEFT=-99999999\nIDC_MIN_TOP=99999999\nIDC_MIN_RIGHT=2147483647\n"
                             "\x01\x02garbage=\n"}});
  Open("slide-135", kHolderWindows);
  Settings(0, false);
  tavro::msgbox::Recorder recorder;
  Run();
  ASSERT_EQ(m_status.done.load(), 1);
  ASSERT_EQ(m_status.failed.load(), 0);
  EXPECT_EQ(recorder.Count(), 1u);
  ASSERT_EQ(CropRecordList.size(), 1u);
  const CropRecord &r = CropRecordList[0];
  EXPECT_GE(IoU({r.x0, r.y0, r.x1, r.y1}, Truth(PrescanDPI[0])), 0.9)
      << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1;
}

// The shipped frame-search file of the model with every value damaged in one way: each key
// takes its default, each is logged naming the file and the key, the person is told once
// that the file is damaged, naming it, and the prescan finds the film's frame, of a slide
// and of a negative, as with the shipped file.
struct DamagedIniCase {
  const char *name;
  const char *scene;
  int filmType;
  const char *value;  // what stands in every key's value
};
void PrintTo(const DamagedIniCase &c, std::ostream *os) {
  *os << c.name;
}

class PrescanSimDamagedIni : public PrescanSim, public ::testing::WithParamInterface<DamagedIniCase> {};

TEST_P(PrescanSimDamagedIni, EveryValueOfTheShippedFileDamagedGivesTheFrame) {
  const DamagedIniCase &c = GetParam();
  const fs::path shipped = fs::path(TAVRO_STAGE_DIR) / "data" / "ZN38" / "AUTOCROP_V2.INI";
  std::istringstream lines(ReadFile(shipped));
  std::string damaged;
  std::vector<std::string> keys;
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos && line[0] != ';') {
      keys.push_back(line.substr(0, equals));
      line = line.substr(0, equals + 1) + c.value;
    }
    damaged += line + "\n";
  }
  ASSERT_GE(keys.size(), 10u);
  ProgramWithReplacedFiles({{"AUTOCROP_V2.INI", damaged}});
  std::vector<std::string> log;
  const auto savedLog = IPCore().writeLog;
  IPCore().writeLog = [&](int, const char *, int, const char *text) { log.emplace_back(text); };
  Open(c.scene, kHolderWindows);
  Settings(c.filmType, false);
  tavro::msgbox::Recorder recorder;
  Run();
  IPCore().writeLog = savedLog;
  ASSERT_EQ(m_status.done.load(), 1);
  ASSERT_EQ(m_status.failed.load(), 0);
  const auto boxes = recorder.Requests();
  ASSERT_EQ(boxes.size(), 1u) << "the damaged file was not told once";
  const std::string file = (m_program / "data" / "ZN38" / "AUTOCROP_V2.INI").lexically_normal().string();
  EXPECT_EQ(boxes[0].text,
            LangFormatText(OwnText("Own_ParameterFileDamaged"), wxString::FromUTF8(file)).utf8_string());
  ASSERT_EQ(CropRecordList.size(), 1u);
  const CropRecord &r = CropRecordList[0];
  EXPECT_GE(IoU({r.x0, r.y0, r.x1, r.y1}, Truth(PrescanDPI[c.filmType])), 0.9)
      << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1;
  // The section the film reads: each of its keys is logged with the file's path.
  const std::string section = c.filmType == 0 ? "[AUTOCROP_POS]" : "[AUTOCROP_NEG]";
  std::set<std::string> logged;
  for (const std::string &line : log)
    for (const std::string &key : keys)
      if (line.find("AUTOCROP_V2.INI " + section + " " + key + " = ") != std::string::npos)
        logged.insert(key);
  const std::string text(ReadFile(shipped));
  const size_t from = text.find(section), to = text.find("\n[", from);
  for (const std::string &key : keys)
    if (text.substr(from, to - from).find("\n" + key + "=") != std::string::npos) {
      EXPECT_EQ(logged.count(key), 1u) << key << " is not logged";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrescanSimDamagedIni,
                         ::testing::Values(DamagedIniCase{"SlideAboveTheRange", "slide-135", 0, "150"},
                                           DamagedIniCase{"SlideBelowTheRange", "slide-135", 0, "-5"},
                                           DamagedIniCase{"SlideNoNumber", "slide-135", 0, "\xFF\xFF"},
                                           DamagedIniCase{"NegativeAboveTheRange", "negative-135", 1, "150"},
                                           DamagedIniCase{"NegativeBelowTheRange", "negative-135", 1, "-5"},
                                           DamagedIniCase{"NegativeNoNumber", "negative-135", 1, "\xFF\xFF"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
