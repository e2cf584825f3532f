// A TWAIN host for the staged data source: it loads a copy of TavroScope.ds from a
// temporary install folder, where a stand-in for the main program waits to be started,
// and drives the source through its triplets as an acquiring application does.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "globalmem.h"
#include "twain.h"

namespace fs = std::filesystem;
namespace gm = tavro::globalmem;

namespace {

struct Header {
  int32_t width, height, bytesPerSample, dpi;
};

std::vector<uint8_t> HeaderBytes(const Header &h) {
  std::vector<uint8_t> out;
  for (int32_t v : {h.width, h.height, h.bytesPerSample, h.dpi})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  return out;
}

// Rows of distinct bytes, so that a row read at the wrong offset shows.
std::vector<uint8_t> Pixels(int width, int height, int bps) {
  std::vector<uint8_t> out(size_t(width) * 3 * bps * height);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + 3);
  return out;
}

void WriteFile(const fs::path &file, const std::vector<uint8_t> &bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::string> ReadLines(const fs::path &file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// How a host allocates a container it hands the source: memory of its own, a block of the
// platform's allocator, or the memory of a container the source handed it before.
enum class HostAlloc { Calloc, Malloc, PlatformFixed, PlatformMovable, SourceContainer };
const char *const kHostAllocNames[] = {"Calloc", "Malloc", "PlatformFixed", "PlatformMovable",
                                       "SourceContainer"};

class TwainHost : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("twain_host_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    m_install = m_root / "install";
    m_work = m_root / "data" / "TavroScope5";
    fs::create_directories(m_install);
    fs::create_directories(m_work);
    setenv("HOME", m_root.c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    setenv("TAVRO_FAKE_RECORD", (m_root / "started.txt").c_str(), 1);
    setenv("TAVRO_FAKE_IMAGE", (m_root / "fixture.tmp").c_str(), 1);
    setenv("TAVRO_FAKE_MODE", "exit", 1);
    setenv("TAVRO_FAKE_RELEASE", (m_root / "release").c_str(), 1);
    setenv("TAVRO_SYSTEM_ROOT", (m_root / "system").c_str(), 1);
    fs::copy_file(fs::path(TAVRO_STAGE_DIR) / "TavroScope.ds", m_install / "TavroScope.ds");
    // The clock's shared counter, which the source finds beside itself as in the stage.
    fs::copy_file(fs::path(TAVRO_STAGE_DIR) / "libtavro_simtime.so", m_install / "libtavro_simtime.so");
  }

  void TearDown() override {
    ReleaseProgram();
    if (m_lib) dlclose(m_lib);
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  // Loads the source; the stand-in goes beside it when withProgram is set.
  void Load(bool withProgram = true) {
    if (withProgram) fs::copy_file(TAVRO_FAKE_PROGRAM, m_install / "TavroScope");
    m_lib = dlopen((m_install / "TavroScope.ds").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_lib, nullptr) << dlerror();
    m_entry = reinterpret_cast<DSENTRYPROC>(dlsym(m_lib, kDsEntryName));
    ASSERT_NE(m_entry, nullptr);
  }

  TW_UINT16 Call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void *data) {
    return m_entry(&m_app, group, dat, msg, data);
  }

  TW_UINT16 ProcessEvent(TW_UINT16 *message) {
    TW_EVENT event{};
    event.TWMessage = 0xFFFF;
    TW_UINT16 rc = Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    *message = event.TWMessage;
    return rc;
  }

  void Open() {
    TW_IDENTITY ds{};
    ds.Id = 77;
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds), TWRC_SUCCESS);
  }
  void Enable() {
    TW_USERINTERFACE ui{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  }
  void OpenAndEnable() {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Enable());
  }
  // The condition DAT_STATUS reports now.
  TW_UINT16 Condition() {
    TW_STATUS status{};
    status.ConditionCode = 0xFFFF;
    EXPECT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    return status.ConditionCode;
  }

  // Waits for the image; true when the source then reports a transfer ready.
  bool WaitXferReady() {
    TW_UINT16 rc = 0, msg = 0;
    if (!ProcessEventWithin(std::chrono::seconds(20), &rc, &msg)) return false;
    if (rc != TWRC_NOTDSEVENT || msg != MSG_NULL) return false;
    rc = ProcessEvent(&msg);
    return rc == TWRC_DSEVENT && msg == MSG_XFERREADY;
  }

  // Processes one event on another thread; false when it has not returned within limit,
  // in which case the wait is ended the way a host ends it (disabling the source).
  bool ProcessEventWithin(std::chrono::seconds limit, TW_UINT16 *rc, TW_UINT16 *message) {
    auto result = std::async(std::launch::async, [this] {
      TW_UINT16 msg = 0;
      TW_UINT16 r = ProcessEvent(&msg);
      return std::make_pair(r, msg);
    });
    const bool inTime = result.wait_for(limit) == std::future_status::ready;
    if (!inTime) {
      TW_USERINTERFACE ui{};
      Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    std::tie(*rc, *message) = result.get();
    return inTime;
  }

  void ExpectCloseRequest() {
    TW_UINT16 rc = 0, msg = 0;
    EXPECT_TRUE(ProcessEventWithin(std::chrono::seconds(20), &rc, &msg));
    EXPECT_EQ(rc, TWRC_DSEVENT);
    EXPECT_EQ(msg, MSG_CLOSEDSREQ);
  }

  void StageImage(const Header &h, const std::vector<uint8_t> &pixels) {
    std::vector<uint8_t> bytes = HeaderBytes(h);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    WriteFile(m_root / "fixture.tmp", bytes);
    setenv("TAVRO_FAKE_MODE", "image", 1);
  }

  // Lets the stand-in in image mode end, once the test has looked at the files.
  void ReleaseProgram() { std::ofstream(m_root / "release"); }

  // A one-value container of bytes bytes (the first of them the value) allocated as how
  // says; free it with FreeContainer. SourceContainer needs the source open.
  TW_HANDLE NewOneValue(HostAlloc how, TW_UINT16 itemType, TW_UINT32 item,
                        size_t bytes = sizeof(TW_ONEVALUE)) {
    const TW_ONEVALUE one{itemType, item};
    const size_t n = std::min(bytes, sizeof one);
    switch (how) {
      case HostAlloc::Calloc:
      case HostAlloc::Malloc: {
        void *mem = how == HostAlloc::Calloc ? std::calloc(1, bytes) : std::malloc(bytes);
        if (mem) std::memcpy(mem, &one, n);
        return mem;
      }
      case HostAlloc::PlatformFixed:
      case HostAlloc::PlatformMovable: {
        gm::Handle h = how == HostAlloc::PlatformFixed ? gm::AllocFixed(bytes) : gm::AllocMovable(bytes);
        if (void *mem = gm::Lock(h)) {
          std::memcpy(mem, &one, n);
          gm::Unlock(h);
        }
        return h;
      }
      case HostAlloc::SourceContainer: {
        // The transfer mechanism's container, the host's to free, written over with the value.
        TW_CAPABILITY current{};
        current.Cap = ICAP_XFERMECH;
        if (Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &current) != TWRC_SUCCESS) return nullptr;
        std::memcpy(current.hContainer, &one, n);
        return current.hContainer;
      }
    }
    return nullptr;
  }
  static void FreeContainer(HostAlloc how, TW_HANDLE h) {
    if (how == HostAlloc::PlatformFixed || how == HostAlloc::PlatformMovable)
      gm::Free(h);
    else
      std::free(h);
  }
  // Sets a capability to one value in a container allocated as how says, as a host does
  // before enabling the source.
  TW_UINT16 SetOneValue(HostAlloc how, TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    TW_CAPABILITY cap{};
    cap.Cap = capability;
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = NewOneValue(how, itemType, item);
    if (!cap.hContainer) return 0xFFFF;
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    FreeContainer(how, cap.hContainer);
    return rc;
  }
  // The settings an acquiring host makes: any number of images, colour, memory transfers.
  void Negotiate(HostAlloc how) {
    EXPECT_EQ(SetOneValue(how, CAP_XFERCOUNT, TWTY_INT16, TW_UINT32(TW_INT16(-1))), TWRC_SUCCESS);
    EXPECT_EQ(SetOneValue(how, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);
    EXPECT_EQ(SetOneValue(how, ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  }

  bool HandOverFilesGone() const {
    return !fs::exists(m_work / "image.tmp") && !fs::exists(m_work / "image_ok.tmp");
  }

  fs::path m_root, m_install, m_work;
  void *m_lib = nullptr;
  DSENTRYPROC m_entry = nullptr;
  TW_IDENTITY m_app{};
};

// ---- Acquisition -------------------------------------------------------------------

struct AcquireCase {
  const char *name;
  Header header;
  bool pointerMemory;  // host passes a plain pointer (TWMF_POINTER) instead of a handle
};
void PrintTo(const AcquireCase &c, std::ostream *os) {
  *os << c.name;
}

class TwainAcquire : public TwainHost, public ::testing::WithParamInterface<AcquireCase> {};

TEST_P(TwainAcquire, RowsArriveExactlyAndBothFilesAreGone) {
  const AcquireCase &c = GetParam();
  const Header &h = c.header;
  const std::vector<uint8_t> pixels = Pixels(h.width, h.height, h.bytesPerSample);
  StageImage(h, pixels);
  Load();
  Open();
  // The host sets what it wants in containers of its own, as any host allocates them.
  Negotiate(HostAlloc::Calloc);
  Enable();
  ASSERT_TRUE(WaitXferReady());

  // The program was started from the install folder with the single argument "twain".
  const std::vector<std::string> started = ReadLines(m_root / "started.txt");
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(fs::path(started[0]), fs::canonical(m_install));
  EXPECT_EQ(fs::path(started[1]).filename(), "TavroScope");
  EXPECT_EQ(started[2], "twain");

  TW_IMAGEINFO info{};
  info.BitsPerSample[3] = 99;  // entries beyond the three samples keep the host's value
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(+info.ImageWidth, h.width);
  EXPECT_EQ(+info.ImageLength, h.height);
  EXPECT_EQ(info.XResolution.Whole, h.dpi);
  EXPECT_EQ(info.XResolution.Frac, 0);
  EXPECT_EQ(info.YResolution.Whole, h.dpi);
  EXPECT_EQ(info.SamplesPerPixel, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(info.BitsPerSample[i], 8 * h.bytesPerSample);
  EXPECT_EQ(info.BitsPerSample[3], 99);
  EXPECT_EQ(info.BitsPerPixel, 24 * h.bytesPerSample);
  EXPECT_EQ(info.Planar, 0);
  EXPECT_EQ(info.PixelType, TWPT_RGB);
  EXPECT_EQ(info.Compression, TWCP_NONE);

  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  const TW_UINT32 proposed = TW_UINT32(h.width * h.bytesPerSample * 4);
  EXPECT_EQ(+setup.MinBufSize, proposed);
  EXPECT_EQ(+setup.MaxBufSize, proposed);
  EXPECT_EQ(+setup.Preferred, proposed);

  const size_t rowBytes = size_t(h.width) * 3 * h.bytesPerSample;
  // The host's own buffer, or a block of the platform's allocator passed as a handle.
  auto *plain = static_cast<uint8_t *>(std::malloc(setup.Preferred));
  gm::Handle handle = gm::AllocMovable(setup.Preferred);
  std::vector<uint8_t> received;
  for (int row = 0; row < h.height; ++row) {
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory.Length = setup.Preferred;
    if (c.pointerMemory) {
      xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
      xfer.Memory.TheMem = plain;
    } else {
      xfer.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
      xfer.Memory.TheMem = handle;
    }
    const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
    EXPECT_EQ(rc, row + 1 < h.height ? TWRC_SUCCESS : TWRC_XFERDONE) << "row " << row;
    EXPECT_EQ(+xfer.YOffset, TW_UINT32(row));  // + reads the packed field by value
    EXPECT_EQ(+xfer.XOffset, 0u);
    EXPECT_EQ(+xfer.Rows, 1u);
    EXPECT_EQ(+xfer.Columns, TW_UINT32(h.width));
    EXPECT_EQ(+xfer.BytesPerRow, rowBytes);
    EXPECT_EQ(+xfer.BytesWritten, rowBytes);
    EXPECT_EQ(xfer.Compression, TWCP_NONE);
    const uint8_t *mem = c.pointerMemory ? plain : static_cast<const uint8_t *>(gm::Lock(handle));
    received.insert(received.end(), mem, mem + rowBytes);
    if (!c.pointerMemory) gm::Unlock(handle);
    if (row + 1 < h.height) {
      EXPECT_TRUE(fs::exists(m_work / "image.tmp"));
    }
  }
  gm::Free(handle);
  std::free(plain);
  EXPECT_EQ(received, pixels);
  EXPECT_TRUE(HandOverFilesGone());

  TW_PENDINGXFERS pending{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0);
  ReleaseProgram();
  // The program ends and leaves only its exit marker: the source asks to be closed.
  ExpectCloseRequest();
  TW_USERINTERFACE ui{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Images, TwainAcquire,
                         ::testing::Values(AcquireCase{"Rgb8_2x3_Handle", {2, 3, 1, 600}, false},
                                           AcquireCase{"Rgb16_5x4_Handle", {5, 4, 2, 1200}, false},
                                           AcquireCase{"Rgb8_1x1_Pointer", {1, 1, 1, 300}, true},
                                           AcquireCase{"Rgb16_3x2_Pointer", {3, 2, 2, 4000}, true}),
                         [](const ::testing::TestParamInfo<AcquireCase> &p) {
                           return std::string(p.param.name);
                         });

// ---- Images the source refuses ------------------------------------------------------

struct BadImageCase {
  const char *name;
  std::vector<uint8_t> bytes;
};
void PrintTo(const BadImageCase &c, std::ostream *os) {
  *os << c.name;
}

std::vector<uint8_t> ImageBytes(const Header &h, size_t pixelBytes) {
  std::vector<uint8_t> b = HeaderBytes(h);
  b.resize(b.size() + pixelBytes, 0x55);
  return b;
}

class TwainBadImage : public TwainHost, public ::testing::WithParamInterface<BadImageCase> {};

TEST_P(TwainBadImage, NoTransferIsOfferedAndTheFilesAreTaken) {
  WriteFile(m_root / "fixture.tmp", GetParam().bytes);
  setenv("TAVRO_FAKE_MODE", "image", 1);
  Load();
  OpenAndEnable();
  ExpectCloseRequest();
  EXPECT_TRUE(!fs::exists(m_work / "image.tmp"));
  TW_IMAGEMEMXFER xfer{};
  std::vector<uint8_t> mem(64);
  xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 64, mem.data()};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
}

INSTANTIATE_TEST_SUITE_P(
    Images, TwainBadImage,
    ::testing::Values(BadImageCase{"HeaderCutShort", {1, 0, 0, 0, 1, 0}},
                      BadImageCase{"ThreeBytesPerSample", ImageBytes({2, 2, 3, 600}, 2 * 2 * 9)},
                      BadImageCase{"ZeroBytesPerSample", ImageBytes({2, 2, 0, 600}, 0)},
                      BadImageCase{"ZeroWidth", ImageBytes({0, 2, 1, 600}, 0)},
                      BadImageCase{"NegativeHeight", ImageBytes({2, -1, 1, 600}, 12)},
                      BadImageCase{"RowsMissing", ImageBytes({4, 3, 1, 600}, 4 * 3 * 2)},
                      BadImageCase{"HugeSizes", ImageBytes({0x7FFFFFFF, 0x7FFFFFFF, 2, 600}, 64)}),
    [](const ::testing::TestParamInfo<BadImageCase> &p) { return std::string(p.param.name); });

// ---- Transfers that fail --------------------------------------------------------------

TEST_F(TwainHost, FileCutShortDuringTransferFailsIt) {
  const Header h{4, 3, 1, 600};
  StageImage(h, Pixels(4, 3, 1));
  Load();
  OpenAndEnable();
  ASSERT_TRUE(WaitXferReady());
  fs::resize_file(m_work / "image.tmp", 16 + 12 + 5);  // one whole row and a part

  std::vector<uint8_t> mem(64);
  TW_IMAGEMEMXFER xfer{};
  xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 64, mem.data()};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_SUCCESS);
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
  EXPECT_TRUE(HandOverFilesGone());
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
}

TEST_F(TwainHost, HostBufferTooSmallFailsAndAnUnlockableHandleIsTheAddress) {
  const Header h{4, 2, 2, 600};  // rows of 24 bytes
  const std::vector<uint8_t> pixels = Pixels(4, 2, 2);
  StageImage(h, pixels);
  Load();
  OpenAndEnable();
  ASSERT_TRUE(WaitXferReady());

  std::vector<uint8_t> mem(64, 0xEE);
  TW_IMAGEMEMXFER xfer{};
  xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 23, mem.data()};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
  EXPECT_EQ(mem[0], 0xEE);  // nothing written

  // A block of the platform's allocator shorter than the row, whatever length the host
  // gives: the source knows the block's size and writes nothing past it.
  for (const gm::Handle small : {gm::AllocFixed(8), gm::AllocMovable(8)}) {
    xfer.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 64, small};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_BADVALUE);
    EXPECT_FALSE(gm::Unlock(small));  // and leaves it unlocked
    gm::Free(small);
  }

  // No memory at all, whatever the flags say.
  for (TW_UINT32 flags : {TWMF_APPOWNS | TWMF_POINTER, TWMF_APPOWNS | TWMF_HANDLE}) {
    xfer.Memory = {flags, 64, nullptr};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
  }
  EXPECT_TRUE(fs::exists(m_work / "image.tmp"));

  // A fitting buffer passed under the handle flag that is no handle: the value that
  // cannot be locked is the address. The transfer goes on from the first row.
  xfer.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 24, mem.data()};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_SUCCESS);
  EXPECT_EQ(+xfer.YOffset, 0u);
  EXPECT_TRUE(std::equal(mem.begin(), mem.begin() + 24, pixels.begin()));
  EXPECT_EQ(mem[24], 0xEE);
  // Fixed memory a host hands as a handle is locked to itself.
  gm::Handle fixed = gm::AllocFixed(24);
  xfer.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 24, fixed};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_XFERDONE);
  std::memcpy(mem.data(), fixed, 24);
  EXPECT_FALSE(gm::Unlock(fixed));  // the source's lock was dropped again
  gm::Free(fixed);
  EXPECT_EQ(+xfer.YOffset, 1u);
  EXPECT_TRUE(std::equal(mem.begin(), mem.begin() + 24, pixels.begin() + 24));
  EXPECT_TRUE(HandOverFilesGone());
}

