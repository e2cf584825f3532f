// Tone curves; see ip_curve.h.
#include "ip_curve.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

#include "ip_rawfile.h"

namespace tavro::drvimg {

namespace {

// Rows per unit of parallel work in MapSamples.
constexpr int kBandRows = 64;

// The table needs an entry for every value of T, because each sample indexes it without a range
// check.
template <typename T>
void MapSamples(const T *table, T *data, int width, int height, int channel) {
  const size_t row = static_cast<size_t>(width) * 3;
  // Rounds up so that a partial band is still processed: 130 rows give 3 bands, the last with 2
  // rows.
  const int bands = (height + kBandRows - 1) / kBandRows;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &r) {
    T *p = data + static_cast<size_t>(r.start) * kBandRows * row;
    // The last band would end at row 192 for a height of 130; the minimum stops it at the end of
    // the data.
    T *const end = data + static_cast<size_t>(std::min(height, r.end * kBandRows)) * row;
    if (channel == 3) {
      for (; p < end; ++p) *p = table[*p];
    } else {
      // A band starts on a pixel boundary, so offset plus stride 3 stays on the same channel
      // throughout.
      for (p += channel; p < end; p += 3) *p = table[*p];
    }
  });
}

// Maps a raw file through a ReplacementFile: whole in the job's work buffer when it fits
// under the whole-file limit, else line by line.
template <typename T>
bool MapRawFile(const T *table, int width, int height, const std::filesystem::path &path, int channel) {
  // Must come before the casts below, where a negative size would turn into a huge unsigned one.
  if (width <= 0 || height <= 0) return false;
  const size_t lineBytes = static_cast<size_t>(width) * 3 * sizeof(T);
  const uint64_t bytes = static_cast<uint64_t>(lineBytes) * static_cast<uint64_t>(height);
  if (FileSize(path) < static_cast<int64_t>(bytes)) return false;
  FilePtr in = OpenRawFile(path, "rb");
  if (!in) return false;
  ReplacementFile out(path);
  if (!out.IsOpen()) return false;
  RawJobState &job = RawJob();
  if (bytes < kWholeFileLimit && job.workBuffer && job.workBufferSize >= bytes) {
    if (std::fread(job.workBuffer, 1, bytes, in.get()) != bytes) return false;
    // The source is closed before Commit puts the new file in its place, as some platforms refuse
    // to replace an open file.
    in.reset();
    MapSamples(table, reinterpret_cast<T *>(job.workBuffer), width, height, channel);
    return out.Write(job.workBuffer, bytes) && out.Commit();
  }
  std::vector<T> line(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    // Returning here skips Commit, so a read that fails midway does not replace the original.
    if (std::fread(line.data(), 1, lineBytes, in.get()) != lineBytes) return false;
    MapSamples(table, line.data(), width, 1, channel);
    if (!out.Write(line.data(), lineBytes)) return false;
  }
  in.reset();
  return out.Commit();
}

}  // namespace

void IP_Curve::AddPoint(const IP_CurvePos &point) {
  // Finds the first point whose x is not smaller. Replacing on equal x keeps the x values distinct
  // and ascending, which GetValue and GetValueNormalized need for their divisions.
  auto it = std::lower_bound(m_points.begin(), m_points.end(), point.x,
                             [](const IP_CurvePos &p, double x) { return p.x < x; });
  if (it != m_points.end() && it->x == point.x)
    it->y = point.y;
  else
    m_points.insert(it, point);
}

// Sums one product per point, so the cost grows with the square of the point count. With (0,0) and
// (200,100), x = 50 gives 0 + 100 * 50/200 = 25.
double IP_Curve::GetValue(double x) const {
  const size_t n = m_points.size();
  if (n < 2) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double term = m_points[i].y;
    for (size_t j = 0; j < n; ++j)
      if (j != i) term *= (x - m_points[j].x) / (m_points[i].x - m_points[j].x);
    sum += term;
  }
  return sum;
}

// The y values are scaled by the x range, so both axes share one unit. With (10,10) and (210,110),
// t = 0.5 evaluates x = 110, gets 60 and returns (60 - 10) / 200 = 0.25.
double IP_Curve::GetValueNormalized(double t) const {
  if (m_points.size() < 2) return 0.0;
  const double x0 = m_points.front().x, x1 = m_points.back().x;
  return (GetValue(t * (x1 - x0) + x0) - x0) / (x1 - x0);
}

uint8_t IP_Curve::GetValue8(uint8_t v) const {
  // The tolerance keeps a value that lands a rounding error below an integer on it.
  const double r = GetValueNormalized(v / 255.0) * 255.0 + 1e-7;
  // The polynomial can overshoot between its points, so the result is clamped before the cast
  // truncates it.
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

uint16_t IP_Curve::GetValue16(uint16_t v) const {
  const double r = GetValueNormalized(v / 65535.0) * 65535.0 + 1e-7;
  return static_cast<uint16_t>(std::clamp(r, 0.0, 65535.0));
}

bool IP_Curve::BuildTable8(uint8_t table[256]) const {
  if (m_points.empty()) return false;
  // The counter is an int because a uint8_t would wrap at 255 and the loop would not end.
  for (int i = 0; i < 256; ++i) table[i] = GetValue8(static_cast<uint8_t>(i));
  return true;
}

bool IP_Curve::BuildTable16(uint16_t *table) const {
  if (m_points.empty()) return false;
  for (int i = 0; i < 65536; ++i) table[i] = GetValue16(static_cast<uint16_t>(i));
  return true;
}

bool IP_Curve::ApplyToBuffer8(int width, int height, uint8_t *data, int channel) const {
  uint8_t table[256];
  if (!BuildTable8(table)) return false;
  // An unknown channel counts as success here and leaves the data untouched, whereas the raw file
  // versions return false for it.
  if (channel < 0 || channel > 3) return true;
  MapSamples(table, data, width, height, channel);
  return true;
}

bool IP_Curve::ApplyToBuffer16(int width, int height, uint16_t *data, int channel) const {
  // The 128 KiB table lives on the heap to spare the stack.
  std::vector<uint16_t> table(65536);
  if (!BuildTable16(table.data())) return false;
  if (channel < 0 || channel > 3) return true;
  MapSamples(table.data(), data, width, height, channel);
  return true;
}

bool IP_Curve::ApplyToRawFile8(int width, int height, const std::filesystem::path &path, int channel) const {
  uint8_t table[256];
  if (!BuildTable8(table) || channel < 0 || channel > 3) return false;
  return MapRawFile(table, width, height, path, channel);
}

bool IP_Curve::ApplyToRawFile16(int width, int height, const std::filesystem::path &path, int channel) const {
  std::vector<uint16_t> table(65536);
  if (!BuildTable16(table.data()) || channel < 0 || channel > 3) return false;
  return MapRawFile(table.data(), width, height, path, channel);
}

}  // namespace tavro::drvimg
