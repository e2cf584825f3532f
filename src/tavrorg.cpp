// Digital ROC/GEM glue (see tavrorg.h).
#include "tavrorg.h"

#include <memory>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavroglobals.h"
#include "tavrolog.h"

// Runs the restoration library over raw files in two passes: the first gathers statistics into a
// file, the second reads them back while it writes the destination. RGInit must succeed and the
// callers must describe RocGemSource and RocGemDestination before RGRun; RGEnd then releases the
// instance. During a pass the row callbacks turn a rectangle of a file into planar 16-bit samples,
// or back, by way of SharedImageBuffer. The handle, parameters and image descriptions are globals
// shared by these functions, so runs must not overlap.
TavroRGImage RocGemSource;
TavroRGImage RocGemDestination;
TavroRGImage RocGemStatistics;
TavroRGImage RocGemWork;
DRAGHandle RocGemHandle = nullptr;
std::atomic<int> *RocGemProgressPtr = nullptr;
DRAGParams RocGemParams;
DRAGInitInfo RocGemInitInfo;

namespace {

constexpr int kRequiredVersion = 2;
constexpr int kMemoryMegabytes = 400;
constexpr int kSliceRows = 200;
constexpr const char *kSource = "tavrorg";

// The end column and end row are exclusive: columns 10 to 110 are 100 columns.
int RectColumns(const DRAGRect &r) {
  return r.endColumn - r.startColumn;
}
int RectRows(const DRAGRect &r) {
  return r.endRow - r.startRow;
}

// The rectangle lies inside the image and its samples fit the start of the large work
// buffer; the file is open.
bool RectServable(const DRAGRect *rect, const TavroRGImage *img) {
  if (!rect || !img || !img->file || img->pixelBytes <= 0) return false;
  if (rect->startColumn < 0 || rect->startRow < 0 || rect->endColumn > img->width ||
      rect->endRow > img->height || RectColumns(*rect) <= 0 || RectRows(*rect) <= 0)
    return false;
  // Counted in 64 bits, so that a large rectangle cannot overflow int and slip under the buffer's
  // size.
  const uint64_t bytes = static_cast<uint64_t>(RectColumns(*rect)) * RectRows(*rect) * img->pixelBytes;
  return SharedImageBuffer && bytes <= SharedImageBufferSize;
}

// Byte position of the rectangle's first sample: row 2, column 10 of an image 1000 wide with 6
// bytes a pixel is (2000 + 10) x 6 = 12060.
uint64_t RectOffset(const DRAGRect &rect, const TavroRGImage &img) {
  return (static_cast<uint64_t>(rect.startRow) * img.width + rect.startColumn) * img.pixelBytes;
}

void SetProgress(int value) {
  if (RocGemProgressPtr) *RocGemProgressPtr = value;
}

void CloseAll() {
  RocGemSource.Close();
  RocGemDestination.Close();
  RocGemStatistics.Close();
  RocGemWork.Close();
}

// The fields both passes share, for the image the pass reads.
void FillCommon(bool negative, const TavroRGImage &read) {
  // Clears the image references and levels of the previous pass as well, so a pass must set its
  // own fields after this call, not before.
  RocGemParams = DRAGParams{};
  RocGemParams.size = sizeof(DRAGParams);
  RocGemParams.reserved4 = 1;
  RocGemParams.reserved8 = 1;
  RocGemParams.bits = read.bits;
  RocGemParams.resolution = static_cast<uint16_t>(read.resolution & 0xFFFF);
  // An inclusive index, unlike the rectangles' endRow: 3000 rows give 2999.
  RocGemParams.lastRow = read.height - 1;
  RocGemParams.negative = negative ? 1 : 0;
  RocGemParams.readRows = RocGemReadRows;
  RocGemParams.writeRows = RocGemWriteRows;
  RocGemParams.alloc = RocGemAlloc;
  RocGemParams.free = RocGemFree;
  RocGemParams.passValue = RocGemPassValue;
  RocGemParams.reserved280 = 1;
}

void ResetInitInfo() {
  RocGemInitInfo = DRAGInitInfo{};
  RocGemInitInfo.size = sizeof(DRAGInitInfo);
}

// Runs the slices of a started pass; progress = p / 2 + offset. A cancel or a failed
// slice ends the pass. True when the pass completed.
bool RunSlices(int progressOffset) {
  DRAGStatus status{};
  while (!DRAGComplete(RocGemHandle)) {
    unsigned p = 0;
    if (DRAGProcess(RocGemHandle, kSliceRows, &p, &status) != DRAG_OK) return false;
    // A cancel is noticed only between slices. The pass is still begun at this point, so the
    // caller has to end it through Fail(true).
    if (ScanCancel) return false;
    DRAGGetDuration(RocGemHandle);
    // Joins both passes into one scale: a p of 80 shows as 40 in the statistics pass (offset 0)
    // and as 89 in the processing pass (offset 49).
    SetProgress(static_cast<int>(p / 2) + progressOffset);
  }
  return true;
}

// Ends the running pass and closes every file: the one exit of a failed run.
bool Fail(bool begun) {
  // Set only once DRAGBegin has succeeded; a failure before that has no pass to end. The instance
  // itself stays for RGEnd to delete.
  if (begun) {
    DRAGStatus status{};
    DRAGEnd(RocGemHandle, &status);
  }
  CloseAll();
  return false;
}

}  // namespace