// The address space this process has mapped, from /proc/self/status; 0 when unknown.
uint64_t MappedBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;  // kB
  return 0;
}

// What a host met with a huge image, in a child process with a memory limit.
struct HugeRowOutcome {
  TW_UINT16 eventRc, eventMsg, eventCondition;
  TW_UINT16 readyRc, readyMsg;
  TW_INT32 width;
  TW_UINT16 smallRc, smallCondition;
  TW_UINT16 rowRc, rowCondition;
  TW_UINT16 cutRc, cutCondition;
  TW_UINT32 smallWritten, rowWritten, cutWritten;  // BytesWritten after each failed transfer
  bool filesGone;
  TW_UINT16 failed;  // a step of the child that could not be taken (0: none)
};

// A header of 1,073,741,823 x 1 over a sparse file that holds its 3 GiB row: the source
// allocates nothing of the row before the host asks for it, so its image is offered under
// a memory limit far below the row; when the host asks for the row with a buffer that
// fits, a row buffer that cannot be had fails the transfer as low memory, not as success,
// and none is made for a row the file no longer holds.
TEST_F(TwainHost, AHugeRowIsAllocatedOnlyWhenTheHostAsksForIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own mappings do not run under an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers' own mappings do not run under an address-space limit";
#endif
#endif
  constexpr int32_t kWidth = 1073741823;
  constexpr uint64_t kRowBytes = uint64_t(kWidth) * 3;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    HugeRowOutcome out{};
    const auto report = [&](TW_UINT16 failed) {
      out.failed = failed;
      const ssize_t n = ::write(fds[1], &out, sizeof out);
      ::_exit(n == ssize_t(sizeof out) ? 0 : 1);
    };
    m_lib = dlopen((m_install / "TavroScope.ds").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_lib) report(1);
    m_entry = reinterpret_cast<DSENTRYPROC>(dlsym(m_lib, kDsEntryName));
    TW_IDENTITY ds{};
    TW_USERINTERFACE ui{};
    if (Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds) != TWRC_SUCCESS) report(2);
    if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) report(3);
    // The program's image: its header, then a hole as long as the row.
    WriteFile(m_work / "image.tmp", HeaderBytes({kWidth, 1, 1, 600}));
    std::error_code ec;
    fs::resize_file(m_work / "image.tmp", 16 + kRowBytes, ec);
    if (ec) report(4);
    std::ofstream(m_work / "image_ok.tmp");
    // The host's buffer for the row, reserved and never touched; then a limit that leaves
    // this process one more GiB, far less than another row.
    void *buffer = ::mmap(nullptr, kRowBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (buffer == MAP_FAILED) report(5);
    const uint64_t mapped = MappedBytes();
    if (mapped == 0) report(6);
    const rlimit limit{rlim_t(mapped + (uint64_t(1) << 30)), rlim_t(mapped + (uint64_t(1) << 30))};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) report(7);

    out.eventRc = ProcessEvent(&out.eventMsg);
    out.eventCondition = Condition();
    out.readyRc = ProcessEvent(&out.readyMsg);
    TW_IMAGEINFO info{};
    Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    out.width = info.ImageWidth;
    uint8_t small[64];
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, sizeof small, small};
    out.smallRc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
    out.smallCondition = Condition();
    out.smallWritten = xfer.BytesWritten;
    xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(kRowBytes), buffer};
    out.rowRc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
    out.rowCondition = Condition();
    out.rowWritten = xfer.BytesWritten;
    // The file cut short since its header was checked: no row buffer is made for a row the
    // file does not hold; the transfer ends.
    fs::resize_file(m_work / "image.tmp", 16 + 64, ec);
    if (ec) report(8);
    out.cutRc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
    out.cutCondition = Condition();
    out.cutWritten = xfer.BytesWritten;
    out.filesGone = HandOverFilesGone();
    report(0);
  }
  ::close(fds[1]);
  HugeRowOutcome out{};
  const ssize_t n = ::read(fds[0], &out, sizeof out);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host ended with status " << status;
  ASSERT_EQ(n, ssize_t(sizeof out));
  ASSERT_EQ(out.failed, 0) << "a step of the host failed";
  EXPECT_EQ(out.eventRc, TWRC_NOTDSEVENT) << "condition " << out.eventCondition;
  EXPECT_EQ(out.eventMsg, MSG_NULL);
  EXPECT_EQ(out.readyRc, TWRC_DSEVENT);
  EXPECT_EQ(out.readyMsg, MSG_XFERREADY);
  EXPECT_EQ(+out.width, kWidth);
  EXPECT_EQ(out.smallRc, TWRC_FAILURE);
  EXPECT_EQ(out.smallCondition, TWCC_BADVALUE) << "a buffer smaller than the row";
  EXPECT_EQ(out.rowRc, TWRC_FAILURE);
  EXPECT_EQ(out.rowCondition, TWCC_LOWMEMORY);
  EXPECT_EQ(out.cutRc, TWRC_FAILURE);
  EXPECT_EQ(out.cutCondition, TWCC_BUMMER) << "the file ended before the row";
  // A failed transfer wrote nothing into the host's buffer, and says so.
  EXPECT_EQ(+out.smallWritten, 0u);
  EXPECT_EQ(+out.rowWritten, 0u);
  EXPECT_EQ(+out.cutWritten, 0u);
  EXPECT_TRUE(out.filesGone);
}

