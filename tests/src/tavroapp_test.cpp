#include "tavroapp.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>

#include <sys/mman.h>
#include <unistd.h>

#include "ipcore.h"
#include "ipexport.h"
#include "msgbox.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "testhome.h"

namespace fs = std::filesystem;

class StartUpTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    HandOverMode = 0;
    fs::create_directories(m_home / "Pictures");
  }
  void TearDown() override {
    // Start-up adds the image handlers; in the program wx's own shutdown removes them,
    // which these tests without a running application do here.
    wxImage::CleanUpHandlers();
    FreeWorkBuffers();
    SetWorkBufferAllocator({});
    HandOverMode = 0;
    TestHome::TearDown();
  }
  void WriteMarker(uint16_t value) {
    WriteFile(m_data / "TavroScope5_INFO",
              std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
  }
  uint16_t Marker() {
    std::string m = ReadFile(m_data / "TavroScope5_INFO");
    return m.size() == 2 ? static_cast<uint16_t>(static_cast<unsigned char>(m[0]) |
                                                 static_cast<unsigned char>(m[1]) << 8)
                         : 0;
  }
  fs::path Pictures() { return m_home / "Pictures"; }
};

TEST_F(StartUpTest, FirstStartWithoutMarker) {
  WriteFile(Pictures() / "facebook.xml", "<fb/>");
  ASSERT_TRUE(SetupAppDataFolders());
  EXPECT_EQ(Marker(), kVersionMarkerValue);
  EXPECT_EQ(ReadFile(m_data / "TavroScope5_INFO").size(), 2u);
  EXPECT_EQ(WorkFolder, m_work);
  EXPECT_EQ(LocalAppDataFolder, m_data);
  EXPECT_EQ(BackupFolder, m_data / "TRS_BACKUP");
  EXPECT_EQ(PicturesFolder, Pictures());
  EXPECT_TRUE(fs::is_directory(m_work));
  EXPECT_TRUE(fs::is_directory(m_data / "TRS_BACKUP"));
  // The new work folder gets the sharing file back from the pictures folder.
  EXPECT_EQ(ReadFile(m_work / "facebook.xml"), "<fb/>");
  EXPECT_FALSE(fs::exists(m_work / "dropbox.xml"));
}

TEST_F(StartUpTest, MarkerOfThisVersionLeavesTheWorkFolderAlone) {
  WriteMarker(kVersionMarkerValue);
  WriteFile(m_work / "Debug.log", "old");
  WriteFile(m_data / "120DarkCaliData.raw", "cache");
  SetupAppDataFolders();
  EXPECT_EQ(ReadFile(m_work / "Debug.log"), "old");
  EXPECT_TRUE(fs::exists(m_data / "120DarkCaliData.raw"));
}

TEST_F(StartUpTest, OtherMarkerEmptiesTheWorkFolderOfItsOwnFilesAndKeepsSharingFiles) {
  WriteMarker(52000);
  WriteFile(m_work / "Debug.log", "old");
  WriteFile(m_work / "preview_sdkRGB.raw", "raw");
  WriteFile(m_work / "setup_5.10_65.xml", "<root/>");
  WriteFile(m_work / "keep" / "inner.txt", "sub");
  WriteFile(m_work / "facebook.xml", "<fb new/>");
  WriteFile(m_work / "dropbox.xml", "<db/>");
  WriteFile(Pictures() / "facebook.xml", "<fb old/>");
  WriteFile(m_data / "120DarkCaliData.raw", "cache");
  WriteFile(m_data / "120WhiteCaliData.raw", "cache");
  WriteFile(Pictures() / "120DarkCaliData.raw", "user file");
  SetupAppDataFolders();
  EXPECT_EQ(Marker(), kVersionMarkerValue);
  EXPECT_FALSE(fs::exists(m_work / "Debug.log"));
  EXPECT_FALSE(fs::exists(m_work / "preview_sdkRGB.raw"));
  EXPECT_FALSE(fs::exists(m_work / "setup_5.10_65.xml"));
  EXPECT_EQ(ReadFile(m_work / "keep" / "inner.txt"), "sub");
  // A sharing file goes to the pictures folder only where the person has none of that name.
  EXPECT_EQ(ReadFile(Pictures() / "dropbox.xml"), "<db/>");
  EXPECT_FALSE(fs::exists(m_work / "dropbox.xml"));
  EXPECT_EQ(ReadFile(Pictures() / "facebook.xml"), "<fb old/>");
  EXPECT_EQ(ReadFile(m_work / "facebook.xml"), "<fb new/>");
  // The stale calibration caches go from where the drivers keep them, nothing else.
  EXPECT_FALSE(fs::exists(m_data / "120DarkCaliData.raw"));
  EXPECT_FALSE(fs::exists(m_data / "120WhiteCaliData.raw"));
  EXPECT_EQ(ReadFile(Pictures() / "120DarkCaliData.raw"), "user file");
}

