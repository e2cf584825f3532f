// Job state and file helpers of the raw-file layer; see ip_rawfile.h.
#include "ip_rawfile.h"

#include <unistd.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "tavrouniformcolor.h"

namespace tavro::drvimg {

// Runs image operations on raw pixel files that are read from their first byte, with the geometry
// taken from one RawJobState shared by the whole process, so SetRawJob has to come first. A file
// operation checks the input's size, reads it whole or in pieces, and writes through
// ReplacementFile, which puts the result in place only at Commit; a failure or a cancel before
// that leaves the old target as it was. The buffer routines wrap the pixels in a LentImage and
// pass them to the engine in the state. Crop and resize store the new size in the job for the
// steps that follow.
int RawJobState::FilmType() const {
  constexpr int kFilmTypes[3] = {1, 2, 4};
  return filmKindIndex >= 0 && filmKindIndex < 3 ? kFilmTypes[filmKindIndex] : 0;
}

int RawJobState::HolderKind() const {
  constexpr int kHolderKinds[8] = {0, 1, 0, 0, 0, 0, 0, 0};
  return holderIndex >= 0 && holderIndex < 8 ? kHolderKinds[holderIndex] : 0;
}

// Counts three samples a pixel. The product is formed in 64 bits because 40000 x 30000 at 16 bits
// is already 7,200,000,000 bytes. Unset geometry gives 0, which WholeFile::Read refuses.
uint64_t RawJobState::FileBytes() const {
  if (width <= 0 || height <= 0 || bits <= 0) return 0;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u * static_cast<uint64_t>(bits) / 8u;
}

RawJobState &RawJob() {
  // Built on the first call and shared by every caller, so two jobs at once would overwrite each
  // other's geometry.
  static RawJobState state;
  return state;
}

// The work buffer is only lent: the state keeps the pointer, so the memory must outlive the job.
// Exposures and lookup tables carry over from the job before.
void SetRawJob(int width, int height, int bits, int filmKindIndex, int holderIndex, uint8_t *workBuffer,
               size_t workBufferSize) {
  RawJobState &s = RawJob();
  s.width = width;
  s.height = height;
  s.bits = bits;
  s.filmKindIndex = filmKindIndex;
  s.holderIndex = holderIndex;
  s.workBuffer = workBuffer;
  s.workBufferSize = workBuffer ? workBufferSize : 0;
  // This is where a cancel is cleared; until then each routine that polls the flag stops at its
  // first check.
  s.cancel = 0;
}

FilePtr OpenRawFile(const std::filesystem::path &p, const char *mode) {
  return FilePtr(std::fopen(p.c_str(), mode));
}

// An error gives -1, which is below any size a caller asks for, so a missing file fails the same
// test as a short one.
int64_t FileSize(const std::filesystem::path &p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

// The temporary sits beside the target, so the rename in Commit stays within one directory. The
// process id keeps two processes writing the same target apart.
ReplacementFile::ReplacementFile(const std::filesystem::path &target) : m_target(target) {
  m_temp = target;
  m_temp += ".tmp" + std::to_string(::getpid());
  m_file = std::fopen(m_temp.c_str(), "wb");
}

ReplacementFile::~ReplacementFile() {
  // The file is still open here only if Commit was never called, so an abandoned output removes
  // its temporary.
  if (m_file) {
    std::fclose(m_file);
    std::error_code ec;
    std::filesystem::remove(m_temp, ec);
  }
}

// A failure sticks: later writes do nothing and Commit refuses. Zero bytes succeed without
// touching data, which may then be null.
bool ReplacementFile::Write(const void *data, size_t bytes) {
  if (!m_file || !m_ok) return false;
  if (bytes != 0 && std::fwrite(data, 1, bytes, m_file) != bytes) m_ok = false;
  return m_ok;
}

bool ReplacementFile::Commit() {
  if (!m_file) return false;
  bool ok = m_ok && std::fflush(m_file) == 0;
  // fclose comes first in the condition so that the file is closed even after a failed write.
  // Clearing m_file then makes a second Commit fail and leaves the destructor nothing to do.
  ok = std::fclose(m_file) == 0 && ok;
  m_file = nullptr;
  std::error_code ec;
  if (ok) std::filesystem::rename(m_temp, m_target, ec);
  if (!ok || ec) {
    std::filesystem::remove(m_temp, ec);
    return false;
  }
  return true;
}

// When Write fails, Commit is skipped and the destructor drops the temporary, so path keeps its
// old contents.
bool ReplaceFileContents(const std::filesystem::path &path, const void *data, size_t bytes) {
  ReplacementFile out(path);
  return out.Write(data, bytes) && out.Commit();
}

}  // namespace tavro::drvimg

namespace tavro::drvimg {

namespace {

// Samples of 9 to 16 bits take two bytes each.
int BytesPerSample(const RawJobState &s) {
  return s.bits > 8 ? 2 : 1;
}

// The image file read whole: into the lent work buffer below the whole-file limit, else
// into a buffer of its own (left uninitialised: the read fills it whole).
struct WholeFile {
  std::unique_ptr<uint8_t[]> own;
  uint8_t *data = nullptr;
  size_t bytes = 0;
  // A file longer than need is accepted and only its first need bytes are read. The data may lie
  // in the job's work buffer, so it holds only until another routine fills that buffer.
  bool Read(const std::filesystem::path &path, size_t need) {
    RawJobState &s = RawJob();
    if (need == 0 || FileSize(path) < static_cast<int64_t>(need)) return false;
    FilePtr f = OpenRawFile(path, "rb");
    if (!f) return false;
    if (need < kWholeFileLimit && s.workBuffer && s.workBufferSize >= need) {
      data = s.workBuffer;
    } else {
      own.reset(new (std::nothrow) uint8_t[need]);
      if (!own) return false;
      data = own.get();
    }
    bytes = need;
    return std::fread(data, 1, need, f.get()) == need;
  }
};

// A three-channel image of the job's geometry around a buffer it does not own.
struct LentImage {
  CIP_RawImg img;
  LentImage(uint8_t *buffer, int channels = 3) {
    const RawJobState &s = RawJob();
    img.width = s.width;
    img.height = s.height;
    img.bits = s.bits;
    img.channels = channels;
    img.bgrFlag = 0;
    img.data = buffer;
    // FileBytes covers three channels, so a third of it times the channel count fits this image;
    // the field has 32 bits, hence the cap.
    img.dataSize = static_cast<uint32_t>(std::min<uint64_t>(s.FileBytes() / 3 * channels, UINT32_MAX));
  }
  // The buffer belongs to the caller, so the image lets go of it before it is destroyed.
  ~LentImage() { img.data = nullptr; }
};

// A cancelled job gives false; its output, never committed, is dropped with its
// temporary and a file of that name from before stays as it was.
bool Dropped(const std::filesystem::path &) {
  return false;
}

bool Cancelled() {
  return RawJob().cancel.load() != 0;
}

template <typename Op>
bool EngineOnBuffer(uint8_t *buffer, const Rect &rect, Op op) {
  RawJobState &s = RawJob();
  if (!buffer) return false;
  // The window goes into both the job and the engine before op runs, so a rectangle left from an
  // earlier call is not used.
  s.cropRect = rect;
  s.engine.mergeWindow = rect;
  LentImage image(buffer);
  return op(s, image.img) == kIpOk;
}

// The input is read completely and closed before the output is written, so in and out may be the
// same path. The routine changes the pixels in place, and nothing is written if it fails.
bool OnFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rect,
            bool (*routine)(uint8_t *, const Rect &)) {
  WholeFile file;
  if (!file.Read(in, RawJob().FileBytes())) return false;
  if (!routine(file.data, rect)) return false;
  return ReplaceFileContents(out, file.data, file.bytes);
}

}  // namespace

bool RawAutoExposure(uint8_t *buffer, const Rect &rect) {
  return EngineOnBuffer(buffer, rect, [](RawJobState &s, CIP_RawImg &img) {
    // The engine writes its result into s.exposures, so it gets a copy of the starting values to
    // read from.
    const int32_t in[3] = {s.exposures[0], s.exposures[1], s.exposures[2]};
    return s.engine.iAutoExposure(img, s.HolderKind(), s.FilmType(), in, s.exposures, true);
  });
}

// No image is written; the result is the exposures left in the job.
bool RawAutoExposureFile(const std::filesystem::path &path, const Rect &rect) {
  WholeFile file;
  return file.Read(path, RawJob().FileBytes()) && RawAutoExposure(file.data, rect);
}

bool RawAutoBalance(uint8_t *buffer, const Rect &rect) {
  return EngineOnBuffer(buffer, rect, [](RawJobState &s, CIP_RawImg &img) {
    return s.engine.iAutoRGBBalance(img, s.FilmType(), true);
  });
}
bool RawAutoColor(uint8_t *buffer, const Rect &rect) {
  return EngineOnBuffer(
      buffer, rect, [](RawJobState &s, CIP_RawImg &img) { return s.engine.iAutoColor(img, s.FilmType()); });
}
bool RawAutoLevel(uint8_t *buffer, const Rect &rect) {
  return EngineOnBuffer(
      buffer, rect, [](RawJobState &s, CIP_RawImg &img) { return s.engine.iAutoLevel(img, s.FilmType()); });
}
bool RawAutoBalanceFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rect) {
  return OnFile(in, out, rect, RawAutoBalance);
}
bool RawAutoColorFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rect) {
  return OnFile(in, out, rect, RawAutoColor);
}
bool RawAutoLevelFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rect) {
  return OnFile(in, out, rect, RawAutoLevel);
}