// ---- How the wait ends ----------------------------------------------------------------

struct WaitEndCase {
  const char *name;
  const char *mode;  // what the stand-in does
  bool program;      // whether the stand-in is installed at all
};
void PrintTo(const WaitEndCase &c, std::ostream *os) {
  *os << c.name;
}

class TwainWaitEnd : public TwainHost, public ::testing::WithParamInterface<WaitEndCase> {};

TEST_P(TwainWaitEnd, EndsWithACloseRequest) {
  setenv("TAVRO_FAKE_MODE", GetParam().mode, 1);
  Load(GetParam().program);
  OpenAndEnable();
  TW_UINT16 rc = 0, msg = 0;
  EXPECT_TRUE(ProcessEventWithin(std::chrono::seconds(20), &rc, &msg));
  EXPECT_EQ(rc, TWRC_DSEVENT);
  EXPECT_EQ(msg, MSG_CLOSEDSREQ);
  EXPECT_FALSE(fs::exists(m_work / "image.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Program, TwainWaitEnd,
                         ::testing::Values(WaitEndCase{"ExitsWithoutImage", "exit", true},
                                           WaitEndCase{"UserCancelled", "cancel", true},
                                           WaitEndCase{"CannotStart", "exit", false}),
                         [](const ::testing::TestParamInfo<WaitEndCase> &p) {
                           return std::string(p.param.name);
                         });

TEST_F(TwainHost, DisablingEndsAPendingWait) {
  setenv("TAVRO_FAKE_MODE", "stay", 1);
  Load();
  OpenAndEnable();
  // The program runs and leaves no marker: only the host's disable can end this wait.
  auto result = std::async(std::launch::async, [this] {
    TW_UINT16 msg = 0;
    TW_UINT16 rc = ProcessEvent(&msg);
    return std::make_pair(rc, msg);
  });
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  TW_USERINTERFACE ui{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [rc, msg] = result.get();
  EXPECT_EQ(rc, TWRC_DSEVENT);
  EXPECT_EQ(msg, MSG_CLOSEDSREQ);
}

TEST_F(TwainHost, AnEventBeforeEnablingAnswersAtOnce) {
  Load();
  Open();
  TW_UINT16 rc = 0, msg = 0;
  ASSERT_TRUE(ProcessEventWithin(std::chrono::seconds(20), &rc, &msg));
  EXPECT_EQ(rc, TWRC_NOTDSEVENT);
  EXPECT_EQ(msg, MSG_NULL);
  // So after disabling: the host's event loop goes on without waiting.
  Enable();
  ExpectCloseRequest();  // the stand-in left without an image
  TW_USERINTERFACE ui{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_TRUE(ProcessEventWithin(std::chrono::seconds(20), &rc, &msg));
  EXPECT_EQ(rc, TWRC_NOTDSEVENT);
  EXPECT_EQ(msg, MSG_NULL);
}

TEST_F(TwainHost, ASecondAcquisitionIsNotEndedByTheFirstOnesMarkers) {
  const Header h{3, 2, 1, 600};
  const std::vector<uint8_t> pixels = Pixels(3, 2, 1);
  StageImage(h, pixels);
  Load();
  for (int acquisition = 0; acquisition < 2; ++acquisition) {
    SCOPED_TRACE(acquisition);
    fs::remove(m_root / "release");
    OpenAndEnable();
    ASSERT_TRUE(WaitXferReady());
    std::vector<uint8_t> mem(64);
    std::vector<uint8_t> received;
    TW_UINT16 rc = TWRC_SUCCESS;
    while (rc == TWRC_SUCCESS) {
      TW_IMAGEMEMXFER xfer{};
      xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 64, mem.data()};
      rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
      received.insert(received.end(), mem.begin(), mem.begin() + 9);
    }
    EXPECT_EQ(rc, TWRC_XFERDONE);
    EXPECT_EQ(received, pixels);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    ReleaseProgram();
    // The program's exit marker ends this acquisition; the host's disable leaves one more.
    ExpectCloseRequest();
    TW_USERINTERFACE ui{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    EXPECT_TRUE(fs::exists(m_work / "image_ok.tmp"));
  }
}

TEST_F(TwainHost, StaleMarkerIsDeletedOnLoad) {
  std::ofstream(m_work / "image_ok.tmp");
  Load();
  EXPECT_FALSE(fs::exists(m_work / "image_ok.tmp"));
}

// ---- The other triplets ---------------------------------------------------------------

TEST_F(TwainHost, IdentityIsTheSourcesAndKeepsTheIdGiven) {
  Load(false);
  TW_IDENTITY id;
  std::memset(&id, 0xCC, sizeof id);
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(+id.Id, 0u);
  EXPECT_EQ(id.Version.MajorNum, 1);
  EXPECT_EQ(id.Version.MinorNum, 5);
  EXPECT_EQ(id.Version.Language, 13);
  EXPECT_EQ(id.Version.Country, 1);
  EXPECT_STREQ(id.Version.Info, "");
  EXPECT_EQ(id.ProtocolMajor, 1);
  EXPECT_EQ(id.ProtocolMinor, 8);
  EXPECT_EQ(+id.SupportedGroups, DG_CONTROL | DG_IMAGE);
  EXPECT_STREQ(id.Manufacturer, "");
  EXPECT_STREQ(id.ProductFamily, "");
  EXPECT_STREQ(id.ProductName, "TavroScope");

  TW_IDENTITY given{};
  given.Id = 4242;
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &given), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(+id.Id, 4242u);
  EXPECT_STREQ(id.ProductName, "TavroScope");
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &given), TWRC_SUCCESS);
}

struct CapabilityCase {
  const char *name;
  TW_UINT16 msg;
  TW_UINT16 cap;
  TW_UINT16 rc;
  TW_UINT16 item;  // the enumeration's item when a container comes back; MSG_SET's value
  size_t containerSize;
  // MSG_SET: the host's container (type and item type of its one value).
  TW_UINT16 conType = TWON_ONEVALUE, itemType = TWTY_UINT16;
  TW_UINT16 condition = TWCC_SUCCESS;  // the condition of a failure
  // MSG_SET: the bytes of the host's container (0: no container at all).
  size_t hostBytes = sizeof(TW_ONEVALUE);
  // MSG_SET: the container is a block of the platform's allocator, whose size the source
  // can know, instead of the host's own calloc memory.
  bool platformBlock = false;
};
void PrintTo(const CapabilityCase &c, std::ostream *os) {
  *os << c.name;
}

class TwainCapability : public TwainHost, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(TwainCapability, AnswersAsNegotiated) {
  const CapabilityCase &c = GetParam();
  Load(false);
  Open();
  TW_CAPABILITY cap{};
  cap.Cap = c.cap;
  const HostAlloc how = c.platformBlock ? HostAlloc::PlatformMovable : HostAlloc::Calloc;
  TW_HANDLE hostValue = nullptr;
  if (c.msg == MSG_SET) {
    if (c.hostBytes) hostValue = NewOneValue(how, c.itemType, c.item, c.hostBytes);
    cap.ConType = c.conType;
    cap.hContainer = hostValue;
  }
  EXPECT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, c.msg, &cap), c.rc);
  if (c.rc == TWRC_FAILURE && c.condition != TWCC_SUCCESS) {
    EXPECT_EQ(Condition(), c.condition);
  }
  if (c.containerSize) {
    EXPECT_EQ(cap.ConType, TWON_ENUMERATION);
    ASSERT_NE(TW_HANDLE(cap.hContainer), nullptr);
    // Plain heap memory: the host reads the container through the handle itself and the
    // source keeps no record of it.
    EXPECT_GE(malloc_usable_size(cap.hContainer), c.containerSize);
    EXPECT_EQ(gm::Size(cap.hContainer), 0u);
    const auto *e = static_cast<const TW_ENUMERATION *>(cap.hContainer);
    EXPECT_EQ(e->ItemType, TWTY_UINT16);
    EXPECT_EQ(+e->NumItems, 1u);
    EXPECT_EQ(+e->CurrentIndex, 0u);
    EXPECT_EQ(+e->DefaultIndex, 0u);
    TW_UINT16 item;
    std::memcpy(&item, e->ItemList, sizeof item);
    EXPECT_EQ(item, c.item);
    std::free(cap.hContainer);  // the host owns and frees it, as hosts here do
  } else if (c.msg != MSG_SET) {
    EXPECT_EQ(TW_HANDLE(cap.hContainer), nullptr);
  }
  if (hostValue) {
    if (c.platformBlock) {
      EXPECT_FALSE(gm::Unlock(hostValue));  // locked and unlocked again
    }
    FreeContainer(how, hostValue);
  }
}

