// The decisions of the Preference dialog and its pages (see preferencemodel.h).
#include "preferencemodel.h"

#include <algorithm>
#include <cstdlib>

#include "tavrosettings.h"

int ActiveFleckAwayDegree = 1;

namespace preference {

namespace {

constexpr int kModelFilmStrip81 = 81;
constexpr int kModelDegree64 = 64;
constexpr int kModelAutoExposure88 = 88;
constexpr int kModelArea97 = 97;

// Model 96 lies in the gap and model 100 beyond the end, so both do get the pages.
bool WithoutRestorationPages(int m) {
  return (m >= 90 && m <= 95) || (m >= 97 && m <= 99);
}

// The stores index the per-film settings with this result; a film type out of range falls back to
// 0.
int FilmIndex(int filmType) {
  return filmType >= 0 && filmType < kFilmTypes ? filmType : 0;
}

// A level text into level and its flag: level 0 clears the flag, else the box decides.
void StoreLevel(const wxString &text, bool box, int &level, bool &flag) {
  // A text without a number keeps the stored level, and the flag is then worked out from that
  // level. With 75 stored, "abc" and a ticked box give 75 and true; "0" with a ticked box gives 0
  // and false.
  int parsed = 0;
  if (ParseLevel(text, &parsed)) level = parsed;
  flag = level != 0 && box;
}

// Text after the number is ignored, so "2.4 cm" gives 2.4. When nothing converts, end stays at the
// start and value is left untouched.
bool ParseNumber(const wxString &text, double *value) {
  const std::string utf8 = text.utf8_string();
  char *end = nullptr;
  const double v = std::strtod(utf8.c_str(), &end);
  if (end == utf8.c_str()) return false;
  *value = v;
  return true;
}

}  // namespace

PageMatrix Pages(int m, bool scanModeSet, bool rocGem) {
  PageMatrix p;
  if (m != kModelFilmStrip81 || scanModeSet) p.defaultArea = PageShow::Added;
  // ROC/GEM is tested before the model number, so such a scanner gets its IGR page even when its
  // model is one that otherwise has neither page.
  if (rocGem) {
    p.igr = PageShow::Added;
    p.flk = PageShow::Hidden;
  } else if (m == kModelFilmStrip81) {
    p.flk = scanModeSet ? PageShow::Added : PageShow::Absent;
    p.igr = PageShow::Hidden;
    p.flkFirst = true;
  } else if (!WithoutRestorationPages(m)) {
    p.flk = PageShow::Added;
    p.igr = PageShow::Hidden;
    p.flkFirst = true;
  }
  return p;
}

const char *FilmTypeTitleKey(int filmType) {
  switch (filmType) {
    case 0: return "Base_Positive";
    case 1: return "Base_Negative";
    default: return "Base_BW2";
  }
}

wxString TabLabel(const wxString &text) {
  return "    <" + text + ">    ";
}

// The clamp works on the long before it is narrowed, so a huge number cannot wrap: "250" gives
// 100, "-5" gives 0 and "40%" gives 40.
bool ParseLevel(const wxString &text, int *level) {
  const std::string utf8 = text.utf8_string();
  char *end = nullptr;
  const long v = std::strtol(utf8.c_str(), &end, 10);
  if (end == utf8.c_str()) return false;
  *level = static_cast<int>(std::clamp(v, 0L, 100L));
  return true;
}

// Both blocks write IR for the film type, and the order decides which one counts. On a ROC/GEM
// model the dust-removal page may exist while hidden; the IGR block runs last so that its box has
// the final word.
void StoreOk(const OkInput &in) {
  const int ft = FilmIndex(in.filmType);
  if (in.flkPage && (in.model != kModelFilmStrip81 || in.scanModeSet)) {
    AutoColor[ft] = in.flkAutoColor;
    IR[ft] = in.flkDustRemoval;
    // A negative degree means that nothing is selected and leaves the stored degree alone. The
    // active copy below is refreshed for the other models too, not just for model 64.
    if (in.model == kModelDegree64 && in.flkDegree >= 0) FleckAwayDegree = in.flkDegree;
    ActiveFleckAwayDegree = FleckAwayDegree;
  }
  if (in.rocGem) {
    StoreLevel(in.gemText, in.igrGem, GEMLevel[ft], GEM[ft]);
    StoreLevel(in.rocText, in.igrRoc, ROCLevel[ft], ROC[ft]);
    IR[ft] = in.igrIce;
  }
}

void StoreRocGemDefaults(int filmType) {
  const int ft = FilmIndex(filmType);
  GEMLevel[ft] = 75;
  ROCLevel[ft] = 75;
  GEM[ft] = true;
  ROC[ft] = ft != 0;
  IR[ft] = false;
}

void AfterButton(int model, int scanMode) {
  // This clears the flag for every film type, not only for the one being edited.
  if (scanMode == 0 && model == kModelAutoExposure88)
    for (bool &on : AutoExposure) on = false;
}

AutoColourOptions RocAutoColour(bool rocOn, int filmType) {
  AutoColourOptions o;
  if (!rocOn && filmType != 0) {
    o.flkAutoColor = true;
    o.advancedAutoBalance = true;
  }
  return o;
}

FlkDefaults FlkDefault(int filmType) {
  FlkDefaults d;
  d.autoColor = filmType != 0;
  return d;
}

// This matches what Pages() decides for a scanner without ROC/GEM, so a change to the model rules
// has to be made in both.
bool FlkPageFor(int model, bool scanModeSet) {
  return !(model == kModelFilmStrip81 && !scanModeSet) && !WithoutRestorationPages(model);
}

float AreaCm(uint16_t pixels, uint16_t dpi) {
  if (dpi == 0) return 0.0f;
  // For example, 3600 pixels at 2400 dpi are 1.5 inches, or 3.81 cm.
  return static_cast<float>(pixels) / static_cast<float>(dpi) * 2.54f;
}

wxString AreaText(double cm) {
  return wxString::Format("%f", cm);
}

AreaRect NormalisedArea(const AreaRect &r) {
  auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  const float left = unit(std::min(r.x, r.x + r.width)), right = unit(std::max(r.x, r.x + r.width));
  const float top = unit(std::min(r.y, r.y + r.height)), bottom = unit(std::max(r.y, r.y + r.height));
  return {left, top, right - left, bottom - top};
}

// The sides are divisors and must not be 0; StoreArea checks them before it calls. With a width of
// 3.6 cm the text "1.8" becomes 0.5. The result may lie outside 0..1 until NormalisedArea has run.
AreaRect ParseArea(const wxString texts[4], float wcm, float hcm, const AreaRect &stored) {
  AreaRect r = stored;
  float *fields[4] = {&r.x, &r.y, &r.width, &r.height};
  const float sides[4] = {wcm, hcm, wcm, hcm};
  for (int i = 0; i < 4; ++i) {
    double cm = 0;
    if (ParseNumber(texts[i], &cm)) *fields[i] = static_cast<float>(cm / sides[i]);
  }
  return r;
}

bool UsesArea135(int model, int holderState) {
  return model == kModelArea97 && (holderState == 0 || holderState == 1);
}

void StoreArea(int filmType, int model, int holderState, const wxString texts[4], float wcm, float hcm,
               bool autoCrop) {
  const int ft = FilmIndex(filmType);
  // The crop flag is stored ahead of the size check, so it is kept even when no scanner area is
  // known.
  AutoCrop[ft] = autoCrop;
  // Written as a negated comparison, the test also turns away NaN, which "<= 0" would let through.
  if (!(wcm > 0.0f) || !(hcm > 0.0f)) return;
  // Pointers to one set of four settings, so that the plain and the 135 rectangles share the same
  // read, parse and write steps.
  struct Keys {
    float *x, *y, *width, *height;
    AreaRect Get() const { return {*x, *y, *width, *height}; }
    void Set(const AreaRect &r) const {
      *x = r.x;
      *y = r.y;
      *width = r.width;
      *height = r.height;
    }
  };
  const Keys plain{&AutoCrop_X[ft], &AutoCrop_Y[ft], &AutoCrop_Width[ft], &AutoCrop_Height[ft]};
  const Keys set135{&AutoCrop_135_X[ft], &AutoCrop_135_Y[ft], &AutoCrop_135_Width[ft],
                    &AutoCrop_135_Height[ft]};
  if (model != kModelArea97) {
    plain.Set(NormalisedArea(ParseArea(texts, wcm, hcm, plain.Get())));
    return;
  }
  // Here the plain set takes the typed fractions as they are. The target is then parsed from the
  // same texts against its own stored values and normalised; when it is the plain set, that second
  // store replaces this one.
  plain.Set(ParseArea(texts, wcm, hcm, plain.Get()));
  const Keys &target = UsesArea135(model, holderState) ? set135 : plain;
  target.Set(NormalisedArea(ParseArea(texts, wcm, hcm, target.Get())));
}

void CropTexts(int x0, int y0, int x1, int y1, int width, int height, float wcm, float hcm, wxString out[4]) {
  // Centimetres per preview pixel. A width of 3.6 cm over 720 pixels gives 0.005, so a frame from
  // 100 to 500 reads 0.5 with a width of 2.0. An empty preview gives factor 0 and zero texts
  // instead of a division by zero.
  const double kx = width > 0 ? static_cast<double>(wcm) / width : 0.0;
  const double ky = height > 0 ? static_cast<double>(hcm) / height : 0.0;
  out[0] = AreaText(x0 * kx);
  out[1] = AreaText(y0 * ky);
  out[2] = AreaText((x1 - x0) * kx);
  out[3] = AreaText((y1 - y0) * ky);
}

}  // namespace preference

