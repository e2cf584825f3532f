// Records of the film-base measurement and the multi-exposure merge, and the merge's line
// kernels. The scan engine copies MergeParams and ExposurePair whole into its result
// blocks, so their layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro::drvimg {

struct MergeParams {
  int32_t polarity = 0;       // 2 = negative film; anything else = positive
  int32_t exposureSet = 0;    // 0 low only, 1 high only, 2 both
  float brightFraction = 0;   // start of the bright zone, fraction of full value
  float darkFraction = 0;     // end of the dark zone
  float sampleDensity = 0;    // the analysis takes every (int)(1 / density)-th pixel
  float clipFraction = 0;     // fraction of the analysed pixels for black and white points
  float minNormalWeight = 0;  // smallest weight of the normal exposure
  float highClip = 0;         // a high-exposure value at or above this is not used
  float edgeJump = 0;         // carried, not used by the merge
  int32_t extraChannel = 0;   // non-zero: one more sample per pixel, copied from normal
  int32_t darkLow = 0;
  int32_t darkThreshold = 0;
  int32_t brightThreshold = 0;
  int32_t brightHigh = 0;
  int32_t darkWidth = 0;
  int32_t brightWidth = 0;
  int32_t edgeJumpPercent = 0;
  int32_t highClipPercent = 0;
  int32_t minNormalWeightPermille = 0;
  int32_t darkGain = 0;    // x 1000; 0 switches the dark side off
  int32_t brightGain = 0;  // x 1000; 0 switches the bright side off
  int32_t highBlack = 0;
  int32_t highAtDark = 0;
  int32_t lowAtBright = 0;
  int32_t lowWhite = 0;
  int32_t darkSpan = 0;
  int32_t brightSpan = 0;
};
static_assert(sizeof(MergeParams) == 27 * 4, "MergeParams is 27 fields of 32 bits");
static_assert(offsetof(MergeParams, extraChannel) == 9 * 4);
static_assert(offsetof(MergeParams, brightSpan) == 26 * 4);

// Exposure values: normal, high and low exposure, each red, green, blue.
struct ExposurePair {
  int32_t normalR = 0, normalG = 0, normalB = 0;
  int32_t highR = 0, highG = 0, highB = 0;
  int32_t lowR = 0, lowG = 0, lowB = 0;
};
static_assert(sizeof(ExposurePair) == 9 * 4);

// Per-channel gains in percent that bring the film base to the fixed level.
struct FilmBaseGains {
  int32_t red = 0, green = 0, blue = 0;
};
static_assert(sizeof(FilmBaseGains) == 3 * 4);

// What the film-base measurement does for film kind 4 in the three areas of the strip
// modes: the level range of the peak search and the largest levels it accepts. The
// reference table and the one the ZM41QK and ZT71 libraries carry.
struct FilmBaseRules {
  int low, high;
  float maxRed, maxGreen, maxBlue;
};
inline constexpr FilmBaseRules kReferenceFilmBaseRules = {60, 230, 210.0f, 210.0f, 200.0f};
inline constexpr FilmBaseRules kZM41QKFilmBaseRules = {70, 250, 210.0f, 255.0f, 255.0f};

// Merge `lines` lines of `width` pixels; the pixel stride is channels, plus one when the
// record's extraChannel is set. Return 0.
int MergeExposureLine8(int bits, int channels, int width, int lines, const uint8_t *normal,
                       const uint8_t *low, const uint8_t *high, uint8_t *out, const MergeParams &params);
int MergeExposureLine16(int bits, int channels, int width, int lines, const uint16_t *normal,
                        const uint16_t *low, const uint16_t *high, uint16_t *out, const MergeParams &params);

}  // namespace tavro::drvimg
