// Equalised shift measurement and the tone-mapping curve. iEqualize (engine) measures in
// whole pixels how far one image of a frame is displaced against another: it compares
// histogram-equalised copies of both inside up to three well-structured patches and walks
// the shift along each axis while the difference does not grow. iToneMappingCurve sets the
// black point and lifts the shadows with a degree-5 curve through six control points taken
// from the histogram; iRetinexToneMap hands an image to the retinex tone mapping.
#pragma once

#include <cstdint>

class CIP_RawImg;
struct ToneCurve;

// Status of iEqualize when an image or a work buffer is missing.
constexpr int kEqualizeNoBuffer = 2505;
// Status of BuildToneControlPoints: no level reaches the 0.01 % or the 25 % count, or the
// 25 % level lies too far above the black point.
constexpr int kToneNoLevels = 1804;
constexpr int kToneMidTooHigh = 1805;

// The largest shift iEqualize searches: (int)(max(width, height) × 0.009) in single
// precision (44 at 5000 pixels).
int EqualizeSearchLimit(int width, int height);

// The two counts of the control points for a counted area and channel count:
// t1 = area × 0.01 × channels / 100 in double, t2 = area × 25 × channels / 100 in float.
void ToneCountThresholds(uint32_t area, int channels, unsigned *t1, unsigned *t2);

// Six control points of the tone curve from the image's histogram: 0, 603, 1804 or 1805.
int BuildToneControlPoints(CIP_RawImg *image, ToneCurve *points, float lowFactor, float gain);
