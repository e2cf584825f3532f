// The parameter records of the automatic RGB balance and its two generations of level
// analysis. The first generation (BalanceLevelsV2) sets per-channel levels by automatic
// levels and pulls an estimated neutral colour toward grey; the second (BalanceLevelsV3)
// takes its black and white references from the darkest and brightest near-neutral pixels
// and moves each midtone so that the mean colour comes out grey. Both fill the level record
// of their parameter record; the engine's iAutoRGBBalance (ipbalance.cpp) turns it into
// tables.
//
// First generation, strong range case: when no channel deviates by more than 2.0 (always
// so after a failed neutral search), the channel to test is the entry after the three
// channels, the all-channel entry, with its highlight input max and no deviation of its
// own. When some channel's highlight input is max the levels stay as automatic levels set
// them and the strong mark is cleared; otherwise every channel gets the common range (the
// smallest shadow input to the largest highlight input). A failed search therefore does
// not undo the per-channel ranges of an image whose brightest channel reaches the top.
#pragma once

#include <cstdint>
#include <vector>

#include "iprawimg.h"

struct IPRect {
  int left, top, right, bottom;
};

// First generation (RGB_Balance_V2-CCD.INI).
struct BalanceParamsV2 {
  int iMode;  // 1 positive, 2 negative or black-and-white
  IPRect rtProcessImageArea;
  float fShadowCropPercent;
  float fHighlightCropPercent;
  float fExtendLevel;
  float fMaxContrastLevel;
  float fMidtoneMaxSaturationPercent;
  float fMidtoneTolBrightPercent;
  float fAllMidtoneAdjust;
  float fColorEnhanceFactor;
  float fColorEnhanceMultiPercent;
  float fMaxModify[3];
  float fAdjustPercent[3];
  float fAutoLevelPercent;
  BalanceLevels levels;
};

// Second generation (RGB_Balance_V3-CCD.INI).
struct BalanceParamsV3 {
  int iMode;                   // 1 positive, 2 negative or black-and-white
  uint8_t bNegativeImageData;  // 1: uninverted negative pixels, the analysis inverts them
  float fYellowingThreshold;
  uint8_t bTooSaturate;  // result
  IPRect rtProcessImageArea;
  float fResampleProcessPercent;
  float fShadowCropPercent;
  float fHighlightCropPercent;
  float fExtendLevel;
  float fMaxContrastLevel;
  float fMaxModify[3];
  uint8_t bEnableMidtoneAdjust;
  float fMidtoneColorPositionPercent;
  float fMidtoneAdjustPercent;
  float fTooSaturateRgbDiffRate;
  float fYellowingEnhanceMaxFactorRed;
  float fYellowingEnhanceMaxFactorBlue;
  BalanceLevels levels;
};

// Automatic colour (AUTOCOLOR-CCD.INI) of the models of the first generation.
struct AutoColorParams {
  int iMode;
  IPRect rtProcessImageArea;
  float fAllMidtoneAdjust;
  float fExtendLevel;  // stored, unused
  float fSaturationWeightH;
  float fSaturationWeightM;
  float fSaturationWeightS;
  float fBrightTolH, fBrightTolM, fBrightTolS;  // stored, unused
  float fHueTol;
  float fHueYellowMin, fHueYellowMax;
  float fHueYellowMulti;
  BalanceLevels levels;
};

// The neutral-midtone analysis of the automatic colour: 0, 1303 when no usable grey pixels
// are found, or the status of the brightness measurement.
int AutoColorLevels(CIP_RawImg *image, AutoColorParams *params);

// One sampled pixel as hue (degrees), saturation and brightness (0..1).
struct NeutralCandidate {
  float h, s, v;
};

int BalanceLevelsV2(CIP_RawImg *image, BalanceParamsV2 *params);
int BalanceLevelsV3(CIP_RawImg *image, BalanceParamsV3 *params);

// Helpers of the second generation, also used by the colour and midtone operations.
// The film cast of a negative: tint flag and yellowing factor (0: not yellowed).
int MeasureNegativeCast(CIP_RawImg *image, int mode, uint8_t invert, uint8_t *tint, float *yellowing,
                        float samplePercent, const IPRect &rect);
// Per-channel levels at 10 %, at the crop percentages and at 0.5 % of the histogram left by
// the last sampled histogram, from the dark end [0] and the bright end [1].
void FindPercentilePoints(CIP_RawImg *image, int mode, uint8_t invert, float highlightPercent,
                          float shadowPercent, float tenth[2][3], float clip[2][3], float half[2][3]);
// The dark and bright near-neutral candidates of a sampling grid over the rectangle.
void CollectExtremePixels(CIP_RawImg *image, int mode, uint8_t invert, int darkLimit, int brightLimit,
                          std::vector<NeutralCandidate> *dark, std::vector<NeutralCandidate> *bright,
                          float samplePercent, const IPRect &rect);
// The dark and bright reference colours; notFound[pass] is 1 when a pass kept no candidate.
void EstimateNeutralColours(uint8_t *tooSaturate, int bits, std::vector<NeutralCandidate> *dark,
                            std::vector<NeutralCandidate> *bright, int darkRgb[3], int brightRgb[3],
                            int brightLimit, uint8_t notFound[2], float yellowing);
// The S-curve variant of the film-term step from the balanced image's mean hue (degrees)
// and saturation (percent): 0 default, 1 red, 2 blue, 3 green.
int ChooseSCurve(int modelId, float hue, float saturation);
// The over-exposure test of the second generation; always returns 0.
int CheckOverExposure(uint8_t *overExposed, CIP_RawImg *image, uint8_t invert, float samplePercent,
                      const IPRect &rect, float clipPercent);
// The four crop percentages (left, top, right, bottom) of a section of
// RGB_Balance_V3-CCD.INI at path, defaults 25, 25, 75, 75; a value that is not a
// percentage gives its default.
void ReadBalanceCropPercent(const char *section, const char *path, float crop[4]);
