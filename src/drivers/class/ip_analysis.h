// Records of the analysis kernels of the driver image library: the automatic crop record,
// the colour-cast record, the level groups and the RGB balance record. The kernels
// themselves are operations of CIP_RawImg (ip_crop.cpp, ip_balance.cpp).
#pragma once

#include <cstdint>

#include "cip_rawimg.h"

namespace tavro::drvimg {

// Refusals of the automatic crop and the colour analysis.
enum : int {
  kCropNoCrop = 1,  // crop mode 3
  kCropTooFewChannels = 2,
  kCropMinimumTooLarge = 3,
  kColourNotFound = 1303,
};

// The crop mode that asks for no crop.
constexpr int32_t kCropModeNone = 3;

struct CropParams {
  Rect found;  // left, top, right, bottom
  Rect frame;  // the frame before deflating
  int32_t mode = 0;
  float cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
  float borderLeft = 0, borderTop = 0, borderRight = 0, borderBottom = 0;
  float borderRefPercentBright = 0, borderRefPercentDark = 0;
  float borderIfExistPercentBright = 0, borderIfExistPercentDark = 0;
  float borderDefaultPercentBright = 0, borderDefaultPercentDark = 0;
  float borderTolBright = 0, borderTolDark = 0;
  int32_t brightLimit = 0, darkLimit = 0;
  float minPercentBorder = 0, minPercentImg = 0;
  int32_t minLeft = 0, minTop = 0, minRight = 0, minBottom = 0;
  float refImgPercentWidth = 0, refImgPercentHeight = 0;
  float deflateLeft = 0, deflateTop = 0, deflateRight = 0, deflateBottom = 0;
  float skipFilmHolePercent = 0;
  int32_t filmHoleType = 0;
  uint8_t cropFlag = 0;
};

// Six groups of R, G, B and an all-channels value.
struct LevelGroups {
  int32_t bits = 8;
  uint16_t inHigh[4] = {0, 0, 0, 0};
  uint16_t outHigh[4] = {0, 0, 0, 0};
  uint16_t inMid[4] = {0, 0, 0, 0};
  uint16_t outMid[4] = {0, 0, 0, 0};
  uint16_t inShadow[4] = {0, 0, 0, 0};
  uint16_t outShadow[4] = {0, 0, 0, 0};
};

struct ColorParams {
  int32_t polarity = 1;  // 1 positive, 2 negative
  Rect rect;
  float allMidtoneAdjust = 0, extendLevel = 0;
  float saturationWeightH = 0, saturationWeightM = 0, saturationWeightS = 0;
  float brightTolH = 0, brightTolM = 0, brightTolS = 0;
  float hueTol = 0, hueYellowMin = 0, hueYellowMax = 0, hueYellowMulti = 0;
  LevelGroups levels;  // the sample depth, then the six groups
};

struct BalanceParams {
  int32_t filmType = 1;  // 1 positive, 2 negative
  Rect window;
  float shadowCropPercent = 0.12f;
  float highlightCropPercent = 0.12f;
  float extendLevel = 1;
  float maxContrastLevel = 85;
  float midtoneMaxSaturationPercent = 20;
  float midtoneTolBrightPercent = 10;
  float allMidtoneAdjust = 0;
  float colorEnhanceFactor = 17;
  float colorEnhanceMulti = 50;
  float maxModify[3] = {10, 10, 10};
  float adjust[3] = {0, 0, 0};
  float autoLevelFactor = 100;
  LevelGroups levels;
};

inline int RectWidth(const Rect &r) {
  return r.right - r.left;
}
inline int RectHeight(const Rect &r) {
  return r.bottom - r.top;
}

// Resets every group to the identity of its depth (highlights max, midtones max / 2,
// shadows 0).
void ResetLevelGroups(LevelGroups &levels, int bits);

// The colour-cast analysis of the automatic colour: the per-channel input midtones that
// move the cast's colour to neutral. 0, 1303 (levels reset to the identity) or the
// status of a measurement.
int AnalyseColorCast(CIP_RawImg &image, ColorParams &params);

}  // namespace tavro::drvimg