// A host sets each of the source's settings in a container allocated its own way (its own
// calloc or malloc memory, a fixed or movable block of the platform's allocator, or the
// memory of a container the source handed it): the source reads the value from each, as
// it writes image rows to each, and leaves no block locked.
struct SettingCase {
  const char *name;
  TW_UINT16 cap, itemType;
  TW_UINT32 item;
};
void PrintTo(const SettingCase &c, std::ostream *os) {
  *os << c.name;
}

class TwainSetting : public TwainHost,
                     public ::testing::WithParamInterface<std::tuple<SettingCase, HostAlloc>> {};

TEST_P(TwainSetting, TheHostsOwnContainerIsRead) {
  const auto &[setting, how] = GetParam();
  Load(false);
  Open();
  TW_CAPABILITY cap{};
  cap.Cap = setting.cap;
  cap.ConType = TWON_ONEVALUE;
  cap.hContainer = NewOneValue(how, setting.itemType, setting.item);
  ASSERT_NE(TW_HANDLE(cap.hContainer), nullptr);
  EXPECT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_SUCCESS);
  EXPECT_EQ(Condition(), TWCC_SUCCESS);
  if (how == HostAlloc::PlatformFixed || how == HostAlloc::PlatformMovable) {
    EXPECT_FALSE(gm::Unlock(cap.hContainer));  // the source's lock was dropped again
  }
  // A value the source does not have is refused from the same container; a count of
  // transfers is taken whatever it is, its value not used.
  const bool anyTaken = setting.cap == CAP_XFERCOUNT;
  TW_ONEVALUE other{setting.itemType, anyTaken ? 0u : 7u};
  if (how == HostAlloc::PlatformMovable) {
    std::memcpy(gm::Lock(cap.hContainer), &other, sizeof other);
    gm::Unlock(cap.hContainer);
  } else {
    std::memcpy(cap.hContainer, &other, sizeof other);
  }
  EXPECT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), anyTaken ? TWRC_SUCCESS : TWRC_FAILURE);
  EXPECT_EQ(Condition(), anyTaken ? TWCC_SUCCESS : TWCC_BADVALUE);
  FreeContainer(how, cap.hContainer);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, TwainSetting,
    ::testing::Combine(::testing::Values(SettingCase{"XferCountAny", CAP_XFERCOUNT, TWTY_INT16, 0xFFFFFFFF},
                                         SettingCase{"PixelTypeRgb", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB},
                                         SettingCase{"XferMechMemory", ICAP_XFERMECH, TWTY_UINT16,
                                                     TWSX_MEMORY}),
                       ::testing::Values(HostAlloc::Calloc, HostAlloc::Malloc, HostAlloc::PlatformFixed,
                                         HostAlloc::PlatformMovable, HostAlloc::SourceContainer)),
    [](const ::testing::TestParamInfo<TwainSetting::ParamType> &p) {
      return std::string(std::get<0>(p.param).name) + "_" + kHostAllocNames[int(std::get<1>(p.param))];
    });