// Treats the buffer as one sample a pixel. The result holds the four edges followed by 0, 1, 2,
// and stays untouched when the search fails.
bool RawImageBounds(uint8_t *buffer, int32_t result[7]) {
  if (!buffer) return false;
  LentImage image(buffer, 1);
  Rect r{};
  if (FindImageBounds(image.img, 120, r) != kIpOk) return false;
  const int32_t values[7] = {r.left, r.top, r.right, r.bottom, 0, 1, 2};
  std::copy(values, values + 7, result);
  return true;
}

bool RawImageBoundsFile(int32_t result[7], const std::filesystem::path &path) {
  const RawJobState &s = RawJob();
  WholeFile file;
  if (!file.Read(path, s.FileBytes() / 3)) {
    // An unreadable file still gives a usable answer, the full frame with inclusive edges: 1000 x
    // 800 gives 0, 0, 999, 799. The return value is false all the same.
    const int32_t values[7] = {0, 0, s.width - 1, s.height - 1, 0, 1, 2};
    std::copy(values, values + 7, result);
    return false;
  }
  return RawImageBounds(file.data, result);
}

// Filters the picture in separate bands of 200 lines, so memory use does not grow with the height.
bool RawUniformColorFile(const std::filesystem::path &in, const std::filesystem::path &out, int strength,
                         int *progress) {
  RawJobState &s = RawJob();
  // Every exit sets the progress to 100, so 100 means finished and not successful.
  const auto finish = [&](bool ok) {
    if (progress) *progress = 100;
    return ok;
  };
  const size_t line = static_cast<size_t>(s.width) * BytesPerSample(s) * 3;
  if (line == 0 || s.height <= 0 || FileSize(in) < static_cast<int64_t>(line * s.height))
    return finish(false);
  FilePtr input = OpenRawFile(in, "rb");
  ReplacementFile output(out);
  if (!input || !output.IsOpen()) return finish(false);
  TavroUniformColor filter;
  filter.LoadPreset(3, 3, 3, strength);
  std::vector<uint8_t> band(line * 200);
  for (int offset = 0; offset < s.height; offset += 200) {
    const int n = std::min(200, s.height - offset);
    if (std::fread(band.data(), 1, line * n, input.get()) != line * n) return finish(false);
    // A last band of ten lines or fewer is written as it was read: at 405 lines the bands are 200,
    // 200 and 5, and the 5 skip the filter.
    if (n > 10) filter.Process(s.width, n, band.data(), 3, s.bits);
    if (!output.Write(band.data(), line * n)) return finish(false);
    // Reports where the finished band began: 400 lines give 0, then 50, and finish adds the 100.
    if (progress) *progress = static_cast<int>(static_cast<double>(offset) / s.height * 100.0);
    if (Cancelled()) return finish(Dropped(out));
  }
  input.reset();
  return finish(output.Commit());
}

