// The scan dialog's set-up (film-term inputs by model and holder, the one film-term search,
// the debug-only report) and the scan side's five debug writers (one running number, the
// names, the forced image, the disk-space rule; the files read back with tiffinfo).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ipcore.h"
#include "msgbox.h"
#include "tavrodebugimage.h"
#include "tavrofilmterm.h"
#include "tavrofilmtermprofile.h"
#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "maintimer.h"
#include "tavroprescan.h"
#include "tavrorg.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace {

std::string RunCommand(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A scanner of a model and holder state as the program's one scanner, with the settings
// reset and a private work and program folder.
class ScanSetupTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    std::filesystem::create_directories(m_work);
    WorkFolder = m_work;
    m_savedProgram = IPCore().programFolder;
    IPCore().programFolder = (m_home / "program").string() + "/";
    ResetSettings();
    DebugFlag = 0;
    ScanCancel = 0;
    ClearFilmTermLists();
    m_scanner = std::make_unique<TavroScanner>();
    m_scanner->m_Inquiry.modelCode = 65;
    m_scanner->m_strFirmwareVersion = "1.10";
    TheScanner = m_scanner.get();
  }
  void TearDown() override {
    RGEnd();
    ClearFilmTermLists();
    TheScanner = nullptr;
    m_scanner.reset();
    IPCore().programFolder = m_savedProgram;
    DebugFlag = 0;
    TestHome::TearDown();
  }
  std::filesystem::path ModelFolder(int model) const {
    return m_home / "program" / "data" / ModelDataFor(model).folder;
  }

  std::unique_ptr<TavroScanner> m_scanner;
  std::string m_savedProgram;
};

// ---- The film-term inputs ----

struct InputCase {
  const char *name;
  int model, holder, filmType, brand, term;
  int holderKind, holderFilmIndex, filmIndex135Copy;
  const char *filmTermName;  // what SelectedFilmTermName holds afterwards
};
void PrintTo(const InputCase &c, std::ostream *os) {
  *os << c.name;
}

