/*
 * Pins down how the engine turns a model code into a model id, and the id with the film format
 * into a parameter file path, then its state after construction, its default process area and its
 * logging. The path and logging tests work through IPCore(), whose program folder and log callback
 * are shared by the whole process, so a test that changes them sets them again before it ends. The
 * save log tests run in a temporary folder and read a file back only after the log scope or the
 * stream that wrote it is closed.
 */
#include "ipimageprocess.h"

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ipcore.h"
#include "iptestutil.h"

// One row of the code-to-id table. The name becomes the last part of the test's name, so it must
// be unique in the table and hold only letters, digits and underscores.
struct ModelCase {
  const char *name;
  int modelCode;
  int id;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure;
// without it the row would be dumped as raw bytes.
inline void PrintTo(const ModelCase &c, std::ostream *os) {
  *os << c.name;
}

class EngineModelIdTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(EngineModelIdTest, MapsTheModelCode) {
  EXPECT_EQ(EngineModelIdFromModelCode(GetParam().modelCode), GetParam().id);
}

// Several codes may share an id, so the mapping cannot be reversed: 46 and 48 both give 9, 95 and
// 99 both give 22. Codes 45 and 0 expect 4, the result for a code without an entry of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineModelIdTest,
    ::testing::Values(ModelCase{"Code44", 44, 10}, ModelCase{"Code45NotListed", 45, 4},
                      ModelCase{"Code46", 46, 9}, ModelCase{"Code47", 47, 7}, ModelCase{"Code48", 48, 9},
                      ModelCase{"Code49", 49, 6}, ModelCase{"Code54", 54, 8}, ModelCase{"Code58", 58, 5},
                      ModelCase{"Code65", 65, 8}, ModelCase{"Code70", 70, 11}, ModelCase{"Code72", 72, 12},
                      ModelCase{"Code77", 77, 13}, ModelCase{"Code81", 81, 14}, ModelCase{"Code84", 84, 13},
                      ModelCase{"Code85", 85, 5}, ModelCase{"Code87", 87, 15}, ModelCase{"Code88", 88, 18},
                      ModelCase{"Code89", 89, 5}, ModelCase{"Code90", 90, 16}, ModelCase{"Code91", 91, 17},
                      ModelCase{"Code92", 92, 19}, ModelCase{"Code93", 93, 20}, ModelCase{"Code94", 94, 21},
                      ModelCase{"Code95", 95, 22}, ModelCase{"Code96", 96, 23}, ModelCase{"Code97", 97, 24},
                      ModelCase{"Code98", 98, 25}, ModelCase{"Code99", 99, 22}, ModelCase{"Code100", 100, 26},
                      ModelCase{"Code0", 0, 4}),
    [](const auto &info) { return std::string(info.param.name); });

struct ParamPathCase {
  const char *name;
  int id;
  // Decides between file names in the AutoCropV2 rows: id 4 takes the 135 file with format 0 and
  // the 120 file with format 2.
  int filmFormat;
  IPParamFile file;
  const char *expected;  // relative to the program folder; "" for no file
};
inline void PrintTo(const ParamPathCase &c, std::ostream *os) {
  *os << c.name;
}

class ParameterPathTest : public ::testing::TestWithParam<ParamPathCase> {
 protected:
  // The trailing slash is needed, because the expected path is joined to this folder without a
  // separator.
  void SetUp() override { IPCore().programFolder = "/opt/tavro/"; }
  // The folder outlives the test, so it is set back to a relative one for whatever runs next in
  // the process.
  void TearDown() override { IPCore().programFolder = "./"; }
};

TEST_P(ParameterPathTest, FindsTheFolderOfTheModel) {
  const ParamPathCase &c = GetParam();
  auto engine = std::make_unique<CIP_ImageProcess>();
  // The id is set directly instead of through a model code, which lets a row use id 0, the value
  // an engine has before any model is chosen.
  engine->m_iModelId = c.id;
  engine->m_iFilmFormat = c.filmFormat;
  // A row without a file must expect an empty path, not the bare program folder. Id 15 with
  // AutoCropV2 expects "", while id 5 expects "/opt/tavro/data/ZT71/AUTOCROP_V2.INI".
  std::string expected = c.expected[0] ? std::string("/opt/tavro/") + c.expected : "";
  EXPECT_EQ(std::string(engine->ParameterFilePath(c.file).c_str()), expected);
}

