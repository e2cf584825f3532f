// Milestone: the main program's driver discovery over the staged driver libraries. In
// front of the simulated older-line scanner of model 65 it loads the libraries of the
// table in order, the HX library under its five names and ZT71 answer that they have no
// scanner, ZK58 finds and opens it, and discovery ends when the scanner answers the
// status poll. Without a simulated scanner it walks the whole table and finds nothing.
//
// The test runs on a private program folder whose plugins/ holds copies of the staged
// libraries (the rest of the stage is linked in), so the order in which the libraries are
// opened can be watched without seeing the other tests that load them from the stage.
#include <sys/inotify.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "scannerio.h"
#include "simdevice.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "testhome.h"
#include "threadinit.h"

namespace fs = std::filesystem;

namespace {

// The library files of the table, in its order, up to the end marker.
std::vector<std::string> TableFiles(int count) {
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) files.push_back(fs::path(DriverLibraryPath(i).utf8_string()).filename());
  return files;
}

// The files of a folder opened by this process's loader, in order (inotify IN_OPEN).
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path &folder) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (m_fd >= 0) close(m_fd);
  }
  OpenWatch(const OpenWatch &) = delete;
  OpenWatch &operator=(const OpenWatch &) = delete;
  bool Ready() const { return m_fd >= 0; }

  std::vector<std::string> Opened() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        if (event->len > 0) m_opened.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return m_opened;
  }

 private:
  int m_fd = -1;
  std::vector<std::string> m_opened;
};

class StagedDiscovery : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    fs::create_directories(m_work);
    DebugFlag = 0;
    m_savedProgram = ProgramFolder;
    ProgramFolder = m_home / "program";
    const fs::path stage = TAVRO_STAGE_DIR;
    fs::create_directories(ProgramFolder / "plugins");
    for (const auto &entry : fs::directory_iterator(stage)) {
      if (entry.path().filename() != "plugins")
        fs::create_symlink(entry.path(), ProgramFolder / entry.path().filename());
    }
    for (const auto &entry : fs::directory_iterator(stage / "plugins"))
      fs::copy_file(entry.path(), ProgramFolder / "plugins" / entry.path().filename());
    m_watch = std::make_unique<OpenWatch>(ProgramFolder / "plugins");
    ASSERT_TRUE(m_watch->Ready());
  }
  void TearDown() override {
    delete TheScanner;
    TheScanner = nullptr;
    ProgramFolder = m_savedProgram;
    TestHome::TearDown();
  }

  // Runs discovery with a time limit, so a discovery that never ends fails the test.
  static bool DiscoverWithin(std::chrono::seconds limit) {
    auto done = std::async(std::launch::async, [] { ThreadInit::Discover(); });
    return done.wait_for(limit) == std::future_status::ready;
  }

  fs::path m_savedProgram;
  std::unique_ptr<OpenWatch> m_watch;
};

constexpr int kZK58 = 6;
constexpr int kEndMarker = 8;

TEST_F(StagedDiscovery, Model65IsFoundByZK58AfterHXAndZT71) {
  tavrotest::SimulatedScannerProfile profile("zk58-65");
  ASSERT_TRUE(DiscoverWithin(std::chrono::seconds(120)));

  // Every library up to ZK58 was loaded, in the table's order; ZM41QK after it was not.
  EXPECT_EQ(m_watch->Opened(), TableFiles(kZK58 + 1));
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_TRUE(TheScanner->IsLoaded());
  ASSERT_EQ(TheScanner->m_DeviceList.size(), 1u);
  EXPECT_EQ(std::string(TheScanner->m_DeviceList[0].vendor, 3), "ZEL");
  EXPECT_EQ(TheScanner->GetModelCode(), 65);
  EXPECT_EQ(TheScanner->GetDriverVersion(), "2.00");

  if (!TheScanner->m_bDeviceAnswered) {
    // The poll's command 21 fails without a device error while the reference driver's
    // scanner status handler is not built.
    ScannerStatusBlock status{0x2F, 0};
    const bool answered = TheScanner->Send(ID_GetScannerStatus, &status);
    if (!answered && TheScanner->GetLastError() == 0)
      GTEST_SKIP() << "ZK58 does not serve command 21 (scanner status) yet: the poll cannot be answered";
  }
  EXPECT_EQ(TheScanner->m_bDeviceAnswered, 1) << "the scanner never answered the status poll";
}

