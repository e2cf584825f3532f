// The ZM41QK scan-line helpers the scan engine runs each block of image lines through:
// shading with the per-scan dark and gain tables, the strategy's per-channel rates,
// scaling and dropping of the infrared sample, 2:1 reduction, the removal of unmarked
// lines at high resolution, the sharpness measure of the auto-focus strip and the
// release of the per-scan tables. Colour modes: 3 (8-bit, RGB or RGBI where a routine
// says so), 8 (8-bit RGBI), 5 and 7 (16-bit, RGB or RGBI), 12 (16-bit RGBI); any other
// mode leaves the data alone. Products are taken in float and truncated. The channel
// extracts are the core's (ExtractChannel, TakeFourthSample in lineutil.h).
#pragma once

#include <cstdint>

#include "scannerdevice.h"
#include "zm41qk.h"

namespace zm41qk {

constexpr int kShadingDepth8 = 4;  // the depth selector of 8-bit RGB lines

// Shading in place: depth selector 4 is 8-bit RGB (the dark level's high byte is
// subtracted from samples above it), else 16-bit RGB, or RGBI when infrared is set; a
// sample above its dark level loses it, then every sample takes its pixel's gain and is
// clamped to the sample's largest value. Runs over bands of lines in parallel.
void ApplyShading(uint8_t *lines, int depth, uint32_t width, uint32_t lineCount, bool infrared,
                  const ScanTables &tables);
// With the scanner object's scan width, infrared pass and per-scan tables.
void ApplyShading(CScannerDevice &s, uint8_t *lines, int depth, uint32_t lineCount);

// R, G, B times their factors (mode 3: 8-bit RGB; 5 and 7: 16-bit RGB); clamped only when
// a factor is above 1. Runs over bands of lines in parallel.
void ApplyExpoRates(uint8_t *lines, int mode, uint32_t width, uint32_t lineCount, const float factors[3]);
// With the strategy's expo rates times the channel constants.
void ApplyExpoRates(uint8_t *lines, int mode, uint32_t width, uint32_t lineCount);

// RGBI source, the destination's R, G, B (same layout) scaled and clamped; nothing at
// all when the three factors are exactly 1.0.
void ScaleRgbOfRgbi(const uint8_t *src, uint8_t *dst, int mode, uint32_t width, uint32_t lineCount, float f0,
                    float f1, float f2);
// RGBI to packed RGB.
void DropInfrared(const uint8_t *src, uint8_t *dst, int mode, uint32_t width, uint32_t lineCount);
// 8-bit RGB halved in both directions: every second pixel of every second row, at most
// widthLimit pixels a row and heightLimit rows, written one after the other.
void HalveRgb(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, uint32_t widthLimit,
              uint32_t heightLimit);
// Above the optical resolution: keeps the lines the high-resolution line mask marks,
// moved to the start of the buffer, and gives their count. The walk through the mask
// goes on across calls from where the last call ended (restarted by each image-
// information read) and ends at the mask's end. Colour modes outside 2 to 7 leave the
// lines alone.
void KeepMarkedLines(CScannerDevice &s, uint8_t *lines, uint32_t *lineCount);
// The index of the line whose red profile has the largest deviation of neighbour
// differences after a 3-tap smoothing (the earliest of equals; 0 when none is above 0).
uint32_t FindSharpestLine(uint32_t pixels, uint32_t lines, const uint8_t *rgb);
// The deviation FindSharpestLine ranks a line by.
double LineSharpness(const uint8_t *rgb, uint32_t pixels);
// Releases the per-scan gain and dark tables.
void FreeScanTables();

}  // namespace zm41qk