TavroRGImage::~TavroRGImage() {
  Close();
}

// Derives the byte sizes the callbacks rely on: 1000 columns of 3 channels at 16 bits give 6 bytes
// a pixel and 6000 a line. It leaves resolution and an open file as they are, so the image should
// be closed before its geometry changes.
bool TavroRGImage::Set(int w, int h, int c, int b, const std::filesystem::path &p) {
  width = w;
  height = h;
  channels = c;
  bits = b;
  pixelBytes = c * (b / 8);
  lineBytes = w * pixelBytes;
  path = p;
  return true;
}

bool TavroRGImage::OpenForRead() {
  Close();
  // An absolute path replaces WorkFolder in this join, by the rules of std::filesystem.
  file = std::fopen((WorkFolder / path).c_str(), "rb");
  return file != nullptr;
}

// Discards whatever the file held. It is sized first and then reopened with "r+b", which keeps
// that size and allows both reading and writing; a region not yet written reads as zeros.
bool TavroRGImage::Create() {
  Close();
  const std::filesystem::path full = WorkFolder / path;
  FILE *fp = std::fopen(full.c_str(), "w+b");
  if (!fp) return false;
  // The file only gets its size: a sparse file of height lines.
  const off_t size = static_cast<off_t>(height) * lineBytes;
  const bool sized = ftruncate(fileno(fp), size) == 0;
  std::fclose(fp);
  if (!sized) return false;
  file = std::fopen(full.c_str(), "r+b");
  return file != nullptr;
}

void TavroRGImage::Close() {
  if (file) std::fclose(file);
  file = nullptr;
}

DRAGImageRef TavroRGImage::Whole() {
  // DRAGRect's fields run end column, start column, start row, end row, so this is the full image.
  return WithRect(DRAGRect{width, 0, 0, height});
}

DRAGImageRef TavroRGImage::WithRect(DRAGRect rect) {
  // The row callbacks get this pointer back as their image argument, so the object must stay in
  // place for as long as the library uses the reference.
  return DRAGImageRef{this, width, height, channels, rect};
}

