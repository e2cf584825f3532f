// The raw-file layer of the driver image library: the library-wide job state that the
// raw-file routines share, and the file helpers they build on (a replacement written
// beside its target, whole-file reads checked against the expected size).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "cip_imageprocess.h"

namespace tavro::drvimg {

// Whole files below this size are worked on in the lent work buffer.
constexpr uint64_t kWholeFileLimit = 0x12C00000;

struct RawJobState {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 8;
  int32_t filmKindIndex = 1;  // into {1, 2, 4}
  int32_t holderIndex = 0;    // into {0, 1, 0, 0, 0, 0, 0, 0}
  int32_t exposures[3] = {140, 140, 140};
  Rect cropRect;
  uint8_t *workBuffer = nullptr;  // lent by the caller; may be null
  size_t workBufferSize = 0;
  std::atomic<int32_t> cancel{0};
  std::vector<uint16_t> lut = std::vector<uint16_t>(3 * 65536);
  CIP_ImageProcess engine;

  // The film type and holder kind codes of the two indexes (0 when out of range).
  int FilmType() const;
  int HolderKind() const;
  // Bytes of the current raw file with three channels.
  uint64_t FileBytes() const;
};

// The one state of the library.
RawJobState &RawJob();
// Fills what the layer leaves to its caller; clears the cancel flag.
void SetRawJob(int width, int height, int bits, int filmKindIndex, int holderIndex, uint8_t *workBuffer,
               size_t workBufferSize);

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
FilePtr OpenRawFile(const std::filesystem::path &p, const char *mode);
// Size of a file, or -1 when it is not there.
int64_t FileSize(const std::filesystem::path &p);

// A file written beside `target` that replaces it by rename on Commit; dropped when the
// object goes without a commit.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::filesystem::path &target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile &) = delete;
  ReplacementFile &operator=(const ReplacementFile &) = delete;

  bool IsOpen() const { return m_file != nullptr; }
  bool Write(const void *data, size_t bytes);
  // Flushes, closes and renames over the target; false (target unchanged) on any error.
  bool Commit();

 private:
  std::filesystem::path m_target, m_temp;
  std::FILE *m_file = nullptr;
  bool m_ok = true;
};

// Writes bytes to path through a ReplacementFile.
bool ReplaceFileContents(const std::filesystem::path &path, const void *data, size_t bytes);

// The raw-file routines over RawJob(): true on success, false when a file cannot be
// opened, is shorter than the image, cannot be written, or the job was cancelled (an
// output is then removed; inputs never change). Rectangles are left, top, right, bottom.
bool RawAutoExposure(uint8_t *buffer, const Rect &rect);
bool RawAutoExposureFile(const std::filesystem::path &path, const Rect &rect);
bool RawAutoBalance(uint8_t *buffer, const Rect &rect);
bool RawAutoColor(uint8_t *buffer, const Rect &rect);
bool RawAutoLevel(uint8_t *buffer, const Rect &rect);
bool RawAutoBalanceFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rect);
bool RawAutoColorFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rect);
bool RawAutoLevelFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rect);
// result: the rectangle found, then 0, 1, 2.
bool RawImageBounds(uint8_t *buffer, int32_t result[7]);
bool RawImageBoundsFile(int32_t result[7], const std::filesystem::path &path);
// Bands of 200 lines; progress (may be null) ends at 100.
bool RawUniformColorFile(const std::filesystem::path &in, const std::filesystem::path &out, int strength,
                         int *progress);
bool SaveLutFile(const std::filesystem::path &path);
bool ApplyLutFile(const std::filesystem::path &in, const std::filesystem::path &out);
bool ApplyLutFileFrom(const std::filesystem::path &tables, const std::filesystem::path &in,
                      const std::filesystem::path &out);
// rect: inclusive right and bottom, clipped to the last column and line; an empty one is
// refused. width and height become the copied size.
bool CropRawFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rect,
                 int channels);
// The source (a raster of the rectangle's size, right and bottom exclusive) written into
// the target at the rectangle; the target is replaced only once completely written.
bool PasteRawFile(const std::filesystem::path &target, const std::filesystem::path &source, const Rect &rect);
// Nearest-neighbour resize in 16.16 steps; a scale giving no pixel is refused.
bool ResizeRawFile(const std::filesystem::path &in, const std::filesystem::path &out, double scale,
                   int channels);
// 90 degrees counter-clockwise; width and height are left for the caller to swap.
bool RotateRawFile(const std::filesystem::path &in, const std::filesystem::path &out, int *progress);
void CancelRawJob();

}  // namespace tavro::drvimg
