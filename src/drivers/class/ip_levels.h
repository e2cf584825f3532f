// Level tables of the driver image library: the level curves that turn black, mid and
// white points into lookup tables, the stretch table of the automatic level, the table
// application over interleaved RGB data, and the rectangle helpers of the engine (image
// bounds, masking and filling outside a rectangle).
#pragma once

#include <cstdint>

#include "cip_rawimg.h"

namespace tavro::drvimg {

// Entries of one channel table; 8-bit images use entries 0 to 255.
constexpr int kLutEntries = 65536;

// One set of levels: input shadow, output shadow, input midtone, output midtone, input
// highlight, output highlight.
struct LevelSet {
  int32_t inShadow = 0;
  int32_t outShadow = 0;
  int32_t inMid = 0;
  int32_t outMid = 0;
  int32_t inHigh = 0;
  int32_t outHigh = 0;
};
static_assert(sizeof(LevelSet) == 6 * 4);

// Integer part plus 1 when the fraction is above 0.5.
int RoundHalfUp(double value);

// Quadratic through the shadow, midtone and highlight points for the entries below the
// input highlight, the output highlight from there up; entries below the input shadow
// are 0 when the output shadow is 0. With invert every entry becomes max - value. The
// table has 2^bits entries.
void BuildLevelCurve(const LevelSet &set, uint16_t *table, int bits, bool invert = false);
// The cubic through (0, 0), the shadow point, the highlight point and (max, max).
void BuildLevelCurveCubic(const LevelSet &set, uint16_t *table, int bits, bool invert = false);

// The levels curve of mode 6 over a table of `size` entries. levels holds input shadow,
// input midtone, input highlight, output shadow, output midtone and output highlight as
// 8-bit values. Other modes return false and leave the table.
bool BuildLevelsGamma(int mode, const int levels[6], uint16_t *table, int size);

// Table through up to three (input, output) points of 8-bit values; an input of -1 is
// unset. All unset gives the identity.
void BuildPiecewiseTable(const int points[3][2], uint8_t table[256]);

// Replace each R, G, B sample through its channel table. tables holds three tables of
// kLutEntries entries, one after the other, in the order of the samples.
void ApplyLut8(const uint16_t *tables, uint8_t *data, int width, int height);
void ApplyLut16(const uint16_t *tables, uint16_t *data, int width, int height);

// The stretch table of the automatic level over rect (shrunk by 8 % of the image on each
// side). A flat histogram gives the identity. 0, or the status of the histogram.
int BuildStretchTable(CIP_RawImg &image, const Rect &rect, uint16_t *table, int filmType);

// The bright area of the image by the first channel's line means; `level` is not read.
int FindImageBounds(const CIP_RawImg &image, int level, Rect &out);
// Every sample outside rect (shrunk by 0.1 % of the width and height) becomes 250, or
// 64000 for 16 bits.
int MaskOutsideRect(CIP_RawImg &image, const Rect &rect);
// Every sample outside rect becomes value (x 256 for 16 bits); the image holds the lines
// from firstLine on, rect is in whole-image lines.
int FillOutsideRect(CIP_RawImg &image, int firstLine, const Rect &rect, int value);

}  // namespace tavro::drvimg
