// The decisions of the frame-settings window and the thumbnail panel, without a window:
// the model defaults of the scan resolution and scan mode, the scan-mode entries and the
// three rules that turn a scan-mode index into the scan-mode word, the custom-resolution
// values (base clamp, the fallback entry, the fixed resolution), the arithmetic and texts
// of the frame information and output size, the shortened output folder, and the
// thumbnail panel's paging and hit test. The windows call these and only move values
// between them and their controls.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace framesettings {

// ---- Scan resolution and scan mode ----

// The scan resolution given when none is chosen yet (DPI 0).
int DefaultScanDPI(int modelCode);
// The language keys of the scan-mode entries, in order.
std::vector<const char *> ScanModeEntryKeys(int modelCode);
// The scan-mode index before any choice (3) becomes the model's first choice; any other
// value stays.
int InitialSpeedMode(int modelCode, int speedMode);

// Which of the three scan-mode rules applies: at construction, on a selection in the
// scan-mode box, or when an image's settings are taken.
enum class ScanModeRule { Construction, Selection, Image };

// What a rule yields. autoExposure is -1 when the rule leaves the auto-exposure bytes
// alone, else the value for all three; startNumberOne sets StartNumber to 1; lock
// disables the two buttons at construction; fixedResolution runs the fixed-resolution
// steps of a selection.
struct ScanModeResult {
  int scanMode = 0;
  bool lock = false;
  int autoExposure = -1;
  bool startNumberOne = false;
  bool fixedResolution = false;
};
ScanModeResult ScanModeFor(ScanModeRule rule, int modelCode, int speedMode);
// The scan-mode word the thumbnail panel sets when an image becomes current.
int ThumbnailScanMode(int modelCode, int speedMode);

// The resolution list as the scanner reports it: the counted entries and the base
// resolution of the inquiry record.
struct ResolutionList {
  std::vector<int> entries;
  int base = 0;
};
// The entry a custom box falls back to: the third entry, or the last one of a shorter
// list (never the 0 that reading past the list would give); 0 only for an empty list.
int FallbackEntry(const ResolutionList &list);
// True when 1800 is among the first eleven entries.
bool Has1800(const ResolutionList &list);
// The resolution of the fixed-resolution steps and of the first scan mode: 1800 when
// listed, else the fallback entry.
int FixedResolution(const ResolutionList &list);
// The position of dpi in the list, or -1.
int EntryIndex(const ResolutionList &list, int dpi);

// Reads a resolution box: base-10 digits after optional blanks and a sign, up to the
// first non-digit. A text without digits or a value below 1 yields previous, so the
// resolution in use never becomes 0 or negative.
int ParseResolution(const wxString &text, int previous);
// A custom scan resolution above the base resolution is lowered to it (a base of 0 sets
// no limit).
int ClampToBase(int dpi, int base);

// What the window's construction settles for the scan settings: the values the globals
// leave it with, the scan-mode box's selection, and each resolution box's selected index
// (the entry count means the custom entry) with the custom box's text.
struct InitialSetup {
  int dpi = 0, outputDPI = 0, speedMode = 0, scanMode = 0;
  int modeSelection = 0;
  bool modeHidden = false;
  bool lock = false;
  int autoExposure = -1;
  int dpiSelection = 0, outputSelection = 0;
  bool customShown = false, customOutputShown = false;
  wxString customText, customOutputText;
};
InitialSetup ComputeInitialSetup(int modelCode, int dpi, int outputDPI, int speedMode,
                                 const ResolutionList &list);
// The scan resolution a custom box's text gives: the parse, lowered to the base
// resolution. clamped tells that the box must show the lowered value.
int CustomScanDPI(const wxString &text, int previous, int base, bool *clamped);

// ---- Frame information and output size ----

// The current frame's rectangle in preview pixels and the full preview size.
struct FrameRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int fullWidth = 0, fullHeight = 0;
};

// The maximum scan area (wi x hi inches, as the scanner gives it) turned like the frame's
// picture: where the preview lies across the area (a model whose pictures are turned a
// quarter, or a picture the user turned) its width is the area's height.
void TurnAreaLikeFrame(const FrameRect &frame, float *wi, float *hi);

struct InformationInput {
  int unit = 0;  // 0 pixels, 1 centimetres, 2 inches
  int dpi = 0;
  int colourDepth = 0;  // the colour-depth box's selection: 0 = 8 bit, 1 = 16 bit
  float maxWidthInches = 0, maxHeightInches = 0;
  bool hasFrame = false;  // false: the stand-alone frame of the whole area
  FrameRect frame;
  wxString lang;
  wxString directory;
  // The language texts of the five lines.
  wxString leftText, topText, widthText, heightText, sizeText;
};

struct InformationTexts {
  wxString left, top, width, height, size, directory;
  wxString widthBox, heightBox;
  // The values behind the texts.
  int leftValue = 0, topValue = 0;
  double widthValue = 0, heightValue = 0;
  float sizeMB = 0;
};

// " pxl", " cm", " inch" or empty.
wxString UnitSuffix(int unit);
// The maximum extent in the display unit (single precision).
float MaxExtent(int unit, int dpi, float inches);
// True for the languages whose lines are the text followed by the value.
bool LabelThenValue(const wxString &lang);
InformationTexts ComputeInformation(const InformationInput &in);
// The output folder shortened to at most 27 characters by dropping whole leading
// folders and putting "..." in front.
wxString ShortenFolder(const wxString &folder);

struct OutputSizeTexts {
  wxString width, height;
};
// The output boxes: a width and height of widthInches x heightInches (the frame's own)
// at the output resolution.
OutputSizeTexts ComputeOutputSize(int unit, int outputDPI, float widthInches, float heightInches);

// ---- Thumbnail panel ----

constexpr int kCellsPerPage = 6;

// The page that holds the current image (0 for a negative index).
int ThumbnailPage(int currentIndex);
// The current index after the previous-page and next-page buttons.
int PrevPageIndex(int currentIndex);
int NextPageIndex(int currentIndex, size_t imageCount);
// Cell k's rectangle in a client area of the given height.
wxRect CellRect(int k, int clientHeight);
// The list position of the first filled cell of the page that contains point, or -1.
int HitCell(const wxPoint &point, int page, size_t imageCount, int clientHeight);

}  // namespace framesettings
