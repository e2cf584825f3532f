/*
 * Pins down the edge behaviour of the string class, the line reader, the INI readers and the
 * text-to-double conversion in iputil.h. The file-based tests write small files into a temporary
 * folder and read them back through the public calls. INI values can be read in two ways, by a
 * function that takes the path on each call and by an object built once from the path, and the
 * tests hold both to the same results. Tables of named cases drive the search and INI lookup
 * tests, and the number test compares against the C library itself.
 */
#include "iputil.h"

#include <cmath>
#include <cstring>
#include <locale.h>
#include <ostream>
#include <string>

#include "iptestutil.h"

// The two lengths sit on either side of the switch: 127 characters still fit inline and 128 do
// not, so a change of the inline capacity shows up here.
TEST(IPStringTest, ShortTextsStayInlineLongerOnesGoToTheHeap) {
  IPString inlineText(std::string(127, 'a').c_str());
  EXPECT_TRUE(inlineText.IsInline());
  EXPECT_EQ(inlineText.GetLength(), 127u);
  IPString heapText(std::string(128, 'b').c_str());
  EXPECT_FALSE(heapText.IsInline());
  EXPECT_EQ(heapText.GetLength(), 128u);
  EXPECT_EQ(std::string(heapText.c_str()), std::string(128, 'b'));

  // Reassigning a short text frees the heap buffer again.
  heapText = "short";
  EXPECT_TRUE(heapText.IsInline());
  EXPECT_STREQ(heapText.c_str(), "short");
}

TEST(IPStringTest, CopiesConcatenationAndSelfAssignment) {
  IPString a("abc");
  IPString b(a);
  // Self-assignment must keep the text; an assignment that cleared its target before copying would
  // lose it.
  a = a;
  EXPECT_STREQ(a.c_str(), "abc");
  // The chain appends an IPString first and a plain literal second, so both kinds of right-hand
  // operand are covered.
  IPString joined = a + IPString("def") + "ghi";
  EXPECT_STREQ(joined.c_str(), "abcdefghi");
  EXPECT_EQ(joined.GetLength(), 9u);
  // The explicit length wins over the terminator: 3 of the 6 characters are taken.
  IPString fromLength("abcdef", 3);
  EXPECT_STREQ(fromLength.c_str(), "abc");
  EXPECT_STREQ(IPString().c_str(), "");
  EXPECT_STREQ(joined.Left(4).c_str(), "abcd");
  // A count beyond the length gives the whole text rather than padding or failing.
  EXPECT_STREQ(joined.Left(100).c_str(), "abcdefghi");
  // A long string assigned from its own text.
  IPString longText(std::string(300, 'x').c_str());
  // The source pointer lies inside the string's own heap buffer, so the assignment has to copy the
  // text before it releases that buffer. 300 - 10 = 290 characters remain, still too many to be
  // inline.
  longText = longText.c_str() + 10;
  EXPECT_EQ(longText.GetLength(), 290u);
}

TEST(IPStringTest, FormatIsBoundedTo1023Characters) {
  IPString s;
  s.Format("%d-%s", 42, "x");
  EXPECT_STREQ(s.c_str(), "42-x");
  std::string big(5000, 'z');
  s.Format("%s", big.c_str());
  // The stored length must be that of the cut text, not the 5000 characters the format would have
  // produced; the strlen check below confirms that the two agree.
  EXPECT_EQ(s.GetLength(), 1023u);
  EXPECT_EQ(std::strlen(s.c_str()), 1023u);
}

// One search: expected is the zero-based index of the match, or -1 when there is none.
struct FindCase {
  const char *name;
  const char *haystack;
  const char *needle;
  int expected;
};
// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
inline void PrintTo(const FindCase &c, std::ostream *os) {
  *os << c.name;
}

class IPStringFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(IPStringFindTest, Finds) {
  const FindCase &c = GetParam();
  EXPECT_EQ(IPString(c.haystack).Find(IPString(c.needle)), c.expected);
}