// A host that asks for the pixel type over and over and frees every container with
// free(), as hosts on this platform free what a source hands them: the heap stays whole
// and every container is a fresh, complete one.
TEST_F(TwainHost, ContainersFreedByTheHostLeaveTheHeapWhole) {
  Load(false);
  Open();
  for (int round = 0; round < 64; ++round) {
    SCOPED_TRACE(round);
    TW_CAPABILITY cap{};
    cap.Cap = ICAP_PIXELTYPE;
    ASSERT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS);
    ASSERT_NE(TW_HANDLE(cap.hContainer), nullptr);
    const auto *e = static_cast<const TW_ENUMERATION *>(cap.hContainer);
    EXPECT_EQ(+e->NumItems, 1u);
    TW_UINT16 item;
    std::memcpy(&item, e->ItemList, sizeof item);
    EXPECT_EQ(item, TWPT_RGB);
    std::free(cap.hContainer);
    // Other allocations of the host between the rounds.
    void *other = std::malloc(22);
    std::memset(other, 0x5A, 22);
    std::free(other);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Triplets, TwainCapability,
    ::testing::Values(
        CapabilityCase{"GetPixelType", MSG_GET, ICAP_PIXELTYPE, TWRC_SUCCESS, TWPT_RGB, 22},
        CapabilityCase{"GetUnitsFails", MSG_GET, ICAP_UNITS, TWRC_FAILURE, 0, 0},
        CapabilityCase{"GetXferMechFails", MSG_GET, ICAP_XFERMECH, TWRC_FAILURE, 0, 0},
        // The transfer count is set, never read back: neither message serves it.
        CapabilityCase{"GetXferCountFails", MSG_GET, CAP_XFERCOUNT, TWRC_FAILURE, 0, 0, TWON_ONEVALUE,
                       TWTY_UINT16, TWCC_BADCAP},
        CapabilityCase{"CurrentXferCountFails", MSG_GETCURRENT, CAP_XFERCOUNT, TWRC_FAILURE, 0, 0,
                       TWON_ONEVALUE, TWTY_UINT16, TWCC_BADCAP},
        CapabilityCase{"CurrentPixelType", MSG_GETCURRENT, ICAP_PIXELTYPE, TWRC_SUCCESS, TWPT_RGB, 22},
        CapabilityCase{"CurrentUnits", MSG_GETCURRENT, ICAP_UNITS, TWRC_SUCCESS, TWUN_PIXELS, 22},
        CapabilityCase{"CurrentXferMech", MSG_GETCURRENT, ICAP_XFERMECH, TWRC_SUCCESS, TWSX_MEMORY, 24},
        CapabilityCase{"CurrentCompressionFails", MSG_GETCURRENT, ICAP_COMPRESSION, TWRC_FAILURE, 0, 0},
        CapabilityCase{"SetXferCountAny", MSG_SET, CAP_XFERCOUNT, TWRC_SUCCESS, 0xFFFF, 0, TWON_ONEVALUE,
                       TWTY_INT16},
        CapabilityCase{"SetXferCountOne", MSG_SET, CAP_XFERCOUNT, TWRC_SUCCESS, 1, 0, TWON_ONEVALUE,
                       TWTY_INT16},
        // Any count is taken, its value not used: none, or below "as many as there are" (-1).
        CapabilityCase{"SetXferCountNone", MSG_SET, CAP_XFERCOUNT, TWRC_SUCCESS, 0, 0, TWON_ONEVALUE,
                       TWTY_INT16},
        CapabilityCase{"SetXferCountMinusTwo", MSG_SET, CAP_XFERCOUNT, TWRC_SUCCESS, 0xFFFE, 0, TWON_ONEVALUE,
                       TWTY_INT16},
        CapabilityCase{"SetXferCountLowest", MSG_SET, CAP_XFERCOUNT, TWRC_SUCCESS, 0x8000, 0, TWON_ONEVALUE,
                       TWTY_INT16},
        CapabilityCase{"SetXferCountAsUnsigned", MSG_SET, CAP_XFERCOUNT, TWRC_FAILURE, 1, 0, TWON_ONEVALUE,
                       TWTY_UINT16, TWCC_BADVALUE},
        CapabilityCase{"SetPixelType", MSG_SET, ICAP_PIXELTYPE, TWRC_SUCCESS, TWPT_RGB, 0},
        CapabilityCase{"SetPixelTypeGrey", MSG_SET, ICAP_PIXELTYPE, TWRC_FAILURE, 1, 0, TWON_ONEVALUE,
                       TWTY_UINT16, TWCC_BADVALUE},
        CapabilityCase{"SetPixelTypeAsRange", MSG_SET, ICAP_PIXELTYPE, TWRC_FAILURE, TWPT_RGB, 0, TWON_RANGE,
                       TWTY_UINT16, TWCC_BADVALUE},
        // A container the host left out, or one shorter than its one value.
        CapabilityCase{"SetPixelTypeWithoutContainer", MSG_SET, ICAP_PIXELTYPE, TWRC_FAILURE, TWPT_RGB, 0,
                       TWON_ONEVALUE, TWTY_UINT16, TWCC_BADVALUE, 0},
        CapabilityCase{"SetPixelTypeShortContainer", MSG_SET, ICAP_PIXELTYPE, TWRC_FAILURE, TWPT_RGB, 0,
                       TWON_ONEVALUE, TWTY_UINT16, TWCC_BADVALUE, 4, true},
        CapabilityCase{"SetXferMech", MSG_SET, ICAP_XFERMECH, TWRC_SUCCESS, TWSX_MEMORY, 0},
        CapabilityCase{"SetXferMechNative", MSG_SET, ICAP_XFERMECH, TWRC_FAILURE, TWSX_NATIVE, 0,
                       TWON_ONEVALUE, TWTY_UINT16, TWCC_BADVALUE},
        CapabilityCase{"SetUnitsFails", MSG_SET, ICAP_UNITS, TWRC_FAILURE, TWUN_PIXELS, 0, TWON_ONEVALUE,
                       TWTY_UINT16, TWCC_BADCAP},
        CapabilityCase{"GetDefaultFails", MSG_GETDEFAULT, ICAP_PIXELTYPE, TWRC_FAILURE, 0, 0},
        CapabilityCase{"ResetFails", MSG_RESET, ICAP_PIXELTYPE, TWRC_FAILURE, 0, 0}),
    [](const ::testing::TestParamInfo<CapabilityCase> &p) { return std::string(p.param.name); });

