/*
 * Runs texts of the film term format through CIP_FilmTermReader and checks what it keeps and what
 * it turns down. A table of cases drives one parameterised test: the text goes to a temporary
 * file, ReadFile parses it while standard output is captured, and the return value, the presence
 * of a message and the fields are compared with the case. Two further tests cover what the table
 * cannot express, a file that does not exist and the exact wording of the error report. To pin a
 * new rule of the format, add a row to the table.
 */
#include "ipfilmtermreader.h"

#include <functional>
#include <ostream>
#include <string>

#include "iptestutil.h"

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct FilmTermCase {
  const char *name;
  // Written to the file as it stands, so line endings, tabs and a missing last line break are part
  // of the case.
  std::string text;
  bool valid;
  // May be null when the return value and the message are enough. It may also be set for a
  // rejected text, to look at what was read before the rejection.
  std::function<void(const CIP_FilmTermReader &)> check;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FilmTermCase. Without it a failing case would be shown as a dump of the struct's bytes.
inline void PrintTo(const FilmTermCase &c, std::ostream *os) {
  *os << c.name;
}

// The temporary folder fixture already brings in the test base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second base of the same type.
class FilmTermReaderTest : public TempFolderTest, public ::testing::WithParamInterface<FilmTermCase> {};

TEST_P(FilmTermReaderTest, Parses) {
  const FilmTermCase &c = GetParam();
  std::string path = Write("case.ft", c.text);
  CIP_FilmTermReader reader;
  // The capture has to surround ReadFile alone. It ends before the first expectation, so that
  // failure messages reach the console and are not mistaken for the reader's output.
  testing::internal::CaptureStdout();
  bool ok = reader.ReadFile(path.c_str());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, c.valid);
  // Tests both directions at once: an accepted text must print nothing, and a rejected one must
  // print something.
  EXPECT_EQ(printed.empty(), c.valid) << printed;
  // Runs for rejected texts too: the BlankLine case returns false and still expects the FilmGain
  // of its first line.
  if (c.check) c.check(reader);
}