// What a model without its own file gets depends on the kind of file: the balance, AutoColor and
// MultiExpoV2 fallbacks lead to ZT58, ImagePathParameter for id 4 leads to ZMQE_Max, and
// AutoCropV2 for id 15 gives no path. The comparison is case-sensitive, so ZM66_Max and ZM66_max
// are different expectations.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterPathTest,
    ::testing::Values(
        ParamPathCase{"Id5FrameSearch", 5, 0, IPParamFile::AutoCropV2, "data/ZT71/AUTOCROP_V2.INI"},
        ParamPathCase{"Id4FrameSearch135", 4, 0, IPParamFile::AutoCropV2,
                      "data/ZK58/AUTOCROP_V2-ZK58 - 135.INI"},
        ParamPathCase{"Id4FrameSearch120", 4, 2, IPParamFile::AutoCropV2,
                      "data/ZK58/AUTOCROP_V2-ZK58 - 120.INI"},
        ParamPathCase{"Id24FrameSearch120", 24, 1, IPParamFile::AutoCropV2,
                      "data/ZM66_Max/AUTOCROP_V2-ZK58 - 120.INI"},
        ParamPathCase{"Id13FrameSearchFallback", 13, 0, IPParamFile::AutoCropV2,
                      "data/ZM41V/AUTOCROP_V2.INI"},
        ParamPathCase{"Id15NoFrameSearchFile", 15, 0, IPParamFile::AutoCropV2, ""},
        ParamPathCase{"Id23NoFrameSearchFile", 23, 0, IPParamFile::AutoCropV2, ""},
        ParamPathCase{"Id22SlideEdges", 22, 0, IPParamFile::AutoCrop, "data/ZNQ_Max/AUTOCROP.INI"},
        ParamPathCase{"Id21NoSlideEdges", 21, 0, IPParamFile::AutoCrop, ""},
        ParamPathCase{"Id22BalanceV3", 22, 0, IPParamFile::RgbBalanceV3,
                      "data/ZNQ_Max/RGB_Balance_V3-CCD.INI"},
        ParamPathCase{"Id26BalanceV3Fallback", 26, 0, IPParamFile::RgbBalanceV3,
                      "data/ZT58/RGB_Balance_V3-CCD.INI"},
        ParamPathCase{"Id13BalanceV3Fallback", 13, 0, IPParamFile::RgbBalanceV3,
                      "data/ZT58/RGB_Balance_V3-CCD.INI"},
        ParamPathCase{"Id24BalanceV3", 24, 0, IPParamFile::RgbBalanceV3,
                      "data/ZM66_Max/RGB_Balance_V3-CCD.INI"},
        ParamPathCase{"Id18BalanceV2", 18, 0, IPParamFile::RgbBalanceV2, "data/ZR27/RGB_Balance_V2-CCD.INI"},
        ParamPathCase{"Id16BalanceV2Fallback", 16, 0, IPParamFile::RgbBalanceV2,
                      "data/ZT58/RGB_Balance_V2-CCD.INI"},
        ParamPathCase{"Id14AutoColor", 14, 0, IPParamFile::AutoColor, "data/ZR52/AUTOCOLOR-CCD.INI"},
        ParamPathCase{"Id20AutoColorFallback", 20, 0, IPParamFile::AutoColor, "data/ZT58/AUTOCOLOR-CCD.INI"},
        ParamPathCase{"Id24MultiExpo", 24, 0, IPParamFile::MultiExpoV2, "data/ZM66_max/MULTI_EXPO_V2.INI"},
        ParamPathCase{"Id25MultiExpo", 25, 0, IPParamFile::MultiExpoV2, "data/ZM41_max/MULTI_EXPO_V2.INI"},
        ParamPathCase{"Id15MultiExpo", 15, 0, IPParamFile::MultiExpoV2, "data/ZW-REEL/MULTI_EXPO_V2.INI"},
        ParamPathCase{"Id26MultiExpoFallback", 26, 0, IPParamFile::MultiExpoV2,
                      "data/ZT58/MULTI_EXPO_V2.INI"},
        ParamPathCase{"Id25ImagePath", 25, 0, IPParamFile::ImagePathParameter,
                      "data/ZM41_Max/IMAGE_PATH_PARAMETER.INI"},
        ParamPathCase{"Id4ImagePathFallback", 4, 0, IPParamFile::ImagePathParameter,
                      "data/ZMQE_Max/IMAGE_PATH_PARAMETER.INI"},
        ParamPathCase{"Id0BeforeAnyModel", 0, 0, IPParamFile::RgbBalanceV3,
                      "data/ZT58/RGB_Balance_V3-CCD.INI"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EngineTest, ModelCodes95And99ShareTheirFolder) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_iModelId = EngineModelIdFromModelCode(99);
  std::string a = engine->ParameterFilePath(IPParamFile::RgbBalanceV3).c_str();
  engine->m_iModelId = EngineModelIdFromModelCode(95);
  EXPECT_EQ(a, engine->ParameterFilePath(IPParamFile::RgbBalanceV3).c_str());
  // Equality alone would also hold if both paths were empty or both fell back to ZT58, so the
  // folder itself is checked too.
  EXPECT_NE(a.find("/ZNQ_Max/"), std::string::npos);
}

