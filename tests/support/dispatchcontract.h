// What every driver library's dispatcher promises, checked through the built library
// against the library's own command table: a code without a row answers 0 and leaves the
// block alone; a row that reads or writes the block refuses a null block with 0; a row
// that takes no block answers a null block without touching memory. A library's
// dispatcher test includes this header once and instantiates both suites with its table
// (INSTANTIATE_TEST_SUITE_P(<library>, ...)).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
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
  if (row.usesBlock) EXPECT_EQ(result, 0) << "a command that needs its block ran without one";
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

}  // namespace tavrotest
