// Raw steps that change the size of an image: crop a rectangle out of a raw file, cut a
// frame out and paste it back, resize by scale factors or to a given size, and turn a
// 16-bit image into a smaller or equal 8-bit one; the in-memory inversion of the shift
// measurement and the dust removal; the test-image switch of the scan start.
//
// They use the global image geometry, the large work buffer, ScanProgress and StepCancel
// as the other raw steps do (tavrorawstep.h), and write through the same checked output:
// a file that cannot be opened, a short input, a rectangle that is empty, inverted or
// outside the image, or a scale that gives an empty image are refused with false and no
// output file. A cancel ends the streaming forms after the current line with true (the
// output is then shorter than the geometry says).
#pragma once

#include <atomic>
#include <cstdint>

// Result of the last ResizeRawFile16: 0 done, 1 the source could not be opened, 2 the
// destination could not be opened, 3 refused (empty size, short source, no strip plan).
extern std::atomic<int> ResizeStatus;

// Copies the rectangle x0 .. x1 - 1, y0 .. y1 - 1 (right and bottom exclusive) of a
// sourceWidth-wide image of bits and channels; the geometry globals stay.
bool CropRawFile(const char *in, const char *out, int sourceWidth, int bits, int channels, int x0, int y0,
                 int x1, int y1);
// Cuts x0 .. x1, y0 .. y1 (inclusive, clamped to the image) out of the current RGB image;
// the geometry becomes the cut-out's.
bool CutOutRawFile(const char *in, const char *out, int x0, int y0, int x1, int y1);
// Writes the piece CutOutRawFile made for the same rectangle back into the target (the
// geometry describes the target and stays).
bool PasteRawFile(const char *target, const char *piece, int x0, int y0, int x1, int y1);
// Scales the current image (1 or 3 channels); the geometry becomes trunc(W x scaleX) x
// trunc(H x scaleY). Bilinear when the image and one output line fit the work-buffer
// limit, nearest neighbour streamed line by line above it.
bool ResizeRawFile(const char *in, const char *out, float scaleX, float scaleY, int channels);
// 16-bit RGB to a given size, in strips planned over the whole large work buffer.
bool ResizeRawFile16(const char *source, int sourceWidth, int sourceHeight, const char *destination,
                     int destinationWidth, int destinationHeight);
// One strip of a x b 16-bit RGB pixels to count x n, positions in hundredths of a pixel.
void ResampleStrip16(const uint16_t *source, int a, int b, uint16_t *destination, int count, int n);
// 16-bit RGB (g_iImageBits) width x height to 8-bit RGB scaled by scaleX, scaleY.
bool ResizeRawFileTo8Bit(const char *in, const char *out, int width, int height, float scaleX, float scaleY);
// Every sample of width x height RGB pixels becomes (2^bits - 1) - v; bytes at 8 bits,
// 16-bit words otherwise.
void InvertSamples(uint8_t *data, int width, int height, int bits);
// Reads the test-image switch into the engine (LOAD_IMAGE.INI).
void ReadLoadImageSwitch();