// After a failed triplet DAT_STATUS tells the host why; a triplet that succeeds clears
// the condition again.
struct FailureCase {
  const char *name;
  TW_UINT32 group;
  TW_UINT16 dat, msg;
  TW_UINT16 cap;  // for DAT_CAPABILITY
  TW_UINT16 condition;
};
void PrintTo(const FailureCase &c, std::ostream *os) {
  *os << c.name;
}

class TwainFailureStatus : public TwainHost, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TwainFailureStatus, StatusGivesTheConditionOfTheFailure) {
  const FailureCase &c = GetParam();
  Load(false);
  Open();
  TW_CAPABILITY cap{};
  cap.Cap = c.cap;
  TW_IMAGEMEMXFER xfer{};
  TW_PENDINGXFERS pending{};
  void *data = c.dat == DAT_CAPABILITY     ? static_cast<void *>(&cap)
               : c.dat == DAT_IMAGEMEMXFER ? static_cast<void *>(&xfer)
                                           : static_cast<void *>(&pending);
  ASSERT_EQ(Call(c.group, c.dat, c.msg, data), TWRC_FAILURE);
  TW_STATUS status{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, c.condition);

  ASSERT_EQ(Call(c.group, c.dat, c.msg, data), TWRC_FAILURE);
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  status.ConditionCode = 77;
  ASSERT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_SUCCESS) << "the triplet after the failure succeeded";
}

