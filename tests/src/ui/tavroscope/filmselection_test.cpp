// The film type button's choices: profile names, the film commands, the popups of each
// model, the entries they check and the two label texts, including settings that a
// hand-edited settings file leaves without an entry.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>

#include "filmselection.h"

using namespace filmselection;

namespace {

// The English texts the functions ask for.
wxString English(const char *key) {
  // The table is built on the first call and shared by the later ones. Its keys are std::string,
  // so the lookup compares characters, not pointers, and key must not be null.
  static const std::map<std::string, wxString> texts = {{"Base_Generic", "Generic"},
                                                        {"Base_Positive", "Positive"},
                                                        {"Base_Negative", "Negative"},
                                                        {"Base_BW", "B&W"}};
  const auto it = texts.find(key);
  // A key that is not listed gives an empty text instead of a failure, so a function that asks for
  // a wrong key shows up as a missing part of a name.
  return it == texts.end() ? wxString() : it->second;
}

// ---- Profile names ----

struct NameCase {
  // Brand numbers start again in each film type and profile numbers in each brand, so only the
  // three together identify a film: {1, 1, 0} is Agfa 100, but {2, 1, 0} is Kodak T400CN.
  int type, brand, profile;
  const char *name;
  // The id cannot be computed from the row's position, because 1065 is left out: GenericB&W is row
  // 25 counted from 0, while 1066 - 1040 is 26.
  int id;
};
const NameCase kNames[] = {
    {0, 0, 0, "GenericPositive", 1040},
    {1, 0, 0, "GenericNegative", 1041},
    {1, 1, 0, "Agfa 100", 1042},
    {1, 1, 1, "Agfa 200", 1043},
    {1, 1, 2, "Agfa 400", 1044},
    {1, 2, 0, "Fuji 100", 1045},
    {1, 2, 1, "Fuji 200", 1046},
    {1, 2, 2, "Fuji 400", 1047},
    {1, 2, 3, "Fuji 800", 1048},
    {1, 2, 4, "Fuji Reala", 1049},
    {1, 2, 5, "Fuji NPS 160", 1050},
    {1, 3, 0, "Kodak 100", 1051},
    {1, 3, 1, "Kodak 200", 1052},
    {1, 3, 2, "Kodak 400", 1053},
    {1, 3, 3, "Kodak 800", 1054},
    {1, 3, 4, "Kodak Royal 100", 1055},
    {1, 3, 5, "Kodak Royal 200", 1056},
    {1, 3, 6, "Kodak Royal 400", 1057},
    {1, 3, 7, "Kodak Portra 160 NC", 1058},
    {1, 4, 0, "Konica 100", 1059},
    {1, 4, 1, "Konica 200", 1060},
    {1, 4, 2, "Konica 400", 1061},
    {1, 5, 0, "Ferrania 100", 1062},
    {1, 5, 1, "Ferrania 200", 1063},
    {1, 5, 2, "Ferrania 400", 1064},
    {2, 0, 0, "GenericB&W", 1066},
    {2, 1, 0, "Kodak T400CN", 1067},
    {2, 2, 0, "Ilford XP2 400", 1068},
};

TEST(FilmProfileName, EveryRowNamesItsProfileAndItsCommandSelectsIt) {
  // The loop proves only the films listed here. Comparing the counts makes a row added to
  // ProfileRows without a case in kNames fail as well.
  ASSERT_EQ(ProfileRows().size(), std::size(kNames));
  for (const NameCase &c : kNames) {
    SCOPED_TRACE(c.name);
    // A generic name is two language texts joined without a blank: "Generic" and "Positive" give
    // "GenericPositive". The brand names cannot come from English, which knows only the four base
    // keys.
    EXPECT_EQ(GetFilmProfileName(c.type, c.brand, c.profile, English), wxString::FromUTF8(c.name));
    const ProfileRow *row = FindProfile(c.type, c.brand, c.profile);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->menuId, c.id);
    // The entry's command stores exactly this triple.
    const auto command = FilmCommandFor(c.id);
    ASSERT_TRUE(command.has_value());
    FilmSettings before;
    // For the row {0, 0, 0} the settings start with 2, 4 and 6 and must end with 0, 0 and 0, so a
    // command that leaves one of these fields alone is noticed.
    before.filmType = 2 - c.type;
    before.brand = 4;
    before.profile = 6;
    // Both size indexes start nonzero, so that a profile command which resets them to 0 can be
    // told from one that leaves them alone.
    before.filmIndex = 5;
    before.filmIndex135 = 1;
    const FilmSettings after = Apply(*command, before);
    EXPECT_EQ(after.filmType, c.type);
    EXPECT_EQ(after.brand, c.brand);
    EXPECT_EQ(after.profile, c.profile);
    EXPECT_EQ(after.filmIndex, 5);
    EXPECT_EQ(after.filmIndex135, 1);
  }
}

