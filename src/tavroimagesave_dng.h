// The DNG export: a finished scan (8 or 16 bits, gamma-encoded RGB or grey) written as a
// linear DNG file, the stored samples mapped back to linear light by a linearization
// table, with a simple camera profile and EXIF and XMP metadata. libtiff writes the file
// (classic TIFF, the DNG tags it does not know registered by a tag extender), exempi the
// XMP packet, tavroljpeg the lossless JPEG tiles. Large blocks come from the program's
// pool LargeBlockPool, which the export points at the chunks that the record lends.
//
// The file: without previews one IFD holding the LinearRaw picture in 256 x 256 tiles, each
// a lossless JPEG (Compression 7) of `channels` components, with an EXIF IFD. With
// previews, IFD0 is an uncompressed 8-bit preview of at most 256 pixels a side, and its two
// SubIFDs are the raw picture and a baseline JPEG preview of at most 1024 pixels (quality
// 4 of the 0 to 12 preview scale, libjpeg quality 10 + 7.5 x level = 40). The previews and
// `<base>-Render.TIF` (uncompressed, at the input depth, with the output colour space's
// ICC profile from lcms2) show the rendering: each sample through the table to linear
// light, then encoded for sRGB (colour) or gamma 2.2 with its toe (grey); the orientation
// is always normal, so nothing is turned. DNGVersion 1.6.0.0; DNGBackwardVersion 1.1.0.0,
// the first version whose readers decode the difference 32768 of a 16-bit lossless JPEG
// tile as the writer means it. ExifVersion "0230".
//
// Every output is written to its name followed by ".tmp" and renamed into place only when
// all of them are complete; a failure removes the temporary files and leaves older
// outputs as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipexport.h"

// The export's request, filled by the image library's iExportDNG.
using DngExportRecord = DngExportRequest;

// The DNG library's error codes that the export returns.
constexpr int kDngErrorUnknown = IP_ERR_DNG_EXPORT;  // 100000
constexpr int kDngErrorMemoryFull = 100005;
constexpr int kDngErrorOpenFile = 100008;
constexpr int kDngErrorWriteFile = 100010;
constexpr int kDngErrorImageTooBigTiff = 100014;

// Tile size of the stored picture.
constexpr int kDngTileSize = 256;
// Blocks above this size come from the pool, the others from the heap.
constexpr size_t kDngHeapBlockMax = 0xA00000;
// The most LinearizationTable entries a file stores (the count TIFF readers take).
constexpr size_t kDngStoredTableMax = 65535;

// After an export that failed on this thread: the output whose creation, write or renaming
// into place failed (its final name) and that call's error (errno); an empty path and 0
// when the export failed otherwise (the record, memory, a library).
struct DngWriteFailure {
  std::string path;
  int error = 0;
};
DngWriteFailure LastDngWriteFailure();

// An error of the export, with the code that ExportDng returns.
class DngError : public std::runtime_error {
 public:
  DngError(int code, const std::string &text) : std::runtime_error(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// One large block of the export: up to kDngHeapBlockMax bytes from the heap (with 64 bytes
// of slack), above it from LargeBlockPool; the buffer is aligned to 16 bytes. Throws
// DngError: kDngErrorMemoryFull when neither has room, kDngErrorUnknown ("Arithmetic
// overflow in SafeAdd") for a size whose slack does not fit. Not thread-safe (the pool is
// not): allocate and release on the exporting thread only.
class dng_malloc_block {
 public:
  enum Kind { kNone = 0, kHeap = 1, kPool = 2 };

  explicit dng_malloc_block(size_t logicalSize);
  ~dng_malloc_block();
  dng_malloc_block(const dng_malloc_block &) = delete;
  dng_malloc_block &operator=(const dng_malloc_block &) = delete;

  void *Buffer() const { return buffer_; }
  size_t LogicalSize() const { return logicalSize_; }
  Kind BlockKind() const { return kind_; }
  // The size asked of the pool (the logical size and room for the alignment); 0 otherwise.
  size_t PoolSize() const { return poolSize_; }

 private:
  size_t logicalSize_;
  void *buffer_ = nullptr;
  void *raw_ = nullptr;
  Kind kind_ = kNone;
  size_t poolSize_ = 0;
};

// The 2^bits entries of the LinearizationTable for a picture of these bits and channels:
// colour decodes sRGB after a cube-root lift below 13.5 % of full scale, grey inverts the
// gamma 2.2 curve with its linear toe (DngGamma22Inverse).
std::vector<uint16_t> DngLinearizationTable(int bits, int channels);

// The gamma 2.2 encoding with its toe: a cubic Hermite segment from (0, 0) with slope 32 to
// (x1, y1) with the slope of x^(1/2.2) there, x^(1/2.2) above x1 = 2 x 32^(2.2/(1-2.2)).
double DngGamma22Encode(double x);
// Its inverse: y^2.2 from y1 up, below y1 the Hermite segment inverted by bisection to the
// double's resolution (the segment rises strictly, so the root is unique).
double DngGamma22Inverse(double y);

// Writes `<base>.DNG` (and, when asked, the previews and `<base>-Render.TIF`). 0 on
// success, a kDngError* code otherwise, with nothing written: a bad record,
// kDngErrorUnknown; more than 4 GiB of samples, kDngErrorImageTooBigTiff; an output that
// cannot be created, kDngErrorOpenFile after logging "Unable to open file"; no memory
// (heap or pool), kDngErrorMemoryFull; a failed write, kDngErrorWriteFile.
int ExportDng(const DngExportRecord *record);

// Binds ExportDng as the image library's DNG writer (IPCore().exportDng).
void BindDngExport();
