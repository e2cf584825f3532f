// The film type button's choices (see filmselection.h).
#include "filmselection.h"

#include <initializer_list>

#include "tavrolang.h"

namespace filmselection {

namespace {

bool In(int m, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == m) return true;
  return false;
}

constexpr int kModelProfiles = 64;
constexpr int kFirstTypeSizeId = 1004;
constexpr int kFirstFormatId = 1034;
constexpr int kFirstProfileSizeId = 1069;

const char *const kSizeLabels[kSizes] = {"Slide", "6 x 4.5", "6 x 4.5 x 2", "6 x 6", "6 x 6 x 2",
                                         "6 x 7", "6 x 8",   "6 x 9",       "6 x 12"};

// The result indexes the key table and scales the menu id arithmetic, so a stray value from the
// settings has to become 0 before either use.
int SafeFilmType(int t) {
  return t >= 0 && t < kFilmTypes ? t : 0;
}

int SafeSize(int index) {
  return index >= 0 && index < kSizes ? index : 0;
}

int SafeFormat(int index) {
  return index == 1 ? 1 : 0;
}

// One range of film command ids with the same film type and field.
struct CommandRange {
  // Both ends belong to the range. FilmCommandFor uses the distance from first as the size, format
  // or profile, so a range must begin at the id that stands for 0.
  int first, last;
  bool setsType;
  int filmType;
  FilmCommand::Field field;
  int brand;  // with Profile
};
// The ranges do not overlap, so their order does not matter. The Profile ranges must agree with
// the menu ids in ProfileRows: id 1053 lies in 1051 to 1058, which gives brand 3 and profile 1053
// - 1051 = 2, the triple of the row that carries 1053.
const CommandRange kCommandRanges[] = {
    {1001, 1001, true, 0, FilmCommand::Nothing, 0}, {1002, 1002, true, 1, FilmCommand::Nothing, 0},
    {1003, 1003, true, 2, FilmCommand::Nothing, 0}, {1004, 1012, true, 0, FilmCommand::Size, 0},
    {1013, 1021, true, 1, FilmCommand::Size, 0},    {1022, 1030, true, 2, FilmCommand::Size, 0},
    {1034, 1035, true, 0, FilmCommand::Format, 0},  {1036, 1037, true, 1, FilmCommand::Format, 0},
    {1038, 1039, true, 2, FilmCommand::Format, 0},  {1040, 1040, true, 0, FilmCommand::Profile, 0},
    {1041, 1041, true, 1, FilmCommand::Profile, 0}, {1042, 1044, true, 1, FilmCommand::Profile, 1},
    {1045, 1050, true, 1, FilmCommand::Profile, 2}, {1051, 1058, true, 1, FilmCommand::Profile, 3},
    {1059, 1061, true, 1, FilmCommand::Profile, 4}, {1062, 1064, true, 1, FilmCommand::Profile, 5},
    {1066, 1066, true, 2, FilmCommand::Profile, 0}, {1067, 1067, true, 2, FilmCommand::Profile, 1},
    {1068, 1068, true, 2, FilmCommand::Profile, 2}, {1069, 1077, false, 0, FilmCommand::Size, 0},
};

}  // namespace

const std::vector<ProfileRow> &ProfileRows() {
  // Built on the first call and not changed afterwards, so the row pointers and references handed
  // out by FindProfile and ShownProfile stay valid. Each film type needs its row with brand 0 and
  // profile 0, because ShownProfile dereferences that one without a check.
  static const std::vector<ProfileRow> rows = {
      {0, 0, 0, nullptr, 1040},
      {1, 0, 0, nullptr, 1041},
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
      {2, 0, 0, nullptr, 1066},
      {2, 1, 0, "Kodak T400CN", 1067},
      {2, 2, 0, "Ilford XP2 400", 1068},
  };
  return rows;
}

const ProfileRow *FindProfile(int filmType, int brand, int profile) {
  for (const ProfileRow &row : ProfileRows())
    if (row.filmType == filmType && row.brand == brand && row.profile == profile) return &row;
  return nullptr;
}

const char *BrandLabel(int filmType, int brand) {
  static const char *const kNegative[kBrands] = {nullptr, "Agfa", "Fuji", "Kodak", "Konica", "Ferrania"};
  static const char *const kMono[kBrands] = {nullptr, "Kodak", "IIford", nullptr, nullptr, nullptr};
  // The brand may come straight from the settings, so it is checked before it indexes either
  // table.
  if (brand < 0 || brand >= kBrands) return nullptr;
  if (filmType == 1) return kNegative[brand];
  if (filmType == 2) return kMono[brand];
  return nullptr;
}

const char *FilmTypeKey(int filmType) {
  static const char *const kKeys[kFilmTypes] = {"Base_Positive", "Base_Negative", "Base_BW"};
  return kKeys[SafeFilmType(filmType)];
}

const char *SizeLabel(int index) {
  return kSizeLabels[SafeSize(index)];
}

wxString GetFilmProfileName(int filmType, int brand, int profile, const TextFn &text) {
  const ProfileRow *row = FindProfile(filmType, brand, profile);
  if (!row) return wxString();
  // Rows with a fixed name ignore the language; only the generic rows go through the text lookup.
  if (row->name) return wxString(row->name);
  return text("Base_Generic") + text(FilmTypeKey(filmType));
}