INSTANTIATE_TEST_SUITE_P(
    Triplets, TwainFailureStatus,
    ::testing::Values(
        FailureCase{"UnknownControlDat", DG_CONTROL, 0x0099, MSG_GET, 0, TWCC_BADPROTOCOL},
        FailureCase{"UnknownGroup", 0x0004, DAT_PENDINGXFERS, MSG_GET, 0, TWCC_BADPROTOCOL},
        FailureCase{"UnknownMessage", DG_CONTROL, DAT_PENDINGXFERS, MSG_SET, 0, TWCC_BADPROTOCOL},
        FailureCase{"CapabilityNotOffered", DG_CONTROL, DAT_CAPABILITY, MSG_GET, ICAP_UNITS, TWCC_BADCAP},
        FailureCase{"SetRefused", DG_CONTROL, DAT_CAPABILITY, MSG_SET, ICAP_UNITS, TWCC_BADCAP},
        FailureCase{"TransferBeforeAnImage", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, 0, TWCC_SEQERROR}),
    [](const ::testing::TestParamInfo<FailureCase> &p) { return std::string(p.param.name); });

TEST_F(TwainHost, StatusAfterANullDataBlockIsABadValue) {
  Load(false);
  Open();
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, nullptr), TWRC_FAILURE);
  TW_STATUS status{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_BADVALUE);
}

TEST_F(TwainHost, PendingStatusAndUserInterface) {
  Load(false);
  Open();
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 1);
  pending.Count = 5;
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_SET, &pending), TWRC_FAILURE);
  EXPECT_EQ(pending.Count, 5);

  TW_STATUS status{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_BADPROTOCOL) << "why the MSG_SET failed";
  status.ConditionCode = 9;
  EXPECT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_SUCCESS) << "reported once";

  TW_USERINTERFACE ui{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui), TWRC_SUCCESS);
  EXPECT_FALSE(fs::exists(m_work / "image_ok.tmp"));
  Enable();
  EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_TRUE(fs::exists(m_work / "image_ok.tmp"));
  EXPECT_EQ(fs::file_size(m_work / "image_ok.tmp"), 0u);
}