// Whatever the marker holds, a file the program did not make stays, and nothing outside
// the work folder changes but the marker. A marker that cannot be read as a version (too
// short or too long) is no update: the work folder and the caches stay as they are.
TEST_F(StartUpTest, OddMarkersLeaveThePersonsFilesInPlace) {
  const struct {
    const char *name;
    std::string marker;
    bool update;
  } cases[] = {
      {"empty", "", false},
      {"one byte", "\x70", false},
      {"three bytes", std::string("\x70\xcb\x00", 3), false},
      {"another version", std::string("\x20\xcb", 2), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_data);
    fs::remove_all(Pictures());
    WriteFile(m_data / "TavroScope5_INFO", c.marker);
    WriteFile(m_work / "holiday.jpg", "the person's picture");
    WriteFile(m_work / "notes.odt", "the person's notes");
    WriteFile(m_work / "setup_5.20_65.xml", "<root/>");
    WriteFile(m_work / "setup_5.20.xml", "<root/>");
    WriteFile(m_work / "facebook.xml", "<fb work/>");
    WriteFile(m_data / "120DarkCaliData.raw", "cache");
    WriteFile(Pictures() / "facebook.xml", "<fb mine/>");
    WriteFile(Pictures() / "photo.tif", "a scan");
    SetupAppDataFolders();
    EXPECT_EQ(Marker(), kVersionMarkerValue);
    EXPECT_EQ(ReadFile(m_work / "holiday.jpg"), "the person's picture");
    EXPECT_EQ(ReadFile(m_work / "notes.odt"), "the person's notes");
    EXPECT_EQ(ReadFile(Pictures() / "facebook.xml"), "<fb mine/>");
    EXPECT_EQ(ReadFile(Pictures() / "photo.tif"), "a scan");
    EXPECT_EQ(ReadFile(m_work / "facebook.xml"), "<fb work/>");
    EXPECT_EQ(fs::exists(m_work / "setup_5.20_65.xml"), !c.update);
    EXPECT_EQ(fs::exists(m_work / "setup_5.20.xml"), !c.update);
    EXPECT_EQ(fs::exists(m_data / "120DarkCaliData.raw"), !c.update);
    std::vector<std::string> outside;
    for (const auto &e : fs::directory_iterator(Pictures())) outside.push_back(e.path().filename().string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"facebook.xml", "photo.tif"}));
  }
}

TEST_F(StartUpTest, MissingPicturesFolderFallsBackToLocalAppData) {
  fs::remove_all(Pictures());
  SetupAppDataFolders();
  EXPECT_EQ(PicturesFolder, m_data);
}

TEST(HandOverTest, OnlyOneArgumentSelectsHandOverMode) {
  const struct {
    int argc;
    bool handOver;
  } cases[] = {{1, false}, {2, true}, {3, false}, {0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argc);
    EXPECT_EQ(IsHandOverArgCount(c.argc), c.handOver);
  }
}

namespace {
// Allocates for real but fails the n-th request (1-based); records the sizes asked.
struct FailingAllocator {
  int failAt;
  std::vector<size_t> sizes;
  WorkBufferAllocator Get() {
    return {[this](size_t size) -> void * {
              sizes.push_back(size);
              return static_cast<int>(sizes.size()) == failAt ? nullptr : std::malloc(size);
            },
            [](void *p) { std::free(p); }};
  }
};
}  // namespace

