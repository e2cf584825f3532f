// The reference driver library as the main program sees it: loaded with dlopen, reached
// only through ScannerDeviceIO.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dispatchcontract.h"
#include "driverlibrary.h"
#include "scannerdevice.h"
#include "scannerio.h"

namespace fs = std::filesystem;

namespace {

const std::string kLibraryPath = DriverLibrary::StagedPath("ZK58");

// Loads a fresh copy of the library for each test: its state starts as after loading.
class Zk58Library : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<DriverLibrary>(kLibraryPath);
    ASSERT_TRUE(library_->Loaded()) << library_->Error();
    io_ = library_->Entry();
  }
  void TearDown() override { library_.reset(); }
  int Io(int command, void *data) { return io_(command, data); }

  std::unique_ptr<DriverLibrary> library_;
  ScannerDeviceIOFunc io_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// The calibration rule of command 51 and the recent-command list.

struct SequenceCase {
  const char *name;
  std::vector<int> commands;
  int lastResult;  // result of the final command
};

void PrintTo(const SequenceCase &c, std::ostream *os) {
  *os << c.name;
}

// Without a scanner a calibration that runs fails (0); one right after a failed
// calibration runs again and fails as well, never reporting a success it did not have.
// (That a calibration right after a successful one is skipped, the library's simulated
// test shows.)
const SequenceCase kSequences[] = {
    {"FirstCalibrationRuns", {51}, 0},
    {"TwoInARowRepeatTheFailure", {51, 51}, 0},
    {"OneBetweenRepeatsTheFailure", {51, 1, 51}, 0},
    {"TwoBetweenRepeatTheFailure", {51, 1, 1, 51}, 0},
    {"ThreeBetweenCalibrates", {51, 1, 1, 1, 51}, 0},
    {"StoredModelReadsDoNotCount", {51, 1017, 1017, 1017, 51}, 0},
    {"StoredModelWritesDoNotCount", {51, 1018, 1018, 1018, 1018, 51}, 0},
    {"UnhandledCodesCount", {51, 17, 17, 17, 51}, 0},
    {"UnhandledCodeEntersList", {51, 17, 17, 51}, 0},
    {"SkippedCalibrationEntersList", {51, 51, 1, 1, 51}, 0},
    {"CalibrationAfterFourOthers", {51, 51, 1, 1, 1, 51}, 0},
};