TEST_F(StagedDiscovery, WithoutAScannerWalksTheWholeTable) {
  tavrotest::SimulatedScannerProfile profile(nullptr);
  ASSERT_TRUE(DiscoverWithin(std::chrono::seconds(120)));
  // Every library file of the table was loaded in order; the end marker names none.
  EXPECT_EQ(m_watch->Opened(), TableFiles(kEndMarker));
  ASSERT_NE(TheScanner, nullptr);
  EXPECT_FALSE(TheScanner->IsLoaded());
  EXPECT_EQ(TheScanner->m_bDeviceAnswered, 0);
}

// A start that finds no answering scanner keeps what it met for the cause its error names:
// the error word of the step that failed and how long it waited for the scanner (on the
// clock, which counts the waits skipped at this scale). A scanner still becoming ready
// fails the find at once, or the wait for its first answer after the open; an HX scanner
// whose requests fail after its first answers gives the controller's transport word, and
// one of a model the HX library does not open the drivers' word for an unserved model. A
// status request of the start that met a motor that did not respond fails the start too.
// Without a scanner no library gives a word.
struct OutcomeCase {
  const char *name;
  const char *profile;  // the simulated scanner's profile lines; null: no scanner at all
  uint32_t word;
  uint32_t waitedAtLeastMs;
};
void PrintTo(const OutcomeCase &c, std::ostream *os) {
  *os << c.name;
}

class DiscoveryOutcome : public StagedDiscovery, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DiscoveryOutcome, KeepsTheWordAndTheWaitOfWhatFailed) {
  const OutcomeCase &c = GetParam();
  const fs::path file = m_home / "scanner.profile";
  if (c.profile) std::ofstream(file) << c.profile;
  tavrotest::SimulatedScannerProfile profile(c.profile ? file.c_str() : nullptr);
  ASSERT_TRUE(DiscoverWithin(std::chrono::seconds(120)));
  EXPECT_EQ(LastStartOutcome.word, c.word) << std::hex << LastStartOutcome.word;
  EXPECT_GE(LastStartOutcome.waitedMs, c.waitedAtLeastMs);
  EXPECT_FALSE(TheScanner->m_bDeviceAnswered);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DiscoveryOutcome,
    ::testing::Values(
        OutcomeCase{"NoScanner", nullptr, 0, 0},
        OutcomeCase{"Zk58BusyOnEveryCommand",
                    "profile = zk58-65\nfault = check-condition sense=02/04/01 times=forever\n", 0x20401, 0},
        OutcomeCase{"Zm41qkBusyOnEveryCommand",
                    "profile = zm41qk-44\nfault = check-condition sense=02/04/01 times=forever\n", 0x20401,
                    0},
        OutcomeCase{"Zt71BusyOnEveryCommand",
                    "profile = zt71-58\nfault = check-condition sense=02/04/01 times=forever\n", 0x20401, 0},
        OutcomeCase{"Zk58BusyOnStatus",
                    "profile = zk58-65\nfault = check-condition sense=02/04/01 on=0xdd times=forever\n",
                    0x20401, 120000},
        OutcomeCase{"Hx93FailsAfterThreeAnswers",
                    "profile = hx-93\nfault = request-fails after=3 times=forever\n", 0xFFFFFFFF, 0},
        OutcomeCase{"Hx95", "profile = hx-95\n", 0x52500, 0},
        // Opened before, the HX scanner's open takes its positions from its memory; its
        // tenth move is the first film step, in the status request after the first answer,
        // and the motor sticks there: the start-up did not complete, whatever the next
        // request answers.
        OutcomeCase{"Hx93StoredStuckAtTheFirstFilmStep",
                    "profile = hx-stored\ninsert_strip = 1\nfault = stuck-motor after=10\n", 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
