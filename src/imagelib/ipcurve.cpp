// The tone curve: Lagrange interpolation through the control points, lookup tables and
// their application to buffers and raw files.
#include "ipcurve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "ipcore.h"
#include "ipparallel.h"

namespace {

// Raw files below this size go through LargeWorkBuffer in one read; larger ones stream.
constexpr uint64_t kWholeFileLimit = 0xD200000;
// Band of a streamed file when LargeWorkBuffer is missing.
constexpr size_t kStreamBandBytes = 32u << 20;

// Replaces samples by their table entries in place. The table must hold an entry for each value of
// T (256 or 65536), since samples index it without a check. Bad channel or negative geometry is
// refused before a sample changes.
template <typename T>
bool ApplyTable(int width, int height, T *data, int channel, const std::vector<T> &table) {
  if (channel < 0 || channel > 3 || width < 0 || height < 0) return false;
  const size_t rowSamples = static_cast<size_t>(width) * 3;
  const T *lut = table.data();
  IPParallelRows(height, 64, [&](int first, int end) {
    T *p = data + rowSamples * first;
    T *stop = data + rowSamples * end;
    if (channel == 3) {
      for (; p + 8 <= stop; p += 8) {
        const T a = lut[p[0]], b = lut[p[1]], c = lut[p[2]], d = lut[p[3]];
        const T e = lut[p[4]], f = lut[p[5]], g = lut[p[6]], h = lut[p[7]];
        p[0] = a, p[1] = b, p[2] = c, p[3] = d, p[4] = e, p[5] = f, p[6] = g, p[7] = h;
      }
      // Takes the samples left over from the blocks of eight: a band of 15 samples leaves 7.
      for (; p < stop; ++p) *p = lut[*p];
    } else {
      // Bands start on a row boundary, a multiple of three samples, so the channel offset is right
      // in each of them.
      for (p += channel; p < stop; p += 3) *p = lut[*p];
    }
  });
  return true;
}

// Evaluates the curve once per possible sample value, because GetValue costs a double loop over
// the points. The Map functions clamp to the range of T, so the cast loses nothing.
template <typename T>
std::vector<T> BuildTable(const IP_Curve &curve) {
  constexpr int kEntries = sizeof(T) == 1 ? 256 : 65536;
  std::vector<T> table(kEntries);
  for (int v = 0; v < kEntries; ++v)
    table[v] = static_cast<T>(sizeof(T) == 1 ? curve.Map8(static_cast<uint8_t>(v))
                                             : curve.Map16(static_cast<uint16_t>(v)));
  return table;
}

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file beside the target that replaces it by rename once completely written;
// removed again when it is not committed.
class ReplacementFile {
 public:
  // Needs an existing target, whose permission bits are copied because mkstemp makes a private
  // file. On failure get() returns null. The temporary name extends the target's, so both share a
  // folder and the rename stays within one file system.
  explicit ReplacementFile(const std::string &target) : target_(target) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return;
    std::string pattern = target + ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    ::fchmod(fd, st.st_mode & 07777);
    path_ = pattern;
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) ::close(fd);
  }
  ~ReplacementFile() {
    // A path still set means no commit took place: the file is closed, then deleted.
    if (!path_.empty()) {
      file_.reset();
      std::remove(path_.c_str());
    }
  }
  std::FILE *get() const { return file_.get(); }
  bool Write(const void *data, size_t bytes) {
    const bool ok = file_ && std::fwrite(data, 1, bytes, file_.get()) == bytes;
    if (!ok) IPNoteWriteFailure();
    return ok;
  }
  // Closes the file (every byte checked) and renames it over the target.
  bool Commit() {
    if (!file_) return false;
    // Ownership leaves file_ here because the deleter would ignore the result of fclose, which can
    // still report a failed write.
    std::FILE *raw = file_.release();
    bool ok = std::fflush(raw) == 0 && !std::ferror(raw);
    // fclose stands first so that the file is closed even after a failed flush.
    ok = (std::fclose(raw) == 0) && ok;
    if (!ok || std::rename(path_.c_str(), target_.c_str()) != 0) {
      IPNoteWriteFailure();
      return false;
    }
    // Tells the destructor that no temporary file is left to remove.
    path_.clear();
    return true;
  }

 private:
  std::string target_;
  std::string path_;
  File file_;
};