// Writes the tables as plain 16-bit values in the machine's byte order, the form ApplyLutFileFrom
// reads back.
bool SaveLutFile(const std::filesystem::path &path) {
  const RawJobState &s = RawJob();
  return ReplaceFileContents(path, s.lut.data(), s.lut.size() * sizeof(uint16_t));
}

namespace {

// Maps every sample of a raw file through the job's tables, line by line.
bool MapThroughTables(const std::filesystem::path &in, const std::filesystem::path &out, bool scaled8) {
  RawJobState &s = RawJob();
  const int bps = BytesPerSample(s);
  const size_t line = static_cast<size_t>(s.width) * bps * 3;
  if (line == 0 || s.height <= 0 || FileSize(in) < static_cast<int64_t>(line * s.height)) return false;
  FilePtr input = OpenRawFile(in, "rb");
  ReplacementFile output(out);
  if (!input || !output.IsOpen()) return false;
  std::vector<uint8_t> buffer(line);
  const uint16_t *t = s.lut.data();
  for (int y = 0; y < s.height; ++y) {
    if (std::fread(buffer.data(), 1, line, input.get()) != line) return false;
    if (bps == 2) {
      auto *p = reinterpret_cast<uint16_t *>(buffer.data());
      // The three tables lie one after another, 65536 entries each, and i % 3 selects the one for
      // the channel.
      for (size_t i = 0; i < static_cast<size_t>(s.width) * 3; ++i) p[i] = t[(i % 3) * 65536 + p[i]];
    } else {
      for (size_t i = 0; i < line; ++i) {
        // Scaled, an 8-bit sample is spread over the full table and its entry brought back: 128
        // reads entry 32768, and a value of 40000 there gives 156. Unscaled, 128 reads entry 128
        // and the low byte is kept.
        const uint16_t e = t[(i % 3) * 65536 + buffer[i] * (scaled8 ? 256 : 1)];
        buffer[i] = static_cast<uint8_t>(scaled8 ? std::min(e / 256, 255) : (e & 0xFF));
      }
    }
    if (!output.Write(buffer.data(), line)) return false;
    if (Cancelled()) return Dropped(out);
  }
  input.reset();
  return output.Commit();
}

}  // namespace

