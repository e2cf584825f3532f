// The main window's close steps over a fake host and a real work folder: what is saved,
// and which downloaded files are passed on.
#include "closehandoff.h"

#include <gtest/gtest.h>

#include "tavrofetch.h"
#include "testhome.h"
#include "updatecheck.h"
#include "updatedownload.h"

namespace fs = std::filesystem;

namespace {

// A fake CloseHost that answers each query from a plain field and turns each action into a counter
// or a list entry. A test sets the fields, passes the host to RunCloseHandoff, then compares what
// was recorded. The defaults describe an idle program that started well and loaded its settings
// and language, so a test sets only what differs.
class Host : public CloseHost {
 public:
  // Both paths start empty, so a test that replaces the host has to set the work folder again
  // before the next close.
  fs::path work, program;
  bool busy = false, fwUpdating = false, handOver = false, initOk = true, settingsLoaded = true,
       language = true;
  bool downloadRunning = false, connectionError = false;
  int timerStops = 0, saves = 0, languageSaves = 0, waits = 0;
  std::vector<wxString> messages;
  std::vector<std::pair<fs::path, std::vector<uint8_t>>> firmware;
  std::vector<std::pair<fs::path, fs::path>> started;
  void StopTimer() override { ++timerStops; }
  bool ScannerBusy() override { return busy; }
  bool FirmwareUpdating() override { return fwUpdating; }
  bool HandOverMode() override { return handOver; }
  bool InitOk() override { return initOk; }
  bool SettingsLoaded() override { return settingsLoaded; }
  bool LanguageLoaded() override { return language; }
  // The number is part of the firmware file names: 93 goes with fw_93.ok and fw_93.bin in the
  // tests below, so change them together.
  int ModelCode() override { return 93; }
  fs::path WorkFolder() override { return work; }
  fs::path ProgramFolder() override { return program; }
  void Message(const wxString &text) override { messages.push_back(text); }
  void HideCompanionsAndSave() override { ++saves; }
  void SaveLanguageChoice() override { ++languageSaves; }
  bool UpdateDownloadRunning() override { return downloadRunning; }
  // Returns at once and leaves downloadRunning set, so the close has to wait once rather than poll
  // until the flag drops.
  void WaitForUpdateDownload() override { ++waits; }
  // Reading the error also clears it, which lets a test see from the field afterwards that the
  // close asked for it.
  bool TakeConnectionError() override { return std::exchange(connectionError, false); }
  // Keeps a copy of the bytes, because fw_93.bin is expected to be gone by the time the test
  // compares them.
  void WriteFirmware(const fs::path &path, const std::vector<uint8_t> &image) override {
    firmware.emplace_back(path, image);
  }
  // Starts no process and reports success, so the cases here cover only a launch that works.
  bool StartUpdater(const fs::path &p, const fs::path &folder) override {
    started.emplace_back(p, folder);
    return true;
  }
};

// Which files lie in the work folder before the close, and whether this run verified them.
struct FileCase {
  const char *name;
  // A verified flag counts only together with its file flag, since the record is made while the
  // file is written.
  bool fwOk, fwBin, fwVerified, swOk, swMsi, swVerified;
  bool alterAfterVerify;
  bool busy, initOk, settingsLoaded;
  // Expected.
  bool flashed, started, saved, fwOkLeft, fwBinLeft, swOkLeft, swMsiLeft;
};

class CloseHandoffTest : public TestHome, public ::testing::WithParamInterface<FileCase> {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    m_host.work = m_work;
    m_host.program = m_home / "program";
    // The records are kept outside the fixture, so they are dropped before and after each test;
    // otherwise a file verified in one case could pass as verified in the next.
    ForgetVerifiedDownloads();
  }
  void TearDown() override {
    ForgetVerifiedDownloads();
    TestHome::TearDown();
  }
  // A file as a download of this run would leave it, recorded as verified when asked.
  std::string Put(const char *name, size_t size, bool verified) {
    std::string bytes(size, '\0');
    // Only the low byte is kept: size 3000 starts with 184, 191, 198, and the pattern repeats
    // every 256 bytes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + size);
    WriteFile(m_work / name, bytes);
    // The record holds the path, size and SHA-256. Without it the same file lies on disk, but this
    // run does not vouch for it.
    if (verified)
      RecordVerifiedDownload(m_work / name, {static_cast<int64_t>(size), Sha256Hex(bytes.data(), size)});
    return bytes;
  }
  Host m_host;
};

}  // namespace

