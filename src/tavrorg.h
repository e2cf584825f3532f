// Digital ROC/GEM: the program's glue to the colour-restoration and grain-smoothing
// library (platform/dragzel). It starts and ends the library's instance, describes the
// preview image to process and the image to write as raw files of the work folder, runs
// the library's statistics pass and processing pass over them, and serves the library's
// callbacks, which read and write rectangles of rows of those files. The image never sits
// in memory as a whole: rectangles pass through the start of the large work buffer.
//
// The prescan's preview chain runs it, and the scan chain on each frame, measured on the
// preview the frame was chosen on (RocGemPreview); one RGRun runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "dragzel.h"

// An image held in a raw file of the work folder (interleaved samples, lines top to
// bottom, no header).
class TavroRGImage {
 public:
  TavroRGImage() = default;
  virtual ~TavroRGImage();
  TavroRGImage(const TavroRGImage &) = delete;
  TavroRGImage &operator=(const TavroRGImage &) = delete;

  // Stores the geometry and the path (relative to the work folder); always true.
  bool Set(int width, int height, int channels, int bits, const std::filesystem::path &path);
  // (Re)opens the file for reading.
  bool OpenForRead();
  // Creates the file at its full size and opens it for reading and writing.
  bool Create();
  void Close();
  // The image as the library's reference: whole, or with the given rectangle.
  DRAGImageRef Whole();
  DRAGImageRef WithRect(DRAGRect rect);

  int width = 0;
  int height = 0;
  int channels = 0;
  int resolution = 0;  // set by the caller for the source image only
  int bits = 0;
  int lineBytes = 0;
  int pixelBytes = 0;
  std::filesystem::path path;
  FILE *file = nullptr;
};

// The work image's border on every side.
constexpr int kRocGemBorder = DRAG_WORK_BORDER;

extern TavroRGImage RocGemSource;       // described by the callers
extern TavroRGImage RocGemDestination;  // described by the callers
extern TavroRGImage RocGemStatistics;   // "statistics.raw", set up by RGRun
extern TavroRGImage RocGemWork;         // "work.raw", set up by RGRun
extern DRAGHandle RocGemHandle;
// Receives the progress; RGInit points it at ScanProgress.
extern std::atomic<int> *RocGemProgressPtr;
extern DRAGParams RocGemParams;
extern DRAGInitInfo RocGemInitInfo;

// A preview as Digital ROC measured it: the image the preview chain's ROC/GEM step was
// given (16-bit samples; an 8-bit preview's sample v as v x 257, the 16-bit scan of the same
// light), its size and the resolution the step described it with. A scan of a frame of that
// preview is restored as measured on it, so that the file gets what the preview showed.
struct RocGemPreview {
  std::vector<uint16_t> pixels;
  int width = 0, height = 0, dpi = 0;
  bool Ok() const {
    return width > 0 && height > 0 && pixels.size() == static_cast<size_t>(width) * height * 3;
  }
};
// Of a prescan's previews (one per record), the one of a record, else the first one's;
// null when that is not Ok().
const RocGemPreview *RocGemPreviewOf(const std::vector<RocGemPreview> &previews, int recordIndex);
// The RGB raw file (full path) of the given geometry as a RocGemPreview; not Ok() when it
// cannot be read whole.
RocGemPreview ReadRocGemPreview(const std::filesystem::path &file, int width, int height, int bits, int dpi);

// Starts the library (a previous instance is deleted first). False, logged, when it does
// not load, is older than version 2 or gives no instance.
bool RGInit();
// Deletes the instance, unloads the library and sets the progress to 100. Always true.
bool RGEnd();
// Both passes from RocGemSource into RocGemDestination; true when the processing pass
// completed. False without touching a file when both strengths are 0. With `measured` the
// statistics pass measures that image (of the source's bits, at its own resolution) instead
// of the source, so that a scanned frame is restored as the preview it was chosen on.
bool RGRun(bool negative, TavroRGImage *measured = nullptr);
// The statistics pass's record of RGRun over `measured` (the source itself without one):
// that image whole, its bits, resolution and last row.
void FillStatisticsPass(bool negative, TavroRGImage &measured);

// The library's callbacks. The row callbacks refuse (non-zero, no I/O) a rectangle
// outside its image or larger than the large work buffer.
extern "C" {
int RocGemReadRows(const DRAGRect *rect, uint16_t *rows, void *image);
int RocGemWriteRows(const DRAGRect *rect, const uint16_t *rows, void *image);
int RocGemAlloc(void **block, size_t size);
int RocGemFree(void *block);
int RocGemPassValue(int value, int unused1, int unused2, int *target);
}