// Two rules meet here. Texts of equal length are compared as a whole without regard to case, so
// "ABC" matches "abc" at 0, while a shorter needle is searched for with case, so "B" is not found
// in "abc". The generator turns each name into part of the test name, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IPStringFindTest,
                         ::testing::Values(FindCase{"SameLengthIgnoresCase", "abc", "ABC", 0},
                                           FindCase{"ShorterNeedleIsCaseSensitive", "abc", "B", -1},
                                           FindCase{"ShorterNeedleFound", "abc", "b", 1},
                                           FindCase{"FirstOccurrence", "abab", "ab", 0},
                                           FindCase{"LongerNeedle", "abc", "abcd", -1},
                                           FindCase{"EmptyNeedle", "abc", "", 0},
                                           FindCase{"BothEmpty", "", "", 0},
                                           FindCase{"SameLengthDifferent", "abc", "abd", -1},
                                           FindCase{"NotFound", "scan_ir.raw", ".tif", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(IPStringTest, ReverseFindGivesTheLastOccurrence) {
  // The dots are at 1 and 3, and the later one counts, which is what splitting off a file
  // extension needs.
  EXPECT_EQ(IPString("a.b.tif").ReverseFind('.'), 3);
  EXPECT_EQ(IPString("noext").ReverseFind('.'), -1);
}

class IPStdioFileTest : public TempFolderTest {};

TEST_F(IPStdioFileTest, ReadsLinesWithoutTheirEndings) {
  // One line for each ending: carriage return with line feed, line feed alone, and the end of the
  // file without either.
  std::string path = Write("lines.txt", "first\r\nsecond\nthird");
  IPStdioFile file;
  ASSERT_TRUE(file.Open(path.c_str(), "rb"));
  IPString line;
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_STREQ(line.c_str(), "first");
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_STREQ(line.c_str(), "second");
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_STREQ(line.c_str(), "third");
  EXPECT_FALSE(file.ReadString(line));
  EXPECT_STREQ(line.c_str(), "third");  // unchanged at end of file
}

TEST_F(IPStdioFileTest, ALongLineIsReadIn999ByteParts) {
  // No character is lost at the split: 999 + 501 = 1500, and the line feed is dropped from the
  // second part.
  std::string path = Write("long.txt", std::string(1500, 'q') + "\n");
  IPStdioFile file;
  ASSERT_TRUE(file.Open(path.c_str(), "rb"));
  IPString line;
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_EQ(line.GetLength(), 999u);
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_EQ(line.GetLength(), 501u);
}

TEST_F(IPStdioFileTest, OpeningAMissingFileFails) {
  IPStdioFile file;
  EXPECT_FALSE(file.Open(Path("missing.txt").c_str(), "rb"));
  IPString line("kept");
  // Reading from a file that never opened fails like reading at the end of one, and the caller's
  // line stays as it was.
  EXPECT_FALSE(file.ReadString(line));
  EXPECT_STREQ(line.c_str(), "kept");
}

// The fixture file of the INI cases.
const char *const kIniText =
    "TopKey=top\r\n"
    "[AUTOCROP_POS]\r\n"
    "Left=12.5\r\n"
    "Left=99\r\n"
    "key = 5\r\n"
    "Bracket=7]ignored\r\n"
    "Mixed=3.25abc\r\n"
    "Letters=abc\r\n"
    "Empty=\r\n"
    ";Comment=1\r\n"
    "NoEquals\r\n"
    "Eq=a=b\n"
    " [Blank]\r\n"
    "AfterBlank=stillPos\r\n"
    "[autocrop_pos]\r\n"
    "Left=lower\r\n"
    "[AUTOCROP_NEG]\r\n"
    "Left=-4\r"
    "Right=8\r\n";

struct IniCase {
  const char *name;
  const char *section;
  const char *key;
  const char *expected;  // the value, or the default "DEF" when not found
};
inline void PrintTo(const IniCase &c, std::ostream *os) {
  *os << c.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from TempFolderTest.
class IPReadIniStringTest : public TempFolderTest, public ::testing::WithParamInterface<IniCase> {};

// Each case through the file reader and through the file read once for many keys.
TEST_P(IPReadIniStringTest, FindsValues) {
  const IniCase &c = GetParam();
  std::string path = Write("params.ini", kIniText);
  const IPIniText once(path.c_str());
  for (bool readOnce : {false, true}) {
    char out[kIniValueBufferSize];
    // The filler makes a missing terminator visible: leftover '#' characters would follow the
    // value in the comparison.
    std::memset(out, '#', sizeof out);
    size_t n = readOnce ? once.ReadString(c.section, c.key, "DEF", out)
                        : IPReadIniString(c.section, c.key, "DEF", out, path.c_str());
    EXPECT_STREQ(out, c.expected) << (readOnce ? "read once" : "file reader");
    // The result is the length of the text written, and a default counts too: "DEF" gives 3.
    EXPECT_EQ(n, std::strlen(c.expected)) << (readOnce ? "read once" : "file reader");
  }
}

// A line splits at its first '=' with nothing trimmed, so "key = 5" has the key "key " and the
// value " 5". "Left=-4", a lone carriage return and "Right=8" form one line that ends at the
// carriage return, which is why Right is never found. " [Blank]" starts with a blank, so
// AfterBlank still belongs to AUTOCROP_POS.
INSTANTIATE_TEST_SUITE_P(
    Cases, IPReadIniStringTest,
    ::testing::Values(IniCase{"FirstOccurrenceWins", "AUTOCROP_POS", "Left", "12.5"},
                      IniCase{"BlanksBelongToKeyAndValue", "AUTOCROP_POS", "key ", " 5"},
                      IniCase{"KeyWithoutTheBlankIsMissing", "AUTOCROP_POS", "key", "DEF"},
                      IniCase{"ValueEndsAtBracket", "AUTOCROP_POS", "Bracket", "7"},
                      IniCase{"EmptyValue", "AUTOCROP_POS", "Empty", ""},
                      IniCase{"NoCommentSyntax", "AUTOCROP_POS", ";Comment", "1"},
                      IniCase{"ValueAfterFirstEquals", "AUTOCROP_POS", "Eq", "a=b"},
                      IniCase{"BlankSectionLineOpensNoSection", "AUTOCROP_POS", "AfterBlank", "stillPos"},
                      IniCase{"SectionNamesAreCaseSensitive", "autocrop_pos", "Left", "lower"},
                      IniCase{"KeysAreCaseSensitive", "AUTOCROP_POS", "left", "DEF"},
                      IniCase{"CarriageReturnEndsALine", "AUTOCROP_NEG", "Left", "-4"},
                      IniCase{"TextAfterALoneCarriageReturnIsIgnored", "AUTOCROP_NEG", "Right", "DEF"},
                      IniCase{"TopKeyInTheEmptySection", "", "TopKey", "top"},
                      IniCase{"TopKeyNotInANamedSection", "AUTOCROP_POS", "TopKey", "DEF"},
                      IniCase{"MissingSection", "NOPE", "Left", "DEF"}),
    [](const auto &info) { return std::string(info.param.name); });

class IPIniTest : public TempFolderTest {};

// A missing file differs from a missing key: the key case copies the default into the buffer, but
// here nothing is written, so a caller must initialise the buffer itself. The float readers return
// their default in both cases.
TEST_F(IPIniTest, AMissingFileLeavesTheOutputUntouched) {
  char out[kIniValueBufferSize] = "untouched";
  EXPECT_EQ(IPReadIniString("S", "K", "DEF", out, Path("missing.ini").c_str()), 0u);
  EXPECT_STREQ(out, "untouched");
  EXPECT_FLOAT_EQ(IPReadIniFloat("S", "K", 2.5f, Path("missing.ini").c_str()), 2.5f);
  const IPIniText once(Path("missing.ini").c_str());
  EXPECT_EQ(once.ReadString("S", "K", "DEF", out), 0u);
  EXPECT_STREQ(out, "untouched");
  EXPECT_FLOAT_EQ(once.ReadFloat("S", "K", 2.5f), 2.5f);
}

// The default 9 tells the outcomes apart. "3.25abc" gives its leading number, "abc" is a value
// without a number and gives 0, and an empty value or a missing key gives the default.
TEST_F(IPIniTest, FloatValues) {
  std::string path = Write("params.ini", kIniText);
  EXPECT_FLOAT_EQ(IPReadIniFloat("AUTOCROP_POS", "Left", 0.0f, path.c_str()), 12.5f);
  EXPECT_FLOAT_EQ(IPReadIniFloat("AUTOCROP_POS", "Mixed", 9.0f, path.c_str()), 3.25f);
  EXPECT_FLOAT_EQ(IPReadIniFloat("AUTOCROP_POS", "Letters", 9.0f, path.c_str()), 0.0f);
  EXPECT_FLOAT_EQ(IPReadIniFloat("AUTOCROP_POS", "Empty", 9.0f, path.c_str()), 9.0f);
  EXPECT_FLOAT_EQ(IPReadIniFloat("AUTOCROP_POS", "key", 9.0f, path.c_str()), 9.0f);
  // The value is " 5"; the blank in front does not stop the number from being read.
  EXPECT_FLOAT_EQ(IPReadIniFloat("AUTOCROP_POS", "key ", 9.0f, path.c_str()), 5.0f);
  EXPECT_FLOAT_EQ(IPReadIniFloat("AUTOCROP_NEG", "Left", 9.0f, path.c_str()), -4.0f);
}

TEST_F(IPIniTest, OverlongValuesAreBoundedByTheOutputBuffer) {
  // A value of 1000 characters: the float reader takes at most 259 of them.
  std::string value = "1.5" + std::string(997, '7');
  std::string path = Write("long.ini", "[S]\nK=" + value + "\nL=" + std::string(1000, 'x') + "\n");
  EXPECT_FLOAT_EQ(IPReadIniFloat("S", "K", 0.0f, path.c_str()), 1.5777777f);
  EXPECT_FLOAT_EQ(IPIniText(path.c_str()).ReadFloat("S", "K", 0.0f), 1.5777777f);

  char small[8];
  std::memset(small, '#', sizeof small);
  // Eight bytes hold 7 characters and the terminator, and the result counts what was copied, not
  // the 1000 characters in the file.
  EXPECT_EQ(IPReadIniString("S", "L", "", small, path.c_str(), sizeof small), 7u);
  EXPECT_STREQ(small, "xxxxxxx");

  // An over-long default is cut to the buffer as well.
  std::string longDefault(3000, 'd');
  char out[kIniValueBufferSize];
  EXPECT_EQ(IPReadIniString("S", "missing", longDefault.c_str(), out, path.c_str()), kIniValueBufferSize - 1);
  EXPECT_EQ(std::strlen(out), kIniValueBufferSize - 1);

  // A full-length line: the value is read whole into the 1022-byte buffer.
  std::string full = "[S]\nM=" + std::string(kIniLineMax - 2, 'v') + "\n";
  path = Write("full.ini", full);
  // "M=" takes 2 of the kIniLineMax characters, which leaves kIniLineMax - 2 for the value.
  EXPECT_EQ(IPReadIniString("S", "M", "", out, path.c_str()), kIniLineMax - 2);

  // A longer line: its rest reads as a line of its own, through either reader.
  path = Write("split.ini", "[S]\nP=" + std::string(kIniLineMax - 2, 'p') + "Q=tail\n");
  // "P=" and its value fill the first part exactly, so the next part begins with "Q=tail" and is
  // found as a key with a value of 4 characters.
  EXPECT_EQ(IPReadIniString("S", "Q", "", out, path.c_str()), 4u);
  EXPECT_STREQ(out, "tail");
  EXPECT_EQ(IPIniText(path.c_str()).ReadString("S", "Q", "", out), 4u);
  EXPECT_STREQ(out, "tail");
}

// The text of a number read as the C library reads it in the "C" locale, whichever way the
// reader takes: the same double to the last bit for plain decimal numbers (the film-term
// tables' values, rounding cases among them) and for the texts only strtod reads (blanks,
// '+', hexadecimal, trailing text, out of range, no number).
TEST(IPTextToDoubleTest, ReadsEveryTextAsTheCLibraryInTheCLocale) {
  // A locale object of its own makes the reference independent of the locale the process runs in.
  const locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  ASSERT_NE(c, nullptr);
  // Some texts sit on an edge: 9007199254740993 is 2^53 + 1, halfway between two doubles, and
  // rounds to the even 9007199254740992. "1e" reads as 1 because the exponent has no digits,
  // "0x1p3" is 8, and "1,5" stops at the comma and gives 1.
  for (const char *text : {"0",
                           "-0",
                           "1",
                           "0.5",
                           "65535",
                           "12.3456789",
                           "-2.25e-3",
                           "1E5",
                           "0.1",
                           "0.30000000000000004",
                           "2.2250738585072011e-308",
                           "4.9e-324",
                           "1.7976931348623157e308",
                           "9007199254740993",
                           "123456789012345678901234567890",
                           ".5",
                           "5.",
                           "1e",
                           "1.5abc",
                           " 3",
                           "\t-7.5",
                           "+1.25",
                           "0x1p3",
                           "1e400",
                           "-1e400",
                           "1e-400",
                           "inf",
                           "nan",
                           "",
                           "abc",
                           "-",
                           "1,5"}) {
    // The quotes keep blanks and the empty text visible in a failure message.
    SCOPED_TRACE(std::string("\"") + text + "\"");
    const double expected = strtod_l(text, nullptr, c);
    const double read = IPTextToDouble(text);
    // A NaN can carry different sign and payload bits, so only its being a NaN is compared.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(read));
    } else {
      // Comparing bytes tells -0 from 0, which a comparison with == would treat as equal.
      EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << read << " against " << expected;
    }
  }
  freelocale(c);
}