TEST_F(StartUpTest, WorkBuffersHaveTheirSizesAndMessages) {
  const struct {
    int failAt;
    int message;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.failAt);
    FailingAllocator a{c.failAt, {}};
    SetWorkBufferAllocator(a.Get());
    EXPECT_EQ(ReserveWorkBuffers(), c.message);
    EXPECT_EQ(a.sizes[0], 0x1A400000u);
    if (a.sizes.size() > 1) {
      EXPECT_EQ(a.sizes[1], 0xD200000u);
    }
    if (a.sizes.size() > 2) {
      EXPECT_EQ(a.sizes[2], 0xD200000u);
    }
    if (c.message == 0) {
      EXPECT_EQ(SharedImageBufferHigh, SharedImageBuffer + 0x1A400000 / 2);
      EXPECT_EQ(SharedImageBufferSize, 0x1A400000u);
    }
    FreeWorkBuffers();
    EXPECT_EQ(SharedImageBuffer, nullptr);
    EXPECT_EQ(SharedImageBufferHigh, nullptr);
  }
  EXPECT_EQ(NotEnoughMemoryText(2),
            "Not enough memory (2) to launch.(Please close some un-used programs or reboot the system.)");
}

TEST_F(StartUpTest, WorkBuffer2MissingShowsMessage2AndEndsWithHandOverMarker) {
  FailingAllocator a{3, {}};
  SetWorkBufferAllocator(a.Get());
  tavro::msgbox::Recorder boxes;
  std::unique_ptr<wxSingleInstanceChecker> checker;
  EXPECT_FALSE(TavroStartUp(2, checker));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].caption, "Message");
  EXPECT_EQ(boxes.Requests()[0].text,
            "Not enough memory (2) to launch.(Please close some un-used programs or reboot the system.)");
  EXPECT_TRUE(fs::exists(m_work / "image_ok.tmp"));
  EXPECT_EQ(HandOverMode.load(), 1);
}

TEST_F(StartUpTest, NormalStartReservesBuffersAndShutDownFreesThem) {
  tavro::msgbox::Recorder boxes;
  std::unique_ptr<wxSingleInstanceChecker> checker;
  ASSERT_TRUE(TavroStartUp(1, checker));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(HandOverMode.load(), 0);
  EXPECT_NE(WorkBuffer2, nullptr);
  EXPECT_EQ(ProgressTarget, &ScanProgress);
  EXPECT_TRUE(checker);
  TavroShutDown(checker);
  EXPECT_FALSE(checker);
  EXPECT_EQ(SharedImageBuffer, nullptr);
  EXPECT_FALSE(fs::exists(m_work / "image_ok.tmp"));
}

// Started from any folder (here the private home), the program reads its own files from the
// folder of its executable, not from the current folder.
TEST_F(StartUpTest, TheProgramFolderIsTheExecutablesFolderWhateverTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(m_home);
  wxInitializer console;  // the executable's path comes from the application's traits
  std::unique_ptr<wxSingleInstanceChecker> checker;
  const bool started = TavroStartUp(1, checker);
  fs::current_path(before);
  ASSERT_TRUE(started);
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(fs::weakly_canonical(ProgramFolder), executable.parent_path());
  EXPECT_EQ(ProgramFolderNarrow, executable.parent_path().string() + "/");
  TavroShutDown(checker);
  ProgramFolder = "./";
  ProgramFolderNarrow = "./";
}

// A message of the toolkit itself (here one a failed file removal gives) goes to the
// program's log, never to a box of the toolkit's that would name an internal file.
TEST_F(StartUpTest, ToolkitMessagesGoToTheProgramLogNotToABox) {
  SetupAppDataFolders();
  InstallProgramLogTarget();
  wxLogError("'%s' couldn't be removed", "preview_crop0.raw");
  wxLog::FlushActive();
  const std::string log = ReadFile(m_work / "Debug.log");
  EXPECT_NE(log.find("error :wx: 'preview_crop0.raw' couldn't be removed"), std::string::npos) << log;
  delete wxLog::SetActiveTarget(nullptr);
}

// A save that the program never ended (it was killed between writing the temporary and
// renaming it) leaves its temporary; the next start removes it and only it.
TEST_F(StartUpTest, StartUpRemovesTheTemporariesOfSavesThatNeverEnded) {
  WriteMarker(52080);
  WriteFile(m_work / "setup_5.20_65.xml", "<root/>");
  WriteFile(m_work / "setup_5.20_65.xml.saving-QqOvYU", "<ro");
  WriteFile(m_work / "setup_5.20.xml.saving-a1B2c3", "");
  WriteFile(m_work / "notes.saving-long-name.txt", "the person's");
  WriteFile(m_work / "x.saving-abc", "too short for ours");
  std::unique_ptr<wxSingleInstanceChecker> checker;
  ASSERT_TRUE(TavroStartUp(1, checker));
  EXPECT_TRUE(fs::exists(m_work / "setup_5.20_65.xml"));
  EXPECT_FALSE(fs::exists(m_work / "setup_5.20_65.xml.saving-QqOvYU"));
  EXPECT_FALSE(fs::exists(m_work / "setup_5.20.xml.saving-a1B2c3"));
  EXPECT_TRUE(fs::exists(m_work / "notes.saving-long-name.txt"));
  EXPECT_TRUE(fs::exists(m_work / "x.saving-abc"));
  TavroShutDown(checker);
}

