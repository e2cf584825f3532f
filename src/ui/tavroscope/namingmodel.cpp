// The naming rules of saved scans (see namingmodel.h).
#include "namingmodel.h"

#include <climits>
#include <cstdlib>

namespace naming {

bool OffersDng(int modelCode) {
  return modelCode == 93 || modelCode == 95 || modelCode == 99;
}

std::vector<wxString> FileTypeEntries(int modelCode) {
  std::vector<wxString> entries = {"JPG", "TIF"};
  if (OffersDng(modelCode)) entries.push_back("DNG");
  return entries;
}

wxString Extension(int fileTypeSelection) {
  switch (fileTypeSelection) {
    case 0: return "jpg";
    case 2: return "dng";
    default: return "tif";
  }
}

// The length of the model's own list is the bound: model 93 has three entries and keeps a stored
// 2, while a model with two entries turns 2 into 0.
int NormalisedFileType(int fileType, int modelCode) {
  const int entries = static_cast<int>(FileTypeEntries(modelCode).size());
  return fileType >= 0 && fileType < entries ? fileType : 0;
}

// strtol stops at the first character that is no digit, so "12ab" gives 12 and "abc" gives 0. It
// saturates at the range of long, which leaves only the narrowing to int to guard.
int LeadingNumber(const wxString &text) {
  const std::string utf8 = text.utf8_string();
  const long value = std::strtol(utf8.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

wxString NumberFormat(int digitsSelection) {
  if (digitsSelection == 0) return "%d";
  // The doubled percent sign comes out as one: selection 2 builds "%03d", which writes 7 as "007".
  if (digitsSelection >= 1 && digitsSelection <= 5) return wxString::Format("%%0%dd", digitsSelection + 1);
  return wxString();
}

wxString FileNameExample(const ExampleInput &in) {
  wxString name = in.baseName;
  if (in.trailingIndex) {
    const wxString format = NumberFormat(in.digitsSelection);
    // An empty start text drops the number only in NoNumber mode. In Zero mode it goes through
    // LeadingNumber and, with selection 2, shows "000".
    const bool noNumber =
        !in.useFilmIndex && in.startNumberText.empty() && in.emptyNumber == EmptyNumber::NoNumber;
    if (!format.empty() && !noNumber) {
      // The film index counts from 0 and the name from 1, so frame index 0 is written as 1.
      const int n = in.useFilmIndex ? in.filmIndex + 1 : LeadingNumber(in.startNumberText);
      name += wxString::Format(format, n);
    }
  }
  return name + "." + Extension(in.fileTypeSelection);
}

wxString StoredFolder(const wxString &text) {
  if (text.empty() || text.EndsWith("/") || text.EndsWith("\\")) return text;
  return text + "/";
}

// A stored value that matches neither resolution also ends as res1.
int NormalisedPrescanDPI(int stored, int res1, int res2) {
  return stored == res2 ? res2 : res1;
}

int TrailingIndexBoxWidth(const wxString &language) {
  if (language == "German" || language == "Spanish") return 385;
  if (language == "French") return 325;
  if (language == "Italian" || language == "Japanese") return 280;
  if (language == "Simplified Chinese") return 180;
  return 260;
}

bool OffersAutoUpdate(int modelCode) {
  return (modelCode >= 93 && modelCode <= 95) || (modelCode >= 97 && modelCode <= 100);
}

wxString BrowseLabel(const wxString &browseText) {
  return browseText.EndsWith("...") ? browseText : browseText + "...";
}

}  // namespace naming
