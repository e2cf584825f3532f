// The ZM41QK model log against the simulated scanners: command 47's file names and
// banner, a null folder that stops every write, a folder without a trailing separator,
// the settings records (the first one replaces the banner), the strategy blocks, the scan
// result and the shading table, their texts compared with fixture files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "device_fixture.h"
#include "modellog.h"
#include "scansetup.h"

namespace zm41qk_test {
namespace {

using zm41qk::State;
namespace fs = std::filesystem;

// Reads in binary mode, so line ends are compared exactly as written. A file that can't be opened
// gives an empty string, not an error, so a missing log shows up as a text mismatch against the
// expected lines.
std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Fixture(const char *name) {
  return ReadText(fs::path(TAVRO_TEST_DIR) / "fixtures" / name);
}

// Gives each test an empty folder of its own. The process id in the name keeps test processes that
// run side by side apart; tests within one process reuse the same name, so the folder must be
// emptied between them.
class ModelLogTest : public Zm41qkDeviceTest {
 protected:
  void SetUp() override {
    Zm41qkDeviceTest::SetUp();
    folder = fs::temp_directory_path() / ("zm41qk_log_" + std::to_string(::getpid()));
    // Clears what a run that ended without its TearDown may have left under the same process id;
    // the tests that count the folder's entries rely on starting from zero.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The base teardown goes first, so the folder still exists while it runs.
    Zm41qkDeviceTest::TearDown();
    fs::remove_all(folder);
  }
  // The folder as the main program passes it, with its trailing separator.
  std::string FolderText() const { return folder.string() + "/"; }
  fs::path folder;
};

// The parameter pairs a scanner profile with the log file name expected for it.
class LogFileNameTest : public ModelLogTest,
                        public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(LogFileNameTest, ByModelWithTheBanner) {
  const auto [profile, file] = GetParam();
  auto scanner = OpenModel(profile);
  ASSERT_EQ(device->SetLogFolder(FolderText().c_str()), 1);
  EXPECT_EQ(ReadText(folder / file), "TavroScope X5 SDK Version : 2.0\n");
  // One entry in the folder means that no second log was written under another model's name.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Models, LogFileNameTest,
                         ::testing::Values(std::make_pair("zm41qk-44", "ZM52QK_LOG.TXT"),
                                           std::make_pair("zm41qk-49", "ZM41QK_LOG.TXT"),
                                           std::make_pair("zm41qk-72", "ZMQA_LOG.TXT"),
                                           std::make_pair("zm41qk-91", "ZMQAt_LOG.TXT")));

TEST_F(ModelLogTest, CommandEmptiesAnExistingLogAndWritesInsideAFolderWithoutSeparator) {
  auto scanner = OpenModel("zm41qk-91");
  {
    std::ofstream old(folder / "ZMQAt_LOG.TXT");
    old << "an old log\n";
  }
  ASSERT_EQ(device->SetLogFolder(folder.string().c_str()), 1);
  device->WriteModelLog("line %d\n", 1);
  EXPECT_EQ(ReadText(folder / "ZMQAt_LOG.TXT"), "TavroScope X5 SDK Version : 2.0\nline 1\n");
  // Joining folder and name without a separator would put the file beside the folder, for example
  // as "zm41qk_log_123ZMQAt_LOG.TXT" in the parent.
  EXPECT_FALSE(fs::exists(folder.parent_path() / (folder.filename().string() + "ZMQAt_LOG.TXT")));
}

TEST_F(ModelLogTest, NullFolderStopsEveryWrite) {
  auto scanner = OpenModel("zm41qk-49");
  ASSERT_EQ(device->SetLogFolder(FolderText().c_str()), 1);
  const fs::path log = folder / "ZM41QK_LOG.TXT";
  // A place exists while the folder is set, which shows that the empty results further down come
  // from the null folder.
  EXPECT_FALSE(zm41qk::LogFolderFile(*device, "ShadingTxtData.txt").empty());
  ASSERT_EQ(device->SetLogFolder(nullptr), 1);
  device->WriteModelLog("dropped\n");
  ScanBlock block = {};
  zm41qk::DumpScanSettings(*device, block);
  zm41qk::DumpScanResult(*device);
  uint8_t fw[zm41qk::kFirmwareBlockLength] = {};
  zm41qk::DumpStrategyBlocks(*device, 1, fw);
  // The banner from the first call is still there alone: the null folder neither emptied the log
  // nor let any of the four writes add to it.
  EXPECT_EQ(ReadText(log), "TavroScope X5 SDK Version : 2.0\n");
  // The calibration table files have no place either.
  EXPECT_TRUE(zm41qk::LogFolderFile(*device, "ShadingTxtData.txt").empty());
  EXPECT_TRUE(zm41qk::LogFolderFile(*device, "DarkShadingTxtData.txt").empty());
  // An empty folder is no folder: nothing lands in the current folder.
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  ASSERT_EQ(device->SetLogFolder(""), 1);
  device->WriteModelLog("dropped\n");
  // The current folder belongs to the whole process, so it is put back before TearDown removes the
  // log folder and before other tests run.
  fs::current_path(here);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ModelLogTest, SettingsRecordsReplaceTheBannerThenAppend) {
  auto scanner = OpenModel("zm41qk-49");
  ASSERT_EQ(device->SetLogFolder(FolderText().c_str()), 1);
  ScanBlock block = {};
  block.dpi = 3600;
  block.mediaType = 32;
  block.filmType = 1;
  block.imageQuality = 9;
  block.colorMode = 7;
  const uint16_t balance[3] = {100, 90, 80}, highlight[3] = {100, 100, 99};
  std::copy(balance, balance + 3, block.colorBalance);
  std::copy(highlight, highlight + 3, block.highlight);
  block.shadow[1] = 1;
  block.shadow[2] = 2;
  block.left = 0.25f;
  block.right = 1.25f;
  block.top = 0.5f;
  block.bottom = 1.5f;
  block.calibrationEnable = 1;
  zm41qk::DumpScanSettings(*device, block);
  // A film code of 16 is the positive line.
  block.mediaType = 16;
  block.filmType = 0;
  zm41qk::DumpScanSettings(*device, block);
  EXPECT_EQ(ReadText(folder / "ZM41QK_LOG.TXT"), Fixture("settings_49.txt"));
  // Two records leave the counter at 3, not at 2.
  EXPECT_EQ(State().dumpCounter, 3);
}

TEST_F(ModelLogTest, HeaderOfAnOldDramScannerAndTheSingleResolutionModels) {
  auto scanner = OpenModel("zm41qk-91", {{"stored_model", "5"}});
  // Set directly in the shared state; with it the record has no "CCD Type" line, which the last
  // check confirms.
  State().singleResolution = 1;
  ASSERT_EQ(device->SetLogFolder(FolderText().c_str()), 1);
  ScanBlock block = {};
  zm41qk::DumpScanSettings(*device, block);
  const std::string log = ReadText(folder / "ZMQAt_LOG.TXT");
  EXPECT_EQ(log.find("TavroScope"), std::string::npos);
  EXPECT_NE(log.find("HW ID\t  = 5\t,\t32\nIt's not a new DRAM device.\n"), std::string::npos);
  EXPECT_EQ(log.find("CCD Type"), std::string::npos);
}

TEST_F(ModelLogTest, StrategyBlocks) {
  auto scanner = OpenModel("zm41qk-49");
  ASSERT_EQ(device->SetLogFolder(FolderText().c_str()), 1);
  // Removes the banner's file, so the dumps must create the log again and the fixture holds
  // strategy text alone.
  fs::remove(folder / "ZM41QK_LOG.TXT");
  uint8_t fw[zm41qk::kFirmwareBlockLength] = {};
  const uint8_t adc[] = {48, 46, 51}, ddc[] = {1, 2, 3}, gain[] = {18, 15, 63};
  const uint16_t dc[] = {512, 498, 530}, it[] = {5230, 4710, 6120};
  for (int c = 0; c < 3; ++c) {
    fw[zm41qk::kFwAdc + c] = adc[c];
    fw[zm41qk::kFwDdc + c] = ddc[c];
    fw[zm41qk::kFwGain + c] = gain[c];
    // Means and integration times are 16-bit words, low byte first, hence the step of 2 per
    // channel where the ADC, DDC and gain bytes step by 1. For example 498 is stored as 242, 1 and
    // 5230 as 110, 20.
    fw[zm41qk::kFwDcMean + 2 * c] = static_cast<uint8_t>(dc[c]);
    fw[zm41qk::kFwDcMean + 2 * c + 1] = static_cast<uint8_t>(dc[c] >> 8);
    fw[zm41qk::kFwIntegration + 2 * c] = static_cast<uint8_t>(it[c]);
    fw[zm41qk::kFwIntegration + 2 * c + 1] = static_cast<uint8_t>(it[c] >> 8);
  }
  fw[zm41qk::kFwIrAdc] = 49;
  fw[zm41qk::kFwIrDdc] = 4;
  fw[zm41qk::kFwIrGain] = 20;
  fw[zm41qk::kFwIrDcMean] = 77;
  fw[zm41qk::kFwIrIntegration] = static_cast<uint8_t>(7840);
  fw[zm41qk::kFwIrIntegration + 1] = static_cast<uint8_t>(7840 >> 8);
  fw[zm41qk::kFwMinTime] = static_cast<uint8_t>(4100);
  fw[zm41qk::kFwMinTime + 1] = static_cast<uint8_t>(4100 >> 8);
  zm41qk::ScanParameterBlock b = {};
  const uint16_t time[] = {4791, 4326, 4465};
  // These gains and the times above differ from those in the firmware block (23 against 18, 4791
  // against 5230), so the fixture tells which block a printed value came from.
  const uint8_t chosen[] = {23, 20, 62};
  for (int c = 0; c < 3; ++c) {
    b.adc[c] = adc[c];
    b.ddc[c] = ddc[c];
    b.gain[c] = chosen[c];
    b.itLow[c] = time[c];
  }
  b.irAdc = 49;
  b.irDdc = 4;
  b.irGain = 20;
  b.irIt = 7840;
  b.insertCount = 12;
  b.lamp = 7;
  State().constant[0] = 0.8f;
  device->m_FocusPosition = 321;
  zm41qk::DumpStrategyBlocks(*device, 1, fw);
  // The second argument tells the dump how to read the bytes: 1 goes with the raw firmware block,
  // 2 with a ScanParameterBlock passed as bytes.
  zm41qk::DumpStrategyBlocks(*device, 2, reinterpret_cast<const uint8_t *>(&b));
  // No log file stays open after a dump, so the text read next is complete.
  EXPECT_EQ(device->m_pLogFile, nullptr);
  EXPECT_EQ(ReadText(folder / "ZM41QK_LOG.TXT"), Fixture("strategy_blocks.txt"));
}

TEST_F(ModelLogTest, ScanResultAndShadingTable) {
  auto scanner = OpenModel("zm41qk-49");
  ASSERT_EQ(device->SetLogFolder(FolderText().c_str()), 1);
  fs::remove(folder / "ZM41QK_LOG.TXT");
  State().scanImageWidth = 3600;
  State().scanImageHeight = 1796;
  // The infrared pass is on first, then off, which gives the "Enable DICE" record before the
  // "Disable DICE" one; the second is appended to the first.
  for (uint32_t ir : {1u, 0u}) {
    device->m_bIRPass = ir;
    zm41qk::DumpScanResult(*device);
  }
  const std::string other =
      "m_wScanImageWidth   = 3600\nm_wScanImageHeight  = 1796\n"
      "************************************* Other **************************************\n"
      "Last Error Code   = 0x0\n";
  EXPECT_EQ(ReadText(folder / "ZM41QK_LOG.TXT"), other + "Enable DICE\n" + other + "Disable DICE\n");

  const fs::path table = zm41qk::LogFolderFile(*device, "ShadingTxtData.txt");
  ASSERT_FALSE(table.empty());
  std::FILE *f = std::fopen(table.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  // The values probe the column format: 7 is padded to 0007, while 61440 and 65535, the largest
  // 16-bit value, are wider than four digits and must be printed whole.
  const uint16_t r[] = {61440, 7}, g[] = {1, 22}, b[] = {333, 4444}, i[] = {0, 65535};
  // The count of 2 is the number of entries per channel and must not exceed the length of the four
  // arrays. The caller opens and closes the file, and closing it flushes the rows before they are
  // read back.
  zm41qk::DumpShadingTable(f, 2, r, g, b, i);
  std::fclose(f);
  EXPECT_EQ(ReadText(table),
            "R[00000]    61440    G[00000]    0001    B[00000]    0333    I[00000]    0000    \n"
            "R[00001]    0007    G[00001]    0022    B[00001]    4444    I[00001]    65535    \n");
}

}  // namespace
}  // namespace zm41qk_test
