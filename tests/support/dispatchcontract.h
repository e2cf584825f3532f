// What every driver library's dispatcher promises, checked through the built library
// against the library's own command table: a code without a row answers 0 and leaves the
// block alone; a row that reads or writes the block refuses a null block with 0; a row
// that takes no block answers a null block without touching memory; a code whose handler
// takes a value reads exactly that value's bytes and writes none. A library's dispatcher
// test includes this header once and instantiates the suites with its table
// (INSTANTIATE_TEST_SUITE_P(<library>, ...)); the value suite where the library unpacks
// values.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "commandtable.h"
#include "driverlibrary.h"

namespace tavrotest {

struct ContractRow {
  std::string library;  // staged name
  int code;
  bool usesBlock;
};
inline void PrintTo(const ContractRow &r, std::ostream *os) {
  *os << r.library << " command " << r.code;
}

template <typename Device>
std::vector<ContractRow> ContractRows(const std::string &library, CommandTable<Device> table) {
  std::vector<ContractRow> rows;
  for (const CommandRow<Device> &row : table) rows.push_back({library, row.code, row.usesBlock});
  return rows;
}

// The codes a library serves, in ascending order.
template <typename Device>
std::vector<int> SortedCodes(CommandTable<Device> table) {
  std::vector<int> codes;
  for (const CommandRow<Device> &row : table) codes.push_back(row.code);
  std::sort(codes.begin(), codes.end());
  return codes;
}

// The codes a library does not serve among every code up to 3100 and the extremes.
template <typename Device>
std::vector<int> UnservedCodes(CommandTable<Device> table) {
  std::vector<int> codes = {INT_MIN, INT_MIN + 1, -2, -1, 4000, 65536, INT_MAX};
  for (int c = 0; c <= 3100; ++c) codes.push_back(c);
  codes.erase(std::remove_if(codes.begin(), codes.end(), [&](int c) { return FindCommand(table, c); }),
              codes.end());
  return codes;
}

struct UnservedSet {
  std::string library;
  std::vector<int> codes;
};
inline void PrintTo(const UnservedSet &s, std::ostream *os) {
  *os << s.library << ", " << s.codes.size() << " codes";
}

inline std::string ContractRowName(const ::testing::TestParamInfo<ContractRow> &info) {
  return "code" + std::to_string(info.param.code);
}

// Each case loads a fresh copy of the library.
class DispatchContractRow : public ::testing::TestWithParam<ContractRow> {
 protected:
  void SetUp() override {
    library_ = std::make_unique<DriverLibrary>(DriverLibrary::StagedPath(GetParam().library));
    ASSERT_TRUE(library_->Loaded()) << library_->Error();
  }
  std::unique_ptr<DriverLibrary> library_;
};

TEST_P(DispatchContractRow, NullBlockIsRefusedOrNeverTouched) {
  const ContractRow &row = GetParam();
  const int result = library_->Io(row.code, nullptr);
  if (row.usesBlock) {
    EXPECT_EQ(result, 0) << "a command that needs its block ran without one";
  }
  // A row without a block has answered without faulting on the null pointer.
}

class DispatchContractUnserved : public ::testing::TestWithParam<UnservedSet> {};

TEST_P(DispatchContractUnserved, AnswerZeroAndLeaveTheBlock) {
  const UnservedSet &set = GetParam();
  DriverLibrary library(DriverLibrary::StagedPath(set.library));
  ASSERT_TRUE(library.Loaded()) << library.Error();
  std::array<uint8_t, 512> block;
  for (int code : set.codes) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xA5 ^ i);
    const std::array<uint8_t, 512> before = block;
    EXPECT_EQ(library.Io(code, block.data()), 0) << "command " << code;
    EXPECT_EQ(block, before) << "command " << code << " wrote into the block";
  }
}

// A code whose dispatcher passes the handler a value read from the block, and the
// value's width in bytes.
struct ValueRow {
  std::string library;  // staged name
  int code;
  size_t width;
};
inline void PrintTo(const ValueRow &r, std::ostream *os) {
  *os << r.library << " command " << r.code << " (" << r.width << " bytes)";
}
inline std::string ValueRowName(const ::testing::TestParamInfo<ValueRow> &info) {
  return "code" + std::to_string(info.param.code);
}

// Two pages, the second one inaccessible: a block placed at the end of the first page
// faults on any read or write past its last byte.
class GuardedBlock {
 public:
  GuardedBlock() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    if (base_) mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBlock() {
    if (base_) munmap(base_, 2 * page_);
  }
  GuardedBlock(const GuardedBlock &) = delete;
  GuardedBlock &operator=(const GuardedBlock &) = delete;
  bool Ready() const { return base_ != nullptr; }
  // The first page, filled with a pattern; the block of width bytes is its end.
  uint8_t *Fill(size_t width) {
    for (size_t i = 0; i < page_; ++i) base_[i] = static_cast<uint8_t>(0x5A ^ i);
    return base_ + page_ - width;
  }
  bool Unchanged() const {
    for (size_t i = 0; i < page_; ++i)
      if (base_[i] != static_cast<uint8_t>(0x5A ^ i)) return false;
    return true;
  }

 private:
  size_t page_;
  uint8_t *base_ = nullptr;
};

class DispatchContractValue : public ::testing::TestWithParam<ValueRow> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DispatchContractValue);

// The value at the very end of a readable page: a wider read faults, any write shows.
TEST_P(DispatchContractValue, ReadsTheValueOnlyAndWritesNothing) {
  const ValueRow &row = GetParam();
  DriverLibrary library(DriverLibrary::StagedPath(row.library));
  ASSERT_TRUE(library.Loaded()) << library.Error();
  GuardedBlock guarded;
  ASSERT_TRUE(guarded.Ready());
  library.Io(row.code, guarded.Fill(row.width));
  EXPECT_TRUE(guarded.Unchanged()) << "the command wrote into the caller's block";
  EXPECT_EQ(library.Io(row.code, nullptr), 0) << "a value command ran without its block";
}

// One command through a fresh copy of the library: its result and the leading bytes of
// the caller's block afterwards (the block starts as blockIn, the rest 0xAA).
struct DispatchCase {
  std::string library;  // staged name
  std::string name;
  int command;
  std::vector<uint8_t> blockIn;
  int result;
  std::vector<uint8_t> blockOut;
};
inline void PrintTo(const DispatchCase &c, std::ostream *os) {
  *os << c.library << " " << c.name;
}
inline std::string DispatchCaseName(const ::testing::TestParamInfo<DispatchCase> &info) {
  return info.param.name;
}
// The bytes given, then 0xAA up to n bytes: a block the command leaves alone.
inline std::vector<uint8_t> Untouched(std::vector<uint8_t> in, size_t n = 12) {
  in.resize(n, 0xAA);
  return in;
}

class DispatchContractCase : public ::testing::TestWithParam<DispatchCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DispatchContractCase);

TEST_P(DispatchContractCase, ResultAndBlock) {
  const DispatchCase &c = GetParam();
  DriverLibrary library(DriverLibrary::StagedPath(c.library));
  ASSERT_TRUE(library.Loaded()) << library.Error();
  // Room for the largest block of these commands (the find's 65-byte descriptor).
  std::array<uint8_t, 128> block;
  block.fill(0xAA);
  std::copy(c.blockIn.begin(), c.blockIn.end(), block.begin());
  EXPECT_EQ(library.Io(c.command, block.data()), c.result);
  const std::vector<uint8_t> lead(block.begin(), block.begin() + c.blockOut.size());
  EXPECT_EQ(lead, c.blockOut);
}

}  // namespace tavrotest