ModelPopups PopupsFor(int m) {
  ModelPopups p;
  // Returns early so that the rules below cannot also set filmTypes, which is true for any model
  // outside the formats list.
  if (m == kModelProfiles) {
    p.profileTree = true;
    p.profileSizes = true;
    return p;
  }
  p.formats = In(m, {93, 94, 97, 98});
  p.filmTypes = !p.formats;
  // Independent of the first popup's choice. Model 97 is in both lists and gets formats first and
  // sizes second, model 60 gets film types and sizes, and model 93 gets formats with no second
  // popup.
  p.typeSizes = In(m, {60, 61, 66, 67, 86, 97});
  return p;
}

bool Is120Holder(int holderType) {
  return holderType == 2 || holderType == 3;
}

bool OpensSecondPopup(int modelCode, int holderType) {
  return Is120Holder(holderType) && PopupsFor(modelCode).HasSecond();
}

std::optional<FilmCommand> FilmCommandFor(int id) {
  for (const CommandRange &r : kCommandRanges) {
    if (id < r.first || id > r.last) continue;
    FilmCommand c;
    c.setsType = r.setsType;
    c.filmType = r.filmType;
    c.field = r.field;
    if (r.field == FilmCommand::Profile) {
      c.brand = r.brand;
      c.profile = id - r.first;
    } else {
      // The ranges with field Nothing hold a single id, so value stays 0 for them.
      c.value = id - r.first;
    }
    return c;
  }
  return std::nullopt;
}

bool IsFilmId(int id) {
  // Wider than the command table: 1031 to 1033 and 1065 pass here but yield no command, so a
  // caller still has to test the result of FilmCommandFor.
  return id >= 1001 && id <= 1077;
}

FilmSettings Apply(const FilmCommand &c, FilmSettings s) {
  // A change of film type by a command without a profile keeps the old brand and profile. Settings
  // of type 1, brand 3, profile 7 become 0, 3, 7 after id 1001, a triple without a row, which
  // ShownProfile then replaces by the generic profile.
  if (c.setsType) s.filmType = c.filmType;
  switch (c.field) {
    case FilmCommand::Nothing: break;
    case FilmCommand::Size: s.filmIndex = c.value; break;
    case FilmCommand::Format: s.filmIndex135 = c.value; break;
    case FilmCommand::Profile:
      s.brand = c.brand;
      s.profile = c.profile;
      break;
  }
  return s;
}

int CheckedFilmTypeId(const FilmSettings &s) {
  return 1001 + SafeFilmType(s.filmType);
}

int CheckedFormatId(const FilmSettings &s) {
  // Two ids per film type: type 2 with format 1 gives 1034 + 4 + 1 = 1039.
  return kFirstFormatId + 2 * SafeFilmType(s.filmType) + SafeFormat(s.filmIndex135);
}

int CheckedTypeSizeId(const FilmSettings &s) {
  // Nine ids per film type: type 1 with size 3 gives 1004 + 9 + 3 = 1016, which FilmCommandFor
  // turns back into type 1 and size 1016 - 1013 = 3.
  return kFirstTypeSizeId + kSizes * SafeFilmType(s.filmType) + SafeSize(s.filmIndex);
}

int CheckedProfileSizeId(const FilmSettings &s) {
  return kFirstProfileSizeId + SafeSize(s.filmIndex);
}

const ProfileRow &ShownProfile(const FilmSettings &s) {
  if (const ProfileRow *row = FindProfile(s.filmType, s.brand, s.profile)) return *row;
  // The film type is clamped only for this fallback, so the lookup finds one of the three generic
  // rows and is not null. A film type of 7 ends at the row with menu id 1040.
  return *FindProfile(SafeFilmType(s.filmType), 0, 0);
}

FilmLabels LabelTexts(int modelCode, int holderType, const FilmSettings &s, const TextFn &text) {
  FilmLabels labels;
  const wxString type = text(FilmTypeKey(s.filmType));
  const bool is120 = Is120Holder(holderType);
  const ModelPopups popups = PopupsFor(modelCode);
  if (modelCode == kModelProfiles) {
    // The name is built from the row found, not from the raw settings, so an unknown triple shows
    // the generic name instead of an empty label.
    const ProfileRow &shown = ShownProfile(s);
    labels.profileName = GetFilmProfileName(shown.filmType, shown.brand, shown.profile, text);
    labels.first = labels.profileName;
    labels.second = is120 ? "120 " + type + " - " + SizeLabel(s.filmIndex) : "135 " + type;
    return labels;
  }
  labels.first = type;
  if (is120)
    // A model without a size popup has no size to name.
    labels.second = popups.typeSizes ? wxString("120 Film-") + SizeLabel(s.filmIndex) : wxString("120 Film");
  else if (popups.formats)
    labels.second = s.filmIndex135 == 1 ? "135 Film-18x24mm" : "135 Film-36x24mm";
  else
    labels.second = "135 Film";
  return labels;
}

}  // namespace filmselection

// Supplies LangText as the lookup for the version that takes one. A triple without a row gives an
// empty name here too, since ShownProfile's fallback is not applied.
wxString GetFilmProfileName(int filmType, int brand, int profile) {
  return filmselection::GetFilmProfileName(filmType, brand, profile,
                                           [](const char *key) { return LangText(key); });
}
