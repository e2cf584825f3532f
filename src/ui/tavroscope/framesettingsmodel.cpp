// The frame-settings and thumbnail decisions (see framesettingsmodel.h).
#include "framesettingsmodel.h"

#include <utility>

#include <wx/filename.h>

#include <cstdlib>

#include "tavrolang.h"
#include "tavroscanner.h"

namespace framesettings {

namespace {

// Works out what the frame-settings window and the thumbnail panel show and store, in functions
// that keep no state between calls. ComputeInitialSetup ties the scan part together: default
// resolution, speed mode, scan-mode rule, then the selections and texts of both resolution boxes,
// each step using what the earlier ones settled. ComputeInformation scales a frame from preview
// pixels to the display unit and derives the data size from the result. The paging functions share
// kCellsPerPage, so index, page and cell agree.
constexpr int kModelFilmStrip81 = 81;
constexpr int kModel88 = 88;
constexpr int kModelQualityOnly99 = 99;
constexpr int kModel97 = 97;
constexpr int kModel98 = 98;
constexpr int kModel94 = 94;
constexpr int kFixedResolution = 1800;
constexpr int kFixedSearchEntries = 11;
constexpr size_t kFolderLength = 27;
// Has to stay above 3: after one pass of ShortenFolder the text starts with "..." and a separator
// at index 3, and a search from there would find the same separator again without end.
constexpr size_t kFolderSkip = 5;

bool IsModel90To92(int m) {
  return m == 90 || m == 91 || m == 92;
}

}  // namespace

int DefaultScanDPI(int modelCode) {
  if (modelCode == kModel98) return 900;
  if (modelCode == kModel97) return 800;
  if (IsPlusModel(modelCode)) return 1250;
  return 1000;
}

// An entry's position is the speed-mode index that ScanModeFor takes. Model 99 differs: its single
// entry sits at position 0, while ComputeInitialSetup stores speed mode 1 for it.
std::vector<const char *> ScanModeEntryKeys(int modelCode) {
  static const char *const kFast = "Dialog_ActiveFrameSetting_ScanMode_Fast";
  static const char *const kQuality = "Dialog_ActiveFrameSetting_ScanMode_Quality";
  static const char *const kNormal = "Dialog_ActiveFrameSetting_ScanMode_Normal";
  if (modelCode == kModelQualityOnly99) return {kQuality};
  if (IsPlusModel(modelCode) || modelCode == kModelFilmStrip81) return {kFast, kQuality};
  return {kNormal, kQuality};
}

int InitialSpeedMode(int modelCode, int speedMode) {
  if (speedMode != 3) return speedMode;
  return (modelCode == kModel94 || modelCode == kModel98) ? 0 : 1;
}

// The first matching branch decides, so the order of the tests matters. One index can yield
// different words: index 1 gives 3 for model 81. For models 90 to 92, if IsPlusModel is false for
// them, it gives 1 under Image but 3 under the other two rules.
ScanModeResult ScanModeFor(ScanModeRule rule, int m, int s) {
  ScanModeResult r;
  if (m == kModelFilmStrip81 || IsPlusModel(m)) {
    r.scanMode = s == 0 ? 0 : 3;
    if (s == 0 && rule == ScanModeRule::Construction) r.lock = true;
    if (s == 0 && rule == ScanModeRule::Selection && m == kModelFilmStrip81) r.fixedResolution = true;
    return r;
  }
  if (m == kModel88) {
    r.scanMode = s == 0 ? 0 : (s == 1 ? 1 : 3);
    // Leaves before autoExposure is set, so it stays -1 and the auto-exposure bytes are not
    // touched.
    if (rule == ScanModeRule::Image) return r;
    r.autoExposure = s == 0 ? 0 : 1;
    if (s == 0 && rule == ScanModeRule::Construction) r.lock = true;
    if (s == 0 && rule == ScanModeRule::Selection) {
      r.startNumberOne = true;
      r.fixedResolution = true;
    }
    return r;
  }
  if (IsModel90To92(m) && rule == ScanModeRule::Image) {
    r.scanMode = s == 0 ? 0 : (s == 1 ? 1 : 3);
    return r;
  }
  r.scanMode = s == 0 ? 1 : 3;
  return r;
}

// Repeats the Image rule of ScanModeFor and yields the same word for every model and index. A
// change to one mapping must be made in the other too, or the two disagree.
int ThumbnailScanMode(int m, int s) {
  if (m == kModelFilmStrip81 || IsPlusModel(m)) return s == 0 ? 0 : 3;
  if (m == kModel88 || IsModel90To92(m)) return s == 0 ? 0 : (s == 1 ? 1 : 3);
  return s == 0 ? 1 : 3;
}

int FallbackEntry(const ResolutionList &list) {
  if (list.entries.empty()) return 0;
  return list.entries.size() >= 3 ? list.entries[2] : list.entries.back();
}

bool Has1800(const ResolutionList &list) {
  for (size_t i = 0; i < list.entries.size() && i < kFixedSearchEntries; ++i)
    if (list.entries[i] == kFixedResolution) return true;
  return false;
}

int FixedResolution(const ResolutionList &list) {
  return Has1800(list) ? kFixedResolution : FallbackEntry(list);
}

int EntryIndex(const ResolutionList &list, int dpi) {
  for (size_t i = 0; i < list.entries.size(); ++i)
    if (list.entries[i] == dpi) return static_cast<int>(i);
  return -1;
}

int ParseResolution(const wxString &text, int previous) {
  const std::string utf8 = text.utf8_string();
  const char *begin = utf8.c_str();
  char *end = nullptr;
  const long value = std::strtol(begin, &end, 10);
  // An end equal to begin means no digit was read. The upper bound matters where long has 64 bits,
  // since a larger number would not survive the cast to int.
  if (end == begin || value < 1 || value > 0x7fffffffL) return previous;
  return static_cast<int>(value);
}

int ClampToBase(int dpi, int base) {
  return (base > 0 && dpi > base) ? base : dpi;
}

// The clamp also covers previous: with an unreadable text, previous 5000 and base 4000 the result
// is 4000 and clamped is true. clamped may be null.
int CustomScanDPI(const wxString &text, int previous, int base, bool *clamped) {
  const int parsed = ParseResolution(text, previous);
  const int dpi = ClampToBase(parsed, base);
  if (clamped) *clamped = dpi != parsed;
  return dpi;
}

// Example with entries {300, 600, 1200}, base 1000 and dpi 900: 900 is not listed, so dpiSelection
// is 3, the custom entry, and the text is "1200". Read back, that is lowered to 1000, and the text
// is rewritten as "1000".
InitialSetup ComputeInitialSetup(int m, int dpi, int outputDPI, int speedMode, const ResolutionList &list) {
  InitialSetup r;
  r.dpi = dpi == 0 ? DefaultScanDPI(m) : dpi;
  r.outputDPI = outputDPI;
  r.speedMode = InitialSpeedMode(m, speedMode);
  const int entries = static_cast<int>(ScanModeEntryKeys(m).size());
  // Settled before the override for model 99: its speed mode 1 lies outside a list of one entry,
  // so the box selects 0.
  r.modeSelection = r.speedMode >= 0 && r.speedMode < entries ? r.speedMode : 0;
  if (m == kModelQualityOnly99) {
    r.speedMode = 1;
    r.scanMode = 3;
    r.modeHidden = true;
  }
  const ScanModeResult rule = ScanModeFor(ScanModeRule::Construction, m, r.speedMode);
  r.scanMode = rule.scanMode;
  r.lock = rule.lock;
  r.autoExposure = rule.autoExposure;

  const int custom = static_cast<int>(list.entries.size());
  const bool anyEntry = !list.entries.empty();
  const int index = EntryIndex(list, r.dpi);
  r.dpiSelection = index < 0 ? custom : index;
  r.customShown = index < 0;
  r.customText = wxString::Format("%d", index < 0 ? FallbackEntry(list) : list.entries[index]);
  // Scan mode 0 puts the fixed resolution in the box even if the dpi was listed; with a non-empty
  // list the next step makes it the dpi in use.
  if (r.scanMode == 0) r.customText = wxString::Format("%d", FixedResolution(list));
  // Setting the box runs the text handler, which does nothing without a list.
  if (anyEntry) r.dpi = CustomScanDPI(r.customText, r.dpi, list.base, nullptr);
  if (r.dpi != ParseResolution(r.customText, r.dpi)) r.customText = wxString::Format("%d", r.dpi);

  const int outIndex = EntryIndex(list, r.outputDPI);
  r.outputSelection = outIndex < 0 ? custom : outIndex;
  r.customOutputShown = outIndex < 0;
  r.customOutputText = wxString::Format("%d", outIndex < 0 ? FallbackEntry(list) : list.entries[outIndex]);
  if (anyEntry) r.outputDPI = ParseResolution(r.customOutputText, r.outputDPI);
  return r;
}

wxString UnitSuffix(int unit) {
  switch (unit) {
    case 0: return " pxl";
    case 1: return " cm";
    case 2: return " inch";
    default: return wxString();
  }
}

float MaxExtent(int unit, int dpi, float inches) {
  switch (unit) {
    case 0: return static_cast<float>(dpi) * inches;
    case 1: return inches * 2.54f;
    case 2: return inches;
    default: return 0.0f;
  }
}

bool LabelThenValue(const wxString &lang) {
  return lang == "Simplified Chinese" || lang == "Japanese";
}

namespace {

wxString IntLine(bool labelFirst, const wxString &text, int value) {
  return labelFirst ? text + wxString::Format(" %d", value) : LangFormat(text, {value});
}

wxString RealLine(bool labelFirst, const wxString &text, double value) {
  return labelFirst ? text + wxString::Format(" %0.2f", value) : LangFormatReal(text, value);
}

}  // namespace

// A square frame swaps nothing. A 300 x 200 frame turns an area of 1.0 x 1.5 into 1.5 x 1.0.
void TurnAreaLikeFrame(const FrameRect &frame, float *wi, float *hi) {
  const bool frameWide = frame.fullWidth > frame.fullHeight, frameTall = frame.fullWidth < frame.fullHeight;
  if ((frameWide && *wi < *hi) || (frameTall && *wi > *hi)) std::swap(*wi, *hi);
}

// Example in centimetres: a maximum width of 1.5 inches is 3.81. With fullWidth 300, x0 100 and x1
// 200 the scale is 0.0127, so leftValue is 1 (1.27 truncated) and the width shows 1.27.
InformationTexts ComputeInformation(const InformationInput &in) {
  InformationTexts out;
  const wxString suffix = UnitSuffix(in.unit);
  const float wmax = MaxExtent(in.unit, in.dpi, in.maxWidthInches);
  const float hmax = MaxExtent(in.unit, in.dpi, in.maxHeightInches);
  FrameRect f = in.frame;
  if (!in.hasFrame) {
    f.x0 = f.y0 = 0;
    // The scale makes up for the truncation: 3.81 becomes 3, the scale 1.27, and 3 x 1.27 is 3.81
    // again.
    f.x1 = f.fullWidth = static_cast<int>(wmax);
    f.y1 = f.fullHeight = static_cast<int>(hmax);
  }
  // A full size of 0 gives scales of 0: every field shows 0.
  const double sx = f.fullWidth != 0 ? static_cast<double>(wmax) / f.fullWidth : 0.0;
  const double sy = f.fullHeight != 0 ? static_cast<double>(hmax) / f.fullHeight : 0.0;
  const bool labelFirst = LabelThenValue(in.lang);

  out.leftValue = static_cast<int>(f.x0 * sx);
  out.topValue = static_cast<int>(f.y0 * sy);
  out.left = IntLine(labelFirst, in.leftText, out.leftValue);
  out.top = IntLine(labelFirst, in.topText, out.topValue);

  double w = (f.x1 - f.x0) * sx;
  double h = (f.y1 - f.y0) * sy;
  if (in.unit == 0) {
    w = static_cast<double>(static_cast<long long>(w));
    h = static_cast<double>(static_cast<long long>(h));
  }
  out.widthValue = w;
  out.heightValue = h;
  out.width = RealLine(labelFirst, in.widthText, w) + suffix;
  out.height = RealLine(labelFirst, in.heightText, h) + suffix;
  out.widthBox = wxString::Format("%0.2f", w);
  out.heightBox = wxString::Format("%0.2f", h);

  const double bytes = in.colourDepth + 1;
  // The size needs pixels, so this covers inches and the branches below replace it for the other
  // units. 1 x 1.5 inches at 1000 dpi and 16 bit are 1000 x 1500 x 3 x 2 = 9,000,000 bytes, shown
  // as 8.58 MB.
  double pw = in.dpi * w, ph = in.dpi * h;
  if (in.unit == 0) {
    pw = w;
    ph = h;
  } else if (in.unit == 1) {
    pw = w / 2.54 * in.dpi;
    ph = h / 2.54 * in.dpi;
  }
  const float size = static_cast<float>(pw * ph * 3.0 * bytes);
  out.sizeMB = size * (1.0f / 1024) * (1.0f / 1024);
  out.size = RealLine(labelFirst, in.sizeText, out.sizeMB) + " MB";
  out.directory = ShortenFolder(in.directory);
  return out;
}

wxString ShortenFolder(const wxString &folder) {
  // Whole leading folders go, up to the first separator at or after index 5.
  const wxUniChar sep = wxFileName::GetPathSeparator();
  wxString copy = folder;
  // With "/" as separator, "/home/user/pictures/scans/roll7" (31 characters) becomes
  // ".../user/pictures/scans/roll7" (29), then ".../pictures/scans/roll7" (24). A pass drops at
  // least five characters and adds three, so the loop ends; without a separator to cut at, only
  // "..." is left.
  while (copy.length() > kFolderLength) {
    const size_t at = copy.find(sep, kFolderSkip);
    copy = at == wxString::npos ? wxString() : copy.substr(at);
    copy = "..." + copy;
  }
  return copy;
}

OutputSizeTexts ComputeOutputSize(int unit, int outputDPI, float wi, float hi) {
  OutputSizeTexts out;
  if (unit == 0) {
    out.width = wxString::Format("%d", static_cast<int>(static_cast<float>(outputDPI) * wi));
    out.height = wxString::Format("%d", static_cast<int>(static_cast<float>(outputDPI) * hi));
    return out;
  }
  const float w = unit == 1 ? wi * 2.54f : (unit == 2 ? wi : 0.0f);
  const float h = unit == 1 ? hi * 2.54f : (unit == 2 ? hi : 0.0f);
  out.width = wxString::Format("%0.3f", w);
  out.height = wxString::Format("%0.3f", h);
  return out;
}

int ThumbnailPage(int currentIndex) {
  return currentIndex < 0 ? 0 : currentIndex / kCellsPerPage;
}

int PrevPageIndex(int currentIndex) {
  const int index = currentIndex - kCellsPerPage;
  return index < 0 ? 0 : index;
}

// Stops at the last image: from index 4 of 9 images it goes to 8, not 10.
int NextPageIndex(int currentIndex, size_t imageCount) {
  // Compared as unsigned, so -1 + 6 on an empty list becomes -1 again.
  const int index = currentIndex + kCellsPerPage;
  if (static_cast<size_t>(static_cast<unsigned>(index)) >= imageCount)
    return static_cast<int>(imageCount) - 1;
  return index;
}

// A step of 74 with a width of 72 leaves a gap of 2 between cells, where HitCell finds nothing. A
// client height of 100 puts the top at 18 - 10 = 8.
wxRect CellRect(int k, int clientHeight) {
  return wxRect(41 + 74 * k, (clientHeight - 63) / 2 - 10, 72, 63);
}

int HitCell(const wxPoint &point, int page, size_t imageCount, int clientHeight) {
  for (int k = 0; k < kCellsPerPage; ++k) {
    const int p = page * kCellsPerPage + k;
    // Passes over the unfilled cells of a last page. The test for p < 0 comes first because the
    // cast would turn a negative position into a huge one.
    if (p < 0 || static_cast<size_t>(p) >= imageCount) continue;
    const wxRect r = CellRect(k, clientHeight);
    if (point.x >= r.x && point.y >= r.y && point.x - r.x < r.width && point.y - r.y < r.height) return p;
  }
  return -1;
}

}  // namespace framesettings