TEST(FilmProfileName, TriplesOutsideTheTableAreEmpty) {
  // Several of these lie one step past an end: {1, 1, 3} follows Agfa 400, {1, 3, 8} follows Kodak
  // Portra 160 NC and {2, 3, 0} follows the Ilford brand. The negative numbers check that a value
  // below the range is refused like one above it.
  const struct {
    int type, brand, profile;
  } outside[] = {{0, 1, 0}, {1, 1, 3},  {1, 6, 0},  {2, 1, 1}, {2, 3, 0},
                 {3, 0, 0}, {-1, 0, 0}, {1, -1, 0}, {1, 3, 8}};
  for (const auto &t : outside) {
    EXPECT_TRUE(GetFilmProfileName(t.type, t.brand, t.profile, English).empty())
        << t.type << " " << t.brand << " " << t.profile;
    // The row lookup refuses the same triples as the name lookup, but with a null pointer, which a
    // caller has to test before reading the row.
    EXPECT_EQ(FindProfile(t.type, t.brand, t.profile), nullptr);
  }
  EXPECT_FALSE(FilmCommandFor(1065).has_value());
  // These ids border on film commands: 1030 is the last B&W size and 1034 the first 35 mm format,
  // so 1031 to 1033 lie between two popups, and 1078 follows 1077, the last size of model 64.
  for (int id : {1000, 1031, 1032, 1033, 1078}) EXPECT_FALSE(FilmCommandFor(id).has_value()) << id;
}

TEST(FilmProfileName, BrandNumbersBelongToTheFilmType) {
  EXPECT_EQ(GetFilmProfileName(2, 1, 0, English), "Kodak T400CN");
  EXPECT_EQ(GetFilmProfileName(1, 1, 0, English), "Agfa 100");
  // BrandLabel returns a C string, so its text needs EXPECT_STREQ. EXPECT_EQ compares the pointer
  // itself, which is what the null results below call for.
  EXPECT_STREQ(BrandLabel(1, 1), "Agfa");
  EXPECT_STREQ(BrandLabel(2, 1), "Kodak");
  EXPECT_STREQ(BrandLabel(2, 2), "IIford");
  EXPECT_EQ(BrandLabel(1, 0), nullptr);  // labelled with the generic text
  EXPECT_EQ(BrandLabel(0, 1), nullptr);
}

// ---- Commands ----

struct CommandCase {
  // This also becomes the last part of the test's name, so it must be unique within the suite and
  // keep to letters and digits, as GoogleTest asks of parameter names.
  const char *name;
  int id;
  // The values stand in the order filmType, brand, profile, filmIndex (the 120 size),
  // filmIndex135.
  FilmSettings expected;  // from {0, 0, 0, 0, 0}
  bool setsType;
};
// GoogleTest finds this overload through the namespace of CommandCase. Without it, a failing case
// would be printed as the raw bytes of the struct.
void PrintTo(const CommandCase &c, std::ostream *os) {
  *os << c.name;
}
class FilmCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(FilmCommandTest, StoresItsColumn) {
  const CommandCase &c = GetParam();
  const auto command = FilmCommandFor(c.id);
  ASSERT_TRUE(command.has_value());
  // The settings alone cannot show this flag: applied to all zeros, a command that stores film
  // type 0 and one that leaves the type alone give the same result.
  EXPECT_EQ(command->setsType, c.setsType);
  EXPECT_TRUE(IsFilmId(c.id));
  EXPECT_EQ(Apply(*command, FilmSettings{}), c.expected);
}

