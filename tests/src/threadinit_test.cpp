// Driver discovery against copies of the fake driver under the table's library names,
// and the start-up dialog's dots.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <algorithm>
#include <map>
#include <string>

#include "clock.h"
#include "fakedriver.h"
#include "ipcore.h"
#include "scannerio.h"
#include "scannertimerhost.h"
#include "tavrodialoginit.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavrosettings.h"
#include "tavroscanner.h"
#include "testhome.h"
#include "threadinit.h"

namespace fs = std::filesystem;

namespace {

struct Copy {
  void *handle = nullptr;
  decltype(&FakeDriver_Reset) Reset = nullptr;
  decltype(&FakeDriver_SetAnswer) SetAnswer = nullptr;
  decltype(&FakeDriver_AddScanner) AddScanner = nullptr;
  decltype(&FakeDriver_CallCount) CallCount = nullptr;
  decltype(&FakeDriver_Call) Call = nullptr;
  std::vector<int> Commands() const {
    std::vector<int> out;
    for (size_t i = 0; i < CallCount(); ++i) out.push_back(Call(i, nullptr, 0, nullptr));
    return out;
  }
};

class DiscoveryTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    fs::create_directories(m_work);
    m_savedProgram = ProgramFolder;
    ProgramFolder = m_home / "program";
    fs::create_directories(ProgramFolder / "plugins");
  }
  void TearDown() override {
    delete TheScanner;
    TheScanner = nullptr;
    for (auto &entry : m_copies) {
      entry.second.Reset();
      dlclose(entry.second.handle);
    }
    ProgramFolder = m_savedProgram;
    TestHome::TearDown();
  }

  // Places the fake driver as the library of table entry index; each copy is its own
  // instance with its own script.
  Copy &Place(int index) {
    const fs::path file = DriverLibraryPath(index).utf8_string();
    fs::copy_file(FAKE_DRIVER_PATH, file, fs::copy_options::overwrite_existing);
    Copy c;
    c.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(c.handle, nullptr) << dlerror();
#define BIND(n) c.n = reinterpret_cast<decltype(c.n)>(dlsym(c.handle, "FakeDriver_" #n))
    BIND(Reset);
    BIND(SetAnswer);
    BIND(AddScanner);
    BIND(CallCount);
    BIND(Call);
#undef BIND
    c.Reset();
    return m_copies[index] = c;
  }

  // Makes copy a ZK58 scanner that answers its status requests and reports model 'A'.
  static void AnswerAsZK58(Copy &copy) {
    copy.AddScanner('A', "ZEL", "ZK58");
    ScannerStatusBlock answered{0x2F, 0x0A};
    copy.SetAnswer(ID_GetScannerStatus, 1, &answered, sizeof answered);
    InquiryBlock inquiry{};
    inquiry.length = kInquiryBlockLength;
    inquiry.modelCode = 'A';
    copy.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
  }

  // Runs discovery with a time limit, so a discovery that never ends fails the test.
  bool DiscoverWithin(std::chrono::seconds limit) {
    auto done = std::async(std::launch::async, [] { ThreadInit::Discover(); });
    return done.wait_for(limit) == std::future_status::ready;
  }

  std::map<int, Copy> m_copies;
  fs::path m_savedProgram;
};

constexpr int kZK58 = 6;

TEST_F(DiscoveryTest, TableNamesAndFiles) {
  const char *names[] = {"HXZM41QK", "HXZT71", "HX66",   "HXZM41V", "HXZK58",
                         "ZT71",     "ZK58",   "ZM41QK", "NoSDK"};
  for (int i = 0; i < kDriverTableSize; ++i) EXPECT_EQ(DriverTableName(i), names[i]);
  EXPECT_EQ(fs::path(DriverLibraryPath(kZK58).utf8_string()), ProgramFolder / "plugins" / "libZK58.so");
}

TEST_F(DiscoveryTest, OnlyZK58PresentStopsAtTheFirstEntry) {
  Copy &zk58 = Place(kZK58);
  zk58.AddScanner('A', "ZEL", "ZK58");
  ASSERT_TRUE(DiscoverWithin(std::chrono::seconds(20)));
  ASSERT_NE(TheScanner, nullptr);
  EXPECT_FALSE(TheScanner->IsLoaded());
  EXPECT_TRUE(zk58.Commands().empty());
}

