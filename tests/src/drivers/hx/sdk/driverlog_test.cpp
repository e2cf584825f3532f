// The HX driver's model log, its folder command 47, the four-channel table writer and
// the factory tools in the current folder; with the recording chip, no controller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_hxchip.h"
#include "hxchipif.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened gives an empty string, so an absent log shows up as a
// failed comparison rather than an exception. Binary mode keeps every byte as written.
std::string ReadText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test works in its own temporary folder, named from the process id and the test name, so
// test processes running side by side do not share logs. The data and logs subfolders let a test
// tell which of the two a line went to.
class HxDriverLogTest : public testing::Test {
 protected:
  void SetUp() override {
    fakechip::Reset();
    dir_ = fs::temp_directory_path() / ("hxlog_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "logs");
    const std::u16string wide = (dir_ / "data").u16string();
    // The copy below writes no terminator, so the array is zeroed first; this also drops the tail
    // of a longer path from an earlier test. The path must be shorter than the array, as nothing
    // checks its length.
    std::fill(std::begin(g_wszDataFolder), std::end(g_wszDataFolder), u'\0');
    std::copy(wide.begin(), wide.end(), g_wszDataFolder);
    SetModel(93);
  }
  void TearDown() override {
    // This flag lives outside the fixture's driver and DumpLinesInOrder ends with it set, so it is
    // lowered here for the next test.
    DriverCommand().dminSection = 0;
    fs::remove_all(dir_);
  }
  // The model code is stored low byte first in bytes 116 and 117 of the inquiry data: 93 becomes
  // 0x5D, 0x00.
  void SetModel(uint16_t code) {
    driver_.m_InquiryData[116] = static_cast<uint8_t>(code);
    driver_.m_InquiryData[117] = static_cast<uint8_t>(code >> 8);
  }
  fs::path dir_;
  ScannerDriver driver_;
};

constexpr const char *kBanner = "TavroScope5 SDK Version : 2.0\n";

// The folder and the file name are joined whether the folder ends in a separator or
// not; the model log's own leading separator names the same file.
TEST_F(HxDriverLogTest, LogFolderStartsTheLogAndDumpsAppend) {
  for (const bool trailing : {true, false}) {
    SCOPED_TRACE(trailing ? "trailing separator" : "no separator");
    fs::remove_all(dir_ / "logs");
    fs::create_directories(dir_ / "logs");
    // Both passes share one driver, so the flag left by the first pass would otherwise satisfy the
    // check after the second command.
    driver_.m_bLogReady = 0;
    const std::string folder = (dir_ / "logs").string() + (trailing ? "/" : "");
    EXPECT_EQ(driver_.Dispatch(ID_SetLogFolder, const_cast<char *>(folder.c_str())), 1);
    EXPECT_EQ(driver_.m_bLogReady, 1);
    EXPECT_EQ(driver_.m_strLogFolder, folder);
    const fs::path log = dir_ / "logs" / "HXZMQA.TXT";
    EXPECT_EQ(ReadText(log), kBanner);
    // Joining the two names without a separator would create this file beside the logs folder
    // instead of inside it.
    EXPECT_FALSE(fs::exists(dir_ / "logsHXZMQA.TXT"));
    driver_.WriteModelLog();
    const std::string text = ReadText(log);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the banner still stands first after the dump, which was therefore appended.
    EXPECT_EQ(text.rfind(kBanner, 0), 0u);
    EXPECT_NE(text.find("IR Max Exposure = 325\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "data" / "HXZMQA.TXT"));
  }
}

TEST_F(HxDriverLogTest, WithoutAFolderTheDumpGoesToTheDataFolder) {
  // A null folder is accepted with result 1 but leaves the log not ready, and no banner is
  // written.
  EXPECT_EQ(driver_.Dispatch(ID_SetLogFolder, nullptr), 1);
  EXPECT_EQ(driver_.m_bLogReady, 0);
  driver_.WriteModelLog();
  driver_.WriteModelLog();
  const std::string text = ReadText(dir_ / "data" / "HXZMQA.TXT");
  EXPECT_EQ(text.find(kBanner), std::string::npos);
  size_t count = 0;
  for (size_t at = text.find("IR Max Exposure"); at != std::string::npos;
       at = text.find("IR Max Exposure", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << "each write appends";
  EXPECT_EQ(driver_.m_pLogFile, nullptr) << "closed after the write";
}

// Codes 95 and 99 share one file name, and 0 and 100 get the same name as 93. Of these codes, 97
// alone adds the Film135 line.
TEST_F(HxDriverLogTest, LogNameFollowsTheModelCode) {
  struct Case {
    uint16_t model;
    const char *file;
    bool film135;
  } cases[] = {{93, "HXZMQA.TXT", false}, {94, "HXZMQE.TXT", false},  {95, "HXZT93.TXT", false},
               {97, "HX66.TXT", true},    {98, "HXZM41V.TXT", false}, {99, "HXZT93.TXT", false},
               {0, "HXZMQA.TXT", false},  {100, "HXZMQA.TXT", false}};
  for (const Case &c : cases) {
    // Several codes share a file name, so a log left by 93 could otherwise pass for the one
    // expected from 0 or 100.
    fs::remove_all(dir_ / "logs");
    fs::create_directories(dir_ / "logs");
    SetModel(c.model);
    const std::string folder = (dir_ / "logs").string();
    // The model is set before this command because the command itself writes the banner into the
    // file named after the model.
    driver_.Dispatch(ID_SetLogFolder, const_cast<char *>(folder.c_str()));
    driver_.WriteModelLog();
    const std::string text = ReadText(dir_ / "logs" / c.file);
    EXPECT_EQ(text.rfind(kBanner, 0), 0u) << c.model;
    EXPECT_EQ(text.find("Film135 Machine Edge = ") != std::string::npos, c.film135) << c.model;
  }
}

// A model-log line written before any data folder was set goes to the driver's data
// folder, never into whatever folder the process happens to run in.
TEST_F(HxDriverLogTest, ModelLogWithoutADataFolderGoesToTheDriversDataFolder) {
  const char *oldXdg = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards the
  // pointer serves just to tell whether the variable was set.
  const std::string savedXdg = oldXdg ? oldXdg : "";
  setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
  const fs::path before = fs::current_path();
  fs::create_directories(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  char savedChip[sizeof g_szChipDataFolder];
  std::memcpy(savedChip, g_szChipDataFolder, sizeof savedChip);
  std::memset(g_szChipDataFolder, 0, sizeof g_szChipDataFolder);

  g_FwFunction.ModelLog("Scan refused\n");

  std::memcpy(g_szChipDataFolder, savedChip, sizeof savedChip);
  // The working folder belongs to the whole process and must be left before TearDown deletes the
  // tree it lies in.
  fs::current_path(before);
  if (oldXdg)
    setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(fs::exists(dir_ / "cwd" / "HXZMQA.TXT"));
  EXPECT_EQ(ReadText(dir_ / "xdg" / "TavroScope5" / "HXZMQA.TXT"), "Scan refused\n");
}

// Every line of the dump in its order, with the values of the chip state and the
// procedures, framed by the D-min lines while the D-min flag is up.
TEST_F(HxDriverLogTest, DumpLinesInOrder) {
  m_ScanInfo = HXScanInfo{};
  m_ScanInfo.iOffset[1] = 37;
  m_ScanInfo.iCalibrationPosition = 812;
  m_ScanInfo.m_iCalibGainIR[2] = 44;
  g_FwFunction.m_iMachineEdge = 166;
  driver_.m_wScanImageWidth = 4000;
  for (const bool dmin : {false, true}) {
    SCOPED_TRACE(dmin ? "D-min" : "plain");
    // Dumps append, so without this the D-min pass would find the plain dump at the start of the
    // file and its opening frame would not be at position 0.
    fs::remove(dir_ / "data" / "HXZMQA.TXT");
    driver_.m_bLogReady = 0;
    DriverCommand().dminSection = dmin ? 1 : 0;
    driver_.WriteModelLog();
    const std::string text = ReadText(dir_ / "data" / "HXZMQA.TXT");
    // Entries ending in a newline pin the value too, while the others pin just the label. With the
    // state zeroed and only index 2 set to 44, the IR gain line reads 0, 0, 44.
    const std::vector<std::string> order = {
        "IR Max Exposure = 325\n",
        "ColorBalanceR = 100\n",
        "ColorBalanceB = 100\n",
        "Final PPS = ",
        "Dummy Lines = ",
        "LPERIOD = ",
        "Last Step Table Value = ",
        "Scan Exp Lperiod = ",
        "ScanExp_0 = ",
        "ScanExp_2 = ",
        "ScanExp_Dummy = ",
        "ScanGain[0] = ",
        "ScanGain[2] = ",
        "DC OffsetG = 37\n",
        "Machine Edge = 166\n",
        "ScanXPos = ",
        "ScanBeginLine = ",
        "Motor Gap = ",
        "Calibration Position : 812\n",
        "// ********************************** Cali ********************************** //\n",
        "m_iCalibExpo R G B =\t",
        "m_iCalibGainIR R G B =\t0\t0\t44\n",
        "m_iCalibDCOffsetIR R G B =\t",
        "\n\nSlide Focus Step = 1\n",
        "Strip Focus Step = 1\n",
        "m_wScanImageWidth   = 4000\n",
        "m_wScanImageHeight  = 0\n",
    };
    // Each search starts behind the previous match, so a line that is present but out of order
    // fails. Unlisted lines may stand between the listed ones.
    size_t at = 0;
    for (const std::string &line : order) {
      const size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line;
      at = found + line.size();
    }
    const std::string begin =
        "\n// ********************************** Dmin ********************************** //\n";
    const std::string end =
        "// ************************************************************************** //\n";
    EXPECT_EQ(text.rfind(begin, 0) == 0, dmin);
    // The length is compared first because the unsigned subtraction would wrap on a text shorter
    // than the frame, and compare would then throw.
    EXPECT_EQ(text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0,
              dmin);
  }
}

TEST_F(HxDriverLogTest, ChannelTableWritesFourPairsALine) {
  const fs::path file = dir_ / "table.txt";
  std::FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  const unsigned short values[] = {1, 22, 333, 4444, 5, 6, 7, 8};
  // The count is in rows of four values, so 2 rows use all 8 entries. The writer must leave the
  // file open, since the test closes it.
  driver_.DumpChannelTable(f, 2, values);
  std::fclose(f);
  EXPECT_EQ(ReadText(file),
            "R[00000],    0001,    G[00000],    0022,    B[00000],    0333,    I[00000],    4444,    \n"
            "R[00001],    0005,    G[00001],    0006,    B[00001],    0007,    I[00001],    0008,    \n");
}

// The factory tools in the current folder set their flags, which stay set; the
// alignment tool counts only in an open.
TEST_F(HxDriverLogTest, FactoryToolsInTheCurrentFolder) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  // Both flags are global and the driver does not clear them, so the test zeroes them before and
  // after itself.
  g_bFactoryTestTool = 0;
  g_bAlignmentTool = 0;
  driver_.DetectFactoryTools(true);
  EXPECT_EQ(g_bFactoryTestTool, 0);
  EXPECT_EQ(g_bAlignmentTool, 0);
  std::ofstream(dir_ / "Norvane.exe") << "x";
  // With the file present, false leaves the alignment flag at 0 and true raises it; the factory
  // flag below is raised even with false.
  driver_.DetectFactoryTools(false);
  EXPECT_EQ(g_bAlignmentTool, 0);
  driver_.DetectFactoryTools(true);
  EXPECT_EQ(g_bAlignmentTool, 1);
  std::ofstream(dir_ / "pavlek.exe") << "x";
  driver_.DetectFactoryTools(false);
  EXPECT_EQ(g_bFactoryTestTool, 1);
  fs::remove(dir_ / "pavlek.exe");
  fs::remove(dir_ / "Norvane.exe");
  driver_.DetectFactoryTools(true);
  EXPECT_EQ(g_bFactoryTestTool, 1) << "never cleared";
  EXPECT_EQ(g_bAlignmentTool, 1) << "never cleared";
  fs::current_path(old);
  g_bFactoryTestTool = 0;
  g_bAlignmentTool = 0;
}

}  // namespace
