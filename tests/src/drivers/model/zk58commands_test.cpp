// The scanner object's list and flag builders for an attached scanner, which the entry
// tests cannot reach before the transport exists.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "scannerdevice.h"

namespace {

// One run of BuildModelCodeList: length is the buffer size passed in, attached the scanner's code
// with 0 for no scanner, and expected holds exactly length bytes, zeros included.
struct ListCase {
  const char *name;
  unsigned length;
  uint16_t attached;
  std::string expected;  // the buffer's first length bytes
};
void PrintTo(const ListCase &c, std::ostream *os) {
  *os << c.name;
}

// 18 codes, so the whole list with a closing zero takes 19 bytes. An attached code missing from
// the part that fits goes to index 17 or length - 2, whichever is smaller: 80 ('P') lands at 8 for
// length 10 and at 17 for length 24.
const std::string kServed = "\\ZVTSRMGFCBA@=<60.";

// Zeros are built with std::string(1, '\0') because a "\0" literal would convert to an empty
// string.
const ListCase kLists[] = {
    {"UnservedCodeAt17", 19, 80, kServed.substr(0, 17) + "P" + std::string(1, '\0')},
    {"UnservedCodeAt8", 10, 80, kServed.substr(0, 8) + "P" + std::string(1, '\0')},
    {"ServedCodeLeavesList", 19, 'A', kServed + std::string(1, '\0')},
    {"ServedCodeBeyondLengthIsPutIn", 10, '.', kServed.substr(0, 8) + "." + std::string(1, '\0')},
    {"NoScanner", 10, 0, kServed.substr(0, 10)},
    {"LargerBufferWithUnservedCode", 24, 80, kServed.substr(0, 17) + "P" + std::string(6, '\0')},
    {"LengthOneTakesNoCode", 1, 80, "\\"},
    {"LengthZero", 0, 80, ""},
};

class ModelList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ModelList, Buffer) {
  const ListCase &c = GetParam();
  // The 'x' fill marks untouched bytes, and 32 leaves room behind the longest case, 24, to show a
  // write past length.
  std::vector<char> buffer(32, 'x');
  BuildModelCodeList(buffer.data(), c.length, c.attached);
  EXPECT_EQ(std::string(buffer.data(), c.length), c.expected);
  for (size_t i = c.length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << i;
}

INSTANTIATE_TEST_SUITE_P(ScannerDevice, ModelList, ::testing::ValuesIn(kLists),
                         [](const auto &i) { return std::string(i.param.name); });

struct FlagsCase {
  const char *name;
  uint16_t model;
  uint8_t byte44, byte50;
  uint32_t holderOption;
  std::vector<uint8_t> flags;  // bytes 1 to 18
};
void PrintTo(const FlagsCase &c, std::ostream *os) {
  *os << c.name;
}

// Bytes 6 and 12 follow bit 0x10 of byte44 for model 86, while model 77 keeps both at 0 with that
// bit set.
const FlagsCase kFlags[] = {
    {"Model86WithInfrared", 86, 0x10, 0x04, 1, {16, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1}},
    {"Model86WithoutFeature", 86, 0x00, 0x04, 0, {16, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}},
    {"Model77NeverHasFeature", 77, 0x10, 0x04, 0, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Model65NoInfraredModel", 65, 0x10, 0x04, 0, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {"Model48InfraredBitMissing", 48, 0x00, 0x00, 0, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
};

class FunctionFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(FunctionFlags, Bytes) {
  const FlagsCase &c = GetParam();
  uint8_t inquiry[kInquiryDataSize] = {};
  inquiry[44] = c.byte44;
  inquiry[50] = c.byte50;
  // Starts uninitialised and is compared in full, so the builder has to write the zeros too.
  uint8_t flags[18];
  BuildFunctionFlags(c.model, inquiry, c.holderOption, flags);
  EXPECT_EQ(std::vector<uint8_t>(flags, flags + 18), c.flags);
}

INSTANTIATE_TEST_SUITE_P(ScannerDevice, FunctionFlags, ::testing::ValuesIn(kFlags),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