// The share of the whole pages of [p, p + size) that are in memory.
double ResidentShare(const uint8_t *p, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) / page * page;
  std::vector<unsigned char> in((end - first) / page);
  if (::mincore(reinterpret_cast<void *>(first), end - first, in.data()) != 0) return -1.0;
  return static_cast<double>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) /
         static_cast<double>(in.size());
}

// Start-up reserves the work buffers but leaves their pages to the mapping that starts
// once the main window is shown: the mapping holds the address space's lock, so every
// memory request of the window thread would wait for it while the window is built.
TEST_F(StartUpTest, StartUpLeavesTheWorkBuffersPagesUnmappedForTheShownWindow) {
  std::unique_ptr<wxSingleInstanceChecker> checker;
  ASSERT_TRUE(TavroStartUp(1, checker));
  WaitWorkBuffersMapped();
  EXPECT_LT(ResidentShare(SharedImageBuffer, SharedImageBufferSize), 0.01);
  EXPECT_LT(ResidentShare(WorkBuffer1, kWorkBufferSize), 0.01);
  EXPECT_LT(ResidentShare(WorkBuffer2, kWorkBufferSize), 0.01);
  TavroShutDown(checker);
}

// The mapping has every page of the work buffers mapped on a thread of its own, so that the
// first scan does not pay for them; what a buffer holds is left as it was, so a scan may
// write into the buffers while the pages are being mapped.
TEST_F(StartUpTest, MappingMapsTheWorkBuffersPagesAndKeepsTheirContents) {
  std::unique_ptr<wxSingleInstanceChecker> checker;
  ASSERT_TRUE(TavroStartUp(1, checker));
  MapWorkBuffers();
  WaitWorkBuffersMapped();
  EXPECT_EQ(ResidentShare(SharedImageBuffer, SharedImageBufferSize), 1.0);
  EXPECT_EQ(ResidentShare(WorkBuffer1, kWorkBufferSize), 1.0);
  EXPECT_EQ(ResidentShare(WorkBuffer2, kWorkBufferSize), 1.0);
  TavroShutDown(checker);

  ASSERT_EQ(ReserveWorkBuffers(), 0);
  const size_t last = kWorkBufferSize - 1;
  std::memset(WorkBuffer1, 0x5A, 3 * 4096);
  WorkBuffer2[last] = 0x33;
  EXPECT_LT(ResidentShare(WorkBuffer2, kWorkBufferSize), 0.01);  // reserved, not yet written
  MapWorkBuffers();
  WaitWorkBuffersMapped();
  EXPECT_EQ(WorkBuffer1[0], 0x5A);
  EXPECT_EQ(WorkBuffer1[3 * 4096 - 1], 0x5A);
  EXPECT_EQ(WorkBuffer2[last], 0x33);
}