// Maps a raw file band by band or in one piece into a ReplacementFile, whose destructor discards
// the partial result on each early return. Exactly the bytes of the geometry are written, so
// anything beyond them in a longer input is not carried over.
template <typename T>
bool ApplyToRawFile(const IP_Curve &curve, int width, int height, const char *path, int channel) {
  if (curve.Points().empty() || !path || channel < 0 || channel > 3 || width <= 0 || height <= 0)
    return false;
  const size_t lineBytes = static_cast<size_t>(width) * 3 * sizeof(T);
  const uint64_t size = static_cast<uint64_t>(lineBytes) * height;

  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < size)
    return false;
  File in(std::fopen(path, "rb"));
  if (!in) return false;
  const std::vector<T> table = BuildTable<T>(curve);
  ReplacementFile out(path);
  if (!out.get()) {
    IPNoteWriteFailure();
    return false;
  }

  uint8_t *work = IPCore().largeWorkBuffer;
  if (size < kWholeFileLimit && work) {
    if (std::fread(work, 1, size, in.get()) != size) return false;
    ApplyTable(width, height, reinterpret_cast<T *>(work), channel, table);
    if (!out.Write(work, size)) return false;
  } else {
    std::vector<uint8_t> heap;
    size_t bandBytes = work ? IPCore().largeWorkBufferSize : kStreamBandBytes;
    // At least one line, at most the whole image. Without a work buffer, 16-bit lines of 4000
    // pixels take 24000 bytes, so 32 MiB holds 1398 lines and 3000 lines go in bands of 1398, 1398
    // and 204.
    int bandLines = static_cast<int>(std::max<size_t>(1, std::min<size_t>(bandBytes / lineBytes, height)));
    // Heap memory serves when there is no work buffer or when even a single line exceeds it.
    if (!work || static_cast<size_t>(bandLines) * lineBytes > bandBytes) {
      heap.resize(static_cast<size_t>(bandLines) * lineBytes);
      work = heap.data();
    }
    for (int y = 0; y < height; y += bandLines) {
      const int lines = std::min(bandLines, height - y);
      const size_t bytes = static_cast<size_t>(lines) * lineBytes;
      if (std::fread(work, 1, bytes, in.get()) != bytes) return false;
      ApplyTable(width, lines, reinterpret_cast<T *>(work), channel, table);
      if (!out.Write(work, bytes)) return false;
    }
  }
  in.reset();
  return out.Commit();
}

}  // namespace

void IP_Curve::AddPoint(IP_CurvePos p) {
  // Finds the first point whose x is not below p.x. Overwriting an equal x keeps the x values
  // distinct, which GetValue needs because it divides by their differences.
  auto it = std::lower_bound(m_Points.begin(), m_Points.end(), p.x,
                             [](const IP_CurvePos &a, double x) { return a.x < x; });
  if (it != m_Points.end() && it->x == p.x)
    it->y = p.y;
  else
    m_Points.insert(it, p);
}

double IP_Curve::GetValue(double x) const {
  const size_t n = m_Points.size();
  if (n < 2) return 0.0;
  double sum = 0.0;
  // Each point's y is weighted by a product that is 1 at its own x and 0 at the others. Points
  // (0,0), (1,3), (2,4) at x 0.5 give 3 * 0.75 - 4 * 0.125 = 1.75.
  for (size_t i = 0; i < n; ++i) {
    double product = 1.0;
    for (size_t j = 0; j < n; ++j)
      if (j != i) product = ((x - m_Points[j].x) * product) / (m_Points[i].x - m_Points[j].x);
    sum += m_Points[i].y * product;
  }
  return sum;
}

namespace {
int MapOnRange(const IP_Curve &curve, int v, int top) {
  const std::vector<IP_CurvePos> &pts = curve.Points();
  if (pts.size() < 2) return 0;
  const double first = pts.front().x, last = pts.back().x;
  // Stretches the sample over the x range and reads y on that same scale. With (0,0), (50,75),
  // (100,100), sample 51 of 255 becomes x 20, the curve gives 36, and 0.36 * 255 truncates to 91.
  const double x = static_cast<double>(v) / top * (last - first) + first;
  const double t = (curve.GetValue(x) - first) / (last - first);
  // The polynomial can overshoot between points, so the result is clamped before the cast.
  return static_cast<int>(std::clamp(t * top, 0.0, static_cast<double>(top)));
}
}  // namespace

int IP_Curve::Map8(uint8_t v) const {
  return MapOnRange(*this, v, 255);
}
int IP_Curve::Map16(uint16_t v) const {
  return MapOnRange(*this, v, 65535);
}

bool IP_Curve::ApplyToBuffer8(int width, int height, uint8_t *data, int channel) const {
  // A single point passes this test, but the Map functions then return 0 for every entry.
  if (m_Points.empty() || !data) return false;
  return ApplyTable(width, height, data, channel, BuildTable<uint8_t>(*this));
}

bool IP_Curve::ApplyToBuffer16(int width, int height, uint16_t *data, int channel) const {
  if (m_Points.empty() || !data) return false;
  return ApplyTable(width, height, data, channel, BuildTable<uint16_t>(*this));
}

bool IP_Curve::ApplyToRawFile8(int width, int height, const char *path, int channel) const {
  return ApplyToRawFile<uint8_t>(*this, width, height, path, channel);
}

bool IP_Curve::ApplyToRawFile16(int width, int height, const char *path, int channel) const {
  return ApplyToRawFile<uint16_t>(*this, width, height, path, channel);
}
