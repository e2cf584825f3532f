/*
 * Drives the log writer and checks the text it leaves in Debug.log, read back whole after the
 * calls. The writer takes its folder and its mirroring switch from globals, so the fixture sets
 * both before each test, and a test that changes one affects just the calls after it. Two more
 * groups check path conversion and the shortening of source names on plain values, without the
 * fixture.
 */
#include "tavrolog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "smalldisk.h"
#include "testhome.h"

class TavroLogTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    // The writer does not create a missing folder, as the missing-folder test shows, so the folder
    // has to exist before the first line.
    std::filesystem::create_directories(m_work);
    WorkFolder = m_work;
    DebugFlag = 0;
  }
  std::string Log() { return ReadFile(m_work / "Debug.log"); }
};

TEST_F(TavroLogTest, LineFormatForEveryLevel) {
  const struct {
    int level;
    const char *word;
  } cases[] = {
      {0, "warning"},  {1, "error"},    {2, "message"}, {3, "unknow_0"}, {4, "unknow_1"}, {5, "unknow_2"},
      {6, "unknow_3"}, {7, "unknow_4"}, {8, "unknow"},  {9, "unknow"},   {-1, "unknow"},
  };
  // Lines are appended to one file, so eleven calls are checked as one text. Levels 3 to 7 give
  // unknow_0 to unknow_4, the level less 3; 8, 9 and -1 give plain unknow.
  std::string expected;
  for (const auto &c : cases) {
    WriteLog(c.level, "tavroscanner", 1319, "TavroScanner::Init-Start");
    expected += std::string("tavroscanner(1319): ") + c.word + " :TavroScanner::Init-Start\n";
  }
  EXPECT_EQ(Log(), expected);
}

TEST_F(TavroLogTest, NonAsciiBecomesOneUnderscorePerCharacter) {
  // In UTF-8 the first replaced character takes two bytes and the next three take three each, yet
  // each becomes one underscore: characters are counted, not bytes.
  WriteLog(2, "tavromain", 7, u8"Sprache: Deutsch \u00e4 \u65e5\u672c\u8a9e end");
  WriteLog(2, "tavromain", 8, wxString(L"wide \u00fc\u4e2d"));
  EXPECT_EQ(Log(), "tavromain(7): message :Sprache: Deutsch _ ___ end\ntavromain(8): message :wide __\n");
}

TEST_F(TavroLogTest, FormattedAndCallSiteForms) {
  TAVRO_LOGF(1, "Error Code = %d", 0x100001);
  std::string log = Log();
  EXPECT_NE(log.find(LogSourceName(__FILE__) + "("), std::string::npos);
  EXPECT_NE(log.find("tavrolog_test.cpp("), std::string::npos);
  // 0x100001 is 1048577 in decimal. The line number before it is left out of the searches because
  // it moves with edits above the call.
  EXPECT_NE(log.find("): error :Error Code = 1048577\n"), std::string::npos);
}

TEST_F(TavroLogTest, MissingWorkFolderLosesTheLineQuietly) {
  WorkFolder = m_work / "does" / "not" / "exist";
  WriteLog(2, "x", 1, "lost");
  EXPECT_FALSE(std::filesystem::exists(WorkFolder / "Debug.log"));
  WorkFolder.clear();
  WriteLog(2, "x", 1, "lost too");
}

TEST_F(TavroLogTest, DebugFlagMirrorsEachLine) {
  std::string mirrored;
  SetDebugOutput([&](const std::string &s) { mirrored += s; });
  WriteLog(2, "a", 1, "quiet");
  DebugFlag = 1;
  WriteLog(0, "a", 2, u8"loud \u00e9");
  DebugFlag = 0;
  // The callback holds a reference to the local string, so it must be removed before the test
  // ends.
  SetDebugOutput(nullptr);
  EXPECT_EQ(mirrored, u8"a(2): warning :loud \u00e9\n");
}

