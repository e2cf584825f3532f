// Small routines the scan engines, the calibration passes and the D-min alignment share
// on blocks of lines in memory: pixel-interleaved lines of 8-bit or 16-bit samples with
// three (RGB) or four (RGB and infrared) samples per pixel. None keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Sample type codes: 8-bit samples, 16-bit words holding 12-bit samples, 16-bit samples.
constexpr int kSample8 = 3;
constexpr int kSample12 = 5;
constexpr int kSample16 = 7;

// Bytes per sample of a sample type, 0 for an unknown code.
unsigned SampleBytes(int type);

// Mirrors every line left to right (pixel i with pixel width - 1 - i).
void MirrorLines3(uint8_t *block, uint32_t width, uint32_t lines, int type);
void MirrorLines4(uint8_t *block, uint32_t width, uint32_t lines, int type);

// Copies sample c (0 to 2) of every 3-sample pixel into a plane.
void ExtractChannel(const uint8_t *block, uint8_t *plane, uint32_t width, uint32_t lines, int type, int c);
// Interleaves three planes into 3-sample pixels.
void JoinPlanes(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *block, uint32_t width,
                uint32_t lines, int type);
// Copies samples 0, 1, 2 of every 3-sample pixel into three planes; a null plane is skipped.
void SplitPlanes(const uint8_t *block, uint8_t *r, uint8_t *g, uint8_t *b, uint32_t width, uint32_t lines,
                 int type);
// 4-sample pixels to 3-sample pixels (samples 0 to 2); in and out do not overlap (a large
// block is copied in parallel runs).
void DropFourthSample(const uint8_t *in, uint8_t *out, uint32_t width, uint32_t lines, int type);
// Sample 3 of every 4-sample pixel into a plane.
void TakeFourthSample(const uint8_t *in, uint8_t *plane, uint32_t width, uint32_t lines, int type);

// Multiplies samples 0 to 2 of every pixel by g0, g1, g2, truncating and clamping to the
// sample's maximum; nothing happens when all three factors are exactly 1.0.
void ChannelGain3(uint8_t *block, uint32_t width, uint32_t lines, int type, float g0, float g1, float g2);
// The same on 4-sample pixels; the fourth sample is not touched.
void ChannelGain4(uint8_t *block, uint32_t width, uint32_t lines, int type, float g0, float g1, float g2);

// Colour mode 8: every byte b becomes 255 - b; any other mode: every 16-bit word w
// becomes 65535 - w.
void InvertSamples(uint8_t *buffer, size_t bytes, int colorMode);

// On an 8-bit RGB block: the first 7-column window (starting at columns 0 to width - 8)
// with the highest mean red of the column means; mean[0] is that red and mean[1], mean[2]
// the green and blue of the same columns. Returns 0 when width is below 7.
int BrightestWindow(const uint8_t *block, uint32_t width, uint32_t lines, double mean[3]);

// 1 when every sample of a single-sample block is below t (scaled to the sample type:
// t, t << 4, t << 8), else 0; unknown types give 1.
int BelowThreshold(const uint8_t *block, size_t samples, int type, uint32_t t);

// On a single-sample block: 0 when the first n and the last m column means are all at
// most t, else 1.
int DarkEdges(const uint8_t *block, uint32_t width, uint32_t lines, int type, uint32_t n, uint32_t m,
              double t);

// Mean of n values.
double MeanU16(const uint16_t *values, size_t n);

// The driver's pseudo-random source: values 0 to 32767, seedable for repeatable runs.
void SeedDriverRandom(uint32_t seed);
int DriverRandom();
// A fraction in (0, 1) from the random source: r divided by the smallest power of ten
// from 10 to 100000 above it, drawn again while that gives 0.
float RandomFraction();
// The fraction for one drawn value r (0 for r = 0, which RandomFraction draws again).
float RandomFractionOf(int r);

// Sorts a copy of 20 values ascending (ascending = 1) or descending and gives, for each
// sorted position, the index of the first input entry of that value not taken yet.
void SortTwentyWithRanks(const uint16_t in[20], int ascending, uint16_t sorted[20], uint16_t ranks[20]);

// Text dumps of three channel arrays, one line per index.
std::string DumpChannelsU16(const uint16_t *r, const uint16_t *g, const uint16_t *b, size_t n);
std::string DumpChannelsFloat(const float *r, const float *g, const float *b, size_t n);

// The scan parameter dump for the model log: params are the 244 bytes of a scan block
// from its offset 4, resolution the scanner object's resolution for the pixel columns.
std::string FormatScanParameters(const uint8_t *params, uint32_t resolution);
