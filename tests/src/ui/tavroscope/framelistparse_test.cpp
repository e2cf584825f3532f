// The multi-prescan setup's frame-list reader: one named row per edge case of the entry
// (tokens, ranges and their two limits, single frames, malformed and saturated numbers),
// and the leading-number read it is built on.
#include "framelistparse.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct ParseCase {
  const char *name;
  // A std::string rather than a C string, because one case builds its 5000 digits at run time.
  std::string text;
  std::vector<int> frames;
  const char *message;  // null: accepted
};
void PrintTo(const ParseCase &c, std::ostream *os) {
  *os << c.name;
}

class FrameListParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FrameListParseTest, Reads) {
  const ParseCase &c = GetParam();
  const FrameListParse parse = ParseFrameList(c.text);
  EXPECT_EQ(parse.rejected, c.message != nullptr);
  // A null message cannot be compared as text, so an accepted entry is expected to carry an empty
  // one.
  EXPECT_EQ(parse.message, c.message ? c.message : "");
  EXPECT_EQ(parse.frames, c.frames);
}

// Frames are typed from 1 and returned from 0, so "5-7" gives 4, 5, 6. Only a range is held to the
// limits 1 and 100, and breaking one rejects the whole entry; a bad or zero single is just
// dropped, and 150 passes as 149. A missing end reads as 0: "-3" is therefore below the minimum,
// while "3-" is an empty range. Numbers too large for an int saturate, so "99999999999-5" is also
// a range whose lower end is above its upper one.
INSTANTIATE_TEST_SUITE_P(
    Entries, FrameListParseTest,
    ::testing::Values(ParseCase{"SinglesAndARange", "1,3,5-7", {0, 2, 4, 5, 6}, nullptr},
                      ParseCase{"OrderAndDuplicatesKept", "1-3,2", {0, 1, 2, 1}, nullptr},
                      ParseCase{"EmptyTokensDropped", ",,2,", {1}, nullptr},
                      ParseCase{"Empty", "", {}, nullptr}, ParseCase{"Zero", "0", {}, nullptr},
                      ParseCase{"Letters", "abc", {}, nullptr},
                      ParseCase{"LeadingBlankIsNoNumber", " 5", {}, nullptr},
                      ParseCase{"TrailingBlankIsNoNumber", "5 ", {}, nullptr},
                      ParseCase{"DigitsThenLetters", "4x", {}, nullptr},
                      ParseCase{"NoLowerEnd", "-3", {}, kFrameListBelowMinimum},
                      ParseCase{"LowerEndZero", "0-5", {}, kFrameListBelowMinimum},
                      ParseCase{"UpperEndAboveTheLimit", "95-101", {}, kFrameListAboveMaximum},
                      ParseCase{"UpperEndAtTheLimit", "99-100", {98, 99}, nullptr},
                      ParseCase{"RejectionDropsWhatCameBefore", "2,0-5", {}, kFrameListBelowMinimum},
                      ParseCase{"RejectionStopsAtItsToken", "2-200,0-5", {}, kFrameListAboveMaximum},
                      ParseCase{"LowerLimitTestedFirst", "0-101", {}, kFrameListBelowMinimum},
                      ParseCase{"NoUpperEndIsBelowTheLowerOne", "3-", {}, nullptr},
                      ParseCase{"UpperEndBelowTheLowerOne", "8-5", {}, nullptr},
                      ParseCase{"OneFrameRange", "4-4", {3}, nullptr},
                      ParseCase{"MalformedEndDroppedSilently", "2-5x", {}, nullptr},
                      ParseCase{"BlankInARangeDroppedSilently", "2- 5", {}, nullptr},
                      ParseCase{"SecondDashBelongsToTheUpperEnd", "2-3-4", {}, nullptr},
                      ParseCase{"PlusSignedRange", "+2-+3", {1, 2}, nullptr},
                      ParseCase{"SingleFrameWithoutUpperLimit", "150", {149}, nullptr},
                      ParseCase{"PlusSign", "+4", {3}, nullptr},
                      ParseCase{"SingleBeyondTheIntRangeIsMalformed", "99999999999", {}, nullptr},
                      ParseCase{"SingleAtIntMax", "2147483647", {2147483646}, nullptr},
                      ParseCase{"UpperEndBeyondTheIntRange", "1-99999999999", {}, kFrameListAboveMaximum},
                      ParseCase{"LowerEndBeyondTheIntRangeIsAboveTheUpperOne", "99999999999-5", {}, nullptr},
                      ParseCase{"LongDigitRunsSaturate", std::string(5000, '9') + ",3", {2}, nullptr},
                      ParseCase{"NonAsciiIsNoNumber", "3\xC3\xA9,4", {3}, nullptr}));

TEST(FrameListParse, LongEntryReadsEveryToken) {
  std::string text;
  std::vector<int> expected;
  // Each piece ends in a comma, so that pieces can be joined without merging their numbers. At 7
  // characters each, 14286 pieces are needed to pass 100000, and every one adds four frames.
  while (text.size() < 100000) {
    text += "1-3,,7,";
    expected.insert(expected.end(), {0, 1, 2, 6});
  }
  const FrameListParse parse = ParseFrameList(text);
  EXPECT_FALSE(parse.rejected);
  EXPECT_EQ(parse.frames, expected);
  // A rejection at the very end still drops everything.
  const FrameListParse rejected = ParseFrameList(text + "0-1");
  EXPECT_TRUE(rejected.rejected);
  EXPECT_TRUE(rejected.frames.empty());
}

TEST(FrameListParse, ReadsOnlyInsideItsToken) {
  // A view into a longer buffer: the digits after it are not read.
  const std::string buffer = "12345";
  // "12" is frame 12, hence 11 counted from 0. A string_view has no terminator at its end, so a
  // reader that looks for one would run on into "345".
  EXPECT_EQ(ParseFrameList(std::string_view(buffer).substr(0, 2)).frames, std::vector<int>{11});
  EXPECT_EQ(ReadLeadingInt(std::string_view(buffer).substr(0, 3)), 123);
}

TEST(FrameListParse, LeadingIntegerRead) {
  // The flag tells a saturated value from a real one: 2147483647 and 2147483648 both read as
  // INT_MAX, but only the second sets it. Leading blanks are skipped here, while the list parser
  // refuses " 5".
  struct Case {
    const char *text;
    int value;
    bool overflow;
  } cases[] = {
      {"", 0, false},
      {"abc", 0, false},
      {"42", 42, false},
      {"  7x", 7, false},
      {"-12", -12, false},
      {"+3", 3, false},
      {"-", 0, false},
      {"2147483647", INT_MAX, false},
      {"2147483648", INT_MAX, true},
      {"-2147483648", INT_MIN, false},
      {"-2147483649", INT_MIN, true},
      {"99999999999999999999", INT_MAX, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from the opposite value shows that the function writes the flag in both cases, not
    // only on overflow.
    bool overflow = !c.overflow;
    EXPECT_EQ(ReadLeadingInt(c.text, &overflow), c.value);
    EXPECT_EQ(overflow, c.overflow);
  }
}

}  // namespace