TEST_P(CloseHandoffTest, PassesOnOnlyVerifiedFiles) {
  const FileCase &c = GetParam();
  m_host.busy = c.busy;
  m_host.initOk = c.initOk;
  m_host.settingsLoaded = c.settingsLoaded;
  std::string image;
  if (c.fwOk) WriteFile(m_work / "fw_93.ok", "");
  if (c.fwBin) image = Put("fw_93.bin", 65536, c.fwVerified);
  if (c.swOk) WriteFile(m_work / "sw.ok", "");
  if (c.swMsi) Put("sw.msi", 3000, c.swVerified);
  // Must come after Put. The new content has the recorded length, 3000 or 65536 bytes, so only the
  // hash can give the change away.
  if (c.alterAfterVerify) {
    if (c.swMsi) WriteFile(m_work / "sw.msi", std::string(3000, 'z'));
    if (c.fwBin) WriteFile(m_work / "fw_93.bin", std::string(65536, 'z'));
  }
  RunCloseHandoff(m_host);
  EXPECT_EQ(m_host.timerStops, 1);
  EXPECT_EQ(m_host.saves, c.saved ? 1 : 0);
  // A close after a failed start keeps the language the person chose.
  EXPECT_EQ(m_host.languageSaves, !c.busy && !c.settingsLoaded ? 1 : 0);
  // ASSERT stops the case here on a wrong count, so the index 0 below is never out of range.
  ASSERT_EQ(m_host.firmware.size(), c.flashed ? 1u : 0u);
  if (c.flashed) {
    EXPECT_EQ(m_host.firmware[0].first, m_work / "fw_93.bin");
    EXPECT_EQ(std::string(m_host.firmware[0].second.begin(), m_host.firmware[0].second.end()), image);
  }
  ASSERT_EQ(m_host.started.size(), c.started ? 1u : 0u);
  if (c.started) {
    EXPECT_EQ(m_host.started[0].first, m_host.program / "TavroUpdate");
    EXPECT_EQ(m_host.started[0].second, m_work);
  }
  // In the table a marker without its file is still removed, while a file without its marker
  // stays. With the marker present and init successful, fw_93.bin goes even when unverified;
  // sw.msi remains wherever it was put.
  EXPECT_EQ(fs::exists(m_work / "fw_93.ok"), c.fwOkLeft);
  EXPECT_EQ(fs::exists(m_work / "fw_93.bin"), c.fwBinLeft);
  EXPECT_EQ(fs::exists(m_work / "sw.ok"), c.swOkLeft);
  EXPECT_EQ(fs::exists(m_work / "sw.msi"), c.swMsiLeft);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CloseHandoffTest, ::testing::Values(
    //        name                      fwOk  fwBin  fwVer  swOk   swMsi  swVer  alter  busy   init   loaded flash  start  saved  fwOk   fwBin  swOk   swMsi
    FileCase{"NothingDownloaded",       false, false, false, false, false, false, false, false, true,  true,  false, false, true,  false, false, false, false},
    FileCase{"BothVerified",            true,  true,  true,  true,  true,  true,  false, false, true,  true,  true,  true,  true,  false, false, false, true},
    FileCase{"BusySavesNothing",        true,  true,  true,  true,  true,  true,  false, true,  true,  true,  true,  true,  false, false, false, false, true},
    FileCase{"InitFailedEnds",          true,  true,  true,  true,  true,  true,  false, false, false, false, false, false, false, true,  true,  true,  true},
    // The scanner was lost after the open: the settings it loaded are saved, the rest ends.
    FileCase{"ScannerLostSavesAndEnds", true,  true,  true,  true,  true,  true,  false, false, false, true,  false, false, true,  true,  true,  true,  true},
    FileCase{"PlantedPair",             true,  true,  false, true,  true,  false, false, false, true,  true,  false, false, true,  false, false, false, true},
    FileCase{"AlteredAfterVerify",      true,  true,  true,  true,  true,  true,  true,  false, true,  true,  false, false, true,  false, false, false, true},
    FileCase{"MarkerWithoutFile",       true,  false, false, true,  false, false, false, false, true,  true,  false, false, true,  false, false, false, false},
    FileCase{"FileWithoutMarker",       false, true,  true,  false, true,  true,  false, false, true,  true,  false, false, true,  false, true,  false, true}),
    [](const ::testing::TestParamInfo<FileCase> &i) { return std::string(i.param.name); });
// clang-format on

TEST_F(CloseHandoffTest, HandOverExitAndDownloadStop) {
  // Hand-over mode with image_exit.tmp in the work folder ends in the import message, with nothing
  // saved.
  m_host.handOver = true;
  WriteFile(m_work / "image_exit.tmp", "");
  WriteFile(m_work / "sw.ok", "");
  RunCloseHandoff(m_host);
  EXPECT_EQ(m_host.messages, std::vector<wxString>{"Import TavroScope fail , Please import again ."});
  EXPECT_EQ(m_host.saves, 0);
  EXPECT_TRUE(fs::exists(m_work / "sw.ok"));  // ends before any hand-off

  // A new host clears the counters and messages of the previous close, but the files in the work
  // folder carry over.
  m_host = Host();
  m_host.work = m_work;
  m_host.downloadRunning = true;
  m_host.connectionError = true;
  RunCloseHandoff(m_host);
  EXPECT_EQ(m_host.waits, 1);
  EXPECT_EQ(m_host.messages, std::vector<wxString>{"Error connect to server"});
  EXPECT_FALSE(m_host.connectionError);

  // A close during a firmware update skips the settings and goes on to the hand-off.
  m_host = Host();
  m_host.work = m_work;
  m_host.fwUpdating = true;
  m_host.language = false;
  RunCloseHandoff(m_host);
  EXPECT_EQ(m_host.saves, 0);
  EXPECT_FALSE(fs::exists(m_work / "sw.ok"));
}