int AdvancedSettingFilmType = 0;
bool MultiExposurePreviewed = false;

namespace preference {

namespace {

bool InSetA(int m) {
  return (m >= 90 && m <= 95) || (m >= 97 && m <= 99);
}

// Set A without models 90 to 92.
bool InSetB(int m) {
  return (m >= 93 && m <= 95) || (m >= 97 && m <= 99);
}

}  // namespace

AdvancedRows AdvancedLayout(int model, int filmType, int fileType, bool rocGem) {
  constexpr int kRow = 30;
  constexpr int kFileTypeDng = 2;
  AdvancedRows r;
  r.setA = InSetA(model);
  r.setB = InSetB(model);
  const bool dng = fileType == kFileTypeDng;
  if (r.setA) {
    r.autoBalanceShown = false;
    r.autoColorShown = filmType != 2;
    r.autoColorY = filmType == 2 ? 30 : 60;
    r.y1 = filmType == 2 ? 60 : 90;
    r.autoColorEnabled = !dng;
  }
  r.autoContrastEnabled = !dng;
  // The rows below are stacked from y1 in steps of 30. In set A with negative film y1 is 90,
  // giving dust removal 120, multiple exposure 150, multiple sampling 180 and disk check 210.
  // Outside set A there is no dust row, and the last three move up by 30.
  int next = r.y1 + kRow;
  if (r.setA) {
    r.dustY = next;
    next += kRow;
  }
  r.multiExposureY = next;
  r.multiSamplingY = next + kRow;
  r.checkDiskY = next + 2 * kRow;
  if (r.setB) {
    r.colorRestoreShown = filmType == 1;
    r.colorRestoreEnabled = !dng;
  }
  // This comes last to override what was chosen above. It only hides the rows; the positions
  // already worked out do not close the gap.
  if (rocGem) {
    r.autoBalanceShown = false;
    r.autoContrastShown = false;
  }
  return r;
}

bool AdvancedLocked(int model, int scanMode) {
  return model == 81 && scanMode == 0;
}

bool StoreAdvanced(const AdvancedInput &in) {
  const int ft = FilmIndex(in.filmType);
  const bool locked = AdvancedLocked(in.model, in.scanMode);
  if (!locked) {
    AutoExposure[ft] = in.autoExposure;
    MultipleExposure[ft] = in.multiExposure;
  }
  // The stored setting is tested, not the input: when the page is locked the input was not taken
  // over, and the older value decides.
  if (!MultipleExposure[ft]) MultiExposurePreviewed = false;
  if (!locked) {
    MultiSampleList = in.sampleSelection;
    MultipleSampling[ft] = in.multiSampling;
  }
  if (MultipleSampling[ft]) MultiExposurePreviewed = false;
  CheckDisk = in.checkDisk;
  if (!locked) {
    AutoBalance[ft] = in.autoBalance;
    AutoContrast[ft] = in.autoContrast;
    DNR[ft] = in.dnr;
    DNRIntensity[ft] = in.dnrIntensity;
  }
  // The locked case ends here as well, since model 81 is not in set A.
  if (!InSetA(in.model)) return false;
  AutoColor[ft] = in.autoColor;
  IR[ft] = in.dustRemoval;
  ActiveFleckAwayDegree = FleckAwayDegree;
  return ft == 2 && in.dustRemoval;
}

bool ParseIntensity(const wxString &text, int *value) {
  const std::string utf8 = text.utf8_string();
  char *end = nullptr;
  const long v = std::strtol(utf8.c_str(), &end, 10);
  if (end == utf8.c_str()) return false;
  *value = static_cast<int>(std::clamp(v, 0L, 200L));
  return true;
}

}  // namespace preference