class Zk58Sequence : public Zk58Library, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Zk58Sequence, LastResult) {
  const SequenceCase &c = GetParam();
  int result = -1;
  for (int command : c.commands) {
    std::array<uint8_t, 64> block{};
    result = Io(command, block.data());
  }
  EXPECT_EQ(result, c.lastResult);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, Zk58Sequence, ::testing::ValuesIn(kSequences),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Single commands: what each returns and what it leaves in the caller's block.

struct CommandCase {
  const char *name;
  int command;
  std::vector<uint8_t> blockIn;  // the rest of the block is 0xAA
  int result;
  std::vector<uint8_t> blockOut;  // expected leading bytes afterwards
};

void PrintTo(const CommandCase &c, std::ostream *os) {
  *os << c.name;
}

std::vector<uint8_t> Untouched(std::vector<uint8_t> in, size_t n = 12) {
  in.resize(n, 0xAA);
  return in;
}

const CommandCase kCommands[] = {
    {"LoadLibrary", 1, {}, 1, Untouched({})},
    {"FreeLibrary", 2, {}, 1, Untouched({})},
    {"FilmIndexWritesOneAndFails", 12, {0, 0, 0, 0}, 0, {1, 0, 0, 0}},
    {"FocusPositionWritesOne", 15, {0, 0, 0, 0}, 1, {1, 0, 0, 0}},
    {"SetFocusPositionIgnored", 16, {5, 0, 0, 0}, 1, Untouched({5, 0, 0, 0})},
    {"FilmEjectNotSupported", 8, {1, 0}, 0, Untouched({1, 0})},
    {"FilmMoveFrame", 9, {2, 0, 1, 0, 0}, 0, Untouched({2, 0, 1, 0, 0})},
    {"FilmMoveStep", 10, {}, 0, Untouched({})},
    {"FilmMoveCheck", 11, {}, 0, Untouched({})},
    {"FrameCount", 13, {}, 0, Untouched({})},
    {"AutoFocusFixed", 14, {}, 1, Untouched({})},
    {"AutoAlign", 23, {}, 1, Untouched({})},
    {"WorkFolderIgnored", 48, {}, 1, Untouched({})},
    {"LastErrorWithoutTransport", 18, {0xFF, 0xFF, 0xFF, 0xFF}, 1, {0, 0, 0, 0, 0xAA}},
    {"DminAlignmentFixed", 27, {}, 1, {100, 0, 100, 0, 100, 0, 0xAA}},
    {"ScanExposureBeforeScan", 33, {}, 1, {0, 0, 0, 0, 0, 0, 0xAA}},
    {"MultiSample", 25, {12}, 1, Untouched({12})},
    {"MultiExposure", 45, {}, 1, Untouched({})},
    {"FactoryParams",
     3001,
     {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0},
     1,
     Untouched({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0})},
    {"HardwareFlagRawWord", 52, {}, 0, Untouched({})},
    // The int behind the text becomes 0 as a whole; nothing behind the 12 bytes changes.
    {"DriverVersion", 6, {2, 0, 0, 0}, 1, {2, 0, 0, 0, '2', '.', '0', '0', 0, 0, 0, 0, 0xAA}},
    {"FirmwareRevisionBeforeOpen", 6, {1, 0, 0, 0}, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA}},
    {"DriverVersionUnknownWhich", 6, {3, 0, 0, 0}, 0, Untouched({3, 0, 0, 0})},
    {"UnhandledCode17", 17, {}, 0, Untouched({})},
    {"UnhandledNotifyCallback", 2000, {}, 0, Untouched({})},
    {"UnhandledScanDone", 64, {}, 0, Untouched({})},
    {"UnhandledReset", 36, {}, 0, Untouched({})},
    {"UnhandledFirmware2", 53, {}, 0, Untouched({})},
    {"UnhandledDefaultExposure", 63, {}, 0, Untouched({})},
    {"UnhandledCode1024", 1024, {}, 0, Untouched({})},
    // Commands that need the transport fail before an open has created it.
    {"StoredModelCodeNeedsTransport", 1017, {}, 0, Untouched({})},
    // The status answer is cleared before the scanner is asked.
    {"StatusNeedsTransport", 21, {0x2F, 0, 0, 0}, 0, Untouched({0x2F, 0, 0, 0, 0, 0, 0, 0})},
    {"OpenNeedsTransport", 5, {}, 0, Untouched({})},
    {"ScanCounterNeedsTransport", 1010, {0, 0, 0, 0}, 0, Untouched({0, 0, 0, 0})},
    {"VendorE804NeedsTransport", 46, {}, 0, Untouched({})},
};

class Zk58Command : public Zk58Library, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Zk58Command, ResultAndBlock) {
  const CommandCase &c = GetParam();
  // Room for the largest block of these commands (the open's 65-byte descriptor).
  std::array<uint8_t, sizeof(ScannerDescriptor)> block;
  block.fill(0xAA);
  std::copy(c.blockIn.begin(), c.blockIn.end(), block.begin());
  EXPECT_EQ(Io(c.command, block.data()), c.result);
  std::vector<uint8_t> lead(block.begin(), block.begin() + c.blockOut.size());
  EXPECT_EQ(lead, c.blockOut);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, Zk58Command, ::testing::ValuesIn(kCommands),
                         [](const auto &info) { return std::string(info.param.name); });

// A command whose block is missing fails instead of faulting in the library.
TEST_F(Zk58Library, MissingBlockFails) {
  for (int command : {6, 12, 15, 16, 18, 19, 25, 27, 33, 35, 24, 3001}) {
    EXPECT_EQ(Io(command, nullptr), 0) << command;
  }
  // Commands that take no block still answer.
  EXPECT_EQ(Io(1, nullptr), 1);
  EXPECT_EQ(Io(47, nullptr), 1);
}

