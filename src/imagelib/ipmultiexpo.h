// Multi-exposure merge: a frame scanned with a normal, a low and a high exposure becomes
// one image with the tonal range of all three. iGetParameterMulti_Expo (engine) reads the
// model's parameters and measures, on the three images, where the normal exposure stops
// being reliable and how the other two map onto it; MergeExposures then blends the pixels
// in HSV space: midtones from the normal exposure, the bright zone with the low exposure,
// the dark zone with the high exposure.
#pragma once

#include <cstdint>

class CIP_RawImg;

// The merge record, kept by the caller between the preview's statistics and the scan's
// merge. Brightness levels are "V %": trunc(largest sample / full scale × 100).
struct MultiExpoParams {
  int iFilmKind;  // 1 positive, 2 negative (merged on inverted samples), 4 black-and-white
  int iExposures;
  float fBright;
  float fDark;
  float fResample;
  float fSkipNoise;
  float fMinWeight;
  float fHighCap;
  float fJumpLimit;
  float fSaturateWeight;
  float fSatRatioLimit;
  int iOutChannels;
  int iDarkLevel;
  int iBrightLevel;
  int iDarkSpan;
  int iBrightSpan;
  int iJumpLimit;
  int iHighCap;
  int iMinWeight;    // least weight of the normal exposure in a blend, thousandths
  int iDarkSlope;    // 0: no dark blend
  int iBrightSlope;  // 0: no bright blend
  int iHighFloor;
  int iLowMean;
  int iLowTop;
  float fSatBoost;
};

// Exposure values of the three scans, red, green, blue each: normal, high, low.
struct HdrExposureTriples {
  int iNormal[3];
  int iHigh[3];
  int iLow[3];
};

// The zone statistics of the three exposures into a filled record. Returns 0.
int MeasureExposureLevels(const CIP_RawImg *normal, const CIP_RawImg *low, const CIP_RawImg *high,
                          MultiExpoParams *params);

// One line of the merge: width pixels of `channels` samples each in the three inputs,
// iOutChannels samples each in the output. Return 0.
int MergeExposureLine8(int width, int bits, int channels, const uint8_t *normal, const uint8_t *low,
                       const uint8_t *high, uint8_t *out, const MultiExpoParams &params);
int MergeExposureLine16(int width, int bits, int channels, const uint16_t *normal, const uint16_t *low,
                        const uint16_t *high, uint16_t *out, const MultiExpoParams &params);