extern "C" {

// Splits the file's interleaved samples into one plane per channel; rows must hold columns x rows
// x channels values. For 100 x 10 pixels of RGB a plane is 1000 values, and the second channel of
// pixel 5 goes from buf[16] to rows[1005]. 8-bit samples are passed on unscaled, as 0 to 255.
int RocGemReadRows(const DRAGRect *rect, uint16_t *rows, void *image) {
  auto *img = static_cast<TavroRGImage *>(image);
  if (!rows || !RectServable(rect, img)) return DRAG_ERROR_CALLBACK;
  const int cols = RectColumns(*rect), n = RectRows(*rect);
  const uint64_t span = static_cast<uint64_t>(cols) * img->pixelBytes;
  uint8_t *buf = SharedImageBuffer;
  // Full-width rows lie back to back in the file and need one read; a narrower rectangle is
  // gathered line by line, packed without gaps in the buffer.
  if (cols == img->width) {
    if (fseeko(img->file, static_cast<off_t>(RectOffset(*rect, *img)), SEEK_SET) != 0 ||
        std::fread(buf, 1, span * n, img->file) != span * n)
      return DRAG_ERROR_CALLBACK;
  } else {
    for (int r = 0; r < n; ++r) {
      const DRAGRect line{rect->endColumn, rect->startColumn, rect->startRow + r, rect->startRow + r + 1};
      if (fseeko(img->file, static_cast<off_t>(RectOffset(line, *img)), SEEK_SET) != 0 ||
          std::fread(buf + r * span, 1, span, img->file) != span)
        return DRAG_ERROR_CALLBACK;
    }
  }
  const size_t plane = static_cast<size_t>(cols) * n;
  const int ch = img->channels;
  if (img->bits == 8) {
    for (size_t i = 0; i < plane; ++i)
      for (int c = 0; c < ch; ++c) rows[c * plane + i] = buf[i * ch + c];
  } else {
    const uint16_t *words = reinterpret_cast<const uint16_t *>(buf);
    for (size_t i = 0; i < plane; ++i)
      for (int c = 0; c < ch; ++c) rows[c * plane + i] = words[i * ch + c];
  }
  return DRAG_OK;
}

// The reverse of RocGemReadRows: the planes are interleaved in the buffer first and then written,
// so a refused rectangle leaves the file untouched.
int RocGemWriteRows(const DRAGRect *rect, const uint16_t *rows, void *image) {
  auto *img = static_cast<TavroRGImage *>(image);
  if (!rows || !RectServable(rect, img)) return DRAG_ERROR_CALLBACK;
  const int cols = RectColumns(*rect), n = RectRows(*rect);
  const uint64_t span = static_cast<uint64_t>(cols) * img->pixelBytes;
  uint8_t *buf = SharedImageBuffer;
  const size_t plane = static_cast<size_t>(cols) * n;
  const int ch = img->channels;
  if (img->bits == 8) {
    for (size_t i = 0; i < plane; ++i)
      for (int c = 0; c < ch; ++c) buf[i * ch + c] = static_cast<uint8_t>(rows[c * plane + i] & 0xFF);
  } else {
    uint16_t *words = reinterpret_cast<uint16_t *>(buf);
    for (size_t i = 0; i < plane; ++i)
      for (int c = 0; c < ch; ++c) words[i * ch + c] = rows[c * plane + i];
  }
  if (cols == img->width) {
    // The seek is needed even when the position already fits: C requires one between reading and
    // writing on a stream opened for update.
    if (fseeko(img->file, static_cast<off_t>(RectOffset(*rect, *img)), SEEK_SET) != 0 ||
        std::fwrite(buf, 1, span * n, img->file) != span * n)
      return DRAG_ERROR_CALLBACK;
  } else {
    for (int r = 0; r < n; ++r) {
      const DRAGRect line{rect->endColumn, rect->startColumn, rect->startRow + r, rect->startRow + r + 1};
      if (fseeko(img->file, static_cast<off_t>(RectOffset(line, *img)), SEEK_SET) != 0 ||
          std::fwrite(buf + r * span, 1, span, img->file) != span)
        return DRAG_ERROR_CALLBACK;
    }
  }
  return DRAG_OK;
}

// A size of 0 still asks for one byte, because malloc(0) may return null and would look like a
// failure.
int RocGemAlloc(void **block, size_t size) {
  if (!block) return DRAG_ERROR_MEMORY;
  *block = std::malloc(size ? size : 1);
  return *block ? DRAG_OK : DRAG_ERROR_MEMORY;
}

int RocGemFree(void *block) {
  std::free(block);
  return DRAG_OK;
}

int RocGemPassValue(int value, int, int, int *target) {
  if (target) *target = value;
  return DRAG_OK;
}

}  // extern "C"