// Each film type has nine consecutive size ids, from 1004 for positive, 1013 for negative and 1022
// for B&W, so B&W 6 x 7 with index 5 is 1022 + 5 = 1027. The 35 mm formats come in pairs from
// 1034: negative half frame is 1034 + 2 * 1 + 1 = 1037.
INSTANTIATE_TEST_SUITE_P(Film, FilmCommandTest,
                         ::testing::Values(CommandCase{"Negative", 1002, {1, 0, 0, 0, 0}, true},
                                           CommandCase{"BW", 1003, {2, 0, 0, 0, 0}, true},
                                           CommandCase{"PositiveSlide", 1004, {0, 0, 0, 0, 0}, true},
                                           CommandCase{"Positive6x12", 1012, {0, 0, 0, 8, 0}, true},
                                           CommandCase{"Negative6x45", 1014, {1, 0, 0, 1, 0}, true},
                                           CommandCase{"BW6x7", 1027, {2, 0, 0, 5, 0}, true},
                                           CommandCase{"PositiveHalf", 1035, {0, 0, 0, 0, 1}, true},
                                           CommandCase{"NegativeHalf", 1037, {1, 0, 0, 0, 1}, true},
                                           CommandCase{"BWStandard", 1038, {2, 0, 0, 0, 0}, true},
                                           CommandCase{"KodakPortra", 1058, {1, 3, 7, 0, 0}, true},
                                           CommandCase{"Ilford", 1068, {2, 2, 0, 0, 0}, true},
                                           // The sizes of model 64 keep the film type and its picture.
                                           CommandCase{"Profile6x9", 1076, {0, 0, 0, 7, 0}, false}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(FilmCommand, ProfileSizeKeepsTheFilmType) {
  // The start is Kodak T400CN, a nonzero type and brand, so a size command that also stored a film
  // type or reset the brand would be seen. 1071 is 1069 + 2, hence size index 2.
  FilmSettings s{2, 1, 0, 0, 0};
  s = Apply(*FilmCommandFor(1071), s);
  EXPECT_EQ(s, (FilmSettings{2, 1, 0, 2, 0}));
}

// ---- Popups of the models ----

TEST(FilmPopups, EachModelGetsItsPopups) {
  // Model 97 is the one case with both a format popup and a size popup by film type. Models 65 and
  // 0 are left with the plain film type popup.
  const struct {
    int model;
    bool tree, formats, types, typeSizes;
  } cases[] = {
      {64, true, false, false, false}, {93, false, true, false, false}, {94, false, true, false, false},
      {97, false, true, false, true},  {98, false, true, false, false}, {60, false, false, true, true},
      {61, false, false, true, true},  {66, false, false, true, true},  {67, false, false, true, true},
      {86, false, false, true, true},  {65, false, false, true, false}, {0, false, false, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    const ModelPopups p = PopupsFor(c.model);
    EXPECT_EQ(p.profileTree, c.tree);
    // The size popup without film types comes together with the profile tree, so one expected flag
    // serves both fields.
    EXPECT_EQ(p.profileSizes, c.tree);
    EXPECT_EQ(p.formats, c.formats);
    EXPECT_EQ(p.filmTypes, c.types);
    EXPECT_EQ(p.typeSizes, c.typeSizes);
  }
}

TEST(FilmPopups, The120HolderOpensTheSecondPopupWhereThereIsOne) {
  // Model 97: the format popup with a 35 mm holder, the size popup with a 120 holder.
  EXPECT_FALSE(OpensSecondPopup(97, 0));
  EXPECT_FALSE(OpensSecondPopup(97, 1));
  EXPECT_TRUE(OpensSecondPopup(97, 2));
  EXPECT_TRUE(OpensSecondPopup(97, 3));
  // Model 64 has the profile sizes as its second popup and model 61 the sizes by film type; either
  // kind is enough for a 120 holder to open it.
  EXPECT_TRUE(OpensSecondPopup(64, 2));
  EXPECT_TRUE(OpensSecondPopup(61, 3));
  // A model without one keeps its first popup.
  EXPECT_FALSE(OpensSecondPopup(93, 2));
  EXPECT_FALSE(OpensSecondPopup(65, 3));
}

// ---- Check marks, also for settings without an entry ----

struct CheckCase {
  const char *name;
  FilmSettings s;
  // The ids expected in the four popups. All are computed for every case, whatever the model,
  // since these functions take only the settings.
  int type, format, typeSize, profileSize;
  int profileId;  // the menu id of the profile the trees check
};
void PrintTo(const CheckCase &c, std::ostream *os) {
  *os << c.name;
}
class FilmCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FilmCheckTest, PopupsCheckTheEntryOfTheSettings) {
  const CheckCase &c = GetParam();
  EXPECT_EQ(CheckedFilmTypeId(c.s), c.type);
  EXPECT_EQ(CheckedFormatId(c.s), c.format);
  EXPECT_EQ(CheckedTypeSizeId(c.s), c.typeSize);
  EXPECT_EQ(CheckedProfileSizeId(c.s), c.profileSize);
  // ShownProfile gives a row even when the stored triple has none: {1, 3, 8} falls back to the
  // generic negative, 1041. That is why its result is read without a test, unlike that of
  // FindProfile.
  EXPECT_EQ(ShownProfile(c.s).menuId, c.profileId);
}

// In "Stored" the ids follow from the fields: type 1001 + 1, format 1034 + 2 * 1 + 1 = 1037, size
// 1013 + 5 = 1018 and profile size 1069 + 5 = 1074. A bad value is replaced on its own:
// "FilmTypeOutside" falls back to positive but keeps size index 3, which gives 1004 + 3 = 1007 and
// 1069 + 3 = 1072.
INSTANTIATE_TEST_SUITE_P(
    Film, FilmCheckTest,
    ::testing::Values(CheckCase{"Stored", {1, 3, 7, 5, 1}, 1002, 1037, 1018, 1074, 1058},
                      CheckCase{"SlideStillChecked", {0, 0, 0, 0, 0}, 1001, 1034, 1004, 1069, 1040},
                      CheckCase{"BWLastSize", {2, 2, 0, 8, 0}, 1003, 1038, 1030, 1077, 1068},
                      // Hand-edited values: the generic profile, the first size, standard.
                      CheckCase{"PositiveWithBrand", {0, 2, 0, 0, 0}, 1001, 1034, 1004, 1069, 1040},
                      CheckCase{"ProfileTooLarge", {1, 3, 8, 9, 2}, 1002, 1036, 1013, 1069, 1041},
                      CheckCase{"NegativeIndexes", {1, -1, -3, -1, -1}, 1002, 1036, 1013, 1069, 1041},
                      CheckCase{"BWBrandFive", {2, 5, 0, 100, 7}, 1003, 1038, 1022, 1069, 1066},
                      CheckCase{"FilmTypeOutside", {7, 0, 0, 3, 0}, 1001, 1034, 1007, 1072, 1040}),
    [](const auto &i) { return std::string(i.param.name); });

// ---- Labels ----

struct LabelCase {
  const char *name;
  // Holders 0 and 1 are labelled 135, holders 2 and 3 are labelled 120.
  int model, holder;
  FilmSettings s;
  // For model 64 the first label is the profile name and the film type moves to the second. For
  // the other models here the first label is the film type and profileName stays empty.
  const char *first, *second, *profileName;
};
void PrintTo(const LabelCase &c, std::ostream *os) {
  *os << c.name;
}
class FilmLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(FilmLabelTest, LabelsNameTheChoice) {
  const LabelCase &c = GetParam();
  const FilmLabels l = LabelTexts(c.model, c.holder, c.s, English);
  EXPECT_EQ(l.first, wxString::FromUTF8(c.first));
  EXPECT_EQ(l.second, wxString::FromUTF8(c.second));
  EXPECT_EQ(l.profileName, wxString::FromUTF8(c.profileName));
}

// Which size index counts depends on the holder. "Model64Portra135" stores filmIndex 2, yet its
// 135 label names no size; "Model97With120" shows index 7 as 6 x 9 and ignores the 35 mm index 1.
// In "Model64Outside" Fuji ends at profile 5, so profile 7 gives the generic name, and size 12
// gives the first size.
INSTANTIATE_TEST_SUITE_P(
    Film, FilmLabelTest,
    ::testing::Values(
        LabelCase{"Model64Portra135",
                  64,
                  0,
                  {1, 3, 7, 2, 0},
                  "Kodak Portra 160 NC",
                  "135 Negative",
                  "Kodak Portra 160 NC"},
        LabelCase{"Model64Portra120",
                  64,
                  2,
                  {1, 3, 7, 3, 0},
                  "Kodak Portra 160 NC",
                  "120 Negative - 6 x 6",
                  "Kodak Portra 160 NC"},
        LabelCase{
            "Model64Holder3", 64, 3, {2, 1, 0, 8, 0}, "Kodak T400CN", "120 B&W - 6 x 12", "Kodak T400CN"},
        LabelCase{
            "Model64Generic", 64, 1, {0, 0, 0, 0, 0}, "GenericPositive", "135 Positive", "GenericPositive"},
        // A hand-edited combination shows the film type's generic profile and first size.
        LabelCase{"Model64Outside",
                  64,
                  2,
                  {1, 2, 7, 12, 0},
                  "GenericNegative",
                  "120 Negative - Slide",
                  "GenericNegative"},
        LabelCase{"Model61Slide", 61, 2, {0, 0, 0, 0, 0}, "Positive", "120 Film-Slide", ""},
        LabelCase{"Model61Size", 61, 3, {1, 0, 0, 5, 0}, "Negative", "120 Film-6 x 7", ""},
        LabelCase{"Model61SizeOutside", 61, 3, {1, 0, 0, -4, 0}, "Negative", "120 Film-Slide", ""},
        LabelCase{"Model6135", 61, 0, {2, 0, 0, 5, 0}, "B&W", "135 Film", ""},
        LabelCase{"Model93Half", 93, 0, {1, 0, 0, 0, 1}, "Negative", "135 Film-18x24mm", ""},
        LabelCase{"Model93Standard", 93, 1, {0, 0, 0, 0, 0}, "Positive", "135 Film-36x24mm", ""},
        LabelCase{"Model93FormatOutside", 93, 1, {0, 0, 0, 0, 5}, "Positive", "135 Film-36x24mm", ""},
        LabelCase{"Model97With120", 97, 2, {0, 0, 0, 7, 1}, "Positive", "120 Film-6 x 9", ""},
        // A 120 holder on a model without a size popup has no size to name.
        LabelCase{"Model93With120", 93, 2, {0, 0, 0, 7, 1}, "Positive", "120 Film", ""},
        LabelCase{"Model65", 65, 0, {1, 0, 0, 0, 0}, "Negative", "135 Film", ""},
        LabelCase{"Model65TypeOutside", 65, 0, {9, 0, 0, 0, 0}, "Positive", "135 Film", ""}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(FilmLabels, SizeLabelsAreTheFixedTexts) {
  const char *const sizes[] = {"Slide", "6 x 4.5", "6 x 4.5 x 2", "6 x 6", "6 x 6 x 2",
                               "6 x 7", "6 x 8",   "6 x 9",       "6 x 12"};
  // The array needs one text for each of the kSizes indexes, in the order of the size ids, because
  // the index is the position in both.
  for (int i = 0; i < kSizes; ++i) EXPECT_STREQ(SizeLabel(i), sizes[i]);
  // 9 is the first index past the table and -1 the last before it; both fall back to index 0.
  EXPECT_STREQ(SizeLabel(9), "Slide");
  EXPECT_STREQ(SizeLabel(-1), "Slide");
}

TEST(FilmLabels, MissingLanguageTextsGiveEmptyParts) {
  const auto none = [](const char *) { return wxString(); };
  EXPECT_EQ(GetFilmProfileName(1, 0, 0, none), "");
  const FilmLabels l = LabelTexts(64, 2, {1, 0, 0, 3, 0}, none);
  EXPECT_EQ(l.first, "");
  // The fixed parts stay when the film type's text is missing: "120 ", the empty type and " - 6 x
  // 6" leave two blanks in a row.
  EXPECT_EQ(l.second, "120  - 6 x 6");
}

}  // namespace
