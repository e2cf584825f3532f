// The naming rules of saved scans shared by the scan setup dialog and the scan-setting
// page: the example on both sides, the stored file type, folder and prescan resolution,
// and the language-dependent box width.
#include "namingmodel.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using namespace naming;

namespace {

struct ExampleCase {
  const char *name;
  // Edits a fresh copy of the base example, so a row states only what differs and nothing carries
  // over to the next row.
  std::function<void(ExampleInput &)> change;
  const char *expected;
};

// "image", three digits, start number 1, TIF, on the scan setup side.
ExampleInput BaseExample() {
  ExampleInput in;
  in.baseName = "image";
  in.startNumberText = "1";
  // An index, not a width: 2 means three digits, 5 means six, and -1 means that nothing is
  // selected.
  in.digitsSelection = 2;
  // The index follows the order JPG, TIF, DNG.
  in.fileTypeSelection = 1;
  return in;
}

TEST(NamingExample, FileNames) {
  const ExampleCase cases[] = {
      {"three digits and start number 1", [](ExampleInput &) {}, "image001.tif"},
      {"box cleared", [](ExampleInput &in) { in.trailingIndex = false; }, "image.tif"},
      {"six digits and 42",
       [](ExampleInput &in) {
         in.digitsSelection = 5;
         in.startNumberText = "42";
       },
       "image000042.tif"},
      {"film index 4 with the film-index choice gives 5",
       [](ExampleInput &in) {
         in.useFilmIndex = true;
         // The film index counts from zero and the file number from one, so 4 is written as 005.
         in.filmIndex = 4;
       },
       "image005.tif"},
      {"the film-index choice ignores the field",
       [](ExampleInput &in) {
         in.useFilmIndex = true;
         // Empty text with NoNumber would drop the number if the field were used. The expected 001
         // comes from the film index left at its default.
         in.startNumberText = "";
         in.emptyNumber = EmptyNumber::NoNumber;
       },
       "image001.tif"},
      {"empty field in scan setup is 0", [](ExampleInput &in) { in.startNumberText = ""; }, "image000.tif"},
      {"empty field on the page writes no number",
       [](ExampleInput &in) {
         in.startNumberText = "";
         // This setting separates the two sides: the same empty field gives image000.tif in scan
         // setup and image.tif on the page.
         in.emptyNumber = EmptyNumber::NoNumber;
       },
       "image.tif"},
      {"leading numeric part", [](ExampleInput &in) { in.startNumberText = "12ab"; }, "image012.tif"},
      {"no numeric part is 0", [](ExampleInput &in) { in.startNumberText = "ab"; }, "image000.tif"},
      {"one digit is plain %d",
       [](ExampleInput &in) {
         in.digitsSelection = 0;
         // The digit count is a minimum width, so 1234 is not cut down to one digit.
         in.startNumberText = "1234";
       },
       "image1234.tif"},
      {"no digit selection writes no number", [](ExampleInput &in) { in.digitsSelection = -1; }, "image.tif"},
      {"JPG", [](ExampleInput &in) { in.fileTypeSelection = 0; }, "image001.jpg"},
      {"DNG", [](ExampleInput &in) { in.fileTypeSelection = 2; }, "image001.dng"},
      {"no file-type selection falls back to tif", [](ExampleInput &in) { in.fileTypeSelection = -1; },
       "image001.tif"},
      {"empty base name", [](ExampleInput &in) { in.baseName = ""; }, "001.tif"},
  };
  for (const ExampleCase &c : cases) {
    SCOPED_TRACE(c.name);
    ExampleInput in = BaseExample();
    c.change(in);
    EXPECT_EQ(FileNameExample(in), c.expected);
  }
}

// A value outside the model's list becomes 0, JPG, and not the nearest entry: 3 on model 93 does
// not turn into DNG. Models 93 and 95 keep DNG while 94 does not, so the rule cannot be written as
// a range of models.
TEST(NamingStore, FileTypeByModel) {
  const struct {
    const char *name;
    int fileType, model, expected;
  } cases[] = {
      {"JPG stays", 0, 65, 0},
      {"TIF stays", 1, 65, 1},
      {"7 becomes JPG", 7, 65, 0},
      {"3 becomes JPG on a DNG model", 3, 93, 0},
      {"negative becomes JPG", -1, 93, 0},
      {"DNG stays on 93", 2, 93, 2},
      {"DNG stays on 95", 2, 95, 2},
      {"DNG stays on 99", 2, 99, 2},
      {"2 without DNG counts as outside", 2, 94, 0},
      {"2 on a strip scanner", 2, 81, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalisedFileType(c.fileType, c.model), c.expected);
  }
  // The stored file type is the position in this list. That is why 2 is valid on 93, with three
  // entries, and outside on 65, with two.
  EXPECT_EQ(FileTypeEntries(93), (std::vector<wxString>{"JPG", "TIF", "DNG"}));
  EXPECT_EQ(FileTypeEntries(65), (std::vector<wxString>{"JPG", "TIF"}));
}

// A slash is added only where no separator ends the text. A closing backslash counts as one, so
// the Windows path stays as it is.
TEST(NamingStore, FolderSeparator) {
  const struct {
    const char *text, *expected;
  } cases[] = {
      {"/home/u/Pictures", "/home/u/Pictures/"},
      {"/home/u/Pictures/", "/home/u/Pictures/"},
      {"C:\\scans\\", "C:\\scans\\"},
      {"", ""},  // stays empty: not the filesystem root
      {"/", "/"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StoredFolder(c.text), c.expected);
  }
}

// Leading blanks are skipped and reading stops at the first character that is no digit, so " 7x"
// gives 7 while "x1" gives 0. Numbers too large for an int stop at its limits instead of wrapping
// round.
TEST(NamingStore, LeadingNumberAndPrescanResolution) {
  const struct {
    const char *text;
    int expected;
  } numbers[] = {{"42", 42},
                 {"-5", -5},
                 {" 7x", 7},
                 {"", 0},
                 {"x1", 0},
                 {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN}};
  for (const auto &c : numbers) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LeadingNumber(c.text), c.expected);
  }
  // The stored value comes first, then the two resolutions on offer. The stored one is kept only
  // if it equals one of them.
  EXPECT_EQ(NormalisedPrescanDPI(900, 600, 900), 900);
  EXPECT_EQ(NormalisedPrescanDPI(600, 600, 900), 600);
  EXPECT_EQ(NormalisedPrescanDPI(1200, 600, 900), 600);  // neither listed: the first
  EXPECT_EQ(NormalisedPrescanDPI(0, 600, 900), 600);
}

// Names must match exactly, including case: "german" gets the default 260, as do English and an
// empty name, and not the 385 of "German".
TEST(NamingLayout, TrailingIndexBoxWidthByExactLanguage) {
  const struct {
    const char *language;
    int width;
  } cases[] = {{"German", 385},  {"Spanish", 385},  {"French", 325},
               {"Italian", 280}, {"Japanese", 280}, {"Simplified Chinese", 180},
               {"English", 260}, {"german", 260},   {"", 260}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(TrailingIndexBoxWidth(c.language), c.width);
  }
  // The models form no unbroken range: 96 lies between models that offer the update but does not
  // offer it itself.
  for (int m : {93, 94, 95, 97, 98, 99, 100}) EXPECT_TRUE(OffersAutoUpdate(m)) << m;
  for (int m : {65, 81, 92, 96, 101}) EXPECT_FALSE(OffersAutoUpdate(m)) << m;
}

}  // namespace