// The preview is filled only after the whole file has been read, so each early return gives an
// empty one that is not Ok().
RocGemPreview ReadRocGemPreview(const std::filesystem::path &file, int width, int height, int bits, int dpi) {
  RocGemPreview preview;
  if (width <= 0 || height <= 0 || (bits != 8 && bits != 16)) return preview;
  const size_t samples = static_cast<size_t>(width) * height * 3;
  const std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!f) return preview;
  std::vector<uint16_t> pixels(samples);
  if (bits == 16) {
    if (std::fread(pixels.data(), sizeof(uint16_t), samples, f.get()) != samples) return preview;
  } else {
    std::vector<uint8_t> narrow(samples);
    if (std::fread(narrow.data(), 1, samples, f.get()) != samples) return preview;
    // Spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 128 becomes 32896.
    for (size_t i = 0; i < samples; ++i) pixels[i] = static_cast<uint16_t>(narrow[i] * 257);
  }
  preview.pixels = std::move(pixels);
  preview.width = width, preview.height = height, preview.dpi = dpi;
  return preview;
}

const RocGemPreview *RocGemPreviewOf(const std::vector<RocGemPreview> &previews, int recordIndex) {
  // A negative index counts as 0, and one past the end falls back to the first preview: index 5 of
  // 3 gives previews[0]. The returned pointer refers into the vector and lasts only while that is
  // unchanged.
  const size_t r = recordIndex >= 0 ? static_cast<size_t>(recordIndex) : 0;
  const RocGemPreview *p = r < previews.size() ? &previews[r] : previews.empty() ? nullptr : &previews[0];
  return p && p->Ok() ? p : nullptr;
}

void FillStatisticsPass(bool negative, TavroRGImage &measured) {
  FillCommon(negative, measured);
  // Set after FillCommon, which would clear both fields again.
  RocGemParams.pass = DRAG_PASS_STATISTICS;
  RocGemParams.statisticsSource = measured.Whole();
}

bool RGInit() {
  RocGemProgressPtr = &ScanProgress;
  // Drops a cancel left from earlier; one raised after this point stops RunSlices.
  ScanCancel = 0;
  // An instance left by an earlier set-up is deleted first.
  if (RocGemHandle) {
    // The instance goes before the library is unloaded, the same order as in RGEnd.
    DRAGDelete(RocGemHandle);
    RocGemHandle = nullptr;
    DRAGUnload();
  }
  if (DRAGLoad() != 0) {
    WriteLog(1, kSource, 109, "DRAGLoad");
    return false;
  }
  if (DRAGVersion() < kRequiredVersion) {
    WriteLog(1, kSource, 115, "Version");
    return false;
  }
  RocGemHandle = DRAGNew(kMemoryMegabytes, 0, 0);
  if (!RocGemHandle) {
    WriteLog(1, kSource, 124, "DRAGNew");
    return false;
  }
  return true;
}

bool RGEnd() {
  if (RocGemHandle) {
    DRAGDelete(RocGemHandle);
    RocGemHandle = nullptr;
  }
  DRAGUnload();
  // Reached after a failed or cancelled run too, so 100 means finished, not successful; RGRun's
  // result tells which.
  SetProgress(100);
  return true;
}

