// The driver's own files: the 120-film calibration log, the information file written at
// command 2 and read by the stored-calibration check, and the bounded name formatting.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "device_fixture.h"
#include "driverfiles.h"

namespace device_test {
namespace {

namespace fs = std::filesystem;

// Plants or reads back the driver's files in the application-data folder and compares them with
// the state kept in device members and in zk58 globals. The information file holds five 32-bit
// words: the scan count, then the link time and the calibration word, each split into a low and a
// high 16-bit half. Reading it sets infoFileLoaded, and writing depends on that flag and on
// cacheCapable, so the tests set these globals before each step. The log tests choose the folder
// through the model code, and the last test covers the fixed-size path buffers.
std::string ReadText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Words come in the byte order of the host. A missing file gives an empty vector, and up to three
// bytes left over at the end are dropped by the division.
std::vector<uint32_t> ReadWords(const fs::path &p) {
  const std::string bytes = ReadText(p);
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// The stream is closed when the function returns, so the bytes are on file before the driver reads
// them. Truncation matters where a shorter list replaces a longer one.
void WriteWords(const fs::path &p, const std::vector<uint32_t> &words) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(words.data()), std::streamsize(words.size() * 4));
}

class DriverFilesTest : public DeviceTest {
 protected:
  // The flag is set after the base class has done its own set-up, so it holds whatever that left
  // there. With 0 neither ReadInfoFile nor WriteInfoFile would touch the file.
  void SetUp() override {
    DeviceTest::SetUp();
    zk58::cacheCapable = 1;
  }
};

// A link time of 12.345 ms is stored as 12345 microseconds and read back.
TEST_F(DriverFilesTest, InfoFileKeepsCountAndLinkTiming) {
  zk58::infoFileLoaded = 1;
  zk58::scansSinceCalibration = 37;
  device->m_CalScale = 12.345f;
  device->m_CalWord = 0x00ABCDEF;
  device->WriteInfoFile();
  // 12345 fits in 16 bits, so its high half is 0; 0x00ABCDEF splits into 0xCDEF and 0xAB.
  EXPECT_EQ(ReadWords(InfoFilePath()), (std::vector<uint32_t>{37, 12345, 0, 0xCDEF, 0xAB}));

  // Other values in each place show that the read restores them, rather than finding them still
  // set.
  device->m_CalScale = 1.0f;
  device->m_CalWord = 1;
  zk58::scansSinceCalibration = 1;
  zk58::infoFileLoaded = 0;
  device->ReadInfoFile();
  EXPECT_FLOAT_EQ(device->m_CalScale, 12.345f);
  EXPECT_EQ(device->m_CalWord, 0x00ABCDEFu);
  EXPECT_EQ(zk58::scansSinceCalibration, 37u);
  EXPECT_EQ(zk58::infoFileLoaded, 1u);
}

TEST_F(DriverFilesTest, ScanCountOutside1To500ReadsAsOne) {
  // 0 and 501 lie just outside the range, 1 and 500 are its ends.
  for (const auto &[word, count] :
       {std::pair<uint32_t, uint32_t>{0, 1}, {501, 1}, {0xFFFFFFFF, 1}, {1, 1}, {500, 500}}) {
    WriteWords(InfoFilePath(), {word, 0, 0, 0, 0});
    // 99 is itself a valid count, so a read that left the global alone would show up.
    zk58::scansSinceCalibration = 99;
    device->ReadInfoFile();
    EXPECT_EQ(zk58::scansSinceCalibration, count) << word;
  }
}

// Missing words read as 0: the timing stays, the count becomes 1; only the low 16 bits of
// each split word count.
TEST_F(DriverFilesTest, ShortOrMissingFileKeepsTheTiming) {
  // Kept for the two reads below, which must leave one or both of these as they are.
  const float scale = device->m_CalScale;
  const uint32_t word = device->m_CalWord;
  WriteWords(InfoFilePath(), {42, 7});
  device->ReadInfoFile();
  EXPECT_EQ(zk58::scansSinceCalibration, 42u);
  EXPECT_FLOAT_EQ(device->m_CalScale, 0.007f);
  EXPECT_EQ(device->m_CalWord, word);

  fs::remove(InfoFilePath());
  // The two-word file has just set the scale to 0.007, so the old value is put back before the
  // read without a file.
  device->m_CalScale = scale;
  device->ReadInfoFile();
  EXPECT_EQ(zk58::scansSinceCalibration, 1u);
  EXPECT_FLOAT_EQ(device->m_CalScale, scale);
  // A missing file still counts as loaded, so a later write is allowed to create it.
  EXPECT_EQ(zk58::infoFileLoaded, 1u);

  // The link time is 0x0001 from the first half and 0x0000 from the second, so 1 microsecond; the
  // calibration word likewise becomes 2.
  WriteWords(InfoFilePath(), {3, 0xFFFF0001, 0x00010000, 0xAAAA0002, 0});
  device->ReadInfoFile();
  EXPECT_FLOAT_EQ(device->m_CalScale, 0.001f);
  EXPECT_EQ(device->m_CalWord, 2u);
}

TEST_F(DriverFilesTest, NothingIsReadOrWrittenWithoutTheCache) {
  zk58::cacheCapable = 0;
  WriteWords(InfoFilePath(), {9, 1, 0, 1, 0});
  zk58::scansSinceCalibration = 5;
  device->ReadInfoFile();
  EXPECT_EQ(zk58::scansSinceCalibration, 5u);
  EXPECT_EQ(zk58::infoFileLoaded, 0u);
  // With the loaded flag set, cacheCapable is the one condition left that can hold the write back.
  zk58::infoFileLoaded = 1;
  device->WriteInfoFile();
  EXPECT_EQ(ReadWords(InfoFilePath()), (std::vector<uint32_t>{9, 1, 0, 1, 0}));
}

// Command 2 rewrites the file only after a read in this load.
TEST_F(DriverFilesTest, FreeLibraryWritesTheFileOnlyAfterARead) {
  WriteWords(InfoFilePath(), {9, 1, 0, 1, 0});
  zk58::scansSinceCalibration = 77;
  EXPECT_EQ(device->OnFreeLibrary(), 1);
  EXPECT_EQ(ReadWords(InfoFilePath()), (std::vector<uint32_t>{9, 1, 0, 1, 0}));

  // The read replaces the count with the file's 9, so 77 has to be set again before command 2.
  device->ReadInfoFile();
  zk58::scansSinceCalibration = 77;
  EXPECT_EQ(device->OnFreeLibrary(), 1);
  EXPECT_EQ(ReadWords(InfoFilePath())[0], 77u);
}

// The stored-calibration check takes the count from the file with no holder or the new
// 120 holder in.
TEST_F(DriverFilesTest, CalibrationCheckReadsTheCountWithoutAHolder) {
  Plug(0, Model('<', 3200));
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  // Set again so that the check does not depend on what the open left in the flag.
  zk58::cacheCapable = 1;
  // The check gives 1 further down with this one-byte file, so its content is not judged there.
  std::ofstream(tavro::folders::LocalAppData() / "120WhiteCaliData.raw") << "x";
  WriteWords(InfoFilePath(), {120, 0, 0, 0, 0});
  zk58::holderPresent = 0;
  zk58::scansSinceCalibration = 3;
  // The count of 120 from the file decides, not the 3 in memory, which would pass as the last
  // steps show.
  EXPECT_EQ(device->Is120CalibrationCurrent(), 0);
  EXPECT_EQ(zk58::scansSinceCalibration, 120u);

  WriteWords(InfoFilePath(), {12, 0, 0, 0, 0});
  EXPECT_EQ(device->Is120CalibrationCurrent(), 1);

  // The old 120 holder in: this load's own count holds.
  zk58::holderPresent = 1;
  zk58::holder120 = 1;
  device->m_bLargeArea = 0;
  WriteWords(InfoFilePath(), {120, 0, 0, 0, 0});
  zk58::scansSinceCalibration = 3;
  EXPECT_EQ(device->Is120CalibrationCurrent(), 1);
  EXPECT_EQ(zk58::scansSinceCalibration, 3u);
  // The new one: read again.
  device->m_bLargeArea = 1;
  EXPECT_EQ(device->Is120CalibrationCurrent(), 0);
}

// ---------------------------------------------------------------------------------------
// The 120-film calibration log.

struct LogCase {
  // Also becomes the test's name through the generator below, so it may hold only letters, digits
  // and underscores.
  const char *name;
  uint16_t model;
  const char *folder;  // nullptr: no log
};

std::ostream &operator<<(std::ostream &os, const LogCase &c) {
  return os << c.name;
}

class CalibrationLog : public DriverFilesTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(CalibrationLog, WrittenOnlyFor120FilmModels) {
  const LogCase &c = GetParam();
  // Overwrites the model code in the stored inquiry answer, so the cases run without a scanner of
  // that model being plugged in.
  std::memcpy(device->m_InquiryData + 116, &c.model, 2);  // the model code as the inquiry gives it
  const fs::path appData = tavro::folders::LocalAppData();
  std::error_code ec;
  // Clears logs of earlier runs, so that a file found later was written here and WriteLog has to
  // create the folder itself.
  fs::remove_all(appData / "TavroScope5", ec);
  fs::remove_all(appData / "SampleRanger", ec);
  // A second argument of 1 starts the file afresh and 0 appends, so two lines are expected first
  // and a single one after the next start.
  device->WriteLog("Start do calibration ....................\n", 1);
  device->WriteLog("__TestUnitReady\n", 0);
  if (!c.folder) {
    EXPECT_FALSE(fs::exists(appData / "TavroScope5" / "120Cali.log"));
    EXPECT_FALSE(fs::exists(appData / "SampleRanger" / "120Cali.log"));
    return;
  }
  const fs::path log = appData / c.folder / "120Cali.log";
  EXPECT_EQ(device->m_120CalLogPath, log);
  EXPECT_EQ(ReadText(log), "Start do calibration ....................\n__TestUnitReady\n");
  // The file is closed again after each call, which is why its text can be read between two
  // writes.
  EXPECT_EQ(device->m_p120CalLog, nullptr);
  device->WriteLog("Start do calibration ....................\n", 1);
  EXPECT_EQ(ReadText(log), "Start do calibration ....................\n");
}

INSTANTIATE_TEST_SUITE_P(Files, CalibrationLog,
                         ::testing::Values(LogCase{"Model60", '<', "TavroScope5"},
                                           LogCase{"Model86SampleRanger", 'V', "SampleRanger"},
                                           LogCase{"Model65NoLog", 'A', nullptr},
                                           LogCase{"Model70NoLog", 'F', nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// An application-data folder deeper than any 260-character buffer still gets its files.
TEST_F(DriverFilesTest, LongApplicationDataPathReachesTheRightFiles) {
  Plug(0, Model('<', 3200));
  Descriptor d;
  ASSERT_TRUE(FindAndOpen(&d));
  const char *old = std::getenv("XDG_DATA_HOME");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string previous = old ? old : "";
  // Many short folder names are joined, since a single name of 400 characters would exceed the
  // usual limit for one path component.
  fs::path deep = tavro::folders::LocalAppData();
  while (deep.string().size() < 400) deep /= "a-rather-long-folder-name";
  fs::create_directories(deep);
  setenv("XDG_DATA_HOME", deep.c_str(), 1);
  device->WriteLog("step\n", 1);
  zk58::infoFileLoaded = 1;
  device->WriteInfoFile();
  // Results are collected first and judged after the environment is restored, so that later tests
  // see the old folder.
  const std::string logText = ReadText(deep / "TavroScope5" / "120Cali.log");
  const bool infoWritten = fs::exists(deep / "ZK58_Info.txt");
  if (old)
    setenv("XDG_DATA_HOME", previous.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(logText, "step\n");
  EXPECT_TRUE(infoWritten);
  fs::remove_all(deep);
}

// The buffer size includes the terminating zero: 29 characters fit into 30 bytes and 30 do not. In
// the long case 250 + 1 + 11 = 262 characters exceed the 259 that fit. Emptying the buffer keeps a
// cut-off path from being used as a real one.
TEST(FormatPath, ReportsTruncationWithAnEmptyBuffer) {
  char small[30];
  EXPECT_TRUE(FormatPath30(small, "\\\\.\\Usbscan%d", 127));
  EXPECT_STREQ(small, "\\\\.\\Usbscan127");
  EXPECT_FALSE(FormatPath30(small, "%s", std::string(30, 'x').c_str()));
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(FormatPath30(small, "%s", std::string(29, 'x').c_str()));

  char path[260];
  EXPECT_TRUE(FormatPath260(path, "%s/%s", "folder", "120Cali.log"));
  EXPECT_STREQ(path, "folder/120Cali.log");
  EXPECT_FALSE(FormatPath260(path, "%s/%s", std::string(250, 'd').c_str(), "120Cali.log"));
  EXPECT_STREQ(path, "");
}

}  // namespace
}  // namespace device_test
