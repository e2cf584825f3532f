// The film type button's choices as data: the film profiles (film type, brand, profile)
// with their names and menu ids, the 120 picture sizes, which film popups a model has,
// what each film command stores in the settings, which entry a popup checks for the
// settings, and the texts of the two film labels. The settings come from a hand-editable
// file, so every lookup takes any value: a combination without an entry stands for the
// film type's generic profile, the first size and the standard frame format.
#pragma once

#include <wx/string.h>

#include <functional>
#include <optional>
#include <vector>

// The name of the profile (film type, brand, profile); empty for a triple without a row.
// Generic names are "Base_Generic" followed directly by the film type's text.
wxString GetFilmProfileName(int filmType, int brand, int profile);

namespace filmselection {

// Language lookup (LangText in the program, a table in tests).
using TextFn = std::function<wxString(const char *key)>;
wxString GetFilmProfileName(int filmType, int brand, int profile, const TextFn &text);

constexpr int kFilmTypes = 3;
constexpr int kBrands = 6;
constexpr int kProfiles = 8;
constexpr int kSizes = 9;

// One row of the profile table: name null for the film type's generic profile.
struct ProfileRow {
  int filmType, brand, profile;
  const char *name;
  int menuId;
};
const std::vector<ProfileRow> &ProfileRows();
// The row of a triple, or null.
const ProfileRow *FindProfile(int filmType, int brand, int profile);
// The brand submenu label of a film type's brand: a fixed text, or null for the generic
// brand (labelled with the text of "Base_Generic") and for brands without profiles.
const char *BrandLabel(int filmType, int brand);
// The language key of a film type's text ("Base_Positive", "Base_Negative", "Base_BW");
// a film type outside 0 to 2 counts as positive.
const char *FilmTypeKey(int filmType);
// The fixed label of a 120 picture size (0 to 8), the first size's for any other index.
const char *SizeLabel(int index);

// The film popups of a model.
struct ModelPopups {
  bool profileTree = false;   // model 64: both popups hold the profile tree
  bool profileSizes = false;  // model 64: the second popup's 120 size submenu, 1069 to 1077
  bool formats = false;       // models 93, 94, 97, 98: first popup, 1034 to 1039
  bool filmTypes = false;     // other models: first popup, 1001 to 1003
  bool typeSizes = false;     // models 60, 61, 66, 67, 86, 97: second popup, 1004 to 1030
  bool HasSecond() const { return profileSizes || typeSizes; }
};
ModelPopups PopupsFor(int modelCode);
// Whether a holder type is a 120 film holder.
bool Is120Holder(int holderType);
// Whether the film button opens the second popup: a 120 holder on a model that has one
// (another model keeps its first popup).
bool OpensSecondPopup(int modelCode, int holderType);

// The film settings the popups and labels read and the commands write.
struct FilmSettings {
  int filmType = 0;   // FilmTypeIndex
  int brand = 0;      // BrandType
  int profile = 0;    // FilmTermType
  int filmIndex = 0;  // FilmIndex (120 size)
  int filmIndex135 = 0;
  bool operator==(const FilmSettings &o) const {
    return filmType == o.filmType && brand == o.brand && profile == o.profile && filmIndex == o.filmIndex &&
           filmIndex135 == o.filmIndex135;
  }
};

// What a film command does: setsType commands set the film type (and its picture) and
// call for new exposure values; the 120 sizes of model 64 set only the size.
struct FilmCommand {
  bool setsType = true;
  int filmType = 0;
  enum Field { Nothing, Size, Format, Profile } field = Nothing;
  int value = 0;    // the size or the format
  int brand = 0;    // with Profile
  int profile = 0;  // with Profile
};
// The command of a film menu id (1001 to 1077); nothing for any other id or for the
// unused ids 1031 to 1033 and 1065.
std::optional<FilmCommand> FilmCommandFor(int id);
// Whether id lies in the film range the panel's menu handler gives to the film commands.
bool IsFilmId(int id);
// The settings after a command.
FilmSettings Apply(const FilmCommand &command, FilmSettings settings);

// The entries the popups check for the settings (the mended fallbacks for values
// without an entry).
int CheckedFilmTypeId(const FilmSettings &s);     // 1001 to 1003
int CheckedFormatId(const FilmSettings &s);       // 1034 to 1039
int CheckedTypeSizeId(const FilmSettings &s);     // 1004 to 1030
int CheckedProfileSizeId(const FilmSettings &s);  // 1069 to 1077
// The profile that stands for the settings: their own when the table has it, else the
// film type's generic profile.
const ProfileRow &ShownProfile(const FilmSettings &s);

// The two film labels and the published profile name.
struct FilmLabels {
  wxString first, second;
  wxString profileName;  // model 64 only (empty otherwise)
};
FilmLabels LabelTexts(int modelCode, int holderType, const FilmSettings &s, const TextFn &text);

}  // namespace filmselection
