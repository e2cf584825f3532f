// The image file writers: a headerless raw image file (interleaved RGB, or one sample a
// pixel for infrared) becomes a TIFF (through libtiff, or through the fixed TIFF template
// for very large 16-bit pictures), a baseline JPEG, or a raw file behind a 16-byte header.
//
// Shared conventions:
// - bits is 8, 16 (little-endian samples) or 160: 16-bit input written as 8-bit output,
//   every sample v becoming trunc(v / 65535 x 255) in single precision;
// - grey replaces a pixel by L = trunc(0.2989 R + 0.587 G + 0.114 B) at the input depth;
//   an output with one sample a pixel stores L;
// - the resolution is written in dots per inch;
// - every writer returns true when the whole output was written and false otherwise (input
//   missing or short, output not created, a library error, a size the format cannot hold);
//   a failed output is removed, never left half written;
// - progress goes to ProgressTarget (ScanProgress), the TIFF templates are
//   ProgramFolder/res/tifstart.dat and tifend.dat.
#pragma once

// Bits value for 16-bit input written as 8-bit output.
constexpr int kBits16As8 = 160;

// Sizes of the TIFF template files and the offsets patched in the header copy.
constexpr int kTifTemplateHeadSize = 11370;
constexpr int kTifTemplateTailSize = 46;
constexpr int kTifTemplateWidthOffset = 30;
constexpr int kTifTemplateHeightOffset = 42;
constexpr int kTifTemplateRowsPerStripOffset = 114;
constexpr int kTifTemplateStripBytesOffset = 126;
constexpr int kTifTemplateExifIfdOffset = 234;      // points 2 bytes into the tail
constexpr int kTifTemplateXResolutionOffset = 254;  // TIFF rationals, numerator / 1
constexpr int kTifTemplateYResolutionOffset = 262;
constexpr int kTifTemplateResInfoXOffset = 6016;  // image-resource resolution, 16-bit big-endian
constexpr int kTifTemplateResInfoYOffset = 6024;

// After a writer returned false on this thread: the error (errno) of the write, creation or
// close of its output that failed, or 0 when no output write failed (a missing or short
// input, a size the format cannot hold).
int LastOutputError();

typedef struct tiff TIFF;
// Opens a TIFF for writing (libtiff's TIFFOpen modes) whose libtiff reports go to the
// program's log and leave errno as the failed call left it, so that the error of a failed
// write can still be told: no handler that another library set for every file runs between.
TIFF *OpenTiffKeepingErrors(const char *path, const char *mode);

// True when WriteTif writes the picture from the template instead of through libtiff:
// 16-bit data of more than 1.9 x 10^9 bytes.
bool UsesTifTemplate(int width, int height, int bits);

bool WriteTif(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
              const char *description, bool grey);

// The template form of WriteTif (16-bit RGB only).
bool WriteTifFromTemplate(int width, int height, const char *inPath, const char *outPath, int dpi, bool grey);

// JPEG at the quality of the setting JPEGQuality (0 to 100).
bool WriteJpg(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
              const char *comment, bool grey);
// The same at a quality given by the caller.
bool WriteJpg(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
              const char *comment, bool grey, int quality);

// One-sample TIFF from a one-sample raw file (8 or 16 bits).
bool WriteTifGrey(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
                  const char *description);

// RGB TIFFs from raw files that start with two little-endian 32-bit ints (width, height):
// the debug step dumps. bits is the raw-image state (8, 16 or 160), dpi the setting DPI.
bool WriteTifFromHeaderedRgb(const char *inPath, const char *outPath, const char *description, int bits,
                             int dpi);
bool WriteTifFromHeaderedGrey(const char *inPath, const char *outPath, const char *description, int bits,
                              int dpi);

// Raw RGB file behind four little-endian 32-bit ints: width, height, bytes a sample, dpi.
bool WriteRawWithHeader(int width, int height, int bits, const char *inPath, const char *outPath, int dpi,
                        bool grey);