// Runs both passes on the one instance, with DRAGInit, DRAGBegin, the slices and DRAGEnd for each.
// A failure in the second pass can leave a destination file of full size, so only the return value
// shows that the image is complete.
bool RGRun(bool negative, TavroRGImage *measured) {
  if (GemLevel == 0 && RocLevel == 0) return false;
  if (!RocGemHandle || !RocGemSource.OpenForRead()) return false;
  // The measured image's file is closed at every exit.
  const std::unique_ptr<TavroRGImage, void (*)(TavroRGImage *)> closeMeasured(
      measured, [](TavroRGImage *image) { image->Close(); });
  // The source is already open here, so even a mismatch of bits has to leave through Fail.
  if (measured && (measured->bits != RocGemSource.bits || !measured->OpenForRead())) return Fail(false);
  TavroRGImage &statisticsSource = measured ? *measured : RocGemSource;
  DRAGStatus status{};

  // Statistics pass.
  FillStatisticsPass(negative, statisticsSource);
  ResetInitInfo();
  if (DRAGInit(RocGemHandle, &RocGemParams, &RocGemInitInfo, &status) != DRAG_OK) return Fail(false);
  // The statistics image's size is known only from DRAGInit's answer, so its file is created
  // between DRAGInit and DRAGBegin.
  RocGemStatistics.Set(RocGemInitInfo.statisticsWidth, RocGemInitInfo.statisticsHeight, 1, 16,
                       "statistics.raw");
  if (!RocGemStatistics.Create()) return Fail(false);
  RocGemParams.statisticsImage = RocGemStatistics.Whole();
  if (DRAGSetStatisticsImageInfo(RocGemHandle, &RocGemParams.statisticsImage) != DRAG_OK) return Fail(false);
  if (DRAGBegin(RocGemHandle, &status) != DRAG_OK) return Fail(false);
  WriteLog(2, kSource, 246, "DRAGBegin");
  if (!RunSlices(0)) return Fail(true);
  DRAGEnd(RocGemHandle, &status);
  WriteLog(2, kSource, 273, "DRAGEnd");
  RocGemSource.Close();
  // Without a measured image this is the source again, and the second Close does nothing.
  statisticsSource.Close();
  RocGemStatistics.Close();

  // Processing pass.
  FillCommon(negative, RocGemSource);
  RocGemParams.pass = DRAG_PASS_PROCESS;
  const int workWidth = RocGemSource.width + 2 * kRocGemBorder,
            workHeight = RocGemSource.height + 2 * kRocGemBorder;
  RocGemWork.Set(workWidth, workHeight, RocGemSource.channels, 16, "work.raw");
  // The statistics are opened for reading, not created: Create would empty the file the first pass
  // has just filled.
  if (!RocGemSource.OpenForRead() || !RocGemWork.Create() || !RocGemStatistics.OpenForRead() ||
      !RocGemDestination.Create())
    return Fail(false);
  RocGemParams.source = RocGemSource.Whole();
  // The rectangle leaves out the border on all four sides, so its inner area has exactly the
  // source's width and height.
  RocGemParams.work = RocGemWork.WithRect(
      DRAGRect{workWidth - kRocGemBorder, kRocGemBorder, kRocGemBorder, workHeight - kRocGemBorder});
  RocGemParams.statistics = RocGemStatistics.Whole();
  RocGemParams.destination = RocGemDestination.Whole();
  // A level of 0 or below switches its part off and is passed as 0, so either part can run without
  // the other.
  RocGemParams.rocOn = RocLevel > 0 ? 1 : 0;
  RocGemParams.rocLevel = RocLevel > 0 ? RocLevel : 0;
  RocGemParams.gemOn = GemLevel > 0 ? 1 : 0;
  RocGemParams.gemLevel = GemLevel > 0 ? GemLevel : 0;
  ResetInitInfo();
  if (DRAGInit(RocGemHandle, &RocGemParams, &RocGemInitInfo, &status) != DRAG_OK) return Fail(false);
  if (DRAGBegin(RocGemHandle, &status) != DRAG_OK) return Fail(false);
  if (!RunSlices(49)) return Fail(true);
  DRAGEnd(RocGemHandle, &status);
  CloseAll();
  return true;
}