TEST_F(TavroLogTest, LinesOfManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) WriteLog(2, "thread", t, std::string(200, static_cast<char>('a' + t)));
    });
  for (auto &th : threads) th.join();
  std::string log = Log();
  size_t lines = 0, start = 0;
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    std::string line = log.substr(start, end - start);
    char c = line.back();
    // Each payload is 200 copies of one letter, so a letter of another thread inside it breaks the
    // comparison. Four threads of 50 lines make the 200 lines counted below.
    EXPECT_EQ(line.substr(line.size() - 200), std::string(200, c));
  }
  EXPECT_EQ(lines, 200u);
}

// The lines that tell of a full disk are written on that disk: once the log is there, a
// disk filled to its last byte still takes them, several pages of them.
TEST_F(TavroLogTest, AFullDiskStillTakesTheLogsLines) {
  tavrotest::SmallDisk disk(m_work / "disk", 1);
  if (!disk.Mounted()) GTEST_SKIP() << "no small disk can be mounted here";
  WorkFolder = disk.Folder();
  WriteLog(2, "tavroscanner", 1, "TavroScanner::Scan-start");
  disk.LeaveRoom(0);
  // Fill the rest, page by page and then byte by byte, until a write finds no room.
  const int fd = ::open((disk.Folder() / "rest.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string page(4096, 'x');
  while (::write(fd, page.data(), page.size()) > 0) {
  }
  while (::write(fd, page.data(), 1) > 0) {
  }
  ::close(fd);
  ASSERT_EQ(disk.Available(), 0u);
  std::string expected = "tavroscanner(1): message :TavroScanner::Scan-start\n";
  // Each line takes 127 to 129 bytes, so 150 of them need 19240 bytes, nearly five pages of 4096.
  for (int i = 0; i < 150; ++i) {
    const std::string text =
        "the work folder's disk cannot hold the scan " + std::to_string(i) + std::string(50, '.');
    WriteLog(1, "tavroscanner_scan", 433, text);
    expected += "tavroscanner_scan(433): error :" + text + "\n";
  }
  const std::string log = ReadFile(disk.Folder() / "Debug.log");
  EXPECT_TRUE(log == expected) << "the log holds " << log.size() << " of " << expected.size() << " bytes";
  WorkFolder = m_work;
}

TEST(ToNarrowPathTest, PathsBecomeUtf8) {
  EXPECT_EQ(ToNarrowPath(wxString(L"/tmp/\u00e4\u00f6/x.raw")), u8"/tmp/\u00e4\u00f6/x.raw");
  EXPECT_EQ(ToNarrowPath(std::filesystem::path(u8"/tmp/\u65e5/y.raw")), u8"/tmp/\u65e5/y.raw");
  // One slash and 3000 letters give 3001 bytes; a conversion through a short fixed buffer would
  // cut them.
  std::string longPath = "/" + std::string(3000, 'p');
  EXPECT_EQ(ToNarrowPath(wxString(longPath)).size(), 3001u);
}

// Log lines name the source without the folders of the machine that built it.
TEST(LogSourceNameTest, NoAbsoluteBuildPaths) {
  // An absolute path is cut to its file name, while a relative one loses just its leading ./ and
  // ../ parts and keeps its folders.
  const struct {
    const char *source, *expected;
  } cases[] = {
      {"/home/builder/work/tavro/src/tavroscanner.cpp", "tavroscanner.cpp"},
      {"../src/tavroscanner.cpp", "src/tavroscanner.cpp"},
      {"../../src/drivers/model/scannerdevice.cpp", "src/drivers/model/scannerdevice.cpp"},
      {"./tavrolog.cpp", "tavrolog.cpp"},
      {"ipimageprocess", "ipimageprocess"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(LogSourceName(c.source), c.expected) << c.source;
  EXPECT_EQ(FormatLogLine(1, "/abs/build/src/tavroapp.cpp", 12, "x"), "tavroapp.cpp(12): error :x");
  // The call sites of this build.
  EXPECT_EQ(LogSourceName(__FILE__).find(TAVRO_SOURCE_DIR), std::string::npos);
  EXPECT_EQ(LogSourceName(__FILE__).find(".."), std::string::npos);
}