TEST_F(DiscoveryTest, AllPresentOnlyZK58AnswersKeepsZK58) {
  for (int i = 0; i < 8; ++i) Place(i);
  Copy &zk58 = m_copies[kZK58];
  AnswerAsZK58(zk58);
  ASSERT_TRUE(DiscoverWithin(std::chrono::seconds(20)));
  ASSERT_NE(TheScanner, nullptr);
  EXPECT_TRUE(TheScanner->IsLoaded());
  EXPECT_EQ(TheScanner->m_bDeviceAnswered, 1);
  for (int i = 0; i < 6; ++i) {
    const std::vector<int> commands = m_copies[i].Commands();
    ASSERT_FALSE(commands.empty()) << DriverTableName(i);
    EXPECT_EQ(commands.front(), ID_LoadLibrary) << DriverTableName(i);
    EXPECT_EQ(commands.back(), ID_FreeLibrary) << DriverTableName(i);
  }
  const std::vector<int> zk = zk58.Commands();
  EXPECT_NE(std::find(zk.begin(), zk.end(), ID_OpenScanner), zk.end());
  EXPECT_EQ(std::find(zk.begin(), zk.end(), ID_FreeLibrary), zk.end());
  EXPECT_TRUE(m_copies[7].Commands().empty()) << "the walk ends at the library that found a scanner";
}

// Once the scanner has answered, its model's film terms are searched and loaded on a thread
// of their own: the first set-up takes them instead of loading them itself.
TEST_F(DiscoveryTest, AnAnsweredScannersFilmTermsAreLoadedAhead) {
  const std::string savedCore = IPCore().programFolder;
  IPCore().programFolder = ProgramFolder.string() + "/";
  ClearFilmTermLists();
  const fs::path folder = ProgramFolder / "data" / ModelDataFor(65).folder;
  fs::create_directories(folder);
  fs::copy_file(fs::path(TAVRO_STAGE_DIR) / "data" / ModelDataFor(65).folder / "Generic Positive.ft",
                folder / "Generic Positive.ft");
  for (int i = 0; i < kZK58; ++i) Place(i);
  Copy &zk58 = Place(kZK58);
  AnswerAsZK58(zk58);
  ASSERT_TRUE(DiscoverWithin(std::chrono::seconds(20)));
  ASSERT_NE(TheScanner, nullptr);
  ASSERT_EQ(TheScanner->GetModelCode(), 65);
  TheScanner->StopPoller();
  SelectModelData(65);
  EXPECT_TRUE(AdoptPreloadedFilmTerms());
  ASSERT_EQ(FilmTermPathList.size(), 1u);
  EXPECT_EQ(fs::path(FilmTermPathList[0].c_str()), folder / "Generic Positive.ft");
  EXPECT_EQ(FilmTermList.size(), 1u);
  ClearFilmTermLists();
  IPCore().programFolder = savedCore;
}

TEST_F(DiscoveryTest, InitialisationCodeEndsWithoutWaitingForThePoller) {
  Copy &hx = Place(0);
  hx.AddScanner('A', "ZEL", "HX");
  const uint32_t code = 0x100002;
  hx.SetAnswer(ID_GetLastError, 1, &code, sizeof code);
  ASSERT_TRUE(DiscoverWithin(std::chrono::seconds(20)));
  EXPECT_TRUE(TheScanner->IsLoaded());
  EXPECT_EQ(TheScanner->m_bDeviceAnswered, 0);
}

TEST_F(DiscoveryTest, FailedOpenEndsDiscovery) {
  Copy &hx = Place(0);
  hx.AddScanner('A', "ZEL", "HX");
  hx.SetAnswer(ID_OpenScanner, 0, nullptr, 0);
  EXPECT_TRUE(DiscoverWithin(std::chrono::seconds(20)));
}

