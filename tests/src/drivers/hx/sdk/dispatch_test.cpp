// The HX driver library as the main program sees it: loaded with dlopen, reached only
// through ScannerDeviceIO.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dispatchcontract.h"
#include "driverlibrary.h"
#include "scannerdriver.h"
#include "scannerio.h"

namespace {

// Loads the library for each test.
class HxLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<DriverLibrary>(DriverLibrary::StagedPath("HXSDK"));
    ASSERT_TRUE(library_->Loaded()) << library_->Error();
  }
  void TearDown() override { library_.reset(); }
  int Io(int command, void *data) { return library_->Io(command, data); }

  std::unique_ptr<DriverLibrary> library_;
};

// A block larger than any command's, filled with a pattern, to see what a command writes.
struct Pattern {
  std::array<uint8_t, 512> bytes;
  Pattern() {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
  }
  bool Untouched() const { return *this == Pattern(); }
  bool operator==(const Pattern &o) const { return bytes == o.bytes; }
};

// ---------------------------------------------------------------------------------------
// Commands answered at once, and codes the library does not serve.

struct FixedCase {
  const char *name;
  int command;
  int result;
};
void PrintTo(const FixedCase &c, std::ostream *os) {
  *os << c.name;
}

class HxFixedAnswer : public HxLibrary, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(HxFixedAnswer, AnswersAndLeavesBlockAlone) {
  Pattern block;
  EXPECT_EQ(Io(GetParam().command, block.bytes.data()), GetParam().result);
  EXPECT_TRUE(block.Untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Constant, HxFixedAnswer,
    ::testing::Values(FixedCase{"LoadLibraryWithoutDevice", 1, 1}, FixedCase{"FreeLibrary", 2, 1},
                      FixedCase{"UpdateFirmware", 7, 1}, FixedCase{"SetMultiSample", 25, 1},
                      FixedCase{"Reserved34", 34, 0}, FixedCase{"Reserved41", 41, 0},
                      FixedCase{"SetWorkFolder", 48, 1}, FixedCase{"SetInfoBlock", 49, 1},
                      FixedCase{"GetInfoBlock", 50, 1}, FixedCase{"ReadCalibrationInfo", 1002, 1},
                      FixedCase{"GetCounter2", 1011, 1}, FixedCase{"GetCounter3", 1012, 1},
                      FixedCase{"LoadCalibrationFiles", 1020, 0}, FixedCase{"SetParamBlock10", 1022, 1},
                      FixedCase{"GetParamBlock10", 1023, 1}, FixedCase{"MotorMoveEx", 1032, 1}),
    [](const auto &info) { return std::string(info.param.name); });

std::vector<FixedCase> UnservedCases() {
  std::vector<FixedCase> cases;
  for (int c :
       {0,    28,   29,   30,   31,   37,   39,   40,   42,   43,   44,   45,   52,   53,
        54,   55,   56,   57,   58,   59,   60,   61,   62,   66,   1000, 1007, 1019, 1024,
        1026, 1027, 1028, 1029, 1031, 1033, 1034, 1035, 1037, 1999, 2001, 3001, -1,   -2147483647 - 1})
    cases.push_back(FixedCase{"", c, 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Unserved, HxFixedAnswer, ::testing::ValuesIn(UnservedCases()), [](const auto &info) {
  const int c = info.param.command;
  return (c < 0 ? "minus" : "code") + std::to_string(c < 0 ? -(int64_t)c : c);
});

TEST_F(HxLibrary, DefaultExposureIs1500ForEachChannel) {
  Pattern block;
  ASSERT_EQ(Io(ID_GetDefaultExposure, block.bytes.data()), 1);
  uint16_t exposure[3];
  std::memcpy(exposure, block.bytes.data(), sizeof exposure);
  EXPECT_EQ(exposure[0], 1500);
  EXPECT_EQ(exposure[1], 1500);
  EXPECT_EQ(exposure[2], 1500);
  // Nothing behind the three values is written.
  Pattern expected;
  EXPECT_TRUE(std::equal(block.bytes.begin() + 6, block.bytes.end(), expected.bytes.begin() + 6));
}

TEST_F(HxLibrary, LastErrorIsZeroBeforeAnyDevice) {
  int32_t code = -5;
  EXPECT_EQ(Io(ID_GetLastError, &code), 1);
  EXPECT_EQ(code, 0);
}

// Commands that read or write their block fail on a null block instead of faulting.
TEST_F(HxLibrary, NullBlockFailsCommandsThatNeedOne) {
  for (int c : {ID_SetMultiSample, ID_SetFocusPosition, ID_SetFilmIndex, ID_SetStoredModelCode,
                ID_SetScanCounter, ID_GetDefaultExposure, ID_GetLastError, ID_ScanLegacy, ID_Scan,
                ID_GetInquiryData, ID_GetFunctionInfo})
    EXPECT_EQ(Io(c, nullptr), 0) << "command " << c;
  // Those that never look at the block still answer.
  for (int c : {ID_LoadLibrary, ID_FreeLibrary, ID_UpdateFirmware, ID_SetWorkFolder, ID_MotorMoveEx})
    EXPECT_EQ(Io(c, nullptr), 1) << "command " << c;
}

// ---------------------------------------------------------------------------------------
// Command 19: the older scan block, without its flags word.

// Two pages: the block ends exactly where a page without access begins, and its own page
// is read-only, so any read beyond the block or any write into it faults.
class GuardedBlock {
 public:
  explicit GuardedBlock(size_t size) : size_(size) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<uint8_t *>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    for (size_t i = 0; i < size_; ++i) data()[i] = static_cast<uint8_t>(i * 7 + 1);
    mprotect(base_, page_, PROT_READ);
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBlock() { munmap(base_, 2 * page_); }
  uint8_t *data() const { return base_ + page_ - size_; }
  bool Unchanged() const {
    for (size_t i = 0; i < size_; ++i)
      if (data()[i] != static_cast<uint8_t>(i * 7 + 1)) return false;
    return true;
  }

 private:
  size_t size_;
  size_t page_ = 0;
  uint8_t *base_ = nullptr;
};

TEST_F(HxLibrary, LegacyScanReadsExactly247BytesAndWritesNone) {
  GuardedBlock block(247);
  // The scan itself is not served yet; the adaptation must neither overrun nor write.
  EXPECT_EQ(Io(ID_ScanLegacy, block.data()), 0);
  EXPECT_TRUE(block.Unchanged());
}

// ---------------------------------------------------------------------------------------
// One command at a time.

// The first caller is held inside the dispatcher: its block lies on a page without
// access, and the fault handler keeps the reading thread waiting until the test lets go.
std::atomic<bool> g_heldInside{false};
std::atomic<bool> g_letGo{false};
uint8_t *g_heldPage = nullptr;
size_t g_pageSize = 0;
struct sigaction g_previous;

void HoldOnFault(int sig, siginfo_t *info, void *) {
  auto *addr = static_cast<uint8_t *>(info->si_addr);
  if (addr < g_heldPage || addr >= g_heldPage + g_pageSize) {
    sigaction(sig, &g_previous, nullptr);
    return;  // the fault repeats with the previous handler
  }
  g_heldInside = true;
  while (!g_letGo) {
    const timespec step{0, 1000000};
    nanosleep(&step, nullptr);
  }
  mprotect(g_heldPage, g_pageSize, PROT_READ | PROT_WRITE);
}

TEST_F(HxLibrary, SecondCallerWaitsUntilTheRunningCommandEnds) {
  g_pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  g_heldPage = static_cast<uint8_t *>(
      mmap(nullptr, g_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(g_heldPage, MAP_FAILED);
  g_heldPage[0] = 4;
  mprotect(g_heldPage, g_pageSize, PROT_NONE);
  struct sigaction hold {};
  hold.sa_sigaction = HoldOnFault;
  hold.sa_flags = SA_SIGINFO;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &hold, &g_previous), 0);

  std::atomic<int> firstResult{-1};
  std::atomic<bool> secondDone{false};
  std::atomic<bool> secondBeforeFirst{false};
  uint16_t exposure[3] = {0, 0, 0};

  // Command 25 reads its byte inside the dispatcher, where the fault holds it.
  std::thread first([&] { firstResult = Io(ID_SetMultiSample, g_heldPage); });
  while (!g_heldInside) std::this_thread::yield();
  std::thread second([&] {
    const int r = Io(ID_GetDefaultExposure, exposure);
    // The first command can leave the gate only after it is let go; a second command
    // that returns before that ran beside it.
    if (!g_letGo) secondBeforeFirst = true;
    secondDone = r == 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(secondDone) << "the second command ran while the first was inside";
  EXPECT_EQ(exposure[0], 0);

  g_letGo = true;
  first.join();
  second.join();
  sigaction(SIGSEGV, &g_previous, nullptr);
  munmap(g_heldPage, g_pageSize);

  EXPECT_EQ(firstResult, 1);
  EXPECT_TRUE(secondDone);
  EXPECT_FALSE(secondBeforeFirst);
  EXPECT_EQ(exposure[2], 1500);
}

TEST_F(HxLibrary, ConcurrentCallersAllAnswered) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        uint16_t e[3] = {0, 0, 0};
        if (Io(ID_GetDefaultExposure, e) == 1 && e[0] == 1500 && Io(ID_Reserved34, e) == 0) ++good;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(good, 800);
}

// ---------------------------------------------------------------------------------------
// The built library.

TEST(HxStagedLibrary, ExportsOnlyTheEntryUnderEveryName) {
  for (const char *name : {"HXSDK", "HXZM41QK", "HXZT71", "HX66", "HXZM41V", "HXZK58"}) {
    const std::string path = DriverLibrary::StagedPath(name);
    EXPECT_EQ(DefinedDynamicSymbols(path), std::vector<std::string>{"ScannerDeviceIO"}) << path;
    DriverLibrary library(path);
    ASSERT_TRUE(library.Loaded()) << library.Error();
    uint16_t e[3] = {0, 0, 0};
    EXPECT_EQ(library.Io(ID_GetDefaultExposure, e), 1) << path;
    EXPECT_EQ(e[1], 1500) << path;
  }
}

}  // namespace

namespace {

using tavrotest::ContractRows;
using tavrotest::DispatchContractRow;
using tavrotest::DispatchContractUnserved;

INSTANTIATE_TEST_SUITE_P(HXSDK, DispatchContractRow, ::testing::ValuesIn(ContractRows("HXSDK", kHXCommands)),
                         tavrotest::ContractRowName);
INSTANTIATE_TEST_SUITE_P(HXSDK, DispatchContractUnserved,
                         ::testing::Values(tavrotest::UnservedSet{"HXSDK",
                                                                  tavrotest::UnservedCodes(kHXCommands)}),
                         [](const auto &) { return std::string("every"); });

}  // namespace