// Command 19 hands the scan parameters to the scan, which fails without a scanner; the
// caller's block is not written back.
TEST_F(Zk58Library, LegacyScanLeavesBlock) {
  std::vector<uint8_t> params(kScanParamsSize, 0x11);
  std::vector<uint8_t> before = params;
  EXPECT_EQ(Io(ID_ScanLegacy, params.data()), 0);
  EXPECT_EQ(params, before);
}

// ---------------------------------------------------------------------------------------
// Capability flags and the served model codes.

TEST_F(Zk58Library, FunctionInfoWithoutScanner) {
  FunctionInfoBlock block;
  std::memset(&block, 0xAA, sizeof block);
  block.length = 19;
  ASSERT_EQ(Io(ID_GetFunctionInfo, &block), 1);
  const uint8_t expected[18] = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(block.flags, expected, 18));
}

TEST_F(Zk58Library, FunctionInfoShortLength) {
  FunctionInfoBlock block;
  std::memset(&block, 0xAA, sizeof block);
  block.length = 10;
  ASSERT_EQ(Io(ID_GetFunctionInfo, &block), 1);
  const uint8_t expected[9] = {1, 0, 0, 1, 0, 0, 0, 1, 0};
  EXPECT_EQ(0, std::memcmp(block.flags, expected, 9));
  for (int i = 9; i < 18; ++i) EXPECT_EQ(block.flags[i], 0xAA) << "byte " << i + 1;
}

struct ModelListCase {
  const char *name;
  uint8_t length;
  std::string expected;  // bytes the buffer holds afterwards (rest 0)
};

void PrintTo(const ModelListCase &c, std::ostream *os) {
  *os << c.name;
}

const ModelListCase kModelLists[] = {
    {"FullList", 19, std::string("\\ZVTSRMGFCBA@=<60.", 18)},
    {"CutToTen", 10, "\\ZVTSRMGFC"},
    {"LengthZero", 0, ""},
    {"LargerBuffer", 40, std::string("\\ZVTSRMGFCBA@=<60.", 18)},
};

class Zk58ModelList : public Zk58Library, public ::testing::WithParamInterface<ModelListCase> {};