TEST(EngineTest, ConstructionState) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  EXPECT_FLOAT_EQ(engine->m_fIsdrFactor, 1.0f);
  EXPECT_EQ(engine->m_iScanMode, 3);
  EXPECT_EQ(engine->m_iModelId, 0);
  EXPECT_EQ(engine->m_iFilmKind, 0);
  EXPECT_EQ(engine->m_bSaveLog, 1);
  EXPECT_EQ(engine->m_fpSaveLog, nullptr);
  EXPECT_EQ(engine->m_rtProcessArea.right, 0);
  // The last index of a table addressed by 16-bit samples, which shows that the clearing reaches
  // its end.
  EXPECT_EQ(engine->m_wLutR[65535], 0);
  EXPECT_EQ(engine->m_wFrameLutB[12345], 0);
  EXPECT_EQ(engine->m_imgEqualizeWork.pImageData, nullptr);
  EXPECT_TRUE(engine->m_strLogFolder.IsEmpty());
}

// The edges are a quarter and three quarters of each size, rounded down: 101 gives 25 and 75 (303
// / 4), 7 gives 1 and 5 (21 / 4).
TEST(EngineTest, DefaultProcessAreaIsTheMiddleHalf) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->DefaultProcessArea(101, 7);
  EXPECT_EQ(engine->m_rtProcessArea.left, 25);
  EXPECT_EQ(engine->m_rtProcessArea.top, 1);
  EXPECT_EQ(engine->m_rtProcessArea.right, 75);
  EXPECT_EQ(engine->m_rtProcessArea.bottom, 5);
  // A rectangle already set stays.
  engine->m_rtProcessArea = {1, 2, 3, 0};
  // The rectangle has a bottom of 0 and still counts as set; a fresh default for this size would
  // have put right at 75.
  engine->DefaultProcessArea(100, 100);
  EXPECT_EQ(engine->m_rtProcessArea.right, 3);
}

class SaveLogTest : public TempFolderTest {
 protected:
  // A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
  // comparison.
  std::string ReadAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(SaveLogTest, AppendsToSaveLogInTheLogFolder) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_strLogFolder = dir_.string().c_str();
  {
    // The scope ends with the inner block, which closes the file and leaves m_fpSaveLog null
    // before the checks.
    CIP_SaveLogScope log(*engine);
    engine->SaveLogPrintf("first %d\r\n", 1);
  }
  EXPECT_EQ(engine->m_fpSaveLog, nullptr);
  {
    // A second scope on the same folder must append, or "first 1" would be gone from the final
    // text.
    CIP_SaveLogScope log(*engine);
    // The switch works per call while the file stays open: text printed while it is 0 is dropped,
    // not held back.
    engine->m_bSaveLog = 0;
    engine->SaveLogPrintf("hidden\r\n");
    engine->m_bSaveLog = 1;
    engine->SaveLogPrintf("second\r\n");
  }
  EXPECT_EQ(std::string(engine->m_strSaveLogPath.c_str()), Path("SaveLog.txt"));
  EXPECT_EQ(ReadAll(Path("SaveLog.txt")), "first 1\r\nsecond\r\n");
}

TEST_F(SaveLogTest, WithoutAFolderTheLogIsInTheCurrentFolder) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  {
    CIP_SaveLogScope log(*engine);
    engine->SaveLogPrintf("here\n");
  }
  // The current folder belongs to the process, so it is restored once the log is closed; otherwise
  // later tests with relative paths would run inside the temporary folder.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_STREQ(engine->m_strSaveLogPath.c_str(), "SaveLog.txt");
  EXPECT_EQ(ReadAll(Path("SaveLog.txt")), "here\n");
}

TEST_F(SaveLogTest, AReportHandedInIsWrittenAndLeftOpen) {
  auto engine = std::make_unique<CIP_ImageProcess>();
  engine->m_strLogFolder = dir_.string().c_str();
  FILE *report = std::fopen(Path("scan_info.txt").c_str(), "w");
  ASSERT_NE(report, nullptr);
  // A stream already present when the scope starts stays the caller's: the scope writes to it and
  // neither closes nor clears it. The log folder is set as well, to show that no SaveLog.txt is
  // created there.
  engine->m_fpSaveLog = report;
  {
    CIP_SaveLogScope log(*engine);
    engine->SaveLogPrintf("into the report\n");
  }
  EXPECT_EQ(engine->m_fpSaveLog, report);
  // Cleared before fclose so that the engine never holds a closed stream; fclose then flushes the
  // text that is read back.
  engine->m_fpSaveLog = nullptr;
  std::fclose(report);
  EXPECT_EQ(ReadAll(Path("scan_info.txt")), "into the report\n");
  EXPECT_FALSE(std::filesystem::exists(Path("SaveLog.txt")));
}

TEST(CoreServicesTest, TheLogIsForwardedOnlyWhenBound) {
  // With no callback bound the call must simply return; calling an empty std::function would
  // throw.
  IPWriteLog(1, "imagelib", 1, "nobody listens");
  std::string seen;
  IPCore().writeLog = [&](int level, const char *source, int line, const char *text) {
    seen = std::to_string(level) + ":" + source + ":" + std::to_string(line) + ":" + text;
  };
  IPWriteLog(2, "ipimageprocess", 42, "hello");
  // The callback captures seen by reference, so it has to be unbound before seen goes out of
  // scope.
  IPCore().writeLog = nullptr;
  EXPECT_EQ(seen, "2:ipimageprocess:42:hello");
}
