/*
 * Checks the film-term layer from model selection to profile lookup, and the small setters of the
 * engine's global state. A model code first fixes the search pattern, the folder and the engine
 * fields; a path list is then filled and loaded into a list of terms, which is searched by version
 * text. The name to search for comes from a separate function that reads the film type and engine
 * settings from globals. Because these globals and lists are shared by the whole process, the
 * fixtures put them back after each test.
 */
#include "tavrofilmterm.h"

#include <fstream>
#include <sstream>
#include <string>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "iptestutil.h"

namespace {

// A small film term with a table of n triples (value i × step in every channel).
std::string FilmTermText(const std::string &version, const std::string &filmName, int triples, int step) {
  // With 2 triples and a step of 100 the table reads "0, 1, 2," and "100, 101, 102;". The closing
  // semicolon comes with the last triple, so at least one triple is needed to end the table.
  std::ostringstream s;
  s << "# test film term\nVersion = " << version << ";\nFilmName\t" << filmName << ";\nFilmLut\n";
  for (int i = 0; i < triples; ++i)
    s << i * step << ", " << i * step + 1 << ", " << i * step + 2 << (i + 1 == triples ? ";\n" : ",\n");
  return s.str();
}

}  // namespace

class FilmTermLayerTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    IPCore().programFolder = (dir_ / "prog").string() + "/";
    IPCore().logFolder = (dir_ / "logs").string();
    std::filesystem::create_directories(dir_ / "logs");
  }
  void TearDown() override {
    ClearFilmTermLists();
    IPCore().programFolder = "./";
    IPCore().logFolder.clear();
    FilmTypeForTerms = HolderKind = HolderFilmIndex = FilmIndex135Copy = FilmTermChoice = 0;
    HolderStateForTerms = ScanModeForTerms = IsdrOptionForTerms = 0;
    g_ImageProcess.m_iModelId = 0;
    g_ImageProcess.m_iS_Curve = 0;
    g_ImageProcess.m_bIsOverExposure = 0;
    TempFolderTest::TearDown();
  }
  // A file that cannot be opened gives an empty string, so a log that was not written fails the
  // comparison with the expected text.
  std::string ReadAll(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(FilmTermLayerTest, SelectModelDataBindsTheModelFolder) {
  IPCore().currentExposure[0] = 1;
  IPCore().currentExposure[1] = 2;
  IPCore().currentExposure[2] = 3;
  SelectModelData(97);
  std::string prog = IPCore().programFolder;
  EXPECT_EQ(std::string(FilmTermPattern.c_str()), prog + "data/ZM66_Max/*.ft");
  EXPECT_EQ(std::string(FilmTermFolder.c_str()), prog + "data/ZM66_Max/TB2 FilmTerm/");
  EXPECT_EQ(CurrentModelCode, 97);
  EXPECT_EQ(IPCore().currentExposure[0], 140);
  EXPECT_EQ(IPCore().currentExposure[2], 140);
  EXPECT_EQ(g_ImageProcess.m_iModelId, 24);

  // 58, 85 and 89 keep the exposure.
  for (int code : {58, 85, 89}) {
    IPCore().currentExposure[0] = 111;
    SelectModelData(code);
    EXPECT_EQ(IPCore().currentExposure[0], 111) << code;
    EXPECT_EQ(g_ImageProcess.m_iModelId, 5) << code;
    EXPECT_NE(std::string(FilmTermPattern.c_str()).find("/data/ZT71/"), std::string::npos);
  }
  SelectModelData(45);
  EXPECT_EQ(std::string(FilmTermPattern.c_str()), prog + "data/ZK58/*.ft");
  EXPECT_EQ(g_ImageProcess.m_iModelId, 4);
  // Still the 111 set in the last pass of the loop: model 45 leaves the exposure alone, while 77
  // below replaces it with 100.
  EXPECT_EQ(IPCore().currentExposure[0], 111);
  SelectModelData(77);
  EXPECT_EQ(std::string(FilmTermFolder.c_str()), prog + "data/ZV-ARCH/TB2 FilmTerm/");
  EXPECT_EQ(IPCore().currentExposure[1], 100);
}

TEST_F(FilmTermLayerTest, SelectModelDataCopiesTheFilmAndHolderState) {
  FilmTypeForTerms = 2;
  HolderKind = 2;
  HolderFilmIndex = 5;
  FilmIndex135Copy = 1;
  FilmTermChoice = 3;
  HolderStateForTerms = 3;
  ScanModeForTerms = 1;
  IsdrOptionForTerms = 2;
  // The two flags, the cancel request and the table entry get stale values on purpose; selecting a
  // model has to clear the first three and put entry 7 back to its own index.
  g_ImageProcess.m_bHdrMerged = 1;
  g_ImageProcess.m_bIt8Flag = 1;
  IPCore().stepCancel->store(1);
  IPCore().frameSettingTable[7] = 99;
  SelectModelData(93);
  EXPECT_EQ(g_ImageProcess.m_iFrameIndex, 5);
  EXPECT_EQ(g_ImageProcess.m_iHalfFrame, 1);
  EXPECT_EQ(g_ImageProcess.m_iFilmFormat, 2);
  EXPECT_EQ(g_ImageProcess.m_iFilmKind, 4);
  EXPECT_EQ(g_ImageProcess.m_iScanMode, 1);
  EXPECT_EQ(g_ImageProcess.m_iIsdrOption, 2);
  EXPECT_EQ(g_ImageProcess.m_iHolderState, 3);
  EXPECT_EQ(g_ImageProcess.m_bHdrMerged, 0);
  EXPECT_EQ(g_ImageProcess.m_bIt8Flag, 0);
  EXPECT_EQ(IPCore().stepCancel->load(), 0);
  EXPECT_EQ(IPCore().frameSettingTable[7], 7);
  EXPECT_EQ(IPCore().frameSettingTable[255], 255);

  // The film-reel models take the film-term choice as their frame index.
  g_ImageProcess.m_iHalfFrame = 0;
  FilmTypeForTerms = 1;
  SelectModelData(96);
  EXPECT_EQ(g_ImageProcess.m_iFrameIndex, 3);
  // Model 93 set this field to 1 from the same holder globals; here the 0 written by hand
  // survives.
  EXPECT_EQ(g_ImageProcess.m_iHalfFrame, 0);
  EXPECT_EQ(g_ImageProcess.m_iFilmKind, 2);
}

TEST(FilmTermModelTableTest, AgreesWithTheEngineModelIds) {
  for (int code = 0; code <= 128; ++code)
    EXPECT_EQ(ModelDataFor(code).engineModelId, EngineModelIdFromModelCode(code)) << code;
}

TEST_F(FilmTermLayerTest, LoadsGoodFilesAndLogsTheOthers) {
  std::string a = Write("prog/data/ZK58/a.ft", FilmTermText("Generic Negative", "Neg", 4, 100));
  std::string bad = Write("prog/data/ZK58/bad.ft", "FilmSpeed 400;\n");
  std::string bw = Write("prog/data/ZK58/bw.ft", FilmTermText("Dark BW", "generic b&w", 3, 10));
  // Two failures of different kinds, a file whose content is refused and a path that does not
  // exist, are listed with the good files. The good file after the first failure shows that
  // loading carries on past it.
  FilmTermPathList = {a.c_str(), bad.c_str(), bw.c_str(), Path("prog/data/ZK58/missing.ft").c_str()};
  testing::internal::CaptureStdout();
  // The result is true although two of the four paths fail, so refused files show in the list size
  // and the log, not in this value.
  EXPECT_TRUE(LoadFilmTerms());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(FilmTermList.size(), 2u);
  const TavroIPFilmTerm &neg = *FilmTermList[0];
  EXPECT_STREQ(neg.m_strName.c_str(), a.c_str());
  ASSERT_TRUE(neg.HasColourTables());
  EXPECT_EQ(neg.m_pRed[1], 100);
  EXPECT_EQ(neg.m_pGreen[1], 101);
  EXPECT_EQ(neg.m_pBlue[3], 302);
  EXPECT_EQ(neg.m_pRed[4], 0);  // beyond the file's table
  EXPECT_EQ(neg.m_pGrey, nullptr);
  const TavroIPFilmTerm &grey = *FilmTermList[1];
  EXPECT_FALSE(grey.HasColourTables());
  ASSERT_NE(grey.m_pGrey, nullptr);
  // The grey table takes the first value of each triple: triple 2 with step 10 is 20, 21, 22, and
  // 20 is kept.
  EXPECT_EQ(grey.m_pGrey[2], 20);

  std::string log = ReadAll(dir_ / "logs" / "FilmTermError.txt");
  EXPECT_EQ(log, "pFTReader->ReadFile(szFilename) error : " + bad + "\n" +
                     "pFTReader->ReadFile(szFilename) error : " + Path("prog/data/ZK58/missing.ft") + "\n");

  // The TB2 catalogue logs nothing.
  Tb2FilmTermPathList = {bad.c_str()};
  EXPECT_TRUE(LoadTb2FilmTerms());
  EXPECT_TRUE(Tb2FilmTermList.empty());
  EXPECT_EQ(ReadAll(dir_ / "logs" / "FilmTermError.txt"), log);

  ClearFilmTermLists();
  EXPECT_TRUE(FilmTermList.empty());
  EXPECT_TRUE(FilmTermPathList.empty());
  EXPECT_TRUE(Tb2FilmTermPathList.empty());
  ClearFilmTermLists();
}

// A table value is a 16-bit sample: a file with values outside 0 .. 65535 is refused as
// an invalid file (and logged), the valid one beside it is kept.
TEST_F(FilmTermLayerTest, TableValuesOutsideTheSampleRangeRefuseTheFile) {
  // 70000 and 1e20 lie above the range, -1 below it, and 65535.9 passes the top by its fraction
  // alone.
  const std::string big = Write("big.ft", "Version = X;\nFilmLut 70000, -1, 1e20, 65535.9;\n");
  // Both ends of the range are valid, and 12.5 shows that a fraction inside it does not refuse the
  // file.
  const std::string good = Write("good.ft", "Version = Y;\nFilmLut 65535, 0, 12.5;\n");
  FilmTermPathList = {big.c_str(), good.c_str()};
  LoadFilmTerms();
  ASSERT_EQ(FilmTermList.size(), 1u);
  EXPECT_EQ(FilmTermList[0]->m_pRed[0], 65535);
  EXPECT_EQ(FilmTermList[0]->m_pGreen[0], 0);
  EXPECT_EQ(ReadAll(dir_ / "logs" / "FilmTermError.txt"),
            "pFTReader->ReadFile(szFilename) error : " + big + "\n");
}

TEST_F(FilmTermLayerTest, FindsTermsByTheirVersionIgnoringCase) {
  std::string a = Write("a.ft", FilmTermText("Generic Positive", "P", 1, 1));
  // A film name alone is enough for a valid file, unlike the lone FilmSpeed entry refused in the
  // loading test. The term's version text is then empty, and an empty search name finds it.
  std::string b = Write("b.ft", "FilmName N;\n");  // no Version text
  std::string c = Write("c.ft", FilmTermText("generic positive", "Second", 1, 1));
  FilmTermPathList = {a.c_str(), b.c_str(), c.c_str()};
  LoadFilmTerms();
  ASSERT_EQ(FilmTermList.size(), 3u);
  EXPECT_EQ(FindFilmTerm(FilmTermList, "GENERIC POSITIVE"), FilmTermList[0].get());
  EXPECT_EQ(FindFilmTerm(FilmTermList, ""), FilmTermList[1].get());
  // The whole text must match: neither a longer name nor a prefix finds the term.
  EXPECT_EQ(FindFilmTerm(FilmTermList, "Generic Positive 2"), nullptr);
  EXPECT_EQ(FindFilmTerm(FilmTermList, "Generic"), nullptr);
  EXPECT_EQ(FindFilmTerm(Tb2FilmTermList, "Generic Positive"), nullptr);
}

struct ProfileCase {
  const char *name;
  int mode, filmType, modelId, sCurve, overExposure;
  const char *expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProfileCase; without it a failure prints the raw bytes.
inline void PrintTo(const ProfileCase &c, std::ostream *os) {
  *os << c.name;
}

class FilmTermProfileNameTest : public ::testing::TestWithParam<ProfileCase> {
 protected:
  void TearDown() override {
    FilmTypeForTerms = 0;
    g_ImageProcess.m_iModelId = 0;
    g_ImageProcess.m_iS_Curve = 0;
    g_ImageProcess.m_bIsOverExposure = 0;
  }
};

TEST_P(FilmTermProfileNameTest, ChoosesTheName) {
  const ProfileCase &c = GetParam();
  FilmTypeForTerms = c.filmType;
  g_ImageProcess.m_iModelId = c.modelId;
  g_ImageProcess.m_iS_Curve = c.sCurve;
  g_ImageProcess.m_bIsOverExposure = static_cast<uint8_t>(c.overExposure);
  EXPECT_STREQ(FilmTermProfileName(c.mode).c_str(), c.expected);
}

// In mode 0 a negative on model 15, 19, 20 or 25 gets a suffix from the curve (0 Default, 1 Red, 2
// Blue, 3 Green), then "_OverExpo" if over-exposed: curve 2 with the flag set gives "Generic
// Negative_Blue_OverExpo". Models 18 and 26 get the plain name from the same settings. In mode 1
// the film type picks positive or negative, with type 2 counted as negative. Mode 6 gives an empty
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilmTermProfileNameTest,
    ::testing::Values(ProfileCase{"PositiveAnyModel", 0, 0, 20, 2, 1, "Generic Positive"},
                      ProfileCase{"NegativeBlueOverExposed", 0, 1, 20, 2, 1,
                                  "Generic Negative_Blue_OverExpo"},
                      ProfileCase{"NegativeRed", 0, 1, 15, 1, 0, "Generic Negative_Red"},
                      ProfileCase{"NegativeGreen", 0, 2, 25, 3, 0, "Generic Negative_Green"},
                      ProfileCase{"NegativeDefault", 0, 1, 19, 0, 1, "Generic Negative_Default_OverExpo"},
                      ProfileCase{"Model18IsPlain", 0, 1, 18, 2, 1, "Generic Negative"},
                      ProfileCase{"Model26IsPlain", 0, 1, 26, 2, 1, "Generic Negative"},
                      ProfileCase{"DefaultPositive", 1, 0, 4, 0, 0, "Default Positive"},
                      ProfileCase{"DefaultForBlackAndWhite", 1, 2, 4, 0, 0, "Default Negative"},
                      ProfileCase{"GenericPositive2", 2, 1, 4, 0, 0, "Generic Positive 2"},
                      ProfileCase{"DefaultPositive2", 3, 0, 4, 0, 0, "Default Positive 2"},
                      ProfileCase{"DarkBW", 4, 2, 20, 0, 0, "Dark BW"},
                      ProfileCase{"PositiveIT8", 5, 0, 20, 0, 0, "Positive IT8"},
                      ProfileCase{"UnknownMode", 6, 0, 20, 0, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EngineSettersTest, EachSetsItsField) {
  FILE *fp = std::tmpfile();
  SetEngineLogFile(fp);
  EXPECT_EQ(g_ImageProcess.m_fpSaveLog, fp);
  // The engine keeps the bare pointer, so it is detached before the file is closed; otherwise the
  // global would point to a closed stream.
  SetEngineLogFile(nullptr);
  std::fclose(fp);
  SetEngineImageName("frame01");
  EXPECT_STREQ(g_ImageProcess.m_strImageName.c_str(), "frame01");
  SetEngineExportBase("/out/scan01");
  EXPECT_STREQ(g_ImageProcess.m_strExportBase.c_str(), "/out/scan01");
  SetColorRestoreFlag(1);
  SetInvertedDataFlag(1);
  SetStepFlag(1);
  SetIt8Flag(1);
  EXPECT_EQ(g_ImageProcess.m_bColorRestore, 1);
  EXPECT_EQ(g_ImageProcess.m_bInvertedData, 1);
  EXPECT_EQ(g_ImageProcess.m_bStepFlag, 1);
  EXPECT_EQ(g_ImageProcess.m_bIt8Flag, 1);
  g_ImageProcess.m_bHdrMerged = 1;
  // The argument is not the value stored: passing 1 sets the flag to 0.
  ClearHdrMergedFlag(1);
  EXPECT_EQ(g_ImageProcess.m_bHdrMerged, 0);
}