bool ApplyLutFile(const std::filesystem::path &in, const std::filesystem::path &out) {
  return MapThroughTables(in, out, false);
}

// The loaded tables replace those in the job and stay there, so a later ApplyLutFile or
// SaveLutFile uses them too.
bool ApplyLutFileFrom(const std::filesystem::path &tables, const std::filesystem::path &in,
                      const std::filesystem::path &out) {
  RawJobState &s = RawJob();
  const size_t bytes = s.lut.size() * sizeof(uint16_t);
  if (FileSize(tables) < static_cast<int64_t>(bytes)) return false;
  FilePtr f = OpenRawFile(tables, "rb");
  if (!f || std::fread(s.lut.data(), 1, bytes, f.get()) != bytes) return false;
  return MapThroughTables(in, out, true);
}

// The right and bottom edges are inclusive here. The rectangle is cut to the picture: at width
// 1000, left -5 and right 1200 become 0 and 999, which keeps 1000 columns.
bool CropRawFile(const std::filesystem::path &in, const std::filesystem::path &out, const Rect &rectIn,
                 int channels) {
  RawJobState &s = RawJob();
  Rect r = rectIn;
  r.right = std::min(r.right, s.width - 1);
  r.bottom = std::min(r.bottom, s.height - 1);
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  if (r.right < r.left || r.bottom < r.top || channels <= 0) return false;
  const size_t pixel = static_cast<size_t>(channels) * BytesPerSample(s);
  const size_t line = static_cast<size_t>(s.width) * pixel;
  if (FileSize(in) < static_cast<int64_t>(line * s.height)) return false;
  FilePtr input = OpenRawFile(in, "rb");
  ReplacementFile output(out);
  if (!input || !output.IsOpen()) return false;
  const size_t keep = static_cast<size_t>(r.right - r.left + 1) * pixel;
  std::vector<uint8_t> buffer(line);
  for (int y = r.top; y <= r.bottom; ++y) {
    if (std::fseek(input.get(), static_cast<long>(static_cast<size_t>(y) * line), SEEK_SET) != 0 ||
        std::fread(buffer.data(), 1, line, input.get()) != line ||
        !output.Write(buffer.data() + r.left * pixel, keep))
      return false;
  }
  input.reset();
  if (!output.Commit()) return false;
  // The job takes the new size only after the commit, so a failed crop leaves the geometry
  // matching the old file.
  s.width = r.right - r.left + 1;
  s.height = r.bottom - r.top + 1;
  return true;
}

