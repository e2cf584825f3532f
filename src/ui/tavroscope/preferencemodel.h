// The decisions of the Preference dialog and its pages, without a window: which pages a
// model gets, what OK and Default write into the settings of the edited film type, the
// automatic colour options that follow Digital ROC, and the default scanning area's
// conversion between centimetre texts and fractions of the full scan area. The windows
// gather their controls' values into these inputs and move the results back.
#pragma once

#include <wx/string.h>

#include <cstdint>

// The dust-removal degree processing uses (0 High, 1 Normal, 2 Low), taken from
// FleckAwayDegree by the Preference dialog's OK.
extern int ActiveFleckAwayDegree;

namespace preference {

// ---- Pages ----

enum class PageShow { Absent, Hidden, Added };

struct PageMatrix {
  PageShow scanSetting = PageShow::Added;
  PageShow defaultArea = PageShow::Absent;
  PageShow igr = PageShow::Absent;
  PageShow flk = PageShow::Absent;
  // The dust-removal page comes before the IGR page on the notebook (creation order).
  bool flkFirst = false;
};
// M the model code, scanModeSet ScanMode != 0, rocGem RocGemAvailable.
PageMatrix Pages(int model, bool scanModeSet, bool rocGem);

// The language key of the dialog's title by film type (0, 1, anything else B/W).
const char *FilmTypeTitleKey(int filmType);
// A tab's label: four blanks, "<", the text, ">", four blanks.
wxString TabLabel(const wxString &text);

// ---- OK and Default ----

// A level text as a level: its leading decimal part clamped to 0..100. False when the
// text holds no number; the stored level is then kept.
bool ParseLevel(const wxString &text, int *level);

struct OkInput {
  int model = 0;
  bool scanModeSet = false;
  bool rocGem = false;
  int filmType = 0;
  // The dust-removal page (visible or hidden), when it exists.
  bool flkPage = false;
  bool flkDustRemoval = false, flkAutoColor = false;
  int flkDegree = -1;  // the degree selection on model 64
  // The IGR page, read only when rocGem.
  bool igrIce = false, igrGem = false, igrRoc = false;
  wxString gemText, rocText;
};
// The dust-removal and IGR steps of OK on the settings of in.filmType (the scan-setting
// and area pages store themselves first).
void StoreOk(const OkInput &in);

// Default on a ROC/GEM model: levels 75, GEM on, ROC off for positive film and on
// otherwise, infrared clean off.
void StoreRocGemDefaults(int filmType);

// After every button of the dialog: model 88 in ScanMode 0 clears AutoExposure_0..2.
void AfterButton(int model, int scanMode);

// The automatic colour options that follow the ROC box.
struct AutoColourOptions {
  bool flkAutoColor = false;
  bool advancedAutoBalance = false;
  bool advancedAutoContrast = false;
};
AutoColourOptions RocAutoColour(bool rocOn, int filmType);

// The dust-removal page's Default: its dust-removal box off, auto colour on for negative
// and B/W film; on model 64 the degree becomes Normal.
struct FlkDefaults {
  bool dustRemoval = false;
  bool autoColor = false;
  int degree = 1;
};
FlkDefaults FlkDefault(int filmType);
// Whether the dust-removal page exists for the Default (the models that never get it).
bool FlkPageFor(int model, bool scanModeSet);

// ---- Default scanning area ----

// A side of the full scan area in centimetres: pixels / dpi x 2.54 in single precision
// (0 when the resolution is 0).
float AreaCm(uint16_t pixels, uint16_t dpi);
// "%f".
wxString AreaText(double cm);

struct AreaRect {
  float x = 0, y = 0, width = 1, height = 1;
};
// The rectangle with a positive size inside 0..1 on both axes.
AreaRect NormalisedArea(const AreaRect &r);

// The four texts X, Y, width, height in centimetres as fractions of a wcm x hcm area;
// a text that is not a number keeps that field of stored.
AreaRect ParseArea(const wxString texts[4], float wcm, float hcm, const AreaRect &stored);

// Model 97 with holder state 0 or 1 keeps its own rectangle set (the 135 keys).
bool UsesArea135(int model, int holderState);

// The store of the area page on the settings of filmType. An area of no size (no
// scanner data) stores nothing of the rectangle.
void StoreArea(int filmType, int model, int holderState, const wxString texts[4], float wcm, float hcm,
               bool autoCrop);

// The preview frame x0, y0, x1, y1 of a width x height preview as centimetre texts X, Y,
// width, height of a wcm x hcm area.
void CropTexts(int x0, int y0, int x1, int y1, int width, int height, float wcm, float hcm, wxString out[4]);

}  // namespace preference

// ---- Advanced settings ----

// The film type the advanced-setting dialog edits, set by its creator.
extern int AdvancedSettingFilmType;
// Set by a prescan that ran with multiple exposure; the advanced store clears it.
extern bool MultiExposurePreviewed;

namespace preference {

// The scanner's capability bytes the advanced page uses (function-information bytes 8,
// 15 and 18).
struct AdvancedCaps {
  bool autoExposure = false, multiExposure = false, multiSampling = false;
};

// Where the rows of the advanced page's first column go and which are shown or enabled.
struct AdvancedRows {
  bool setA = false, setB = false;
  bool autoBalanceShown = true;
  bool autoColorShown = false, autoColorEnabled = false;
  int autoColorY = 60;
  int y1 = 90;  // the auto-contrast row
  bool autoContrastShown = true, autoContrastEnabled = true;
  int dustY = 0;  // set A only
  int multiExposureY = 0, multiSamplingY = 0, checkDiskY = 0;
  bool colorRestoreShown = false, colorRestoreEnabled = false;
};
AdvancedRows AdvancedLayout(int model, int filmType, int fileType, bool rocGem);

// Model 81 in ScanMode 0: Default changes nothing and OK stores only the disk check.
bool AdvancedLocked(int model, int scanMode);

// What the advanced page's OK reads from its controls.
struct AdvancedInput {
  int model = 0, scanMode = 0, filmType = 0;
  bool autoExposure = false, multiExposure = false, multiSampling = false;
  int sampleSelection = 0;
  bool checkDisk = true;
  bool autoBalance = false, autoContrast = false;
  bool dnr = false;
  int dnrIntensity = 100;
  bool autoColor = false, dustRemoval = false;
};
// Writes the advanced settings of in.filmType. True when the black-and-white dust-removal
// warning is to be shown.
bool StoreAdvanced(const AdvancedInput &in);

// An intensity text as a slider value 0..200; false when it holds no number (the slider
// stays).
bool ParseIntensity(const wxString &text, int *value);

}  // namespace preference