// A scanner that opens but never answers a status request: discovery ends once the poller
// has asked it for the longest wait any step gives the scanner, as for a failed open.
TEST_F(DiscoveryTest, ScannerThatNeverAnswersEndsDiscoveryAfterTheBound) {
  for (int i = 0; i < kZK58; ++i) Place(i);
  Copy &zk58 = Place(kZK58);
  zk58.AddScanner('A', "ZEL", "ZK58");
  InquiryBlock inquiry{};
  inquiry.length = kInquiryBlockLength;
  inquiry.modelCode = 'A';
  zk58.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
  ScannerStatusBlock silent{0x2F, 0x02};  // ready, but bit 0x08 (answered) never comes
  zk58.SetAnswer(ID_GetScannerStatus, 1, &silent, sizeof silent);
  const uint32_t start = tavro::clock::TickCount();
  ASSERT_TRUE(DiscoverWithin(std::chrono::seconds(20)));
  ASSERT_NE(TheScanner, nullptr);
  EXPECT_GE(tavro::clock::TickCount() - start, 120000u);
  EXPECT_TRUE(TheScanner->IsLoaded());
  EXPECT_EQ(TheScanner->m_bDeviceAnswered.load(), 0);
  EXPECT_NE(ReadFile(m_work / "Debug.log").find("the scanner did not answer"), std::string::npos);
}

// Start-up as the program runs it, for the thread sanitizer: discovery on its thread opens
// the scanner and loads the model's settings, the poller it starts polls a scanner whose
// ready state flips and whose inquiry reports no resolutions (so each poll that finds it
// ready stores the identity again), and the window thread waits for the end flag as the
// start-up dialog does, then runs the main timer and reads the identity and the settings
// as the windows do while the poller goes on.
TEST_F(DiscoveryTest, DiscoveryThePollerAndTheMainTimerShareTheScanner) {
  tavro::clock::SetTimeScale(0);
  for (int i = 0; i < kZK58; ++i) Place(i);
  Copy &zk58 = Place(kZK58);
  zk58.AddScanner('A', "ZEL", "ZK58");
  ScannerStatusBlock ready{0x2F, 0x0A}, notReady{0x2F, 0x08};
  zk58.SetAnswer(ID_GetScannerStatus, 1, &ready, sizeof ready);
  InquiryBlock inquiry{};
  inquiry.length = kInquiryBlockLength;
  inquiry.modelCode = 'A';
  inquiry.baseResolution = 3600;
  inquiry.maxWidth = 5400;
  inquiry.maxHeight = 8000;
  zk58.SetAnswer(ID_GetInquiryData, 1, &inquiry, sizeof inquiry);
  // The model's settings file, so that the open reads every setting into its global.
  ModelCode = 'A';
  StartNumber = 12;
  ASSERT_TRUE(SaveSettings());
  StartNumber = 1;
  std::atomic<uint8_t> end{0};
  {
    ThreadInit thread(&end);
    for (int i = 0; i < 20000 && !end; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(end.load(), 1);
    ASSERT_NE(TheScanner, nullptr);
    tavrotest::ScannerTimerHost host;
    MainTimer timer(host);
    float width = 0;
    int settingsSeen = 0;
    const int roundsBefore = TheScanner->m_nPollRounds;
    for (int round = 0; TheScanner->m_nPollRounds < roundsBefore + 40 && round < 200000; ++round) {
      zk58.SetAnswer(ID_GetScannerStatus, 1, round % 2 ? &ready : &notReady, sizeof ready);
      timer.Tick();
      width = TheScanner->GetMaxAreaWidth();
      settingsSeen += StartNumber + FilmTypeIndex + DPI;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GE(TheScanner->m_nPollRounds, roundsBefore + 40);
    EXPECT_FLOAT_EQ(width, 1.5f);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    EXPECT_NE(settingsSeen, 0);
    EXPECT_EQ(StartNumber, 12);
  }
  EXPECT_EQ(TheScanner->GetModelCode(), 'A');
  TheScanner->StopPoller();
}

TEST_F(DiscoveryTest, ThreadSetsTheEndFlagAndRemovesTheOldStartupLog) {
  std::ofstream(m_work / "Debug-Init.log") << "previous run";
  std::atomic<uint8_t> end{0};
  {
    ThreadInit thread(&end);
    for (int i = 0; i < 2000 && !end; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(end.load(), 1);
  EXPECT_FALSE(fs::exists(m_work / "Debug-Init.log"));
}

TEST(WaitDotsTest, DotsRunOddUpTo19ThenStartAgain) {
  int counter = 0;
  std::vector<int> dots;
  for (int tick = 0; tick < 11; ++tick) dots.push_back(NextWaitDots(counter));
  EXPECT_EQ(dots, (std::vector<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 1}));
}

}  // namespace