// Lays the source over the target and rewrites the target. The right and bottom edges are
// exclusive, unlike in CropRawFile: left 10 and right 110 take 100 columns. A rectangle that
// leaves the picture is refused, not cut.
bool PasteRawFile(const std::filesystem::path &target, const std::filesystem::path &source, const Rect &r) {
  RawJobState &s = RawJob();
  const size_t pixel = static_cast<size_t>(3) * BytesPerSample(s);
  const size_t line = static_cast<size_t>(s.width) * pixel;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0 || r.left < 0 || r.top < 0 || r.right > s.width || r.bottom > s.height) return false;
  const size_t sourceLine = static_cast<size_t>(w) * pixel;
  if (FileSize(target) < static_cast<int64_t>(line * s.height) ||
      FileSize(source) < static_cast<int64_t>(sourceLine * h))
    return false;
  FilePtr t = OpenRawFile(target, "rb"), src = OpenRawFile(source, "rb");
  ReplacementFile output(target);
  if (!t || !src || !output.IsOpen()) return false;
  std::vector<uint8_t> buffer(line);
  for (int y = 0; y < s.height; ++y) {
    if (std::fread(buffer.data(), 1, line, t.get()) != line) return false;
    // The source line is read straight over its place in the target's line. Source lines are used
    // in sequence, so the source must be exactly as wide as the rectangle.
    if (y >= r.top && y < r.bottom &&
        std::fread(buffer.data() + r.left * pixel, 1, sourceLine, src.get()) != sourceLine)
      return false;
    if (!output.Write(buffer.data(), line)) return false;
  }
  t.reset();
  return output.Commit();
}

namespace {

// Output pixel j of a line copies source pixel (j x step) >> 16; kPixel bytes a pixel, known
// at compile time for the usual pixels so that each copy is one move, 0 for any other size.
template <size_t kPixel>
void ResampleLine(const uint8_t *src, uint8_t *dst, int width, uint64_t step, size_t pixel) {
  const size_t size = kPixel ? kPixel : pixel;
  for (int j = 0; j < width; ++j) std::memcpy(dst + j * size, src + ((j * step) >> 16) * size, size);
}

}  // namespace