class ScanSetupInputs : public ScanSetupTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(ScanSetupInputs, FollowModelHolderAndSettings) {
  const InputCase &c = GetParam();
  m_scanner->m_Inquiry.modelCode = static_cast<uint16_t>(c.model);
  m_scanner->m_nHolderState = c.holder;
  // The main window's copy of the holder state, one tick behind the scanner's.
  const int savedCopy = HolderType;
  HolderType = (c.holder + 1) % 4;
  FilmTypeIndex = c.filmType, BrandType = c.brand, FilmTermType = c.term;
  FilmIndex = 2, FilmIndex135 = 1, ScanMode = 3, RotateMode = 2;
  ChosenFilmTermName = "Chosen";
  SelectedFilmTermName = "Untouched";
  FilmTypeForTerms = 1;
  // Values the set-up must leave where it does not write them.
  HolderFilmIndex = -1, FilmIndex135Copy = -1;
  ToolPanelFilmTermChoice = 4;
  ScanProgress = 50;
  tavro::msgbox::Recorder recorder;
  ScanPrepareFilmTerms();
  EXPECT_EQ(FilmTypeForTerms, c.filmType > 2 ? 1 : c.filmType);
  EXPECT_EQ(SelectedFilmTermName, c.filmTermName);
  if (c.model == 64) {
    EXPECT_EQ(BrandTypeForTerms, c.brand);
    EXPECT_EQ(FilmTermTypeForTerms, c.term);
  }
  EXPECT_EQ(HolderKind, c.holderKind);
  EXPECT_EQ(HolderFilmIndex, c.holderFilmIndex);
  EXPECT_EQ(FilmIndex135Copy, c.filmIndex135Copy);
  EXPECT_EQ(FilmTermChoice, 4);
  EXPECT_EQ(HolderStateForTerms, (c.holder + 1) % 4);
  HolderType = savedCopy;
  EXPECT_EQ(ScanModeForTerms, 3);
  EXPECT_EQ(RotateModeForTerms, 2);
  EXPECT_EQ(ScanProgress.load(), 0);
  // ROC/GEM started, its progress on the dialog's value.
  EXPECT_NE(RocGemHandle, nullptr);
  EXPECT_EQ(RocGemProgressPtr, &ScanProgress);
  // No film term and the debug flag clear: nothing reported.
  EXPECT_EQ(recorder.Count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(m_work / "SaveLog.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanSetupInputs,
    ::testing::Values(InputCase{"Model64GenericNegative", 64, 0, 1, 0, 0, 0, -1, 0, "Generic Negative"},
                      InputCase{"Model64GenericPositive", 64, 0, 0, 0, 0, 0, -1, 0, "Generic Positive"},
                      InputCase{"Model64BlackAndWhiteTakesTheChosenName", 64, 0, 2, 0, 0, 0, -1, 0, "Chosen"},
                      InputCase{"Model64BrandTakesTheChosenName", 64, 0, 1, 3, 0, 0, -1, 0, "Chosen"},
                      InputCase{"OtherModelLeavesTheName", 65, 0, 1, 0, 0, 0, -1, 0, "Untouched"},
                      // The 120 holders: the picture size, FilmIndex135Copy kept.
                      InputCase{"Holder2", 65, 2, 0, 0, 0, 1, 2, -1, "Untouched"},
                      InputCase{"Holder3", 65, 3, 0, 0, 0, 2, 2, -1, "Untouched"},
                      // Other holders: the half-frame index only for the models that have it.
                      InputCase{"Holder1Model93", 93, 1, 0, 0, 0, 0, -1, 1, "Untouched"},
                      InputCase{"Holder0Model98", 98, 0, 0, 0, 0, 0, -1, 1, "Untouched"},
                      InputCase{"Holder0Model95", 95, 0, 0, 0, 0, 0, -1, 0, "Untouched"},
                      // A film type out of range leaves the film-term film type.
                      InputCase{"FilmTypeOutOfRange", 65, 0, 3, 0, 0, 0, -1, 0, "Untouched"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The film-term search ----

TEST_F(ScanSetupTest, OneSearchListsTheModelFolderFilesOnce) {
  const std::filesystem::path folder = ModelFolder(65);
  std::filesystem::create_directories(folder / "dir.ft");
  WriteFile(folder / "a.ft", "no film term");
  WriteFile(folder / "b.ft", "no film term");
  WriteFile(folder / "c.txt", "other");
  tavro::msgbox::Recorder recorder;
  DebugFlag = 1;
  ScanPrepareFilmTerms();
  std::multiset<std::string> names;
  for (const IPString &path : FilmTermPathList) {
    EXPECT_EQ(std::filesystem::path(path.c_str()).parent_path(), folder);
    names.insert(std::filesystem::path(path.c_str()).filename());
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"a.ft", "b.ft"}));
  // Files were found: nothing to report, even in debug mode.
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(ScanSetupTest, NoSearchWhileFilmTermsAreLoaded) {
  WriteFile(ModelFolder(65) / "a.ft", "no film term");
  FilmTermList.push_back(std::make_unique<TavroIPFilmTerm>("loaded.ft", nullptr));
  tavro::msgbox::Recorder recorder;
  ScanPrepareFilmTerms();
  ScanPrepareFilmTerms();  // a second scan dialog
  EXPECT_TRUE(FilmTermPathList.empty());
  EXPECT_EQ(FilmTermList.size(), 1u);
}

TEST_F(ScanSetupTest, EmptySearchIsReportedOnlyInDebugMode) {
  for (const uint8_t debug : {uint8_t{0}, uint8_t{1}}) {
    std::filesystem::remove(m_work / "SaveLog.txt");
    ClearFilmTermLists();
    DebugFlag = debug;
    tavro::msgbox::Recorder recorder;
    ScanPrepareFilmTerms();
    if (!debug) {
      EXPECT_EQ(recorder.Count(), 0u);
      EXPECT_FALSE(std::filesystem::exists(m_work / "SaveLog.txt"));
      continue;
    }
    const std::string pattern = FilmTermPattern.c_str();
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Requests()[0].text, "FilmTermGamma : can not find film term path(" + pattern + ")!");
    EXPECT_EQ(recorder.Requests()[0].caption, "Message");
    EXPECT_EQ(recorder.Requests()[0].style, tavro::msgbox::kOk);
    EXPECT_EQ(ReadFile(m_work / "SaveLog.txt"),
              "\n************ FilmTermGamma : can not find film term path(" + pattern + ")!\r\n");
  }
}

// ---- The film-term preload ----

// The model folder holds two of the shipped film terms and a file that is none.
class FilmTermPreloadTest : public ScanSetupTest {
 protected:
  void SetUp() override {
    ScanSetupTest::SetUp();
    const std::filesystem::path shipped =
        std::filesystem::path(TAVRO_STAGE_DIR) / "data" / ModelDataFor(65).folder;
    std::filesystem::create_directories(ModelFolder(65));
    for (const char *name : {"Generic Positive.ft", "Generic Negative.ft"})
      std::filesystem::copy_file(shipped / name, ModelFolder(65) / name);
    WriteFile(ModelFolder(65) / "broken.ft", "no film term");
  }
  // The loaded paths and each loaded term's red table.
  static std::vector<std::pair<std::string, std::vector<uint16_t>>> Loaded() {
    std::vector<std::pair<std::string, std::vector<uint16_t>>> loaded;
    for (const IPString &path : FilmTermPathList) loaded.emplace_back(path.c_str(), std::vector<uint16_t>());
    for (const auto &term : FilmTermList) {
      std::vector<uint16_t> red;
      if (term->HasColourTables()) red.assign(term->m_pRed.get(), term->m_pRed.get() + 65536);
      loaded.emplace_back(term->m_strName.c_str(), red);
    }
    return loaded;
  }
};

// Preloaded (the start-up's thread) or searched and loaded by the set-up itself, the scan and
// the prescan set-ups end with the same paths and film terms; a preload of another model's
// folder, or paths listed already (from an earlier search whose files all failed), leave the
// set-up to its own search. The preload's search here leaves out one of the folder's film
// terms, which shows whose search the set-up took.
TEST_F(FilmTermPreloadTest, TheSetUpTakesAPreloadOfItsModelsFolderOnly) {
  struct Case {
    const char *name;
    int preloadModel;  // 0: none
    bool pathListed;
    bool preloadTaken;
  };
  const Case cases[] = {{"NoPreload", 0, false, false},
                        {"PreloadOfTheModel", 65, false, true},
                        {"PreloadOfAnotherModel", 93, false, false},
                        {"PathsListedAlready", 65, true, false}};
  const FilmTermSearch partial = [](const IPString &pattern) {
    std::vector<IPString> found = FindFilmTermFiles(pattern);
    found.erase(
        std::remove_if(found.begin(), found.end(),
                       [](const IPString &p) { return std::strstr(p.c_str(), "Negative") != nullptr; }),
        found.end());
    return found;
  };
  for (void (*setUp)() : {ScanPrepareFilmTerms, PrescanPrepareFilmTerms}) {
    // What the set-up's own search and load give.
    ClearFilmTermLists();
    tavro::msgbox::Recorder recorder;
    setUp();
    const auto own = Loaded();
    ASSERT_EQ(FilmTermList.size(), 2u);
    // What loading the preload's files gives.
    ClearFilmTermLists();
    SelectModelData(65);
    for (IPString &path : partial(FilmTermPattern)) FilmTermPathList.push_back(path);
    LoadFilmTerms();
    const auto preloaded = Loaded();
    ASSERT_EQ(FilmTermList.size(), 1u);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ClearFilmTermLists();
      if (c.preloadModel) PreloadFilmTerms(FilmTermPatternFor(c.preloadModel), partial);
      if (c.pathListed) FilmTermPathList.push_back((ModelFolder(65) / "broken.ft").string().c_str());
      setUp();
      if (c.pathListed) {
        // The listed path stays in front of the search's.
        ASSERT_FALSE(FilmTermPathList.empty());
        EXPECT_NE(std::string(FilmTermPathList[0].c_str()).find("broken.ft"), std::string::npos);
        EXPECT_EQ(FilmTermList.size(), 2u);
        continue;
      }
      EXPECT_EQ(Loaded(), c.preloadTaken ? preloaded : own);
    }
  }
}

// ---- The debug writers ----

// A scan object that never runs, for its writers.
class IdleScan : public TavroScan {
 public:
  IdleScan() : TavroScan(&m_status) {}
  void Entry() override {}
  ScanStatus m_status;
};

class ScanDebugImageTest : public ScanSetupTest {
 protected:
  void SetUp() override {
    ScanSetupTest::SetUp();
    m_scanner->m_Inquiry.modelCode = 93;
    m_scanner->m_strFirmwareVersion = "1.06";
    m_savedGeometry = {g_iImageWidth, g_iImageHeight, g_iImageBits, DPI};
    g_iImageWidth = 4, g_iImageHeight = 3, g_iImageBits = 8, DPI = 1200;
    ScanBaseName = "film_";
    ScanDebugStepCounter = 7;
    DebugFlag = 1;
  }
  void TearDown() override {
    DebugImageDiskSpaceCheck = CheckDiskSpace;
    ScanBaseName.clear();
    g_iImageWidth = m_savedGeometry[0], g_iImageHeight = m_savedGeometry[1];
    g_iImageBits = m_savedGeometry[2], DPI = m_savedGeometry[3];
    ScanSetupTest::TearDown();
  }
  // A raw file of the current geometry (channels samples a pixel), with the size header.
  std::string Raw(const std::string &name, int channels, bool headered = false) {
    std::string data(static_cast<size_t>(4 * 3 * channels), '\x40');
    if (headered) data = std::string("\x04\0\0\0\x03\0\0\0", 8) + data;
    WriteFile(m_work / name, data);
    return (m_work / name).string();
  }
  std::string TiffInfo(const std::string &name) {
    return RunCommand("tiffinfo '" + (m_work / name).string() + "' 2>&1");
  }
  std::set<std::string> Tiffs() const {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(m_work))
      if (e.path().extension() == ".tif") names.insert(e.path().filename());
    return names;
  }

  IdleScan m_scan;
  std::array<int, 4> m_savedGeometry{};
};

TEST_F(ScanDebugImageTest, FiveWritersNumberTheirImagesInOneRow) {
  Raw("step.raw", 3);
  Raw("stepIR.raw", 1);
  const std::string file = Raw("file.raw", 3), rgb = Raw("dump.raw", 3, true),
                    grey = Raw("dumpGrey.raw", 1, true);
  m_scan.SaveDebugStep("step");
  EXPECT_EQ(GetStatusText(), "Output Debug Image-step");
  m_scan.SaveDebugStepIR("stepIR");
  m_scan.SaveDebugStepFile(wxString::FromUTF8(file), "file");
  m_scan.SaveDebugStepHeadered(wxString::FromUTF8(rgb), "dump");
  m_scan.SaveDebugStepHeaderedGrey(wxString::FromUTF8(grey), "dumpGrey");
  EXPECT_EQ(ScanDebugStepCounter, 12);
  EXPECT_EQ(Tiffs(), (std::set<std::string>{"scan_film_07_step.tif", "scan_film_08_stepIR.tif",
                                            "scan_film_09_file.tif", "scan_film_10_dump.tif",
                                            "scan_film_11_dumpGrey.tif"}));
  struct Expect {
    const char *tiff;
    const char *samples;
  } expects[] = {{"scan_film_07_step.tif", "Samples/Pixel: 3"},
                 {"scan_film_08_stepIR.tif", "Samples/Pixel: 1"},
                 {"scan_film_09_file.tif", "Samples/Pixel: 3"},
                 {"scan_film_10_dump.tif", "Samples/Pixel: 3"},
                 {"scan_film_11_dumpGrey.tif", "Samples/Pixel: 3"}};
  for (const Expect &e : expects) {
    const std::string info = TiffInfo(e.tiff);
    EXPECT_NE(info.find("Image Width: 4 Image Length: 3"), std::string::npos) << e.tiff << info;
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << e.tiff << info;
    EXPECT_NE(info.find(e.samples), std::string::npos) << e.tiff << info;
    EXPECT_NE(info.find("TavroScope v5.20.80\nModel Code=93\nF/W Version=1.06"), std::string::npos)
        << e.tiff << info;
  }
  // The headered writers take the size from the header, not from the geometry.
  g_iImageWidth = 100, g_iImageHeight = 100;
  m_scan.SaveDebugStepHeadered(wxString::FromUTF8(rgb), "again");
  EXPECT_NE(TiffInfo("scan_film_12_again.tif").find("Image Width: 4 Image Length: 3"), std::string::npos);
}

TEST_F(ScanDebugImageTest, DebugOffAdvancesTheNumberWithoutAFileUnlessForced) {
  DebugFlag = 0;
  Raw("step.raw", 3);
  ScanProgress = 55;
  SetStatusText("Scanning");
  m_scan.SaveDebugStep("step");
  m_scan.SaveDebugStepIR("step");
  m_scan.SaveDebugStepFile(wxString::FromUTF8((m_work / "step.raw").string()), "step");
  EXPECT_EQ(ScanDebugStepCounter, 10);
  EXPECT_TRUE(Tiffs().empty());
  EXPECT_EQ(ScanProgress.load(), 55);
  EXPECT_EQ(GetStatusText(), "Scanning");
  m_scan.SaveDebugStep("step", true);
  EXPECT_EQ(Tiffs(), (std::set<std::string>{"scan_film_10_step.tif"}));
  EXPECT_EQ(ScanDebugStepCounter, 11);
}

TEST_F(ScanDebugImageTest, LowDiskSpaceSkipsEveryKind) {
  Raw("step.raw", 3);
  const std::string rgb = Raw("dump.raw", 3, true);
  std::vector<std::pair<int, int>> asked;
  DebugImageDiskSpaceCheck = [&](int w, int h) {
    asked.emplace_back(w, h);
    return false;
  };
  m_scan.SaveDebugStep("step", true);
  m_scan.SaveDebugStepIR("step");
  m_scan.SaveDebugStepFile(wxString::FromUTF8((m_work / "step.raw").string()), "step");
  m_scan.SaveDebugStepHeadered(wxString::FromUTF8(rgb), "dump");
  m_scan.SaveDebugStepHeaderedGrey(wxString::FromUTF8(rgb), "dump");
  EXPECT_TRUE(Tiffs().empty());
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>(5, {4, 3})));
  // The status text still names the image and the number still advances.
  EXPECT_EQ(GetStatusText(), "Output Debug Image-dump");
  EXPECT_EQ(ScanDebugStepCounter, 12);
}

TEST_F(ScanDebugImageTest, MissingSourceWritesNothing) {
  m_scan.SaveDebugStepFile(wxString::FromUTF8((m_work / "missing.raw").string()), "missing");
  m_scan.SaveDebugStepHeadered(wxString::FromUTF8((m_work / "missing.raw").string()), "missing");
  // A headered file whose header promises more rows than it holds.
  WriteFile(m_work / "short.raw", std::string("\x04\0\0\0\x09\0\0\0", 8) + std::string(20, '\x10'));
  m_scan.SaveDebugStepHeaderedGrey(wxString::FromUTF8((m_work / "short.raw").string()), "short");
  EXPECT_TRUE(Tiffs().empty());
  EXPECT_EQ(ScanDebugStepCounter, 10);
}

}  // namespace
