// The orientation grid and the in-place raw-file transforms (see orientgrid.h).
#include "orientgrid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <system_error>
#include <utility>

#include "clock.h"
#include "ipcore.h"
#include "msgbox.h"
#include "tavrofileerror.h"

namespace fs = std::filesystem;

namespace {

// A write-open that fails is tried this many more times, this far apart.
constexpr int kOpenRetries = 5;
constexpr uint32_t kOpenRetryDelayMs = 500;

constexpr int kBytesRgb16 = 6;
constexpr int kBytesRgb8 = 3;
constexpr int kBytesGrey16 = 2;
constexpr int kBytesGrey8 = 1;

// Where each output pixel comes from. The output of a quarter turn or a transpose has the
// width and height of the input exchanged.
enum class Geometry { RotateRight, Rotate180, RotateLeft, MirrorLeftRight, MirrorTopBottom, TransposeAnti };

bool SwapsSize(Geometry g) {
  return g == Geometry::RotateRight || g == Geometry::RotateLeft || g == Geometry::TransposeAnti;
}

// Output rows that are one input row (possibly reversed) can be read as a whole row.
bool KeepsRows(Geometry g) {
  return !SwapsSize(g);
}

// The input pixel (ix, iy) that goes to output pixel (j, k) of an input of w x h pixels.
inline void SourceOf(Geometry g, uint64_t w, uint64_t h, uint64_t j, uint64_t k, uint64_t *ix, uint64_t *iy) {
  *ix = j;
  *iy = k;
  switch (g) {
    case Geometry::RotateRight:
      *ix = k;
      *iy = h - 1 - j;
      break;  // column k, bottom up
    case Geometry::Rotate180:
      *ix = w - 1 - j;
      *iy = h - 1 - k;
      break;
    case Geometry::RotateLeft:
      *ix = w - 1 - k;
      *iy = j;
      break;  // column w-1-k, top down
    case Geometry::MirrorLeftRight:
      *ix = w - 1 - j;
      *iy = k;
      break;
    case Geometry::MirrorTopBottom:
      *ix = j;
      *iy = h - 1 - k;
      break;
    case Geometry::TransposeAnti:
      *ix = w - 1 - k;
      *iy = h - 1 - j;
      break;  // column w-1-k, bottom up
  }
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const fs::path &path, const char *mode) {
  return File(std::fopen(path.c_str(), mode));
}

// Closes a file that was written and reports whether everything reached the disk.
bool CloseWritten(File &f) {
  std::FILE *raw = f.release();
  bool ok = std::fflush(raw) == 0 && !std::ferror(raw);
  return std::fclose(raw) == 0 && ok;
}

bool SeekTo(std::FILE *f, uint64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// The temporary output that replaces the file once complete: "temp.raw" in the work
// folder, or a second name when the file being turned is itself "temp.raw".
fs::path TempPathFor(const fs::path &path) {
  fs::path folder = WorkFolder.empty() ? path.parent_path() : WorkFolder;
  fs::path temp = folder / "temp.raw";
  std::error_code ec;
  if (fs::equivalent(temp, path, ec)) temp = folder / "temp_orient.raw";
  return temp;
}

// Opens the temporary output for writing, trying again 500 ms apart, and shows the
// routine's message when every attempt fails.
File OpenForWriteWithRetries(const fs::path &temp, int message) {
  for (int attempt = 0; attempt <= kOpenRetries; ++attempt) {
    if (attempt > 0) tavro::clock::SleepMs(kOpenRetryDelayMs);
    File f = OpenFile(temp, "wb");
    if (f) return f;
  }
  tavro::msgbox::Show(OpenFileFailedText(message).utf8_string(), "Message", tavro::msgbox::kOk);
  return nullptr;
}

// Puts the complete temporary output in place of the original.
bool ReplaceWith(const fs::path &temp, const fs::path &path) {
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (!ec) return true;
  // Different file systems: copy beside the original first, so that the original is only
  // ever replaced by a rename of a complete file.
  fs::path beside = path;
  beside += ".part";
  ec.clear();
  fs::copy_file(temp, beside, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(beside, path, ec);
  std::error_code ignored;
  if (ec) fs::remove(beside, ignored);
  fs::remove(temp, ignored);
  return !ec;
}

void SetProgress(std::atomic<int> *progress, uint64_t done, uint64_t total) {
  if (progress) *progress = static_cast<int>(done * 100 / total);
}

// Output rows of a quarter turn the temporary-file path gathers at once: as many as fit
// in the buffer beside the span of input columns they come from.
uint64_t BandRowsFor(uint64_t bufferSize, uint64_t rowBytes, uint64_t bpp) {
  return std::max<uint64_t>(1, bufferSize / (rowBytes + bpp));
}

// The one plan that every transform follows: whole file in the buffer, whole input in
// the buffer with rows written one by one, or single-pixel reads through "temp.raw".
bool TransformFile(Geometry g, int bpp, int *width, int *height, bool swapSize, const fs::path &path,
                   std::atomic<int> *progress, int messageWhole, int messageRows) {
  if (!width || !height || *width <= 0 || *height <= 0) return false;
  uint8_t *const buf = SharedImageBuffer;
  const uint64_t bufferSize = SharedImageBufferSize;
  const uint64_t w = static_cast<uint64_t>(*width);
  const uint64_t h = static_cast<uint64_t>(*height);
  const uint64_t outW = SwapsSize(g) ? h : w;
  const uint64_t outH = SwapsSize(g) ? w : h;
  const uint64_t size = w * h * bpp;     // S
  const uint64_t rowBytes = outW * bpp;  // R
  const uint64_t inRowBytes = w * bpp;

  File in = OpenFile(path, "rb");
  if (!in) return false;
  if (!buf || bufferSize == 0) return false;
  const fs::path temp = TempPathFor(path);

  auto buildRowFromBuffer = [&](uint64_t k, uint8_t *out) {
    for (uint64_t j = 0; j < outW; ++j) {
      uint64_t ix, iy;
      SourceOf(g, w, h, j, k, &ix, &iy);
      std::memcpy(out + j * bpp, buf + (iy * w + ix) * bpp, bpp);
    }
  };

  bool ok = true;
  if (size < bufferSize / 2 || (bufferSize > rowBytes && size < bufferSize - rowBytes)) {
    const bool whole = size < bufferSize / 2;
    if (std::fread(buf, 1, size, in.get()) != size) return false;
    in.reset();
    File out = OpenForWriteWithRetries(temp, whole ? messageWhole : messageRows);
    if (!out) {
      IPNoteWriteFailure();
      return false;
    }
    if (whole) {
      uint8_t *result = buf + size;
      for (uint64_t k = 0; k < outH; ++k) {
        buildRowFromBuffer(k, result + k * rowBytes);
        SetProgress(progress, k + 1, outH);
      }
      ok = std::fwrite(result, 1, size, out.get()) == size;
    } else {
      uint8_t *row = buf + size;
      for (uint64_t k = 0; k < outH && ok; ++k) {
        buildRowFromBuffer(k, row);
        ok = std::fwrite(row, 1, rowBytes, out.get()) == rowBytes;
        SetProgress(progress, k + 1, outH);
      }
    }
    ok = CloseWritten(out) && ok;
  } else {
    // Temporary-file path: the input stays open and each output row is gathered at the
    // start of the buffer. Rows that come from one input row are read in one piece.
    if (KeepsRows(g) ? rowBytes * 2 > bufferSize : rowBytes > bufferSize) return false;
    File out = OpenFile(temp, "wb");
    if (!out) {
      IPNoteWriteFailure();
      return false;
    }
    uint8_t *row = buf;
    for (uint64_t k = 0; k < outH && ok; ++k) {
      if (KeepsRows(g)) {
        uint64_t ix, iy;
        SourceOf(g, w, h, 0, k, &ix, &iy);
        uint8_t *src = buf + rowBytes;
        ok = SeekTo(in.get(), iy * inRowBytes) && std::fread(src, 1, inRowBytes, in.get()) == inRowBytes;
        for (uint64_t j = 0; j < outW && ok; ++j) {
          SourceOf(g, w, h, j, k, &ix, &iy);
          std::memcpy(row + j * bpp, src + ix * bpp, bpp);
        }
      } else {
        // A band of output rows is a band of input columns: one sequential sweep over the
        // input rows reads the band's span of each row and places its pixels.
        const uint64_t band = std::min<uint64_t>(outH - k, BandRowsFor(bufferSize, rowBytes, bpp));
        const bool direct = band == 1 && rowBytes + bpp > bufferSize;
        uint64_t ix0, ix1, iy;
        SourceOf(g, w, h, 0, k + band - 1, &ix1, &iy);
        SourceOf(g, w, h, 0, k, &ix0, &iy);
        // Input row y goes to output column y (top down) or h - 1 - y (bottom up); the
        // band's rows take the input columns upward or downward from ix0.
        const bool topDown = iy == 0;
        const bool columnsUp = ix1 >= ix0;
        const uint64_t first = std::min(ix0, ix1);
        const uint64_t spanBytes = (std::max(ix0, ix1) - first + 1) * bpp;
        uint8_t *span = buf + band * rowBytes;
        const auto place = [&](auto pixelBytes, uint8_t *dst) {
          constexpr size_t kBytes = decltype(pixelBytes)::value;
          const uint8_t *src = span + (ix0 - first) * kBytes;
          const ptrdiff_t step = columnsUp ? static_cast<ptrdiff_t>(kBytes) : -static_cast<ptrdiff_t>(kBytes);
          for (uint64_t r = 0; r < band; ++r, src += step, dst += rowBytes) std::memcpy(dst, src, kBytes);
        };
        for (uint64_t y = 0; y < h && ok; ++y) {
          const uint64_t j = topDown ? y : h - 1 - y;
          const uint64_t at = y * inRowBytes + first * bpp;
          if (direct) {
            ok = SeekTo(in.get(), at) &&
                 std::fread(row + j * bpp, 1, bpp, in.get()) == static_cast<size_t>(bpp);
            continue;
          }
          ok = SeekTo(in.get(), at) && std::fread(span, 1, spanBytes, in.get()) == spanBytes;
          if (!ok) break;
          uint8_t *dst = row + j * bpp;
          switch (bpp) {
            case kBytesRgb16: place(std::integral_constant<size_t, kBytesRgb16>{}, dst); break;
            case kBytesRgb8: place(std::integral_constant<size_t, kBytesRgb8>{}, dst); break;
            case kBytesGrey16: place(std::integral_constant<size_t, kBytesGrey16>{}, dst); break;
            case kBytesGrey8: place(std::integral_constant<size_t, kBytesGrey8>{}, dst); break;
            default: {
              const uint8_t *src = span + (ix0 - first) * bpp;
              const ptrdiff_t step = columnsUp ? bpp : -bpp;
              for (uint64_t r = 0; r < band; ++r, src += step, dst += rowBytes) std::memcpy(dst, src, bpp);
            }
          }
        }
        ok = ok && std::fwrite(row, 1, band * rowBytes, out.get()) == band * rowBytes;
        k += band - 1;
        SetProgress(progress, k + 1, outH);
        continue;
      }
      ok = ok && std::fwrite(row, 1, rowBytes, out.get()) == rowBytes;
      SetProgress(progress, k + 1, outH);
    }
    in.reset();
    ok = CloseWritten(out) && ok;
  }

  if (!ok || !ReplaceWith(temp, path)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    IPNoteWriteFailure();
    return false;
  }
  if (swapSize) std::swap(*width, *height);
  return true;
}

}  // namespace

OrientGrid::OrientGrid() : m_grid{6, 1, 8, 7, 5, 3, 2, 9, 4} {}

void OrientGrid::MirrorX() {
  const int *g = m_grid;
  int n[9] = {g[6], g[7], g[8], g[3], g[4], g[5], g[0], g[1], g[2]};
  std::memcpy(m_grid, n, sizeof n);
}

void OrientGrid::MirrorY() {
  const int *g = m_grid;
  int n[9] = {g[2], g[1], g[0], g[5], g[4], g[3], g[8], g[7], g[6]};
  std::memcpy(m_grid, n, sizeof n);
}

void OrientGrid::RotateL() {
  const int *g = m_grid;
  int n[9] = {g[2], g[5], g[8], g[1], g[4], g[7], g[0], g[3], g[6]};
  std::memcpy(m_grid, n, sizeof n);
}

void OrientGrid::RotateR() {
  const int *g = m_grid;
  int n[9] = {g[6], g[3], g[0], g[7], g[4], g[1], g[8], g[5], g[2]};
  std::memcpy(m_grid, n, sizeof n);
}

bool OrientGrid::ApplyToRawFile(int *width, int *height, const fs::path &path, std::atomic<int> *progress,
                                int bytesPerPixel) {
  // The transforms of the family, at the depth of the file in hand.
  const auto turn = [&](Geometry g, int messageWhole, int messageRows) {
    return TransformFile(g, bytesPerPixel, width, height, SwapsSize(g), path, progress, messageWhole,
                         messageRows);
  };
  const int p1 = m_grid[1], p5 = m_grid[5];
  if (p1 == 1 && p5 == 3) return false;
  if (p1 == 1 && p5 == 7) return turn(Geometry::MirrorLeftRight, 13, 14);
  if (p1 == 9 && p5 == 3) return turn(Geometry::MirrorTopBottom, 27, 28);
  if (p1 == 9 && p5 == 7) return turn(Geometry::Rotate180, 3, 4);
  if (p1 == 7 && p5 == 1) return turn(Geometry::RotateRight, 1, 2);
  if (p1 == 3 && p5 == 9) return turn(Geometry::RotateLeft, 11, 12);
  if (p1 == 3 && p5 == 1) return turn(Geometry::TransposeAnti, 29, 30);
  // (7, 9): mirrored about the main diagonal.
  return turn(Geometry::RotateLeft, 11, 12) && turn(Geometry::MirrorTopBottom, 27, 28);
}

bool OrientGrid::RawRotateRight(int *width, int *height, const fs::path &path, std::atomic<int> *progress) {
  return TransformFile(Geometry::RotateRight, kBytesRgb16, width, height, true, path, progress, 1, 2);
}

bool OrientGrid::RawRotate180(int *width, int *height, const fs::path &path, std::atomic<int> *progress) {
  return TransformFile(Geometry::Rotate180, kBytesRgb16, width, height, false, path, progress, 3, 4);
}

bool OrientGrid::RawTransformA(int *width, int *height, const fs::path &path, std::atomic<int> *progress) {
  return TransformFile(Geometry::RotateLeft, kBytesGrey8, width, height, false, path, progress, 5, 6);
}

bool OrientGrid::RawTransformB(int *width, int *height, const fs::path &path, std::atomic<int> *progress) {
  return TransformFile(Geometry::RotateLeft, kBytesRgb8, width, height, true, path, progress, 7, 8);
}

bool OrientGrid::RawTransformC(int *width, int *height, const fs::path &path, std::atomic<int> *progress) {
  return TransformFile(Geometry::RotateLeft, kBytesGrey16, width, height, false, path, progress, 9, 10);
}

bool OrientGrid::RawRotateLeft(int *width, int *height, const fs::path &path, std::atomic<int> *progress) {
  return TransformFile(Geometry::RotateLeft, kBytesRgb16, width, height, true, path, progress, 11, 12);
}

bool OrientGrid::RawMirrorLeftRight(int *width, int *height, const fs::path &path,
                                    std::atomic<int> *progress) {
  return TransformFile(Geometry::MirrorLeftRight, kBytesRgb16, width, height, false, path, progress, 13, 14);
}

bool OrientGrid::RawMirrorTopBottom(int *width, int *height, const fs::path &path,
                                    std::atomic<int> *progress) {
  return TransformFile(Geometry::MirrorTopBottom, kBytesRgb16, width, height, false, path, progress, 27, 28);
}

bool OrientGrid::RawTransposeAnti(int *width, int *height, const fs::path &path, std::atomic<int> *progress) {
  return TransformFile(Geometry::TransposeAnti, kBytesRgb16, width, height, true, path, progress, 29, 30);
}