TEST_P(Zk58ModelList, NoScannerAttached) {
  const ModelListCase &c = GetParam();
  std::vector<char> buffer(48, 'x');
  ModelCodeListRequest req{buffer.data(), c.length};
  ASSERT_EQ(Io(ID_GetModelCodes, &req), 1);
  std::string expected = c.expected;
  expected.resize(c.length, '\0');
  EXPECT_EQ(std::string(buffer.data(), c.length), expected);
  for (size_t i = c.length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << i;
}

INSTANTIATE_TEST_SUITE_P(Dispatch, Zk58ModelList, ::testing::ValuesIn(kModelLists),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The model log folder (command 47).

TEST_F(Zk58Library, LogFolderStartsModelLog) {
  fs::path dir = fs::temp_directory_path() / ("zk58_log_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string folder = dir.string() + "/";
  ASSERT_EQ(Io(ID_SetLogFolder, folder.data()), 1);
  std::ifstream in(dir / "ZJ_LOG.TXT");
  ASSERT_TRUE(in.good());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "Without HW ID , will do dark calibration .\n");
  // Turning the log off keeps working; a folder that cannot be written still succeeds.
  EXPECT_EQ(Io(ID_SetLogFolder, nullptr), 1);
  std::string missing = (dir / "no" / "such" / "folder").string() + "/";
  EXPECT_EQ(Io(ID_SetLogFolder, missing.data()), 1);
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------
// Concurrent callers: every call is answered, none is lost or mixed with another.

TEST_F(Zk58Library, ConcurrentCallersAllAnswered) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        uint8_t block[12] = {2, 0, 0, 0};
        if (io_(ID_GetDriverVersion, block) != 1 || std::memcmp(block + 4, "2.00", 5) != 0) ++wrong;
        int32_t pos = 0;
        if (io_(ID_GetFocusPosition, &pos) != 1 || pos != 1) ++wrong;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Descriptors of this process open on a file.
int OpenCount(const fs::path &file) {
  int count = 0;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(entry.path(), lec) == file) ++count;
  }
  return count;
}

// A second caller waits while a command runs. The slow command is a model log start
// (47) whose log file is a pipe the test has filled: its write blocks inside the driver
// until the test drains the pipe.
TEST_F(Zk58Library, SecondCallerWaitsForRunningCommand) {
  fs::path dir = fs::temp_directory_path() / ("zk58_pipe_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path log = dir / "ZJ_LOG.TXT";
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  int fd = open(log.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  char chunk[4096];
  std::memset(chunk, 'x', sizeof chunk);
  while (write(fd, chunk, sizeof chunk) > 0) {
  }
  for (;;) {  // fill the last bytes too
    if (write(fd, chunk, 1) != 1) break;
  }

  std::atomic<int> firstDone{0}, secondDone{0};
  std::atomic<bool> secondBeforeFirst{false};
  std::string folder = dir.string() + "/";
  std::thread first([&] {
    io_(ID_SetLogFolder, folder.data());
    firstDone = 1;
  });
  // The first caller is inside the driver once the driver holds the pipe open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (OpenCount(log) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(OpenCount(log), 2);
  std::thread second([&] {
    uint8_t block[12] = {2, 0, 0, 0};
    io_(ID_GetDriverVersion, block);
    // The first command has ended when the driver no longer holds the pipe.
    if (OpenCount(log) != 1) secondBeforeFirst = true;
    secondDone = 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(firstDone.load(), 0);
  EXPECT_EQ(secondDone.load(), 0) << "the second caller ran beside the first";

  // Drain the pipe: the first command ends, then the second one runs.
  fcntl(fd, F_SETFL, 0);
  while (!firstDone) {
    char sink[4096];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0 && read(fd, sink, sizeof sink) <= 0) break;
  }
  first.join();
  second.join();
  EXPECT_FALSE(secondBeforeFirst);
  EXPECT_EQ(secondDone.load(), 1);
  close(fd);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The library exports its entry and nothing else of the project.
TEST(Zk58Exports, OnlyTheEntry) {
  EXPECT_EQ(DefinedDynamicSymbols(kLibraryPath), std::vector<std::string>{"ScannerDeviceIO"});
}

}  // namespace

namespace {

using tavrotest::ContractRows;
using tavrotest::DispatchContractRow;
using tavrotest::DispatchContractUnserved;

INSTANTIATE_TEST_SUITE_P(ZK58, DispatchContractRow, ::testing::ValuesIn(ContractRows("ZK58", kZK58Commands)),
                         tavrotest::ContractRowName);
INSTANTIATE_TEST_SUITE_P(ZK58, DispatchContractUnserved,
                         ::testing::Values(tavrotest::UnservedSet{"ZK58",
                                                                  tavrotest::UnservedCodes(kZK58Commands)}),
                         [](const auto &) { return std::string("every"); });

}  // namespace

namespace {

// The reference command set, row for row.
TEST(Zk58CommandSet, ServesExactlyItsCodes) {
  const std::vector<int> expected = {
      1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16,   18,
      19,   20,   21,   22,   23,   24,   25,   26,   27,   32,   33,   35,   45,   46,   47,   48,   49,
      50,   51,   52,   1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014,
      1015, 1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023, 1025, 1026, 1027, 1030, 1031, 1034, 1035, 3001};
  EXPECT_EQ(tavrotest::SortedCodes(kZK58Commands), expected);
}

using tavrotest::DispatchContractValue;
using tavrotest::ValueRow;

INSTANTIATE_TEST_SUITE_P(
    ZK58, DispatchContractValue,
    ::testing::Values(ValueRow{"ZK58", ID_SetFocusPosition, 4}, ValueRow{"ZK58", ID_SetMultiSample, 1},
                      ValueRow{"ZK58", ID_SetStoredModelCode, 2}, ValueRow{"ZK58", ID_SetOptionWord, 2},
                      ValueRow{"ZK58", ID_SetScanCounter, 4}, ValueRow{"ZK58", ID_SetWordF5, 2}),
    tavrotest::ValueRowName);

}  // namespace
