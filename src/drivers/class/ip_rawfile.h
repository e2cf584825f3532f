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

}  // namespace tavro::drvimg