// Picks the nearest source pixel at or before each position and blends nothing, so the output
// holds only sample values found in the input.
bool ResizeRawFile(const std::filesystem::path &in, const std::filesystem::path &out, double scale,
                   int channels) {
  RawJobState &s = RawJob();
  // The new size is truncated: 999 at scale 0.5 becomes 499. A scale that leaves no column or no
  // line is refused.
  const int W2 = static_cast<int>(s.width * scale), H2 = static_cast<int>(s.height * scale);
  if (W2 <= 0 || H2 <= 0 || channels <= 0) return false;
  const size_t pixel = static_cast<size_t>(channels) * BytesPerSample(s);
  const size_t line = static_cast<size_t>(s.width) * pixel, outLine = static_cast<size_t>(W2) * pixel;
  const size_t need = line * s.height;
  if (need == 0 || FileSize(in) < static_cast<int64_t>(need)) return false;
  FilePtr input = OpenRawFile(in, "rb");
  if (!input) return false;
  // Below the whole-file limit with a work buffer lent, the input is read into it whole;
  // otherwise only the source lines the output takes are read, a band at a time.
  const bool whole = need < kWholeFileLimit && s.workBuffer && s.workBufferSize >= need;
  if (whole && std::fread(s.workBuffer, 1, need, input.get()) != need) return false;
  ReplacementFile output(out);
  if (!output.IsOpen()) return false;
  // Steps in 16.16 fixed point: 1000 to 500 columns gives 131072, so output column 3 takes source
  // column 6. The division rounds down, so the last output position never passes the last source
  // position.
  const uint64_t stepX = (static_cast<uint64_t>(s.width) << 16) / W2,
                 stepY = (static_cast<uint64_t>(s.height) << 16) / H2;
  void (*resample)(const uint8_t *, uint8_t *, int, uint64_t, size_t) = pixel == 1   ? ResampleLine<1>
                                                                        : pixel == 2 ? ResampleLine<2>
                                                                        : pixel == 3 ? ResampleLine<3>
                                                                        : pixel == 6 ? ResampleLine<6>
                                                                                     : ResampleLine<0>;
  constexpr int kBand = 64;
  const int band = std::min(kBand, H2);
  std::vector<uint8_t> lines(whole ? 0 : line * band), result(outLine * band);
  std::vector<const uint8_t *> source(band);
  for (int i0 = 0; i0 < H2; i0 += band) {
    const int n = std::min(band, H2 - i0);
    // Consecutive output lines of one source line (an enlargement) read it once.
    int64_t last = -1;
    for (int k = 0; k < n; ++k) {
      const int64_t y = static_cast<int64_t>(((i0 + k) * stepY) >> 16);
      if (whole) {
        source[k] = s.workBuffer + y * line;
      } else if (y == last) {
        // last starts at -1 in every band, so k is at least 1 here. Carrying it over to the next
        // band would be wrong, because that band refills the line buffer.
        source[k] = source[k - 1];
      } else {
        uint8_t *to = lines.data() + k * line;
        if (std::fseek(input.get(), static_cast<long>(y * line), SEEK_SET) != 0 ||
            std::fread(to, 1, line, input.get()) != line)
          return false;
        source[k] = to;
      }
      last = y;
    }
    // All reading is done before this point because the tasks share one file position; each task
    // then writes only its own output lines.
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range &r) {
      for (int k = r.start; k < r.end; ++k)
        resample(source[k], result.data() + k * outLine, W2, stepX, pixel);
    });
    if (!output.Write(result.data(), outLine * n)) return false;
  }
  input.reset();
  if (!output.Commit()) return false;
  // Stored only after the commit, so later steps of the job see the size of the file that now
  // exists.
  s.width = W2;
  s.height = H2;
  return true;
}

// Turns the picture a quarter turn counter-clockwise: the top right pixel becomes the top left
// one. Each output line takes a pixel from every input line, so the input is held in memory whole.
bool RotateRawFile(const std::filesystem::path &in, const std::filesystem::path &out, int *progress) {
  RawJobState &s = RawJob();
  const size_t pixel = static_cast<size_t>(3) * BytesPerSample(s);
  const size_t line = static_cast<size_t>(s.width) * pixel;
  WholeFile file;
  if (!file.Read(in, line * s.height)) return false;
  ReplacementFile output(out);
  if (!output.IsOpen()) return false;
  // Output line k is input column width - 1 - k, top to bottom; built in bands of lines.
  const size_t outLine = static_cast<size_t>(s.height) * pixel;
  constexpr int kBand = 64;
  std::vector<uint8_t> band(outLine * kBand);
  for (int k0 = 0; k0 < s.width; k0 += kBand) {
    const int n = std::min(kBand, s.width - k0);
    // The work is split by input line. Line y fills only pixel y of each output line, so no two
    // tasks write the same bytes.
    cv::parallel_for_(cv::Range(0, s.height), [&](const cv::Range &range) {
      for (int y = range.start; y < range.end; ++y) {
        const uint8_t *src = file.data + static_cast<size_t>(y) * line;
        for (int k = 0; k < n; ++k)
          std::memcpy(band.data() + k * outLine + y * pixel,
                      src + static_cast<size_t>(s.width - 1 - (k0 + k)) * pixel, pixel);
      }
    });
    if (!output.Write(band.data(), outLine * n)) return false;
    // Based on the last line written: a width of 128 reports 49 and then 99.
    if (progress) *progress = static_cast<int>(static_cast<float>(k0 + n - 1) / s.width * 100.0f);
    if (Cancelled()) return Dropped(out);
  }
  return output.Commit();
}

// Only raises the flag. The uniform colour filter, the table mapping and the rotation look at it
// after each band or line they write; crop, paste and resize run to their end.
void CancelRawJob() {
  RawJob().cancel = 1;
}

}  // namespace tavro::drvimg