TEST_F(TwainHost, SetupBeforeAnImageAndUnknownTripletsFail) {
  Load(false);
  Open();
  TW_SETUPMEMXFER setup{1, 2, 3};
  EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(+setup.Preferred, 0u);

  uint8_t scratch[64] = {};
  struct Triplet {
    TW_UINT32 group;
    TW_UINT16 dat, msg;
  };
  for (const Triplet &t :
       {Triplet{DG_CONTROL, DAT_PARENT, MSG_OPENDSM}, Triplet{DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET},
        Triplet{DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT}, Triplet{DG_CONTROL, DAT_EVENT, MSG_GET},
        Triplet{DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET}, Triplet{DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET},
        Triplet{DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET}, Triplet{DG_IMAGE, DAT_IMAGEINFO, MSG_SET},
        Triplet{0x0004, DAT_CAPABILITY, MSG_GET}}) {
    std::memset(scratch, 0x5A, sizeof scratch);
    EXPECT_EQ(Call(t.group, t.dat, t.msg, scratch), TWRC_FAILURE) << t.group << "/" << t.dat << "/" << t.msg;
    EXPECT_EQ(scratch[0], 0x5A);
  }
  // A memory transfer with no image waiting has nothing to send either.
  TW_IMAGEMEMXFER xfer{};
  xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 64, scratch};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
}

// ---- The TWAIN states --------------------------------------------------------------

// A triplet the source's state does not take fails with a sequence error and changes
// nothing: before the open only the identity is answered, an open or a close comes once,
// an enabled source is disabled before it closes, capabilities are set before enabling,
// and image information, transfers and their end come once a transfer is ready.
TEST_F(TwainHost, TripletsOutOfOrderFailWithASequenceError) {
  Load();
  TW_CAPABILITY cap{};
  cap.Cap = ICAP_PIXELTYPE;
  TW_USERINTERFACE ui{};
  TW_EVENT event{};
  TW_PENDINGXFERS pending{};
  TW_IMAGEINFO info{};
  TW_SETUPMEMXFER setup{};
  TW_IDENTITY ds{};
  ds.Id = 5;
  const auto outOfOrder = [&](const char *what, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void *data) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Call(group, dat, msg, data), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
  };
  // Not opened.
  outOfOrder("capability before the open", DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
  EXPECT_EQ(TW_HANDLE(cap.hContainer), nullptr);
  outOfOrder("enable before the open", DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  outOfOrder("event before the open", DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
  outOfOrder("pending transfers before the open", DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending);
  outOfOrder("close before the open", DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
  EXPECT_FALSE(fs::exists(m_root / "started.txt")) << "the program was started before the open";
  // Opened.
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds), TWRC_SUCCESS);
  outOfOrder("a second open", DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds);
  outOfOrder("disable before enabling", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  outOfOrder("image information before an image", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
  outOfOrder("end of a transfer before one", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  // Enabled.
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  outOfOrder("a second enable", DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  cap.ConType = TWON_ONEVALUE;
  cap.hContainer = NewOneValue(HostAlloc::Calloc, TWTY_UINT16, TWPT_RGB);
  outOfOrder("a setting while enabled", DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
  std::free(cap.hContainer);
  outOfOrder("close while enabled", DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
  // Back in order: disabled, closed, and a second close is out of order again.
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
  outOfOrder("a second close", DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
  // The identity is answered in every state.
  TW_IDENTITY id{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "TavroScope");
}

// ---- The native transfer ----------------------------------------------------------------

// A bitmap file: file header, info header, colour table and rows padded to 4 bytes.
std::vector<uint8_t> BitmapFile(int32_t width, int32_t height, uint16_t bitCount, uint32_t colors,
                                size_t bitsBytes) {
  std::vector<uint8_t> b;
  auto le = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  const uint32_t offBits = 14 + 40 + colors * 4;
  b.push_back('B');
  b.push_back('M');
  le(uint32_t(offBits + bitsBytes), 4);
  le(0, 4);
  le(offBits, 4);
  le(40, 4);
  le(uint32_t(width), 4);
  le(uint32_t(height), 4);
  le(1, 2);
  le(bitCount, 2);
  le(0, 4);  // uncompressed
  le(uint32_t(bitsBytes), 4);
  le(2835, 4);
  le(2835, 4);
  le(colors, 4);
  le(0, 4);
  for (uint32_t i = 0; i < colors * 4 + bitsBytes; ++i) b.push_back(uint8_t(i * 5 + 1));
  return b;
}

struct NativeCase {
  const char *name;
  std::vector<uint8_t> file;  // empty: no file
  bool handed;                // a bitmap comes back
};
void PrintTo(const NativeCase &c, std::ostream *os) {
  *os << c.name;
}

class TwainNative : public TwainHost, public ::testing::WithParamInterface<NativeCase> {};

TEST_P(TwainNative, HandsTheBitmapAsMovableMemory) {
  const NativeCase &c = GetParam();
  if (!c.file.empty()) {
    fs::create_directories(m_root / "system");
    WriteFile(m_root / "system" / "photo.bmp", c.file);
  }
  // The native transfer comes, as any transfer, once an image is ready.
  StageImage({1, 1, 1, 300}, Pixels(1, 1, 1));
  Load();
  OpenAndEnable();
  ASSERT_TRUE(WaitXferReady());
  TW_HANDLE bitmap = reinterpret_cast<TW_HANDLE>(uintptr_t(0x5A5A));
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap), TWRC_XFERDONE);
  TW_PENDINGXFERS pending{};
  pending.Count = 5;
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0);
  if (!c.handed) {
    EXPECT_EQ(bitmap, nullptr);
    return;
  }
  ASSERT_NE(bitmap, nullptr);
  EXPECT_FALSE(gm::IsFixed(bitmap));
  ASSERT_EQ(gm::Size(bitmap), c.file.size() - 14);
  const auto *dib = static_cast<const uint8_t *>(gm::Lock(bitmap));
  ASSERT_NE(dib, nullptr);
  EXPECT_TRUE(std::equal(c.file.begin() + 14, c.file.end(), dib));  // without the file header
  EXPECT_TRUE(gm::Unlock(bitmap));
  EXPECT_TRUE(gm::Free(bitmap));  // the host owns it
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, TwainNative,
    ::testing::Values(NativeCase{"NoFile", {}, false},
                      NativeCase{"Rgb24_3x2", BitmapFile(3, 2, 24, 0, 2 * 12), true},
                      NativeCase{"TopDownPalette8", BitmapFile(5, -3, 8, 256, 3 * 8), true},
                      NativeCase{"RowsMissing", BitmapFile(3, 2, 24, 0, 12 + 11), false},
                      NativeCase{"HeightClaimsGigabytes", BitmapFile(4, 0x7FFFFFFF, 24, 0, 12), false},
                      NativeCase{"PaletteMissing", BitmapFile(2, 2, 8, 0, 2 * 4), false},
                      NativeCase{"NotABitmap", std::vector<uint8_t>(80, 'x'), false},
                      NativeCase{"FileHeaderOnly", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0}, false}),
    [](const ::testing::TestParamInfo<NativeCase> &p) { return std::string(p.param.name); });

}  // namespace