namespace {

// Builds the large tables and long lines of the cases below; a count of zero gives an empty
// string.
std::string Repeat(const std::string &piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

}  // namespace

// The lambda at the end takes the test name from the case, so a failure shows the rule that broke
// and not an index.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilmTermReaderTest,
    ::testing::
        Values(FilmTermCase{"EmptyFileKeepsDefaults", "", true,
                            [](const CIP_FilmTermReader &r) {
                              // No statement sets anything here, so these are the values a caller
                              // finds for each key that a file leaves out.
                              EXPECT_EQ(r.FilmDefalut, 250);
                              EXPECT_EQ(r.FilmClass, 1);
                              EXPECT_EQ(r.ColorBit, 8);
                              EXPECT_EQ(r.CreationDate[2], 2000);
                              EXPECT_EQ(r.FilmBalance[1], 100);
                              EXPECT_EQ(r.FilmLevel[0], -1);
                              EXPECT_EQ(r.LutCount, 0);
                              EXPECT_TRUE(r.Version.IsEmpty());
                            }},
               FilmTermCase{"CommentsAndEmptyLines", "# a comment\r\n\r\n#FilmDefalut 1;\n\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.FilmDefalut, 250); }},
               FilmTermCase{"ClassInLowerCase", "filmclass rev;\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.FilmClass, 2); }},
               FilmTermCase{"ClassBlackAndWhite", "FilmClass\tB&&W;\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.FilmClass, 3); }},
               FilmTermCase{"ClassPho", "FilmClass PHO;\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.FilmClass, 5); }},
               FilmTermCase{"ClassWithOneAmpersand", "FilmClass B&W;\n", false, nullptr},
               FilmTermCase{"LevelsWithCommas", "FilmLevel 10,20,30;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              // The values are parted by bare commas and closed by the semicolon.
                              // The two cases that follow show the limits: a blank before the
                              // semicolon and a value of five characters are both rejected.
                              EXPECT_EQ(r.FilmLevel[0], 10);
                              EXPECT_EQ(r.FilmLevel[1], 20);
                              EXPECT_EQ(r.FilmLevel[2], 30);
                            }},
               FilmTermCase{"LevelsWithABlankBeforeSemicolon", "FilmLevel 10 20 30 ;\n", false, nullptr},
               FilmTermCase{"LevelOfFiveCharacters", "FilmLevel 12345,1,1;\n", false, nullptr},
               FilmTermCase{"DefaultLevel", "FilmDefalut 230;\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.FilmDefalut, 230); }},
               FilmTermCase{"DefaultLevelWithoutSeparator", "FilmDefalut 230\n", false, nullptr},
               FilmTermCase{"GainAndExposure", "FilmGain 7 ignored\nFilmExposure\t-3,\nColorBit 16;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              // The blank after 7 ends the number and the rest of that line is
                              // dropped, even without a semicolon. The comma after -3 serves
                              // equally well, but a line break alone does not, as
                              // DefaultLevelWithoutSeparator shows.
                              EXPECT_EQ(r.FilmGain, 7);
                              EXPECT_EQ(r.FilmExposure, -3);
                              EXPECT_EQ(r.ColorBit, 16);
                            }},
               FilmTermCase{"Balance", "FilmBalance 100, 98, 105;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              // Blanks after the commas are accepted here. The semicolon must
                              // stand on the same line, and a fourth value makes the file invalid.
                              EXPECT_EQ(r.FilmBalance[0], 100);
                              EXPECT_EQ(r.FilmBalance[1], 98);
                              EXPECT_EQ(r.FilmBalance[2], 105);
                            }},
               FilmTermCase{"BalanceOfFourValues", "FilmBalance 1, 2, 3, 4;\n", false, nullptr},
               FilmTermCase{"BalanceWithoutSemicolon", "FilmBalance 1, 2\n3;\n", false, nullptr},
               FilmTermCase{"MatrixRows", "FilmMatR 1.5, 0, -0.25, 0;\nFilmMatB 0,0,1,0.5;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              // The last letter of the key picks the row: FilmMatR fills row 0 and
                              // FilmMatB row 2.
                              EXPECT_FLOAT_EQ(r.FilmMat[0][0], 1.5f);
                              EXPECT_FLOAT_EQ(r.FilmMat[0][2], -0.25f);
                              // The text has no FilmMatG line, so row 1 stays at zero.
                              EXPECT_FLOAT_EQ(r.FilmMat[1][0], 0.0f);
                              EXPECT_FLOAT_EQ(r.FilmMat[2][3], 0.5f);
                            }},
               FilmTermCase{"MatrixRowOfFiveValues", "FilmMatG 1,2,3,4,5;\n", false, nullptr},
               FilmTermCase{"FilmBase", "DMinValue = 200, 150, 100;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              EXPECT_FLOAT_EQ(r.DMinValue[0], 200.0f);
                              EXPECT_FLOAT_EQ(r.DMinValue[2], 100.0f);
                              // The hue is in units of 180 degrees. For 200, 150, 100 it is 60 x
                              // (150 - 100) / (200 - 100) = 30 degrees. Swapping the last two
                              // values, as the next case does, gives -30 degrees, which is folded
                              // back to the same 30.
                              EXPECT_NEAR(r.DMinHSV[0], 30.0f / 180.0f, 1e-6f);
                              // Saturation is (200 - 100) / 200.
                              EXPECT_FLOAT_EQ(r.DMinHSV[1], 0.5f);
                              // The brightness is 200 / 255, about 0.7843, hence the wider
                              // tolerance against the rounded 0.784.
                              EXPECT_NEAR(r.DMinHSV[2], 0.784f, 1e-3f);
                            }},
               FilmTermCase{
                   "FilmBaseHueIsFolded", "DMinValue: 200, 100, 150;\n", true,
                   [](const CIP_FilmTermReader &r) { EXPECT_NEAR(r.DMinHSV[0], 30.0f / 180.0f, 1e-6f); }},
               FilmTermCase{"TablesOverSeveralLines", "FilmLut 1, 2, 3,\n4.5, 5,\n  6;\nFilmGain 7;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              // Line breaks do not end the table, the semicolon does. The FilmGain
                              // line after it must then be read as a statement of its own.
                              EXPECT_EQ(r.LutCount, 6);
                              EXPECT_FLOAT_EQ(r.FilmLut[3], 4.5f);
                              EXPECT_FLOAT_EQ(r.FilmLut[5], 6.0f);
                              // The first entry past the count has not been written.
                              EXPECT_FLOAT_EQ(r.FilmLut[6], 0.0f);
                              EXPECT_EQ(r.FilmGain, 7);
                            }},
               FilmTermCase{"TableRestartsAtEachStatement", "FilmLut 1,2,3;\nFilmLut 9;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              // The second statement starts again at index 0 and sets the count to
                              // 1.
                              EXPECT_EQ(r.LutCount, 1);
                              EXPECT_FLOAT_EQ(r.FilmLut[0], 9.0f);
                              // The older entry is still there, because a new statement does not
                              // clear the table. Code that reads FilmLut has to stop at LutCount.
                              EXPECT_FLOAT_EQ(r.FilmLut[1], 2.0f);
                            }},
               FilmTermCase{"TableUntilTheEndOfTheFile", "FilmLut 1, 2,\n3\n", false, nullptr},
               FilmTermCase{"FullTable",
                            "FilmLut\n" + Repeat(Repeat("7,", 64) + "\n", 3071) + Repeat("7,", 63) + "8;\n",
                            true,
                            [](const CIP_FilmTermReader &r) {
                              // The text holds 3071 lines of 64 values and a last line of 63 + 1,
                              // so 196608 values, which is 3 x 65536 and exactly fills the table.
                              // OverfullTable has one value more and must fail.
                              EXPECT_EQ(r.LutCount, 196608);
                              EXPECT_FLOAT_EQ(r.FilmLut[196607], 8.0f);
                            }},
               FilmTermCase{"OverfullTable",
                            "FilmLut\n" + Repeat(Repeat("7,", 64) + "\n", 3072) + "8;\n", false, nullptr},
               // A physical line longer than 999 bytes is read in pieces; a piece that starts
               // with a comma adds an empty value.
               FilmTermCase{"LongLineInPieces", "FilmLut " + Repeat("7,", 600) + "8;\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.LutCount, 602); }},
               FilmTermCase{"VersionOnTheNextLine",
                            "Version =\n   Generic Negative;\nFilmName  Kodak  Gold ;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              // The value may start on the line after the key, and the blanks in
                              // front of it are dropped.
                              EXPECT_STREQ(r.Version.c_str(), "Generic Negative");
                              // Inner and trailing blanks belong to the text, which runs up to the
                              // semicolon.
                              EXPECT_STREQ(r.FilmName.c_str(), "Kodak  Gold ");
                            }},
               FilmTermCase{
                   "VersionSkipsTwoCharacters", "VersionXYDefault Positive;\n", true,
                   [](const CIP_FilmTermReader &r) { EXPECT_STREQ(r.Version.c_str(), "Default Positive"); }},
               FilmTermCase{"OnlyTheLineWithTheSemicolonCounts", "ModelName first\nsecond;\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_STREQ(r.ModelName.c_str(), "second"); }},
               FilmTermCase{"TextUntilTheEndOfTheFile", "FilmMfgr Maker\n", false, nullptr},
               FilmTermCase{"TextOf255Characters", "FilmName " + std::string(255, 'n') + ";\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.FilmName.GetLength(), 255u); }},
               FilmTermCase{"TextOf256Characters", "FilmName " + std::string(256, 'n') + ";\n",
                            false, nullptr},
               FilmTermCase{"NumberOf256Characters", "FilmGain " + std::string(256, '1') + ";\n",
                            false, nullptr},
               FilmTermCase{"CreationDate", "CreationDate  12152026;\n", true,
                            [](const CIP_FilmTermReader &r) {
                              // The eight digits are cut into two, two and four: 12, 15 and 2026.
                              EXPECT_EQ(r.CreationDate[0], 12);
                              EXPECT_EQ(r.CreationDate[1], 15);
                              EXPECT_EQ(r.CreationDate[2], 2026);
                            }},
               FilmTermCase{"BlankLine", "FilmGain 1;\n   \n", false,
                            [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.FilmGain, 1); }},
               FilmTermCase{"UnknownKey", "FilmSpeed 400;\n", false, nullptr},
               // Values outside their ranges make the file invalid: the film base is an 8-bit
               // colour, a table value a 16-bit sample, every number finite and an int an int.
               FilmTermCase{"FilmBaseAtItsEnds", "DMinValue = 0, 255, 12.5;\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_FLOAT_EQ(r.DMinValue[1], 255.0f); }},
               FilmTermCase{"FilmBaseNotANumber", "DMinValue = nan, 150, 100;\n", false, nullptr},
               FilmTermCase{"FilmBaseHuge", "DMinValue = 1e38, 150, 100;\n", false, nullptr},
               FilmTermCase{"FilmBaseNegative", "DMinValue = 200, -99999999, 100;\n", false, nullptr},
               FilmTermCase{"TableAtItsEnds", "FilmLut 0, 65535;\n", true,
                            [](const CIP_FilmTermReader &r) { EXPECT_FLOAT_EQ(r.FilmLut[1], 65535.0f); }},
               FilmTermCase{"TableNotANumber", "FilmLut 1, nan, 3;\n", false, nullptr},
               FilmTermCase{"TableInfinite", "FilmLut 1, inf;\n", false, nullptr},
               FilmTermCase{"TableNegative", "FilmLut -99999999;\n", false, nullptr},
               FilmTermCase{"MatrixNotANumber", "FilmMatR 1, 0, nan, 0;\n", false, nullptr},
               FilmTermCase{"IntegerBeyondAnInt", "FilmDefalut 99999999999 ;\n", false, nullptr},
               FilmTermCase{"BalanceBeyondAnInt", "FilmBalance 100, 4294967396, 100;\n", false, nullptr},
               FilmTermCase{"KeyNotAtTheLineStart", " FilmGain 1;\n", false, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// Shares the temporary folder but takes no parameter, since each of these tests has expectations
// of its own.
class FilmTermReaderFileTest : public TempFolderTest {};

TEST_F(FilmTermReaderFileTest, AMissingFileGivesFalseWithoutAMessage) {
  CIP_FilmTermReader reader;
  testing::internal::CaptureStdout();
  // Path names a file in the folder without creating it. This failure is silent, unlike a rejected
  // text, so a caller who wants a message for a missing file must print it.
  EXPECT_FALSE(reader.ReadFile(Path("missing.ft").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FilmTermReaderFileTest, TheReportNamesTheRejectedLine) {
  // The middle line is the bad one, with a valid statement on each side, to show where reading
  // stops.
  std::string path = Write("bad.ft", "FilmGain 3;\r\nFilmClass XYZ;\r\nFilmExposure 9;\r\n");
  CIP_FilmTermReader reader;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reader.ReadFile(path.c_str()));
  const std::string banner = "==========CIP_FilmTermReader::ReadFile(LPCTSTR lpszFileName)==========\n";
  // The whole output is compared. The rejected line is quoted between two banners and ends in a
  // plain line feed, although the file ends it with a carriage return and a line feed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            banner + "The ft file format is error.\nFilmClass XYZ;\n" + banner);
  EXPECT_EQ(reader.FilmGain, 3);      // read before the rejected line
  EXPECT_EQ(reader.FilmExposure, 0);  // never reached
}
