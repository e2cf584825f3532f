// The naming rules of saved scans, shared by the scan setup dialog and the Preference
// dialog's scan-setting page: the file-type entries and extension, the running number and
// the file-name example, the stored forms of the folder, the file type and the prescan
// resolution, and the one width that depends on the language. The windows move values
// between their controls and these functions.
#pragma once

#include <wx/string.h>

#include <vector>

namespace naming {

// What the example shows for an empty start-number field: the scan setup dialog reads it
// as 0, the scan-setting page writes no number.
enum class EmptyNumber { Zero, NoNumber };

// "DNG" is offered for model codes 93, 95 and 99 only.
bool OffersDng(int modelCode);
// "JPG", "TIF" and, where offered, "DNG".
std::vector<wxString> FileTypeEntries(int modelCode);
// The extension of a file-type selection: 0 "jpg", 1 "tif", 2 "dng", anything else "tif".
wxString Extension(int fileTypeSelection);
// A stored file type outside the model's list (a 2 without DNG included) becomes 0.
int NormalisedFileType(int fileType, int modelCode);

// The leading decimal part of a text (blanks, a sign, digits), 0 when there is none;
// values beyond the int range are clamped.
int LeadingNumber(const wxString &text);
// The format of a digit-list selection: 0 "%d", 1 "%02d" ... 5 "%06d"; empty for any
// other selection (then no number is written).
wxString NumberFormat(int digitsSelection);

struct ExampleInput {
  wxString baseName;
  bool trailingIndex = true;
  bool useFilmIndex = false;  // the film-index choice is selected
  int filmIndex = 0;          // the holder's current frame index, 0-based
  wxString startNumberText;
  int digitsSelection = 2;
  int fileTypeSelection = 0;
  EmptyNumber emptyNumber = EmptyNumber::Zero;
};
// The base name, the running number when the box is ticked, "." and the extension.
wxString FileNameExample(const ExampleInput &in);

// The folder as stored: "/" is appended unless the text ends with "/" or "\"; an empty
// text stays empty (the readiness check refuses an empty folder).
wxString StoredFolder(const wxString &text);

// The prescan resolution after the page is built: res2 when it is stored, else res1.
int NormalisedPrescanDPI(int stored, int res1, int res2);

// The width of the trailing-index check box on the scan-setting page, by the exact
// language name.
int TrailingIndexBoxWidth(const wxString &language);

// The automatic update check is offered for model codes 93, 94, 95 and 97 to 100.
bool OffersAutoUpdate(int modelCode);

// The folder chooser button's label: the language's browse text followed by "...", unless
// the text already ends with the dots (the shipped language files carry them).
wxString BrowseLabel(const wxString &browseText);

}  // namespace naming
