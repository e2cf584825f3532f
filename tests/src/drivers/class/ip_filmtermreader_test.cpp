// The driver's film-term reader on small .ft fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ip_filmtermreader.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

// A null text stands for the overlong value that the loop builds itself, and a null check means
// that the verdict alone is tested. The checks capture nothing, so they convert to plain function
// pointers.
struct ReaderCase {
  const char *name;
  const char *text;
  bool accepted;
  void (*check)(const CIP_FilmTermReader &);
};

// Each case becomes a file of its own that is read by both entry points of the reader. They must
// agree on whether the file is accepted; the values are checked for ReadFile.
TEST(FilmTermReader, Cases) {
  const ReaderCase cases[] = {
      {"emptyFileGivesDefaults", "", true,
       [](const CIP_FilmTermReader &r) {
         // An empty file is accepted, so these are the values a reader holds when no keyword sets
         // them. A level of -1 stands for not given, and film class 1 is the default beside 2 for
         // REV and 3 for B&&W.
         EXPECT_EQ(r.defaultLevel, 250);
         EXPECT_EQ(r.filmClass, 1);
         EXPECT_EQ(r.creationDate[2], 2000);
         EXPECT_EQ(r.balance[1], 100);
         EXPECT_EQ(r.levels[0], -1);
         EXPECT_EQ(r.GetTableLength(), 0);
         EXPECT_FALSE(r.hasGain);
       }},
      {"lowerCaseClassRev", "filmclass rev;\n", true,
       [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.filmClass, 2); }},
      {"singleAmpersandRejected", "FilmClass B&W;\n", false, nullptr},
      {"doubleAmpersandIsBlackAndWhite", "FilmClass B&&W;\n", true,
       [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.filmClass, 3); }},
      {"integerAtLineEndRejected", "FilmDefalut 240\n", false, nullptr},
      {"integerWithSemicolon", "FilmDefalut 240;\nFilmGain 7,\nFilmExposure\t12 ;\n", true,
       [](const CIP_FilmTermReader &r) {
         // The keyword is spelt this way in the files and must be matched so. A semicolon, a comma
         // or a blank before the semicolon may end the number; a bare line end may not, as the
         // case above shows.
         EXPECT_EQ(r.defaultLevel, 240);
         EXPECT_TRUE(r.hasGain);
         EXPECT_EQ(r.gain, 7);
         EXPECT_EQ(r.exposure, 12);
       }},
      {"commentSwallowsLinesToTheSemicolon",
       "# a comment\nFilmClass nonsense\nstill; comment\nFilmName Fine Grain 100;\n", true,
       [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.filmName, "Fine Grain 100"); }},
      {"commentWithoutEndRejected", "# never ends\nFilmClass NEG\n", false, nullptr},
      {"creationDate", "CreationDate 01022003;\n", true,
       [](const CIP_FilmTermReader &r) {
         // The eight digits are cut into two, two and four: 01, 02 and 2003.
         EXPECT_EQ(r.creationDate[0], 1);
         EXPECT_EQ(r.creationDate[1], 2);
         EXPECT_EQ(r.creationDate[2], 2003);
       }},
      {"textRunsOnToTheNextLine", "ModelName first part\nsecond part;\n", true,
       [](const CIP_FilmTermReader &r) { EXPECT_EQ(r.modelName, "second part"); }},
      {"listsAndMatrix",
       "DMinValue: 200, 120 ,80;\nFilmBalance 90 100 110;\nFilmLevel 10,20,30;\nFilmMatG 0.1 0.8 0.1 0;\n",
       true,
       [](const CIP_FilmTermReader &r) {
         // List values may be separated by commas, blanks or both, and a colon may follow the
         // keyword. The hue is worked out from the three values, which differ here so that it is
         // above 0.
         EXPECT_FLOAT_EQ(r.dmin[0], 200);
         EXPECT_FLOAT_EQ(r.dmin[2], 80);
         EXPECT_GT(r.dminHue, 0.0f);
         EXPECT_EQ(r.balance[2], 110);
         int32_t l[3];
         r.GetFilmLevel(l);
         EXPECT_EQ(l[1], 20);
         // FilmMatG fills row 1 of the matrix, so its second number lands in [1][1].
         EXPECT_FLOAT_EQ(r.matrix[1][1], 0.8f);
       }},
      {"tableOverSeveralLines", "FilmLut 1.5, 2.5\n3.5 4.5\n5;\nFilmName x;\n", true,
       [](const CIP_FilmTermReader &r) {
         // Line ends separate numbers just as commas and blanks do, and the semicolon closes the
         // table. The FilmName line after it is still read as a line of its own.
         EXPECT_EQ(r.GetTableLength(), 5);
         float t[5];
         r.CopyFilmTable(t, 5);
         EXPECT_FLOAT_EQ(t[2], 3.5f);
         EXPECT_FLOAT_EQ(t[4], 5.0f);
       }},
      {"unknownLineRejected", "FilmSpeed 100;\n", false, nullptr},
      // A whole number that no 32-bit field holds is no value of the list.
      {"balanceBeyondTheIntRangeRejected", "FilmBalance 100, 10352152026;\n", false, nullptr},
      {"levelBelowTheIntRangeRejected", "FilmLevel 10,-3e9,30;\n", false, nullptr},
      {"levelNotANumberRejected", "FilmLevel 10,nan,30;\n", false, nullptr},
      {"balanceAtTheIntRangeKept", "FilmBalance 2147483647 -2147483648 5;\n", true,
       [](const CIP_FilmTermReader &r) {
         // Both ends of the 32-bit range are kept exactly. The LL suffix is needed because
         // 2147483648 is too large for an int before the minus sign applies.
         EXPECT_EQ(r.balance[0], 2147483647);
         EXPECT_EQ(r.balance[1], -2147483648LL);
       }},
      {"overlongValueRejected", nullptr, false, nullptr},
  };
  const auto dir = test::TempFolder("filmterm");
  for (const ReaderCase &c : cases) {
    const auto path = dir / (std::string(c.name) + ".ft");
    {
      // The inner block closes the stream, so the text is on disk before a reader opens the file.
      std::ofstream f(path);
      if (c.text)
        f << c.text;
      else
        f << "FilmName " << std::string(300, 'x') << ";\n";
    }
    // A fresh reader for each file keeps values of an earlier case from passing for values of this
    // one.
    CIP_FilmTermReader reader;
    EXPECT_EQ(reader.ReadFile(path), c.accepted) << c.name;
    if (c.check) c.check(reader);
    // The second entry point gets a reader of its own and must come to the same verdict.
    CIP_FilmTermReader inline_;
    EXPECT_EQ(inline_.ReadFileInline(path), c.accepted) << c.name;
  }
  // A number longer than the value buffer is refused; a long list line is not.
  std::ofstream(dir / "longnumber.ft") << "FilmLevel 1" << std::string(300, '0') << ";\n";
  // The number has 301 digits, so it is refused for its length before its value could matter.
  CIP_FilmTermReader longNumber;
  EXPECT_FALSE(longNumber.ReadFile(dir / "longnumber.ft"));
  {
    std::ofstream f(dir / "longlist.ft");
    f << "FilmLut";
    for (int i = 0; i < 200; ++i) f << ' ' << i;
    f << ";\n";
  }
  CIP_FilmTermReader longList;
  EXPECT_TRUE(longList.ReadFile(dir / "longlist.ft"));
  // The list line is about 700 characters long, more than the 300-character name refused above.
  // The length limit thus applies to a single value and not to the line.
  EXPECT_EQ(longList.GetTableLength(), 200);
  CIP_FilmTermReader missing;
  EXPECT_FALSE(missing.ReadFile(dir / "missing.ft"));
  EXPECT_FALSE(missing.FindFilmLevel(dir / "missing.ft"));
  // ReadFile would refuse the last line, but the search for the level line succeeds: it passes
  // over FilmName and does not need the rest of the file to be valid.
  std::ofstream(dir / "level.ft") << "FilmName a;\nFilmLevel 5 6 7;\nFilmSpeed bad\n";
  ASSERT_TRUE(missing.FindFilmLevel(dir / "level.ft"));
  EXPECT_EQ(missing.levels[2], 7);
}

}  // namespace
}  // namespace tavro::drvimg