// The image library sees the program's folder, buffers, debug flag and log after start-up,
// and no freed buffer after shutdown.
TEST_F(StartUpTest, StartUpBindsTheImageLibraryToTheProgram) {
  tavro::msgbox::Recorder boxes;
  std::unique_ptr<wxSingleInstanceChecker> checker;
  DebugFlag = 1;
  ASSERT_TRUE(TavroStartUp(1, checker));
  DebugFlag = 0;
  const IPCoreServices &core = IPCore();
  EXPECT_EQ(core.programFolder, ProgramFolderNarrow);
  EXPECT_EQ(core.programFolder.back(), '/');  // the image library appends its file names
  ASSERT_NE(SharedImageBuffer, nullptr);
  EXPECT_EQ(core.largeWorkBuffer, SharedImageBuffer);
  EXPECT_EQ(core.largeWorkBufferSize, kLargeWorkBufferSize);
  EXPECT_EQ(core.largeWorkBufferUpperHalf, SharedImageBufferHigh);
  EXPECT_EQ(core.largeWorkBufferUpperHalf, core.largeWorkBuffer + kWorkBufferHalf);
  EXPECT_EQ(core.workBuffer2, WorkBuffer1);
  EXPECT_EQ(core.workBuffer3, WorkBuffer2);
  EXPECT_NE(core.workBuffer2, nullptr);
  EXPECT_NE(core.workBuffer3, nullptr);
  EXPECT_TRUE(core.debugFlag);
  EXPECT_EQ(fs::path(IPLogFolder()), WorkFolder / "");
  // The DNG writer is bound: the hook writes a file.
  {
    const uint8_t pixels[2 * 2 * 3] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 255};
    DngExportRequest request;
    request.strBasePath = (m_work / "bound").string();
    request.iWidth = request.iHeight = 2;
    request.iBits = 8;
    request.iChannels = 3;
    request.iResolutionX = request.iResolutionY = 300;
    request.pPixels = pixels;
    request.strMaker = kDngMaker;
    request.strModel = kDngModel;
    request.strProfileName = kDngProfileName;
    EXPECT_EQ(core.exportDng(request), 0);
    EXPECT_TRUE(fs::exists(m_work / "bound.DNG"));
  }

  IPWriteLog(1, "ipimageprocess", 42, "Load parameter failed");
  EXPECT_NE(ReadFile(m_work / "Debug.log").find("ipimageprocess(42): error :Load parameter failed"),
            std::string::npos);

  TavroShutDown(checker);
  EXPECT_EQ(core.largeWorkBuffer, nullptr);
  EXPECT_EQ(core.largeWorkBufferUpperHalf, nullptr);
  EXPECT_EQ(core.workBuffer2, nullptr);
  EXPECT_EQ(core.workBuffer3, nullptr);
  EXPECT_EQ(core.largeWorkBufferSize, 0u);
}

TEST_F(StartUpTest, ShutDownEmptiesTheFilmTermLists) {
  tavro::msgbox::Recorder boxes;
  std::unique_ptr<wxSingleInstanceChecker> checker;
  ASSERT_TRUE(TavroStartUp(1, checker));
  FilmTermPathList.push_back("a.ft");
  FilmTermList.push_back(std::make_unique<TavroIPFilmTerm>("a.ft", nullptr));
  Tb2FilmTermPathList.push_back("b.ft");
  Tb2FilmTermList.push_back(std::make_unique<TavroIPFilmTerm>("b.ft", nullptr));
  TavroShutDown(checker);
  EXPECT_TRUE(FilmTermPathList.empty());
  EXPECT_TRUE(FilmTermList.empty());
  EXPECT_TRUE(Tb2FilmTermPathList.empty());
  EXPECT_TRUE(Tb2FilmTermList.empty());
}

// A lock file that cannot be created is an error the user is told of, not a second
// instance that ends without a word.
TEST_F(StartUpTest, LockFileThatCannotBeCreatedIsReported) {
  const fs::path notAFolder = m_home / "plain-file";
  std::ofstream(notAFolder) << "x";
  const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", notAFolder.c_str(), 1);
  tavro::msgbox::Recorder boxes;
  std::unique_ptr<wxSingleInstanceChecker> checker;
  const bool started = TavroStartUp(2, checker);
  setenv("HOME", savedHome.c_str(), 1);
  EXPECT_FALSE(started);
  EXPECT_FALSE(checker);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].caption, "Message");
  EXPECT_NE(boxes.Requests()[0].text.find("lock file"), std::string::npos);
  EXPECT_TRUE(fs::exists(m_work / "image_ok.tmp"));
}

TEST_F(StartUpTest, HandOverExitLeavesTheMarker) {
  tavro::msgbox::Recorder boxes;
  std::unique_ptr<wxSingleInstanceChecker> checker;
  ASSERT_TRUE(TavroStartUp(2, checker));
  TavroShutDown(checker);
  EXPECT_TRUE(fs::exists(m_work / "image_ok.tmp"));
}

TEST_F(StartUpTest, ExifTemplateLoadsFromTheProgramFolder) {
  ProgramFolder = fs::path(TAVRO_SOURCE_DIR) / "assets";
  EXPECT_TRUE(LoadExifTemplate());
  EXPECT_EQ(ExifTemplate.GetRoot().GetName(), "root");
  EXPECT_FALSE(ExifTemplate.GetRoot().GetChild("Software").IsNull());
  ProgramFolder = m_home;  // no res/exif.xml here
  EXPECT_FALSE(LoadExifTemplate());
  ProgramFolder = "./";
}
